// The kit roads of eglSwapBuffers and the release callback of kit surfaces.
//
// The synchronous road swaps in the kit with the swap mode held, takes the
// kit's new front and back buffers into the record and posts the front
// buffer to the window itself; the post-swap step's callback then lets the
// kit release the buffer shown before. The asynchronous road leaves the
// showing to the kit.
#include "EglDisplay.h"
#include "EglState.h"
#include "EglSurface.h"
#include "EglSwap.h"

#include "gpukit/QcEgl.h"
#include "kd/Kd.h"
#include "util/Log.h"

#include <cstring>

namespace {

class SurfaceLock {
public:
    SurfaceLock() { kdThreadMutexLock(eglLayer.eglSurfaceLock); }
    ~SurfaceLock() { unlock(); }
    void unlock()
    {
        if (m_held)
            kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
        m_held = false;
    }
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;

private:
    bool m_held = true;
};

constexpr uint32_t kPixelTestColour32 = 0xFF00;
constexpr uint32_t kPixelTestColour16 = 0x07E0;
// Rows the pixel test leaves out, half at the top and half at the bottom.
constexpr uint32_t kPixelTestMargin = 10;

// The diagnostic pixel test: the middle column of a frame drawn in pure
// green, counted where it is not.
void pixelTest(const BitMap& front)
{
    if (front.pixels == nullptr || front.height <= kPixelTestMargin || front.width == 0)
        return;
    const uint32_t x = front.width / 2u;
    const auto* bytes = static_cast<const unsigned char*>(front.pixels);
    int wrong = 0;
    if (front.stride == 4u * front.width) {
        for (uint32_t y = kPixelTestMargin / 2; y < front.height - kPixelTestMargin / 2; ++y) {
            uint32_t value;
            std::memcpy(&value, bytes + size_t{y} * front.stride + 4u * x, 4);
            wrong += (value & 0xFFFFFFu) != kPixelTestColour32 ? 1 : 0;
        }
        if (wrong > 0)
            logPrint(0, "qceglVerifyPixelTest failed: found %d pixel(s) with 0x%08x colour", wrong, kPixelTestColour32);
    } else if (front.stride == 2u * front.width) {
        for (uint32_t y = kPixelTestMargin / 2; y < front.height - kPixelTestMargin / 2; ++y) {
            uint16_t value;
            std::memcpy(&value, bytes + size_t{y} * front.stride + 2u * x, 2);
            wrong += value != kPixelTestColour16 ? 1 : 0;
        }
        if (wrong > 0)
            logPrint(0, "qceglVerifyPixelTest16 failed: found %d pixel(s) with 0x%08x colour", wrong,
                     kPixelTestColour16);
    }
}

void takeBuffer(BitMap& bitmap, const QcEglBufferRecord& buffer)
{
    bitmap.pixels = buffer.pixels;
    bitmap.width = static_cast<uint16_t>(buffer.width);
    bitmap.height = static_cast<uint16_t>(buffer.height);
    bitmap.stride = buffer.stride;
}

EGLBoolean failSync(SurfaceLock& lock)
{
    lock.unlock();
    eglSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
}

} // namespace

