// Box fitting: over a table of boxes and font transforms (plain, scaled,
// mirrored, rotated, quarter turns) the ink of the drawn line lands within
// one pixel of the box, and the line layout runs at most seven times.
#include "TextFitSupport.h"

#include <cmath>

using namespace textfit;

namespace {

constexpr int32_t kOriginX = 150;
constexpr int32_t kOriginY = 150;
constexpr int32_t kMaxRuns = 7;

int32_t gRuns = 0;

int32_t CountedLine(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font, const TStringBase& text,
                    TPoint origin, const TTextLayout& layout, TTextMetrics* metrics, uint32_t decoration)
{
    ++gRuns;
    return LayoutLine(engine, status, canvas, font, text, origin, layout, metrics, decoration);
}

struct TTransform {
    const char* name;
    double scaleX;
    double scaleY;
    double degrees; // turn of the text, y down: positive turns clockwise
    bool mirrored;
};

struct TBoxCase {
    const char* name;
    TRect box; // relative to the origin
};

// The font transform of the row: scale, then mirror, then the turn.
TFixedTransform FontTransform(const TTransform& t)
{
    const double r = t.degrees * M_PI / 180;
    const double sx = t.mirrored ? -t.scaleX : t.scaleX;
    const double a = sx * std::cos(r);
    const double b = sx * std::sin(r);
    const double c = -t.scaleY * std::sin(r);
    const double d = t.scaleY * std::cos(r);
    TFixedTransform m;
    m.Set(DoubleToFixed(a), DoubleToFixed(b), DoubleToFixed(c), DoubleToFixed(d), 0, 0);
    m.UpdateIdentity();
    return m;
}

// Where the ink must go: the box, mirrored and turned with the text.
TDoubleRect TargetBox(const TBoxCase& box, const TTransform& t)
{
    const double r = t.degrees * M_PI / 180;
    const double cs = std::round(std::cos(r) * 65536) / 65536;
    const double sn = std::round(std::sin(r) * 65536) / 65536;
    const TRect& b = box.box;
    const double xs[2] = {double(b.left), double(b.right)};
    const double ys[2] = {double(b.top), double(b.bottom)};
    TDoubleRect out{1e9, 1e9, -1e9, -1e9};
    for (double x : xs) {
        for (double y : ys) {
            const double mx = t.mirrored ? -x : x;
            const double px = cs * mx - sn * y;
            const double py = sn * mx + cs * y;
            out.left = std::min(out.left, px);
            out.top = std::min(out.top, py);
            out.right = std::max(out.right, px);
            out.bottom = std::max(out.bottom, py);
        }
    }
    return out;
}

class TextBoxTest : public TextFitTest {
protected:
    // Whether a glyph of a font turned a quarter comes out turned: a tall
    // 'l' lies on its side.
    bool FacesTurnGlyphs()
    {
        std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 40);
        TFontSpec spec = font->Spec();
        spec.matrix = FontTransform(TTransform{"quarter", 1, 1, 90, false});
        font->SetSpec(spec);
        int32_t status = kStatusSuccess;
        const TGlyphEntry* glyph = core->GetGlyph(font.get(), &status, 'l', kGlyphModeOwn, 0, 0, true);
        return glyph != nullptr && glyph->metrics.width > glyph->metrics.height;
    }

