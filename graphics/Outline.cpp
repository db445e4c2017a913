/*
 * Holds glyph outlines as flat point lists with contour ends, in integer form and in double form,
 * and measures, snaps, joins and flattens them. Points go in first, StartContour marks where one
 * contour stops and the next begins, and the last contour needs no stored end. Decompose checks
 * the ends, then replays the contours into a path sink; exact bounds and flattening are both sinks
 * fed that way. Flattening chains outline, flattener and either the caller's sink or a builder
 * that fills a new double path. The segment walker then steps over such a path forwards or
 * backwards, and integer results are clamped instead of wrapping.
 */
#include "graphics/Outline.h"

#include "OutlineDecompose.h"
#include "base/Status.h"
#include "graphics/BezierFlattener.h"

#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// The range is symmetric: -0x80000000 becomes -0x7FFFFFFF, so a clamped value can later be negated
// without overflow.
int32_t Saturate(int64_t v)
{
    if (v > 0x7FFFFFFF) {
        return 0x7FFFFFFF;
    }
    if (v < -0x7FFFFFFF) {
        return -0x7FFFFFFF;
    }
    return static_cast<int32_t>(v);
}

// Contour ends must increase strictly and stay below the point count.
int32_t ValidateEnds(const TArray& ends, int32_t pointCount)
{
    const int32_t* e = static_cast<const int32_t*>(ends.Data());
    // Starting from 0 makes the first end at least 1, so no contour is empty. With 10 points, ends
    // {4, 9} pass, while {4, 4} and {4, 10} fail. An empty list passes for any point count.
    int32_t previous = 0;
    for (int32_t i = 0; i < ends.Count(); ++i) {
        if (e[i] <= previous || e[i] >= pointCount) {
            return kStatusInvalidOutline;
        }
        previous = e[i];
    }
    return 0;
}

// Widens an integer box by the extrema of arcs whose controls leave it.
class TBoundsSink : public TPathSink {
public:
    // The box is the caller's and is changed in place. It must already hold the on-curve points,
    // because MoveTo and LineTo do not widen it.
    explicit TBoundsSink(TRect* box) : bounds(box) { }

    int32_t MoveTo(const TPoint& point) override
    {
        current = point;
        return 0;
    }
    int32_t LineTo(const TPoint& point) override
    {
        current = point;
        return 0;
    }
    int32_t ConicTo(const TPoint& control, const TPoint& end) override
    {
        // The arc starts where the previous segment stopped, so the points are gathered before
        // current moves on to the new end.
        TDoublePoint p[3] = {D(current), D(control), D(end)};
        current = end;
        // An arc lies within the hull of its points, so when the controls are in the box and the
        // ends are too, it cannot stick out and the subdivision is skipped.
        if (!Inside(p, 2)) {
            Widen(p, 2);
        }
        return 0;
    }
    int32_t CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end) override
    {
        TDoublePoint p[4] = {D(current), D(control1), D(control2), D(end)};
        current = end;
        if (!Inside(p, 3)) {
            Widen(p, 3);
        }
        return 0;
    }

