// The rollback state: what a failed make-current (MC) or a failed
// back-buffer change (BB) returns to, and what a successful one lets go.
#include "EglContext.h"

#include "EglConfigs.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "util/Log.h"

#include <cstring>

namespace {

// Saves the context's draw and read ids, then keeps just those whose surface is marked for
// deletion. A nonzero id left in info therefore means a surface waiting to be deleted: rollbackMc
// puts it back in the context, destroyMc deletes it.
void saveMc(RollbackInfo* info, EglContext* context, void* second)
{
    if (second != nullptr)
        logPrint(3, "eglwarn: EglIntRollback(MC) expected ptr2 to be NULL, got 0x%08x instead.", eglWordOf(second));
    info->mcContext = context;
    info->draw = context->draw;
    info->read = context->read;
    auto* draw = static_cast<EglSurface*>(eglCastSurface(context->draw));
    // Id 0 means no surface and is fine. A nonzero id that no longer resolves to a surface cannot
    // be saved, and is treated as fatal.
    if (context->draw != 0 && draw == nullptr) {
        logPrint(3, "eglwarn: EglIntSaveRollbackState(MC) unable to safely save rollback state: ctx=0x%08x draw=0x%08x",
                 eglWordOf(context), context->draw);
        kdFatal("can't save rollback info (MC) due to bad draw surface");
    }
    auto* read = static_cast<EglSurface*>(eglCastSurface(context->read));
    if (context->read != 0 && read == nullptr) {
        logPrint(3, "eglwarn: EglIntSaveRollbackState(MC) unable to safely save rollback state: ctx=0x%08x read=0x%08x",
                 eglWordOf(context), context->read);
        kdFatal("can't save rollback info (MC) due to bad read surface");
    }
    // For example, with draw 5 marked and read 7 not marked, info ends up with draw 5 and read 0,
    // and a rollback then leaves the context's read id alone.
    if (draw != nullptr && draw->markedForDelete)
        logPrint(3, "EglIntSaveRollbackState(MC) draw marked for death: ctx=0x%08x draw=0x%08x", eglWordOf(context),
                 context->draw);
    else
        info->draw = 0;
    if (read != nullptr && read->markedForDelete)
        logPrint(3, "EglIntSaveRollbackState(MC) read marked for death: ctx=0x%08x draw=0x%08x", eglWordOf(context),
                 context->read);
    else
        info->read = 0;
    info->saved = 1;
}

// Copies the buffer descriptors, not the pixels. Until the surface gets new buffers, both sides
// point at the same memory, which is why the later steps compare pixel pointers before freeing.
void saveBb(RollbackInfo* info, EglSurface* surface, void* context)
{
    info->surface = surface;
    info->vendorSurface = surface->vendorSurface;
    info->height = surface->height;
    info->width = surface->width;
    info->context = static_cast<EGLContext>(context);
    // A null context is recorded as not set, and rollbackBb then skips the rebind.
    info->contextSet = context != nullptr ? 1 : 0;
    info->backBuffer = surface->backBuffer;
    info->resizeBuffer = surface->resizeBuffer;
    info->saved = 1;
}

void rollbackMc(RollbackInfo* info)
{
    EglContext* context = info->mcContext;
    logPrint(0, "eglwarn: EglIntRollback(MC) before rollback: ctx=0x%08x draw=0x%08x read=0x%08x", eglWordOf(context),
             context->draw, context->read);
    // Zero means nothing was kept for this slot, so the context's present id stays. The saved id
    // is cleared once it is used, handing the surface back to the context.
    if (info->draw != 0) {
        context->draw = info->draw;
        logPrint(0, "eglwarn: EglIntRollback rolling back ctx=0x%08x, draw=0x%08x (id=0x%08x)", eglWordOf(context),
                 eglWordOf(eglCastSurface(info->draw)), info->draw);
        info->draw = 0;
    }
    if (info->read != 0) {
        context->read = info->read;
        logPrint(0, "eglwarn: EglIntRollback(MC) rolling back ctx=0x%08x, read=0x%08x (id=0x%08x)", eglWordOf(context),
                 eglWordOf(eglCastSurface(info->read)), info->read);
        info->read = 0;
    }
    logPrint(0, "eglwarn: EglIntRollback(MC) after rollback: ctx=0x%08x draw=0x%08x read=0x%08x", eglWordOf(context),
             context->draw, context->read);
}

// Puts the surface back in steps that depend on each other: free the new buffers, restore the old
// descriptors and size, recreate the vendor surface, then make it current. A failure in the last
// two is logged and does not undo the earlier ones.
void rollbackBb(RollbackInfo* info)
{
    EglDisplayContext* display = eglGetDisplayContextInt(eglGetDisplay(kEglNoDisplayId));
    logPrint(0, "eglwarn: EglIntRollback(BB) failed, rolling back to last good state");
    EglSurface* s = info->surface;
    if (s == nullptr) {
        logPrint(0, "eglwarn: Cannot rollback. RollbackInfo was probably not saved or is destroyed.");
        return;
    }
    // Different pointers mean the resize replaced the buffer, so the surface's present one is
    // freed. Equal pointers mean it was not touched, and freeing it would destroy the buffer about
    // to be restored. This must come before the descriptors are copied back, or the new pointer
    // would be lost.
    if (s->backBuffer.bitmap.pixels != info->backBuffer.bitmap.pixels)
        eglIntFreeBuffer(&s->backBuffer.bitmap, s->guardCookies);
    if (s->resizeBuffer.bitmap.pixels != info->resizeBuffer.bitmap.pixels)
        eglIntFreeBuffer(&s->resizeBuffer.bitmap, s->guardCookies);
    s->backBuffer = info->backBuffer;
    s->resizeBuffer = info->resizeBuffer;
    // The old size goes back before the vendor surface is created, for the same reason the resize
    // stores the new one first: the window hook can read it.
    s->width = info->width;
    s->height = info->height;
    // The saved vendor handle was given up for destruction, so it serves as a sign that one
    // existed and not as something to reuse. A surface that already has a vendor surface keeps it.
    if (info->vendorSurface != nullptr && s->vendorSurface == nullptr) {
        logPrint(0, "Attempting to create a new vendor surface to rollback to");
        if (display == nullptr || display->vendorConfigMap == nullptr) {
            logPrint(0, "eglwarn: could not create vsurf. NULL dpyContext (0x08x)");
        } else {
            EGLSurface kit = eglVendorCall(nullptr, eglVendorTable.eglCreateWindowSurface, display->vendorDisplay,
                                           display->vendorConfigMap[s->configId - 1].vendorConfig,
                                           static_cast<EGLNativeWindowType>(s->nativeWindow), s->creationAttribs);
            if (kit != EGL_NO_SURFACE) {
                s->vendorSurface = kit;
                logPrint(0, "New vendor surface successfully created. 0x%08x v0x%08x", eglWordOf(s), eglWordOf(kit));
            } else {
                logPrint(0, "eglwarn: creation of vendor surface for rollback failed (0x%04x)", eglPeekError());
            }
        }
    }
    // Rebinding needs a vendor surface, a saved context and a display. There is no return value,
    // so a failure shows in the thread's error, set to EGL_BAD_CURRENT_SURFACE.
    if (s->vendorSurface != nullptr && info->contextSet && display != nullptr) {
        EGLSurface handle = eglSurfaceHandle(s);
        const EGLBoolean made = eglMakeCurrent(eglDisplayOf(display->handle), handle, handle, info->context);
        if (made != EGL_TRUE || eglGetError() != EGL_SUCCESS) {
            eglSetError(EGL_BAD_CURRENT_SURFACE);
            logPrint(0, "eglwarn: could not make rollback surface current");
        }
    }
    // A null surface marks the state as spent; rollbackBb and destroyBb both stop when they find
    // it.
    info->surface = nullptr;
}

// Called once the new binding has held: the surfaces kept by saveMc are no longer needed as a way
// back and their deletion is carried out.
void destroyMc(RollbackInfo* info)
{
    EglContext* context = info->mcContext;
    if (info->draw != 0) {
        logPrint(3, "EglIntDestroyRollbackState(MC) ctx=0x%08x, draw=0x%08x (id=0x%08x)", eglWordOf(context),
                 eglWordOf(eglCastSurface(info->draw)), info->draw);
        // One surface can serve as both draw and read. Clearing read here keeps it from being
        // deleted twice.
        if (info->read == info->draw) {
            logPrint(3, "draw == read");
            info->read = 0;
        }
        // The id is resolved again at this point, so a surface that has gone in the meantime gives
        // null and is skipped.
        if (auto* draw = static_cast<EglSurface*>(eglCastSurface(info->draw)))
            deleteSurface(draw);
        info->draw = 0;
    }
    if (info->read != 0) {
        logPrint(3, "EglIntDestroyRollbackState(MC) ctx=0x%08x, read=0x%08x (id=0x%08x)", eglWordOf(context),
                 eglWordOf(eglCastSurface(info->read)), info->read);
        if (auto* read = static_cast<EglSurface*>(eglCastSurface(info->read)))
            deleteSurface(read);
        info->read = 0;
    }
}

// The mirror of rollbackBb: the surface keeps its present buffers and the saved ones are freed
// where they differ. If the back buffer was not replaced, the pointers match and it stays with the
// surface.
void destroyBb(RollbackInfo* info)
{
    EglSurface* s = info->surface;
    if (s == nullptr) {
        logPrint(0,
                 "eglwarn: Cannot destroy RollbackInfo. RollbackInfo was probably not saved or is already destroyed.");
        return;
    }
    // The saved buffers were replaced: they go now.
    if (info->backBuffer.bitmap.pixels != s->backBuffer.bitmap.pixels)
        eglIntFreeBuffer(&info->backBuffer.bitmap, s->guardCookies);
    if (info->resizeBuffer.bitmap.pixels != s->resizeBuffer.bitmap.pixels)
        eglIntFreeBuffer(&info->resizeBuffer.bitmap, s->guardCookies);
    info->surface = nullptr;
}

} // namespace

