// eglSwapBuffers and the steps of the swap road.
#include "EglSwap.h"
#include "EglImpl.h"

#include "EglContext.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "platform/BitmapType.h"
#include "platform/SurfaceManager.h"
#include "platform/WindowManager.h"
#include "rasterfw/Raster.h"
#include "util/Log.h"

#include <algorithm>

// Zero stops eglIntCopyBackAfterSwap from copying pixels, even for a surface whose swap behaviour
// is preserved.
int copyBackEnabled = 1;
int syncSwapEnabled = 1;
int syncSwapCopyBack = 0;
int pixelTestEnabled = 0;

namespace {

class SurfaceLock {
public:
    SurfaceLock() { kdThreadMutexLock(eglLayer.eglSurfaceLock); }
    ~SurfaceLock() { unlock(); }
    void unlock()
    {
        if (m_held)
            kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
        m_held = false;
    }
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;

private:
    bool m_held = true;
};

bool isSurfMan(const EglSurface* s)
{
    return (s->flags & kSurfaceFlagSurfMan) != 0;
}

// True when the kit reallocates its own buffers on a resize. EglIntPreSwap and EglIntPostSwap then
// leave the layer's resize buffer out of it.
bool kitResizes(const EglSurface* s)
{
    return s->vendorSurface != nullptr && eglLayer.caps.CanResizeSurfaceBuffers;
}

// Null pixels in lockedBuffer mean that nothing has been rendered since the last swap. Both swap
// functions test for that, so clearing here keeps one frame from being ended twice.
void clearRendered(EglSurface* s)
{
    s->lockedBuffer = PlatformBitmap{};
    s->renderedBuffer = PlatformBitmap{};
}

// Posts the frame to the window: the surface manager's buffer id, or the
// front buffer. 0 or the window manager's error.
int32_t postToWindow(EglSurface* s)
{
    if (isSurfMan(s))
        return WMIntSetWindowSurfaceBuffer(s->nativeWindow, s->surfManBufferId, -1);
    return WMIntSetWindowBuffer(s->nativeWindow, platformBitmap(&s->frontBuffer.bitmap), kWMBufferPost);
}

// Ends rendering with the rectangle as x, y, w, h and passes surfManBufferId to be filled in.
// postToWindow reads that id, so this has to come first for a surface manager surface.
int32_t endRender(EglSurface* s, const EglDirtyRect& r)
{
    const int32_t rect[4] = {r.x, r.y, r.w, r.h};
    return SurfManEndRender(s->surfManHandle, rect, &s->surfManBufferId);
}

// The rectangle's fields are 16 bits wide, so width and height must not exceed 65535.
EglDirtyRect wholeSurface(const EglSurface* s)
{
    return {0, 0, static_cast<uint16_t>(s->width), static_cast<uint16_t>(s->height)};
}

// Callers treat a result of 0 as a bitmap type without a known depth, and must test for it before
// dividing by it.
uint32_t bitsOf(const BitMap& bitmap)
{
    return static_cast<uint32_t>(bitmap_type_property(bitmap.bType, kBitmapPropertyBitsPerPixel));
}

} // namespace

bool EglDoesRectFitBitMap(const EglDirtyRect* rect, const BitMap* bitmap)
{
    if (rect == nullptr || bitmap == nullptr) {
        logPrint(0, "EglDoesRectFitBitMap: bad params rect=0x%08x bmap=0x%08x", eglWordOf(rect), eglWordOf(bitmap));
        return false;
    }
    // The sums are made in 32 bits, so x=65000 with w=1000 gives 66000 and does not wrap round to
    // a small number that would seem to fit. A rectangle that ends exactly on the edge fits:
    // 700+100 in a width of 800.
    return uint32_t{rect->x} + rect->w <= bitmap->width && uint32_t{rect->y} + rect->h <= bitmap->height;
}