    // Each transform with each box: the ink within a pixel of the box and
    // at most seven runs of the line layout.
    void CheckBoxes(const std::vector<TTransform>& transforms)
    {
        const TBoxCase boxes[] = {
            {"wide box", {0, -40, 240, 10}},
            {"small box", {10, -20, 90, 0}},
            {"tall box", {-20, -100, 60, 20}},
            {"box with no width keeps the text's width", {0, -50, 0, 0}},
            {"box with no height keeps the text's height", {5, 0, 205, 0}},
        };
        const std::u16string text = u"Fit me in";
        for (const TTransform& t : transforms) {
            for (const TBoxCase& b : boxes) {
                SCOPED_TRACE(std::string(t.name) + ", " + b.name);
                std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 20);
                TFontSpec spec = font->Spec();
                spec.matrix = FontTransform(t);
                font->SetSpec(spec);
                ASSERT_NE(font->Resolve(), nullptr);

                TTextStyle style;
                style.fitToBox = 1;
                style.box = b.box;
                TTextLayout layout;
                layout.style = &style;
                // The text's own ink decides the empty sides.
                TTextMetrics plain;
                int32_t status = kStatusSuccess;
                LayoutLine(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, layout, &plain, 0);
                ASSERT_EQ(status, kStatusSuccess);
                TBoxCase filled = b;
                if (b.box.left == b.box.right) {
                    filled.box.left = plain.words[kLineInkLeft];
                    filled.box.right = plain.words[kLineInkRight];
                }
                if (b.box.top == b.box.bottom) {
                    filled.box.top = plain.words[kLineInkTop];
                    filled.box.bottom = plain.words[kLineInkBottom];
                }
                const TDoubleRect target = TargetBox(filled, t);

                BitmapPtr bitmap = Target(300, 300);
                TRasterCanvas canvas(core, bitmap.get(), static_cast<TCanvas*>(nullptr));
                TTextMetrics metrics;
                gRuns = 0;
                LayoutInBoxWith(CountedLine, core, &status, &canvas, font.get(), TStringRef(text.c_str()),
                                TPoint{kOriginX, kOriginY}, layout, &metrics, 0);
                ASSERT_EQ(status, kStatusSuccess);
                EXPECT_LE(gRuns, kMaxRuns);
                EXPECT_GE(gRuns, 2);
                EXPECT_NEAR(metrics.words[kLineInkLeft] - kOriginX, target.left, 1.0);
                EXPECT_NEAR(metrics.words[kLineInkTop] - kOriginY, target.top, 1.0);
                EXPECT_NEAR(metrics.words[kLineInkRight] - kOriginX, target.right, 1.0);
                EXPECT_NEAR(metrics.words[kLineInkBottom] - kOriginY, target.bottom, 1.0);
            }
        }
    }
};

TEST_F(TextBoxTest, InkFillsTheBoxWithinOnePixel)
{
    CheckBoxes({
        {"plain", 1, 1, 0, false},
        {"scaled", 2, 1.5, 0, false},
        {"shrunk", 0.75, 0.75, 0, false},
        {"mirrored", 1, 1, 0, true},
    });
}

// Turned fonts fill the box turned with the text.
TEST_F(TextBoxTest, TurnedFontsFillTheTurnedBox)
{
    // A face that drew turned fonts upright would make the boxes below
    // meaningless.
    ASSERT_TRUE(FacesTurnGlyphs());
    CheckBoxes({
        {"rotated 30 degrees", 1, 1, 30, false},
        {"scaled and rotated -20 degrees", 1.5, 1.25, -20, false},
        {"quarter turn clockwise", 1, 1, 90, false},
        {"quarter turn anticlockwise", 1, 1, -90, false},
    });
}

