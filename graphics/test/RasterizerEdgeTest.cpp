#include "graphics/Rasterizer.h"

#include "base/Status.h"
#include "graphics_test/FontOutlines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#ifdef KAVRO_GLYPH_SAMPLE
constexpr bool kSampled = true;
#else
constexpr bool kSampled = false;
#endif

// Polygons in whole pixels (scaled to 26.6).
void AddPolygon(TOutline* outline, std::initializer_list<TPoint> points)
{
    outline->StartContour();
    for (const TPoint& p : points) {
        outline->AddPoint(p.x * 64, p.y * 64, kOutlineOnCurve);
    }
}

struct TGrayImage {
    int width;
    int height;
    std::vector<uint8_t> pixels;
    TRasterTarget Target() { return {kRasterFormatGray, width, height, width, pixels.data()}; }
    int At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

int32_t RenderGray(const TOutline& outline, TGrayImage* image, int32_t fill, int poolBytes, const TRect* clip = nullptr)
{
    std::vector<uint64_t> pool(static_cast<size_t>(poolBytes) / 8);
    int32_t status = 0;
    TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool.data(), poolBytes);
    EXPECT_NE(gray, nullptr);
    status = GrayRenderToBitmap(gray, outline, image->Target(), fill, clip);
    DestroyGrayRasterizer(gray);
    return status;
}

int32_t RenderMono(const TOutline& outline, int w, int h, std::vector<uint8_t>* bits, int poolBytes,
                   int32_t format = kRasterFormatMono)
{
    std::vector<uint32_t> pool(static_cast<size_t>(poolBytes) / 4);
    int32_t status = 0;
    TMonoRasterizer* mono = CreateMonoRasterizer(&status, pool.data(), poolBytes);
    EXPECT_NE(mono, nullptr);
    int pitch = (w + 7) / 8;
    bits->assign(static_cast<size_t>(pitch) * h, 0);
    TRasterTarget target{format, w, h, pitch, bits->data()};
    status = MonoRender(mono, outline, target, kMonoDropOuts, nullptr);
    DestroyMonoRasterizer(mono);
    return status;
}

} // namespace

