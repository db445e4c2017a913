// The NEON backend's blend rows: eight pixels a group, loaded as four
// channel planes (vld4), widened to 16 bits for the products and narrowed
// with saturation; the tails use BlendPixels.h. A group is loaded whole
// before it is stored.
#include "BlendPixels.h"
#include "BlendRows.h"
#include "RasterPixels.h"

#include "NeonIntrinsics.h"

using namespace raster;

namespace {

// Planes of vld4_u8 on little-endian ARGB8888.
constexpr int kB = 0, kG = 1, kR = 2, kA = 3;

// Rounded v / 255 without a division. At the largest product, 65025, t is 65153 and t + (t >> 8)
// is 65407, still inside 16 bits, and the shift leaves 255.
inline uint8x8_t div255x(uint16x8_t v)
{
    const uint16x8_t t = vaddq_u16(v, vdupq_n_u16(128));
    return vshrn_n_u16(vaddq_u16(t, vshrq_n_u16(t, 8)), 8);
}
// min255(div255(v)) of sums whose lanes saturated.
inline uint8x8_t div255sat(uint16x8_t v)
{
    // A lane held at 65535 would wrap to 127 under a plain add of 128 and come out black;
    // saturated, it narrows to 255.
    const uint16x8_t t = vqaddq_u16(v, vdupq_n_u16(128));
    return vshrn_n_u16(vqaddq_u16(t, vshrq_n_u16(t, 8)), 8);
}
// (v + (v >> 8) + r) >> 8, v up to 255 x 255.
inline uint8x8_t approx255(uint16x8_t v, uint16_t r)
{
    // The inner shift takes v, not v + 128, so a result can be one below div255x: v = 33023 with r
    // = 128 gives 129, where div255x gives 130.
    return vshrn_n_u16(vaddq_u16(vaddq_u16(v, vshrq_n_u16(v, 8)), vdupq_n_u16(r)), 8);
}
// The recip16 entries of eight alphas.
inline uint16x8_t recipOf(uint8x8_t a)
{
    uint8_t alphas[8];
    uint16_t r[8];
    vst1_u8(alphas, a);
    for (int i = 0; i < 8; ++i)
        r[i] = kRecip16[alphas[i]];
    return vld1q_u16(r);
}
// min255((v x r + 32768) >> 16).
inline uint8x8_t divRecip(uint16x8_t v, uint16x8_t r)
{
    // The products need 32 bits. The last narrow saturates, so a quotient above 255 becomes 255
    // rather than its low byte.
    const uint16x4_t lo = vrshrn_n_u32(vmull_u16(vget_low_u16(v), vget_low_u16(r)), 16);
    const uint16x4_t hi = vrshrn_n_u32(vmull_u16(vget_high_u16(v), vget_high_u16(r)), 16);
    return vqmovn_u16(vcombine_u16(lo, hi));
}

// Eight pixels through planes(s, d), which turns the destination planes
// into the result.
template <typename Planes, typename Tail>
inline void row32(uint8_t* dst, const uint8_t* src, size_t n, bool backward, Planes planes, Tail tail)
{
    // The tail takes the pixels left over from whole groups, so a rounding change in planes has to
    // be matched there, or a pixel's value would depend on its column.
    groupedRow<4, 4>(
        dst, src, n, backward,
        [&](uint8_t* d, const uint8_t* s) {
            const uint8x8x4_t sp = vld4_u8(s);
            uint8x8x4_t dp = vld4_u8(d);
            planes(sp, dp);
            vst4_u8(d, dp);
        },
        [&](uint8_t* d, const uint8_t* s) { store32(d, tail(load32(s), load32(d))); });
}

// Straight-alpha results: each colour v / Ao through recip16, alpha Ao.
template <typename Weights>
inline void straight(const uint8x8x4_t& s, uint8x8x4_t& d, Weights weights)
{
    // The weights must add up to ao, at most 255: the weighted sum then stays within 255 x 255 and
    // the plain 16-bit add cannot wrap.
    uint8x8_t ws, wd, ao;
    weights(s, d, ws, wd, ao);
    const uint16x8_t r = recipOf(ao);
    for (int x : {kB, kG, kR})
        d.val[x] = divRecip(vaddq_u16(vmull_u8(s.val[x], ws), vmull_u8(d.val[x], wd)), r);
    d.val[kA] = ao;
}

void argb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    const auto planes = [](const uint8x8x4_t& s, uint8x8x4_t& d) {
        straight(s, d, [](const uint8x8x4_t& sp, const uint8x8x4_t& dp, uint8x8_t& ws, uint8x8_t& wd, uint8x8_t& ao) {
            ws = sp.val[kA];
            // A plain shift by 8 with 127 added, not a division by 255: ws = 128 over destination
            // alpha 255 gives (32385 + 127) >> 8 = 127. The result never exceeds 255 - ws, so ao
            // cannot wrap.
            wd = vshrn_n_u16(vaddq_u16(vmull_u8(vmvn_u8(ws), dp.val[kA]), vdupq_n_u16(127)), 8);
            ao = vadd_u8(ws, wd);
        });
    };
    row32(dst, src, n, backward, planes, blendArgb8888Vec);
}

void globalArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const uint8x8_t cv = vdup_n_u8(uint8_t(c));
    const auto planes = [cv](const uint8x8x4_t& s, uint8x8x4_t& d) {
        straight(s, d, [cv](const uint8x8x4_t& sp, const uint8x8x4_t& dp, uint8x8_t& ws, uint8x8_t& wd, uint8x8_t& ao) {
            // c scales the source alpha first, and the destination weight comes from that scaled
            // value: c = 128 with both alphas 255 gives ws = 128, wd = 127, ao = 255.
            ws = approx255(vmull_u8(cv, sp.val[kA]), 127);
            wd = approx255(vmull_u8(vmvn_u8(ws), dp.val[kA]), 127);
            ao = vadd_u8(ws, wd);
        });
    };
    row32(dst, src, n, backward, planes, [c](uint32_t s, uint32_t d) { return blendGlobalArgb8888Vec(s, d, c); });
}

// The source's alpha is not read; c alone weights it. c = 64 over destination alpha 128 gives wd =
// 96 and ao = 160.
void globalOnlyArgb8888(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const uint8x8_t cv = vdup_n_u8(uint8_t(c));
    const auto planes = [cv](const uint8x8x4_t& s, uint8x8x4_t& d) {
        straight(s, d, [cv](const uint8x8x4_t&, const uint8x8x4_t& dp, uint8x8_t& ws, uint8x8_t& wd, uint8x8_t& ao) {
            ws = cv;
            wd = div255x(vmull_u8(vmvn_u8(cv), dp.val[kA]));
            ao = vadd_u8(cv, wd);
        });
    };
    row32(dst, src, n, backward, planes, [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888(s, d, c); });
}

void argb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    const auto planes = [](const uint8x8x4_t& s, uint8x8x4_t& d) {
        const uint8x8_t ia = vmvn_u8(s.val[kA]);
        // Alpha takes the same formula as the colours. The add saturates for a colour above its
        // alpha: 200 with alpha 100 over 255 is 200 + 155, held at 255.
        for (int x : {kB, kG, kR, kA})
            d.val[x] = vqadd_u8(s.val[x], approx255(vmull_u8(d.val[x], ia), 128));
    };
    row32(dst, src, n, backward, planes, blendArgb8888PreTail);
}

void globalArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const uint8x8_t cv = vdup_n_u8(uint8_t(c));
    const auto planes = [cv](const uint8x8x4_t& s, uint8x8x4_t& d) {
        const uint8x8_t k = vmvn_u8(div255x(vmull_u8(cv, s.val[kA])));
        // Both products share one division, so each channel is rounded once. A source colour above
        // its alpha can push the sum past 65535, hence the saturating forms.
        for (int x : {kB, kG, kR, kA})
            d.val[x] = div255sat(vqaddq_u16(vmull_u8(cv, s.val[x]), vmull_u8(k, d.val[x])));
    };
    row32(dst, src, n, backward, planes, [c](uint32_t s, uint32_t d) { return blendGlobalArgb8888Pre(s, d, c); });
}

void globalOnlyArgb8888Pre(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const uint8x8_t cv = vdup_n_u8(uint8_t(c)), ic = vdup_n_u8(uint8_t(255 - c));
    const auto planes = [cv, ic](const uint8x8x4_t& s, uint8x8x4_t& d) {
        for (int x : {kB, kG, kR})
            d.val[x] = approx255(vaddq_u16(vmull_u8(s.val[x], cv), vmull_u8(d.val[x], ic)), 128);
        // The source counts as opaque: c takes the place of its alpha, which is not read.
        d.val[kA] = vqadd_u8(cv, approx255(vmull_u8(d.val[kA], ic), 128));
    };
    row32(dst, src, n, backward, planes,
          [c](uint32_t s, uint32_t d) { return blendGlobalOnlyArgb8888PreTail(s, d, c); });
}

