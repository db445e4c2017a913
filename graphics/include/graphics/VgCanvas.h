// The OpenVG canvases: TVgCanvas draws the canvas interface's requests
// through the public OpenVG and EGL entries (paths become OpenVG paths,
// bitmaps OpenVG images, glyphs of OpenVG fonts are batched into
// vgDrawGlyphs calls) instead of touching pixels. TEglVgCanvas renders into
// a caller's format-63 bitmap through an EGL pixmap surface it re-creates
// whenever the bitmap changes; TEglPixmapCanvas makes its own bitmap and
// pixmap surface of a given format. The font engine wraps a plain TVgCanvas
// for its OpenVG canvas kind.
//
// No canvas here sets an OpenVG paint: the context's current paints colour
// every drawing, and the canvas colours only decide whether a fill or stroke
// is drawn at all (a fully transparent one is not). The glyph matrix
// (VG_MATRIX_GLYPH_USER_TO_SURFACE) is the canvas transform of fills,
// lines, glyph paths and, between BeginDraw and EndDraw, images.
//
// OpenVG and EGL state is per thread: a canvas is used on one thread at a
// time, and the EGL state BeginDraw saves belongs to the thread that called
// it. Every operation reads vgGetError after its calls and answers 1 for
// VG_OUT_OF_MEMORY_ERROR, kStatusVgError for any other error, 0 for none.
#pragma once

#include "graphics/Canvas.h"

#include "gfxapi/EglTypes.h"
#include "gfxapi/VgTypes.h"

#include <cstdint>

// The canvases' own statuses.
constexpr int32_t kStatusEglFailure = 0x52450014;
constexpr int32_t kStatusVgError = 0x52450015;

constexpr int32_t kVgGlyphBatch = 48;

// The error of one operation's OpenVG calls. A value read to be saved and
// restored is trusted only when its read left no error (ReadOk); the error
// is kept for the operation's status.
class TVgErrors {
public:
    bool ReadOk();
    // The first error since the last Status (vgGetError included), mapped:
    // 1 for VG_OUT_OF_MEMORY_ERROR, kStatusVgError for any other, else 0.
    int32_t Status();

private:
    VGErrorCode first = VG_NO_ERROR;
};

// Sets the matrix mode and, with the glyph matrix, loads it into that mode;
// leaving the scope loads the mode's own matrix back and restores the mode.
class TVgMatrixScope {
public:
    TVgMatrixScope(VGint mode, bool useGlyphMatrix, TVgErrors& errors);
    ~TVgMatrixScope();
    TVgMatrixScope(const TVgMatrixScope&) = delete;
    TVgMatrixScope& operator=(const TVgMatrixScope&) = delete;

private:
    VGint savedMode;
    bool modeSaved;
    bool saved;
    VGfloat matrix[9];
};

class TVgCanvas : public TCanvas {
public:
    // surface and bitmap may be none (EGL_NO_SURFACE, null).
    TVgCanvas(TCanvasEngine* canvasEngine, EGLDisplay eglDisplay, EGLContext eglContext, EGLSurface eglSurface,
              const TBitmap* bitmap);
    ~TVgCanvas() override;

    int32_t GetKind() const override;
    int32_t DrawMask(const TBitmap* mask, TPoint point) override;
    // A target given with SetTargetContext (SetTarget) becomes the canvas's
    // context; a context other than the current one is made current with
    // the canvas's surface.
    int32_t Prepare() override;
    // Fractional bits 17 or more answer 4.
    int32_t DrawPath(const TOutline& path, int32_t fractionalBits, int32_t fill, bool stroke,
                     const TPoint* offset) override;
    int32_t Fill(const TRect& rect) override;
    TBitmap* GetTargetBitmap() override;
    // 2 when already drawing / not drawing.
    int32_t BeginDraw() override;
    int32_t EndDraw() override;
    int32_t DrawBitmap(const TBitmap* bitmap, TPoint point, const TAffineTransform* transform) override;
    int32_t DrawLine(int32_t style, TPoint from, TPoint to) override;

    // The canvas interface hands a plain TVgCanvas its EGL context through
    // SetTarget: the pointer-sized word is the context, not a bitmap.
    void SetTargetContext(EGLContext value) { SetTarget(reinterpret_cast<TBitmap*>(value)); }
    void SetContext(EGLContext value);
    void SetDisplay(EGLDisplay value);
    void SetSurface(EGLSurface value) { surface = value; }

