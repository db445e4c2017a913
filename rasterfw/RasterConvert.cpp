// Pixel-format conversions between RGB565, ARGB8888 and RGBA8888, with and
// without an 8-bit alpha plane.
#include "rasterfw/Raster.h"

#include "RasterPixels.h"
#include "RasterValidate.h"
#include "VecKernels.h"

#include "util/Log.h"

#include <algorithm>
#include <cstddef>

using namespace raster;

namespace {

// Rows from the last upwards, each from its last pixel leftwards, when the
// source rectangle starts at a lower address than the destination's;
// top-down and left to right otherwise.
template <size_t SrcSize, size_t DstSize, class Convert>
void directionalConvert(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, uint32_t width,
                        uint32_t height, Convert convert)
{
    // Only the start addresses are compared, so rectangles that lie apart may also be walked
    // backwards, which gives the same result. The callback gets x and y besides the two pointers,
    // so that a conversion can address a third buffer such as an alpha plane.
    if (src < dst) {
        // The test comes before the decrement, so the unsigned counter visits height - 1 down to 0
        // and a height of 0 runs no row.
        for (uint32_t y = height; y-- > 0;) {
            const uint8_t* s = src + y * srcStride;
            uint8_t* d = dst + y * dstStride;
            for (uint32_t x = width; x-- > 0;)
                convert(d + size_t(x) * DstSize, s + size_t(x) * SrcSize, x, y);
        }
        return;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (uint32_t x = 0; x < width; ++x)
            convert(d + size_t(x) * DstSize, s + size_t(x) * SrcSize, x, y);
    }
}

// Whether the bytes a rectangle copy reads and writes lie apart, so that a
// row kernel may run in any order.
bool rectanglesApart(const uint8_t* src, size_t srcStride, size_t srcRowBytes, const uint8_t* dst, size_t dstStride,
                     size_t dstRowBytes, uint32_t height)
{
    // The end is that of the last row's pixels, not of its stride: 3 rows of 100 bytes at a stride
    // of 200 end at 500, not 600. The height must be at least 1, or height - 1 wraps, so callers
    // turn empty rectangles away first. The whole span is compared, so two side-by-side columns of
    // one bitmap count as overlapping even though they share no pixel.
    const uint8_t* srcEnd = src + (height - 1) * srcStride + srcRowBytes;
    const uint8_t* dstEnd = dst + (height - 1) * dstStride + dstRowBytes;
    return srcEnd <= dst || dstEnd <= src;
}

// Divides the alpha back out, rounding down: 64 at alpha 128 becomes 127. A colour above its alpha
// is clamped, so 200 at alpha 100 gives 255 rather than 510. The alpha must not be 0.
uint32_t unpremultiply(uint32_t colour, uint32_t alpha)
{
    return std::min<uint32_t>(255, colour * 255 / alpha);
}

enum class Output { Argb, Rgba };

// Shared body of the four RGB565-plus-alpha entry points. Form picks the output byte order and Pre
// says whether the colours are stored multiplied by the plane's alpha. A null plane is allowed and
// means opaque. Colour strides count pixels, while the alpha stride counts bytes, one per pixel.
template <Output Form, bool Pre>
void rgb565A8Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride, void* dst,
                  uint32_t dstStride, uint32_t width, uint32_t height)
{
    // The early return also protects rectanglesApart, which needs at least one row.
    if (width == 0 || height == 0)
        return;
    const uint8_t* s = bytes(src);
    const uint8_t* plane = bytes(alpha);
    uint8_t* d = bytes(dst);
    // The row kernel gets no alpha and writes ARGB, so it serves only this form without a plane,
    // and only when source and destination lie apart. The other cases take the pixel loop below.
    if (Form == Output::Argb && plane == nullptr &&
        rectanglesApart(s, size_t(srcStride) * 2, size_t(width) * 2, d, size_t(dstStride) * 4, size_t(width) * 4,
                        height)) {
        const RasterVecKernels& kernels = rasterVecKernels();
        for (uint32_t y = 0; y < height; ++y)
            kernels.rgb565ToArgb8888(d + size_t(y) * dstStride * 4, s + size_t(y) * srcStride * 2, width);
        return;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* srcRow = s + size_t(y) * srcStride * 2;
        const uint8_t* planeRow = plane != nullptr ? plane + size_t(y) * alphaStride : nullptr;
        uint8_t* dstRow = d + size_t(y) * dstStride * 4;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = load16(srcRow + size_t(x) * 2);
            uint32_t r = replicate5(red5(p));
            uint32_t g = replicate6(green6(p));
            uint32_t b = replicate5(blue5(p));
            uint32_t a = 255;
            if (planeRow != nullptr) {
                a = planeRow[x];
                // Alpha 0 is left out because it would divide by zero, and 255 because the
                // division would give back the same colour.
                if (Pre && a > 0 && a < 255) {
                    r = unpremultiply(r, a);
                    g = unpremultiply(g, a);
                    b = unpremultiply(b, a);
                }
            }
            // The pixel is composed as a 32-bit value, so Argb has alpha in the top byte and Rgba
            // in the lowest.
            const uint32_t out =
                Form == Output::Argb ? (a << 24) | (r << 16) | (g << 8) | b : (r << 24) | (g << 16) | (b << 8) | a;
            store32(dstRow + size_t(x) * 4, out);
        }
    }
}

} // namespace

