// Label placement on the collision canvas: a label at a point or along a
// path is laid out once in a collecting pass, every draw recorded and
// tested against the target, and painted only when none of them touched a
// set pixel. Along a path the canvas can also look for the free stretches
// and try the label centred in each.
#include "graphics/CollisionCanvas.h"

#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"
#include "graphics/FontMetrics.h"
#include "graphics/Outline.h"
#include "graphics/TextLayout.h"

#include "base/Array.h"
#include "base/Memory.h"
#include "base/Status.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// What one placement draws: the text with its font, layout and decoration,
// and the colour the drawing pass paints in.
struct TLabelText {
    TCoreFont* font;
    const TStringBase& text;
    const TTextLayout* layout;
    TTextMetrics* metrics;
    uint32_t decoration;
    uint32_t colour;
};

namespace {

// Points of a label at a point are whole pixels well inside int32, so that
// the layout's sums of origin and advance cannot overflow.
constexpr double kMaxLabelCoordinate = 1 << 24;

// The path copies a placement makes; released on every way out.
struct TPathCopies {
    TDoublePath* transformed = nullptr;
    TDoublePath* flat = nullptr;
    ~TPathCopies()
    {
        delete transformed;
        delete flat;
    }
};

int32_t TransformedCopy(const TDoublePath& path, const TAffineTransform& t, TDoublePath** out)
{
    auto* copy = new TDoublePath();
    if (copy == nullptr)
        return kStatusOutOfMemory;
    int32_t status = path.Validate();
    for (int32_t c = 0; c < path.ContourCount() && !status; ++c) {
        const TDoublePathPoint* first;
        const TDoublePathPoint* end;
        path.ContourPoints(c, &first, &end);
        if (c > 0)
            status = copy->StartContour();
        for (const TDoublePathPoint* p = first; p < end && !status; ++p) {
            const TDoublePoint q = AffineTransformPoint(t, TDoublePoint{p->x, p->y});
            status = copy->AddPoint(q.x, q.y, p->kind);
        }
    }
    if (status) {
        delete copy;
        return status;
    }
    *out = copy;
    return kStatusSuccess;
}

// The point at distance d along the flattened path; *total receives the
// path's length. false when the path is shorter than d or has no segment.
bool PointAlong(const TDoublePath& flat, double d, TDoublePoint* at, double* total)
{
    TSegmentWalker walker(flat);
    *total = 0;
    if (!walker.Start())
        return false;
    bool found = false;
    do {
        const double length = walker.Length();
        if (!found && d <= *total + length) {
            const double t = length > 0 ? (d - *total) / length : 0;
            const TDoublePoint& a = walker.Current();
            const TDoublePoint& b = walker.NextPoint();
            *at = TDoublePoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            found = true;
        }
        *total += length;
    } while (walker.Next());
    return found;
}

TFixed PathOffset(double pixels)
{
    return static_cast<TFixed>(std::lround(std::clamp(pixels, 0.0, kLabelMaxPathOffset) * 65536));
}

bool TriesNextStretch(int32_t status)
{
    return status == kStatusCollision || status == kStatusSharpTurn || status == kStatusPathTooShort;
}

} // namespace

int32_t TCollisionCanvas::PlaceLabel(const TLabelText& label, TPoint start, const TDoublePath* flat, double offset,
                                     double length, int32_t mode)
{
    ResetRecords();
    TTextLayout used = label.layout != nullptr ? *label.layout : TTextLayout();
    TTextStyle style;
    if (flat != nullptr) {
        if (used.style != nullptr)
            style = *used.style;
        style.path = flat;
        style.pathContours = nullptr;
        style.pathStart = PathOffset(offset);
        if (mode == kLabelFromPathEnd || mode == kLabelAtOffset) {
            TDoublePoint from;
            TDoublePoint to;
            double total = 0;
            if (!PointAlong(*flat, offset, &from, &total) || !PointAlong(*flat, offset + length, &to, &total))
                return kStatusPathTooShort;
            // Walked from the far end, a path running right to left still
            // reads left to right.
            const bool reverse = mode == kLabelFromPathEnd || to.x < from.x;
            style.reversed = reverse ? 1 : 0;
            // The layout leaves a path alone at a start of 0; the smallest
            // offset keeps the label on it.
            style.pathStart = std::max<TFixed>(1, PathOffset(reverse ? total - (offset + length) : offset));
        }
        used.style = &style;
    }

    // Collecting pass: the glyph images stay valid while their masks are
    // only recorded.
    TFontEngineCore* fontEngine = label.font->engine;
    collecting = true;
    fontEngine->LockCaches();
    int32_t status = kStatusSuccess;
    DrawText(fontEngine, &status, this, label.font, label.text, start, &used, label.metrics, label.decoration);
    fontEngine->UnlockCaches();
    collecting = false;
    if (status == kStatusSuccess)
        status = collectStatus;
    if (status == kStatusSuccess)
        status = DrawingPass(label, start, used);
    if (status != kStatusSuccess)
        ResetRecords();
    return status;
}

