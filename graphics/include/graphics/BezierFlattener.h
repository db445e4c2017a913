// Flattening sinks: path sinks that forward moves and lines to a target and
// replace each quadratic or cubic arc by a chain of lines that stays within a
// distance tolerance of it. The last line of an arc ends exactly at the arc's
// end point. Every call answers the target's status; a non-zero status stops
// the flattening of the arc at once.
#pragma once

#include "graphics/PathSink.h"

#include <cstdint>

// Arcs are halved at most this many times; a piece still out of tolerance at
// that depth is drawn as its chord.
constexpr int32_t kFlattenMaxDepth = 24;

// Integer input (26.6 or whole units) scaled to doubles.
class TBezierFlattener : public TPathSink {
public:
    // scale multiplies every incoming coordinate; tolerance is in output units.
    TBezierFlattener(TDoublePathSink* target, double scale, double tolerance);

    int32_t MoveTo(const TPoint& point) override;
    int32_t LineTo(const TPoint& point) override;
    int32_t ConicTo(const TPoint& control, const TPoint& end) override;
    int32_t CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end) override;

private:
    TDoublePoint Scaled(const TPoint& p) const { return {p.x * scale, p.y * scale}; }

    TDoublePathSink* target;
    double scale;
    double tolerance;
    TDoublePoint current;
};

class TBezierFlattenerD : public TDoublePathSink {
public:
    TBezierFlattenerD(TDoublePathSink* target, double tolerance);

    int32_t MoveTo(const TDoublePoint& point) override;
    int32_t LineTo(const TDoublePoint& point) override;
    int32_t ConicTo(const TDoublePoint& control, const TDoublePoint& end) override;
    int32_t CubicTo(const TDoublePoint& control1, const TDoublePoint& control2, const TDoublePoint& end) override;

private:
    TDoublePathSink* target;
    double tolerance;
    TDoublePoint current;
};

// The flattening itself: the arc from p[0] through the controls to p[degree]
// (degree 2 or 3) becomes LineTo calls on target.
int32_t FlattenArc(TDoublePathSink* target, const TDoublePoint* p, int32_t degree, double tolerance);
