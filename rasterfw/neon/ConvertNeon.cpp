// The NEON backend's conversion, stretch and rotation rows. Each group is
// loaded whole before it is stored; the tails use the rules of
// ConvertPixels.h. The RGB565 stretch row is the portable one: its
// per-pixel pair choice and 32-bit products gain little from the lanes.
#include "ConvertPixels.h"
#include "ConvertRows.h"

#include "NeonIntrinsics.h"

using namespace raster;

namespace {

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 255, 16
// becomes 132, 0 stays 0.
inline uint8x8_t widen5(uint16x8_t v5)
{
    return vmovn_u16(vorrq_u16(vshlq_n_u16(v5, 3), vshrq_n_u16(v5, 2)));
}

// Planes in the order B, G, R, A, which vst4 interleaves into little-endian ARGB8888.
inline uint8x8x4_t widen565(uint16x8_t p)
{
    const uint16x8_t g6 = vandq_u16(vshrq_n_u16(p, 5), vdupq_n_u16(0x3F));
    uint8x8x4_t out;
    out.val[0] = widen5(vandq_u16(p, vdupq_n_u16(0x1F)));
    out.val[1] = vmovn_u16(vorrq_u16(vshlq_n_u16(g6, 2), vshrq_n_u16(g6, 4)));
    out.val[2] = widen5(vshrq_n_u16(p, 11));
    out.val[3] = vdup_n_u8(0xFF);
    return out;
}

void rgb565ToArgb8888Row(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    convertRow<16, 2, 4>(
        dst, src, n, backward,
        [](uint8_t* d, const uint8_t* s) {
            // Both halves are read before the first store: the output is twice as wide as the
            // input, so with overlapping buffers that store could overwrite the second half's
            // source.
            const uint16x8_t a = vreinterpretq_u16_u8(vld1q_u8(s));
            const uint16x8_t b = vreinterpretq_u16_u8(vld1q_u8(s + 16));
            vst4_u8(d, widen565(a));
            vst4_u8(d + 32, widen565(b));
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, rgb565ToArgbOpaque(load16(s))); });
}

// Each channel starts in the top byte of its lane, and each shift-and-insert overwrites the bits
// below the field before it, so green has to precede blue. r = 255, g = 128, b = 8 gives 0xFF00,
// 0xFC00, then 0xFC01.
inline uint16x8_t pack565(uint8x8_t r, uint8x8_t g, uint8x8_t b)
{
    uint16x8_t out = vshll_n_u8(r, 8);
    out = vsriq_n_u16(out, vshll_n_u8(g, 8), 5);
    return vsriq_n_u16(out, vshll_n_u8(b, 8), 11);
}

void argb8888ToRgb565DitherRow(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow, bool backward)
{
    const uint8_t* d = kDither[ditherRow & 3];
    uint8_t full[16], half[16];
    // The row's four thresholds repeat across the group, so the same vectors serve groups that
    // start at a multiple of four pixels. Green gets half the threshold because it keeps six bits,
    // red and blue five.
    for (int i = 0; i < 16; ++i) {
        full[i] = d[i & 3];
        half[i] = uint8_t(d[i & 3] / 2);
    }
    const uint8x16_t addFull = vld1q_u8(full), addHalf = vld1q_u8(half);
    convertRow<16, 4, 2>(
        dst, src, n, backward,
        [&](uint8_t* out, const uint8_t* s) {
            const uint8x16x4_t p = vld4q_u8(s);
            // Saturating adds: a bright channel plus its threshold would otherwise wrap to a dark
            // one.
            const uint8x16_t b = vqaddq_u8(p.val[0], addFull);
            const uint8x16_t g = vqaddq_u8(p.val[1], addHalf);
            const uint8x16_t r = vqaddq_u8(p.val[2], addFull);
            const uint16x8_t lo = pack565(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b));
            const uint16x8_t hi = pack565(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b));
            vst1q_u8(out, vreinterpretq_u8_u16(lo));
            vst1q_u8(out + 16, vreinterpretq_u8_u16(hi));
        },
        [d](uint8_t* out, const uint8_t* s, size_t i) { store16(out, ditherTo565(load32(s), d[i & 3])); });
}

