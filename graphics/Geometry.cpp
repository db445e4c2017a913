/*
 * Does saturating 16.16 fixed-point arithmetic and builds 2D transforms on it, beside
 * double-precision counterparts, line intersection, parameter clipping and array helpers.
 * Transforms map x' = a*x + c*y + e and y' = b*x + d*y + f, and each new step is appended, acting
 * on the output of the earlier ones. Translate changes the offsets directly, while Scale and
 * Rotate build a small matrix and pass it to Concat. Set and Translate refresh the stored identity
 * flag, on which Concat and the point mappers base their shortcuts, so code that writes
 * coefficients directly must call UpdateIdentity afterwards.
 */
#include "graphics/Geometry.h"

#include "base/Array.h"
#include "base/Status.h"

#include <cmath>
#include <cstring>

namespace {

__extension__ using Int128 = __int128;

// The range is symmetric: INT32_MIN is never returned, so a saturated result can be negated
// without overflow.
int32_t Saturate(int64_t v)
{
    if (v > kFixedMax) {
        return kFixedMax;
    }
    if (v < -kFixedMax) {
        return -kFixedMax;
    }
    return static_cast<int32_t>(v);
}

uint64_t Magnitude(int32_t v)
{
    // Widening comes before the negation because -INT32_MIN does not fit in 32 bits; here it gives
    // 2147483648.
    return v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : v;
}

// A double to int32, truncated, saturated to +-0x7FFFFFFF, NaN to 0.
int32_t SaturateDouble(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    // The range tests must precede the cast, since converting an out-of-range double to an integer
    // is undefined behaviour.
    if (v >= 2147483647.0) {
        return kFixedMax;
    }
    if (v <= -2147483647.0) {
        return -kFixedMax;
    }
    return static_cast<int32_t>(v);
}

// Rounds halves away from zero: 2.5 becomes 3.0 and -2.5 becomes -3.0 before the truncation in
// SaturateDouble.
int32_t RoundSaturate(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    return SaturateDouble(v >= 0 ? v + 0.5 : v - 0.5);
}

// atan(2^-i) in units of 2^-28 radians.
constexpr int kCordicSteps = 28;
constexpr int64_t kCordicAngles[kCordicSteps] = {210828714, 124459457, 65760959, 33381290, 16755422, 8385879, 4193963,
                                                 2097109,   1048571,   524287,   262144,   131072,   65536,   32768,
                                                 16384,     8192,      4096,     2048,     1024,     512,     256,
                                                 128,       64,        32,       16,       8,        4,       2};

} // namespace

TFixed FixedMul(TFixed a, TFixed b)
{
    if (b == 0) {
        return 0;
    }
    // Multiplying by one returns a untouched, so even INT32_MIN passes through here without being
    // saturated.
    if (b == kFixedOne || a == 0) {
        return a;
    }
    // Working on magnitudes makes the shift truncate toward zero for both signs; the sign is put
    // back at the end. The product is at most 2^62 and fits. With both operands 200, 40000 + 32768
    // shifted by 16 gives 1, where plain truncation would give 0.
    uint64_t m = Magnitude(a);
    uint64_t n = Magnitude(b);
    uint64_t p = m * n;
    // Small operands round to nearest; large ones truncate.
    uint64_t r = (m <= 46340 && n <= 46340) ? (p + 0x8000) >> 16 : p >> 16;
    if (r > static_cast<uint64_t>(kFixedMax)) {
        r = kFixedMax;
    }
    int32_t v = static_cast<int32_t>(r);
    return ((a < 0) != (b < 0)) ? -v : v;
}

// Divides magnitudes and truncates toward zero: 1.0 / 3.0 is (65536 << 16) / 196608 = 21845. Since
// a zero numerator is handled first, 0 / 0 is 0; any other division by zero saturates with the
// sign of a.
TFixed FixedDiv(TFixed a, TFixed b)
{
    if (a == 0 || b == kFixedOne) {
        return a;
    }
    bool negative = (a < 0) != (b < 0);
    if (b == 0) {
        return negative ? -kFixedMax : kFixedMax;
    }
    uint64_t q = (Magnitude(a) << 16) / Magnitude(b);
    if (q > static_cast<uint64_t>(kFixedMax)) {
        q = kFixedMax;
    }
    int32_t v = static_cast<int32_t>(q);
    return negative ? -v : v;
}

