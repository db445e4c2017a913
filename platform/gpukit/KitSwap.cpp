// The kit's window swaps, its buffer pointers and its copies into pixmaps.
#include "KitObjects.h"
#include "KitState.h"

#include "eglport/KernelInterface.h"
#include "gpukit/OemHooks.h"
#include "gpukit/QcEgl.h"

#include <algorithm>
#include <cstring>

namespace gpukit {

namespace {

// The lock attributes of EGL_KHR_lock_surface, taken and not acted on.
constexpr EGLint kLockPreserveBits = 0x30C4;
constexpr EGLint kLockUsageHint = 0x30C5;

// Holds the object lock for one scope. The entries below leave through many early returns, and the
// destructor gives the lock back on each of them.
class Locked {
public:
    Locked() { lockObjects(); }
    ~Locked() { unlockObjects(); }
    // A copy would unlock a second time for a single lock.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// An id of 0 stands for no buffer and counts as released. The id is cleared even when the kernel
// refuses, so the caller's field cannot hand the same buffer back twice.
bool release(uint32_t surfaceInfo, uint32_t& id)
{
    if (id == 0)
        return true;
    const bool released = ioctl_kgsl_release_buffer_id(surfaceInfo, id, 0) == 0;
    id = 0;
    return released;
}

// The window's swap: the drawn buffer is shown and a free one becomes the
// back buffer. A failure before the drawn buffer is shown changes nothing;
// one after it leaves the surface drawing into the shown buffer.
EGLBoolean swapWindow(Surface* s)
{
    // The submit comes first, so a refusal here leaves every buffer id of the surface as it was.
    if (!submit())
        return fail(EGL_CONTEXT_LOST);
    uint32_t mode = 0;
    if (ioctl_kgsl_get_swap_state(s->surfaceInfo, &mode) != 0 || ioctl_kgsl_update_buffers(s->surfaceInfo) != 0)
        return fail(EGL_BAD_SURFACE);
    // With frontId 3 and backId 5, shown becomes 3 and frontId becomes 5. backId is emptied at
    // once, so that a failure further down cannot leave it naming the buffer that is now in front.
    uint32_t shown = s->frontId;
    s->frontId = s->backId;
    s->backId = 0;
    // In held mode the replaced front buffer survives one more swap: it moves into heldId and the
    // buffer held before it is released. A refused release does not fail the swap in either mode.
    if (mode == static_cast<uint32_t>(kQcEglSwapHeld)) {
        release(s->surfaceInfo, s->heldId);
        s->heldId = shown;
    } else {
        release(s->surfaceInfo, shown);
    }
    GraphicsBufferInfo back{};
    int32_t id = -1;
    // The chain stops at the first refusal. The surface takes its new id, pixels and stride after
    // all four calls have succeeded, so it never holds a mix of two buffers. An id below 1 names
    // no buffer.
    if (ioctl_kgsl_get_num_free_buffers(s->surfaceInfo) < 1 ||
        (id = ioctl_kgsl_get_next_available_buffer_id(s->surfaceInfo)) < 1 ||
        ioctl_kgsl_set_back_buffer(s->surfaceInfo, static_cast<uint32_t>(id)) != 0 ||
        ioctl_kgsl_get_back_buffer_info(s->surfaceInfo, &back) != 0)
        return fail(EGL_BAD_ALLOC);
    s->backId = static_cast<uint32_t>(id);
    s->pixels = reinterpret_cast<void*>(back.pixels);
    s->stride = back.stride;
    return EGL_TRUE;
}

// Answers 0 on success and -1 otherwise. A zero pixel address counts as failure; then the record's
// pixels are cleared and its other fields keep what they held.
int bufferPointer(uint32_t surfaceInfo, QcEglBufferRecord* buffer, bool front)
{
    if (buffer == nullptr)
        return -1;
    GraphicsBufferInfo info{};
    const int32_t rc = front ? ioctl_kgsl_get_front_buffer_info(surfaceInfo, &info)
                             : ioctl_kgsl_get_back_buffer_info(surfaceInfo, &info);
    if (rc != 0 || info.pixels == 0) {
        buffer->pixels = nullptr;
        return -1;
    }
    *buffer = {reinterpret_cast<void*>(info.pixels), info.bufferId, info.width, info.height, info.stride};
    return 0;
}

} // namespace

EGLBoolean queryBufferInfo(Surface* s, EGLint* value)
{
    if (s->kind != SurfaceKind::Window)
        return fail(EGL_BAD_MATCH);
    *value = static_cast<EGLint>(s->surfaceInfo);
    return EGL_TRUE;
}

// The mode is stored through the kernel interface, not in the surface, and swapWindow asks for it
// at each swap. Changing it does not itself release a buffer that sits in heldId.
EGLBoolean setSwapMode(Surface* s, EGLint mode)
{
    if (s->kind != SurfaceKind::Window)
        return fail(EGL_BAD_MATCH);
    if (mode != kQcEglSwapHeld && mode != kQcEglSwapReleased)
        return fail(EGL_BAD_PARAMETER);
    if (ioctl_kgsl_set_swap_state(s->surfaceInfo, static_cast<uint32_t>(mode)) != 0)
        return fail(EGL_BAD_SURFACE);
    return EGL_TRUE;
}

} // namespace gpukit

using namespace gpukit;

extern "C" {

EGLBoolean qceglSwapBuffers(EGLDisplay dpy, EGLSurface surface)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    Locked lock;
    Surface* s = liveSurfaceOf(surface);
    if (s == nullptr || s->destroyed)
        return fail(EGL_BAD_SURFACE);
    // Other kinds of surface have no buffers to exchange, so their swap succeeds without a submit.
    return s->kind == SurfaceKind::Window ? swapWindow(s) : EGL_TRUE;
}

EGLBoolean qceglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    Locked lock;
    Surface* s = liveSurfaceOf(surface);
    if (s == nullptr || s->destroyed || s->pixels == nullptr)
        return fail(EGL_BAD_SURFACE);
    if (target == nullptr)
        return fail(EGL_BAD_NATIVE_PIXMAP);
    OemNativeInfo info{};
    OEMegl_NP_getInfo(target, &info);
    // The record starts zeroed, so whatever the hook leaves unset is refused here instead of being
    // used as an address or a size.
    if (info.pixels[0] == 0 || info.width < 1 || info.height < 1 || info.stride < 1)
        return fail(EGL_BAD_NATIVE_PIXMAP);
    if (info.bitsPerPixel != static_cast<int32_t>(s->bitsPerPixel))
        return fail(EGL_BAD_MATCH);
    // The copy covers the area both sides have: a 320x240 surface into a 200x300 pixmap copies
    // 200x240 pixels.
    const auto width = static_cast<uint32_t>(std::min(info.width, s->width));
    const auto height = static_cast<uint32_t>(std::min(info.height, s->height));
    auto* dst = reinterpret_cast<void*>(info.pixels[0]);
    const auto dstStride = static_cast<uint32_t>(info.stride);
    // Strides are in bytes and may differ between the two sides, so 16-bit pixels go row by row,
    // two bytes for each.
    if (s->bitsPerPixel == 16) {
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(static_cast<unsigned char*>(dst) + size_t{y} * dstStride,
                        static_cast<const unsigned char*>(s->pixels) + size_t{y} * s->stride, size_t{width} * 2);
        return EGL_TRUE;
    }
    // The blits take their pitch in 32-bit pixels, so a stride of 1280 bytes becomes 320.
    const uint32_t srcPitch = s->stride / 4;
    const uint32_t dstPitch = dstStride / 4;
    // Alpha is converted when the surface and the pixmap disagree about premultiplication. Any
    // other combination is copied unchanged.
    if (s->alphaFormat == EGL_VG_ALPHA_FORMAT_NONPRE && info.premultiplied == 1)
        OEMegl_premultiplyBlit(s->pixels, srcPitch, width, height, dst, dstPitch);
    else if (s->alphaFormat == EGL_VG_ALPHA_FORMAT_PRE && info.premultiplied == 0)
        OEMegl_unpremultiplyBlit(s->pixels, static_cast<int32_t>(srcPitch), width, height, dst,
                                 static_cast<int32_t>(dstPitch));
    else
        OEMegl_copyBlit(s->pixels, srcPitch, 0, 0, dst, dstPitch, 0, 0, width, height, 0);
    return EGL_TRUE;
}

