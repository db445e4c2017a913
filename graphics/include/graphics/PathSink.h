// The receivers of outline decomposition: a path sink gets the contours of an
// outline as moves, lines and quadratic (conic) and cubic arcs. Every call
// answers a status; a non-zero status ends the decomposition with it.
#pragma once

#include "graphics/Geometry.h"

#include <cstdint>

// Integer points: 26.6 outline units, or pixels where the user says so.
class TPathSink {
public:
    virtual ~TPathSink() = default;
    virtual int32_t MoveTo(const TPoint& point) = 0;
    virtual int32_t LineTo(const TPoint& point) = 0;
    virtual int32_t ConicTo(const TPoint& control, const TPoint& end) = 0;
    virtual int32_t CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end) = 0;
};

class TDoublePathSink {
public:
    virtual ~TDoublePathSink() = default;
    virtual int32_t MoveTo(const TDoublePoint& point) = 0;
    virtual int32_t LineTo(const TDoublePoint& point) = 0;
    virtual int32_t ConicTo(const TDoublePoint& control, const TDoublePoint& end) = 0;
    virtual int32_t CubicTo(const TDoublePoint& control1, const TDoublePoint& control2, const TDoublePoint& end) = 0;
};
