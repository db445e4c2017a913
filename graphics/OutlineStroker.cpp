/*
 * Turns outlines or bare point runs into the outline of their stroke with a round pen, using
 * FreeType's stroker. Both entry points reduce their input to contour views and hand them to
 * Stroke, which walks each contour through DecomposeContour into TStrokerPathSink. The sink scales
 * the points and feeds them to one shared FT_Stroker, which gathers the borders of every contour.
 * Only after the last sub-path has been ended does CopyStroke export those borders into the
 * result, so a failure during the walk leaves the result untouched.
 */
#include "graphics/OutlineStroker.h"

#include "OutlineDecompose.h"
#include "base/Status.h"

#include FT_OUTLINE_H

#include <algorithm>

FT_Vector TStrokerPathSink::Shifted(const TPoint& p) const
{
    FT_Vector v;
    // Multiplying by a power of two rather than shifting keeps negative coordinates well defined:
    // with a shift of 6, -3 becomes -192.
    v.x = static_cast<FT_Pos>(static_cast<int64_t>(p.x) * (int64_t{1} << coordinateShift));
    v.y = static_cast<FT_Pos>(static_cast<int64_t>(p.y) * (int64_t{1} << coordinateShift));
    return v;
}

// Does nothing when no sub-path is open, so MoveTo can call it before the first contour and Stroke
// can call it when every contour was skipped.
int32_t TStrokerPathSink::EndSubPath()
{
    if (!subPathOpen) {
        return 0;
    }
    // Cleared before the call, so a failed end is not attempted again.
    subPathOpen = false;
    return FT_Stroker_EndSubPath(ftStroker) == 0 ? 0 : kStatusInvalidArgument;
}

int32_t TStrokerPathSink::MoveTo(const TPoint& point)
{
    // DecomposeContour never ends a contour itself, so the previous one is finished here when the
    // next begins.
    int32_t status = EndSubPath();
    if (status != 0) {
        return status;
    }
    FT_Vector v = Shifted(point);
    // FreeType's last argument means "open", the inverse of closed. An open path gets caps at both
    // ends, a closed one gets two separate borders.
    if (FT_Stroker_BeginSubPath(ftStroker, &v, closed ? 0 : 1) != 0) {
        return kStatusInvalidArgument;
    }
    subPathOpen = true;
    return 0;
}

int32_t TStrokerPathSink::LineTo(const TPoint& point)
{
    FT_Vector v = Shifted(point);
    return FT_Stroker_LineTo(ftStroker, &v) == 0 ? 0 : kStatusInvalidArgument;
}

int32_t TStrokerPathSink::ConicTo(const TPoint& control, const TPoint& end)
{
    FT_Vector c = Shifted(control);
    FT_Vector e = Shifted(end);
    return FT_Stroker_ConicTo(ftStroker, &c, &e) == 0 ? 0 : kStatusInvalidArgument;
}

int32_t TStrokerPathSink::CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end)
{
    FT_Vector c1 = Shifted(control1);
    FT_Vector c2 = Shifted(control2);
    FT_Vector e = Shifted(end);
    return FT_Stroker_CubicTo(ftStroker, &c1, &c2, &e) == 0 ? 0 : kStatusInvalidArgument;
}

