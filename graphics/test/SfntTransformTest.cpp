// sfnt glyphs under a font transform, with FreeType as the oracle: glyph
// images, boxes and advances under turns, stretches and shears against
// FreeType's own transformed renders; line advances and pen ends against
// FreeType's upright advances; a quarter-turned line's ink against the
// upright line's ink turned; text on a path against turned renders. The
// rotated line and a text on a curved path are also written as PNG files
// (TMPDIR or /tmp) for a person to look at.
#include "graphics/TextLayout.h"

#include "CoreTestSupport.h"

#include "graphics/GlyphEntry.h"
#include "graphics/Outline.h"
#include "graphics/RasterCanvas.h"
#include "graphics/SfntFont.h"

#include "png_io/Png.h"

#include FT_GLYPH_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using coretest::AddPath;
using coretest::SetFamily;

namespace {

constexpr int32_t kSize = 20;
// Our rasterizer against FreeType's on the same outline: edge pixels only.
constexpr int kEdgeTolerance = 32;

struct TBitmapDeleter {
    void operator()(TBitmap* b) const { BitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<TBitmap, TBitmapDeleter>;

// A coverage image placed in device pixels: (left, top) is the pixel of
// the first sample.
struct TInk {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    int At(int32_t x, int32_t y) const
    {
        x -= left;
        y -= top;
        return x < 0 || y < 0 || x >= width || y >= height ? 0 : pixels[static_cast<size_t>(y) * width + x];
    }
    long Sum() const
    {
        long sum = 0;
        for (uint8_t p : pixels)
            sum += p;
        return sum;
    }
};

// The largest difference of two images over the union of their boxes.
int WorstDifference(const TInk& a, const TInk& b)
{
    const int32_t left = std::min(a.left, b.left);
    const int32_t top = std::min(a.top, b.top);
    const int32_t right = std::max(a.left + a.width, b.left + b.width);
    const int32_t bottom = std::max(a.top + a.height, b.top + b.height);
    int worst = 0;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
            worst = std::max(worst, std::abs(a.At(x, y) - b.At(x, y)));
    return worst;
}

TInk InkOf(const TBitmap* bitmap, int32_t left, int32_t top)
{
    TInk ink;
    ink.left = left;
    ink.top = top;
    if (bitmap == nullptr)
        return ink;
    ink.width = bitmap->width;
    ink.height = bitmap->height;
    for (int32_t y = 0; y < bitmap->height; ++y)
        for (int32_t x = 0; x < bitmap->width; ++x)
            ink.pixels.push_back(bitmap->pixels[static_cast<int64_t>(y) * bitmap->stride + x]);
    return ink;
}

// A turn (degrees, y down: positive turns clockwise on the screen) after
// a shear of y into x, in the device's convention (x' = a x + c y).
struct TMatrix {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
};

TMatrix Turn(double degrees, double shear)
{
    const double r = degrees * M_PI / 180;
    const double cs = std::cos(r);
    const double sn = std::sin(r);
    // (cs, sn, -sn, cs) x (1, 0, shear, 1)
    return TMatrix{cs, sn, cs * shear - sn, sn * shear + cs};
}

TFixed Fixed(double v)
{
    return static_cast<TFixed>(std::lround(v * 65536));
}

// How a font's matrix is described: FreeType's pixel width and height of
// the upright glyphs, then the turn they are drawn through.
struct TMatrixCase {
    const char* name;
    int32_t width;
    int32_t height;
    double degrees;
    double shear;

    TMatrix Glyphs() const { return Turn(degrees, shear); }
    // The font matrix: the turn after the stretch to width x height.
    TFixedTransform Font() const
    {
        const TMatrix t = Glyphs();
        const double sx = double(width) / kSize;
        const double sy = double(height) / kSize;
        TFixedTransform m;
        m.Set(Fixed(t.a * sx), Fixed(t.b * sx), Fixed(t.c * sy), Fixed(t.d * sy), 0, 0);
        m.UpdateIdentity();
        return m;
    }
};

const TMatrixCase kMatrixCases[] = {
    {"upright", kSize, kSize, 0, 0},
    {"quarter turn", kSize, kSize, 90, 0},
    {"half turn", kSize, kSize, 180, 0},
    {"three quarter turn", kSize, kSize, 270, 0},
    {"turn of 30 degrees", kSize, kSize, 30, 0},
    {"twice as wide", 2 * kSize, kSize, 0, 0},
    {"shear of a quarter", kSize, kSize, 0, 0.25},
    {"twice as wide, turned by 30 degrees", 2 * kSize, kSize, 30, 0},
    {"half as high, sheared, turned by -50 degrees", kSize, kSize / 2, -50, -0.3},
};

struct TOracleGlyph {
    TInk ink;
    FT_Vector advance{}; // 26.6, as FreeType turned it
};

class SfntTransformTest : public coretest::TDejaVuCoreTest {
protected:
    SfntTransformTest() : TDejaVuCoreTest(kSize) { }
    void SetUp() override
    {
        TDejaVuCoreTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, &oracle), 0);
    }
    void TearDown() override
    {
        TDejaVuCoreTest::TearDown();
        if (oracle != nullptr)
            FT_Done_Face(oracle);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }

    void SetMatrix(const TFixedTransform& m)
    {
        TFontSpec spec = font->Spec();
        spec.matrix = m;
        font->SetSpec(spec);
        ASSERT_NE(font->Resolve(), nullptr);
    }
    int32_t LoadFlags()
    {
        auto* face = dynamic_cast<TSfntFontFace*>(font->Resolve());
        EXPECT_NE(face, nullptr);
        return face != nullptr ? face->LoadFlags() : 0;
    }

    // FreeType's own render of the code point at width x height pixels,
    // turned by t (device convention; FreeType's y points up).
    TOracleGlyph Oracle(int32_t code, int32_t width, int32_t height, const TMatrix& t, int32_t flags)
    {
        return Oracle(code, width, height, FreeTypeMatrix(t), flags);
    }
    static FT_Matrix FreeTypeMatrix(const TMatrix& t)
    {
        return FT_Matrix{Fixed(t.a), Fixed(-t.c), Fixed(-t.b), Fixed(t.d)};
    }
    TOracleGlyph Oracle(int32_t code, int32_t width, int32_t height, FT_Matrix m, int32_t flags)
    {
        TOracleGlyph glyph;
        EXPECT_EQ(FT_Set_Pixel_Sizes(oracle, width, height), 0);
        FT_Set_Transform(oracle, &m, nullptr);
        EXPECT_EQ(FT_Load_Glyph(oracle, FT_Get_Char_Index(oracle, code), flags), 0);
        EXPECT_EQ(FT_Render_Glyph(oracle->glyph, FT_RENDER_MODE_NORMAL), 0);
        const FT_GlyphSlot slot = oracle->glyph;
        glyph.advance = slot->advance;
        glyph.ink.left = slot->bitmap_left;
        glyph.ink.top = -slot->bitmap_top;
        glyph.ink.width = static_cast<int32_t>(slot->bitmap.width);
        glyph.ink.height = static_cast<int32_t>(slot->bitmap.rows);
        for (int32_t y = 0; y < glyph.ink.height; ++y)
            for (int32_t x = 0; x < glyph.ink.width; ++x)
                glyph.ink.pixels.push_back(slot->bitmap.buffer[y * slot->bitmap.pitch + x]);
        FT_Set_Transform(oracle, nullptr, nullptr);
        return glyph;
    }

    TGlyphEntry* Glyph(int32_t code, TCoreFont* f = nullptr)
    {
        int32_t status = kStatusSuccess;
        TGlyphEntry* entry =
            core->GetGlyph(f != nullptr ? f : font.get(), &status, code, kGlyphModeFallback, 0, 0, false);
        EXPECT_NE(entry, nullptr) << status;
        return entry;
    }

