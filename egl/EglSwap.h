// The swap road of window surfaces: the exchange and post of a native
// window's buffers, the surface manager's end of render, the preserved
// copy-back, and the following of window size changes (a prepared front
// buffer swapped in before the next post, a resized back buffer protected by
// a BB rollback state).
//
// Exchanges, posts and copy-backs run under eglSurfaceLock; EglIntPreSwap
// and EglIntPostSwap run outside it.
#pragma once

#include "EglSurface.h"

#include "gfxapi/EglTypes.h"

// Results of eglIntSwapBuffers and eglIntCopyBackAfterSwap.
inline constexpr int kSwapDone = 0;
inline constexpr int kSwapNoFrontDepth = 1;
inline constexpr int kSwapNoBackDepth = 2;
inline constexpr int kSwapNotOwnBackBuffer = 3;
inline constexpr int kSwapSuspended = 4;
inline constexpr int kSwapPostFailed = 5;
inline constexpr int kSwapEndRenderFailed = 6;

// The kit roads, in the vendor table's SwapBuffers slot: the layer's
// display and the surface record (as the slot's surface word).
EGLBoolean qceglSwapBuffersAsynchronous(EGLDisplay dpy, EGLSurface record);
EGLBoolean qceglSwapBuffersSynchronous(EGLDisplay dpy, EGLSurface record);
// The release callback of kit surfaces (EglVendorCaps).
void qceglReleaseSurfaceBufferWrap(EglSurface* s, int flag);

int eglIntSwapBuffers(EglSurface* s, int exchange, int copyBack);
int EglIntSurfManSwap(EglSurface* s);
int eglIntCopyBackAfterSwap(EglSurface* s);
bool EglDoesRectFitBitMap(const EglDirtyRect* rect, const BitMap* bitmap);

int EglIntPreSwap(EGLDisplay dpy, EGLSurface handle);
int EglIntPostSwap(EGLDisplay dpy, EGLSurface handle, int flag);
int EglIntPrepareResizeFrontBuffer(EGLDisplay dpy, EglSurface* s, EGLint width, EGLint height);
EGLBoolean EglIntResizeBackBuffer(EGLDisplay dpy, EGLSurface handle, EGLint width, EGLint height);
