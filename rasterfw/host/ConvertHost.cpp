// The host backend's conversion, stretch and rotation rows, in SSE2;
// "host" takes the AVX2 rows of ConvertHostAvx2.cpp where the processor
// has AVX2. Each group is loaded whole before it is stored; the tails use
// the rules of ConvertPixels.h. The RGB565
// stretch row is the portable one: its per-pixel pair choice and 32-bit
// products gain little from 16-bit lanes.
#include "ConvertHostAvx2.h"
#include "ConvertHostAvx512.h"
#include "ConvertPixels.h"
#include "ConvertRows.h"

#include <emmintrin.h>

using namespace raster;

namespace {

// Unaligned on purpose: groups start at any pixel of a row and blocks at any step, so a 16-byte
// boundary can't be counted on.
inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Reads eight bytes and zeroes the upper half: one row of a 16-bit block, or a pixel and its right
// neighbour, without touching what lies beyond.
inline __m128i load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// Writes the low eight bytes alone, so the pixels beside a 16-bit block keep their values.
inline void store64(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

const __m128i kAlphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
// The arguments run from lane 7 down to lane 0, so the set lanes are 7 and 3: the alphas of two
// pixels widened to 16 bits.
const __m128i kAlphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);

// Eight RGB565 pixels to opaque ARGB8888 by bit replication (32 bytes).
inline void widen565(__m128i p, __m128i& lo, __m128i& hi)
{
    // The five red bits go to bits 3 to 7 and their top three fill bits 0 to 2: 0x1F gives 0xFF,
    // 0x10 gives 0x84.
    const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 8), _mm_set1_epi16(0xF8)), _mm_srli_epi16(p, 13));
    // Green has six bits, so just its top two are repeated: 0x20 gives 0x82.
    const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 3), _mm_set1_epi16(0xFC)),
                                   _mm_and_si128(_mm_srli_epi16(p, 9), _mm_set1_epi16(0x03)));
    const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 3), _mm_set1_epi16(0xF8)),
                                   _mm_and_si128(_mm_srli_epi16(p, 2), _mm_set1_epi16(0x07)));
    // Green over blue here and alpha over red below: interleaving the two by 16-bit lanes puts the
    // bytes in the order blue, green, red, alpha.
    const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
    const __m128i ra = _mm_or_si128(r, _mm_set1_epi16(static_cast<short>(0xFF00)));
    lo = _mm_unpacklo_epi16(bg, ra);
    hi = _mm_unpackhi_epi16(bg, ra);
}

// A group reads 32 bytes and writes 64. When a row is widened in place, a forward walk would
// overwrite pixels not yet read; such a row needs backward.
void rgb565ToArgb8888Row(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    convertRow<16, 2, 4>(
        dst, src, n, backward,
        [](uint8_t* d, const uint8_t* s) {
            const __m128i a = load(s), b = load(s + 16);
            __m128i o0, o1, o2, o3;
            widen565(a, o0, o1);
            widen565(b, o2, o3);
            store(d, o0);
            store(d + 16, o1);
            store(d + 32, o2);
            store(d + 48, o3);
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, rgb565ToArgbOpaque(load16(s))); });
}

// Four ARGB8888 pixels to RGB565 in the low halves of their 32-bit lanes,
// sign-extended so that the signed pack keeps all 16 bits.
inline __m128i narrow565(__m128i p)
{
    // Each mask keeps a channel's top bits where RGB565 has them. 0xFFFF8040 gives red 0xF800,
    // green 0x0400 and blue 0x0008, together 0xFC08.
    const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xF800));
    const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(0x07E0));
    const __m128i b = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F));
    const __m128i v = _mm_or_si128(_mm_or_si128(r, g), b);
    // SSE2 has no unsigned pack from 32 to 16 bits. 0xFC08 becomes 0xFFFFFC08, which the signed
    // pack narrows back to 0xFC08; left as 64520 it would be limited to 0x7FFF.
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

