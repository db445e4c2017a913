// The GPU kit's EGL 1.4 front.
//
// The kit's own display, configs and per-thread error, which the EGL layer
// reads after each call through qceglGetError. Initialising enters the
// graphics driver, starts the 3D core and allocates the kit's command buffer
// through the kernel interface; terminating undoes it. The kit allocates,
// locks and keeps thread state only through the OS layer (graphics_os_*)
// and creates no threads.
//
// The kit's configs (ids 1 to 8; R G B A, depth, stencil, surface types,
// client APIs, caveat):
//   1: 5 6 5 0, 0, 0, pbuffer|pixmap|window, OpenVG
//   2: 8 8 8 8, 0, 0, pbuffer|pixmap|window, OpenVG
//   3: 5 6 5 0, 32, 8, pbuffer|window, OpenGL ES
//   4: 5 6 5 0, 24, 8, pbuffer|window, OpenGL ES, slow
//   5: 5 6 5 0, 24, 8, pbuffer|window, OpenGL ES 2
//   6: 8 8 8 8, 16, 0, pbuffer|window, OpenGL ES
//   7: 8 8 8 8, 24, 8, pbuffer|window, OpenGL ES
//   8: 8 8 8 8, 24, 8, pbuffer|window, OpenGL ES 2
// Every config is RGB, conformant for its APIs, single-sampled, level 0,
// swap intervals 0 to 1, with its buffer size the sum of its colour sizes.
// Choosing follows EGL 1.4's selection and sorting rules, so some configs
// come first for a request they cannot serve exactly: 3 has the colours of
// 4 and 5 but a deeper depth buffer, and sorts before the slow 4.
//
// Surfaces: pbuffers in the device's shared memory, window surfaces in
// buffers of the device's surface information, sized and typed through the
// platform's window hooks (OemHooks.h), pixmap surfaces over the caller's
// pixels through the pixmap hooks. Contexts: OpenGL ES 1.x, OpenGL ES 2.0
// (EGL_CONTEXT_CLIENT_VERSION 2) and OpenVG, each with a device context;
// EGL 1.4 make-current, with surfaces and contexts destroyed while current
// freed when their last thread lets them go. The kit draws clears with
// scissoring and reads pixels back (KitCalls.h).
//
// A window surface takes its size from the window hook whenever a context
// makes it current: a new size gives it a new buffer information handle with
// buffers of that size (the old one goes only once the new one stands; a
// failure answers EGL_BAD_ALLOC and leaves the window as it was).
//
// Window swaps rotate the three buffers of the device's surface
// information (commands 37 to 45): the swap submits the command stream,
// makes the drawn buffer the shown one (update_buffers) and takes the next
// free buffer as the new back buffer. The swap mode, private attribute
// 0x4001 kept by the device as the surface's swap state, says what becomes
// of the buffer shown until then: with kQcEglSwapHeld the platform posts the
// new frame itself, so that buffer stays taken until OEMegl_updateBuffers
// (one such buffer per window; a second held swap lets the first go); with
// kQcEglSwapReleased (and at creation) it is released at once. Private
// attribute 0x4000 answers a window's buffer information handle (other
// surfaces EGL_BAD_MATCH). Swaps of pbuffers and pixmaps do nothing.
//
// Lock and unlock of EGL_KHR_lock_surface mark a surface locked and
// unlocked: a second lock or an unlock of an unlocked surface answers
// EGL_BAD_ACCESS. The lock attributes are taken and not acted on; the kit
// answers no bitmap attributes.
//
// Copies into pixmaps: a 32-bit surface into a 32-bit pixmap through the
// platform's blits (OemHooks.h), chosen by the surface's EGL_VG_ALPHA_FORMAT
// and the pixmap's premultiplied word; a 16-bit surface into a 16-bit
// pixmap row by row; the top-left overlap of both. Other pairs answer
// EGL_BAD_MATCH, a pixmap without pixels EGL_BAD_NATIVE_PIXMAP.
#pragma once

#include "gfxapi/EglTypes.h"

#include <cstdint>

inline constexpr EGLint kGpuKitConfigCount = 8;

