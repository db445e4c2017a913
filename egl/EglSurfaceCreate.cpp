// Window, pbuffer, pixmap and client-buffer surface creation.
//
// Every failure after the record exists deletes the record (tracker slot,
// buffers, window binding and surface-manager surface with it) and destroys
// a kit surface made before the failure, so a failed creation leaves
// nothing behind.
#include "EglImpl.h"
#include "EglSurface.h"

#include "EglConfigs.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "gpukit/QcEgl.h"
#include "kd/Kd.h"
#include "platform/BitmapType.h"
#include "platform/SurfaceManager.h"
#include "platform/WindowManager.h"
#include "util/Log.h"

#include <cstring>
#include <string>

namespace {

constexpr int32_t kSurfManKindEgl = 4;
constexpr int32_t kSurfManSingleBuffers = 1;
constexpr int32_t kSurfManBackBuffers = 3;
// Colour space and alpha format are the two attributes passed on to the kit; the kept array has
// room for both pairs and a closing EGL_NONE.
constexpr int kCreationPairs = 2;

// What checkCreation found, carried through the rest of a creation. The pointers are borrowed, not
// owned. Whether vendor is null decides between a surface drawn by the layer and one backed by the
// kit.
struct CreationConfig {
    EglDisplayContext* display;
    const EglConfig* config;
    EGLint id;
    const EglVendorConfigEntry* vendor; // null for a native-only config
};

// The display, config, display-bit and surface-type checks of a creation
// entry named `name`; false with the error set.
bool checkCreation(EGLDisplay dpy, EGLConfig configHandle, const char* name, EGLint surfaceBit, const char* unsupported,
                   CreationConfig* out)
{
    const std::string prefix(name);
    out->display =
        eglCheckedDisplay(dpy, (prefix + " : bad display").c_str(), (prefix + " : display not initialized").c_str());
    if (out->display == nullptr)
        return false;
    out->config = eglConfigOf(configHandle);
    if (out->config == nullptr) {
        logPrint(0, "%s : invalid config", name);
        eglSetError(EGL_BAD_CONFIG);
        return false;
    }
    if (!eglConfigOnDisplay(*out->config, out->display->displayId)) {
        logPrint(0, "%s : config is not for this display", name);
        eglSetError(EGL_BAD_CONFIG);
        return false;
    }
    // Any shared bit is enough. The pixmap entry passes a null message, so there the mismatch sets
    // EGL_BAD_MATCH without a log line.
    if ((eglConfigWord(out->config->attributes, EGL_SURFACE_TYPE) & surfaceBit) == 0) {
        if (unsupported != nullptr)
            logPrint(0, "%s", unsupported);
        eglSetError(EGL_BAD_MATCH);
        return false;
    }
    // The handle's value is the config id, and ids count from 1, so id 1 uses entry 0 of the map.
    // It is used as an index only after eglConfigOf has accepted the handle.
    out->id = static_cast<EGLint>(eglWordOf(configHandle));
    const EglVendorConfigEntry& entry = out->display->vendorConfigMap[out->id - 1];
    out->vendor = entry.vendorConfigAvail ? &entry : nullptr;
    return true;
}

EGLint word(const CreationConfig& c, EGLint attribute)
{
    return eglConfigWord(c.config->attributes, attribute);
}

// A record initialised with a tracker handle, or null with the error set.
EglSurface* newSurface(EglDisplayContext* display, uint8_t type, uint8_t guard)
{
    EglSurface* surface = eglAllocSurfaceRecord();
    if (surface == nullptr)
        return nullptr;
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    eglInitializeSurface(display, surface, type, guard);
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    // With the tracker on, a handle of 0 means the record was not registered. It has no buffers,
    // window or slot yet, so it is simply freed. With the tracker off, 0 is accepted.
    if (surface->handle == 0 && trackerEnabled) {
        kdFree(surface);
        eglSetError(EGL_BAD_ALLOC);
        return nullptr;
    }
    return surface;
}

// Ends a creation whose record already exists. A kit surface must be destroyed before this call,
// because deleteSurface does not do it. The error is set last so that nothing done during the
// deletion can replace it.
EGLSurface failWith(EglSurface* surface, EGLint error)
{
    deleteSurface(surface);
    eglSetError(error);
    return EGL_NO_SURFACE;
}

// The pairs a window surface keeps for the kit, and its render buffer.
struct WindowAttributes {
    EGLint colourspace = EGL_VG_COLORSPACE_sRGB;
    EGLint alphaFormat = EGL_VG_ALPHA_FORMAT_PRE;
    EGLint renderBuffer = EGL_BACK_BUFFER;
    // Two pairs and the closing EGL_NONE make five words.
    EGLint kept[2 * kCreationPairs + 1] = {};
    int keptPairs = 0;
};

// Splits the caller's list: colour space and alpha format are kept for the kit, the render buffer
// is for the layer alone, and other names are dropped. A null list leaves the defaults. For
// example, colour space linear, alpha format NONPRE, colour space sRGB ends as two kept pairs,
// colour space sRGB then alpha format NONPRE, because the third pair overwrites the first.
void readWindowAttributes(const EGLint* list, WindowAttributes* out)
{
    EGLint transparent = EGL_NONE;
    for (const EGLint* pair = list; pair != nullptr && pair[0] != EGL_NONE; pair += 2) {
        if (pair[0] == EGL_VG_COLORSPACE || pair[0] == EGL_VG_ALPHA_FORMAT) {
            (pair[0] == EGL_VG_COLORSPACE ? out->colourspace : out->alphaFormat) = pair[1];
            // Each kept attribute once, its last value.
            int k = 0;
            // Stops at the slot that already holds this name, or at the first free one. Only two
            // names reach this point, so k is at most 1 and the write stays inside kept.
            while (k < out->keptPairs && out->kept[2 * k] != pair[0])
                ++k;
            out->kept[2 * k] = pair[0];
            out->kept[2 * k + 1] = pair[1];
            if (k == out->keptPairs)
                ++out->keptPairs;
        } else if (pair[0] == EGL_TRANSPARENT_TYPE) {
            transparent = pair[1];
        } else if (pair[0] == EGL_RENDER_BUFFER && transparent == EGL_NONE) {
            // A value other than these two is logged and the render buffer stays as it was; the
            // creation does not fail.
            if (pair[1] == EGL_BACK_BUFFER || pair[1] == EGL_SINGLE_BUFFER)
                out->renderBuffer = pair[1];
            else
                logPrint(0, "unexpected attrib(EGL_RENDER_BUFFER) value: %d", pair[1]);
        }
    }
    // The kit reads the list up to this EGL_NONE, so it is written after the last kept pair.
    out->kept[2 * out->keptPairs] = EGL_NONE;
}

// Picks the bitmap type from the config's depth: 32 bits gives an ARGB type, luminance gives
// YUV422 at 16 bits and YUV420 at 12, and everything else, luminance of other depths included,
// gives RGB565.
uint32_t frontType(const CreationConfig& c, EGLint alphaFormat)
{
    const EGLint bits = word(c, EGL_BUFFER_SIZE);
    if (bits == 32) {
        // A kit surface starts as plain ARGB whatever the caller asked for; vendorWindow changes
        // the type once the kit has reported the alpha format it really uses.
        if (c.vendor != nullptr)
            return kBitmapTypeArgb8888;
        const bool nonPremultiplied = alphaFormat == EGL_VG_ALPHA_FORMAT_NONPRE;
        logPrint(3, "Using PMA=%c", nonPremultiplied ? 'N' : 'Y');
        return nonPremultiplied ? kBitmapTypeArgb8888 : kBitmapTypeArgb8888Premultiplied;
    }
    if (word(c, EGL_COLOR_BUFFER_TYPE) == EGL_LUMINANCE_BUFFER) {
        if (bits == 16) {
            logPrint(3, "is YUV422");
            return kBitmapTypeYuv422;
        }
        if (bits == 12) {
            logPrint(3, "is YUV420");
            return kBitmapTypeYuv420;
        }
    }
    return kBitmapTypeRgb565;
}

// Describes a buffer without mapping it. BitMap holds 16-bit sizes, so width and height must
// already be checked to lie within 65535. The null pixels mark the bitmap as owning nothing until
// eglIntAllocClearedBuffer succeeds.
void setBitmap(BitMap& bitmap, uint32_t type, EGLint width, EGLint height, uint32_t stride)
{
    bitmap.bType = type;
    bitmap.width = static_cast<uint16_t>(width);
    bitmap.height = static_cast<uint16_t>(height);
    bitmap.stride = stride;
    bitmap.pixels = nullptr;
}

// Step 7: the surface-manager surface or the layer's shown front buffer.
EGLint bindWindow(const CreationConfig& c, EglSurface* s, void* window)
{
    // The surface manager is used only for native configs while surfManEnabled is set. A
    // kit-backed window takes the other branch, since vendorWindow goes on to copy the front
    // buffer mapped there.
    if (c.vendor == nullptr && surfManEnabled) {
        const int32_t buffers = s->renderBuffer == EGL_SINGLE_BUFFER ? kSurfManSingleBuffers : kSurfManBackBuffers;
        // Name and value pairs. A new record has EGL_BUFFER_PRESERVED as its swap behaviour, so a
        // creation passes 0 for kSurfManAttrSwap.
        const int32_t pairs[2 * kSurfManAttrCount] = {
            kSurfManAttrWidth, s->width,         kSurfManAttrHeight,
            s->height,         kSurfManAttrType, static_cast<int32_t>(s->frontBuffer.bitmap.bType),
            kSurfManAttrKind,  kSurfManKindEgl,  kSurfManAttrBuffers,
            buffers,           kSurfManAttrSwap, s->swapBehavior == EGL_BUFFER_PRESERVED ? 0 : 1};
        uint32_t handle = 0;
        const int32_t created = SurfManCreateSurface(pairs, kSurfManAttrCount, &handle);
        if (created != 0) {
            logPrint(0, "eglwarn: createwindow() SurfManCreateSurface failed %d", created);
            return EGL_BAD_ALLOC;
        }
        // Stored before the window is bound: if the binding fails, deleteSurface finds the handle
        // here and deletes the surface.
        s->surfManHandle = handle;
        logPrint(3, "Allocated SM surface (%d buffers): handle = 0x%x", buffers, handle);
        s->flags |= kSurfaceFlagSurfMan;
        logPrint(3, "Bind front buffer to window");
        if (WMIntSetWindowSurface(window, handle) != 0) {
            logPrint(0, "eglCreateWindowSurface : bad native window");
            return EGL_BAD_NATIVE_WINDOW;
        }
    } else {
        logPrint(3, "Allocate memory for front buffer");
        if (!eglIntAllocClearedBuffer(&s->frontBuffer.bitmap, s->guardCookies)) {
            logPrint(3, "Couldn't allocate front buffer");
            return EGL_BAD_ALLOC;
        }
        logPrint(3, "Bind front buffer to window");
        if (WMIntSetWindowBuffer(window, platformBitmap(&s->frontBuffer.bitmap), kWMBufferShow) != 0) {
            logPrint(0, "eglCreateWindowSurface : bad native window");
            return EGL_BAD_NATIVE_WINDOW;
        }
    }
    // Set only after the binding has worked, because deleteSurface takes a non-null nativeWindow
    // as a window it has to unbind.
    s->nativeWindow = window;
    return EGL_SUCCESS;
}

// Step 8: the kit's window surface; EGL_SUCCESS or the error to fail with
// (the record is deleted by the caller).
EGLint vendorWindow(const CreationConfig& c, EglSurface* s, void* window, const WindowAttributes& attributes)
{
    logPrint(3, "dpyContext->vendorConfigMap[config_id-1].vendorConfigAvail == TRUE");
    // Held while the buffers and the window property are set up, and released before the kit is
    // called. Each early return in between has to unlock first.
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    s->configId = c.id;
    s->vgAlphaFormat = attributes.alphaFormat;
    s->vgColorspace = attributes.colourspace;
    if (eglLayer.caps.UsesTempFrontBuffer) {
        logPrint(3, "eglCreateWindowSurface: UsesTempFrontBuffer");
        // The front pixels change owner: both records point at the same mapping, but only
        // tempFrontBuffer frees it. Leaving ownsFrontBuffer at 1 would unmap it twice.
        s->ownsFrontBuffer = 0;
        s->tempFrontBuffer = s->frontBuffer;
    }
    // By default the back buffer is a second view of the front pixels. ownsBackBuffer is still 0,
    // so deleteSurfaceBackBuffer does not free them.
    s->backBuffer = s->frontBuffer;
    if (eglLayer.caps.needsDriverBackBuffer(static_cast<int>(s->frontBuffer.bitmap.bType), s->width, s->height,
                                            static_cast<int>(s->frontBuffer.bitmap.stride))) {
        logPrint(3, "eglCreateWindowSurface: allocating back buffer to be used by driver");
        s->ownsBackBuffer = 1;
        // The copied pointer must go before the allocation. ownsBackBuffer is already 1, so if the
        // mapping failed with the front pixels still named here, deleteSurface would free them as
        // the back buffer too.
        s->backBuffer.bitmap.pixels = nullptr;
        if (!eglIntAllocClearedBuffer(&s->backBuffer.bitmap, s->guardCookies)) {
            logPrint(3, "Couldn't allocate back buffer");
            kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
            return EGL_BAD_ALLOC;
        }
    }
    // Publishes the record on the window before the kit is given that window. If a later step
    // fails, deleteSurface clears the property again.
    if (WMIntSetWindowProperty(window, kWMPropertySurfaceRecord, reinterpret_cast<uintptr_t>(s)) != 0) {
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
        return EGL_BAD_NATIVE_WINDOW;
    }
    s->bitsPerPixel = word(c, EGL_BUFFER_SIZE);
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);

