// Threads race into their first ZolRasterFwInit and then make requests on
// buffers of their own: one handle for all, one registration, and every
// request's pixels as a single thread would have them.
#include "rasterfw/RasterFw.h"

#include "BlendReference.h"
#include "RasterFwTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rastertest;

namespace {

TEST(RasterFwConcurrency, RequestsRaceTheFirstInit)
{
    constexpr int kThreads = 8;
    constexpr uint32_t w = 37, h = 9;
    // One element per thread, sized in advance, so the threads write side by side without a lock.
    std::vector<RfwHandle> handles(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Image src(kBitmapTypeArgb8888Premultiplied, w, h, 100 + t);
            Image dst(kBitmapTypeArgb8888Premultiplied, w, h, 200 + t);
            Image before = dst;
            // A copied Image still points at the pixels of the one it came from, so the pointer is
            // moved to its own storage. The same is done for `out` below.
            before.bitmap.pixels = before.storage.data();
            Opts opts = plainOpts();
            BlendOpts blendOpts{3, 150, 1, 0};
            // Everything slow is done by now. Each thread reports in and spins until all eight
            // have, so that their first calls of ZolRasterFwInit fall as close together as
            // possible.
            ready.fetch_add(1);
            while (ready.load() < kThreads) { }
            RasterFwCaps caps{};
            int reserved = 0;
            if (ZolRasterFwInit(&handles[t], &caps, &reserved) != 1)
                ++failures[t];
            for (int round = 0; round < 20; ++round) {
                // The blend writes over its destination, so each round starts from the untouched
                // pixels and can be checked against them.
                Image out = before;
                out.bitmap.pixels = out.storage.data();
                if (ZolRasterFwBlend(handles[t], &src.bitmap, &out.bitmap, &blendOpts, &opts) != kRfwDone)
                    ++failures[t];
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        if (out.pixel(x, y) != blendref::scalarRule(blendref::Rule::GlobalArgb8888Pre, src.pixel(x, y),
                                                                    before.pixel(x, y), 150))
                            ++failures[t];
                BlendOpts fill{0, 0, 0, 0};
                // The colour differs by thread, so a fill that landed in another thread's buffer
                // would show. Only the last pixel is checked.
                if (ZolRasterFwFill(handles[t], &out.bitmap, 0x11223344u + t, &fill, &opts) != kRfwDone ||
                    out.pixel(w - 1, h - 1) != 0x11223344u + t)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // The threads just count their failures; the expectations are made here, after the join.
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_EQ(handles[t], handles[0]);
    }
    EXPECT_EQ(validateRfwHandle(handles[0]), 1);
}

} // namespace
