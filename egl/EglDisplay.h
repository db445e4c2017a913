// The layer's one display and the pairing of its configs with the kit's.
#pragma once

#include "gfxapi/EglTypes.h"

#include <cstdint>

inline constexpr uint32_t kEglDisplayHandleBase = 0x36360000;
inline constexpr int kEglDisplayCount = 1;
inline constexpr uint8_t kEglNoDisplayId = 255;

struct EglConfig;

// One entry per built-in config: the kit's config that renders it, if any.
struct EglVendorConfigEntry {
    const EglConfig* nativeConfig;
    bool vendorConfigAvail;
    EGLConfig vendorConfig;
};

struct EglDisplayContext {
    uint32_t handle;
    uint8_t displayId;
    int initialized;
    EGLDisplay vendorDisplay;
    // 12 entries from eglInitialize to eglTerminate; null otherwise.
    EglVendorConfigEntry* vendorConfigMap;
};

extern EglDisplayContext eglDisplays[kEglDisplayCount];

// The record of a display handle, or null after a level-0 line.
EglDisplayContext* eglGetDisplayContextInt(EGLDisplay dpy);

// Step 6 of the start-up: the primary display.
void eglSetUpDisplay();

inline EGLDisplay eglDisplayOf(uint32_t handle)
{
    return reinterpret_cast<EGLDisplay>(static_cast<uintptr_t>(handle));
}

inline uint32_t eglWordOf(const void* handle)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}
