// The glow kernel's shape and DrawGlow's arithmetic on every target kind.
#include "GlyphTestSupport.h"

#include "graphics/Blend.h"
#include "graphics/FontSpec.h"
#include "graphics/GlowKernel.h"
#include "graphics/RasterCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Reads the kernel at an offset from its centre, which sits at (radius, radius) of the image. Both
// offsets must lie within -radius to radius, as nothing checks them. The row product is widened to
// 64 bits before it is added to the pixel pointer.
uint8_t K(const TGlowKernel* kernel, int32_t dx, int32_t dy)
{
    const TBitmap* b = kernel->image;
    return b->pixels[static_cast<int64_t>(kernel->radius + dy) * b->stride + kernel->radius + dx];
}

// Checks the smallest kernel, a 3 x 3 grey bitmap, and then the radii just outside the accepted
// range of 1 to 100.
TEST(GlowKernel, RadiusOneHoldsFullCoverageAtTheCentreAndFallsOffToTheCorners)
{
    TestCanvasEngine engine;
    int32_t status = 0;
    TGlowKernel* kernel = CreateGlowKernel(&status, &engine, 1, 255, 9);
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->image->format, kFormatGray8);
    EXPECT_EQ(kernel->image->width, 3);
    EXPECT_EQ(kernel->image->height, 3);
    EXPECT_EQ(kernel->spare, 9);
    EXPECT_EQ(K(kernel, 0, 0), 255);
    EXPECT_GT(K(kernel, 1, 0), K(kernel, 1, 1));
    EXPECT_GT(K(kernel, 1, 1), 0);
    EXPECT_LE(K(kernel, 1, 0), 255);
    // A kernel from CreateGlowKernel belongs to the caller, unlike those that GetAuxiliaryRenderer
    // keeps with the engine.
    delete kernel;

    for (int32_t radius : {0, 101}) {
        status = 0;
        EXPECT_EQ(CreateGlowKernel(&status, &engine, radius, 255, 0), nullptr);
        EXPECT_EQ(status, kStatusInvalidArgument);
    }
}

TEST(GlowKernel, KernelsAreSymmetricInEightOctantsAndFallOffAlongAxesAndDiagonals)
{
    TestCanvasEngine engine;
    for (int32_t r = 1; r <= kMaxGlowRadius; ++r) {
        int32_t status = 0;
        TGlowKernel* kernel = CreateGlowKernel(&status, &engine, r, 255, 0);
        ASSERT_NE(kernel, nullptr) << r;
        bool symmetric = true;
        for (int32_t i = -r; i <= r && symmetric; ++i)
            for (int32_t j = -r; j <= r && symmetric; ++j) {
                const uint8_t v = K(kernel, i, j);
                // Mirroring left to right, top to bottom and across the diagonal together produce
                // all eight octants, so three comparisons per cell are enough.
                symmetric = v == K(kernel, -i, j) && v == K(kernel, i, -j) && v == K(kernel, j, i);
            }
        // One flag per radius gives a single failure instead of one for each of up to 201 x 201
        // cells.
        EXPECT_TRUE(symmetric) << "radius " << r;
        for (int32_t i = 1; i <= r; ++i) {
            // Neighbouring bytes may be equal after rounding, so the steps are only required not
            // to rise. The comparison of rim and centre below is strict.
            EXPECT_LE(K(kernel, i, 0), K(kernel, i - 1, 0)) << "radius " << r << " axis " << i;
            EXPECT_LE(K(kernel, i, i), K(kernel, i - 1, i - 1)) << "radius " << r << " diagonal " << i;
        }
        EXPECT_EQ(K(kernel, 0, 0), 255) << r;
        EXPECT_LT(K(kernel, r, 0), K(kernel, 0, 0)) << r;
        EXPECT_LE(K(kernel, r, r), K(kernel, r, 0)) << r;
        delete kernel;
    }
}

