// The stretch and rotation kernels: the 32-bit stretch's pass plan over
// scalar or backend rows, the RGB565 vector stretch, and the quarter turns
// (scalar, and in 4 x 4 blocks).
#include "ConvertKernels.h"

#include "ConvertPixels.h"
#include "ConvertRows.h"

#include "rasterfw/Raster.h"
#include "util/Log.h"

#include <algorithm>
#include <cstdlib>

using namespace raster;

namespace {

using LerpRows = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f);
using StretchRow = void (*)(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n,
                            uint32_t step, uint32_t fy);

void scalarStretchRow(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n,
                      uint32_t step, uint32_t fy)
{
    uint64_t position = 0;
    for (size_t i = 0; i < n; ++i, position += step) {
        const uint32_t top = stretchSample32(row0, srcWidth, position);
        store32(dst + i * 4, fy == 0 ? top : lerp32(top, stretchSample32(row1, srcWidth, position), fy));
    }
}

// The two source rows of position Y and its weight.
struct RowPair {
    uint32_t first, second, weight;
};

RowPair rowsAt(uint64_t position, uint32_t height)
{
    const uint64_t y = position >> 16;
    if (y + 1 >= height)
        return {height - 1, height - 1, stretchWeight(position)};
    return {uint32_t(y), uint32_t(y) + 1, stretchWeight(position)};
}

// A downscale reads nearly every line of its source rows, and from a
// source that is not in the cache the row kernels alone, with their many
// instructions per line, keep too few misses in flight to stream it: the
// lines of the next destination row's source rows are asked for in tight
// runs instead, one before each part of the current row, so that they
// stream in under its work. Rows are asked for whole only where the step is
// at most a line wide: wider steps skip lines.
constexpr size_t kCacheLine = 64;
constexpr uint32_t kPrefetchStepLimit = uint32_t(kCacheLine / 4) << 16;
constexpr uint32_t kStretchParts = 8;

// Asks for the bytes of row first, and of row second where weight is not
// 0 (a weight of 0 reads the first row only). Always inlined: a function
// that only prefetches looks free of effects to the compiler, which then
// drops its calls.
[[gnu::always_inline]] inline void prefetchRows(const uint8_t* first, const uint8_t* second, uint32_t weight,
                                                size_t bytes)
{
    if (bytes == 0)
        return;
    for (size_t offset = 0; offset < bytes; offset += kCacheLine)
        __builtin_prefetch(first + offset);
    __builtin_prefetch(first + bytes - 1);
    if (weight == 0 || second == first)
        return;
    for (size_t offset = 0; offset < bytes; offset += kCacheLine)
        __builtin_prefetch(second + offset);
    __builtin_prefetch(second + bytes - 1);
}

// The spacing of the columns whose positions (i x step) have no fraction.
// A row kernel started at such a column on the rest of the source row
// gives the same samples as the whole row's: its positions, weights and
// last pixel are those of the whole row, shifted by whole pixels.
uint32_t wholeColumnSpacing(uint32_t step)
{
    const uint32_t fraction = step & 0xFFFF;
    return fraction == 0 ? 1 : 0x10000 / (fraction & (0 - fraction));
}

