// Lines and outlines with the canvas pen: styled lines, glyph outline
// stroking, square-pen polylines, the thin-pen hairline renderer and glyph
// bounds widened by the pen. Everything draws through the virtual FillRect
// and DrawPath, so it works on every canvas kind.
#include "graphics/Canvas.h"

#include "base/Status.h"
#include "graphics/OutlineStroker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kWavyBatchPoints = 16;

int32_t FloorMod(int32_t a, int32_t b)
{
    int32_t r = a % b;
    return r < 0 ? r + b : r;
}

int32_t Clamp64(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// Collapses the pen-box stamps of a thin-pen walk into as few rectangles as
// possible: a stamp that continues the pending rectangle along a row or a
// column extends it; anything else flushes it with FillRect.
class THairlineWalker {
public:
    explicit THairlineWalker(TCanvas* c) : canvas(c) { }

    int32_t Stamp(int32_t x, int32_t y)
    {
        const TRect& box = canvas->penBox;
        TRect r{Clamp64(int64_t{x} + box.left), Clamp64(int64_t{y} + box.top), Clamp64(int64_t{x} + box.right),
                Clamp64(int64_t{y} + box.bottom)};
        if (pending) {
            if (r.top == rect.top && r.bottom == rect.bottom && r.left <= rect.right && r.right >= rect.left) {
                rect.left = std::min(rect.left, r.left);
                rect.right = std::max(rect.right, r.right);
                return 0;
            }
            if (r.left == rect.left && r.right == rect.right && r.top <= rect.bottom && r.bottom >= rect.top) {
                rect.top = std::min(rect.top, r.top);
                rect.bottom = std::max(rect.bottom, r.bottom);
                return 0;
            }
            int32_t status = Flush();
            if (status)
                return status;
        }
        rect = r;
        pending = true;
        return 0;
    }

    int32_t Flush()
    {
        if (!pending)
            return 0;
        pending = false;
        return canvas->FillRect(rect, false);
    }

private:
    TCanvas* canvas;
    TRect rect;
    bool pending = false;
};

namespace {

// The pen placed at both ends of a piece, as the convex hull of the two
// copies: one closed contour, always turning the same way, so the pieces
// unite under the nonzero rule.
int32_t SweepPen(const TPoint* polygon, int32_t count, TPoint a, TPoint b, TOutline* result)
{
    std::vector<TPoint> points;
    for (int32_t i = 0; i < count; ++i) {
        points.push_back(TPoint{Clamp64(int64_t{a.x} + polygon[i].x), Clamp64(int64_t{a.y} + polygon[i].y)});
        points.push_back(TPoint{Clamp64(int64_t{b.x} + polygon[i].x), Clamp64(int64_t{b.y} + polygon[i].y)});
    }
    std::sort(points.begin(), points.end(),
              [](const TPoint& p, const TPoint& q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
    auto cross = [](const TPoint& o, const TPoint& p, const TPoint& q) {
        return (int64_t{p.x} - o.x) * (int64_t{q.y} - o.y) - (int64_t{p.y} - o.y) * (int64_t{q.x} - o.x);
    };
    std::vector<TPoint> hull(points.size() * 2);
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0)
            --k;
        hull[k++] = points[i - 1];
    }
    if (k < 4)
        return 0; // a pen without area sweeps nothing
    int32_t status = result->StartContour();
    for (size_t i = 0; i + 1 < k && !status; ++i)
        status = result->AddPoint(hull[i].x, hull[i].y, kOutlineOnCurve);
    return status;
}

// Walks a path as straight pieces (curves subdivided) for the pen outliner.
class TPenSweepSink : public TPathSink {
public:
    TPenSweepSink(const TPoint* pen, int32_t penCount, TOutline* out) : polygon(pen), count(penCount), result(out) { }

    int32_t MoveTo(const TPoint& point) override
    {
        current = point;
        return Sweep(point, point);
    }
    int32_t LineTo(const TPoint& point) override
    {
        int32_t status = Sweep(current, point);
        current = point;
        return status;
    }
    int32_t ConicTo(const TPoint& control, const TPoint& end) override
    {
        const TPoint p[3] = {current, control, end};
        return Curve(p, 3);
    }
    int32_t CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end) override
    {
        const TPoint p[4] = {current, control1, control2, end};
        return Curve(p, 4);
    }

private:
    int32_t Curve(const TPoint* p, int32_t n);

    int32_t Sweep(TPoint a, TPoint b) { return SweepPen(polygon, count, a, b, result); }

    const TPoint* polygon;
    int32_t count;
    TOutline* result;
    TPoint current;
};

template <typename F>
int32_t Subdivide(const TPoint* p, int32_t n, F plot, int32_t depth = 0);

int32_t TPenSweepSink::Curve(const TPoint* p, int32_t n)
{
    return Subdivide(p, n, [this](TPoint q) { return LineTo(q); });
}

} // namespace