    FT_Library library = nullptr;
    FT_Face oracle = nullptr;
};

void ExpectSameGlyph(const TInk& ours, const TInk& theirs, bool exactBox)
{
    if (exactBox) {
        EXPECT_EQ(ours.left, theirs.left);
        EXPECT_EQ(ours.top, theirs.top);
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
    } else {
        EXPECT_NEAR(ours.left, theirs.left, 1);
        EXPECT_NEAR(ours.top, theirs.top, 1);
        EXPECT_NEAR(ours.left + ours.width, theirs.left + theirs.width, 1);
        EXPECT_NEAR(ours.top + ours.height, theirs.top + theirs.height, 1);
    }
    EXPECT_LE(WorstDifference(ours, theirs), kEdgeTolerance);
    EXPECT_NEAR(double(ours.Sum()), double(theirs.Sum()), 0.02 * double(theirs.Sum()) + 255);
}

TEST_F(SfntTransformTest, GlyphsAreFreeTypesTransformedRenders)
{
    const int32_t codes[] = {'a', 'R', 'g', '@', 0x416}; // ... and a Cyrillic zhe
    for (const TMatrixCase& c : kMatrixCases) {
        SCOPED_TRACE(c.name);
        SetMatrix(c.Font());
        const int32_t flags = LoadFlags();
        // Sizes that FreeType is asked for exactly give the same hinting.
        const bool quarter = std::fmod(c.degrees, 90) == 0 && c.shear == 0;
        for (int32_t code : codes) {
            SCOPED_TRACE(code);
            TGlyphEntry* entry = Glyph(code);
            ASSERT_NE(entry, nullptr);
            const TOracleGlyph theirs = Oracle(code, c.width, c.height, c.Glyphs(), flags);
            const TGlyphMetrics& m = entry->metrics;
            ExpectSameGlyph(InkOf(entry->Bitmap(), m.left, m.top), theirs.ink, quarter);
            // The advance is the distance the turned advance covers.
            const double length = std::hypot(double(theirs.advance.x), double(theirs.advance.y)) / 64;
            EXPECT_EQ(m.advance, static_cast<TFixed>(std::lround(length)) << 16);
        }
    }
}

// The face keeps the turn of the font's matrix: only noise round 0 and 1
// is cleaned, a turn of a few degrees keeps its cosine and sine.
TEST_F(SfntTransformTest, SmallTurnsKeepTheirCosine)
{
    const TMatrixCase cases[] = {
        {"turn of 2.5 degrees", kSize, kSize, 2.5, 0},
        {"turn of 4 degrees", kSize, kSize, 4, 0},
        {"turn of -5 degrees", kSize, kSize, -5, 0},
        {"twice as wide, turned by 3 degrees", 2 * kSize, kSize, 3, 0},
        {"quarter turn", kSize, kSize, 90, 0},
        {"turn of a hundredth of a degree is none", kSize, kSize, 0.01, 0},
    };
    for (const TMatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetMatrix(c.Font());
        const TFontFace* face = font->Resolve();
        ASSERT_NE(face, nullptr);
        const bool none = std::fabs(c.degrees) < 0.1;
        const double r = c.degrees * M_PI / 180;
        const TFixed cs = none ? kFixedOne : Fixed(std::cos(r));
        const TFixed sn = none ? 0 : Fixed(std::sin(r));
        const TFixedTransform& g = face->glyphTransform;
        EXPECT_NEAR(g.a, cs, 1);
        EXPECT_NEAR(g.b, sn, 1);
        EXPECT_NEAR(g.c, -sn, 1);
        EXPECT_NEAR(g.d, cs, 1);
    }
}

// Synthetic styles belong to the glyph's own axes and the turn comes after
// them: a slanted glyph on a turned line leans towards the line's end, a
// small capital is the capital at three quarters, both turned.
TEST_F(SfntTransformTest, SyntheticStylesAreTurnedWithTheGlyph)
{
    constexpr FT_Fixed kSlant = 12739; // FreeType's y-up shear of the synthetic slant
    constexpr FT_Fixed kThreeQuarters = 0xC000;
    struct TCase {
        const char* name;
        uint32_t style;
        uint32_t effects;
        int32_t code;
        int32_t drawn;
        FT_Matrix own; // in the glyph's axes, y up
    };
    const TCase cases[] = {
        {"slanted", kFontStyleSlanted, 0, 'R', 'R', {0x10000, kSlant, 0, 0x10000}},
        {"small capital", 0, kFontEffectSmallCaps, 'q', 'Q', {kThreeQuarters, 0, 0, kThreeQuarters}},
    };
    for (const TCase& c : cases) {
        for (double degrees : {30.0, 90.0, 200.0}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(degrees));
            const TMatrixCase m{c.name, kSize, kSize, degrees, 0};
            TFontSpec spec = font->Spec();
            spec.matrix = m.Font();
            spec.styleWord = (spec.styleWord & ~kFontStyleSlanted) | c.style;
            spec.effectWord = c.effects;
            font->SetSpec(spec);
            ASSERT_NE(font->Resolve(), nullptr);
            const int32_t flags = LoadFlags();
            TGlyphEntry* entry = Glyph(c.code);
            ASSERT_NE(entry, nullptr);
            // FreeType's matrix: the turn (y up) after the glyph's own.
            FT_Matrix both = c.own;
            const FT_Matrix turn = FreeTypeMatrix(m.Glyphs());
            FT_Matrix_Multiply(&turn, &both);
            const TOracleGlyph theirs = Oracle(c.drawn, kSize, kSize, both, flags);
            const TGlyphMetrics& g = entry->metrics;
            ExpectSameGlyph(InkOf(entry->Bitmap(), g.left, g.top), theirs.ink, false);
        }
    }
}

