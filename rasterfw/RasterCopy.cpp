// Same-format copies, byte-swapped copies, step copies and the quarter-turn
// copies.
#include "rasterfw/Raster.h"

#include "RasterCores.h"
#include "RasterPixels.h"
#include "RasterValidate.h"

#include "util/Log.h"

#include <cstddef>
#include <cstring>

using namespace raster;

namespace {

// Rows from the last upwards, each from its last pixel leftwards, when the
// source rectangle starts below the destination's start in memory (at a
// lower address); top-down and left to right otherwise. `convert` reads one
// source pixel and writes one destination pixel.
template <size_t SrcSize, size_t DstSize, class Convert>
void directionalCopy(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, uint32_t width,
                     uint32_t height, Convert convert)
{
    // For pixels of one size and equal strides, this order reads each source pixel before it is
    // overwritten. Shifting A B C one pixel to the right from the left would copy A over B first
    // and end as A A A.
    if (src < dst) {
        for (uint32_t y = height; y-- > 0;) {
            const uint8_t* s = src + y * srcStride;
            uint8_t* d = dst + y * dstStride;
            for (uint32_t x = width; x-- > 0;)
                convert(d + size_t(x) * DstSize, s + size_t(x) * SrcSize);
        }
        return;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (uint32_t x = 0; x < width; ++x)
            convert(d + size_t(x) * DstSize, s + size_t(x) * SrcSize);
    }
}

// Maps each source pixel to its place in the destination. Transformation 1 is a quarter turn
// anticlockwise, 2 a half turn and 4 a quarter turn clockwise. In a source 3 wide and 2 high, the
// top right pixel (x 2, y 0) goes to row 0, column 0 under 1, to row 1, column 0 under 2, and to
// row 2, column 1 under 4.
template <size_t Size>
void copyTransformed(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, uint32_t width,
                     uint32_t height, uint32_t transformation)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        for (uint32_t x = 0; x < width; ++x) {
            size_t row = 0;
            size_t column = 0;
            if (transformation == 1) {
                row = width - 1 - x;
                column = y;
            } else if (transformation == 2) {
                row = height - 1 - y;
                column = width - 1 - x;
            } else {
                // Any value other than 1 and 2 lands here, so the caller must let through only 1,
                // 2 and 4.
                row = x;
                column = height - 1 - y;
            }
            // The size is a template constant and the copy goes through memcpy, so the pixels need
            // no alignment.
            std::memcpy(dst + row * dstStride + column * Size, s + size_t(x) * Size, Size);
        }
    }
}

// The three transformation routines; `plain` is the same-size copy that
// transformation 0 runs.
template <size_t Size>
void transformationCopy(const char* name, const void* src, uint32_t srcStride, uint32_t srcx, void* dst,
                        uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t transformation,
                        void (*plain)(const void*, uint32_t, uint32_t, void*, uint32_t, uint32_t, uint32_t, uint32_t))
{
    // Handed over before any check, because the plain copy validates and logs under its own name.
    if (transformation == 0) {
        plain(src, srcStride, srcx, dst, dstStride, dstx, width, height);
        return;
    }
    logPrint(3, "%s:  src=%p dst=%p size=%dx%d transformation=%d", name, src, dst, static_cast<int>(width),
             static_cast<int>(height), static_cast<int>(transformation));
    // A quarter turn swaps the sides, so a destination row holds height pixels. A source 300 wide
    // and 200 high needs only 200 pixels of room per destination row, and that is the width
    // validCopy is given.
    const bool turned = transformation == 1 || transformation == 4;
    if (!validCopy(name, src, srcStride, srcx, dst, dstStride, dstx, width, height, turned ? height : width))
        return;
    // Tested after validCopy, so a call with a bad rectangle and an unknown value reports the
    // rectangle. Values such as 3 are logged and nothing is written.
    if (transformation != 1 && transformation != 2 && transformation != 4) {
        logPrint(0, "%s: Unknown transformation: %d", name, static_cast<int>(transformation));
        return;
    }
    if (width == 0 || height == 0)
        return;
    copyTransformed<Size>(bytes(src) + size_t(srcx) * Size, size_t(srcStride) * Size, bytes(dst) + size_t(dstx) * Size,
                          size_t(dstStride) * Size, width, height, transformation);
}

