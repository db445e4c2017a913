// Text as a path: the outlines TextToPath collects equal FreeType's own
// outlines of the same glyphs (FT_Outline_Decompose) offset by the
// advances, an empty text gives an empty path, and the font's effect bits
// are as before whatever happened.
#include "TextFitSupport.h"

#include "graphics/Outline.h"

#include <cmath>

using namespace textfit;

namespace {

// Both sides start from this origin: TextToPath receives it as a point, and Oracle starts its pen
// at kOriginX and places every glyph at kOriginY. If the two differed, every compared coordinate
// would be off by the same amount.
constexpr int32_t kOriginX = 10;
constexpr int32_t kOriginY = 40;

// One drawing command in pixels, y down.
struct TSegment {
    char kind; // 'M', 'L', 'Q', 'C'
    // The end point is last: 'M' and 'L' hold one point, 'Q' a control point and the end, 'C' two
    // control points and the end.
    std::vector<TDoublePoint> points;
};
using TContours = std::vector<std::vector<TSegment>>;

// Closing lines back to a contour's start are left out: one decomposition
// draws them, the other closes implicitly.
void DropClosingLines(TContours* contours)
{
    for (std::vector<TSegment>& contour : *contours) {
        // The size check keeps the opening 'M'. M(0,0) L(5,0) L(5,5) L(0,0) loses only its last
        // line, since L(5,5) does not end at the start. A curve that ends at the start stays,
        // because only 'L' is dropped.
        while (contour.size() > 1 && contour.back().kind == 'L') {
            const TDoublePoint& start = contour.front().points[0];
            const TDoublePoint& end = contour.back().points[0];
            if (start.x != end.x || start.y != end.y)
                break;
            contour.pop_back();
        }
    }
}

// Records a TDoublePath's commands in the same form the FreeType callbacks below produce. Add
// appends to the newest contour, so a MoveTo has to come before any other command; with no contour
// yet, back() would be undefined.
class TRecordingSink final : public TDoublePathSink {
public:
    int32_t MoveTo(const TDoublePoint& p) override
    {
        contours.emplace_back();
        return Add('M', {p});
    }
    int32_t LineTo(const TDoublePoint& p) override { return Add('L', {p}); }
    int32_t ConicTo(const TDoublePoint& c, const TDoublePoint& e) override { return Add('Q', {c, e}); }
    int32_t CubicTo(const TDoublePoint& c1, const TDoublePoint& c2, const TDoublePoint& e) override
    {
        return Add('C', {c1, c2, e});
    }
    TContours contours;

private:
    int32_t Add(char kind, std::vector<TDoublePoint> points)
    {
        contours.back().push_back(TSegment{kind, std::move(points)});
        return 0;
    }
};

// FreeType's decomposition of a glyph, moved to (x, y) and turned y down.
struct TOracleSink {
    TContours* contours;
    double x;
    double y;
    // FreeType's outline units are 1/64 pixel with y up. With x = 10 and y = 40, the vector (96,
    // 128) becomes (11.5, 38).
    TDoublePoint At(const FT_Vector* v) const { return TDoublePoint{x + v->x / 64.0, y - v->y / 64.0}; }
};

// The four callbacks have the signatures FT_Outline_Funcs requires, and user is the TOracleSink
// handed to FT_Outline_Decompose. A nonzero return would stop the decomposition early.
int MoveTo(const FT_Vector* to, void* user)
{
    auto* s = static_cast<TOracleSink*>(user);
    s->contours->emplace_back();
    s->contours->back().push_back(TSegment{'M', {s->At(to)}});
    return 0;
}
int LineTo(const FT_Vector* to, void* user)
{
    auto* s = static_cast<TOracleSink*>(user);
    s->contours->back().push_back(TSegment{'L', {s->At(to)}});
    return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user)
{
    auto* s = static_cast<TOracleSink*>(user);
    s->contours->back().push_back(TSegment{'Q', {s->At(control), s->At(to)}});
    return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* s = static_cast<TOracleSink*>(user);
    s->contours->back().push_back(TSegment{'C', {s->At(c1), s->At(c2), s->At(to)}});
    return 0;
}

class TextOutlineTest : public TextFitTest {
protected:
    // The outlines of the text as FreeType decomposes them, each glyph at
    // the origin plus the rounded advances before it.
    TContours Oracle(const char* path, int32_t size, const std::u32string& text)
    {
        TTestFont oracle(path);
        EXPECT_TRUE(oracle.SetPixelSize(size));
        TContours contours;
        // The two zeros are FreeType's shift and delta, so the callbacks get the coordinates
        // unscaled, as At expects.
        const FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
        int32_t pen = kOriginX;
        for (char32_t c : text) {
            const TOracleGlyph g = OracleGlyph(oracle.Face(), c);
            FT_Outline* outline = oracle.LoadOutline(FT_Get_Char_Index(oracle.Face(), c));
            // A glyph without an outline adds no contours, but its advance below still moves the
            // glyphs after it.
            if (outline != nullptr) {
                TOracleSink sink{&contours, double(pen), double(kOriginY)};
                EXPECT_EQ(FT_Outline_Decompose(outline, &funcs, &sink), 0);
            }
            pen += g.advance;
        }
        DropClosingLines(&contours);
        return contours;
    }

