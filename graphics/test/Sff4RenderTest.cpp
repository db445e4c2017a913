// The "sff4" face as it renders: centre lines swept by the pen of the
// prepared size (bold above and below `boldThreshold`), filled contours, the
// zone record, separable parts with their decomposition rules, adjustment
// lists at a size, the horizontal shift, full-width alignment, the 1-bit and
// sub-pixel images and the outline form for path-drawing canvases.
#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/GridFit.h"
#include "graphics/RasterCanvas.h"
#include "graphics/Sff4Font.h"

#include "Sff4Glyph.h"
#include "Sff4TestSupport.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The request hinting that turns grid fitting off.
constexpr uint32_t kUnfitted = 1;

using sff4test::Contour;
using sff4test::Hex;
using sff4test::Open;
using sff4test::Record;
using sff4test::Shape;
using sff4test::TFontBuilder;
using sff4test::TGridPoint;
using sff4test::TOpened;

constexpr uint32_t kBold = 128; // weight byte of 700

// 116 grid units and a pen of strokeFactor 6144: 3 px at 32 px, 1.5 px at
// 16 px. At 32 px one grid unit is (32 - 3) / 116 = 0.25 px.
TFontBuilder BarFont()
{
    TFontBuilder font;
    // "l": one vertical centre line at x = 40 from the baseline up 40 units.
    font.glyphs['l'] = Record({}, {Contour({{40, 26}, {40, 66}})});
    // "z": one horizontal centre line on the baseline, 40 units long.
    font.glyphs['z'] = Record({}, {Contour({{20, 26}, {60, 26}})});
    // U+AC00: a filled square 40 units wide (the table-9 range).
    font.glyphs[0xAC00] = Record({}, {Contour({{20, 36}, {60, 36}, {60, 76}, {20, 76}})});
    // U+3008 and U+3009: a short stroke each, full width.
    font.glyphs[0x3008] = Record({}, {Contour({{30, 40}, {40, 60}})});
    font.glyphs[0x3009] = Record({}, {Contour({{30, 40}, {40, 60}})});
    font.table9 = Hex("AC 00 AC 01");
    return font;
}

class TPrepared {
public:
    explicit TPrepared(const std::string& bytes) : opened(Open(bytes)), engine(&manager)
    {
        EXPECT_EQ(opened.status, 0);
        EXPECT_EQ(engine.Init(), 0);
    }

    TSff4FontFace* Face() { return opened.face.get(); }

    // The face prepared for the size and weight byte (0: the face's own),
    // unfitted: these tests measure the pen's ink on the design geometry.
    void Prepare(int32_t size, uint32_t weight, int32_t renderMode = 0, uint32_t effects = 0,
                 uint32_t hinting = kUnfitted)
    {
        TFontSpec spec;
        spec.family.Replace(0, spec.family.Length(), u"A", 1, 2);
        spec.size = size;
        spec.hinting = hinting;
        spec.styleWord = kFontStyleSff4 | weight;
        spec.renderMode = renderMode;
        spec.effectWord = effects;
        ASSERT_EQ(Face()->PrepareFor(&engine, spec, ++requestId), 0);
    }

    std::unique_ptr<TGlyphEntry> Glyph(int32_t code, uint32_t* applied = nullptr)
    {
        int32_t status = 0;
        uint32_t flags = 0;
        std::unique_ptr<TGlyphEntry> glyph(Face()->GetGlyph(&status, &engine, code, 0, 0, &flags));
        EXPECT_NE(glyph, nullptr) << std::hex << code << " " << status;
        if (applied != nullptr)
            *applied = flags;
        return glyph;
    }

    TOpened opened;
    TFontManager manager;
    TFaceEngine engine;
    int32_t requestId = 0;
};

// Coverage of an 8-bit image row in pixels.
double RowInk(const TBitmap* image, int32_t y)
{
    double sum = 0;
    for (int32_t x = 0; x < image->width; ++x)
        sum += image->pixels[static_cast<int64_t>(y) * image->stride + x] / 255.0;
    return sum;
}

int32_t RowBits(const TBitmap* image, int32_t y, int32_t bits)
{
    int32_t n = 0;
    for (int32_t x = 0; x < image->width * bits; ++x)
        n += (image->pixels[static_cast<int64_t>(y) * image->stride + x / 8] >> (7 - x % 8)) & 1;
    return n;
}

