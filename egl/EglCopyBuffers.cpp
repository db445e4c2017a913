// eglCopyBuffers: a surface's back buffer into a native pixmap.
#include "EglDisplay.h"
#include "EglImpl.h"
#include "EglState.h"
#include "EglSurface.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "gpukit/QcEgl.h"
#include "platform/BitmapType.h"
#include "rasterfw/Raster.h"
#include "util/Log.h"

#include <algorithm>

namespace {

// None marks a pair of depth and type that has no conversion; eglImplCopyBuffers turns it away
// before copyPixels runs.
enum class CopyRoutine { None, Argb8888ToRgb565, Copy32, Copy16, Rgb565ToArgb8888, Rgb565ToRgba8888 };

// One supported conversion. The depth is that of the surface, in bits per pixel, and the type is
// the bType of the target pixmap.
struct CopyRow {
    EGLint surfaceBits;
    uint32_t pixmapType;
    CopyRoutine routine;
};

// The routine for each pair of surface depth and pixmap type.
constexpr CopyRow kCopyRoutines[] = {
    {32, kBitmapTypeRgb565, CopyRoutine::Argb8888ToRgb565},
    {32, kBitmapTypeXrgb8888, CopyRoutine::Copy32},
    {32, kBitmapTypeArgb8888, CopyRoutine::Copy32},
    {32, kBitmapTypeArgb8888Premultiplied, CopyRoutine::Copy32},
    {16, kBitmapTypeRgb565, CopyRoutine::Copy16},
    {16, kBitmapTypeXrgb8888, CopyRoutine::Rgb565ToArgb8888},
    {16, kBitmapTypeArgb8888, CopyRoutine::Rgb565ToArgb8888},
    {16, kBitmapTypeArgb8888Premultiplied, CopyRoutine::Rgb565ToArgb8888},
    {16, kBitmapTypeRgbx8888, CopyRoutine::Rgb565ToRgba8888},
    {16, kBitmapTypeRgba8888, CopyRoutine::Rgb565ToRgba8888},
    {16, kBitmapTypeRgba8888Premultiplied, CopyRoutine::Rgb565ToRgba8888},
};

// Takes the first row that matches both values. Depth 16 with kBitmapTypeRgb565 gives Copy16,
// while depth 32 with kBitmapTypeRgba8888 has no row and gives None.
CopyRoutine routineFor(EGLint bits, uint32_t type)
{
    for (const CopyRow& row : kCopyRoutines)
        if (row.surfaceBits == bits && row.pixmapType == type)
            return row.routine;
    return CopyRoutine::None;
}

// The top-left overlap of the back buffer and the pixmap. Source rows are the
// back buffer's own stride apart: window back buffers round rows up to 8
// bytes, so the width is not the pitch.
void copyPixels(CopyRoutine routine, const BitMap& back, BitMap& target)
{
    const uint32_t width = std::min(back.width, target.width);
    const uint32_t height = std::min(back.height, target.height);
    // The routine implies the source depth: these two are listed only for 32-bit surfaces and the
    // others only for 16-bit ones. A new routine that reads 32-bit pixels has to be added to this
    // test.
    const uint32_t srcBytes = routine == CopyRoutine::Argb8888ToRgb565 || routine == CopyRoutine::Copy32 ? 4 : 2;
    // Of the pixmap types in the table only RGB565 takes 2 bytes a pixel; the rest take 4.
    const uint32_t dstBytes = target.bType == kBitmapTypeRgb565 ? 2 : 4;
    // Strides are in bytes but the raster routines get pitches in pixels. A 16-bit window buffer 5
    // pixels wide has rows of 10 bytes rounded up to 16, so its pitch is 8 pixels.
    const uint32_t srcPitch = back.stride / srcBytes;
    const uint32_t dstPitch = target.stride / dstBytes;
    switch (routine) {
    case CopyRoutine::Argb8888ToRgb565:
        RasterARGB8888ToRGB565Copy(back.pixels, srcPitch, 0, target.pixels, dstPitch, 0, width, height);
        break;
    case CopyRoutine::Copy32:
        RasterCopyC32(back.pixels, srcPitch, 0, target.pixels, dstPitch, 0, width, height);
        break;
    case CopyRoutine::Copy16:
        RasterCopyC16(back.pixels, srcPitch, 0, target.pixels, dstPitch, 0, width, height);
        break;
    case CopyRoutine::Rgb565ToArgb8888:
        // This call and the RGBA one below order their arguments differently from the plain
        // copies: the size follows the target pitch directly.
        RasterRGB565A8PreToARGB8888Copy(back.pixels, srcPitch, nullptr, 0, target.pixels, dstPitch, width, height);
        break;
    case CopyRoutine::Rgb565ToRgba8888:
        RasterRGB565A8PreToRGBA8888Copy(back.pixels, srcPitch, nullptr, 0, target.pixels, dstPitch, width, height);
        break;
    case CopyRoutine::None:
        break;
    }
}

} // namespace