int32_t PenOutlineStroke(const TCanvasEngine& engine, const TOutline& path, TOutline* result)
{
    // The pen as a polygon: its on-curve points and the midpoints of its
    // conic arcs.
    const TOutlinePoint* pen = engine.PenPoints();
    TPoint polygon[kUnitPenPoints];
    for (int32_t i = 0; i < kUnitPenPoints; i += 2) {
        const TOutlinePoint& on = pen[i];
        const TOutlinePoint& control = pen[i + 1];
        const TOutlinePoint& next = pen[(i + 2) % kUnitPenPoints];
        polygon[i] = TPoint{on.x, on.y};
        polygon[i + 1] = TPoint{static_cast<int32_t>((int64_t{on.x} + 2 * int64_t{control.x} + next.x) / 4),
                                static_cast<int32_t>((int64_t{on.y} + 2 * int64_t{control.y} + next.y) / 4)};
    }
    TPenSweepSink sink(polygon, kUnitPenPoints, result);
    return path.Decompose(&sink, nullptr, false);
}

namespace {

// What the pen's segment routine hands from one segment of a polyline to the
// next.
struct TPenSegmentState {
    // The segment before left a contour in the result.
    bool drawn = false;
};

// The pen's segment routine for polylines: segment index of a polyline,
// from a to b. A segment of no length adds nothing after a drawn one: the
// pen at its vertex is already part of the contour before.
int32_t PenSegment(const TPoint* pen, int32_t penCount, TPoint a, TPoint b, int32_t index, TPenSegmentState* state,
                   TOutline* result)
{
    if (index == 0)
        *state = TPenSegmentState();
    if (a.x == b.x && a.y == b.y && state->drawn)
        return 0;
    int32_t before = result->ContourCount();
    int32_t status = SweepPen(pen, penCount, a, b, result);
    state->drawn = state->drawn || result->ContourCount() > before;
    return status;
}

} // namespace

int32_t PenPolylineStroke(const TCanvasEngine& engine, const TPoint* points, int32_t count, TOutline* result)
{
    if (count < 2)
        return 2;
    // The square's sides are exactly the pen width, also when it is odd in
    // 26.6: the extra unit goes to the right and bottom.
    int32_t w = engine.PenWidth26();
    int32_t low = -(w / 2), high = w - w / 2;
    const TPoint square[4] = {{low, low}, {high, low}, {high, high}, {low, high}};
    TPenSegmentState state;
    for (int32_t i = 0; i + 1 < count; ++i) {
        int32_t status = PenSegment(square, 4, points[i], points[i + 1], i, &state, result);
        if (status)
            return status;
    }
    return 0;
}

int32_t TCanvas::DrawPenPolyline(const TPoint* points, int32_t count)
{
    if (count < 2)
        return 2;
    if (!engine)
        return kStatusNoTarget;
    // The engine's pen is shared by the canvases over it.
    if (!TransformsEqual(engine->PenTransform(), penTransform))
        engine->SetPen(penTransform);
    TOutline stroked;
    int32_t status = PenPolylineStroke(*engine, points, count, &stroked);
    if (status)
        return status;
    uint32_t saved = colour;
    SetColour(strokeColour);
    status = RasterizeAndDraw(stroked, false);
    SetColour(saved);
    return status;
}

