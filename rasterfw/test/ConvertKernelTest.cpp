// The conversion, stretch and rotation kernels against the reference of
// ConvertReference.h: every RGB565 value, every alpha under every colour
// value, every channel value at every dither position, widths 1 to 70 with
// padded strides and guard bytes, the frame's flipped and overlapping
// rows, the stretches over every size relation, the rotations of small
// sizes and their refusals; the vector forms on every backend built.
#include "ConvertKernels.h"

#include "ConvertReference.h"
#include "RasterTestSupport.h"

#include "rasterfw/Raster.h"

#include <gtest/gtest.h>

using namespace rastertest;

namespace {

// Sanitizer and emulator builds take every 7th width and size.
#if defined(RASTER_SWEEP_SAMPLED)
constexpr uint32_t kSizeStep = 7;
#else
// The sampled step of 7 visits widths 1, 8, 15 up to 64, which still meets every remainder modulo
// 8.
constexpr uint32_t kSizeStep = 1;
#endif

using Convert = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t);

// One kernel pair with its reference. Both forms share a signature, strides are counted in pixels
// rather than bytes, and `scalar` may be null where a conversion has a vector form only.
struct Conversion {
    const char* name;
    uint32_t srcBpp, dstBpp;
    Convert scalar;
    Convert vector;
    // The expected destination pixel of source pixel p at (x, y).
    uint32_t (*expected)(uint32_t p, uint32_t x, uint32_t y);
};

uint32_t widened(uint32_t p, uint32_t, uint32_t)
{
    return convertref::widen565(p);
}
// The reference takes the row before the column, so the arguments change places here.
uint32_t dithered(uint32_t p, uint32_t x, uint32_t y)
{
    return convertref::dither565(p, y, x);
}
uint32_t unpremultiplied(uint32_t p, uint32_t, uint32_t)
{
    return convertref::unpremultiply(p);
}
uint32_t opaque(uint32_t p, uint32_t, uint32_t)
{
    return p | 0xFF000000u;
}

// The tests pick entries by index (0 widens, 1 dithers, 2 un-premultiplies, 3 sets the alpha), so
// a new entry belongs at the end.
const Conversion kConversions[] = {
    {"RGB565 to ARGB8888", 2, 4, RasterRGB565ToARGB8888C, RasterRGB565ToARGB8888_neon, widened},
    {"ARGB8888 to RGB565 dithered", 4, 2, RasterARGB8888ToRGB565DitherC, RasterARGB8888ToRGB565Dither_neon, dithered},
    {"un-premultiply", 4, 4, RasterARGB8888PreToARGB8888C, RasterARGB8888PreToARGB8888_neon, unpremultiplied},
    {"XRGB8888 to ARGB8888", 4, 4, RasterXRGB8888ToARGB8888C, RasterXRGB8888ToARGB8888_neon, opaque},
};

// Fits the premultiply kernel, whose strides are unsigned, to the `Convert` signature. A negative
// stride would turn into a huge one in the casts, so this entry cannot serve in the flipped-row
// test.
void premultiplyAsConversion(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride)
{
    RasterPremultiplyARGB8888_neon(src, uint32_t(srcStride), width, height, dst, uint32_t(dstStride));
}
uint32_t premultiplied(uint32_t p, uint32_t, uint32_t)
{
    return convertref::premultiply(p);
}
// Kept out of `kConversions` because it has no scalar form; tests that want it name it explicitly.
const Conversion kPremultiply = {"premultiply", 4, 4, nullptr, premultiplyAsConversion, premultiplied};

// Runs the scalar form, then the vector form on each backend, on a source
// of `width` x `height` pixels whose rows are `srcStride` pixels apart,
// into a destination with `dstStride` and guard bytes around it; checks
// every destination pixel and every byte outside them.
void checkConversion(const Conversion& c, const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                     uint32_t srcPad, uint32_t dstPad)
{
    // `pixels` is packed, `width` to a row, and must hold at least width * height values; the
    // padding exists only in the buffers built here.
    const uint32_t srcStride = width + srcPad, dstStride = width + dstPad;
    std::vector<uint8_t> src(size_t(srcStride) * height * c.srcBpp);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            put(src, (size_t(y) * srcStride + x) * c.srcBpp, c.srcBpp, pixels[size_t(y) * width + x]);
    const size_t guard = 16;
    // The destination starts as a known pattern, with 16 guard bytes on either side. `expected`
    // below is a copy of it with only the row pixels replaced, so a byte written into the padding
    // or the guards shows up as a difference.
    const std::vector<uint8_t> start =
        patterned(size_t(dstStride) * height * c.dstBpp + 2 * guard, width * 31 + height);
    const auto check = [&](const std::vector<uint8_t>& out, const std::string& form) {
        std::vector<uint8_t> expected = start;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                put(expected, guard + (size_t(y) * dstStride + x) * c.dstBpp, c.dstBpp,
                    c.expected(pixels[size_t(y) * width + x], x, y));
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != expected[i]) {
                // A byte in the front guard is reported as pixel 0, since i - guard would wrap
                // round for it. One in the back guard gets a row number of at least `height`.
                const size_t pixel = (i < guard ? 0 : (i - guard) / c.dstBpp);
                ADD_FAILURE() << c.name << " " << form << " width " << width << " height " << height << " byte " << i
                              << " (row " << pixel / dstStride << ", column " << pixel % dstStride << ") is "
                              << int(out[i]) << ", expected " << int(expected[i]);
                // One report per form is enough: a broken kernel would otherwise print a line for
                // every wrong byte.
                return;
            }
    };
    if (c.scalar != nullptr) {
        std::vector<uint8_t> out = start;
        c.scalar(src.data(), int32_t(srcStride), width, height, out.data() + guard, int32_t(dstStride));
        check(out, "scalar");
    }
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        // A failed ASSERT returns from this function, so the remaining backends are not run for
        // this size.
        ASSERT_TRUE(scope.ok());
        // Each backend gets a fresh copy of the pattern, so the output of the form before it
        // cannot pass for its own.
        std::vector<uint8_t> out = start;
        c.vector(src.data(), int32_t(srcStride), width, height, out.data() + guard, int32_t(dstStride));
        check(out, backend);
    }
}

