/*
 * Checks the gray and the mono rasterizer against FreeType, glyph by glyph, for three fonts at
 * eight pixel sizes. Each glyph outline is shifted into its own pixel box, drawn by FreeType into
 * a zeroed buffer, converted to a TOutline and drawn again by the rasterizer under test, and the
 * two buffers are compared pixel by pixel. Gray results are judged by how far coverage values
 * differ, mono results by where differing pixels lie and whether stems survive. Limits for a
 * single glyph stop a test at once, while totals over a whole size are judged after the loop.
 */
#include "graphics/Rasterizer.h"

#include "base/Status.h"
#include "graphics_test/FontOutlines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The sanitizer builds compare a fixed sample of glyphs; the debug build all.
#ifdef KAVRO_GLYPH_SAMPLE
constexpr size_t kGlyphLimit = KAVRO_GLYPH_SAMPLE;
#else
// Zero means no limit: GlyphSet then returns the list uncut.
constexpr size_t kGlyphLimit = 0;
#endif

// The order matters: CaseName uses the value as an index into its table of names.
enum class TFontId { kDejaVu, kNanum, kLatinModern };

const char* PathOf(TFontId id)
{
    switch (id) {
    case TFontId::kDejaVu:
        return KAVRO_FONT_DEJAVU_SANS;
    case TFontId::kNanum:
        return KAVRO_FONT_NANUM_GOTHIC;
    // A new enumerator without its own case would silently load Latin Modern.
    default:
        return KAVRO_FONT_LATIN_MODERN;
    }
}

std::vector<uint32_t> GlyphSet(const TTestFont& font, TFontId id)
{
    // For Nanum the glyphs come from the Hangul syllables, U+AC00 to U+D7A3, instead of the whole
    // font.
    std::vector<uint32_t> glyphs = id == TFontId::kNanum ? font.CharacterGlyphs(0xAC00, 0xD7A3, 37) : font.AllGlyphs();
    return kGlyphLimit ? SampleGlyphs(glyphs, kGlyphLimit) : glyphs;
}

// One off-curve point is enough to count as curved, and an outline without points counts as
// straight. The answer decides which tolerance the gray test applies.
bool HasCurves(const FT_Outline& o)
{
    for (int i = 0; i < o.n_points; ++i) {
        if (FT_CURVE_TAG(o.tags[i]) != FT_CURVE_TAG_ON) {
            return true;
        }
    }
    return false;
}

// A glyph placed at the origin of its pixel box, as FreeType's renderer of
// outlines into a bitmap places it.
struct TPlaced {
    int width = 0;
    int height = 0;
};

// Moves the outline in place and returns its size in whole pixels. The shift is a multiple of 64
// units (one pixel in 26.6), so positions within a pixel, and with them the coverage, stay the
// same.
TPlaced PlaceAtOrigin(FT_Outline* outline)
{
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    // Clearing the low six bits rounds down for negative values too. With xMin -70 and xMax 130,
    // x0 is -128 and x1 is 192, so the width is 320 >> 6 = 5 pixels and the leftmost point lands
    // at 58.
    FT_Pos x0 = box.xMin & ~63;
    FT_Pos y0 = box.yMin & ~63;
    FT_Pos x1 = (box.xMax + 63) & ~63;
    FT_Pos y1 = (box.yMax + 63) & ~63;
    FT_Outline_Translate(outline, -x0, -y0);
    return {static_cast<int>((x1 - x0) >> 6), static_cast<int>((y1 - y0) >> 6)};
}

// Over every rendering of outlines with arcs at one size.
struct TGrayStats {
    // Counts renderings, so a glyph drawn under both fill rules adds two; outlines made of lines
    // alone are included.
    int glyphs = 0;
    int worst = 0;
    // Counts every pixel of the bitmaps, blank ones too, so the mean difference is an average over
    // the whole box and not over the edges.
    int64_t curvePixels = 0;
    int64_t curveDifference = 0;
    // The two sums are kept apart from the absolute differences so that the sign survives: too
    // much coverage in one place can cancel too little in another, and only a steady bias remains.
    int64_t curveOurs = 0;
    int64_t curveTheirs = 0;
};

// Outlines with arcs, for every font and size: the largest difference of
// one pixel (lines alone stay within 2).
constexpr int kMaxArcDifference = 24;
// Total coverage on arcs, for every font and size.
constexpr double kMaxCoverageExcess = 0.005;

