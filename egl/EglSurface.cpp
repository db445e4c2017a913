/*
 * Maps and frees the pixel buffers of surface records, and sets up and tears down the records. A
 * buffer may be mapped with a patterned guard row on either side of its pixels; the pattern is
 * checked on freeing, so each record keeps the guard flag its buffers were mapped with.
 * eglImplDestroySurface gives up the kit surface, marks the record and calls deleteSurface at once
 * only if the surface is not bound. deleteSurface unbinds the window before it frees the buffers,
 * and frees the record last.
 */
#include "EglSurface.h"
#include "EglImpl.h"

#include "EglConfigs.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "kd/Kd.h"
#include "platform/SurfaceManager.h"
#include "platform/WindowManager.h"
#include "util/Log.h"

#include <cstring>

// The flag is copied into a record at creation, so a change here affects later surfaces and not
// the freeing of buffers already mapped.
uint8_t guardCookiesDefault = 0;
int surfManEnabled = 1;

namespace {

constexpr uint32_t kGuardPatternPeriod = 5;
constexpr uint8_t kGuardPatternBase = 10;

// Repeats 10, 11, 12, 13, 14 along the row. Neighbouring bytes differ, so an overrun that writes
// one repeated value shows within two bytes.
uint8_t guardByte(uint32_t i)
{
    return static_cast<uint8_t>(i % kGuardPatternPeriod + kGuardPatternBase);
}

uint32_t bufferBytes(const BitMap* record)
{
    return static_cast<uint32_t>(record->height) * record->stride;
}

void fillGuard(unsigned char* area, uint32_t stride)
{
    for (uint32_t i = 0; i < stride; ++i)
        area[i] = guardByte(i);
}

bool guardIntact(const unsigned char* area, uint32_t stride)
{
    for (uint32_t i = 0; i < stride; ++i)
        if (area[i] != guardByte(i))
            return false;
    return true;
}

void freeOwned(EglBufferRecord& record, uint8_t guard)
{
    if (record.bitmap.pixels != nullptr)
        eglIntFreeBuffer(&record.bitmap, guard);
}

} // namespace

// Adding 7 and clearing the low three bits rounds up to a multiple of 8: 33 pixels of 16 bits are
// 66 bytes, 66 + 7 = 73, and the stride is 72.
uint32_t eglWindowStride(uint32_t width, uint32_t bitsPerPixel)
{
    return (width * bitsPerPixel / 8 + 7) & ~7u;
}

uint32_t eglPbufferStride(uint32_t width, uint32_t bitsPerPixel)
{
    return width * bitsPerPixel / 8;
}

// Returns the address of the first pixel, or null, and leaves record->pixels for the caller to
// set. Height and stride must already be filled in.
void* eglIntAllocBuffer(BitMap* record, uint8_t guard)
{
    if (record == nullptr) {
        logPrint(0, "eglIntAllocBuffer : null bmap?");
        return nullptr;
    }
    const uint32_t size = bufferBytes(record);
    if (!guard)
        return kdMmapZol(size);
    // With a stride of 64 and 10 rows, size is 640 and the mapping 768 bytes; the pixels start at
    // offset 64 and the trailing guard at 704.
    auto* mapping = static_cast<unsigned char*>(kdMmapZol(size + 2 * record->stride));
    if (mapping == nullptr)
        return nullptr;
    fillGuard(mapping, record->stride);
    fillGuard(mapping + record->stride + size, record->stride);
    return mapping + record->stride;
}

bool eglIntAllocClearedBuffer(BitMap* record, uint8_t guard)
{
    void* pixels = eglIntAllocBuffer(record, guard);
    if (pixels == nullptr)
        return false;
    std::memset(pixels, 0, bufferBytes(record));
    record->pixels = pixels;
    return true;
}

// With the guard on, pixels must be an address that eglIntAllocBuffer returned for a guarded
// buffer, because one stride of bytes is read before it and one after its end.
int eglIntCheckBufferCookies(const void* pixels, uint32_t size, uint32_t stride, uint8_t guard)
{
    if (!guard)
        return 1;
    const auto* start = static_cast<const unsigned char*>(pixels);
    if (!guardIntact(start - stride, stride)) {
        logPrint(0, "bad cookie check underrun!");
        return 0;
    }
    if (!guardIntact(start + size, stride)) {
        logPrint(0, "bad cookie check overrun!");
        return 0;
    }
    return 1;
}