TEST(Rasterizer, FillRulesOnASquareWithAHoleOfTheSameWinding)
{
    TOutline outline;
    AddPolygon(&outline, {{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    AddPolygon(&outline, {{3, 3}, {3, 7}, {7, 7}, {7, 3}});
    struct Case {
        int32_t fill;
        int hole;
    } cases[] = {{0, 255}, {kFillEvenOdd, 0}};
    for (const Case& c : cases) {
        TGrayImage image{10, 10, std::vector<uint8_t>(100)};
        ASSERT_EQ(RenderGray(outline, &image, c.fill, kRasterPoolBytes), 0);
        EXPECT_EQ(image.At(5, 5), c.hole) << c.fill;
        EXPECT_EQ(image.At(1, 1), 255) << c.fill;
    }
}

TEST(Rasterizer, EdgeCases)
{
    std::vector<uint8_t> bits;
    TOutline stem; // under half a pixel wide, 8 rows tall, between two pixel centres
    stem.AddPoint(2 * 64 + 36, 0, kOutlineOnCurve);
    stem.AddPoint(2 * 64 + 36, 8 * 64, kOutlineOnCurve);
    stem.AddPoint(2 * 64 + 60, 8 * 64, kOutlineOnCurve);
    stem.AddPoint(2 * 64 + 60, 0, kOutlineOnCurve);
    ASSERT_EQ(RenderMono(stem, 8, 8, &bits, kRasterPoolBytes), 0);
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(bits[row], 0x20) << "row " << row; // one pixel per row, column 2
    }

    TOutline square;
    AddPolygon(&square, {{1, 1}, {1, 3}, {3, 3}, {3, 1}});
    for (int32_t format : {3, 7}) {
        EXPECT_EQ(RenderMono(square, 8, 8, &bits, kRasterPoolBytes, format), kStatusRasterBadFormat);
        EXPECT_EQ(bits, std::vector<uint8_t>(8, 0));
    }
    TGrayImage image{8, 8, std::vector<uint8_t>(64)};
    TRasterTarget wrong = image.Target();
    wrong.format = kRasterFormatMono;
    int32_t status = 0;
    alignas(8) static uint8_t pool[kRasterPoolBytes];
    TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool, sizeof pool);
    EXPECT_EQ(GrayRenderToBitmap(gray, square, wrong, 0, nullptr), kStatusRasterBadFormat);

    TOutline outside;
    AddPolygon(&outside, {{20, 20}, {20, 30}, {30, 30}, {30, 20}});
    EXPECT_EQ(GrayRenderToBitmap(gray, outside, image.Target(), 0, nullptr), 0);
    EXPECT_EQ(image.pixels, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(RenderMono(outside, 8, 8, &bits, kRasterPoolBytes), 0);
    EXPECT_EQ(bits, std::vector<uint8_t>(8, 0));

    TOutline empty;
    EXPECT_EQ(GrayRenderToBitmap(gray, empty, image.Target(), 0, nullptr), 0);
    EXPECT_EQ(RenderMono(empty, 8, 8, &bits, kRasterPoolBytes), 0);

    TOutline cubicFirst;
    cubicFirst.AddPoint(0, 0, kOutlineCubic);
    cubicFirst.AddPoint(64, 64, kOutlineOnCurve);
    EXPECT_EQ(GrayRenderToBitmap(gray, cubicFirst, image.Target(), 0, nullptr), kStatusInvalidOutline);
    EXPECT_EQ(RenderMono(cubicFirst, 8, 8, &bits, kRasterPoolBytes), kStatusInvalidOutline);

    TOutline huge; // coordinates past what 24.8 and 21.11 hold
    AddPolygon(&huge, {{0, 0}, {0, 1 << 24}, {1, 0}});
    EXPECT_EQ(GrayRenderToBitmap(gray, huge, image.Target(), 0, nullptr), kStatusInvalidOutline);
    EXPECT_EQ(RenderMono(huge, 8, 8, &bits, kRasterPoolBytes), kStatusInvalidOutline);

    // The clip narrows the area; the gray rows are not flipped.
    TOutline full;
    AddPolygon(&full, {{0, 0}, {0, 8}, {8, 8}, {8, 0}});
    TRect clip{2, 1, 4, 3};
    std::fill(image.pixels.begin(), image.pixels.end(), 0);
    EXPECT_EQ(GrayRenderToBitmap(gray, full, image.Target(), 0, &clip), 0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(image.At(x, y), inside ? 255 : 0) << x << "," << y;
        }
    }
    TOutline lowRow;
    AddPolygon(&lowRow, {{0, 0}, {0, 1}, {8, 1}, {8, 0}});
    std::fill(image.pixels.begin(), image.pixels.end(), 0);
    EXPECT_EQ(GrayRenderToBitmap(gray, lowRow, image.Target(), 0, nullptr), 0);
    EXPECT_EQ(image.At(0, 0), 255);
    EXPECT_EQ(image.At(0, 7), 0);
    DestroyGrayRasterizer(gray);

    // Mono rows: a positive pitch flips (scanline 0 is the last row), a
    // negative one does not.
    ASSERT_EQ(RenderMono(lowRow, 8, 4, &bits, kRasterPoolBytes), 0);
    EXPECT_EQ(bits, (std::vector<uint8_t>{0, 0, 0, 0xFF}));
    std::vector<uint32_t> monoPool(kRasterPoolBytes / 4);
    TMonoRasterizer* mono = CreateMonoRasterizer(&status, monoPool.data(), kRasterPoolBytes);
    std::vector<uint8_t> rows(4, 0);
    TRasterTarget up{kRasterFormatMono, 8, 4, -1, rows.data()};
    ASSERT_EQ(MonoRender(mono, lowRow, up, kMonoDropOuts, nullptr), 0);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0xFF, 0, 0, 0}));
    // The offset moves every point.
    std::fill(rows.begin(), rows.end(), 0);
    TPoint offset{0, 128};
    ASSERT_EQ(MonoRender(mono, lowRow, up, kMonoDropOuts, &offset), 0);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0, 0, 0xFF, 0}));
    DestroyMonoRasterizer(mono);
}

