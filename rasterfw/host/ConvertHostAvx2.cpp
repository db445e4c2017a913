// The x86 backend's AVX2 conversion rows: eight 32-bit pixels a register,
// split into even channels (blue, red) and odd channels (green, alpha) in
// 16-bit lanes where they are multiplied. The rules and roundings are those
// of ConvertPixels.h; the tails use it directly. A group is loaded whole
// before it is stored.
#include "ConvertHostAvx2.h"

#include "ConvertPixels.h"
#include "ConvertRows.h"

#include <immintrin.h>

#include <array>
#include <cstring>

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
// Eight pixels narrowed to RGB565 in the low halves of their 32-bit lanes.
RASTER_AVX2 inline __m256i narrow565(__m256i p)
{
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 8), k32(0xF800));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 5), k32(0x07E0));
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 3), k32(0x001F));
    return _mm256_or_si256(_mm256_or_si256(r, g), b);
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

// (v x r + 32768) >> 16, limited to 255, in 16-bit lanes.
RASTER_AVX2 inline __m256i divideByRecip(__m256i v, __m256i r)
{
    const __m256i lo = _mm256_mullo_epi16(v, r);
    const __m256i hi = _mm256_mulhi_epu16(v, r);
    return _mm256_min_epu16(_mm256_add_epi16(hi, _mm256_srli_epi16(lo, 15)), k16(255));
}

// Per matrix row, the bytes added to eight pixels: d to blue and red, d / 2
// to green, 0 to alpha, column by column.
constexpr std::array<std::array<uint8_t, 32>, 4> buildDitherAdds()
{
    std::array<std::array<uint8_t, 32>, 4> t{};
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < 32; ++i) {
            const int channel = i % 4, d = kDither[row][(i / 4) % 4];
            t[row][i] = static_cast<uint8_t>(channel == 3 ? 0 : channel == 1 ? d / 2 : d);
        }
    return t;
}
constexpr std::array<std::array<uint8_t, 32>, 4> kDitherAdds = buildDitherAdds();

RASTER_AVX2 inline void ditherGroup(uint8_t* out, const uint8_t* s, __m256i add)
{
    const __m256i a = narrow565(_mm256_adds_epu8(load256(s), add));
    const __m256i b = narrow565(_mm256_adds_epu8(load256(s + 32), add));
    store256(out, _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
}

// Eight pixels p with their reciprocals r (recip16Spread of their alphas).
RASTER_AVX2 inline __m256i unpremultiplyWith(__m256i p, __m256i r)
{
    // 255 x c as 256 x c - c in each 16-bit lane, by shifts and masks
    // instead of a multiply: the multiplier is the busiest unit here.
    const __m256i even = divideByRecip(_mm256_sub_epi16(_mm256_slli_epi16(p, 8), evenChannels(p)), r);
    // The alpha lanes of the odd half divide alpha too; alpha comes from p.
    const __m256i odd = divideByRecip(
        _mm256_sub_epi16(_mm256_and_si256(p, k32(static_cast<int>(0xFF00FF00u))), _mm256_srli_epi16(p, 8)), r);
    const __m256i colour = _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
    return _mm256_blendv_epi8(colour, p, k32(static_cast<int>(0xFF000000u)));
}

RASTER_AVX2 inline __m256i alphaRecip(__m256i p)
{
    return recip16Spread(_mm256_srli_epi32(p, 24));
}

RASTER_AVX2 inline void unpremultiplyGroup(uint8_t* d, const uint8_t* s)
{
    const __m256i p = load256(s);
    store256(d, unpremultiplyWith(p, alphaRecip(p)));
}

// Eight pixels' colours times their alpha, premultiplyPixel's rule. For
// v = colour x alpha, (v + (v >> 8) + 128) >> 8 equals (257 v + 32768) >>
// 16: the first sums the integer part of v + 128 + v / 256, the second the
// whole, and a fraction below 1 never carries an integer across a multiple
// of 256. Each 16-bit lane multiplies by 257 x alpha, which a byte shuffle
// gives directly. Blue and red sit in the low bytes, doubled: the high
// half of 2 c x 257 a is (c x 257 a) >> 15, and averaging it with 0 rounds
// off the last bit. Green and alpha sit in the high bytes: the high half
// of 256 c x 257 a is (c x 257 a) >> 8, and adding 128 rounds the byte
// above. Alpha's weight is 65535, which gives 256 a - 1 for a > 0 and so
// alpha back.
RASTER_AVX2 inline __m256i premultiply8(__m256i p)
{
    const __m256i pick = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7,
                                          7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256i weight = _mm256_shuffle_epi8(p, pick);
    const __m256i even2 = _mm256_slli_epi16(evenChannels(p), 1);
    const __m256i even = _mm256_avg_epu16(_mm256_mulhi_epu16(even2, weight), _mm256_setzero_si256());
    const __m256i odd8 = _mm256_and_si256(p, k32(static_cast<int>(0xFF00FF00u)));
    const __m256i oddWeight = _mm256_or_si256(weight, k32(static_cast<int>(0xFFFF0000u)));
    const __m256i odd = _mm256_add_epi16(_mm256_mulhi_epu16(odd8, oddWeight), k16(128));
    return _mm256_blendv_epi8(even, odd, k16(static_cast<short>(0xFF00)));
}

// (a x (256 - f) + b x f + 128) >> 8 of every byte of eight pixels, the
// sums in 16-bit lanes (at most 65408).
RASTER_AVX2 inline __m256i lerp8(__m256i a, __m256i b, __m256i keep, __m256i take)
{
    const __m256i round = k16(128);
    const __m256i even = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(evenChannels(a), keep), _mm256_mullo_epi16(evenChannels(b), take)), round);
    const __m256i odd = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(a, 8), keep),
                                                          _mm256_mullo_epi16(_mm256_srli_epi16(b, 8), take)),
                                         round);
    return _mm256_blendv_epi8(_mm256_srli_epi16(even, 8), odd, k16(static_cast<short>(0xFF00)));
}

