// Text through the engine's client interface: the same ink on the software
// and the OpenVG kinds, the font's effect colours, the metrics record,
// rounding of the origin, hit testing and measuring with their options,
// and the edge cases of null text and the client canvas's empty slots.
#include "FontEngineTestSupport.h"
#include "VgCanvasTestSupport.h"

#include "base/Status.h"
#include "platform/LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace enginetest;

namespace {

// Any difference in any byte counts, so a faint antialiased edge is ink too. Only the untouched
// value of a fresh canvas is not.
bool Inked(uint32_t p)
{
    return p != 0xFFFFFFFFu;
}

// The box of the changed pixels, right and bottom exclusive.
TRect InkBox(const TBitmap* b)
{
    // The box starts inside out, with left and top at the far edges, so the first inked pixel sets
    // all four sides: a single one at (5, 7) gives 5, 7, 6, 8. A blank bitmap keeps left greater
    // than right.
    TRect box{b->width, b->height, 0, 0};
    // Pixels drops the padding between rows, so the index below uses the width and not the stride.
    const std::vector<uint32_t> pixels = Pixels(b);
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x)
            if (Inked(pixels[static_cast<size_t>(y) * b->width + x])) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

// Gives each test its own engine with DejaVu Sans as the only font, a 16-unit handle to it and a
// blank software canvas.
class FontEngineTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = MakeEngine();
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->AddFontFile(nullptr, kDejaVuSans.c_str(), nullptr, nullptr), 0);
        font = MakeFont(engine.get(), u"DejaVu Sans", 16);
        canvas = MakeCanvas(engine.get());
        ASSERT_NE(canvas, nullptr);
    }
    // Reaches the drawing canvas behind the client interface, whose colours the client interface
    // can set but not read.
    TCanvas* Canvas()
    {
        int32_t kind = 0;
        return CanvasOfClient(canvas.get(), &kind);
    }
    // The limit is the last parameter here but the first of MeasureText. The result starts at -1,
    // so a call that fails to write it gives a width that no test expects.
    double Measure(const char16_t* text, int32_t length = -1, const TLayoutOptions* options = nullptr,
                   int32_t limit = -1)
    {
        double result = -1;
        EXPECT_EQ(engine->MeasureText(limit, &result, font.get(), text, length, options), 0);
        return result;
    }

    // Members are destroyed from last to first, so the canvas and the font go before the engine
    // that made them. Keep the engine first.
    EnginePtr engine;
    FontPtr font;
    CanvasPtr canvas;
};

} // namespace

