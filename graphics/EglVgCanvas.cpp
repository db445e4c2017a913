// TEglVgCanvas and TEglPixmapCanvas: OpenVG canvases over EGL pixmap
// surfaces, and the functions that make them.
#include "graphics/VgCanvas.h"

#include "base/Status.h"
#include "egl/Egl.h"
#include "egl/Vg.h"
#include "platform/BitmapType.h"
#include "rasterfw/RasterFw.h"

namespace {

// The display the canvases draw on.
constexpr EGLNativeDisplayType kCanvasDisplay = 255;
// Limit of the 16-bit width and height fields that CreatePixmapSurface fills in.
constexpr int32_t kMaxPixmapSide = 0xFFFF;

// The first config with the colour sizes that renders OpenVG to pixmaps (a
// config only the layer draws would give a context no OpenVG call reaches).
EGLConfig ChooseConfig(EGLDisplay display, EGLint red, EGLint green, EGLint blue, EGLint alpha)
{
    const EGLint attributes[] = {
        EGL_RED_SIZE,   red,   EGL_GREEN_SIZE,      green,          EGL_BLUE_SIZE,    blue,
        EGL_ALPHA_SIZE, alpha, EGL_RENDERABLE_TYPE, EGL_OPENVG_BIT, EGL_SURFACE_TYPE, EGL_PIXMAP_BIT,
        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches and then reports a count of 0, so both
    // answers are tested.
    if (eglChooseConfig(display, attributes, &config, 1, &count) != EGL_TRUE || count < 1)
        return nullptr;
    return config;
}

// The native pixmap handed to EGL: the platform's bitmap descriptor over
// the pixels. EGL keeps a copy; the record need not outlive the call.
EGLSurface CreatePixmapSurface(EGLDisplay display, EGLConfig config, uint32_t type, const TBitmap& bitmap)
{
    // The sides are narrowed to 16 bits without a check, so callers pass the bitmap through
    // FitsPixmap first; a width of 0x10001 would otherwise turn into 1.
    BitMap pixmap{};
    pixmap.bType = type;
    pixmap.width = static_cast<uint16_t>(bitmap.width);
    pixmap.height = static_cast<uint16_t>(bitmap.height);
    pixmap.pixels = bitmap.pixels;
    pixmap.stride = static_cast<uint32_t>(bitmap.stride);
    return eglCreatePixmapSurface(display, config, &pixmap, nullptr);
}

bool FitsPixmap(int32_t width, int32_t height)
{
    return width >= 1 && height >= 1 && width <= kMaxPixmapSide && height <= kMaxPixmapSide;
}

} // namespace

// Starts without surface or target and keeps the config, which RebuildSurface needs for each
// surface it makes. The canvas owns the context from here on.
TEglVgCanvas::TEglVgCanvas(TCanvasEngine* canvasEngine, EGLDisplay eglDisplay, EGLContext eglContext,
                           EGLConfig eglConfig)
    : TVgCanvas(canvasEngine, eglDisplay, eglContext, EGL_NO_SURFACE, nullptr), config(eglConfig)
{
}

TEglVgCanvas::~TEglVgCanvas()
{
    // Comes before the context is destroyed, since the OpenVG objects belong to it.
    ReleaseVgObjects();
    // EGL puts off destroying a context that is still current, so it is released first. Another
    // context that is current is left alone.
    if (eglGetCurrentContext() == context)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE)
        eglDestroySurface(display, surface);
}

// Answers the record of the bitmap the surface was built over, not the target last given; null
// before the first surface and after a failed rebuild.
TBitmap* TEglVgCanvas::GetTargetBitmap()
{
    return bitmapRecord.pixels ? &bitmapRecord : nullptr;
}

int32_t TEglVgCanvas::RebuildSurface()
{
    if (surface != EGL_NO_SURFACE) {
        // vgFinish works on the current context, so the old surface is made current once more.
        // This completes pending drawing in the old pixels before their surface goes away.
        eglMakeCurrent(display, surface, surface, context);
        vgFinish();
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(display, surface);
        surface = EGL_NO_SURFACE;
    }
    surface = CreatePixmapSurface(display, config, kBitmapTypeTtrrggbb, *target);
    if (surface == EGL_NO_SURFACE) {
        // Forgotten, so that the same bitmap given again is tried again.
        bitmapRecord = TBitmap{};
        surfaceFailed = true;
        return kStatusEglFailure;
    }
    bitmapRecord = *target;
    surfaceFailed = false;
    // Made current before the clip is set. The clip becomes the whole new bitmap, so one set for
    // the previous target does not survive a rebuild.
    eglMakeCurrent(display, surface, surface, context);
    TClipRecord whole;
    whole.left = 0;
    whole.top = 0;
    whole.right = target->width;
    whole.bottom = target->height;
    SetClip(whole);
    return kStatusSuccess;
}

// Turns a changed target into a surface and makes the context current. Rows must be packed, so a
// width of 100 needs a stride of exactly 400; the product is 64-bit so that a large width cannot
// overflow it.
int32_t TEglVgCanvas::Prepare()
{
    if (dirty & kDirtyTarget) {
        // The bit stays set while the target is unusable: every drawing
        // answers 4 until a usable one is given.
        if (!target || target->format != kFormatTtrrggbb || !target->pixels ||
            !FitsPixmap(target->width, target->height) || int64_t{target->stride} != int64_t{target->width} * 4)
            return kStatusUnsupported;
        // Equal size, stride and pixel address mean the existing surface still fits, and the
        // rebuild is skipped.
        if (target->width != bitmapRecord.width || target->height != bitmapRecord.height ||
            target->stride != bitmapRecord.stride || target->pixels != bitmapRecord.pixels) {
            const int32_t status = RebuildSurface();
            if (status) {
                // The bit is cleared on failure too. Later calls then answer from surfaceFailed
                // and do not try EGL again until the target is marked dirty once more.
                dirty = static_cast<uint16_t>(dirty & ~kDirtyTarget);
                return status;
            }
        }
        dirty = static_cast<uint16_t>(dirty & ~kDirtyTarget);
    }
    if (surfaceFailed)
        return kStatusEglFailure;
    return MakeContextCurrent();
}

