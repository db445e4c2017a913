// The table of blend row kernels a vector backend provides, next to its
// copy and fill kernels (VecKernels.h), and the row walk they share.
//
// A row kernel blends n pixels of src onto dst in groups of eight from the
// row's start, the pixels left over (the tail) by the tail rule of
// BlendPixels.h. Forwards the groups go first, going up; backwards the tail
// goes first, from the row's last pixel down, then the groups going down.
// Each group is read whole before it is written, so a row whose destination
// lies a few pixels after its source comes out right backwards, and one
// before it forwards. Every backend gives the same bytes for every call.
#pragma once

#include "NeonBackend.h"

#include <cstddef>
#include <cstdint>

struct RasterBlendRows {
    const char* name;
    // c is the global alpha (0 to 255); rows without one ignore it.
    using Row = void (*)(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
    Row argb8888;
    Row globalArgb8888;
    Row globalOnlyArgb8888;
    Row argb8888Pre;
    Row globalArgb8888Pre;
    Row globalOnlyArgb8888Pre;
    Row globalOnlyRgb565;
    Row gblArgbPma2Xrgb;
    Row argbPma2Argb;
    // The colour over n pixels for 0 < c < 255.
    void (*fillBlendXrgb)(uint8_t* dst, size_t n, uint32_t colour, uint32_t c);
};

extern const RasterBlendRows g_rasterPortableBlendRows;
#if defined(__x86_64__) || defined(__i386__)
// "host" with its AVX2 rows where the processor has AVX2, "host-sse2"
// without; both give the same bytes.
extern const RasterBlendRows g_rasterHostBlendRows;
extern const RasterBlendRows g_rasterHostSse2BlendRows;
#endif
#if defined(KAVRO_RASTER_HAS_NEON)
extern const RasterBlendRows g_rasterNeonBlendRows;
#endif

// The portable rows, which the other backends use where a rule gains
// nothing from their vector units.
namespace raster::portable {
void argb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalOnlyArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void argb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalOnlyArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void globalOnlyRgb565(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void gblArgbPma2Xrgb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void argbPma2Argb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward);
void fillBlendXrgb(uint8_t* dst, size_t n, uint32_t colour, uint32_t c);
} // namespace raster::portable

// The blend rows of the chosen vector backend (rasterVecBackendName).
const RasterBlendRows& rasterBlendRows();

namespace raster {

inline constexpr size_t kBlendGroup = 8;

// The walk of one row: group(dst, src) for each group of eight, tail(dst,
// src) for each pixel left over, in the order described above.
template <size_t SrcBpp, size_t DstBpp, typename Group, typename Tail>
inline void groupedRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward, Group group, Tail tail)
{
    const size_t grouped = n / kBlendGroup * kBlendGroup;
    if (!backward) {
        for (size_t i = 0; i < grouped; i += kBlendGroup)
            group(dst + i * DstBpp, src + i * SrcBpp);
        for (size_t i = grouped; i < n; ++i)
            tail(dst + i * DstBpp, src + i * SrcBpp);
        return;
    }
    for (size_t i = n; i-- > grouped;)
        tail(dst + i * DstBpp, src + i * SrcBpp);
    for (size_t i = grouped; i > 0; i -= kBlendGroup)
        group(dst + (i - kBlendGroup) * DstBpp, src + (i - kBlendGroup) * SrcBpp);
}

} // namespace raster