    // The kit gets its own display and config handles and only the kept attributes, or a null list
    // when there were none.
    EGLSurface kit =
        eglVendorCall(nullptr, eglVendorTable.eglCreateWindowSurface, c.display->vendorDisplay, c.vendor->vendorConfig,
                      reinterpret_cast<EGLNativeWindowType>(window), s->creationAttribs);
    if (kit == EGL_NO_SURFACE) {
        const EGLint error = eglPeekError();
        logPrint(0, "vndr eglCreateWindowSurface failed 0x%04x", error);
        // The caller takes EGL_SUCCESS to mean the surface was made, so a kit that returns no
        // surface and reports no error is turned into EGL_BAD_ALLOC.
        return error == EGL_SUCCESS ? EGL_BAD_ALLOC : error;
    }
    logPrint(3, "vndr eglCreateWindowSurface success 0x%04x", eglPeekError());
    // Stored before the query below, which names the surface by its layer handle and not by the
    // kit's.
    s->vendorSurface = kit;
    const EGLint renderable = word(c, EGL_RENDERABLE_TYPE);
    // The comparison is with the whole mask, so only a config for ES alone or ES2 alone skips the
    // query. One that carries both bits, or OpenVG as well, is asked for its alpha format.
    if (s->bitsPerPixel == 32 && renderable != EGL_OPENGL_ES_BIT && renderable != EGL_OPENGL_ES2_BIT) {
        EGLint format = 0;
        if (eglQuerySurface(eglDisplayOf(c.display->handle), eglSurfaceHandle(s), EGL_VG_ALPHA_FORMAT, &format) !=
            EGL_TRUE) {
            // Read before the kit surface is destroyed, because eglVendorCall replaces the
            // thread's error with the result of that call.
            const EGLint error = eglPeekError();
            logPrint(3, "eglQuerySurface(EGL_ALPHA_FORMAT) failed 0x%04x", error);
            eglVendorCall(nullptr, eglVendorTable.eglDestroySurface, c.display->vendorDisplay, kit);
            // Cleared so that the record does not name a destroyed kit surface while failWith
            // deletes it.
            s->vendorSurface = nullptr;
            return error;
        }
        const bool premultiplied = format == EGL_VG_ALPHA_FORMAT_PRE;
        logPrint(3, "EGL PMA Surface: %c", premultiplied ? 'Y' : 'N');
        if (premultiplied) {
            // The buffer records are separate copies, so each one's type has to be changed, even
            // where they share pixels. The temporary front buffer is changed only if it is in use.
            s->frontBuffer.bitmap.bType = kBitmapTypeArgb8888Premultiplied;
            s->backBuffer.bitmap.bType = kBitmapTypeArgb8888Premultiplied;
            s->tempFrontBuffer.bitmap.bType = s->tempFrontBuffer.bitmap.pixels != nullptr
                                                  ? kBitmapTypeArgb8888Premultiplied
                                                  : s->tempFrontBuffer.bitmap.bType;
        }
    }
    return EGL_SUCCESS;
}