// Makes `n` repeatable pixels from a seed. Every pixel has a slot of four pattern bytes whatever
// its size; a two-byte pixel is read from the start of its slot.
std::vector<uint32_t> patternPixels(size_t n, uint32_t seed, uint32_t bpp)
{
    const std::vector<uint8_t> bytes = patterned(n * 4, seed);
    std::vector<uint32_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = get(bytes, i * 4, bpp);
    return out;
}

TEST(ConvertKernels, EveryRgb565Value)
{
    std::vector<uint32_t> all(65536);
    for (uint32_t v = 0; v < 65536; ++v)
        all[v] = v;
    // 256 rows of 256: whole groups; and 253-pixel rows for the tail.
    checkConversion(kConversions[0], all, 256, 256, 3, 5);
    // 253 * 259 = 65527 drops the last 9 values, which the 256-wide pass has already covered; 253
    // is 31 groups of eight and 5 pixels more.
    all.resize(253 * 259);
    checkConversion(kConversions[0], all, 253, 259, 0, 1);
}

TEST(ConvertKernels, EveryChannelValueAtEveryDitherPosition)
{
    // Column 4v + c, row r: red v, green its complement, blue a third
    // pattern, so that every value meets every (row, column) of the matrix.
    const uint32_t width = 1024 + 5, height = 8;
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Four neighbouring columns share one value, so it meets all four columns of the
            // matrix, and the 8 rows run through its rows twice. The 5 columns past 1024 start
            // again at values 0 and 1 and make the width uneven. In blue, the factor 7 is odd, so
            // v * 7 + 85 still takes each of the 256 values once.
            const uint32_t v = (x / 4) & 255;
            pixels[size_t(y) * width + x] = (y * 37u) << 24 | v << 16 | (255 - v) << 8 | ((v * 7 + 85) & 255);
        }
    checkConversion(kConversions[1], pixels, width, height, 2, 3);
}

TEST(ConvertKernels, EveryAlphaUnderEveryColourValue)
{
    // Alpha the row, red the column, green its complement, blue a third
    // pattern; 253 a row: groups and a tail.
    const uint32_t width = 253, height = 256;
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t a = 0; a < height; ++a)
        for (uint32_t x = 0; x < width; ++x) {
            // The colours move on by one with each row: column 250 holds 250 in row 0 and 10 in
            // row 16. Rows of low alpha carry many colours above their alpha, which is where
            // un-premultiplying has to saturate.
            const uint32_t v = (x + a) & 255;
            pixels[size_t(a) * width + x] = a << 24 | v << 16 | (255 - v) << 8 | ((v * 7 + 85) & 255);
        }
    // The three conversions read the same four-byte source, so one picture serves them all; the
    // paddings differ so that packed and padded rows both occur.
    checkConversion(kConversions[2], pixels, width, height, 0, 4);
    checkConversion(kPremultiply, pixels, width, height, 1, 0);
    checkConversion(kConversions[3], pixels, width, height, 3, 3);
}

TEST(ConvertKernels, WidthsOneToSeventyWithPaddedStrides)
{
    // The paddings follow the width, 0 to 2 pixels in the source and 0 to 3 in the destination,
    // and run through all 12 pairs in 12 successive widths: width 5 has 2 and 1. Three rows bring
    // the strides into play, one row does not.
    for (const Conversion& c : kConversions)
        for (uint32_t width = 1; width <= 70; width += kSizeStep)
            for (uint32_t height : {1u, 3u})
                checkConversion(c, patternPixels(size_t(width) * height, width * 7 + height, c.srcBpp), width, height,
                                width % 3, (width * 5) % 4);
    for (uint32_t width = 1; width <= 70; width += kSizeStep)
        checkConversion(kPremultiply, patternPixels(size_t(width) * 2, width, 4), width, 2, 1, 2);
}

// A single pixel whose result is written out as a number. These rows do not go through
// `convertref`, so they would also show a mistake in the reference itself.
struct Edge {
    const char* what;
    const Conversion* conversion;
    // x is the column and y the row, whereas the labels of the cases write positions as (row,
    // column): "(0, 3)" is x = 3, y = 0.
    uint32_t pixel, x, y, expected;
};