private:
    static TDoublePoint D(const TPoint& p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

    // Tests just the inner controls, indices 1 to degree - 1. The ends are left to the caller,
    // which either knows they are in the box or includes them itself.
    bool Inside(const TDoublePoint* p, int32_t degree) const
    {
        for (int32_t i = 1; i < degree; ++i) {
            if (p[i].x < bounds->left || p[i].x > bounds->right || p[i].y < bounds->top || p[i].y > bounds->bottom) {
                return false;
            }
        }
        return true;
    }

    // If the points run one way on an axis, so does the curve, and its extremes on that axis are
    // its two ends. Both axes must qualify, though they may run in different directions, and equal
    // neighbours count for both.
    static bool Monotonic(const TDoublePoint* p, int32_t degree)
    {
        bool upX = true;
        bool downX = true;
        bool upY = true;
        bool downY = true;
        for (int32_t i = 0; i < degree; ++i) {
            upX = upX && p[i + 1].x >= p[i].x;
            downX = downX && p[i + 1].x <= p[i].x;
            upY = upY && p[i + 1].y >= p[i].y;
            downY = downY && p[i + 1].y <= p[i].y;
        }
        return (upX || downX) && (upY || downY);
    }

    // The point in whole 26.6 units (nearest), then outward to multiples of 64.
    void Include(double x, double y)
    {
        // Rounding to a whole unit first keeps tiny floating-point noise from claiming another
        // pixel: 128.0000001 becomes 128 and stays on that edge, where a direct ceil would give
        // 192. A value of 100 gives 64 on the low side and 128 on the high side.
        x = std::nearbyint(x);
        y = std::nearbyint(y);
        int64_t lx = static_cast<int64_t>(std::floor(x / 64.0)) * 64;
        int64_t hx = static_cast<int64_t>(std::ceil(x / 64.0)) * 64;
        int64_t ly = static_cast<int64_t>(std::floor(y / 64.0)) * 64;
        int64_t hy = static_cast<int64_t>(std::ceil(y / 64.0)) * 64;
        // A side moves outward or not at all, so points may be included in any order and more than
        // once.
        bounds->left = lx < bounds->left ? Saturate(lx) : bounds->left;
        bounds->right = hx > bounds->right ? Saturate(hx) : bounds->right;
        bounds->top = ly < bounds->top ? Saturate(ly) : bounds->top;
        bounds->bottom = hy > bounds->bottom ? Saturate(hy) : bounds->bottom;
    }

    // Halves the arc until each piece is inside the box, monotonic, or at the depth bound, and
    // includes the ends of the piece. For (0,0), (50,100), (100,0) the halves meet at (50,50) and
    // are monotonic, so a bottom of 0 grows to 64; the control itself would have pushed it to 128.
    void Widen(const TDoublePoint* p0, int32_t degree)
    {
        // At most one pending half per level; a piece still not monotonic
        // at the depth bound widens the box by its control box, which holds it.
        constexpr int32_t kMaxDepth = 20;
        // After a split at the last level up to 20 halves wait, one for each depth from 1 to 20,
        // with the next piece on top of them: 21 entries, which fit the 22 slots.
        struct TPiece {
            TDoublePoint p[4];
            int32_t depth;
        } stack[kMaxDepth + 2];
        int32_t top = 0;
        for (int32_t i = 0; i <= degree; ++i) {
            stack[0].p[i] = p0[i];
        }
        stack[0].depth = 0;
        while (top >= 0) {
            TPiece piece = stack[top--];
            // The box grows as pieces are handled, so a later piece may pass this test although
            // the whole arc failed it.
            if (Inside(piece.p, degree)) {
                // The piece lies in the hull of its points: its ends suffice.
                Include(piece.p[0].x, piece.p[0].y);
                Include(piece.p[degree].x, piece.p[degree].y);
                continue;
            }
            if (Monotonic(piece.p, degree)) {
                Include(piece.p[0].x, piece.p[0].y);
                Include(piece.p[degree].x, piece.p[degree].y);
                continue;
            }
            if (piece.depth >= kMaxDepth) {
                for (int32_t i = 0; i <= degree; ++i) {
                    Include(piece.p[i].x, piece.p[i].y);
                }
                continue;
            }
            TPiece a;
            TPiece b;
            a.depth = b.depth = piece.depth + 1;
            const TDoublePoint* p = piece.p;
            auto mid = [](const TDoublePoint& u, const TDoublePoint& v) {
                return TDoublePoint{(u.x + v.x) * 0.5, (u.y + v.y) * 0.5};
            };
            if (degree == 2) {
                // De Casteljau at the midpoint: m lies on the curve and is shared by both halves,
                // so no gap opens between them.
                TDoublePoint l = mid(p[0], p[1]);
                TDoublePoint r = mid(p[1], p[2]);
                TDoublePoint m = mid(l, r);
                a.p[0] = p[0], a.p[1] = l, a.p[2] = m;
                b.p[0] = m, b.p[1] = r, b.p[2] = p[2];
            } else {
                // The cubic takes three rounds of midpoints. The left half keeps the first
                // midpoint of each round and the right half the last, which leaves the points of
                // both halves in curve order.
                TDoublePoint l = mid(p[0], p[1]);
                TDoublePoint c = mid(p[1], p[2]);
                TDoublePoint r = mid(p[2], p[3]);
                TDoublePoint lc = mid(l, c);
                TDoublePoint cr = mid(c, r);
                TDoublePoint m = mid(lc, cr);
                a.p[0] = p[0], a.p[1] = l, a.p[2] = lc, a.p[3] = m;
                b.p[0] = m, b.p[1] = cr, b.p[2] = r, b.p[3] = p[3];
            }
            // The first half goes on top, so it and its own pieces are finished before the second
            // half is looked at.
            stack[++top] = b;
            stack[++top] = a;
        }
    }

    TRect* bounds;
    // End point of the segment received last, which is the start of the next arc.
    TPoint current;
};

} // namespace

// ---------------------------------------------------------------------------
// TOutline

TOutline::TOutline() : points(sizeof(TOutlinePoint)), contourEnds(sizeof(int32_t)), contourFlags(sizeof(int32_t))
{
}

int32_t TOutline::AddPoint(int32_t x, int32_t y, int32_t kind)
{
    TOutlinePoint p;
    p.x = x;
    p.y = y;
    p.kind = kind;
    return points.Append(&p, 1);
}

// Takes totals, not increments: Grow is given just the shortfall against the present capacity.
// Contour flags are not reserved. A contourCount of 0 or 1 asks for no room for ends.
int32_t TOutline::Reserve(int32_t pointCount, int32_t contourCount)
{
    if (pointCount > points.Capacity()) {
        int32_t status = points.Grow(pointCount - points.Capacity());
        if (status != 0) {
            return status;
        }
    }
    // Every contour but the last has an end.
    if (contourCount - 1 > contourEnds.Capacity()) {
        return contourEnds.Grow(contourCount - 1 - contourEnds.Capacity());
    }
    return 0;
}