// Paints what the collecting pass accepted. The pixels the label may reach
// are kept first, so that a drawing pass that fails (memory running out
// while the text is drawn again after an overflow) leaves the target as it
// was.
int32_t TCollisionCanvas::DrawingPass(const TLabelText& label, TPoint start, const TTextLayout& layout)
{
    TBitmap* t = target;
    TRect box;
    if (t != nullptr && anyCollected) {
        box = collectedBox;
        IntersectRects(&box, TRect{0, 0, t->width, t->height});
        // Targets other than whole 32-bit words keep whole rows.
        if ((t->format & kFormatBitsMask) != 31 || (t->format & (kFormatCompressed | kFormatColumns)) != 0) {
            box.left = 0;
            box.right = t->stride;
        } else {
            box.left *= 4;
            box.right *= 4;
        }
    }
    const int64_t rowBytes = box.IsEmpty() ? 0 : box.right - box.left;
    const int64_t bytes = rowBytes * (box.bottom - box.top);
    uint8_t* kept = nullptr;
    if (bytes > 0) {
        if (bytes > INT32_MAX)
            return kStatusOutOfMemory;
        kept = static_cast<uint8_t*>(MemAllocBuffer(static_cast<int32_t>(bytes)));
        if (kept == nullptr)
            return kStatusOutOfMemory;
    }
    auto row = [t, &box](int32_t y) { return t->pixels + static_cast<int64_t>(y) * t->stride + box.left; };
    for (int32_t y = box.top; y < box.bottom && kept != nullptr; ++y)
        std::memcpy(kept + (y - box.top) * rowBytes, row(y), static_cast<size_t>(rowBytes));
    SetColour(label.colour);
    int32_t status = kStatusSuccess;
    if (overflow)
        DrawText(label.font->engine, &status, this, label.font, label.text, start, &layout, nullptr, label.decoration);
    else
        status = DrawRecords();
    for (int32_t y = box.top; y < box.bottom && kept != nullptr && status != kStatusSuccess; ++y)
        std::memcpy(row(y), kept + (y - box.top) * rowBytes, static_cast<size_t>(rowBytes));
    MemFreeBuffer(kept);
    return status;
}

int32_t TCollisionCanvas::PlaceLabelAt(TCoreFont* font, const TStringBase& text, const TTextLayout* layout,
                                       TTextMetrics* metrics, uint32_t decoration, TDoublePoint point,
                                       int32_t alignment, uint32_t labelColour, const TFixedTransform* transform,
                                       bool allowClippingValue)
{
    ResetRecords();
    if (font == nullptr)
        return kStatusNoFont;
    if (int32_t status = AllocateRecords())
        return status;
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return kStatusInvalidArgument;
    if (transform != nullptr && !transform->identity)
        point = AffineTransformPoint(AffineFromFixed(*transform), point);
    if (alignment != kLabelAlignLeft) {
        int32_t status = kStatusSuccess;
        const int32_t advance =
            DrawText(font->engine, &status, nullptr, font, text, TPoint{0, 0}, layout, nullptr, decoration);
        if (status != kStatusSuccess)
            return status;
        point.x -= alignment == kLabelAlignCentre ? advance / 2.0 : advance;
    }
    if (!(std::fabs(point.x) <= kMaxLabelCoordinate) || !(std::fabs(point.y) <= kMaxLabelCoordinate))
        return kStatusInvalidArgument;
    const TPoint start{static_cast<int32_t>(std::round(point.x)), static_cast<int32_t>(std::round(point.y))};
    allowClipping = allowClippingValue;
    const TLabelText label{font, text, layout, metrics, decoration, labelColour};
    return PlaceLabel(label, start, nullptr, 0, 0, kLabelAtPoint);
}

int32_t TCollisionCanvas::PlaceLabelOnPath(TCoreFont* font, const TStringBase& text, const TTextLayout* layout,
                                           TTextMetrics* metrics, uint32_t decoration, const TDoublePath* path,
                                           double offset, uint32_t labelColour, const TFixedTransform* transform,
                                           int32_t mode, bool allowClippingValue)
{
    ResetRecords();
    if (font == nullptr)
        return kStatusNoFont;
    if (int32_t status = AllocateRecords())
        return status;
    if (!std::isfinite(offset))
        return kStatusInvalidArgument;
    TPathCopies copies;
    if (path != nullptr) {
        const TDoublePath* source = path;
        if (transform != nullptr && !transform->identity) {
            if (int32_t status = TransformedCopy(*path, AffineFromFixed(*transform), &copies.transformed))
                return status;
            source = copies.transformed;
        }
        if (int32_t status = FlattenPath(*source, false, kLabelPathTolerance, nullptr, &copies.flat))
            return status;
        offset = std::min(std::fabs(offset), kLabelMaxPathOffset);
    }
    TFontMetrics fontMetrics;
    font->GetMetrics(&fontMetrics);
    const double h = fontMetrics.averageAdvance;
    const double length = text.Length() * h;
    allowClipping = allowClippingValue;
    const TLabelText label{font, text, layout, metrics, decoration, labelColour};
    if (mode != kLabelInFreeStretch)
        return PlaceLabel(label, TPoint{0, 0}, copies.flat, offset, length, mode);

    if (copies.flat == nullptr)
        return kStatusCollision;
    TArray stretches(sizeof(TFreeStretch));
    int32_t status = FindFreeStretches(*copies.flat, &stretches, 4 * h + length);
    if (status != kStatusSuccess)
        return status;
    status = kStatusCollision;
    for (int32_t i = 0; i < stretches.Count(); ++i) {
        const auto* s = static_cast<const TFreeStretch*>(stretches.At(i));
        status = PlaceLabel(label, TPoint{0, 0}, copies.flat, (s->start + s->end - length) / 2, length, kLabelAtOffset);
        if (!TriesNextStretch(status))
            break;
    }
    return status;
}
