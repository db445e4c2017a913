// The generic raster routines: rectangle fills, inversions, copies (straight,
// byte-swapped, with signed steps, under quarter turns), pixel-format
// conversions, the bilinear RGB565 stretch, the blends onto RGB565 with an
// alpha plane and the 16-bit mask and colour routines.
//
// Every routine works on raw memory. Strides and x offsets count pixels of the
// buffer's own size (bytes for 8-bit buffers and alpha planes, 16-bit units
// for RGB565, 32-bit units for 32-bit pixels); the first row starts at the
// pointer and the rectangle starts x pixels into each row. Pixels are read and
// written at any address the routine accepts. Bad arguments are refused with
// level-0 log lines that name the routine, and nothing is written; a zero
// width or height writes nothing.
//
// Users: the raster framework's scalar operations and the EGL layer's
// copy-back (RasterCopyC16, RasterCopyC32 and the RGB565 conversions).
#pragma once

#include <cstdint>

// Fills and inversions.
void RasterFillC16(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t colour);
void RasterFillC32(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t colour);
void RasterInvertC16(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height);
// XORs with 0x00FFFFFF when alphaHigh is non-zero, else with 0xFFFFFF00.
void RasterInvertC32(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t alphaHigh);
void RasterMemsetC32(void* dst, uint32_t value, uint32_t count);

// Same-format copies.
void RasterCopyC8(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride, uint32_t dstx,
                  uint32_t width, uint32_t height);
void RasterCopyC16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride, uint32_t dstx,
                   uint32_t width, uint32_t height);
// Refuses a source or destination off a 4-byte boundary.
void RasterCopyC32(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride, uint32_t dstx,
                   uint32_t width, uint32_t height);
void RasterByteSwapCopyC16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                           uint32_t dstx, uint32_t width, uint32_t height);
void RasterByteSwapCopyC32(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                           uint32_t dstx, uint32_t width, uint32_t height);
// Row copies with signed steps in pixels (a negative step walks upwards).
void RasterCopyStepC16(const void* src, int32_t srcStep, uint32_t width, uint32_t height, void* dst, int32_t dstStep);
void RasterCopyStepC32(const void* src, int32_t srcStep, uint32_t width, uint32_t height, void* dst, int32_t dstStep);

// Conversions. Widening of RGB565 is by plain shift in Raster565To888Copy
// and by bit replication in the RGB565A8 forms; narrowing truncates.
void Raster565To888Copy(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                        uint32_t dstx, uint32_t width, uint32_t height, uint32_t alpha);
void RasterARGB8888ToRGB565Copy(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                uint32_t dstx, uint32_t width, uint32_t height);
void RasterRGBA8888ToRGB565Copy(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                uint32_t dstx, uint32_t width, uint32_t height);
void RasterARGB8888ToRGB565A8Copy(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                  uint32_t dstx, void* dstAlpha, uint32_t dstAlphaStride, uint32_t dstAlphax,
                                  uint32_t width, uint32_t height);
// RGB565 plus an optional 8-bit alpha plane (null: opaque) to 32-bit pixels.
// The "Pre" forms divide each colour by the plane byte and clamp at 255.
void RasterRGB565A8PreToARGB8888Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride,
                                     void* dst, uint32_t dstStride, uint32_t width, uint32_t height);
void RasterRGB565A8ToARGB8888Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride,
                                  void* dst, uint32_t dstStride, uint32_t width, uint32_t height);
void RasterRGB565A8PreToRGBA8888Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride,
                                     void* dst, uint32_t dstStride, uint32_t width, uint32_t height);
void RasterRGB565A8ToRGBA8888Copy(const void* src, uint32_t srcStride, const void* alpha, uint32_t alphaStride,
                                  void* dst, uint32_t dstStride, uint32_t width, uint32_t height);

// Quarter-turn copies: transformation 0 plain, 1 a quarter turn
// counter-clockwise, 2 a half turn, 4 a quarter turn clockwise.
void RasterCopyC8Transformation(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                uint32_t dstx, uint32_t width, uint32_t height, uint32_t transformation);
void RasterCopyC16Transformation(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                 uint32_t dstx, uint32_t width, uint32_t height, uint32_t transformation);
void RasterCopyC32Transformation(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                                 uint32_t dstx, uint32_t width, uint32_t height, uint32_t transformation);
// Orientations in clockwise quarter turns (0..3). Stores the transformation
// code and returns 1; returns 0 for an orientation of 4 or more.
int RasterOrientationToTransformation(uint32_t* out, uint32_t fromOrientation, uint32_t toOrientation);

// Bilinear RGB565 stretch.
void RasterStretchBltC16(const void* src, uint32_t srcStride, uint32_t srcx, uint32_t srcWidth, uint32_t srcHeight,
                         void* dst, uint32_t dstStride, uint32_t dstx, uint32_t dstWidth, uint32_t dstHeight);

// Premultiplied 32-bit pixels over RGB565 with an optional alpha plane (null:
// none). A non-zero flip reads the source from its last row upwards. The
// dithered form keeps its generators per thread.
void RasterAlphaBlendARGB8888ToRGB565A8Pre(const void* src, int32_t srcStride, uint32_t flip, void* dst,
                                           int32_t dstStride, void* dstAlpha, int32_t dstAlphaStride, uint32_t width,
                                           uint32_t height);
void RasterAlphaBlendRGBA8888ToRGB565A8PreDither(const void* src, int32_t srcStride, uint32_t flip, void* dst,
                                                 int32_t dstStride, void* dstAlpha, int32_t dstAlphaStride,
                                                 uint32_t width, uint32_t height);

// 16-bit mask and colour routines. Masks are 32-bit words read from bit 0
// upwards; maskPos is the first entry's index within the first word of
// each row, maskStride counts words.
void RasterColorKeyCopyC16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                           uint32_t dstx, uint32_t width, uint32_t height, uint32_t key);
void RasterMaskCopyC16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride, uint32_t dstx,
                       const uint32_t* mask, uint32_t maskStride, uint32_t maskBit, uint32_t width, uint32_t height,
                       uint32_t invert);
void RasterBlendColorC16(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t weight, uint32_t width, uint32_t height,
                         uint32_t colour);
void RasterBlendColorMask4C16(void* dst, uint32_t dstStride, uint32_t dstx, const uint32_t* mask, uint32_t maskStride,
                              uint32_t maskPos, uint32_t width, uint32_t height, uint32_t colour, uint32_t invert);
void RasterBlendMask4C16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                         uint32_t dstx, const uint32_t* mask, uint32_t maskStride, uint32_t maskPos, uint32_t width,
                         uint32_t height, uint32_t invert);
void RasterBlendColorSubpixelC16(void* dst, uint32_t dstStride, uint32_t dstx, const uint32_t* mask,
                                 uint32_t maskStride, uint32_t maskPos, uint32_t width, uint32_t height,
                                 uint32_t colour, uint32_t invert);
void RasterExpandMonoC16(const void* bits, uint32_t bitsStride, uint32_t bitOffset, void* dst, uint32_t dstStride,
                         uint32_t dstx, uint32_t width, uint32_t height, uint32_t foreground, uint32_t background,
                         uint32_t transpose);
void RasterExpandMonoC32(const void* bits, uint32_t bitsStride, uint32_t bitOffset, void* dst, uint32_t dstStride,
                         uint32_t dstx, uint32_t width, uint32_t height, uint32_t foreground, uint32_t background,
                         uint32_t transpose);
void RasterPackBitPlanes(const void* src, uint32_t srcStep, void* dst, uint32_t dstStride, uint32_t width,
                         uint32_t rows);
