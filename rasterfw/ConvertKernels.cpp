// The conversion kernels: the frame of BlendFrame.h around the pixel rules
// of ConvertPixels.h (scalar) or the chosen backend's conversion rows
// (vector), and the premultiply the EGL layer calls.
#include "ConvertKernels.h"

#include "BlendFrame.h"
#include "ConvertPixels.h"
#include "ConvertRows.h"
#include "VecKernels.h"

using namespace raster;

namespace {

// Each pixel of each row through rule(dst, src, column, rowIndex).
template <size_t SrcBpp, size_t DstBpp, typename Rule>
void scalarFrame(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst, int32_t dstStride,
                 Rule rule)
{
    indexedFrame(src, srcStride, SrcBpp, width, height, dst, dstStride, DstBpp,
                 [&](uint8_t* d, const uint8_t* s, uint32_t y, bool backward) {
                     // The backward walk serves a source that starts below an overlapping
                     // destination: going up, a write could land on source pixels not yet read.
                     // The loop tests i before lowering it, so the unsigned index runs from width
                     // - 1 to 0 without wrapping in the body.
                     if (backward) {
                         for (size_t i = width; i-- > 0;)
                             rule(d + i * DstBpp, s + i * SrcBpp, i, y);
                         return;
                     }
                     for (size_t i = 0; i < width; ++i)
                         rule(d + i * DstBpp, s + i * SrcBpp, i, y);
                 });
}

// Rows top-down, left to right, whatever the strides.
template <typename Row>
void forwardRows(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst, int32_t dstStride,
                 Row row)
{
    // This walk does not go through indexedFrame, so it makes the null and zero-size checks
    // itself.
    if (src == nullptr || dst == nullptr || width == 0 || height == 0)
        return;
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    // Both sides hold 4-byte pixels. The signed type keeps a negative stride negative, so a
    // flipped source with stride -100 moves back 400 bytes for each row while the destination
    // moves on.
    const ptrdiff_t srcStep = ptrdiff_t(srcStride) * 4, dstStep = ptrdiff_t(dstStride) * 4;
    for (uint32_t y = 0; y < height; ++y)
        row(d + y * dstStep, s + y * srcStep);
}

} // namespace

const RasterConvertRows& rasterConvertRows()
{
    // Matches the kernel table by address, so conversions run on the same backend as the copies
    // and fills. A backend added to the choice needs its own comparison here, or its conversions
    // fall back to the portable rows.
    const RasterVecKernels* kernels = &rasterVecKernels();
#if defined(__x86_64__) || defined(__i386__)
    if (kernels == &g_rasterHostKernels)
        return g_rasterHostConvertRows;
    if (kernels == &g_rasterHostSse2Kernels)
        return g_rasterHostSse2ConvertRows;
#endif
#if defined(KAVRO_RASTER_HAS_NEON)
    if (kernels == &g_rasterNeonKernels)
        return g_rasterNeonConvertRows;
#endif
    (void)kernels;
    return g_rasterPortableConvertRows;
}

void RasterRGB565ToARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride)
{
    scalarFrame<2, 4>(
        src, srcStride, width, height, dst, dstStride,
        [](uint8_t* d, const uint8_t* s, size_t, uint32_t) { store32(d, rgb565ToArgbOpaque(load16(s))); });
}

void RasterRGB565ToARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                 int32_t dstStride)
{
    const RasterConvertRows& rows = rasterConvertRows();
    indexedFrame(
        src, srcStride, 2, width, height, dst, dstStride, 4,
        [&](uint8_t* d, const uint8_t* s, uint32_t, bool backward) { rows.rgb565ToArgb8888(d, s, width, backward); });
}

void RasterARGB8888ToRGB565DitherC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                   int32_t dstStride)
{
    scalarFrame<4, 2>(src, srcStride, width, height, dst, dstStride,
                      [](uint8_t* d, const uint8_t* s, size_t x, uint32_t y) {
                          // The masks repeat the 4 x 4 matrix over the whole destination. Column 5
                          // of row 2 takes kDither[2][1], which is 3, so red and blue gain 3 and
                          // green gains 1 before packing.
                          store16(d, ditherTo565(load32(s), kDither[y & 3][x & 3]));
                      });
}