TEST(Sff4RenderTest, CentreLinesAreSweptByThePenOfThePreparedSize)
{
    TPrepared font(BarFont().Bytes());
    const struct {
        const char* what;
        int32_t size;
        uint32_t weight;
        double barWidth; // pixels
        int32_t extraX;
        bool applied;
    } cases[] = {
        {"3 px pen at 32 px", 32, 0, 3.0, 0, false},
        {"bold adds the pen again", 32, kBold, 6.0, 0, true},
        {"whole-pixel pen below the threshold", 16, 0, 2.0, 0, false},
        {"bold below the threshold widens by 2 px", 16, kBold, 4.0, 2, true},
    };
    for (const auto& c : cases) {
        font.Prepare(c.size, c.weight);
        EXPECT_EQ(font.Face()->pen.extraX, c.extraX) << c.what;
        uint32_t applied = 0;
        const auto glyph = font.Glyph('l', &applied);
        ASSERT_NE(glyph, nullptr);
        const TBitmap* image = glyph->Bitmap();
        ASSERT_NE(image, nullptr) << c.what;
        ASSERT_EQ(image->format, kFormatGray8) << c.what;
        // The middle rows hold the bar alone; the caps lie above and below.
        for (int32_t y = image->height / 2 - 1; y <= image->height / 2 + 1; ++y)
            EXPECT_NEAR(RowInk(image, y), c.barWidth, 0.05) << c.what << " row " << y;
        EXPECT_EQ((applied & kFontEffectWeightMask) == kFontEffectWeightMask, c.applied) << c.what;
        // The centre line is 40 units tall, the round caps add the pen.
        const double sy = -font.Face()->zones.transform.d / 65536.0;
        EXPECT_NEAR(image->height, 40 * sy + font.Face()->pen.height / 65536.0, 2) << c.what;
    }
}

TEST(Sff4RenderTest, WholePixelBoldIsTheNormalImageWidenedToTheRight)
{
    TPrepared font(BarFont().Bytes());
    font.Prepare(16, 0);
    const auto normal = font.Glyph('l');
    font.Prepare(16, kBold);
    const auto bold = font.Glyph('l');
    ASSERT_TRUE(normal && bold && normal->Bitmap() && bold->Bitmap());
    const TBitmap* n = normal->Bitmap();
    const TBitmap* b = bold->Bitmap();
    ASSERT_EQ(b->width, n->width + 2);
    ASSERT_EQ(b->height, n->height);
    EXPECT_EQ(bold->metrics.left, normal->metrics.left);
    EXPECT_EQ(bold->metrics.advance, normal->metrics.advance + 2 * kFixedOne);
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) {
            int32_t want = 0;
            for (int32_t k = 0; k <= 2; ++k)
                if (x - k >= 0 && x - k < n->width)
                    want = std::max<int32_t>(want, n->pixels[y * n->stride + x - k]);
            EXPECT_NEAR(b->pixels[y * b->stride + x], want, 1) << x << "," << y;
        }
}

// The pixels of an 8-bit image along row y (across) or column x (down).
std::vector<int32_t> ImageLine(const TBitmap* image, bool row, int32_t at)
{
    std::vector<int32_t> line;
    for (int32_t i = 0; i < (row ? image->width : image->height); ++i) {
        const int32_t x = row ? i : at, y = row ? at : i;
        line.push_back(image->pixels[static_cast<int64_t>(y) * image->stride + x]);
    }
    return line;
}

TEST(Sff4RenderTest, FittedCentreLinesPutThePensInkOnWholePixels)
{
    // The fitter puts centre lines on pixel edges and the pen box says
    // where the ink lies around them: a pen of an odd number of pixels
    // reaches one pixel less left of (above) its line than right of
    // (below) it. The ink fills that box, so a fitted stroke of a
    // whole-pixel pen covers whole pixels only, whatever its parity.
    TPrepared font(BarFont().Bytes());
    const struct {
        const char* what;
        int32_t size;
        uint32_t weight;
        int32_t pixels; // the pen's width (and height), bold widening included across
        int32_t extraX;
    } cases[] = {
        {"1 px pen", 12, 0, 1, 0},
        {"1 px pen widened by 1 px", 12, kBold, 2, 1},
        {"2 px pen", 16, 0, 2, 0},
        {"2 px pen widened by 2 px", 16, kBold, 4, 2},
        {"3 px pen above the threshold", 32, 0, 3, 0},
    };
    auto solid = [](const std::vector<int32_t>& line, int32_t* full) {
        *full = 0;
        for (int32_t v : line) {
            if (v > 1 && v < 254)
                return false;
            *full += v >= 254 ? 1 : 0;
        }
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        font.Prepare(c.size, c.weight, 0, 0, 0);
        ASSERT_EQ(font.Face()->pen.extraX, c.extraX);
        const auto stem = font.Glyph('l');
        const auto bar = font.Glyph('z');
        ASSERT_TRUE(stem && stem->Bitmap() && bar && bar->Bitmap());
        int32_t full = 0;
        for (int32_t y = stem->Bitmap()->height / 2 - 1; y <= stem->Bitmap()->height / 2 + 1; ++y) {
            EXPECT_TRUE(solid(ImageLine(stem->Bitmap(), true, y), &full)) << "stem row " << y;
            EXPECT_EQ(full, c.pixels) << "stem row " << y;
        }
        for (int32_t x = bar->Bitmap()->width / 2 - 1; x <= bar->Bitmap()->width / 2 + 1; ++x) {
            EXPECT_TRUE(solid(ImageLine(bar->Bitmap(), false, x), &full)) << "bar column " << x;
            EXPECT_EQ(full, c.pixels - c.extraX) << "bar column " << x;
        }
    }
}

