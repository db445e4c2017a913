// The x86 backend's AVX2 blend rows, for processors that have AVX2: each
// group of eight 32-bit pixels is one register, split into its even
// channels (blue, red) and odd channels (green, alpha) in 16-bit lanes, so
// that a pixel's weight spans both halves of its 32-bit lane. Per-pixel
// weights are worked out in 32-bit lanes. The rules and roundings are those
// of BlendPixels.h; the tails use it directly. A group is loaded whole
// before it is stored.
#include "BlendHostAvx2.h"

#include "BlendPixels.h"
#include "BlendRows.h"
#include "RasterPixels.h"

#include <immintrin.h>

using namespace raster;

#define RASTER_AVX2 __attribute__((target("avx2")))

namespace {

RASTER_AVX2 inline __m256i load256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
RASTER_AVX2 inline void store256(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
RASTER_AVX2 inline __m256i k32(int v)
{
    return _mm256_set1_epi32(v);
}
RASTER_AVX2 inline __m256i k16(int v)
{
    return _mm256_set1_epi16(static_cast<short>(v));
}
RASTER_AVX2 inline __m256i evenChannels(__m256i p)
{
    return _mm256_and_si256(p, k32(0x00FF00FF));
}
RASTER_AVX2 inline __m256i oddChannels(__m256i p)
{
    return _mm256_and_si256(_mm256_srli_epi16(p, 8), k32(0x00FF00FF));
}
RASTER_AVX2 inline __m256i alpha32(__m256i p)
{
    return _mm256_srli_epi32(p, 24);
}
// A per-pixel weight below 65536 in both 16-bit halves of its lane.
RASTER_AVX2 inline __m256i spread(__m256i w)
{
    return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}
// Products of values below 65536 whose result fits 16 bits, in 32-bit
// lanes whose upper halves are zero.
RASTER_AVX2 inline __m256i mul32(__m256i a, __m256i b)
{
    return _mm256_mullo_epi16(a, b);
}
RASTER_AVX2 inline __m256i joinChannels(__m256i even, __m256i odd)
{
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}
RASTER_AVX2 inline __m256i div255x(__m256i v)
{
    const __m256i t = _mm256_add_epi16(v, k16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}
RASTER_AVX2 inline __m256i div255sat(__m256i v)
{
    const __m256i t = _mm256_adds_epu16(v, k16(128));
    return _mm256_srli_epi16(_mm256_adds_epu16(t, _mm256_srli_epi16(t, 8)), 8);
}
RASTER_AVX2 inline __m256i approx255(__m256i v, int r)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), k16(r)), 8);
}
// recip16 of alphas in 32-bit lanes, in both 16-bit halves of each lane:
// 65536 / a rounded to nearest, limited to 65535, 0 for a = 0. The
// quotient is correctly rounded, so it is off by less than 1 / (256 a);
// and 65536 / a is never within 1 / (2 a) of a half (131072 / a is never
// an odd integer), so rounding it gives the exact entry. a = 0 gives an
// infinity, which converts to the most negative integer; the unsigned
// pack limits that to 0 and 65536 to 65535.
RASTER_AVX2 inline __m256i recip16Spread(__m256i a)
{
    const __m256i q = _mm256_cvtps_epi32(_mm256_div_ps(_mm256_set1_ps(65536.0f), _mm256_cvtepi32_ps(a)));
    const __m256i q16 = _mm256_packus_epi32(q, q);
    return _mm256_unpacklo_epi16(q16, q16);
}
// (v x r + 32768) >> 16 in 16-bit lanes.
RASTER_AVX2 inline __m256i mulRecip(__m256i v, __m256i r)
{
    return _mm256_add_epi16(_mm256_mulhi_epu16(v, r), _mm256_srli_epi16(_mm256_mullo_epi16(v, r), 15));
}
// min255((v x r + 32768) >> 16) in 16-bit lanes.
RASTER_AVX2 inline __m256i divRecip(__m256i v, __m256i r)
{
    return _mm256_min_epu16(mulRecip(v, r), k16(255));
}
// Even and odd channels joined, the alpha lanes of the odd ones taken from
// the upper halves of alpha's 32-bit lanes.
RASTER_AVX2 inline __m256i joinWithAlpha(__m256i even, __m256i odd, __m256i alpha)
{
    return joinChannels(even, _mm256_blend_epi16(odd, alpha, 0xAA));
}
// The colour channels of a straight-alpha result over its alpha.
RASTER_AVX2 inline __m256i straightResult(__m256i s, __m256i d, __m256i ws, __m256i wd, __m256i ao)
{
    const __m256i ws16 = spread(ws), wd16 = spread(wd), r16 = recip16Spread(ao);
    const __m256i even = divRecip(_mm256_add_epi16(mul32(evenChannels(s), ws16), mul32(evenChannels(d), wd16)), r16);
    const __m256i odd = divRecip(_mm256_add_epi16(mul32(oddChannels(s), ws16), mul32(oddChannels(d), wd16)), r16);
    return joinWithAlpha(even, odd, _mm256_slli_epi32(ao, 16));
}

