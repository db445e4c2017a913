// The free stretches of a path over the collision canvas's target: where a
// label along the path would find nothing drawn under its baseline.
#include "graphics/CollisionCanvas.h"

#include "graphics/Outline.h"

#include "base/Array.h"
#include "base/Status.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Opens a stretch at a change to free and closes it at a change to
// occupied; every contour starts occupied, so a contour that is free from
// its first pixel opens a stretch at once.
class TStretchBuilder {
public:
    TStretchBuilder(TArray* out, double minimum) : list(out), minimumLength(minimum) { }

    void StartContour() { free = false; }
    int32_t Change(bool toFree, double at)
    {
        if (toFree == free)
            return kStatusSuccess;
        free = toFree;
        if (toFree) {
            openedAt = at;
            return kStatusSuccess;
        }
        if (at - openedAt < minimumLength)
            return kStatusSuccess;
        const TFreeStretch stretch{openedAt, at};
        return list->Append(&stretch, 1);
    }

private:
    TArray* list;
    double minimumLength;
    bool free = false;
    double openedAt = 0;
};

// Cuts the segment p + t (q - p), t in [0, 1], to the box [0, w] x [0, h];
// false when nothing of it is inside.
bool ClipSegment(TDoublePoint p, TDoublePoint q, double w, double h, double* t0, double* t1)
{
    const double d[2] = {q.x - p.x, q.y - p.y};
    const double low[2] = {p.x, p.y};
    const double high[2] = {w - p.x, h - p.y};
    *t0 = 0;
    *t1 = 1;
    for (int32_t axis = 0; axis < 2; ++axis) {
        if (d[axis] == 0) {
            if (low[axis] < 0 || high[axis] < 0)
                return false;
            continue;
        }
        double a = -low[axis] / d[axis];
        double b = high[axis] / d[axis];
        if (a > b)
            std::swap(a, b);
        *t0 = std::max(*t0, a);
        *t1 = std::min(*t1, b);
    }
    return *t0 <= *t1;
}

int32_t PixelOf(double v, int32_t size)
{
    return std::clamp(static_cast<int32_t>(std::floor(v)), 0, size - 1);
}

} // namespace

int32_t TCollisionCanvas::FindFreeStretches(const TDoublePath& path, TArray* list, double minimumLength) const
{
    const TBitmap* t = target;
    if (!t)
        return kStatusNoTarget;
    if (t->format != kFormatArgb && t->format != kFormatPremultipliedArgb)
        return kStatusUnsupported;
    if (list == nullptr || list->ElemSize() != static_cast<int32_t>(sizeof(TFreeStretch)) || std::isnan(minimumLength))
        return kStatusInvalidArgument;
    TDoublePath* flat = nullptr;
    int32_t status = FlattenPath(path, false, kLabelPathTolerance, nullptr, &flat);
    if (status)
        return status;

    // The walk is cut to the target first: pixels outside it are never
    // free, and coordinates far outside never reach integer arithmetic.
    const int32_t w = t->width;
    const int32_t h = t->height;
    auto freeAt = [t](int32_t x, int32_t y) {
        uint32_t v;
        std::memcpy(&v, t->pixels + static_cast<int64_t>(y) * t->stride + static_cast<int64_t>(x) * 4, 4);
        return v == 0;
    };
    TStretchBuilder builder(list, minimumLength);
    double travelled = 0;
    for (int32_t c = 0; c < flat->ContourCount() && !status; ++c) {
        const TDoublePathPoint* first;
        const TDoublePathPoint* end;
        flat->ContourPoints(c, &first, &end);
        builder.StartContour();
        for (const TDoublePathPoint* p = first; p + 1 < end && !status; ++p) {
            const TDoublePoint a{p[0].x, p[0].y};
            const TDoublePoint b{p[1].x, p[1].y};
            const double length = std::hypot(b.x - a.x, b.y - a.y);
            if (!std::isfinite(length)) {
                status = kStatusInvalidArgument;
                break;
            }
            double t0 = 0;
            double t1 = 0;
            if (w <= 0 || h <= 0 || !ClipSegment(a, b, w, h, &t0, &t1)) {
                status = builder.Change(false, travelled);
                travelled += length;
                continue;
            }
            if (t0 > 0)
                status = builder.Change(false, travelled);
            // Bresenham's walk between the pixels holding the cut ends.
            int32_t x = PixelOf(a.x + (b.x - a.x) * t0, w);
            int32_t y = PixelOf(a.y + (b.y - a.y) * t0, h);
            const int32_t x1 = PixelOf(a.x + (b.x - a.x) * t1, w);
            const int32_t y1 = PixelOf(a.y + (b.y - a.y) * t1, h);
            const int32_t dx = std::abs(x1 - x);
            const int32_t dy = -std::abs(y1 - y);
            const int32_t sx = x < x1 ? 1 : -1;
            const int32_t sy = y < y1 ? 1 : -1;
            int32_t error = dx + dy;
            while (!status) {
                const double along = std::min(length, std::hypot(x + 0.5 - a.x, y + 0.5 - a.y));
                status = builder.Change(freeAt(x, y), travelled + along);
                if (x == x1 && y == y1)
                    break;
                const int32_t e2 = 2 * error;
                if (e2 >= dy) {
                    error += dy;
                    x += sx;
                }
                if (e2 <= dx) {
                    error += dx;
                    y += sy;
                }
            }
            if (!status && t1 < 1)
                status = builder.Change(false, travelled + length * t1);
            travelled += length;
        }
        if (!status)
            status = builder.Change(false, travelled);
    }
    delete flat;
    return status;
}