// Works out the mapping's start and length from the record, so height, stride and the guard flag
// must not have changed since allocation. Clearing pixels at the end makes a second call do
// nothing.
void eglIntFreeBuffer(BitMap* record, uint8_t guard)
{
    if (record == nullptr) {
        logPrint(0, "eglIntFreeBuffer : null bmap?");
        return;
    }
    if (record->pixels == nullptr)
        return;
    const uint32_t size = bufferBytes(record);
    if (guard) {
        // The damage is only reported: the mapping goes whatever it finds.
        eglIntCheckBufferCookies(record->pixels, size, record->stride, guard);
        kdMunmapZol(static_cast<unsigned char*>(record->pixels) - record->stride, size + 2 * record->stride);
    } else {
        kdMunmapZol(record->pixels, size);
    }
    record->pixels = nullptr;
}

EglSurface* eglAllocSurfaceRecord()
{
    auto* surface = static_cast<EglSurface*>(kdMalloc(sizeof(EglSurface)));
    if (surface == nullptr) {
        logPrint(0, "eglwarn: Couldn't allocate wrapper (%d bytes)", static_cast<int>(sizeof(EglSurface)));
        eglSetError(EGL_BAD_ALLOC);
        return nullptr;
    }
    std::memset(surface, 0, sizeof *surface);
    return surface;
}

// Wipes the record first, so it must run before any other field is set. The last step registers
// the record; newSurface takes a handle still at 0 as a failed registration.
void eglInitializeSurface(EglDisplayContext* display, EglSurface* surface, uint8_t type, uint8_t guard)
{
    if (surface == nullptr) {
        logPrint(0, "eglInitializeSurface: NULL surface");
        return;
    }
    if (display == nullptr) {
        logPrint(3, "eglInitializeSurface : bad display");
        eglSetError(EGL_BAD_DISPLAY);
        return;
    }
    logPrint(3, "Initializing surface 0x%x", eglWordOf(surface));
    std::memset(surface, 0, sizeof *surface);
    surface->surfaceType = type;
    surface->ownsFrontBuffer = 1;
    surface->swapBehavior = EGL_BUFFER_PRESERVED;
    surface->guardCookies = guard;
    const KDDisplayInfoZol* info = kdGetDisplayInfo(display->displayId);
    surface->dirtyRect = {0, 0, static_cast<uint16_t>(info->width), static_cast<uint16_t>(info->height)};
    logPrint(3, "Initializing dirty region to %d %d %d %d", 0, 0, info->width, info->height);
    eglAddSurfaceToDB(surface);
}

EglSurface* eglSurfaceOf(EGLSurface handle)
{
    return static_cast<EglSurface*>(eglCastSurface(eglWordOf(handle)));
}

EGLSurface eglSurfaceHandle(const EglSurface* surface)
{
    return reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(eglSurfaceHandleOf(surface)));
}

EglDisplayContext* eglCheckedDisplay(EGLDisplay dpy, const char* badDisplay, const char* notInitialized)
{
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "%s", badDisplay);
        eglSetError(EGL_BAD_DISPLAY);
        return nullptr;
    }
    if (!display->initialized) {
        logPrint(0, "%s", notInitialized);
        eglSetError(EGL_NOT_INITIALIZED);
        return nullptr;
    }
    return display;
}

void deleteSurfaceBackBuffer(EglSurface* surface)
{
    logPrint(3, "deleteSurfaceBackBuffer: 0x%08x v0x%08x", eglWordOf(surface), eglWordOf(surface->vendorSurface));
    // A back buffer that borrows its pixels, from the front buffer or a native pixmap, has
    // ownsBackBuffer 0 and is left alone.
    if (surface->ownsBackBuffer)
        freeOwned(surface->backBuffer, surface->guardCookies);
}