EGLBoolean qceglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface, const EGLint* attribList)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    // The list holds name and value pairs up to EGL_NONE, and a null list is an empty one. It is
    // checked before the lock is taken, so an unknown name leaves the surface's lock state alone.
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2)
        if (pair[0] != kLockPreserveBits && pair[0] != kLockUsageHint)
            return fail(EGL_BAD_ATTRIBUTE);
    Locked lock;
    Surface* s = liveSurfaceOf(surface);
    if (s == nullptr || s->destroyed)
        return fail(EGL_BAD_SURFACE);
    // Locks are not counted: a second one is refused, and a single unlock ends the first.
    if (s->locked)
        return fail(EGL_BAD_ACCESS);
    s->locked = true;
    return EGL_TRUE;
}

EGLBoolean qceglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface)
{
    setError(EGL_SUCCESS);
    if (!displayReady(dpy))
        return EGL_FALSE;
    Locked lock;
    Surface* s = liveSurfaceOf(surface);
    if (s == nullptr || s->destroyed)
        return fail(EGL_BAD_SURFACE);
    if (!s->locked)
        return fail(EGL_BAD_ACCESS);
    s->locked = false;
    return EGL_TRUE;
}

int OEMegl_getFrontBufferPointer(uint32_t surfaceInfo, QcEglBufferRecord* buffer)
{
    return bufferPointer(surfaceInfo, buffer, true);
}

int OEMegl_getBackBufferPointer(uint32_t surfaceInfo, QcEglBufferRecord* buffer)
{
    return bufferPointer(surfaceInfo, buffer, false);
}

// Gives back the buffer that a held swap kept, without waiting for the next swap. With nothing
// held it still answers 0, since release takes id 0 as done; an unknown surfaceInfo answers -1.
int OEMegl_updateBuffers(uint32_t surfaceInfo)
{
    Locked lock;
    Surface* s = windowOfBufferInfo(surfaceInfo);
    if (s == nullptr)
        return -1;
    return release(s->surfaceInfo, s->heldId) ? 0 : -1;
}

EGLBoolean eglSwapIntervalOES(EGLDisplay dpy, EGLint interval)
{
    return eglSwapInterval(dpy, interval);
}

} // extern "C"