// Ends the rendered frame but does not post it; eglIntSwapBuffers does that next. A surface with
// nothing rendered is logged and still gives kSwapDone.
int EglIntSurfManSwap(EglSurface* s)
{
    int result = kSwapDone;
    if (isSurfMan(s) && s->lockedBuffer.pixels != nullptr) {
        EglDirtyRect rect = s->dirtyRect;
        // With preserved contents only the dirty rectangle changed, and backBufferSwap has already
        // refreshed it. Otherwise no earlier pixels can be relied on, so the whole surface is
        // declared as changed.
        if (s->swapBehavior == EGL_BUFFER_PRESERVED) {
            logPrint(3, "EglIntSurfManSwap: preserved dirty=(%d,%d,%d,%d)", rect.x, rect.y, rect.w, rect.h);
        } else {
            rect = wholeSurface(s);
            logPrint(3, "EglIntSurfManSwap: destroy dirty=(%d,%d,%d,%d)", rect.x, rect.y, rect.w, rect.h);
        }
        const int32_t ended = endRender(s, rect);
        if (ended != 0) {
            logPrint(0, "eglwarn: EglIntSurfManSwap end render failed (err=%d h=0x%x)", ended, s->surfManHandle);
            result = kSwapEndRenderFailed;
        }
    } else {
        logPrint(0, "eglwarn: EglIntSurfManSwap - surface (0x%08x) wasn't locked and rendered to, nothing to swap",
                 eglWordOf(s));
    }
    // Runs after a failed end as well, so the next frame has to lock a buffer again before it can
    // be swapped.
    clearRendered(s);
    return result;
}

// Keeps EGL_BUFFER_PRESERVED true for exchanged buffers. After the exchange the front holds the
// new frame and the back an older one, so the changed pixels are copied from front to back. Must
// run after the exchange; before it, the copy would overwrite the new frame with old pixels.
int eglIntCopyBackAfterSwap(EglSurface* s)
{
    // The surface manager was told the swap mode through swapBehaviour, so no pixels are copied
    // here for its surfaces.
    if (isSurfMan(s))
        return kSwapDone;
    if (!s->ownsBackBuffer || !s->nativeRenderable)
        return kSwapNotOwnBackBuffer;
    if (s->suspended) {
        logPrint(0, "surface still suspended?!");
        return kSwapSuspended;
    }
    const BitMap& front = s->frontBuffer.bitmap;
    BitMap& back = s->backBuffer.bitmap;
    if (!copyBackEnabled || s->swapBehavior != EGL_BUFFER_PRESERVED || front.pixels == nullptr ||
        back.pixels == nullptr)
        return kSwapDone;
    EglDirtyRect rect = s->dirtyRect;
    // The two buffers can differ in size around a resize. A rectangle that overruns either one is
    // replaced by their common area: 800x480 and 480x800 give 480x480 from the corner, which keeps
    // the copy inside both.
    if (!EglDoesRectFitBitMap(&rect, &front) || !EglDoesRectFitBitMap(&rect, &back))
        rect = {0, 0, std::min(front.width, back.width), std::min(front.height, back.height)};
    logPrint(3, "Preserve buffer: dirty xy=%d,%d wh=%d,%d", rect.x, rect.y, rect.w, rect.h);
    const uint32_t frontBits = bitsOf(front);
    if (frontBits == 0)
        return kSwapNoFrontDepth;
    const uint32_t backBits = bitsOf(back);
    if (backBits == 0)
        return kSwapNoBackDepth;
    // The raster copies take the pitch in pixels while stride is in bytes: 3200 bytes at 32 bits
    // per pixel is 3200 * 8 / 32 = 800. The zero tests above keep these divisions valid.
    const uint32_t frontPitch = front.stride * 8 / frontBits;
    const uint32_t backPitch = back.stride * 8 / backBits;
    // Only the rows above the rectangle are skipped here, by bytes. The column offset goes to the
    // copy routine as rect.x, so adding it here too would shift the image twice.
    const auto* src = static_cast<const unsigned char*>(front.pixels) + size_t{rect.y} * front.stride;
    auto* dst = static_cast<unsigned char*>(back.pixels) + size_t{rect.y} * back.stride;
    // The front's depth alone picks the routine, and anything other than 32 bits is copied as
    // 16-bit pixels, so both buffers need the same depth.
    if (frontBits == 32)
        RasterCopyC32(src, frontPitch, rect.x, dst, backPitch, rect.x, rect.w, rect.h);
    else
        RasterCopyC16(src, frontPitch, rect.x, dst, backPitch, rect.x, rect.w, rect.h);
    return kSwapDone;
}

// Makes the finished frame the front one, posts it, then restores the back buffer if copyBack is
// set. backBufferSwap calls it under eglSurfaceLock, which guards the exchange of the buffer
// records.
int eglIntSwapBuffers(EglSurface* s, int exchange, int copyBack)
{
    if (isSurfMan(s)) {
        // Returns before the post, since without a rendered frame there is no new buffer id to
        // show.
        if (s->lockedBuffer.pixels == nullptr) {
            logPrint(0, "eglwarn: eglIntSwapBuffers - surface (0x%08x) wasn't locked and rendered to, nothing to swap",
                     eglWordOf(s));
            return kSwapDone;
        }
        const int ended = EglIntSurfManSwap(s);
        if (ended != kSwapDone) {
            logPrint(0, "eglwarn: eglIntSwapBuffers end render failed res=%d", ended);
            return ended;
        }
    } else if (exchange) {
        // Exchanges the whole records, so size, stride and pixel pointer travel together and no
        // pixels are copied.
        std::swap(s->backBuffer, s->frontBuffer);
    }
    // A suspended surface has its buffers exchanged but nothing is posted to the window, and the
    // copy-back is skipped too.
    if (s->suspended)
        return kSwapDone;
    const int32_t posted = postToWindow(s);
    if (posted != 0) {
        logPrint(0, "eglIntSwapBuffers: set window buffer failed (%d)", posted);
        return kSwapPostFailed;
    }
    return copyBack ? eglIntCopyBackAfterSwap(s) : kSwapDone;
}

