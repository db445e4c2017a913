// The blend kernels against the reference of BlendReference.h: every
// source value under every source alpha over sets of destinations and
// global alphas at one width, widths 1 to 33 on sampled pixels, and the
// frame's row orders; the vector forms on every backend built.
#include "BlendKernels.h"

#include "BlendReference.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

using namespace rastertest;
using blendref::Rule;

namespace {

// Sanitizer and emulator builds sweep every 13th source value.
#if defined(RASTER_SWEEP_SAMPLED)
constexpr uint32_t kSweepStep = 13;
#else
// Runs the scalar and vector blend kernels over generated pixels and compares the output with the
// rules in blendref. kKernels ties each 32-bit rule to its entry points, and runScalar and
// runVector hide the difference between kernels with and without a global alpha. The scalar form
// is checked once, then the vector form is checked again under each backend from builtBackends(),
// inside a BackendScope. Vector expectations for the 32-bit kernels also depend on whether a pixel
// lies in the row's tail, so those checks track the column. This step thins the sweeps; at 1 no
// source value is skipped.
constexpr uint32_t kSweepStep = 1;
#endif

using Plain = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t);
using Global = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t, uint32_t);

// One row of the kernel table. The global flag says which scalar pointer is set, and the other one
// is null. Both vector pointers may be null, so hasVector has to be asked before runVector is
// called.
struct Kernel32 {
    const char* name;
    Rule rule;
    bool global;
    Plain scalarPlain;
    Global scalarGlobal;
    Plain vectorPlain;
    Global vectorGlobal;
};

// Two rows have no vector pointer. BlendARGBPMA2XRGB is still tested in vector form, through the
// global kernel, while BlendGblARGBPMA2ARGB is tested in scalar form only.
const Kernel32 kKernels[] = {
    {"BlendARGB8888", Rule::Argb8888, false, RasterBlendARGB8888C, nullptr, RasterBlendARGB8888_neon, nullptr},
    {"BlendGlobalARGB8888", Rule::GlobalArgb8888, true, nullptr, RasterBlendGlobalARGB8888C, nullptr,
     RasterBlendGlobalARGB8888_neon},
    {"BlendGlobalOnlyARGB8888", Rule::GlobalOnlyArgb8888, true, nullptr, RasterBlendGlobalOnlyARGB8888C, nullptr,
     RasterBlendGlobalOnlyARGB8888_neon},
    {"BlendARGB8888Pre", Rule::Argb8888Pre, false, RasterBlendARGB8888PreC, nullptr, RasterBlendARGB8888Pre_neon,
     nullptr},
    {"BlendGlobalARGB8888Pre", Rule::GlobalArgb8888Pre, true, nullptr, RasterBlendGlobalARGB8888PreC, nullptr,
     RasterBlendGlobalARGB8888Pre_neon},
    {"BlendGlobalOnlyARGB8888Pre", Rule::GlobalOnlyArgb8888Pre, true, nullptr, RasterBlendGlobalOnlyARGB8888PreC,
     nullptr, RasterBlendGlobalOnlyARGB8888Pre_neon},
    {"BlendARGBPMA2XRGB", Rule::ArgbPma2Xrgb, false, RasterBlendARGBPMA2XRGBC, nullptr, nullptr, nullptr},
    {"BlendGblARGBPMA2XRGB", Rule::GblArgbPma2Xrgb, true, nullptr, RasterBlendGblARGBPMA2XRGBC, nullptr,
     RasterBlendGblARGBPMA2XRGB_neon},
    {"BlendARGBPMA2ARGB", Rule::ArgbPma2Argb, false, RasterBlendARGBPMA2ARGBC, nullptr, RasterBlendARGBPMA2ARGB_neon,
     nullptr},
    {"BlendGblARGBPMA2ARGB", Rule::GblArgbPma2Argb, true, nullptr, RasterBlendGblARGBPMA2ARGBC, nullptr, nullptr},
};

// Destinations: transparent, opaque white, opaque and translucent colours,
// premultiplied and not, and one whose colour exceeds its alpha.
const uint32_t kDestinations[] = {0x00000000, 0xFFFFFFFF, 0xFF102030, 0x80402010, 0x01010101, 0x7F3F7F00, 0x20FF80C0};
// Both ends, their neighbours and the two values around the middle are here, where rounding and
// special cases are most likely to show.
const uint32_t kGlobalAlphas[] = {0, 1, 64, 127, 128, 200, 254, 255};