// Asking again with the same radius and opacity must return the same kernel, while another opacity
// gives a fainter one. The engine's glowKernel then points to the kernel fetched last.
TEST(GlowKernel, TheEngineKeepsOneKernelPerRadiusAndOpacity)
{
    TestCanvasEngine engine;
    int32_t status = 0;
    TGlowKernel* first = GetAuxiliaryRenderer(&status, &engine, 3, 255, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetAuxiliaryRenderer(&status, &engine, 3, 255, 0), first);
    TGlowKernel* fainter = GetAuxiliaryRenderer(&status, &engine, 3, 128, 0);
    ASSERT_NE(fainter, nullptr);
    EXPECT_EQ(fainter->opacity, 128);
    EXPECT_EQ(engine.glowKernel, fainter);
    // The byte is copied before the next fetch, so the comparison does not depend on the fainter
    // kernel still being there.
    const uint8_t faint = K(fainter, 2, 0);
    EXPECT_LT(faint, K(GetAuxiliaryRenderer(&status, &engine, 3, 255, 0), 2, 0));
    EXPECT_GT(faint, 0);
}

// What one cell of a glow gets: the weight of the kernel byte over n,
// rounded as the library's products are.
uint32_t Weight(uint32_t kernelByte, uint32_t a, int32_t r)
{
    // The divisor is half the squared radius, but at least 1: radius 1 gives 1, radius 2 gives 2
    // and radius 3 gives 4.
    const uint32_t n = r * r > 1 ? static_cast<uint32_t>(r * r / 2) : 1;
    const uint32_t b = kernelByte * a / n;
    // Divides by 255 with shifts: 255 x 255 = 65025 gives (65025 + 254 + 127) >> 8 = 255, so full
    // weight stays full.
    return (b + (b >> 8) + 127) >> 8;
}

// Draws the glow of a single pixel, so each target cell shows exactly one kernel byte, and
// recomputes each cell independently for four formats.
TEST(DrawGlow, OnePixelMasksGiveTheKernelCellsOnEveryTargetKind)
{
    constexpr uint32_t kGlow = 0x00112233;
    for (int32_t r : {1, 2}) {
        for (int32_t format : {kFormatGray8, kFormatTtrrggbb, kFormatArgb, kFormatXrgb}) {
            TestCanvasEngine engine;
            int32_t status = 0;
            GlyphBitmapPtr target(BitmapCreate(&status, format, 7, 7, 0, nullptr));
            // ARGB alone is cleared here. For the other formats the cells outside the glow show
            // what BitmapCreate leaves: 0 for grey and 0xFFFFFFFF for the other two.
            if (format == kFormatArgb)
                Fill(target.get(), 0);
            TRasterCanvas canvas(&engine, target.get(), static_cast<const uint8_t*>(nullptr));
            // A half-covered pixel: A = min(255, 2 x 100).
            GlyphBitmapPtr mask(MaskFromRows({"."}));
            SetPixel(mask.get(), 0, 0, 100, kPixelStore);
            // The two points add up to (3, 3), the middle of the 7 x 7 target. With kFontNoColour
            // no glyph is laid over the glow, so the cells hold the glow alone.
            ASSERT_EQ(DrawGlow(&canvas, mask.get(), TPoint{2, 3}, TPoint{1, 0}, static_cast<int32_t>(kFontNoColour),
                               kGlow, r),
                      0);
            const TGlowKernel* kernel = engine.glowKernel;
            ASSERT_NE(kernel, nullptr);
            for (int32_t y = 0; y < 7; ++y)
                for (int32_t x = 0; x < 7; ++x) {
                    const int32_t dx = x - 3;
                    const int32_t dy = y - 3;
                    const bool inside = dx >= -r && dx <= r && dy >= -r && dy <= r;
                    const uint32_t b = inside ? Weight(K(kernel, dx, dy), 200, r) : 0;
                    // One weight b is stored in four ways: grey keeps b itself, TTRRGGBB keeps the
                    // transparency 255 - b, ARGB keeps b as alpha, and XRGB mixes the glow colour
                    // into white and sets the top byte to 0xFF.
                    uint32_t expected;
                    if (format == kFormatGray8)
                        expected = b;
                    else if (format == kFormatTtrrggbb)
                        expected = b == 0 ? 0xFFFFFFFFu : (255 - b) << 24 | kGlow;
                    else if (format == kFormatArgb)
                        expected = b == 0 ? 0 : b << 24 | kGlow;
                    else
                        expected =
                            b == 0 ? 0xFFFFFFFFu : 0xFF000000u | (BlendColour(kGlow, 0x00FFFFFF, b, 255) & 0xFFFFFF);
                    EXPECT_EQ(GetPixel(target.get(), x, y), expected)
                        << "radius " << r << " format " << format << " at " << x << "," << y;
                }
        }
    }
}

