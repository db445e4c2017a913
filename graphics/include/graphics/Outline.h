// Glyph outlines: integer outlines in 26.6 units (what the font drivers
// produce) and double paths (what canvases and text-on-path use), their
// decomposition into path-sink calls, their control box and exact bounds,
// the outline operations of the font engine and the flattening of either kind
// into polylines.
//
// A contour list is valid when its ends increase strictly and stay below the
// point count (the last contour ends at the point count); every operation that
// walks contours checks that first and answers 0x5245000B otherwise.
#pragma once

#include "base/Array.h"
#include "graphics/Geometry.h"
#include "graphics/PathSink.h"

#include <cstdint>

enum : int32_t {
    kOutlineOnCurve = 0,
    kOutlineQuadratic = 1,
    kOutlineCubic = 2,
};

// Also the "nothing sensible to draw" answer of the rasterizers.
constexpr int32_t kStatusInvalidOutline = 0x5245000B;

// One point record: x and y in 26.6, kind one of kOutline*.
struct TOutlinePoint {
    int32_t flags = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t kind = kOutlineOnCurve;
};

struct TDoublePathPoint {
    double x = 0;
    double y = 0;
    int32_t kind = kOutlineOnCurve;
    int32_t spare = 0;
};

// What the scan converters read: contours of 26.6 point records.
class TOutlineSource {
public:
    virtual ~TOutlineSource() = default;
    // 0 means nothing to draw. The mode is reserved for the sources that
    // present more than one contour set; the outlines here ignore it.
    virtual int32_t ContourCount(int32_t mode) const = 0;
    // Points [*first, *end) of contour index.
    virtual void ContourPoints(int32_t index, const TOutlinePoint** first, const TOutlinePoint** end) const = 0;
    // Minimum and maximum of every point coordinate, 26.6 (right and bottom
    // hold the maxima, inclusive); false when there are no points.
    virtual bool ControlBox(TRect* box) const = 0;
    // 0, or 0x5245000B when the contour structure is broken.
    virtual int32_t Validate() const = 0;
};

// Exact bounds: leftmost, topmost, rightmost and bottommost on-curve points.
struct TOutlineExtremes {
    TPoint left;
    TPoint top;
    TPoint right;
    TPoint bottom;
};

class TOutline : public TOutlineSource, public TLibraryObject {
public:
    TOutline();
    TOutline(const TOutline&) = delete;
    TOutline& operator=(const TOutline&) = delete;

    int32_t PointCount() const { return points.Count(); }
    TOutlinePoint* Points() { return static_cast<TOutlinePoint*>(points.Data()); }
    const TOutlinePoint* Points() const { return static_cast<const TOutlinePoint*>(points.Data()); }
    // Ends of every contour but the last.
    const TArray& ContourEnds() const { return contourEnds; }
    TArray& ContourEnds() { return contourEnds; }
    // Optional per-contour flags (empty when none were set).
    TArray& ContourFlags() { return contourFlags; }
    const TArray& ContourFlags() const { return contourFlags; }

    int32_t AddPoint(int32_t x, int32_t y, int32_t kind);
    int32_t AddPoints(const TOutlinePoint* source, int32_t n) { return points.Append(source, n); }
    // Room for pointCount points and contourCount contours in all, so that
    // a builder that knows its sizes grows each array once.
    int32_t Reserve(int32_t pointCount, int32_t contourCount);
    // Starts a new contour: records the current point count as a contour end
    // when the outline already has points.
    int32_t StartContour();
    void Clear();

    int32_t ContourCount(int32_t mode = 0) const override;
    void ContourPoints(int32_t index, const TOutlinePoint** first, const TOutlinePoint** end) const override;
    bool ControlBox(TRect* box) const override;
    int32_t Validate() const override;

    // The 16.16 transform, (x a + y c + e + 0x8000) >> 16 per coordinate.
    void Transform(const TFixedTransform& t);
    void Translate(int32_t dx, int32_t dy);
    // Adds the other outline's contours after this one's.
    int32_t Append(const TOutline& other);
    // Replaces points and contour ends (and flags) by the other's.
    int32_t Copy(const TOutline& other);
    // Copies the other outline with an offset, taking 26.6 to `bits`
    // fractional bits.
    int32_t ConvertFrom(const TOutline& other, int32_t dx, int32_t dy, int32_t bits);
    // For each group of contours (groupEnds: the index one past each group's
    // last contour), points left of or at the middle of the group's box move
    // one unit left, points at or below the middle one unit down, then every
    // coordinate rounds to whole pixels.
    int32_t SnapParts(const int32_t* groupEnds, int32_t groupCount);