TEST(ConvertKernels, EdgeCases)
{
    // Some of the numbers: un-premultiplying 0x40 at alpha 0x80 is 64 * 255 / 128 = 127.5, rounded
    // up to 0x80; premultiplying 0x80 at alpha 0x80 is 128 * 128 / 255 = 64.25, so 0x40.
    const Edge cases[] = {
        {"white narrows to white", &kConversions[1], 0xFFFFFFFF, 2, 3, 0xFFFF},
        {"black narrows to black", &kConversions[1], 0xFF000000, 1, 1, 0x0000},
        {"red 8 gives red5 1 at d 0", &kConversions[1], 0xFF080000, 1, 0, 0x0800},
        {"red 7 gives red5 0 at (0, 1)", &kConversions[1], 0xFF070000, 1, 0, 0x0000},
        {"red 7 gives red5 0 at (3, 0)", &kConversions[1], 0xFF070000, 0, 3, 0x0000},
        {"red 7 gives red5 1 at (0, 3)", &kConversions[1], 0xFF070000, 3, 0, 0x0800},
        {"RGB565 red widens", &kConversions[0], 0xF800, 0, 0, 0xFFFF0000},
        {"RGB565 green widens", &kConversions[0], 0x07E0, 0, 0, 0xFF00FF00},
        {"half alpha doubles", &kConversions[2], 0x80404040, 0, 0, 0x80808080},
        {"alpha 0 gives 0", &kConversions[2], 0x00123456, 0, 0, 0x00000000},
        {"a colour above its alpha saturates", &kConversions[2], 0x10FF2010, 0, 0, 0x10FFFFFF},
        {"premultiply", &kPremultiply, 0x80FF8000, 0, 0, 0x80804000},
        {"XRGB gains its alpha", &kConversions[3], 0x00123456, 0, 0, 0xFF123456},
    };
    for (const Edge& e : cases) {
        // The pixel at (x, y) of a 4 x 4 source of it.
        const std::vector<uint32_t> pixels(16, e.pixel);
        // Both buffers have room for four bytes a pixel; a two-byte format uses the first half
        // only.
        std::vector<uint8_t> src(16 * 4), out(16 * 4, 0xAB);
        for (int i = 0; i < 16; ++i)
            put(src, size_t(i) * e.conversion->srcBpp, e.conversion->srcBpp, e.pixel);
        // The whole 4 x 4 image holds the same pixel, so the position read here decides which
        // dither entry the case tests.
        const size_t at = (size_t(e.y) * 4 + e.x) * e.conversion->dstBpp;
        if (e.conversion->scalar != nullptr) {
            e.conversion->scalar(src.data(), 4, 4, 4, out.data(), 4);
            EXPECT_EQ(get(out, at, e.conversion->dstBpp), e.expected) << e.what << " scalar";
        }
        for (const std::string& backend : builtBackends()) {
            BackendScope scope(backend);
            // Wipes the result of the form before, which would otherwise satisfy the check even if
            // this backend wrote nothing.
            std::fill(out.begin(), out.end(), 0xAB);
            e.conversion->vector(src.data(), 4, 4, 4, out.data(), 4);
            EXPECT_EQ(get(out, at, e.conversion->dstBpp), e.expected) << e.what << " " << backend;
        }
    }
}

// A flipped source (negative stride from its last row) and a source that
// overlaps its destination a few pixels behind or ahead, in one buffer,
// give what separate buffers give.
TEST(ConvertKernels, FlippedAndOverlappingRows)
{
    const uint32_t width = 37, height = 5, stride = 41;
    // Every conversion listed here needs a scalar form, as `forms` calls it without a null test,
    // and must accept a negative stride.
    for (const Conversion* c : {&kConversions[0], &kConversions[1], &kConversions[2]}) {
        const std::vector<uint32_t> pixels = patternPixels(size_t(width) * height, 77, c->srcBpp);
        std::vector<uint8_t> src(size_t(stride) * height * c->srcBpp);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                put(src, (size_t(y) * stride + x) * c->srcBpp, c->srcBpp, pixels[size_t(y) * width + x]);
        // Hands `run` the scalar kernel, then the vector kernel once per backend while that
        // backend's scope is alive. An ASSERT inside `run` ends that one call only, so the other
        // forms still get their turn.
        const auto forms = [&](auto run) {
            run(c->scalar, std::string("scalar"));
            for (const std::string& backend : builtBackends()) {
                BackendScope scope(backend);
                run(c->vector, backend);
            }
        };
        forms([&](Convert kernel, const std::string& form) {
            std::vector<uint8_t> out(size_t(stride) * height * c->dstBpp);
            // The flipped source starts at its last row, 4 * 41 pixels in, and a stride of -41
            // walks back to the first.
            const uint8_t* last = src.data() + size_t(stride) * (height - 1) * c->srcBpp;
            kernel(last, -int32_t(stride), width, height, out.data(), int32_t(stride));
            // Output row y comes from source row 4 - y, but the position given to `expected` is
            // that of the output, since the dither pattern follows the destination.
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    ASSERT_EQ(get(out, (size_t(y) * stride + x) * c->dstBpp, c->dstBpp),
                              c->expected(pixels[size_t(height - 1 - y) * width + x], x, y))
                        << c->name << " " << form << " flipped (" << x << ", " << y << ")";
        });
        // Overlap is tried only where both sides have the same pixel size, which in this list
        // leaves the un-premultiply with four bytes each; hence the plain 4 in the offsets below.
        if (c->srcBpp != c->dstBpp)
            continue;
        // Rows are 37 pixels at a stride of 41. A shift of 1 stays within the row's own padding,
        // while a shift of 9 makes an output row end at column 45 and so cover the first five
        // source pixels of the next row: the order of the rows then matters as well as the order
        // within a row.
        for (const uint32_t shift : {1u, 9u}) {
            forms([&](Convert kernel, const std::string& form) {
                std::vector<uint8_t> buffer(src.size() + shift * 4);
                std::copy(src.begin(), src.end(), buffer.begin());
                // The destination lies after the source, so pixel x lands on source pixel x +
                // shift. A plain forward pass would read back its own output; the kernel has to
                // read those pixels before it overwrites them.
                kernel(buffer.data(), int32_t(stride), width, height, buffer.data() + shift * 4, int32_t(stride));
                // The expected values come from `pixels`, because the call has overwritten part of
                // the source in `buffer`.
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        ASSERT_EQ(get(buffer, (size_t(y) * stride + x + shift) * 4, 4),
                                  c->expected(pixels[size_t(y) * width + x], x, y))
                            << c->name << " " << form << " shifted by " << shift << " (" << x << ", " << y << ")";
            });
            // The source ahead of its destination: the rows go forwards and
            // read pixels ahead of those they write, some groups before the
            // groups behind them are stored.
            forms([&](Convert kernel, const std::string& form) {
                std::vector<uint8_t> buffer(src.size() + shift * 4);
                std::copy(src.begin(), src.end(), buffer.begin() + shift * 4);
                // Now output row y covers the end of source row y - 1 when the shift is 9, so
                // going through the rows backwards would destroy pixels still to be read.
                kernel(buffer.data() + shift * 4, int32_t(stride), width, height, buffer.data(), int32_t(stride));
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        ASSERT_EQ(get(buffer, (size_t(y) * stride + x) * 4, 4),
                                  c->expected(pixels[size_t(y) * width + x], x, y))
                            << c->name << " " << form << " ahead by " << shift << " (" << x << ", " << y << ")";
            });
        }
    }
}

