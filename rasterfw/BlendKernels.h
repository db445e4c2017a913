// The blend kernels behind the blend and fill-blend operations: the scalar
// forms (suffix C) and the vector forms (suffix _neon, run by the chosen
// vector backend). Strides count pixels of the buffer's own size and may be
// negative (a flipped source starts at its last row); the global alpha is
// 0 to 255.
//
// Every kernel keeps one frame: nothing happens for a null buffer or a zero
// size; a flipped source over an unflipped destination goes top-down;
// with both strides negative both buffers start at their last rows going
// forwards; otherwise a source that starts below the destination and
// reaches it goes from the last row upwards, each row from its last pixel;
// anything else goes top-down, left to right. Overlapping buffers come out
// as separate ones would only where both strides are equal and unflipped;
// the framework copies the source first in every other overlapping case.
#pragma once

#include <cstdint>

// Straight-alpha ARGB8888 over straight-alpha ARGB8888.
void RasterBlendARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                          int32_t dstStride);
void RasterBlendARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                              int32_t dstStride);
void RasterBlendGlobalARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                int32_t dstStride, uint32_t alpha);
void RasterBlendGlobalARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                    int32_t dstStride, uint32_t alpha);
// The source alpha is ignored, so XRGB8888 sources blend through them too.
void RasterBlendGlobalOnlyARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                    int32_t dstStride, uint32_t alpha);
void RasterBlendGlobalOnlyARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                        int32_t dstStride, uint32_t alpha);

// Premultiplied ARGB8888 over premultiplied ARGB8888.
void RasterBlendARGB8888PreC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride);
void RasterBlendARGB8888Pre_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                 int32_t dstStride);
void RasterBlendGlobalARGB8888PreC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                   int32_t dstStride, uint32_t alpha);
void RasterBlendGlobalARGB8888Pre_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                       int32_t dstStride, uint32_t alpha);
void RasterBlendGlobalOnlyARGB8888PreC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                       int32_t dstStride, uint32_t alpha);
void RasterBlendGlobalOnlyARGB8888Pre_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height,
                                           void* dst, int32_t dstStride, uint32_t alpha);

// RGB565 over RGB565 with a global alpha.
void RasterBlendGlobalOnlyRGB565C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                  int32_t dstStride, uint32_t alpha);
void RasterBlendGlobalOnlyRGB565_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                      int32_t dstStride, uint32_t alpha);

// Premultiplied ARGB8888 onto XRGB8888. The scalar forms keep bits 31-24 of
// the destination; the vector form sets them to 0xFF (alpha 255 serves the
// blend without a global alpha).
void RasterBlendARGBPMA2XRGBC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                              int32_t dstStride);
void RasterBlendGblARGBPMA2XRGBC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                 int32_t dstStride, uint32_t alpha);
void RasterBlendGblARGBPMA2XRGB_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                     int32_t dstStride, uint32_t alpha);

// Premultiplied ARGB8888 onto straight-alpha ARGB8888.
void RasterBlendARGBPMA2ARGBC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                              int32_t dstStride);
void RasterBlendARGBPMA2ARGB_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                  int32_t dstStride);
void RasterBlendGblARGBPMA2ARGBC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                 int32_t dstStride, uint32_t alpha);

// A solid colour over XRGB8888 with a global alpha; the colour's bits 31-24
// are expected set. The scalar form keeps bits 31-24 of the destination;
// the vector form writes nothing for alpha 0 and the whole colour for 255.
void RasterFillBlendGlbXRGB8888C(void* dst, int32_t dstStride, uint32_t width, uint32_t height, uint32_t alpha,
                                 uint32_t colour);
void RasterFillBlendGlbXRGB8888_neon(uint32_t colour, void* dst, int32_t dstStride, uint32_t width, uint32_t height,
                                     uint32_t alpha);
