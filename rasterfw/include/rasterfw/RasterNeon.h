// The vector same-format copies and fills. Each entry validates like its
// scalar twin in Raster.h, writes the same log texts and runs the vector
// backend chosen at start: `neon` on ARM, `host` (SSE2, AVX2 where it pays)
// on x86, `portable` (plain C++ with the same results) anywhere; the
// environment variable KAVRO_RASTER_VEC=neon|host|portable overrides
// (`host-sse2`: the host backend without its AVX2 kernels).
//
// Coordinates and strides count pixels; a rectangle starts at
// base + (y x stride + x) pixels. RasterCopyC16_neon needs 2-byte aligned
// buffers and ignores flags; RasterCopyC32_neon needs 4-byte aligned buffers
// and reads flags bit 0 (preload the source) and bit 1 (split long rows),
// which change its speed only.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRasterCopyFlagPreload = 1;
inline constexpr uint32_t kRasterCopyFlagSplitRows = 2;

void RasterCopyC16_neon(const void* src, uint32_t srcStride, uint32_t srcx, uint32_t srcy, void* dst,
                        uint32_t dstStride, uint32_t dstx, uint32_t dsty, uint32_t width, uint32_t height,
                        uint32_t flags);
void RasterCopyC32_neon(const void* src, uint32_t srcStride, uint32_t srcx, uint32_t srcy, void* dst,
                        uint32_t dstStride, uint32_t dstx, uint32_t dsty, uint32_t width, uint32_t height,
                        uint32_t flags);
void RasterFillC16_neon(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t colour);
void RasterFillC32_neon(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t colour);

// The premultiply and un-premultiply the EGL layer's blits call, on 32-bit
// ARGB8888 pixels. RasterPremultiplyARGB8888_neon: alpha kept, each colour
// C x A / 255 rounded; rows top-down with no overlap handling; nothing for
// a null buffer, a zero size or a stride below the width.
// RasterARGB8888PreToARGB8888_neon: alpha kept, each colour 255 x C / A
// limited to 255 (0 where A is 0); negative strides take a flipped source,
// and a source that starts below an overlapping destination runs from its
// last pixel backwards; nothing for a null buffer or a zero size.
void RasterPremultiplyARGB8888_neon(const void* src, uint32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                    uint32_t dstStride);
void RasterARGB8888PreToARGB8888_neon(const void* src, int32_t srcStride, uint32_t width, uint32_t height, void* dst,
                                      int32_t dstStride);

// The backend the entries run: "neon", "host", "host-sse2" or "portable".
const char* rasterVecBackendName();
// Chooses a backend built into this program by name; false (and no change)
// for a backend that is not built.
bool rasterSelectVecBackend(const char* name);
