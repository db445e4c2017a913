/*
 * Keeps the layer's shared state and each thread's error, API and context words, and implements
 * the small EGL calls that work on them. The words live in thread storage under keys held in
 * eglLayer, while the locks, capabilities and init flag are common to all threads. eglInitZol has
 * to run first: until it maps the keys, reads give zero and writes are dropped. The bind, query,
 * release and wait calls clear the thread's error on entry, and some then pass on to the vendor
 * table.
 */
#include "EglState.h"
#include "EglImpl.h"

#include "EglConfigs.h"
#include "EglDisplay.h"
#include "EglSwap.h"
#include "EglTracker.h"
#include "EglVendorTable.h"

#include "egl/Egl.h"
#include "egl/Gles.h"
#include "util/Log.h"

EglLayerState eglLayer{};

namespace {

void* asWord(uint32_t value)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

uint32_t threadWord(KDThreadStorageKeyKHR key)
{
    // A zero key means storage is not mapped yet, and reads the same as a word that was not set.
    return key == 0 ? 0 : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kdGetThreadStorageKHR(key)));
}

void setThreadWord(KDThreadStorageKeyKHR key, uint32_t value)
{
    if (key != 0)
        kdSetThreadStorageKHR(key, asWord(value));
}

int noDriverBackBuffer(int, int, int, int)
{
    return 0;
}

} // namespace

void eglSetError(EGLint error)
{
    setThreadWord(eglLayer.eglErrorKey, static_cast<uint32_t>(error));
}

// Copies the kit's error into the thread's own word, where eglPeekError and eglImplGetError look
// for it.
void eglSetErrorFromVendor()
{
    eglSetError(eglVendorTable.eglGetError());
}

void logVendorLine(const char* line)
{
    logPrint(3, "%s", line);
}

EGLenum eglThreadApi()
{
    return threadWord(eglLayer.eglApiKey);
}

void eglSetThreadApi(EGLenum api)
{
    setThreadWord(eglLayer.eglApiKey, api);
}

uint32_t eglThreadContext()
{
    return threadWord(eglLayer.eglContextKey);
}

void eglSetThreadContext(uint32_t context)
{
    setThreadWord(eglLayer.eglContextKey, context);
}

void eglInitVendorCaps()
{
    eglLayer.caps.UsesTempFrontBuffer = 1;
    eglLayer.caps.CanResizeSurfaceBuffers = 1;
    eglLayer.caps.releaseBufferCallback = qceglReleaseSurfaceBufferWrap;
    eglLayer.caps.needsDriverBackBuffer = noDriverBackBuffer;
}

// Returns the layer to its state before eglInitZol, so the next call initializes again. Locks and
// keys are released before eglLayer is zeroed, and the config map before the display is, because
// those structs hold the handles needed to release them.
void eglResetLayerForTesting()
{
    eglUninstallVendorTableForTesting();
    eglResetKhrTableForTesting();
    if (eglLayer.eglInitialized) {
        kdThreadMutexFree(eglLayer.eglSurfaceLock);
        kdThreadMutexFree(eglLayer.eglContextLock);
        kdUnmapThreadStorageKHR(eglLayer.eglErrorKey);
        kdUnmapThreadStorageKHR(eglLayer.eglApiKey);
        kdUnmapThreadStorageKHR(eglLayer.eglContextKey);
    }
    eglLayer = {};
    EglDisplayContext& display = eglDisplays[0];
    kdFree(display.vendorConfigMap);
    display = {};
}

// Reading the error resets it, so a second call gives EGL_SUCCESS. A stored zero, as on a thread
// that has set no error, is also reported as EGL_SUCCESS, which is itself a nonzero value.
EGLint eglImplGetError()
{
    const uint32_t stored = threadWord(eglLayer.eglErrorKey);
    eglSetError(EGL_SUCCESS);
    return stored == 0 ? EGL_SUCCESS : static_cast<EGLint>(stored);
}

// Reads the error without resetting it, so logging it does not hide it from the application.
extern "C" EGLint eglPeekError()
{
    const uint32_t stored = threadWord(eglLayer.eglErrorKey);
    return stored == 0 ? EGL_SUCCESS : static_cast<EGLint>(stored);
}

