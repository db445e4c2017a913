// The layer's process-wide state and the per-thread EGL values.
//
// Set up once by eglInitZol, which must have returned before other threads
// use EGL; nothing here is locked. The thread's error, client API and
// current context live in kd thread storage: a thread that has never called
// an EGL operation reads 0 for its API and context and EGL_SUCCESS for its
// error.
#pragma once

#include "gfxapi/EglTypes.h"
#include "kd/Kd.h"

#include <cstdint>

struct EglSurface;

// What the layer asks of the kit's surfaces.
struct EglVendorCaps {
    int UsesTempFrontBuffer;
    int CanResizeSurfaceBuffers;
    // Run by every post-swap step with the surface and the step's flag.
    void (*releaseBufferCallback)(EglSurface* surface, int flag);
    // Whether a surface of this kind needs a back buffer of the kit's own.
    int (*needsDriverBackBuffer)(int type, int width, int height, int format);
};

struct EglLayerState {
    int eglInitialized;
    KDThreadMutex* eglSurfaceLock;
    KDThreadMutex* eglContextLock;
    KDThreadStorageKeyKHR eglErrorKey;
    KDThreadStorageKeyKHR eglApiKey;
    KDThreadStorageKeyKHR eglContextKey;
    void* frontPbuffer;
    void* frontPbufferContext;
    EglVendorCaps caps;
};

extern EglLayerState eglLayer;

void eglSetError(EGLint error);
EGLenum eglThreadApi();
void eglSetThreadApi(EGLenum api);
uint32_t eglThreadContext();
void eglSetThreadContext(uint32_t context);

void eglInitVendorCaps();

// Step 5 of the start-up: ends the process through kdFatal when the config
// at index i does not carry the id i + 1.
struct EglConfig;
void eglCheckConfigIds(const EglConfig* configs, int count);

// The KHR extension table; 1 when installed.
int eglInitExtension();
void eglResetKhrTableForTesting();

// Back to the state at load (tests of the start-up use it).
void eglResetLayerForTesting();

void logVendorLine(const char* line);
void eglSetErrorFromVendor();

// A vendor call: its line (if any) at level 3, the slot, then the kit's
// error as the thread's error.
template <typename Slot, typename... Arguments>
auto eglVendorCall(const char* line, Slot slot, Arguments... arguments)
{
    if (line != nullptr)
        logVendorLine(line);
    auto result = slot(arguments...);
    eglSetErrorFromVendor();
    return result;
}