namespace {

// Contours [first, end) of a point run.
struct TContourView {
    const TOutlinePoint* first;
    int32_t count;
};

int32_t CopyStroke(FT_Library library, FT_Stroker stroker, TOutline* result)
{
    FT_UInt points = 0;
    FT_UInt contours = 0;
    if (FT_Stroker_GetCounts(stroker, &points, &contours) != 0) {
        return kStatusInvalidArgument;
    }
    // From here on the old content is gone, even if a later step fails; a stroke without points is
    // a success with an empty result.
    result->Clear();
    if (points == 0) {
        return 0;
    }
    // FT_Outline may keep its counts and contour ends in signed 16-bit fields, so larger strokes
    // are refused.
    if (points > 0x7FFF || contours > 0x7FFF) {
        return kStatusInvalidArgument;
    }
    FT_Outline outline;
    int32_t status = 0;
    if (FT_Outline_New(library, points, static_cast<FT_Int>(contours), &outline) != 0) {
        return kStatusOutOfMemory;
    }
    // FT_Outline_New sets the counts to the full capacity, while the export appends after the
    // current counts. Without this reset it would write past the arrays.
    outline.n_points = 0;
    outline.n_contours = 0;
    FT_Stroker_Export(stroker, &outline);
    // The room first, then the points a piece at a time: one append per
    // piece rather than one per point.
    status = result->Reserve(outline.n_points, outline.n_contours);
    constexpr int kPiece = 64;
    TOutlinePoint piece[kPiece];
    int first = 0;
    for (int c = 0; c < outline.n_contours && status == 0; ++c) {
        status = result->StartContour();
        // contours[c] is the index of the contour's last point, inclusive. A contour from 0 to 99
        // goes out as pieces of 64 and 36; the inner loop advances i.
        for (int i = first; i <= outline.contours[c] && status == 0;) {
            int n = std::min(kPiece, outline.contours[c] + 1 - i);
            for (int k = 0; k < n; ++k, ++i) {
                int tag = FT_CURVE_TAG(outline.tags[i]);
                piece[k].x = static_cast<int32_t>(outline.points[i].x);
                piece[k].y = static_cast<int32_t>(outline.points[i].y);
                piece[k].kind = tag == FT_CURVE_TAG_ON
                                    ? kOutlineOnCurve
                                    : (tag == FT_CURVE_TAG_CONIC ? kOutlineQuadratic : kOutlineCubic);
            }
            status = result->AddPoints(piece, n);
        }
        first = outline.contours[c] + 1;
    }
    // Reached on append failures too, since the loops stop on status instead of returning.
    FT_Outline_Done(library, &outline);
    return status;
}

int32_t Stroke(FT_Library library, const TContourView* contours, int32_t count, int32_t penWidth, int32_t penHeight,
               int32_t shift, bool close, TOutline* result)
{
    // The stroker takes a single radius, so only a pen of equal width and height can be drawn.
    if (penWidth != penHeight) {
        return kStatusUnsupported;
    }
    FT_Stroker stroker = nullptr;
    if (!library || FT_Stroker_New(library, &stroker) != 0) {
        return kStatusInvalidArgument;
    }
    // Half the pen width in the same scaled units as the points: width 3 with a shift of 6 gives
    // 96, with no shift it truncates to 1.
    FT_Fixed radius = static_cast<FT_Fixed>((static_cast<int64_t>(penWidth) << shift) / 2);
    FT_Stroker_Set(stroker, radius, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0x10000);
    TStrokerPathSink sink(stroker, shift);
    int32_t status = 0;
    for (int32_t c = 0; c < count && status == 0; ++c) {
        const TOutlinePoint* p = contours[c].first;
        int32_t n = contours[c].count;
        // A contour that never leaves its first point (a glyph's stray
        // anchor point, say) has nothing to stroke, and FreeType's stroker
        // faults on a sub-path without a segment.
        if (n == 0 || std::all_of(p, p + n, [p](const TOutlinePoint& q) { return q.x == p[0].x && q.y == p[0].y; })) {
            continue;
        }
        // A contour whose last point repeats its first is treated as closed even when the caller
        // did not ask for it.
        bool closed = close || (p[0].x == p[n - 1].x && p[0].y == p[n - 1].y);
        sink.SetClosed(closed);
        auto at = [p](int32_t i) { return TPoint{p[i].x, p[i].y}; };
        auto kind = [p](int32_t i) { return p[i].kind; };
        // No closing LineTo is requested, because FT_Stroker_EndSubPath joins a closed sub-path
        // back to its start.
        status = DecomposeContour<TPoint>(&sink, n, at, kind, false);
    }
    if (status == 0) {
        status = sink.EndSubPath();
    }
    if (status == 0) {
        status = CopyStroke(library, stroker, result);
    }
    FT_Stroker_Done(stroker);
    return status;
}

} // namespace

int32_t StrokeOutline(FT_Library library, const TOutline& outline, int32_t penWidth, int32_t penHeight, bool pixelInput,
                      bool close, TOutline* result)
{
    int32_t status = outline.Validate();
    if (status != 0) {
        return status;
    }
    int32_t count = outline.ContourCount();
    // The views point into the outline's own points, which must stay in place until Stroke has
    // walked them.
    TArray views(sizeof(TContourView));
    for (int32_t c = 0; c < count && status == 0; ++c) {
        const TOutlinePoint* first;
        const TOutlinePoint* end;
        outline.ContourPoints(c, &first, &end);
        TContourView view{first, static_cast<int32_t>(end - first)};
        status = views.Append(&view, 1);
    }
    if (status != 0) {
        return status;
    }
    // Pixel input is scaled by 64 into 26.6 units, and the result stays in those units; other
    // input keeps its own scale.
    return Stroke(library, static_cast<const TContourView*>(views.Data()), count, penWidth, penHeight,
                  pixelInput ? 6 : 0, close, result);
}

int32_t StrokePoints(FT_Library library, const TOutlinePoint* points, int32_t n, int32_t penWidth, int32_t penHeight,
                     bool close, TOutline* result)
{
    if (!points || n <= 0) {
        return kStatusInvalidArgument;
    }
    // The whole run is one contour, taken without scaling; a bad order of point kinds surfaces as
    // an error from DecomposeContour.
    TContourView view{points, n};
    return Stroke(library, &view, 1, penWidth, penHeight, 0, close, result);
}
