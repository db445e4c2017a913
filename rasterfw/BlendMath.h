// The shared arithmetic of the blend kernels: the rounded division by 255,
// the division by an alpha through the divisor tables, and the 16-bit
// reciprocal table.
#pragma once

#include <array>
#include <cstdint>

namespace raster {

// The rounded quotient v / 255, exact for v up to 255 x 255.
constexpr uint32_t div255(uint32_t v)
{
    return (v + 128 + ((v + 128) >> 8)) >> 8;
}

constexpr uint32_t min255(uint32_t v)
{
    return v < 255 ? v : 255;
}

struct AlphaDivisors {
    std::array<uint16_t, 257> m;
    std::array<uint16_t, 257> s;
};

// m[a] / 2^s[a] approximates 1 / a: m starts as 65536 / a rounded to
// nearest with s = 16 and loses its factors of two while s stays above 1;
// a = 0 gives m = 0, s = 1.
constexpr AlphaDivisors buildAlphaDivisors()
{
    AlphaDivisors t{};
    t.m[0] = 0;
    t.s[0] = 1;
    for (uint32_t a = 1; a <= 256; ++a) {
        uint32_t m = (65536 + a / 2) / a;
        uint32_t s = 16;
        while (m % 2 == 0 && s > 1) {
            m /= 2;
            --s;
        }
        t.m[a] = static_cast<uint16_t>(m);
        t.s[a] = static_cast<uint16_t>(s);
    }
    return t;
}

inline constexpr AlphaDivisors kAlphaDivisors = buildAlphaDivisors();

// v / a, close to the rounded quotient; 0 for a = 0.
constexpr uint32_t divByAlpha(uint32_t v, uint32_t a)
{
    const uint32_t s = kAlphaDivisors.s[a];
    return static_cast<uint32_t>((uint64_t(v) * kAlphaDivisors.m[a] + (uint64_t(1) << (s - 1))) >> s);
}

// 65536 / a rounded to nearest, limited to 65535; 0 for a = 0. For v up to
// 65535 (a = 1: up to 32768), (v x recip16[a] + 32768) >> 16 equals
// divByAlpha(v, a): the divisor tables hold the same multiplier with its
// factors of two taken out.
constexpr std::array<uint16_t, 257> buildRecip16()
{
    std::array<uint16_t, 257> t{};
    for (uint32_t a = 1; a <= 256; ++a) {
        const uint32_t r = (65536 + a / 2) / a;
        t[a] = static_cast<uint16_t>(r > 65535 ? 65535 : r);
    }
    return t;
}

inline constexpr std::array<uint16_t, 257> kRecip16 = buildRecip16();

// v up to 65535.
constexpr uint32_t divByRecip16(uint32_t v, uint32_t a)
{
    return (v * kRecip16[a] + 32768) >> 16;
}

} // namespace raster
