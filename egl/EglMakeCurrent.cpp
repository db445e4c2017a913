// eglMakeCurrent, the vendor slot behind it and the rollback state.
//
// The bookkeeping runs under eglSurfaceLock, then eglContextLock: which
// surfaces are bound, which context is current in which thread, and the
// deletion of records marked while in use. A surface is bound to at most
// one context (as its draw or read surface or both), so `bound` says
// whether some context holds it and the contexts' draw and read words say
// which.
#include "EglContext.h"
#include "EglImpl.h"

#include "EglDisplay.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "gpukit/QcEgl.h"
#include "kd/Kd.h"
#include "util/Log.h"

#include <cstring>

namespace {

// Widens the 32-bit word through uintptr_t, so the conversion to a pointer type is also well
// formed where pointers are 64 bits. It serves context words too, as when the thread's current
// context is looked up.
EGLSurface surfaceWord(uint32_t handle)
{
    return reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(handle));
}

EglSurface* castSurface(uint32_t handle)
{
    return static_cast<EglSurface*>(eglCastSurface(handle));
}

// Whether the context holds the surface as draw or read.
bool holds(const EglContext* context, uint32_t handle)
{
    // A context stores 0 for "no surface", so handle 0 is ruled out first; otherwise each unbound
    // context would seem to hold it.
    return context != nullptr && handle != 0 && (context->draw == handle || context->read == handle);
}

// The line must contain exactly three 32-bit conversions, for the context, its draw word and its
// read word in that order. The noreturn mark relies on kdFatal never coming back, and callers go
// on to use the surface on that assumption.
[[noreturn]] void inconsistent(const char* line, const EglContext* context, const char* text)
{
    logPrint(0, line, eglWordOf(context), context->draw, context->read);
    eglSetError(EGL_BAD_SURFACE);
    kdFatal(text);
}

// Lets the context go: no longer current, its surfaces unbound.
void release(EglContext* context, const char* drawLine, const char* readLine)
{
    // Call with both locks held. It changes only the layer's records: the thread's context word
    // and the vendor's state are left to the caller. If draw and read name the same surface, its
    // flag is simply cleared twice.
    context->current = 0;
    for (int side = 0; side < 2; ++side) {
        uint32_t& handle = side == 0 ? context->draw : context->read;
        if (handle == 0)
            continue;
        EglSurface* surface = castSurface(handle);
        if (surface == nullptr)
            inconsistent(side == 0 ? drawLine : readLine, context,
                         side == 0 ? "Current context contained a NULL draw surface, despite the expectation that "
                                     "this should never happen"
                                   : "Current context contained a NULL read surface, despite the expectation that "
                                     "this should never happen");
        surface->bound = 0;
    }
    context->draw = 0;
    context->read = 0;
}

constexpr const char* kNullDraw1 = "eglwarn: context has NULL(1) draw surface. ctx=0x%08x draw=0x%08x read=0x%08x";
constexpr const char* kNullRead1 = "eglwarn: context has NULL(1) read surface. ctx=0x%08x draw=0x%08x read=0x%08x";

// Takes the surface lock first and the context lock second, and frees them in reverse. Code that
// needs both must keep this order, or two threads could each hold one and wait for the other.
// Copying is forbidden because a copy would unlock a second time.
struct Locks {
    Locks()
    {
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        kdThreadMutexLock(eglLayer.eglContextLock);
    }
    ~Locks()
    {
        kdThreadMutexUnlock(eglLayer.eglContextLock);
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    }
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;
};

EGLBoolean fail(EGLint error)
{
    eglSetError(error);
    return EGL_FALSE;
}

} // namespace