TEST(DrawGlow, HandComputedRadiusOneCells)
{
    // The radius-1 kernel of full coverage and A = 255: the centre cell
    // gets 255, a mask target holding 128 is screened, 255 stays.
    TestCanvasEngine engine;
    // The lower right cell starts at 255 and the upper left is set to 128 below, so one draw
    // covers empty, partly filled and full cells.
    GlyphBitmapPtr target(MaskFromRows({"...", "...", "..#"}));
    SetPixel(target.get(), 0, 0, 128, kPixelStore);
    TRasterCanvas canvas(&engine, target.get(), static_cast<const uint8_t*>(nullptr));
    GlyphBitmapPtr mask(MaskFromRows({"#"}));
    ASSERT_EQ(DrawGlow(&canvas, mask.get(), TPoint{1, 1}, TPoint{0, 0}, static_cast<int32_t>(kFontNoColour), 0, 1), 0);
    const TGlowKernel* kernel = engine.glowKernel;
    // At radius 1 the divisor is 1, so a cell's weight is just the kernel byte times 255, scaled
    // back.
    const uint32_t corner = Mul255(K(kernel, 1, 1), 255);
    const uint32_t edge = Mul255(K(kernel, 1, 0), 255);
    EXPECT_EQ(GetPixel(target.get(), 1, 1), 255u);
    EXPECT_EQ(GetPixel(target.get(), 1, 0), edge);
    // Screening multiplies what is still uncovered: of 255 - 128 = 127, the share 255 - corner
    // remains, and the result is taken from 255.
    EXPECT_EQ(GetPixel(target.get(), 0, 0), 255 - Mul255(255 - corner, 255 - 128));
    EXPECT_EQ(GetPixel(target.get(), 2, 2), 255u);

    // An opaque glyph colour then cuts the glyph's coverage out of a mask.
    GlyphBitmapPtr second(MaskFromRows({"...", "...", "..."}));
    TRasterCanvas secondCanvas(&engine, second.get(), static_cast<const uint8_t*>(nullptr));
    // Glyph colour 0 has a transparency byte of 0 and is therefore opaque black. The centre loses
    // its glow, while the edge cell, outside the glyph, keeps it.
    ASSERT_EQ(DrawGlow(&secondCanvas, mask.get(), TPoint{1, 1}, TPoint{0, 0}, 0, 0, 1), 0);
    EXPECT_EQ(GetPixel(second.get(), 1, 1), 0u);
    EXPECT_EQ(GetPixel(second.get(), 1, 0), edge);

    // A 1-bit mask pixel weighs 255.
    GlyphBitmapPtr mono(MaskFromRows({"#"}, kFormatMono));
    GlyphBitmapPtr third(MaskFromRows({"...", "...", "..."}));
    TRasterCanvas thirdCanvas(&engine, third.get(), static_cast<const uint8_t*>(nullptr));
    ASSERT_EQ(DrawGlow(&thirdCanvas, mono.get(), TPoint{1, 1}, TPoint{0, 0}, static_cast<int32_t>(kFontNoColour), 0, 1),
              0);
    EXPECT_EQ(GetPixel(third.get(), 1, 0), edge);
}

