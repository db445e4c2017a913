// TRasterCanvas, the software canvas: composes coverage masks, colour
// bitmaps and rectangle fills into a TBitmap target with the library's
// 8-bit blend arithmetic. 5-6-5 targets go to the 5-6-5 mask routines with
// the canvas's colour cache. The font engine uses it as its software canvas
// and, built from a template canvas, to render another canvas's state into
// scratch bitmaps.
#pragma once

#include "graphics/Canvas.h"
#include "graphics/Mask565.h"

#include <cstdint>

// A colour as the span routines of the 32-bit targets take it (below).
struct TSpanColour {
    uint32_t colour = 0; // 0xTTRRGGBB
    uint32_t m = 255;    // mul(255 - TT, canvas alpha)
    uint32_t canvasAlpha = 255;
    uint32_t store = 0;         // the word a full-coverage opaque pixel gets
    uint32_t premultiplied = 0; // m << 24 and the channels scaled by m
    uint64_t source64 = 0;      // the store word's channels in 20-bit lanes
};

class TRasterCanvas : public TCanvas {
public:
    // With a template: its coverage table, pen and state (clip through
    // alpha) are taken; the new canvas keeps its own target.
    TRasterCanvas(TCanvasEngine* engine, TBitmap* target, TCanvas* templateCanvas);
    // Without a template, with a coverage table (256 entries, or null) that
    // must outlive the canvas.
    TRasterCanvas(TCanvasEngine* engine, TBitmap* target, const uint8_t* coverageTable);

    int32_t GetKind() const override;
    int32_t DrawMask(const TBitmap* mask, TPoint point) override;
    int32_t Prepare() override;
    int32_t FillRect(const TRect& rect, bool colourFlag) override;
    const uint8_t* GetCoverageTable() const override;
    TBitmap* GetTargetBitmap() override;
    virtual int32_t Reserved16();
    virtual int32_t Reserved17();
    // Every rectangle a drawing operation changed; nothing here.
    virtual void OnDirtyRect(const TRect& rect);

    int32_t PlotPixel(TPoint point, bool colourFlag);

    const TRect& EffectiveClip() const { return effectiveClip; }
    bool MonoFast() const { return monoFast; }

protected:
    int32_t ClipPathBox(TRect* box) override;
    // The raster DrawMask without the collision canvas's recording.
    int32_t DrawMaskDirect(const TBitmap* mask, TPoint point);
    int32_t PrepareRaster();

private:
    void DrawMaskSpans8(const TBitmap* mask, TPoint point, const TRect& rect);
    void DrawMaskSpans4(const TBitmap* mask, TPoint point, const TRect& rect);
    void DrawColumns(const TBitmap* mask, TPoint point, const TRect& rect);
    void DrawColourTarget(const TBitmap* mask, TPoint point, const TRect& rect);
    void DrawColourMask(const TBitmap* mask, TPoint point, const TRect& rect);
    void DrawSameKind(const TBitmap* mask, TPoint point, const TRect& rect);
    void FillGeneric(const TRect& rect, uint32_t value);
    TMask565Context Context565();
    const TSpanColour& SpanColour();

    TBitmap* effectiveTarget = nullptr;
    TRect effectiveClip;
    const uint8_t* coverageTable = nullptr;
    bool monoFast = false;
    TColourCache565 colourCache;
    // The last span colour made, for the format spanFormat (none yet at
    // -1): glyph after glyph in one colour need it made once.
    TSpanColour spanColour;
    int32_t spanFormat = -1;
};

// Builds a 256-entry coverage curve and hands it to the canvas's
// SetCoverageTable (whose answer is returned). kind 0 identity, 1 power, 2
// symmetric power; exponent 16.16, low and high 8.8. 4 for other kinds.
int32_t SetCoverageCurve(TCanvas* canvas, int32_t kind, TFixed exponent, int32_t low, int32_t high);

// The span routines of the 32-bit targets: one pixel, coverage c (1..255),
// effective alpha m of the colour. Exposed for the tests of their ranges.
TSpanColour MakeSpanColour(uint32_t colour, uint32_t canvasAlpha, int32_t format);
uint32_t SpanPixel1087(const TSpanColour& s, uint32_t d, uint32_t c);
uint32_t SpanPixel3135(const TSpanColour& s, uint32_t d, uint32_t c);
uint32_t SpanPixel5183(const TSpanColour& s, uint32_t d, uint32_t c);
// Format 63 pixels as their 0xTTRRGGBB value.
uint32_t SpanPixel63(const TSpanColour& s, uint32_t d, uint32_t c);

// The vector rows that draw 8-bit masks and translucent fills onto
// premultiplied targets, named by the widest group of pixels they take:
// the widest the processor has unless a narrower kind is selected (masks
// stay at eight, their rows being short). Every kind writes the same
// words; the tests select each in turn to hold it to the pixel routines.
enum : int32_t {
    kCanvasRows4 = 4,
    kCanvasRows8 = 8,   // processors with AVX2
    kCanvasRows16 = 16, // processors with AVX-512 (F, BW, VL)
};
int32_t CanvasRowKind();
// false, and nothing changes, when the processor cannot run the kind.
bool SelectCanvasRowKind(int32_t kind);