// Antialiasing may differ between the two renderers, so pixels on edges are compared only by their
// average difference, while pixels inside flat areas must match exactly.
TEST_F(FontEngineTextTest, TheSoftwareAndOpenVgKindsDrawTheSameInk)
{
    // The OpenVG canvas draws into this bitmap, so it is declared first and outlives the canvas.
    BitmapPtr target = MakeBitmap(kFormatTtrrggbb, kEngineCanvasSide, kEngineCanvasSide);
    ASSERT_NE(target, nullptr);
    CanvasPtr vg = MakeCanvas(engine.get(), kEngineCanvasVg, target.get());
    ASSERT_NE(vg, nullptr);
    EXPECT_EQ(vg->GetKind(), kEngineCanvasVg);
    // The set-up slots answer and leave the canvas drawing with its own
    // EGL objects.
    EXPECT_EQ(vg->SetDisplay(nullptr), 0);
    EXPECT_EQ(vg->SetContext(nullptr), 0);
    EXPECT_EQ(vg->SetSurface(nullptr), 0);
    EXPECT_EQ(vg->Reserved(), kStatusUnsupportedKind);
    EXPECT_EQ(canvas->GetKind(), kEngineCanvasSoftware);
    const char16_t text[] = u"Sphinx of black quartz";
    for (TCanvasApi* c : {canvas.get(), vg.get()}) {
        // Client colours carry alpha in the low byte, so FF at the end makes this one opaque.
        EXPECT_EQ(c->SetColour(0x204080FF), 0);
        EXPECT_EQ(engine->DrawText(c, font.get(), text, -1, 30, 100, 0, nullptr, nullptr), 0);
    }
    const TBitmap* soft = BitmapOf(canvas.get());
    const std::vector<uint32_t> a = Pixels(soft), b = Pixels(target.get());
    ASSERT_EQ(a.size(), b.size());
    int32_t inked = 0, interiorDifferences = 0;
    double total = 0;
    // The outermost rows and columns are left out so that every pixel visited has all eight
    // neighbours.
    for (int32_t y = 1; y + 1 < soft->height; ++y)
        for (int32_t x = 1; x + 1 < soft->width; ++x) {
            // The neighbour offsets added to this index can be negative; they wrap in size_t
            // arithmetic and still land on the right element.
            const size_t i = static_cast<size_t>(y) * soft->width + x;
            inked += Inked(a[i]);
            for (int32_t shift = 0; shift < 32; shift += 8)
                total += std::abs(static_cast<int32_t>((a[i] >> shift) & 0xFF) -
                                  static_cast<int32_t>((b[i] >> shift) & 0xFF));
            // A pixel is interior when it and its eight neighbours have the same value in the
            // software drawing, which covers both the background and the inside of thick strokes.
            // The loops stop at the first neighbour that differs.
            bool interior = true;
            for (int32_t dy = -1; dy <= 1 && interior; ++dy)
                for (int32_t dx = -1; dx <= 1 && interior; ++dx)
                    interior = a[i + dy * soft->width + dx] == a[i];
            interiorDifferences += interior && a[i] != b[i];
        }
    EXPECT_GT(inked, 300);
    EXPECT_EQ(interiorDifferences, 0);
    // The sum runs over four channels of each pixel, so the mean difference allowed is half a
    // level out of 255. Blank background counts in the mean, which is why the exact interior check
    // is needed as well.
    EXPECT_LE(total / (4.0 * a.size()), 0.5);
    EXPECT_EQ(InkBox(soft).left, InkBox(target.get()).left);
    EXPECT_EQ(InkBox(soft).right, InkBox(target.get()).right);
}

// The client passes colours as RR GG BB AA and the canvas stores TT RR GG BB, where the top byte
// is transparency and so the inverse of alpha.
TEST_F(FontEngineTextTest, TheClientCanvasSlotsAnswerAndConvertColours)
{
    EXPECT_EQ(canvas->SetDisplay(nullptr), 0);
    EXPECT_EQ(canvas->SetContext(nullptr), 0);
    EXPECT_EQ(canvas->SetSurface(nullptr), 0);
    EXPECT_EQ(canvas->Reserved(), kStatusUnsupportedKind);
    EXPECT_EQ(canvas->SetColour(0x11223380), 0);
    // Alpha 0x80 becomes transparency 0xFF - 0x80 = 0x7F, and the three colour bytes move down by
    // one place.
    EXPECT_EQ(Canvas()->Colour(), 0x7F112233u);
    EXPECT_EQ(canvas->SetStrokeColour(0xAABBCCFF), 0);
    // Full alpha, 0xFF, becomes transparency 0.
    EXPECT_EQ(Canvas()->StrokeColour(), 0x00AABBCCu);
    const TBitmap* b = BitmapOf(canvas.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, kEngineCanvasSide);
    EXPECT_EQ(b->height, kEngineCanvasSide);
    EXPECT_EQ(b->format, kFormatTtrrggbb);
}

