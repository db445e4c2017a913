// TCanvas, the drawing state and the generic drawing operations every canvas
// shares, and TCanvasEngine, the part of the font engine's core a canvas
// draws with: the two scan converters with their pools, the unit pen and the
// stroker's FreeType library. The font engine's core derives from the engine
// so that canvases work without fonts.
//
// A canvas never owns its engine or its target bitmap. Every drawing
// operation applies the pending state (Prepare) before it draws.
#pragma once

#include "base/Memory.h"
#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"
#include "graphics/Outline.h"
#include "graphics/Rasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

class TGlowKernel;

// Dirty bits of the canvas state.
enum : uint16_t {
    kDirtyTarget = 1u << 0,
    kDirtyClip = 1u << 1,
    kDirtyColour = 1u << 2,
    kDirtyStrokeColour = 1u << 3,
    kDirtyRenderingMode = 1u << 4,
    kDirtyCompositeMode = 1u << 5,
    kDirtyAlpha = 1u << 6,
    kDirtyPen = 1u << 7,
    // Set at construction, cleared by Prepare; no setter marks it.
    kDirtyConstructed = 1u << 8,
    kDirtyAll = 0xFFFF,
};

// Canvas kinds (GetKind).
enum : int32_t {
    kCanvasKindRaster = 0,
    kCanvasKindVg = 4,
    kCanvasKindCollision = 8,
    // Collects the paths drawn on it (text outlines) instead of painting.
    kCanvasKindPath = 0x7FFFFFFF,
};

// The fill argument of DrawPath: any nonzero value fills; this one fills by
// the even-odd rule instead of the nonzero winding rule.
constexpr int32_t kDrawFillEvenOdd = 2;

// Line styles of DrawLine.
enum : int32_t {
    kLineSolid = 0,
    kLineDashed = 1,
    kLineDotted = 2,
    kLineWavy = 3,
};

// Contour flags of DrawOutline.
enum : uint8_t {
    kContourSkip = 1,
    kContourFill = 2,
};

constexpr int32_t kStatusCollision = 0x52450018;

// Pen state in the engine: a circle of diameter one pixel in 26.6, made of
// on-curve points and conic control points at the corners.
constexpr int32_t kUnitPenPoints = 8;
constexpr int32_t kUnitPenRadius = 32;

class TCanvasEngine : public TLibraryObject {
public:
    TCanvasEngine() = default;
    virtual ~TCanvasEngine();
    TCanvasEngine(const TCanvasEngine&) = delete;
    TCanvasEngine& operator=(const TCanvasEngine&) = delete;

    // Builds the rasterizers and the FreeType library: 0, 1 out of memory, 2
    // when FreeType cannot start.
    int32_t Init();

    // Fills `mask` (format 0 or 7) with the outline's coverage; the mask's
    // top-left pixel is the 26.6 point `origin` of the outline. 0x5245000C
    // for any other mask format.
    int32_t RasterizeMask(const TOutlineSource& outline, TBitmap* mask, TPoint origin, bool evenOdd);
    // Anti-aliased spans of the outline inside clip (whole pixels).
    int32_t RasterizeSpans(const TOutline& outline, TSpanSink* sink, bool evenOdd, const TRect* clip);

    // The unit pen under `transform`: the pen points, its control box size
    // in 26.6 and a generation that changes with every new transform.
    void SetPen(const TFixedTransform& transform);
    const TOutlinePoint* PenPoints() const { return penPoints; }
    int32_t PenWidth26() const { return penWidth; }
    int32_t PenHeight26() const { return penHeight; }
    uint32_t PenGeneration() const { return penGeneration; }
    const TFixedTransform& PenTransform() const { return penTransform; }

    FT_Library StrokerLibrary() const { return library; }

    // The glow kernel made last, owned (GlowKernel.h).
    TGlowKernel* glowKernel = nullptr;

private:
    alignas(8) uint8_t monoPool[kRasterPoolBytes];
    alignas(8) uint8_t grayPool[kRasterPoolBytes];
    TMonoRasterizer* mono = nullptr;
    TGrayRasterizer* gray = nullptr;
    FT_Library library = nullptr;
    TOutlinePoint penPoints[kUnitPenPoints];
    TFixedTransform penTransform;
    int32_t penWidth = 2 * kUnitPenRadius;
    int32_t penHeight = 2 * kUnitPenRadius;
    uint32_t penGeneration = 0;
};

// Strokes a 26.6 path with the engine's pen when it is not a circle: each
// straight piece (curves subdivided) becomes the pen swept along it, one
// closed contour per piece, to be filled by the nonzero rule.
int32_t PenOutlineStroke(const TCanvasEngine& engine, const TOutline& path, TOutline* result);

// The polyline variant of the pen outliner: a square of the engine's pen
// width (26.6) centred on each vertex, every consecutive pair of vertices
// joined by the convex hull of their two squares, one closed contour per
// segment for the nonzero rule. Fewer than 2 points answer 2.
int32_t PenPolylineStroke(const TCanvasEngine& engine, const TPoint* points, int32_t count, TOutline* result);