// Allocates a cleared buffer of the new size in resizeBuffer and leaves the front buffer as it is.
// EglIntPreSwap puts it in place later. Returns 1 on success and 0 on failure.
int EglIntPrepareResizeFrontBuffer(EGLDisplay, EglSurface* s, EGLint width, EGLint height)
{
    if (s == nullptr)
        return 0;
    BitMap& resize = s->resizeBuffer.bitmap;
    // A buffer left from an earlier resize is freed first, because the assignment below overwrites
    // the only pointer to it held here.
    if (resize.pixels != nullptr) {
        logPrint(3, "EglIntPrepareResizeFrontBuffer: free old FB buffer (%d,%d) 0x%08x", resize.width, resize.height,
                 eglWordOf(resize.pixels));
        eglIntFreeBuffer(&resize, s->guardCookies);
    }
    // Copying the front's record carries over its bitmap type and other settings; size, stride and
    // pixels are then replaced.
    s->resizeBuffer = s->frontBuffer;
    resize.width = static_cast<uint16_t>(width);
    resize.height = static_cast<uint16_t>(height);
    resize.stride = eglWindowStride(static_cast<uint32_t>(width), bitsOf(s->frontBuffer.bitmap));
    // The copied pointer still refers to the front buffer's memory. It is dropped so that the two
    // records never share pixels, which would let a later free of one destroy the other.
    resize.pixels = nullptr;
    if (!eglIntAllocClearedBuffer(&resize, s->guardCookies)) {
        logPrint(0, "EglIntPrepareResizeFrontBuffer : unable to alloc FB buffer");
        // Resets the record, since non-null pixels here are the sign of a waiting resize for
        // EglIntPreSwap and EglIntPostSwap.
        s->resizeBuffer = EglBufferRecord{};
        return 0;
    }
    logPrint(3, "EglIntPrepareResizeFrontBuffer: new FB buffer (%d,%d) 0x%08x", width, height,
             eglWordOf(resize.pixels));
    return 1;
}

// Brings in a front buffer of the right size before the frame is swapped. Returns 1 only if the
// front buffer was replaced; 0 covers both no need and failure. It takes eglSurfaceLock itself, so
// nativeSwap calls it before locking.
int EglIntPreSwap(EGLDisplay dpy, EGLSurface handle)
{
    EglSurface* s = eglSurfaceOf(handle);
    if (s == nullptr) {
        logPrint(0, "eglwarn: EglIntPreSwap : surface cast returned NULL. surface id = 0x%08x", eglWordOf(handle));
        eglSetError(EGL_BAD_SURFACE);
        return 0;
    }
    if (kitResizes(s))
        return 0;
    if (s->surfaceType != kSurfaceWindow) {
        logPrint(0, "EglIntPreSwap: only for window surfaces");
        return 0;
    }
    if (isSurfMan(s))
        return 0;
    BitMap& front = s->frontBuffer.bitmap;
    // Compares the front with the surface's size: a front of 800x480 on a 480x800 surface needs a
    // new buffer. A resize buffer that is already waiting is used as it is.
    if ((front.width != s->width || front.height != s->height) && s->resizeBuffer.bitmap.pixels == nullptr) {
        logPrint(3, "EglIntPreSwap: Invalid buffer ptr.");
        if (!EglIntPrepareResizeFrontBuffer(dpy, s, s->width, s->height)) {
            logPrint(0, "EglIntPreSwap: resize failed.");
            return 0;
        }
    }
    const BitMap& resize = s->resizeBuffer.bitmap;
    if (resize.pixels == nullptr) {
        logPrint(3, "EglIntPreSwap: resize not needed.");
        return 0;
    }
    logPrint(3, "EglIntPreSwap: swap old and new FB.");
    logPrint(3, "EglIntPreSwap: swapping FB (%d,%d)->(%d,%d)", front.width, front.height, resize.width, resize.height);
    logPrint(3, "EglIntPreSwap: swapping FB 0x%08x -> 0x%08x", eglWordOf(front.pixels), eglWordOf(resize.pixels));
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    // The old front buffer moves to resizeBuffer and is not freed yet. EglIntPostSwap frees it
    // once the swap has gone through.
    std::swap(s->frontBuffer, s->resizeBuffer);
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    return 1;
}