struct TSizeCase {
    TFontId font;
    int pixels;
};

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique.
// Nanum at 16 pixels becomes "NanumGothic_16px".
std::string CaseName(const testing::TestParamInfo<TSizeCase>& info)
{
    const char* names[] = {"DejaVuSans", "NanumGothic", "LatinModern"};
    return std::string(names[static_cast<int>(info.param.font)]) + "_" + std::to_string(info.param.pixels) + "px";
}

std::vector<TSizeCase> AllSizes()
{
    std::vector<TSizeCase> cases;
    for (TFontId f : {TFontId::kDejaVu, TFontId::kNanum, TFontId::kLatinModern}) {
        for (int px : {8, 11, 16, 24, 40, 72, 130, 200}) {
            cases.push_back({f, px});
        }
    }
    return cases;
}

class GrayAgainstFreeType : public testing::TestWithParam<TSizeCase> { };

TEST_P(GrayAgainstFreeType, CoverageMatchesOnBothFillRules)
{
    TTestFont font(PathOf(GetParam().font));
    ASSERT_TRUE(font.SetPixelSize(GetParam().pixels));
    // Static storage keeps the pool off the stack. The cases share its bytes, but each creates its
    // own rasterizer in them.
    alignas(8) static uint8_t pool[kRasterPoolBytes];
    int32_t status = 0;
    TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool, sizeof pool);
    ASSERT_NE(gray, nullptr);
    TGrayStats stats;
    for (uint32_t g : GlyphSet(font, GetParam().font)) {
        for (int rule = 0; rule < 2; ++rule) {
            FT_Outline* ft = font.LoadOutline(g);
            if (!ft) {
                break;
            }
            TPlaced placed = PlaceAtOrigin(ft);
            // A glyph without ink, such as a space, has an empty box under either rule, so the
            // loop over the rules ends here.
            if (placed.width == 0 || placed.height == 0) {
                break;
            }
            // The flag is set or cleared explicitly because a font's outline may arrive with it
            // set, and FreeType has to fill by the same rule that is passed to GrayRenderToBitmap
            // below.
            if (rule == 1) {
                ft->flags |= FT_OUTLINE_EVEN_ODD_FILL;
            } else {
                ft->flags &= ~FT_OUTLINE_EVEN_ODD_FILL;
            }
            // FreeType draws into the buffer it is given without clearing it, so the zeros here
            // are the background.
            std::vector<uint8_t> expected(static_cast<size_t>(placed.width) * placed.height);
            FT_Bitmap bitmap;
            std::memset(&bitmap, 0, sizeof bitmap);
            bitmap.rows = static_cast<unsigned>(placed.height);
            bitmap.width = static_cast<unsigned>(placed.width);
            // A positive pitch puts the top row first. The other target therefore starts at the
            // last row and steps back: at 5 x 3 pixels, scanline 0 begins at byte 10 and scanline
            // 2 at byte 0.
            bitmap.pitch = placed.width;
            bitmap.buffer = expected.data();
            bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
            bitmap.num_grays = 256;
            ASSERT_EQ(FT_Outline_Get_Bitmap(font.Library(), ft, &bitmap), 0);

            TOutline outline;
            ConvertOutline(*ft, &outline);
            std::vector<uint8_t> ours(expected.size());
            // Scanline 0 is the bottom row: FreeType's rows run top-down.
            TRasterTarget target{kRasterFormatGray, placed.width, placed.height, -placed.width,
                                 ours.data() + static_cast<size_t>(placed.height - 1) * placed.width};
            ASSERT_EQ(GrayRenderToBitmap(gray, outline, target, rule, nullptr), 0) << "glyph " << g;

            int worst = 0;
            int64_t sumDiff = 0;
            int64_t totalOurs = 0;
            int64_t totalTheirs = 0;
            for (size_t i = 0; i < ours.size(); ++i) {
                int d = std::abs(int(ours[i]) - int(expected[i]));
                worst = std::max(worst, d);
                sumDiff += d;
                totalOurs += ours[i];
                totalTheirs += expected[i];
            }
            std::string what = "glyph " + std::to_string(g) + (rule ? " even-odd" : " non-zero");
            // Straight edges leave little room for disagreement, whereas arcs depend on how each
            // side approximates the curve, so they get the wider limit and alone feed the curve
            // totals.
            if (!HasCurves(*ft)) {
                ASSERT_LE(worst, 2) << what;
            } else {
                ASSERT_LE(worst, kMaxArcDifference) << what;
                stats.curvePixels += static_cast<int64_t>(ours.size());
                stats.curveDifference += sumDiff;
                stats.curveOurs += totalOurs;
                stats.curveTheirs += totalTheirs;
            }
            stats.worst = std::max(stats.worst, worst);
            ++stats.glyphs;
        }
    }
    DestroyGrayRasterizer(gray);
    // Keeps the test from passing on almost no data: more than 100 renderings at two per glyph
    // means at least 51 glyphs.
    EXPECT_GT(stats.glyphs, 100);
    double mean = stats.curvePixels ? double(stats.curveDifference) / double(stats.curvePixels) : 0;
    // A signed fraction of FreeType's total: 100400 against 100000 gives 0.004, within the limit
    // of 0.005 and printed as +0.400%.
    double excess = stats.curveTheirs ? double(stats.curveOurs - stats.curveTheirs) / double(stats.curveTheirs) : 0;
    EXPECT_LE(mean, 1.0);
    EXPECT_LE(std::abs(excess), kMaxCoverageExcess);
    std::printf("%d renderings: largest pixel difference %d; on arcs mean difference %.3f, coverage %+.3f%%\n",
                stats.glyphs, stats.worst, mean, excess * 100);
}

