// eglLockSurfaceKHR and eglUnlockSurfaceKHR. Surfaces the layer draws are
// locked by the layer (a surface-manager window starts its render here);
// kit surfaces by the kit.
#include "EglDisplay.h"
#include "EglState.h"
#include "EglSurface.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "egl/EglZol.h"
#include "platform/SurfaceManager.h"
#include "util/Log.h"

namespace {

EGLBoolean failWith(EGLint error)
{
    eglSetError(error);
    return EGL_FALSE;
}

// Passes a buffer whose guard check succeeds. Null pixels count as intact, so a surface that has
// only one of its two buffers is not reported as stomped.
bool intact(const BitMap& bitmap, uint8_t guard)
{
    return bitmap.pixels == nullptr ||
           eglIntCheckBufferCookies(bitmap.pixels, bitmap.stride * bitmap.height, bitmap.stride, guard) != 0;
}

} // namespace

// A surface holds at most one lock, whichever side took it: a second call fails with
// EGL_BAD_ACCESS until eglUnlockSurfaceKHR clears the flag. attribList matters only for kit
// surfaces, where it is passed on.
extern "C" EGLBoolean eglLockSurfaceKHR(EGLDisplay dpy, EGLSurface handle, const EGLint* attribList)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglLockSurfaceKHR : bad display", "eglLockSurfaceKHR : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    logPrint(3, "Lock EGL surface KHR 0x%x", eglWordOf(handle));
    EglSurface* s = eglSurfaceOf(handle);
    if (s == nullptr) {
        logPrint(0, "eglLockSurfaceKHR : BAD EGL Surface");
        return failWith(EGL_BAD_SURFACE);
    }
    if (s->locked) {
        logPrint(0, "Surface already locked");
        return failWith(EGL_BAD_ACCESS);
    }
    if (s->nativeRenderable) {
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        // Starts a render only when no buffer is held. eglUnlockSurfaceKHR leaves lockedBuffer in
        // place, so lock, unlock and lock again starts a single render unless something clears the
        // buffer in between.
        if ((s->flags & kSurfaceFlagSurfMan) != 0 && s->lockedBuffer.pixels == nullptr) {
            const int32_t started = SurfManStartRender(s->surfManHandle, &s->lockedBuffer);
            if (started != 0) {
                // Unlocked by hand before the return, since no guard object does it here; locked
                // is still 0, so the caller can try again.
                kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
                logPrint(0, "eglwarn: eglLockSurfaceKHR start render failed (err=%d, h=0x%x)", started,
                         s->surfManHandle);
                return failWith(EGL_BAD_ATTRIBUTE);
            }
            s->renderedBuffer = s->lockedBuffer;
        }
        s->locked = 1;
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
        eglSetError(EGL_SUCCESS);
        return EGL_TRUE;
    }
    const EGLBoolean locked = eglVendorCall("Calling vendor eglLockSurfaceKHR", eglVendorTable.eglLockSurfaceKHR,
                                            display->vendorDisplay, s->vendorSurface, attribList);
    // The flag follows the kit's answer, so a refused lock leaves the surface free to be locked
    // later.
    if (locked == EGL_TRUE)
        s->locked = 1;
    else
        logPrint(0, "eglLockSurfaceKHR: egl lock failed 0x%x", eglPeekError());
    return locked;
}

extern "C" EGLBoolean eglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface handle)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglUnlockSurfaceKHR : bad display", "eglUnlockSurfaceKHR : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    logPrint(3, "Unlocking EGL surface KHR");
    EglSurface* s = eglSurfaceOf(handle);
    if (s == nullptr) {
        logPrint(0, "eglUnlockSurfaceKHR : BAD EGL Surface");
        return failWith(EGL_BAD_SURFACE);
    }
    if (!s->locked) {
        logPrint(0, "Surface not locked : cannot unlock");
        return failWith(EGL_BAD_ACCESS);
    }
    // Cleared before the guard check, so a stomped surface fails this call but can be locked
    // again.
    s->locked = 0;
    if (s->nativeRenderable) {
        // A guardCookies of 0 means there is nothing to check. Both buffers are examined before
        // failing, so that the log names each damaged one.
        if (s->guardCookies) {
            logPrint(3, "checking for buffer stomps");
            bool stomped = false;
            if (!intact(s->backBuffer.bitmap, s->guardCookies)) {
                logPrint(0, "eglUnlockSurfaceKHR: backbuffer stomped!");
                stomped = true;
            }
            if (!intact(s->frontBuffer.bitmap, s->guardCookies)) {
                logPrint(0, "eglUnlockSurfaceKHR: frontbuffer stomped!");
                stomped = true;
            }
            if (stomped)
                return failWith(EGL_BAD_ACCESS);
        }
        return EGL_TRUE;
    }
    return eglVendorCall("Calling vendor eglUnlockSurfaceKHR", eglVendorTable.eglUnlockSurfaceKHR,
                         display->vendorDisplay, s->vendorSurface);
}
