// pixman and libyuv answer what the right pixels are, bit for bit: copies
// and fills against pixman_blt and pixman_fill, the RGB565 widening against
// pixman's SRC composite and libyuv's RGB565ToARGB, the ARGB8888 narrowing
// against both libraries.
#include "rasterfw/Raster.h"
#include "rasterfw/RasterNeon.h"

#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <libyuv.h>
#include <pixman.h>

using namespace rastertest;

namespace {

// Offsets and strides are in pixels, and x plus width must not exceed the stride on either side.
// The 70-wide shape touches the limit in the source: 2 + 70 = 72.
struct Shape {
    int width, height, srcStride, dstStride, srcx, srcy, dstx, dsty;
};
// Strides in pixels; pixman counts them in 32-bit words, so 16-bit rows
// here are an even number of pixels long.
const Shape kShapes[] = {
    {1, 1, 2, 2, 0, 0, 0, 0},    {7, 3, 10, 12, 1, 0, 2, 1},     {33, 5, 40, 36, 3, 2, 0, 0},
    {70, 4, 72, 80, 2, 1, 5, 3}, {128, 9, 128, 128, 0, 0, 0, 0}, {97, 11, 104, 100, 6, 3, 1, 2},
};

// Goes through memcpy because the pattern is made of bytes; copying them avoids reading a byte
// buffer through a wider pixel type.
template <class Pixel>
std::vector<Pixel> randomPixels(size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes = patterned(n * sizeof(Pixel), seed);
    std::vector<Pixel> out(n);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// The oracle, the scalar result and each back end's result begin as copies of the same start
// buffer. Comparing whole vectors thus also proves that the padding and the rows above dsty are
// left alone.
template <class Pixel>
void compareCopies(int bpp)
{
    // Moves on with every buffer, so source and destination start with different patterns and a
    // pixel that was not copied stands out.
    uint32_t seed = 11;
    for (const Shape& s : kShapes) {
        // Just enough rows to reach the end of the rectangle, with none to spare below it.
        const std::vector<Pixel> src = randomPixels<Pixel>(size_t(s.srcStride) * (s.srcy + s.height), seed++);
        const std::vector<Pixel> start = randomPixels<Pixel>(size_t(s.dstStride) * (s.dsty + s.height), seed++);
        std::vector<Pixel> oracle = start;
        // pixman_blt takes strides in 32-bit words: 36 pixels of 16 bits are 18 words. The
        // const_cast is there because its source parameter is not const; the source is just read.
        ASSERT_TRUE(pixman_blt(reinterpret_cast<uint32_t*>(const_cast<Pixel*>(src.data())),
                               reinterpret_cast<uint32_t*>(oracle.data()), s.srcStride * bpp / 32,
                               s.dstStride * bpp / 32, bpp, bpp, s.srcx, s.srcy, s.dstx, s.dsty, s.width, s.height));
        // The scalar copies take no y, so the first row is worked out here and x is passed on. The
        // _neon ones take the buffer's start together with srcy and dsty.
        const Pixel* srcRow = src.data() + size_t(s.srcy) * s.srcStride;
        std::vector<Pixel> scalar = start;
        if (bpp == 16)
            RasterCopyC16(srcRow, s.srcStride, s.srcx, scalar.data() + size_t(s.dsty) * s.dstStride, s.dstStride,
                          s.dstx, s.width, s.height);
        else
            RasterCopyC32(srcRow, s.srcStride, s.srcx, scalar.data() + size_t(s.dsty) * s.dstStride, s.dstStride,
                          s.dstx, s.width, s.height);
        EXPECT_EQ(scalar, oracle) << "scalar " << bpp << " width " << s.width;
        for (const std::string& backend : builtBackends()) {
            // Needs a name: an unnamed temporary would be destroyed at the end of this statement,
            // before the copy runs.
            BackendScope scope(backend);
            std::vector<Pixel> vec = start;
            if (bpp == 16)
                RasterCopyC16_neon(src.data(), s.srcStride, s.srcx, s.srcy, vec.data(), s.dstStride, s.dstx, s.dsty,
                                   s.width, s.height, 0);
            else
                RasterCopyC32_neon(src.data(), s.srcStride, s.srcx, s.srcy, vec.data(), s.dstStride, s.dstx, s.dsty,
                                   s.width, s.height, 1);
            EXPECT_EQ(vec, oracle) << backend << " " << bpp << " width " << s.width;
        }
    }
}

TEST(RasterOracle, CopiesEqualPixmanBlt)
{
    // The pixel type and bpp must agree. The type sizes the buffers, while bpp picks the routine
    // and converts the strides for pixman.
    compareCopies<uint16_t>(16);
    compareCopies<uint32_t>(32);
}

// Works as compareCopies does, with whole buffers compared, so a fill that spills past its width
// or height fails as well.
template <class Pixel>
void compareFills(int bpp, uint32_t colour)
{
    uint32_t seed = 40;
    for (const Shape& s : kShapes) {
        const std::vector<Pixel> start = randomPixels<Pixel>(size_t(s.dstStride) * (s.dsty + s.height), seed++);
        std::vector<Pixel> oracle = start;
        ASSERT_TRUE(pixman_fill(reinterpret_cast<uint32_t*>(oracle.data()), s.dstStride * bpp / 32, bpp, s.dstx, s.dsty,
                                s.width, s.height, colour));
        Pixel* row = nullptr;
        std::vector<Pixel> scalar = start;
        // The fills take no y either: row points at the first row to be filled, and dstx is
        // applied by the routine. Each back end needs it set anew, as it fills its own copy.
        row = scalar.data() + size_t(s.dsty) * s.dstStride;
        if (bpp == 16)
            RasterFillC16(row, s.dstStride, s.dstx, s.width, s.height, colour);
        else
            RasterFillC32(row, s.dstStride, s.dstx, s.width, s.height, colour);
        EXPECT_EQ(scalar, oracle) << "scalar " << bpp << " width " << s.width;
        for (const std::string& backend : builtBackends()) {
            BackendScope scope(backend);
            std::vector<Pixel> vec = start;
            row = vec.data() + size_t(s.dsty) * s.dstStride;
            if (bpp == 16)
                RasterFillC16_neon(row, s.dstStride, s.dstx, s.width, s.height, colour);
            else
                RasterFillC32_neon(row, s.dstStride, s.dstx, s.width, s.height, colour);
            EXPECT_EQ(vec, oracle) << backend << " " << bpp << " width " << s.width;
        }
    }
}

TEST(RasterOracle, FillsEqualPixmanFill)
{
    // The bytes of each colour differ from one another, so swapped or repeated bytes would show.
    compareFills<uint16_t>(16, 0xB5E3);
    compareFills<uint32_t>(32, 0x80C0FFEE);
}

// An image over caller memory; stride in bytes.
pixman_image_t* image(pixman_format_code_t format, int width, int height, void* bits, int strideBytes)
{
    // pixman works directly in the caller's memory and does not free it, so the buffer must
    // outlive the image. The stride here is in bytes, unlike the word strides of pixman_blt and
    // pixman_fill.
    return pixman_image_create_bits(format, width, height, static_cast<uint32_t*>(bits), strideBytes);
}

// SRC without a mask is a plain format conversion. The result is held in 32-bit words whatever the
// target format, and dstWords must cover height rows of dstStrideBytes.
std::vector<uint32_t> pixmanSrc(pixman_format_code_t from, pixman_format_code_t to, const void* src, int srcStrideBytes,
                                int width, int height, size_t dstWords, int dstStrideBytes)
{
    // Zeros to begin with: the padding keeps them, so the result can be compared whole with other
    // buffers that started at zero.
    std::vector<uint32_t> out(dstWords, 0);
    pixman_image_t* s = image(from, width, height, const_cast<void*>(src), srcStrideBytes);
    pixman_image_t* d = image(to, width, height, out.data(), dstStrideBytes);
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, width, height);
    pixman_image_unref(s);
    pixman_image_unref(d);
    return out;
}

TEST(RasterOracle, Rgb565WideningEqualsPixmanAndLibyuv)
{
    // The strides differ from the width and from each other, so a routine that mixes them up puts
    // rows in the wrong place.
    const int width = 256, height = 256, srcStride = 260, dstStride = 264;
    std::vector<uint16_t> src(size_t(srcStride) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            src[size_t(y) * srcStride + x] = static_cast<uint16_t>(y * 256 + x); // every value once
    const std::vector<uint32_t> fromPixman = pixmanSrc(PIXMAN_r5g6b5, PIXMAN_a8r8g8b8, src.data(), srcStride * 2, width,
                                                       height, size_t(dstStride) * height, dstStride * 4);
    std::vector<uint32_t> fromYuv(size_t(dstStride) * height, 0);
    ASSERT_EQ(libyuv::RGB565ToARGB(reinterpret_cast<const uint8_t*>(src.data()), srcStride * 2,
                                   reinterpret_cast<uint8_t*>(fromYuv.data()), dstStride * 4, width, height),
              0);
    // The two libraries have to agree first; after that, a match with one is a match with both.
    EXPECT_EQ(fromPixman, fromYuv);
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        std::vector<uint32_t> ours(size_t(dstStride) * height, 0);
        // No alpha plane is given, and the result has to equal pixman's, which makes pixels
        // without alpha opaque.
        RasterRGB565A8PreToARGB8888Copy(src.data(), srcStride, nullptr, 0, ours.data(), dstStride, width, height);
        EXPECT_EQ(ours, fromPixman) << backend;
    }
    std::vector<uint32_t> plain(size_t(dstStride) * height, 0);
    // This widening shifts without filling the low bits and takes its alpha from the caller. White
    // becomes 0x5AF8FCF8, which is pixman's 0xFFFFFFFF masked with 0x00F8FCF8 under alpha 0x5A.
    Raster565To888Copy(src.data(), srcStride, 0, plain.data(), dstStride, 0, width, height, 0x5A);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * dstStride + x;
            ASSERT_EQ(plain[i], 0x5A000000u | (fromPixman[i] & 0x00F8FCF8u)) << x << "," << y;
        }
}