INSTANTIATE_TEST_SUITE_P(Fonts, GrayAgainstFreeType, testing::ValuesIn(AllSizes()), CaseName);

// The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 of the row with mask
// 0x20.
bool Bit(const std::vector<uint8_t>& bits, int pitch, int x, int y)
{
    return (bits[static_cast<size_t>(y) * pitch + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

// The outline's edge pixels: those it covers only in part, by FreeType's
// anti-aliased coverage of the same outline.
std::vector<uint8_t> EdgeMap(FT_Library library, FT_Outline* outline, int w, int h)
{
    std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
    FT_Bitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.rows = static_cast<unsigned>(h);
    bitmap.width = static_cast<unsigned>(w);
    bitmap.pitch = w;
    bitmap.buffer = gray.data();
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    bitmap.num_grays = 256;
    EXPECT_EQ(FT_Outline_Get_Bitmap(library, outline, &bitmap), 0);
    for (uint8_t& v : gray) {
        // Values 1 to 254 become 1, while 0 and 255 become 0. An edge lying exactly on a pixel
        // boundary thus leaves no mark of its own.
        v = v > 0 && v < 255;
    }
    return gray;
}

// On an edge: the pixel or one of its 8 neighbours is an edge pixel (drop-out
// pixels may sit one pixel off the partly covered ones).
bool NearEdge(const std::vector<uint8_t>& edges, int w, int h, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int nx = x + dx;
            int ny = y + dy;
            // The range tests come before the lookup, so a corner pixel checks only the four
            // positions inside the bitmap.
            if (nx >= 0 && ny >= 0 && nx < w && ny < h && edges[static_cast<size_t>(ny) * w + nx]) {
                return true;
            }
        }
    }
    return false;
}

class MonoAgainstFreeType : public testing::TestWithParam<TSizeCase> { };

TEST_P(MonoAgainstFreeType, PixelsDifferOnlyOnEdges)
{
    TTestFont font(PathOf(GetParam().font));
    ASSERT_TRUE(font.SetPixelSize(GetParam().pixels));
    alignas(8) static uint8_t pool[kRasterPoolBytes];
    int32_t status = 0;
    TMonoRasterizer* mono = CreateMonoRasterizer(&status, pool, sizeof pool);
    ASSERT_NE(mono, nullptr);
    int renderings = 0;
    int64_t differing = 0;
    int64_t set = 0;
    int worstGlyph = 0;
    // Glyphs with a row or column of a stem (three neighbouring set pixels)
    // that FreeType keeps and we do not.
    std::vector<uint32_t> lostStems;
    for (uint32_t g : GlyphSet(font, GetParam().font)) {
        FT_Outline* ft = font.LoadOutline(g);
        if (!ft) {
            continue;
        }
        TPlaced placed = PlaceAtOrigin(ft);
        if (placed.width == 0 || placed.height == 0) {
            continue;
        }
        // A hint that makes FreeType's monochrome renderer work at its finer precision; it has to
        // be set before the render below.
        ft->flags |= FT_OUTLINE_HIGH_PRECISION;
        // Rows are padded to whole bytes: 10 pixels take 2 bytes.
        int pitch = (placed.width + 7) / 8;
        std::vector<uint8_t> expected(static_cast<size_t>(pitch) * placed.height);
        FT_Bitmap bitmap;
        std::memset(&bitmap, 0, sizeof bitmap);
        bitmap.rows = static_cast<unsigned>(placed.height);
        bitmap.width = static_cast<unsigned>(placed.width);
        bitmap.pitch = pitch;
        bitmap.buffer = expected.data();
        bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
        bitmap.num_grays = 2;
        ASSERT_EQ(FT_Outline_Get_Bitmap(font.Library(), ft, &bitmap), 0);

        TOutline outline;
        ConvertOutline(*ft, &outline);
        std::vector<uint8_t> ours(expected.size());
        // Unlike the gray target, this one starts at the first byte with a positive pitch. Both
        // buffers are then read at the same offsets, so the comparison relies on the mono
        // rasterizer writing the top row first.
        TRasterTarget target{kRasterFormatMono, placed.width, placed.height, pitch, ours.data()};
        ASSERT_EQ(MonoRender(mono, outline, target, kMonoDropOuts, nullptr), 0) << "glyph " << g;

        std::vector<uint8_t> edges = EdgeMap(font.Library(), ft, placed.width, placed.height);
        int glyphSet = 0;
        int glyphDiffering = 0;
        // The two sides are measured differently: FreeType's flags need a run of three set pixels,
        // ours just one set pixel anywhere in that row or column.
        std::vector<bool> rowTheirs(placed.height), rowOurs(placed.height);
        std::vector<bool> columnTheirs(placed.width), columnOurs(placed.width);
        for (int y = 0; y < placed.height; ++y) {
            for (int x = 0; x < placed.width; ++x) {
                bool a = Bit(ours, pitch, x, y);
                bool b = Bit(expected, pitch, x, y);
                glyphSet += b;
                // A stem: three neighbouring set pixels along the row or column.
                rowTheirs[y] = rowTheirs[y] || (b && x + 2 < placed.width && Bit(expected, pitch, x + 1, y) &&
                                                Bit(expected, pitch, x + 2, y));
                rowOurs[y] = rowOurs[y] || a;
                columnTheirs[x] = columnTheirs[x] || (b && y + 2 < placed.height && Bit(expected, pitch, x, y + 1) &&
                                                      Bit(expected, pitch, x, y + 2));
                columnOurs[x] = columnOurs[x] || a;
                if (a != b) {
                    ++glyphDiffering;
                    // A differing pixel deep inside or well outside the shape fails at once,
                    // whatever the totals say.
                    ASSERT_TRUE(NearEdge(edges, placed.width, placed.height, x, y))
                        << "glyph " << g << " pixel " << x << "," << y;
                }
            }
        }
        bool lost = false;
        for (int y = 0; y < placed.height; ++y) {
            // If FreeType sets pixels 2 to 4 of a row and ours leaves the row blank, the stem is
            // lost; a single pixel of ours in that row would keep it.
            lost = lost || (rowTheirs[y] && !rowOurs[y]);
        }
        for (int x = 0; x < placed.width; ++x) {
            lost = lost || (columnTheirs[x] && !columnOurs[x]);
        }
        // Collected instead of asserted, so that one run lists every affected glyph.
        if (lost) {
            lostStems.push_back(g);
        }
        worstGlyph = std::max(worstGlyph, glyphDiffering);
        differing += glyphDiffering;
        set += glyphSet;
        ++renderings;
    }
    DestroyMonoRasterizer(mono);
    EXPECT_GT(renderings, 50);
    // At most 2 pixels per glyph plus 1% of the set pixels, over the set.
    EXPECT_LE(differing, 2 * int64_t{renderings} + set / 100);
    EXPECT_TRUE(lostStems.empty());
    std::string lostList;
    for (uint32_t g : lostStems) {
        lostList += ' ';
        lostList += std::to_string(g);
    }
    if (!lostStems.empty()) {
        std::printf("glyphs with a lost stem row or column:%s\n", lostList.c_str());
    }
    std::printf("%d renderings: %lld of %lld set pixels differ (%.3f%%), at most %d in one glyph\n", renderings,
                static_cast<long long>(differing), static_cast<long long>(set),
                set ? 100.0 * double(differing) / double(set) : 0.0, worstGlyph);
}

INSTANTIATE_TEST_SUITE_P(Fonts, MonoAgainstFreeType, testing::ValuesIn(AllSizes()), CaseName);

} // namespace