// Spans carry full int32 coordinates: a target wider than 16 bits.
TEST(Rasterizer, SpansOnAWideTarget)
{
    struct TSink : TSpanSink {
        std::vector<TSpan> spans;
        void Spans(int32_t, int32_t count, const TSpan* s) override { spans.insert(spans.end(), s, s + count); }
        int32_t Width() const override { return 200000; }
        int32_t Height() const override { return 2; }
    } sink;
    TOutline bar;
    AddPolygon(&bar, {{70000, 0}, {70000, 1}, {140000, 1}, {140000, 0}});
    alignas(8) static uint8_t pool[kRasterPoolBytes];
    int32_t status = 0;
    TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool, sizeof pool);
    ASSERT_EQ(GrayRenderToSpans(gray, bar, &sink, 0, nullptr), 0);
    DestroyGrayRasterizer(gray);
    ASSERT_EQ(sink.spans.size(), 1u);
    EXPECT_EQ(sink.spans[0].x, 70000);
    EXPECT_EQ(sink.spans[0].length, 70000);
    EXPECT_EQ(sink.spans[0].coverage, 255);
}

namespace {

// The 4096-byte pool must render what a 64 KiB pool renders: the gray
// converter exactly, the mono one but for drop-outs where a band edge cuts.
void ExpectPoolsAgree(const TOutline& outline, int w, int h, const std::string& what)
{
    for (int32_t fill : {0, kFillEvenOdd}) {
        TGrayImage small{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
        TGrayImage large{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
        ASSERT_EQ(RenderGray(outline, &small, fill, kRasterPoolBytes), 0) << what;
        ASSERT_EQ(RenderGray(outline, &large, fill, 65536), 0) << what;
        ASSERT_EQ(small.pixels, large.pixels) << what;
    }
    std::vector<uint8_t> small;
    std::vector<uint8_t> large;
    ASSERT_EQ(RenderMono(outline, w, h, &small, kRasterPoolBytes), 0) << what;
    ASSERT_EQ(RenderMono(outline, w, h, &large, 65536), 0) << what;
    int differing = 0;
    for (size_t i = 0; i < small.size(); ++i) {
        differing += __builtin_popcount(small[i] ^ large[i]);
    }
    EXPECT_LE(differing, 4) << what;
}

} // namespace

TEST(Rasterizer, SmallPoolRendersAsALargeOne)
{
    TTestFont font(KAVRO_FONT_DEJAVU_SANS);
    ASSERT_TRUE(font.SetPixelSize(200));
    for (uint32_t g : SampleGlyphs(font.AllGlyphs(), kSampled ? 40 : 300)) {
        FT_Outline* ft = font.LoadOutline(g);
        if (!ft) {
            continue;
        }
        FT_BBox box;
        FT_Outline_Get_CBox(ft, &box);
        FT_Outline_Translate(ft, -(box.xMin & ~63), -(box.yMin & ~63));
        int w = static_cast<int>(((box.xMax + 63) & ~63) - (box.xMin & ~63)) >> 6;
        int h = static_cast<int>(((box.yMax + 63) & ~63) - (box.yMin & ~63)) >> 6;
        TOutline outline;
        ConvertOutline(*ft, &outline);
        ExpectPoolsAgree(outline, w, h, "glyph " + std::to_string(g));
    }
    // A 500-pixel stroke of slope 3/500, one pixel thick.
    TOutline stroke;
    AddPolygon(&stroke, {{0, 0}, {0, 1}, {500, 4}, {500, 3}});
    ExpectPoolsAgree(stroke, 500, 4, "stroke");
}

// An area cut into many low bands of the summed grid renders as one band
// does, whether its flattened outline fits the converter's path or is too
// long for it and walked again per band: a comb of long teeth, 100 by 200
// pixels, whose every edge crosses every band, with fewer points than the
// path holds and with more, whole or clipped so that its edges start above
// the first band and end below the last.
TEST(Rasterizer, ManySummedGridBandsRenderAsOne)
{
    struct Case {
        const char* name;
        int teeth;
        bool clipped;
    } cases[] = {{"short path", 300, false},
                 {"path just full", 2045, false},
                 {"a point past the path", 2046, false},
                 {"short path, clipped", 300, true},
                 {"a point past the path, clipped", 2046, true}};
    constexpr int kWidth = 100;
    constexpr int kHeight = 200;
    for (const Case& c : cases) {
        TOutline comb;
        comb.StartContour();
        for (int i = 0; i < c.teeth; ++i) {
            // Teeth at fractional steps, so that edges meet pixels anywhere.
            int x = i * (kWidth * 64 - 1) / c.teeth;
            comb.AddPoint(x, (i % 2 == 0 ? 10 : kHeight - 10) * 64 + i % 37, kOutlineOnCurve);
        }
        comb.AddPoint(kWidth * 64, kHeight * 64, kOutlineOnCurve);
        comb.AddPoint(0, kHeight * 64, kOutlineOnCurve);
        for (int32_t fill : {0, kFillEvenOdd}) {
            TGrayImage banded{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight)};
            TGrayImage whole{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight)};
            TRect clip{3, 27, kWidth - 2, kHeight - 31};
            const TRect* cut = c.clipped ? &clip : nullptr;
            ASSERT_EQ(RenderGray(comb, &banded, fill, kRasterPoolBytes, cut), 0) << c.name;
            ASSERT_EQ(RenderGray(comb, &whole, fill, 131072, cut), 0) << c.name;
            EXPECT_EQ(banded.pixels, whole.pixels) << c.name << " fill " << fill;
        }
    }
}

