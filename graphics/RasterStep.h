// Exact stepping of a rounded linear interpolation, for the scan converters'
// edge walks: q = floor(N / d) while N grows by fixed increments, without a
// division per step.
#pragma once

#include <cstdint>

// b > 0. Operands that fit 32 bits, the usual case, take the shorter
// division.
inline int64_t RasterFloorDiv(int64_t a, int64_t b)
{
    if (a == static_cast<int32_t>(a) && b == static_cast<int32_t>(b)) {
        int32_t a32 = static_cast<int32_t>(a);
        int32_t b32 = static_cast<int32_t>(b);
        int32_t q32 = a32 / b32;
        return (a32 % b32 != 0 && a32 < 0) ? q32 - 1 : q32;
    }
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// What must stay true: 0 <= r < d, and q * d + r is the current N, so every
// Step gives exactly floor(N / d) of the grown N.
struct TRasterStepper {
    int64_t q;
    int64_t r;
    int64_t d;

    // d > 0.
    void Start(int64_t n, int64_t divisor)
    {
        d = divisor;
        q = RasterFloorDiv(n, d);
        r = n - q * d;
    }

    // An increment split once into its quotient and remainder.
    struct TIncrement {
        int64_t q;
        int64_t r;
    };
    TIncrement Split(int64_t increment) const
    {
        int64_t iq = RasterFloorDiv(increment, d);
        return {iq, increment - iq * d};
    }

    // Without a branch: whether the remainder carries is as good as random
    // along an edge.
    void Step(const TIncrement& inc)
    {
        r += inc.r;
        int64_t carry = r >= d ? 1 : 0;
        q += inc.q + carry;
        r -= d & -carry;
    }
};
