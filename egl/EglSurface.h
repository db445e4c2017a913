// The layer's surface records, their buffers and their deletion.
//
// A surface whose config has a kit config is backed by a kit surface
// (vendorSurface); the others are drawn by the layer itself, in buffers the
// layer maps from graphics memory or that the surface manager owns. Records
// are created, deleted and have their buffers changed under eglSurfaceLock
// (recursive); kit calls are made outside it. A record lives from its
// tracker handle until deleteSurface, which runs once it is marked for
// deletion and bound to no context.
#pragma once

#include "EglTracker.h"

#include "egl/EglSwitches.h"
#include "gfxapi/EglTypes.h"
#include "platform/PlatformBitmap.h"
#include "rasterfw/RasterFw.h"

#include <cstddef>
#include <cstdint>

struct EglDisplayContext;

// A BitMap and six further words that travel with it.
struct EglBufferRecord {
    BitMap bitmap;
    uint32_t extra[6];
};

static_assert(sizeof(BitMap) == sizeof(PlatformBitmap) &&
                  offsetof(BitMap, pixels) == offsetof(PlatformBitmap, pixels) &&
                  offsetof(BitMap, stride) == offsetof(PlatformBitmap, stride),
              "the platform managers take the framework's BitMap as it is");

inline PlatformBitmap* platformBitmap(BitMap* bitmap)
{
    return reinterpret_cast<PlatformBitmap*>(bitmap);
}

inline constexpr uint8_t kSurfacePbuffer = 1;
inline constexpr uint8_t kSurfacePixmap = 2;
inline constexpr uint8_t kSurfaceWindow = 4;

inline constexpr uint32_t kSurfaceFlagSurfMan = 1;

struct EglDirtyRect {
    uint16_t x, y, w, h;
};

struct EglSurface : EglTrackedRecord {
    EGLint renderBuffer;
    EGLint vgColorspace;
    EGLint vgAlphaFormat;
    EGLint height;
    EGLint width;
    uint8_t bound;
    uint8_t markedForDelete;
    uint8_t surfaceType;
    uint8_t guardCookies;
    int ownsBackBuffer;
    EGLint bitsPerPixel;
    EglBufferRecord backBuffer;
    EglDirtyRect dirtyRect;
    EGLSurface vendorSurface;
    void* nativeWindow;
    int ownsFrontBuffer;
    EglBufferRecord frontBuffer;
    EGLint swapBehavior;
    EglBufferRecord resizeBuffer;
    int suspended;
    EglBufferRecord tempFrontBuffer;
    uint32_t kitSurfaceInfo;
    int explicitResizePending;
    uint32_t surfManHandle;
    PlatformBitmap lockedBuffer;
    PlatformBitmap renderedBuffer;
    uint32_t surfManBufferId;
    EGLint configId;
    int locked;
    int nativeRenderable;
    EGLint* creationAttribs;
    uint32_t flags;
};

// Stride rules: window buffers round a row up to 8 bytes, native pbuffers
// keep it exact.
uint32_t eglWindowStride(uint32_t width, uint32_t bitsPerPixel);
uint32_t eglPbufferStride(uint32_t width, uint32_t bitsPerPixel);

void* eglIntAllocBuffer(BitMap* record, uint8_t guard);
void eglIntFreeBuffer(BitMap* record, uint8_t guard);
int eglIntCheckBufferCookies(const void* pixels, uint32_t size, uint32_t stride, uint8_t guard);
// Allocates and clears the record's pixels for its height and stride; false
// when the mapping fails.
bool eglIntAllocClearedBuffer(BitMap* record, uint8_t guard);

void eglInitializeSurface(EglDisplayContext* display, EglSurface* surface, uint8_t type, uint8_t guard);
// Allocates a zeroed record; null after the level-0 line.
EglSurface* eglAllocSurfaceRecord();

void deleteSurfaceBackBuffer(EglSurface* surface);
void deleteSurface(EglSurface* surface);

EglSurface* eglSurfaceOf(EGLSurface handle);
EGLSurface eglSurfaceHandle(const EglSurface* surface);

// The display checks shared by the entries that take a display: the record
// with the error set on failure.
EglDisplayContext* eglCheckedDisplay(EGLDisplay dpy, const char* badDisplay, const char* notInitialized);

EGLSurface qceglCreatePixmapSurfaceWrap(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                        const EGLint* attribList);