int32_t TCanvas::DrawLine(int32_t style, TPoint from, TPoint to)
{
    if (from.y == to.y && style >= kLineSolid && style <= kLineDotted) {
        int32_t d = std::max(1, static_cast<int32_t>((static_cast<int64_t>(penHeight) + 0x8000) >> 16));
        int32_t x0 = std::min(from.x, to.x);
        int32_t x1 = std::max(from.x, to.x);
        int32_t top = from.y - d / 2;
        if (style == kLineSolid)
            return FillRect(TRect{x0, top, x1, top + d}, true);
        int32_t period = style == kLineDashed ? 3 * d : 2 * d;
        int32_t dash = style == kLineDashed ? 2 * d : d;
        // Dashes sit on multiples of the period whatever the line's start.
        for (int64_t start = int64_t{x0} - FloorMod(x0, period); start < x1; start += period) {
            int32_t left = static_cast<int32_t>(std::max<int64_t>(start, x0));
            int32_t right = static_cast<int32_t>(std::min<int64_t>(start + dash, x1));
            if (right <= left)
                continue;
            int32_t status = FillRect(TRect{left, top, right, top + d}, true);
            if (status)
                return status;
        }
        return 0;
    }
    uint32_t savedStroke = strokeColour;
    SetStrokeColour(colour);
    int32_t status = 0;
    if (style == kLineWavy) {
        double dx = static_cast<double>(to.x) - from.x;
        double dy = static_cast<double>(to.y) - from.y;
        double length = std::sqrt(dx * dx + dy * dy) * 65536.0;
        // The step is at least one pixel, so a zero-height pen still ends.
        double step = std::max(2.0 * penHeight, 65536.0);
        double ux = length > 0 ? dx * 65536.0 / length : 1;
        double uy = length > 0 ? dy * 65536.0 / length : 0;
        double h = penHeight;
        TOutline polyline;
        int32_t count = 0;
        TPoint last;
        for (int64_t i = 0; status == 0; ++i) {
            double along = std::min(static_cast<double>(i) * step / 2, length);
            double side = along >= length || i == 0 ? 0 : ((i & 1) ? h : -h);
            double x = from.x * 65536.0 + ux * along - uy * side;
            double y = from.y * 65536.0 + uy * along + ux * side;
            TPoint p{Clamp64(std::llround(x)), Clamp64(std::llround(y))};
            status = PathAppendPoint26(&polyline, p, kOutlineOnCurve);
            last = p;
            ++count;
            bool end = along >= length;
            if (status == 0 && (count == kWavyBatchPoints || end)) {
                if (count > 1)
                    status = DrawPath(polyline, 6, 0, true, nullptr);
                polyline.Clear();
                count = 0;
                if (!end && status == 0) {
                    status = PathAppendPoint26(&polyline, last, kOutlineOnCurve);
                    count = 1;
                }
            }
            if (end)
                break;
        }
    } else {
        TOutline line;
        status = line.AddPoint(from.x, from.y, kOutlineOnCurve);
        if (!status)
            status = line.AddPoint(to.x, to.y, kOutlineOnCurve);
        if (!status)
            status = DrawPath(line, 0, 0, true, nullptr);
    }
    SetStrokeColour(savedStroke);
    return status;
}

namespace {

// Subdivides a conic or cubic (26.6) until its control points span at most
// a pixel, handing the end points of the pieces to plot.
template <typename F>
int32_t Subdivide(const TPoint* p, int32_t n, F plot, int32_t depth)
{
    int32_t minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
    for (int32_t i = 1; i < n; ++i) {
        minX = std::min(minX, p[i].x);
        maxX = std::max(maxX, p[i].x);
        minY = std::min(minY, p[i].y);
        maxY = std::max(maxY, p[i].y);
    }
    if (depth >= 16 || (int64_t{maxX} - minX <= 64 && int64_t{maxY} - minY <= 64))
        return plot(p[n - 1]);
    auto mid = [](TPoint a, TPoint b) {
        return TPoint{static_cast<int32_t>((int64_t{a.x} + b.x) / 2), static_cast<int32_t>((int64_t{a.y} + b.y) / 2)};
    };
    TPoint left[4], right[4];
    if (n == 3) {
        TPoint a = mid(p[0], p[1]), b = mid(p[1], p[2]), c = mid(a, b);
        left[0] = p[0], left[1] = a, left[2] = c;
        right[0] = c, right[1] = b, right[2] = p[2];
    } else {
        TPoint a = mid(p[0], p[1]), b = mid(p[1], p[2]), c = mid(p[2], p[3]);
        TPoint d = mid(a, b), e = mid(b, c), f = mid(d, e);
        left[0] = p[0], left[1] = a, left[2] = d, left[3] = f;
        right[0] = f, right[1] = e, right[2] = c, right[3] = p[3];
    }
    int32_t status = Subdivide(left, n, plot, depth + 1);
    return status ? status : Subdivide(right, n, plot, depth + 1);
}

} // namespace

