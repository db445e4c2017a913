#include "graphics/Geometry.h"

#include "base/Array.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr int64_t kMax = 0x7FFFFFFF;

// 64-bit reference of FixedMul: small magnitudes round, large ones truncate,
// the sign applied to the magnitude, the result saturated.
int64_t ReferenceMul(int32_t a, int32_t b)
{
    if (b == 0) {
        return 0;
    }
    if (b == 0x10000 || a == 0) {
        return a;
    }
    int64_t m = std::llabs(a);
    int64_t n = std::llabs(b);
    __extension__ unsigned __int128 p = static_cast<unsigned __int128>(m) * n;
    int64_t r = (m <= 46340 && n <= 46340) ? static_cast<int64_t>((p + 0x8000) >> 16) : static_cast<int64_t>(p >> 16);
    r = r > kMax ? kMax : r;
    return ((a < 0) != (b < 0)) ? -r : r;
}

int64_t ReferenceDiv(int32_t a, int32_t b)
{
    if (a == 0 || b == 0x10000) {
        return a;
    }
    bool negative = (a < 0) != (b < 0);
    if (b == 0) {
        return negative ? -kMax : kMax;
    }
    int64_t q = (std::llabs(a) << 16) / std::llabs(b);
    q = q > kMax ? kMax : q;
    return negative ? -q : q;
}

const int32_t kBoundaryValues[] = {0,          1,           -1,        0x8000,     -0x8000,     0xFFFF,
                                   0x10000,    -0x10000,    0x18000,   46340,      46341,       -46341,
                                   0x7FFFFFFF, -0x7FFFFFFF, INT32_MIN, 0x40000000, -0x40000000, 12345678};

} // namespace

TEST(Geometry, ScalarEdgeCases)
{
    EXPECT_EQ(FixedMul(0x18000, 0x18000), 0x24000);
    EXPECT_EQ(FixedMul(-0x10000, 0x20000), -0x20000);
    EXPECT_EQ(FixedDiv(0x10000, 0), 0x7FFFFFFF);
    EXPECT_EQ(FixedDiv(-0x10000, 0), -0x7FFFFFFF);
    EXPECT_EQ(FixedDiv(0x30000, 0x20000), 0x18000);
    EXPECT_EQ(DoubleToFixed(40000.0), 0x7FFFFFFF);
    EXPECT_EQ(DoubleToFixed(-40000.0), INT32_MIN);
    EXPECT_EQ(DoubleToFixed(std::nan("")), 0);
    EXPECT_EQ(DoubleToFixed(1.5), 0x18000);
    EXPECT_EQ(FixedAtan2(0x10000, 0x10000), 51472);
    TFixed s;
    TFixed c;
    FixedSinCos(0, &s, &c);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(c, 0x10000);
}

