// The x86 backend's blend rows (SSE2): each group of eight pixels is two
// registers of four, widened to 16 bits two pixels at a time, with every
// channel's product and rounding as BlendPixels.h writes it; the tails use
// BlendPixels.h directly. A group is loaded whole before it is stored.
// "host" runs the AVX2 rows of BlendHostAvx2.cpp where the processor has
// AVX2; "host-sse2" keeps to these.
#include "BlendHostAvx2.h"
#include "BlendHostAvx512.h"
#include "BlendPixels.h"
#include "BlendRows.h"
#include "RasterPixels.h"

#include <emmintrin.h>

using namespace raster;

namespace {

// Blends a row of source pixels, or one fill colour, into a destination row and publishes the row
// functions in two tables. Most 32-bit rows supply a lambda for two widened pixels and a scalar
// function for single ones; row32 hands both to groupedRow, which walks the row. Products must fit
// unsigned 16-bit lanes, so c has to stay within 0 to 255, and rows whose sums can still run over
// add with saturation. The processor checks, made once and kept, choose wider versions for the
// first table.
inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Lanes 0 to 3 get the first pixel's blue, green, red and alpha, lanes 4 to 7 the second's.
// alpha16 and alphaLanes depend on alpha sitting in lanes 3 and 7.
inline __m128i lo16(__m128i v)
{
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
inline __m128i hi16(__m128i v)
{
    return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
inline __m128i k16(int v)
{
    return _mm_set1_epi16(static_cast<short>(v));
}
// Each pixel's alpha in all four of its lanes.
inline __m128i alpha16(__m128i p16)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p16, 0xFF), 0xFF);
}
// The alpha lanes of two widened pixels.
inline __m128i alphaLanes()
{
    return _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
}
// Works bit by bit, so each mask lane must be all ones (take a) or all zeros (take b).
inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i srli8(__m128i v)
{
    return _mm_srli_epi16(v, 8);
}
// div255 of values up to 255 x 255.
inline __m128i div255x(__m128i v)
{
    // For 127 x 255 = 32385: t is 32513, its high byte 127 makes 32640, and the shift gives 127.
    // The largest input reaches 65407, so plain adds cannot wrap.
    const __m128i t = _mm_add_epi16(v, k16(128));
    return srli8(_mm_add_epi16(t, srli8(t)));
}
// min255(div255(v)) of any sum whose 16-bit lanes saturated: from 65153 up
// both give 255.
inline __m128i div255sat(__m128i v)
{
    const __m128i t = _mm_adds_epu16(v, k16(128));
    return srli8(_mm_adds_epu16(t, srli8(t)));
}
// (v + (v >> 8) + r) >> 8 for r 127 or 128, v up to 255 x 255.
inline __m128i approx255(__m128i v, int r)
{
    // The choice of r shows at the edges: v = 128 gives 255 >> 8 = 0 with 127, but 256 >> 8 = 1
    // with 128.
    return srli8(_mm_add_epi16(_mm_add_epi16(v, srli8(v)), k16(r)));
}
// min255((v x recip16[a] + 32768) >> 16), a taken from lanes 0 and 4. The
// limit comes before the pack, which reads lanes as signed.
inline __m128i divRecip(__m128i v, __m128i a)
{
    // Callers pass an alpha repeated across its pixel's lanes, so lane 0 or 4 is enough. It must
    // be at most 255 to index the table.
    const int a0 = _mm_extract_epi16(a, 0), a1 = _mm_extract_epi16(a, 4);
    const short r0 = static_cast<short>(kRecip16[a0]), r1 = static_cast<short>(kRecip16[a1]);
    const __m128i r = _mm_set_epi16(r1, r1, r1, r1, r0, r0, r0, r0);
    // The multiply is unsigned because reciprocals of small alphas exceed 32767; the cast to short
    // above keeps their bits.
    const __m128i hi = _mm_mulhi_epu16(v, r);
    const __m128i lo = _mm_mullo_epi16(v, r);
    // Bit 15 of the low half is the carry that adding 32768 would produce, so rounding needs no
    // 32-bit lanes.
    const __m128i q = _mm_add_epi16(hi, _mm_srli_epi16(lo, 15));
    // SSE2 has no unsigned 16-bit minimum, so the excess is subtracted: 300 - 45 = 255, while 200
    // - 0 stays 200.
    return _mm_sub_epi16(q, _mm_subs_epu16(q, k16(255)));
}

