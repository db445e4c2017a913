// pixman and libyuv answer what the conversions and rotations write: the
// RGB565 widening and the XRGB8888 conversion against pixman's SRC
// composite and libyuv, the dithered narrowing, premultiply and
// un-premultiply against libyuv within the tolerances written beside each
// test, the quarter turns against libyuv's rotations and pixman's
// transforms with nearest filtering. The stretches have no oracle: both
// libraries sample at pixel centres, these kernels at multiples of the
// step from 0.
#include "ConvertKernels.h"

#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <libyuv.h>
#include <pixman.h>

#include <cstdlib>

using namespace rastertest;

namespace {

using Convert = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t);

// The scalar form and the vector form on every backend, each into a fresh
// copy of `start`.
template <typename Out, typename Check>
void eachForm(Convert scalar, Convert vector, const void* src, int32_t srcStride, uint32_t width, uint32_t height,
              int32_t dstStride, const std::vector<Out>& start, Check check)
{
    // A null scalar skips this part, for a conversion that is to be checked in its vector form
    // only.
    if (scalar != nullptr) {
        std::vector<Out> out = start;
        scalar(src, srcStride, width, height, out.data(), dstStride);
        check(out, std::string("scalar"));
    }
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        // Each form begins with its own copy of start, so correct pixels left by an earlier form
        // can't hide one that writes nothing.
        std::vector<Out> out = start;
        vector(src, srcStride, width, height, out.data(), dstStride);
        // An ASSERT inside check leaves only the check, so the remaining backends still run after
        // a mismatch.
        check(out, backend);
    }
}

// stride is in bytes, and pixman wants a multiple of 4. The image wraps the caller's memory
// without copying it: the pixels must outlive the image, and unref frees the image but not them.
// 16-bit pixels pass through the same uint32_t pointer, with format telling pixman how to read
// them.
pixman_image_t* imageOf(pixman_format_code_t format, uint32_t width, uint32_t height, void* pixels, uint32_t stride)
{
    return pixman_image_create_bits(format, int(width), int(height), static_cast<uint32_t*>(pixels), int(stride));
}

// Turns the byte pattern into n pixels. memcpy does this without reading bytes through a pointer
// to another type.
std::vector<uint32_t> pixelsOf(size_t n, uint32_t seed)
{
    const std::vector<uint8_t> bytes = patterned(n * 4, seed);
    std::vector<uint32_t> out(n);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(ConvertOracle, Rgb565WideningEqualsPixmanAndLibyuv)
{
    // 256 x 256 = 65536 pixels hold each RGB565 value once, so the comparison is exhaustive.
    const uint32_t width = 256, height = 256;
    std::vector<uint16_t> src(65536);
    for (uint32_t v = 0; v < 65536; ++v)
        src[v] = uint16_t(v);
    std::vector<uint32_t> fromPixman(65536), fromYuv(65536);
    pixman_image_t* in = imageOf(PIXMAN_r5g6b5, width, height, src.data(), width * 2);
    pixman_image_t* out = imageOf(PIXMAN_a8r8g8b8, width, height, fromPixman.data(), width * 4);
    // SRC replaces the destination with the converted source, and the null argument means no mask.
    // r5g6b5 has no alpha, so the result gets alpha 255.
    pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, out, 0, 0, 0, 0, 0, 0, int(width), int(height));
    pixman_image_unref(in);
    pixman_image_unref(out);
    // libyuv returns 0 on success and takes strides in bytes. Its ARGB lies in memory as B, G, R,
    // A, which on a little-endian machine is the same word as PIXMAN_a8r8g8b8, so the results can
    // be compared as uint32_t.
    ASSERT_EQ(libyuv::RGB565ToARGB(reinterpret_cast<const uint8_t*>(src.data()), int(width) * 2,
                                   reinterpret_cast<uint8_t*>(fromYuv.data()), int(width) * 4, int(width), int(height)),
              0);
    // The two oracles have to agree first; after that, one of them is enough to judge the kernels.
    ASSERT_EQ(fromPixman, fromYuv);
    // The kernels' strides count pixels: they get width where the libraries got width * 2 and
    // width * 4.
    eachForm(RasterRGB565ToARGB8888C, RasterRGB565ToARGB8888_neon, src.data(), int32_t(width), width, height,
             int32_t(width), std::vector<uint32_t>(65536),
             [&](const std::vector<uint32_t>& got, const std::string& form) { EXPECT_EQ(got, fromPixman) << form; });
}