// Step 9: a native window surface's own back buffer.
EGLint nativeWindow(const CreationConfig& c, EglSurface* s, const WindowAttributes& attributes)
{
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    logPrint(3, "Creating window surface - non vendor");
    s->vgColorspace = attributes.colourspace;
    s->bitsPerPixel = word(c, EGL_BUFFER_SIZE);
    s->vgAlphaFormat = attributes.alphaFormat;
    logPrint(3, "Current config context is %s", s->nativeRenderable ? "native renderable" : "not native renderable");
    EGLint result = EGL_SUCCESS;
    // Only a back-buffered window without a surface-manager surface needs a buffer here. A
    // single-buffered one has none of its own, and the surface manager provides the buffers for
    // its surfaces.
    if (s->renderBuffer == EGL_BACK_BUFFER && s->surfManHandle == 0) {
        logPrint(3, "Using Auxillary buffer");
        s->ownsBackBuffer = 1;
        uint32_t type = kBitmapTypeRgb565;
        if (s->bitsPerPixel == 32) {
            // The same type as the front buffer, so premultiplied or plain alpha agrees between
            // the two.
            type = s->frontBuffer.bitmap.bType;
        } else if (word(c, EGL_COLOR_BUFFER_TYPE) == EGL_LUMINANCE_BUFFER &&
                   (s->bitsPerPixel == 16 || s->bitsPerPixel == 12)) {
            // YUV windows change from the preserved swap behaviour set at initialisation to
            // EGL_BUFFER_DESTROYED.
            s->swapBehavior = EGL_BUFFER_DESTROYED;
            type = s->bitsPerPixel == 16 ? kBitmapTypeYuv422 : kBitmapTypeYuv420;
            logPrint(3, s->bitsPerPixel == 16 ? "back buffer is YUV422" : "back buffer is YUV420");
        }
        // A 12-bit window 100 pixels wide has rows of 100 * 12 / 8 = 150 bytes, rounded up to 152.
        const uint32_t stride =
            eglWindowStride(static_cast<uint32_t>(s->width), static_cast<uint32_t>(s->bitsPerPixel));
        setBitmap(s->backBuffer.bitmap, type, s->width, s->height, stride);
        logPrint(3, "bufferSize = %d", static_cast<int>(stride * static_cast<uint32_t>(s->height)));
        // The result is carried to the end so that the lock is released on failure too. The back
        // buffer's pixels are still null then, so deleteSurface has nothing to unmap for it.
        if (!eglIntAllocClearedBuffer(&s->backBuffer.bitmap, s->guardCookies))
            result = EGL_BAD_ALLOC;
    }
    s->configId = c.id;
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    return result;
}

} // namespace