// 255 x c times the reciprocal, rounded from bit 16 and limited to 255.
inline uint8x8_t unpremultiplyPlane(uint8x8_t c, uint16x8_t recip)
{
    const uint16x8_t v = vmull_u8(c, vdup_n_u8(255));
    const uint16x4_t lo = vrshrn_n_u32(vmull_u16(vget_low_u16(v), vget_low_u16(recip)), 16);
    const uint16x4_t hi = vrshrn_n_u32(vmull_u16(vget_high_u16(v), vget_high_u16(recip)), 16);
    // A colour above its alpha gives a quotient over 255, such as 200 at alpha 100 giving 510;
    // saturation holds it at 255.
    return vqmovn_u16(vcombine_u16(lo, hi));
}

void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    convertRow<8, 4, 4>(
        dst, src, n, backward,
        [](uint8_t* d, const uint8_t* s) {
            uint8x8x4_t p = vld4_u8(s);
            uint8_t alpha[8];
            uint16_t recip[8];
            vst1_u8(alpha, p.val[3]);
            // Looked up one by one through the stack. Alpha 0 has no branch of its own: its
            // colours rest on entry 0 of the table.
            for (int i = 0; i < 8; ++i)
                recip[i] = kRecip16[alpha[i]];
            const uint16x8_t r = vld1q_u16(recip);
            p.val[0] = unpremultiplyPlane(p.val[0], r);
            p.val[1] = unpremultiplyPlane(p.val[1], r);
            p.val[2] = unpremultiplyPlane(p.val[2], r);
            vst4_u8(d, p);
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, unpremultiplyPixel(load32(s))); });
}

void xrgbToArgbRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    const uint32x4_t alpha = vdupq_n_u32(0xFF000000u);
    // The fixed false asks for a forward run; this row offers its caller no backward order for
    // overlapping buffers.
    convertRow<8, 4, 4>(
        dst, src, n, false,
        [alpha](uint8_t* d, const uint8_t* s) {
            const uint32x4_t a = vreinterpretq_u32_u8(vld1q_u8(s));
            const uint32x4_t b = vreinterpretq_u32_u8(vld1q_u8(s + 16));
            vst1q_u8(d, vreinterpretq_u8_u32(vorrq_u32(a, alpha)));
            vst1q_u8(d + 16, vreinterpretq_u8_u32(vorrq_u32(b, alpha)));
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, load32(s) | 0xFF000000u); });
}

// (v + v / 256 + 128) / 256 for v = c x a.
inline uint8x8_t premultiplyPlane(uint8x8_t c, uint8x8_t a)
{
    // The rounding narrow supplies the 128. Full alpha keeps a colour: 200 x 255 = 51000, plus
    // 199, plus 128 is 51327, and the shift gives 200.
    const uint16x8_t v = vmull_u8(c, a);
    return vrshrn_n_u16(vaddq_u16(v, vshrq_n_u16(v, 8)), 8);
}

void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    // Each group is loaded whole before its store, so a row can be converted in place; alpha is
    // stored unchanged.
    for (; i + 8 <= n; i += 8) {
        uint8x8x4_t p = vld4_u8(src + i * 4);
        p.val[0] = premultiplyPlane(p.val[0], p.val[3]);
        p.val[1] = premultiplyPlane(p.val[1], p.val[3]);
        p.val[2] = premultiplyPlane(p.val[2], p.val[3]);
        vst4_u8(dst + i * 4, p);
    }
    for (; i < n; ++i)
        store32(dst + i * 4, premultiplyPixel(load32(src + i * 4)));
}

// (a x 256 - a x f + b x f + 128) >> 8 per byte; the 16-bit sum wraps on
// the way but ends below 65536.
inline uint8x8_t mix8(uint8x8_t a, uint8x8_t b, uint8x8_t f)
{
    // The sum equals a x (256 - f) + b x f, at most 65280, so the rounding 128 still fits. a =
    // 100, b = 200, f = 128 gives 38400 and then 150. f = 0 returns a exactly.
    uint16x8_t acc = vshll_n_u8(a, 8);
    acc = vmlsl_u8(acc, a, f);
    acc = vmlal_u8(acc, b, f);
    return vrshrn_n_u16(acc, 8);
}

inline uint8x16_t mix16(uint8x16_t a, uint8x16_t b, uint8x8_t fLo, uint8x8_t fHi)
{
    return vcombine_u8(mix8(vget_low_u8(a), vget_low_u8(b), fLo), mix8(vget_high_u8(a), vget_high_u8(b), fHi));
}