// Does not touch the kit surface, which the caller must have destroyed already. The lock is
// recursive, so eglImplDestroySurface can call this while holding it.
void deleteSurface(EglSurface* surface)
{
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    logPrint(3, "deleteSurface: 0x%08x v0x%08x", eglWordOf(surface), eglWordOf(surface->vendorSurface));
    deleteSurfaceBackBuffer(surface);
    // nativeWindow is set only once the window is bound, so a creation that failed earlier skips
    // the unbinding.
    if (surface->surfaceType == kSurfaceWindow && surface->nativeWindow != nullptr) {
        void* window = surface->nativeWindow;
        logPrint(3, "deleteSurface: releasing native window n0x%08x", eglWordOf(window));
        int32_t result;
        if (surface->surfManHandle != 0) {
            // Pixels in lockedBuffer mean a render is still open; it is ended before the surface
            // leaves the window and is deleted. A failure is logged and the deletion goes on.
            if (surface->lockedBuffer.pixels != nullptr) {
                const int32_t rect[4] = {surface->dirtyRect.x, surface->dirtyRect.y, surface->dirtyRect.w,
                                         surface->dirtyRect.h};
                uint32_t id = 0;
                const int32_t ended = SurfManEndRender(surface->surfManHandle, rect, &id);
                if (ended != 0)
                    logPrint(3, "eglwarn: deleteSurface end render failed (err=%d h=0x%x)", ended,
                             surface->surfManHandle);
                surface->lockedBuffer = {};
                surface->renderedBuffer = {};
            }
            result = WMIntSetWindowSurface(window, 0);
        } else {
            result = WMIntSetWindowBuffer(window, nullptr, kWMBufferUnbind);
        }
        if (result != 0)
            logPrint(0, "eglwarn: deleteSurface WMIntSetWindowSurface() failed (err=%d)", result);
        // The window hook reads the record through this property: it must
        // not outlive the record.
        uintptr_t named = 0;
        if (WMIntGetWindowProperty(window, kWMPropertySurfaceRecord, &named) == 0 &&
            named == reinterpret_cast<uintptr_t>(surface))
            WMIntSetWindowProperty(window, kWMPropertySurfaceRecord, 0);
    }
    if (surface->ownsFrontBuffer)
        freeOwned(surface->frontBuffer, surface->guardCookies);
    // These two are freed whenever they hold pixels. When tempFrontBuffer has taken over the front
    // pixels, ownsFrontBuffer is 0, so that mapping is freed once.
    freeOwned(surface->resizeBuffer, surface->guardCookies);
    freeOwned(surface->tempFrontBuffer, surface->guardCookies);
    if (surface->surfManHandle != 0) {
        const int32_t deleted = SurfManDeleteSurface(surface->surfManHandle);
        if (deleted != 0)
            logPrint(3, "eglwarn: deleteSurface() SurfManDeleteSurface failed (err=%d, handle=0x%x)", deleted,
                     surface->surfManHandle);
    }
    eglRemoveItemFromDB(surface->handle);
    kdFree(surface->creationAttribs);
    kdFree(surface);
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
}

EGLBoolean eglImplDestroySurface(EGLDisplay dpy, EGLSurface handle)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglDestroySurface : bad display", "eglDestroySurface : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    EglSurface* surface = eglSurfaceOf(handle);
    if (surface == nullptr) {
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    // If the kit refuses, the record stays unmarked and the kit's error is left as the thread's
    // error.
    if (surface->vendorSurface != nullptr) {
        const EGLBoolean destroyed = eglVendorCall("Vdr eglDestroySurface", eglVendorTable.eglDestroySurface,
                                                   display->vendorDisplay, surface->vendorSurface);
        if (destroyed != EGL_TRUE) {
            logPrint(0, "Vendor eglDestroySurface failed");
            logPrint(0, "Error 0x%04x", eglPeekError());
            return EGL_FALSE;
        }
        // Cleared so that a second destroy of a surface still bound does not hand the kit the same
        // surface again.
        surface->vendorSurface = nullptr;
    }
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    surface->markedForDelete = 1;
    if (!surface->bound) {
        logPrint(3, "eglDestroySurface: destroying 0x%08x", eglWordOf(handle));
        deleteSurface(surface);
    }
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    return EGL_TRUE;
}
