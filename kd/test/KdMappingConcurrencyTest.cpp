/*
 * Lets eight threads make their first mapping at the same moment and checks that the device is
 * opened once and that no two blocks overlap.
 */
#include "KdTestSupport.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/GraphicsDevice.h"
#include "platform/KernelCallDouble.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using KdMappingConcurrencyTest = KdTest;

TEST_F(KdMappingConcurrencyTest, RacingFirstMappingsOpenTheDeviceOnce)
{
    jvmpeer::TempRoot root;
    ASSERT_TRUE(createGraphicsDevice());
    KernelCallDouble calls;
    constexpr int kThreads = 8;
    constexpr uint32_t kBytes = 4096;
    std::vector<unsigned char*> blocks(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Each thread spins until all eight have arrived. Without this the first could have
            // opened the device before the last was even started, and there would be no race.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            blocks[i] = static_cast<unsigned char*>(kdMmapZol(kBytes));
            // Each thread writes its own slot and its own fill value, 1 to 8, so the vector needs
            // no lock and an overlap shows up as a foreign value.
            if (blocks[i] != nullptr)
                std::memset(blocks[i], i + 1, kBytes);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(calls.opens(kGraphicsDevicePath), 1u);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(blocks[i], nullptr) << i;
        for (uint32_t b = 0; b < kBytes; ++b)
            ASSERT_EQ(blocks[i][b], i + 1) << "block " << i << " byte " << b;
    }
    // The main thread releases blocks that other threads mapped, and the error word must still be
    // 0 afterwards.
    for (unsigned char* block : blocks)
        kdMunmapZol(block, kBytes);
    EXPECT_EQ(kdGetError(), 0);
}

} // namespace