TEST(ConvertKernels, PremultiplyRefusals)
{
    const std::vector<uint32_t> src(64, 0x80FF8000);
    struct Refusal {
        const char* what;
        const void* src;
        uint32_t srcStride, width, height;
        bool nullDst;
        uint32_t dstStride;
    };
    // Each case breaks one condition and leaves the others valid. The sizes fit 64 words, so even
    // a call that went ahead would stay inside the buffers.
    const Refusal cases[] = {
        {"null source", nullptr, 8, 8, 8, false, 8},
        {"null destination", src.data(), 8, 8, 8, true, 8},
        {"zero width", src.data(), 8, 0, 8, false, 8},
        {"zero height", src.data(), 8, 8, 0, false, 8},
        {"source stride below the width", src.data(), 7, 8, 4, false, 8},
        {"destination stride below the width", src.data(), 8, 8, 4, false, 7},
    };
    for (const Refusal& r : cases) {
        // A refusal has to leave the destination as it was. In the null destination case `out` is
        // not passed at all, so what is tested there is that the call returns.
        std::vector<uint32_t> out(64, 0x12345678);
        RasterPremultiplyARGB8888_neon(r.src, r.srcStride, r.width, r.height, r.nullDst ? nullptr : out.data(),
                                       r.dstStride);
        EXPECT_EQ(out, std::vector<uint32_t>(64, 0x12345678)) << r.what;
    }
}

// Runs as long as a large frame, handed over as one run: every pixel takes
// its rule wherever the destination starts, in place too, and the words
// after the run stay as they were.
TEST(ConvertKernels, FrameSizedRuns)
{
    struct Run {
        const char* what;
        const Conversion* conversion;
        uint32_t width, height;
        // Has to be a multiple of 4, because the address is used as a pointer to 32-bit words.
        size_t dstOffset; // in bytes from a 64-byte boundary
        bool inPlace;
    };
    const Run cases[] = {
        {"XRGB 1920x1080 onto a boundary", &kConversions[3], 1920, 1080, 0, false},
        {"XRGB 1920x1080 a word past a boundary", &kConversions[3], 1920, 1080, 4, false},
        {"XRGB 1920x1080 seven words past a boundary", &kConversions[3], 1920, 1080, 28, false},
        {"XRGB 2049x1024 in place", &kConversions[3], 2049, 1024, 12, true},
        {"premultiply 1920x1080 onto a boundary", &kPremultiply, 1920, 1080, 0, false},
        {"premultiply 1920x1080 a word past a boundary", &kPremultiply, 1920, 1080, 4, false},
        {"premultiply 1920x1080 fifteen words past a boundary", &kPremultiply, 1920, 1080, 60, false},
        {"premultiply 2049x1024 in place", &kPremultiply, 2049, 1024, 12, true},
    };
    for (const Run& r : cases) {
        const size_t n = size_t(r.width) * r.height;
        const std::vector<uint32_t> pixels = patternPixels(n, r.width + r.height, 4);
        for (const std::string& backend : builtBackends()) {
            BackendScope scope(backend);
            // The 32 spare words cover the worst case: up to 60 bytes to reach a boundary and an
            // offset of up to 60 make 30 words, and one more holds the word checked after the run.
            std::vector<uint32_t> buffer(n + 32, 0x5A5A5A5A), source = pixels;
            auto* base = reinterpret_cast<uint8_t*>(buffer.data());
            // The outer remainder turns a step of 64 into 0 when the buffer already lies on a
            // boundary; an address 16 bytes past one moves on by 48.
            base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64 + r.dstOffset;
            auto* dst = reinterpret_cast<uint32_t*>(base);
            if (r.inPlace)
                std::copy(pixels.begin(), pixels.end(), dst);
            // In place, the kernel overwrites its own source, so the comparison below uses the
            // untouched `pixels`.
            const uint32_t* src = r.inPlace ? dst : source.data();
            // Both strides equal the width, so there is no padding between the rows and the frame
            // is one unbroken run.
            r.conversion->vector(src, int32_t(r.width), r.width, r.height, dst, int32_t(r.width));
            // n means that no wrong pixel was found. Stopping at the first keeps a bad kernel from
            // reporting some two million failures.
            size_t wrong = n;
            for (size_t i = 0; i < n && wrong == n; ++i)
                if (dst[i] != r.conversion->expected(pixels[i], uint32_t(i % r.width), uint32_t(i / r.width)))
                    wrong = i;
            EXPECT_EQ(wrong, n) << r.what << " " << backend << ": first wrong pixel";
            EXPECT_EQ(dst[n], 0x5A5A5A5Au) << r.what << " " << backend << ": the word after the run";
        }
    }
}