TEST(ConvertOracle, XrgbToArgbEqualsPixman)
{
    // 67 is 4 x 16 + 3, so three pixels are left at the end of a row whether it is worked in
    // blocks of 4, 8 or 16.
    const uint32_t width = 67, height = 9;
    const std::vector<uint32_t> src = pixelsOf(size_t(width) * height, 3);
    std::vector<uint32_t> oracle(src.size());
    // The source's top byte holds pattern data, which x8 tells pixman to ignore, and the a8 result
    // has 255 there; a kernel that passes the byte through is caught. The const_cast is there
    // because pixman takes a non-const pointer; this image is only read.
    pixman_image_t* in = imageOf(PIXMAN_x8r8g8b8, width, height, const_cast<uint32_t*>(src.data()), width * 4);
    pixman_image_t* out = imageOf(PIXMAN_a8r8g8b8, width, height, oracle.data(), width * 4);
    pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, out, 0, 0, 0, 0, 0, 0, int(width), int(height));
    pixman_image_unref(in);
    pixman_image_unref(out);
    eachForm(RasterXRGB8888ToARGB8888C, RasterXRGB8888ToARGB8888_neon, src.data(), int32_t(width), width, height,
             int32_t(width), std::vector<uint32_t>(src.size()),
             [&](const std::vector<uint32_t>& got, const std::string& form) { EXPECT_EQ(got, oracle) << form; });
}

// libyuv adds the matrix value d to all three channels; these kernels add
// d / 2 to green. Red and blue are equal; green differs by at most 1,
// since d - d / 2 is at most 4 and green keeps 6 of its 8 bits.
TEST(ConvertOracle, DitheredNarrowingAgainstLibyuv)
{
    // libyuv uses the entry at row y & 3, column x & 3. The exact match of red and blue below
    // needs the kernels to add the same values in the same places.
    static const uint8_t kMatrix[16] = {7, 0, 5, 1, 2, 6, 4, 3, 4, 3, 7, 2, 0, 6, 1, 5};
    // A row runs through the 256 values of v with 4 pixels each, 1024 in all, and has 7 more as a
    // tail. 12 rows are three rounds of the 4-row matrix.
    const uint32_t width = 1024 + 7, height = 12;
    std::vector<uint32_t> src(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // x / 4 holds v for four columns, so a value meets all four matrix columns, and y * 3
            // shifts the ramp from row to row. Pixel x 5, y 2 has v = 1 + 6 = 7: red 7, green 248,
            // blue 134.
            const uint32_t v = (x / 4 + y * 3) & 255;
            src[size_t(y) * width + x] = 0xFF000000u | v << 16 | (255 - v) << 8 | ((v * 7 + 85) & 255);
        }
    std::vector<uint16_t> oracle(src.size());
    ASSERT_EQ(libyuv::ARGBToRGB565Dither(reinterpret_cast<const uint8_t*>(src.data()), int(width) * 4,
                                         reinterpret_cast<uint8_t*>(oracle.data()), int(width) * 2, kMatrix, int(width),
                                         int(height)),
              0);
    eachForm(RasterARGB8888ToRGB565DitherC, RasterARGB8888ToRGB565Dither_neon, src.data(), int32_t(width), width,
             height, int32_t(width), std::vector<uint16_t>(src.size()),
             [&](const std::vector<uint16_t>& got, const std::string& form) {
                 for (size_t i = 0; i < got.size(); ++i) {
                     // The mask keeps red in bits 11 to 15 and blue in bits 0 to 4, and drops
                     // green.
                     ASSERT_EQ(got[i] & 0xF81F, oracle[i] & 0xF81F) << form << " red and blue at " << i;
                     // Green is taken out as a number because a difference of 1 can change many
                     // bits, as between 31 and 32.
                     const int green = (got[i] >> 5) & 63, want = (oracle[i] >> 5) & 63;
                     ASSERT_LE(std::abs(green - want), 1) << form << " green at " << i;
                 }
             });
}