TEST(Geometry, RoundToIntHalfAwayFromZeroAndSaturates)
{
    struct Case {
        double in;
        int32_t out;
    } cases[] = {
        {0.5, 1},         {-0.5, -1},        {1.49, 1},          {-1.49, -1},
        {2.5, 3},         {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {std::numeric_limits<double>::infinity(), INT32_MAX},
        {std::nan(""), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(RoundToInt(c.in), c.out) << c.in;
    }
}

TEST(Geometry, MulAndDivMatch64BitReferenceOnBoundaryAndRandomInputs)
{
    for (int32_t a : kBoundaryValues) {
        for (int32_t b : kBoundaryValues) {
            EXPECT_EQ(FixedMul(a, b), ReferenceMul(a, b)) << a << " * " << b;
            EXPECT_EQ(FixedDiv(a, b), ReferenceDiv(a, b)) << a << " / " << b;
        }
    }
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        int32_t a = static_cast<int32_t>(random());
        int32_t b = static_cast<int32_t>(random()) >> (random() % 31);
        ASSERT_EQ(FixedMul(a, b), ReferenceMul(a, b)) << a << " * " << b;
        ASSERT_EQ(FixedDiv(a, b), ReferenceDiv(a, b)) << a << " / " << b;
    }
}

TEST(Geometry, SinCosWithinTwoUnitsForAnyAngle)
{
    std::mt19937 random(11);
    for (int i = 0; i < 100000; ++i) {
        TFixed angle = i < 50000 ? static_cast<TFixed>(random()) : static_cast<TFixed>(random() % 823550) - 411775;
        if (i == 0) {
            angle = INT32_MIN;
        } else if (i == 1) {
            angle = INT32_MAX;
        }
        // The angle's residue modulo the 16.16 period, which is what the
        // function reduces to.
        int64_t residue = angle % kFixedTwoPi;
        double radians = static_cast<double>(residue) / 65536.0;
        TFixed s;
        TFixed c;
        FixedSinCos(angle, &s, &c);
        ASSERT_NEAR(s, std::sin(radians) * 65536.0, 2.0) << angle;
        ASSERT_NEAR(c, std::cos(radians) * 65536.0, 2.0) << angle;
    }
}

TEST(Geometry, Atan2WithinTwoUnitsInEveryOctant)
{
    std::mt19937 random(13);
    for (int i = 0; i < 100000; ++i) {
        int32_t x = static_cast<int32_t>(random()) >> (random() % 31);
        int32_t y = static_cast<int32_t>(random()) >> (random() % 31);
        if (x == 0 && y == 0) {
            continue;
        }
        double expected = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 65536.0;
        ASSERT_NEAR(FixedAtan2(x, y), expected, 2.0) << x << "," << y;
    }
    EXPECT_EQ(FixedAtan2(0, 0), 0);
    EXPECT_EQ(FixedAtan2(-0x10000, 0), kFixedPi);
    EXPECT_EQ(FixedAtan2(0, 0x10000), kFixedHalfPi);
    EXPECT_EQ(FixedAtan2(0, -0x10000), -kFixedHalfPi);
    EXPECT_EQ(FixedAtan2(INT32_MIN, INT32_MIN), -(kFixedPi - kFixedQuarterPi));
}

TEST(Geometry, AngleDifferenceLengthPowAndSqrt)
{
    struct Case {
        TFixed a, b, diff;
    } cases[] = {{0, 0x10000, 0x10000},
                 {0, kFixedPi, kFixedPi},
                 {0, -kFixedPi, kFixedPi},
                 {kFixedPi, -kFixedPi + 10, 10 - 411774 + 2 * kFixedPi},
                 {INT32_MIN, INT32_MAX,
                  static_cast<TFixed>((int64_t{INT32_MAX} - INT32_MIN) % 411774 -
                                      ((int64_t{INT32_MAX} - INT32_MIN) % 411774 > kFixedPi ? 411774 : 0))}};
    for (const Case& c : cases) {
        TFixed d = AngleDifference(c.a, c.b);
        EXPECT_EQ(d, c.diff) << c.a << " " << c.b;
        EXPECT_GT(d, -kFixedPi);
        EXPECT_LE(d, kFixedPi);
    }
    EXPECT_EQ(VectorLength(3, 4), 5);
    EXPECT_EQ(VectorLength(INT32_MIN, INT32_MIN), 0x7FFFFFFF);
    EXPECT_EQ(VectorLength(-3, -4), 5);
    EXPECT_EQ(FixedPow(0x20000, 0x20000), 0x40000);
    EXPECT_EQ(FixedPow(0x40000, 0x8000), 0x20000);
    EXPECT_EQ(FixedPow(0x7FFFFFFF, 0x100000), 0x7FFFFFFF);
    EXPECT_EQ(FixedPow(-0x10000, 0x8000), 0); // NaN
    std::mt19937 random(17);
    for (int i = 0; i < 100000; ++i) {
        uint32_t n = random() >> (random() % 32);
        uint32_t r = IntSqrt(n);
        ASSERT_LE(uint64_t{r} * r, n);
        ASSERT_GT((uint64_t{r} + 1) * (r + 1), n);
    }
    EXPECT_EQ(IntSqrt(0xFFFFFFFFu), 65535u);
}

TEST(Geometry, ExpandRgb565ReplicatesBits)
{
    EXPECT_EQ(ExpandRgb565(0xFFFF), 0x00FFFFFFu);
    EXPECT_EQ(ExpandRgb565(0x0000), 0u);
    EXPECT_EQ(ExpandRgb565(0xF800), 0x00FF0000u);
    EXPECT_EQ(ExpandRgb565(0x07E0), 0x0000FF00u);
    EXPECT_EQ(ExpandRgb565(0x001F), 0x000000FFu);
    EXPECT_EQ(ExpandRgb565(0x8410), 0x00848284u);
}

TEST(Geometry, TransformOperations)
{
    TFixedTransform t;
    t.Rotate(0, 5);
    EXPECT_EQ(t.a, 0);
    EXPECT_EQ(t.b, 0x10000);
    EXPECT_EQ(t.c, -0x10000);
    EXPECT_EQ(t.d, 0);
    EXPECT_EQ(t.identity, 0);

    TFixedTransform half;
    half.Rotate(-3, 0);
    EXPECT_EQ(half.a, -0x10000);
    EXPECT_EQ(half.d, -0x10000);

    TFixedTransform none;
    none.Rotate(0, 0);
    none.Rotate(7, 0);
    none.Scale(0x10000, 0x10000);
    EXPECT_EQ(none.identity, 1);

    TFixedTransform diagonal;
    diagonal.Rotate(1, 1);
    EXPECT_NEAR(diagonal.a, 46341, 5); // cos and sin from an integer square root
    EXPECT_NEAR(diagonal.b, 46341, 5);

    TFixedTransform s;
    s.Scale(0x20000, 0x30000);
    s.Translate(0x10000, 0);
    TPoint p = TransformPoint(s, 10, 10);
    EXPECT_EQ(p.x, 21);
    EXPECT_EQ(p.y, 30);
    s.Translate(-0x10000, 0);
    TFixedTransform u;
    u.Set(0x20000, 0, 0, 0x30000, 0, 0);
    EXPECT_TRUE(TransformsEqual(s, u));

    // Saturation instead of wrapping.
    TFixedTransform big;
    big.Set(0x7FFFFFFF, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0);
    TPoint q = TransformPoint(big, 0x7FFFFFFF, INT32_MIN);
    EXPECT_EQ(q.x, 0x7FFFFFFF);
    EXPECT_EQ(q.y, -0x7FFFFFFF);
    big.Concat(big);
    EXPECT_EQ(big.a, 0x7FFFFFFF);
    EXPECT_EQ(big.e, 0x7FFFFFFF);
    TPoint r{0x7FFFFFFF, 0x7FFFFFFF};
    TransformPointFixed(big, &r);
    EXPECT_EQ(r.x, 0x7FFFFFFF);
}

TEST(Geometry, ConcatMatchesDoubleReference)
{
    std::mt19937 random(19);
    std::uniform_int_distribution<int32_t> value(-0x40000, 0x40000);
    for (int i = 0; i < 2000; ++i) {
        TFixedTransform t;
        TFixedTransform u;
        t.Set(value(random), value(random), value(random), value(random), value(random) * 64, value(random) * 64);
        u.Set(value(random), value(random), value(random), value(random), value(random) * 64, value(random) * 64);
        TAffineTransform dt = AffineFromFixed(t);
        AffineConcat(&dt, AffineFromFixed(u));
        t.Concat(u);
        ASSERT_NEAR(t.a, dt.a * 65536, 3);
        ASSERT_NEAR(t.b, dt.b * 65536, 3);
        ASSERT_NEAR(t.c, dt.c * 65536, 3);
        ASSERT_NEAR(t.d, dt.d * 65536, 3);
        ASSERT_NEAR(t.e, dt.e * 65536, 3);
        ASSERT_NEAR(t.f, dt.f * 65536, 3);
        int32_t x = value(random);
        int32_t y = value(random);
        TPoint p = TransformPoint(t, x, y);
        ASSERT_NEAR(p.x, (t.a * double(x) + t.c * double(y) + t.e) / 65536.0, 1.0);
        ASSERT_NEAR(p.y, (t.b * double(x) + t.d * double(y) + t.f) / 65536.0, 1.0);
    }
}

TEST(Geometry, TransformPoint26GridAndNonzero)
{
    TFixedTransform tiny;
    tiny.Set(0x100, 0, 0, 0x100, 0, 0); // 1/256
    struct Case {
        int32_t x, y;
        bool grid, nonzero;
        int32_t ox, oy;
    } cases[] = {
        {10, 3, false, true, 64, 0},     {-3, -10, false, true, 0, -64}, {10, 3, false, false, 0, 0},
        {0, 0, false, true, 0, 0},       {6400, 0, true, false, 0, 0},   {8192, 0, true, false, 64, 0},
        {6400, 6400, true, true, 64, 0},
    };
    for (const Case& c : cases) {
        TPoint p = TransformPoint26(tiny, c.x, c.y, c.grid, c.nonzero);
        EXPECT_EQ(p.x, c.ox) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.oy) << c.x << "," << c.y;
    }
}