// For MC, item is the context and second is expected to be null. For BB, item is the surface and
// second is the context to rebind, or null.
void EglIntSaveRollbackState(int kind, RollbackInfo* info, void* item, void* second)
{
    if (info == nullptr) {
        logPrint(0, "eglwarn: Cannot save rollback state. RollbackInfo is NULL.");
        return;
    }
    // Zeroing comes first so that a null item or an unknown kind leaves saved at 0. A later
    // rollback or destroy then returns without acting on stale fields.
    std::memset(info, 0, sizeof *info);
    if (item == nullptr) {
        logPrint(0, "eglwarn: Cannot save rollback state. second parameter is NULL");
        return;
    }
    info->kind = kind;
    if (kind == static_cast<int>(RollbackKind::MC))
        saveMc(info, static_cast<EglContext*>(item), second);
    else if (kind == static_cast<int>(RollbackKind::BB))
        saveBb(info, static_cast<EglSurface*>(item), second);
    else
        logPrint(0, "eglwarn: EglIntSaveRollbackState - unexpected type %d", kind);
}

// Ends a saved state by going back to it. Clearing saved at the end means one save is followed by
// either a rollback or a destroy; a second call of either kind finds nothing to do.
void EglIntRollback(RollbackInfo* info)
{
    if (info == nullptr) {
        logPrint(0, "eglwarn: Cannot rollback. RollbackInfo is NULL");
        return;
    }
    if (!info->saved) {
        logPrint(0, "eglwarn: EglIntRollback rollback info not saved");
        return;
    }
    if (info->kind == static_cast<int>(RollbackKind::MC))
        rollbackMc(info);
    else if (info->kind == static_cast<int>(RollbackKind::BB))
        rollbackBb(info);
    else
        logPrint(0, "eglwarn: EglIntRollback - unexpected type %d", info->kind);
    info->saved = 0;
}

// The other way to end a saved state, for when the change succeeded. It gives up what was kept for
// going back, so a rollback is impossible afterwards.
void EglIntDestroyRollbackState(RollbackInfo* info)
{
    if (info == nullptr) {
        logPrint(0, "eglwarn: Cannot destroy null RollbackInfo");
        return;
    }
    if (!info->saved) {
        logPrint(3, "eglwarn: EglIntDestroyRollbackState rollback info not saved");
        return;
    }
    if (info->kind == static_cast<int>(RollbackKind::BB))
        destroyBb(info);
    else if (info->kind == static_cast<int>(RollbackKind::MC))
        destroyMc(info);
    else
        logPrint(0, "eglwarn: EglIntDestroyRollbackState - unexpected type %d", info->kind);
    info->saved = 0;
}