// The matrix row repeats every four rows and its column every four pixels, counted from the start
// of this run, not from the surface's edge.
void argb8888ToRgb565DitherRow(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow, bool backward)
{
    const uint8_t* d = kDither[ditherRow & 3];
    // Bytes blue, green, red, alpha of columns 0 to 3; the saturating add
    // limits each sum to 255.
    const __m128i add =
        _mm_setr_epi8(char(d[0]), char(d[0] / 2), char(d[0]), 0, char(d[1]), char(d[1] / 2), char(d[1]), 0, char(d[2]),
                      char(d[2] / 2), char(d[2]), 0, char(d[3]), char(d[3] / 2), char(d[3]), 0);
    // Groups start at multiples of 16 pixels, so lane k of a register holds a column with i & 3
    // equal to k, and one vector of additions serves all four loads.
    convertRow<16, 4, 2>(
        dst, src, n, backward,
        [add](uint8_t* out, const uint8_t* s) {
            // The dither is added before the low bits are cut off. A wrapping add would turn 0xFE
            // plus 4 into 2, a bright channel into a dark one.
            const __m128i p0 = _mm_adds_epu8(load(s), add), p1 = _mm_adds_epu8(load(s + 16), add);
            const __m128i p2 = _mm_adds_epu8(load(s + 32), add), p3 = _mm_adds_epu8(load(s + 48), add);
            store(out, _mm_packs_epi32(narrow565(p0), narrow565(p1)));
            store(out + 16, _mm_packs_epi32(narrow565(p2), narrow565(p3)));
        },
        [d](uint8_t* out, const uint8_t* s, size_t i) { store16(out, ditherTo565(load32(s), d[i & 3])); });
}

// min(x, 255) in unsigned 16-bit lanes.
inline __m128i min255x16(__m128i x)
{
    // SSE2 has no unsigned 16-bit minimum. The saturating subtraction gives the excess over 255,
    // or 0: 300 loses 45, 200 loses nothing.
    return _mm_sub_epi16(x, _mm_subs_epu16(x, _mm_set1_epi16(255)));
}

// Two pixels' colours times 255, each by its pixel's 16-bit reciprocal,
// rounded and limited; alpha lanes kept.
inline __m128i unpremultiply2(__m128i c16, uint32_t a0, uint32_t a1)
{
    // Reciprocals above 32767 turn negative as shorts, but the bits stay and the low and unsigned
    // high multiplies below read them correctly.
    const short r0 = static_cast<short>(kRecip16[a0]), r1 = static_cast<short>(kRecip16[a1]);
    const __m128i r = _mm_setr_epi16(r0, r0, r0, r0, r1, r1, r1, r1);
    // At most 255 x 255 = 65025, so the product fits an unsigned lane.
    const __m128i v = _mm_mullo_epi16(c16, _mm_set1_epi16(255));
    const __m128i lo = _mm_mullo_epi16(v, r);
    const __m128i hi = _mm_mulhi_epu16(v, r);
    // The top bit of the low half is the rounding carry. Colour 64 at alpha 128: 16320 x 512
    // leaves 127 in the high half and 32768 in the low, so 128. The limit matters where a colour
    // exceeds its alpha, which would give more than 255.
    const __m128i q = min255x16(_mm_add_epi16(hi, _mm_srli_epi16(lo, 15)));
    // The alpha lanes went through the same arithmetic, so their results are dropped and the input
    // alpha put back.
    return _mm_or_si128(_mm_andnot_si128(kAlphaLanes, q), _mm_and_si128(kAlphaLanes, c16));
}

inline __m128i unpremultiply4(__m128i p)
{
    // The reciprocals come from a table indexed by alpha, and SSE2 cannot look up by lane, so the
    // pixels go through memory.
    uint32_t px[4];
    std::memcpy(px, &p, sizeof px);
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero widens bytes to 16-bit lanes, with alpha in lanes 3 and 7 as
    // kAlphaLanes expects.
    const __m128i lo = unpremultiply2(_mm_unpacklo_epi8(p, zero), px[0] >> 24, px[1] >> 24);
    const __m128i hi = unpremultiply2(_mm_unpackhi_epi8(p, zero), px[2] >> 24, px[3] >> 24);
    return _mm_packus_epi16(lo, hi);
}

// Source and destination pixels have the same size, so a row converted in place works in either
// direction; backward matters for a destination that starts inside the source run.
void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    convertRow<8, 4, 4>(
        dst, src, n, backward,
        [](uint8_t* d, const uint8_t* s) {
            const __m128i a = load(s), b = load(s + 16);
            const __m128i oa = unpremultiply4(a), ob = unpremultiply4(b);
            store(d, oa);
            store(d + 16, ob);
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, unpremultiplyPixel(load32(s))); });
}

// Walks forward with no choice of direction, so the destination may be the source itself or start
// before it, but not start further on inside the source run.
void xrgbToArgbRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    convertRow<8, 4, 4>(
        dst, src, n, false,
        [](uint8_t* d, const uint8_t* s) {
            const __m128i a = load(s), b = load(s + 16);
            store(d, _mm_or_si128(a, kAlphaMask));
            store(d + 16, _mm_or_si128(b, kAlphaMask));
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, load32(s) | 0xFF000000u); });
}

