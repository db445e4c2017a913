// What the kit's sources share: its display, its process state under the
// kit's lock, and its per-thread error and API in OS-layer thread storage.
#pragma once

#include "gfxapi/EglTypes.h"

#include "platform/GraphicsDeviceCommands.h"

namespace gpukit {

struct KitState {
    bool initialized = false;
    EGLint swapInterval = 1;
    GraphicsMemoryDescriptor commandBuffer{};
    uint32_t lastTimestamp = 0;
};

// The state; written only under the kit's lock (startDevice, stopDevice,
// submit), read by the calling thread of the kit's own serialised calls.
KitState& state();

EGLDisplay kitDisplay();
bool isKitDisplay(EGLDisplay dpy);
// The display checks of every call that takes one: false with the error set.
bool displayReady(EGLDisplay dpy);

void setError(EGLint error);
// Answers the thread's error and resets it to EGL_SUCCESS.
EGLint takeError();
// Sets the error and answers EGL_FALSE.
EGLBoolean fail(EGLint error);

void setApi(EGLenum api);
EGLenum api();

// Enters the driver, starts the 3D core and allocates the command buffer;
// true when the kit is initialised afterwards (also when it already was).
bool startDevice();
void stopDevice();
// Submits the command buffer once; false when not initialised or refused.
bool submit();

} // namespace gpukit