// Stretches ----------------------------------------------------------------

using Stretch = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t, uint32_t, uint32_t);

// A packed 32-bit picture whose content depends on the seed and the number of pixels alone, so a
// failing size can be repeated.
convertref::Picture picture(uint32_t width, uint32_t height, uint32_t seed)
{
    convertref::Picture p{width, height, patternPixels(size_t(width) * height, seed, 4)};
    return p;
}

// A 32-bit stretch into a destination with padded rows and guard bytes.
void checkStretch32(Stretch kernel, const std::string& form, const convertref::Picture& in, uint32_t dw, uint32_t dh)
{
    const uint32_t srcStride = in.width + 2, dstStride = dw + 3;
    // The source padding holds a value of its own, so a kernel that takes a right neighbour from
    // beyond the row's last pixel gives a wrong colour.
    std::vector<uint32_t> src(size_t(srcStride) * in.height, 0xDEADBEEF);
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            src[size_t(y) * srcStride + x] = in.at(x, y);
    const uint32_t guard = 4, fill = 0x5A5A5A5A;
    std::vector<uint32_t> out(size_t(dstStride) * dh + 2 * guard, fill);
    kernel(src.data(), int32_t(srcStride), in.width, in.height, out.data() + guard, int32_t(dstStride), dw, dh);
    const convertref::Picture expected = convertref::stretch32(in, dw, dh);
    for (size_t i = 0; i < out.size(); ++i) {
        // True for the pixels of the picture itself; the guards and the three padding words of
        // each row must still hold the fill. Testing i >= guard first keeps i - guard from
        // wrapping.
        const bool inside = i >= guard && i < guard + size_t(dstStride) * dh && (i - guard) % dstStride < dw;
        const uint32_t want =
            inside ? expected.at(uint32_t((i - guard) % dstStride), uint32_t((i - guard) / dstStride)) : fill;
        if (out[i] != want) {
            ADD_FAILURE() << form << " " << in.width << "x" << in.height << " to " << dw << "x" << dh << " word " << i
                          << std::hex << " is " << out[i] << ", expected " << want;
            return;
        }
    }
}

// Takes every pairing of source and destination sizes from 1 to 9, so each axis grows, shrinks and
// stays independently of the other. Sampled builds keep all widths but only the odd heights.
TEST(StretchKernels, EverySizeRelationOfSmallSizes)
{
    const uint32_t limit = 9;
    for (uint32_t sw = 1; sw <= limit; ++sw)
        for (uint32_t sh = 1; sh <= limit; sh += kSizeStep == 1 ? 1 : 2)
            for (uint32_t dw = 1; dw <= limit; ++dw)
                for (uint32_t dh = 1; dh <= limit; dh += kSizeStep == 1 ? 1 : 2) {
                    // The four sizes are single digits, so the seed differs for every combination.
                    const convertref::Picture in = picture(sw, sh, sw * 1000 + sh * 100 + dw * 10 + dh);
                    checkStretch32(RasterStretchC32, "scalar", in, dw, dh);
                    for (const std::string& backend : builtBackends()) {
                        BackendScope scope(backend);
                        checkStretch32(RasterStretch32_neon, backend, in, dw, dh);
                    }
                }
}

TEST(StretchKernels, LargerRatiosAndWideRows)
{
    struct Size {
        uint32_t sw, sh, dw, dh;
    };
    // Odd widths at a third and three times, and steps just off one, give
    // the row kernels whole groups, tails and runs of last pixels.
    const Size sizes[] = {{1, 1, 70, 3},   {1, 4, 33, 9},   {64, 48, 192, 108}, {192, 108, 64, 48},
                          {70, 5, 23, 2},  {23, 2, 70, 5},  {40, 30, 41, 17},   {3, 70, 67, 2},
                          {201, 9, 67, 4}, {67, 4, 201, 9}, {999, 3, 1000, 2},  {1000, 2, 999, 3}};
    // The list pairs most sizes with their reverse: 201 to 67 steps by 3 source pixels, 67 to 201
    // by a third, and 999 to 1000 by just under one.
    for (const Size& s : sizes) {
        const convertref::Picture in = picture(s.sw, s.sh, s.sw + s.dw);
        checkStretch32(RasterStretchC32, "scalar", in, s.dw, s.dh);
        for (const std::string& backend : builtBackends()) {
            BackendScope scope(backend);
            checkStretch32(RasterStretch32_neon, backend, in, s.dw, s.dh);
        }
    }
}