// Records the present point count as the end of the contour before it. On an empty outline there
// is nothing to end, so the first call does nothing. Points must be added between two calls and
// after the last one, or the repeated or final end fails Validate.
int32_t TOutline::StartContour()
{
    if (points.Count() == 0) {
        return 0;
    }
    int32_t end = points.Count();
    return contourEnds.Append(&end, 1);
}

void TOutline::Clear()
{
    // Empty lists are left alone: glyph paths clear their scratch outlines
    // for every glyph, most of them without contour flags.
    if (points.Count() > 0) {
        points.Remove(0, points.Count());
    }
    if (contourEnds.Count() > 0) {
        contourEnds.Remove(0, contourEnds.Count());
    }
    if (contourFlags.Count() > 0) {
        contourFlags.Remove(0, contourFlags.Count());
    }
}

// The unnamed argument has no effect. The last contour has no stored end, hence the + 1: ends {4,
// 9} mean three contours, while no ends and some points mean one.
int32_t TOutline::ContourCount(int32_t) const
{
    return points.Count() == 0 ? 0 : contourEnds.Count() + 1;
}

// Gives a half-open range. With 12 points and ends {4, 9}, contour 1 is points 4 to 8 and contour
// 2 is points 9 to 11. The index must be below ContourCount, and the ends are used unchecked. The
// pointers go straight into the point list, so adding points may invalidate them.
void TOutline::ContourPoints(int32_t index, const TOutlinePoint** first, const TOutlinePoint** end) const
{
    const int32_t* e = static_cast<const int32_t*>(contourEnds.Data());
    int32_t from = index == 0 ? 0 : e[index - 1];
    int32_t to = index < contourEnds.Count() ? e[index] : points.Count();
    *first = Points() + from;
    *end = Points() + to;
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The box two point records a step, each record whole in one half of a
// register (its x and y in lanes 1 and 2): both rasterizers take the box
// of every glyph they render, and on small glyphs the scalar loop was a
// fifth of the time outside the scan itself.
__attribute__((target("avx2"))) TRect ControlBoxWide(const TOutlinePoint* p, int32_t n)
{
    // Both halves start as the first point, so n must be at least 1. That point is met again in
    // the loop, which does not alter a minimum or maximum.
    const __m256i first = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    __m256i low = first;
    __m256i high = first;
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        low = _mm256_min_epi32(low, v);
        high = _mm256_max_epi32(high, v);
    }
    // Folds the two halves into one record. Lanes other than 1 and 2 hold a meaningless minimum
    // and maximum of the other fields and are dropped when the box is read out.
    __m128i low4 = _mm_min_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    __m128i high4 = _mm_max_epi32(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
    // An odd count leaves one record, which is loaded alone because a full step would read past
    // the list. With n = 5 the loop covers 0 to 3 and this takes 4.
    if (i < n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        low4 = _mm_min_epi32(low4, v);
        high4 = _mm_max_epi32(high4, v);
    }
    TRect b{_mm_extract_epi32(low4, 1), _mm_extract_epi32(low4, 2), _mm_extract_epi32(high4, 1),
            _mm_extract_epi32(high4, 2)};
    // Clears the upper register halves, since mixing them with later SSE code can be slow on some
    // processors.
    _mm256_zeroupper();
    return b;
}

bool MachineHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

} // namespace
#endif

// Covers the controls as well as the on-curve points, so it may be larger than the drawn shape but
// not smaller. An empty outline gives a zero box and false.
bool TOutline::ControlBox(TRect* box) const
{
    int32_t n = points.Count();
    if (n == 0) {
        *box = TRect{};
        return false;
    }
    const TOutlinePoint* p = Points();
#if defined(__x86_64__) || defined(__i386__)
    // Asked once, on the first call that has points, and kept for the life of the process. The
    // scalar loop below gives the same box on machines without AVX2.
    static const bool wide = MachineHasAvx2();
    if (wide) {
        *box = ControlBoxWide(p, n);
        return true;
    }
#endif
    TRect b{p[0].x, p[0].y, p[0].x, p[0].y};
    for (int32_t i = 1; i < n; ++i) {
        b.left = p[i].x < b.left ? p[i].x : b.left;
        b.right = p[i].x > b.right ? p[i].x : b.right;
        b.top = p[i].y < b.top ? p[i].y : b.top;
        b.bottom = p[i].y > b.bottom ? p[i].y : b.bottom;
    }
    *box = b;
    return true;
}

int32_t TOutline::Validate() const
{
    return ValidateEnds(contourEnds, points.Count());
}