// Two pixels' colours times their alpha, (v + v / 256 + 128) / 256.
inline __m128i premultiply2(__m128i c16)
{
    // Each shuffle moves one half of the register, so it takes both to copy lane 3 over lanes 0 to
    // 3 and lane 7 over lanes 4 to 7.
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i v = _mm_mullo_epi16(c16, a);
    // Adding v / 256 makes the shift by 8 act as a division by 255. Colour 200 at alpha 128: 25600
    // + 100 + 128 = 25828, which gives 100. The largest sum, 65025 + 254 + 128 = 65407, still
    // fits.
    const __m128i t = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), _mm_set1_epi16(128)), 8);
    return _mm_or_si128(_mm_andnot_si128(kAlphaLanes, t), _mm_and_si128(kAlphaLanes, c16));
}

// Forward only, like xrgbToArgbRow; in place is fine, since four pixels are loaded before the same
// four are stored.
void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i p = load(src + i * 4);
        store(dst + i * 4,
              _mm_packus_epi16(premultiply2(_mm_unpacklo_epi8(p, zero)), premultiply2(_mm_unpackhi_epi8(p, zero))));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, premultiplyPixel(load32(src + i * 4)));
}

// (a x (256 - f) + b x f + 128) >> 8 in 16-bit lanes; the sum stays below
// 65536.
inline __m128i mix16(__m128i a, __m128i b, __m128i keep, __m128i take)
{
    // The weights add up to 256, so the sum is at most 255 x 256 + 128 = 65408. With 10, 20 and f
    // = 64: 1920 + 1280 + 128 = 3328, which gives 13.
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, keep), _mm_mullo_epi16(b, take)), _mm_set1_epi16(128));
    // The shift must be logical: sums above 32767 would count as negative in an arithmetic one.
    return _mm_srli_epi16(sum, 8);
}

// Mixes all four channels, alpha too, with f as the weight of b out of 256; f = 0 gives back a
// exactly. The destination may be a or b.
void lerpRows32(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - f)), take = _mm_set1_epi16(static_cast<short>(f));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i pa = load(a + i * 4), pb = load(b + i * 4);
        const __m128i lo = mix16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero), keep, take);
        const __m128i hi = mix16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero), keep, take);
        store(dst + i * 4, _mm_packus_epi16(lo, hi));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, lerp32(load32(a + i * 4), load32(b + i * 4), f));
}

// One sample of a row: the pixel at x and its right neighbour, their bytes
// interleaved in 16-bit lanes, times (256 - f, f) pairwise and summed, in
// 32-bit lanes per channel.
inline __m128i sample1(const uint8_t* row, size_t x, __m128i weights)
{
    // Eight bytes are read, so the caller must keep x + 1 inside the row, even when f is 0.
    const __m128i pair = load64(row + x * 4);
    // Shifting by four bytes brings the right neighbour down, so the interleave sets each channel
    // of x beside the same channel of x + 1, as the pairwise multiply needs.
    const __m128i mixed = _mm_unpacklo_epi8(pair, _mm_srli_si128(pair, 4));
    return _mm_madd_epi16(_mm_unpacklo_epi8(mixed, _mm_setzero_si128()), weights);
}

// Four samples of one row at positions p, p + step, ...: the horizontal
// mix in 16-bit lanes, two pixels a register.
struct Samples {
    // Samples 0 and 1 are in lo, 2 and 3 in hi, so packing lo with hi gives four pixels in order.
    __m128i lo, hi;
};

inline Samples sample4(const uint8_t* row, uint64_t position, uint32_t step)
{
    // The weights need bits 8 to 15 alone, which stay right when 32-bit positions wrap; the
    // columns come from the full 64-bit position in the loop.
    const uint32_t p = uint32_t(position);
    const __m128i positions = _mm_setr_epi32(int(p), int(p + step), int(p + 2 * step), int(p + 3 * step));
    // Bits 16 and up of a position are the column, and the top eight bits below them are f:
    // 0x18000 is column 1 with f = 128, an even mix of columns 1 and 2.
    const __m128i f = _mm_and_si128(_mm_srli_epi32(positions, 8), _mm_set1_epi32(0xFF));
    // (256 - f, f) in each 32-bit lane.
    const __m128i weights = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(256), f), _mm_slli_epi32(f, 16));
    const __m128i round = _mm_set1_epi32(128);
    __m128i out[4];
    for (int k = 0; k < 4; ++k, position += step) {
        // The shuffle's control must be a compile-time constant, so the choice of weight lane k is
        // spelled out as four cases.
        const __m128i w = k == 0   ? _mm_shuffle_epi32(weights, 0x00)
                          : k == 1 ? _mm_shuffle_epi32(weights, 0x55)
                          : k == 2 ? _mm_shuffle_epi32(weights, 0xAA)
                                   : _mm_shuffle_epi32(weights, 0xFF);
        out[k] = _mm_srli_epi32(_mm_add_epi32(sample1(row, size_t(position >> 16), w), round), 8);
    }
    // The values are at most 255 after the shift, so the signed pack loses nothing.
    return {_mm_packs_epi32(out[0], out[1]), _mm_packs_epi32(out[2], out[3])};
}

