// The shared validation of the rectangle routines. Each check logs the
// routine's own lines at level 0 and answers whether the call may go on.
#pragma once

#include <cstdint>

namespace raster {

// A copy or conversion: parameter lines, then "Invalid parameters for NAME
// API" (a null buffer or a stride below its x offset) or "Invalid width NAME
// API!" (stride minus x below what the rectangle needs on that side).
bool validCopy(const char* name, const void* src, uint32_t srcStride, uint32_t srcx, const void* dst,
               uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t dstNeed);

// A fill (withColour) or an inversion: one parameter line, then "Invalid
// parameters for NAME API" or "Invalid width for NAME API".
bool validFill(const char* name, const void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height,
               bool withColour, uint32_t colour);

} // namespace raster