void TOutline::Transform(const TFixedTransform& t)
{
    if (t.identity) {
        return;
    }
    TOutlinePoint* p = Points();
    for (int32_t i = 0; i < points.Count(); ++i) {
        TPoint q = TransformPoint(t, p[i].x, p[i].y);
        p[i].x = q.x;
        p[i].y = q.y;
    }
}

void TOutline::Translate(int32_t dx, int32_t dy)
{
    if (dx == 0 && dy == 0) {
        return;
    }
    TOutlinePoint* p = Points();
    for (int32_t i = 0; i < points.Count(); ++i) {
        // The sum is formed in 64 bits, so a far point sticks at the limit instead of wrapping to
        // the other side.
        p[i].x = Saturate(static_cast<int64_t>(p[i].x) + dx);
        p[i].y = Saturate(static_cast<int64_t>(p[i].y) + dy);
    }
}

// Joins the other outline's contours behind this one's, shifting their ends by the points already
// here. With 5 points in one contour here, and 7 points with ends {3} there, the ends become {5,
// 8} over 12 points.
int32_t TOutline::Append(const TOutline& other)
{
    if (other.points.Count() == 0) {
        return 0;
    }
    int32_t base = points.Count();
    int32_t oldContours = ContourCount();
    // The flag list is either empty or brought to one entry per contour. If neither outline has
    // flags it stays empty; if one has them, zeros stand in for the other's missing entries.
    bool flags = contourFlags.Count() > 0 || other.contourFlags.Count() > 0;
    int32_t status = 0;
    if (flags) {
        // Pad this outline's flags to one per contour before adding the other's.
        int32_t zero = 0;
        while (status == 0 && contourFlags.Count() < oldContours) {
            status = contourFlags.Append(&zero, 1);
        }
    }
    // What was the last contour here had no stored end; now that contours follow it, it needs one.
    // An empty outline has no such contour, and an end of 0 would fail Validate.
    if (status == 0 && base > 0) {
        status = contourEnds.Append(&base, 1);
    }
    const int32_t* e = static_cast<const int32_t*>(other.contourEnds.Data());
    for (int32_t i = 0; status == 0 && i < other.contourEnds.Count(); ++i) {
        int32_t end = e[i] + base;
        status = contourEnds.Append(&end, 1);
    }
    if (status == 0) {
        status = points.Append(other.points.Data(), other.points.Count());
    }
    if (status == 0 && flags) {
        int32_t zero = 0;
        const int32_t* f = static_cast<const int32_t*>(other.contourFlags.Data());
        for (int32_t i = 0; status == 0 && i < other.ContourCount(); ++i) {
            status = contourFlags.Append(i < other.contourFlags.Count() ? &f[i] : &zero, 1);
        }
    }
    return status;
}

// Replaces the contents, and a failure leaves this outline empty and not half copied.
int32_t TOutline::Copy(const TOutline& other)
{
    // Without this test Clear would wipe the source before it was read.
    if (&other == this) {
        return 0;
    }
    Clear();
    int32_t status = points.Append(other.points.Data(), other.points.Count());
    if (status == 0) {
        status = contourEnds.Append(other.contourEnds.Data(), other.contourEnds.Count());
    }
    if (status == 0) {
        status = contourFlags.Append(other.contourFlags.Data(), other.contourFlags.Count());
    }
    if (status != 0) {
        Clear();
    }
    return status;
}

// Copies the outline, moves it by dx and dy, then changes its coordinates from 6 fraction bits to
// the given number. The offset is added before scaling, so it is in the source's units.
int32_t TOutline::ConvertFrom(const TOutline& other, int32_t dx, int32_t dy, int32_t bits)
{
    int32_t status = Copy(other);
    if (status != 0) {
        return status;
    }
    int32_t shift = 6 - bits;
    TOutlinePoint* p = Points();
    for (int32_t i = 0; i < points.Count(); ++i) {
        int64_t x = static_cast<int64_t>(p[i].x) + dx;
        int64_t y = static_cast<int64_t>(p[i].y) + dy;
        // The right shift rounds towards negative infinity: with bits = 0, 130 becomes 2 and -1
        // becomes -1. With bits = 10 the shift is -4 and values are multiplied by 16; multiplying
        // keeps the sign handling plain for negative values.
        if (shift > 0) {
            x >>= shift;
            y >>= shift;
        } else if (shift < 0) {
            x *= int64_t{1} << (-shift < 32 ? -shift : 32);
            y *= int64_t{1} << (-shift < 32 ? -shift : 32);
        }
        p[i].x = Saturate(x);
        p[i].y = Saturate(y);
    }
    return 0;
}