TEST(Sff4RenderTest, FilledContoursAreStrokedOnlyUnderASyntheticWeight)
{
    TPrepared font(BarFont().Bytes());
    const struct {
        int32_t size;
        uint32_t weight;
        double extra; // pixels beyond the square
    } cases[] = {{32, 0, 0.0}, {32, kBold, 3.0}, {16, 0, 0.0}, {16, kBold, 2.0}};
    for (const auto& c : cases) {
        font.Prepare(c.size, c.weight);
        const auto glyph = font.Glyph(0xAC00);
        ASSERT_NE(glyph, nullptr);
        const TBitmap* image = glyph->Bitmap();
        ASSERT_NE(image, nullptr);
        const double square = 40 * font.Face()->zones.transform.a / 65536.0;
        EXPECT_NEAR(RowInk(image, image->height / 2), square + c.extra, 0.05) << c.size << " " << c.weight;
        // Without a heavier weight the square is filled as it stands.
        if (c.extra == 0) {
            EXPECT_NEAR(image->height, square, 2) << c.size;
        }
    }
}

TEST(Sff4RenderTest, TheZoneRecordFollowsThePenAndTheSize)
{
    TPrepared font(BarFont().Bytes());
    font.Prepare(32, 0);
    const TSff4Zones& z = font.Face()->zones;
    // 0.25 px per unit; the pen box {-1, -1, 2, 2} lifts the baseline by 2 px.
    const struct {
        const char* what;
        int32_t got, want;
    } fields[] = {
        {"x scale", z.transform.a, 16384},
        {"y scale", z.transform.d, -16384},
        {"y offset", z.transform.f, 26 * 16384 - 2 * 65536},
        {"baselineY", z.baselineY, -128},
        {"xHeightY", z.xHeightY, -1088},
        {"xHeightPixelY", z.xHeightPixelY, -1088},
        {"box left", z.box.left, 192},
        {"box top", z.box.top, -1568},
        {"box right", z.box.right, 1600},
        {"box bottom", z.box.bottom, 32},
        {"rounded left", z.roundedBox.left, 192},
        {"rounded top", z.roundedBox.top, -1536},
        {"rounded right", z.roundedBox.right, 1600},
        {"rounded bottom", z.roundedBox.bottom, 64},
        {"inner left", z.innerBox.left, 288},
        {"inner top", z.innerBox.top, -1472},
        {"inner right", z.innerBox.right, 1504},
        {"inner bottom", z.innerBox.bottom, -64},
        {"inner step x", z.innerStepX, 128},
        {"inner step y", z.innerStepY, 128},
        {"snap", z.snapX, (2097152 / 116 * 35 + 512) >> 10},
        {"pen left", z.penBox.left, -1},
        {"pen bottom", z.penBox.bottom, 2},
        {"cell width", z.cellWidth, 26},
        {"size", z.size, 32 << 16},
        {"em units", z.emUnits, 116},
        {"scale x", z.scaleX, 16384},
        {"scale y", z.scaleY, 16384},
        {"pen height", z.PenHeight(), 3},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.got, f.want) << f.what;

    // A pen as tall as the size keeps one pixel of scale: the glyph is
    // neither flipped nor collapsed.
    TFontBuilder heavy = BarFont();
    heavy.strokeFactor = 65535;
    TPrepared thick(heavy.Bytes());
    thick.Prepare(32, 0);
    EXPECT_EQ(thick.Face()->zones.transform.d, -(65536 / 116));
    EXPECT_NE(thick.Glyph('l'), nullptr);
    // Its bold below the threshold widens by at most the size.
    thick.Prepare(16, kBold);
    EXPECT_EQ(thick.Face()->pen.extraX, 16);
    EXPECT_NE(thick.Glyph('l'), nullptr);
}