// The outline form for vector canvases is turned the same way: its points
// are FreeType's turned points with y pointing down, at the offsets.
TEST_F(SfntTransformTest, OutlinesAreFreeTypesTurnedOutlines)
{
    constexpr int32_t kOffsetX = 17; // 26.6
    constexpr int32_t kOffsetY = 40;
    for (const TMatrixCase& c : kMatrixCases) {
        SCOPED_TRACE(c.name);
        SetMatrix(c.Font());
        auto* face = dynamic_cast<TSfntFontFace*>(font->Resolve());
        ASSERT_NE(face, nullptr);
        const int32_t flags = face->LoadFlags();
        for (int32_t code : {'a', '@'}) {
            SCOPED_TRACE(code);
            TOutline ours;
            TFixed advance = 0;
            uint32_t applied = 0;
            ASSERT_EQ(face->LoadOutline(code, kOffsetX, kOffsetY, &ours, &advance, &applied), kStatusSuccess);
            EXPECT_NE(applied & kFontEffectOutlines, 0u);
            ASSERT_EQ(FT_Set_Pixel_Sizes(oracle, c.width, c.height), 0);
            FT_Matrix m = FreeTypeMatrix(c.Glyphs());
            FT_Set_Transform(oracle, &m, nullptr);
            ASSERT_EQ(FT_Load_Glyph(oracle, FT_Get_Char_Index(oracle, code), flags), 0);
            FT_Set_Transform(oracle, nullptr, nullptr);
            const FT_Outline& theirs = oracle->glyph->outline;
            ASSERT_EQ(ours.PointCount(), theirs.n_points);
            int64_t worst = 0;
            for (int32_t i = 0; i < theirs.n_points; ++i) {
                const TOutlinePoint& p = ours.Points()[i];
                worst = std::max<int64_t>(worst, std::abs(p.x - kOffsetX - theirs.points[i].x));
                worst = std::max<int64_t>(worst, std::abs(p.y - kOffsetY + theirs.points[i].y));
            }
            // Turned after loading rather than while: a 26.6 rounding apart.
            EXPECT_LE(worst, 2);
        }
    }
}

// Glyphs of fonts that differ only in their matrix are cached apart: each
// font gets its own images back, the second time from the cache.
TEST_F(SfntTransformTest, DifferentlyTurnedFontsNeverShareGlyphs)
{
    std::vector<std::unique_ptr<TCoreFont>> fonts;
    for (const TMatrixCase& c : kMatrixCases) {
        fonts.push_back(std::make_unique<TCoreFont>(*font));
        TFontSpec spec = font->Spec();
        spec.matrix = c.Font();
        fonts.back()->SetSpec(spec);
        ASSERT_NE(fonts.back()->Resolve(), nullptr);
    }
    const int32_t flags = LoadFlags();
    std::vector<TGlyphEntry*> first;
    for (auto& f : fonts)
        first.push_back(Glyph('R', f.get()));
    for (size_t i = 0; i < fonts.size(); ++i) {
        const TMatrixCase& c = kMatrixCases[i];
        SCOPED_TRACE(c.name);
        TGlyphEntry* again = Glyph('R', fonts[i].get());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again, first[i]);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(first[j], first[i]);
        const TOracleGlyph theirs = Oracle('R', c.width, c.height, c.Glyphs(), flags);
        const TGlyphMetrics& m = again->metrics;
        ExpectSameGlyph(InkOf(again->Bitmap(), m.left, m.top), theirs.ink, false);
    }
}

