/*
 * Signals a thread that is blocked in the kernel table's semaphore wait and checks that the post
 * ends the wait, not the interruptions. The handler has to be in place before the first SIGUSR1,
 * because the default action for that signal ends the process.
 */
#include "platform/KernelCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

void ignoreSignal(int)
{
}

TEST(KernelCallsConcurrencyTest, ASemaphoreWaitResumesAfterASignal)
{
    struct sigaction action { };
    struct sigaction previous { };
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: sem_wait sees EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    sem_t semaphore;
    ASSERT_EQ(linuxKernelCalls().semInit(&semaphore, 0, 0), 0);
    // -2 is neither success nor the usual -1 for failure, so it marks a wait that has not returned
    // yet.
    std::atomic<int> result{-2};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        result = linuxKernelCalls().semWait(&semaphore);
    });
    while (!started)
        std::this_thread::yield();
    // Interrupt the wait a few times; it must keep waiting for the post.
    for (int i = 0; i < 5; ++i) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    EXPECT_EQ(result.load(), -2);
    ASSERT_EQ(linuxKernelCalls().semPost(&semaphore), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(linuxKernelCalls().semDestroy(&semaphore), 0);
    sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
