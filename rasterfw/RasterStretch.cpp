// The bilinear RGB565 stretch.
#include "rasterfw/Raster.h"

#include "RasterPixels.h"

#include "util/Log.h"

#include <algorithm>
#include <cstddef>

using namespace raster;

namespace {

// Both rejections in RasterStretchBltC16 print this line, so its wording stays the same for either
// cause.
void strideLine(uint32_t srcStride, uint32_t srcx, uint32_t dstStride, uint32_t dstx)
{
    logPrint(0, "RasterStretchBltC16: srcStride=%d srcx=%d dstStride=%d dstx=%d", static_cast<int>(srcStride),
             static_cast<int>(srcx), static_cast<int>(dstStride), static_cast<int>(dstx));
}

// A source coordinate and its neighbour, both the last one at the edge.
void neighbours(uint32_t position, uint32_t size, uint32_t& first, uint32_t& second)
{
    // Positions are 16.16 fixed point: the high half is the pixel index, the low half the weight
    // of the second neighbour.
    const uint32_t index = position >> 16;
    // The size must not be 0, or size - 1 wraps and the clamp is lost; the caller rejects that
    // first. With size 4, position 0x38000 has index 3, so both neighbours are 3 and no pixel past
    // the edge is read.
    if (index >= size - 1) {
        first = second = size - 1;
        return;
    }
    first = index;
    second = index + 1;
}

} // namespace

// Strides and x offsets count pixels, not bytes. Source rows are read while the destination is
// being written, so overlapping buffers would feed finished output into later samples.
void RasterStretchBltC16(const void* src, uint32_t srcStride, uint32_t srcx, uint32_t srcWidth, uint32_t srcHeight,
                         void* dst, uint32_t dstStride, uint32_t dstx, uint32_t dstWidth, uint32_t dstHeight)
{
    logPrint(3, "RasterStretchBltC16: src=%d, srcStride=%d, srcx=%d, srcWidth=%d, srcHeight=%d",
             static_cast<int>(reinterpret_cast<intptr_t>(src)), static_cast<int>(srcStride), static_cast<int>(srcx),
             static_cast<int>(srcWidth), static_cast<int>(srcHeight));
    logPrint(3, "RasterStretchBltC16: dst=%d, dstStride=%d, dstx=%d, dstWidth=%d, dstHeight=%d",
             static_cast<int>(reinterpret_cast<intptr_t>(dst)), static_cast<int>(dstStride), static_cast<int>(dstx),
             static_cast<int>(dstWidth), static_cast<int>(dstHeight));
    // A destination size of 0 would divide by zero in the steps below.
    if (src == nullptr || dst == nullptr || srcWidth == 0 || srcHeight == 0 || dstWidth == 0 || dstHeight == 0) {
        strideLine(srcStride, srcx, dstStride, dstx);
        logPrint(0, "RasterStretchBltC16: dw=%d dh=%d, sw=%d sh=%d", static_cast<int>(dstWidth),
                 static_cast<int>(dstHeight), static_cast<int>(srcWidth), static_cast<int>(srcHeight));
        logPrint(0, "Invalid parameters for RasterStretchBltC16 API");
        return;
    }
    // This has to be known before the subtractions below, which are unsigned: stride 10 with x 12
    // would give 4294967294 and let any width pass.
    const bool strideBelowX = srcStride < srcx || dstStride < dstx;
    if (strideBelowX || srcWidth > srcStride - srcx || dstWidth > dstStride - dstx) {
        logPrint(0, strideBelowX ? "RasterStretchBltC16: coordinates should not exceed strides"
                                 : "RasterStretchBltC16: working area is over the limit");
        strideLine(srcStride, srcx, dstStride, dstx);
        logPrint(0, "RasterStretchBltC16: srcWidth=%d srcHeight=%d dstWidth=%d dstHeight=%d",
                 static_cast<int>(srcWidth), static_cast<int>(srcHeight), static_cast<int>(dstWidth),
                 static_cast<int>(dstHeight));
        return;
    }
    // The shift is done in 64 bits because a width of 65536 or more would overflow 32. Stretching
    // 2 pixels to 4 gives a step of 0x8000, so the columns sample source positions 0, 0.5, 1 and
    // 1.5, the last one clamped to pixel 1.
    const uint32_t xStep = static_cast<uint32_t>((uint64_t(srcWidth) << 16) / dstWidth);
    const uint32_t yStep = static_cast<uint32_t>((uint64_t(srcHeight) << 16) / dstHeight);
    const uint8_t* s = bytes(src) + size_t(srcx) * 2;
    uint8_t* d = bytes(dst) + size_t(dstx) * 2;
    uint32_t Y = 0;
    for (uint32_t dy = 0; dy < dstHeight; ++dy, Y += yStep) {
        uint32_t row0 = 0;
        uint32_t row1 = 0;
        neighbours(Y, srcHeight, row0, row1);
        const uint64_t fy = Y & 0xFFFF;
        const uint8_t* top = s + size_t(row0) * srcStride * 2;
        const uint8_t* bottom = s + size_t(row1) * srcStride * 2;
        uint8_t* out = d + size_t(dy) * dstStride * 2;
        uint32_t X = 0;
        for (uint32_t dx = 0; dx < dstWidth; ++dx, X += xStep) {
            uint32_t x0 = 0;
            uint32_t x1 = 0;
            neighbours(X, srcWidth, x0, x1);
            const uint64_t fx = X & 0xFFFF;
            // The four weights add up to about 65536. With both fractions 0, w00 is 65534 and the
            // others 0; the rounding in mix still returns the channel unchanged, as 255 * 65534 +
            // 32768 shifted right by 16 is 255.
            const uint64_t w00 = ((65535 - fy) * (65535 - fx) + 32768) >> 16;
            const uint64_t w01 = ((65535 - fy) * fx + 32768) >> 16;
            const uint64_t w10 = (fy * (65535 - fx) + 32768) >> 16;
            const uint64_t w11 = (fy * fx + 32768) >> 16;
            const uint32_t p00 = load16(top + size_t(x0) * 2);
            const uint32_t p01 = load16(top + size_t(x1) * 2);
            const uint32_t p10 = load16(bottom + size_t(x0) * 2);
            const uint32_t p11 = load16(bottom + size_t(x1) * 2);
            // The cap matters to pack565, which does not mask its inputs: a green above 255 would
            // run into the red bits.
            auto mix = [&](uint32_t (*channel)(uint32_t)) {
                const uint64_t sum =
                    channel(p00) * w00 + channel(p01) * w01 + channel(p10) * w10 + channel(p11) * w11 + 32768;
                return static_cast<uint32_t>(std::min<uint64_t>(255, sum >> 16));
            };
            // Channels are widened to 8 bits before mixing and cut back by pack565. Halfway
            // between red 31 and red 0, 255 is weighted by 32767, giving 127, which packs to 15.
            const uint32_t r = mix([](uint32_t p) { return replicate5(red5(p)); });
            const uint32_t g = mix([](uint32_t p) { return replicate6(green6(p)); });
            const uint32_t b = mix([](uint32_t p) { return replicate5(blue5(p)); });
            store16(out + size_t(dx) * 2, pack565(r, g, b));
        }
    }
}