// The bands of the summed grid sweep only the columns their edges reach:
// shapes narrower than the area in most bands, whose pixels left and right
// of a band's edges keep the target's bytes, render as one band does, with
// the clip cutting edges on either side or none.
TEST(Rasterizer, SummedGridBandsSweepTheColumnsTheirEdgesReach)
{
    struct Case {
        const char* name;
        std::vector<std::vector<TPoint>> contours;
        TRect clip;
    } cases[] = {
        {"diamond", {{{50, 0}, {100, 100}, {50, 200}, {0, 100}}}, {0, 0, 100, 200}},
        {"diamond cut on the right", {{{50, 0}, {100, 100}, {50, 200}, {0, 100}}}, {0, 0, 61, 200}},
        {"diamond cut on the left", {{{50, 0}, {100, 100}, {50, 200}, {0, 100}}}, {43, 0, 100, 200}},
        {"two bars apart",
         {{{2, 3}, {2, 190}, {9, 190}, {9, 3}}, {{80, 20}, {80, 170}, {97, 170}, {97, 20}}},
         {0, 0, 100, 200}},
        {"a bar right of the clip",
         {{{2, 3}, {2, 190}, {9, 190}, {9, 3}}, {{80, 20}, {80, 170}, {97, 170}, {97, 20}}},
         {0, 0, 50, 200}},
        {"a bar ending on the clip", {{{30, 10}, {30, 150}, {40, 180}, {40, 10}}}, {0, 0, 40, 200}},
    };
    constexpr int kWidth = 100;
    constexpr int kHeight = 200;
    for (const Case& c : cases) {
        TOutline shape;
        for (const std::vector<TPoint>& contour : c.contours) {
            shape.StartContour();
            for (const TPoint& p : contour) {
                // A fraction off whole pixels, so that edges end inside them.
                shape.AddPoint(p.x * 64 + 13, p.y * 64 + 5, kOutlineOnCurve);
            }
        }
        for (int32_t fill : {0, kFillEvenOdd}) {
            TGrayImage banded{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight, 7)};
            TGrayImage whole{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight, 7)};
            ASSERT_EQ(RenderGray(shape, &banded, fill, kRasterPoolBytes, &c.clip), 0) << c.name;
            ASSERT_EQ(RenderGray(shape, &whole, fill, 131072, &c.clip), 0) << c.name;
            EXPECT_EQ(banded.pixels, whole.pixels) << c.name << " fill " << fill;
        }
    }
}

namespace {

// Paints each span into an image, as the bitmap output stores coverage.
struct TPaintingSink : TSpanSink {
    void Spans(int32_t y, int32_t count, const TSpan* spans) override
    {
        for (int32_t i = 0; i < count; ++i) {
            for (int32_t x = spans[i].x; x < spans[i].x + spans[i].length; ++x) {
                image->pixels[static_cast<size_t>(y) * image->width + x] = spans[i].coverage;
            }
        }
    }
    int32_t Width() const override { return image->width; }
    int32_t Height() const override { return image->height; }
    TGrayImage* image;
};

} // namespace

