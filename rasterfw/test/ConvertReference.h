// The conversion, stretch and rotation rules written straight from their
// definitions, pixel by pixel and with separate scratch buffers: an
// independent reference, not the library's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace convertref {

// Computes expected pixel values for RGB565 and 32-bit conversions, stretches and quarter or half
// turns with plain integer arithmetic. Channel helpers unpack a pixel and saturate sums, and the
// alpha conversions share one fixed-point divisor. The 32-bit stretch copies a row or column out
// of a Picture, samples it at 16.16 positions and chains up to two such passes, rounding after
// each. The 16-bit stretch instead weighs four neighbours at once. Nothing keeps state between
// calls, and sizes must be nonzero wherever they divide.
inline uint32_t clamp255(uint32_t v)
{
    return v > 255 ? 255 : v;
}
inline uint32_t channel(uint32_t p, int shift)
{
    return (p >> shift) & 0xFF;
}

// The ordered-dither matrix by (row mod 4, column mod 4).
inline uint32_t ditherAt(uint32_t row, uint32_t column)
{
    static const uint32_t matrix[4][4] = {{7, 0, 5, 1}, {2, 6, 4, 3}, {4, 3, 7, 2}, {0, 6, 1, 5}};
    return matrix[row % 4][column % 4];
}

inline uint16_t dither565(uint32_t p, uint32_t row, uint32_t column)
{
    // The offset is 0 to 7, the range of the three bits red and blue lose; green loses two, so it
    // gets d / 2, 0 to 3. Clamping comes before the shift: 250 + 7 = 257 becomes 255 and then 31,
    // where an unclamped sum could spill into the neighbouring field.
    const uint32_t d = ditherAt(row, column);
    const uint32_t r = clamp255(channel(p, 16) + d) >> 3;
    const uint32_t g = clamp255(channel(p, 8) + d / 2) >> 2;
    const uint32_t b = clamp255(channel(p, 0) + d) >> 3;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

// The alpha divisor of the blend rules: m / 2^s from 65536 / a rounded,
// halved while even and s above 1.
inline uint32_t divideByAlpha(uint32_t v, uint32_t a)
{
    if (a == 0)
        return 0;
    uint64_t m = (65536 + a / 2) / a;
    uint32_t s = 16;
    // For a = 128, m starts at 512 and ends at 1 with s = 7, so v = 25500 gives (25500 + 64) >> 7
    // = 199. Stopping at s = 1 keeps the rounding shift s - 1 from going negative; a = 1 ends at m
    // = 2, s = 1 and returns v itself.
    while (m % 2 == 0 && s > 1) {
        m /= 2;
        --s;
    }
    return static_cast<uint32_t>((v * m + (uint64_t(1) << (s - 1))) >> s);
}

// Colours 255 x C / A through the divisor, limited to 255; alpha kept.
inline uint32_t unpremultiply(uint32_t p)
{
    const uint32_t a = p >> 24;
    // The clamp matters when a colour exceeds its alpha, since the quotient then passes 255 and
    // would run into the next channel. Zero alpha yields zero colours through the divisor's early
    // return.
    return a << 24 | clamp255(divideByAlpha(255 * channel(p, 16), a)) << 16 |
           clamp255(divideByAlpha(255 * channel(p, 8), a)) << 8 | clamp255(divideByAlpha(255 * channel(p, 0), a));
}

inline uint32_t premultiply(uint32_t p)
{
    const uint32_t a = p >> 24;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t v = channel(p, shift) * a;
        // Adding v >> 8 approximates division by 255 with shifts: 255 x 255 = 65025 gives (65025 +
        // 254 + 128) >> 8 = 255, so opaque white survives.
        out |= clamp255((v + (v >> 8) + 128) >> 8) << shift;
    }
    return out;
}

inline uint32_t widen565(uint32_t p)
{
    const uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    // The top bits are repeated in the low ones, so 31 widens to 248 | 7 = 255 and 0 stays 0.
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// A width x height image, rows packed.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// Blends the four bytes, alpha included, with weights 256 - f and f. They add up to 256, so equal
// inputs come back unchanged and no byte overflows into the next.
inline uint32_t mix(uint32_t p0, uint32_t p1, uint32_t f)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((channel(p0, shift) * (256 - f) + channel(p1, shift) * f + 128) >> 8) << shift;
    return out;
}

// One-dimensional interpolation of `length` samples at i x step.
inline uint32_t sampleAt(const std::vector<uint32_t>& line, uint64_t position)
{
    const uint64_t x = position >> 16;
    const uint32_t f = (position >> 8) % 256;
    // Positions at or beyond the last sample have no right neighbour and repeat that sample; the
    // line must not be empty.
    if (x + 1 < line.size())
        return mix(line[x], line[x + 1], f);
    return mix(line.back(), line.back(), f);
}

// Rounds the 16.16 step up, unlike the truncating steps in stretch16. From 2 to 3 it is 43691, so
// output 1 has fraction 170 and output 2 already sits on the last sample.
inline uint32_t stepOf(uint32_t from, uint32_t to)
{
    return static_cast<uint32_t>((uint64_t(from) * 65536 + to - 1) / to);
}