void RasterARGB8888ToRGB565Dither_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                       int32_t dstStride)
{
    const RasterConvertRows& rows = rasterConvertRows();
    indexedFrame(src, srcStride, 4, width, height, dst, dstStride, 2,
                 [&](uint8_t* d, const uint8_t* s, uint32_t y, bool backward) {
                     // The row function counts columns from the start it is given, so it must
                     // receive the whole row: a piece starting at column 2 would shift the
                     // pattern. Only y mod 4 matters for the matrix row.
                     rows.argb8888ToRgb565Dither(d, s, width, y & 3, backward);
                 });
}

void RasterARGB8888PreToARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                  int32_t dstStride)
{
    // Source and destination pixels have the same size, so this can run in place. With alpha 51, a
    // colour of 17 becomes 85, while a colour of 60 would give 300 and is held at 255.
    scalarFrame<4, 4>(
        src, srcStride, width, height, dst, dstStride,
        [](uint8_t* d, const uint8_t* s, size_t, uint32_t) { store32(d, unpremultiplyPixel(load32(s))); });
}

void RasterARGB8888PreToARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                      int32_t dstStride)
{
    const RasterConvertRows& rows = rasterConvertRows();
    indexedFrame(
        src, srcStride, 4, width, height, dst, dstStride, 4,
        [&](uint8_t* d, const uint8_t* s, uint32_t, bool backward) { rows.unpremultiply(d, s, width, backward); });
}

void RasterXRGB8888ToARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                               int32_t dstStride)
{
    // Only the top byte changes: 0x00123456 becomes 0xFF123456. The order of rows and pixels is
    // fixed, so the caller must keep the destination from lying ahead of its source in one buffer.
    forwardRows(src, srcStride, width, height, dst, dstStride, [width](uint8_t* d, const uint8_t* s) {
        for (size_t i = 0; i < width; ++i)
            store32(d + i * 4, load32(s + i * 4) | 0xFF000000u);
    });
}

void RasterXRGB8888ToARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                   int32_t dstStride)
{
    const RasterConvertRows& rows = rasterConvertRows();
    // Rows without padding are one run, in the same order.
    if (src != nullptr && dst != nullptr && srcStride == dstStride && srcStride > 0 && uint32_t(srcStride) == width) {
        // The count is widened before the multiplication: with a 64-bit size_t, 65536 x 65536
        // pixels would otherwise wrap to 0. A zero height passes a count of 0.
        rows.xrgbToArgb(bytes(dst), bytes(src), size_t(width) * height);
        return;
    }
    // Padded and flipped rows come here, and so do null buffers, which forwardRows turns away.
    forwardRows(src, srcStride, width, height, dst, dstStride,
                [&](uint8_t* d, const uint8_t* s) { rows.xrgbToArgb(d, s, width); });
}

void RasterPremultiplyARGB8888_neon(const void* src, uint32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                    uint32_t dstStride)
{
    // The strides are unsigned, so there is no flipped form. A stride below the width is refused,
    // since each row would then run into the next.
    if (src == nullptr || dst == nullptr || width == 0 || height == 0 || srcStride < width || dstStride < width)
        return;
    const RasterConvertRows& rows = rasterConvertRows();
    const uint8_t* s = bytes(src);
    uint8_t* d = bytes(dst);
    // Rows without padding are one run, in the same order.
    if (srcStride == width && dstStride == width) {
        rows.premultiply(d, s, size_t(width) * height);
        return;
    }
    // Padded rows go one at a time with a count of width, which leaves the padding out of the
    // conversion. The offsets are computed in size_t, so large images do not wrap at 32 bits where
    // size_t is wider.
    for (uint32_t y = 0; y < height; ++y)
        rows.premultiply(d + size_t(y) * dstStride * 4, s + size_t(y) * srcStride * 4, width);
}