void globalOnlyRgb565(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    // A weight from 0 to 32: c / 128 adds one in the upper half so that 255 gives 256 >> 3 = 32, a
    // full replacement, while c below 8 gives 0.
    const int16x8_t w = vdupq_n_s16(int16_t((c + c / 128) >> 3));
    const auto mix = [w](uint16x8_t s, uint16x8_t d) {
        const int16x8_t sd = vreinterpretq_s16_u16(d);
        const int16x8_t diff = vsubq_s16(vreinterpretq_s16_u16(s), sd);
        // Signed lanes, as the difference can be negative; the shift rounds down: from 10 towards
        // 5 at weight 16 is 10 + (-80 >> 5) = 7.
        return vreinterpretq_u16_s16(vaddq_s16(sd, vshrq_n_s16(vmulq_s16(diff, w), 5)));
    };
    const auto fields = [](uint16x8_t p, uint16x8_t& r, uint16x8_t& g, uint16x8_t& b) {
        g = vandq_u16(vshrq_n_u16(p, 5), vdupq_n_u16(63));
        // Green's lowest bit fills red and blue up to six bits, so one mix serves the three
        // fields; it is shifted out again before packing.
        const uint16x8_t low = vandq_u16(g, vdupq_n_u16(1));
        r = vorrq_u16(vshlq_n_u16(vshrq_n_u16(p, 11), 1), low);
        b = vorrq_u16(vshlq_n_u16(vandq_u16(p, vdupq_n_u16(31)), 1), low);
    };
    groupedRow<2, 2>(
        dst, src, n, backward,
        [&](uint8_t* d, const uint8_t* s) {
            uint16x8_t sr, sg, sb, dr, dg, db;
            fields(vreinterpretq_u16_u8(vld1q_u8(s)), sr, sg, sb);
            fields(vreinterpretq_u16_u8(vld1q_u8(d)), dr, dg, db);
            const uint16x8_t r = vshrq_n_u16(mix(sr, dr), 1);
            const uint16x8_t g = mix(sg, dg);
            const uint16x8_t b = vshrq_n_u16(mix(sb, db), 1);
            const uint16x8_t out = vorrq_u16(vorrq_u16(vshlq_n_u16(r, 11), vshlq_n_u16(g, 5)), b);
            vst1q_u8(d, vreinterpretq_u8_u16(out));
        },
        [c](uint8_t* d, const uint8_t* s) { store16(d, blendGlobalOnlyRgb565(load16(s), load16(d), c)); });
}

void gblArgbPma2Xrgb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t c, bool backward)
{
    const uint8x8_t cv = vdup_n_u8(uint8_t(c));
    const auto planes = [cv](const uint8x8x4_t& s, uint8x8x4_t& d) {
        const uint8x8_t ia = vmvn_u8(approx255(vmull_u8(cv, s.val[kA]), 128));
        for (int x : {kB, kG, kR}) {
            const uint16x8_t v = vqaddq_u16(vmull_u8(cv, s.val[x]), vmull_u8(d.val[x], ia));
            d.val[x] = vshrn_n_u16(vqaddq_u16(vqaddq_u16(v, vshrq_n_u16(v, 8)), vdupq_n_u16(128)), 8);
        }
        d.val[kA] = vdup_n_u8(255);
    };
    row32(dst, src, n, backward, planes, [c](uint32_t s, uint32_t d) { return blendGblArgbPma2XrgbVec(s, d, c); });
}

void argbPma2Argb(uint8_t* dst, const uint8_t* src, size_t n, uint32_t, bool backward)
{
    const auto planes = [](const uint8x8x4_t& s, uint8x8x4_t& d) {
        // The source colour already holds its alpha, so it is weighted by 255 and the destination
        // by e. Source alpha 128 over 255 gives e = 127 and ao = 255.
        const uint8x8_t e = div255x(vmull_u8(vmvn_u8(s.val[kA]), d.val[kA]));
        const uint8x8_t ao = vadd_u8(s.val[kA], e);
        const uint16x8_t r = recipOf(ao);
        for (int x : {kB, kG, kR})
            d.val[x] = divRecip(vqaddq_u16(vmull_u8(s.val[x], vdup_n_u8(255)), vmull_u8(d.val[x], e)), r);
        d.val[kA] = ao;
    };
    row32(dst, src, n, backward, planes, blendArgbPma2ArgbVec);
}

void fillBlendXrgb(uint8_t* dst, size_t n, uint32_t colour, uint32_t c)
{
    // Both terms are fixed for the row, so they are worked out once: c = 128 and a channel of 200
    // give k = 127 and part = 100; a destination channel of 100 becomes 150.
    const uint8x8_t k = vdup_n_u8(uint8_t(255 - div255(255 * c)));
    uint8x8_t part[3];
    for (int x : {kB, kG, kR})
        part[x] = vdup_n_u8(uint8_t(div255(c * channel(colour, uint32_t(8 * x)))));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint8x8x4_t d = vld4_u8(dst + i * 4);
        // The alpha plane is left out, so a group stores the destination's top byte as loaded.
        for (int x : {kB, kG, kR})
            d.val[x] = vqadd_u8(part[x], div255x(vmull_u8(d.val[x], k)));
        vst4_u8(dst + i * 4, d);
    }
    for (; i < n; ++i)
        store32(dst + i * 4, fillBlendXrgbVec(colour, load32(dst + i * 4), c));
}

} // namespace

// Filled by position: several rows share one signature, so entries in the wrong order would still
// compile.
const RasterBlendRows g_rasterNeonBlendRows = {
    "neon",          argb8888,          globalArgb8888,        globalOnlyArgb8888,
    argb8888Pre,     globalArgb8888Pre, globalOnlyArgb8888Pre, globalOnlyRgb565,
    gblArgbPma2Xrgb, argbPma2Argb,      fillBlendXrgb,
};