    static TContours Decomposed(const TDoublePath& path)
    {
        TRecordingSink sink;
        // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
        // in a function that returns one.
        EXPECT_EQ(path.Decompose(&sink, nullptr, false), 0);
        DropClosingLines(&sink.contours);
        return sink.contours;
    }
};

TEST_F(TextOutlineTest, OutlinesEqualFreeTypesOffsetByTheAdvances)
{
    struct TCase {
        const char* family;
        const char* path;
        int32_t size;
        std::u32string text;
    };
    const TCase cases[] = {
        {"DejaVu Sans", KAVRO_FONT_DEJAVU_SANS, 16, U"Hello"},
        {"DejaVu Sans", KAVRO_FONT_DEJAVU_SANS, 40, U"Ag&8"},
        {"NanumGothic", KAVRO_FONT_NANUM_GOTHIC, 24, U"\uD55C\uAE00"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.family + std::string(" ") + std::to_string(c.size));
        std::unique_ptr<TCoreFont> font = Font(c.family, c.size);
        const uint32_t effects = font->Spec().effectWord;
        TTextStyle style;
        // Oracle adds up plain advances only, so kerning has to be off for the positions to agree.
        style.kerning = 0;
        TTextLayout layout;
        layout.style = &style;
        const std::u16string text = Utf16(c.text);
        // Starting from -1 means success must really be written by the call.
        int32_t status = -1;
        std::unique_ptr<TDoublePath> path(TextToPath(core, &status, font.get(),
                                                     TStringRef(text.c_str(), int32_t(text.size())),
                                                     TPoint{kOriginX, kOriginY}, &layout, nullptr, 0));
        ASSERT_EQ(status, kStatusSuccess);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(font->Spec().effectWord, effects);

        const TContours expected = Oracle(c.path, c.size, c.text);
        const TContours got = Decomposed(*path);
        // Each of these characters draws at least one contour, so this keeps two empty results
        // from passing as equal. The UTF-16 length serves as the character count because no case
        // uses a surrogate pair.
        ASSERT_GE(expected.size(), text.size());
        // The size checks at each level are ASSERTs because the loops below index both sides with
        // the same subscripts.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), expected[i].size()) << "contour " << i;
            for (size_t j = 0; j < got[i].size(); ++j) {
                EXPECT_EQ(got[i][j].kind, expected[i][j].kind) << "contour " << i << " segment " << j;
                ASSERT_EQ(got[i][j].points.size(), expected[i][j].points.size());
                for (size_t k = 0; k < got[i][j].points.size(); ++k) {
                    EXPECT_DOUBLE_EQ(got[i][j].points[k].x, expected[i][j].points[k].x) << i << "/" << j;
                    EXPECT_DOUBLE_EQ(got[i][j].points[k].y, expected[i][j].points[k].y) << i << "/" << j;
                }
            }
        }
    }
}

TEST_F(TextOutlineTest, EmptyTextGivesAnEmptyPath)
{
    std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 16);
    int32_t status = -1;
    std::unique_ptr<TDoublePath> path(
        TextToPath(core, &status, font.get(), TStringRef(u""), TPoint{}, nullptr, nullptr, 0));
    ASSERT_EQ(status, kStatusSuccess);
    // Empty text is a success with a path object that holds nothing, unlike the failures below,
    // which answer null.
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->PointCount(), 0);
    EXPECT_EQ(path->ContourCount(), 0);
}

// A failing line releases the path, answers its status, and leaves the
// font's effect bits as they were.
TEST_F(TextOutlineTest, FailuresReturnNoPathAndRestoreTheEffectBits)
{
    std::unique_ptr<TCoreFont> font = Font("DejaVu Sans", 16);
    // Setting a nonzero pattern before taking the snapshot lets the comparison tell restored bits
    // from bits merely cleared.
    font->SetEffectBits(0x0500, kFontEffectKindMask);
    const uint32_t effects = font->Spec().effectWord;
    // A path far too short for the text.
    TDoublePath shortPath;
    ASSERT_EQ(shortPath.AddPoint(0, 0, kOutlineOnCurve), 0);
    ASSERT_EQ(shortPath.AddPoint(5, 0, kOutlineOnCurve), 0);
    TTextStyle style;
    // The style keeps a plain pointer, so shortPath has to outlive the TextToPath call that uses
    // this layout.
    style.path = &shortPath;
    style.pathStart = kFixedOne;
    TTextLayout layout;
    layout.style = &style;
    const std::u16string text = u"much too long";
    int32_t status = kStatusSuccess;
    EXPECT_EQ(TextToPath(core, &status, font.get(), TStringRef(text.c_str()), TPoint{}, &layout, nullptr, 0), nullptr);
    EXPECT_EQ(status, kStatusPathTooShort);
    EXPECT_EQ(font->Spec().effectWord, effects);

    // The status still holds kStatusPathTooShort from the call before, so the check below proves
    // that the missing font writes its own status.
    EXPECT_EQ(TextToPath(core, &status, nullptr, TStringRef(text.c_str()), TPoint{}, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(status, kStatusNoFont);
}

} // namespace
