// The scalar blend kernels: the frame of BlendFrame.h around the scalar
// rules of BlendPixels.h, pixel by pixel.
#include "BlendFrame.h"
#include "BlendKernels.h"
#include "BlendPixels.h"
#include "RasterPixels.h"

using namespace raster;

namespace {

// Runs rule(source pixel, destination pixel) over the frame and stores what it returns. Each pair
// is loaded and stored before the next one is touched, so the walking direction decides whether
// overlapping rows come out right.
template <typename Rule>
void blend32(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst, int32_t dstStride,
             Rule rule)
{
    blendFrame(src, srcStride, 4, width, height, dst, dstStride, 4, [&](uint8_t* d, const uint8_t* s, bool backward) {
        if (backward) {
            // With the destination one pixel after the source, a forward walk would overwrite
            // source pixel 1 before reading it; from the right it is read first. The test precedes
            // the decrement, so the unsigned i ends after 0 without wrapping.
            for (size_t i = width; i-- > 0;)
                store32(d + i * 4, rule(load32(s + i * 4), load32(d + i * 4)));
            return;
        }
        for (size_t i = 0; i < width; ++i)
            store32(d + i * 4, rule(load32(s + i * 4), load32(d + i * 4)));
    });
}

} // namespace

// Source alpha 128 over an opaque pixel gives the destination weight 127 and alpha 255; red 200
// over 100 becomes 38300 / 255, stored as 150.
void RasterBlendARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                          int32_t dstStride)
{
    blend32(src, srcStride, width, height, dst, dstStride, blendArgb8888C);
}

void RasterBlendGlobalARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                int32_t dstStride, uint32_t alpha)
{
    // The rules subtract from 255 in unsigned arithmetic, so c must stay within eight bits; an
    // alpha of 256 acts as 0.
    const uint32_t c = alpha & 0xFF;
    blend32(src, srcStride, width, height, dst, dstStride,
            [c](uint32_t s, uint32_t d) { return blendGlobalArgb8888C(s, d, c); });
}

// The global alpha takes the place of the source alpha. Where the resulting alpha is 0, the
// division yields 0 and the whole pixel becomes 0.
void RasterBlendGlobalOnlyARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                    int32_t dstStride, uint32_t alpha)
{
    const uint32_t c = alpha & 0xFF;
    blend32(src, srcStride, width, height, dst, dstStride,
            [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888(s, d, c); });
}

// No division by alpha is needed: 0x80800000 over 0xFF0000FF gives 0xFF80007F.
void RasterBlendARGB8888PreC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride)
{
    blend32(src, srcStride, width, height, dst, dstStride, blendArgb8888PreC);
}

void RasterBlendGlobalARGB8888PreC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                   int32_t dstStride, uint32_t alpha)
{
    const uint32_t c = alpha & 0xFF;
    blend32(src, srcStride, width, height, dst, dstStride,
            [c](uint32_t s, uint32_t d) { return blendGlobalArgb8888Pre(s, d, c); });
}

// All four channels, alpha included, mix with weights c and 255 - c, so 0 keeps the destination
// and 255 copies the source.
void RasterBlendGlobalOnlyARGB8888PreC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                       int32_t dstStride, uint32_t alpha)
{
    const uint32_t c = alpha & 0xFF;
    blend32(src, srcStride, width, height, dst, dstStride,
            [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888PreC(s, d, c); });
}

// The weight has 33 steps: alpha 255 gives 32, the exact source; 128 gives 16, half; anything
// below 8 gives 0 and leaves the destination unchanged.
void RasterBlendGlobalOnlyRGB565C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                  int32_t dstStride, uint32_t alpha)
{
    const uint32_t c = alpha & 0xFF;
    blendFrame(src, srcStride, 2, width, height, dst, dstStride, 2, [&](uint8_t* d, const uint8_t* s, bool backward) {
        if (backward) {
            for (size_t i = width; i-- > 0;)
                store16(d + i * 2, blendGlobalOnlyRgb565(load16(s + i * 2), load16(d + i * 2), c));
            return;
        }
        for (size_t i = 0; i < width; ++i)
            store16(d + i * 2, blendGlobalOnlyRgb565(load16(s + i * 2), load16(d + i * 2), c));
    });
}

void RasterBlendARGBPMA2XRGBC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                              int32_t dstStride)
{
    blend32(src, srcStride, width, height, dst, dstStride, blendArgbPma2XrgbC);
}

void RasterBlendGblARGBPMA2XRGBC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                 int32_t dstStride, uint32_t alpha)
{
    const uint32_t c = alpha & 0xFF;
    blend32(src, srcStride, width, height, dst, dstStride,
            [c](uint32_t s, uint32_t d) { return blendGblArgbPma2XrgbC(s, d, c); });
}

// Source colour is weighted by 255, not by its alpha, which it already contains. 0x80800000 over a
// transparent pixel gives alpha 128 and red 255 x 128 / 128 = 255.
void RasterBlendARGBPMA2ARGBC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                              int32_t dstStride)
{
    blend32(src, srcStride, width, height, dst, dstStride, blendArgbPma2ArgbC);
}

void RasterBlendGblARGBPMA2ARGBC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                 int32_t dstStride, uint32_t alpha)
{
    const uint32_t c = alpha & 0xFF;
    blend32(src, srcStride, width, height, dst, dstStride,
            [c](uint32_t s, uint32_t d) { return blendGblArgbPma2ArgbC(s, d, c); });
}

// Takes alpha before colour, whereas the vector form takes the colour first. With no source there
// is no overlap, so rows simply run from dst onwards.
void RasterFillBlendGlbXRGB8888C(void* dst, int32_t dstStride, uint32_t width, uint32_t height, uint32_t alpha,
                                 uint32_t colour)
{
    if (dst == nullptr || width == 0 || height == 0)
        return;
    const uint32_t c = alpha & 0xFF;
    uint8_t* row = static_cast<uint8_t*>(dst);
    // The cast precedes the multiplication, so a negative stride steps back through memory: -640
    // moves 2560 bytes down.
    for (uint32_t y = 0; y < height; ++y, row += ptrdiff_t(dstStride) * 4)
        for (size_t i = 0; i < width; ++i)
            store32(row + i * 4, fillBlendXrgbC(colour, load32(row + i * 4), c));
}
