/*
 * Checks the locking and thread helpers from a second thread's point of view. Whether a mutex is
 * held or free is read with pthread_mutex_trylock on another thread, because the mutex is
 * recursive and its owner's own try would succeed. Each probing thread is joined before its result
 * is read, so the plain bool it writes needs no lock.
 */
#include "util/KavroThreading.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

TEST(KavroThreading, MutexIsRecursive)
{
    pthread_mutex_t mutex;
    initializeMutex(&mutex);
    lockMutex(&mutex);
    lockMutex(&mutex);
    unlockMutex(&mutex);
    // Still held once: another thread cannot take it.
    bool taken = true;
    std::thread other([&] { taken = pthread_mutex_trylock(&mutex) == 0; });
    other.join();
    EXPECT_FALSE(taken);
    unlockMutex(&mutex);
    // The second unlock has brought the hold count to 0, so this try succeeds. The thread that
    // took the mutex must also give it back, before it ends and the mutex is destroyed.
    std::thread again([&] {
        taken = pthread_mutex_trylock(&mutex) == 0;
        if (taken)
            unlockMutex(&mutex);
    });
    again.join();
    EXPECT_TRUE(taken);
    destroyMutex(&mutex);
}

int lockedScope(pthread_mutex_t* mutex, int path)
{
    // The lock is released only by this object's destructor; each path leaves through a different
    // return statement.
    ScopedMutexLock lock(mutex);
    if (path == 0)
        return 0;
    if (path == 1)
        return 1;
    return 2;
}

TEST(KavroThreading, ScopedLockReleasesOnEveryReturnPath)
{
    pthread_mutex_t mutex;
    initializeMutex(&mutex);
    for (int path = 0; path < 3; ++path) {
        lockedScope(&mutex, path);
        bool taken = false;
        std::thread other([&] {
            taken = pthread_mutex_trylock(&mutex) == 0;
            if (taken)
                pthread_mutex_unlock(&mutex);
        });
        other.join();
        EXPECT_TRUE(taken) << path;
    }
    destroyMutex(&mutex);
}

TEST(KavroThreading, ConditionVariableHandsOverAPredicate)
{
    ConditionVariable condition;
    bool ready = false;
    std::thread producer([&] {
        lockMutex(condition.mutex());
        ready = true;
        condition.signal();
        unlockMutex(condition.mutex());
    });
    lockMutex(condition.mutex());
    // The signal is not remembered: if the producer ran first, ready is already true and the wait
    // is skipped. The loop also covers a wake-up without a signal.
    while (!ready)
        condition.wait();
    unlockMutex(condition.mutex());
    producer.join();
    EXPECT_TRUE(ready);
}

TEST(KavroThreading, MainThreadRecord)
{
    rememberMainThread();
    EXPECT_TRUE(isMainThread());
    // Starts as true, so the check below passes only if the thread ran and stored false.
    bool other = true;
    std::thread t([&] { other = isMainThread(); });
    t.join();
    EXPECT_FALSE(other);
}

using KavroThreadingDeathTest = ::testing::Test;

TEST(KavroThreadingDeathTest, LockingADestroyedMutexIsFatal)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    EXPECT_DEATH(
        {
            pthread_mutex_t mutex;
            initializeMutex(&mutex);
            destroyMutex(&mutex);
            // glibc reports EINVAL for a mutex whose kind is no longer valid.
            std::memset(&mutex, 0xFF, sizeof mutex);
            lockMutex(&mutex);
        },
        "pthread_mutex_lock returned an error: [0-9]+(.|\n)*KAVRO Crashed @ .*, [0-9]+, lockMutex");
}

} // namespace