// Checks the config and window, builds the record, binds the window, then finishes the surface
// through the kit or in the layer. From newSurface onwards every failure goes through failWith,
// which undoes whatever the record shows as done.
EGLSurface eglImplCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                      const EGLint* attribList)
{
    eglSetError(EGL_SUCCESS);
    logPrint(3, "define ZOL_WINDOW_MANAGER");
    CreationConfig c{};
    if (!checkCreation(dpy, config, "eglCreateWindowSurface", EGL_WINDOW_BIT,
                       "eglCreateWindowSurface : config does not support rendering to windows", &c))
        return EGL_NO_SURFACE;
    int32_t size[2] = {};
    uint32_t windowDisplay = 0;
    const bool sized = WMGetWindowPropertyiv(window, kWMPropertySize, size) == 0;
    logPrint(3, "winSize[0]=%d", size[0]);
    logPrint(3, "winSize[1]=%d", size[1]);
    // The window must be on the config's display and measure 1 to 65535 each way. The upper limit
    // comes from BitMap's 16-bit fields, where a width of 65536 would be stored as 0.
    if (!sized || WMGetWindowDisplay(window, &windowDisplay) != 0 || windowDisplay != c.display->displayId ||
        size[0] < 1 || size[1] < 1 || size[0] > UINT16_MAX || size[1] > UINT16_MAX) {
        logPrint(0, "eglCreateWindowSurface : bad native window");
        eglSetError(EGL_BAD_NATIVE_WINDOW);
        return EGL_NO_SURFACE;
    }
    EglSurface* s = newSurface(c.display, kSurfaceWindow, guardCookiesDefault);
    if (s == nullptr)
        return EGL_NO_SURFACE;

    WindowAttributes attributes;
    readWindowAttributes(attribList, &attributes);
    if (attributes.keptPairs > 0) {
        // One kept pair takes three words and two take five, with EGL_NONE counted. The record
        // owns this copy and deleteSurface frees it; with no kept pairs the pointer stays null.
        const uint32_t bytes = static_cast<uint32_t>((2 * attributes.keptPairs + 1) * sizeof(EGLint));
        s->creationAttribs = static_cast<EGLint*>(kdMalloc(bytes));
        if (s->creationAttribs == nullptr) {
            logPrint(3, "eglwarn: Couldn't allocate creationAttrib: %d bytes", static_cast<int>(bytes));
            return failWith(s, EGL_BAD_ALLOC);
        }
        std::memcpy(s->creationAttribs, attributes.kept, bytes);
    }
    logPrint(3, "Config BD: %d", word(c, EGL_BUFFER_SIZE));
    logPrint(3, "EGL_COLOR_BUFFER_TYPE is 0x%x", word(c, EGL_COLOR_BUFFER_TYPE));
    s->renderBuffer = EGL_BACK_BUFFER;
    // The caller's choice of render buffer counts only for a native-only config that is native
    // renderable. Any other window stays on EGL_BACK_BUFFER, even if the list asked for a single
    // buffer.
    if (c.vendor == nullptr && word(c, EGL_NATIVE_RENDERABLE)) {
        s->nativeRenderable = 1;
        s->renderBuffer = attributes.renderBuffer;
    }
    s->width = size[0];
    s->height = size[1];
    const uint32_t bits = static_cast<uint32_t>(word(c, EGL_BUFFER_SIZE));
    // Only describes the front buffer. bindWindow either maps it or passes its type to the surface
    // manager.
    setBitmap(s->frontBuffer.bitmap, frontType(c, attributes.alphaFormat), s->width, s->height,
              eglWindowStride(static_cast<uint32_t>(s->width), bits));

    // The binding has to come first: vendorWindow copies the front buffer with its pixels, and
    // nativeWindow looks at surfManHandle to decide whether it needs a back buffer.
    EGLint result = bindWindow(c, s, window);
    if (result == EGL_SUCCESS)
        result = c.vendor != nullptr ? vendorWindow(c, s, window, attributes) : nativeWindow(c, s, attributes);
    if (result != EGL_SUCCESS)
        return failWith(s, result);
    logPrint(3, "eglCreateWindowSurface: 0x%04x 0x%08x n0x%08x v0x%08x", s->handle, eglWordOf(s), eglWordOf(window),
             eglWordOf(s->vendorSurface));
    return eglSurfaceHandle(s);
}

