// The rendering side of the "sff4" face: the ink of a glyph (its centre
// lines swept by the pen, its filled contours) and the glyph entries made
// from it, a bitmap or an outline for vector canvases.
#pragma once

#include "graphics/GlyphEntry.h"
#include "graphics/Outline.h"

#include <cstdint>
#include <memory>
#include <vector>

class TCanvasEngine;

// The pen of one glyph in 26.6; a width of 0 strokes nothing. Each of the
// extraX whole pixels adds a copy of the ink one pixel to the right.
struct TSff4InkPen {
    int32_t width = 0;
    int32_t height = 0;
    int32_t extraX = 0;
};

// Filled pieces in device 26.6, each drawn alone by the nonzero rule and
// combined by maximum, so that overlapping strokes and fills never cancel.
struct TSff4Ink {
    std::vector<std::unique_ptr<TOutline>> pieces;
    // Emptied pieces of earlier ink, reused before any new outline is made
    // so that ink drawn again and again stops allocating.
    std::vector<std::unique_ptr<TOutline>> spare;
    // An empty outline, a spare one when there is one.
    std::unique_ptr<TOutline> NewPiece();
    // Every piece becomes a spare.
    void Recycle();
    // Adds a piece with points and its control box.
    void Keep(std::unique_ptr<TOutline> piece, const TRect& pieceBox);
    // Adds the contour [first, end) as a borrowed piece with its control box.
    void Borrow(const TOutlinePoint* first, const TOutlinePoint* end, const TRect& pieceBox);
    // Turns the borrowed contours into owned pieces, in order; 0 or the
    // status of a failed copy.
    int32_t Own();
    // The union of the pieces' control boxes; false without ink.
    bool ControlBox(TRect* box) const;
    // Moves every piece as TOutline::Translate does, and the box with them.
    void Translate(int32_t dx, int32_t dy);
    // The pieces of either kind, owned and borrowed.
    size_t Count() const { return pieces.size() + borrowed.size(); }

    // The union of the pieces' control boxes, kept as pieces are added and
    // moved; any is false while there are none.
    TRect box;
    bool any = false;
    // Each piece's own control box, kept with the pieces by Keep, Recycle
    // and Translate; pieces placed otherwise leave the two lists of
    // different lengths, and the boxes are then not used.
    std::vector<TRect> pieceBoxes;

    // Filled contours taken as they stand from the outline the ink was
    // built from, instead of copies, for images only: that outline must
    // stay unchanged until the image is drawn. There are then no owned
    // pieces, and pieceBoxes holds the contours' boxes. Translate moves
    // owned pieces only: what would move borrowed ones calls Own first.
    struct TBorrowed {
        const TOutlinePoint* first;
        const TOutlinePoint* end;
    };
    std::vector<TBorrowed> borrowed;

    // Scratch of the image path: each piece's pixel box on the image, and
    // an 8-bit mask the image's size kept all zero between pieces.
    std::vector<TRect> pixelBoxes;
    std::vector<uint8_t> coverage;

private:
    // Adds a piece's box to the boxes and their union.
    void Include(const TRect& pieceBox);
};

// A contour with flag bit 1 is filled and stroked closed; any other contour
// is a centre line, stroked open unless its first and last points coincide.
// Flag bit 0 only concerns the grid fitting's measurement. With an x scale of 3 the ink (outline,
// pen and widening) is three times wider, for sub-pixel images. The ink's
// earlier pieces are recycled first. With outlineBox, *boxed tells whether
// *outlineBox received the outline's control box, as TOutline::ControlBox
// gives it: it does when the filled pieces take every point unscaled. With
// borrow, ink that is only filled contours (no stroke, no widening, x scale
// 1) borrows them from the outline, which Sff4RenderInk then reads in place.
int32_t Sff4BuildInk(TCanvasEngine* engine, const TOutline& outline, const TSff4InkPen& pen, int32_t xScale,
                     TSff4Ink* ink, TRect* outlineBox = nullptr, bool* boxed = nullptr, bool borrow = false);

// The ink moved right by shiftX (which must move no point past 32 bits)
// and rasterized into a new bitmap of the format (7 grey, 0 mono, 66
// sub-pixel: the ink is then three times wider than the pixels and the box
// edges fall on whole pixels); *pixels receives its box in pixels. Null with
// the status when there is no ink or on failure. The owned pieces are left
// moved onto the image's origin; borrowed ones are read in place.
TBitmap* Sff4RenderInk(int32_t* status, TCanvasEngine* engine, TSff4Ink* ink, int32_t shiftX, int32_t format,
                       TRect* pixels);

// A glyph kept as its ink for canvases that draw paths: every piece goes to
// the canvas's DrawPath, filled.
class TSff4OutlineGlyph final : public TGlyphEntry {
public:
    TSff4OutlineGlyph(TFontFace* glyphFace, const TGlyphMetrics& glyphMetrics, TSff4Ink&& glyphInk)
        : TGlyphEntry(glyphFace, glyphMetrics, nullptr, 0), ink(std::move(glyphInk))
    {
    }
    // The record and the ink's points.
    int32_t Cost() const override;
    int32_t Draw(TCanvas* canvas, TPoint origin) override;

    TSff4Ink ink;
};
