// Surface queries and attributes, and the texture binding entries.
#include "EglImpl.h"
#include "EglSurface.h"

#include "EglConfigs.h"
#include "EglDisplay.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "kd/Kd.h"
#include "platform/SurfaceManager.h"
#include "util/Log.h"

#include <string>

namespace {

// Factor displayValue applies to the resolutions from kdGetDisplayInfo, so a reported 160 is
// returned as 160000.
constexpr int kResolutionScale = 1000;
// The surface manager's own numbers for the swap mode. swapBehaviour translates to them, while
// surface->swapBehavior keeps the EGL enum.
constexpr int32_t kSurfManSwapPreserved = 0;
constexpr int32_t kSurfManSwapDestroyed = 1;

// The three display values, common to kit and native surfaces; false for
// another attribute.
bool displayValue(const EglDisplayContext* display, const EglSurface* surface, EGLint attribute, EGLint* value)
{
    // Returning false leaves *value untouched and tells nativeValue and eglImplQuerySurface to go
    // on with their own handling of the attribute.
    if (attribute != EGL_HORIZONTAL_RESOLUTION && attribute != EGL_VERTICAL_RESOLUTION &&
        attribute != EGL_PIXEL_ASPECT_RATIO)
        return false;
    // Display figures are given for window surfaces only. Other surfaces get -1, the value of
    // EGL_UNKNOWN, and the true result still counts the query as answered.
    if (surface->surfaceType != kSurfaceWindow) {
        *value = -1;
        return true;
    }
    // Read afresh on each query for the display's displayId. A vertical resolution of 0 makes the
    // aspect ratio 0 instead of dividing by zero.
    const KDDisplayInfoZol* info = kdGetDisplayInfo(display->displayId);
    if (attribute == EGL_HORIZONTAL_RESOLUTION)
        *value = info->horizontalResolution * kResolutionScale;
    else if (attribute == EGL_VERTICAL_RESOLUTION)
        *value = info->verticalResolution * kResolutionScale;
    else
        *value = info->verticalResolution == 0 ? 0 : info->horizontalResolution / info->verticalResolution;
    return true;
}

// The buffer a locked native surface is drawn in.
const BitMap* lockedBitmap(const EglSurface* surface)
{
    // Off-screen surfaces are drawn in the back buffer whatever renderBuffer says, so the later
    // tests apply to windows alone.
    if (surface->surfaceType != kSurfaceWindow)
        return &surface->backBuffer.bitmap;
    // The surface manager test must precede the renderBuffer tests, because such a surface is
    // drawn in the buffer recorded in lockedBuffer and not in the layer's own front or back
    // buffer.
    if (surface->surfManHandle != 0)
        return reinterpret_cast<const BitMap*>(&surface->lockedBuffer);
    if (surface->renderBuffer == EGL_SINGLE_BUFFER)
        return &surface->frontBuffer.bitmap;
    // An unknown renderBuffer is only logged. The query then falls back to the back buffer, so the
    // function never returns null.
    if (surface->renderBuffer != EGL_BACK_BUFFER)
        logPrint(3, "eglQuerySurface: unexpected renderBuffer: %d", surface->renderBuffer);
    return &surface->backBuffer.bitmap;
}

// Handles the attributes that describe locked pixels. None of them has a case in nativeValue,
// which runs first, so this adds answers without overwriting any. Other attributes leave *value
// alone.
void lockedValue(const EglSurface* surface, EGLint attribute, EGLint* value)
{
    const BitMap* bitmap = lockedBitmap(surface);
    // Picks between two pixel layouts. At 32 bits the channels sit at alpha 24, red 16, green 8
    // and blue 0, so 0xFF336699 has red 0x33. Every other depth is reported with the 5-6-5
    // offsets: red 11, green 5, blue 0, and alpha 0 because there is no alpha channel.
    const bool wide = surface->bitsPerPixel == 32;
    switch (attribute) {
    case EGL_BITMAP_POINTER_KHR:
        logPrint(3, "Returning pointer to 0x%x", eglWordOf(bitmap->pixels));
        *value = static_cast<EGLint>(eglWordOf(bitmap->pixels));
        break;
    case EGL_BITMAP_PITCH_KHR:
        logPrint(3, "Returning stride=%d, w=%d, bpp=%d, type=%d", bitmap->stride, bitmap->width, surface->bitsPerPixel,
                 bitmap->bType);
        *value = static_cast<EGLint>(bitmap->stride);
        break;
    // Upper left means that the first row in memory is the top one, so a caller moves down the
    // image by adding the pitch.
    case EGL_BITMAP_ORIGIN_KHR:
        *value = EGL_UPPER_LEFT_KHR;
        break;
    case EGL_BITMAP_PIXEL_RED_OFFSET_KHR:
        *value = wide ? 16 : 11;
        break;
    case EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR:
        *value = wide ? 8 : 5;
        break;
    case EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR:
        *value = 0;
        break;
    case EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR:
        *value = wide ? 24 : 0;
        break;
    default:
        break;
    }
}

// Answers for surfaces without a vendor surface, in three steps: the display values, then the
// fields kept in EglSurface, then the locked-buffer values. A new attribute belongs in exactly one
// of these, since a later step would overwrite an earlier one.
void nativeValue(const EglDisplayContext* display, const EglSurface* surface, EGLint attribute, EGLint* value)
{
    if (displayValue(display, surface, attribute, value))
        return;
    const bool pbuffer = surface->surfaceType == kSurfacePbuffer;
    switch (attribute) {
    case EGL_CONFIG_ID:
        *value = surface->configId;
        break;
    case EGL_HEIGHT:
        *value = surface->height;
        break;
    case EGL_WIDTH:
        *value = surface->width;
        break;
    case EGL_RENDER_BUFFER:
        *value = surface->renderBuffer;
        break;
    case EGL_VG_COLORSPACE:
        *value = surface->vgColorspace;
        break;
    case EGL_VG_ALPHA_FORMAT:
        *value = surface->vgAlphaFormat;
        break;
    case EGL_SWAP_BEHAVIOR:
        *value = surface->swapBehavior;
        break;
    case EGL_MULTISAMPLE_RESOLVE:
        *value = EGL_MULTISAMPLE_RESOLVE_DEFAULT;
        break;
    // These attributes, and the texture pair below, have a meaning for pbuffers only. For other
    // surface types *value keeps what the caller had in it.
    case EGL_LARGEST_PBUFFER:
    case EGL_MIPMAP_TEXTURE:
    case EGL_MIPMAP_LEVEL:
        if (pbuffer)
            *value = 0;
        break;
    case EGL_TEXTURE_FORMAT:
    case EGL_TEXTURE_TARGET:
        if (pbuffer)
            *value = EGL_NO_TEXTURE;
        break;
    default:
        break;
    }
    logPrint(3, "Surface locked = %d, native renderable = %d", surface->locked, surface->nativeRenderable);
    // Both flags are needed: the pixel address and pitch are given out only while the surface is
    // locked and only if the layer draws it itself.
    if (surface->locked && surface->nativeRenderable)
        lockedValue(surface, attribute, value);
}

// Looks up one attribute of a config from its id, which is cast straight to the EGLConfig handle.
// An id with no config yields 0, so the callers' bit tests fail and the request is refused.
EGLint configWord(EGLint configId, EGLint attribute)
{
    const EglConfig* config = eglConfigOf(reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(configId)));
    return config == nullptr ? 0 : eglConfigWord(config->attributes, attribute);
}