// Every alpha under every colour value, as premultiplied pixels (colour at
// most alpha) or as any pixels.
std::vector<uint32_t> sweep(bool premultiplied)
{
    // Alpha goes up after each 256 pixels, so callers can pass the 65536 pixels as a 256 x 256
    // image whose row number is the alpha.
    std::vector<uint32_t> out;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v) {
            // The division rounds down and v is at most 255, so a premultiplied colour can't
            // exceed its alpha. Alpha 128 with v 200 gives red 100, green 27 and blue 60.
            const uint32_t c = premultiplied ? v * a / 255 : v;
            const uint32_t g = premultiplied ? (255 - v) * a / 255 : 255 - v;
            out.push_back(a << 24 | c << 16 | g << 8 | (premultiplied ? (v * 7 % 256) * a / 255 : v * 7 % 256));
        }
    return out;
}

// Alpha counts like the colours. The bytes become int before the subtraction, since an unsigned
// difference would wrap below 0. 0x80100000 against 0x80120001 differs by 2 in red and 1 in blue,
// so the result is 2.
int largestChannelDifference(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift = 0; shift < 32; shift += 8)
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return most;
}

// libyuv's attenuation rounds C x A / 255 its own way; these kernels give
// the rounded quotient: within 1.
TEST(ConvertOracle, PremultiplyWithinOneOfLibyuv)
{
    // Colours here may be larger than their alpha, as is normal before premultiplying.
    const std::vector<uint32_t> src = sweep(false);
    std::vector<uint32_t> oracle(src.size());
    ASSERT_EQ(libyuv::ARGBAttenuate(reinterpret_cast<const uint8_t*>(src.data()), 256 * 4,
                                    reinterpret_cast<uint8_t*>(oracle.data()), 256 * 4, 256, 256),
              0);
    // Only the vector kernel is checked here, into a fresh output for each backend. Its strides
    // are 256 pixels, where libyuv got 256 * 4 bytes.
    for (const std::string& backend : builtBackends()) {
        BackendScope scope(backend);
        std::vector<uint32_t> got(src.size());
        RasterPremultiplyARGB8888_neon(src.data(), 256, 256, 256, got.data(), 256);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_LE(largestChannelDifference(got[i], oracle[i]), 1)
                << backend << std::hex << " pixel " << src[i] << ": " << got[i] << " against " << oracle[i];
    }
}

// libyuv's un-attenuation approximates 255 x C / A with a rounding of its
// own; these kernels divide through the alpha divisor tables: within 2 on
// premultiplied pixels.
TEST(ConvertOracle, UnpremultiplyWithinTwoOfLibyuv)
{
    // With colour at most alpha, 255 x C / A stays at 255 or below, so clamping plays no part in
    // the comparison. Colour 100 under alpha 128 comes to about 199.
    const std::vector<uint32_t> src = sweep(true);
    std::vector<uint32_t> oracle(src.size());
    ASSERT_EQ(libyuv::ARGBUnattenuate(reinterpret_cast<const uint8_t*>(src.data()), 256 * 4,
                                      reinterpret_cast<uint8_t*>(oracle.data()), 256 * 4, 256, 256),
              0);
    eachForm(RasterARGB8888PreToARGB8888C, RasterARGB8888PreToARGB8888_neon, src.data(), 256, 256, 256, 256,
             std::vector<uint32_t>(src.size()), [&](const std::vector<uint32_t>& got, const std::string& form) {
                 for (size_t i = 0; i < got.size(); ++i) {
                     if ((src[i] >> 24) == 0)
                         continue; // alpha 0: these kernels write 0 whatever libyuv writes
                     ASSERT_LE(largestChannelDifference(got[i], oracle[i]), 2)
                         << form << std::hex << " pixel " << src[i] << ": " << got[i] << " against " << oracle[i];
                 }
             });
}