EGLBoolean qceglSwapBuffersSynchronous(EGLDisplay dpy, EGLSurface record)
{
    auto* s = static_cast<EglSurface*>(record);
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "qceglSwapBuffersSynchronous : bad display");
        eglSetError(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    if (s->surfaceType != kSurfaceWindow)
        return EGL_TRUE;
    EGLDisplay vd = display->vendorDisplay;
    EGLSurface vs = s->vendorSurface;
    logPrint(3, "qceglSwapBuffersSynchronous: surface=0x%08x v0x%08x", eglWordOf(s), eglWordOf(vs));
    SurfaceLock lock;
    if (qceglSurfaceAttrib(vd, vs, kQcEglSwapModeAttribute, kQcEglSwapHeld) != EGL_TRUE) {
        logPrint(0, "qceglSwapBuffersSynchronous: qceglSurfaceAttrib failed!");
        return failSync(lock);
    }
    if (qceglSwapBuffers(vd, vs) == EGL_FALSE) {
        logPrint(0, "qceglSwapBuffersSynchronous: qceglSwapBuffers failed!");
        return failSync(lock);
    }
    EGLint info = 0;
    if (qceglQuerySurface(vd, vs, kQcEglBufferInfoAttribute, &info) != EGL_TRUE) {
        logPrint(0, "qceglSwapBuffersSynchronous: qceglQuerySurface failed, rc=0x%08x", qceglGetError());
        return failSync(lock);
    }
    // A resize gives the record a new kit surface with its own handle: the
    // release callback must name the buffers of the surface that swapped.
    s->kitSurfaceInfo = static_cast<uint32_t>(info);
    QcEglBufferRecord buffer{};
    int rc = OEMegl_getFrontBufferPointer(s->kitSurfaceInfo, &buffer);
    if (rc != 0) {
        logPrint(0, "qceglSwapBuffersSynchronous: OEMegl_getFrontBufferPointer failed, rc=0x%08x", rc);
        return failSync(lock);
    }
    takeBuffer(s->frontBuffer.bitmap, buffer);
    if (pixelTestEnabled)
        pixelTest(s->frontBuffer.bitmap);
    rc = OEMegl_getBackBufferPointer(s->kitSurfaceInfo, &buffer);
    if (rc != 0) {
        logPrint(0, "qceglSwapBuffersSynchronous: OEMegl_getBackBufferPointer failed, rc=0x%08x", rc);
        s->backBuffer.bitmap.pixels = nullptr;
        return failSync(lock);
    }
    takeBuffer(s->backBuffer.bitmap, buffer);
    if (qceglSurfaceAttrib(vd, vs, kQcEglSwapModeAttribute, kQcEglSwapReleased) != EGL_TRUE) {
        logPrint(0, "qceglSwapBuffersSynchronous: qceglSurfaceAttrib failed, rc=0x%08x", qceglGetError());
        return failSync(lock);
    }
    if (!s->suspended) {
        const int result = eglIntSwapBuffers(s, 0, syncSwapCopyBack);
        if (result == kSwapNoFrontDepth || result == kSwapNoBackDepth) {
            lock.unlock();
            kdFatal(result == kSwapNoFrontDepth ? "qceglSwapBuffersSynchronous: No bit depth for EGL front buffer"
                                                : "qceglSwapBuffersSynchronous: No bit depth for EGL back buffer");
        }
        // A frame the window never received is a failed swap.
        if (result == kSwapPostFailed) {
            lock.unlock();
            eglSetError(EGL_BAD_NATIVE_WINDOW);
            return EGL_FALSE;
        }
        if (result != kSwapDone)
            logPrint(0, "qceglSwapBuffersSynchronous: unhandled eglIntSwapBuffers() result");
    }
    lock.unlock();
    logPrint(3, "qceglSwapBuffersSynchronous: window=0x%x buf=0x%x surface=0x%08x v0x%08x done",
             eglWordOf(s->nativeWindow), eglWordOf(s->frontBuffer.bitmap.pixels), eglWordOf(s), eglWordOf(vs));
    eglSetError(EGL_SUCCESS);
    return EGL_TRUE;
}

EGLBoolean qceglSwapBuffersAsynchronous(EGLDisplay dpy, EGLSurface record)
{
    auto* s = static_cast<EglSurface*>(record);
    if (syncSwapEnabled || s->suspended)
        return qceglSwapBuffersSynchronous(dpy, record);
    EglDisplayContext* display = eglGetDisplayContextInt(dpy);
    if (display == nullptr) {
        logPrint(0, "qceglSwapBuffersAsynchronous: bad display");
        eglSetError(EGL_BAD_DISPLAY);
        return EGL_FALSE;
    }
    if (s->surfaceType == kSurfaceWindow) {
        logPrint(3, "qceglSwapBuffersAsynchronous: surface=0x%08x v0x%08x", eglWordOf(s), eglWordOf(s->vendorSurface));
        SurfaceLock lock;
        if (qceglSwapBuffers(display->vendorDisplay, s->vendorSurface) == EGL_FALSE) {
            logPrint(0, "qceglSwapBuffersAsynchronous: qceglSwapBuffers failed!");
            lock.unlock();
            eglSetErrorFromVendor();
            return EGL_FALSE;
        }
        lock.unlock();
        logPrint(3, "qceglSwapBuffersAsynchronous: window=0x%x buf=0x%x surface=0x%08x v0x%08x done",
                 eglWordOf(s->nativeWindow), eglWordOf(s->frontBuffer.bitmap.pixels), eglWordOf(s),
                 eglWordOf(s->vendorSurface));
    }
    eglSetError(EGL_SUCCESS);
    return EGL_TRUE;
}

void qceglReleaseSurfaceBufferWrap(EglSurface* s, int flag)
{
    if (s->nativeRenderable)
        return;
    if ((flag || syncSwapEnabled) && s->kitSurfaceInfo != 0)
        OEMegl_updateBuffers(s->kitSurfaceInfo);
    BitMap& temp = s->tempFrontBuffer.bitmap;
    if (temp.pixels != nullptr) {
        // The start-up front buffer is shown no more; a record still naming
        // it must not keep a freed address.
        if (s->frontBuffer.bitmap.pixels == temp.pixels)
            s->frontBuffer.bitmap.pixels = nullptr;
        kdThreadMutexLock(eglLayer.eglSurfaceLock);
        eglIntFreeBuffer(&temp, s->guardCookies);
        s->tempFrontBuffer = EglBufferRecord{};
        kdThreadMutexUnlock(eglLayer.eglSurfaceLock);
    }
}