// The pixel pairs (x, x + 1) at two columns in one 128-bit lane.
RASTER_AVX2 inline __m128i pairsAt(const uint8_t* row, size_t x0, size_t x1)
{
    uint64_t p0, p1;
    std::memcpy(&p0, row + x0 * 4, sizeof p0);
    std::memcpy(&p1, row + x1 * 4, sizeof p1);
    return _mm_set_epi64x(static_cast<long long>(p1), static_cast<long long>(p0));
}

// Eight samples of one row, each (p(x) x (256 - f) + p(x + 1) x f + 128)
// >> 8 per channel, as two registers of 16-bit channels: samples 0, 1 |
// 4, 5 and 2, 3 | 6, 7, the order in which the pack of the two gives the
// eight in turn. x holds the eight columns; w the (256 - f, f) weights of
// the first and the second sample of each lane of a, then of b.
struct Samples8 {
    __m256i a, b;
};

RASTER_AVX2 inline __m256i mixPairs(__m256i pairs, __m256i wFirst, __m256i wSecond)
{
    // Each pair's bytes interleaved as 16-bit (p(x), p(x + 1)) per channel.
    const __m256i first = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1,
                                           5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i second = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1,
                                            9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    const __m256i round = k32(128);
    const __m256i s0 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pairs, first), wFirst), round), 8);
    const __m256i s1 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pairs, second), wSecond), round), 8);
    return _mm256_packs_epi32(s0, s1);
}

RASTER_AVX2 inline Samples8 samples8(const uint8_t* row, const size_t* x, const __m256i* w)
{
    const __m256i a = _mm256_setr_m128i(pairsAt(row, x[0], x[1]), pairsAt(row, x[4], x[5]));
    const __m256i b = _mm256_setr_m128i(pairsAt(row, x[2], x[3]), pairsAt(row, x[6], x[7]));
    return {mixPairs(a, w[0], w[1]), mixPairs(b, w[2], w[3])};
}

