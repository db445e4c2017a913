// EglVendorTable: the kit's EGL front as the layer calls it, 35 slots in
// EGL 1.4 header order.
//
// Until the first eglInitZol every slot is a stub that ends the process, so
// no public entry can reach the kit before start-up. eglInstallVendorTable
// (run by every eglInitZol) fills each slot with the kit's function of that
// name, except Initialize (the layer's qceglInitializeWrap),
// CreatePixmapSurface (qceglCreatePixmapSurfaceWrap: takes the layer's
// display and config and answers a layer record), MakeCurrent
// (qceglMakeCurrentWrap: takes layer records), SwapBuffers
// (qceglSwapBuffersAsynchronous) and CopyBuffers (qceglCopyBuffersWrap),
// which take the layer's display and surface record and set the layer's
// error themselves, and UnlockSurfaceKHR (a wrapper that answers EGL_TRUE).
#pragma once

#include "gfxapi/EglTypes.h"

#include <cstddef>

// X(slot, result, parameters)
#define EGL_VENDOR_SLOTS(X)                                                                                            \
    X(eglGetError, EGLint, ())                                                                                         \
    X(eglGetDisplay, EGLDisplay, (EGLNativeDisplayType))                                                               \
    X(eglInitialize, EGLBoolean, (EGLDisplay, EGLint*, EGLint*))                                                       \
    X(eglTerminate, EGLBoolean, (EGLDisplay))                                                                          \
    X(eglQueryString, const char*, (EGLDisplay, EGLint))                                                               \
    X(eglGetConfigs, EGLBoolean, (EGLDisplay, EGLConfig*, EGLint, EGLint*))                                            \
    X(eglChooseConfig, EGLBoolean, (EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*))                           \
    X(eglGetConfigAttrib, EGLBoolean, (EGLDisplay, EGLConfig, EGLint, EGLint*))                                        \
    X(eglCreateWindowSurface, EGLSurface, (EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*))                 \
    X(eglCreatePbufferSurface, EGLSurface, (EGLDisplay, EGLConfig, const EGLint*))                                     \
    X(eglCreatePixmapSurface, EGLSurface, (EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint*))                 \
    X(eglDestroySurface, EGLBoolean, (EGLDisplay, EGLSurface))                                                         \
    X(eglQuerySurface, EGLBoolean, (EGLDisplay, EGLSurface, EGLint, EGLint*))                                          \
    X(eglBindAPI, EGLBoolean, (EGLenum))                                                                               \
    X(eglQueryAPI, EGLenum, ())                                                                                        \
    X(eglWaitClient, EGLBoolean, ())                                                                                   \
    X(eglReleaseThread, EGLBoolean, ())                                                                                \
    X(eglCreatePbufferFromClientBuffer, EGLSurface, (EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*))  \
    X(eglSurfaceAttrib, EGLBoolean, (EGLDisplay, EGLSurface, EGLint, EGLint))                                          \
    X(eglBindTexImage, EGLBoolean, (EGLDisplay, EGLSurface, EGLint))                                                   \
    X(eglReleaseTexImage, EGLBoolean, (EGLDisplay, EGLSurface, EGLint))                                                \
    X(eglSwapInterval, EGLBoolean, (EGLDisplay, EGLint))                                                               \
    X(eglCreateContext, EGLContext, (EGLDisplay, EGLConfig, EGLContext, const EGLint*))                                \
    X(eglDestroyContext, EGLBoolean, (EGLDisplay, EGLContext))                                                         \
    X(eglMakeCurrent, EGLBoolean, (EGLDisplay, EGLSurface, EGLSurface, EGLContext))                                    \
    X(eglGetCurrentContext, EGLContext, ())                                                                            \
    X(eglGetCurrentSurface, EGLSurface, (EGLint))                                                                      \
    X(eglGetCurrentDisplay, EGLDisplay, ())                                                                            \
    X(eglQueryContext, EGLBoolean, (EGLDisplay, EGLContext, EGLint, EGLint*))                                          \
    X(eglWaitGL, EGLBoolean, ())                                                                                       \
    X(eglWaitNative, EGLBoolean, (EGLint))                                                                             \
    X(eglSwapBuffers, EGLBoolean, (EGLDisplay, EGLSurface))                                                            \
    X(eglCopyBuffers, EGLBoolean, (EGLDisplay, EGLSurface, EGLNativePixmapType))                                       \
    X(eglLockSurfaceKHR, EGLBoolean, (EGLDisplay, EGLSurface, const EGLint*))                                          \
    X(eglUnlockSurfaceKHR, EGLBoolean, (EGLDisplay, EGLSurface))

struct EglVendorTable {
#define EGL_VENDOR_SLOT_FIELD(slot, result, parameters) result(*slot) parameters;
    EGL_VENDOR_SLOTS(EGL_VENDOR_SLOT_FIELD)
#undef EGL_VENDOR_SLOT_FIELD
};

inline constexpr size_t kEglVendorSlots = 35;
static_assert(sizeof(EglVendorTable) == kEglVendorSlots * sizeof(void*));

// The table in force. Written only by eglInstallVendorTable, which runs
// before other threads use EGL.
extern EglVendorTable eglVendorTable;

void eglInstallVendorTable();

// Every slot back to its stub (tests of the start-up use it).
void eglUninstallVendorTableForTesting();

// The layer's CopyBuffers slot: the kit's copy of the record's kit surface.
EGLBoolean qceglCopyBuffersWrap(EGLDisplay dpy, EGLSurface record, EGLNativePixmapType pixmap);

// The layer's Initialize slot: initialises the kit and pairs the configs.
EGLBoolean qceglInitializeWrap(EGLDisplay dpy, EGLint* major, EGLint* minor);
