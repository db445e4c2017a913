// The platform extensions: explicit resize, the copy from the shown buffer
// into the back buffer, and the dirty region of pixmap surfaces.
#include "EglClip.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglSurface.h"
#include "EglSwap.h"

#include "egl/Egl.h"
#include "egl/EglZol.h"
#include "platform/BitmapType.h"
#include "platform/SurfaceManager.h"
#include "rasterfw/Raster.h"
#include "util/Log.h"

// Clips in place, the position before the size on each axis, because the size limit depends on the
// final position. With a bitmap 100 wide, x = 90 and w = 20 become w = 10, while x = 120 and w =
// 20 become x = 99 and w = 1.
bool EglClipRectToBitMap(EglZolRect* r, const BitMap* b)
{
    // An empty bitmap has no last column or row to move to, so the rectangle is left as it was and
    // the caller must not copy.
    if (b->width == 0 || b->height == 0)
        return false;
    if (r->x > b->width)
        r->x = static_cast<uint16_t>(b->width - 1);
    // The sum is formed in 32 bits, so x = 65000 with w = 1000 counts as 66000 and is cut instead
    // of wrapping to a small number.
    if (uint32_t{r->x} + r->w > b->width)
        r->w = static_cast<uint16_t>(b->width - r->x);
    if (r->y > b->height)
        r->y = static_cast<uint16_t>(b->height - 1);
    if (uint32_t{r->y} + r->h > b->height)
        r->h = static_cast<uint16_t>(b->height - r->y);
    return true;
}