TEST(Sff4RenderTest, TheGridToPixelTransformPutsTheInkOnTheBaseline)
{
    TPrepared font(BarFont().Bytes());
    // "l" runs from grid (40, 26) to (40, 66); 0.25 px per unit, the pen
    // bottom of 2 px lifts the centre line so that its ink ends on the
    // baseline. A synthetic slant moves x by a quarter of the height.
    const struct {
        uint32_t style;
        int32_t x0, y0, x1, y1; // 26.6, y up
    } cases[] = {
        {0, 640, 128, 640, 768},
        {kFontStyleSlanted, 640, 128, 800, 768},
    };
    for (const auto& c : cases) {
        font.Prepare(32, c.style);
        TOutline outline;
        ASSERT_EQ(font.Face()->LoadOutline('l', &outline), 0);
        ASSERT_EQ(outline.PointCount(), 2);
        EXPECT_EQ(outline.Points()[0].x, c.x0) << c.style;
        EXPECT_EQ(outline.Points()[0].y, c.y0) << c.style;
        EXPECT_EQ(outline.Points()[1].x, c.x1) << c.style;
        EXPECT_EQ(outline.Points()[1].y, c.y1) << c.style;
    }
}

TEST(Sff4RenderTest, AWidePenIsCompensatedInTheXScale)
{
    TPrepared font(BarFont().Bytes());
    TFontSpec spec;
    spec.size = 32;
    spec.hinting = kUnfitted;
    spec.styleWord = kFontStyleSff4;
    spec.matrix.Set(2 * kFixedOne, 0, 0, kFixedOne, 0, 0);
    ASSERT_EQ(font.Face()->PrepareFor(&font.engine, spec, 1), 0);
    TSff4FontFace* face = font.Face();
    // A 6 x 3 px pen: 64 - 6 px over 116 units across, 32 - 3 px down.
    EXPECT_EQ(face->pen.width, 6 * kFixedOne);
    EXPECT_EQ(face->pen.height, 3 * kFixedOne);
    EXPECT_EQ(face->zones.transform.a, 58 * kFixedOne / 116);
    EXPECT_EQ(face->zones.transform.d, -(29 * kFixedOne / 116));
    EXPECT_EQ(face->penCompensation, 2 * kFixedOne);
    EXPECT_EQ(FixedMul(29 * kFixedOne, face->penCompensation) / 116, face->zones.transform.a);
    // The elliptic pen is swept along the bar: 6 px across.
    const auto glyph = font.Glyph('l');
    ASSERT_TRUE(glyph && glyph->Bitmap());
    EXPECT_NEAR(RowInk(glyph->Bitmap(), glyph->Bitmap()->height / 2), 6.0, 0.05);
}

TEST(Sff4RenderTest, MarkedContoursAreDrawn)
{
    TFontBuilder builder = BarFont();
    builder.table8 = Hex("00 01 00 00"); // marker shape 1
    // A marker element active at every size, then "l" with its first point
    // marked.
    builder.glyphs['i'] = Hex("04 01 01 00 00") + Contour({{40, 26, true}, {40, 66}});
    TPrepared font(builder.Bytes());
    font.Prepare(32, 0);
    TOutline outline;
    ASSERT_EQ(font.Face()->LoadOutline('i', &outline), 0);
    ASSERT_EQ(outline.ContourFlags().Count(), 1);
    EXPECT_EQ(*static_cast<const int32_t*>(outline.ContourFlags().At(0)), kSff4ContourMarked);
    const auto marked = font.Glyph('i');
    const auto plain = font.Glyph('l');
    ASSERT_TRUE(marked && plain && marked->Bitmap() && plain->Bitmap());
    EXPECT_EQ(marked->metrics.width, plain->metrics.width);
    EXPECT_EQ(marked->metrics.height, plain->metrics.height);
    EXPECT_NEAR(RowInk(marked->Bitmap(), marked->Bitmap()->height / 2), 3.0, 0.05);
}