// One turn under two names: rot is the number the kernels take, mode is libyuv's. transformOf has
// to follow the same numbering, or the check between the two oracles fails.
struct Turn {
    int rot;
    libyuv::RotationMode mode;
};
// rot 1 is a quarter turn counter-clockwise, libyuv's 270 degrees.
const Turn kTurns[] = {{1, libyuv::kRotate270}, {2, libyuv::kRotate180}, {3, libyuv::kRotate90}};

// The pixman transform from destination to source pixel centres of a turn
// of a width x height source.
pixman_transform_t transformOf(int rot, uint32_t width, uint32_t height)
{
    // w and h are used without subtracting 1 because pixel centres lie at halves: in a width of 5,
    // mirroring column 0 gives 5 - 0.5 = 4.5, the centre of column 4.
    const pixman_fixed_t one = pixman_fixed_1, w = pixman_int_to_fixed(int(width)),
                         h = pixman_int_to_fixed(int(height));
    // Source x is w - y and source y is x. With a 5 x 3 source, the destination's first centre
    // (0.5, 0.5) maps to (4.5, 0.5), the top right pixel.
    if (rot == 1)
        return {{{0, -one, w}, {one, 0, 0}, {0, 0, one}}};
    // Both axes are mirrored: with the same source, (0.5, 0.5) maps to (4.5, 2.5), the last pixel.
    if (rot == 2)
        return {{{-one, 0, w}, {0, -one, h}, {0, 0, one}}};
    // Source x is y and source y is h - x: (0.5, 0.5) maps to (0.5, 2.5), the bottom left pixel,
    // which makes a clockwise turn. A rot other than 1 or 2 ends up here.
    return {{{0, one, 0}, {-one, 0, h}, {0, 0, one}}};
}

template <typename Pixel>
std::vector<Pixel> pixmanTurn(pixman_format_code_t format, const std::vector<Pixel>& src, uint32_t width,
                              uint32_t height, uint32_t srcStride, int rot)
{
    // A half turn keeps the size; the quarter turns swap width and height.
    const uint32_t ow = rot == 2 ? width : height, oh = rot == 2 ? height : width;
    // Rounds a row up to the 4 bytes pixman needs: three 16-bit pixels take 6 bytes, rounded to 8,
    // so dstStride is 4. 32-bit rows stay as they are. The source stride is not rounded, so the
    // caller must pass one that is already a multiple of 4 bytes.
    const uint32_t dstStride = (ow * sizeof(Pixel) + 3) / 4 * 4 / sizeof(Pixel);
    std::vector<Pixel> out(size_t(dstStride) * oh);
    pixman_image_t* in = imageOf(format, width, height, const_cast<Pixel*>(src.data()), srcStride * sizeof(Pixel));
    pixman_image_t* dst = imageOf(format, ow, oh, out.data(), dstStride * sizeof(Pixel));
    const pixman_transform_t t = transformOf(rot, width, height);
    pixman_image_set_transform(in, &t);
    // Nearest filtering picks one source pixel for each destination pixel; a filter that blends
    // neighbours could not be compared for equality.
    pixman_image_set_filter(in, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, dst, 0, 0, 0, 0, 0, 0, int(ow), int(oh));
    pixman_image_unref(in);
    pixman_image_unref(dst);
    // Packed rows, as libyuv writes them.
    std::vector<Pixel> packed;
    // Takes ow pixels from the start of each row and drops the padding added by the rounding.
    for (uint32_t y = 0; y < oh; ++y)
        packed.insert(packed.end(), out.begin() + size_t(y) * dstStride, out.begin() + size_t(y) * dstStride + ow);
    return packed;
}