TEST(Geometry, MapSegmentAndMapRect)
{
    TFixedTransform t;
    // (0,0)-(1,0) onto (2,2)-(2,4): scale 2, quarter turn, move.
    t.MapSegment({0, 0}, {0x10000, 0}, {0x20000, 0x20000}, {0x20000, 0x40000});
    TPoint p{0x10000, 0};
    TransformPointFixed(t, &p);
    EXPECT_NEAR(p.x, 0x20000, 2);
    EXPECT_NEAR(p.y, 0x40000, 2);
    TPoint start{0, 0};
    TransformPointFixed(t, &start);
    EXPECT_NEAR(start.x, 0x20000, 2);
    EXPECT_NEAR(start.y, 0x20000, 2);

    TFixedTransform m;
    m.MapRect({0x10000, 0x10000, 0x30000, 0x20000}, {0, 0, 0x40000, 0x40000});
    TPoint corner{0x30000, 0x20000};
    TransformPointFixed(m, &corner);
    EXPECT_EQ(corner.x, 0x40000);
    EXPECT_EQ(corner.y, 0x40000);

    TAffineTransform a = AffineMapRect({1, 1, 3, 1}, {0, 0, 4, 4});
    TDoublePoint q = AffineTransformPoint(a, {3, 1});
    EXPECT_DOUBLE_EQ(q.x, 4);
    EXPECT_DOUBLE_EQ(q.y, 0); // an empty side scales by 1.0

    TFixedTransform f;
    f.FromAffine(AffineFromFixed(m));
    EXPECT_TRUE(TransformsEqual(f, m));
}

