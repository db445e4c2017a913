// The contour walk shared by the outline decomposition and the scan
// converters: one contour's point records become MoveTo, LineTo, ConicTo and
// CubicTo calls with implied on-curve points between quadratic controls.
#pragma once

#include "graphics/Outline.h"

#include <cstdint>

template <typename Point>
struct TDecomposeTraits;

template <>
struct TDecomposeTraits<TPoint> {
    // Midpoints truncate toward zero, as integer outline consumers expect.
    static TPoint Mid(const TPoint& a, const TPoint& b)
    {
        return {static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) / 2),
                static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) / 2)};
    }
    static bool Same(const TPoint& a, const TPoint& b) { return a.x == b.x && a.y == b.y; }
};

template <>
struct TDecomposeTraits<TDoublePoint> {
    static TDoublePoint Mid(const TDoublePoint& a, const TDoublePoint& b)
    {
        return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
    }
    static bool Same(const TDoublePoint& a, const TDoublePoint& b) { return a.x == b.x && a.y == b.y; }
};

// One contour of n points (n >= 1) into the sink. at(i) gives point i with
// the offset applied, kind(i) its kind.
template <typename Point, typename Sink, typename At, typename Kind>
int32_t DecomposeContour(Sink* sink, int32_t n, At at, Kind kind, bool close)
{
    using Traits = TDecomposeTraits<Point>;
    int32_t limit = n - 1;
    int32_t index = 0;
    Point start = at(0);
    if (kind(0) == kOutlineCubic) {
        return kStatusInvalidOutline;
    }
    if (kind(0) == kOutlineQuadratic) {
        if (kind(limit) == kOutlineOnCurve) {
            start = at(limit);
            --limit;
        } else {
            start = Traits::Mid(at(0), at(limit));
        }
        index = -1; // the first point is visited as a control
    }
    int32_t status = sink->MoveTo(start);
    if (status != 0) {
        return status;
    }
    bool closedByArc = false;
    while (index < limit && !closedByArc) {
        ++index;
        int32_t k = kind(index);
        if (k == kOutlineOnCurve) {
            status = sink->LineTo(at(index));
        } else if (k == kOutlineQuadratic) {
            Point control = at(index);
            for (;;) {
                if (index >= limit) {
                    status = sink->ConicTo(control, start);
                    closedByArc = true;
                    break;
                }
                ++index;
                Point p = at(index);
                int32_t pk = kind(index);
                if (pk == kOutlineOnCurve) {
                    status = sink->ConicTo(control, p);
                    break;
                }
                if (pk != kOutlineQuadratic) {
                    return kStatusInvalidOutline;
                }
                status = sink->ConicTo(control, Traits::Mid(control, p));
                if (status != 0) {
                    return status;
                }
                control = p;
            }
        } else {
            if (index + 1 > limit || kind(index + 1) != kOutlineCubic) {
                return kStatusInvalidOutline;
            }
            Point c1 = at(index);
            Point c2 = at(index + 1);
            index += 2;
            if (index <= limit) {
                if (kind(index) != kOutlineOnCurve) {
                    return kStatusInvalidOutline;
                }
                status = sink->CubicTo(c1, c2, at(index));
            } else {
                status = sink->CubicTo(c1, c2, start);
                closedByArc = true;
            }
        }
        if (status != 0) {
            return status;
        }
    }
    if (close) {
        status = sink->LineTo(start);
    }
    return status;
}
