/*
 * Runs the graphics OS layer with a second thread in play: a timed lock against a mutex another
 * thread holds, thread storage read from another thread, and two workers contending for one sync
 * block. The threads use locals of the test by reference or address, so they are joined before
 * those locals go away.
 */
#include "EglPortTestSupport.h"

#include "eglport/GraphicsOs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <semaphore>
#include <thread>

namespace {

using GraphicsOsConcurrencyTest = EglPortTest;

TEST_F(GraphicsOsConcurrencyTest, ATimedLockWaitsTheGivenTimeFromNow)
{
    GraphicsOsMutex* mutex = graphics_os_mutex_create();
    ASSERT_NE(mutex, nullptr);
    std::binary_semaphore held(0);
    // The main thread cannot hold the mutex itself, since a recursive mutex would let it in again.
    // held says the holder owns it, and release keeps it owned until the timeout has been
    // measured.
    std::binary_semaphore release(0);
    std::thread holder([&] {
        graphics_os_mutex_lock(mutex);
        held.release();
        release.acquire();
        graphics_os_mutex_unlock(mutex);
    });
    held.acquire();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(graphics_os_mutex_timedlock(mutex, 150), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
    release.release();
    holder.join();
    EXPECT_EQ(graphics_os_mutex_timedlock(mutex, 150), 0);
    EXPECT_EQ(graphics_os_mutex_unlock(mutex), 0);
    EXPECT_EQ(graphics_os_mutex_free(mutex), 0);
}

TEST_F(GraphicsOsConcurrencyTest, ThreadStorageIsPerThread)
{
    int32_t key = graphics_os_tls_alloc();
    ASSERT_GE(key, 0);
    int mine = 1;
    EXPECT_EQ(graphics_os_tls_write(key, &mine), 0);
    // Starts non-null, so the null seen after the join must be what the thread read.
    void* seen = &mine;
    GraphicsOsThread* thread = graphics_os_thread_create(
        [](void* argument) -> void* {
            auto* key32 = static_cast<int32_t*>(argument);
            return graphics_os_tls_read(*key32);
        },
        &key);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(graphics_os_thread_join(thread, &seen), 0);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(graphics_os_tls_read(key), &mine);
    EXPECT_EQ(graphics_os_tls_free(key), 0);
}

TEST_F(GraphicsOsConcurrencyTest, ASyncBlockExcludesOtherThreads)
{
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(graphics_os_syncblock_start(1), 0);
            // fetch_add gives the count before the addition, so anything but 0 means the other
            // worker is inside too.
            if (inside.fetch_add(1) != 0)
                overlap = true;
            inside.fetch_sub(1);
            ASSERT_EQ(graphics_os_syncblock_end(1), 0);
        }
    };
    // The slot's mutex is made before the threads race for it.
    ASSERT_EQ(graphics_os_syncblock_start(1), 0);
    ASSERT_EQ(graphics_os_syncblock_end(1), 0);
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_FALSE(overlap);
}

} // namespace