TEST(Geometry, RectanglesAndClipping)
{
    TRect r{0, 0, 10, 10};
    IntersectRects(&r, {5, -5, 20, 8});
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 8);

    TDoubleRect u{};
    UnionRects(&u, {1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(u.left, 1);
    UnionRects(&u, {0, 3, 2, 9});
    EXPECT_DOUBLE_EQ(u.left, 0);
    EXPECT_DOUBLE_EQ(u.top, 2);
    EXPECT_DOUBLE_EQ(u.right, 3);
    EXPECT_DOUBLE_EQ(u.bottom, 9);
    UnionRects(&u, {5, 5, 5, 5});
    EXPECT_DOUBLE_EQ(u.right, 3);

    struct Case {
        double p, q;
        bool ok;
        double t0, t1;
    } cases[] = {{0, 1, true, 0, 1},   {0, -1, false, 0, 1},  {-2, -1, true, 0.5, 1},
                 {2, 1, true, 0, 0.5}, {-1, -2, false, 0, 1}, {1, -1, false, 0, 1}};
    for (const Case& c : cases) {
        double t0 = 0;
        double t1 = 1;
        EXPECT_EQ(ClipParameter(&t0, &t1, c.p, c.q), c.ok) << c.p << " " << c.q;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(t0, c.t0);
            EXPECT_DOUBLE_EQ(t1, c.t1);
        }
    }
}

TEST(Geometry, LineIntersections)
{
    TPoint out;
    EXPECT_EQ(IntersectLines(TPoint{0, 0}, TPoint{10, 10}, TPoint{0, 10}, TPoint{10, 0}, &out), 0);
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.y, 5);
    EXPECT_EQ(IntersectLines(TPoint{0, 0}, TPoint{10, 0}, TPoint{0, 5}, TPoint{10, 5}, &out), kStatusParallelLines);
    EXPECT_EQ(IntersectLines(TPoint{1, 2}, TPoint{10, 0}, TPoint{10, 0}, TPoint{10, 5}, &out), 0);
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(IntersectLinesFixed({0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, {0, 0x7FFFFFFF}, {0x7FFFFFFF, 0}, &out), 0);
    EXPECT_NEAR(out.x, 0x40000000, 1);
    TDoublePoint d;
    EXPECT_EQ(IntersectLines(TDoublePoint{0, 0}, TDoublePoint{2, 0}, TDoublePoint{1, -1}, TDoublePoint{1, 1}, &d), 0);
    EXPECT_DOUBLE_EQ(d.x, 1);
    EXPECT_DOUBLE_EQ(d.y, 0);
    EXPECT_EQ(IntersectLines(TDoublePoint{0, 0}, TDoublePoint{1, 1}, TDoublePoint{1, 0}, TDoublePoint{2, 1}, &d),
              kStatusParallelLines);
    TDoubleSegment s;
    SegmentLength(&s, {0, 0}, {3, 4});
    EXPECT_DOUBLE_EQ(s.length, 5);
    EXPECT_DOUBLE_EQ(s.end.y, 4);
}

TEST(Geometry, ArrayOperations)
{
    TArray a(4);
    TArray b(4);
    for (int32_t v : {1, 2, 3, 2}) {
        ASSERT_EQ(ArrayAppend(&a, &v), 0);
    }
    for (int32_t v : {1, 3, 2}) {
        ASSERT_EQ(ArrayAppend(&b, &v), 0);
    }
    EXPECT_TRUE(ArrayEquals(a, a));
    EXPECT_FALSE(ArrayEquals(a, b));
    int32_t two = 2;
    EXPECT_EQ(ArrayRemoveValue(&a, &two), 0);
    EXPECT_TRUE(ArrayEquals(a, b));
    int32_t nine = 9;
    EXPECT_EQ(ArrayRemoveValue(&a, &nine), 3);
    TArray c(2);
    EXPECT_FALSE(ArrayEquals(c, TArray(4)));
    EXPECT_TRUE(ArrayEquals(TArray(4), TArray(4)));
}