TEST(Sff4RenderTest, FullWidthBracketsSitRightAndLeftInTheEm)
{
    TPrepared font(BarFont().Bytes());
    font.Prepare(32, 0);
    const auto open = font.Glyph(0x3008);
    const auto close = font.Glyph(0x3009);
    ASSERT_TRUE(open && close);
    EXPECT_EQ(open->metrics.advance, 32 * kFixedOne);
    EXPECT_EQ(close->metrics.advance, 32 * kFixedOne);
    // U+3008's ink ends at the advance; U+3009's starts at the inset (12
    // units, 3 px).
    auto inkColumns = [](const TGlyphEntry& g, int32_t* first, int32_t* last) {
        const TBitmap* b = const_cast<TGlyphEntry&>(g).Bitmap();
        *first = INT32_MAX;
        *last = INT32_MIN;
        for (int32_t y = 0; b != nullptr && y < b->height; ++y)
            for (int32_t x = 0; x < b->width; ++x)
                if (b->pixels[y * b->stride + x] > 8) {
                    *first = std::min(*first, g.metrics.left + x);
                    *last = std::max(*last, g.metrics.left + x);
                }
    };
    int32_t first = 0, last = 0;
    inkColumns(*open, &first, &last);
    EXPECT_EQ(last, 31);
    EXPECT_GT(first, 16);
    inkColumns(*close, &first, &last);
    EXPECT_EQ(first, 3);
    EXPECT_LT(last, 16);
}

TEST(Sff4RenderTest, OneBitSubPixelAndOutlineForms)
{
    TPrepared font(BarFont().Bytes());
    font.Prepare(32, 0, 1);
    const auto mono = font.Glyph('l');
    ASSERT_TRUE(mono && mono->Bitmap());
    EXPECT_EQ(mono->Bitmap()->format, kFormatMono);
    EXPECT_NEAR(RowBits(mono->Bitmap(), mono->Bitmap()->height / 2, 1), 3, 1);

    font.Prepare(32, 0, 3);
    const auto sub = font.Glyph('l');
    ASSERT_TRUE(sub && sub->Bitmap());
    const TBitmap* image = sub->Bitmap();
    EXPECT_EQ(image->format, kFormatSubpixel);
    EXPECT_EQ(image->width, sub->metrics.width);
    // Three sub-samples per pixel: the 3 px bar covers 9 of them.
    EXPECT_NEAR(RowBits(image, image->height / 2, 3), 9, 1);

    // The outline form draws the same coverage as the image.
    font.Prepare(32, 0, 2);
    const auto grey = font.Glyph('l');
    font.Prepare(32, 0, 2, kFontEffectOutlines);
    uint32_t applied = 0;
    const auto path = font.Glyph('l', &applied);
    ASSERT_TRUE(grey && path);
    EXPECT_NE(dynamic_cast<TSff4OutlineGlyph*>(path.get()), nullptr);
    EXPECT_NE(applied & kFontEffectOutlines, 0u);
    EXPECT_EQ(path->metrics.advance, grey->metrics.advance);
    EXPECT_GT(path->Cost(), TBoxGlyph(nullptr, path->metrics, nullptr, 0).Cost());
    int32_t status = 0;
    TBitmap* a = BitmapCreate(&status, kFormatGray8, 40, 40, 0, nullptr);
    TBitmap* b = BitmapCreate(&status, kFormatGray8, 40, 40, 0, nullptr);
    ASSERT_TRUE(a && b);
    {
        TRasterCanvas ca(&font.engine, a, static_cast<const uint8_t*>(nullptr));
        TRasterCanvas cb(&font.engine, b, static_cast<const uint8_t*>(nullptr));
        EXPECT_EQ(grey->Draw(&ca, TPoint{5, 30}), 0);
        EXPECT_EQ(path->Draw(&cb, TPoint{5, 30}), 0);
    }
    int32_t inked = 0;
    for (int32_t i = 0; i < 40 * 40; ++i) {
        EXPECT_NEAR(a->pixels[i], b->pixels[i], 1) << i;
        inked += a->pixels[i] != 0;
    }
    EXPECT_GT(inked, 30);
    BitmapDestroy(a);
    BitmapDestroy(b);
}

