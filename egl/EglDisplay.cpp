/*
 * Keeps the single display record and carries the display-level EGL calls over to the vendor.
 * Start-up gives the record a handle, eglGetDisplay attaches the vendor display, and eglInitialize
 * allocates the config map, which qceglInitializeWrap fills by pairing built-in configs with
 * vendor ones. Context creation later reads that map to decide whether a vendor context is needed.
 * eglTerminate drops the map and the vendor display but keeps the handle, so the sequence can
 * start over from eglGetDisplay.
 */
#include "EglDisplay.h"
#include "EglImpl.h"

#include "EglConfigs.h"
#include "EglState.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "gpukit/QcEgl.h"
#include "kd/Kd.h"
#include "platform/DisplayService.h"
#include "util/Log.h"

#include <vector>

// Starts out zeroed, and handle 0 means no display, so lookups fail until eglSetUpDisplay has
// found one.
EglDisplayContext eglDisplays[kEglDisplayCount]{};

namespace {

// The attributes the layer asks the kit for when pairing one config, and
// compares in every candidate the kit answers.
constexpr EGLint kPairedAttributes[] = {EGL_ALPHA_SIZE,   EGL_BLUE_SIZE,       EGL_GREEN_SIZE, EGL_RED_SIZE,
                                        EGL_SURFACE_TYPE, EGL_RENDERABLE_TYPE, EGL_DEPTH_SIZE, EGL_STENCIL_SIZE};

// An attribute that must be equal on both sides for a pairing.
struct ComparedAttribute {
    EGLint attribute;
    // Format for the mismatch log; it takes the built-in value first and the vendor's second.
    const char* line;
};
// Surface type and renderable type are requested but not compared here: they are bit masks, for
// which eglChooseConfig already ensures that the requested bits are present.
constexpr ComparedAttribute kCompared[] = {
    {EGL_RED_SIZE, "Native Red %d, Vendor Red %d"},       {EGL_GREEN_SIZE, "Native Green %d, Vendor Green %d"},
    {EGL_BLUE_SIZE, "Native Blue %d, Vendor Blue %d"},    {EGL_ALPHA_SIZE, "Native Alpha %d, Vendor Alpha %d"},
    {EGL_DEPTH_SIZE, "Native Depth %d, Vendor Depth %d"}, {EGL_STENCIL_SIZE, "Native Stencil %d, Vendor Stencil %d"},
};

// Checks the handle only, not whether the display is initialized, because eglInitialize and
// eglTerminate must also accept an uninitialized one. Callers that need an initialized display
// test that themselves.
EglDisplayContext* checkedDisplay(EGLDisplay dpy, const char* badDisplay)
{
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "%s", badDisplay);
        eglSetError(EGL_BAD_DISPLAY);
    }
    return display;
}

// Finds the kit config for built-in config index i; the entry is reset first.
void pairConfig(EglDisplayContext* display, int i, std::vector<EGLConfig>& candidates)
{
    const EglConfig& config = eglConfigs[i];
    const int id = i + 1;
    EglVendorConfigEntry& entry = display->vendorConfigMap[i];
    entry = {&config, false, nullptr};

    // Room for a name and a value for each of the eight attributes plus the closing EGL_NONE, 17
    // words in all.
    EGLint request[2 * (sizeof kPairedAttributes / sizeof kPairedAttributes[0]) + 1];
    int n = 0;
    for (EGLint attribute : kPairedAttributes) {
        EGLint value = eglConfigWord(config.attributes, attribute);
        // A config with the window bit, the pbuffer bit or both is requested as pbuffer only, so a
        // vendor config without window support can still be paired. Window plus pbuffer, 4 | 1 =
        // 5, becomes 1.
        if (attribute == EGL_SURFACE_TYPE && (value & (EGL_WINDOW_BIT | EGL_PBUFFER_BIT)) != 0)
            value = EGL_PBUFFER_BIT;
        request[n++] = attribute;
        request[n++] = value;
    }
    request[n] = EGL_NONE;

    // A config that names no client API has nothing for the vendor to render. Its entry stays
    // unavailable, and eglImplCreateContext then makes a context without a vendor one.
    if (eglConfigWord(config.attributes, EGL_RENDERABLE_TYPE) == 0)
        return;
    if (candidates.empty()) {
        logPrint(3, "No config to match our %d ( 0x%04x )", id, eglPeekError());
        return;
    }
    EGLint found = 0;
    const EGLBoolean chosen = eglVendorCall(nullptr, eglVendorTable.eglChooseConfig, display->vendorDisplay, request,
                                            candidates.data(), static_cast<EGLint>(candidates.size()), &found);
    if (!chosen || found <= 0) {
        logPrint(3, "No config to match our %d ( 0x%04x )", id, eglPeekError());
        return;
    }
    logPrint(3, "Found %d vendor config to match our %d", found, id);
    // Keeps the loop within the vector if the vendor reports more configs than the buffer holds.
    if (found > static_cast<EGLint>(candidates.size()))
        found = static_cast<EGLint>(candidates.size());
    // eglChooseConfig treats colour, depth and stencil sizes as minimums, so a request for 5-6-5
    // may be answered with 8-8-8 first. The loop therefore looks for the first candidate whose six
    // sizes are exactly equal.
    for (EGLint index = 0; index < found; ++index) {
        EGLint vendor[sizeof kCompared / sizeof kCompared[0]] = {};
        bool same = true;
        for (size_t k = 0; k < sizeof kCompared / sizeof kCompared[0]; ++k) {
            eglVendorCall(nullptr, eglVendorTable.eglGetConfigAttrib, display->vendorDisplay, candidates[index],
                          kCompared[k].attribute, &vendor[k]);
            // The vendor value is fetched before this test, so all six are filled in for the log
            // even after an early mismatch.
            same = same && vendor[k] == eglConfigWord(config.attributes, kCompared[k].attribute);
        }
        if (same) {
            logPrint(3, "Found native config 0x%08x (index %d) to match our %d", eglWordOf(candidates[index]), index,
                     id);
            entry.vendorConfigAvail = true;
            entry.vendorConfig = candidates[index];
            return;
        }
        logPrint(3, "Vendor config index %d doesn't match the native config colourspace", index);
        for (size_t k = 0; k < sizeof kCompared / sizeof kCompared[0]; ++k)
            logPrint(3, kCompared[k].line, eglConfigWord(config.attributes, kCompared[k].attribute), vendor[k]);
    }
}

} // namespace

