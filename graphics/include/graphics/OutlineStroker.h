// Stroking of outlines with a round pen through FreeType's stroker. The
// caller supplies the FT_Library (the font engine passes the sfnt driver's);
// other pens are swept by the canvas pen code.
#pragma once

#include "graphics/Outline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

#include <cstdint>

// A path sink feeding one stroker: each MoveTo ends the pending sub-path and
// begins the next, open unless the contour is closed. shift is 0 for 26.6
// input and 6 for whole-pixel input. FreeType errors answer 2.
class TStrokerPathSink : public TPathSink {
public:
    TStrokerPathSink(FT_Stroker stroker, int32_t shift) : ftStroker(stroker), coordinateShift(shift) { }

    void SetClosed(bool closedContour) { closed = closedContour; }
    int32_t MoveTo(const TPoint& point) override;
    int32_t LineTo(const TPoint& point) override;
    int32_t ConicTo(const TPoint& control, const TPoint& end) override;
    int32_t CubicTo(const TPoint& control1, const TPoint& control2, const TPoint& end) override;
    // Ends the pending sub-path.
    int32_t EndSubPath();

private:
    FT_Vector Shifted(const TPoint& p) const;

    FT_Stroker ftStroker;
    int32_t coordinateShift;
    bool closed = false;
    bool subPathOpen = false;
};

// Strokes every contour of outline with a round pen of the given width (in
// the outline's units: 26.6, or whole pixels with pixelInput) into result,
// one contour per contour of the stroke. A contour is closed when its first
// and last points coincide or when close is set. A pen whose width and
// height differ answers 4; status 2 on a FreeType failure, 1 out of memory.
int32_t StrokeOutline(FT_Library library, const TOutline& outline, int32_t penWidth, int32_t penHeight, bool pixelInput,
                      bool close, TOutline* result);
// The same for a bare run of n points (26.6) seen as one contour.
int32_t StrokePoints(FT_Library library, const TOutlinePoint* points, int32_t n, int32_t penWidth, int32_t penHeight,
                     bool close, TOutline* result);