// The font's effect can bring its own colours. They must be used for the glyphs of that call, and
// the canvas must have its former fill and stroke colours when the call returns.
TEST_F(FontEngineTextTest, EffectColoursReplaceTheCanvasColoursForTheCallOnly)
{
    // The two lines use different layouts: the effect colours end in an opaque alpha byte, while
    // the canvas colours begin with a transparency byte of 0. Red is therefore expected as
    // 0xFF0000 in the ink.
    constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0x0000FFFF;
    constexpr uint32_t kFill = 0x00102030, kStroke = 0x00405060;
    struct {
        const char* what;
        int32_t effectKind;
        bool aPresent;
        bool bPresent;
        uint32_t inkRgb; // the colour of fully covered pixels
    } const cases[] = {
        {"no effect", 0, false, false, kFill},
        {"both colours replace both", 1, true, true, 0xFF0000},
        {"colour A alone still replaces both", 1, true, false, 0xFF0000},
        {"colour B alone leaves the fill", 1, false, true, kFill},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFontDescription description;
        // Copies the 11 units without a terminator and relies on the rest of the field being zero
        // in a new description, as MakeFont does.
        std::copy_n(u"DejaVu Sans", 11, description.family);
        description.size = 40;
        description.effectKind = c.effectKind;
        description.effectColourA = kRed;
        description.effectColourAPresent = c.aPresent;
        description.effectColourB = kBlue;
        description.effectColourBPresent = c.bPresent;
        int32_t status = -1;
        FontPtr effect(engine->CreateFont(&status, description));
        ASSERT_EQ(status, 0);
        CanvasPtr fresh = MakeCanvas(engine.get());
        int32_t kind = 0;
        TCanvas* inside = CanvasOfClient(fresh.get(), &kind);
        // Set on the inner canvas and not through the client interface, so the values are already
        // in canvas layout and are not converted.
        inside->SetColour(kFill);
        inside->SetStrokeColour(kStroke);
        EXPECT_EQ(engine->DrawText(fresh.get(), effect.get(), u"H", 1, 50, 100, 0, nullptr, nullptr), 0);
        EXPECT_EQ(inside->Colour(), kFill);
        EXPECT_EQ(inside->StrokeColour(), kStroke);
        const std::vector<uint32_t> pixels = Pixels(BitmapOf(fresh.get()));
        // The middle of the H's left stem is fully covered.
        const auto solid = std::find_if(pixels.begin(), pixels.end(), [](uint32_t p) { return p >> 24 == 0; });
        ASSERT_NE(solid, pixels.end());
        EXPECT_EQ(*solid & 0xFFFFFF, c.inkRgb);
    }
}

// Compares the record with independent sources: the width with MeasureText and the ink box with
// the pixels really changed.
TEST_F(FontEngineTextTest, TheMetricsRecordDescribesTheRunDrawn)
{
    TTextRunMetrics metrics;
    // A count no run can have, so the 7 below must have been written by the call.
    metrics.characterCount = -1;
    const char16_t text[] = u"Metrics";
    ASSERT_EQ(engine->DrawText(canvas.get(), font.get(), text, -1, 40, 120, 0, nullptr, &metrics), 0);
    EXPECT_EQ(metrics.characterCount, 7);
    EXPECT_NEAR(metrics.values[0], Measure(text), 1.0);
    EXPECT_EQ(metrics.values[1], 0);
    EXPECT_NEAR(metrics.values[8], metrics.values[0], 0.5);
    // The ink box encloses the pixels drawn, within a pixel.
    const TRect drawn = InkBox(BitmapOf(canvas.get()));
    EXPECT_NEAR(metrics.values[2], drawn.left, 1);
    EXPECT_NEAR(metrics.values[3], drawn.top, 1);
    EXPECT_NEAR(metrics.values[4], drawn.right, 1);
    EXPECT_NEAR(metrics.values[5], drawn.bottom, 1);
    // A width limit lays the run out: fewer characters fit.
    TTextRunMetrics limited;
    // The seventh argument is the width limit, 0 in the other call for none. With 30 the run has
    // to stop early, so both its count and its width are smaller.
    ASSERT_EQ(engine->DrawText(canvas.get(), font.get(), text, -1, 40, 200, 30, nullptr, &limited), 0);
    EXPECT_LT(limited.characterCount, 7);
    EXPECT_LE(limited.values[0], 30);
}