// Rounds coordinates to multiples of 64, one group of contours at a time. groupEnds holds contour
// indices, each one past the last contour of its group; values beyond the contour count are cut to
// it, and a group that adds no contours is skipped. Contours after the last group stay as they
// are.
int32_t TOutline::SnapParts(const int32_t* groupEnds, int32_t groupCount)
{
    // ContourPoints trusts the stored ends, and the loops below write through indices taken from
    // them, so bad ends must be refused first.
    int32_t status = Validate();
    if (status != 0) {
        return status;
    }
    int32_t contours = ContourCount();
    int32_t firstContour = 0;
    TOutlinePoint* all = Points();
    for (int32_t g = 0; g < groupCount; ++g) {
        int32_t lastContour = groupEnds[g] < contours ? groupEnds[g] : contours;
        if (lastContour <= firstContour) {
            continue;
        }
        const TOutlinePoint* first;
        const TOutlinePoint* end;
        ContourPoints(firstContour, &first, &end);
        const TOutlinePoint* groupEnd;
        // Contours lie one after another in the list, so a group is one run of points, from the
        // start of its first contour to the end of its last. Here end merely receives a value that
        // is not used.
        ContourPoints(lastContour - 1, &end, &groupEnd);
        int32_t from = static_cast<int32_t>(first - all);
        int32_t to = static_cast<int32_t>(groupEnd - all);
        if (to > from) {
            int64_t left = all[from].x, right = left, top = all[from].y, bottom = top;
            for (int32_t i = from; i < to; ++i) {
                left = all[i].x < left ? all[i].x : left;
                right = all[i].x > right ? all[i].x : right;
                top = all[i].y < top ? all[i].y : top;
                bottom = all[i].y > bottom ? all[i].y : bottom;
            }
            int64_t midX = (left + right) / 2;
            int64_t midY = (top + bottom) / 2;
            for (int32_t i = from; i < to; ++i) {
                int64_t x = all[i].x;
                int64_t y = all[i].y;
                // Sends exact halves away from the middle of the group. For x from 32 to 160 the
                // middle is 96: 32 drops to 31 and rounds to 0, while 160 rounds up to 192.
                // Without the step 32 would round to 64 and the group would become narrower.
                // Values that are not exact halves round as usual.
                if (x <= midX) {
                    --x;
                }
                if (y <= midY) {
                    --y;
                }
                all[i].x = Saturate((x + 32) & ~int64_t{63});
                all[i].y = Saturate((y + 32) & ~int64_t{63});
            }
        }
        firstContour = lastContour;
    }
    return 0;
}

