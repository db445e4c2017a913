// The AVX-512 blend rows of the x86 backend; called only where the
// processor has AVX-512 BW and VL. Same arguments and bytes as the rows of
// BlendRows.h: sixteen pixels a register, the remainder through the AVX2
// rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster::avx512 {

void argb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);

} // namespace raster::avx512
