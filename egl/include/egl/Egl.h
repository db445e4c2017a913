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

// Surfaces. A surface destroyed while it is some context's draw or read
// surface lives on until that context lets it go.
EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint* attribList);
EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribList);
EGLSurface eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                  const EGLint* attribList);
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum bufferType, EGLClientBuffer buffer,
                                            EGLConfig config, const EGLint* attribList);
EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface);
EGLBoolean eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value);
EGLBoolean eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value);
EGLBoolean eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer);
EGLBoolean eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer);

// Shows a window surface's frame. Layer-drawn windows exchange their back and
// front buffers and post the front one (a preserved swap copies the window's
// dirty rectangle back into the new back buffer), or end the render of the
// surface manager's buffer and post it; a window whose size changed gets
// buffers of the new size. EGL_BAD_NATIVE_WINDOW when the window did not
// receive the frame.
EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface);
// Copies the top-left overlap of the surface's back buffer into a native
// pixmap (a BitMap), converting between the formats the layer knows.
EGLBoolean eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target);

// Contexts. A context is current in one thread at a time; one destroyed
// while current lives on until its thread's next make-current.
EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext shareContext, const EGLint* attribList);
EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext context);
EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext context);
EGLContext eglGetCurrentContext();
EGLDisplay eglGetCurrentDisplay();
EGLSurface eglGetCurrentSurface(EGLint readdraw);
EGLBoolean eglQueryContext(EGLDisplay dpy, EGLContext context, EGLint attribute, EGLint* value);
// The OpenGL ES dispatch row of the thread's current context: 0 without
// one (every OpenGL ES call is then ignored), 1 OpenGL ES 1.x, 2 OpenGL ES
// 2.0.
int eglGetCurrentApiIndex();

} // extern "C"
