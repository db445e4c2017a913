// Context creation and destruction, the current-context queries and
// eglQueryContext.
#include "EglContext.h"
#include "EglImpl.h"

#include "EglConfigs.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "kd/Kd.h"
#include "util/Log.h"

#include <cstring>

// The lookup uses only the low 32 bits of the handle. A null result means no context was found,
// which eglImplDestroyContext and eglImplQueryContext report as EGL_BAD_CONTEXT.
EglContext* eglContextOf(EGLContext handle)
{
    return static_cast<EglContext*>(eglCastContext(eglWordOf(handle)));
}

EGLContext eglContextHandle(const EglContext* context)
{
    return reinterpret_cast<EGLContext>(static_cast<uintptr_t>(eglContextHandleOf(context)));
}

// Frees the record only; the vendor context must already be gone, since its handle is lost with
// the record. eglImplDestroyContext holds eglContextLock when it calls this, so the code relies on
// a lock that its owner can take again.
void deleteContext(EglContext* context)
{
    kdThreadMutexLock(eglLayer.eglContextLock);
    logPrint(3, "deleteContext: 0x%08x v0x%08x", eglWordOf(context), eglWordOf(context->vendorContext));
    // The handle leaves the database before the memory is freed, so a later lookup cannot reach a
    // freed record.
    eglRemoveItemFromDB(context->handle);
    kdFree(context);
    kdThreadMutexUnlock(eglLayer.eglContextLock);
}

namespace {

// Returns a zeroed record, or null with EGL_BAD_ALLOC set after logging the caller's text. The
// caller owns the record until it is added to the database.
EglContext* allocContext(const char* failure)
{
    auto* context = static_cast<EglContext*>(kdMalloc(sizeof(EglContext)));
    if (context == nullptr) {
        logPrint(0, "%s", failure);
        eglSetError(EGL_BAD_ALLOC);
        return nullptr;
    }
    // Zeroing makes a new context not current, not marked for deletion and without draw or read
    // surfaces; eglImplCreateContext fills in only the other fields.
    std::memset(context, 0, sizeof *context);
    return context;
}

} // namespace

