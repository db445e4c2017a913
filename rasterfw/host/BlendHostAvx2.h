// The AVX2 blend rows of the x86 backend; called only where the processor
// has AVX2. Same arguments and bytes as the rows of BlendRows.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster::avx2 {

void argb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalOnlyArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void argb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalOnlyArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void gblArgbPma2Xrgb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void argbPma2Argb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);

} // namespace raster::avx2
