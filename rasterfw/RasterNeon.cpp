// The vector same-format copies and fills: validation and row order here,
// the rows in the chosen backend's kernels.
#include "rasterfw/RasterNeon.h"

#include "RasterPixels.h"
#include "RasterValidate.h"
#include "VecKernels.h"

#include "util/Log.h"

#include <cstddef>

using namespace raster;

namespace {

// Copies and fills rectangles of 16-bit and 32-bit pixels without converting them. The four entry
// points check their arguments, turn pixel strides and offsets into byte addresses, and hand
// single rows, whole rectangles or one long run to function pointers taken from
// rasterVecKernels(). The copies compare the two byte ranges first, because overlapping rectangles
// may need the last row first and rows copied from their end, so that source pixels are read
// before they are overwritten. The copyRowsApart and fillRows kernels are optional: a null pointer
// selects the row loops here.
constexpr size_t kCacheLine = 128;

// How many rows ahead the 32-bit copier preloads a row of `lines` cache
// lines; 0 for long rows, which preload within the row instead.
size_t preloadRowsAhead(size_t lines)
{
    // The distance shrinks as rows grow, which keeps the preload roughly 6 to 10 cache lines
    // ahead: one-line rows look 8 rows ahead (8 lines), three-line rows 3 (9 lines), nine-line
    // rows 1 (9 lines).
    if (lines <= 1)
        return 8;
    if (lines == 2)
        return 4;
    if (lines == 3)
        return 3;
    if (lines <= 5)
        return 2;
    if (lines <= 9)
        return 1;
    return 0;
}

void preloadRow(const uint8_t* row, size_t bytes)
{
    for (size_t offset = 0; offset < bytes; offset += kCacheLine)
        __builtin_prefetch(row + offset);
}

} // namespace

