/*
 * Runs kd mutexes, threads, semaphores, thread storage and the error word with real threads. The
 * threads work on locals of the test, captured by reference or passed as the thread argument, so
 * they are joined before those locals go out of scope. Values that are read while a thread may
 * still be running are atomic, and the rest are read after the join.
 */
#include "KdTestSupport.h"

#include <atomic>
#include <set>
#include <thread>

namespace {

using KdThreadConcurrencyTest = KdTest;

TEST_F(KdThreadConcurrencyTest, ARecursiveMutexIsLockedTwiceByOneThread)
{
    KDThreadMutex* mutex = kdThreadMutexCreate(nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(kdThreadMutexLock(mutex), 0);
    EXPECT_EQ(kdThreadMutexLock(mutex), 0);
    EXPECT_EQ(kdThreadMutexUnlock(mutex), 0);

    // Held once more by this thread: another thread waits until the last unlock.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        EXPECT_EQ(kdThreadMutexLock(mutex), 0);
        taken = true;
        EXPECT_EQ(kdThreadMutexUnlock(mutex), 0);
    });
    // Gives the other thread time to reach the lock. Timing alone cannot make the check below
    // fail, because taken is also false if that thread has not run yet.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(taken.load());
    EXPECT_EQ(kdThreadMutexUnlock(mutex), 0);
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(kdThreadMutexFree(mutex), 0);
}

TEST_F(KdThreadConcurrencyTest, TwoThreadsContendForOneMutex)
{
    KDThreadMutex* mutex = kdThreadMutexCreate(nullptr);
    ASSERT_NE(mutex, nullptr);
    constexpr int kRounds = 20000;
    long counter = 0; // guarded by mutex
    // Each round takes the mutex twice and counts once, so two threads of 20000 rounds must reach
    // 40000. If the mutex let both in at once, increments could be lost. A failed ASSERT returns
    // from this lambda and ends that thread's work, not the test.
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_EQ(kdThreadMutexLock(mutex), 0);
            ASSERT_EQ(kdThreadMutexLock(mutex), 0);
            ++counter;
            ASSERT_EQ(kdThreadMutexUnlock(mutex), 0);
            ASSERT_EQ(kdThreadMutexUnlock(mutex), 0);
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(counter, 2L * kRounds);
    EXPECT_EQ(kdThreadMutexFree(mutex), 0);
}

// Thread body that stores its own id where the argument points and returns the argument, so the
// join can check the result pointer too.
void* reportSelf(void* argument)
{
    *static_cast<KDThread*>(argument) = kdThreadSelf();
    return argument;
}

// Thread body that tries to join itself and leaves the answer where the argument points, for the
// creator to read after its own join.
void* joinSelf(void* argument)
{
    *static_cast<int32_t*>(argument) = kdThreadJoin(kdThreadSelf(), nullptr);
    return nullptr;
}

TEST_F(KdThreadConcurrencyTest, ThreadsAreCreatedAndJoined)
{
    KDThread seen = 0;
    KDThread thread = kdThreadCreate(nullptr, reportSelf, &seen);
    ASSERT_NE(thread, 0u);
    void* result = nullptr;
    EXPECT_EQ(kdThreadJoin(thread, &result), 0);
    EXPECT_EQ(result, &seen);
    // The join orders the thread's write before this read, so seen needs no atomic.
    EXPECT_EQ(seen, thread);
    EXPECT_TRUE(logged(3, "thread created id=" + std::to_string(static_cast<unsigned long>(thread))));
    EXPECT_TRUE(logged(3, "kdThreadJoin success: 0"));

    KDThreadAttr* attr = kdThreadAttrCreate();
    ASSERT_NE(attr, nullptr);
    // 128 * 1024 is the 131072 that the trace below must show.
    ASSERT_EQ(kdThreadAttrSetStackSize(attr, 128 * 1024), 0);
    thread = kdThreadCreate(attr, reportSelf, &seen);
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(kdThreadJoin(thread, nullptr), 0);
    EXPECT_TRUE(logged(3, "kdThreadCreate - stack size=131072"));
    EXPECT_EQ(kdThreadAttrFree(attr), 0);
}

TEST_F(KdThreadConcurrencyTest, JoinOfZeroAndOfSelfAreRefused)
{
    EXPECT_EQ(kdThreadJoin(0, nullptr), -1);
    EXPECT_EQ(kdGetError(), 17);
    EXPECT_TRUE(logged(0, "bad parameter"));

    // A thread waiting for itself would never end, so the call is refused with 11, the code for
    // "Resource deadlock would occur".
    EXPECT_EQ(kdThreadJoin(kdThreadSelf(), nullptr), -1);
    EXPECT_EQ(kdGetError(), 11);
    EXPECT_TRUE(logged(0, "current thread joining self?"));

    // Starts at 0, so the -1 below must come from the thread. The refused join inside it does not
    // use up the thread: the creator's join still succeeds.
    int32_t answer = 0;
    KDThread thread = kdThreadCreate(nullptr, joinSelf, &answer);
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(kdThreadJoin(thread, nullptr), 0);
    EXPECT_EQ(answer, -1);
}