// Checks the request first, then deals with the thread's old context, then asks the vendor slot,
// and writes the new draw, read and bound words only after the slot has agreed. A failure after
// the old state was saved goes through EglIntRollback.
EGLBoolean eglImplMakeCurrent(EGLDisplay dpy, EGLSurface drawHandle, EGLSurface readHandle, EGLContext contextHandle)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "eglMakeCurrent : bad display");
        return fail(EGL_BAD_DISPLAY);
    }
    if (!display->initialized) {
        logPrint(0, "eglMakeCurrent : display not initialized");
        return fail(EGL_NOT_INITIALIZED);
    }
    // Held until return, across the vendor call as well, so that no thread using these locks can
    // bind or delete the surfaces between the checks and the final writes.
    Locks locks;
    const uint32_t drawId = eglWordOf(drawHandle);
    const uint32_t readId = eglWordOf(readHandle);
    EglContext* context = eglContextOf(contextHandle);
    EglSurface* draw = castSurface(drawId);
    EglSurface* read = castSurface(readId);
    EglContext* old = eglContextOf(surfaceWord(eglThreadContext()));

    // A null record is an error only if the caller passed a real handle. EGL_NO_CONTEXT and
    // EGL_NO_SURFACE pass here and are sorted out further down.
    if (context == nullptr && contextHandle != EGL_NO_CONTEXT)
        return fail(EGL_BAD_CONTEXT);
    if ((draw == nullptr && drawHandle != EGL_NO_SURFACE) || (read == nullptr && readHandle != EGL_NO_SURFACE))
        return fail(EGL_BAD_SURFACE);
    if (context != nullptr) {
        if (!context->valid || context->markedForDelete) {
            logPrint(0, "Uninitialized or marked for delete context");
            return fail(EGL_BAD_CONTEXT);
        }
        // These two APIs draw to and read from one surface: draw 5 with read 6 is refused for them
        // but passes this test for the others.
        if ((context->api == EGL_OPENVG_API || context->api == EGL_OPENGL_API) && drawId != readId) {
            logPrint(0, "Egl bad match");
            return fail(EGL_BAD_MATCH);
        }
        // Making a context current again in its own thread is allowed; only another owner is an
        // error.
        if (context->current && context->ownerThread != kdThreadSelf()) {
            logPrint(0, "context is current in another thread");
            return fail(EGL_BAD_ACCESS);
        }
    }
    // Held by a context other than the one made current and the one it
    // replaces.
    auto boundElsewhere = [&](const EglSurface* surface, uint32_t id) {
        // If surface 7 is bound and old holds it, it may move to the new context in this very
        // call. If a third context holds it, both holds() tests are false and the request is
        // refused.
        return surface != nullptr && surface->bound && !holds(context, id) && !holds(old, id);
    };
    if (context != nullptr && drawId != context->draw && boundElsewhere(draw, drawId)) {
        logPrint(0, "draw buffer is already bound to some other context");
        return fail(EGL_BAD_ACCESS);
    }
    // When read and draw are the same handle, the draw test above has already covered it.
    if (context != nullptr && readId != drawId && boundElsewhere(read, readId)) {
        logPrint(0, "read buffer is already bound to some other context");
        return fail(EGL_BAD_ACCESS);
    }
    if (read != nullptr && read->markedForDelete) {
        logPrint(0, "Read surface marked for delete");
        return fail(EGL_BAD_SURFACE);
    }
    if (draw != nullptr && draw->markedForDelete) {
        logPrint(0, "Draw surface marked for delete");
        return fail(EGL_BAD_SURFACE);
    }
    if (eglLayer.frontPbuffer != nullptr && (draw == eglLayer.frontPbuffer || read == eglLayer.frontPbuffer)) {
        logPrint(3, "MakeCurrent for EGL_PBUFFER_FRONT_ZOL");
        eglLayer.frontPbufferContext = context;
    }

    // Zeroed so that saved reads false when the thread had no old context; the later steps test it
    // before restoring or destroying anything.
    RollbackInfo rollback{};
    if (old != nullptr) {
        // Both surfaces are resolved before the state is saved, so that a rollback never starts
        // from a word that names no surface.
        if (old->draw != 0 && castSurface(old->draw) == nullptr)
            inconsistent("eglwarn: eglMakeCurrent : current context draw cast returned NULL. ctx=0x%08x draw=0x%08x "
                         "read=0x%08x",
                         old,
                         "Current context contained a NULL draw surface, despite the expectation that this should "
                         "never happen");
        if (old->read != 0 && castSurface(old->read) == nullptr)
            inconsistent("eglwarn: eglMakeCurrent : current context read cast returned NULL. ctx=0x%08x draw=0x%08x "
                         "read=0x%08x",
                         old,
                         "Current context contained a NULL read surface, despite the expectation that this should "
                         "never happen");
        EglIntSaveRollbackState(static_cast<int>(RollbackKind::MC), &rollback, old, nullptr);
        // A context marked for deletion while current is deleted now that the thread is leaving
        // it. It cannot be the one being made current, because a marked context was refused above.
        if (old->markedForDelete) {
            logPrint(3, "Deleting context");
            // Its surfaces go free first: the marked ones are deleted with
            // the rollback state, the others become bindable again.
            release(old, kNullDraw1, kNullRead1);
            EglIntDestroyRollbackState(&rollback);
            deleteContext(old);
            // Nulled together with the thread's word so that no later step releases or looks up
            // the deleted record.
            old = nullptr;
            eglSetThreadContext(0);
        }
    }

    // No context is a request to let go, valid only if both surfaces are absent too.
    if (context == nullptr) {
        if (draw != nullptr || read != nullptr) {
            logPrint(3, "Switching to EGL_NO_CONTEXT with valid buffers");
            if (rollback.saved)
                if (rollback.saved)
                    EglIntRollback(&rollback);
            return fail(EGL_BAD_MATCH);
        }
        if (old != nullptr)
            release(old, kNullDraw1, kNullRead1);
        eglSetThreadContext(0);
        if (rollback.saved)
            EglIntDestroyRollbackState(&rollback);
        // For the OpenGL API the layer's own bookkeeping is all there is to do, and the vendor
        // slot is not called.
        if (eglThreadApi() == EGL_OPENGL_API)
            return EGL_TRUE;
        // By now the old context is released and the rollback state gone, so a refusal changes the
        // result but not the layer's records.
        const EGLBoolean released =
            eglVendorCall(nullptr, eglVendorTable.eglMakeCurrent, dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (released != EGL_TRUE) {
            logPrint(3, "eglMakeCurrentVndr(0x%08x, NULL, NULL, NULL) failed = 0x%08x", eglWordOf(dpy), eglPeekError());
            return EGL_FALSE;
        }
        return EGL_TRUE;
    }

    // A context needs both surfaces here; binding one without a surface is not supported.
    if (draw == nullptr || read == nullptr) {
        logPrint(3, "Switching to EGL_NO_SURFACE with valid context");
        if (rollback.saved)
            EglIntRollback(&rollback);
        return fail(EGL_BAD_MATCH);
    }
    // The slot is given record pointers, not the caller's handles, because qceglMakeCurrentWrap
    // casts them straight back to EglSurface and EglContext.
    const EGLBoolean made =
        eglVendorCall(nullptr, eglVendorTable.eglMakeCurrent, dpy, reinterpret_cast<EGLSurface>(draw),
                      reinterpret_cast<EGLSurface>(read), reinterpret_cast<EGLContext>(context));
    if (made != EGL_TRUE) {
        // Read before the log call and the rollback, either of which might disturb it.
        const EGLint error = eglPeekError();
        logPrint(3, "eglMakeCurrentVndr(0x%08x,0x%08x,0x%08x,0x%08x) failed = 0x%08x", eglWordOf(dpy), eglWordOf(draw),
                 eglWordOf(read), eglWordOf(context), error);
        if (rollback.saved)
            EglIntRollback(&rollback);
        // Keeps the vendor's reason, such as EGL_BAD_ALLOC; a failure that left EGL_SUCCESS is
        // reported as EGL_BAD_MATCH.
        eglSetError(error == EGL_SUCCESS ? EGL_BAD_MATCH : error);
        return EGL_FALSE;
    }
    context->current = 1;
    context->ownerThread = kdThreadSelf();
    // If old is the context itself, the loop below unbinds its former surfaces instead.
    if (old != nullptr && old != context) {
        logPrint(3, "Replacing old current context with new context");
        release(old, kNullDraw1, kNullRead1);
        old->current = 0;
    }
    // Must run before the new flags are set. Going from draw 5, read 5 to draw 5, read 6 clears
    // surface 5 and then sets 5 and 6; in the other order 5 would end up unbound while in use.
    for (uint32_t previous : {context->draw, context->read})
        if (EglSurface* surface = previous != 0 ? castSurface(previous) : nullptr)
            surface->bound = 0;
    context->draw = drawId;
    context->read = readId;
    draw->bound = 1;
    read->bound = 1;
    // Stores the handle's word, not the record's address, because the next call resolves it
    // through eglContextOf.
    eglSetThreadContext(eglWordOf(eglContextHandle(context)));
    if (rollback.saved)
        EglIntDestroyRollbackState(&rollback);
    return EGL_TRUE;
}