// Every channel value under every alpha: red takes the value, green its
// complement, blue a third pattern.
uint32_t sweepPixel(uint32_t index)
{
    // The index must stay below 65536 for the alpha to fit its byte. Index 0x8010 gives alpha 128
    // and value 16, so red is 16, green 239 and blue 197: 0x8010EFC5. As 7 is odd, blue also takes
    // each of the 256 values once per alpha.
    const uint32_t a = index >> 8, v = index & 255;
    return a << 24 | v << 16 | (255 - v) << 8 | ((v * 7 + 85) & 255);
}

void runScalar(const Kernel32& k, const uint32_t* src, int32_t srcStride, uint32_t w, uint32_t h, uint32_t* dst,
               int32_t dstStride, uint32_t c)
{
    // A kernel without a global alpha has no parameter for c, so the value is dropped here.
    if (k.global)
        k.scalarGlobal(src, srcStride, w, h, dst, dstStride, c);
    else
        k.scalarPlain(src, srcStride, w, h, dst, dstStride);
}

// The premultiplied-to-XRGB vector kernel without a global alpha is the
// global one at 255.
bool hasVector(const Kernel32& k)
{
    // The last test is needed because that rule's row holds two null vector pointers and yet
    // runVector can serve it.
    return k.vectorPlain != nullptr || k.vectorGlobal != nullptr || k.rule == Rule::ArgbPma2Xrgb;
}

void runVector(const Kernel32& k, const uint32_t* src, int32_t srcStride, uint32_t w, uint32_t h, uint32_t* dst,
               int32_t dstStride, uint32_t c)
{
    // This case must come before the other two: its row is not global and its vectorPlain is null,
    // so falling through would call a null pointer. The caller's c is ignored in favour of 255.
    if (k.rule == Rule::ArgbPma2Xrgb)
        RasterBlendGblARGBPMA2XRGB_neon(src, srcStride, w, h, dst, dstStride, 255);
    else if (k.global)
        k.vectorGlobal(src, srcStride, w, h, dst, dstStride, c);
    else
        k.vectorPlain(src, srcStride, w, h, dst, dstStride);
}

std::vector<uint32_t> alphasOf(const Kernel32& k)
{
    // Without a global alpha one pass is enough; the list still has one entry so that the loops
    // over c run once.
    if (!k.global)
        return {255};
    return {std::begin(kGlobalAlphas), std::end(kGlobalAlphas)};
}

TEST(BlendKernels, EverySourceValueAndAlphaAtOneWidth)
{
    // 253 pixels a row: 31 groups and a tail of 5.
    const uint32_t width = 253;
    std::vector<uint32_t> sources;
    for (uint32_t i = 0; i < 65536; i += kSweepStep)
        sources.push_back(sweepPixel(i));
    // Fills up the last row so that the source is a whole number of rows. With a step of 1, the
    // 65536 values fill 259 rows and leave 9 over, so 244 more are added and the height is 260.
    while (sources.size() % width != 0)
        sources.push_back(sweepPixel(uint32_t(sources.size() * 31 % 65536)));
    const uint32_t height = uint32_t(sources.size() / width);
    for (const Kernel32& k : kKernels) {
        for (uint32_t dstPixel : kDestinations) {
            for (uint32_t c : alphasOf(k)) {
                // A destination of one colour lets the expected value be worked out from the
                // source pixel alone, without keeping a copy of what was there before.
                std::vector<uint32_t> dst(sources.size(), dstPixel);
                runScalar(k, sources.data(), width, width, height, dst.data(), width, c);
                for (size_t i = 0; i < dst.size(); ++i)
                    ASSERT_EQ(dst[i], blendref::scalarRule(k.rule, sources[i], dstPixel, c))
                        << k.name << " scalar src " << std::hex << sources[i] << " dst " << dstPixel << " c "
                        << std::dec << c;
                if (!hasVector(k))
                    continue;
                for (const std::string& backend : builtBackends()) {
                    BackendScope scope(backend);
                    // Asserted so that a backend that could not be selected fails the test instead
                    // of its results being taken from another one.
                    ASSERT_TRUE(scope.ok());
                    std::vector<uint32_t> out(sources.size(), dstPixel);
                    runVector(k, sources.data(), width, width, height, out.data(), width, c);
                    // Rows have no padding, so i % width is the column. In a row of 253, columns
                    // 248 to 252 are the tail.
                    for (size_t i = 0; i < out.size(); ++i)
                        ASSERT_EQ(out[i], blendref::vectorRule(k.rule, sources[i], dstPixel, c,
                                                               blendref::inTail(uint32_t(i % width), width)))
                            << k.name << " " << backend << " src " << std::hex << sources[i] << " dst " << dstPixel
                            << " c " << std::dec << c << " x " << i % width;
                }
            }
        }
    }
}

