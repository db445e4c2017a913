// Single-threaded mutex, attribute and semaphore failure paths. Kept out of
// the concurrency suite: destroying a locked mutex is what ThreadSanitizer
// reports, and here it is the point of the test.
#include "KdTestSupport.h"

#include "platform/KernelCallDouble.h"
#include "platform/PlatformErrors.h"

namespace {

using KdMutexTest = KdTest;

TEST_F(KdMutexTest, NullObjectsAreRefusedWithInvalidArgument)
{
    // One refused call. Lambdas without captures convert to a plain function pointer, so calls
    // with different argument lists fit in one table.
    struct Case {
        const char* name;
        int32_t (*call)();
        int32_t answer;
        const char* text;
    };
    // The failure answer is not the same throughout: the mutex and semaphore calls answer 1, while
    // the attribute call and the join answer -1. What they share is KD_EINVAL in the error word.
    const Case kCases[] = {
        {"lock", [] { return kdThreadMutexLock(nullptr); }, 1, "mutex==NULL"},
        {"unlock", [] { return kdThreadMutexUnlock(nullptr); }, 1, "mutex==NULL"},
        {"free", [] { return kdThreadMutexFree(nullptr); }, 1, "mutex==NULL"},
        {"sem wait", [] { return kdThreadSemWait(nullptr); }, 1, "sem==NULL"},
        {"sem post", [] { return kdThreadSemPost(nullptr); }, 1, "sem==NULL"},
        {"sem free", [] { return kdThreadSemFree(nullptr); }, 1, "sem==NULL"},
        {"stack size", [] { return kdThreadAttrSetStackSize(nullptr, 65536); }, -1,
         "kdThreadAttrSetStackSize - NULL attr"},
        {"join 0", [] { return kdThreadJoin(0, nullptr); }, -1, "bad parameter"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        kdSetError(0);
        clearLog();
        EXPECT_EQ(c.call(), c.answer);
        EXPECT_EQ(kdGetError(), KD_EINVAL);
        EXPECT_TRUE(logged(0, c.text));
    }
}

TEST_F(KdMutexTest, ALockedMutexIsNotFreedAndStaysUsable)
{
    KDThreadMutex* mutex = kdThreadMutexCreate(nullptr);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(kdThreadMutexLock(mutex), 0);
    clearLog();
    // A refused free leaves the ownership where it was, so the mutex has to be unlocked and freed
    // again or it leaks.
    EXPECT_EQ(kdThreadMutexFree(mutex), 1);
    EXPECT_EQ(kdGetError(), KD_EBUSY);
    EXPECT_EQ(lines(), (std::vector<LogLine>{{0, "Device or resource busy"}}));

    // Still the holder's mutex: unlocked, it is freed normally.
    EXPECT_EQ(kdThreadMutexUnlock(mutex), 0);
    EXPECT_EQ(kdThreadMutexFree(mutex), 0);
}

TEST_F(KdMutexTest, UnlockingAMutexOneDoesNotHoldFails)
{
    KDThreadMutex* mutex = kdThreadMutexCreate(nullptr);
    ASSERT_NE(mutex, nullptr);
    // Nobody holds the mutex here. The unlock is refused, and the free below shows that the mutex
    // is still intact.
    EXPECT_EQ(kdThreadMutexUnlock(mutex), 1);
    EXPECT_EQ(kdGetError(), 33);
    EXPECT_TRUE(logged(0, "Operation not permitted"));
    EXPECT_EQ(kdThreadMutexFree(mutex), 0);
}

TEST_F(KdMutexTest, ThreadAttributes)
{
    clearLog();
    KDThreadAttr* attr = kdThreadAttrCreate();
    ASSERT_NE(attr, nullptr);
    // The call succeeded and still left an error in the word. Success has to be judged by the
    // returned pointer, not by kdGetError().
    EXPECT_EQ(kdGetError(), KD_EACCES) << "set on entry";
    EXPECT_EQ(lines(), (std::vector<LogLine>{{3, "kdThreadAttrCreate"}}));

    // 0 and 1 are the accepted states, and 2 is the first value past them. The error word is
    // cleared in between because creation left KD_EACCES there.
    EXPECT_EQ(kdThreadAttrSetDetachState(attr, 0), 0);
    EXPECT_EQ(kdThreadAttrSetDetachState(attr, 1), 0);
    kdSetError(0);
    EXPECT_EQ(kdThreadAttrSetDetachState(attr, 2), -1);
    EXPECT_EQ(kdGetError(), KD_EINVAL);
    EXPECT_TRUE(logged(0, "kdThreadAttrSetDetachState bad state=2"));

    EXPECT_EQ(kdThreadAttrSetStackSize(attr, 256 * 1024), 0);
    // A stack of one byte is refused, while the 256 KB above were accepted.
    EXPECT_EQ(kdThreadAttrSetStackSize(attr, 1), -1);
    EXPECT_EQ(kdGetError(), KD_EINVAL);
    EXPECT_EQ(kdThreadAttrFree(attr), 0);
}

TEST_F(KdMutexTest, SemaphoreKernelFailuresAreMapped)
{
    KernelCallDouble calls;
    // failNext arms one failure of the named kernel call. Each call below is given a different
    // error, so a code carried over from an earlier step would be noticed.
    calls.failNext(KernelCall::SemInit, kPlatformErrorInvalid);
    EXPECT_EQ(kdThreadSemCreate(1), nullptr);
    EXPECT_EQ(kdGetError(), KD_EINVAL);

    KDThreadSem* sem = kdThreadSemCreate(0);
    ASSERT_NE(sem, nullptr);
    calls.failNext(KernelCall::SemPost, kPlatformErrorTimeout);
    EXPECT_EQ(kdThreadSemPost(sem), 1);
    EXPECT_EQ(kdGetError(), KD_ETIMEDOUT);
    // The semaphore was created at 0 and no post on it has succeeded, so a wait that really
    // reached it would block. The armed failure answers instead.
    calls.failNext(KernelCall::SemWait, kPlatformErrorDeadlock);
    EXPECT_EQ(kdThreadSemWait(sem), 1);
    EXPECT_EQ(kdGetError(), KD_EDEADLK);
    calls.failNext(KernelCall::SemDestroy, kPlatformErrorBusy);
    // A failed destroy keeps the semaphore alive and owned by the caller. The second
    // kdThreadSemFree succeeds, which makes the two destroy calls counted below.
    EXPECT_EQ(kdThreadSemFree(sem), 1);
    EXPECT_EQ(kdGetError(), KD_EBUSY);
    EXPECT_EQ(kdThreadSemFree(sem), 0);
    EXPECT_EQ(calls.count(KernelCall::SemDestroy), 2u);
}

} // namespace