// A line's advance is the sum of FreeType's upright advances at the font's
// pixel width, whatever the turn; its pen ends along the turned x axis.
// Overhangs are kept so that a slanted first glyph does not move the pen;
// the ink behind the pen is measured along the line (below).
TEST_F(SfntTransformTest, LineAdvanceIsTheUprightAdvanceAlongTheTurn)
{
    struct TLineCase {
        TMatrixCase matrix;
        int32_t styleRotation; // degrees, turned by the layout's style
    };
    std::vector<TLineCase> cases;
    for (const TMatrixCase& c : kMatrixCases)
        cases.push_back(TLineCase{c, 0});
    cases.push_back(TLineCase{{"style turned by 90 degrees", kSize, kSize, 90, 0}, 90});
    cases.push_back(TLineCase{{"style turned by 30 degrees", kSize, kSize, 30, 0}, 30});
    cases.push_back(TLineCase{{"style turned by 270 degrees", kSize, kSize, 270, 0}, 270});
    const std::u16string text = u"abc";
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.matrix.name);
        TTextStyle style;
        style.keepOverhang = 1;
        TTextLayout layout;
        layout.style = &style;
        if (c.styleRotation != 0) {
            SetMatrix(TFixedTransform());
            style.rotation = c.styleRotation << 16;
        } else {
            SetMatrix(c.matrix.Font());
        }
        const int32_t flags = LoadFlags();
        EXPECT_EQ(FT_Set_Pixel_Sizes(oracle, c.matrix.width, c.matrix.height), 0);
        double expected = 0;
        FT_UInt previous = 0;
        for (char16_t ch : text) {
            const FT_UInt glyph = FT_Get_Char_Index(oracle, ch);
            FT_Vector kerning{};
            if (previous != 0 && FT_Get_Kerning(oracle, previous, glyph, FT_KERNING_DEFAULT, &kerning) == 0)
                expected += kerning.x / 64.0;
            ASSERT_EQ(FT_Load_Glyph(oracle, glyph, flags), 0);
            expected += double((oracle->glyph->advance.x + 32) >> 6);
            previous = glyph;
        }
        TTextMetrics metrics;
        int32_t status = kStatusSuccess;
        const int32_t advance = LayoutLine(core, &status, nullptr, font.get(), TStringRef(text.c_str()),
                                           TPoint{100, 100}, layout, &metrics, 0);
        ASSERT_EQ(status, kStatusSuccess);
        EXPECT_EQ(metrics.advance, expected);
        EXPECT_EQ(advance, std::lround(expected));
        const TMatrix t = c.matrix.Glyphs();
        EXPECT_NEAR(metrics.words[kLinePenX], expected * t.a, 1);
        EXPECT_NEAR(metrics.words[kLinePenY], expected * t.b, 1);
    }
}

// The first glyph's ink behind the pen moves the line on along the line,
// not across it: quarter and half turns of "abc" (whose 'a' has no ink
// behind the pen upright) advance as far as the upright line, while a
// back-slanted first glyph moves the pen on by its overhang.
TEST_F(SfntTransformTest, InkBehindThePenIsMeasuredAlongTheLine)
{
    struct TCase {
        const char* name;
        double degrees;
        double shear;
        bool overhang; // the first glyph reaches behind the pen
    };
    const TCase cases[] = {
        {"upright", 0, 0, false},
        {"quarter turn", 90, 0, false},
        {"half turn", 180, 0, false},
        {"three quarter turn", 270, 0, false},
        {"leaning back", 0, 0.25, true},
        {"leaning back, quarter turn", 90, 0.25, true},
        {"leaning forward", 0, -0.25, false},
    };
    const std::u16string text = u"abc";
    auto measure = [&](const TMatrixCase& m, bool keep) {
        SetMatrix(m.Font());
        TTextStyle style;
        style.keepOverhang = keep ? 1 : 0;
        TTextLayout layout;
        layout.style = &style;
        TTextMetrics metrics;
        int32_t status = kStatusSuccess;
        LayoutLine(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{100, 100}, layout, &metrics, 0);
        EXPECT_EQ(status, kStatusSuccess);
        return metrics.advance;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TMatrixCase m{c.name, kSize, kSize, c.degrees, c.shear};
        const double kept = measure(m, true);
        const double moved = measure(m, false);
        if (c.overhang)
            EXPECT_GT(moved, kept);
        else
            EXPECT_EQ(moved, kept);
        EXPECT_LE(moved, kept + 5);
    }
}