// Each pixel's alpha in both 16-bit halves of its lane.
RASTER_AVX2 inline __m256i alphaSpread(__m256i p)
{
    const __m256i pick = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7,
                                          -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    return _mm256_shuffle_epi8(p, pick);
}

struct Argb8888 {
    uint32_t c;
    // Each colour sum is at most 255 x ao and recip16[ao] exceeds 65536 / ao
    // by at most a half, so every quotient is at most 255 without a limit.
    RASTER_AVX2 __m256i group(__m256i s, __m256i d) const
    {
        const __m256i as = alphaSpread(s);
        const __m256i g = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_xor_si256(as, k16(255)), alphaSpread(d)), k16(127)), 8);
        const __m256i ao = _mm256_add_epi16(as, g);
        const __m256i r = recip16Spread(_mm256_and_si256(ao, k32(0xFFFF)));
        const __m256i even = mulRecip(
            _mm256_add_epi16(_mm256_mullo_epi16(evenChannels(s), as), _mm256_mullo_epi16(evenChannels(d), g)), r);
        const __m256i odd = mulRecip(
            _mm256_add_epi16(_mm256_mullo_epi16(oddChannels(s), as), _mm256_mullo_epi16(oddChannels(d), g)), r);
        return joinWithAlpha(even, odd, ao);
    }
    uint32_t tail(uint32_t s, uint32_t d) const { return blendArgb8888Vec(s, d); }
};

struct GlobalArgb8888 {
    uint32_t c;
    RASTER_AVX2 __m256i group(__m256i s, __m256i d) const
    {
        const __m256i cv = k32(int(c));
        const __m256i h = approx255(mul32(cv, alpha32(s)), 127);
        const __m256i l = approx255(mul32(_mm256_xor_si256(h, k32(255)), alpha32(d)), 127);
        return straightResult(s, d, h, l, _mm256_add_epi32(h, l));
    }
    uint32_t tail(uint32_t s, uint32_t d) const { return blendGlobalArgb8888Vec(s, d, c); }
};

struct GlobalOnlyArgb8888 {
    uint32_t c;
    RASTER_AVX2 __m256i group(__m256i s, __m256i d) const
    {
        const __m256i cv = k32(int(c));
        const __m256i g = div255x(mul32(k32(int(255 - c)), alpha32(d)));
        return straightResult(s, d, cv, g, _mm256_add_epi32(cv, g));
    }
    uint32_t tail(uint32_t s, uint32_t d) const { return blendGlobalOnlyArgb8888(s, d, c); }
};

struct Argb8888Pre {
    uint32_t c;
    RASTER_AVX2 __m256i group(__m256i s, __m256i d) const
    {
        const __m256i ia = spread(_mm256_xor_si256(alpha32(s), k32(255)));
        const __m256i even = approx255(mul32(evenChannels(d), ia), 128);
        const __m256i odd = approx255(mul32(oddChannels(d), ia), 128);
        return _mm256_adds_epu8(s, joinChannels(even, odd));
    }
    uint32_t tail(uint32_t s, uint32_t d) const { return blendArgb8888PreTail(s, d); }
};

struct GlobalArgb8888Pre {
    uint32_t c;
    RASTER_AVX2 __m256i group(__m256i s, __m256i d) const
    {
        const __m256i cv = k16(int(c));
        const __m256i k = spread(_mm256_xor_si256(div255x(mul32(k32(int(c)), alpha32(s))), k32(255)));
        const __m256i even = div255sat(_mm256_adds_epu16(mul32(evenChannels(s), cv), mul32(evenChannels(d), k)));
        const __m256i odd = div255sat(_mm256_adds_epu16(mul32(oddChannels(s), cv), mul32(oddChannels(d), k)));
        return joinChannels(even, odd);
    }
    uint32_t tail(uint32_t s, uint32_t d) const { return blendGlobalArgb8888Pre(s, d, c); }
};