// Finishes a successful swap: it runs the release callback, frees the replaced front buffer and
// follows a change of window size. The swap functions ignore its result, so a failure here does
// not turn a shown frame into a failed swap.
int EglIntPostSwap(EGLDisplay dpy, EGLSurface handle, int flag)
{
    EglSurface* s = eglSurfaceOf(handle);
    if (s == nullptr) {
        logPrint(0, "eglwarn: EglIntPostSwap : surface cast returned NULL. surface id = 0x%08x", eglWordOf(handle));
        eglSetError(EGL_BAD_SURFACE);
        return 0;
    }
    if (eglLayer.caps.releaseBufferCallback != nullptr)
        eglLayer.caps.releaseBufferCallback(s, flag);
    // For these surfaces only the pending mark is cleared; the buffer and window size steps below
    // are the layer's own resizing.
    if (kitResizes(s)) {
        if (s->explicitResizePending) {
            s->explicitResizePending = 0;
            logPrint(3, "EglIntPostSwap: Explicit resize no longer pending.");
        }
        return 1;
    }
    BitMap& resize = s->resizeBuffer.bitmap;
    if (resize.pixels != nullptr) {
        logPrint(3, "EglIntPostSwap: destroy old FB 0x%08x", eglWordOf(resize.pixels));
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        eglIntFreeBuffer(&resize, s->guardCookies);
        // Emptying the record under the same lock as the free leaves no stale pointer that a later
        // EglIntPreSwap could take for a waiting buffer.
        s->resizeBuffer = EglBufferRecord{};
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    }
    int32_t size[2] = {};
    const int32_t read = WMGetWindowPropertyiv(s->nativeWindow, kWMPropertySize, size);
    if (read != 0) {
        logPrint(0, "EglIntPostSwap: no window properties %d", read);
        return 0;
    }
    // Only the back buffer is resized here, ready for the next frame. The front buffer is matched
    // to the surface's size by a later EglIntPreSwap.
    if ((size[0] != s->width || size[1] != s->height) &&
        EglIntResizeBackBuffer(dpy, handle, size[0], size[1]) != EGL_TRUE)
        return 0;
    return 1;
}