// A width shrunk by a whole ratio (2:1, 3:1, ...) steps by whole pixels,
// every right neighbour weighing 0, and a downscale stretches each row in
// parts from any column: every destination width 1 to 70 at each ratio,
// up to steps wider than a cache line, with the height shrunk, kept, shrunk
// by a whole ratio too, and grown.
TEST(StretchKernels, WholePixelStepsOverWidthsOneToSeventy)
{
    struct Heights {
        uint32_t sh, dh;
    };
    // At four bytes a pixel, a step of 16 is 64 bytes and a step of 17 is 68.
    const uint32_t ratios[] = {2, 3, 4, 5, 7, 16, 17};
    const Heights heights[] = {{9, 4}, {5, 5}, {6, 2}, {3, 7}};
    for (const uint32_t k : ratios)
        for (uint32_t dw = 1; dw <= 70; dw += kSizeStep)
            for (const Heights& h : heights) {
                // Multiplying the destination width by the ratio makes the step exactly k: 70
                // columns at 17:1 need a source 1190 wide.
                const convertref::Picture in = picture(dw * k, h.sh, k * 100 + dw);
                checkStretch32(RasterStretchC32, "scalar", in, dw, h.dh);
                for (const std::string& backend : builtBackends()) {
                    BackendScope scope(backend);
                    checkStretch32(RasterStretch32_neon, backend, in, dw, h.dh);
                }
            }
}

// Ratios whose step has a fraction of 1/2 to 1/16 pixel start a
// downscale's parts only at every 2nd to 16th column: odd source widths,
// destination widths up to 16 parts of 16 columns.
TEST(StretchKernels, DownscalesInPartsFromWholeColumns)
{
    // The step is from / to source pixels, and the source position is a whole pixel again after
    // every `to` columns: at 19:16 the step is 1 3/16, and column 16 starts exactly at source
    // pixel 19.
    struct Ratio {
        uint32_t from, to; // source and destination columns per unit
    };
    const Ratio ratios[] = {{3, 2}, {5, 4}, {9, 4}, {17, 8}, {33, 16}, {19, 16}};
    // The first eight multiples are all taken, then every seventh, as long as the destination is
    // at most 256 wide: at 19:16 that is 1 to 8 and 15 units, the last 240 columns.
    for (const Ratio& r : ratios)
        for (uint32_t units = 1; units * r.to <= 256; units += units < 8 ? 1 : 7)
            for (const uint32_t sh : {9u, 3u}) {
                const convertref::Picture in = picture(r.from * units, sh, r.from * 1000 + units);
                // Both heights shrink as well, 9 to 4 and 3 to 2, so these stay downscales on both
                // axes.
                const uint32_t dw = r.to * units, dh = sh == 9 ? 4 : 2;
                checkStretch32(RasterStretchC32, "scalar", in, dw, dh);
                for (const std::string& backend : builtBackends()) {
                    BackendScope scope(backend);
                    checkStretch32(RasterStretch32_neon, backend, in, dw, dh);
                }
            }
}

TEST(StretchKernels, TwoPixelsToFourAndOnePixelWide)
{
    const uint32_t p0 = 0x10204080, p1 = 0xF0E0C0A0;
    const uint32_t src[2] = {p0, p1};
    // A weight of 128 counts both pixels equally. The literal below pins the reference's own mix:
    // 0x10 and 0xF0 average to 0x80, 0x80 and 0xA0 to 0x90.
    const uint32_t half = convertref::mix(p0, p1, 128);
    EXPECT_EQ(half, 0x80808090u);
    const uint32_t column[3] = {0x11223344, 0x55667788, 0x99AABBCC};
    const auto both = [&](auto run) {
        run(RasterStretchC32, std::string("scalar"));
        for (const std::string& backend : builtBackends()) {
            BackendScope scope(backend);
            run(RasterStretch32_neon, backend);
        }
    };
    both([&](Stretch kernel, const std::string& form) {
        uint32_t out[4] = {};
        // Four columns from two step by half a pixel, through positions 0, 0.5, 1 and 1.5. The
        // last one has no right neighbour and takes p1 unmixed.
        kernel(src, 2, 2, 1, out, 4, 4, 1);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{p0, half, p1, p1})) << form;
        // One pixel a row: every column takes the row's pixel.
        std::vector<uint32_t> wide(size_t(37) * 3);
        // The rows are kept at three, so there is nothing to mix in either direction and output
        // row i / 37 is plain source pixel i / 37.
        kernel(column, 1, 1, 3, wide.data(), 37, 37, 3);
        for (size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ(wide[i], column[i / 37]) << form << " pixel " << i;
    });
}

// The two-byte counterpart of `checkStretch32`: the source is packed, while the destination has
// one padding pixel a row and two guard pixels at each end. The caller selects the backend, whose
// name serves only for the message here.
void checkStretch16(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, const std::string& backend)
{
    std::vector<uint16_t> in(size_t(sw) * sh);
    const std::vector<uint8_t> bytes = patterned(in.size() * 2, sw * 97 + sh * 13 + dw);
    // The pattern comes as bytes and is copied into the 16-bit pixels, which avoids reading the
    // byte buffer through a pointer of another type.
    std::memcpy(in.data(), bytes.data(), bytes.size());
    const uint32_t dstStride = dw + 1, guard = 2;
    std::vector<uint16_t> out(size_t(dstStride) * dh + 2 * guard, 0x5A5A);
    RasterStretch16_neon_zol(in.data(), int32_t(sw), sw, sh, out.data() + guard, int32_t(dstStride), dw, dh);
    const std::vector<uint16_t> expected = convertref::stretch16(in, sw, sh, dw, dh);
    for (size_t i = 0; i < out.size(); ++i) {
        const bool inside = i >= guard && i < guard + size_t(dstStride) * dh && (i - guard) % dstStride < dw;
        const uint16_t want =
            inside ? expected[((i - guard) / dstStride) * dw + (i - guard) % dstStride] : uint16_t(0x5A5A);
        if (out[i] != want) {
            ADD_FAILURE() << backend << " RGB565 " << sw << "x" << sh << " to " << dw << "x" << dh << " unit " << i
                          << std::hex << " is " << out[i] << ", expected " << want;
            return;
        }
    }
}

