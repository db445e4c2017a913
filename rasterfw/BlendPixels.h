// The blend rules pixel by pixel: the scalar operations' rules, and the
// vector operations' rules for their groups of eight pixels and for the
// pixels left at the end of a row (the tail), where the two round
// differently. Every backend's vector kernel gives the bytes of these rules.
//
// Channels are 8-bit; ARGB8888 holds alpha in bits 31-24, red 23-16, green
// 15-8, blue 7-0; c is the global alpha (0 to 255). Sums that can pass 255
// on pixels whose colour exceeds their alpha saturate at 255.
#pragma once

#include "BlendMath.h"

#include <cstdint>

namespace raster {

constexpr uint32_t channel(uint32_t p, uint32_t shift)
{
    return (p >> shift) & 0xFF;
}

constexpr uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

// Applies f(channel shift) to alpha, red, green and blue.
template <typename F>
constexpr uint32_t perChannel(F f)
{
    return pack(f(24), f(16), f(8), f(0));
}

template <typename F>
constexpr uint32_t perColour(uint32_t high, F f)
{
    return (high & 0xFF000000u) | f(16) << 16 | f(8) << 8 | f(0);
}

// ---- Scalar operations ----------------------------------------------------

// Straight alpha over straight alpha.
constexpr uint32_t blendArgb8888C(uint32_t s, uint32_t d)
{
    const uint32_t as = s >> 24, ad = d >> 24;
    const uint32_t g = div255((255 - as) * ad);
    const uint32_t ao = as + g;
    return (ao << 24) |
           perColour(0, [&](uint32_t x) { return divByAlpha(channel(s, x) * as + channel(d, x) * g, ao); });
}

constexpr uint32_t blendGlobalArgb8888C(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t h = div255(c * (s >> 24));
    const uint32_t l = div255((255 - h) * (d >> 24));
    const uint32_t ao = h + l;
    return (ao << 24) | perColour(0, [&](uint32_t x) { return divByAlpha(channel(d, x) * l + channel(s, x) * h, ao); });
}

// The source alpha is ignored. Also the vector rule.
constexpr uint32_t blendGlobalOnlyArgb8888(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t g = div255((255 - c) * (d >> 24));
    const uint32_t ao = c + g;
    return (ao << 24) | perColour(0, [&](uint32_t x) { return divByAlpha(channel(d, x) * g + c * channel(s, x), ao); });
}

// Premultiplied over premultiplied.
constexpr uint32_t blendArgb8888PreC(uint32_t s, uint32_t d)
{
    const uint32_t ia = 255 - (s >> 24);
    return perChannel([&](uint32_t x) { return min255(channel(s, x) + div255(channel(d, x) * ia)); });
}

// Also the vector rule.
constexpr uint32_t blendGlobalArgb8888Pre(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t k = 255 - div255(c * (s >> 24));
    return perChannel([&](uint32_t x) { return min255(div255(c * channel(s, x) + k * channel(d, x))); });
}

constexpr uint32_t blendGlobalOnlyArgb8888PreC(uint32_t s, uint32_t d, uint32_t c)
{
    return perChannel([&](uint32_t x) { return div255(channel(d, x) * (255 - c) + c * channel(s, x)); });
}

// Premultiplied onto XRGB8888: bits 31-24 of the destination stay.
constexpr uint32_t blendArgbPma2XrgbC(uint32_t s, uint32_t d)
{
    const uint32_t ia = 255 - (s >> 24);
    return perColour(d, [&](uint32_t x) { return min255(channel(s, x) + div255(channel(d, x) * ia)); });
}

constexpr uint32_t blendGblArgbPma2XrgbC(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t k = 255 - div255(c * (s >> 24));
    return perColour(d, [&](uint32_t x) { return min255(div255(c * channel(s, x) + channel(d, x) * k)); });
}

// Premultiplied onto straight alpha.
constexpr uint32_t blendArgbPma2ArgbC(uint32_t s, uint32_t d)
{
    const uint32_t as = s >> 24;
    const uint32_t e = div255((255 - as) * (d >> 24));
    const uint32_t ao = as + e;
    return (ao << 24) |
           perColour(0, [&](uint32_t x) { return min255(divByAlpha(255 * channel(s, x) + e * channel(d, x), ao)); });
}

constexpr uint32_t blendGblArgbPma2ArgbC(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t k = div255(c * (s >> 24));
    const uint32_t dd = div255((d >> 24) * (255 - k));
    const uint32_t ao = k + dd;
    return (ao << 24) |
           perColour(0, [&](uint32_t x) { return min255(divByAlpha(c * channel(s, x) + dd * channel(d, x), ao)); });
}

// RGB565 with a global alpha in 33 steps; red and blue are widened to six
// bits with the pixel's own green low bit. Also the vector rule.
constexpr uint16_t blendGlobalOnlyRgb565(uint32_t s, uint32_t d, uint32_t c)
{
    const int32_t w = static_cast<int32_t>((c + c / 128) >> 3);
    const auto mix = [w](int32_t sv, int32_t dv) { return dv + ((sv - dv) * w >> 5); };
    const int32_t sg = (s >> 5) & 63, dg = (d >> 5) & 63;
    const int32_t sr = ((s >> 11) & 31) * 2 + (sg & 1), dr = ((d >> 11) & 31) * 2 + (dg & 1);
    const int32_t sb = (s & 31) * 2 + (sg & 1), db = (d & 31) * 2 + (dg & 1);
    const int32_t g = mix(sg, dg), r = mix(sr, dr) >> 1, b = mix(sb, db) >> 1;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

// A solid colour (bits 31-24 set) over XRGB8888; bits 31-24 of the
// destination stay.
constexpr uint32_t fillBlendXrgbC(uint32_t colour, uint32_t d, uint32_t c)
{
    const uint32_t k = 255 - div255(255 * c);
    return perColour(d, [&](uint32_t x) { return div255(c * channel(colour, x) + channel(d, x) * k); });
}

// ---- Vector operations ----------------------------------------------------

// Straight alpha over straight alpha, groups and tail alike.
constexpr uint32_t blendArgb8888Vec(uint32_t s, uint32_t d)
{
    const uint32_t as = s >> 24;
    const uint32_t g = ((255 - as) * (d >> 24) + 127) >> 8;
    const uint32_t ao = as + g;
    return (ao << 24) |
           perColour(0, [&](uint32_t x) { return min255(divByRecip16(channel(s, x) * as + channel(d, x) * g, ao)); });
}

constexpr uint32_t blendGlobalArgb8888Vec(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t ca = c * (s >> 24);
    const uint32_t h = (ca + (ca >> 8) + 127) >> 8;
    const uint32_t y = (255 - h) * (d >> 24);
    const uint32_t l = (y + (y >> 8) + 127) >> 8;
    const uint32_t ao = h + l;
    return (ao << 24) |
           perColour(0, [&](uint32_t x) { return min255(divByRecip16(channel(s, x) * h + channel(d, x) * l, ao)); });
}

constexpr uint32_t blendArgb8888PreGroup(uint32_t s, uint32_t d)
{
    const uint32_t ia = 255 - (s >> 24);
    return perChannel([&](uint32_t x) {
        const uint32_t y = channel(d, x) * ia;
        return min255(channel(s, x) + min255((y + (y >> 8) + 128) >> 8));
    });
}

constexpr uint32_t blendArgb8888PreTail(uint32_t s, uint32_t d)
{
    const uint32_t ia = 255 - (s >> 24);
    return perChannel([&](uint32_t x) {
        const uint32_t y = channel(d, x) * ia;
        return min255(channel(s, x) + ((y + (y >> 8) + 127) >> 8));
    });
}

constexpr uint32_t blendGlobalOnlyArgb8888PreGroup(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t y = (d >> 24) * (255 - c);
    const uint32_t ao = min255(c + min255((y + (y >> 8) + 128) >> 8));
    return (ao << 24) | perColour(0, [&](uint32_t x) {
               const uint32_t v = channel(s, x) * c + channel(d, x) * (255 - c);
               return min255((v + (v >> 8) + 128) >> 8);
           });
}

constexpr uint32_t blendGlobalOnlyArgb8888PreTail(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t ao = c + (((255 - c) * (d >> 24) + 128) >> 8);
    return (ao << 24) |
           perColour(0, [&](uint32_t x) { return (channel(d, x) * (255 - c) + c * channel(s, x) + 128) >> 8; });
}

// Premultiplied onto XRGB8888 with a global alpha; bits 31-24 become 0xFF.
constexpr uint32_t blendGblArgbPma2XrgbVec(uint32_t s, uint32_t d, uint32_t c)
{
    const uint32_t ca = c * (s >> 24);
    const uint32_t a = (ca + (ca >> 8) + 128) >> 8;
    return perColour(0xFF000000u, [&](uint32_t x) {
        uint32_t v = c * channel(s, x) + channel(d, x) * (255 - a);
        v = v < 65535 ? v : 65535;
        return min255((v + (v >> 8) + 128) >> 8);
    });
}

constexpr uint32_t blendArgbPma2ArgbVec(uint32_t s, uint32_t d)
{
    const uint32_t as = s >> 24;
    const uint32_t e = div255((255 - as) * (d >> 24));
    const uint32_t ao = as + e;
    return (ao << 24) | perColour(0, [&](uint32_t x) {
               uint32_t v = 255 * channel(s, x) + e * channel(d, x);
               v = v < 65535 ? v : 65535;
               return min255(divByRecip16(v, ao));
           });
}

// The vector fill-blend for 0 < div255(255 c) < 255 (see the kernel for
// the two ends); bits 31-24 of the destination stay.
constexpr uint32_t fillBlendXrgbVec(uint32_t colour, uint32_t d, uint32_t c)
{
    const uint32_t k = 255 - div255(255 * c);
    return perColour(d, [&](uint32_t x) { return min255(div255(c * channel(colour, x)) + div255(channel(d, x) * k)); });
}

} // namespace raster
