// The blend rules written out channel by channel from their definitions: an
// independent reference for the kernels, sharing no code with them.
//
// Pixels are taken apart into arrays {blue, green, red, alpha}; each rule
// names the vector form's group rule and tail rule where they differ.
#pragma once

#include <cstdint>
#include <vector>

namespace blendref {

// Channels are held in 32 bits, so a product such as 255 * 255 = 65025, or the sum of two, cannot
// overflow. `join` masks nothing: a rule has to bring each channel to 255 or less first, or it
// spills into the next one.
struct Px {
    uint32_t ch[4]; // blue, green, red, alpha
};

inline Px split(uint32_t p)
{
    return {{p & 255, (p >> 8) & 255, (p >> 16) & 255, p >> 24}};
}
inline uint32_t join(const Px& p)
{
    return p.ch[3] << 24 | p.ch[2] << 16 | p.ch[1] << 8 | p.ch[0];
}

// Divides by 255 and rounds to nearest without a division: 127 gives 255 >> 8 = 0, while 128 gives
// (256 + 1) >> 8 = 1.
inline uint32_t div255(uint32_t v)
{
    return (v + 128 + ((v + 128) >> 8)) >> 8;
}
inline uint32_t sat(uint32_t v)
{
    return v > 255 ? 255 : v;
}

// The alpha divisor tables by their rule.
struct Divisors {
    // m[a] / 2^s[a] stands for 1 / a. Index 0 is a real case, met when both alphas are 0.
    uint32_t m[257], s[257];
    Divisors()
    {
        m[0] = 0;
        // A shift of 1, not 0, keeps the rounding term 1 << (s - 1) in `divByAlpha` defined; with
        // m = 0 the quotient is then 0.
        s[0] = 1;
        for (uint32_t a = 1; a <= 256; ++a) {
            double q = 65536.0 / a;
            uint32_t mm = static_cast<uint32_t>(q + 0.5);
            uint32_t ss = 16;
            // Halving multiplier and shift together leaves the quotient as it was. a = 4 starts at
            // 16384 and ends at m = 1, s = 2; a = 1 stops at m = 2, s = 1, because the shift may
            // not fall below 1.
            while ((mm & 1) == 0 && ss > 1) {
                mm >>= 1;
                ss -= 1;
            }
            m[a] = mm;
            s[a] = ss;
        }
    }
};
inline const Divisors& divisors()
{
    static const Divisors d;
    return d;
}
// Multiplies by the table's reciprocal and adds half before shifting: v = 38300, a = 255 uses m =
// 257, s = 16 and gives 150.
inline uint32_t divByAlpha(uint64_t v, uint32_t a)
{
    const Divisors& d = divisors();
    return static_cast<uint32_t>((v * d.m[a] + (uint64_t(1) << (d.s[a] - 1))) >> d.s[a]);
}
// Rounded 65536 / a held to 16 bits: only a = 1 meets the limit, giving 65535 instead of 65536.
// Alpha 0 gives 0, so the colours become 0 too.
inline uint32_t recip16(uint32_t a)
{
    if (a == 0)
        return 0;
    const uint32_t r = static_cast<uint32_t>(65536.0 / a + 0.5);
    return r > 65535 ? 65535 : r;
}

// The rules. `tail` selects the vector form's tail rule where it differs.
enum class Rule {
    Argb8888,
    GlobalArgb8888,
    GlobalOnlyArgb8888,
    Argb8888Pre,
    GlobalArgb8888Pre,
    GlobalOnlyArgb8888Pre,
    ArgbPma2Xrgb,
    GblArgbPma2Xrgb,
    ArgbPma2Argb,
    GblArgbPma2Argb,
};

inline uint32_t scalarRule(Rule rule, uint32_t sp, uint32_t dp, uint32_t c)
{
    const Px s = split(sp), d = split(dp);
    const uint32_t as = s.ch[3], ad = d.ch[3];
    Px o{};
    switch (rule) {
    case Rule::Argb8888: {
        // g is the destination alpha left showing through the source. As ao = as + g, the colour
        // is a weighted average and needs no clamp: 200 at alpha 128 over opaque 100 gives g =
        // 127, ao = 255 and (25600 + 12700) / 255 = 150.
        const uint32_t g = div255((255 - as) * ad), ao = as + g;
        for (int i = 0; i < 3; ++i)
            o.ch[i] = divByAlpha(s.ch[i] * as + d.ch[i] * g, ao);
        o.ch[3] = ao;
        break;
    }
    case Rule::GlobalArgb8888: {
        // h takes the place that `as` has in the rule above: c = 128 and as = 128 give h = 64.
        const uint32_t h = div255(c * as), l = div255((255 - h) * ad), ao = h + l;
        for (int i = 0; i < 3; ++i)
            o.ch[i] = divByAlpha(d.ch[i] * l + s.ch[i] * h, ao);
        o.ch[3] = ao;
        break;
    }
    case Rule::GlobalOnlyArgb8888: {
        const uint32_t g = div255((255 - c) * ad), ao = c + g;
        for (int i = 0; i < 3; ++i)
            o.ch[i] = divByAlpha(d.ch[i] * g + c * s.ch[i], ao);
        o.ch[3] = ao;
        break;
    }
    case Rule::Argb8888Pre:
        // The clamp matters for a colour above its alpha: s = 200 with as = 0 over d = 100 would
        // be 300.
        for (int i = 0; i < 4; ++i)
            o.ch[i] = sat(s.ch[i] + div255(d.ch[i] * (255 - as)));
        break;
    case Rule::GlobalArgb8888Pre: {
        const uint32_t k = 255 - div255(c * as);
        for (int i = 0; i < 4; ++i)
            o.ch[i] = sat(div255(c * s.ch[i] + k * d.ch[i]));
        break;
    }
    case Rule::GlobalOnlyArgb8888Pre:
        // The weights c and 255 - c add up to 255, so the sum stays within 65025 and no clamp is
        // needed.
        for (int i = 0; i < 4; ++i)
            o.ch[i] = div255(d.ch[i] * (255 - c) + c * s.ch[i]);
        break;
    case Rule::ArgbPma2Xrgb:
        for (int i = 0; i < 3; ++i)
            o.ch[i] = sat(s.ch[i] + div255(d.ch[i] * (255 - as)));
        o.ch[3] = ad;
        break;
    case Rule::GblArgbPma2Xrgb: {
        const uint32_t k = 255 - div255(c * as);
        for (int i = 0; i < 3; ++i)
            o.ch[i] = sat(div255(c * s.ch[i] + d.ch[i] * k));
        o.ch[3] = ad;
        break;
    }
    case Rule::ArgbPma2Argb: {
        const uint32_t e = div255((255 - as) * ad), ao = as + e;
        for (int i = 0; i < 3; ++i)
            o.ch[i] = sat(divByAlpha(255 * s.ch[i] + e * d.ch[i], ao));
        o.ch[3] = ao;
        break;
    }
    case Rule::GblArgbPma2Argb: {
        // Here k is the scaled source alpha itself, not the destination's weight as in the global
        // rules above.
        const uint32_t k = div255(c * as), dd = div255(ad * (255 - k)), ao = k + dd;
        for (int i = 0; i < 3; ++i)
            o.ch[i] = sat(divByAlpha(c * s.ch[i] + dd * d.ch[i], ao));
        o.ch[3] = ao;
        break;
    }
    }
    return join(o);
}

// The vector forms; ArgbPma2Xrgb is the global form with c = 255 and
// GblArgbPma2Argb has none.
inline uint32_t vectorRule(Rule rule, uint32_t sp, uint32_t dp, uint32_t c, bool tail)
{
    const Px s = split(sp), d = split(dp);
    const uint32_t as = s.ch[3], ad = d.ch[3];
    Px o{};
    switch (rule) {
    case Rule::Argb8888: {
        // This shift divides by 256 with no correction towards 255, unlike `div255`: as = 0 over
        // ad = 255 gives 254, not 255.
        const uint32_t g = ((255 - as) * ad + 127) >> 8, ao = as + g;
        for (int i = 0; i < 3; ++i)
            o.ch[i] = sat(((s.ch[i] * as + d.ch[i] * g) * recip16(ao) + 32768) >> 16);
        o.ch[3] = ao;
        break;
    }
    case Rule::GlobalArgb8888: {
        const uint32_t h = (c * as + ((c * as) >> 8) + 127) >> 8;
        const uint32_t y = (255 - h) * ad, l = (y + (y >> 8) + 127) >> 8, ao = h + l;
        for (int i = 0; i < 3; ++i)
            o.ch[i] = sat(((s.ch[i] * h + d.ch[i] * l) * recip16(ao) + 32768) >> 16);
        o.ch[3] = ao;
        break;
    }
    case Rule::GlobalOnlyArgb8888:
    case Rule::GlobalArgb8888Pre:
        return scalarRule(rule, sp, dp, c);
    case Rule::Argb8888Pre:
        for (int i = 0; i < 4; ++i) {
            const uint32_t y = d.ch[i] * (255 - as);
            // The forms differ only in the rounding term, 127 or 128. With d = 1 and as = 127, y
            // is 128: the tail adds 0, the group adds 1.
            o.ch[i] = tail ? sat(s.ch[i] + ((y + (y >> 8) + 127) >> 8)) : sat(s.ch[i] + sat((y + (y >> 8) + 128) >> 8));
        }
        break;
    case Rule::GlobalOnlyArgb8888Pre:
        if (tail) {
            // The tail's colours are divided by 256: 255 over 255 gives 65153 >> 8 = 254, where
            // the group rule below gives 255.
            for (int i = 0; i < 3; ++i)
                o.ch[i] = (d.ch[i] * (255 - c) + c * s.ch[i] + 128) >> 8;
            o.ch[3] = c + (((255 - c) * ad + 128) >> 8);
        } else {
            for (int i = 0; i < 3; ++i) {
                const uint32_t v = s.ch[i] * c + d.ch[i] * (255 - c);
                o.ch[i] = sat((v + (v >> 8) + 128) >> 8);
            }
            const uint32_t y = ad * (255 - c);
            o.ch[3] = sat(c + sat((y + (y >> 8) + 128) >> 8));
        }
        break;
    case Rule::ArgbPma2Xrgb:
        return vectorRule(Rule::GblArgbPma2Xrgb, sp, dp, 255, tail);
    case Rule::GblArgbPma2Xrgb: {
        const uint32_t a = (c * as + ((c * as) >> 8) + 128) >> 8;
        for (int i = 0; i < 3; ++i) {
            uint32_t v = c * s.ch[i] + d.ch[i] * (255 - a);
            // The cut at 16 bits does not change the outcome: 65535 still comes out as 257 below
            // and is clamped to 255.
            if (v > 65535)
                v = 65535;
            o.ch[i] = sat((v + (v >> 8) + 128) >> 8);
        }
        // The vector form writes 255 here, while the scalar rule keeps the destination's top byte.
        o.ch[3] = 255;
        break;
    }
    case Rule::ArgbPma2Argb: {
        const uint32_t e = div255((255 - as) * ad), ao = as + e;
        for (int i = 0; i < 3; ++i) {
            uint64_t v = 255 * s.ch[i] + e * d.ch[i];
            // ao is at most 255, so its reciprocal is at least 257 unless ao is 0; a cut sum
            // therefore still ends at 255, as the full one would.
            if (v > 65535)
                v = 65535;
            o.ch[i] = sat(static_cast<uint32_t>((v * recip16(ao) + 32768) >> 16));
        }
        o.ch[3] = ao;
        break;
    }
    case Rule::GblArgbPma2Argb:
        return 0;
    }
    return join(o);
}

// RGB565 with a global alpha, both forms.
inline uint16_t rgb565Rule(uint32_t s, uint32_t d, uint32_t c)
{
    // Maps c from 0..255 to a weight of 0..32: 127 gives 15, 128 gives 16 and 255 gives 32, which
    // yields the source exactly.
    const int w = static_cast<int>((c + c / 128) >> 3);
    auto mix = [w](int sv, int dv) {
        const int num = (sv - dv) * w;
        int q = num / 32;
        // Integer division truncates towards zero, so a negative remainder needs one less: -16 /
        // 32 must be -1, not 0.
        if (num % 32 != 0 && num < 0)
            q -= 1; // floor
        return dv + q;
    };
    const int sg = (s >> 5) & 63, dg = (d >> 5) & 63;
    const int og = mix(sg, dg);
    // Red and blue are mixed in six bits, with green's lowest bit as the extra one. At c = 176 (w
    // = 22), red 1 over black gives 1 if the source green is odd and 0 if it is even.
    const int orr = mix(int((s >> 11) & 31) * 2 + (sg & 1), int((d >> 11) & 31) * 2 + (dg & 1)) >> 1;
    const int ob = mix(int(s & 31) * 2 + (sg & 1), int(d & 31) * 2 + (dg & 1)) >> 1;
    return static_cast<uint16_t>(orr << 11 | og << 5 | ob);
}

// The fill-blend of a colour with bits 31-24 set.
inline uint32_t fillBlendScalar(uint32_t colour, uint32_t dp, uint32_t c)
{
    const Px k = split(colour), d = split(dp);
    // Starting from the destination keeps its top byte, since the loop writes three channels only.
    Px o = d;
    const uint32_t w = 255 - div255(255 * c);
    for (int i = 0; i < 3; ++i)
        o.ch[i] = div255(c * k.ch[i] + d.ch[i] * w);
    return join(o);
}
inline uint32_t fillBlendVector(uint32_t colour, uint32_t dp, uint32_t c)
{
    const uint32_t e = div255(255 * c);
    if (e == 0)
        return dp;
    // The colour is returned whole, top byte included, whereas the scalar form keeps the
    // destination's top byte at c = 255 as well.
    if (e == 255)
        return colour;
    const Px k = split(colour), d = split(dp);
    Px o = d;
    // The products are rounded apart, so the result can be one above the scalar's: c = 128, colour
    // 1 over 2 gives 1 + 1 = 2, against 382 / 255 = 1 there.
    for (int i = 0; i < 3; ++i)
        o.ch[i] = sat(div255(c * k.ch[i]) + div255(d.ch[i] * (255 - e)));
    return join(o);
}

// Whether pixel x of a row of width n takes the vector tail rule.
inline bool inTail(uint32_t x, uint32_t n)
{
    // n = 21 has two groups of eight, so pixels 16 to 20 are tail; a row narrower than 8 is all
    // tail.
    return x >= n / 8 * 8;
}

} // namespace blendref