// Shapes: 0 a "c" of three strokes, 1 an acute, 2 a capital's stem right of
// the acute's reach, 3 a caron.
TFontBuilder AccentFont()
{
    TFontBuilder font;
    font.shapes = {
        Shape({Contour({{60, 40}, {30, 40}, {30, 70}, {60, 70}})}),
        Shape({Contour({{45, 80}, {55, 95}})}),
        Shape({Contour({{50, 26}, {50, 100}, {80, 100}})}),
        Shape({Contour({{40, 90}, {50, 80}, {60, 90}})}),
    };
    font.glyphs['e'] = Record({0}, {});
    font.glyphs[0x0301] = Record({1}, {});
    font.glyphs[0x00E9] = Record({0, 1}, {});
    font.glyphs[0x0386] = Record({2, 1}, {});
    font.glyphs[0x010F] = Record({2, 3}, {});
    font.glyphs[0x0390] = Record({2, 3, 1}, {});
    font.table7 = Hex("00 C0 04 00"); // separable: U+00C0..U+03FF
    font.table11 = Hex(R"(
        00 03                      # three class ranges
        00 41 00 80 00 00 02 01    # Latin letters 0x201
        03 00 03 70 00 03 00 30    # combining marks 0x30030
        03 70 04 00 00 00 02 11    # Greek 0x211
    )");
    return font;
}

std::vector<TOutlinePoint> PointsOf(const TOutline& outline, int32_t firstContour, int32_t endContour)
{
    std::vector<TOutlinePoint> points;
    for (int32_t c = firstContour; c < endContour; ++c) {
        const TOutlinePoint* first = nullptr;
        const TOutlinePoint* end = nullptr;
        outline.ContourPoints(c, &first, &end);
        points.insert(points.end(), first, end);
    }
    return points;
}

TEST(Sff4RenderTest, SeparablePartsTakeTheClassesAndPlacesOfTheirDecomposition)
{
    TPrepared font(AccentFont().Bytes());
    font.Prepare(32, 0);
    TSff4FontFace* face = font.Face();
    const int32_t shift = static_cast<int32_t>(int64_t{5} * face->gridToPixel.a / 1024); // 5 units
    const struct {
        int32_t code;
        std::vector<int32_t> codes;
        std::vector<uint32_t> classes;
        std::vector<int32_t> alone; // the glyph each part equals, moved by dx
        std::vector<int32_t> dx;
    } cases[] = {
        {0x00E9, {'e', 0x301}, {0x201, 0x30030}, {'e', 0x301}, {0, 0}},
        // The capital reaches 5 units into the tonos: it moves right.
        {0x0386, {0x391, 0x301}, {0x211, 0}, {-1, 0x301}, {shift, 0}},
        {0x010F, {'d', 0x30C}, {0x201, 0}, {-1, -1}, {0, 0}},
        {0x0390, {0x3B9, 0x308, 0x301}, {0x1201, 0x31022, 0x31020}, {-1, -1, 0x301}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        TOutline outline;
        std::vector<TSff4Part> parts;
        ASSERT_EQ(face->LoadParts(c.code, &outline, &parts), 0) << std::hex << c.code;
        ASSERT_EQ(parts.size(), c.codes.size()) << std::hex << c.code;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].code, c.codes[i]) << std::hex << c.code << " part " << i;
            EXPECT_EQ(parts[i].renderClass, c.classes[i]) << std::hex << c.code << " part " << i;
            if (c.alone[i] < 0)
                continue;
            TOutline single;
            ASSERT_EQ(face->LoadOutline(c.alone[i], &single), 0);
            const auto want = PointsOf(single, 0, single.ContourCount());
            const auto got = PointsOf(outline, parts[i].firstContour, parts[i].endContour);
            ASSERT_EQ(got.size(), want.size());
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].x, want[k].x + c.dx[i]) << std::hex << c.code << " part " << i;
                EXPECT_EQ(got[k].y, want[k].y) << std::hex << c.code << " part " << i;
            }
        }
    }
    TOutline plain;
    std::vector<TSff4Part> none;
    ASSERT_EQ(face->LoadParts('e', &plain, &none), 0);
    EXPECT_EQ(none.size(), 1u);

    // Without class ranges every part takes its code point's default class.
    TFontBuilder bare = AccentFont();
    bare.table11.clear();
    TPrepared unranged(bare.Bytes());
    unranged.Prepare(32, 0);
    TOutline outline;
    std::vector<TSff4Part> parts;
    ASSERT_EQ(unranged.Face()->LoadParts(0x00E9, &outline, &parts), 0);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].renderClass, DefaultRenderClass('e', kSff4WidthProportional));
    EXPECT_EQ(parts[1].renderClass, DefaultRenderClass(0x301, kSff4WidthProportional));
    EXPECT_NE(parts[1].renderClass & kFitClearCellTop, 0u);
}