extern "C" void eglInitZol()
{
    logPrint(3, "eglInitZol");
    if (!eglLayer.eglInitialized) {
        if (trackerEnabled)
            eglClearTrackerDB();
        eglLayer.eglSurfaceLock = kdThreadMutexCreate(nullptr);
        eglLayer.eglContextLock = kdThreadMutexCreate(nullptr);
        // The keys must be mapped before the API and context words are set, or those writes would
        // be dropped. They reach the calling thread alone; other threads start from zero words.
        eglLayer.eglErrorKey = kdMapThreadStorageKHR(&eglLayer.eglErrorKey);
        eglLayer.eglApiKey = kdMapThreadStorageKHR(&eglLayer.eglApiKey);
        eglLayer.eglContextKey = kdMapThreadStorageKHR(&eglLayer.eglContextKey);
        eglSetThreadApi(EGL_OPENGL_API);
        eglSetThreadContext(0);
        eglLayer.frontPbuffer = nullptr;
        eglLayer.frontPbufferContext = nullptr;
        eglCheckConfigIds(eglConfigs, kEglConfigCount);
        eglSetUpDisplay();
        logPrint(3, "initializing the 3d pipeline");
        eglLayer.eglInitialized = 1;
        logPrint(3, "Initializing Vendor Caps...");
        eglInitVendorCaps();
        initGlDispatch();
        logPrint(3, "EGL STATE");
        logPrint(3, "---------");
        logPrint(3, "UsesTempFrontBuffer = %c", eglLayer.caps.UsesTempFrontBuffer ? 'Y' : 'N');
        logPrint(3, "CanResizeSurfaceBuffers = %c", eglLayer.caps.CanResizeSurfaceBuffers ? 'Y' : 'N');
    }
    // Outside the one-time block, so this runs on every call, even when the layer is already
    // initialized.
    eglInstallVendorTable();
}

EGLBoolean eglImplBindAPI(EGLenum api)
{
    eglSetError(EGL_SUCCESS);
    // The three API values are consecutive, 0x30A0 to 0x30A2, so a range check covers them. A
    // value outside it leaves the thread's API unchanged.
    if (api < EGL_OPENGL_ES_API || api > EGL_OPENGL_API) {
        logPrint(0, "Setting EGL current API to unsupported 0x%04x", api);
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    logPrint(3, "Setting EGL current API to 0x%04x", api);
    eglSetThreadApi(api);
    // Desktop OpenGL is recorded here and not passed to the kit. For the other APIs the thread's
    // word is already set when the kit is asked, and it stays set if the kit refuses.
    if (api == EGL_OPENGL_API)
        return EGL_TRUE;
    return eglVendorCall(nullptr, eglVendorTable.eglBindAPI, api);
}

EGLenum eglImplQueryAPI()
{
    eglSetError(EGL_SUCCESS);
    return eglThreadApi();
}

// Puts the thread back to the API and context that eglInitZol gives its caller, before the kit
// releases its own part.
extern "C" EGLBoolean eglReleaseThread()
{
    eglSetError(EGL_SUCCESS);
    eglSetThreadApi(EGL_OPENGL_API);
    eglSetThreadContext(0);
    return eglVendorCall("Vndr eglReleaseThread", eglVendorTable.eglReleaseThread);
}

extern "C" EGLBoolean eglWaitClient()
{
    eglSetError(EGL_SUCCESS);
    return eglVendorCall("Vndr eglWaitClient", eglVendorTable.eglWaitClient);
}

extern "C" EGLBoolean eglWaitGL()
{
    eglSetError(EGL_SUCCESS);
    return eglVendorCall("Vndr eglWaitGL", eglVendorTable.eglWaitGL);
}

// The core native engine is the one accepted value. It succeeds at once, with no wait and no call
// to the kit.
EGLBoolean eglImplWaitNative(EGLint engine)
{
    eglSetError(EGL_SUCCESS);
    if (engine != EGL_CORE_NATIVE_ENGINE) {
        eglSetError(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}
