// eglSwapMultipleBuffersZol: several windows swapped, then shown by one post
// of the window manager.
#include "EglContext.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglSwap.h"

#include "egl/Egl.h"
#include "egl/EglZol.h"
#include "platform/WindowManager.h"
#include "util/Log.h"

#include <vector>

namespace {

// The defaults name no binding at all, so passing a default record's surfaces and context to
// eglMakeCurrent releases whatever the thread has bound.
struct Remembered {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface read = EGL_NO_SURFACE;
    EGLSurface draw = EGL_NO_SURFACE;
};

// A handle for which eglSurfaceOf gives null counts as not marked, so a thread without a read or
// draw surface does not lose the rest of its remembered binding.
bool markedForDelete(EGLSurface handle)
{
    const EglSurface* s = eglSurfaceOf(handle);
    return s != nullptr && s->markedForDelete;
}

// The thread's current binding, or none when any part of it is going away.
Remembered rememberCurrent()
{
    Remembered r{eglGetCurrentDisplay(), eglGetCurrentContext(), eglGetCurrentSurface(EGL_READ),
                 eglGetCurrentSurface(EGL_DRAW)};
    const EglContext* context = eglContextOf(r.context);
    // One marked part drops all four values, because the restore at the end must not bind a record
    // that is being deleted.
    if ((context != nullptr && context->markedForDelete) || markedForDelete(r.read) || markedForDelete(r.draw))
        r = Remembered{};
    return r;
}

// Checks the two arrays side by side; the count, or -1 with the error set.
int checkedCount(const EGLSurface* surfaces, const EGLContext* contexts)
{
    int n = 0;
    // The arrays carry no length: surfaces ends at its first EGL_NO_SURFACE, and contexts must end
    // at the same index. Surfaces {A, B, none} with contexts {X, Y, none} give 2, while contexts
    // {X, none} fail at n = 1 with EGL_BAD_PARAMETER.
    for (; surfaces[n] != EGL_NO_SURFACE; ++n) {
        if (contexts[n] == EGL_NO_CONTEXT) {
            logPrint(0, "eglSwapMultipleBuffersZol : surface and context arrays not same length");
            eglSetError(EGL_BAD_PARAMETER);
            return -1;
        }
        if (eglSurfaceOf(surfaces[n]) == nullptr) {
            logPrint(0, "eglwarn: eglSwapMultipleBuffersZol : recieved null when casting surfaces[%d] (0x%08x)", n,
                     eglWordOf(surfaces[n]));
            eglSetError(EGL_BAD_SURFACE);
            return -1;
        }
        if (eglContextOf(contexts[n]) == nullptr) {
            logPrint(0, "eglwarn: eglSwapMultipleBuffersZol : recieved null when casting ctxs[%d] (0x%08x)", n,
                     eglWordOf(contexts[n]));
            eglSetError(EGL_BAD_CONTEXT);
            return -1;
        }
    }
    // Here n is the index of the surface terminator, so a context found there means that the
    // context array is the longer one.
    if (contexts[n] != EGL_NO_CONTEXT) {
        logPrint(0, "eglSwapMultipleBuffersZol : surface and context arrays not same length");
        eglSetError(EGL_BAD_PARAMETER);
        return -1;
    }
    return n;
}

// Swaps every entry without posting and collects what each window shows.
// EGL_SUCCESS or the error of the call that stopped it.
EGLint swapEach(EGLDisplay dpy, const EGLSurface* surfaces, const EGLContext* contexts, int count,
                std::vector<void*>& windows, std::vector<WMWindowPost>& posts)
{
    for (int i = 0; i < count; ++i) {
        if (eglMakeCurrent(dpy, surfaces[i], surfaces[i], contexts[i]) != EGL_TRUE) {
            logPrint(0, "eglSwapMultipleBuffersZol : eglMakeCurrent failed");
            return eglPeekError();
        }
        EglSurface* s = eglSurfaceOf(surfaces[i]);
        // The flag must be up before eglSwapBuffers so that this swap does not post on its own. It
        // is left up on every way out of the loop, and the caller lowers it.
        s->suspended = 1;
        if (eglSwapBuffers(dpy, surfaces[i]) != EGL_TRUE) {
            logPrint(0, "eglSwapMultipleBuffersZol : eglSwapBuffers failed");
            const EGLint error = eglPeekError();
            // A failed swap must not be reported as EGL_SUCCESS, since the caller would then post
            // arrays that are only partly filled.
            return error == EGL_SUCCESS ? EGL_BAD_SURFACE : error;
        }
        windows[static_cast<size_t>(i)] = s->nativeWindow;
        WMWindowPost& post = posts[static_cast<size_t>(i)];
        // A surface manager window is shown by its buffer id, any other by the bitmap of its front
        // buffer; both are read after the swap, and kind tells the window manager which one to
        // use.
        if ((s->flags & kSurfaceFlagSurfMan) != 0) {
            post.kind = kWMPostSurfaceBuffer;
            post.bufferId = s->surfManBufferId;
            logPrint(3, "eglSwapMultipleBuffersZol surf 0x%08x @ idx%d", s->surfManBufferId, i);
        } else {
            post.kind = kWMPostBitmap;
            post.bitmap = *platformBitmap(&s->frontBuffer.bitmap);
            logPrint(3, "eglSwapMultipleBuffersZol bm %p", s->frontBuffer.bitmap.pixels);
        }
    }
    return EGL_SUCCESS;
}

} // namespace