// Eight 32-bit pixels through pair(s16, d16), two pixels per call; the
// pack saturates each lane at 255.
template <typename Pair>
inline void group8(uint8_t* dst, const uint8_t* src, Pair pair)
{
    const __m128i s0 = load(src), s1 = load(src + 16);
    const __m128i d0 = load(dst), d1 = load(dst + 16);
    // The pack reads lanes as signed, so pair must return values below 32768; anything higher
    // would become 0.
    const __m128i o0 = _mm_packus_epi16(pair(lo16(s0), lo16(d0)), pair(hi16(s0), hi16(d0)));
    const __m128i o1 = _mm_packus_epi16(pair(lo16(s1), lo16(d1)), pair(hi16(s1), hi16(d1)));
    store(dst, o0);
    store(dst + 16, o1);
}

// pair and tail must follow the same rule, or pixels would change with their position in the row.
// backward lets a destination overlap its source at a higher address without overwriting pixels
// still to be read.
template <typename Pair, typename Tail>
inline void row32(uint8_t* dst, const uint8_t* src, size_t n, bool backward, Pair pair, Tail tail)
{
    groupedRow<4, 4>(
        dst, src, n, backward, [&](uint8_t* d, const uint8_t* s) { group8(d, s, pair); },
        [&](uint8_t* d, const uint8_t* s) { store32(d, tail(load32(s), load32(d))); });
}

void argb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    const auto pair = [](__m128i s, __m128i d) {
        const __m128i as = alpha16(s);
        // The destination's share of the result alpha. With source alpha 128 over 255: (127 x 255
        // + 127) >> 8 = 127, so ao is 255.
        const __m128i g = srli8(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(k16(255), as), alpha16(d)), k16(127)));
        const __m128i ao = _mm_add_epi16(as, g);
        // as + g never exceeds 255, so the weighted sum is at most 65025 and needs no saturation.
        const __m128i v = _mm_add_epi16(_mm_mullo_epi16(s, as), _mm_mullo_epi16(d, g));
        return select(alphaLanes(), ao, divRecip(v, ao));
    };
    row32(dst, src, n, backward, pair, blendArgb8888Vec);
}

void globalArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const __m128i cv = k16(int(c));
    const auto pair = [cv](__m128i s, __m128i d) {
        // h is the source alpha scaled by c, and l below is the destination alpha scaled by what h
        // leaves. With c = 128 and both alphas 255, h is 128, l is 127 and ao is 255.
        const __m128i h = approx255(_mm_mullo_epi16(cv, alpha16(s)), 127);
        const __m128i l = approx255(_mm_mullo_epi16(_mm_sub_epi16(k16(255), h), alpha16(d)), 127);
        const __m128i ao = _mm_add_epi16(h, l);
        const __m128i v = _mm_add_epi16(_mm_mullo_epi16(s, h), _mm_mullo_epi16(d, l));
        return select(alphaLanes(), ao, divRecip(v, ao));
    };
    row32(dst, src, n, backward, pair, [c](uint32_t s, uint32_t d) { return blendGlobalArgb8888Vec(s, d, c); });
}

void globalOnlyArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const __m128i cv = k16(int(c));
    const auto pair = [cv](__m128i s, __m128i d) {
        // The source's own alpha is ignored: c alone is its weight, and select discards the value
        // computed in the alpha lanes.
        const __m128i g = div255x(_mm_mullo_epi16(_mm_sub_epi16(k16(255), cv), alpha16(d)));
        const __m128i ao = _mm_add_epi16(cv, g);
        const __m128i v = _mm_add_epi16(_mm_mullo_epi16(d, g), _mm_mullo_epi16(s, cv));
        return select(alphaLanes(), ao, divRecip(v, ao));
    };
    row32(dst, src, n, backward, pair, [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888(s, d, c); });
}

void argb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    const auto under = [](__m128i s, __m128i d) {
        return approx255(_mm_mullo_epi16(d, _mm_sub_epi16(k16(255), alpha16(s))), 128);
    };
    // Calls groupedRow directly because the source is added as packed bytes, without widening. The
    // byte add saturates, so a colour larger than its alpha stops at 255 instead of wrapping.
    groupedRow<4, 4>(
        dst, src, n, backward,
        [&](uint8_t* d, const uint8_t* s) {
            const __m128i s0 = load(s), s1 = load(s + 16);
            const __m128i d0 = load(d), d1 = load(d + 16);
            const __m128i u0 = _mm_packus_epi16(under(lo16(s0), lo16(d0)), under(hi16(s0), hi16(d0)));
            const __m128i u1 = _mm_packus_epi16(under(lo16(s1), lo16(d1)), under(hi16(s1), hi16(d1)));
            store(d, _mm_adds_epu8(s0, u0));
            store(d + 16, _mm_adds_epu8(s1, u1));
        },
        [](uint8_t* d, const uint8_t* s) { store32(d, blendArgb8888PreTail(load32(s), load32(d))); });
}

void globalArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const __m128i cv = k16(int(c));
    const auto pair = [cv](__m128i s, __m128i d) {
        const __m128i k = _mm_sub_epi16(k16(255), div255x(_mm_mullo_epi16(cv, alpha16(s))));
        // A source colour above its alpha can push the sum past 16 bits: c = 255, colour 255,
        // alpha 0 over 255 makes 130050, which saturates and yields 255.
        return div255sat(_mm_adds_epu16(_mm_mullo_epi16(cv, s), _mm_mullo_epi16(k, d)));
    };
    row32(dst, src, n, backward, pair, [c](uint32_t s, uint32_t d) { return blendGlobalArgb8888Pre(s, d, c); });
}

void globalOnlyArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const __m128i cv = k16(int(c)), ic = k16(int(255 - c));
    const auto pair = [cv, ic](__m128i s, __m128i d) {
        const __m128i colour = approx255(_mm_add_epi16(_mm_mullo_epi16(s, cv), _mm_mullo_epi16(d, ic)), 128);
        // Alpha needs its own formula because the source counts as opaque: c = 128 over alpha 255
        // gives 128 + 127 = 255, whatever alpha the source stores.
        const __m128i alpha = _mm_add_epi16(cv, approx255(_mm_mullo_epi16(d, ic), 128));
        return select(alphaLanes(), alpha, colour);
    };
    row32(dst, src, n, backward, pair, [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888PreTail(s, d, c); });
}

void globalOnlyRgb565(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    // Maps c to a weight from 0 to 32: 255 gives 256 >> 3 = 32, a full copy of the source, and 128
    // gives 16.
    const __m128i w = k16(int((c + c / 128) >> 3));
    const auto mix = [w](__m128i s, __m128i d) {
        // s - d can be negative, hence the arithmetic shift, which rounds down: from 63 to 0 at
        // weight 16, -1008 >> 5 is -32, leaving 31.
        return _mm_add_epi16(d, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(s, d), w), 5));
    };
    const auto fields = [](__m128i p, __m128i& r, __m128i& g, __m128i& b) {
        g = _mm_and_si128(_mm_srli_epi16(p, 5), k16(63));
        // Red and blue are widened to six bits with green's lowest bit as their own, which affects
        // how they round; the shift by 1 after mix drops it again.
        const __m128i low = _mm_and_si128(g, k16(1));
        r = _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(p, 11), 1), low);
        b = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(p, k16(31)), 1), low);
    };
    groupedRow<2, 2>(
        dst, src, n, backward,
        [&](uint8_t* d, const uint8_t* s) {
            __m128i sr, sg, sb, dr, dg, db;
            fields(load(s), sr, sg, sb);
            fields(load(d), dr, dg, db);
            const __m128i r = _mm_srli_epi16(mix(sr, dr), 1);
            const __m128i g = mix(sg, dg);
            const __m128i b = _mm_srli_epi16(mix(sb, db), 1);
            store(d, _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b));
        },
        [c](uint8_t* d, const uint8_t* s) { store16(d, blendGlobalOnlyRgb565(load16(s), load16(d), c)); });
}

void gblArgbPma2Xrgb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const __m128i cv = k16(int(c));
    const auto pair = [cv](__m128i s, __m128i d) {
        const __m128i a = approx255(_mm_mullo_epi16(cv, alpha16(s)), 128);
        const __m128i v = _mm_adds_epu16(_mm_mullo_epi16(cv, s), _mm_mullo_epi16(d, _mm_sub_epi16(k16(255), a)));
        // approx255 would wrap here: 65535 + 255 + 128 becomes 382 and gives 1, where the
        // saturating adds give 255.
        const __m128i o = srli8(_mm_adds_epu16(_mm_adds_epu16(v, srli8(v)), k16(128)));
        return _mm_or_si128(o, _mm_and_si128(alphaLanes(), k16(255)));
    };
    row32(dst, src, n, backward, pair, [c](uint32_t s, uint32_t d) { return blendGblArgbPma2XrgbVec(s, d, c); });
}