namespace {

EGLBoolean failWith(EGLint error)
{
    eglSetError(error);
    return EGL_FALSE;
}

// Records the new size and raises the pending flag; no buffer is reallocated in this function
// itself. A bound surface is then released and bound again, while an unbound one simply keeps the
// flag.
EGLBoolean resizeExplicitly(EGLDisplay dpy, EGLSurface handle, EglSurface* s, EGLint width, EGLint height)
{
    s->width = width;
    s->height = height;
    s->explicitResizePending = 1;
    logPrint(3, "eglResizeWindowSurfaceZol: EXPLICIT RESIZE: explicit resize pending.");
    if (!s->bound) {
        logPrint(3, "eglResizeWindowSurfaceZol: EXPLICIT RESIZE: surface not bound.");
        return EGL_TRUE;
    }
    // The context must be read before the release below, after which the thread has no current
    // context to ask for.
    EGLContext current = eglGetCurrentContext();
    bool made = eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE &&
                eglPeekError() == EGL_SUCCESS;
    // The rebinding is tried only if the release succeeded, and each step must both return
    // EGL_TRUE and leave the error at EGL_SUCCESS.
    made = made && eglMakeCurrent(dpy, handle, handle, current) == EGL_TRUE && eglPeekError() == EGL_SUCCESS;
    if (!made) {
        // The underlying error is logged here because failWith replaces it with
        // EGL_BAD_CURRENT_SURFACE.
        logPrint(0, "eglResizeWindowSurfaceZol: eglMakeCurrent failed 0x%x", eglPeekError());
        return failWith(EGL_BAD_CURRENT_SURFACE);
    }
    return EGL_TRUE;
}

uint32_t bitsOf(const BitMap& bitmap)
{
    return static_cast<uint32_t>(bitmap_type_property(bitmap.bType, kBitmapPropertyBitsPerPixel));
}

// Lets the surface manager do the copy. This needs a started render, so one is started when
// lockedBuffer has no pixels yet; it is not ended here, and a later call that finds the pixels set
// goes straight to the copy.
EGLBoolean copySurfMan(EglSurface* s, const EglZolRect* readRect, const EglZolRect* writeRect)
{
    if (s->lockedBuffer.pixels == nullptr) {
        const int32_t started = SurfManStartRender(s->surfManHandle, &s->lockedBuffer);
        if (started != 0) {
            logPrint(0, "eglwarn: copyreadwrite start render failed (err=%d, h=0x%x)", started, s->surfManHandle);
            return failWith(EGL_BAD_ATTRIBUTE);
        }
    }
    int32_t read[4] = {};
    int32_t write[4] = {};
    if (readRect != nullptr)
        read[0] = readRect->x, read[1] = readRect->y, read[2] = readRect->w, read[3] = readRect->h;
    if (writeRect != nullptr)
        write[0] = writeRect->x, write[1] = writeRect->y, write[2] = writeRect->w, write[3] = writeRect->h;
    // A missing rectangle is passed on as null and not as the zeroed array, which would describe
    // an empty area at the origin.
    const int32_t copied = SurfManTranslateAndCopyBack(s->surfManHandle, readRect != nullptr ? read : nullptr,
                                                       writeRect != nullptr ? write : nullptr);
    // Having nothing to copy counts as success, the same as a finished copy.
    if (copied == 0 || copied == kSurfManNothingToCopy)
        return EGL_TRUE;
    logPrint(0, "eglwarn: copyreadwrite SurfManTranslateAndCopyBack() failed (err=%d h=0x%x)", copied,
             s->surfManHandle);
    return EGL_FALSE;
}

// Copies pixels one to one, without scaling, from the front bitmap to the back bitmap. The source
// rectangle supplies the start point and the destination rectangle the size, which is then cut to
// what the front bitmap can supply.
EGLBoolean copyOwnBuffers(EglSurface* s, const EglZolRect* readRect, const EglZolRect* writeRect)
{
    const BitMap& front = s->frontBuffer.bitmap;
    const BitMap& back = s->backBuffer.bitmap;
    // A null rectangle stands for the whole bitmap.
    EglZolRect src = readRect != nullptr ? *readRect : EglZolRect{0, 0, front.width, front.height};
    EglZolRect dst = writeRect != nullptr ? *writeRect : EglZolRect{0, 0, back.width, back.height};
    if (!EglClipRectToBitMap(&src, &front)) {
        logPrint(0, "eglCopyFromReadToWriteSurface: couldn't clip src rect xy=%d,%d wh=%d,%d", src.x, src.y, src.w,
                 src.h);
        logPrint(0, "eglCopyFromReadToWriteSurface: src bmp wh=%d,%d", front.width, front.height);
        return EGL_FALSE;
    }
    if (!EglClipRectToBitMap(&dst, &back)) {
        logPrint(0, "eglCopyFromReadToWriteSurface: couldn't clip dst rect xy=%d,%d wh=%d,%d", dst.x, dst.y, dst.w,
                 dst.h);
        logPrint(0, "eglCopyFromReadToWriteSurface: dst bmp wh=%d,%d", back.width, back.height);
        return EGL_FALSE;
    }
    // The destination was clipped to the back bitmap only, so its size may still run past the
    // front one. With a front 100 wide, src.x = 80 and dst.w = 50, the width becomes 20. Clipping
    // has already kept src.x within the front width, so the subtraction cannot go below zero.
    if (uint32_t{src.x} + dst.w > front.width) {
        logPrint(3, "massaging width: srcRect.x=%d dstRect.width=%d srcBmp->wide=%d", src.x, dst.w, front.width);
        logPrint(3, "srcRect x,y=%d,%d w,h=%d,%d", src.x, src.y, src.w, src.h);
        logPrint(3, "dstRect x,y=%d,%d w,h=%d,%d", dst.x, dst.y, dst.w, dst.h);
        dst.w = static_cast<uint16_t>(front.width - src.x);
        logPrint(3, "new width = %d", dst.w);
    }
    // The same limit for the rows; without it the copy would read below the last row of the front
    // bitmap.
    if (uint32_t{src.y} + dst.h > front.height) {
        logPrint(3, "massaging height: srcRect.y=%d dstRect.height=%d srcBmp->high=%d", src.y, dst.h, front.height);
        logPrint(3, "srcRect x,y=%d,%d w,h=%d,%d", src.x, src.y, src.w, src.h);
        logPrint(3, "dstRect x,y=%d,%d w,h=%d,%d", dst.x, dst.y, dst.w, dst.h);
        dst.h = static_cast<uint16_t>(front.height - src.y);
        logPrint(3, "new height = %d", dst.h);
    }
    const uint32_t frontBits = bitsOf(front);
    const uint32_t backBits = bitsOf(back);
    // This has to precede the pointer arithmetic below, which needs real pixels on both sides.
    if (frontBits == 0 || backBits == 0 || front.pixels == nullptr || back.pixels == nullptr)
        return EGL_FALSE;
    logPrint(3, "Copy from x,y=%d,%d w,h=%d,%d", src.x, src.y, dst.w, dst.h);
    logPrint(3, "Copy to x,y=%d,%d w,h=%d,%d", dst.x, dst.y, dst.w, dst.h);
    logPrint(3, "FB=(%d,%d) BB=(%d,%d)", front.width, front.height, back.width, back.height);
    // Only the row offset is applied here, in bytes; the column goes to the raster call as a
    // separate argument.
    const auto* from = static_cast<const unsigned char*>(front.pixels) + size_t{src.y} * front.stride;
    auto* to = static_cast<unsigned char*>(back.pixels) + size_t{dst.y} * back.stride;
    // Bitmap strides are in bytes and are passed on in pixels, hence the division by 4 or 2: a
    // stride of 1280 is 320 pixels at 32 bits.
    if (frontBits == 32)
        RasterCopyC32(from, front.stride / 4, src.x, to, back.stride / 4, dst.x, dst.w, dst.h);
    else
        RasterCopyC16(from, front.stride / 2, src.x, to, back.stride / 2, dst.x, dst.w, dst.h);
    logPrint(3, "Copy complete.");
    return EGL_TRUE;
}

} // namespace

