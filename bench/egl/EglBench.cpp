// The EGL layer's copy-back step of a preserved 1920x1080 32-bit swap (the
// whole surface dirty) against pixman_blt of the same rectangle, and a
// traced-off OpenGL ES call through its wrapper and the dispatch thunk
// against a direct call of the kit's entry. Prints
// "ratio copyback_vs_pixman: X" and "ratio gl_dispatch_vs_direct: X" (our
// time over the reference's, same run) and the absolute figures.
#include "EglSwap.h"

#include "egl/Egl.h"
#include "egl/Gles.h"
#include "gpukit/KitCalls.h"
#include "gpukit/KitEntries.h"
#include "platform/BitmapType.h"
#include "platform/GraphicsDevice.h"

#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

constexpr uint16_t kWidth = 1920;
constexpr uint16_t kHeight = 1080;

// The best of several batches, in microseconds per call.
double timeOf(const std::function<void()>& call)
{
    using Clock = std::chrono::steady_clock;
    call();
    double best = 1e30;
    for (int batch = 0; batch < 7; ++batch) {
        int calls = 0;
        const auto start = Clock::now();
        auto now = start;
        do {
            call();
            ++calls;
            now = Clock::now();
        } while (now - start < std::chrono::milliseconds(40));
        best = std::min(best, std::chrono::duration<double, std::micro>(now - start).count() / calls);
    }
    return best;
}

void setBuffer(BitMap& bitmap, std::vector<uint32_t>& pixels)
{
    bitmap.bType = kBitmapTypeArgb8888Premultiplied;
    bitmap.width = kWidth;
    bitmap.height = kHeight;
    bitmap.stride = kWidth * 4;
    bitmap.pixels = pixels.data();
}

// Calls per batch of the dispatch timing; the kit's entry records every
// call, so each batch clears the record on both sides alike.
constexpr int kGlCalls = 1000;

// A current OpenGL ES 1.x context of the kit on a pbuffer, under a fresh
// platform root; false after a line naming the step that failed.
bool currentGlContext()
{
    auto failed = [](const char* step) {
        std::fprintf(stderr, "%s failed: EGL error 0x%04x\n", step, eglGetError());
        return false;
    };
    eglInitZol();
    EGLDisplay display = eglGetDisplay(255);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE)
        return failed("eglInitialize");
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE)
        return failed("eglBindAPI");
    EGLConfig config = reinterpret_cast<EGLConfig>(5); // RGB565, OpenGL ES 1.x
    const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, size);
    if (surface == EGL_NO_SURFACE)
        return failed("eglCreatePbufferSurface");
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT)
        return failed("eglCreateContext");
    if (eglMakeCurrent(display, surface, surface, context) != EGL_TRUE)
        return failed("eglMakeCurrent");
    return eglGetCurrentApiIndex() == 1;
}

int glDispatch()
{
    char root[] = "/tmp/egl-bench-XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    setenv("KAVRO_PLATFORM_ROOT", root, 1);
    if (!createGraphicsDevice() || !currentGlContext()) {
        std::fprintf(stderr, "the EGL layer could not make an OpenGL ES context current\n");
        std::filesystem::remove_all(root);
        return 1;
    }
    const double wrapped = timeOf([] {
        for (int i = 0; i < kGlCalls; ++i)
            glLineWidth(1.0f);
        gpukitClearCalls();
    });
    const double direct = timeOf([] {
        for (int i = 0; i < kGlCalls; ++i)
            qcgl1_glLineWidth(1.0f);
        gpukitClearCalls();
    });
    std::filesystem::remove_all(root);
    std::printf("glLineWidth through wrapper and thunk: %.1f ns\n", wrapped * 1000.0 / kGlCalls);
    std::printf("glLineWidth of the kit: %.1f ns\n", direct * 1000.0 / kGlCalls);
    std::printf("ratio gl_dispatch_vs_direct: %.3f\n", wrapped / direct);
    return 0;
}

} // namespace

int main()
{
    std::vector<uint32_t> front(size_t{kWidth} * kHeight), back(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < front.size(); ++i)
        front[i] = static_cast<uint32_t>(i * 2654435761u);

    EglSurface surface;
    std::memset(&surface, 0, sizeof surface);
    surface.surfaceType = kSurfaceWindow;
    surface.nativeRenderable = 1;
    surface.ownsBackBuffer = 1;
    surface.swapBehavior = EGL_BUFFER_PRESERVED;
    surface.width = kWidth;
    surface.height = kHeight;
    surface.dirtyRect = {0, 0, kWidth, kHeight};
    setBuffer(surface.frontBuffer.bitmap, front);
    setBuffer(surface.backBuffer.bitmap, back);

    const double ours = timeOf([&] { eglIntCopyBackAfterSwap(&surface); });
    if (back != front) {
        std::fprintf(stderr, "copy-back did not copy the dirty rectangle\n");
        return 1;
    }
    const int strideWords = kWidth;
    const double pixman = timeOf(
        [&] { pixman_blt(front.data(), back.data(), strideWords, strideWords, 32, 32, 0, 0, 0, 0, kWidth, kHeight); });
    std::printf("copyback 1920x1080: %.1f us\n", ours);
    std::printf("pixman_blt 1920x1080: %.1f us\n", pixman);
    std::printf("ratio copyback_vs_pixman: %.3f\n", ours / pixman);
    return glDispatch();
}