// Row copies for the step routines; rows of one call never run both ways.
template <size_t Size>
void copyStep(const void* src, int32_t srcStep, uint32_t width, uint32_t height, void* dst, int32_t dstStep)
{
    // Also keeps height - 1 and rowBytes - Size below from wrapping.
    if (height == 0 || width == 0)
        return;
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    // Signed arithmetic throughout, so a negative step walks towards lower addresses from the
    // given start row.
    const ptrdiff_t srcStepBytes = ptrdiff_t(srcStep) * ptrdiff_t(Size);
    const ptrdiff_t dstStepBytes = ptrdiff_t(dstStep) * ptrdiff_t(Size);
    const size_t rowBytes = size_t(width) * Size;
    bool backward = false;
    // Backward order is chosen only for two non-negative steps, with the source lower and its last
    // pixel at or past the destination's start. With 2-byte pixels, width 4, height 2 and step 8,
    // the last source pixel is at s + 22: a destination at s + 22 goes backward, one at s + 24
    // forward. A negative step on either side means forward order.
    if (srcStep >= 0 && dstStep >= 0 && s < d) {
        const uint8_t* srcLast = s + ptrdiff_t(height - 1) * srcStepBytes + (rowBytes - Size);
        backward = srcLast >= d;
    }
    if (backward) {
        // The row order and the flag to moveRowDirected change together; reversing only one of
        // them would leave part of an overlapping copy reading overwritten pixels.
        for (uint32_t y = height; y-- > 0;)
            moveRowDirected(d + ptrdiff_t(y) * dstStepBytes, s + ptrdiff_t(y) * srcStepBytes, rowBytes, Size, true);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        moveRowDirected(d + ptrdiff_t(y) * dstStepBytes, s + ptrdiff_t(y) * srcStepBytes, rowBytes, Size, false);
}

} // namespace