// Summed-grid rows of every width from one vector step to three, so that
// every length of tail past the whole steps is swept, set the bytes the
// spans paint: a slanted wedge with a hole, edges in the last pixels too.
TEST(Rasterizer, SummedGridRowsOfEveryTailSetTheBytesSpansPaint)
{
    constexpr int kHeight = 20;
    for (int width = 16; width <= 48; ++width) {
        TOutline shape;
        shape.StartContour();
        shape.AddPoint(0, 0, kOutlineOnCurve);
        shape.AddPoint(3 * 64 + 17, kHeight * 64, kOutlineOnCurve);
        shape.AddPoint(width * 64, kHeight * 64 - 40, kOutlineOnCurve);
        shape.AddPoint(width * 64 - 90, 64, kOutlineOnCurve);
        AddPolygon(&shape, {{width / 2, 12}, {width - 2, 12}, {width - 2, 5}, {width / 2, 5}});
        for (int32_t fill : {0, kFillEvenOdd}) {
            TGrayImage bitmap{width, kHeight, std::vector<uint8_t>(width * kHeight, 7)};
            TGrayImage painted{width, kHeight, std::vector<uint8_t>(width * kHeight, 7)};
            ASSERT_EQ(RenderGray(shape, &bitmap, fill, kRasterPoolBytes), 0) << width;
            std::vector<uint64_t> pool(kRasterPoolBytes / 8);
            int32_t status = 0;
            TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool.data(), kRasterPoolBytes);
            ASSERT_NE(gray, nullptr);
            TPaintingSink sink;
            sink.image = &painted;
            EXPECT_EQ(GrayRenderToSpans(gray, shape, &sink, fill, nullptr), 0) << width;
            DestroyGrayRasterizer(gray);
            EXPECT_EQ(bitmap.pixels, painted.pixels) << "width " << width << " fill " << fill;
        }
    }
}

namespace {

// Every batch a span sink receives, in order.
struct TRecordingSink : TSpanSink {
    int32_t width;
    int32_t height;
    std::vector<std::vector<int32_t>> batches; // y, then x, length, coverage per span
    TRecordingSink(int32_t w, int32_t h) : width(w), height(h) { }
    void Spans(int32_t y, int32_t count, const TSpan* spans) override
    {
        std::vector<int32_t> batch{y};
        for (int32_t i = 0; i < count; ++i) {
            batch.insert(batch.end(), {spans[i].x, spans[i].length, spans[i].coverage});
        }
        batches.push_back(batch);
    }
    int32_t Width() const override { return width; }
    int32_t Height() const override { return height; }
};

} // namespace

// A band's cells are held as a grid of pixels, a grid of cell indices or
// row lists, by what fits the pool: at 64 pixels a glyph's band takes the
// first in 64 KiB, the second in 16 KiB and the lists in 4096 or 1024 bytes
// (at 32 pixels, a grid in each). The span sink gets the same batches every
// way, on both fill rules.
TEST(Rasterizer, GridAndListBandsGiveTheSameSpans)
{
    TTestFont font(KAVRO_FONT_DEJAVU_SANS);
    for (int pixels : {32, 64}) {
        ASSERT_TRUE(font.SetPixelSize(pixels));
        for (uint32_t g : SampleGlyphs(font.AllGlyphs(), kSampled ? 40 : 300)) {
            FT_Outline* ft = font.LoadOutline(g);
            if (!ft) {
                continue;
            }
            FT_BBox box;
            FT_Outline_Get_CBox(ft, &box);
            FT_Outline_Translate(ft, -(box.xMin & ~63), -(box.yMin & ~63));
            int w = static_cast<int>(((box.xMax + 63) & ~63) - (box.xMin & ~63)) >> 6;
            int h = static_cast<int>(((box.yMax + 63) & ~63) - (box.yMin & ~63)) >> 6;
            TOutline outline;
            ConvertOutline(*ft, &outline);
            for (int32_t fill : {0, kFillEvenOdd}) {
                std::vector<std::vector<std::vector<int32_t>>> results;
                for (int poolBytes : {65536, 16384, kRasterPoolBytes, 1024}) {
                    std::vector<uint64_t> pool(static_cast<size_t>(poolBytes) / 8);
                    int32_t status = 0;
                    TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool.data(), poolBytes);
                    ASSERT_NE(gray, nullptr);
                    TRecordingSink sink(w, h);
                    EXPECT_EQ(GrayRenderToSpans(gray, outline, &sink, fill, nullptr), 0);
                    DestroyGrayRasterizer(gray);
                    results.push_back(sink.batches);
                }
                for (size_t i = 1; i < results.size(); ++i) {
                    EXPECT_EQ(results[0], results[i]) << pixels << " px glyph " << g << " fill " << fill;
                }
            }
        }
    }
}

