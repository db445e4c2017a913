// The row order every blend kernel keeps (see BlendKernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster {

// Calls row(dstRow, srcRow, index, backward) for each row in the frame's
// order; index counts rows from the ones the pointers give (with both
// strides negative the last row in memory is row 0); backward rows go from
// their last pixel leftwards.
template <typename Row>
void indexedFrame(const void* src, int32_t srcStride, size_t srcBpp, uint32_t width, uint32_t height, void* dst,
                  int32_t dstStride, size_t dstBpp, Row row)
{
    if (src == nullptr || dst == nullptr || width == 0 || height == 0)
        return;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    ptrdiff_t srcStep = ptrdiff_t(srcStride) * ptrdiff_t(srcBpp);
    ptrdiff_t dstStep = ptrdiff_t(dstStride) * ptrdiff_t(dstBpp);
    const ptrdiff_t lastRow = ptrdiff_t(height) - 1;
    bool backward = false;
    bool reversed = false;
    if (srcStep < 0 && dstStep < 0) {
        reversed = true;
        s += srcStep * lastRow;
        d += dstStep * lastRow;
        srcStep = -srcStep;
        dstStep = -dstStep;
    }
    if (srcStep >= 0 && dstStep >= 0) {
        const uintptr_t srcStart = reinterpret_cast<uintptr_t>(s);
        const uintptr_t dstStart = reinterpret_cast<uintptr_t>(d);
        const uintptr_t srcLast = srcStart + uintptr_t(srcStep * lastRow) + (width - 1u) * srcBpp;
        backward = srcStart < dstStart && srcLast >= dstStart;
    }
    const auto index = [&](ptrdiff_t y) { return static_cast<uint32_t>(reversed ? lastRow - y : y); };
    if (backward) {
        for (ptrdiff_t y = lastRow; y >= 0; --y)
            row(d + y * dstStep, s + y * srcStep, index(y), true);
        return;
    }
    for (ptrdiff_t y = 0; y <= lastRow; ++y)
        row(d + y * dstStep, s + y * srcStep, index(y), false);
}

// Calls row(dstRow, srcRow, backward) for each row in the frame's order.
template <typename Row>
void blendFrame(const void* src, int32_t srcStride, size_t srcBpp, uint32_t width, uint32_t height, void* dst,
                int32_t dstStride, size_t dstBpp, Row row)
{
    indexedFrame(src, srcStride, srcBpp, width, height, dst, dstStride, dstBpp,
                 [&](uint8_t* d, const uint8_t* s, uint32_t, bool backward) { row(d, s, backward); });
}

} // namespace raster
