// The canvases the font engine and the drawing context hand out: the
// software canvas over a 512 x 512 bitmap of its own and the OpenVG canvas
// over the caller's format-63 bitmap, each carrying the client canvas
// interface, and an OpenVG canvas whose user space has y growing downwards
// like the software canvases'.
#pragma once

#include "graphics/FontEngine.h"
#include "graphics/RasterCanvas.h"
#include "graphics/VgCanvas.h"

// Loads, for the line it draws, matrices that turn the target upside down
// so that y grows downwards as on the software canvases.
class TDownwardEglVgCanvas : public TEglVgCanvas {
public:
    using TEglVgCanvas::TEglVgCanvas;
    int32_t BeginDraw() override;
};

// A TDownwardEglVgCanvas over its own EGL context on the canvas display;
// null with the status when no config or context can be made.
TDownwardEglVgCanvas* CreateDownwardEglVgCanvas(int32_t* status, TCanvasEngine* engine);

// The software kind: owns its bitmap.
class TClientRasterCanvas final : public TRasterCanvas, public TCanvasApi {
public:
    TClientRasterCanvas(TCanvasEngine* canvasEngine, TBitmap* ownBitmap);
    ~TClientRasterCanvas() override;

    int32_t GetKind() const override { return TRasterCanvas::GetKind(); }
    int32_t SetDisplay(void*) override { return 0; }
    int32_t SetContext(void*) override { return 0; }
    int32_t SetSurface(void*) override { return 0; }
    int32_t GetKind() override { return kEngineCanvasSoftware; }
    int32_t Reserved() override { return kStatusUnsupportedKind; }
    int32_t SetColour(uint32_t rgba) override;
    int32_t SetStrokeColour(uint32_t rgba) override;

private:
    TBitmap* bitmap;
};

// The OpenVG kind.
class TClientVgCanvas final : public TDownwardEglVgCanvas, public TCanvasApi {
public:
    using TDownwardEglVgCanvas::TDownwardEglVgCanvas;

    int32_t GetKind() const override { return TDownwardEglVgCanvas::GetKind(); }
    // Answer 0 and keep the canvas's own EGL objects.
    int32_t SetDisplay(void* value) override;
    int32_t SetContext(void* value) override;
    int32_t SetSurface(void* value) override;
    int32_t GetKind() override { return kEngineCanvasVg; }
    int32_t Reserved() override { return kStatusUnsupportedKind; }
    int32_t SetColour(uint32_t rgba) override;
    int32_t SetStrokeColour(uint32_t rgba) override;
};

// Client colour 0xRRGGBBAA to the canvas form 0xTTRRGGBB.
uint32_t CanvasColourFromRgba(uint32_t rgba);

// The library canvas behind a client canvas of the engine's kinds; null
// for any other kind (and *kind is what it answered).
TCanvas* CanvasOfClient(TCanvasApi* api, int32_t* kind);

TCanvasApi* CreateClientCanvas(int32_t* status, TCanvasEngine* engine, int32_t kind, void* target);
