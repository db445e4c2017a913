// The vector blend kernels: the frame of BlendFrame.h around the chosen
// backend's blend rows.
#include "BlendFrame.h"
#include "BlendKernels.h"
#include "BlendMath.h"
#include "BlendRows.h"
#include "VecKernels.h"

using namespace raster;

namespace {

// Runs each vector blend by pairing the rectangle walk of blendFrame with one row function from
// the chosen backend's table. An entry point supplies the row, the pixel size and the constant
// alpha; vecBlend binds the width and that constant into a callback, so the frame deals only with
// rows and their direction. Blends without a global alpha pass 0 as the constant. The solid fill
// at the end has no source, so it bypasses the frame, makes its own checks and steps through the
// rows itself.
void vecBlend(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst, int32_t dstStride,
              size_t bpp, RasterBlendRows::Row row, uint32_t c)
{
    blendFrame(src, srcStride, bpp, width, height, dst, dstStride, bpp,
               [&](uint8_t* d, const uint8_t* s, bool backward) { row(d, s, width, c, backward); });
}

} // namespace

const RasterBlendRows& rasterBlendRows()
{
    // The backend is recognised by the address of its kernel table, so the blends follow the same
    // choice as the copies and fills. A backend without a comparison here gets the portable rows.
    const RasterVecKernels* kernels = &rasterVecKernels();
#if defined(__x86_64__) || defined(__i386__)
    if (kernels == &g_rasterHostKernels)
        return g_rasterHostBlendRows;
    if (kernels == &g_rasterHostSse2Kernels)
        return g_rasterHostSse2BlendRows;
#endif
#if defined(KAVRO_RASTER_HAS_NEON)
    if (kernels == &g_rasterNeonKernels)
        return g_rasterNeonBlendRows;
#endif
    (void)kernels;
    return g_rasterPortableBlendRows;
}

void RasterBlendARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                              int32_t dstStride)
{
    vecBlend(src, srcStride, width, height, dst, dstStride, 4, rasterBlendRows().argb8888, 0);
}

void RasterBlendGlobalARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                    int32_t dstStride, uint32_t alpha)
{
    // Only the low 8 bits of alpha count: 255 stays 255, but 256 becomes 0.
    vecBlend(src, srcStride, width, height, dst, dstStride, 4, rasterBlendRows().globalArgb8888, alpha & 0xFF);
}

void RasterBlendGlobalOnlyARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                        int32_t dstStride, uint32_t alpha)
{
    vecBlend(src, srcStride, width, height, dst, dstStride, 4, rasterBlendRows().globalOnlyArgb8888, alpha & 0xFF);
}

void RasterBlendARGB8888Pre_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                 int32_t dstStride)
{
    vecBlend(src, srcStride, width, height, dst, dstStride, 4, rasterBlendRows().argb8888Pre, 0);
}

void RasterBlendGlobalARGB8888Pre_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                       int32_t dstStride, uint32_t alpha)
{
    vecBlend(src, srcStride, width, height, dst, dstStride, 4, rasterBlendRows().globalArgb8888Pre, alpha & 0xFF);
}

void RasterBlendGlobalOnlyARGB8888Pre_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height,
                                           void* dst, int32_t dstStride, uint32_t alpha)
{
    vecBlend(src, srcStride, width, height, dst, dstStride, 4, rasterBlendRows().globalOnlyArgb8888Pre, alpha & 0xFF);
}

void RasterBlendGlobalOnlyRGB565_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                      int32_t dstStride, uint32_t alpha)
{
    // Both buffers hold 2-byte pixels here, so the frame gets 2 where the other blends pass 4.
    vecBlend(src, srcStride, width, height, dst, dstStride, 2, rasterBlendRows().globalOnlyRgb565, alpha & 0xFF);
}

void RasterBlendGblARGBPMA2XRGB_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                     int32_t dstStride, uint32_t alpha)
{
    vecBlend(src, srcStride, width, height, dst, dstStride, 4, rasterBlendRows().gblArgbPma2Xrgb, alpha & 0xFF);
}

void RasterBlendARGBPMA2ARGB_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                  int32_t dstStride)
{
    vecBlend(src, srcStride, width, height, dst, dstStride, 4, rasterBlendRows().argbPma2Argb, 0);
}

void RasterFillBlendGlbXRGB8888_neon(uint32_t colour, void* dst, int32_t dstStride, uint32_t width, uint32_t height,
                                     uint32_t alpha)
{
    if (dst == nullptr || width == 0 || height == 0)
        return;
    const uint32_t c = alpha & 0xFF;
    // The colour counts as opaque whatever its top byte holds, so the global alpha alone decides
    // between no work, a plain fill and a blend.
    const uint32_t e = div255(255 * c);
    if (e == 0)
        return;
    uint8_t* row = static_cast<uint8_t*>(dst);
    // Widened before the multiplication, so the byte step is not computed in 32 bits where
    // pointers are wider. A stride of 1920 pixels steps 7680 bytes.
    const ptrdiff_t step = ptrdiff_t(dstStride) * 4;
    // At full alpha nothing of the old pixel remains, so the rows are filled without a blend. The
    // colour is passed on whole, top byte included.
    if (e == 255) {
        const RasterVecKernels& kernels = rasterVecKernels();
        for (uint32_t y = 0; y < height; ++y, row += step)
            kernels.fill32(row, colour, width);
        return;
    }
    const RasterBlendRows& rows = rasterBlendRows();
    for (uint32_t y = 0; y < height; ++y, row += step)
        rows.fillBlendXrgb(row, width, colour, c);
}