// Runs with eglSurfaceLock held by eglImplSurfaceAttrib, which also releases it, so the early
// returns here must not unlock.
EGLBoolean swapBehaviour(EglSurface* surface, EGLint value)
{
    int32_t pair[2] = {kSurfManAttrSwap, kSurfManSwapPreserved};
    const char* failure = "eglwarn: eglSurfaceAttrib SurfManSetConfig1() failed (err=%d, handle=0x%x)";
    if (value == EGL_BUFFER_PRESERVED) {
        // Preserving needs the config's consent: without the preserved bit in EGL_SURFACE_TYPE the
        // call ends in EGL_BAD_MATCH and nothing has changed. Destroyed needs no such bit.
        if ((configWord(surface->configId, EGL_SURFACE_TYPE) & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) == 0) {
            eglSetError(EGL_BAD_MATCH);
            return EGL_FALSE;
        }
    } else if (value == EGL_BUFFER_DESTROYED) {
        pair[1] = kSurfManSwapDestroyed;
        failure = "eglwarn: eglSurfaceAttrib SurfManSetConfig2() failed (err=%d, handle=0x%x)";
    } else {
        eglSetError(EGL_BAD_ATTRIBUTE);
        return EGL_FALSE;
    }
    // Without a surface manager handle there is nobody else to inform, and only the field below
    // changes.
    if (surface->surfManHandle != 0) {
        const int32_t result = SurfManSetConfig(surface->surfManHandle, pair, 1);
        if (result != 0) {
            logPrint(3, failure, result, surface->surfManHandle);
            eglSetError(EGL_BAD_SURFACE);
            return EGL_FALSE;
        }
    }
    // Stored only after the surface manager has accepted the mode, so a refusal leaves the surface
    // with its former behaviour. The swap code reads this field to choose between the dirty
    // rectangle and the whole surface.
    surface->swapBehavior = value;
    return EGL_TRUE;
}

} // namespace