// The pass plan. Every second pass reads at or ahead of where it writes,
// and a stretched row reads its last source pixel first.
void stretch32(LerpRows lerp, StretchRow stretch, const void* src, int32_t srcStride, uint32_t sw, uint32_t sh,
               void* dst, int32_t dstStride, uint32_t dw, uint32_t dh)
{
    if (src == nullptr || dst == nullptr || sw == 0 || sh == 0 || dw == 0 || dh == 0)
        return;
    if (sw == dw && sh == dh) {
        RasterCopyC32(src, uint32_t(srcStride), 0, dst, uint32_t(dstStride), 0, sw, sh);
        return;
    }
    const uint32_t xStep = stretchStep32(sw, dw);
    const uint32_t yStep = stretchStep32(sh, dh);
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    const ptrdiff_t srcStep = ptrdiff_t(srcStride) * 4, dstStep = ptrdiff_t(dstStride) * 4;
    const auto srcRow = [&](uint32_t y) { return s + y * srcStep; };
    const auto dstRow = [&](uint32_t y) { return d + y * dstStep; };
    if (sh == dh) {
        for (uint32_t y = 0; y < dh; ++y)
            stretch(dstRow(y), srcRow(y), srcRow(y), sw, dw, xStep, 0);
        return;
    }
    if (sw == dw) {
        uint64_t position = 0;
        for (uint32_t y = 0; y < dh; ++y, position += yStep) {
            const RowPair rows = rowsAt(position, sh);
            lerp(dstRow(y), srcRow(rows.first), srcRow(rows.second), dw, rows.weight);
        }
        return;
    }
    if (dw < sw && dh < sh) {
        // Each destination row in parts that start at whole columns, each
        // after asking for its share of the next row's source lines; where
        // whole columns are too far apart the first parts are empty and
        // the row asks for all of them first.
        const size_t ahead = xStep <= kPrefetchStepLimit ? size_t(sw) * 4 : 0;
        const uint32_t spacing = wholeColumnSpacing(xStep);
        const auto partStart = [&](uint32_t part) {
            return part == kStretchParts ? dw : uint32_t(uint64_t(dw) * part / kStretchParts) / spacing * spacing;
        };
        const auto partLines = [&](uint32_t part) { return ahead * part / kStretchParts / kCacheLine * kCacheLine; };
        const RowPair top = rowsAt(0, sh);
        prefetchRows(srcRow(top.first), srcRow(top.second), top.weight, ahead);
        uint64_t position = 0;
        for (uint32_t y = 0; y < dh; ++y, position += yStep) {
            const RowPair rows = rowsAt(position, sh);
            const RowPair next = rowsAt(position + yStep, sh);
            for (uint32_t part = 0; part < kStretchParts; ++part) {
                if (y + 1 < dh) {
                    const size_t from = partLines(part), to = part + 1 == kStretchParts ? ahead : partLines(part + 1);
                    prefetchRows(srcRow(next.first) + from, srcRow(next.second) + from, next.weight, to - from);
                }
                const uint32_t begin = partStart(part), end = partStart(part + 1);
                if (begin == end)
                    continue;
                // From the last column on every sample is the last pixel.
                const uint32_t column = uint32_t(std::min<uint64_t>((uint64_t(begin) * xStep) >> 16, sw - 1));
                stretch(dstRow(y) + size_t(begin) * 4, srcRow(rows.first) + size_t(column) * 4,
                        srcRow(rows.second) + size_t(column) * 4, sw - column, end - begin, xStep, rows.weight);
            }
        }
        return;
    }
    if (dh < sh) {
        // Wider and shorter: each row mixed vertically into the right end
        // of its destination row, then stretched from there to column 0.
        const size_t offset = size_t(dw - sw) * 4;
        uint64_t position = 0;
        for (uint32_t y = 0; y < dh; ++y, position += yStep) {
            const RowPair rows = rowsAt(position, sh);
            lerp(dstRow(y) + offset, srcRow(rows.first), srcRow(rows.second), sw, rows.weight);
            stretch(dstRow(y), dstRow(y) + offset, dstRow(y) + offset, sw, dw, xStep, 0);
        }
        return;
    }
    // Taller: every source row stretched into the destination's last rows,
    // then mixed vertically from the top.
    const uint32_t base = dh - sh;
    for (uint32_t y = 0; y < sh; ++y)
        stretch(dstRow(base + y), srcRow(y), srcRow(y), sw, dw, xStep, 0);
    uint64_t position = 0;
    for (uint32_t y = 0; y < dh; ++y, position += yStep) {
        const RowPair rows = rowsAt(position, sh);
        lerp(dstRow(y), dstRow(base + rows.first), dstRow(base + rows.second), dw, rows.weight);
    }
}

template <typename Pixel>
void rotateScalar(const void* src, int32_t srcStride, void* dst, int32_t dstStride, uint32_t width, uint32_t height,
                  int32_t rot)
{
    if (rot < 1 || rot > 3)
        return;
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    const ptrdiff_t srcStep = ptrdiff_t(srcStride) * ptrdiff_t(sizeof(Pixel));
    const ptrdiff_t dstStep = ptrdiff_t(dstStride) * ptrdiff_t(sizeof(Pixel));
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = s + y * srcStep;
        for (uint32_t x = 0; x < width; ++x) {
            size_t outRow = 0, outColumn = 0;
            if (rot == 1) {
                outRow = width - 1 - x;
                outColumn = y;
            } else if (rot == 2) {
                outRow = height - 1 - y;
                outColumn = width - 1 - x;
            } else {
                outRow = x;
                outColumn = height - 1 - y;
            }
            std::memcpy(d + ptrdiff_t(outRow) * dstStep + outColumn * sizeof(Pixel), row + x * sizeof(Pixel),
                        sizeof(Pixel));
        }
    }
}

using RotateBlock = void (*)(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot);
using RotateScalar = void (*)(const void*, int32_t, void*, int32_t, uint32_t, uint32_t, int32_t);

// The block origins along one side: every multiple of 4 that starts a
// whole block, and the last block aligned to the end when the side is not
// a multiple of 4.
template <typename Visit>
void blockOrigins(uint32_t length, Visit visit)
{
    const uint32_t whole = length / 4 * 4;
    for (uint32_t i = 0; i < whole; i += 4)
        visit(i);
    if (whole != length)
        visit(length - 4);
}