// The work runs in a fixed order: validate, remember the binding, swap every window with its post
// held back, post them together, copy back, then restore the binding. Bad arguments return before
// any surface or binding is touched.
extern "C" EGLBoolean eglSwapMultipleBuffersZol(EGLDisplay dpy, const EGLSurface* surfaces, const EGLContext* contexts)
{
    eglSetError(EGL_SUCCESS);
    logPrint(3, "eglSwapMultipleBuffersZol");
    if (eglCheckedDisplay(dpy, "eglSwapMultipleBuffersZol : bad display",
                          "eglSwapMultipleBuffersZol : display not initialized") == nullptr)
        return EGL_FALSE;
    if (surfaces == nullptr || contexts == nullptr) {
        logPrint(0, surfaces == nullptr ? "eglSwapMultipleBuffersZol : surface array is null"
                                        : "eglSwapMultipleBuffersZol : context array is null");
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    const int count = checkedCount(surfaces, contexts);
    if (count < 0)
        return EGL_FALSE;
    if (count == 0)
        return EGL_TRUE;
    std::vector<void*> windows(static_cast<size_t>(count));
    std::vector<WMWindowPost> posts(static_cast<size_t>(count));
    // This has to come before swapEach, which rebinds the thread for each entry.
    const Remembered old = rememberCurrent();
    logPrint(3, "count=%d oldCtx=0x%08x oldRead=0x%08x oldDraw=0x%08x", count, eglWordOf(old.context),
             eglWordOf(old.read), eglWordOf(old.draw));

    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    EGLint error = swapEach(dpy, surfaces, contexts, count, windows, posts);
    // The post happens only when every entry has swapped, so one failing window keeps the whole
    // group from being shown by this call.
    if (error == EGL_SUCCESS) {
        const int32_t posted = WMIntPostWindowSurfaces(windows.data(), posts.data(), count);
        if (posted != 0) {
            logPrint(0, "Posting multiple window surfaces to WM failed(%d)", posted);
            error = EGL_BAD_NATIVE_WINDOW;
        }
    }
    // The loop also runs after an error, and over entries swapEach never reached, because no
    // surface may stay suspended. The copy-back and post-swap steps follow a successful post only.
    for (int i = 0; i < count; ++i) {
        EglSurface* s = eglSurfaceOf(surfaces[i]);
        s->suspended = 0;
        if (error == EGL_SUCCESS) {
            eglIntCopyBackAfterSwap(s);
            EglIntPostSwap(dpy, surfaces[i], 1);
        }
    }
    // With nothing remembered, the display comes from the binding swapEach left, or else from dpy.
    // The call then releases that binding, because the remembered surfaces and context are all
    // none.
    const EGLDisplay back = old.display != EGL_NO_DISPLAY ? old.display : eglGetCurrentDisplay();
    if (eglMakeCurrent(back != EGL_NO_DISPLAY ? back : dpy, old.draw, old.read, old.context) != EGL_TRUE)
        logPrint(0, "eglSwapMultipleBuffersZol: eglMakeCurrent() failed - 0x%x", eglPeekError());
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    // The error is set last because the calls above can change it. A failed restore is only logged
    // and does not alter the result of the swap.
    eglSetError(error);
    return error == EGL_SUCCESS ? EGL_TRUE : EGL_FALSE;
}