TEST(Sff4RenderTest, SeparableLetterEqualsItsBaseAndAccentDrawnApart)
{
    TPrepared font(AccentFont().Bytes());
    font.Prepare(32, 0);
    const auto letter = font.Glyph(0x00E9);
    const auto base = font.Glyph('e');
    const auto accent = font.Glyph(0x0301);
    ASSERT_TRUE(letter && base && accent);
    const TBitmap* image = letter->Bitmap();
    ASSERT_NE(image, nullptr);
    auto at = [](const TGlyphEntry& g, int32_t x, int32_t y) -> int32_t {
        x -= g.metrics.left;
        y -= g.metrics.top;
        const TBitmap* b = const_cast<TGlyphEntry&>(g).Bitmap();
        if (b == nullptr || x < 0 || y < 0 || x >= b->width || y >= b->height)
            return 0;
        return b->pixels[y * b->stride + x];
    };
    int32_t inked = 0;
    for (int32_t y = letter->metrics.top; y < letter->metrics.top + image->height; ++y)
        for (int32_t x = letter->metrics.left; x < letter->metrics.left + image->width; ++x) {
            EXPECT_EQ(at(*letter, x, y), std::max(at(*base, x, y), at(*accent, x, y))) << x << "," << y;
            inked += at(*letter, x, y) != 0;
        }
    EXPECT_GT(inked, 20);
}

// "A" and "B" with lists; "l" for the shift.
TFontBuilder AdjustedFont(const char* shift)
{
    TFontBuilder font;
    font.faceFlags = kSff4FaceFlagAdjustments;
    font.glyphs['A'] = Record({}, {Contour({{40, 26}, {40, 66}})});
    font.glyphs['B'] = Record({}, {Contour({{40, 26}, {40, 66}})});
    std::string table6 = Hex(R"(
        00 05                  # A: one range record of 5 bytes
        00 02                  # B: one value
        01                     # one range
        00 41 00 43 80         # U+0041..U+0042, only U+0041 has a list
    )");
    if (shift != nullptr) {
        table6[1] = 7; // two more bytes in A: the shift
        table6 += Hex(shift);
    }
    table6 += Hex(R"(
        00 00                  # U+0041's list at +0
        02                     # two subtables
        01 00 00 41 00 43 01   # U+0041..U+0042 by 1
        00 01 00 41 D8         # U+0041 by -40
    )");
    font.table6 = table6;
    return font;
}

TEST(Sff4RenderTest, AdjustmentAmountsScaleWithTheSizeAndZeroOnesAreSkipped)
{
    TPrepared font(AdjustedFont(nullptr).Bytes());
    const struct {
        int32_t size;
        int32_t following;
        int32_t amount; // pixels
    } cases[] = {
        {16, 'A', -5},                             // 1 x 16 / 128 rounds to 0: only the single counts
        {16, 'B', 0},  {16, 'C', 0}, {64, 'A', 1}, // the range comes first
        {64, 'B', 1},  {3, 'A', -1},               // -40 x 3 / 128 = -0.94
        {1, 'A', 0},                               // -0.31 rounds to 0
    };
    for (const auto& c : cases) {
        font.Prepare(c.size, 0);
        int32_t status = 0;
        EXPECT_EQ(font.Face()->Adjustment(&status, 'A', c.following), c.amount * kFixedOne)
            << c.size << " " << c.following;
        EXPECT_EQ(status, 0);
    }
    font.Prepare(16, 0);
    EXPECT_NE(font.Glyph('A')->glyphFlags & kGlyphOwnAdjustments, 0);
    EXPECT_EQ(font.Glyph('B')->glyphFlags & kGlyphOwnAdjustments, 0);
    font.Prepare(1, 0);
    EXPECT_EQ(font.Glyph('A')->glyphFlags & kGlyphOwnAdjustments, 0);
}

TEST(Sff4RenderTest, TheHorizontalShiftMovesEveryGlyph)
{
    TPrepared plain(AdjustedFont(nullptr).Bytes());
    TPrepared shifted(AdjustedFont("00 40").Bytes()); // one pixel
    EXPECT_EQ(plain.Face()->horizontalShift, 0);
    EXPECT_EQ(shifted.Face()->horizontalShift, 64);
    plain.Prepare(32, 0);
    shifted.Prepare(32, 0);
    TOutline a, b;
    ASSERT_EQ(plain.Face()->LoadOutline('B', &a), 0);
    ASSERT_EQ(shifted.Face()->LoadOutline('B', &b), 0);
    ASSERT_EQ(a.PointCount(), b.PointCount());
    for (int32_t i = 0; i < a.PointCount(); ++i) {
        EXPECT_EQ(b.Points()[i].x, a.Points()[i].x + 64);
        EXPECT_EQ(b.Points()[i].y, a.Points()[i].y);
    }
    int32_t status = 0;
    EXPECT_EQ(shifted.Face()->Adjustment(&status, 'A', 'A'), -5 * 2 * kFixedOne);
}

