// Sixteen 32-bit pixels a register, with the arithmetic of the AVX2 rows
// (ConvertHostAvx2.cpp explains the roundings): the wider registers halve
// the instructions per pixel, which is what un-premultiply is bound by. A
// group is loaded whole before it is stored, and a backward row walks its
// groups from the end, so rows that overlap convert as the scalar rows do.
#include "ConvertHostAvx512.h"

#include "ConvertHostAvx2.h"

// GCC's AVX-512 headers start some results from an undefined register,
// which its flow analysis reports as uninitialised once inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define RASTER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

namespace {

RASTER_AVX512 inline __m512i load512(const uint8_t* p)
{
    return _mm512_loadu_si512(p);
}
RASTER_AVX512 inline void store512(uint8_t* p, __m512i v)
{
    _mm512_storeu_si512(p, v);
}

// Every fourth byte: the alpha bytes of sixteen pixels.
constexpr __mmask64 kAlphaBytes = 0x8888888888888888ull;

// recip16 of the alphas in both 16-bit halves of each pixel's lane: the
// correctly rounded 65536 / a rounds to the exact table entry; a = 0 gives
// an infinity, which converts to the most negative integer, and the
// unsigned pack turns it into 0 (and 65536 into 65535).
RASTER_AVX512 inline __m512i recip16Spread(__m512i a)
{
    const __m512i q = _mm512_cvtps_epi32(_mm512_div_ps(_mm512_set1_ps(65536.0f), _mm512_cvtepi32_ps(a)));
    const __m512i q16 = _mm512_packus_epi32(q, q);
    return _mm512_unpacklo_epi16(q16, q16);
}

// (255 x c x r + 32768) >> 16, limited to 255, in 16-bit lanes.
RASTER_AVX512 inline __m512i divideByRecip(__m512i c, __m512i r)
{
    const __m512i v = _mm512_mullo_epi16(c, _mm512_set1_epi16(255));
    const __m512i lo = _mm512_mullo_epi16(v, r);
    const __m512i hi = _mm512_mulhi_epu16(v, r);
    return _mm512_min_epu16(_mm512_add_epi16(hi, _mm512_srli_epi16(lo, 15)), _mm512_set1_epi16(255));
}

RASTER_AVX512 inline void unpremultiplyGroup(uint8_t* d, const uint8_t* s)
{
    const __m512i p = load512(s);
    const __m512i r = recip16Spread(_mm512_srli_epi32(p, 24));
    const __m512i even = divideByRecip(_mm512_and_si512(p, _mm512_set1_epi32(0x00FF00FF)), r);
    const __m512i odd = divideByRecip(_mm512_srli_epi16(p, 8), r);
    const __m512i colour = _mm512_or_si512(even, _mm512_slli_epi16(odd, 8));
    store512(d, _mm512_mask_blend_epi8(kAlphaBytes, colour, p));
}

RASTER_AVX512 inline __m512i premultiply16(__m512i p)
{
    // Each pixel's alpha in its four bytes: 257 x alpha in both 16-bit
    // halves. Blue and red are doubled so the high half of the product,
    // averaged with 0, rounds as (c x 257 a + 32768) >> 16; green and alpha
    // sit in the high bytes, alpha's weight is 65535.
    const __m512i pick = _mm512_broadcast_i32x4(_mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15));
    const __m512i weight = _mm512_shuffle_epi8(p, pick);
    const __m512i even2 = _mm512_slli_epi16(_mm512_and_si512(p, _mm512_set1_epi32(0x00FF00FF)), 1);
    const __m512i even = _mm512_avg_epu16(_mm512_mulhi_epu16(even2, weight), _mm512_setzero_si512());
    const __m512i odd8 = _mm512_and_si512(p, _mm512_set1_epi32(static_cast<int>(0xFF00FF00u)));
    const __m512i oddWeight = _mm512_or_si512(weight, _mm512_set1_epi32(static_cast<int>(0xFFFF0000u)));
    const __m512i odd = _mm512_add_epi16(_mm512_mulhi_epu16(odd8, oddWeight), _mm512_set1_epi16(128));
    return _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, even, odd);
}

} // namespace

namespace raster::avx512 {

RASTER_AVX512 void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    const size_t grouped = n / 16 * 16;
    if (!backward) {
        for (size_t i = 0; i < grouped; i += 16)
            unpremultiplyGroup(dst + i * 4, src + i * 4);
        avx2::unpremultiplyRow(dst + grouped * 4, src + grouped * 4, n - grouped, false);
        return;
    }
    avx2::unpremultiplyRow(dst + grouped * 4, src + grouped * 4, n - grouped, true);
    for (size_t i = grouped; i > 0; i -= 16)
        unpremultiplyGroup(dst + (i - 16) * 4, src + (i - 16) * 4);
}

RASTER_AVX512 void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    // A 64-byte store off a 64-byte boundary touches two cache lines: rows
    // that start off one begin with a masked group of the pixels up to the
    // destination's next boundary. Every pixel takes the one rule, so the
    // grouping does not change the bytes; each group is still loaded before
    // it is stored, in address order.
    size_t i = 0;
    const size_t misplaced = (reinterpret_cast<uintptr_t>(dst) & 63) / 4;
    if (misplaced != 0 && n >= 32) {
        const size_t head = 16 - misplaced;
        const __mmask16 lanes = static_cast<__mmask16>((1u << head) - 1);
        _mm512_mask_storeu_epi32(dst, lanes, premultiply16(_mm512_maskz_loadu_epi32(lanes, src)));
        i = head;
    }
    // A destination a few bytes past its source modulo 4 KiB makes each
    // load look, by its low address bits, like a read of the store just
    // before it, and wait for that store: the loop loads each group before
    // it stores the one before. Where the destination starts inside the
    // source run that would read pixels the plain order reads converted,
    // so that case keeps the plain order.
    const bool dstInsideSource = dst > src && dst < src + n * 4;
    if (!dstInsideSource && i + 32 <= n) {
        __m512i next = load512(src + i * 4);
        for (; i + 32 <= n; i += 16) {
            const __m512i p = next;
            next = load512(src + (i + 16) * 4);
            store512(dst + i * 4, premultiply16(p));
        }
        store512(dst + i * 4, premultiply16(next));
        i += 16;
    }
    for (; i + 16 <= n; i += 16)
        store512(dst + i * 4, premultiply16(load512(src + i * 4)));
    avx2::premultiplyRow(dst + i * 4, src + i * 4, n - i);
}

} // namespace raster::avx512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