TEST(BlendKernels, WidthsOneToThirtyThreeOnSampledPixels)
{
    // The 5 extra pixels after each row show whether a kernel writes past the width. Three rows
    // also show whether the stride is followed.
    const uint32_t height = 3, pad = 5;
    // These widths cover rows with no full group of eight, rows of one to four groups, and each
    // tail length from 0 to 7.
    for (uint32_t width = 1; width <= 33; ++width) {
        const uint32_t stride = width + pad;
        std::vector<uint32_t> src(stride * height), under(stride * height);
        // The second argument differs between source and destination and changes with the width,
        // so the two are not filled from the same call. The bytes are then copied into the word
        // vectors, which keeps the pixel storage properly typed.
        std::vector<uint8_t> a = patterned(src.size() * 4, width), b = patterned(under.size() * 4, width + 100);
        std::memcpy(src.data(), a.data(), a.size());
        std::memcpy(under.data(), b.data(), b.size());
        for (const Kernel32& k : kKernels) {
            for (uint32_t c : alphasOf(k)) {
                std::vector<uint32_t> dst = under;
                runScalar(k, src.data(), stride, width, height, dst.data(), stride, c);
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < stride; ++x) {
                        const size_t i = y * stride + x;
                        // Pixels beyond the width must still hold what the destination held before
                        // the call.
                        const uint32_t want = x < width ? blendref::scalarRule(k.rule, src[i], under[i], c) : under[i];
                        ASSERT_EQ(dst[i], want) << k.name << " width " << width << " x " << x << " y " << y;
                    }
                if (!hasVector(k))
                    continue;
                for (const std::string& backend : builtBackends()) {
                    BackendScope scope(backend);
                    std::vector<uint32_t> out = under;
                    runVector(k, src.data(), stride, width, height, out.data(), stride, c);
                    for (uint32_t y = 0; y < height; ++y)
                        for (uint32_t x = 0; x < stride; ++x) {
                            const size_t i = y * stride + x;
                            // The column x, not the index i, decides whether the tail rule
                            // applies, because the stride here is wider than the row.
                            const uint32_t want = x < width ? blendref::vectorRule(k.rule, src[i], under[i], c,
                                                                                   blendref::inTail(x, width))
                                                            : under[i];
                            ASSERT_EQ(out[i], want)
                                << k.name << " " << backend << " width " << width << " x " << x << " y " << y;
                        }
                }
            }
        }
    }
}