EGLSurface eglImplCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribList)
{
    eglSetError(EGL_SUCCESS);
    CreationConfig c{};
    if (!checkCreation(dpy, config, "eglCreatePbufferSurface", EGL_PBUFFER_BIT,
                       "eglCreatePbufferSurface : config does not support rendering PBuffers", &c))
        return EGL_NO_SURFACE;
    const EGLint bits = word(c, EGL_BUFFER_SIZE);
    EglSurface* s = nullptr;
    // A thread whose API is EGL_OPENGL_API gets a pbuffer drawn by the layer even if the config
    // has a kit config; vendorSurface then stays null.
    if (c.vendor == nullptr || eglThreadApi() == EGL_OPENGL_API) {
        // The layer draws 16-bit pbuffers only through a back buffer of its
        // own, which this API cannot use.
        if (eglThreadApi() == EGL_OPENGL_API && bits == 16) {
            logPrint(0, "Using front buffer directly is not supported in user mode");
            eglSetError(EGL_BAD_MATCH);
            return EGL_NO_SURFACE;
        }
        s = newSurface(c.display, kSurfacePbuffer, guardCookiesDefault);
        if (s == nullptr)
            return EGL_NO_SURFACE;
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        s->vgColorspace = EGL_VG_COLORSPACE_sRGB;
        s->vgAlphaFormat = EGL_VG_ALPHA_FORMAT_NONPRE;
        s->renderBuffer = EGL_BACK_BUFFER;
        // A repeated attribute takes its last value, and names not listed here are ignored.
        for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2) {
            if (pair[0] == EGL_HEIGHT)
                s->height = pair[1];
            else if (pair[0] == EGL_WIDTH)
                s->width = pair[1];
            else if (pair[0] == EGL_VG_COLORSPACE)
                s->vgColorspace = pair[1];
            else if (pair[0] == EGL_VG_ALPHA_FORMAT)
                s->vgAlphaFormat = pair[1];
        }
        const KDDisplayInfoZol* info = kdGetDisplayInfo(c.display->displayId);
        // A size that is missing or given as 0 becomes the display's. The record was zeroed at
        // initialisation, so the two cases look the same here.
        if (s->width == 0)
            s->width = info->width;
        if (s->height == 0)
            s->height = info->height;
        s->configId = c.id;
        s->nativeRenderable = word(c, EGL_NATIVE_RENDERABLE) ? 1 : 0;
        s->bitsPerPixel = bits;
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
        // Checked after the defaults are filled in and before the sizes are narrowed to 16 bits. A
        // negative size fails the lower limit. No buffer is mapped yet, so only the record has to
        // be undone.
        if (s->width < 1 || s->height < 1 || s->width > UINT16_MAX || s->height > UINT16_MAX)
            return failWith(s, EGL_BAD_PARAMETER);
        logPrint(3, "Use an Auxillary buffer");
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        s->ownsBackBuffer = 1;
        // The rows are not padded: 33 pixels at 16 bits take 66 bytes, where a window buffer would
        // use 72.
        setBitmap(s->backBuffer.bitmap, bits == 32 ? kBitmapTypeArgb8888 : kBitmapTypeRgb565, s->width, s->height,
                  eglPbufferStride(static_cast<uint32_t>(s->width), static_cast<uint32_t>(bits)));
        const bool allocated = eglIntAllocClearedBuffer(&s->backBuffer.bitmap, s->guardCookies);
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
        if (!allocated)
            return failWith(s, EGL_BAD_ALLOC);
    } else {
        // The kit surface is made before the record, so a refusal leaves nothing to undo and the
        // kit's error stays as the thread's error.
        EGLSurface kit = eglVendorCall("Vndr eglCreatePbufferSurface", eglVendorTable.eglCreatePbufferSurface,
                                       c.display->vendorDisplay, c.vendor->vendorConfig, attribList);
        if (kit == EGL_NO_SURFACE) {
            logPrint(3, "eglCreatePbufferSurface: newEglSurface = EGL_NO_SURFACE");
            return EGL_NO_SURFACE;
        }
        s = newSurface(c.display, kSurfacePbuffer, guardCookiesDefault);
        if (s == nullptr) {
            // With no record to hold it, the kit surface must be destroyed here or it would be
            // lost. That call overwrites the error newSurface set, so EGL_BAD_ALLOC is set again
            // afterwards.
            eglVendorCall(nullptr, eglVendorTable.eglDestroySurface, c.display->vendorDisplay, kit);
            eglSetError(EGL_BAD_ALLOC);
            return EGL_NO_SURFACE;
        }
        s->vendorSurface = kit;
        s->configId = c.id;
        s->bitsPerPixel = bits;
        // Copies what the caller asked for into the record. The kit has already accepted the list,
        // so the values are not range-checked again.
        for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2) {
            if (pair[0] == EGL_HEIGHT)
                s->height = pair[1];
            else if (pair[0] == EGL_WIDTH)
                s->width = pair[1];
            else if (pair[0] == EGL_VG_ALPHA_FORMAT) {
                s->vgAlphaFormat = pair[1];
                logPrint(3, "alphaFormat=0x%x", pair[1]);
            }
        }
    }
    logPrint(3, "eglCreatePbufferSurface: 0x%04x 0x%08x v0x%08x", s->handle, eglWordOf(s), eglWordOf(s->vendorSurface));
    return eglSurfaceHandle(s);
}

