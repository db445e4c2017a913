// The AVX-512 rows of the x86 backend's premultiplied conversions; called
// only where the processor has AVX-512 BW and VL. Same arguments and bytes
// as the rows of ConvertRows.h: sixteen pixels a register, the remainder
// through the AVX2 rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster::avx512 {

void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward);
void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n);

} // namespace raster::avx512