namespace {

// The back-buffer roads under eglSurfaceLock: false with the error set when
// the frame could not be shown.
bool backBufferSwap(EglSurface* s, int swappedIn)
{
    const bool preserved = s->swapBehavior == EGL_BUFFER_PRESERVED;
    if (preserved) {
        int32_t dirty[4] = {};
        // After a resize the exchange turns the new, cleared buffer into the back buffer. It holds
        // nothing of earlier frames, so the whole surface must be copied back and not just the
        // window's dirty rectangle.
        if (swappedIn) {
            s->dirtyRect = wholeSurface(s);
        } else if (WMGetWindowPropertyiv(s->nativeWindow, kWMPropertyDirtyRect, dirty) != 0) {
            logPrint(0, "eglSwapBuffers: WMGetWindowPropertyiv() bad native window");
            eglSetError(EGL_BAD_NATIVE_WINDOW);
            return false;
        } else {
            s->dirtyRect = {static_cast<uint16_t>(dirty[0]), static_cast<uint16_t>(dirty[1]),
                            static_cast<uint16_t>(dirty[2]), static_cast<uint16_t>(dirty[3])};
        }
    }
    // Always exchanges the buffers, but asks for the copy-back only when the contents must be
    // preserved.
    const int result = eglIntSwapBuffers(s, 1, preserved ? 1 : 0);
    if (result == kSwapNoFrontDepth || result == kSwapNoBackDepth) {
        // The lock is given up before kdFatal, so the fatal road is not entered with the surface
        // mutex held.
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
        kdFatal(result == kSwapNoFrontDepth ? "No bit depth for EGL front buffer" : "No bit depth for EGL back buffer");
    }
    // A frame the window never received is a failed swap, whichever step lost it.
    if (result == kSwapPostFailed || result == kSwapEndRenderFailed) {
        eglSetError(EGL_BAD_NATIVE_WINDOW);
        return false;
    }
    // What remains comes from the copy-back, which runs after the frame was posted. The frame was
    // shown, so the result is logged and the swap still counts as done.
    if (result != kSwapDone) {
        if (preserved)
            logPrint(0, "eglwarn: eglSwapBuffers: unhandled eglIntSwapBuffers() result - %d", result);
        else
            logPrint(0, "Unexpected error from eglIntSwapBuffers() - %d", result);
    }
    return true;
}

// The single-buffer road under eglSurfaceLock.
bool singleBufferSwap(EglSurface* s)
{
    logPrint(0, "single buffer - not SurfMan friendly!");
    // No buffers are exchanged on this road, as drawing goes to the buffer being shown. A surface
    // manager buffer still has to be ended first, to get the id that postToWindow sends.
    if (isSurfMan(s)) {
        const int32_t ended = endRender(s, s->dirtyRect);
        if (ended != 0) {
            logPrint(0, "eglwarn: eglIntSwapBuffers end render failed (err=%d h=0x%x)", ended, s->surfManHandle);
            eglSetError(EGL_BAD_NATIVE_WINDOW);
            return false;
        }
        clearRendered(s);
    }
    if (!s->suspended) {
        const int32_t posted = postToWindow(s);
        if (posted != 0) {
            logPrint(0, "eglSwapBuffers: set window buffer(1) failed (%d)", posted);
            eglSetError(EGL_BAD_NATIVE_WINDOW);
            return false;
        }
    }
    return true;
}

// Surfaces the layer draws itself.
EGLBoolean nativeSwap(EGLDisplay dpy, EGLSurface handle, EglSurface* s)
{
    logPrint(3, "Surface type is native renderable");
    // Only window surfaces have somewhere to show a frame, so pbuffers and pixmaps stop here
    // before any buffer or lock is touched.
    if (s == eglLayer.frontPbuffer || s->surfaceType != kSurfaceWindow)
        return EGL_FALSE;
    bool shown = true;
    if (s->renderBuffer == EGL_BACK_BUFFER) {
        if (s->swapBehavior == EGL_BUFFER_PRESERVED) {
            logPrint(3, "surfaceDesc->swapBehavior == EGL_BUFFER_PRESERVED");
        } else {
            logPrint(3, "surfaceDesc->swapBehavior != EGL_BUFFER_PRESERVED");
            logPrint(3, "flip front and back buffers");
        }
        // The result is kept because backBufferSwap needs to know whether the front buffer was
        // replaced by an empty one.
        const int swappedIn = EglIntPreSwap(dpy, handle);
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        shown = backBufferSwap(s, swappedIn);
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    } else if (s->renderBuffer == EGL_SINGLE_BUFFER) {
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        shown = singleBufferSwap(s);
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    } else {
        logPrint(0, "eglSwapBuffers: unexpected renderBuffer: %d", s->renderBuffer);
    }
    if (!shown)
        return EGL_FALSE;
    // Nothing was posted for a suspended surface, so freeing the old buffer and reading the
    // window's size wait for a swap after it resumes. The lock is already released, as
    // EglIntPostSwap takes it again.
    if (!s->suspended)
        EglIntPostSwap(dpy, handle, 0);
    return EGL_TRUE;
}

} // namespace

// Checks the surface before the display, then takes one of two roads: nativeSwap for surfaces the
// layer draws itself, or the vendor slot with EglIntPreSwap and EglIntPostSwap around it.
EGLBoolean eglImplSwapBuffers(EGLDisplay dpy, EGLSurface handle)
{
    EglSurface* s = eglSurfaceOf(handle);
    if (s == nullptr) {
        logPrint(0, "eglSwapBuffers: no surface");
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "eglSwapBuffers : bad display");
        eglSetError(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    // The error is reset only after both lookups, each of which sets its own error on failure.
    // Whatever fails from here on replaces EGL_SUCCESS.
    eglSetError(EGL_SUCCESS);
    logPrint(3, "eglswapbuffers surface = 0x%x, display = 0x%x", eglWordOf(handle), eglWordOf(dpy));
    if (!display->initialized) {
        logPrint(0, "eglSwapBuffers : display not initialized");
        eglSetError(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    if (s->nativeRenderable)
        return nativeSwap(dpy, handle, s);
    logPrint(3, " call eglSwapBuffersVndr");
    // The result is not needed on this road, since it serves only to widen the dirty rectangle in
    // backBufferSwap.
    EglIntPreSwap(dpy, handle);
    // The slot is one of the layer's kit roads, which set the error.
    const EGLBoolean swapped = eglVendorTable.eglSwapBuffers(dpy, s);
    if (swapped == EGL_FALSE) {
        logPrint(0, "eglSwapBuffersVndr failed!");
        return swapped;
    }
    if (!s->suspended)
        EglIntPostSwap(dpy, handle, 0);
    return swapped;
}