// A pool that overflows on a single scanline: the row is split in x and the
// result still equals the large pool's.
TEST(Rasterizer, OneRowBandSplitsInX)
{
    TOutline comb;
    for (int i = 0; i < 200; ++i) {
        AddPolygon(&comb, {{2 * i, 0}, {2 * i, 1}, {2 * i + 1, 1}});
    }
    TGrayImage small{400, 1, std::vector<uint8_t>(400)};
    TGrayImage large{400, 1, std::vector<uint8_t>(400)};
    ASSERT_EQ(RenderGray(comb, &small, 0, 64 * 16), 0);
    ASSERT_EQ(RenderGray(comb, &large, 0, 65536), 0);
    EXPECT_EQ(small.pixels, large.pixels);
}

// A contour and its reverse cover the same pixels by the same amounts, on
// both fill rules: partly covered pixels (an edge of slope 1/3 through a
// pixel row, a triangle inside one pixel) keep their level whatever way the
// contour runs.
TEST(Rasterizer, ContourOrientationDoesNotChangeCoverage)
{
    struct Case {
        const char* name;
        std::vector<TPoint> points; // 26.6
    } cases[] = {
        {"slanted quadrilateral", {{10, 5}, {200, 70}, {300, 260}, {40, 230}}},
        {"triangle inside one pixel", {{70, 70}, {120, 80}, {90, 120}}},
        {"thin sliver", {{0, 0}, {320, 20}, {320, 27}, {0, 9}}},
    };
    for (const Case& c : cases) {
        for (int32_t fill : {0, kFillEvenOdd}) {
            TGrayImage forward{6, 6, std::vector<uint8_t>(36)};
            TGrayImage backward{6, 6, std::vector<uint8_t>(36)};
            TOutline a;
            a.StartContour();
            for (const TPoint& p : c.points) {
                a.AddPoint(p.x, p.y, kOutlineOnCurve);
            }
            TOutline b;
            b.StartContour();
            for (auto p = c.points.rbegin(); p != c.points.rend(); ++p) {
                b.AddPoint(p->x, p->y, kOutlineOnCurve);
            }
            ASSERT_EQ(RenderGray(a, &forward, fill, kRasterPoolBytes), 0);
            ASSERT_EQ(RenderGray(b, &backward, fill, kRasterPoolBytes), 0);
            EXPECT_EQ(forward.pixels, backward.pixels) << c.name << " fill " << fill;
        }
    }
}

