// The EGL layer's copy-back step of a preserved 1920x1080 32-bit swap (the
// whole surface dirty) against pixman_blt of the same rectangle. Prints
// "ratio copyback_vs_pixman: X" (our time over pixman's, same run) and the
// absolute figures.
#include "EglSwap.h"

#include "platform/BitmapType.h"

#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
    return 0;
}