TEST(BlendKernels, Rgb565EveryPairOfChannelValues)
{
    // Sources and destinations walk every 6-bit green and every 5-bit red
    // and blue value against each other; widths 1 to 33 on the same pixels.
    std::vector<uint16_t> src, under;
    for (uint32_t i = 0; i < 65536; i += kSweepStep) {
        src.push_back(static_cast<uint16_t>(i));
        // The multiplication scatters the destination values so that they do not simply follow the
        // source; index 1 gives 5062. The largest product, 65535 * 40503, still fits in 32 bits
        // before the shift.
        under.push_back(static_cast<uint16_t>(i * 40503u >> 3));
    }
    for (uint32_t c : kGlobalAlphas) {
        std::vector<uint16_t> dst = under;
        // The whole set is passed as a single row, so its length serves as both width and stride.
        RasterBlendGlobalOnlyRGB565C(src.data(), int32_t(src.size()), uint32_t(src.size()), 1, dst.data(),
                                     int32_t(src.size()), c);
        // One reference serves the scalar and the vector form alike, with no tail argument, so
        // this format must give the same bytes from both at any width.
        for (size_t i = 0; i < src.size(); ++i)
            ASSERT_EQ(dst[i], blendref::rgb565Rule(src[i], under[i], c)) << i << " c " << c;
        for (const std::string& backend : builtBackends()) {
            BackendScope scope(backend);
            for (uint32_t width : {uint32_t(src.size()), 1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u}) {
                std::vector<uint16_t> out = under;
                // The full width needs only one row. The narrow widths take three rows packed
                // without gaps, so width 33 covers the first 99 pixels.
                const uint32_t rows = width == src.size() ? 1 : 3;
                RasterBlendGlobalOnlyRGB565_neon(src.data(), int32_t(width), width, rows, out.data(), int32_t(width),
                                                 c);
                for (size_t i = 0; i < src.size(); ++i) {
                    // Whatever lies after the last row must be unchanged, which catches a vector
                    // store that runs past the end.
                    const uint16_t want =
                        i < size_t(width) * rows ? blendref::rgb565Rule(src[i], under[i], c) : under[i];
                    ASSERT_EQ(out[i], want) << backend << " width " << width << " " << i << " c " << c;
                }
            }
        }
    }
}

TEST(BlendKernels, FillBlendEveryColourValueAndAlpha)
{
    // 37 is no multiple of 4, 8 or 16, so a kernel working in groups of those sizes also has
    // leftover pixels to handle.
    const uint32_t width = 37;
    // The coarse step of 17 still reaches both ends, since 255 is 15 * 17.
    for (uint32_t c = 0; c < 256; c += (kSweepStep == 1 ? 1 : 17)) {
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t colour = 0xFF000000u | v << 16 | (255 - v) << 8 | ((v * 7 + 85) & 255);
            std::vector<uint32_t> under(width);
            // The 7 is the length of kDestinations and has to follow it. The exclusive or makes
            // repeats of one entry differ: x = 0 gives 0 and x = 7 gives 0x38.
            for (uint32_t x = 0; x < width; ++x)
                under[x] = kDestinations[x % 7] ^ (x << 3);
            // A copy for the scalar run; under itself stays unchanged as the input to both
            // references.
            std::vector<uint32_t> dst = under;
            RasterFillBlendGlbXRGB8888C(dst.data(), int32_t(width), width, 1, c, colour);
            for (uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(dst[x], blendref::fillBlendScalar(colour, under[x], c)) << "c " << c << " v " << v;
            for (const std::string& backend : builtBackends()) {
                BackendScope scope(backend);
                std::vector<uint32_t> out = under;
                // The argument order differs from the scalar form above: the colour comes first
                // here and last there. Both are plain integers next to c, so care is needed when
                // copying a call.
                RasterFillBlendGlbXRGB8888_neon(colour, out.data(), int32_t(width), width, 1, c);
                for (uint32_t x = 0; x < width; ++x)
                    ASSERT_EQ(out[x], blendref::fillBlendVector(colour, under[x], c))
                        << backend << " c " << c << " v " << v;
            }
        }
    }
}