// Private surface attributes of the kit's windows and the swap modes.
inline constexpr EGLint kQcEglBufferInfoAttribute = 0x4000;
inline constexpr EGLint kQcEglSwapModeAttribute = 0x4001;
inline constexpr EGLint kQcEglSwapHeld = 0x4002;
inline constexpr EGLint kQcEglSwapReleased = 0x4003;

// A window buffer as OEMegl_getFrontBufferPointer and
// OEMegl_getBackBufferPointer describe it.
struct QcEglBufferRecord {
    void* pixels;
    uint32_t bufferId;
    uint32_t width;
    uint32_t height;
    uint32_t stride; // bytes
};

extern "C" {

EGLint qceglGetError();
EGLDisplay qceglGetDisplay(EGLNativeDisplayType displayId);
EGLBoolean qceglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor);
EGLBoolean qceglTerminate(EGLDisplay dpy);
const char* qceglQueryString(EGLDisplay dpy, EGLint name);
EGLBoolean qceglGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint configSize, EGLint* numConfig);
EGLBoolean qceglChooseConfig(EGLDisplay dpy, const EGLint* attribList, EGLConfig* configs, EGLint configSize,
                             EGLint* numConfig);
EGLBoolean qceglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value);
EGLSurface qceglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                    const EGLint* attribList);
EGLSurface qceglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribList);
EGLSurface qceglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                    const EGLint* attribList);
EGLBoolean qceglDestroySurface(EGLDisplay dpy, EGLSurface surface);
EGLBoolean qceglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value);
EGLBoolean qceglBindAPI(EGLenum api);
EGLenum qceglQueryAPI();
EGLBoolean qceglWaitClient();
EGLBoolean qceglReleaseThread();
EGLSurface qceglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum bufferType, EGLClientBuffer buffer,
                                              EGLConfig config, const EGLint* attribList);
EGLBoolean qceglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value);
EGLBoolean qceglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer);
EGLBoolean qceglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer);
EGLBoolean qceglSwapInterval(EGLDisplay dpy, EGLint interval);
EGLContext qceglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext shareContext, const EGLint* attribList);
EGLBoolean qceglDestroyContext(EGLDisplay dpy, EGLContext context);
EGLBoolean qceglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext context);
EGLContext qceglGetCurrentContext();
EGLSurface qceglGetCurrentSurface(EGLint readdraw);
EGLDisplay qceglGetCurrentDisplay();
EGLBoolean qceglQueryContext(EGLDisplay dpy, EGLContext context, EGLint attribute, EGLint* value);
EGLBoolean qceglWaitGL();
EGLBoolean qceglWaitNative(EGLint engine);
EGLBoolean qceglSwapBuffers(EGLDisplay dpy, EGLSurface surface);
EGLBoolean qceglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target);
EGLBoolean qceglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface, const EGLint* attribList);
EGLBoolean qceglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface);

// Images of the kit's contexts and fence syncs (signalled when made).
EGLImageKHR qceglCreateImageKHR(EGLDisplay dpy, EGLContext context, EGLenum target, EGLClientBuffer buffer,
                                const EGLint* attribList);
EGLBoolean qceglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image);
EGLSyncKHR qceglCreateSyncKHR(EGLDisplay dpy, EGLenum type, const EGLint* attribList);
EGLBoolean qceglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync);
EGLint qceglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout);
EGLBoolean qceglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute, EGLint* value);

// The shown and the drawn buffer of the window with this buffer
// information handle (private attribute 0x4000): 0 and the record filled,
// else -1 and the record's pixels null.
int OEMegl_getFrontBufferPointer(uint32_t surfaceInfo, QcEglBufferRecord* buffer);
int OEMegl_getBackBufferPointer(uint32_t surfaceInfo, QcEglBufferRecord* buffer);
// Releases the buffer a held swap kept for the platform's post: 0, or -1
// for a handle of no live window or a release the device refused.
int OEMegl_updateBuffers(uint32_t surfaceInfo);

// The extension entry "eglSwapIntervalOES": the platform's eglSwapInterval.
EGLBoolean eglSwapIntervalOES(EGLDisplay dpy, EGLint interval);

// The kit's flush and finish: each submits the kit's command buffer to the
// device (command 11). EGL_FALSE while the kit is not initialised or the
// submission fails.
EGLBoolean qcglFlush();
EGLBoolean qcglFinish();

} // extern "C"