// Eight pixels, stride bytes apart from p.
RASTER_AVX2 inline __m256i pickColumns(const uint8_t* p, size_t stride)
{
    return _mm256_setr_epi32(int(load32(p)), int(load32(p + stride)), int(load32(p + 2 * stride)),
                             int(load32(p + 3 * stride)), int(load32(p + 4 * stride)), int(load32(p + 5 * stride)),
                             int(load32(p + 6 * stride)), int(load32(p + 7 * stride)));
}

// (a x (256 - f) + b x f + 128) >> 8 in 16-bit lanes.
RASTER_AVX2 inline __m256i mix16(__m256i a, __m256i b, __m256i keep, __m256i take)
{
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, keep), _mm256_mullo_epi16(b, take)), k16(128)), 8);
}

} // namespace

// The walks of convertRow (ConvertRows.h), written out: the target
// attribute does not reach a lambda.
namespace raster::avx2 {

RASTER_AVX2 void argb8888ToRgb565DitherRow(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow,
                                           bool backward)
{
    const uint8_t* d = kDither[ditherRow & 3];
    const __m256i add = load256(kDitherAdds[ditherRow & 3].data());
    const size_t grouped = n / 16 * 16;
    if (!backward) {
        for (size_t i = 0; i < grouped; i += 16)
            ditherGroup(dst + i * 2, src + i * 4, add);
        for (size_t i = grouped; i < n; ++i)
            store16(dst + i * 2, ditherTo565(load32(src + i * 4), d[i & 3]));
        return;
    }
    for (size_t i = n; i-- > grouped;)
        store16(dst + i * 2, ditherTo565(load32(src + i * 4), d[i & 3]));
    for (size_t i = grouped; i > 0; i -= 16)
        ditherGroup(dst + (i - 16) * 2, src + (i - 16) * 4, add);
}

RASTER_AVX2 void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    const size_t grouped = n / 8 * 8;
    if (!backward) {
        size_t i = 0;
        // The division waits longest: each group's reciprocals are worked
        // out three groups ahead, so that the instructions that wait for
        // them do not fill the scheduler and hold back those of the groups
        // whose reciprocals are ready. That loads a group before the three
        // before it are stored, which gives the same bytes unless the
        // destination starts inside the source run.
        const bool dstInsideSource = dst > src && dst < src + n * 4;
        if (!dstInsideSource && grouped >= 32) {
            __m256i p0 = load256(src), p1 = load256(src + 32), p2 = load256(src + 64);
            __m256i r0 = alphaRecip(p0), r1 = alphaRecip(p1), r2 = alphaRecip(p2);
            for (; i + 32 <= grouped; i += 8) {
                const __m256i p3 = load256(src + (i + 24) * 4);
                const __m256i r3 = alphaRecip(p3);
                store256(dst + i * 4, unpremultiplyWith(p0, r0));
                p0 = p1;
                r0 = r1;
                p1 = p2;
                r1 = r2;
                p2 = p3;
                r2 = r3;
            }
            store256(dst + i * 4, unpremultiplyWith(p0, r0));
            store256(dst + i * 4 + 32, unpremultiplyWith(p1, r1));
            store256(dst + i * 4 + 64, unpremultiplyWith(p2, r2));
            i += 24;
        }
        for (; i < grouped; i += 8)
            unpremultiplyGroup(dst + i * 4, src + i * 4);
        for (i = grouped; i < n; ++i)
            store32(dst + i * 4, unpremultiplyPixel(load32(src + i * 4)));
        return;
    }
    for (size_t i = n; i-- > grouped;)
        store32(dst + i * 4, unpremultiplyPixel(load32(src + i * 4)));
    for (size_t i = grouped; i > 0; i -= 8)
        unpremultiplyGroup(dst + (i - 8) * 4, src + (i - 8) * 4);
}

