// The table of conversion, stretch and rotation row kernels a vector
// backend provides, next to its copy, fill and blend kernels, and the row
// walk they share.
//
// Rows are raw bytes at any address the kernel accepted; n counts pixels.
// A grouped row converts whole groups from the row's start and the pixels
// left over (the tail) one by one; forwards the groups go first, going up,
// backwards the tail goes first from the row's last pixel down, then the
// groups going down. Each group is read whole before it is written. Every
// backend gives the same bytes for every call.
#pragma once

#include "NeonBackend.h"

#include <cstddef>
#include <cstdint>

struct RasterConvertRows {
    const char* name;
    // Groups of 16 pixels.
    void (*rgb565ToArgb8888)(uint8_t* dst, const uint8_t* src, size_t n, bool backward);
    // Groups of 16 pixels; ditherRow is the destination row's index mod 4,
    // the column the pixel's index in the row.
    void (*argb8888ToRgb565Dither)(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow, bool backward);
    // Groups of 8 pixels through the 16-bit reciprocal, the tail through
    // the divisor tables (the same values).
    void (*unpremultiply)(uint8_t* dst, const uint8_t* src, size_t n, bool backward);
    // Forwards only, groups of 8 pixels.
    void (*xrgbToArgb)(uint8_t* dst, const uint8_t* src, size_t n);
    // Forwards only; every pixel takes the one rule.
    void (*premultiply)(uint8_t* dst, const uint8_t* src, size_t n);
    // Each byte of two rows mixed with weight f (0 to 255): dst may be a.
    void (*lerpRows32)(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f);
    // n pixels sampled at positions i x step from rows of srcWidth pixels,
    // each row rounded on its own, then mixed with weight fy; fy = 0 reads
    // row0 only. row0 may lie at or ahead of dst in one buffer: the last
    // source pixel is read first, the run of destination pixels at or past
    // it written last.
    void (*stretchRow32)(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n,
                         uint32_t step, uint32_t fy);
    // The RGB565 vector stretch's row (RasterStretch16_neon_zol): rows of
    // srcWidth pixels, positions i x step, the vertical weight fy.
    void (*stretchRow16)(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n,
                         uint32_t step, uint32_t fy);
    // A 4 x 4 block turned by rot (1 to 3); src is the block's first pixel,
    // dst the first pixel of its turned place; steps in bytes.
    void (*rotateBlock32)(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot);
    void (*rotateBlock16)(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot);
};

extern const RasterConvertRows g_rasterPortableConvertRows;
#if defined(__x86_64__) || defined(__i386__)
extern const RasterConvertRows g_rasterHostConvertRows;
extern const RasterConvertRows g_rasterHostSse2ConvertRows;
#endif
#if defined(KAVRO_RASTER_HAS_NEON)
extern const RasterConvertRows g_rasterNeonConvertRows;
#endif

// The portable rows, which the other backends use where a rule gains
// nothing from their vector units.
namespace raster::portable {
void rgb565ToArgb8888Row(uint8_t* dst, const uint8_t* src, size_t n, bool backward);
void argb8888ToRgb565DitherRow(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow, bool backward);
void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward);
void xrgbToArgbRow(uint8_t* dst, const uint8_t* src, size_t n);
void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n);
void lerpRows32(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f);
void stretchRow32(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n, uint32_t step,
                  uint32_t fy);
void stretchRow16(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n, uint32_t step,
                  uint32_t fy);
void rotateBlock32(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot);
void rotateBlock16(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot);
} // namespace raster::portable

// The conversion rows of the chosen vector backend (rasterVecBackendName).
const RasterConvertRows& rasterConvertRows();

namespace raster {

// The walk of one row in groups of G pixels: group(dst, src) for each
// group, tail(dst, src, index) for each pixel left over.
template <size_t G, size_t SrcBpp, size_t DstBpp, typename Group, typename Tail>
inline void convertRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward, Group group, Tail tail)
{
    const size_t grouped = n / G * G;
    if (!backward) {
        for (size_t i = 0; i < grouped; i += G)
            group(dst + i * DstBpp, src + i * SrcBpp);
        for (size_t i = grouped; i < n; ++i)
            tail(dst + i * DstBpp, src + i * SrcBpp, i);
        return;
    }
    for (size_t i = n; i-- > grouped;)
        tail(dst + i * DstBpp, src + i * SrcBpp, i);
    for (size_t i = grouped; i > 0; i -= G)
        group(dst + (i - G) * DstBpp, src + (i - G) * SrcBpp);
}

// The number of the last destination pixels of a stretched row whose
// source column is at or past the last one (they all take the last pixel).
inline size_t stretchRun32(uint32_t srcWidth, size_t n, uint32_t step)
{
    size_t run = 0;
    while (run < n && ((uint64_t(n - 1 - run) * step) >> 16) + 1 >= srcWidth)
        ++run;
    return run;
}

} // namespace raster