TEST(RasterOracle, Argb8888NarrowingEqualsPixmanAndLibyuv)
{
    // The odd width leaves a remainder for loops that take several pixels at a time. The even
    // destination stride keeps pixman's rows whole words: 338 pixels are 676 bytes, or 169 words.
    const int width = 333, height = 37, srcStride = 340, dstStride = 338;
    const std::vector<uint32_t> src = randomPixels<uint32_t>(size_t(srcStride) * height, 77);
    const std::vector<uint32_t> pixmanWords = pixmanSrc(PIXMAN_a8r8g8b8, PIXMAN_r5g6b5, src.data(), srcStride * 4,
                                                        width, height, size_t(dstStride) * height / 2, dstStride * 2);
    std::vector<uint16_t> fromPixman(size_t(dstStride) * height);
    // Copied as bytes, which keeps the pixels in memory order whatever their place within a word.
    std::memcpy(fromPixman.data(), pixmanWords.data(), fromPixman.size() * 2);
    std::vector<uint16_t> fromYuv(size_t(dstStride) * height, 0);
    ASSERT_EQ(libyuv::ARGBToRGB565(reinterpret_cast<const uint8_t*>(src.data()), srcStride * 4,
                                   reinterpret_cast<uint8_t*>(fromYuv.data()), dstStride * 2, width, height),
              0);
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        std::vector<uint16_t> ours(size_t(dstStride) * height, 0);
        // Alpha is dropped and the low colour bits are cut off without rounding, as both libraries
        // do: a red of 0x07 becomes 0.
        RasterARGB8888ToRGB565Copy(src.data(), srcStride, 0, ours.data(), dstStride, 0, width, height);
        EXPECT_EQ(ours, fromPixman) << backend;
        EXPECT_EQ(ours, fromYuv) << backend;
    }
}

} // namespace