void rotateBlocks(const char* name, size_t bpp, RotateScalar scalar, RotateBlock block, const void* src,
                  int32_t srcStride, uint32_t width, uint32_t height, void* dst, int32_t dstStride, int32_t rot)
{
    if (src == nullptr || dst == nullptr) {
        logPrint(0, "Invalid buffers %s API", name);
        return;
    }
    if (width < 4 || height < 4) {
        logPrint(0, "Using non-optimized code to do rotation");
        scalar(src, srcStride, dst, dstStride, width, height, rot);
        return;
    }
    if (std::llabs(srcStride) < int64_t(width)) {
        logPrint(0, "%s API error, srcStride cannot be less than width", name);
        return;
    }
    if ((rot == 1 || rot == 3) && std::llabs(dstStride) < int64_t(height)) {
        logPrint(0, "%s API error, dstStride cannot be less than height on a 90 degree rotate", name);
        return;
    }
    if (rot < 1 || rot > 3) {
        logPrint(0, "%s API error, unknown rotation", name);
        return;
    }
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    const ptrdiff_t srcStep = ptrdiff_t(srcStride) * ptrdiff_t(bpp);
    const ptrdiff_t dstStep = ptrdiff_t(dstStride) * ptrdiff_t(bpp);
    blockOrigins(height, [&](uint32_t by) {
        blockOrigins(width, [&](uint32_t bx) {
            size_t outRow = 0, outColumn = 0;
            if (rot == 1) {
                outRow = width - 4 - bx;
                outColumn = by;
            } else if (rot == 2) {
                outRow = height - 4 - by;
                outColumn = width - 4 - bx;
            } else {
                outRow = bx;
                outColumn = height - 4 - by;
            }
            block(d + ptrdiff_t(outRow) * dstStep + outColumn * bpp, dstStep, s + by * srcStep + bx * bpp, srcStep,
                  rot);
        });
    });
}

} // namespace

void RasterStretchC32(const void* src, int32_t srcStride, uint32_t srcWidth, uint32_t srcHeight, void* dst,
                      int32_t dstStride, uint32_t dstWidth, uint32_t dstHeight)
{
    stretch32(portable::lerpRows32, scalarStretchRow, src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth,
              dstHeight);
}

void RasterStretch32_neon(const void* src, int32_t srcStride, uint32_t srcWidth, uint32_t srcHeight, void* dst,
                          int32_t dstStride, uint32_t dstWidth, uint32_t dstHeight)
{
    const RasterConvertRows& rows = rasterConvertRows();
    stretch32(rows.lerpRows32, rows.stretchRow32, src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth,
              dstHeight);
}

void RasterStretch16_neon_zol(const void* src, int32_t srcStride, uint32_t srcWidth, uint32_t srcHeight, void* dst,
                              int32_t dstStride, uint32_t dstWidth, uint32_t dstHeight)
{
    if (src == nullptr || dst == nullptr) {
        logPrint(0, "Invalid buffers for RasterStretch16_neon_zol API");
        return;
    }
    if (srcWidth == 0 || srcHeight == 0 || dstWidth == 0 || dstHeight == 0) {
        logPrint(0, "Invalid parameters for RasterStretch16_neon_zol API");
        return;
    }
    if (dstWidth < 2) {
        logPrint(0, "Using non-optimized code to do stretch16");
        RasterStretchBltC16(src, uint32_t(srcStride), 0, srcWidth, srcHeight, dst, uint32_t(dstStride), 0, dstWidth,
                            dstHeight);
        return;
    }
    const RasterConvertRows& rows = rasterConvertRows();
    const uint32_t xStep = static_cast<uint32_t>((uint64_t(srcWidth) << 16) / dstWidth);
    const uint32_t yStep = static_cast<uint32_t>((uint64_t(srcHeight) << 16) / dstHeight);
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    const ptrdiff_t srcStep = ptrdiff_t(srcStride) * 2, dstStep = ptrdiff_t(dstStride) * 2;
    uint64_t position = 0;
    for (uint32_t y = 0; y < dstHeight; ++y, position += yStep) {
        uint32_t first = uint32_t(position >> 16), second = first + 1;
        if (first + 1 >= srcHeight)
            first = second = srcHeight - 1;
        rows.stretchRow16(d + y * dstStep, s + first * srcStep, s + second * srcStep, srcWidth, dstWidth, xStep,
                          uint32_t(position) & 0xFFFF);
    }
}

void RasterRotateC32(const void* src, int32_t srcStride, void* dst, int32_t dstStride, uint32_t width, uint32_t height,
                     int32_t rot)
{
    rotateScalar<uint32_t>(src, srcStride, dst, dstStride, width, height, rot);
}

void RasterRotateC16(const void* src, int32_t srcStride, void* dst, int32_t dstStride, uint32_t width, uint32_t height,
                     int32_t rot)
{
    rotateScalar<uint16_t>(src, srcStride, dst, dstStride, width, height, rot);
}

void RasterRotate32_neon_zol(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride, int32_t rot)
{
    rotateBlocks("RasterRotate32_neon_zol", 4, RasterRotateC32, rasterConvertRows().rotateBlock32, src, srcStride,
                 width, height, dst, dstStride, rot);
}

void RasterRotate16_neon_zol(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride, int32_t rot)
{
    rotateBlocks("RasterRotate16_neon_zol", 2, RasterRotateC16, rasterConvertRows().rotateBlock16, src, srcStride,
                 width, height, dst, dstStride, rot);
}
