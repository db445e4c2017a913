// The block cores under the generic copies and RasterMemsetC32; the fills
// store through the vector backend's fill kernels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster {

// Copies one row of n bytes pixel by pixel in the given direction (pixels
// of pixelSize bytes). Where that direction is safe for an overlap, or
// there is none, the row moves whole; the result is the same.
void moveRowDirected(uint8_t* dst, const uint8_t* src, size_t n, size_t pixelSize, bool backward);

// Copies a rectangle of `rowBytes` per row. Backward (last row first, each
// row from its end) when the destination starts after the source start and
// before the end of the source's last row; forwards otherwise. Rows of
// both strides equal to rowBytes move as one run; rows of rectangles that
// share no byte go through the vector backend's copy. rowBytes is even.
void copyCore16(uint8_t* dst, size_t dstStrideBytes, const uint8_t* src, size_t srcStrideBytes, size_t rowBytes,
                size_t height);

// Stores n copies of a 32-bit word at a 4-byte aligned address: ten words per
// step, then eight, four, two and one as the remaining count's bits ask.
void memsetCore(uint8_t* dst, uint32_t value, size_t n);

} // namespace raster