TEST(StretchKernels, Rgb565VectorStretchOverSmallSizes)
{
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        // Destination widths begin at 2 because a width of 1 goes to the scalar stretch, which the
        // next test covers; the heights take odd values only.
        for (uint32_t sw = 1; sw <= 9; ++sw)
            for (uint32_t sh = 1; sh <= 9; sh += 2)
                for (uint32_t dw = 2; dw <= 9; ++dw)
                    for (uint32_t dh = 1; dh <= 9; dh += 2)
                        checkStretch16(sw, sh, dw, dh, backend);
        checkStretch16(64, 48, 193, 108, backend);
        checkStretch16(193, 108, 64, 47, backend);
    }
}

TEST(StretchKernels, Rgb565VectorStretchRefusalsAndFallback)
{
    const uint16_t src[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    // Set up before the calls, so that it sees the line each refusal logs; the comparison below
    // fixes their number and order as well as their text.
    LogCapture capture;
    uint16_t out[8] = {};
    RasterStretch16_neon_zol(nullptr, 2, 2, 2, out, 4, 4, 2);
    RasterStretch16_neon_zol(src, 2, 2, 2, nullptr, 4, 4, 2);
    RasterStretch16_neon_zol(src, 2, 0, 2, out, 4, 4, 2);
    RasterStretch16_neon_zol(src, 2, 2, 2, out, 4, 4, 0);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 8), std::vector<uint16_t>(8, 0));
    EXPECT_EQ(failureLines(capture), (std::vector<std::string>{"Invalid buffers for RasterStretch16_neon_zol API",
                                                               "Invalid buffers for RasterStretch16_neon_zol API",
                                                               "Invalid parameters for RasterStretch16_neon_zol API",
                                                               "Invalid parameters for RasterStretch16_neon_zol API"}));
    // A one-pixel-wide destination: the scalar stretch's column.
    capture.clear();
    // Two rows of one pixel at a stride of 1, so both results are a single packed column.
    uint16_t narrow[2] = {}, scalar[2] = {};
    RasterStretch16_neon_zol(src, 2, 2, 2, narrow, 1, 1, 2);
    RasterStretchBltC16(src, 2, 0, 2, 2, scalar, 1, 0, 1, 2);
    EXPECT_EQ(std::vector<uint16_t>(narrow, narrow + 2), std::vector<uint16_t>(scalar, scalar + 2));
    // Asks only that the fallback line is present, so other lines in the log do not matter here.
    EXPECT_TRUE(capture.contains("Using non-optimized code to do stretch16"));
}

// Rotations ----------------------------------------------------------------

template <typename Pixel>
std::vector<Pixel> rotatedReference(const std::vector<Pixel>& src, uint32_t srcStride, uint32_t width, uint32_t height,
                                    int rot, std::vector<Pixel> out, uint32_t dstStride)
{
    // Works forwards, sending each source pixel to its place in the output. `out` comes in by
    // value as the starting picture, so padding and trailing pixels keep their fill and take part
    // in the comparison.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const convertref::Place at = convertref::rotated(x, y, width, height, rot);
            out[size_t(at.row) * dstStride + at.column] = src[size_t(y) * srcStride + x];
        }
    return out;
}

// `Pixel` has to be given by the caller, since it cannot be deduced from the kernels. They are
// separate template types because their argument orders differ: the scalar form takes the
// destination before the size, the vector form after it.
template <typename Pixel, typename Scalar, typename Vector>
void checkRotations(Scalar scalar, Vector vector)
{
    for (uint32_t width = 1; width <= 9; ++width)
        for (uint32_t height = 1; height <= 9; ++height)
            for (int rot = 1; rot <= 3; ++rot) {
                const uint32_t srcStride = width + 1;
                // A quarter turn swaps the sides: a 3 x 8 source becomes 8 wide and 3 high. A half
                // turn (rot 2) keeps them.
                const uint32_t outWidth = rot == 2 ? width : height, outHeight = rot == 2 ? height : width;
                const uint32_t dstStride = outWidth + 2;
                std::vector<Pixel> src(size_t(srcStride) * height);
                const std::vector<uint8_t> bytes = patterned(src.size() * sizeof(Pixel), width * 10 + height);
                std::memcpy(src.data(), bytes.data(), bytes.size());
                // Two padding pixels a row and three after the last row watch for stray writes.
                // For 16-bit pixels the fill is cut down to 0x5A5A.
                const std::vector<Pixel> start(size_t(dstStride) * outHeight + 3, Pixel(0x5A5A5A5A));
                const std::vector<Pixel> expected =
                    rotatedReference(src, srcStride, width, height, rot, start, dstStride);
                std::vector<Pixel> out = start;
                scalar(src.data(), int32_t(srcStride), out.data(), int32_t(dstStride), width, height, rot);
                ASSERT_EQ(out, expected) << "scalar " << width << "x" << height << " rot " << rot;
                for (const std::string& backend : builtBackends()) {
                    BackendScope scope(backend);
                    // A new capture for each call, so the lines compared below belong to this
                    // backend and size alone.
                    LogCapture capture;
                    out = start;
                    vector(src.data(), int32_t(srcStride), width, height, out.data(), int32_t(dstStride), rot);
                    ASSERT_EQ(out, expected) << backend << " " << width << "x" << height << " rot " << rot;
                    // A side below 4 must log exactly one fallback line, and larger sizes must log
                    // nothing. The pixels are right either way, so only the log shows which path
                    // was taken.
                    const std::vector<std::string> fallback =
                        width < 4 || height < 4 ? std::vector<std::string>{"Using non-optimized code to do rotation"}
                                                : std::vector<std::string>{};
                    EXPECT_EQ(failureLines(capture), fallback) << width << "x" << height;
                }
            }
}

