// The layer's image and sync entries over the kit's KHR table.
#include "EglKhr.h"

#include "EglContext.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglSurface.h"

#include "egl/Egl.h"
#include "egl/EglKhr.h"
#include "gpukit/QcEgl.h"
#include "util/Log.h"

#include <string>

EglKhrVendorTable eglKhrVendorTable{};

// Starting from an empty table makes a repeated run end in the same state as the first, with the
// signal word null.
int eglInitExtension()
{
    logPrint(3, "Initializing EGL extensions");
    logPrint(3, "Initializing QC extensions");
    eglKhrVendorTable = EglKhrVendorTable{};
    eglKhrVendorTable.eglLockSurfaceKHR = qceglLockSurfaceKHR;
    eglKhrVendorTable.eglUnlockSurfaceKHR = qceglUnlockSurfaceKHR;
    eglKhrVendorTable.eglCreateImageKHR = qceglCreateImageKHR;
    eglKhrVendorTable.eglDestroyImageKHR = qceglDestroyImageKHR;
    eglKhrVendorTable.eglCreateSyncKHR = qceglCreateSyncKHR;
    eglKhrVendorTable.eglDestroySyncKHR = qceglDestroySyncKHR;
    eglKhrVendorTable.eglClientWaitSyncKHR = qceglClientWaitSyncKHR;
    eglKhrVendorTable.eglGetSyncAttribKHR = qceglGetSyncAttribKHR;
    return 1;
}

// Afterwards the entries below fail at present() until eglInitExtension runs again.
void eglResetKhrTableForTesting()
{
    eglKhrVendorTable = EglKhrVendorTable{};
}

namespace {

// The display checks every entry shares; the display record or null.
EglDisplayContext* khrDisplay(EGLDisplay dpy, const char* name)
{
    // Both lines are built on each call, even for a good display. The locals keep the text behind
    // c_str() alive while eglCheckedDisplay runs.
    const std::string bad = std::string(name) + " : bad display";
    const std::string uninitialised = std::string(name) + " : display not initialized";
    return eglCheckedDisplay(dpy, bad.c_str(), uninitialised.c_str());
}

// The kit's word, or null after the line that says it is missing.
template <typename Word>
Word present(Word word, const char* name)
{
    // The word is handed back unchanged in both cases, so the caller still has to test it for null
    // before the call.
    if (word == nullptr)
        logPrint(0, "Can't Call %s: no vendor function!", name);
    else
        logPrint(3, "Calling vendor %s", name);
    return word;
}

// The outcome line of the entries whose result is a word.
void outcome(const char* name, bool failed, EGLint rc)
{
    // The caller decides what failure means, because the entries differ: destroy and signal treat
    // anything but EGL_TRUE as failed, the wait only EGL_FALSE. On failure rc is ignored and the
    // layer's error is logged instead.
    if (failed)
        logPrint(0, "%s: error=0x%08x", name, eglPeekError());
    else
        logPrint(3, "%s: success: rc=0x%08x", name, rc);
}

} // namespace

// Swaps the layer's display and context for the kit's and passes target, buffer and attributes
// through as they came. The image returned is the kit's own handle with no record in the layer,
// which is why eglDestroyImageKHR can hand it straight back.
extern "C" EGLImageKHR eglCreateImageKHR(EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,
                                         const EGLint* attribList)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = khrDisplay(dpy, "eglCreateImageKHR");
    if (display == nullptr)
        return EGL_NO_IMAGE_KHR;
    // The kit knows only its own context, which is stored in the layer's record, so ctx has to
    // resolve to a record first.
    EglContext* context = eglContextOf(ctx);
    if (context == nullptr) {
        logPrint(0, "eglwarn: eglCreateImageKHR : casted context is NULL. ctx=0x%08x", eglWordOf(ctx));
        eglSetError(EGL_BAD_CONTEXT);
        return EGL_NO_IMAGE_KHR;
    }
    if (context->vendorContext == nullptr) {
        logPrint(0, "eglCreateImageKHR: bad context ctx=0x%08x vctx=0x%08x", eglWordOf(ctx),
                 eglWordOf(context->vendorContext));
        return EGL_NO_IMAGE_KHR;
    }
    auto* create = present(eglKhrVendorTable.eglCreateImageKHR, "eglCreateImageKHR");
    if (create == nullptr)
        return EGL_NO_IMAGE_KHR;
    // The null first argument sits where eglLockSurfaceKHR passes a log line; present() has
    // already logged this call.
    EGLImageKHR image =
        eglVendorCall(nullptr, create, display->vendorDisplay, context->vendorContext, target, buffer, attribList);
    if (image == EGL_NO_IMAGE_KHR)
        logPrint(0, "eglCreateImageKHR: error: context ctx=0x%08x vctx=0x%08x error=0x%08x", eglWordOf(ctx),
                 eglWordOf(context->vendorContext), eglPeekError());
    else
        logPrint(3, "eglCreateImageKHR: ctx=0x%08x vctx=0x%08x buffer=0x%08x vImage=0x%08x error=0x%08x",
                 eglWordOf(ctx), eglWordOf(context->vendorContext), eglWordOf(buffer), eglWordOf(image),
                 eglPeekError());
    return image;
}