// Truncates toward zero and, unlike SaturateDouble, lets the low end reach INT32_MIN. NaN becomes
// 0.
TFixed DoubleToFixed(double x)
{
    if (std::isnan(x)) {
        return 0;
    }
    double v = x * 65536.0;
    if (v >= 2147483647.0) {
        return kFixedMax;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// Reduces the angle to a quarter turn plus a rest, rotates a vector through the rest by CORDIC
// steps, then swaps and negates the two results for the quarter.
void FixedSinCos(TFixed angle, TFixed* sine, TFixed* cosine)
{
    int64_t t = angle % kFixedTwoPi;
    // The remainder takes the sign of the angle, so negative angles are moved up by a full turn
    // before the quarter is counted.
    if (t < 0) {
        t += kFixedTwoPi;
    }
    // Quarter turns are exact; CORDIC covers the rest, well inside its range.
    int quarter = static_cast<int>(t / kFixedHalfPi);
    int64_t rest = (t - static_cast<int64_t>(quarter) * kFixedHalfPi) << 12; // 2^-28 radians
    int64_t x = int64_t{1} << 26;
    int64_t y = 0;
    for (int i = 0; i < kCordicSteps; ++i) {
        // Both shifted values are taken before x or y changes; using an updated x for y would
        // distort the rotation.
        int64_t dx = x >> i;
        int64_t dy = y >> i;
        // The sign of the remaining angle picks the direction, so each step drives rest toward
        // zero and may overshoot it.
        if (rest >= 0) {
            x -= dy;
            y += dx;
            rest -= kCordicAngles[i];
        } else {
            x += dy;
            y -= dx;
            rest += kCordicAngles[i];
        }
    }
    // Each step also lengthens the vector. Dividing by its final length removes that gain, so no
    // gain constant is needed and the starting length of 2^26 only sets the precision.
    double length =
        std::sqrt(static_cast<double>(x) * static_cast<double>(x) + static_cast<double>(y) * static_cast<double>(y));
    int32_t c = RoundSaturate(static_cast<double>(x) * 65536.0 / length);
    int32_t s = RoundSaturate(static_cast<double>(y) * 65536.0 / length);
    // Adding a quarter turn maps (cos, sin) to (-sin, cos). The mask folds a quotient of 4,
    // possible when four rounded quarter turns fall short of kFixedTwoPi, back to 0.
    switch (quarter & 3) {
    case 0:
        *cosine = c;
        *sine = s;
        break;
    case 1:
        *cosine = -s;
        *sine = c;
        break;
    case 2:
        *cosine = -c;
        *sine = -s;
        break;
    default:
        *cosine = s;
        *sine = -c;
        break;
    }
}

// Takes x before y, the reverse of std::atan2. The angle is found in the first octant from the
// smaller magnitude over the larger, then unfolded by the signs. The origin gives 0, and the
// negative x axis gives +kFixedPi.
TFixed FixedAtan2(TFixed x, TFixed y)
{
    if (x == 0 && y == 0) {
        return 0;
    }
    uint64_t ax = Magnitude(x);
    uint64_t ay = Magnitude(y);
    int64_t base; // atan(min / max) in 16.16, 0..pi/4
    if (ax == ay) {
        base = kFixedQuarterPi;
    } else {
        uint64_t lo = ax < ay ? ax : ay;
        uint64_t hi = ax < ay ? ay : ax;
        // The series runs in 2^-30 units on t <= tan(pi/8), where it converges
        // fast; larger ratios use atan(t) = pi/4 + atan((t - 1) / (t + 1)).
        constexpr int kShift = 30;
        int64_t one = int64_t{1} << kShift;
        // The smaller magnitude is at most 2^31, so the shifted value stays below 2^62. Equal
        // magnitudes were handled above, which keeps the ratio below one.
        int64_t t = static_cast<int64_t>((lo << kShift) / hi);
        int64_t offset = 0;
        if (t > 444701657) { // tan(pi/8) in 2^-30 units
            // For a ratio of 0.5 this gives -0.5 / 1.5 = -1/3, whose arctangent -0.3217 plus pi/4
            // is 0.4636, the arctangent of 0.5. The reduced t is negative here.
            t = static_cast<int64_t>(((static_cast<Int128>(t - one)) << kShift) / (t + one));
            offset = 843314857; // pi/4 in 2^-30 units
        }
        int64_t t2 = static_cast<int64_t>((static_cast<Int128>(t) * t) >> kShift);
        int64_t power = t;
        int64_t sum = 0;
        for (int k = 1; power != 0; k += 2) {
            int64_t term = power / k;
            // This exit is needed for negative t: the right shift rounds down, so a negative power
            // sticks at -1 and never reaches 0, while -1 / k is 0 from k = 3 on.
            if (term == 0) {
                break;
            }
            // Bit 1 of k alternates the signs of the series t - t^3/3 + t^5/5: k = 1 adds, 3
            // subtracts, 5 adds.
            sum += ((k >> 1) & 1) ? -term : term;
            power = static_cast<int64_t>((static_cast<Int128>(power) * t2) >> kShift);
        }
        int64_t radians = sum + offset; // 2^-30 units
        base = (radians + (int64_t{1} << 13)) >> 14;
    }
    // The unfolding order matters: octant, then left half, then lower half. For x = -1, y = -2 the
    // base 0.4636 becomes 1.1071, then 2.0344, then -2.0344.
    int64_t a = ay > ax ? kFixedHalfPi - base : base;
    if (x < 0) {
        a = kFixedPi - a;
    }
    if (y < 0) {
        a = -a;
    }
    return static_cast<TFixed>(a);
}

// Computes x to the power e through logarithms, both in 16.16: x = 4.0 and e = 0.5 give 2.0. An
// exponent of zero gives one whatever x is. Zero x gives 0 for positive e and saturates for
// negative e; negative x makes the logarithm NaN, which ends as 0.
TFixed FixedPow(TFixed x, TFixed e)
{
    if (e == 0) {
        return kFixedOne;
    }
    double v = std::exp(std::log(x / 65536.0) * e / 65536.0) * 65536.0 + 0.5;
    return SaturateDouble(v);
}

TFixed AngleDifference(TFixed a, TFixed b)
{
    int64_t d = static_cast<int64_t>(b) - a;
    d %= kFixedTwoPiDifference;
    if (d > kFixedPi) {
        d -= kFixedTwoPiDifference;
    } else if (d <= -kFixedPi) {
        d += kFixedTwoPiDifference;
    }
    return static_cast<TFixed>(d);
}

int32_t VectorLength(int32_t x, int32_t y)
{
    double dx = x;
    double dy = y;
    return RoundSaturate(std::sqrt(dx * dx + dy * dy));
}

// Finds the root rounded down, one binary digit per pass, without multiplying. For n = 10 the
// start bit drops to 4; subtracting 4 leaves 6 and root 4, then subtracting 5 leaves 1 and root 3.
// For n = 0 the bit falls to zero and the result is 0.
uint32_t IntSqrt(uint32_t n)
{
    uint32_t root = 0;
    uint32_t bit = 1u << 30;
    while (bit > n) {
        bit >>= 2;
    }
    while (bit != 0) {
        if (n >= root + bit) {
            n -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

// Copies the top bits of each channel into the freed low bits so that full scale stays full: 0x1F
// becomes 0xFF, and 0x10 becomes 0x84. The result is 0x00RRGGBB.
uint32_t ExpandRgb565(uint16_t v)
{
    uint32_t r = (v >> 11) & 0x1F;
    uint32_t g = (v >> 5) & 0x3F;
    uint32_t b = v & 0x1F;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// ---------------------------------------------------------------------------

void TFixedTransform::UpdateIdentity()
{
    identity = (a == kFixedOne && d == kFixedOne && b == 0 && c == 0 && e == 0 && f == 0) ? 1 : 0;
}

void TFixedTransform::Set(TFixed na, TFixed nb, TFixed nc, TFixed nd, TFixed ne, TFixed nf)
{
    a = na;
    b = nb;
    c = nc;
    d = nd;
    e = ne;
    f = nf;
    UpdateIdentity();
}

// Conversion truncates, so a matrix within 2^-16 of identity can become an exact identity and take
// the shortcuts: 1.000001 turns into 65536.
void TFixedTransform::FromAffine(const TAffineTransform& t)
{
    Set(DoubleToFixed(t.a), DoubleToFixed(t.b), DoubleToFixed(t.c), DoubleToFixed(t.d), DoubleToFixed(t.e),
        DoubleToFixed(t.f));
}

void TFixedTransform::Translate(TFixed dx, TFixed dy)
{
    e = Saturate(static_cast<int64_t>(e) + dx);
    f = Saturate(static_cast<int64_t>(f) + dy);
    UpdateIdentity();
}

// Makes this transform apply first and o second. An offset of 10 followed by a scale of 2
// therefore ends as 20.
void TFixedTransform::Concat(const TFixedTransform& o)
{
    if (o.identity) {
        return;
    }
    if (identity) {
        *this = o;
        return;
    }
    auto sum2 = [](int64_t p, int64_t q) { return Saturate(p + q); };
    // All six results are held in locals because each old coefficient feeds more than one of them;
    // Set stores them together, which also keeps o readable if it is this same object.
    TFixed na = sum2(FixedMul(a, o.a), FixedMul(b, o.c));
    TFixed nb = sum2(FixedMul(a, o.b), FixedMul(b, o.d));
    TFixed nc = sum2(FixedMul(c, o.a), FixedMul(d, o.c));
    TFixed nd = sum2(FixedMul(c, o.b), FixedMul(d, o.d));
    // The three terms are summed in 64 bits and saturated once, so a large partial sum can still
    // cancel.
    TFixed ne = Saturate(static_cast<int64_t>(FixedMul(e, o.a)) + FixedMul(f, o.c) + o.e);
    TFixed nf = Saturate(static_cast<int64_t>(FixedMul(e, o.b)) + FixedMul(f, o.d) + o.f);
    Set(na, nb, nc, nd, ne, nf);
}

// Appends the rotation that turns the positive x axis toward (dx, dy); the vector's length has no
// effect. Directions along an axis use exact values, and a zero vector leaves the transform alone.
void TFixedTransform::Rotate(TFixed dx, TFixed dy)
{
    TFixed cosine;
    TFixed sine;
    if (dx == 0 && dy == 0) {
        return;
    }
    if (dx == 0) {
        cosine = 0;
        sine = dy > 0 ? kFixedOne : -kFixedOne;
    } else if (dy == 0) {
        if (dx > 0) {
            return;
        }
        cosine = -kFixedOne;
        sine = 0;
    } else {
        int64_t x = dx;
        int64_t y = dy;
        // Halving both parts keeps the direction, and the bound keeps x * x + y * y at or below
        // 2147352578, which fits the 32-bit argument of IntSqrt.
        while (x > 0x7FFF || x < -0x7FFF || y > 0x7FFF || y < -0x7FFF) {
            x /= 2;
            y /= 2;
        }
        // Short vectors are enlarged because IntSqrt drops the fraction. For (1, 1) the length
        // would be 1 and the cosine 1.0; at (256, 256) it is 362 and the cosine 46345, about
        // 0.7072. The largest scaled part is 32512, still within the bound above.
        if (x > -128 && x < 128 && y > -128 && y < 128) {
            x *= 256;
            y *= 256;
        }
        uint32_t length = IntSqrt(static_cast<uint32_t>(x * x + y * y));
        if (length == 0) {
            return;
        }
        cosine = static_cast<TFixed>(x * kFixedOne / length);
        sine = static_cast<TFixed>(y * kFixedOne / length);
    }
    TFixedTransform r;
    r.Set(cosine, sine, -sine, cosine, 0, 0);
    Concat(r);
}

void TFixedTransform::Scale(TFixed sx, TFixed sy)
{
    if (sx == kFixedOne && sy == kFixedOne) {
        return;
    }
    TFixedTransform s;
    s.Set(sx, 0, 0, sy, 0, 0);
    Concat(s);
}

// Appends a move, uniform scale and rotation that carry from0 to to0 and from1 to to1. Mapping
// (0,0)-(10,0) onto (5,5)-(5,25) scales by 2 and turns a quarter, so (10,0) goes to (20,0),
// (0,20), then (5,25).
void TFixedTransform::MapSegment(const TPoint& from0, const TPoint& from1, const TPoint& to0, const TPoint& to1)
{
    // The start point must reach the origin first, since Scale and Rotate act about the origin.
    Translate(Saturate(-static_cast<int64_t>(from0.x)), Saturate(-static_cast<int64_t>(from0.y)));
    TFixed fdx = Saturate(static_cast<int64_t>(from1.x) - from0.x);
    TFixed fdy = Saturate(static_cast<int64_t>(from1.y) - from0.y);
    TFixed tdx = Saturate(static_cast<int64_t>(to1.x) - to0.x);
    TFixed tdy = Saturate(static_cast<int64_t>(to1.y) - to0.y);
    int32_t fromLength = VectorLength(fdx, fdy);
    // A source segment of zero length has no scale or direction, so only the translations and the
    // turn toward the target segment remain.
    if (fromLength != 0) {
        TFixed k = FixedDiv(VectorLength(tdx, tdy), fromLength);
        Scale(k, k);
    }
    // Negating y gives the opposite angle, which lays the source direction on the x axis before
    // the next call turns it to the target direction.
    Rotate(fdx, Saturate(-static_cast<int64_t>(fdy)));
    Rotate(tdx, tdy);
    Translate(to0.x, to0.y);
}

void TFixedTransform::MapRect(const TRect& from, const TRect& to)
{
    Translate(Saturate(-static_cast<int64_t>(from.left)), Saturate(-static_cast<int64_t>(from.top)));
    int64_t fw = static_cast<int64_t>(from.right) - from.left;
    int64_t fh = static_cast<int64_t>(from.bottom) - from.top;
    int64_t tw = static_cast<int64_t>(to.right) - to.left;
    int64_t th = static_cast<int64_t>(to.bottom) - to.top;
    // An empty side keeps scale one; FixedDiv would otherwise saturate, or give 0 for an empty
    // target side.
    TFixed sx = fw == 0 ? kFixedOne : FixedDiv(Saturate(tw), Saturate(fw));
    TFixed sy = fh == 0 ? kFixedOne : FixedDiv(Saturate(th), Saturate(fh));
    Scale(sx, sy);
    Translate(to.left, to.top);
}

void TAffineTransform::UpdateIdentity()
{
    identity = (a == 1 && d == 1 && b == 0 && c == 0 && e == 0 && f == 0) ? 1 : 0;
}

void TAffineTransform::Set(double na, double nb, double nc, double nd, double ne, double nf)
{
    a = na;
    b = nb;
    c = nc;
    d = nd;
    e = ne;
    f = nf;
    UpdateIdentity();
}

// Takes integer coordinates of some unit, with the offsets in 1/65536 of that unit. The products
// keep full precision and are rounded once. Halves round upward: 0.5 gives 1 and -0.5 gives 0.
TPoint TransformPoint(const TFixedTransform& t, int32_t x, int32_t y)
{
    if (t.identity) {
        return {x, y};
    }
    int64_t px = static_cast<int64_t>(t.a) * x + static_cast<int64_t>(t.c) * y + t.e + 0x8000;
    int64_t py = static_cast<int64_t>(t.b) * x + static_cast<int64_t>(t.d) * y + t.f + 0x8000;
    return {Saturate(px >> 16), Saturate(py >> 16)};
}

TPoint TransformPoint26(const TFixedTransform& t, int32_t x, int32_t y, bool grid, bool nonzero)
{
    TPoint p = TransformPoint(t, x, y);
    if (grid) {
        // Rounds to a multiple of 64, a whole pixel in 26.6: 31 gives 0, 40 gives 64 and -33 gives
        // -64.
        p.x = Saturate((static_cast<int64_t>(p.x) + 32) & ~int64_t{63});
        p.y = Saturate((static_cast<int64_t>(p.y) + 32) & ~int64_t{63});
    }
    if (nonzero && p.x == 0 && p.y == 0 && (x != 0 || y != 0)) {
        // Recomputes the vector without rounding, since its direction is lost once p is zero. With
        // a scale of 0.5 and grid set, (20, -8) maps to (10, -4), snaps to zero and becomes (64,
        // 0). Ties go to x, and a vector mapped to exactly zero uses its source direction.
        int64_t ux = static_cast<int64_t>(t.a) * x + static_cast<int64_t>(t.c) * y + t.e;
        int64_t uy = static_cast<int64_t>(t.b) * x + static_cast<int64_t>(t.d) * y + t.f;
        if (t.identity || (ux == 0 && uy == 0)) {
            ux = x;
            uy = y;
        }
        if ((ux < 0 ? -ux : ux) >= (uy < 0 ? -uy : uy)) {
            p.x = ux < 0 ? -64 : 64;
        } else {
            p.y = uy < 0 ? -64 : 64;
        }
    }
    return p;
}

// Here the point is itself 16.16, so each product is scaled back by FixedMul and the offset is
// added as it is.
void TransformPointFixed(const TFixedTransform& t, TPoint* point)
{
    if (t.identity) {
        return;
    }
    // Both inputs are copied because y' still needs the old x after point->x has been overwritten.
    int32_t x = point->x;
    int32_t y = point->y;
    point->x = Saturate(static_cast<int64_t>(FixedMul(t.a, x)) + FixedMul(t.c, y) + t.e);
    point->y = Saturate(static_cast<int64_t>(FixedMul(t.b, x)) + FixedMul(t.d, y) + t.f);
}

bool TransformsEqual(const TFixedTransform& t, const TFixedTransform& u)
{
    if (t.identity && u.identity) {
        return true;
    }
    return t.a == u.a && t.b == u.b && t.c == u.c && t.d == u.d && t.e == u.e && t.f == u.f;
}

void AffineConcat(TAffineTransform* t, const TAffineTransform& o)
{
    if (o.identity) {
        return;
    }
    if (t->identity) {
        *t = o;
        return;
    }
    t->Set(t->a * o.a + t->b * o.c, t->a * o.b + t->b * o.d, t->c * o.a + t->d * o.c, t->c * o.b + t->d * o.d,
           t->e * o.a + t->f * o.c + o.e, t->e * o.b + t->f * o.d + o.f);
}

// Dividing by 65536 is exact in a double, so converting back with FromAffine restores the same
// coefficients.
TAffineTransform AffineFromFixed(const TFixedTransform& t)
{
    TAffineTransform r;
    r.Set(t.a / 65536.0, t.b / 65536.0, t.c / 65536.0, t.d / 65536.0, t.e / 65536.0, t.f / 65536.0);
    return r;
}

TAffineTransform AffineMapRect(const TDoubleRect& from, const TDoubleRect& to)
{
    double fw = from.right - from.left;
    double fh = from.bottom - from.top;
    double sx = fw == 0 ? 1.0 : (to.right - to.left) / fw;
    double sy = fh == 0 ? 1.0 : (to.bottom - to.top) / fh;
    TAffineTransform r;
    // The offset cancels the scaled source corner. Mapping 10..20 onto 100..150 gives scale 5 and
    // offset 50, so 10 lands on 100 and 20 on 150.
    r.Set(sx, 0, 0, sy, to.left - from.left * sx, to.top - from.top * sy);
    return r;
}

TDoublePoint AffineTransformPoint(const TAffineTransform& t, const TDoublePoint& p)
{
    if (t.identity) {
        return p;
    }
    return {t.a * p.x + t.c * p.y + t.e, t.b * p.x + t.d * p.y + t.f};
}

// Empty rectangles add nothing to the union; otherwise the corner of an empty one could stretch
// the result.
void UnionRects(TDoubleRect* r, const TDoubleRect& s)
{
    if (s.IsEmpty()) {
        return;
    }
    if (r->IsEmpty()) {
        *r = s;
        return;
    }
    r->left = std::fmin(r->left, s.left);
    r->top = std::fmin(r->top, s.top);
    r->right = std::fmax(r->right, s.right);
    r->bottom = std::fmax(r->bottom, s.bottom);
}

// Narrows the range t0..t1 to where p * t <= q and returns false once it is empty. Negative p
// raises t0, positive p lowers t1. A line from x = -5 to 15 clipped to 0..10 passes (-20, -5),
// then (20, 15), leaving 0.25..0.75. The same t0 and t1 must be carried through the calls for one
// line.
bool ClipParameter(double* t0, double* t1, double p, double q)
{
    if (p == 0) {
        return q >= 0;
    }
    double r = q / p;
    if (p < 0) {
        if (r > *t1) {
            return false;
        }
        if (r > *t0) {
            *t0 = r;
        }
    } else {
        if (r < *t0) {
            return false;
        }
        if (r < *t1) {
            *t1 = r;
        }
    }
    return true;
}

namespace {

bool SamePoint(const TPoint& p, const TPoint& q)
{
    return p.x == q.x && p.y == q.y;
}

// Exact integer intersection for integer coordinates (any unit), rounded to
// the nearest unit, saturated.
int32_t IntersectIntegerLines(const TPoint& a, const TPoint& b, const TPoint& c, const TPoint& d, TPoint* out)
{
    // Shared end points come first, so they are returned unrounded and even collinear segments
    // that touch yield a point instead of the parallel status.
    if (SamePoint(a, c) || SamePoint(a, d)) {
        *out = a;
        return 0;
    }
    if (SamePoint(b, c) || SamePoint(b, d)) {
        *out = b;
        return 0;
    }
    int64_t rx = static_cast<int64_t>(b.x) - a.x;
    int64_t ry = static_cast<int64_t>(b.y) - a.y;
    int64_t sx = static_cast<int64_t>(d.x) - c.x;
    int64_t sy = static_cast<int64_t>(d.y) - c.y;
    // Coordinate differences can need 33 bits, so their products exceed 64. On a zero result out
    // is left unwritten.
    Int128 denominator = static_cast<Int128>(rx) * sy - static_cast<Int128>(ry) * sx;
    if (denominator == 0) {
        return kStatusParallelLines;
    }
    int64_t qx = static_cast<int64_t>(c.x) - a.x;
    int64_t qy = static_cast<int64_t>(c.y) - a.y;
    Int128 numerator = static_cast<Int128>(qx) * sy - static_cast<Int128>(qy) * sx;
    // Position along a-b, not limited to 0..1, so the infinite lines are intersected. For
    // (0,0)-(10,10) and (0,10)-(10,0) it is -100 / -200 = 0.5, giving (5,5).
    long double t = static_cast<long double>(numerator) / static_cast<long double>(denominator);
    long double x = a.x + t * rx;
    long double y = a.y + t * ry;
    out->x = RoundSaturate(static_cast<double>(x));
    out->y = RoundSaturate(static_cast<double>(y));
    return 0;
}

} // namespace

int32_t IntersectLines(const TPoint& a, const TPoint& b, const TPoint& c, const TPoint& d, TPoint* out)
{
    return IntersectIntegerLines(a, b, c, d, out);
}

int32_t IntersectLinesFixed(const TPoint& a, const TPoint& b, const TPoint& c, const TPoint& d, TPoint* out)
{
    return IntersectIntegerLines(a, b, c, d, out);
}

int32_t IntersectLines(const TDoublePoint& a, const TDoublePoint& b, const TDoublePoint& c, const TDoublePoint& d,
                       TDoublePoint* out)
{
    auto same = [](const TDoublePoint& p, const TDoublePoint& q) { return p.x == q.x && p.y == q.y; };
    if (same(a, c) || same(a, d)) {
        *out = a;
        return 0;
    }
    if (same(b, c) || same(b, d)) {
        *out = b;
        return 0;
    }
    double rx = b.x - a.x;
    double ry = b.y - a.y;
    double sx = d.x - c.x;
    double sy = d.y - c.y;
    double denominator = rx * sy - ry * sx;
    // Only an exact zero counts as parallel; nearly parallel lines give a point that may lie far
    // away.
    if (denominator == 0) {
        return kStatusParallelLines;
    }
    double t = ((c.x - a.x) * sy - (c.y - a.y) * sx) / denominator;
    out->x = a.x + t * rx;
    out->y = a.y + t * ry;
    return 0;
}

void SegmentLength(TDoubleSegment* segment, const TDoublePoint& p, const TDoublePoint& q)
{
    segment->start = p;
    segment->end = q;
    segment->length = std::hypot(q.x - p.x, q.y - p.y);
}

// Removes only the first element whose bytes all match, padding included, and returns the status
// of Remove, or 3 when nothing matches.
int32_t ArrayRemoveValue(TArray* array, const void* element)
{
    int32_t size = array->ElemSize();
    for (int32_t i = 0; i < array->Count(); ++i) {
        if (std::memcmp(array->At(i), element, static_cast<size_t>(size)) == 0) {
            return array->Remove(i, 1);
        }
    }
    return 3;
}

bool ArrayEquals(const TArray& a, const TArray& b)
{
    if (&a == &b) {
        return true;
    }
    if (a.ElemSize() != b.ElemSize() || a.Count() != b.Count()) {
        return false;
    }
    size_t bytes = static_cast<size_t>(a.Count()) * static_cast<size_t>(a.ElemSize());
    // Two empty arrays of equal element size are equal without reaching memcmp, which requires
    // valid pointers even for zero bytes.
    return bytes == 0 || std::memcmp(a.Data(), b.Data(), bytes) == 0;
}

// Grows only when the array is full; if that fails, its status is returned and Append is not
// called.
int32_t ArrayAppend(TArray* array, const void* element)
{
    if (array->Count() == array->Capacity()) {
        int32_t status = array->Grow(1);
        if (status != 0) {
            return status;
        }
    }
    return array->Append(element, 1);
}