// Checks the display, the surface and the value pointer in that order, and the first failure
// decides the error. A vendor surface then goes to the kit, apart from a few attributes, and any
// other surface to nativeValue.
EGLBoolean eglImplQuerySurface(EGLDisplay dpy, EGLSurface handle, EGLint attribute, EGLint* value)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglQuerySurface : bad display", "eglQuerySurface : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    EglSurface* surface = eglSurfaceOf(handle);
    if (surface == nullptr) {
        logPrint(0, "eglQuerySurface : bad surface");
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    if (value == nullptr) {
        logPrint(0, "eglQuerySurface : value pointer is null");
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    if (surface->vendorSurface != nullptr) {
        logPrint(3, "vendor eglQuerySurface");
        // The config id comes from the layer's own record and is not asked of the kit, so it is an
        // id that the layer's config lookup understands.
        if (attribute == EGL_CONFIG_ID) {
            *value = surface->configId;
            return EGL_TRUE;
        }
        // Display values are computed by the same code for both kinds of surface, so the kit is
        // never asked for them.
        if (displayValue(display, surface, attribute, value))
            return EGL_TRUE;
        return eglVendorCall(nullptr, eglVendorTable.eglQuerySurface, display->vendorDisplay, surface->vendorSurface,
                             attribute, value);
    }
    logPrint(3, "ZOL eglQuerySurface");
    nativeValue(display, surface, attribute, value);
    return EGL_TRUE;
}

EGLBoolean eglImplSurfaceAttrib(EGLDisplay dpy, EGLSurface handle, EGLint attribute, EGLint value)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display =
        eglCheckedDisplay(dpy, "eglSurfaceAttrib : bad display", "eglSurfaceAttrib : display not initialized");
    if (display == nullptr)
        return EGL_FALSE;
    EglSurface* surface = eglSurfaceOf(handle);
    if (surface == nullptr) {
        logPrint(0, "eglwarn: eglSurfaceAttrib : surface cast returned NULL. surface=0x%08x", eglWordOf(handle));
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    // The kit judges the attribute and value for its own surfaces. None of the checks below apply
    // to them, and the surface's swapBehavior field is not changed here.
    if (surface->vendorSurface != nullptr)
        return eglVendorCall("vendor eglSurfaceAttrib", eglVendorTable.eglSurfaceAttrib, display->vendorDisplay,
                             surface->vendorSurface, attribute, value);
    logPrint(3, "ZOL eglSurfaceAttrib");
    switch (attribute) {
    case EGL_MIPMAP_LEVEL:
        // Mipmap levels belong to OpenGL ES textures, so a config whose renderable type lacks the
        // ES bit is refused.
        if ((configWord(surface->configId, EGL_RENDERABLE_TYPE) & EGL_OPENGL_ES_BIT) == 0) {
            eglSetError(EGL_BAD_PARAMETER);
            return EGL_FALSE;
        }
        return EGL_TRUE;
    case EGL_SWAP_BEHAVIOR: {
        // The lock covers both the surface manager call and the field update, and the swap code
        // reads swapBehavior under the same lock, so a swap that holds it cannot see the mode
        // change midway.
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        const EGLBoolean result = swapBehaviour(surface, value);
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
        return result;
    }
    case EGL_MULTISAMPLE_RESOLVE:
        if ((configWord(surface->configId, EGL_SURFACE_TYPE) & EGL_MULTISAMPLE_RESOLVE_BOX_BIT) == 0) {
            eglSetError(EGL_BAD_MATCH);
            return EGL_FALSE;
        }
        return EGL_TRUE;
    default:
        return EGL_TRUE;
    }
}

namespace {

using TexSlot = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLint);

// Shared body of the bind and release entries, which differ only in their log texts and vendor
// slot. The surface is checked before the display, so when both are bad the error is
// EGL_BAD_SURFACE.
EGLBoolean texImage(EGLDisplay dpy, EGLSurface handle, EGLint buffer, const char* name, const char* vendorLine,
                    TexSlot slot)
{
    eglSetError(EGL_SUCCESS);
    EglSurface* surface = eglSurfaceOf(handle);
    if (surface == nullptr) {
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    // Named strings, because the c_str() pointers must stay valid throughout the eglCheckedDisplay
    // call.
    const std::string bad = std::string(name) + " : bad display";
    const std::string uninitialised = std::string(name) + " : display not initialized";
    EglDisplayContext* display = eglCheckedDisplay(dpy, bad.c_str(), uninitialised.c_str());
    if (display == nullptr)
        return EGL_FALSE;
    // The handle is resolved again after the display check and must still give the same surface
    // before its vendorSurface is used.
    if (eglSurfaceOf(handle) != surface) {
        logPrint(0, "eglwarn: %s : invalid surface 0x%08x", name, eglWordOf(handle));
        eglSetError(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    return eglVendorCall(vendorLine, slot, display->vendorDisplay, surface->vendorSurface, buffer);
}

} // namespace

extern "C" EGLBoolean eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer)
{
    return texImage(dpy, surface, buffer, "eglBindTexImage", "Vndr eglBindTexImage", eglVendorTable.eglBindTexImage);
}

EGLBoolean eglImplReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer)
{
    return texImage(dpy, surface, buffer, "eglReleaseTexImage", "Vndr eglReleaseTexImage",
                    eglVendorTable.eglReleaseTexImage);
}
