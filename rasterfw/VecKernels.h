// The table of row kernels a vector backend provides. Rows are raw bytes at
// any address the entry accepted; n counts pixels.
//
// Every backend gives the same bytes for the same call: a forward kernel
// reads each block of the source before it writes it, going up in address,
// a backward kernel the same going down, so an overlapping row comes out as
// a move wherever the caller picked the safe direction.
#pragma once

#include "NeonBackend.h"

#include <cstddef>
#include <cstdint>

struct RasterVecKernels {
    const char* name;
    void (*copy16Forward)(uint8_t* dst, const uint8_t* src, size_t n);
    void (*copy16Backward)(uint8_t* dst, const uint8_t* src, size_t n);
    // flags: kRasterCopyFlagPreload, kRasterCopyFlagSplitRows (speed only).
    void (*copy32Forward)(uint8_t* dst, const uint8_t* src, size_t n, uint32_t flags);
    void (*copy32Backward)(uint8_t* dst, const uint8_t* src, size_t n, uint32_t flags);
    void (*fill16)(uint8_t* dst, uint16_t value, size_t n);
    void (*fill32)(uint8_t* dst, uint32_t value, size_t n);
    // RGB565 to opaque ARGB8888 by bit replication; ARGB8888 to RGB565 by
    // truncation. Source and destination do not overlap.
    void (*rgb565ToArgb8888)(uint8_t* dst, const uint8_t* src, size_t n);
    void (*argb8888ToRgb565)(uint8_t* dst, const uint8_t* src, size_t n);
    // The rows of a rectangle whose source and destination share no byte,
    // top-down, rowBytes a whole number of pixels. Null where a call per
    // row to the copy kernels serves as well; where rows are short, a call
    // per row costs about a tenth of the copy.
    void (*copyRowsApart)(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t rowBytes,
                          size_t rows);
    // The rows of a rectangle filled with a 32-bit pattern repeated from
    // each row's start (a 16-bit value twice for RGB565 rows, whose starts
    // and byte counts need only be even). Null as copyRowsApart is.
    void (*fillRows)(uint8_t* dst, size_t dstStride, uint32_t pattern, size_t rowBytes, size_t rows);
};

extern const RasterVecKernels g_rasterPortableKernels;
#if defined(__x86_64__) || defined(__i386__)
// "host" runs the AVX2 kernels where the processor has AVX2; "host-sse2"
// keeps to SSE2 on every processor. Both give the same bytes.
extern const RasterVecKernels g_rasterHostKernels;
extern const RasterVecKernels g_rasterHostSse2Kernels;
#endif
#if defined(KAVRO_RASTER_HAS_NEON)
extern const RasterVecKernels g_rasterNeonKernels;
#endif

// The chosen backend (see RasterNeon.h); never null.
const RasterVecKernels& rasterVecKernels();
