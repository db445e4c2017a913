// The platform's own EGL extensions and the KHR lock-surface entries.
//
// Rectangles are four 16-bit values x, y, w, h. A locked surface the layer
// draws itself is drawn in the buffer eglQuerySurface answers for
// EGL_BITMAP_POINTER_KHR until eglUnlockSurfaceKHR; lock and unlock
// alternate, and each answers EGL_BAD_ACCESS out of turn.
#pragma once

#include "gfxapi/EglTypes.h"

#include <cstdint>

struct EglZolRect {
    uint16_t x, y, w, h;
};

extern "C" {

// Gives a window surface the size w x h: its buffers follow at once.
EGLBoolean eglResizeWindowSurfaceZol(EGLDisplay dpy, EGLSurface surface, EGLint width, EGLint height);
// Swaps each surface with its context current, then shows all of them with
// one post of the window manager; the thread's current context and surfaces
// are restored. Both arrays end with a null entry at the same place.
EGLBoolean eglSwapMultipleBuffersZol(EGLDisplay dpy, const EGLSurface* surfaces, const EGLContext* contexts);
// Copies a rectangle of the shown buffer (null: all of it) into the back
// buffer (null: from its top-left corner), clipped to both.
EGLBoolean eglCopyFromReadToWriteWindowSurfaceZol(EGLDisplay dpy, EGLSurface surface, const EglZolRect* readRect,
                                                  const EglZolRect* writeRect);
// Sets the dirty rectangle of a pixmap surface; windows take theirs from the
// window manager.
EGLBoolean eglSetDirtyRegionZol(EGLDisplay dpy, EGLSurface surface, const EglZolRect* rect);

EGLBoolean eglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface, const EGLint* attribList);
EGLBoolean eglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface);

} // extern "C"