// Has to run before any display lookup can succeed. It resets the record without freeing a config
// map, so it is meant for start-up and not for a display in use.
void eglSetUpDisplay()
{
    EglDisplayContext& display = eglDisplays[0];
    logPrint(0, "ZOL_LCD_NUM_DISPLAYS > 0");
    uint8_t id = 0;
    if (get_primary_display_id(-1, &id) != 0) {
        // The low byte stays 0 as the index into eglDisplays and the id goes into the next byte:
        // id 2 gives 0x36360200.
        display.handle = kEglDisplayHandleBase | static_cast<uint32_t>(id) << 8;
        display.displayId = id;
    } else {
        logPrint(0, "Primary display not found");
        display.handle = 0;
        display.displayId = kEglNoDisplayId;
    }
    display.initialized = 0;
    display.vendorDisplay = nullptr;
    display.vendorConfigMap = nullptr;
}

// The low byte of the handle selects the record and the whole word must then match.
EglDisplayContext* eglGetDisplayContextInt(EGLDisplay dpy)
{
    const uint32_t handle = eglWordOf(dpy);
    const uint32_t index = handle & 0xFF;
    if (index < kEglDisplayCount && eglDisplays[index].handle != 0 && handle == eglDisplays[index].handle &&
        reinterpret_cast<uintptr_t>(dpy) == handle)
        return &eglDisplays[index];
    logPrint(0, "eglGetDisplayContextInt: Failed lookup '%d < %d && 0x%08x == 0x%08x'", index, kEglDisplayCount,
             eglDisplays[0].handle, handle);
    return nullptr;
}

EGLDisplay eglImplGetDisplay(EGLNativeDisplayType displayId)
{
    eglSetError(EGL_SUCCESS);
    logPrint(3, "EGL Configs: %s", "Native, OpenVG, OpenGL ES2");
    uint8_t id = static_cast<uint8_t>(displayId & 0xFF);
    // Id 255 asks for the primary display. If none is found the id stays 255 and the checks below
    // decide.
    if (id == kEglNoDisplayId) {
        uint8_t primary = kEglNoDisplayId;
        if (get_primary_display_id(-1, &primary) != 0)
            id = primary;
    }
    EglDisplayContext& display = eglDisplays[0];
    // The handle needs its own test: without a primary display the record's displayId is also 255
    // and would equal an unresolved request.
    if (display.handle == 0 || id != display.displayId) {
        logPrint(0, "No display found for display_id %d", id);
        return EGL_NO_DISPLAY;
    }
    logPrint(3, "Found 0x%08x for display_id %d", display.handle, id);
    // The vendor display is fetched again on each call until eglInitialize succeeds, which also
    // replaces the one that eglTerminate cleared. Once initialized it stays fixed.
    if (!display.initialized) {
        EGLDisplay vendor =
            eglVendorCall("Vndr eglGetDisplay", eglVendorTable.eglGetDisplay, static_cast<EGLNativeDisplayType>(id));
        display.vendorDisplay = vendor;
        if (vendor == nullptr)
            return EGL_NO_DISPLAY;
    }
    return eglDisplayOf(display.handle);
}