RASTER_AVX2 void xrgbToArgbRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    const __m256i alpha = k32(static_cast<int>(0xFF000000u));
    size_t i = 0;
    // Up to seven pixels one by one, to the destination's next 32-byte
    // boundary, so that no store of a long run straddles cache lines.
    if (n >= 64)
        for (; i < 8 && (reinterpret_cast<uintptr_t>(dst + i * 4) & 31) != 0; ++i)
            store32(dst + i * 4, load32(src + i * 4) | 0xFF000000u);
    // Eight groups loaded before they are stored, then four, in address
    // order: a destination at or behind its source still reads every group
    // first. Eight ahead kept 320 x 240 frames, whose two buffers outgrow
    // the core's cache, at 0.78-0.88 of pixman's time, where four read
    // 0.86-1.00.
    for (; i + 64 <= n; i += 64) {
        const __m256i a = load256(src + i * 4), b = load256(src + i * 4 + 32);
        const __m256i c = load256(src + i * 4 + 64), d = load256(src + i * 4 + 96);
        const __m256i e = load256(src + i * 4 + 128), f = load256(src + i * 4 + 160);
        const __m256i g = load256(src + i * 4 + 192), h = load256(src + i * 4 + 224);
        store256(dst + i * 4, _mm256_or_si256(a, alpha));
        store256(dst + i * 4 + 32, _mm256_or_si256(b, alpha));
        store256(dst + i * 4 + 64, _mm256_or_si256(c, alpha));
        store256(dst + i * 4 + 96, _mm256_or_si256(d, alpha));
        store256(dst + i * 4 + 128, _mm256_or_si256(e, alpha));
        store256(dst + i * 4 + 160, _mm256_or_si256(f, alpha));
        store256(dst + i * 4 + 192, _mm256_or_si256(g, alpha));
        store256(dst + i * 4 + 224, _mm256_or_si256(h, alpha));
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i a = load256(src + i * 4), b = load256(src + i * 4 + 32);
        const __m256i c = load256(src + i * 4 + 64), d = load256(src + i * 4 + 96);
        store256(dst + i * 4, _mm256_or_si256(a, alpha));
        store256(dst + i * 4 + 32, _mm256_or_si256(b, alpha));
        store256(dst + i * 4 + 64, _mm256_or_si256(c, alpha));
        store256(dst + i * 4 + 96, _mm256_or_si256(d, alpha));
    }
    for (; i + 8 <= n; i += 8)
        store256(dst + i * 4, _mm256_or_si256(load256(src + i * 4), alpha));
    for (; i < n; ++i)
        store32(dst + i * 4, load32(src + i * 4) | 0xFF000000u);
}

// The shortest run of premultiplyRow that starts with a masked head.
constexpr size_t kMaskedHeadRun = 4096;

RASTER_AVX2 void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    // A 32-byte store off a 32-byte boundary straddles a cache line every
    // other group: a long run that starts off one begins with a masked
    // group of the pixels up to the destination's next boundary, each
    // pixel read and written once, so a run converted in place comes out
    // the same. The masked load and store cost about as much as the
    // straddling stores of a 1920-pixel row (an aligned head on each
    // 320-pixel row slowed the un-premultiply of 320x240 by 10%), so rows
    // and short runs go without.
    const uintptr_t offset = reinterpret_cast<uintptr_t>(dst) & 31;
    if (offset != 0 && (offset & 3) == 0 && n >= kMaskedHeadRun) {
        const int head = int(8 - offset / 4);
        const __m256i lanes = _mm256_cmpgt_epi32(k32(head), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i p = _mm256_maskload_epi32(reinterpret_cast<const int*>(src), lanes);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), lanes, premultiply8(p));
        i = size_t(head);
    }
    // Two groups a step, both loaded before either is stored, in address
    // order as one group at a time would go: the loop's own counting was
    // a fifth of a group's instructions.
    for (; i + 16 <= n; i += 16) {
        const __m256i a = load256(src + i * 4), b = load256(src + i * 4 + 32);
        store256(dst + i * 4, premultiply8(a));
        store256(dst + i * 4 + 32, premultiply8(b));
    }
    for (; i + 8 <= n; i += 8)
        store256(dst + i * 4, premultiply8(load256(src + i * 4)));
    for (; i < n; ++i)
        store32(dst + i * 4, premultiplyPixel(load32(src + i * 4)));
}

RASTER_AVX2 void lerpRows32(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f)
{
    const __m256i keep = k16(int(256 - f)), take = k16(int(f));
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        store256(dst + i * 4, lerp8(load256(a + i * 4), load256(b + i * 4), keep, take));
    for (; i < n; ++i)
        store32(dst + i * 4, lerp32(load32(a + i * 4), load32(b + i * 4), f));
}