// DrawText hands a turned font's box on in the text's own frame, however
// little the font is turned, so that the box fitting turns it once.
TEST_F(TextBoxTest, DrawTextTurnsTheBoxOnce)
{
    const TTransform transforms[] = {
        {"turned 20 degrees", 1, 1, 20, false},
        {"turned -30 degrees", 1, 1, -30, false},
        {"turned 45 degrees", 1, 1, 45, false},
        {"turned 10 degrees", 1, 1, 10, false},
    };
    const TBoxCase box{"wide box", {0, -40, 240, 10}};
    const std::u16string text = u"Fit me in";
    for (const TTransform& t : transforms) {
        SCOPED_TRACE(t.name);
        std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 20);
        TFontSpec spec = font->Spec();
        spec.matrix = FontTransform(t);
        font->SetSpec(spec);
        TTextStyle style;
        style.fitToBox = 1;
        style.box = box.box;
        TTextLayout layout;
        layout.style = &style;
        const TDoubleRect target = TargetBox(box, t);
        TTextMetrics metrics;
        int32_t status = kStatusSuccess;
        DrawText(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, &layout, &metrics, 0);
        ASSERT_EQ(status, kStatusSuccess);
        EXPECT_NEAR(metrics.words[kLineInkLeft], target.left, 1.0);
        EXPECT_NEAR(metrics.words[kLineInkTop], target.top, 1.0);
        EXPECT_NEAR(metrics.words[kLineInkRight], target.right, 1.0);
        EXPECT_NEAR(metrics.words[kLineInkBottom], target.bottom, 1.0);
    }
}

// With hinting, glyph advances grow in whole pixels and the passes may not
// settle; the line drawn never spills out of its box.
TEST_F(TextBoxTest, HintedTextStaysInsideItsBox)
{
    const TRect boxes[] = {{0, -30, 290, 0}, {0, -60, 470, 10}, {0, -25, 137, 3}, {0, -90, 61, 0}};
    const std::u16string text = u"a flat wide box";
    for (const TRect& box : boxes) {
        SCOPED_TRACE(std::to_string(box.right) + " x " + std::to_string(box.bottom - box.top));
        auto font = std::make_unique<TCoreFont>(core);
        coretest::SetFamily(font.get(), "DejaVu Sans");
        font->SetSize(16);
        TTextStyle style;
        style.fitToBox = 1;
        style.box = box;
        TTextLayout layout;
        layout.style = &style;
        TTextMetrics metrics;
        int32_t status = kStatusSuccess;
        gRuns = 0;
        LayoutInBoxWith(CountedLine, core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, layout,
                        &metrics, 0);
        ASSERT_EQ(status, kStatusSuccess);
        EXPECT_LE(gRuns, kMaxRuns);
        EXPECT_GE(metrics.words[kLineInkLeft], box.left - 1);
        EXPECT_GE(metrics.words[kLineInkTop], box.top - 1);
        EXPECT_LE(metrics.words[kLineInkRight], box.right + 1);
        EXPECT_LE(metrics.words[kLineInkBottom], box.bottom + 1);
    }
}

// An empty box with an axis-aligned unit transform is the plain line, in
// one run; DrawText reaches the box fitting through the style's byte.
TEST_F(TextBoxTest, EmptyBoxWithAUnitTransformIsThePlainLine)
{
    const std::u16string text = u"plain";
    std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 20);
    TTextStyle style;
    style.fitToBox = 1;
    TTextLayout layout;
    layout.style = &style;
    TTextLayout plainLayout;
    TTextMetrics plain;
    int32_t status = kStatusSuccess;
    const int32_t advance =
        LayoutLine(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, plainLayout, &plain, 0);
    gRuns = 0;
    TTextMetrics boxed;
    EXPECT_EQ(LayoutInBoxWith(CountedLine, core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{},
                              layout, &boxed, 0),
              advance);
    EXPECT_EQ(gRuns, 1);
    EXPECT_EQ(boxed.words[kLineInkRight], plain.words[kLineInkRight]);

    style.box = TRect{0, -60, 200, 0};
    TTextMetrics drawn;
    DrawText(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{}, &layout, &drawn, 0);
    ASSERT_EQ(status, kStatusSuccess);
    EXPECT_NEAR(drawn.words[kLineInkRight], 200, 1.0);
    EXPECT_NEAR(drawn.words[kLineInkTop], -60, 1.0);

    // Without a font.
    EXPECT_EQ(LayoutInBox(core, &status, nullptr, nullptr, TStringRef(text.c_str()), TPoint{}, layout, nullptr, 0), 0);
    EXPECT_EQ(status, kStatusNoFont);
}

} // namespace
