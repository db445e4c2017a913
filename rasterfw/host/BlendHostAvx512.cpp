// The straight-alpha blend with sixteen 32-bit pixels a register and the
// arithmetic of the AVX2 row (BlendHostAvx2.cpp explains the weights and
// roundings): the blend is bound by its instructions, which the wider
// registers halve. A group is loaded whole before it is stored, and a
// backward row walks its groups from the end.
#include "BlendHostAvx512.h"

#include "BlendHostAvx2.h"

// GCC's AVX-512 headers start some results from an undefined register,
// which its flow analysis reports as uninitialised once inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define RASTER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

namespace {

constexpr size_t kGroup = 16;

RASTER_AVX512 inline __m512i k16(int v)
{
    return _mm512_set1_epi16(static_cast<short>(v));
}
RASTER_AVX512 inline __m512i evenChannels(__m512i p)
{
    return _mm512_and_si512(p, _mm512_set1_epi32(0x00FF00FF));
}
RASTER_AVX512 inline __m512i oddChannels(__m512i p)
{
    return _mm512_and_si512(_mm512_srli_epi16(p, 8), _mm512_set1_epi32(0x00FF00FF));
}
// Each pixel's alpha in both 16-bit halves of its lane.
RASTER_AVX512 inline __m512i alphaSpread(__m512i p)
{
    const __m512i pick =
        _mm512_broadcast_i32x4(_mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
    return _mm512_shuffle_epi8(p, pick);
}
// recip16 of the values in 32-bit lanes, in both 16-bit halves: the
// correctly rounded 65536 / a rounds to the exact table entry; a = 0 gives
// an infinity whose conversion the unsigned pack turns into 0.
RASTER_AVX512 inline __m512i recip16Spread(__m512i a)
{
    const __m512i q = _mm512_cvtps_epi32(_mm512_div_ps(_mm512_set1_ps(65536.0f), _mm512_cvtepi32_ps(a)));
    const __m512i q16 = _mm512_packus_epi32(q, q);
    return _mm512_unpacklo_epi16(q16, q16);
}
// (v x r + 32768) >> 16 in 16-bit lanes.
RASTER_AVX512 inline __m512i mulRecip(__m512i v, __m512i r)
{
    return _mm512_add_epi16(_mm512_mulhi_epu16(v, r), _mm512_srli_epi16(_mm512_mullo_epi16(v, r), 15));
}

// Each colour sum is at most 255 x ao and recip16[ao] exceeds 65536 / ao by
// at most a half, so every quotient is at most 255 without a limit.
RASTER_AVX512 inline __m512i straightGroup(__m512i s, __m512i d)
{
    const __m512i as = alphaSpread(s);
    const __m512i g = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(_mm512_xor_si512(as, k16(255)), alphaSpread(d)), k16(127)), 8);
    const __m512i ao = _mm512_add_epi16(as, g);
    const __m512i r = recip16Spread(_mm512_and_si512(ao, _mm512_set1_epi32(0xFFFF)));
    const __m512i even =
        mulRecip(_mm512_add_epi16(_mm512_mullo_epi16(evenChannels(s), as), _mm512_mullo_epi16(evenChannels(d), g)), r);
    const __m512i odd =
        mulRecip(_mm512_add_epi16(_mm512_mullo_epi16(oddChannels(s), as), _mm512_mullo_epi16(oddChannels(d), g)), r);
    // The alpha lanes of the odd channels come from the upper halves of ao.
    const __m512i oddWithAlpha = _mm512_mask_blend_epi16(0xAAAAAAAAu, odd, ao);
    return _mm512_or_si512(even, _mm512_slli_epi16(oddWithAlpha, 8));
}

RASTER_AVX512 inline void straightAt(uint8_t* dst, const uint8_t* src, size_t i)
{
    _mm512_storeu_si512(dst + i * 4, straightGroup(_mm512_loadu_si512(src + i * 4), _mm512_loadu_si512(dst + i * 4)));
}

} // namespace

namespace raster::avx512 {

RASTER_AVX512 void argb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const size_t grouped = n / kGroup * kGroup;
    if (!backward) {
        for (size_t i = 0; i < grouped; i += kGroup)
            straightAt(dst, src, i);
        avx2::argb8888(dst + grouped * 4, src + grouped * 4, n - grouped, c, false);
        return;
    }
    avx2::argb8888(dst + grouped * 4, src + grouped * 4, n - grouped, c, true);
    for (size_t i = grouped; i > 0; i -= kGroup)
        straightAt(dst, src, i - kGroup);
}

} // namespace raster::avx512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