// The clip record: a leading word, then left, top, right, bottom (right and
// bottom exclusive).
struct TClipRecord {
    int32_t word = 0;
    int32_t left = INT32_MIN;
    int32_t top = INT32_MIN;
    int32_t right = INT32_MAX;
    int32_t bottom = INT32_MAX;
};

class TCanvas;

// Something that draws itself on a canvas at an integer point.
class TDrawable {
public:
    virtual ~TDrawable() = default;
    virtual int32_t Draw(TCanvas* canvas, TPoint point) = 0;
};

class TCanvas : public TLibraryObject {
public:
    explicit TCanvas(TCanvasEngine* engine);
    virtual ~TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    virtual int32_t GetKind() const = 0;
    virtual int32_t DrawMask(const TBitmap* mask, TPoint point) = 0;
    virtual int32_t Prepare() = 0;
    // path in `fractionalBits` fractional bits (0 to 31); offset in the
    // path's units. fill: 0 none, nonzero fills (kDrawFillEvenOdd by that
    // rule). 2 for a coordinate that does not fit 26.6.
    virtual int32_t DrawPath(const TOutline& path, int32_t fractionalBits, int32_t fill, bool stroke,
                             const TPoint* offset);
    virtual int32_t FillRect(const TRect& rect, bool colourFlag);
    virtual int32_t DrawObject(TDrawable* drawable, double x, double y);
    virtual int32_t Fill(const TRect& rect);
    virtual const uint8_t* GetCoverageTable() const;
    virtual int32_t SetCoverageTable(const uint8_t* table);
    virtual TBitmap* GetTargetBitmap();
    virtual int32_t BeginDraw();
    virtual int32_t EndDraw();
    virtual int32_t DrawBitmap(const TBitmap* bitmap, TPoint point, const TAffineTransform* transform);
    virtual int32_t DrawLine(int32_t style, TPoint from, TPoint to);

    void SetTarget(TBitmap* bitmap);
    void SetClip(const TClipRecord& record);
    void SetColour(uint32_t value);
    void SetStrokeColour(uint32_t value);
    void SetRenderingMode(int32_t mode);
    void SetCompositeMode(int32_t mode);
    void SetAlpha(uint8_t value);
    void SetOutlineSide(uint8_t value);
    void SetPenTransform(const TFixedTransform& transform);
    void SetPenSize(TFixed width, TFixed height);
    void GetPenSize(TFixed* width, TFixed* height) const;

    uint16_t Dirty() const { return dirty; }
    TBitmap* Target() const { return target; }
    const TClipRecord& Clip() const { return clip; }
    uint32_t Colour() const { return colour; }
    uint32_t StrokeColour() const { return strokeColour; }
    int32_t RenderingMode() const { return renderingMode; }
    int32_t CompositeMode() const { return compositeMode; }
    uint8_t Alpha() const { return alpha; }
    uint8_t OutlineSide() const { return outlineSide; }
    const TFixedTransform& PenTransform() const { return penTransform; }
    const TRect& PenBox() const { return penBox; }
    bool ThinPen() const { return thinPen != 0; }
    TCanvasEngine* Engine() const { return engine; }

    // Strokes (or fills, per contour flag) a glyph outline in 26.6 with the
    // pen; flags: one byte per contour, or null.
    int32_t DrawOutline(const TOutline& path, const uint8_t* contourFlags);
    // A thin-pen line between two points (26.6 with in26, else pixels).
    int32_t DrawHairline(TPoint from, TPoint to, bool in26);
    // A polyline of count 26.6 points through the square-pen variant of the
    // pen outliner (PenPolylineStroke), in the stroke colour. 2 for fewer
    // than 2 points.
    int32_t DrawPenPolyline(const TPoint* points, int32_t count);
    // The glyph outline's pixel bounds widened by the pen box (or penBox).
    void GlyphBounds(const TOutline& glyph, TRect* bounds, const TRect* penBoxOverride) const;

protected:
    // The part of a path's pixel box that is worth rasterizing; a status
    // other than 0 ends the draw with it.
    virtual int32_t ClipPathBox(TRect* box);
    // Rasterizes a 26.6 path into a mask and draws it (or into the target
    // through spans where the composite mode asks).
    int32_t RasterizeAndDraw(const TOutline& path, bool evenOdd);
    int32_t StrokeAndDraw(const TOutline& path);
    bool ModeIsMono() const { return renderingMode == 1 || renderingMode == 3; }
    void RecomputeThinPen();
    // Copies the state after the target field: clip, colours, modes, alpha,
    // outline side and pen.
    void CopyStateFrom(const TCanvas& other);

    TCanvasEngine* engine;
    uint16_t dirty = kDirtyAll;
    TBitmap* target = nullptr;
    TClipRecord clip;
    uint32_t colour = 0;
    uint32_t strokeColour = 0;
    int32_t renderingMode = 2;
    int32_t compositeMode = 0;
    TFixedTransform penTransform;
    uint8_t alpha = 255;
    // Nonzero: the hairline renderer rounds the points it makes inside
    // curves half down instead of half up.
    uint8_t outlineSide = 0;
    TFixed penWidth = kFixedOne;
    TFixed penHeight = kFixedOne;
    TRect penBox{0, 0, 1, 1};
    uint8_t thinPen = 0;

private:
    friend class THairlineWalker;
};