// Output pixel i samples column position i x step, in 16.16 fixed point, from row0 and row1 and
// mixes the two by fy / 256. A body of mixed pixels is followed by a run of the last column.
// srcWidth must be at least 1.
void stretchRow32(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n, uint32_t step,
                  uint32_t fy)
{
    const uint32_t last0 = load32(row0 + size_t(srcWidth - 1) * 4);
    // row1 is not read when fy is 0, neither here nor in the loops below.
    const uint32_t last1 = fy == 0 ? last0 : load32(row1 + size_t(srcWidth - 1) * 4);
    const uint32_t last = lerp32(last0, last1, fy);
    // The trailing output pixels that repeat the last column. They are kept out of the body, whose
    // vector samples read a right neighbour that the last column doesn't have.
    const size_t run = stretchRun32(srcWidth, n, step);
    const size_t body = n - run;
    const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - fy)), take = _mm_set1_epi16(static_cast<short>(fy));
    uint64_t position = 0;
    size_t i = 0;
    // The step is widened before it is multiplied, so that four large steps don't overflow 32
    // bits.
    for (; i + 4 <= body; i += 4, position += uint64_t(step) * 4) {
        Samples top = sample4(row0, position, step);
        // Across first, rounded to 8 bits, then down, the same order as in the single-pixel loop
        // below.
        if (fy != 0) {
            const Samples bottom = sample4(row1, position, step);
            top.lo = mix16(top.lo, bottom.lo, keep, take);
            top.hi = mix16(top.hi, bottom.hi, keep, take);
        }
        store(dst + i * 4, _mm_packus_epi16(top.lo, top.hi));
    }
    // Up to three body pixels, going on from the position the groups reached.
    for (; i < body; ++i, position += step) {
        const uint32_t t = stretchSample32(row0, srcWidth, position);
        store32(dst + i * 4, fy == 0 ? t : lerp32(t, stretchSample32(row1, srcWidth, position), fy));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, last);
}

inline __m128i reverse32(__m128i v)
{
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Turns a block of 4 x 4 pixels; the steps are signed byte distances between rows. With both steps
// leading downwards, rot 1 is a quarter turn counter-clockwise, 2 a half turn, and any other value
// a quarter turn clockwise.
void rotateBlock32(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot)
{
    // All 16 pixels are in registers before the first store, so the two blocks may overlap.
    const __m128i r0 = load(src), r1 = load(src + srcStep), r2 = load(src + 2 * srcStep), r3 = load(src + 3 * srcStep);
    // A half turn reverses the order of the rows and the pixels within them, so it needs no
    // transpose.
    if (rot == 2) {
        store(dst, reverse32(r3));
        store(dst + dstStep, reverse32(r2));
        store(dst + 2 * dstStep, reverse32(r1));
        store(dst + 3 * dstStep, reverse32(r0));
        return;
    }
    // Transpose in two steps: t0 holds r0[0], r1[0], r0[1], r1[1], and joining the halves of t0
    // and t1 makes c0 the source's column 0 from top to bottom.
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    const __m128i c0 = _mm_unpacklo_epi64(t0, t1), c1 = _mm_unpackhi_epi64(t0, t1);
    const __m128i c2 = _mm_unpacklo_epi64(t2, t3), c3 = _mm_unpackhi_epi64(t2, t3);
    // The rightmost column becomes the top row, so the source's top right pixel lands top left.
    if (rot == 1) {
        store(dst, c3);
        store(dst + dstStep, c2);
        store(dst + 2 * dstStep, c1);
        store(dst + 3 * dstStep, c0);
        return;
    }
    // The leftmost column, read from the bottom up, becomes the top row, so the source's bottom
    // left pixel lands top left.
    store(dst, reverse32(c0));
    store(dst + dstStep, reverse32(c1));
    store(dst + 2 * dstStep, reverse32(c2));
    store(dst + 3 * dstStep, reverse32(c3));
}

// Reverses the low four lanes; the upper half stays as it was, and store64 ignores it.
inline __m128i reverse16(__m128i v)
{
    return _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
}

// The same turns as rotateBlock32, with rows of eight bytes.
void rotateBlock16(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot)
{
    const __m128i r0 = load64(src), r1 = load64(src + srcStep), r2 = load64(src + 2 * srcStep),
                  r3 = load64(src + 3 * srcStep);
    if (rot == 2) {
        store64(dst, reverse16(r3));
        store64(dst + dstStep, reverse16(r2));
        store64(dst + 2 * dstStep, reverse16(r1));
        store64(dst + 3 * dstStep, reverse16(r0));
        return;
    }
    const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
    // Four 16-bit pixels fill half a register, so two columns share each one: c01 has column 0 in
    // its low half and column 1 in its high half.
    const __m128i c01 = _mm_unpacklo_epi32(t0, t1), c23 = _mm_unpackhi_epi32(t0, t1);
    // Columns 1 and 3 are shifted down because store64 writes the low half.
    const __m128i c0 = c01, c1 = _mm_srli_si128(c01, 8), c2 = c23, c3 = _mm_srli_si128(c23, 8);
    if (rot == 1) {
        store64(dst, c3);
        store64(dst + dstStep, c2);
        store64(dst + 2 * dstStep, c1);
        store64(dst + 3 * dstStep, c0);
        return;
    }
    store64(dst, reverse16(c0));
    store64(dst + dstStep, reverse16(c1));
    store64(dst + 2 * dstStep, reverse16(c2));
    store64(dst + 3 * dstStep, reverse16(c3));
}

// The processor is asked on the first call and the answer kept, so a row's choice costs little
// more than a test.
bool hasAvx2()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

void ditherHost(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow, bool backward)
{
    (hasAvx2() ? avx2::argb8888ToRgb565DitherRow : argb8888ToRgb565DitherRow)(dst, src, n, ditherRow, backward);
}
// Un-premultiply is bound by its instructions, premultiply by memory
// except on rows that stay in the cache: both take the widest registers.
bool hasAvx512()
{
    // The AVX-512 parts are separate features, and a processor may have the first without the
    // others, so all are asked for.
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("avx512vl") != 0 && hasAvx2();
    }();
    return yes;
}