// Builds one of two kinds of context. If the config was paired with a vendor config, a vendor
// context is created first and the record wraps it; otherwise the record stands alone with
// vendorContext left at EGL_NO_CONTEXT. Each failure after the vendor context exists has to
// destroy it again.
EGLContext eglImplCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext shareContext, const EGLint* attribList)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglCreateContext : bad display", "eglCreateContext : display not initialized");
    if (display == nullptr)
        return EGL_NO_CONTEXT;
    const EglConfig* native = eglConfigOf(config);
    if (native == nullptr) {
        logPrint(0, "eglCreateContext : invalid config");
        eglSetError(EGL_BAD_CONFIG);
        return EGL_NO_CONTEXT;
    }
    if (!eglConfigOnDisplay(*native, display->displayId)) {
        logPrint(0, "eglCreateContext : config is not for this display");
        eglSetError(EGL_BAD_CONFIG);
        return EGL_NO_CONTEXT;
    }
    const EGLint id = static_cast<EGLint>(eglWordOf(config));
    // Ids start at 1 and the map at 0, so config id 3 uses entry 2. The map exists only while the
    // display is initialized, which is why the display check comes first.
    const EglVendorConfigEntry& entry = display->vendorConfigMap[id - 1];
    EglContext* context = nullptr;
    EGLContext kit = EGL_NO_CONTEXT;
    if (entry.vendorConfigAvail) {
        EglContext* share = eglContextOf(shareContext);
        // A context that lives only in the layer has no vendor object to share with, so the
        // mismatch is refused before the vendor is called.
        if (share != nullptr && share->vendorContext == EGL_NO_CONTEXT) {
            eglSetError(EGL_BAD_MATCH);
            return EGL_NO_CONTEXT;
        }
        kit = eglVendorCall(nullptr, eglVendorTable.eglCreateContext, display->vendorDisplay, entry.vendorConfig,
                            share != nullptr ? share->vendorContext : EGL_NO_CONTEXT, attribList);
        if (kit == EGL_NO_CONTEXT)
            return EGL_NO_CONTEXT;
        logPrint(3, "Vndr eglCreateContext, 0x%08x", eglWordOf(kit));
        context = allocContext("eglCreateContext : falied to allocate");
        if (context == nullptr) {
            eglVendorCall(nullptr, eglVendorTable.eglDestroyContext, display->vendorDisplay, kit);
            // Set again after the destroy call, so that the caller sees the allocation failure
            // whatever that call did to the error.
            eglSetError(EGL_BAD_ALLOC);
            return EGL_NO_CONTEXT;
        }
        EGLint renderable = 0;
        eglGetConfigAttrib(dpy, config, EGL_RENDERABLE_TYPE, &renderable);
        // The test is for equality, not for a set bit: a config that renders only ES2 gives 2,
        // while one that offers ES2 together with another API gives 1. Contexts without a vendor
        // context get 0 below.
        context->clientApiIndex = renderable == EGL_OPENGL_ES2_BIT ? 2 : 1;
        logPrint(3, "Pipeline id is 0x%x", context->clientApiIndex);
    } else {
        logPrint(3, "Creating context for config %d", id);
        if (shareContext != EGL_NO_CONTEXT)
            logPrint(0, "eglCreateContext: Ignoring share_context");
        if (attribList != nullptr) {
            // Only the first attribute name is examined. An empty list passes, as does one that
            // starts with the client version, whose value is not read here.
            if (attribList[0] != EGL_NONE && attribList[0] != EGL_CONTEXT_CLIENT_VERSION) {
                logPrint(0, "Client version is not set ");
                eglSetError(EGL_BAD_ATTRIBUTE);
                return EGL_NO_CONTEXT;
            }
        } else {
            logPrint(0, "eglCreateContext: Ignoring attrib_list");
        }
        context = allocContext("eglCreateContext : failed to allocate");
        if (context == nullptr)
            return EGL_NO_CONTEXT;
        context->clientApiIndex = 0;
    }
    // The fields are filled and the record is added under one hold of the lock, so code that takes
    // the lock never finds a half-built context.
    kdThreadMutexLock(eglLayer.eglContextLock);
    context->vendorContext = kit;
    context->display = display;
    context->api = eglThreadApi();
    context->valid = 1;
    context->configId = id;
    const uint32_t handle = eglAddContextToDB(context);
    kdThreadMutexUnlock(eglLayer.eglContextLock);
    // A zero handle counts as failure only while the tracker is enabled. The record is then in no
    // database, so it is freed directly rather than through deleteContext.
    if (handle == 0 && trackerEnabled) {
        if (kit != EGL_NO_CONTEXT)
            eglVendorCall(nullptr, eglVendorTable.eglDestroyContext, display->vendorDisplay, kit);
        kdFree(context);
        eglSetError(EGL_BAD_ALLOC);
        return EGL_NO_CONTEXT;
    }
    if (trackerEnabled)
        logPrint(3, "eglCreateContext: 0x%04x 0x%08x v0x%08x", handle, eglWordOf(context), eglWordOf(kit));
    else
        logPrint(3, "eglCreateContext: 0x%08x v0x%08x", eglWordOf(context), eglWordOf(kit));
    return eglContextHandle(context);
}

// Destroys in two stages. The vendor context goes at once, but the record of a context that is
// still current is only marked, and the make-current that releases it deletes it later. A second
// destroy in between fails with EGL_BAD_CONTEXT.
EGLBoolean eglImplDestroyContext(EGLDisplay dpy, EGLContext handle)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglDestroyContext : bad display", "eglDestroyContext : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    EglContext* context = eglContextOf(handle);
    if (context == nullptr) {
        logPrint(0, "eglwarn: eglDestroyContext : casted context is NULL. ctx=0x%08x", eglWordOf(handle));
        eglSetError(EGL_BAD_CONTEXT);
        return EGL_FALSE;
    }
    // Surface lock first, then context lock; taking them the other way round could deadlock
    // against code that follows the layer's order.
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    kdThreadMutexLock(eglLayer.eglContextLock);
    EGLBoolean result = EGL_TRUE;
    if (context->markedForDelete) {
        // Already destroyed: it waits for its thread to let it go.
        eglSetError(EGL_BAD_CONTEXT);
        result = EGL_FALSE;
    } else {
        if (context->vendorContext != EGL_NO_CONTEXT) {
            const EGLBoolean destroyed = eglVendorCall("Vdr eglDestroyContext", eglVendorTable.eglDestroyContext,
                                                       display->vendorDisplay, context->vendorContext);
            // On a vendor failure the record stays unmarked and keeps its vendorContext, so the
            // destroy can be tried again.
            if (destroyed != EGL_TRUE) {
                logPrint(0, "Vendor eglDestroyContext failed");
                logPrint(0, "Error 0x%04x", eglPeekError());
                result = EGL_FALSE;
            } else {
                // Cleared so that nothing passes the dead vendor handle on while the record waits
                // to be deleted.
                context->vendorContext = EGL_NO_CONTEXT;
            }
        }
        if (result == EGL_TRUE) {
            context->markedForDelete = 1;
            if (!context->current) {
                logPrint(3, "eglDestroyContext: destroying 0x%08x", eglWordOf(handle));
                deleteContext(context);
            }
        }
    }
    kdThreadMutexUnlock(eglLayer.eglContextLock);
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    return result;
}

