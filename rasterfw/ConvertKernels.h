// The kernels behind the conversion, stretch and rotation operations of
// the operations database: the scalar forms (suffix C) and the vector forms
// (suffix _neon or _neon_zol, run by the chosen vector backend). Strides
// count pixels of the buffer's own size.
//
// The conversions keep the blend kernels' frame (BlendKernels.h): nothing
// for a null buffer or a zero size, negative strides for a flipped source,
// the backward walk for a source that starts below an overlapping
// destination. The XRGB8888 conversions always run top-down, left to
// right, so they take no destination that lies ahead of its source in one
// buffer (the framework stages such a source). The dithered conversion
// takes its matrix row from the destination row's index, counted from the
// row dst points at.
//
// The stretches and rotations take no overlapping buffers (the framework
// stages an overlapping source) and keep their own checks.
#pragma once

#include "rasterfw/RasterNeon.h"

#include <cstdint>

// RGB565 to opaque ARGB8888 by bit replication.
void RasterRGB565ToARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride);
void RasterRGB565ToARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                 int32_t dstStride);
// ARGB8888 to RGB565 with the 4 x 4 ordered dither; alpha dropped.
void RasterARGB8888ToRGB565DitherC(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                   int32_t dstStride);
void RasterARGB8888ToRGB565Dither_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                       int32_t dstStride);
// Premultiplied to straight ARGB8888 (the vector form is in RasterNeon.h).
void RasterARGB8888PreToARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                  int32_t dstStride);
// XRGB8888 to ARGB8888: bits 31-24 set.
void RasterXRGB8888ToARGB8888C(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                               int32_t dstStride);
void RasterXRGB8888ToARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                   int32_t dstStride);

// Bilinear 32-bit stretches with 8-bit weights, the destination's rows
// used as scratch; both forms give the same bytes. Equal sizes copy.
void RasterStretchC32(const void* src, int32_t srcStride, uint32_t srcWidth, uint32_t srcHeight, void* dst,
                      int32_t dstStride, uint32_t dstWidth, uint32_t dstHeight);
void RasterStretch32_neon(const void* src, int32_t srcStride, uint32_t srcWidth, uint32_t srcHeight, void* dst,
                          int32_t dstStride, uint32_t dstWidth, uint32_t dstHeight);
// Bilinear RGB565 stretch with 16-bit weights and plain-shift widening; it
// differs from RasterStretchBltC16 in the low bits and at the right edge,
// where it keeps the previous pixel pair. Destinations narrower than 2
// pixels go to RasterStretchBltC16.
void RasterStretch16_neon_zol(const void* src, int32_t srcStride, uint32_t srcWidth, uint32_t srcHeight, void* dst,
                              int32_t dstStride, uint32_t dstWidth, uint32_t dstHeight);

// Quarter turns of a width x height source: rot 1 counter-clockwise, 2 a
// half turn, 3 clockwise; any other rot does nothing. The scalar forms
// check nothing.
void RasterRotateC32(const void* src, int32_t srcStride, void* dst, int32_t dstStride, uint32_t width, uint32_t height,
                     int32_t rot);
void RasterRotateC16(const void* src, int32_t srcStride, void* dst, int32_t dstStride, uint32_t width, uint32_t height,
                     int32_t rot);
// In 4 x 4 blocks; sources under 4 pixels on a side go to the scalar form.
// Refused: null buffers, a source stride below the width, for a quarter
// turn a destination stride below the height, an unknown rot.
void RasterRotate32_neon_zol(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride, int32_t rot);
void RasterRotate16_neon_zol(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                             int32_t dstStride, int32_t rot);