    // Batches a glyph of an OpenVG font at an integer origin; a font or
    // paint-mode change flushes the batch first, the 48th glyph flushes it.
    int32_t AddGlyph(VGFont font, VGuint glyph, TPoint origin, float advance, bool fill, bool stroke);
    int32_t FlushGlyphs();
    int32_t DrawVgPath(VGPath vgPath, TPoint offset, bool fill, bool stroke, bool useGlyphMatrix);
    // The bitmap as an OpenVG image (VG_INVALID_HANDLE and the status on
    // failure); the caller destroys it.
    VGImage CreateVgImage(int32_t* status, const TBitmap* bitmap);
    int32_t DrawVgImage(VGImage image, TPoint point, bool useGlyphMatrix, const TAffineTransform* transform);

    EGLDisplay Display() const { return display; }
    EGLContext ContextHandle() const { return context; }
    EGLSurface Surface() const { return surface; }
    bool Drawing() const { return drawing; }
    int32_t PendingGlyphs() const { return batch.count; }

protected:
    // The EGL and OpenVG work of Prepare after the target is settled.
    int32_t MakeContextCurrent();
    // Destroys the path and paints with the canvas's context current; the
    // subclasses call it before they destroy their context.
    void ReleaseVgObjects();
    // Gives the thread back the EGL current objects BeginDraw saved.
    void RestoreCurrent();

    EGLDisplay display;
    EGLContext context;
    EGLSurface surface;
    TVgErrors errors;
    TBitmap bitmapRecord{};
    VGPath path = VG_INVALID_HANDLE;
    bool drawing = false;

    struct GlyphBatch {
        VGFont font = VG_INVALID_HANDLE;
        VGbitfield mode = 0;
        VGfloat origin[2] = {0, 0};
        VGfloat expected[2] = {0, 0};
        int32_t count = 0;
        VGuint indices[kVgGlyphBatch];
        VGfloat adjustX[kVgGlyphBatch];
        VGfloat adjustY[kVgGlyphBatch];
    } batch;

    struct SavedState {
        // Cap style, join style and image mode, and whether each was read.
        VGint values[3] = {VG_CAP_BUTT, VG_JOIN_MITER, VG_DRAW_IMAGE_NORMAL};
        bool valid[3] = {false, false, false};
        VGfloat glyphOrigin[2] = {0, 0};
        bool originValid = false;
        EGLDisplay display = EGL_NO_DISPLAY;
        EGLContext context = EGL_NO_CONTEXT;
        EGLSurface draw = EGL_NO_SURFACE;
        EGLSurface read = EGL_NO_SURFACE;
        bool restore = false;
    } saved;

    // Owned when set; nothing here creates them.
    VGPaint paints[2] = {VG_INVALID_HANDLE, VG_INVALID_HANDLE};
};

// Renders into the caller's format-63 target (SetTarget) through an EGL
// pixmap surface over the target's own pixels, described as the bitmap
// type TT RR GG BB with the target's width. A target of another format, a
// stride other than width x 4 or a size beyond 65535 makes Prepare (and so
// every drawing) answer 4; a pixmap surface that cannot be made answers
// kStatusEglFailure until a later target succeeds.
class TEglVgCanvas : public TVgCanvas {
public:
    TEglVgCanvas(TCanvasEngine* canvasEngine, EGLDisplay eglDisplay, EGLContext eglContext, EGLConfig eglConfig);
    ~TEglVgCanvas() override;

    int32_t Prepare() override;
    TBitmap* GetTargetBitmap() override;

private:
    int32_t RebuildSurface();

    EGLConfig config;
    bool surfaceFailed = false;
};

// Draws into a bitmap of its own (formats 0 and 47) through a pixmap
// surface over its pixels.
class TEglPixmapCanvas : public TVgCanvas {
public:
    TEglPixmapCanvas(TCanvasEngine* canvasEngine, EGLDisplay eglDisplay, EGLContext eglContext, EGLSurface eglSurface,
                     TBitmap* bitmap);
    ~TEglPixmapCanvas() override;

    int32_t Prepare() override;
    TBitmap* GetTargetBitmap() override;

private:
    TBitmap* created;
};

// An OpenVG canvas for the caller's 32-bit bitmaps on the display 255: 0x52450014
// without an 8-8-8-8 pixmap config, kStatusVgError when no context can be
// made, 1 out of memory.
TEglVgCanvas* CreateEglVgCanvas(int32_t* status, TCanvasEngine* engine);
// What CreateEglVgCanvas sets up before it makes the canvas: OpenVG bound,
// the display 255, its first 8-8-8-8 pixmap config and a context on it.
// false with the status (as CreateEglVgCanvas answers) when one fails.
bool MakeEglVgContext(int32_t* status, EGLDisplay* display, EGLConfig* config, EGLContext* context);
// A canvas with its own bitmap of format 0 or 47 (4 for others, 7 and 63
// included, and for sizes outside 1 to 65535); 0x52450014 when no config,
// context or pixmap surface can be made.
TEglPixmapCanvas* CreateEglPixmapCanvas(int32_t* status, TCanvasEngine* engine, int32_t format, int32_t width,
                                        int32_t height);