// Widens by multiplying by 8 or 4, leaving the low bits zero: white 0xFFFF becomes F8, FC, F8 and
// not FF in each channel. The RGB565 conversions with an alpha plane go through replicate5 and
// replicate6 instead, so the two families are not interchangeable.
void Raster565To888Copy(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                        uint32_t dstx, uint32_t width, uint32_t height, uint32_t alpha)
{
    if (!validCopy("Raster565To888Copy", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    // Only the low 8 bits of alpha survive the shift: 0x1FF gives the same opaque 0xFF000000 as
    // 0xFF.
    const uint32_t alphaBits = alpha << 24;
    directionalConvert<2, 4>(bytes(src) + size_t(srcx) * 2, size_t(srcStride) * 2, bytes(dst) + size_t(dstx) * 4,
                             size_t(dstStride) * 4, width, height,
                             [alphaBits](uint8_t* d, const uint8_t* s, uint32_t, uint32_t) {
                                 const uint32_t p = load16(s);
                                 store32(d, alphaBits | (red5(p) * 8) << 16 | (green6(p) * 4) << 8 | blue5(p) * 8);
                             });
}

void RasterARGB8888ToRGB565Copy(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                uint32_t dstx, uint32_t width, uint32_t height)
{
    if (!validCopy("RasterARGB8888ToRGB565Copy", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    // This must come before rectanglesApart, whose height - 1 would wrap for an empty rectangle.
    if (width == 0 || height == 0)
        return;
    const uint8_t* s = bytes(src) + size_t(srcx) * 4;
    uint8_t* d = bytes(dst) + size_t(dstx) * 2;
    // The row kernel runs only when the two spans lie apart; otherwise the scalar loop picks a
    // direction from the start addresses.
    if (rectanglesApart(s, size_t(srcStride) * 4, size_t(width) * 4, d, size_t(dstStride) * 2, size_t(width) * 2,
                        height)) {
        const RasterVecKernels& kernels = rasterVecKernels();
        for (uint32_t y = 0; y < height; ++y)
            kernels.argb8888ToRgb565(d + size_t(y) * dstStride * 2, s + size_t(y) * srcStride * 4, width);
        return;
    }
    directionalConvert<4, 2>(
        s, size_t(srcStride) * 4, d, size_t(dstStride) * 2, width, height,
        [](uint8_t* out, const uint8_t* in, uint32_t, uint32_t) { store16(out, argb8888To565(load32(in))); });
}

void RasterRGBA8888ToRGB565Copy(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                uint32_t dstx, uint32_t width, uint32_t height)
{
    if (!validCopy("RasterRGBA8888ToRGB565Copy", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    // Shifting right by 8 drops the alpha and moves the colours to where the ARGB packer reads
    // them: 0x11223344 becomes 0x00112233.
    directionalConvert<4, 2>(
        bytes(src) + size_t(srcx) * 4, size_t(srcStride) * 4, bytes(dst) + size_t(dstx) * 2, size_t(dstStride) * 2,
        width, height,
        [](uint8_t* out, const uint8_t* in, uint32_t, uint32_t) { store16(out, argb8888To565(load32(in) >> 8)); });
}

void RasterARGB8888ToRGB565A8Copy(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                  uint32_t dstx, void* dstAlpha, uint32_t dstAlphaStride, uint32_t dstAlphax,
                                  uint32_t width, uint32_t height)
{
    static const char kName[] = "RasterARGB8888ToRGB565A8Copy";
    // The three buffers are checked here together. An offset equal to its stride passes this test,
    // and the width test then decides.
    const bool badParameters = src == nullptr || dst == nullptr || dstAlpha == nullptr || srcStride < srcx ||
                               dstStride < dstx || dstAlphaStride < dstAlphax;
    // Evaluated only once each offset is known not to exceed its stride, so the subtractions
    // cannot wrap. Comparing the remainder also avoids an overflow in offset + width: stride 100
    // with offset 90 leaves 10, which refuses a width of 20.
    const bool badWidth =
        !badParameters && (srcStride - srcx < width || dstStride - dstx < width || dstAlphaStride - dstAlphax < width);
    if (badParameters || badWidth) {
        logPrint(0, "%s: src=%p dst=%p dstAlpha=%p", kName, src, dst, dstAlpha);
        logPrint(0, "%s: srcStride=%d srcx=%d dstStride=%d dstx=%d", kName, static_cast<int>(srcStride),
                 static_cast<int>(srcx), static_cast<int>(dstStride), static_cast<int>(dstx));
        logPrint(0, "%s: dstAlphaStride=%d dstAlphax=%d", kName, static_cast<int>(dstAlphaStride),
                 static_cast<int>(dstAlphax));
        logPrint(0, "%s: width=%d height=%d", kName, static_cast<int>(width), static_cast<int>(height));
        // The parameters are logged before the reason in both cases; nothing has been written when
        // the call returns.
        if (badParameters)
            logPrint(0, "Invalid parameters for %s API", kName);
        else
            logPrint(0, "Invalid width %s API!", kName);
        return;
    }
    uint8_t* plane = bytes(dstAlpha) + dstAlphax;
    // The walking direction comes from the two colour buffers alone. The plane is written in the
    // same order, addressed through the x and y the callback receives.
    directionalConvert<4, 2>(bytes(src) + size_t(srcx) * 4, size_t(srcStride) * 4, bytes(dst) + size_t(dstx) * 2,
                             size_t(dstStride) * 2, width, height,
                             [plane, dstAlphaStride](uint8_t* out, const uint8_t* in, uint32_t x, uint32_t y) {
                                 const uint32_t p = load32(in);
                                 store16(out, argb8888To565(p));
                                 // The source alpha goes to the plane unchanged and the colours
                                 // are not scaled by it, so premultiplied input stays
                                 // premultiplied.
                                 plane[size_t(y) * dstAlphaStride + x] = static_cast<uint8_t>(p >> 24);
                             });
}

void RasterRGB565A8PreToARGB8888Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride,
                                     void* dst, uint32_t dstStride, uint32_t width, uint32_t height)
{
    rgb565A8Copy<Output::Argb, true>(src, srcStride, alpha, alphaStride, dst, dstStride, width, height);
}

// Takes the colours as they are and only adds the plane's alpha, or 255 when the plane is null.
void RasterRGB565A8ToARGB8888Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride,
                                  void* dst, uint32_t dstStride, uint32_t width, uint32_t height)
{
    rgb565A8Copy<Output::Argb, false>(src, srcStride, alpha, alphaStride, dst, dstStride, width, height);
}

// Without a plane this gives the same pixels as RasterRGB565A8ToRGBA8888Copy, since there is no
// alpha to divide out.
void RasterRGB565A8PreToRGBA8888Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride,
                                     void* dst, uint32_t dstStride, uint32_t width, uint32_t height)
{
    rgb565A8Copy<Output::Rgba, true>(src, srcStride, alpha, alphaStride, dst, dstStride, width, height);
}

void RasterRGB565A8ToRGBA8888Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride,
                                  void* dst, uint32_t dstStride, uint32_t width, uint32_t height)
{
    rgb565A8Copy<Output::Rgba, false>(src, srcStride, alpha, alphaStride, dst, dstStride, width, height);
}