TEST(RotateKernels, EveryRotationOfSizesOneToNine)
{
    checkRotations<uint32_t>(RasterRotateC32, RasterRotate32_neon_zol);
    checkRotations<uint16_t>(RasterRotateC16, RasterRotate16_neon_zol);
}

// Covers the scalar form, which returns without touching the output for a rotation outside 1 to 3;
// the vector form's answer to an unknown rotation is its log line, checked in the next test.
TEST(RotateKernels, OtherRotationsDoNothing)
{
    const uint32_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int rot : {0, 4, -1}) {
        uint32_t out[16] = {};
        RasterRotateC32(src, 4, out, 4, 4, 4, rot);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 16), std::vector<uint32_t>(16, 0)) << rot;
    }
}

TEST(RotateKernels, VectorRefusalsInOrder)
{
    std::vector<uint32_t> src(100, 7), out(100, 0);
    struct Refusal {
        const char* what;
        bool nullSrc;
        int32_t srcStride;
        uint32_t width, height;
        int32_t dstStride;
        int32_t rot;
        const char* line;
    };
    // Some cases break several conditions at once to fix which check comes first. The null buffer
    // case also has a short stride and rotation 9, yet only the buffer line may appear. In the
    // quarter turns, an output row holds `height` = 10 pixels, more than the stride of 8.
    const Refusal cases[] = {
        {"null buffer before the size", true, 1, 2, 2, 1, 9, "Invalid buffers RasterRotate32_neon_zol API"},
        {"source stride below the width", false, 5, 6, 4, 8, 1,
         "RasterRotate32_neon_zol API error, srcStride cannot be less than width"},
        {"the stride before the rotation", false, 5, 6, 4, 8, 9,
         "RasterRotate32_neon_zol API error, srcStride cannot be less than width"},
        {"quarter turn, height 10, stride 8", false, 4, 4, 10, 8, 1,
         "RasterRotate32_neon_zol API error, dstStride cannot be less than height on a 90 degree rotate"},
        {"a negative stride counts by its size", false, -4, 4, 10, -8, 3,
         "RasterRotate32_neon_zol API error, dstStride cannot be less than height on a 90 degree rotate"},
        {"unknown rotation", false, 4, 4, 4, 4, 5, "RasterRotate32_neon_zol API error, unknown rotation"},
    };
    for (const Refusal& r : cases) {
        LogCapture capture;
        std::fill(out.begin(), out.end(), 0);
        // With a negative stride the picture starts at its last row: ten rows of 4 put that at
        // word 36.
        const uint32_t* start = r.srcStride < 0 ? src.data() + 9 * 4 : src.data();
        // The output starts mid-buffer to leave room both ways: four rows at a stride of -8 reach
        // back to word 26, so a call that was not refused would show up in `out` instead of
        // writing outside it.
        RasterRotate32_neon_zol(r.nullSrc ? nullptr : start, r.srcStride, r.width, r.height, out.data() + 50,
                                r.dstStride, r.rot);
        EXPECT_EQ(failureLines(capture), std::vector<std::string>{r.line}) << r.what;
        EXPECT_EQ(out, std::vector<uint32_t>(100, 0)) << r.what;
    }
    // The 16-bit kernel has its own name in the messages, so its first and last checks are
    // repeated here.
    LogCapture capture;
    uint16_t small[16] = {}, outSmall[16] = {};
    RasterRotate16_neon_zol(nullptr, 4, 4, 4, outSmall, 4, 1);
    RasterRotate16_neon_zol(small, 4, 4, 4, outSmall, 4, 7);
    EXPECT_EQ(failureLines(capture), (std::vector<std::string>{"Invalid buffers RasterRotate16_neon_zol API",
                                                               "RasterRotate16_neon_zol API error, unknown rotation"}));
}

// Five is one more than the smallest side without the fallback, so a 5 x 5 picture leaves a row
// and a column beyond a 4 x 4 block; three is just below it.
TEST(RotateKernels, HalfTurnOfFiveByFiveAndThreeByEightFallback)
{
    std::vector<uint32_t> src(40);
    for (uint32_t i = 0; i < 40; ++i)
        src[i] = 0x01000000u * i + i;
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        std::vector<uint32_t> scalar(25), vector(25);
        RasterRotateC32(src.data(), 5, scalar.data(), 5, 5, 5, 2);
        RasterRotate32_neon_zol(src.data(), 5, 5, 5, vector.data(), 5, 2);
        EXPECT_EQ(vector, scalar) << backend;
        // Ties the result to a known pixel, not just to the scalar form: a half turn brings the
        // last of the 25 pixels to the front.
        EXPECT_EQ(vector[0], src[24]);
        LogCapture capture;
        std::vector<uint32_t> narrowScalar(24), narrowVector(24);
        // The quarter turn of 3 x 8 gives rows of 8 pixels, hence the destination stride of 8 and
        // 24 pixels in all.
        RasterRotateC32(src.data(), 3, narrowScalar.data(), 8, 3, 8, 1);
        RasterRotate32_neon_zol(src.data(), 3, 3, 8, narrowVector.data(), 8, 1);
        EXPECT_EQ(narrowVector, narrowScalar) << backend;
        EXPECT_EQ(failureLines(capture), std::vector<std::string>{"Using non-optimized code to do rotation"});
    }
}

} // namespace
