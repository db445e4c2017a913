// The EGL layer: the process's EGL 1.4 functions over the GPU kit.
//
// Whoever starts the graphics stack calls eglInitZol once, before any other
// EGL call and before other threads use EGL; until then every call that
// reaches the kit ends the process ("Invoking uninitialized egl function in
// EGL"). The layer has one display (EGL handle 0x36360000 | display id << 8)
// and twelve built-in configs (handles 1 to 12), which eglInitialize pairs
// with configs of the kit. Every operation sets the calling thread's error
// to EGL_SUCCESS on entry (eglQueryString excepted) and answers EGL_FALSE or
// a null handle on failure with the thread's EGL error set; errors, the
// client API and the current context are per thread.
#pragma once

#include "gfxapi/EglTypes.h"

extern "C" {

void eglInitZol();

EGLint eglGetError();
// The thread's error without resetting it.
EGLint eglPeekError();

EGLDisplay eglGetDisplay(EGLNativeDisplayType displayId);
EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor);
EGLBoolean eglTerminate(EGLDisplay dpy);
const char* eglQueryString(EGLDisplay dpy, EGLint name);

EGLBoolean eglGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint configSize, EGLint* numConfig);
EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value);
EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attribList, EGLConfig* configs, EGLint configSize,
                           EGLint* numConfig);

EGLBoolean eglBindAPI(EGLenum api);
EGLenum eglQueryAPI();
EGLBoolean eglReleaseThread();
EGLBoolean eglWaitClient();
EGLBoolean eglWaitGL();
EGLBoolean eglWaitNative(EGLint engine);
EGLBoolean eglSwapInterval(EGLDisplay dpy, EGLint interval);

} // extern "C"