struct GlobalOnlyArgb8888Pre {
    uint32_t c;
    RASTER_AVX2 __m256i group(__m256i s, __m256i d) const
    {
        const __m256i cv = k16(int(c)), ic = k16(int(255 - c));
        const __m256i even = approx255(_mm256_add_epi16(mul32(evenChannels(s), cv), mul32(evenChannels(d), ic)), 128);
        const __m256i odd = approx255(_mm256_add_epi16(mul32(oddChannels(s), cv), mul32(oddChannels(d), ic)), 128);
        const __m256i ao = _mm256_add_epi32(k32(int(c)), approx255(mul32(alpha32(d), k32(int(255 - c))), 128));
        return joinWithAlpha(even, odd, _mm256_slli_epi32(ao, 16));
    }
    uint32_t tail(uint32_t s, uint32_t d) const { return blendGlobalOnlyArgb8888PreTail(s, d, c); }
};

struct GblArgbPma2Xrgb {
    uint32_t c;
    RASTER_AVX2 __m256i mix(__m256i s, __m256i d, __m256i cv, __m256i ia) const
    {
        const __m256i v = _mm256_adds_epu16(mul32(s, cv), mul32(d, ia));
        return _mm256_srli_epi16(_mm256_adds_epu16(_mm256_adds_epu16(v, _mm256_srli_epi16(v, 8)), k16(128)), 8);
    }
    RASTER_AVX2 __m256i group(__m256i s, __m256i d) const
    {
        const __m256i cv = k16(int(c));
        const __m256i ia = spread(_mm256_xor_si256(approx255(mul32(k32(int(c)), alpha32(s)), 128), k32(255)));
        const __m256i even = mix(evenChannels(s), evenChannels(d), cv, ia);
        const __m256i odd = mix(oddChannels(s), oddChannels(d), cv, ia);
        return _mm256_or_si256(joinChannels(even, odd), k32(int(0xFF000000u)));
    }
    uint32_t tail(uint32_t s, uint32_t d) const { return blendGblArgbPma2XrgbVec(s, d, c); }
};

struct ArgbPma2Argb {
    uint32_t c;
    RASTER_AVX2 __m256i group(__m256i s, __m256i d) const
    {
        const __m256i as = alpha32(s);
        const __m256i e = div255x(mul32(_mm256_xor_si256(as, k32(255)), alpha32(d)));
        const __m256i ao = _mm256_add_epi32(as, e);
        const __m256i e16 = spread(e), r16 = recip16Spread(ao);
        const __m256i even =
            divRecip(_mm256_adds_epu16(mul32(evenChannels(s), k16(255)), mul32(evenChannels(d), e16)), r16);
        const __m256i odd =
            divRecip(_mm256_adds_epu16(mul32(oddChannels(s), k16(255)), mul32(oddChannels(d), e16)), r16);
        return joinWithAlpha(even, odd, _mm256_slli_epi32(ao, 16));
    }
    uint32_t tail(uint32_t s, uint32_t d) const { return blendArgbPma2ArgbVec(s, d); }
};

// The walk of groupedRow (BlendRows.h) with the groups in AVX2.
template <typename K>
RASTER_AVX2 void row(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const K k{c};
    const size_t grouped = n / kBlendGroup * kBlendGroup;
    if (!backward) {
        for (size_t i = 0; i < grouped; i += kBlendGroup)
            store256(dst + i * 4, k.group(load256(src + i * 4), load256(dst + i * 4)));
        for (size_t i = grouped; i < n; ++i)
            store32(dst + i * 4, k.tail(load32(src + i * 4), load32(dst + i * 4)));
        return;
    }
    for (size_t i = n; i-- > grouped;)
        store32(dst + i * 4, k.tail(load32(src + i * 4), load32(dst + i * 4)));
    for (size_t i = grouped; i > 0; i -= kBlendGroup)
        store256(dst + (i - kBlendGroup) * 4,
                 k.group(load256(src + (i - kBlendGroup) * 4), load256(dst + (i - kBlendGroup) * 4)));
}

} // namespace

namespace raster::avx2 {

void argb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row<Argb8888>(dst, src, n, c, backward);
}
void globalArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row<GlobalArgb8888>(dst, src, n, c, backward);
}
void globalOnlyArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row<GlobalOnlyArgb8888>(dst, src, n, c, backward);
}
void argb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row<Argb8888Pre>(dst, src, n, c, backward);
}
void globalArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row<GlobalArgb8888Pre>(dst, src, n, c, backward);
}
void globalOnlyArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row<GlobalOnlyArgb8888Pre>(dst, src, n, c, backward);
}
void gblArgbPma2Xrgb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row<GblArgbPma2Xrgb>(dst, src, n, c, backward);
}
void argbPma2Argb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    row<ArgbPma2Argb>(dst, src, n, c, backward);
}

} // namespace raster::avx2