void RasterCopyC8(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride, uint32_t dstx,
                  uint32_t width, uint32_t height)
{
    logPrint(3, "RasterCopyC8:  src=%p dst=%p size=%dx%d", src, dst, static_cast<int>(width), static_cast<int>(height));
    if (!validCopy("RasterCopyC8", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    if (width == 0 || height == 0)
        return;
    const uint8_t* s = bytes(src) + srcx;
    uint8_t* d = bytes(dst) + dstx;
    // Unlike copyStep, this looks at the start addresses alone, so a source lower in memory is
    // copied backward even when the rectangles lie apart.
    const bool backward = s < d;
    if (backward) {
        for (uint32_t y = height; y-- > 0;)
            moveRowDirected(d + size_t(y) * dstStride, s + size_t(y) * srcStride, width, 1, true);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        moveRowDirected(d + size_t(y) * dstStride, s + size_t(y) * srcStride, width, 1, false);
}

void RasterCopyC16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride, uint32_t dstx,
                   uint32_t width, uint32_t height)
{
    logPrint(3, "RasterCopyC16:  src=%p dst=%p size=%dx%d", src, dst, static_cast<int>(width),
             static_cast<int>(height));
    if (!validCopy("RasterCopyC16", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    if (width == 0 || height == 0)
        return;
    // The core takes the destination first, and both strides and the row length in bytes, so every
    // pixel count is scaled by 2 here.
    copyCore16(bytes(dst) + size_t(dstx) * 2, size_t(dstStride) * 2, bytes(src) + size_t(srcx) * 2,
               size_t(srcStride) * 2, size_t(width) * 2, height);
}

void RasterCopyC32(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride, uint32_t dstx,
                   uint32_t width, uint32_t height)
{
    if (!validCopy("RasterCopyC32", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    // Joining the addresses with OR tests both at once: 0x1000 and 0x1002 leave bit 1 set and the
    // copy is refused. Testing the base pointers is enough, since offsets and strides are whole
    // 4-byte pixels. The test precedes the empty check, so a misaligned call is logged even with
    // nothing to copy.
    if (((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 3) != 0) {
        logPrint(0, "RasterCopyC32: src or dst is not DWORD aligned. src %x. dst %x",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(src)),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(dst)));
        return;
    }
    if (width == 0 || height == 0)
        return;
    // The same core as the 16-bit copy serves here, because it is given byte counts; only the
    // scale of 4 differs.
    copyCore16(bytes(dst) + size_t(dstx) * 4, size_t(dstStride) * 4, bytes(src) + size_t(srcx) * 4,
               size_t(srcStride) * 4, size_t(width) * 4, height);
}

void RasterByteSwapCopyC16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                           uint32_t dstx, uint32_t width, uint32_t height)
{
    if (!validCopy("RasterByteSwapCopyC16", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    // Empty rectangles need no test of their own, as the loops of directionalCopy then run zero
    // times. Each pixel has its two bytes exchanged: 0x1234 becomes 0x3412.
    directionalCopy<2, 2>(bytes(src) + size_t(srcx) * 2, size_t(srcStride) * 2, bytes(dst) + size_t(dstx) * 2,
                          size_t(dstStride) * 2, width, height,
                          [](uint8_t* d, const uint8_t* s) { store16(d, __builtin_bswap16(load16(s))); });
}

void RasterByteSwapCopyC32(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                           uint32_t dstx, uint32_t width, uint32_t height)
{
    if (!validCopy("RasterByteSwapCopyC32", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    // Reverses all four bytes, 0x11223344 to 0x44332211, which turns ARGB into BGRA and back again
    // when applied twice.
    directionalCopy<4, 4>(bytes(src) + size_t(srcx) * 4, size_t(srcStride) * 4, bytes(dst) + size_t(dstx) * 4,
                          size_t(dstStride) * 4, width, height,
                          [](uint8_t* d, const uint8_t* s) { store32(d, __builtin_bswap32(load32(s))); });
}

// Steps count pixels, not bytes, and may be negative; copyStep scales them by the pixel size.
void RasterCopyStepC16(const void* src, int32_t srcStep, uint32_t width, uint32_t height, void* dst, int32_t dstStep)
{
    copyStep<2>(src, srcStep, width, height, dst, dstStep);
}

void RasterCopyStepC32(const void* src, int32_t srcStep, uint32_t width, uint32_t height, void* dst, int32_t dstStep)
{
    copyStep<4>(src, srcStep, width, height, dst, dstStep);
}

void RasterCopyC8Transformation(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                uint32_t dstx, uint32_t width, uint32_t height, uint32_t transformation)
{
    transformationCopy<1>("RasterCopyC8Transformation", src, srcStride, srcx, dst, dstStride, dstx, width, height,
                          transformation, RasterCopyC8);
}

void RasterCopyC16Transformation(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                 uint32_t dstx, uint32_t width, uint32_t height, uint32_t transformation)
{
    transformationCopy<2>("RasterCopyC16Transformation", src, srcStride, srcx, dst, dstStride, dstx, width, height,
                          transformation, RasterCopyC16);
}

// Transformation 0 goes through RasterCopyC32 and so takes on its DWORD alignment rule, while the
// turning paths move pixels with memcpy.
void RasterCopyC32Transformation(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                 uint32_t dstx, uint32_t width, uint32_t height, uint32_t transformation)
{
    transformationCopy<4>("RasterCopyC32Transformation", src, srcStride, srcx, dst, dstStride, dstx, width, height,
                          transformation, RasterCopyC32);
}

// Returns 1 on success and 0 for an orientation above 3, in which case the output is left
// untouched.
int RasterOrientationToTransformation(uint32_t* out, uint32_t fromOrientation, uint32_t toOrientation)
{
    if (fromOrientation >= 4 || toOrientation >= 4) {
        logPrint(0, "Bad orientation");
        return 0;
    }
    // Indexed by the number of quarter turns from the first orientation to the second, taken
    // modulo 4. From 3 to 0 is (0 + 4 - 3) % 4 = 1, giving transformation 4; from 0 to 3 is 7 % 4
    // = 3, giving 1. The values are those transformationCopy accepts, so the entries must change
    // together with copyTransformed.
    static constexpr uint32_t kByQuarterTurns[4] = {0, 4, 2, 1};
    *out = kByQuarterTurns[(toOrientation + 4 - fromOrientation) % 4];
    return 1;
}