// Cases the rules single out: opaque and transparent sources, the ends of
// the global alpha, the roundings where scalar and vector differ.
TEST(BlendKernels, NamedCases)
{
    // The vector flag is looked at only for Rule::Argb8888, and c only for
    // Rule::GlobalOnlyArgb8888. A case for another rule needs its own branch in the loop below, or
    // it would run as RasterBlendARGB8888PreC.
    struct Case {
        const char* what;
        Rule rule;
        bool vector;
        uint32_t src, dst, c, want;
    };
    const Case cases[] = {
        {"opaque white over anything, scalar", Rule::Argb8888, false, 0xFFFFFFFF, 0x12345678, 255, 0xFFFFFFFF},
        {"opaque white over anything, vector", Rule::Argb8888, true, 0xFFFFFFFF, 0x12345678, 255, 0xFFFFFFFF},
        {"transparent over transparent", Rule::Argb8888, false, 0x00FFFFFF, 0x00123456, 255, 0},
        {"alpha 171 over transparent keeps 255", Rule::Argb8888, true, 0xABFFFFFF, 0x00000000, 255, 0xABFFFFFF},
        {"global only, c 0, opaque destination", Rule::GlobalOnlyArgb8888, false, 0x80FFFFFF, 0xFF102030, 0,
         0xFF102030},
        {"pre: destination 1 under alpha 127 adds 1", Rule::Argb8888Pre, false, 0x7F000000, 0x01010101, 255,
         0x80010101},
        {"pre: colour over its alpha saturates", Rule::Argb8888Pre, false, 0x10FFFFFF, 0xFFFFFFFF, 255, 0xFFFFFFFF},
    };
    for (const Case& k : cases) {
        uint32_t s[1] = {k.src}, d[1] = {k.dst};
        if (k.rule == Rule::Argb8888)
            (k.vector ? RasterBlendARGB8888_neon : RasterBlendARGB8888C)(s, 1, 1, 1, d, 1);
        else if (k.rule == Rule::GlobalOnlyArgb8888)
            RasterBlendGlobalOnlyARGB8888C(s, 1, 1, 1, d, 1, k.c);
        else
            RasterBlendARGB8888PreC(s, 1, 1, 1, d, 1);
        // An expectation rather than an assertion, so one wrong case does not hide the ones after
        // it.
        EXPECT_EQ(d[0], k.want) << k.what;
    }
    // The vector tail adds nothing where the scalar operation adds 1.
    uint32_t s[1] = {0x7F000000}, d[1] = {0x01010101};
    // A width of 1 makes the only pixel a tail pixel. The destination's share is 1 * (255 - 127) /
    // 255, just over one half, so the rounding alone decides between 0x7F and 0x80 in the alpha.
    RasterBlendARGB8888Pre_neon(s, 1, 1, 1, d, 1);
    EXPECT_EQ(d[0], 0x7F000000u);
    // RGB565 at 255 copies the source, at 0 leaves the destination.
    uint16_t s16[9] = {0xF81F, 0x07E0, 0x1234, 0xFFFF, 0, 0xABCD, 0x8000, 0x0001, 0x7BEF};
    // Nine pixels make one group of eight and one leftover, so both paths of a grouped kernel are
    // run.
    for (auto fn : {RasterBlendGlobalOnlyRGB565C, RasterBlendGlobalOnlyRGB565_neon}) {
        uint16_t d16[9] = {0, 0xFFFF, 0x4321, 0, 0xFFFF, 0x5432, 0x0001, 0x8000, 0x8410};
        const std::vector<uint16_t> before(d16, d16 + 9);
        // The call at 0 comes first because the one at 255 overwrites the destination that is
        // compared with the saved copy.
        fn(s16, 9, 9, 1, d16, 9, 0);
        EXPECT_EQ(std::vector<uint16_t>(d16, d16 + 9), before);
        fn(s16, 9, 9, 1, d16, 9, 255);
        EXPECT_EQ(std::vector<uint16_t>(d16, d16 + 9), std::vector<uint16_t>(s16, s16 + 9));
    }
    // The fill-blend: c 0 leaves the destination, c 255 writes the colour.
    for (bool vector : {false, true}) {
        uint32_t d32[3] = {0x11223344, 0x00000000, 0xFFFFFFFF};
        if (vector)
            RasterFillBlendGlbXRGB8888_neon(0xFF102030, d32, 3, 3, 1, 0);
        else
            RasterFillBlendGlbXRGB8888C(d32, 3, 3, 1, 0, 0xFF102030);
        // Compared in full, so at c 0 the top byte must survive as well as the colour.
        EXPECT_EQ(d32[0], 0x11223344u);
        if (vector)
            RasterFillBlendGlbXRGB8888_neon(0xFF102030, d32, 3, 3, 1, 255);
        else
            RasterFillBlendGlbXRGB8888C(d32, 3, 3, 1, 255, 0xFF102030);
        for (uint32_t p : d32)
            EXPECT_EQ(p & 0x00FFFFFF, 0x102030u);
    }
}