// Version 1.4 is stored before anything else, so a repeated call on an initialized display still
// reports it and returns without touching the vendor or the map.
EGLBoolean eglImplInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = checkedDisplay(dpy, "eglInitialize : bad display");
    if (display == nullptr)
        return EGL_FALSE;
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 4;
    if (display->initialized)
        return EGL_TRUE;
    // The map must exist before the vendor is initialized, because qceglInitializeWrap writes the
    // pairings into it.
    display->vendorConfigMap =
        static_cast<EglVendorConfigEntry*>(kdMalloc(kEglConfigCount * sizeof(EglVendorConfigEntry)));
    if (display->vendorConfigMap == nullptr) {
        eglSetError(EGL_BAD_ALLOC);
        return EGL_FALSE;
    }
    logPrint(3, "Initializing Config Map");
    for (int i = 0; i < kEglConfigCount; ++i)
        display->vendorConfigMap[i] = {&eglConfigs[i], false, nullptr};
    logPrint(3, "Vndr eglInitialize");
    // Passes the layer's handle rather than vendorDisplay, as qceglInitializeWrap looks up the
    // record itself.
    const EGLBoolean result = eglVendorTable.eglInitialize(dpy, major, minor);
    if (result == EGL_TRUE) {
        display->initialized = 1;
    } else {
        // Freed on failure so that the map exists only while the display is initialized and the
        // next attempt can allocate a new one.
        kdFree(display->vendorConfigMap);
        display->vendorConfigMap = nullptr;
    }
    return result;
}

// Initializes the kit, then pairs each built-in config. It expects vendorConfigMap to be allocated
// already, as eglImplInitialize does.
EGLBoolean qceglInitializeWrap(EGLDisplay dpy, EGLint* major, EGLint* minor)
{
    EglDisplayContext* display = checkedDisplay(dpy, "qceglInitializeWrap : bad display");
    if (display == nullptr)
        return EGL_FALSE;
    const EGLBoolean initialized = eglVendorCall(nullptr, qceglInitialize, display->vendorDisplay, major, minor);
    // The pairing calls below may change the error, so the one from initialization is kept and put
    // back afterwards.
    const EGLint kitError = eglPeekError();
    EGLint total = 0;
    // A null list of size 0 asks only for the number of configs, which sizes the buffer that all
    // the pairings reuse.
    eglVendorCall(nullptr, eglVendorTable.eglGetConfigs, display->vendorDisplay, nullptr, 0, &total);
    logPrint(3, "Vendor has %d configs total", total);
    std::vector<EGLConfig> candidates(total > 0 ? static_cast<size_t>(total) : 0);
    for (int i = 0; i < kEglConfigCount; ++i)
        pairConfig(display, i, candidates);
    candidates.clear();
    eglSetError(kitError);
    if (initialized == EGL_TRUE && eglInitExtension() != 1) {
        eglSetError(EGL_NOT_INITIALIZED);
        logPrint(0, "eglInitExtension QC failed");
        return EGL_FALSE;
    }
    return initialized;
}

// Succeeds without doing anything on a display that is not initialized. If the vendor refuses, the
// display stays initialized and keeps its map.
EGLBoolean eglImplTerminate(EGLDisplay dpy)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = checkedDisplay(dpy, "eglTerminate : bad display");
    if (display == nullptr)
        return EGL_FALSE;
    if (!display->initialized)
        return EGL_TRUE;
    const EGLBoolean result = eglVendorCall("Vndr eglTerminate", eglVendorTable.eglTerminate, display->vendorDisplay);
    if (result == EGL_TRUE) {
        display->initialized = 0;
        display->vendorDisplay = nullptr;
        kdFree(display->vendorConfigMap);
        display->vendorConfigMap = nullptr;
    }
    return result;
}

const char* eglImplQueryString(EGLDisplay dpy, EGLint name)
{
    EglDisplayContext* display = checkedDisplay(dpy, "eglQueryString : bad display");
    if (display == nullptr)
        return nullptr;
    if (!display->initialized) {
        logPrint(0, "eglQueryString : display not initialized");
        eglSetError(EGL_NOT_INITIALIZED);
        return nullptr;
    }
    return eglVendorCall("eglQueryString", eglVendorTable.eglQueryString, display->vendorDisplay, name);
}

EGLBoolean eglImplSwapInterval(EGLDisplay dpy, EGLint interval)
{
    eglSetError(EGL_SUCCESS);
    EglDisplayContext* display = checkedDisplay(dpy, "eglSwapInterval : bad display");
    if (display == nullptr)
        return EGL_FALSE;
    // Keeps the vendor from being called with the null vendorDisplay that eglTerminate leaves
    // behind.
    if (!display->initialized) {
        logPrint(0, "eglSwapInterval : display not initialized");
        eglSetError(EGL_NOT_INITIALIZED);
        return EGL_FALSE;
    }
    const EGLBoolean result =
        eglVendorCall("Vndr eglSwapInterval", eglVendorTable.eglSwapInterval, display->vendorDisplay, interval);
    logPrint(3, "Vndr eglSwapInterval rc=%x interval=%d", result, interval);
    return result;
}