// DrawText measures a transformed font's letter spacing and width limit in
// the font's pixels along the line: the scale along the line, with any turn
// taken out, and its magnitude, so that a font turned half round keeps room
// for its line and spaces its letters apart.
TEST_F(SfntTransformTest, SpacingAndWidthFollowTheScaleAlongTheLine)
{
    const TMatrixCase cases[] = {
        {"twice as wide", 2 * kSize, kSize, 0, 0},
        {"twice as wide, turned by 30 degrees", 2 * kSize, kSize, 30, 0},
        // Turned too little for the matrix's terms to reach a whole unit.
        {"turned by 20 degrees", kSize, kSize, 20, 0},
        {"turned by -25 degrees", kSize, kSize, -25, 0},
        {"twice as wide, quarter turn", 2 * kSize, kSize, 90, 0},
        {"half turn", kSize, kSize, 180, 0},
        {"twice as wide, half turn", 2 * kSize, kSize, 180, 0},
        {"sheared, three times as wide", 3 * kSize, kSize, 0, 0.5},
    };
    const std::u16string text = u"abc";
    auto draw = [&](const TTextLayout& layout, TTextMetrics* metrics) {
        int32_t status = kStatusSuccess;
        DrawText(core, &status, nullptr, font.get(), TStringRef(text.c_str()), TPoint{100, 100}, &layout, metrics, 0);
        EXPECT_EQ(status, kStatusSuccess);
    };
    for (const TMatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetMatrix(c.Font());
        const double scale = double(c.width) / kSize;
        TTextMetrics bare;
        draw(TTextLayout(), &bare);
        TTextLayout spacedLayout;
        spacedLayout.letterSpacing = 1 << 16;
        TTextMetrics spaced;
        draw(spacedLayout, &spaced);
        EXPECT_NEAR(spaced.advance - bare.advance, 3 * scale, 3.0 / 64);
        // Limits apply to lines that run across: a limit just over the
        // line in unscaled pixels holds it, one well short cuts it.
        if (std::fmod(c.degrees, 180) != 0)
            continue;
        TTextLayout holds;
        holds.maxWidth = static_cast<int32_t>(std::ceil(bare.advance / scale)) + 1;
        TTextMetrics whole;
        draw(holds, &whole);
        EXPECT_EQ(whole.words[kLineDrawnCharacters], 3);
        TTextLayout cuts;
        cuts.maxWidth = static_cast<int32_t>(bare.advance / scale / 2);
        TTextMetrics cut;
        draw(cuts, &cut);
        EXPECT_LT(cut.words[kLineDrawnCharacters], 3);
        EXPECT_GT(cut.words[kLineDrawnCharacters], 0);
    }
}

// A recording canvas of white ink on black: the masks the glyphs draw,
// with where they went.
class TInkCanvas final : public TRasterCanvas {
public:
    TInkCanvas(TCanvasEngine* canvasEngine, TBitmap* targetBitmap)
        : TRasterCanvas(canvasEngine, targetBitmap, static_cast<TCanvas*>(nullptr))
    {
        // Opaque black paper.
        std::memset(targetBitmap->pixels, 0, static_cast<size_t>(targetBitmap->stride) * targetBitmap->height);
        SetColour(0x00FFFFFF);
    }
    int32_t DrawMask(const TBitmap* mask, TPoint point) override
    {
        masks.push_back(InkOf(mask, point.x, point.y));
        return TRasterCanvas::DrawMask(mask, point);
    }
    std::vector<TInk> masks;
};

// The green channel of a white-on-black picture as coverage.
TInk PictureInk(const TBitmap* target)
{
    TInk ink;
    ink.width = target->width;
    ink.height = target->height;
    for (int32_t y = 0; y < target->height; ++y)
        for (int32_t x = 0; x < target->width; ++x)
            ink.pixels.push_back(target->pixels[static_cast<int64_t>(y) * target->stride + x * 4 + 2]);
    return ink;
}

void WritePicture(const TInk& ink, const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + name;
    png_io::Image image;
    image.width = ink.width;
    image.height = ink.height;
    image.channels = png_io::Channels::kGray;
    // Dark ink on white paper for the eye.
    for (uint8_t p : ink.pixels)
        image.pixels.push_back(static_cast<uint8_t>(255 - p));
    EXPECT_TRUE(png_io::WritePng(path, image)) << path;
}

// The upright line's pixel (x, y), relative to the origin, under a quarter
// turn by `quarters` (clockwise on the screen): the pixel it lands on.
TPoint TurnedPixel(int32_t quarters, int32_t x, int32_t y)
{
    switch (quarters) {
    case 1:
        return TPoint{-y - 1, x};
    case 2:
        return TPoint{-x - 1, -y - 1};
    default:
        return TPoint{y, -x - 1};
    }
}

