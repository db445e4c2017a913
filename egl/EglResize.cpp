// EglIntResizeBackBuffer: a window surface follows its window's new size.
#include "EglConfigs.h"
#include "EglContext.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglSwap.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "platform/BitmapType.h"
#include "platform/SurfaceManager.h"
#include "util/Log.h"

namespace {

// The thread's current context, released when the surface is bound to it.
EGLContext releaseIfBound(EGLDisplay dpy, const EglSurface* s)
{
    // EGL_NO_CONTEXT doubles as the mark for nothing released; makeCurrentAgain sees it and
    // succeeds without a call.
    if (!s->bound)
        return EGL_NO_CONTEXT;
    // The context has to be read before the release, because afterwards the thread has no current
    // context to return.
    EGLContext current = eglGetCurrentContext();
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return current;
}

// The second half of releaseIfBound: binds the surface as both draw and read again. The error is
// read only when the bind returned EGL_TRUE, and reading it also resets it, so callers set their
// own error on failure.
bool makeCurrentAgain(EGLDisplay dpy, EGLSurface handle, EGLContext context)
{
    if (context == EGL_NO_CONTEXT)
        return true;
    const EGLBoolean made = eglMakeCurrent(dpy, handle, handle, context);
    return made == EGL_TRUE && eglGetError() == EGL_SUCCESS;
}

// Resizes a surface whose buffers belong to the surface manager. No rollback state is taken: the
// size fields change after the manager accepts the new configuration, so a refusal leaves them at
// the old values.
EGLBoolean resizeSurfMan(EGLDisplay dpy, EGLSurface handle, EglSurface* s, EGLint width, EGLint height)
{
    // Locked pixels mean a frame is still being drawn at the old size, so it is swapped out first.
    // A failed swap is logged and the resize goes on.
    if (s->lockedBuffer.pixels != nullptr) {
        logPrint(3, "EglIntResizeBackBuffer StartRender() in progress, need to EndRender() before resizing...");
        const int swapped = EglIntSurfManSwap(s);
        if (swapped != kSwapDone)
            logPrint(0, "eglwarn: EglIntResizeBackBuffer: EglIntSurfManSwap failed res=%d", swapped);
    }
    EGLContext context = releaseIfBound(dpy, s);
    // Attribute and value alternate, and the count passed on is in pairs: four words make 2.
    const int32_t pairs[4] = {kSurfManAttrWidth, width, kSurfManAttrHeight, height};
    const int32_t set = SurfManSetConfig(s->surfManHandle, pairs, 2);
    if (set != 0) {
        logPrint(0, "eglwarn: resize SurfManSetConfig() failed (err=%d, handle=0x%x)", set, s->surfManHandle);
        // The old binding is put back before the error is set, since rebinding can itself change
        // the thread's error.
        makeCurrentAgain(dpy, handle, context);
        eglSetError(EGL_BAD_ALLOC);
        return EGL_FALSE;
    }
    s->width = width;
    s->height = height;
    // The read-back is a check for the log. Neither a failed query nor a different size changes
    // the result.
    int32_t readBack[4] = {kSurfManAttrWidth, 0, kSurfManAttrHeight, 0};
    const int32_t got = SurfManGetConfig(s->surfManHandle, readBack, 2);
    if (got != 0)
        logPrint(0, "eglwarn: resize SurfManGetConfig() failed (err=%d, handle=0x%x)", got, s->surfManHandle);
    else if (readBack[1] != width || readBack[3] != height)
        logPrint(0, "eglwarn: resize width/height mismatch w/ SM (%d,%d) != (%d,%d)", readBack[1], readBack[3], width,
                 height);
    if (!makeCurrentAgain(dpy, handle, context)) {
        logPrint(0, "eglwarn: eglResizeWindowSurfaceZol: can not make current (err=0x%x)", eglPeekError());
        eglSetError(EGL_BAD_CURRENT_SURFACE);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean failAfterRollback(RollbackInfo* rollback)
{
    EglIntRollback(rollback);
    return EGL_FALSE;
}

} // namespace

// Surface manager surfaces take their own path. For the rest the order is: save the old state,
// drop the vendor surface, allocate buffers under the surface lock, record the size, create a new
// vendor surface, rebind, then let the old state go. A failure after the save goes through
// EglIntRollback.
EGLBoolean EglIntResizeBackBuffer(EGLDisplay dpy, EGLSurface handle, EGLint width, EGLint height)
{
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "EglIntResizeBackBuffer : bad display");
        eglSetError(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    EglSurface* s = eglSurfaceOf(handle);
    if (s == nullptr) {
        logPrint(0, "eglwarn: EglIntResizeBackBuffer : surface cast returned NULL. surface id = 0x%08x",
                 eglWordOf(handle));
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    logPrint(3, "EglIntResizeBackBuffer: surface=0x%08x (%d,%d)->(%d,%d)", eglWordOf(s), s->width, s->height, width,
             height);
    if ((s->flags & kSurfaceFlagSurfMan) != 0)
        return resizeSurfMan(dpy, handle, s, width, height);

    RollbackInfo rollback{};
    EGLContext context = EGL_NO_CONTEXT;
    if (s->vendorSurface != nullptr) {
        // The surface is unbound before its vendor surface is destroyed, and the state is saved
        // while s->vendorSurface is still set. That saved handle later tells this function, and
        // the rollback, that a vendor surface has to be made again.
        context = releaseIfBound(dpy, s);
        EglIntSaveRollbackState(static_cast<int>(RollbackKind::BB), &rollback, s, context);
        const EGLBoolean destroyed = eglVendorCall("Vdr eglDestroySurface", eglVendorTable.eglDestroySurface,
                                                   display->vendorDisplay, s->vendorSurface);
        if (destroyed != EGL_TRUE) {
            logPrint(0, "Vendor eglDestroySurface failed");
            logPrint(0, "Error 0x%04x", eglPeekError());
        }
        // A failed destroy is not fatal. Its error is cleared so that it is not taken for the
        // outcome of a later step.
        eglSetError(EGL_SUCCESS);
        s->vendorSurface = nullptr;
    } else {
        // Without a vendor surface nothing is unbound, so no context is saved and the rebind
        // further down does nothing.
        EglIntSaveRollbackState(static_cast<int>(RollbackKind::BB), &rollback, s, nullptr);
    }

    // The saved state keeps the replaced pixels: a rollback puts them back,
    // its destruction frees them.
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    bool allocated = true;
    if (s->ownsBackBuffer) {
        BitMap& back = s->backBuffer.bitmap;
        // This clears just the surface's pointer; the old pixels stay reachable through
        // rollback.backBuffer. The stride is worked out again from the new width and the bit depth
        // of the unchanged bitmap type.
        back.pixels = nullptr;
        back.width = static_cast<uint16_t>(width);
        back.height = static_cast<uint16_t>(height);
        back.stride =
            eglWindowStride(static_cast<uint32_t>(width),
                            static_cast<uint32_t>(bitmap_type_property(back.bType, kBitmapPropertyBitsPerPixel)));
        allocated = eglIntAllocClearedBuffer(&back, s->guardCookies);
        if (!allocated)
            logPrint(0, "eglwarn: EglIntResizeBackBuffer: unable to alloc backbuffer.");
    }
    // The saved handle is tested because s->vendorSurface was set to null above. The old resize
    // buffer likewise survives in the rollback state when its pointer is cleared here.
    if (allocated && rollback.vendorSurface != nullptr) {
        s->resizeBuffer.bitmap.pixels = nullptr;
        allocated = EglIntPrepareResizeFrontBuffer(dpy, s, width, height) != 0;
        if (!allocated)
            logPrint(0, "eglwarn: EglIntResizeBackBuffer: prepare resize front buffer failed.");
    }
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    if (!allocated)
        return failAfterRollback(&rollback);

    // The size is recorded before the vendor surface is created, because OEMegl_NW_getInfo may
    // answer from these fields during an explicit resize.
    s->height = height;
    s->width = width;
    if (rollback.vendorSurface != nullptr) {
        // Config ids start at 1 and the map at 0, so id 3 uses entry 2. The window and attributes
        // are those kept in the surface, so only the size and buffers differ from before.
        EGLSurface kit = eglVendorCall(nullptr, eglVendorTable.eglCreateWindowSurface, display->vendorDisplay,
                                       display->vendorConfigMap[s->configId - 1].vendorConfig,
                                       static_cast<EGLNativeWindowType>(s->nativeWindow), s->creationAttribs);
        if (kit == EGL_NO_SURFACE) {
            logPrint(0, "eglwarn: vndr eglCreateWindowSurface failed (0x%04x)", eglPeekError());
            return failAfterRollback(&rollback);
        }
        s->vendorSurface = kit;
        logPrint(3, "vndr eglCreateWindowSurface success 0x%04x (%d,%d)->(%d,%d)", eglPeekError(), rollback.width,
                 rollback.height, width, height);
    }
    if (!makeCurrentAgain(dpy, handle, context)) {
        eglSetError(EGL_BAD_CURRENT_SURFACE);
        logPrint(0, "eglwarn: EglIntResizeBackBuffer: can not make current");
        return failAfterRollback(&rollback);
    }
    // The point of no return: the replaced buffers are freed here, so every step that can still
    // fail has to come earlier.
    EglIntDestroyRollbackState(&rollback);
    if (s->nativeRenderable && s->renderBuffer == EGL_SINGLE_BUFFER)
        EglIntPreSwap(dpy, handle);
    return EGL_TRUE;
}