void lerpRows32(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f)
{
    // f has to lie within 0 to 255: the lanes take its low 8 bits, while the tail gets it whole.
    const uint8x8_t weight = vdup_n_u8(uint8_t(f));
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        vst1q_u8(dst + i * 4, mix16(vld1q_u8(a + i * 4), vld1q_u8(b + i * 4), weight, weight));
    for (; i < n; ++i)
        store32(dst + i * 4, lerp32(load32(a + i * 4), load32(b + i * 4), f));
}

// Four samples of one row at positions p, p + step, ...: each sample's
// pixel and right neighbour in one load, split into left and right planes.
inline uint8x16_t sample4(const uint8_t* row, uint64_t position, uint32_t step)
{
    uint32x2_t pair[4];
    uint8_t weight[16];
    // Positions are 16.16 fixed point: from 0 with a step of 0x8000, the samples start at pixels
    // 0, 0, 1, 1. Each load reads 8 bytes, so the pixel after position >> 16 must exist.
    for (int k = 0; k < 4; ++k, position += step) {
        pair[k] = vreinterpret_u32_u8(vld1_u8(row + size_t(position >> 16) * 4));
        std::memset(weight + k * 4, int(stretchWeight(position)), 4);
    }
    // Each pair holds left then right; the transposes gather the four lefts in one vector and the
    // four rights in the other, in output order.
    const uint32x2x2_t first = vtrn_u32(pair[0], pair[1]), second = vtrn_u32(pair[2], pair[3]);
    const uint8x16_t left = vreinterpretq_u8_u32(vcombine_u32(first.val[0], second.val[0]));
    const uint8x16_t right = vreinterpretq_u8_u32(vcombine_u32(first.val[1], second.val[1]));
    const uint8x16_t f = vld1q_u8(weight);
    return mix16(left, right, vget_low_u8(f), vget_high_u8(f));
}

void stretchRow32(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n, uint32_t step,
                  uint32_t fy)
{
    const uint32_t last0 = load32(row0 + size_t(srcWidth - 1) * 4);
    // row1 is read only where fy is non-zero, here and in the loops below.
    const uint32_t last1 = fy == 0 ? last0 : load32(row1 + size_t(srcWidth - 1) * 4);
    const uint32_t last = lerp32(last0, last1, fy);
    // The last run outputs all get the final source pixel. The body before them must leave each
    // sample a right neighbour, because sample4 loads two pixels at a time.
    const size_t run = stretchRun32(srcWidth, n, step);
    const size_t body = n - run;
    const uint8x8_t weight = vdup_n_u8(uint8_t(fy));
    // 64 bits, because column 65536 in 16.16 no longer fits 32.
    uint64_t position = 0;
    size_t i = 0;
    for (; i + 4 <= body; i += 4, position += uint64_t(step) * 4) {
        uint8x16_t top = sample4(row0, position, step);
        if (fy != 0)
            top = mix16(top, sample4(row1, position, step), weight, weight);
        vst1q_u8(dst + i * 4, top);
    }
    for (; i < body; ++i, position += step) {
        const uint32_t t = stretchSample32(row0, srcWidth, position);
        store32(dst + i * 4, fy == 0 ? t : lerp32(t, stretchSample32(row1, srcWidth, position), fy));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, last);
}

inline uint32x4_t reverse32(uint32x4_t v)
{
    // vrev64 swaps within each half, (a, b, c, d) to (b, a, d, c); exchanging the halves completes
    // (d, c, b, a).
    const uint32x4_t pairs = vrev64q_u32(v);
    return vcombine_u32(vget_high_u32(pairs), vget_low_u32(pairs));
}