// Replays the contours in stored order. A null offset means none, and the first non-zero status
// from a contour ends the walk and is returned, so a sink can stop it early.
int32_t TOutline::Decompose(TPathSink* sink, const TPoint* offset, bool close) const
{
    int32_t status = Validate();
    if (status != 0) {
        return status;
    }
    int32_t dx = offset ? offset->x : 0;
    int32_t dy = offset ? offset->y : 0;
    for (int32_t c = 0; c < ContourCount(); ++c) {
        const TOutlinePoint* first;
        const TOutlinePoint* end;
        ContourPoints(c, &first, &end);
        int32_t n = static_cast<int32_t>(end - first);
        auto at = [first, dx, dy](int32_t i) {
            return TPoint{Saturate(static_cast<int64_t>(first[i].x) + dx),
                          Saturate(static_cast<int64_t>(first[i].y) + dy)};
        };
        auto kind = [first](int32_t i) { return first[i].kind; };
        status = DecomposeContour<TPoint>(sink, n, at, kind, close);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

// The control box in whole pixels after the offset, rounded outward: a left of 70 gives 1, and a
// right of 130 gives (130 + 63) >> 6 = 3. The right and bottom are thus exclusive pixel edges.
bool TOutline::PixelControlBox(TRect* box, const TPoint* offset) const
{
    TRect b;
    if (!ControlBox(&b)) {
        *box = TRect{};
        return false;
    }
    int64_t dx = offset ? offset->x : 0;
    int64_t dy = offset ? offset->y : 0;
    box->left = Saturate((b.left + dx) >> 6);
    box->top = Saturate((b.top + dy) >> 6);
    box->right = Saturate((b.right + dx + 63) >> 6);
    box->bottom = Saturate((b.bottom + dy + 63) >> 6);
    return true;
}

// Starts from the box of the on-curve points and walks the arcs just when a control lies outside
// it. The extremes are on-curve points too, so an arc may reach beyond them. Neither result is
// written if validation or the walk fails; an outline without points gives a zero box and
// kStatusNotFound.
int32_t TOutline::ExactBounds(TRect* box, TOutlineExtremes* extremes) const
{
    int32_t status = Validate();
    if (status != 0) {
        return status;
    }
    int32_t n = points.Count();
    if (n == 0) {
        *box = TRect{};
        return kStatusNotFound;
    }
    const TOutlinePoint* p = Points();
    bool found = false;
    TRect b{};
    TOutlineExtremes x{};
    bool controlOutside = false;
    for (int32_t i = 0; i < n; ++i) {
        if (p[i].kind != kOutlineOnCurve) {
            continue;
        }
        TPoint q{p[i].x, p[i].y};
        if (!found) {
            b = TRect{q.x, q.y, q.x, q.y};
            x = TOutlineExtremes{q, q, q, q};
            found = true;
            continue;
        }
        // Strict comparisons keep the first point in list order when several share an extreme.
        if (q.x < b.left) {
            b.left = q.x;
            x.left = q;
        }
        if (q.x > b.right) {
            b.right = q.x;
            x.right = q;
        }
        if (q.y < b.top) {
            b.top = q.y;
            x.top = q;
        }
        if (q.y > b.bottom) {
            b.bottom = q.y;
            x.bottom = q;
        }
    }
    if (!found) {
        // Only controls: every arc is tested against an empty box.
        b = TRect{p[0].x, p[0].y, p[0].x, p[0].y};
    }
    // Without extremes the box is rounded out to whole pixels before the controls are tested. A
    // right of 100 becomes 128, so a control at 120 no longer forces a walk, and its arc could not
    // have moved the rounded edge anyway. With extremes the unrounded box is kept for the test,
    // and just the sides that an arc widens land on multiples of 64.
    if (!extremes) {
        b.left = Saturate(static_cast<int64_t>(b.left) & ~int64_t{63});
        b.top = Saturate(static_cast<int64_t>(b.top) & ~int64_t{63});
        b.right = Saturate((static_cast<int64_t>(b.right) + 63) & ~int64_t{63});
        b.bottom = Saturate((static_cast<int64_t>(b.bottom) + 63) & ~int64_t{63});
    }
    for (int32_t i = 0; i < n; ++i) {
        if (p[i].kind != kOutlineOnCurve &&
            (p[i].x < b.left || p[i].x > b.right || p[i].y < b.top || p[i].y > b.bottom)) {
            controlOutside = true;
            break;
        }
    }
    if (controlOutside) {
        TBoundsSink sink(&b);
        // The sink shares b, so the widened sides are in place when the walk returns. No offset is
        // given, because b is in the outline's own coordinates.
        status = Decompose(&sink, nullptr, false);
        if (status != 0) {
            return status;
        }
    }
    *box = b;
    if (extremes) {
        *extremes = x;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// TDoublePath

TDoublePath::TDoublePath() : points(sizeof(TDoublePathPoint)), contourEnds(sizeof(int32_t))
{
}

// NaN and infinities are refused at the door, before they can reach the length and curve
// arithmetic done on stored points.
int32_t TDoublePath::AddPoint(double x, double y, int32_t kind)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return kStatusInvalidArgument;
    }
    TDoublePathPoint p;
    p.x = x;
    p.y = y;
    p.kind = kind;
    return points.Append(&p, 1);
}

// Same convention as the integer outline: the end of the previous contour is stored, and nothing
// is stored while the path is empty.
int32_t TDoublePath::StartContour()
{
    if (points.Count() == 0) {
        return 0;
    }
    int32_t end = points.Count();
    return contourEnds.Append(&end, 1);
}

int32_t TDoublePath::ContourCount() const
{
    return points.Count() == 0 ? 0 : contourEnds.Count() + 1;
}

void TDoublePath::ContourPoints(int32_t index, const TDoublePathPoint** first, const TDoublePathPoint** end) const
{
    const int32_t* e = static_cast<const int32_t*>(contourEnds.Data());
    int32_t from = index == 0 ? 0 : e[index - 1];
    int32_t to = index < contourEnds.Count() ? e[index] : points.Count();
    *first = Points() + from;
    *end = Points() + to;
}

int32_t TDoublePath::Validate() const
{
    return ValidateEnds(contourEnds, points.Count());
}

// The double counterpart of the outline walk; the offset is added without clamping.
int32_t TDoublePath::Decompose(TDoublePathSink* sink, const TDoublePoint* offset, bool close) const
{
    int32_t status = Validate();
    if (status != 0) {
        return status;
    }
    double dx = offset ? offset->x : 0;
    double dy = offset ? offset->y : 0;
    for (int32_t c = 0; c < ContourCount(); ++c) {
        const TDoublePathPoint* first;
        const TDoublePathPoint* end;
        ContourPoints(c, &first, &end);
        int32_t n = static_cast<int32_t>(end - first);
        auto at = [first, dx, dy](int32_t i) { return TDoublePoint{first[i].x + dx, first[i].y + dy}; };
        auto kind = [first](int32_t i) { return first[i].kind; };
        status = DecomposeContour<TDoublePoint>(sink, n, at, kind, close);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

// Drops 10 fraction bits, turning 16.16 into 26.6, and rounds to nearest with halves going up:
// 1536 is 1.5 units and becomes 2, -1536 becomes -1. The 64-bit sum keeps the added 512 from
// overflowing near the limit.
int32_t PathAppendPoint26(TOutline* path, const TPoint& point, int32_t kind)
{
    return path->AddPoint(Saturate((static_cast<int64_t>(point.x) + 512) >> 10),
                          Saturate((static_cast<int64_t>(point.y) + 512) >> 10), kind);
}

// ---------------------------------------------------------------------------
// Flattening

int32_t TPathBuildingSink::MoveTo(const TDoublePoint& point)
{
    // The previous contour must be ended before the new point is added, or that point would be
    // counted as part of it.
    int32_t status = path->StartContour();
    return status != 0 ? status : path->AddPoint(point.x, point.y, kOutlineOnCurve);
}

int32_t TPathBuildingSink::LineTo(const TDoublePoint& point)
{
    return path->AddPoint(point.x, point.y, kOutlineOnCurve);
}

// The builder stores straight segments, so curves have to be flattened before they reach it; an
// arc arriving here is an error that stops the walk.
int32_t TPathBuildingSink::ConicTo(const TDoublePoint&, const TDoublePoint&)
{
    return kStatusInvalidArgument;
}

int32_t TPathBuildingSink::CubicTo(const TDoublePoint&, const TDoublePoint&, const TDoublePoint&)
{
    return kStatusInvalidArgument;
}

namespace {

// Lower limit for the flattening tolerance. Zero, negative and NaN tolerances are raised to it
// too.
constexpr double kMinimumTolerance = 1.0 / 65536.0;

// Runs the flattening into the caller's sink if there is one, and then leaves result untouched.
// Otherwise it builds a new path, which the caller owns and must delete; if the run fails, the
// partial path is deleted and result is set to null.
template <typename Run>
int32_t FlattenInto(TDoublePathSink* target, TDoublePath** result, Run run)
{
    if (target) {
        return run(target);
    }
    TDoublePath* path = new TDoublePath();
    if (!path) {
        *result = nullptr;
        return kStatusOutOfMemory;
    }
    TPathBuildingSink builder(path);
    int32_t status = run(&builder);
    if (status != 0) {
        delete path;
        path = nullptr;
    }
    *result = path;
    return status;
}

} // namespace

int32_t FlattenOutline(const TOutline& outline, bool pixelInput, bool close, double tolerance, TDoublePathSink* target,
                       TDoublePath** result)
{
    // NaN needs its own test because it compares false with everything and would slip past the
    // less-than.
    double t = tolerance < kMinimumTolerance || std::isnan(tolerance) ? kMinimumTolerance : tolerance;
    return FlattenInto(target, result, [&](TDoublePathSink* sink) {
        // Input in 26.6 units is scaled by 1/64, so the result is in pixels either way: 96 comes
        // out as 1.5. Pixel input passes at scale 1.
        TBezierFlattener flattener(sink, pixelInput ? 1.0 : 1.0 / 64.0, t);
        return outline.Decompose(&flattener, nullptr, close);
    });
}

int32_t FlattenPath(const TDoublePath& path, bool close, double tolerance, TDoublePathSink* target,
                    TDoublePath** result)
{
    double t = tolerance < kMinimumTolerance || std::isnan(tolerance) ? kMinimumTolerance : tolerance;
    return FlattenInto(target, result, [&](TDoublePathSink* sink) {
        TBezierFlattenerD flattener(sink, t);
        return path.Decompose(&flattener, nullptr, close);
    });
}

// ---------------------------------------------------------------------------
// Rounded corners

int32_t AppendRoundedCorner(TOutline* outline, const TPoint& centre, int32_t radius, TFixed incoming, TFixed outgoing)
{
    TFixed angle = AngleDifference(incoming, outgoing);
    if (angle > -2 && angle < 2) {
        return 0;
    }
    double total = angle / 65536.0;
    int32_t magnitude = angle < 0 ? -angle : angle;
    int32_t pieces;
    double factor;
    if (magnitude == kFixedHalfPi) {
        pieces = 1;
        // Control distance for a quarter circle of radius 1, about 0.5523; the general formula
        // below gives nearly the same value.
        factor = 36195.0 / 65536.0;
    } else {
        // Keeps each piece to about a quarter turn. Subtracting 2 absorbs rounding in the angle:
        // kFixedHalfPi + 1 still makes one piece, and kFixedHalfPi + 2 makes two.
        pieces = (magnitude - 2) / kFixedHalfPi + 1;
        double piece = std::fabs(total) / pieces;
        // Equals 4/3 of the tangent of a quarter of the piece's angle. The early return for tiny
        // turns keeps piece above zero, so the sine is not zero here.
        factor = 4.0 * (1.0 - std::cos(piece / 2)) / (3.0 * std::sin(piece / 2));
    }
    // The arc runs from the normal of the incoming direction to that of the
    // outgoing one, on the outside of the turn.
    double side = angle > 0 ? -1.0 : 1.0;
    double start = incoming / 65536.0 + side * std::numbers::pi / 2;
    double step = total / pieces;
    double r = radius;
    auto point = [&](double a) { return TDoublePoint{centre.x + r * std::cos(a), centre.y + r * std::sin(a)}; };
    int32_t status = 0;
    for (int32_t i = 0; status == 0 && i < pieces; ++i) {
        double a0 = start + i * step;
        double a1 = a0 + step;
        TDoublePoint p0 = point(a0);
        TDoublePoint p1 = point(a1);
        // The controls lie on the tangents at the two ends, and the sign makes them follow the
        // direction of the turn. With radius 64, incoming 0 and a positive quarter turn, k is
        // about 35.3: the arc starts at (0, -64) from the centre, has controls near (35, -64) and
        // (64, -35), and ends at (64, 0).
        double k = factor * r * (step > 0 ? 1 : -1);
        TDoublePoint c1{p0.x - k * std::sin(a0), p0.y + k * std::cos(a0)};
        TDoublePoint c2{p1.x + k * std::sin(a1), p1.y - k * std::cos(a1)};
        status = outline->AddPoint(RoundToInt(c1.x), RoundToInt(c1.y), kOutlineCubic);
        if (status == 0) {
            status = outline->AddPoint(RoundToInt(c2.x), RoundToInt(c2.y), kOutlineCubic);
        }
        if (status == 0) {
            status = outline->AddPoint(RoundToInt(p1.x), RoundToInt(p1.y), kOutlineOnCurve);
        }
    }
    return status;
}

// ---------------------------------------------------------------------------
// Segment walker

TSegmentWalker::TSegmentWalker(const TDoublePath& walked) : path(walked)
{
}

// Loads the segment from pointIndex to pointIndex + 1, so both must lie in the contour. No segment
// from the last point back to the first is made up; a closed contour must repeat its first point.
void TSegmentWalker::Measure()
{
    const TDoublePathPoint& a = contourPoints[pointIndex];
    const TDoublePathPoint& b = contourPoints[pointIndex + 1];
    current = {a.x, a.y};
    next = {b.x, b.y};
    length = std::hypot(b.x - a.x, b.y - a.y);
}

// Returns whether the contour has a segment at all. Entered at the end, a one-point contour leaves
// pointIndex at -1, which Previous takes as a sign to go on to the contour before it.
bool TSegmentWalker::EnterContour(int32_t index, bool atEnd)
{
    contour = index;
    const TDoublePathPoint* end;
    path.ContourPoints(index, &contourPoints, &end);
    contourPointCount = static_cast<int32_t>(end - contourPoints);
    pointIndex = atEnd ? contourPointCount - 2 : 0;
    return contourPointCount >= 2;
}

bool TSegmentWalker::Start()
{
    // Broken contour ends make the path count as empty, so the walk finds nothing and does not
    // read out of range.
    contourCount = path.Validate() == 0 ? path.ContourCount() : 0;
    contour = -1;
    current = next = TDoublePoint{};
    length = 0;
    for (int32_t c = 0; c < contourCount; ++c) {
        if (EnterContour(c, false)) {
            // One before the first segment, because Next advances before it measures. Going
            // through Next also skips zero-length segments at the start.
            pointIndex = -1;
            return Next();
        }
    }
    return false;
}

bool TSegmentWalker::Next()
{
    // No contour has been entered yet, or the path had none.
    if (contour < 0) {
        return false;
    }
    for (;;) {
        ++pointIndex;
        // A loop and not a single test, since several contours in a row may have too few points
        // for a segment.
        while (pointIndex + 1 >= contourPointCount) {
            if (contour + 1 >= contourCount) {
                // Stays on the last segment, so another Next fails again and Previous goes to the
                // segment before it.
                pointIndex = contourPointCount > 1 ? contourPointCount - 2 : 0;
                return false;
            }
            EnterContour(contour + 1, false);
        }
        Measure();
        // Zero-length segments carry no direction: they are skipped.
        if (length > 0) {
            return true;
        }
    }
}

// Mirror of Next: steps back across contour starts, entering each earlier contour at its last
// segment, and passes over zero-length segments in the same way.
bool TSegmentWalker::Previous()
{
    if (contour < 0) {
        return false;
    }
    for (;;) {
        --pointIndex;
        while (pointIndex < 0) {
            if (contour == 0) {
                pointIndex = 0;
                return false;
            }
            EnterContour(contour - 1, true);
        }
        Measure();
        if (length > 0) {
            return true;
        }
    }
}

// Places the walker on the last segment that has a length. It repeats the validation and count, so
// it can be called without Start.
bool TSegmentWalker::Last()
{
    contourCount = path.Validate() == 0 ? path.ContourCount() : 0;
    for (int32_t c = contourCount - 1; c >= 0; --c) {
        if (EnterContour(c, true)) {
            // One past the last segment, since Previous steps back before it measures: with 5
            // points it begins at 4 and measures segment 3.
            pointIndex = contourPointCount - 1;
            return Previous();
        }
    }
    // Marks the walker as having no position, which makes Next and Previous return false.
    contour = -1;
    return false;
}
