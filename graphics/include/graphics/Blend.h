// The library's 8-bit colour arithmetic: the rounding product, blending of a
// 0xTTRRGGBB colour over another (whole-pixel and per sub-pixel channel),
// and the premultiplied 0xAARRGGBB forms of the 32-bit targets.
//
// Colours are 0xTTRRGGBB with TT the transparency (0 opaque, 255 invisible).
// What must stay true: blending an opaque colour over itself, or with
// coverage or alpha 0, gives the destination back unchanged.
#pragma once

#include <cstdint>

// The library's rounding product of two 8-bit values, x * y / 255 rounded.
inline uint32_t Mul255(uint32_t x, uint32_t y)
{
    uint32_t p = x * y;
    return (p + (p >> 8) + 127) >> 8;
}

// Source s over destination d with alpha c and coverage k (0..255 each).
uint32_t BlendColour(uint32_t s, uint32_t d, uint32_t c, uint32_t k);
// As BlendColour with one coverage per channel (R, G, B).
uint32_t BlendSubpixel(uint32_t s, uint32_t d, uint32_t c, uint32_t coverageR, uint32_t coverageG, uint32_t coverageB);
// 0xTTRRGGBB to premultiplied 0xAARRGGBB.
uint32_t Premultiply(uint32_t colour);
// Premultiplied source s over premultiplied destination d.
uint32_t StorePremultipliedOver(uint32_t d, uint32_t s);