// Filled contours drawn in place from the outline (no stroke, no widening)
// give the bytes their copies give: drawn at once, taken back as copies
// and moved first, and where the move onto the image needs more than 32
// bits.
TEST(Sff4RenderTest, BorrowedContoursDrawAsTheirCopies)
{
    struct TCase {
        const char* name;
        int64_t x, y;   // where the outline's origin lies, 26.6
        int32_t shiftX; // the move Sff4RenderInk adds
        int32_t moveX;  // a move of the ink before, 0 for none
    };
    const TCase cases[] = {
        {"on the origin", 0, 0, 0, 0},
        {"off the grid and shifted", 37, -150, 21, 0},
        {"moved before drawing", 100, 200, 0, 5},
        {"at the lowest coordinates", INT32_MIN, INT32_MIN, 0, 0},
    };
    TFontManager manager;
    TFaceEngine engine(&manager);
    ASSERT_EQ(engine.Init(), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two filled contours that overlap, one with an arc, and a centre
        // line, which an empty pen leaves out.
        struct TPoint3 {
            int32_t x, y, kind;
        };
        const std::vector<std::vector<TPoint3>> contours = {
            {{0, 0, kOutlineOnCurve},
             {640, 0, kOutlineOnCurve},
             {640, 640, kOutlineOnCurve},
             {0, 640, kOutlineOnCurve}},
            {{320, 320, kOutlineOnCurve}, {900, 300, kOutlineQuadratic}, {960, 960, kOutlineOnCurve}},
            {{0, 700, kOutlineOnCurve}, {900, 700, kOutlineOnCurve}},
        };
        const int32_t flags[] = {kSff4ContourFilled, kSff4ContourFilled, 0};
        TOutline outline;
        for (size_t k = 0; k < contours.size(); ++k) {
            ASSERT_EQ(outline.StartContour(), 0);
            for (const TPoint3& p : contours[k])
                ASSERT_EQ(outline.AddPoint(static_cast<int32_t>(c.x + p.x), static_cast<int32_t>(c.y + p.y), p.kind),
                          0);
            ASSERT_EQ(outline.ContourFlags().Append(&flags[k], 1), 0);
        }
        TBitmap* images[2] = {nullptr, nullptr};
        TRect pixels[2];
        for (int32_t borrow = 0; borrow < 2; ++borrow) {
            TSff4Ink ink;
            ASSERT_EQ(Sff4BuildInk(&engine, outline, TSff4InkPen{}, 1, &ink, nullptr, nullptr, borrow != 0), 0);
            EXPECT_EQ(ink.borrowed.size(), borrow != 0 ? 2u : 0u);
            EXPECT_EQ(ink.Count(), 2u);
            if (c.moveX != 0) {
                ASSERT_EQ(ink.Own(), 0);
                ink.Translate(c.moveX, 0);
            }
            int32_t status = 0;
            images[borrow] = Sff4RenderInk(&status, &engine, &ink, c.shiftX, kFormatGray8, &pixels[borrow]);
            ASSERT_NE(images[borrow], nullptr) << status;
        }
        EXPECT_EQ(pixels[1].left, pixels[0].left);
        EXPECT_EQ(pixels[1].top, pixels[0].top);
        EXPECT_EQ(pixels[1].right, pixels[0].right);
        EXPECT_EQ(pixels[1].bottom, pixels[0].bottom);
        ASSERT_EQ(images[1]->width, images[0]->width);
        ASSERT_EQ(images[1]->height, images[0]->height);
        int32_t inked = 0;
        for (int32_t y = 0; y < images[0]->height; ++y) {
            for (int32_t x = 0; x < images[0]->width; ++x) {
                const uint8_t copied = images[0]->pixels[static_cast<int64_t>(y) * images[0]->stride + x];
                EXPECT_EQ(images[1]->pixels[static_cast<int64_t>(y) * images[1]->stride + x], copied) << x << "," << y;
                inked += copied != 0 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 100);
        BitmapDestroy(images[0]);
        BitmapDestroy(images[1]);
    }
}

} // namespace
