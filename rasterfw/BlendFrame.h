// The row order every blend kernel keeps (see BlendKernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster {

// Calls row(dstRow, srcRow, backward) for each row in the frame's order;
// backward rows go from their last pixel leftwards.
template <typename Row>
void blendFrame(const void* src, int32_t srcStride, size_t srcBpp, uint32_t width, uint32_t height, void* dst,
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
    if (srcStep < 0 && dstStep < 0) {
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
    if (backward) {
        for (ptrdiff_t y = lastRow; y >= 0; --y)
            row(d + y * dstStep, s + y * srcStep, true);
        return;
    }
    for (ptrdiff_t y = 0; y <= lastRow; ++y)
        row(d + y * dstStep, s + y * srcStep, false);
}

} // namespace raster