TEST(DrawGlow, TwoOverlappingContributionsComposeBeforeRounding)
{
    // Two mask pixels of value 100 (A = 200) side by side, radius 2 (n = 2).
    // The cell two rows above the left one is reached by kernel cell (0, 2)
    // of the left pixel and (1, 2) of the right one:
    //   b1 = 122 x 200 / 2 = 12200, b2 = 71 x 200 / 2 = 7100,
    //   W = 65025 (1 - (1 - 12200 / 65025) (1 - 7100 / 65025)) = 17967.9 -> 17968,
    //   b = (17968 + 70 + 127) >> 8 = 70.
    // Rounding each contribution first would give 48 and 28, screened to 71.
    for (int32_t format : {kFormatGray8, kFormatTtrrggbb}) {
        TestCanvasEngine engine;
        int32_t status = 0;
        GlyphBitmapPtr target(BitmapCreate(&status, format, 7, 5, 0, nullptr));
        TRasterCanvas canvas(&engine, target.get(), static_cast<const uint8_t*>(nullptr));
        GlyphBitmapPtr mask(MaskFromRows({".."}));
        SetPixel(mask.get(), 0, 0, 100, kPixelStore);
        SetPixel(mask.get(), 1, 0, 100, kPixelStore);
        // The mask starts at (2, 2), so its pixels lie at (2, 2) and (3, 2), and the checked cell
        // is (2, 0).
        ASSERT_EQ(DrawGlow(&canvas, mask.get(), TPoint{2, 2}, TPoint{0, 0}, static_cast<int32_t>(kFontNoColour),
                           0x00112233, 2),
                  0);
        const TGlowKernel* kernel = engine.glowKernel;
        // Pins the two kernel bytes on which the arithmetic above rests, so a changed kernel fails
        // here and not as a puzzling pixel value. The real offsets point upwards and left; the
        // kernel's symmetry lets them be read as (0, 2) and (1, 2).
        ASSERT_EQ(K(kernel, 0, 2), 122);
        ASSERT_EQ(K(kernel, 1, 2), 71);
        EXPECT_EQ(GetPixel(target.get(), 2, 0), format == kFormatGray8 ? 70u : (255u - 70) << 24 | 0x112233)
            << "format " << format;
    }
}

