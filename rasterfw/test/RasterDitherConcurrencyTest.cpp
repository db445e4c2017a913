// The dithered blend keeps its generators per thread: threads running it at
// once each get exactly what one thread alone gets.
#include "rasterfw/Raster.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Returns the pixels of all the calls in order, not just the last ones, so a difference in
// generator state at any call shows. Every call starts from a fresh 0x39E7 destination, so one
// call's output never feeds the next.
std::vector<uint16_t> blendSeries(const std::vector<uint32_t>& src, uint32_t w, uint32_t h, int calls)
{
    std::vector<uint16_t> all;
    for (int i = 0; i < calls; ++i) {
        std::vector<uint16_t> dst(w * h, 0x39E7);
        RasterAlphaBlendRGBA8888ToRGB565A8PreDither(src.data(), w, 0, dst.data(), w, nullptr, 0, w, h);
        all.insert(all.end(), dst.begin(), dst.end());
    }
    return all;
}

TEST(RasterDitherConcurrency, EachThreadHasItsOwnGenerators)
{
    const uint32_t w = 17, h = 6;
    std::vector<uint32_t> src(w * h);
    for (uint32_t i = 0; i < src.size(); ++i) {
        const uint32_t a = 40 + (i * 37) % 200;
        src[i] = (a * 3 / 4) << 24 | (a / 2) << 16 | (a / 3) << 8 | a;
    }
    std::vector<uint16_t> alone;
    // The reference runs on a new thread too, so its generators start as fresh as those of the
    // threads below, whatever the main thread has blended before.
    std::thread([&] { alone = blendSeries(src, w, h, 50); }).join();
    // Sized before the threads start: each one assigns to its own element, and no element moves
    // meanwhile.
    std::vector<std::vector<uint16_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &src] { result = blendSeries(src, w, h, 50); });
    for (std::thread& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ(result, alone);
}

} // namespace