TEST_F(KdThreadConcurrencyTest, SemaphoresCountAcrossThreads)
{
    KDThreadSem* sem = kdThreadSemCreate(2);
    ASSERT_NE(sem, nullptr);
    EXPECT_TRUE(logged(3, "kdThreadSemCreate"));
    // The starting count of 2 lets these two waits through without a post. A third would block.
    EXPECT_EQ(kdThreadSemWait(sem), 0);
    EXPECT_EQ(kdThreadSemWait(sem), 0);

    constexpr int kPosts = 100;
    std::atomic<int> received{0};
    std::thread waiter([&] {
        for (int i = 0; i < kPosts; ++i) {
            EXPECT_EQ(kdThreadSemWait(sem), 0);
            ++received;
        }
    });
    // Posts may run ahead of the waiter. The count keeps them, so 100 posts let exactly 100 waits
    // return.
    for (int i = 0; i < kPosts; ++i)
        EXPECT_EQ(kdThreadSemPost(sem), 0);
    waiter.join();
    EXPECT_EQ(received.load(), kPosts);
    EXPECT_EQ(kdThreadSemFree(sem), 0);
}

TEST_F(KdThreadConcurrencyTest, ThreadStorageIsSeenPerThread)
{
    KDThreadStorageKeyKHR key = kdMapThreadStorageKHR(nullptr);
    ASSERT_NE(key, 0u);
    EXPECT_EQ(kdGetThreadStorageKHR(key), nullptr);
    int mine = 1;
    ASSERT_EQ(kdSetThreadStorageKHR(key, &mine), 0);

    int theirs = 2;
    // Preset to the opposite of what is expected, here and in seenAfter, so the checks can pass
    // only if the thread really stored the answers.
    void* seenBefore = &mine;
    void* seenAfter = nullptr;
    std::thread other([&] {
        seenBefore = kdGetThreadStorageKHR(key);
        EXPECT_EQ(kdSetThreadStorageKHR(key, &theirs), 0);
        seenAfter = kdGetThreadStorageKHR(key);
    });
    other.join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &theirs);
    // The other thread's value went into its own slot and left this thread's untouched.
    EXPECT_EQ(kdGetThreadStorageKHR(key), &mine);
    kdUnmapThreadStorageKHR(key);

    // Key 0 is the failure answer and never a key.
    EXPECT_EQ(kdSetThreadStorageKHR(0, &mine), 1);
    EXPECT_EQ(kdGetError(), KD_EINVAL);
    EXPECT_EQ(kdGetThreadStorageKHR(0), nullptr);
}

TEST_F(KdThreadConcurrencyTest, EveryKeyIsTheLinuxKeyPlusOne)
{
    // The first key this process makes is normally Linux key 0; whatever it
    // is, the kd key is one more and reads back through the Linux key.
    std::set<KDThreadStorageKeyKHR> keys;
    for (int i = 0; i < 4; ++i) {
        KDThreadStorageKeyKHR key = kdMapThreadStorageKHR(nullptr);
        ASSERT_NE(key, 0u);
        int value = i;
        ASSERT_EQ(kdSetThreadStorageKHR(key, &value), 0);
        // The offset keeps kd key 0 free as the failure answer, since 0 is a valid Linux key:
        // Linux key 0 becomes kd key 1.
        EXPECT_EQ(pthread_getspecific(static_cast<pthread_key_t>(key - 1)), &value);
        char text[48];
        std::snprintf(text, sizeof text, "kdMapThreadStorageKHR key %x", key);
        EXPECT_TRUE(logged(3, text));
        // value ends with this round of the loop, so the slot is cleared before it would point at
        // a dead local.
        ASSERT_EQ(kdSetThreadStorageKHR(key, nullptr), 0);
        keys.insert(key);
    }
    // The keys stay mapped until after this check, because a released key could be handed out
    // again and would then count once.
    EXPECT_EQ(keys.size(), 4u);
    for (KDThreadStorageKeyKHR key : keys)
        kdUnmapThreadStorageKHR(key);
}

TEST_F(KdThreadConcurrencyTest, TheLastErrorIsOneWordForTheProcess)
{
    // The setting thread has ended before the word is read. Unlike errno the word is not kept per
    // thread, so a call in another thread can replace it between a failure and kdGetError().
    std::thread([] { kdSetError(KD_EBUSY); }).join();
    EXPECT_EQ(kdGetError(), KD_EBUSY);
}

} // namespace