inline std::vector<uint32_t> rowOf(const Picture& p, uint32_t y)
{
    return {p.pixels.begin() + size_t(y) * p.width, p.pixels.begin() + size_t(y + 1) * p.width};
}
inline std::vector<uint32_t> columnOf(const Picture& p, uint32_t x)
{
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < p.height; ++y)
        out.push_back(p.at(x, y));
    return out;
}

inline Picture horizontal(const Picture& in, uint32_t width)
{
    Picture out{width, in.height, std::vector<uint32_t>(size_t(width) * in.height)};
    const uint32_t step = stepOf(in.width, width);
    for (uint32_t y = 0; y < in.height; ++y) {
        const std::vector<uint32_t> line = rowOf(in, y);
        for (uint32_t x = 0; x < width; ++x)
            out.pixels[size_t(y) * width + x] = sampleAt(line, uint64_t(x) * step);
    }
    return out;
}

inline Picture vertical(const Picture& in, uint32_t height)
{
    Picture out{in.width, height, std::vector<uint32_t>(size_t(in.width) * height)};
    const uint32_t step = stepOf(in.height, height);
    for (uint32_t x = 0; x < in.width; ++x) {
        const std::vector<uint32_t> line = columnOf(in, x);
        for (uint32_t y = 0; y < height; ++y)
            out.pixels[size_t(y) * in.width + x] = sampleAt(line, uint64_t(y) * step);
    }
    return out;
}

// The 32-bit stretch's pass plan with separate scratch pictures.
inline Picture stretch32(const Picture& in, uint32_t width, uint32_t height)
{
    if (in.width == width && in.height == height)
        return in;
    if (in.height == height)
        return horizontal(in, width);
    if (in.width == width)
        return vertical(in, height);
    if (width < in.width && height < in.height)
        return vertical(horizontal(in, width), height); // both rows rounded, then mixed
    // Pass order changes the result because each pass rounds to 8 bits. Only wider-and-shorter
    // runs vertically first; the final return takes the cases where height grows.
    if (width > in.width && height < in.height)
        return horizontal(vertical(in, height), width);
    return vertical(horizontal(in, width), height);
}

// The RGB565 vector stretch, pixel by pixel.
inline std::vector<uint16_t> stretch16(const std::vector<uint16_t>& in, uint32_t sw, uint32_t sh, uint32_t dw,
                                       uint32_t dh)
{
    std::vector<uint16_t> out(size_t(dw) * dh);
    const uint32_t xStep = uint32_t((uint64_t(sw) << 16) / dw), yStep = uint32_t((uint64_t(sh) << 16) / dh);
    for (uint32_t j = 0; j < dh; ++j) {
        const uint64_t Y = uint64_t(j) * yStep;
        uint32_t y0 = uint32_t(Y >> 16), y1 = y0 + 1;
        if (y0 >= sh - 1)
            y0 = y1 = sh - 1;
        const uint32_t fy = uint32_t(Y % 65536);
        uint32_t x0 = 0, x1 = sw > 1 ? 1 : 0, previous = 0;
        for (uint32_t i = 0; i < dw; ++i) {
            const uint64_t X = uint64_t(i) * xStep;
            const uint32_t x = uint32_t(X >> 16), fx = uint32_t(X % 65536);
            // The column pair is reloaded only when x moves to a new column before the last one.
            // Otherwise the previous pair stays, which keeps x1 inside the row; a one-column
            // source uses column 0 for both.
            const bool reuse = (i > 0 && x == previous) || x >= sw - 1;
            if (!reuse) {
                x0 = x;
                x1 = x + 1;
            }
            previous = x;
            const uint32_t p[4] = {in[size_t(y0) * sw + x0], in[size_t(y0) * sw + x1], in[size_t(y1) * sw + x0],
                                   in[size_t(y1) * sw + x1]};
            // The largest product, 65535 x 65535 + 32768, still fits in 32 bits. With both
            // fractions 0 the first weight is 65534, and the later rounding still brings 248 back
            // to 248.
            const uint32_t w[4] = {((65535 - fy) * (65535 - fx) + 32768) >> 16, ((65535 - fy) * fx + 32768) >> 16,
                                   (fy * (65535 - fx) + 32768) >> 16, (fy * fx + 32768) >> 16};
            uint32_t r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                r += w[k] * ((p[k] >> 11) * 8);
                g += w[k] * (((p[k] >> 5) & 63) * 4);
                b += w[k] * ((p[k] & 31) * 8);
            }
            r = (r + 32768) >> 16;
            g = (g + 32768) >> 16;
            b = (b + 32768) >> 16;
            out[size_t(j) * dw + i] = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
        }
    }
    return out;
}

// Where a source pixel (x, y) of a width x height source lands.
struct Place {
    uint32_t row, column;
};
// Maps a source position to its destination row and column, in that order. 1 is a quarter turn
// counterclockwise, so the top right pixel lands at (0, 0); 2 is a half turn; other values turn a
// quarter clockwise.
inline Place rotated(uint32_t x, uint32_t y, uint32_t width, uint32_t height, int rot)
{
    if (rot == 1)
        return {width - 1 - x, y};
    if (rot == 2)
        return {height - 1 - y, width - 1 - x};
    return {x, height - 1 - y};
}

} // namespace convertref