// Draws a solid square at large radii, looks for a glow that is brightest beside the square and
// fades to nothing, and then repeats the draw on a smaller target to check clipping.
TEST(DrawGlow, EveryRadiusGlowsAroundASolidMaskAndFadesAway)
{
    constexpr int32_t kSide = 20;
    const int32_t radii[] = {30, 31, 32, 50, 100};
    for (int32_t r : radii) {
        // The mask at (r + 1, r + 1): one pixel beyond the glow's reach on
        // every side.
        const int32_t size = kSide + 2 * r + 2;
        const int32_t first = r + 1;
        const int32_t last = r + kSide;
        const int32_t middle = r + 1 + kSide / 2;
        TestCanvasEngine engine;
        int32_t status = 0;
        GlyphBitmapPtr target(BitmapCreate(&status, kFormatGray8, size, size, 0, nullptr));
        TRasterCanvas canvas(&engine, target.get(), static_cast<const uint8_t*>(nullptr));
        GlyphBitmapPtr mask(MaskFromRows(std::vector<std::string>(kSide, std::string(kSide, '#'))));
        ASSERT_EQ(DrawGlow(&canvas, mask.get(), TPoint{first, first}, TPoint{0, 0}, static_cast<int32_t>(kFontNoColour),
                           0, r),
                  0);
        const TBitmap* t = target.get();
        // The cell touching the middle of the mask's right side. No cell outside the mask may be
        // brighter.
        const uint32_t near = GetPixel(t, last + 1, middle);
        EXPECT_GT(near, 0u) << "radius " << r;
        uint32_t brightest = 0;
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x)
                if (x < first || x > last || y < first || y > last)
                    brightest = std::max(brightest, GetPixel(t, x, y));
        EXPECT_EQ(brightest, near) << "radius " << r;
        // Away from the glyph along the axis and along the diagonal.
        for (int32_t d = 2; d <= r + 1; ++d) {
            EXPECT_LE(GetPixel(t, last + d, middle), GetPixel(t, last + d - 1, middle))
                << "radius " << r << " axis " << d;
            EXPECT_LE(GetPixel(t, last + d, last + d), GetPixel(t, last + d - 1, last + d - 1))
                << "radius " << r << " diagonal " << d;
        }
        EXPECT_LT(GetPixel(t, last + r / 2, middle), near) << "radius " << r;
        EXPECT_EQ(GetPixel(t, last + r + 1, middle), 0u) << "radius " << r;

        // A target holding only the lower right quarter gets the same cells.
        const int32_t cut = middle;
        // Pixel (0, 0) of this target stands for (cut, cut) of the large one. The mask then starts
        // at -10 on both axes, so much of it lies off the target, and those pixels must still add
        // their glow.
        GlyphBitmapPtr quarter(BitmapCreate(&status, kFormatGray8, size - cut, size - cut, 0, nullptr));
        TRasterCanvas quarterCanvas(&engine, quarter.get(), static_cast<const uint8_t*>(nullptr));
        ASSERT_EQ(DrawGlow(&quarterCanvas, mask.get(), TPoint{first - cut - 2, first - cut}, TPoint{2, 0},
                           static_cast<int32_t>(kFontNoColour), 0, r),
                  0);
        // Counts differing cells and checks once, which keeps a clipping error from printing
        // thousands of failures.
        int32_t differing = 0;
        for (int32_t y = 0; y < size - cut; ++y)
            for (int32_t x = 0; x < size - cut; ++x)
                differing += GetPixel(quarter.get(), x, y) != GetPixel(t, x + cut, y + cut) ? 1 : 0;
        EXPECT_EQ(differing, 0) << "radius " << r;
    }
}

// Feeds DrawGlow targets and radii that it must refuse. A stride of 18 is valid for four 32-bit
// pixels but is no multiple of 4. Radii 0 and 101 give kStatusUnsupported here, whereas
// CreateGlowKernel answers kStatusInvalidArgument for them.
TEST(DrawGlow, OtherTargetsStridesAndRadiiAnswerUnsupported)
{
    TestCanvasEngine engine;
    GlyphBitmapPtr mask(MaskFromRows({"#"}));
    struct {
        int32_t format, width, stride, radius;
    } cases[] = {
        {kFormatRgb565, 4, 0, 1},    {kFormatMono, 4, 0, 1},  {kFormatPremultipliedArgb, 4, 0, 1},
        {kFormatTtrrggbb, 4, 18, 1}, {kFormatArgb, 4, 18, 1}, {kFormatGray8, 4, 0, 0},
        {kFormatGray8, 4, 0, 101},
    };
    for (const auto& c : cases) {
        int32_t status = 0;
        GlyphBitmapPtr target(BitmapCreate(&status, c.format, c.width, 4, c.stride, nullptr));
        ASSERT_NE(target, nullptr);
        const int32_t bytes = BitmapDataBytes(target.get());
        // A copy of the bytes before the call shows that a refusal comes before anything is
        // written.
        std::vector<uint8_t> before(target->pixels, target->pixels + bytes);
        TRasterCanvas canvas(&engine, target.get(), static_cast<const uint8_t*>(nullptr));
        EXPECT_EQ(DrawGlow(&canvas, mask.get(), TPoint{1, 1}, TPoint{0, 0}, 0, 0, c.radius), kStatusUnsupported)
            << "format " << c.format << " stride " << c.stride << " radius " << c.radius;
        EXPECT_EQ(std::vector<uint8_t>(target->pixels, target->pixels + bytes), before);
    }
}

} // namespace