// The image is not looked up in the layer; judging it is left to the kit, whose answer is returned
// unchanged.
extern "C" EGLBoolean eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = khrDisplay(dpy, "eglDestroyImageKHR");
    if (display == nullptr)
        return EGL_FALSE;
    auto* destroy = present(eglKhrVendorTable.eglDestroyImageKHR, "eglDestroyImageKHR");
    if (destroy == nullptr)
        return EGL_FALSE;
    const EGLBoolean destroyed = eglVendorCall(nullptr, destroy, display->vendorDisplay, image);
    if (destroyed != EGL_TRUE)
        logPrint(0, "eglDestroyImageKHR: error=0x%08x", eglPeekError());
    return destroyed;
}

// As with images, the sync returned is the kit's own handle, and the later sync calls pass it on
// untranslated. No context is needed, so the display is the only handle converted.
extern "C" EGLSyncKHR eglCreateSyncKHR(EGLDisplay dpy, EGLenum type, const EGLint* attribList)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = khrDisplay(dpy, "eglCreateSyncKHR");
    if (display == nullptr)
        return EGL_NO_SYNC_KHR;
    auto* create = present(eglKhrVendorTable.eglCreateSyncKHR, "eglCreateSyncKHR");
    if (create == nullptr)
        return EGL_NO_SYNC_KHR;
    EGLSyncKHR sync = eglVendorCall(nullptr, create, display->vendorDisplay, type, attribList);
    if (sync == EGL_NO_SYNC_KHR)
        logPrint(0, "eglCreateSyncKHR: error=0x%08x", eglPeekError());
    else
        logPrint(3, "eglCreateSyncKHR: vSync=0x%08x", eglWordOf(sync));
    return sync;
}

// A bad display or a missing kit function gives EGL_FALSE before the kit sees the sync, so the
// sync still exists after such a failure.
extern "C" EGLBoolean eglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = khrDisplay(dpy, "eglDestroySyncKHR");
    if (display == nullptr)
        return EGL_FALSE;
    auto* destroy = present(eglKhrVendorTable.eglDestroySyncKHR, "eglDestroySyncKHR");
    if (destroy == nullptr)
        return EGL_FALSE;
    const EGLBoolean destroyed = eglVendorCall(nullptr, destroy, display->vendorDisplay, sync);
    outcome("eglDestroySyncKHR", destroyed != EGL_TRUE, static_cast<EGLint>(destroyed));
    return destroyed;
}

// The result is a status, not a boolean. EGL_CONDITION_SATISFIED_KHR and EGL_TIMEOUT_EXPIRED_KHR
// are both nonzero and logged as success, so a wait that timed out prints "success:
// rc=0x000030f5"; only EGL_FALSE, which is 0, counts as failure. Callers must compare with the
// status they want rather than test for EGL_TRUE. The function takes no lock around the wait,
// which may block for as long as timeout allows.
extern "C" EGLint eglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = khrDisplay(dpy, "eglClientWaitSyncKHR");
    if (display == nullptr)
        return EGL_FALSE;
    auto* wait = present(eglKhrVendorTable.eglClientWaitSyncKHR, "eglClientWaitSyncKHR");
    if (wait == nullptr)
        return EGL_FALSE;
    const EGLint waited = eglVendorCall(nullptr, wait, display->vendorDisplay, sync, flags, timeout);
    outcome("eglClientWaitSyncKHR", waited == EGL_FALSE, waited);
    return waited;
}

// With the table as eglInitExtension leaves it, this ends at present() with a log line and
// EGL_FALSE. The kit call below is reached only once something fills the word.
extern "C" EGLBoolean eglSignalSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLenum mode)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = khrDisplay(dpy, "eglSignalSyncKHR");
    if (display == nullptr)
        return EGL_FALSE;
    auto* signal = present(eglKhrVendorTable.eglSignalSyncKHR, "eglSignalSyncKHR");
    if (signal == nullptr)
        return EGL_FALSE;
    const EGLBoolean signalled = eglVendorCall(nullptr, signal, display->vendorDisplay, sync, mode);
    outcome("eglSignalSyncKHR", signalled != EGL_TRUE, static_cast<EGLint>(signalled));
    return signalled;
}

extern "C" EGLBoolean eglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute, EGLint* value)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = khrDisplay(dpy, "eglGetSyncAttribKHR");
    if (display == nullptr)
        return EGL_FALSE;
    auto* get = present(eglKhrVendorTable.eglGetSyncAttribKHR, "eglGetSyncAttribKHR");
    if (get == nullptr)
        return EGL_FALSE;
    const EGLBoolean got = eglVendorCall(nullptr, get, display->vendorDisplay, sync, attribute, value);
    // The kit writes the value, so it is read for the log only after success; a null pointer is
    // logged as 0.
    if (got != EGL_TRUE)
        logPrint(0, "eglGetSyncAttribKHR: error=0x%08x", eglPeekError());
    else
        logPrint(3, "eglGetSyncAttribKHR: success: rc=0x%08x attrib_val=0x%08x", static_cast<EGLint>(got),
                 value != nullptr ? *value : 0);
    return got;
}