// The bitmap is kept in created as well as passed to the base, so that the canvas reports and
// frees its own bitmap even if another target is set later. It also takes over the context and the
// surface.
TEglPixmapCanvas::TEglPixmapCanvas(TCanvasEngine* canvasEngine, EGLDisplay eglDisplay, EGLContext eglContext,
                                   EGLSurface eglSurface, TBitmap* bitmap)
    : TVgCanvas(canvasEngine, eglDisplay, eglContext, eglSurface, bitmap), created(bitmap)
{
}

TEglPixmapCanvas::~TEglPixmapCanvas()
{
    ReleaseVgObjects();
    if (eglGetCurrentContext() == context)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    BitmapDestroy(created);
    eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
}

int32_t TEglPixmapCanvas::Prepare()
{
    // The canvas draws into its own bitmap whatever target it is given.
    return MakeContextCurrent();
}

TBitmap* TEglPixmapCanvas::GetTargetBitmap()
{
    return created;
}

bool MakeEglVgContext(int32_t* status, EGLDisplay* display, EGLConfig* config, EGLContext* context)
{
    // eglCreateContext makes a context for the API bound at that moment, so OpenVG must be bound
    // before it.
    eglBindAPI(EGL_OPENVG_API);
    *display = eglGetDisplay(kCanvasDisplay);
    *config = ChooseConfig(*display, 8, 8, 8, 8);
    if (!*config) {
        *status = kStatusEglFailure;
        return false;
    }
    *context = eglCreateContext(*display, *config, EGL_NO_CONTEXT, nullptr);
    if (*context == EGL_NO_CONTEXT) {
        *status = kStatusVgError;
        return false;
    }
    return true;
}

TEglVgCanvas* CreateEglVgCanvas(int32_t* status, TCanvasEngine* engine)
{
    EGLDisplay display;
    EGLConfig config;
    EGLContext context;
    if (!MakeEglVgContext(status, &display, &config, &context))
        return nullptr;
    auto* canvas = new TEglVgCanvas(engine, display, context, config);
    if (!canvas) {
        // No canvas has taken the context over yet, so it is destroyed here.
        eglDestroyContext(display, context);
        *status = kStatusOutOfMemory;
    }
    return canvas;
}

// Builds config, context, bitmap and surface in that order, and each failure releases what was
// made before it. On success the canvas owns all of these and the status is left as the caller set
// it.
TEglPixmapCanvas* CreateEglPixmapCanvas(int32_t* status, TCanvasEngine* engine, int32_t format, int32_t width,
                                        int32_t height)
{
    struct Row {
        int32_t format;
        EGLint red, green, blue, alpha;
        uint32_t pixmapType; // 0: no pixmap surface for the format
    };
    static constexpr Row kRows[] = {
        {kFormatMono, 0, 0, 0, 1, kBitmapTypeMono},
        {kFormatGray8, 0, 0, 0, 8, 0},
        {kFormatRgb565, 5, 6, 5, 0, kBitmapTypeRgb565},
        {kFormatTtrrggbb, 8, 8, 8, 8, 0},
    };
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (r.format == format)
            row = &r;
    if (!row || !FitsPixmap(width, height)) {
        *status = kStatusUnsupported;
        return nullptr;
    }
    eglBindAPI(EGL_OPENVG_API);
    EGLDisplay display = eglGetDisplay(kCanvasDisplay);
    const EGLConfig config = ChooseConfig(display, row->red, row->green, row->blue, row->alpha);
    // A missing config and a failed context both end up as EGL_NO_CONTEXT, so the single test
    // below covers the two.
    const EGLContext context = config ? eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr) : EGL_NO_CONTEXT;
    if (context == EGL_NO_CONTEXT) {
        *status = kStatusEglFailure;
        return nullptr;
    }
    TBitmap* bitmap = BitmapCreate(status, format, width, height, 0, nullptr);
    if (!bitmap) {
        eglDestroyContext(display, context);
        return nullptr;
    }
    // Formats without a pixmap type, such as kFormatGray8, are turned away only here. If the
    // config, the context or the bitmap fails first, the caller sees that status instead.
    if (row->pixmapType == 0) {
        BitmapDestroy(bitmap);
        eglDestroyContext(display, context);
        *status = kStatusUnsupported;
        return nullptr;
    }
    // The surface lies over the bitmap's own pixels, so what is drawn appears in the bitmap that
    // GetTargetBitmap returns.
    const EGLSurface surface = CreatePixmapSurface(display, config, row->pixmapType, *bitmap);
    if (surface == EGL_NO_SURFACE) {
        BitmapDestroy(bitmap);
        eglDestroyContext(display, context);
        *status = kStatusEglFailure;
        return nullptr;
    }
    auto* canvas = new TEglPixmapCanvas(engine, display, context, surface, bitmap);
    if (!canvas) {
        eglDestroySurface(display, surface);
        BitmapDestroy(bitmap);
        eglDestroyContext(display, context);
        *status = kStatusOutOfMemory;
    }
    return canvas;
}
