/*
 * Makes the canvases handed to clients and adapts them to the client interface. CreateClientCanvas
 * picks a software canvas with a bitmap it owns or an OpenVG canvas drawing into the caller's
 * target, and CanvasOfClient goes back from the client interface to the drawing class by the kind
 * the object answers. Both client classes convert client colours before the shared TCanvas setters
 * see them. The OpenVG canvases reload their flip matrices in BeginDraw, since the flip depends on
 * the target's height.
 */
#include "EngineCanvas.h"

#include "base/Status.h"
#include "egl/Egl.h"
#include "egl/Vg.h"

namespace {

template <typename Canvas>
Canvas* CreateOnCanvasDisplay(int32_t* status, TCanvasEngine* engine)
{
    EGLDisplay display;
    EGLConfig config;
    EGLContext context;
    if (!MakeEglVgContext(status, &display, &config, &context))
        return nullptr;
    auto* canvas = new Canvas(engine, display, context, config);
    if (!canvas) {
        // The context has no owner until the canvas exists, so it is destroyed here.
        eglDestroyContext(display, context);
        *status = kStatusOutOfMemory;
    }
    return canvas;
}

} // namespace

int32_t TDownwardEglVgCanvas::BeginDraw()
{
    const int32_t status = TEglVgCanvas::BeginDraw();
    if (status != kStatusSuccess || target == nullptr)
        return status;
    // Stored column by column, this maps y to height - y: with a height of 100, y = 10 lands on
    // 90.
    const VGfloat flip[9] = {1, 0, 0, 0, -1, 0, 0, static_cast<VGfloat>(target->height), 1};
    const VGint mode = vgGeti(VG_MATRIX_MODE);
    // OpenVG keeps separate matrices for paths, images and glyphs, so each is loaded. vgLoadMatrix
    // replaces the matrix, so repeated BeginDraw calls do not flip twice.
    for (VGint m : {VG_MATRIX_PATH_USER_TO_SURFACE, VG_MATRIX_IMAGE_USER_TO_SURFACE, VG_MATRIX_GLYPH_USER_TO_SURFACE}) {
        vgSeti(VG_MATRIX_MODE, m);
        vgLoadMatrix(flip);
    }
    vgSeti(VG_MATRIX_MODE, mode);
    return kStatusSuccess;
}

TDownwardEglVgCanvas* CreateDownwardEglVgCanvas(int32_t* status, TCanvasEngine* engine)
{
    return CreateOnCanvasDisplay<TDownwardEglVgCanvas>(status, engine);
}

uint32_t CanvasColourFromRgba(uint32_t rgba)
{
    // The low byte is opacity and the canvas's top byte is transparency, so it is inverted:
    // 0x11223340 gives 255 - 64 = 191, hence 0xBF112233.
    return (255u - (rgba & 0xFFu)) << 24 | rgba >> 8;
}

TClientRasterCanvas::TClientRasterCanvas(TCanvasEngine* canvasEngine, TBitmap* ownBitmap)
    : TRasterCanvas(canvasEngine, ownBitmap, static_cast<const uint8_t*>(nullptr)), bitmap(ownBitmap)
{
}

TClientRasterCanvas::~TClientRasterCanvas()
{
    BitmapDestroy(bitmap);
}

int32_t TClientRasterCanvas::SetColour(uint32_t rgba)
{
    TCanvas::SetColour(CanvasColourFromRgba(rgba));
    return kStatusSuccess;
}

int32_t TClientRasterCanvas::SetStrokeColour(uint32_t rgba)
{
    TCanvas::SetStrokeColour(CanvasColourFromRgba(rgba));
    return kStatusSuccess;
}

// The canvas owns the EGL display connection, context and surface it draws
// with: taking the client's in their place would leak its own and destroy
// the client's with the canvas. The set-up slots answer and keep them.
int32_t TClientVgCanvas::SetDisplay(void*)
{
    return kStatusSuccess;
}

int32_t TClientVgCanvas::SetContext(void*)
{
    return kStatusSuccess;
}

int32_t TClientVgCanvas::SetSurface(void*)
{
    return kStatusSuccess;
}

int32_t TClientVgCanvas::SetColour(uint32_t rgba)
{
    TCanvas::SetColour(CanvasColourFromRgba(rgba));
    return kStatusSuccess;
}

int32_t TClientVgCanvas::SetStrokeColour(uint32_t rgba)
{
    TCanvas::SetStrokeColour(CanvasColourFromRgba(rgba));
    return kStatusSuccess;
}

TCanvas* CanvasOfClient(TCanvasApi* api, int32_t* kind)
{
    *kind = api->GetKind();
    // The answered kind is the only type check. The cast must go down to the concrete class first,
    // because TCanvasApi and TCanvas are separate bases of it.
    if (*kind == kEngineCanvasSoftware)
        return static_cast<TClientRasterCanvas*>(api);
    if (*kind == kEngineCanvasVg)
        return static_cast<TClientVgCanvas*>(api);
    return nullptr;
}

TCanvasApi* CreateClientCanvas(int32_t* status, TCanvasEngine* engine, int32_t kind, void* target)
{
    *status = kStatusSuccess;
    if (kind == kEngineCanvasSoftware) {
        TBitmap* bitmap = BitmapCreate(status, kFormatTtrrggbb, kEngineCanvasSide, kEngineCanvasSide, 0, nullptr);
        if (bitmap == nullptr)
            return nullptr;
        auto* canvas = new TClientRasterCanvas(engine, bitmap);
        if (canvas == nullptr) {
            BitmapDestroy(bitmap);
            *status = kStatusOutOfMemory;
        }
        return canvas;
    }
    if (kind == kEngineCanvasVg) {
        TClientVgCanvas* canvas = CreateOnCanvasDisplay<TClientVgCanvas>(status, engine);
        if (canvas != nullptr && target != nullptr)
            canvas->SetTarget(static_cast<TBitmap*>(target));
        return canvas;
    }
    *status = kStatusUnsupportedKind;
    return nullptr;
}