namespace {

// A native pixmap is a BitMap: its five fields are all the layer reads.
void copyPixmap(EglBufferRecord& record, const BitMap* pixmap)
{
    std::memset(&record, 0, sizeof record);
    record.bitmap.bType = pixmap->bType;
    record.bitmap.width = pixmap->width;
    record.bitmap.height = pixmap->height;
    record.bitmap.pixels = pixmap->pixels;
    record.bitmap.stride = pixmap->stride;
}

// Fills in what native and kit-backed pixmap surfaces have in common. The pixmap takes the place
// of the back buffer and the surface is single-buffered. Both callers hold eglSurfaceLock.
void pixmapRecord(EglSurface* s, const BitMap* pixmap, EGLint configId, const EGLint* attribList)
{
    copyPixmap(s->backBuffer, pixmap);
    s->vgColorspace = EGL_VG_COLORSPACE_sRGB;
    s->vgAlphaFormat = EGL_VG_ALPHA_FORMAT_NONPRE;
    s->renderBuffer = EGL_SINGLE_BUFFER;
    s->height = pixmap->height;
    s->width = pixmap->width;
    for (const EGLint* pair = attribList; pair != nullptr && pair[0] != EGL_NONE; pair += 2) {
        if (pair[0] == EGL_VG_COLORSPACE)
            s->vgColorspace = pair[1];
        else if (pair[0] == EGL_VG_ALPHA_FORMAT)
            s->vgAlphaFormat = pair[1];
    }
    s->configId = configId;
}

} // namespace

