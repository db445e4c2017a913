/*
 * Turns conic and cubic arcs into straight lines for a TDoublePathSink. Both flatteners pass an
 * arc to FlattenArc, which halves it with Split until ControlDistance finds the controls within
 * the tolerance or the depth limit is reached, and sends the end of each finished piece to the
 * sink. The current point supplies the start of the next arc, so a MoveTo has to come before the
 * first drawing call.
 */
#include "graphics/BezierFlattener.h"

#include <cmath>

namespace {

// A piece waiting to be drawn and the number of halvings that led to it; a conic leaves p[3]
// unused.
struct TArc {
    TDoublePoint p[4];
    int32_t depth;
};

TDoublePoint Mid(const TDoublePoint& a, const TDoublePoint& b)
{
    return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
}

// Largest distance of the controls from the chord p[0]-p[degree], measured
// in the frame where the chord lies on the positive x axis: |y| over the
// chord, the distance to the nearer end beyond it.
double ControlDistance(const TDoublePoint* p, int32_t degree)
{
    double cx = p[degree].x - p[0].x;
    double cy = p[degree].y - p[0].y;
    double chord = std::hypot(cx, cy);
    // When both ends coincide the chord has no direction, so the frame stays unrotated and the
    // result is the plain distance from that point. A closed loop is therefore still divided.
    double cosine = 1;
    double sine = 0;
    if (chord > 0) {
        cosine = cx / chord;
        sine = cy / chord;
    }
    double worst = 0;
    for (int32_t i = 1; i < degree; ++i) {
        double dx = p[i].x - p[0].x;
        double dy = p[i].y - p[0].y;
        double x = dx * cosine + dy * sine;
        double y = dy * cosine - dx * sine;
        double d;
        if (x < 0) {
            d = std::hypot(x, y);
        } else if (x > chord) {
            // For a chord from (0,0) to (10,0), a control at (13,4) gives hypot(3,4) = 5, not its
            // height 4.
            d = std::hypot(x - chord, y);
        } else {
            d = std::fabs(y);
        }
        worst = d > worst ? d : worst;
    }
    return worst;
}

// Halves the arc by repeated midpoints (de Casteljau). Both halves contain the same point m, so no
// gap can open between them.
void Split(const TArc& arc, int32_t degree, TArc* first, TArc* second)
{
    first->depth = second->depth = arc.depth + 1;
    const TDoublePoint* p = arc.p;
    if (degree == 2) {
        TDoublePoint a = Mid(p[0], p[1]);
        TDoublePoint b = Mid(p[1], p[2]);
        TDoublePoint m = Mid(a, b);
        *first = {{p[0], a, m, {}}, arc.depth + 1};
        *second = {{m, b, p[2], {}}, arc.depth + 1};
    } else {
        TDoublePoint a = Mid(p[0], p[1]);
        TDoublePoint b = Mid(p[1], p[2]);
        TDoublePoint c = Mid(p[2], p[3]);
        TDoublePoint ab = Mid(a, b);
        TDoublePoint bc = Mid(b, c);
        TDoublePoint m = Mid(ab, bc);
        *first = {{p[0], a, ab, m}, arc.depth + 1};
        *second = {{m, bc, c, p[3]}, arc.depth + 1};
    }
}

} // namespace

// Does not emit the start point, as the sink is already there. A nonzero status from the sink ends
// the work at once and is returned.
int32_t FlattenArc(TDoublePathSink* target, const TDoublePoint* p, int32_t degree, double tolerance)
{
    // One pending arc per level plus the one being split.
    TArc stack[kFlattenMaxDepth + 2];
    int32_t top = 0;
    stack[0].depth = 0;
    for (int32_t i = 0; i <= degree; ++i) {
        stack[0].p[i] = p[i];
    }
    while (top >= 0) {
        // This has to be a copy: Split writes the second half into the same stack slot.
        TArc arc = stack[top];
        if (arc.depth >= kFlattenMaxDepth || ControlDistance(arc.p, degree) <= tolerance) {
            --top;
            // The final piece ends exactly at the arc's end point.
            const TDoublePoint& end = top < 0 ? p[degree] : arc.p[degree];
            int32_t status = target->LineTo(end);
            if (status != 0) {
                return status;
            }
            continue;
        }
        // The first half goes on top, so it is finished before the second and the lines come out
        // in path order.
        Split(arc, degree, &stack[top + 1], &stack[top]);
        ++top;
    }
    return 0;
}

TBezierFlattener::TBezierFlattener(TDoublePathSink* sink, double factor, double maxDistance)
    : target(sink), scale(factor), tolerance(maxDistance)
{
}

int32_t TBezierFlattener::MoveTo(const TPoint& point)
{
    current = Scaled(point);
    return target->MoveTo(current);
}

int32_t TBezierFlattener::LineTo(const TPoint& point)
{
    current = Scaled(point);
    return target->LineTo(current);
}

int32_t TBezierFlattener::ConicTo(const TPoint& control, const TPoint& end)
{
    TDoublePoint p[3] = {current, Scaled(control), Scaled(end)};
    // Moves on only after the old current point has been taken as the arc's start.
    current = p[2];
    return FlattenArc(target, p, 2, tolerance);
}

int32_t TBezierFlattener::CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end)
{
    TDoublePoint p[4] = {current, Scaled(control1), Scaled(control2), Scaled(end)};
    current = p[3];
    return FlattenArc(target, p, 3, tolerance);
}

TBezierFlattenerD::TBezierFlattenerD(TDoublePathSink* sink, double maxDistance) : target(sink), tolerance(maxDistance)
{
}

int32_t TBezierFlattenerD::MoveTo(const TDoublePoint& point)
{
    current = point;
    return target->MoveTo(point);
}

int32_t TBezierFlattenerD::LineTo(const TDoublePoint& point)
{
    current = point;
    return target->LineTo(point);
}

int32_t TBezierFlattenerD::ConicTo(const TDoublePoint& control, const TDoublePoint& end)
{
    TDoublePoint p[3] = {current, control, end};
    current = end;
    return FlattenArc(target, p, 2, tolerance);
}

int32_t TBezierFlattenerD::CubicTo(const TDoublePoint& control1, const TDoublePoint& control2, const TDoublePoint& end)
{
    TDoublePoint p[4] = {current, control1, control2, end};
    current = end;
    return FlattenArc(target, p, 3, tolerance);
}
