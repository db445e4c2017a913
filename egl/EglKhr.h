// EglKhrVendorTable: the kit's KHR extension functions as the layer calls
// them. Empty at load; eglInitExtension (run by every successful
// eglInitialize) fills every word but eglSignalSyncKHR's, which the kit does
// not provide. Written only before other threads use EGL.
#pragma once

#include "gfxapi/EglTypes.h"

struct EglKhrVendorTable {
    EGLBoolean (*eglLockSurfaceKHR)(EGLDisplay, EGLSurface, const EGLint*);
    EGLBoolean (*eglUnlockSurfaceKHR)(EGLDisplay, EGLSurface);
    EGLImageKHR (*eglCreateImageKHR)(EGLDisplay, EGLContext, EGLenum, EGLClientBuffer, const EGLint*);
    EGLBoolean (*eglDestroyImageKHR)(EGLDisplay, EGLImageKHR);
    EGLSyncKHR (*eglCreateSyncKHR)(EGLDisplay, EGLenum, const EGLint*);
    EGLBoolean (*eglDestroySyncKHR)(EGLDisplay, EGLSyncKHR);
    EGLint (*eglClientWaitSyncKHR)(EGLDisplay, EGLSyncKHR, EGLint, EGLTimeKHR);
    EGLBoolean (*eglSignalSyncKHR)(EGLDisplay, EGLSyncKHR, EGLenum);
    EGLBoolean (*eglGetSyncAttribKHR)(EGLDisplay, EGLSyncKHR, EGLint, EGLint*);
};

extern EglKhrVendorTable eglKhrVendorTable;
