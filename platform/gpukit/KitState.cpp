/*
 * Brings the graphics device up and down, submits the kit's fixed command buffer, and keeps each
 * thread's EGL error and API choice. Shared state sits in one lazily built record; startDevice,
 * stopDevice and submit hold its mutex throughout, so a submission cannot overlap a stop. submit
 * fails unless the device has been started and not stopped since.
 */
#include "KitState.h"

#include "eglport/GraphicsOs.h"
#include "eglport/KernelInterface.h"

#include <unistd.h>

namespace gpukit {

namespace {

constexpr uint32_t k3dCore = 0;
constexpr uint32_t kCommandBufferBytes = 4096;
// A type-3 no-operation packet: the whole of the kit's command stream.
constexpr uint32_t kNopPacket = 0xC0001000;

struct KitGlobals {
    GraphicsOsMutex* lock;
    int32_t errorKey;
    int32_t apiKey;
    KitState state;
    int displayRecord = 0;
};

// Built on first use; C++ runs the initialiser once even when threads race here, so the mutex and
// both slots exist before use.
KitGlobals& globals()
{
    static KitGlobals kit = [] {
        KitGlobals made{};
        made.lock = graphics_os_mutex_create();
        made.errorKey = graphics_os_tls_alloc();
        made.apiKey = graphics_os_tls_alloc();
        return made;
    }();
    return kit;
}

class KitLock {
public:
    KitLock() { graphics_os_mutex_lock(globals().lock); }
    ~KitLock() { graphics_os_mutex_unlock(globals().lock); }
    KitLock(const KitLock&) = delete;
    KitLock& operator=(const KitLock&) = delete;
};

void* asWord(uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

} // namespace

KitState& state()
{
    return globals().state;
}

// The record's address serves as the handle; its value is not read here.
EGLDisplay kitDisplay()
{
    return &globals().displayRecord;
}

bool isKitDisplay(EGLDisplay dpy)
{
    return dpy != nullptr && dpy == kitDisplay();
}

void setError(EGLint error)
{
    graphics_os_tls_write(globals().errorKey, asWord(static_cast<uint32_t>(error)));
}

// Reading resets the calling thread's error, so a second call in a row gives EGL_SUCCESS, as does
// a slot still holding zero.
EGLint takeError()
{
    const auto stored = static_cast<EGLint>(reinterpret_cast<uintptr_t>(graphics_os_tls_read(globals().errorKey)));
    setError(EGL_SUCCESS);
    return stored == 0 ? EGL_SUCCESS : stored;
}

EGLBoolean fail(EGLint error)
{
    setError(error);
    return EGL_FALSE;
}

void setApi(EGLenum value)
{
    graphics_os_tls_write(globals().apiKey, asWord(value));
}

EGLenum api()
{
    const auto stored = static_cast<EGLenum>(reinterpret_cast<uintptr_t>(graphics_os_tls_read(globals().apiKey)));
    return stored == 0 ? EGL_OPENGL_ES_API : stored;
}

// Starts are not counted: after two starts, one stopDevice shuts the device down. A failed step
// undoes the earlier ones in reverse order and leaves initialized false.
bool startDevice()
{
    KitLock lock;
    KitState& kit = state();
    if (kit.initialized)
        return true;
    unsigned char handle[kHandleObjectBytes];
    if (do_ioctl_kgsl_driver_enter(static_cast<uint32_t>(getpid()), handle) != 0)
        return false;
    if (ioctl_kgsl_device_start(k3dCore, 0) != 0) {
        ioctl_kgsl_driver_exit();
        return false;
    }
    if (ioctl_kgsl_sharedmem_alloc(k3dCore, 0, kCommandBufferBytes, &kit.commandBuffer) != 0 ||
        ioctl_kgsl_sharedmem_write(&kit.commandBuffer, &kNopPacket, 0, sizeof kNopPacket) != 0) {
        // Either call may have failed; a nonzero size is taken to mean the allocation succeeded
        // and must be freed.
        if (kit.commandBuffer.size != 0)
            ioctl_kgsl_sharedmem_free(k3dCore, &kit.commandBuffer);
        kit.commandBuffer = {};
        ioctl_kgsl_device_stop(k3dCore);
        ioctl_kgsl_driver_exit();
        return false;
    }
    kit.initialized = true;
    return true;
}

void stopDevice()
{
    KitLock lock;
    KitState& kit = state();
    if (!kit.initialized)
        return;
    ioctl_kgsl_sharedmem_free(k3dCore, &kit.commandBuffer);
    kit.commandBuffer = {};
    ioctl_kgsl_device_stop(k3dCore);
    ioctl_kgsl_driver_exit();
    kit.initialized = false;
}

bool submit()
{
    KitLock lock;
    KitState& kit = state();
    if (!kit.initialized)
        return false;
    const uint32_t ib[3] = {kit.commandBuffer.gpuAddress, 1, 0};
    uint32_t timestamp = 0;
    if (ioctl_kgsl_cmdstream_issueibcmds(k3dCore, 0, ib, 1, &timestamp, 0) != 0)
        return false;
    // A failed submission returns earlier and keeps the previous timestamp.
    kit.lastTimestamp = timestamp;
    return true;
}

} // namespace gpukit