// Where a contour starts changes no pixel of the monochrome converter: a
// spike whose tip is the starting point is a stub like any other spike.
// Each shape (26.6) is rendered from every rotation of its point list.
TEST(Rasterizer, MonoContourStartDoesNotChangePixels)
{
    struct Case {
        const char* name;
        std::vector<TPoint> points;
    } cases[] = {
        {"thin spike pointing up", {{100, 20}, {160, 20}, {134, 300}}},
        {"thin spike pointing right", {{20, 100}, {20, 150}, {330, 128}}},
        {"hairline bar", {{10, 150}, {400, 150}, {400, 176}, {10, 176}}},
        {"slanted hairline", {{10, 40}, {400, 300}, {400, 330}, {10, 70}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> first;
        size_t n = c.points.size();
        for (size_t start = 0; start < n; ++start) {
            TOutline outline;
            outline.StartContour();
            for (size_t i = 0; i < n; ++i) {
                const TPoint& p = c.points[(start + i) % n];
                outline.AddPoint(p.x, p.y, kOutlineOnCurve);
            }
            std::vector<uint8_t> bits;
            ASSERT_EQ(RenderMono(outline, 8, 8, &bits, kRasterPoolBytes), 0);
            if (start == 0) {
                first = bits;
            } else {
                EXPECT_EQ(bits, first) << c.name << " starting at point " << start;
            }
        }
    }
}

// A square too tall for one band of a 4096-byte pool, with a contour that
// cannot be walked (it opens with a cubic control) off the target's corner,
// where no band of rows or columns reaches: later bands skip the contours that miss
// them, but both converters still report the bad one.
TEST(Rasterizer, BadContourOutsideEveryBandIsReported)
{
    struct Case {
        const char* name;
        int at; // left and bottom of the bad contour, in pixels
    } cases[] = {{"bad contour below and left of the target", -20}, {"bad contour above and right of it", 320}};
    for (const Case& c : cases) {
        TOutline outline;
        AddPolygon(&outline, {{10, 0}, {10, 300}, {290, 300}, {290, 0}});
        outline.StartContour();
        outline.AddPoint(c.at * 64, c.at * 64, kOutlineCubic);
        outline.AddPoint(c.at * 64, (c.at + 6) * 64, kOutlineOnCurve);
        outline.AddPoint((c.at + 6) * 64, (c.at + 6) * 64, kOutlineOnCurve);
        std::vector<uint8_t> bits;
        EXPECT_EQ(RenderMono(outline, 300, 300, &bits, kRasterPoolBytes), kStatusInvalidOutline) << c.name;
        TGrayImage image{300, 300, std::vector<uint8_t>(300 * 300)};
        EXPECT_EQ(RenderGray(outline, &image, 0, kRasterPoolBytes), kStatusInvalidOutline) << c.name;
    }
}

// An outline whose control box lies inside a single band of the summed grid
// and strictly inside its columns takes a walk without clipping: it must
// render as the lists do, whose bands of a small pool clip every edge, and
// so must outlines whose box only touches the area's right or bottom edge,
// reaches past it, or is moved or clipped into it.
TEST(Rasterizer, AnOutlineInsideOneBandRendersAsTheLists)
{
    // Lines, a conic and a cubic, at fractions of a pixel (26.6), in a box
    // from (70, 45) to (570, 590) whose right side is an edge, moved by
    // (dx, dy).
    auto shape = [](TOutline* outline, int32_t dx, int32_t dy) {
        outline->StartContour();
        outline->AddPoint(70 + dx, 45 + dy, kOutlineOnCurve);
        outline->AddPoint(570 + dx, 60 + dy, kOutlineOnCurve);
        outline->AddPoint(570 + dx, 200 + dy, kOutlineOnCurve);
        outline->AddPoint(520 + dx, 330 + dy, kOutlineQuadratic);
        outline->AddPoint(400 + dx, 590 + dy, kOutlineOnCurve);
        outline->AddPoint(260 + dx, 560 + dy, kOutlineCubic);
        outline->AddPoint(80 + dx, 420 + dy, kOutlineCubic);
        outline->AddPoint(150 + dx, 200 + dy, kOutlineOnCurve);
    };
    struct Case {
        const char* what;
        int size;
        TPoint offset;
        TRect clip; // empty for none
    } cases[] = {
        {"inside", 12, {0, 0}, {}},
        {"right edge on the last column's end", 12, {768 - 570, 0}, {}},
        {"bottom edge on the last row's end", 12, {0, 768 - 590}, {}},
        {"past the right and bottom", 9, {0, 0}, {}},
        {"moved", 12, {131, 77}, {}},
        {"clipped", 12, {0, 0}, {2, 1, 8, 7}},
    };
    for (const Case& c : cases) {
        TOutline outline;
        shape(&outline, c.offset.x, c.offset.y);
        const TRect* clip = c.clip.right > c.clip.left ? &c.clip : nullptr;
        for (int32_t fill : {0, kFillEvenOdd}) {
            TGrayImage grid{c.size, c.size, std::vector<uint8_t>(static_cast<size_t>(c.size) * c.size)};
            TGrayImage lists = grid;
            ASSERT_EQ(RenderGray(outline, &grid, fill, kRasterPoolBytes, clip), 0) << c.what;
            ASSERT_EQ(RenderGray(outline, &lists, fill, 256, clip), 0) << c.what;
            EXPECT_EQ(grid.pixels, lists.pixels) << c.what;
            EXPECT_NE(grid.pixels, std::vector<uint8_t>(grid.pixels.size(), 0)) << c.what;
        }
    }
    // Moved as it is read rather than before.
    TOutline unmoved;
    shape(&unmoved, 0, 0);
    for (TPoint offset : {TPoint{0, 0}, TPoint{768 - 570, 768 - 590}, TPoint{131, -77}}) {
        TOutline moved;
        shape(&moved, offset.x, offset.y);
        TGrayImage read{12, 12, std::vector<uint8_t>(144)};
        TGrayImage lists = read;
        alignas(8) static uint8_t pool[kRasterPoolBytes];
        int32_t status = 0;
        TGrayRasterizer* gray = CreateGrayRasterizer(&status, pool, sizeof pool);
        ASSERT_EQ(GrayRenderToBitmapAt(gray, unmoved, read.Target(), 0, offset), 0);
        DestroyGrayRasterizer(gray);
        ASSERT_EQ(RenderGray(moved, &lists, 0, 256), 0);
        EXPECT_EQ(read.pixels, lists.pixels) << offset.x << ", " << offset.y;
    }
}