RASTER_AVX2 void stretchRow32(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n,
                              uint32_t step, uint32_t fy)
{
    const uint32_t last0 = load32(row0 + size_t(srcWidth - 1) * 4);
    const uint32_t last1 = fy == 0 ? last0 : load32(row1 + size_t(srcWidth - 1) * 4);
    const uint32_t last = lerp32(last0, last1, fy);
    const size_t run = stretchRun32(srcWidth, n, step);
    const size_t body = n - run;
    const __m256i keep = k16(int(256 - fy)), take = k16(int(fy));
    // The weights take bits 8 to 15 of each position, which the 32-bit
    // lanes keep right however far the positions go.
    __m256i positions = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), k32(int(step)));
    const __m256i advance = k32(int(step * 8));
    // Sample k's weights go to lane k / 4 of register k / 2 % 2, first or
    // second pair by k % 2 (see Samples8).
    const __m256i toFirstA = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4),
                  toSecondA = _mm256_setr_epi32(1, 1, 1, 1, 5, 5, 5, 5);
    const __m256i toFirstB = _mm256_setr_epi32(2, 2, 2, 2, 6, 6, 6, 6),
                  toSecondB = _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7);
    uint64_t position = 0;
    size_t i = 0;
    for (; i + 8 <= body; i += 8, positions = _mm256_add_epi32(positions, advance)) {
        const __m256i f = _mm256_and_si256(_mm256_srli_epi32(positions, 8), k32(0xFF));
        const __m256i pairWeights = _mm256_or_si256(_mm256_sub_epi32(k32(256), f), _mm256_slli_epi32(f, 16));
        const __m256i w[4] = {
            _mm256_permutevar8x32_epi32(pairWeights, toFirstA), _mm256_permutevar8x32_epi32(pairWeights, toSecondA),
            _mm256_permutevar8x32_epi32(pairWeights, toFirstB), _mm256_permutevar8x32_epi32(pairWeights, toSecondB)};
        size_t x[8];
        for (size_t k = 0; k < 8; ++k, position += step)
            x[k] = size_t(position >> 16);
        Samples8 top = samples8(row0, x, w);
        if (fy != 0) {
            const Samples8 bottom = samples8(row1, x, w);
            top.a = mix16(top.a, bottom.a, keep, take);
            top.b = mix16(top.b, bottom.b, keep, take);
        }
        store256(dst + i * 4, _mm256_packus_epi16(top.a, top.b));
    }
    for (; i < body; ++i, position += step) {
        const uint32_t t = stretchSample32(row0, srcWidth, position);
        store32(dst + i * 4, fy == 0 ? t : lerp32(t, stretchSample32(row1, srcWidth, position), fy));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, last);
}

RASTER_AVX2 void stretchRowWhole32(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n,
                                   uint32_t step, uint32_t fy)
{
    const uint32_t last0 = load32(row0 + size_t(srcWidth - 1) * 4);
    const uint32_t last1 = fy == 0 ? last0 : load32(row1 + size_t(srcWidth - 1) * 4);
    const uint32_t last = lerp32(last0, last1, fy);
    const size_t run = stretchRun32(srcWidth, n, step);
    const size_t body = n - run;
    const __m256i keep = k16(int(256 - fy)), take = k16(int(fy));
    const size_t stride = size_t(step >> 16) * 4;
    size_t i = 0;
    for (; i + 8 <= body; i += 8) {
        const size_t column = i * stride;
        __m256i top = pickColumns(row0 + column, stride);
        if (fy != 0)
            top = lerp8(top, pickColumns(row1 + column, stride), keep, take);
        store256(dst + i * 4, top);
    }
    for (uint64_t position = uint64_t(step) * i; i < body; ++i, position += step) {
        const uint32_t t = stretchSample32(row0, srcWidth, position);
        store32(dst + i * 4, fy == 0 ? t : lerp32(t, stretchSample32(row1, srcWidth, position), fy));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, last);
}

} // namespace raster::avx2