TEST_F(SfntTransformTest, QuarterTurnedLineInkIsTheUprightInkTurned)
{
    constexpr int32_t kCanvas = 240;
    const TPoint origin{120, 120};
    const std::u16string text = u"Rotate@g";
    // Turned by the layout's style (16.16 sines and cosines) or by the
    // font's own matrix.
    auto draw = [&](int32_t degrees, bool byFont, TInk* ink) {
        int32_t status = kStatusSuccess;
        BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, kCanvas, kCanvas, 0, nullptr));
        ASSERT_NE(target, nullptr);
        TInkCanvas canvas(core, target.get());
        SetMatrix(byFont ? TMatrixCase{"", kSize, kSize, double(degrees), 0}.Font() : TFixedTransform());
        TTextStyle style;
        style.rotation = byFont ? 0 : degrees << 16;
        TTextLayout layout;
        layout.style = &style;
        TTextMetrics metrics;
        LayoutLine(core, &status, &canvas, font.get(), TStringRef(text.c_str()), origin, layout, &metrics, 0);
        ASSERT_EQ(status, kStatusSuccess);
        *ink = PictureInk(target.get());
    };
    TInk upright;
    draw(0, false, &upright);
    ASSERT_GT(upright.Sum(), 0);
    for (int32_t turn = 1; turn <= 6; ++turn) {
        const int32_t quarters = (turn - 1) % 3 + 1;
        const bool byFont = turn > 3;
        SCOPED_TRACE(std::to_string(quarters * 90) + (byFont ? " by the font" : " by the style"));
        TInk turned;
        draw(quarters * 90, byFont, &turned);
        if (turn == 1)
            WritePicture(turned, "sfnt-rotated-line.png");
        EXPECT_NEAR(double(turned.Sum()), double(upright.Sum()), 0.005 * double(upright.Sum()));
        int worst = 0;
        for (int32_t y = 0; y < kCanvas; ++y) {
            for (int32_t x = 0; x < kCanvas; ++x) {
                const TPoint p = TurnedPixel(quarters, x - origin.x, y - origin.y);
                worst = std::max(worst, std::abs(upright.At(x, y) - turned.At(origin.x + p.x, origin.y + p.y)));
            }
        }
        EXPECT_LE(worst, kEdgeTolerance);
    }
}

// Underline, strike-through and overline lie square to a turned line as
// they do to an upright one: the box of the ink they add is the upright
// box turned, within three pixels (the pen's ends and its centre fall on
// columns differently than on rows: a one-pixel pen on a column's edge
// straddles two columns). Bands offset along the screen's y instead would
// put all three lines into one column through the glyphs.
TEST_F(SfntTransformTest, DecorationsTurnWithTheLine)
{
    constexpr int32_t kCanvas = 240;
    const TPoint origin{120, 120};
    const std::u16string text = u"Rotate@g";
    const uint32_t decorations = kDecorationSolid * 0x010101u;
    auto draw = [&](int32_t degrees, uint32_t decoration, TInk* ink) {
        int32_t status = kStatusSuccess;
        BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, kCanvas, kCanvas, 0, nullptr));
        ASSERT_NE(target, nullptr);
        TInkCanvas canvas(core, target.get());
        SetMatrix(TFixedTransform());
        TTextStyle style;
        style.rotation = degrees << 16;
        TTextLayout layout;
        layout.style = &style;
        TTextMetrics metrics;
        LayoutLine(core, &status, &canvas, font.get(), TStringRef(text.c_str()), origin, layout, &metrics, decoration);
        ASSERT_EQ(status, kStatusSuccess);
        *ink = PictureInk(target.get());
    };
    // The box and the sum of what the decorations add to the plain line.
    struct TAdded {
        TRect box{kCanvas, kCanvas, -1, -1};
        long sum = 0;
    };
    auto added = [&](int32_t degrees) {
        TInk plain, decorated;
        draw(degrees, 0, &plain);
        draw(degrees, decorations, &decorated);
        TAdded a;
        for (int32_t y = 0; y < kCanvas; ++y)
            for (int32_t x = 0; x < kCanvas; ++x) {
                const int d = decorated.At(x, y) - plain.At(x, y);
                if (d <= 0)
                    continue;
                a.sum += d;
                a.box = TRect{std::min(a.box.left, x), std::min(a.box.top, y), std::max(a.box.right, x + 1),
                              std::max(a.box.bottom, y + 1)};
            }
        return a;
    };
    const TAdded upright = added(0);
    ASSERT_GT(upright.sum, 0);
    for (int32_t quarters = 1; quarters <= 3; ++quarters) {
        SCOPED_TRACE(std::to_string(quarters * 90));
        const TAdded turned = added(quarters * 90);
        // The upright box's corner pixels, turned.
        const TPoint a = TurnedPixel(quarters, upright.box.left - origin.x, upright.box.top - origin.y);
        const TPoint b = TurnedPixel(quarters, upright.box.right - 1 - origin.x, upright.box.bottom - 1 - origin.y);
        const TRect expected{origin.x + std::min(a.x, b.x), origin.y + std::min(a.y, b.y),
                             origin.x + std::max(a.x, b.x) + 1, origin.y + std::max(a.y, b.y) + 1};
        EXPECT_NEAR(turned.box.left, expected.left, 3);
        EXPECT_NEAR(turned.box.top, expected.top, 3);
        EXPECT_NEAR(turned.box.right, expected.right, 3);
        EXPECT_NEAR(turned.box.bottom, expected.bottom, 3);
        EXPECT_NEAR(double(turned.sum), double(upright.sum), 0.1 * double(upright.sum));
    }
}