int32_t TCanvas::DrawHairline(TPoint from, TPoint to, bool in26)
{
    TPoint a = from, b = to;
    if (in26) {
        a = TPoint{Clamp64((int64_t{from.x} + 32) >> 6), Clamp64((int64_t{from.y} + 32) >> 6)};
        b = TPoint{Clamp64((int64_t{to.x} + 32) >> 6), Clamp64((int64_t{to.y} + 32) >> 6)};
    }
    if (a.x == b.x || a.y == b.y) {
        TRect r{Clamp64(int64_t{std::min(a.x, b.x)} + penBox.left), Clamp64(int64_t{std::min(a.y, b.y)} + penBox.top),
                Clamp64(int64_t{std::max(a.x, b.x)} + penBox.right),
                Clamp64(int64_t{std::max(a.y, b.y)} + penBox.bottom)};
        return FillRect(r, false);
    }
    // The visible area widened by the pen box: steps outside it would only
    // be clipped fills, so the walk skips them (the pixels stay the same).
    int64_t visLeft = clip.left, visTop = clip.top, visRight = clip.right, visBottom = clip.bottom;
    if (target) {
        visLeft = std::max<int64_t>(visLeft, 0);
        visTop = std::max<int64_t>(visTop, 0);
        visRight = std::min<int64_t>(visRight, target->width);
        visBottom = std::min<int64_t>(visBottom, target->height);
    }
    visLeft -= penBox.right;
    visRight -= penBox.left;
    visTop -= penBox.bottom;
    visBottom -= penBox.top;
    int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    bool xMajor = std::llabs(dx) >= std::llabs(dy);
    int64_t major = xMajor ? std::llabs(dx) : std::llabs(dy);
    int64_t minor = xMajor ? std::llabs(dy) : std::llabs(dx);
    int32_t sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1;
    int32_t sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
    int64_t majorStart = xMajor ? a.x : a.y;
    int64_t lo = xMajor ? visLeft : visTop;
    int64_t hi = xMajor ? visRight : visBottom;
    // Steps i whose major coordinate majorStart + sMajor * i lies in [lo, hi).
    int64_t first = 0, last = major;
    if (sMajor > 0) {
        first = std::max<int64_t>(first, lo - majorStart);
        last = std::min<int64_t>(last, hi - 1 - majorStart);
    } else {
        first = std::max<int64_t>(first, majorStart - (hi - 1));
        last = std::min<int64_t>(last, majorStart - lo);
    }
    THairlineWalker walker(this);
    for (int64_t i = first; i <= last; ++i) {
        int64_t m = majorStart + sMajor * i;
        int64_t n = (xMajor ? a.y : a.x) + sMinor * ((2 * i * minor + major) / (2 * major));
        int32_t x = static_cast<int32_t>(xMajor ? m : n);
        int32_t y = static_cast<int32_t>(xMajor ? n : m);
        int32_t status = walker.Stamp(x, y);
        if (status)
            return status;
    }
    return walker.Flush();
}

namespace {

// The hairline renderer over one contour: straight pieces between on-curve
// points go to DrawHairline, curves are subdivided first. Every point is
// rounded to its pixel once, so the pieces meeting there meet. The points
// the subdivision makes inside a curve round half down when the canvas's
// outline side is set ((v + 31) >> 6, else (v + 32) >> 6); the outline's
// own points, curve ends included, always round half up, so the pieces
// around a curve still meet it.
int32_t HairlineContour(TCanvas* canvas, const TOutlinePoint* points, int32_t n)
{
    if (n == 0)
        return 0;
    struct TPlotted {
        TPoint point;
        bool insideCurve;
    };
    std::vector<TPlotted> plotted;
    TPoint current{points[0].x, points[0].y};
    plotted.push_back(TPlotted{current, false});
    int32_t i = 1;
    // The contour is closed: the first point ends it again.
    while (i <= n) {
        const TOutlinePoint& q = points[i % n];
        if (q.kind == kOutlineOnCurve || i == n) {
            current = TPoint{points[i % n].x, points[i % n].y};
            plotted.push_back(TPlotted{current, false});
            ++i;
            continue;
        }
        int32_t k = q.kind == kOutlineQuadratic ? 3 : 4;
        TPoint curve[4];
        curve[0] = current;
        int32_t got = 1;
        while (got < k && i <= n) {
            const TOutlinePoint& r = points[i % n];
            curve[got++] = TPoint{r.x, r.y};
            ++i;
            if (r.kind == kOutlineOnCurve)
                break;
        }
        if (got < k)
            break;
        int32_t status = Subdivide(curve, k, [&](TPoint p) {
            plotted.push_back(TPlotted{p, true});
            return 0;
        });
        if (status)
            return status;
        // The last piece ends at the curve's own end point.
        plotted.back().insideCurve = false;
        current = curve[k - 1];
    }
    const int64_t curveBias = canvas->OutlineSide() ? 31 : 32;
    auto pixel = [&](const TPlotted& p) {
        int64_t bias = p.insideCurve ? curveBias : 32;
        return TPoint{Clamp64((int64_t{p.point.x} + bias) >> 6), Clamp64((int64_t{p.point.y} + bias) >> 6)};
    };
    for (size_t j = 1; j < plotted.size(); ++j) {
        int32_t status = canvas->DrawHairline(pixel(plotted[j - 1]), pixel(plotted[j]), false);
        if (status)
            return status;
    }
    return 0;
}

} // namespace