// Turns a 4 x 4 block, with steps in bytes; the four rows are read before the first store. With
// pixels numbered 0 to 15 row by row, the first output row is 3, 7, 11, 15 for rot 1; 15, 14, 13,
// 12 for rot 2; and 12, 8, 4, 0 for any other value, 0 included.
void rotateBlock32(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot)
{
    const uint32x4_t r0 = vreinterpretq_u32_u8(vld1q_u8(src));
    const uint32x4_t r1 = vreinterpretq_u32_u8(vld1q_u8(src + srcStep));
    const uint32x4_t r2 = vreinterpretq_u32_u8(vld1q_u8(src + 2 * srcStep));
    const uint32x4_t r3 = vreinterpretq_u32_u8(vld1q_u8(src + 3 * srcStep));
    uint32x4_t out[4];
    if (rot == 2) {
        out[0] = reverse32(r3);
        out[1] = reverse32(r2);
        out[2] = reverse32(r1);
        out[3] = reverse32(r0);
    } else {
        // Transpose: c0 to c3 are the source columns from top to bottom.
        const uint32x4x2_t t01 = vtrnq_u32(r0, r1), t23 = vtrnq_u32(r2, r3);
        const uint32x4_t c0 = vcombine_u32(vget_low_u32(t01.val[0]), vget_low_u32(t23.val[0]));
        const uint32x4_t c1 = vcombine_u32(vget_low_u32(t01.val[1]), vget_low_u32(t23.val[1]));
        const uint32x4_t c2 = vcombine_u32(vget_high_u32(t01.val[0]), vget_high_u32(t23.val[0]));
        const uint32x4_t c3 = vcombine_u32(vget_high_u32(t01.val[1]), vget_high_u32(t23.val[1]));
        if (rot == 1) {
            out[0] = c3;
            out[1] = c2;
            out[2] = c1;
            out[3] = c0;
        } else {
            out[0] = reverse32(c0);
            out[1] = reverse32(c1);
            out[2] = reverse32(c2);
            out[3] = reverse32(c3);
        }
    }
    for (int r = 0; r < 4; ++r)
        vst1q_u8(dst + r * dstStep, vreinterpretq_u8_u32(out[r]));
}

// The same turns as rotateBlock32 with 2-byte pixels, so a row of the block fills one 64-bit
// register.
void rotateBlock16(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot)
{
    const uint16x4_t r0 = vreinterpret_u16_u8(vld1_u8(src));
    const uint16x4_t r1 = vreinterpret_u16_u8(vld1_u8(src + srcStep));
    const uint16x4_t r2 = vreinterpret_u16_u8(vld1_u8(src + 2 * srcStep));
    const uint16x4_t r3 = vreinterpret_u16_u8(vld1_u8(src + 3 * srcStep));
    uint16x4_t out[4];
    if (rot == 2) {
        out[0] = vrev64_u16(r3);
        out[1] = vrev64_u16(r2);
        out[2] = vrev64_u16(r1);
        out[3] = vrev64_u16(r0);
    } else {
        // Two-stage transpose: 16-bit lanes of neighbouring rows are paired first, then the 32-bit
        // pairs are joined. The even lanes yield columns 0 and 2, the odd ones 1 and 3.
        const uint16x4x2_t a = vtrn_u16(r0, r1), b = vtrn_u16(r2, r3);
        const uint32x2x2_t even = vtrn_u32(vreinterpret_u32_u16(a.val[0]), vreinterpret_u32_u16(b.val[0]));
        const uint32x2x2_t odd = vtrn_u32(vreinterpret_u32_u16(a.val[1]), vreinterpret_u32_u16(b.val[1]));
        const uint16x4_t c0 = vreinterpret_u16_u32(even.val[0]), c2 = vreinterpret_u16_u32(even.val[1]);
        const uint16x4_t c1 = vreinterpret_u16_u32(odd.val[0]), c3 = vreinterpret_u16_u32(odd.val[1]);
        if (rot == 1) {
            out[0] = c3;
            out[1] = c2;
            out[2] = c1;
            out[3] = c0;
        } else {
            out[0] = vrev64_u16(c0);
            out[1] = vrev64_u16(c1);
            out[2] = vrev64_u16(c2);
            out[3] = vrev64_u16(c3);
        }
    }
    for (int r = 0; r < 4; ++r)
        vst1_u8(dst + r * dstStep, vreinterpret_u8_u16(out[r]));
}

} // namespace

// Filled by position; rotateBlock32 and rotateBlock16 share a signature, so exchanging them would
// compile and move the wrong pixel size.
const RasterConvertRows g_rasterNeonConvertRows = {
    "neon",     rgb565ToArgb8888Row, argb8888ToRgb565DitherRow, unpremultiplyRow, xrgbToArgbRow, premultiplyRow,
    lerpRows32, stretchRow32,        portable::stretchRow16,    rotateBlock32,    rotateBlock16,
};