// Takes one of two roads: a surface with a kit surface, on a kit that can resize surface buffers,
// gets a pending explicit resize, and any other has its back buffer resized by
// EglIntResizeBackBuffer.
extern "C" EGLBoolean eglResizeWindowSurfaceZol(EGLDisplay dpy, EGLSurface handle, EGLint width, EGLint height)
{
    eglSetError(EGL_SUCCESS);
    logPrint(3, "eglResizeWindowSurfaceZol: surface=0x%08x w=%d h=%d", eglWordOf(handle), width, height);
    if (eglGetDisplayContextInt(dpy) == nullptr) {
        logPrint(0, "eglResizeWindowSurfaceZol : bad display");
        return failWith(EGL_BAD_DISPLAY);
    }
    EglSurface* s = eglSurfaceOf(handle);
    // The null test must stay first, since the later conditions read through s. The first
    // condition that holds picks the message, and all of them report EGL_BAD_SURFACE.
    const char* refused = s == nullptr                       ? "eglResizeWindowSurfaceZol: no egl surface"
                          : s->surfaceType != kSurfaceWindow ? "eglResizeWindowSurfaceZol: non-window surface"
                          : s->locked ? "eglResizeWindowSurfaceZol: can not resize locked surface"
                                      : nullptr;
    if (refused != nullptr) {
        logPrint(0, "%s", refused);
        return failWith(EGL_BAD_SURFACE);
    }
    if (s->vendorSurface != nullptr && eglLayer.caps.CanResizeSurfaceBuffers)
        return resizeExplicitly(dpy, handle, s, width, height);
    // On this road an unchanged size succeeds without any work, whereas the explicit road goes
    // through its steps even for the same size. A failed resize is reported as EGL_BAD_ALLOC.
    if ((width != s->width || height != s->height) && EglIntResizeBackBuffer(dpy, handle, width, height) != EGL_TRUE) {
        logPrint(0, "eglResizeWindowSurfaceZol: resize failed");
        return failWith(EGL_BAD_ALLOC);
    }
    return EGL_TRUE;
}

// Either rectangle may be null. The checks run before the lock is taken, so their early returns
// have nothing to release.
extern "C" EGLBoolean eglCopyFromReadToWriteWindowSurfaceZol(EGLDisplay dpy, EGLSurface handle,
                                                             const EglZolRect* readRect, const EglZolRect* writeRect)
{
    eglSetError(EGL_SUCCESS);
    logPrint(3, "eglCopyFromReadToWriteWindowSurfaceZol surface=0x%x", eglWordOf(handle));
    if (readRect != nullptr)
        logPrint(3, "readRect x,y=%d,%d w,h=%d,%d", readRect->x, readRect->y, readRect->w, readRect->h);
    if (writeRect != nullptr)
        logPrint(3, "writeRect x,y=%d,%d w,h=%d,%d", writeRect->x, writeRect->y, writeRect->w, writeRect->h);
    if (eglGetDisplayContextInt(dpy) == nullptr) {
        logPrint(0, "eglCopyFromReadToWriteWindowSurfaceZol : bad display");
        return failWith(EGL_BAD_DISPLAY);
    }
    EglSurface* s = eglSurfaceOf(handle);
    const char* refused =
        s == nullptr                       ? "eglCopyFromReadToWriteWindowSurfaceZol: no egl surface"
        : s->surfaceType != kSurfaceWindow ? "eglCopyFromReadToWriteWindowSurfaceZol: non-window surface"
        : !s->nativeRenderable             ? "eglCopyFromReadToWriteWindowSurfaceZol: can not resize locked surface"
                                           : nullptr;
    if (refused != nullptr) {
        logPrint(0, "%s", refused);
        return failWith(EGL_BAD_SURFACE);
    }
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    // The surface manager flag decides who owns the buffers and so which copy applies. Both copies
    // run under eglSurfaceLock, which keeps the buffers from being exchanged meanwhile, and their
    // result is kept until the lock is released.
    const EGLBoolean copied = (s->flags & kSurfaceFlagSurfMan) != 0 ? copySurfMan(s, readRect, writeRect)
                                                                    : copyOwnBuffers(s, readRect, writeRect);
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    return copied;
}

// The surface is checked before the display, so when both are bad the caller sees EGL_BAD_SURFACE.
extern "C" EGLBoolean eglSetDirtyRegionZol(EGLDisplay dpy, EGLSurface handle, const EglZolRect* rect)
{
    eglSetError(EGL_SUCCESS);
    EglSurface* s = eglSurfaceOf(handle);
    if (s == nullptr) {
        logPrint(0, "Current EGL Surface is EGL_NO_SURFACE");
        return failWith(EGL_BAD_SURFACE);
    }
    if (eglCheckedDisplay(dpy, "eglSetDirtyRegionZol : bad display",
                          "eglSetDirtyRegionZol : display not initialized") == nullptr)
        return EGL_FALSE;
    if (rect == nullptr)
        return failWith(EGL_BAD_PARAMETER);
    // Only pixmap surfaces and the layer's front pbuffer keep a dirty region; for other surfaces
    // the call succeeds and the rectangle is ignored. It is stored as given, without clipping to
    // the surface.
    if (s->surfaceType == kSurfacePixmap || s == eglLayer.frontPbuffer) {
        logPrint(3, "Setting dirty region to %d %d %d %d", rect->x, rect->y, rect->w, rect->h);
        s->dirtyRect = {rect->x, rect->y, rect->w, rect->h};
    }
    return EGL_TRUE;
}