    // Decomposes into the sink; offset (or null) is added to every point;
    // with close each contour ends with a LineTo its start.
    int32_t Decompose(TPathSink* sink, const TPoint* offset, bool close) const;

    // The control box of all points plus offset, in whole pixels (minimum
    // rounded down, maximum rounded up); false when there are no points.
    bool PixelControlBox(TRect* box, const TPoint* offset) const;
    // The exact bounds in 26.6 rounded outward to whole pixels (in 26.6
    // units). With extremes, the box is not snapped and extremes receives the
    // outermost on-curve points. 0, 0x5245000B, or 3 when there are no points.
    int32_t ExactBounds(TRect* box, TOutlineExtremes* extremes) const;

private:
    TArray points;
    TArray contourEnds;
    TArray contourFlags;
};

// A path in doubles with the layout of TOutline.
class TDoublePath : public TLibraryObject {
public:
    TDoublePath();
    TDoublePath(const TDoublePath&) = delete;
    TDoublePath& operator=(const TDoublePath&) = delete;

    int32_t PointCount() const { return points.Count(); }
    const TDoublePathPoint* Points() const { return static_cast<const TDoublePathPoint*>(points.Data()); }
    const TArray& ContourEnds() const { return contourEnds; }

    // Non-finite coordinates answer 2 and add nothing.
    int32_t AddPoint(double x, double y, int32_t kind);
    int32_t StartContour();

    int32_t ContourCount() const;
    void ContourPoints(int32_t index, const TDoublePathPoint** first, const TDoublePathPoint** end) const;
    int32_t Validate() const;

    int32_t Decompose(TDoublePathSink* sink, const TDoublePoint* offset, bool close) const;

private:
    TArray points;
    TArray contourEnds;
};

// Appends a 16.16 point rounded to 26.6 ((v + 512) >> 10).
int32_t PathAppendPoint26(TOutline* path, const TPoint& point, int32_t kind);

// The path-building sink: MoveTo starts a contour, LineTo adds an on-curve
// point; arcs are refused (2): it receives flattened input.
class TPathBuildingSink : public TDoublePathSink {
public:
    explicit TPathBuildingSink(TDoublePath* target) : path(target) { }
    int32_t MoveTo(const TDoublePoint& point) override;
    int32_t LineTo(const TDoublePoint& point) override;
    int32_t ConicTo(const TDoublePoint& control, const TDoublePoint& end) override;
    int32_t CubicTo(const TDoublePoint& control1, const TDoublePoint& control2, const TDoublePoint& end) override;

private:
    TDoublePath* path;
};

// Flattening into lines within tolerance (raised to 1/65536 when smaller).
// An integer outline is read as 26.6 (scale 1/64) unless pixelInput, when it
// is read as whole units. The lines go to target when it is given; otherwise
// a new path is made and returned through *result (null and the status on
// failure).
int32_t FlattenOutline(const TOutline& outline, bool pixelInput, bool close, double tolerance, TDoublePathSink* target,
                       TDoublePath** result);
int32_t FlattenPath(const TDoublePath& path, bool close, double tolerance, TDoublePathSink* target,
                    TDoublePath** result);

// Appends the rounded corner between the incoming and outgoing directions
// (16.16 radians) at centre with radius (26.6), as cubic arcs starting at the
// point the outline ends at. |angle| < 2 appends nothing.
int32_t AppendRoundedCorner(TOutline* outline, const TPoint& centre, int32_t radius, TFixed incoming, TFixed outgoing);

// Walks the segments of a (flattened) double path, contour by contour.
class TSegmentWalker {
public:
    explicit TSegmentWalker(const TDoublePath& path);

    // First segment of the first contour that has one; false when none.
    bool Start();
    bool Next();
    bool Previous();
    // Last segment of the last contour that has one.
    bool Last();

    const TDoublePoint& Current() const { return current; }
    const TDoublePoint& NextPoint() const { return next; }
    double Length() const { return length; }
    int32_t ContourIndex() const { return contour; }
    int32_t PointIndex() const { return pointIndex; }

private:
    bool EnterContour(int32_t index, bool atEnd);
    void Measure();

    const TDoublePath& path;
    TDoublePoint current;
    TDoublePoint next;
    double length = 0;
    int32_t contour = -1;
    int32_t contourCount = 0;
    const TDoublePathPoint* contourPoints = nullptr;
    int32_t contourPointCount = 0;
    int32_t pointIndex = 0;
};