TEST(ConvertOracle, RotationsEqualLibyuvAndPixman)
{
    const uint32_t sizes[][2] = {{4, 4}, {5, 3}, {17, 9}, {64, 33}, {130, 71}};
    for (const auto& size : sizes)
        for (const Turn& turn : kTurns) {
            const uint32_t width = size[0], height = size[1];
            // ow is also used as the destination stride, so the output rows are packed. A turn
            // keeps the number of pixels, which is why the outputs can be as large as the source.
            const uint32_t ow = turn.rot == 2 ? width : height;
            // 32-bit.
            const uint32_t stride32 = width;
            const std::vector<uint32_t> src32 = pixelsOf(size_t(stride32) * height, width + height);
            std::vector<uint32_t> yuv32(src32.size());
            ASSERT_EQ(libyuv::ARGBRotate(reinterpret_cast<const uint8_t*>(src32.data()), int(stride32) * 4,
                                         reinterpret_cast<uint8_t*>(yuv32.data()), int(ow) * 4, int(width), int(height),
                                         turn.mode),
                      0);
            // These oracle checks use ASSERT, since without an agreed reference the kernel checks
            // below would mean nothing; those use EXPECT, so the other forms and sizes still run
            // after a mismatch.
            ASSERT_EQ(pixmanTurn(PIXMAN_a8r8g8b8, src32, width, height, stride32, turn.rot), yuv32)
                << "the two oracles";
            std::vector<uint32_t> got(src32.size());
            // The scalar rotation takes the destination before the size, the vector one after it.
            RasterRotateC32(src32.data(), int32_t(stride32), got.data(), int32_t(ow), width, height, turn.rot);
            EXPECT_EQ(got, yuv32) << "scalar 32-bit " << width << "x" << height << " rot " << turn.rot;
            for (const std::string& backend : builtBackends()) {
                BackendScope scope(backend);
                // got still holds the result of the form before; without clearing it, a backend
                // that writes nothing would pass.
                std::fill(got.begin(), got.end(), 0);
                RasterRotate32_neon_zol(src32.data(), int32_t(stride32), width, height, got.data(), int32_t(ow),
                                        turn.rot);
                EXPECT_EQ(got, yuv32) << backend << " 32-bit " << width << "x" << height << " rot " << turn.rot;
            }
            // 16-bit.
            std::vector<uint16_t> src16(size_t(width) * height);
            const std::vector<uint8_t> bytes = patterned(src16.size() * 2, width * 3 + height);
            std::memcpy(src16.data(), bytes.data(), bytes.size());
            std::vector<uint16_t> yuv16(src16.size());
            // ARGBRotate takes strides in bytes, but RotatePlane_16 counts 16-bit samples, so the
            // widths go in as they are.
            ASSERT_EQ(libyuv::RotatePlane_16(src16.data(), int(width), yuv16.data(), int(ow), int(width), int(height),
                                             turn.mode),
                      0);
            // pixmanTurn hands pixman a source stride of width * 2 bytes, a multiple of 4 only
            // when the width is even. Widths 4, 64 and 130 get both oracles; 5 and 17 rely on
            // libyuv alone.
            if (width % 2 == 0) {
                ASSERT_EQ(pixmanTurn(PIXMAN_r5g6b5, src16, width, height, width, turn.rot), yuv16)
                    << "the two oracles, RGB565";
            }
            std::vector<uint16_t> got16(src16.size());
            RasterRotateC16(src16.data(), int32_t(width), got16.data(), int32_t(ow), width, height, turn.rot);
            EXPECT_EQ(got16, yuv16) << "scalar 16-bit " << width << "x" << height << " rot " << turn.rot;
            for (const std::string& backend : builtBackends()) {
                BackendScope scope(backend);
                // Cleared for the same reason as the 32-bit output above.
                std::fill(got16.begin(), got16.end(), 0);
                RasterRotate16_neon_zol(src16.data(), int32_t(width), width, height, got16.data(), int32_t(ow),
                                        turn.rot);
                EXPECT_EQ(got16, yuv16) << backend << " 16-bit " << width << "x" << height << " rot " << turn.rot;
            }
        }
}

} // namespace