// Along a path every glyph is drawn turned to its segment: on a path
// straight down, FreeType's quarter-turned renders; round a curve, every
// glyph drawn.
TEST_F(SfntTransformTest, TextOnAPathIsTurnedToItsSegments)
{
    const int32_t flags = LoadFlags();
    {
        TDoublePath path;
        ASSERT_EQ(path.AddPoint(60, 10, kOutlineOnCurve), kStatusSuccess);
        ASSERT_EQ(path.AddPoint(60, 230, kOutlineOnCurve), kStatusSuccess);
        TTextStyle style;
        style.path = &path;
        style.pathStart = 5 << 16;
        TTextLayout layout;
        layout.style = &style;
        int32_t status = kStatusSuccess;
        BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 120, 240, 0, nullptr));
        TInkCanvas canvas(core, target.get());
        const std::u16string text = u"Path@";
        LayoutLine(core, &status, &canvas, font.get(), TStringRef(text.c_str()), TPoint{}, layout, nullptr, 0);
        ASSERT_EQ(status, kStatusSuccess);
        ASSERT_EQ(canvas.masks.size(), text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            SCOPED_TRACE(i);
            const TOracleGlyph theirs = Oracle(text[i], kSize, kSize, Turn(90, 0), flags);
            TInk ours = canvas.masks[i];
            // Compared at the glyph's own origin.
            TInk placed = theirs.ink;
            placed.left = 0;
            placed.top = 0;
            ours.left = 0;
            ours.top = 0;
            EXPECT_EQ(ours.width, theirs.ink.width);
            EXPECT_EQ(ours.height, theirs.ink.height);
            EXPECT_LE(WorstDifference(ours, placed), kEdgeTolerance);
        }
    }
    // An arc over the top, a cubic from the lower left to the lower right.
    TDoublePath arc;
    ASSERT_EQ(arc.AddPoint(20, 170, kOutlineOnCurve), kStatusSuccess);
    ASSERT_EQ(arc.AddPoint(20, 20, kOutlineCubic), kStatusSuccess);
    ASSERT_EQ(arc.AddPoint(260, 20, kOutlineCubic), kStatusSuccess);
    ASSERT_EQ(arc.AddPoint(260, 170, kOutlineOnCurve), kStatusSuccess);
    TTextStyle style;
    style.path = &arc;
    style.pathStart = 10 << 16;
    TTextLayout layout;
    layout.style = &style;
    int32_t status = kStatusSuccess;
    BitmapPtr target(BitmapCreate(&status, kFormatTtrrggbb, 280, 190, 0, nullptr));
    TInkCanvas canvas(core, target.get());
    const std::u16string text = u"Turning round a curve";
    LayoutLine(core, &status, &canvas, font.get(), TStringRef(text.c_str()), TPoint{}, layout, nullptr, 0);
    ASSERT_EQ(status, kStatusSuccess);
    EXPECT_EQ(canvas.masks.size(), text.size() - 3); // the spaces draw nothing
    WritePicture(PictureInk(target.get()), "sfnt-text-on-path.png");
    // The arc starts straight up: its first glyph, a 'T' higher than wide
    // upright, lies on its side.
    const TInk& first = canvas.masks.front();
    EXPECT_GT(first.width, first.height);
}

} // namespace