// Takes the layer's display handle but the EglSurface record itself in place of a surface handle,
// hence the cast without a lookup. It swaps in the vendor's display and surface before calling the
// kit.
EGLBoolean qceglCopyBuffersWrap(EGLDisplay dpy, EGLSurface record, EGLNativePixmapType pixmap)
{
    logPrint(3, "Calling qceglCopyBuffers()!!");
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    auto* s = static_cast<EglSurface*>(record);
    if (display == nullptr || s == nullptr) {
        eglSetError(display == nullptr ? EGL_BAD_DISPLAY : EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    if (qceglCopyBuffers(display->vendorDisplay, s->vendorSurface, pixmap) == EGL_FALSE) {
        // The kit is called directly here and not through eglVendorCall, so its error has to be
        // fetched explicitly.
        eglSetErrorFromVendor();
        return EGL_FALSE;
    }
    eglSetError(EGL_SUCCESS);
    return EGL_TRUE;
}

// Surfaces with a vendor surface are copied by the vendor; for the others the layer converts the
// back buffer itself. The pixmap is checked before that split, so both paths get a target with
// pixels, a size and a stride.
EGLBoolean eglImplCopyBuffers(EGLDisplay dpy, EGLSurface handle, EGLNativePixmapType pixmap)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglCopyBuffers: bad display", "eglCopyBuffers: display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    EglSurface* s = eglSurfaceOf(handle);
    if (s == nullptr) {
        logPrint(0, "eglCopyBuffers: surface 0x%08x", eglWordOf(handle));
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    // The native pixmap is taken to be a pointer to a BitMap; a null one gives EGL_BAD_PARAMETER,
    // an empty one EGL_BAD_NATIVE_PIXMAP.
    auto* target = static_cast<BitMap*>(pixmap);
    if (target == nullptr) {
        logPrint(0, "eglCopyBuffers: target 0x%08x", eglWordOf(pixmap));
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    if (target->pixels == nullptr || target->width == 0 || target->height == 0 || target->stride == 0) {
        logPrint(0, "eglCopyBuffers: target 0x%08x", eglWordOf(pixmap));
        logPrint(0, "                wide 0x%04x high 0x%04x stride 0x%04x data 0x%08x", target->width, target->height,
                 target->stride, eglWordOf(target->pixels));
        eglSetError(EGL_BAD_NATIVE_PIXMAP);
        return EGL_FALSE;
    }
    // Passes the layer's own display and record, which is the form qceglCopyBuffersWrap expects;
    // giving it the vendor handles would break its lookup and cast.
    if (s->vendorSurface != nullptr)
        return eglVendorTable.eglCopyBuffers(dpy, s, pixmap);
    const BitMap& back = s->backBuffer.bitmap;
    if (back.pixels == nullptr) {
        logPrint(0, "eglCopyBuffers: buffer 0x%08x", eglWordOf(back.pixels));
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    // Tested ahead of the table so that a bad surface depth gives EGL_BAD_SURFACE, leaving
    // EGL_BAD_MATCH for a pixmap type that does not suit a valid depth.
    if (s->bitsPerPixel != 32 && s->bitsPerPixel != 16) {
        logPrint(0, "Unknown bit depth %d", s->bitsPerPixel);
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    const CopyRoutine routine = routineFor(s->bitsPerPixel, target->bType);
    if (routine == CopyRoutine::None) {
        logPrint(0, "Unsupported target bitmap type for eglCopyBuffers: %x", target->bType);
        eglSetError(EGL_BAD_MATCH);
        return EGL_FALSE;
    }
    // back is a reference to the surface's own record, so copyPixels reads its size, stride and
    // pixel pointer while the lock is held.
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    copyPixels(routine, back, *target);
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    return EGL_TRUE;
}