void argbPma2Argb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    const auto pair = [](__m128i s, __m128i d) {
        const __m128i as = alpha16(s);
        const __m128i e = div255x(_mm_mullo_epi16(_mm_sub_epi16(k16(255), as), alpha16(d)));
        const __m128i ao = _mm_add_epi16(as, e);
        // The source colour already carries its alpha, so it is weighted by 255 and the division
        // by ao undoes the premultiplication: colour 64 at alpha 128 over a clear pixel gives
        // 16320, then 128.
        const __m128i v = _mm_adds_epu16(_mm_mullo_epi16(s, k16(255)), _mm_mullo_epi16(d, e));
        return select(alphaLanes(), ao, divRecip(v, ao));
    };
    row32(dst, src, n, backward, pair, blendArgbPma2ArgbVec);
}

void fillBlendXrgb(uint8_t* dst, size_t n, uint32_t colour, uint32_t c)
{
    const uint32_t k = 255 - div255(255 * c);
    // The alpha lanes keep the destination: weight 255, nothing added.
    const __m128i weight = _mm_set_epi16(255, short(k), short(k), short(k), 255, short(k), short(k), short(k));
    // The colour's share is rounded once, apart from the destination's. The two shares are at most
    // c and 255 - c, so their sum fits a byte.
    const short pr = short(div255(c * channel(colour, 16)));
    const short pg = short(div255(c * channel(colour, 8)));
    const short pb = short(div255(c * channel(colour, 0)));
    const __m128i part = _mm_set_epi16(0, pr, pg, pb, 0, pr, pg, pb);
    const auto pair = [&](__m128i d) { return _mm_add_epi16(part, div255x(_mm_mullo_epi16(d, weight))); };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i d = load(dst + i * 4);
        store(dst + i * 4, _mm_packus_epi16(pair(lo16(d)), pair(hi16(d))));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, fillBlendXrgbVec(colour, load32(dst + i * 4), c));
}

// The static is initialised on the first call, so later rows only read the stored answer.
bool hasAvx2()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

// The straight-alpha blend is bound by its instructions: it takes the
// widest registers.
bool hasAvx512()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        // These three features match the target attribute of the AVX-512 code. AVX2 is required
        // too, because that row passes its last n % 16 pixels to avx2::argb8888.
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("avx512vl") != 0 && hasAvx2();
    }();
    return yes;
}

void straightArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    (hasAvx512() ? avx512::argb8888 : hasAvx2() ? avx2::argb8888 : argb8888)(dst, src, n, c, backward);
}

// Wraps a pair of rows in one function of the Row type, so the table can hold it; the choice is
// made on each row call.
template <RasterBlendRows::Row Avx2, RasterBlendRows::Row Sse2>
void dispatch(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    (hasAvx2() ? Avx2 : Sse2)(dst, src, n, c, backward);
}

} // namespace

// Entries are matched to the members by position, so their order must follow RasterBlendRows. The
// 565 row and the fill are entered directly, as they have just the SSE2 form.
const RasterBlendRows g_rasterHostBlendRows = {
    "host",
    straightArgb8888,
    dispatch<avx2::globalArgb8888, globalArgb8888>,
    dispatch<avx2::globalOnlyArgb8888, globalOnlyArgb8888>,
    dispatch<avx2::argb8888Pre, argb8888Pre>,
    dispatch<avx2::globalArgb8888Pre, globalArgb8888Pre>,
    dispatch<avx2::globalOnlyArgb8888Pre, globalOnlyArgb8888Pre>,
    globalOnlyRgb565,
    dispatch<avx2::gblArgbPma2Xrgb, gblArgbPma2Xrgb>,
    dispatch<avx2::argbPma2Argb, argbPma2Argb>,
    fillBlendXrgb,
};

// Same order as above, but without the processor checks, so these rows run as SSE2 even where AVX2
// is present.
const RasterBlendRows g_rasterHostSse2BlendRows = {
    "host-sse2",           argb8888,         globalArgb8888,  globalOnlyArgb8888, argb8888Pre,   globalArgb8888Pre,
    globalOnlyArgb8888Pre, globalOnlyRgb565, gblArgbPma2Xrgb, argbPma2Argb,       fillBlendXrgb,
};
