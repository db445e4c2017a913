// The per-pixel rules of the conversion, stretch and rotation kernels,
// shared by the scalar kernels, the portable rows and the row tails of the
// other backends. Every vector group must give exactly these values.
#pragma once

#include "BlendMath.h"
#include "RasterPixels.h"

#include <cstddef>
#include <cstdint>

namespace raster {

// The ordered dither, by (row mod 4, column mod 4) from the destination
// rectangle's first pixel. Red and blue add d, green d / 2.
inline constexpr uint8_t kDither[4][4] = {{7, 0, 5, 1}, {2, 6, 4, 3}, {4, 3, 7, 2}, {0, 6, 1, 5}};

inline uint16_t ditherTo565(uint32_t p, uint32_t d)
{
    const uint32_t r = min255(((p >> 16) & 0xFF) + d);
    const uint32_t g = min255(((p >> 8) & 0xFF) + d / 2);
    const uint32_t b = min255((p & 0xFF) + d);
    return pack565(r, g, b);
}

// Un-premultiply: alpha kept, each colour 255 x C / A through the divisor
// tables, limited to 255 so that a colour above its alpha stays bright; 0
// for A = 0.
inline uint32_t unpremultiplyPixel(uint32_t p)
{
    const uint32_t a = p >> 24;
    uint32_t out = p & 0xFF000000u;
    for (uint32_t shift = 0; shift < 24; shift += 8)
        out |= min255(divByAlpha(255 * ((p >> shift) & 0xFF), a)) << shift;
    return out;
}

// The vector groups' form of the same rule, through the 16-bit reciprocal.
// It equals unpremultiplyPixel for every pixel: 255 x C is at most 65025,
// where the two divisions agree for A above 1, and for A = 1 both exceed
// 255 once C does.
inline uint32_t unpremultiplyGroupPixel(uint32_t p)
{
    const uint32_t a = p >> 24;
    uint32_t out = p & 0xFF000000u;
    for (uint32_t shift = 0; shift < 24; shift += 8)
        out |= min255((255 * ((p >> shift) & 0xFF) * kRecip16[a] + 32768) >> 16) << shift;
    return out;
}

inline uint32_t premultiplyChannel(uint32_t c, uint32_t a)
{
    const uint32_t v = c * a;
    return min255((v + (v >> 8) + 128) >> 8);
}

inline uint32_t premultiplyPixel(uint32_t p)
{
    const uint32_t a = p >> 24;
    uint32_t out = p & 0xFF000000u;
    for (uint32_t shift = 0; shift < 24; shift += 8)
        out |= premultiplyChannel((p >> shift) & 0xFF, a) << shift;
    return out;
}

// Each byte (p0 x (256 - f) + p1 x f + 128) >> 8, f from 0 to 255.
inline uint32_t lerp32(uint32_t p0, uint32_t p1, uint32_t f)
{
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        const uint32_t a = (p0 >> shift) & 0xFF, b = (p1 >> shift) & 0xFF;
        out |= ((a * (256 - f) + b * f + 128) >> 8) << shift;
    }
    return out;
}

// The 32-bit stretch's steps: 16.16 fixed point, rounded up.
inline uint32_t stretchStep32(uint32_t from, uint32_t to)
{
    return static_cast<uint32_t>(((uint64_t(from) << 16) + to - 1) / to);
}

// The 8-bit weight of position P.
inline uint32_t stretchWeight(uint64_t position)
{
    return static_cast<uint32_t>(position >> 8) & 0xFF;
}

// One sample of a row at position P: the pixel and its right neighbour,
// both the last pixel from the last column on.
inline uint32_t stretchSample32(const uint8_t* row, uint32_t width, uint64_t position)
{
    const uint64_t x = position >> 16;
    if (x + 1 >= width)
        return load32(row + size_t(width - 1) * 4);
    return lerp32(load32(row + size_t(x) * 4), load32(row + size_t(x) * 4 + 4), stretchWeight(position));
}

// The RGB565 vector stretch's pixel: four RGB565 pixels a, b (top row) and
// c, d (bottom row), channels widened by plain shift, 16-bit weights.
inline uint16_t stretch16Pixel(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fx, uint32_t fy)
{
    const uint32_t w00 = ((65535 - fy) * (65535 - fx) + 32768) >> 16;
    const uint32_t w01 = ((65535 - fy) * fx + 32768) >> 16;
    const uint32_t w10 = (fy * (65535 - fx) + 32768) >> 16;
    const uint32_t w11 = (fy * fx + 32768) >> 16;
    const auto channel = [&](uint32_t shift, uint32_t mask, uint32_t widen) {
        const uint32_t sum = w00 * (((a >> shift) & mask) << widen) + w01 * (((b >> shift) & mask) << widen) +
                             w10 * (((c >> shift) & mask) << widen) + w11 * (((d >> shift) & mask) << widen);
        return (sum + 32768) >> 16;
    };
    return pack565(channel(11, 0x1F, 3), channel(5, 0x3F, 2), channel(0, 0x1F, 3));
}

} // namespace raster