// The widest set is tested first, since a processor that passes hasAvx512 passes hasAvx2 too.
void unpremultiplyHost(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    (hasAvx512() ? avx512::unpremultiplyRow
     : hasAvx2() ? avx2::unpremultiplyRow
                 : unpremultiplyRow)(dst, src, n, backward);
}
void xrgbToArgbHost(uint8_t* dst, const uint8_t* src, size_t n)
{
    (hasAvx2() ? avx2::xrgbToArgbRow : xrgbToArgbRow)(dst, src, n);
}
void premultiplyHost(uint8_t* dst, const uint8_t* src, size_t n)
{
    (hasAvx512() ? avx512::premultiplyRow : hasAvx2() ? avx2::premultiplyRow : premultiplyRow)(dst, src, n);
}
void lerpRows32Host(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f)
{
    (hasAvx2() ? avx2::lerpRows32 : lerpRows32)(dst, a, b, n, f);
}
void stretchRow32Host(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n,
                      uint32_t step, uint32_t fy)
{
    // A step without fraction bits starts from position 0 and so lands on whole columns, where f
    // is 0 and nothing is mixed across: 0x20000 takes columns 0, 2, 4. A step of 0x18000 reaches
    // column 1.5 and needs the general row.
    if (hasAvx2())
        ((step & 0xFFFF) == 0 ? avx2::stretchRowWhole32 : avx2::stretchRow32)(dst, row0, row1, srcWidth, n, step, fy);
    else
        stretchRow32(dst, row0, row1, srcWidth, n, step, fy);
}

} // namespace

// The entries are matched to members by position, so their order must follow RasterConvertRows.
// The RGB565 widening and the rotations are the SSE2 rows on any processor.
const RasterConvertRows g_rasterHostConvertRows = {
    "host",          rgb565ToArgb8888Row, ditherHost,       unpremultiplyHost,      xrgbToArgbHost,
    premultiplyHost, lerpRows32Host,      stretchRow32Host, portable::stretchRow16, rotateBlock32,
    rotateBlock16,
};

// Names the SSE2 rows directly, with no processor test, so these rows can be run even where host
// would choose wider ones.
const RasterConvertRows g_rasterHostSse2ConvertRows = {
    "host-sse2", rgb565ToArgb8888Row, argb8888ToRgb565DitherRow, unpremultiplyRow, xrgbToArgbRow, premultiplyRow,
    lerpRows32,  stretchRow32,        portable::stretchRow16,    rotateBlock32,    rotateBlock16,
};
