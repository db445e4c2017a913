/*
 * Holds the function table through which the layer calls the kit, and switches it by copying one
 * of two constant tables over it. One table consists of stubs generated from the slot list, the
 * other of kit functions and the layer's own wrappers.
 */
#include "EglVendorTable.h"

#include "EglContext.h"
#include "EglSurface.h"
#include "EglSwap.h"

#include "gpukit/QcEgl.h"
#include "kd/Kd.h"

namespace {

template <typename Function>
struct UninitializedSlot;

// Takes the slot's pointer type apart, so that each stub has exactly the signature of its slot. No
// value is returned because kdFatal ends the process.
template <typename Result, typename... Parameters>
struct UninitializedSlot<Result (*)(Parameters...)> {
    static Result call(Parameters...) { kdFatal("Invoking uninitialized egl function in EGL"); }
};

EGLBoolean unlockSurfaceWrap(EGLDisplay dpy, EGLSurface surface)
{
    qceglUnlockSurfaceKHR(dpy, surface);
    return EGL_TRUE;
}

constexpr EglVendorTable kUninstalled = {
#define EGL_VENDOR_SLOT_STUB(slot, result, parameters) UninitializedSlot<decltype(EglVendorTable::slot)>::call,
    EGL_VENDOR_SLOTS(EGL_VENDOR_SLOT_STUB)
#undef EGL_VENDOR_SLOT_STUB
};

// Entries are matched by position and must follow EGL_VENDOR_SLOTS. The compiler does not notice
// two exchanged entries of the same signature, such as eglWaitClient and eglWaitGL.
constexpr EglVendorTable kInstalled = {
    qceglGetError,
    qceglGetDisplay,
    qceglInitializeWrap,
    qceglTerminate,
    qceglQueryString,
    qceglGetConfigs,
    qceglChooseConfig,
    qceglGetConfigAttrib,
    qceglCreateWindowSurface,
    qceglCreatePbufferSurface,
    qceglCreatePixmapSurfaceWrap,
    qceglDestroySurface,
    qceglQuerySurface,
    qceglBindAPI,
    qceglQueryAPI,
    qceglWaitClient,
    qceglReleaseThread,
    qceglCreatePbufferFromClientBuffer,
    qceglSurfaceAttrib,
    qceglBindTexImage,
    qceglReleaseTexImage,
    qceglSwapInterval,
    qceglCreateContext,
    qceglDestroyContext,
    qceglMakeCurrentWrap,
    qceglGetCurrentContext,
    qceglGetCurrentSurface,
    qceglGetCurrentDisplay,
    qceglQueryContext,
    qceglWaitGL,
    qceglWaitNative,
    qceglSwapBuffersAsynchronous,
    qceglCopyBuffersWrap,
    qceglLockSurfaceKHR,
    unlockSurfaceWrap,
};

} // namespace

EglVendorTable eglVendorTable = kUninstalled;

void eglInstallVendorTable()
{
    eglVendorTable = kInstalled;
}

void eglUninstallVendorTableForTesting()
{
    eglVendorTable = kUninstalled;
}