void RasterCopyC16_neon(const void* src, uint32_t srcStride, uint32_t srcx, uint32_t srcy, void* dst,
                        uint32_t dstStride, uint32_t dstx, uint32_t dsty, uint32_t width, uint32_t height, uint32_t)
{
    if (!validCopy("RasterCopyC16", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    if (((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 1) != 0) {
        logPrint(0, "RasterCopyC16: src or dst is not WORD aligned. src %p. dst %p", src, dst);
        return;
    }
    if (width == 0 || height == 0)
        return;
    const RasterVecKernels& kernels = rasterVecKernels();
    const size_t srcStrideBytes = size_t(srcStride) * 2;
    const size_t dstStrideBytes = size_t(dstStride) * 2;
    const uint8_t* s = bytes(src) + (size_t(srcy) * srcStride + srcx) * 2;
    uint8_t* d = bytes(dst) + (size_t(dsty) * dstStride + dstx) * 2;
    // Rectangles that share no byte go top-down whatever their order in
    // memory: the bytes are the same, and a walk down the rows is the one
    // the prefetchers follow best.
    const size_t rowBytes = size_t(width) * 2;
    // One past the last source byte. The early return for height 0 matters here, since height - 1
    // would wrap.
    const uint8_t* srcEnd = s + (height - 1) * srcStrideBytes + rowBytes;
    const uint8_t* dstEnd = d + (height - 1) * dstStrideBytes + rowBytes;
    const bool apart = srcEnd <= d || dstEnd <= s;
    if (s < d && !apart) {
        // Last row first, and backward within the row, so that overlapping source pixels are read
        // before the copy reaches them. Testing y before the decrement lets the unsigned counter
        // stop after row 0.
        for (uint32_t y = height; y-- > 0;)
            kernels.copy16Backward(d + y * dstStrideBytes, s + y * srcStrideBytes, width);
        return;
    }
    if (kernels.copyRowsApart != nullptr && apart) {
        kernels.copyRowsApart(d, dstStrideBytes, s, srcStrideBytes, rowBytes, height);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        kernels.copy16Forward(d + y * dstStrideBytes, s + y * srcStrideBytes, width);
}

void RasterCopyC32_neon(const void* src, uint32_t srcStride, uint32_t srcx, uint32_t srcy, void* dst,
                        uint32_t dstStride, uint32_t dstx, uint32_t dsty, uint32_t width, uint32_t height,
                        uint32_t flags)
{
    if (!validCopy("RasterCopyC32", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
        return;
    if (((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 3) != 0) {
        logPrint(0, "RasterCopyC32: src or dst is not DWORD aligned. src %p. dst %p", src, dst);
        return;
    }
    if (width == 0 || height == 0)
        return;
    const uint8_t* s = bytes(src) + (size_t(srcy) * srcStride + srcx) * 4;
    uint8_t* d = bytes(dst) + (size_t(dsty) * dstStride + dstx) * 4;
    if (width == 1 && height == 1) {
        store32(d, load32(s));
        return;
    }
    const size_t rowBytes = size_t(width) * 4;
    ptrdiff_t srcStep = ptrdiff_t(srcStride) * 4;
    ptrdiff_t dstStep = ptrdiff_t(dstStride) * 4;
    const uint8_t* srcLastPixel = s + (height - 1) * size_t(srcStep) + rowBytes - 4;
    const bool sameRectangle = s == d && srcStride == dstStride;
    if (sameRectangle)
        return;
    // This settles the direction within a row; the order of the rows is settled separately below.
    // A destination one row lower in the same surface has first rows that do not meet, so its rows
    // run forward but bottom-up.
    const bool firstRowsOverlap = d < s + rowBytes && s < d + rowBytes;
    bool backward = firstRowsOverlap && d >= s;
    const uint8_t* srcEnd = s + (height - 1) * size_t(srcStep) + rowBytes;
    const uint8_t* dstEnd = d + (height - 1) * size_t(dstStep) + rowBytes;
    const bool apart = srcEnd <= d || dstEnd <= s;
    const RasterVecKernels& kernels = rasterVecKernels();
    auto copyRow = backward ? kernels.copy32Backward : kernels.copy32Forward;
    // Without padding on either side the rectangle is one run of width * height pixels. Rectangles
    // that are apart cannot have overlapping first rows, so copyRow is the forward kernel here.
    if (apart && srcStride == width && dstStride == width) {
        if ((flags & kRasterCopyFlagPreload) != 0)
            preloadRow(s, kCacheLine);
        copyRow(d, s, size_t(width) * height, flags);
        return;
    }
    // A backend with a rows kernel preloads as it sees fit.
    if (kernels.copyRowsApart != nullptr && apart) {
        kernels.copyRowsApart(d, size_t(dstStep), s, size_t(srcStep), rowBytes, height);
        return;
    }
    // The destination starts inside the source's span, so going down could overwrite source rows
    // not yet read. Both pointers move to the last row and the steps turn negative: with height 3
    // and a step of 400 bytes, the row offsets are 800, 400, 0.
    if (d >= s && d <= srcLastPixel) {
        s += (height - 1) * size_t(srcStep);
        d += (height - 1) * size_t(dstStep);
        srcStep = -srcStep;
        dstStep = -dstStep;
    }
    // Rows whose source and destination lie within 255 bytes go unsplit and
    // unpreloaded: the split and the preloads gain nothing there.
    uint32_t rowFlags = flags;
    // Both pointers are at the last rows by now, and with unequal strides d can then lie below s,
    // hence the distance in either direction.
    if (backward && (d > s ? size_t(d - s) : size_t(s - d)) < 256)
        rowFlags = 0;
    // Rounded up: 33 pixels are 132 bytes, so 2 lines, and rows are preloaded 4 ahead.
    const size_t lines = (rowBytes + kCacheLine - 1) / kCacheLine;
    const size_t ahead = (rowFlags & kRasterCopyFlagPreload) != 0 ? preloadRowsAhead(lines) : 0;
    for (uint32_t y = 0; y < height; ++y) {
        // The bound keeps preloads inside the rectangle. On a bottom-up pass the negative step
        // makes them reach upwards.
        if (ahead != 0 && y + ahead < height)
            preloadRow(s + ptrdiff_t(y + ahead) * srcStep, rowBytes);
        copyRow(d + ptrdiff_t(y) * dstStep, s + ptrdiff_t(y) * srcStep, width, rowFlags);
    }
}

void RasterFillC16_neon(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t colour)
{
    if (!validFill("RasterFillC16", dst, dstStride, dstx, width, height, true, colour))
        return;
    if (width == 0 || height == 0)
        return;
    const RasterVecKernels& kernels = rasterVecKernels();
    const uint16_t value = static_cast<uint16_t>(colour);
    uint8_t* row = bytes(dst) + size_t(dstx) * 2;
    if (dstStride == width) {
        kernels.fill16(row, value, size_t(width) * height);
        return;
    }
    if (kernels.fillRows != nullptr) {
        // fillRows takes a 32-bit pattern, so the colour is repeated in both halves: 0x1234
        // becomes 0x12341234.
        kernels.fillRows(row, size_t(dstStride) * 2, uint32_t(value) * 0x10001u, size_t(width) * 2, height);
        return;
    }
    for (uint32_t y = 0; y < height; ++y, row += size_t(dstStride) * 2)
        kernels.fill16(row, value, width);
}

void RasterFillC32_neon(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t colour)
{
    if (!validFill("RasterFillC32", dst, dstStride, dstx, width, height, true, colour))
        return;
    if (width == 0 || height == 0)
        return;
    const RasterVecKernels& kernels = rasterVecKernels();
    uint8_t* row = bytes(dst) + size_t(dstx) * 4;
    if (kernels.fillRows != nullptr) {
        kernels.fillRows(row, size_t(dstStride) * 4, colour, size_t(width) * 4, height);
        return;
    }
    for (uint32_t y = 0; y < height; ++y, row += size_t(dstStride) * 4)
        kernels.fill32(row, colour, width);
}