// A fractional origin must give exactly the pixels of the whole one next to it, so glyphs are not
// placed between pixels.
TEST_F(FontEngineTextTest, TheOriginIsRoundedHalfAwayFromZero)
{
    struct {
        double x, y;
        // The rows separate this rule from similar ones: rounding halves to even would turn 20.5
        // into 20 and 8.5 into 8, and adding a half and flooring would turn -0.5 into 0 and not
        // -1.
        int32_t wholeX, wholeY;
    } const cases[] = {
        {20.5, 60.5, 21, 61}, {20.49, 60.49, 20, 60}, {-0.5, 60, -1, 60}, {-1.49, 59.5, -1, 60}, {7.5, 8.5, 8, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        CanvasPtr fractional = MakeCanvas(engine.get()), whole = MakeCanvas(engine.get());
        EXPECT_EQ(engine->DrawText(fractional.get(), font.get(), u"Wg", -1, c.x, c.y, 0, nullptr, nullptr), 0);
        EXPECT_EQ(engine->DrawText(whole.get(), font.get(), u"Wg", -1, c.wholeX, c.wholeY, 0, nullptr, nullptr), 0);
        const std::vector<uint32_t> a = Pixels(BitmapOf(fractional.get()));
        // Near the origin part of the text falls outside the canvas, so the threshold is low. It
        // only rules out two blank canvases comparing equal.
        EXPECT_GT(std::count_if(a.begin(), a.end(), Inked), 10);
        EXPECT_EQ(a, Pixels(BitmapOf(whole.get())));
    }
}

// Null text counts as empty whatever length comes with it, and the answers are still written: a
// count of 0, index 0 and width 0.
TEST_F(FontEngineTextTest, NullAndEmptyTextsDrawNothingAndSucceed)
{
    TTextRunMetrics metrics;
    // Starts at 9 so that the 0 expected later shows the record was filled in even though nothing
    // was drawn.
    metrics.characterCount = 9;
    EXPECT_EQ(engine->DrawText(canvas.get(), font.get(), nullptr, 5, 10, 50, 0, nullptr, nullptr), 0);
    EXPECT_EQ(engine->DrawText(canvas.get(), font.get(), nullptr, -1, 10, 50, 100, nullptr, &metrics), 0);
    EXPECT_EQ(metrics.characterCount, 0);
    EXPECT_EQ(engine->DrawText(canvas.get(), font.get(), u"", -1, 10, 50, 0, nullptr, nullptr), 0);
    EXPECT_EQ(engine->DrawText(canvas.get(), font.get(), u"abc", 0, 10, 50, 0, nullptr, nullptr), 0);
    // All four draws went to the same canvas, so a single count covers them together.
    EXPECT_EQ(InkCount(BitmapOf(canvas.get())), 0);
    int32_t index = -1;
    EXPECT_EQ(engine->HitTestText(&index, kHitNearest, font.get(), 30, nullptr, 4, nullptr), 0);
    EXPECT_EQ(index, 0);
    double width = -1;
    EXPECT_EQ(engine->MeasureText(-1, &width, font.get(), nullptr, 4, nullptr), 0);
    EXPECT_EQ(width, 0);
    // A canvas of no kind the engine makes is refused.
    EXPECT_EQ(engine->DrawText(nullptr, font.get(), u"a", 1, 0, 0, 0, nullptr, nullptr), kStatusUnsupportedKind);
}

TEST_F(FontEngineTextTest, MeasureTextFollowsTheOptions)
{
    const double hello = Measure(u"Hello");
    EXPECT_GT(hello, 20);
    // A length cuts the text even when more follows, so the first five units of this text measure
    // exactly like the word alone.
    EXPECT_EQ(Measure(u"Hello world", 5), hello);
    // The limit counts characters.
    EXPECT_EQ(Measure(u"Hello", -1, nullptr, 3), Measure(u"Hel"));

    TLayoutOptions spaced;
    spaced.hasLetterSpacing = 1;
    spaced.letterSpacing = 2.4; // rounds to a 16.16 value, added per character
    // Five characters add 5 * 2.4 = 12. In 16.16 form 2.4 is 157286 / 65536, slightly less, and
    // the tolerance covers that and other rounding.
    EXPECT_NEAR(Measure(u"Hello", -1, &spaced), hello + 5 * 2.4, 1.0);

    TLayoutOptions words;
    words.wordSpacingKind = 1;
    words.wordSpacing = 6;
    // Kind 1: a space advances by the value alone; kind 2 by the value and
    // the font's space advance.
    EXPECT_NEAR(Measure(u"a b", -1, &words), Measure(u"ab") + 6, 1.0);
    words.wordSpacingKind = 2;
    EXPECT_NEAR(Measure(u"a b", -1, &words), Measure(u"a b") + 6, 1.0);

    TLayoutOptions unsupported;
    // These directions must be refused by measuring and hit testing alike.
    for (int32_t direction : {3, 4, 100}) {
        unsupported.direction = direction;
        double result = -1;
        EXPECT_EQ(engine->MeasureText(-1, &result, font.get(), u"Hello", -1, &unsupported), kStatusUnsupportedKind);
        int32_t index = -1;
        EXPECT_EQ(engine->HitTestText(&index, kHitNearest, font.get(), 10, u"Hello", -1, &unsupported),
                  kStatusUnsupportedKind);
    }
}

// Uses two points inside the third character, one near each of its edges, and checks which
// boundary every mode picks. Indices are boundaries between characters, from 0 to 5 for this text.
TEST_F(FontEngineTextTest, HitTestingAnswersTheEdgeEachModeAsksForMirroredRightToLeft)
{
    const char16_t text[] = u"Hello";
    // The left edge of each character from the run's start.
    double edges[6] = {0};
    // The width of the first i characters is where character i begins, and the last entry is the
    // width of the whole run.
    for (int32_t i = 1; i <= 5; ++i)
        edges[i] = Measure(text, i);
    const double nearLeft = edges[2] + 1;  // inside 'l', nearer its left edge
    const double nearRight = edges[3] - 1; // inside 'l', nearer its right edge
    struct {
        const char* what;
        int32_t direction;
        int32_t mode;
        double x;
        // For the point near the left edge, nearest gives 2 and after gives 3 from left to right,
        // and the two swap from right to left. The modes named in direction give 2 and 3 both
        // ways. Points beyond either end are held to 0 and 5.
        int32_t index;
    } const cases[] = {
        {"nearest, left half", 0, kHitNearest, nearLeft, 2},
        {"nearest, right half", 0, kHitNearest, nearRight, 3},
        {"after", 0, kHitAfter, nearLeft, 3},
        {"after in direction, left to right", 0, kHitAfterInDirection, nearLeft, 2},
        {"before in direction, left to right", 0, kHitBeforeInDirection, nearLeft, 3},
        {"unknown mode is nearest", 0, 9, nearRight, 3},
        {"before the run", 0, kHitNearest, -20, 0},
        {"after the run", 0, kHitNearest, edges[5] + 20, 5},
        {"nearest, right to left", 1, kHitNearest, nearLeft, 3},
        {"after, right to left", 1, kHitAfter, nearLeft, 2},
        {"after in direction, right to left", 1, kHitAfterInDirection, nearLeft, 2},
        {"before in direction, right to left", 1, kHitBeforeInDirection, nearLeft, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TLayoutOptions options;
        options.direction = c.direction;
        int32_t index = -1;
        EXPECT_EQ(engine->HitTestText(&index, c.mode, font.get(), c.x, text, -1, &options), 0);
        EXPECT_EQ(index, c.index);
    }
}

namespace {

// A client canvas of a kind the engine does not make.
class ForeignCanvas final : public TCanvasApi {
public:
    // The setters succeed, so it is only the kind that can make the engine refuse this canvas.
    int32_t SetDisplay(void*) override { return 0; }
    int32_t SetContext(void*) override { return 0; }
    int32_t SetSurface(void*) override { return 0; }
    // Differs from the software and OpenVG kinds, the two that the engine creates in these tests.
    int32_t GetKind() override { return 9; }
    int32_t Reserved() override { return kStatusUnsupportedKind; }
    int32_t SetColour(uint32_t) override { return 0; }
    int32_t SetStrokeColour(uint32_t) override { return 0; }
};

} // namespace

// The benchmark reports through the log alone, so its line is captured and parsed. A canvas that
// cannot be drawn on must produce an error line in place of a time.
TEST_F(FontEngineTextTest, TheBenchmarkLogsTheRealElapsedTime)
{
    LogCapture capture(false);
    BenchmarkTextDrawing(engine.get(), canvas.get());
    const std::vector<std::string> lines = capture.texts();
    ASSERT_EQ(lines.size(), 1u);
    double seconds = -1;
    // A result of 1 means that the text before the number matched and the number was read. The
    // word after it is not covered by that result.
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "BenchmarkTextDrawing: time = %lf seconds", &seconds), 1) << lines[0];
    EXPECT_GT(seconds, 0);
    // Shows that the time was spent on real drawing and not on calls that left the canvas blank.
    EXPECT_GT(InkCount(BitmapOf(canvas.get())), 500);

    // Without this the line of the first run would still be in the list compared below.
    capture.clear();
    ForeignCanvas foreign;
    BenchmarkTextDrawing(engine.get(), &foreign);
    // Comparing the whole list also proves that the benchmark stops at the error: there is no
    // second line, either with a time or with a repeated error.
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"BenchmarkTextDrawing: error 4 when drawing text"});
}