EGLContext eglImplGetCurrentContext()
{
    eglSetError(EGL_SUCCESS);
    logPrint(3, "Returning current context");
    return reinterpret_cast<EGLContext>(static_cast<uintptr_t>(eglThreadContext()));
}

// Goes by the current context of the calling thread. The display record is an element of the
// static eglDisplays array, so the context's pointer to it stays valid even after eglTerminate.
EGLDisplay eglImplGetCurrentDisplay()
{
    eglSetError(EGL_SUCCESS);
    logPrint(3, "Returning current display");
    EglContext* context = eglContextOf(eglGetCurrentContext());
    return context == nullptr ? EGL_NO_DISPLAY : eglDisplayOf(context->display->handle);
}

// The context stores its surfaces as 32-bit handle words, which are widened back to EGLSurface
// here.
EGLSurface eglImplGetCurrentSurface(EGLint readdraw)
{
    eglSetError(EGL_SUCCESS);
    logPrint(3, "eglgetcurrentsurface");
    EglContext* context = eglContextOf(reinterpret_cast<EGLContext>(static_cast<uintptr_t>(eglThreadContext())));
    if (context == nullptr)
        return EGL_NO_SURFACE;
    if (readdraw == EGL_DRAW)
        return reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(context->draw));
    if (readdraw == EGL_READ)
        return reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(context->read));
    return EGL_NO_SURFACE;
}

// Leaves the thread's error untouched, unlike the queries above. The result 0 covers both no
// current context and a current context without a vendor context; 1 and 2 are the values chosen in
// eglImplCreateContext.
extern "C" int eglGetCurrentApiIndex()
{
    const uint32_t handle = eglThreadContext();
    if (handle == 0)
        return 0;
    EglContext* context = static_cast<EglContext*>(eglCastContext(handle));
    return context == nullptr ? 0 : context->clientApiIndex;
}

EGLBoolean eglImplQueryContext(EGLDisplay dpy, EGLContext handle, EGLint attribute, EGLint* value)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglQueryContext : bad display", "eglQueryContext : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    EglContext* context = eglContextOf(handle);
    if (context == nullptr) {
        logPrint(0, "eglwarn: eglQueryContext : casted context is NULL. ctx=0x%08x", eglWordOf(handle));
        eglSetError(EGL_BAD_CONTEXT);
        return EGL_FALSE;
    }
    if (value == nullptr) {
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    auto* front = static_cast<EglSurface*>(eglLayer.frontPbuffer);
    if (front != nullptr && eglLayer.frontPbufferContext == context) {
        // The answer is the low 32 bits of the address of the front pbuffer's pixels.
        if (attribute == EGL_RENDER_BUFFER)
            *value = static_cast<EGLint>(eglWordOf(front->backBuffer.bitmap.pixels));
        return EGL_TRUE;
    }
    // Answered from the record, because the vendor knows the context by its own config and not by
    // the layer's id 1 to 12.
    if (attribute == EGL_CONFIG_ID) {
        *value = context->configId;
        return EGL_TRUE;
    }
    return eglVendorCall(nullptr, eglVendorTable.eglQueryContext, display->vendorDisplay, context->vendorContext,
                         attribute, value);
}