int32_t TCanvas::DrawOutline(const TOutline& path, const uint8_t* contourFlags)
{
    int32_t status = path.Validate();
    if (status)
        return status;
    if (engine)
        engine->SetPen(penTransform);
    if (!contourFlags && !thinPen) {
        uint32_t saved = colour;
        SetColour(strokeColour);
        status = StrokeAndDraw(path);
        SetColour(saved);
        return status;
    }
    if (!engine)
        return kStatusNoTarget;
    int32_t w = engine->PenWidth26(), h = engine->PenHeight26();
    TPoint shift{w / 2 - (w / 128) * 64, h / 2 - (h / 128) * 64};
    for (int32_t i = 0; i < path.ContourCount(); ++i) {
        uint8_t flags = contourFlags ? contourFlags[i] : 0;
        if (flags & kContourSkip)
            continue;
        const TOutlinePoint* first;
        const TOutlinePoint* end;
        path.ContourPoints(i, &first, &end);
        int32_t n = static_cast<int32_t>(end - first);
        if (thinPen) {
            status = HairlineContour(this, first, n);
        } else {
            TOutline stroked;
            if (w == h && penTransform.b == 0 && penTransform.c == 0) {
                status = StrokePoints(engine->StrokerLibrary(), first, n, w, h, true, &stroked);
            } else {
                TOutline contour;
                for (int32_t j = 0; j < n && !status; ++j)
                    status = contour.AddPoint(first[j].x, first[j].y, first[j].kind);
                if (!status && n > 0)
                    status = contour.AddPoint(first[0].x, first[0].y, kOutlineOnCurve);
                if (!status)
                    status = PenOutlineStroke(*engine, contour, &stroked);
            }
            if (!status)
                status = RasterizeAndDraw(stroked, false);
        }
        if (!status && (flags & kContourFill)) {
            TOutline contour;
            for (int32_t j = 0; j < n && !status; ++j)
                status = contour.AddPoint(first[j].x + shift.x, first[j].y + shift.y, first[j].kind);
            if (!status)
                status = RasterizeAndDraw(contour, false);
        }
        if (status)
            return status;
    }
    return 0;
}

void TCanvas::GlyphBounds(const TOutline& glyph, TRect* bounds, const TRect* penBoxOverride) const
{
    const TRect& box = penBoxOverride ? *penBoxOverride : penBox;
    if (renderingMode != 2 && renderingMode != 4) {
        TRect pixels;
        if (!glyph.PixelControlBox(&pixels, nullptr)) {
            *bounds = TRect();
            return;
        }
        *bounds =
            TRect{pixels.left + box.left, pixels.top + box.top, pixels.right + box.right, pixels.bottom + box.bottom};
        return;
    }
    TRect control;
    if (!glyph.ControlBox(&control)) {
        *bounds = TRect();
        return;
    }
    int64_t halfW = int64_t{box.right - box.left} * 32;
    int64_t halfH = int64_t{box.bottom - box.top} * 32;
    *bounds = TRect{Clamp64((control.left - halfW) >> 6), Clamp64((control.top - halfH) >> 6),
                    Clamp64((control.right + halfW + 63) >> 6), Clamp64((control.bottom + halfH + 63) >> 6)};
}