EGLSurface eglImplCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                      const EGLint* attribList)
{
    eglSetError(EGL_SUCCESS);
    CreationConfig c{};
    if (!checkCreation(dpy, config, "eglCreatePixmapSurface", EGL_PIXMAP_BIT, nullptr, &c))
        return EGL_NO_SURFACE;
    const auto* bitmap = static_cast<const BitMap*>(pixmap);
    if (bitmap == nullptr) {
        logPrint(0, "eglCreatePixmapSurface : invalid pixmap - 0x%08x", 0u);
        eglSetError(EGL_BAD_NATIVE_PIXMAP);
        return EGL_NO_SURFACE;
    }
    // Zero sizes must be refused before the match test below, which divides by the width.
    if (bitmap->stride == 0 || bitmap->width == 0 || bitmap->height == 0 || bitmap->pixels == nullptr) {
        logPrint(0, "eglCreatePixmapSurface : invalid pixmap - stride %d wide %d high %d data 0x%08x", bitmap->stride,
                 bitmap->width, bitmap->height, eglWordOf(bitmap->pixels));
        eglSetError(EGL_BAD_NATIVE_PIXMAP);
        return EGL_NO_SURFACE;
    }
    // A pixmap of fewer than 8 bits per pixel (a 1-bit coverage pixmap) has
    // no whole bytes per pixel to compare: its rows must hold its width.
    const int32_t pixmapBits = bitmap_type_property(bitmap->bType, kBitmapPropertyBitsPerPixel);
    const bool subByte = pixmapBits > 0 && pixmapBits < 8;
    // A 1-bit pixmap 10 pixels wide needs (10 + 7) / 8 = 2 bytes a row. Otherwise the whole-number
    // quotient of stride and width must equal the config's bytes per pixel: 400 / 100 = 4 fits a
    // 32-bit config, and so does 404 / 100, since the remainder is dropped.
    if (subByte ? bitmap->stride < (static_cast<uint32_t>(bitmap->width) * static_cast<uint32_t>(pixmapBits) + 7) / 8
                : bitmap->stride / bitmap->width != static_cast<uint32_t>(word(c, EGL_BUFFER_SIZE) / 8)) {
        logPrint(0, "eglCreatePixmapSurface : pixmap does not match the config");
        eglSetError(EGL_BAD_NATIVE_PIXMAP);
        return EGL_NO_SURFACE;
    }
    EglSurface* s = nullptr;
    if (c.vendor == nullptr) {
        s = newSurface(c.display, kSurfacePixmap, guardCookiesDefault);
        if (s == nullptr)
            return EGL_NO_SURFACE;
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        pixmapRecord(s, bitmap, c.id, attribList);
        s->bitsPerPixel = word(c, EGL_BUFFER_SIZE);
        s->nativeRenderable = word(c, EGL_NATIVE_RENDERABLE) ? 1 : 0;
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    } else {
        // This slot is given the layer's display and config, not the kit's, and its result is used
        // as a record address. On failure the error is whatever the slot left.
        s = static_cast<EglSurface*>(eglVendorTable.eglCreatePixmapSurface(dpy, config, pixmap, attribList));
        if (s == nullptr)
            return EGL_NO_SURFACE;
    }
    logPrint(3, "eglCreatePixmapSurface: 0x%04x 0x%08x v0x%08x", s->handle, eglWordOf(s), eglWordOf(s->vendorSurface));
    return eglSurfaceHandle(s);
}