// Row orders: a flipped source, both strides negative, and a destination a
// pixel after its source in one buffer, which must come out as with
// separate buffers.
TEST(BlendKernels, FrameOrdersFlipAndOverlap)
{
    // A width of 19 gives two groups of eight and a tail of 3.
    const uint32_t w = 19, h = 4;
    std::vector<uint8_t> a = patterned(w * h * 4, 71), b = patterned(w * h * 4, 72);
    std::vector<uint32_t> src(w * h), under(w * h);
    std::memcpy(src.data(), a.data(), a.size());
    std::memcpy(under.data(), b.data(), b.size());
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        for (const Kernel32& k : kKernels) {
            // Only the global kernels see this value: runScalar and runVector drop it for the
            // others, or pass 255 in the premultiplied-to-XRGB case.
            const uint32_t c = 200;
            auto run = [&](bool vector, const uint32_t* s, int32_t ss, uint32_t* d, int32_t ds) {
                if (vector)
                    runVector(k, s, ss, w, h, d, ds, c);
                else
                    runScalar(k, s, ss, w, h, d, ds, c);
            };
            for (bool vector : {false, true}) {
                if (vector && !hasVector(k))
                    continue;
                // Source and destination have separate indices because a flip pairs different
                // rows, while the tail still depends only on the column.
                auto ref = [&](size_t si, size_t di, uint32_t x) {
                    return vector ? blendref::vectorRule(k.rule, src[si], under[di], c, blendref::inTail(x, w))
                                  : blendref::scalarRule(k.rule, src[si], under[di], c);
                };
                // Flipped: the last source row lands in the first row.
                std::vector<uint32_t> dst = under;
                // A negative stride goes with a pointer to the last row, from which the kernel
                // steps back. The width is cast before the minus sign because negating the
                // unsigned value would wrap. Destination row 0 then takes source row 3.
                run(vector, src.data() + (h - 1) * w, -int32_t(w), dst.data(), int32_t(w));
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        ASSERT_EQ(dst[y * w + x], ref((h - 1 - y) * w + x, y * w + x, x))
                            << k.name << " flipped " << vector;
                // Both negative: the same pairs of rows as both positive.
                dst = under;
                run(vector, src.data() + (h - 1) * w, -int32_t(w), dst.data() + (h - 1) * w, -int32_t(w));
                // Walking both images from the bottom up changes the order of the rows but not
                // which pixels meet, so the indices are equal.
                for (uint32_t i = 0; i < w * h; ++i)
                    ASSERT_EQ(dst[i], ref(i, i, i % w)) << k.name << " both negative " << vector;
                // In one buffer, the destination one pixel after the source,
                // and one pixel before it.
                for (int shift : {1, -1}) {
                    // The two spare words make room on either side: the source starts at 1 and the
                    // destination at 0 or 2. With 76 pixels the highest index used is 77, the last
                    // of the 78.
                    std::vector<uint32_t> buffer(w * h + 2);
                    const size_t srcAt = 1, dstAt = size_t(1 + shift);
                    std::vector<uint32_t> separateSrc = src, separateDst(w * h);
                    for (size_t i = 0; i < w * h; ++i)
                        buffer[srcAt + i] = src[i];
                    // This has to follow the loop that places the source, since the destination
                    // already holds most of those pixels when the kernel starts. For shift 1 its
                    // pixel i is source pixel i + 1, and the last one is 0.
                    for (size_t i = 0; i < w * h; ++i)
                        separateDst[i] = buffer[dstAt + i];
                    std::vector<uint32_t> wantOut = separateDst;
                    // The expected output comes from the same kernel on separate buffers, so this
                    // part tests only the effect of overlap; the values themselves were checked
                    // against the reference above.
                    run(vector, separateSrc.data(), int32_t(w), wantOut.data(), int32_t(w));
                    // The rows touch, so with shift 1 the last destination pixel of a row is the
                    // first source pixel of the next. The kernel must therefore get the order of
                    // rows right as well as the order within a row.
                    run(vector, buffer.data() + srcAt, int32_t(w), buffer.data() + dstAt, int32_t(w));
                    for (size_t i = 0; i < w * h; ++i)
                        ASSERT_EQ(buffer[dstAt + i], wantOut[i]) << k.name << " overlap " << shift << " " << vector;
                }
            }
        }
    }
}

} // namespace