// Takes layer records and passes the kit's handles on. If all three have a kit part the kit is
// called, if none has there is nothing for it to bind and the call succeeds, and a mixture is
// refused.
EGLBoolean qceglMakeCurrentWrap(EGLDisplay dpy, EGLSurface drawRecord, EGLSurface readRecord, EGLContext contextRecord)
{
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "qceglMakeCurrentWrap : bad display");
        return fail(EGL_BAD_DISPLAY);
    }
    auto* draw = static_cast<EglSurface*>(drawRecord);
    auto* read = static_cast<EglSurface*>(readRecord);
    auto* context = static_cast<EglContext*>(contextRecord);
    // Has to come before the tests below: with three nulls every flag would be false, and the call
    // would return EGL_TRUE without telling the kit to let go.
    if (draw == nullptr && read == nullptr && context == nullptr) {
        logPrint(3, "QC eglMakeCurrent NULL NULL NULL");
        return qceglMakeCurrent(display->vendorDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // A null record counts as having no kit part, so a kit context with a missing surface ends as
    // a mixture.
    const bool drawKit = draw != nullptr && draw->vendorSurface != nullptr;
    const bool readKit = read != nullptr && read->vendorSurface != nullptr;
    const bool contextKit = context != nullptr && context->vendorContext != nullptr;
    if (drawKit && readKit && contextKit) {
        logPrint(3, "qceglMakeCurrentWrap : draw=0x%08x, read=0x%08x, ctx=0x%08x", eglWordOf(draw), eglWordOf(read),
                 eglWordOf(context));
        return qceglMakeCurrent(display->vendorDisplay, draw->vendorSurface, read->vendorSurface,
                                context->vendorContext);
    }
    if (!drawKit && !readKit && !contextKit)
        return EGL_TRUE;
    logPrint(0, " Can't mix surfaces and context from different EGL implementations");
    logPrint(0, "Draw 0x%08x, read 0x%08x, ctx 0x%08x", eglWordOf(draw), eglWordOf(read), eglWordOf(context));
    // No kit call: the kit's error stays EGL_SUCCESS, which the layer reads
    // as EGL_BAD_MATCH for a failed make-current.
    eglSetError(EGL_BAD_MATCH);
    return EGL_FALSE;
}
