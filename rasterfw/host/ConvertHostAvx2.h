// The AVX2 conversion rows of the x86 backend; called only where the
// processor has AVX2. Same arguments and bytes as the rows of ConvertRows.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster::avx2 {

void argb8888ToRgb565DitherRow(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow, bool backward);
void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward);
void xrgbToArgbRow(uint8_t* dst, const uint8_t* src, size_t n);
void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n);
void lerpRows32(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f);
void stretchRow32(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n, uint32_t step,
                  uint32_t fy);
// stretchRow32 for a whole step (step & 0xFFFF == 0, a downscale by 2, 3,
// ... across): every position has weight 0, so each sample is the pixel
// at its column, which the vertical mix takes alone; the rows are picked
// and mixed without the horizontal pairs. The same bytes.
void stretchRowWhole32(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n,
                       uint32_t step, uint32_t fy);

} // namespace raster::avx2