// Makes a kit pixmap surface and the record around it. It takes the layer's handles and translates
// them to the kit's itself, so it repeats the display and config checks. Each kit call is made
// outside eglSurfaceLock.
EGLSurface qceglCreatePixmapSurfaceWrap(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                        const EGLint* attribList)
{
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr || display->vendorConfigMap == nullptr) {
        logPrint(0, "qceglCreatePixmapSurfaceWrap : bad display");
        eglSetError(EGL_BAD_DISPLAY);
        return EGL_NO_SURFACE;
    }
    const EglConfig* native = eglConfigOf(config);
    if (native == nullptr) {
        eglSetError(EGL_BAD_CONFIG);
        return EGL_NO_SURFACE;
    }
    const EGLint id = static_cast<EGLint>(eglWordOf(config));
    logPrint(3, "QCOMM eglCreatePixmapSurface");
    EGLSurface kit = eglVendorCall(nullptr, qceglCreatePixmapSurface, display->vendorDisplay,
                                   display->vendorConfigMap[id - 1].vendorConfig, pixmap, attribList);
    if (kit == EGL_NO_SURFACE)
        return EGL_NO_SURFACE;
    EglSurface* s = newSurface(display, kSurfacePixmap, guardCookiesDefault);
    if (s == nullptr) {
        // The kit surface has no record to own it, so it is destroyed here, and the error is set
        // after that call because the call replaces it.
        eglVendorCall(nullptr, qceglDestroySurface, display->vendorDisplay, kit);
        eglSetError(EGL_BAD_ALLOC);
        return EGL_NO_SURFACE;
    }
    kdThreadMutexLock(eglLayer.eglSurfaceLock);
    pixmapRecord(s, static_cast<const BitMap*>(pixmap), id, attribList);
    s->vendorSurface = kit;
    s->bitsPerPixel = eglConfigWord(native->attributes, EGL_BUFFER_SIZE);
    // The pixels belong to the application's pixmap.
    s->ownsBackBuffer = 0;
    kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    // Returns the record's address, not its tracker handle. eglImplCreatePixmapSurface expects a
    // record address from its table slot and makes the handle itself.
    return reinterpret_cast<EGLSurface>(s);
}

EGLSurface eglImplCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum bufferType, EGLClientBuffer buffer,
                                                EGLConfig config, const EGLint* attribList)
{
    eglSetError(EGL_SUCCESS);
    CreationConfig c{};
    if (!checkCreation(dpy, config, "eglCreatePbufferFromClientBuffer", EGL_PBUFFER_BIT,
                       "eglCreatePbufferFromClientBuffer : config does not support rendering PBuffers", &c))
        return EGL_NO_SURFACE;
    // The layer has no client-buffer path of its own, so a native-only config is refused.
    if (c.vendor == nullptr) {
        eglSetError(EGL_BAD_MATCH);
        return EGL_NO_SURFACE;
    }
    EGLSurface kit =
        eglVendorCall("Vndr eglCreatePbufferFromClientBuffer", eglVendorTable.eglCreatePbufferFromClientBuffer,
                      c.display->vendorDisplay, bufferType, buffer, c.vendor->vendorConfig, attribList);
    if (kit == EGL_NO_SURFACE)
        return EGL_NO_SURFACE;
    EglSurface* s = newSurface(c.display, kSurfacePbuffer, guardCookiesDefault);
    if (s == nullptr) {
        eglVendorCall(nullptr, eglVendorTable.eglDestroySurface, c.display->vendorDisplay, kit);
        eglSetError(EGL_BAD_ALLOC);
        return EGL_NO_SURFACE;
    }
    s->vendorSurface = kit;
    s->configId = c.id;
    s->bitsPerPixel = word(c, EGL_BUFFER_SIZE);
    // The size is the kit's: its buffer's.
    EGLint width = 0;
    EGLint height = 0;
    // Both sizes start at 0 and keep that value if the kit writes nothing. These calls bypass
    // eglVendorCall, so their outcome does not reach the thread's error.
    qceglQuerySurface(c.display->vendorDisplay, kit, EGL_WIDTH, &width);
    qceglQuerySurface(c.display->vendorDisplay, kit, EGL_HEIGHT, &height);
    // Reading the kit's error also resets it, so an error from the two queries is not picked up by
    // a later kit call.
    eglVendorTable.eglGetError();
    s->width = width;
    s->height = height;
    return eglSurfaceHandle(s);
}
