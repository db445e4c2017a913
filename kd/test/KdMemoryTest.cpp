/*
 * Checks that the kd allocation calls go through five replaceable hooks, and what they do with
 * zero sizes, null pointers and failed allocations. The counting hooks record into one global,
 * which SetUp clears before each test. KdTest::TearDown puts the default allocators back, so hooks
 * registered by one test do not reach the next. Tests that register none run on the defaults.
 */
#include "KdTestSupport.h"

#include "platform/KernelCallDouble.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Counting doubles of the five hooks; each hands out plain heap blocks.
struct HookCounts {
    int malloc = 0, realloc = 0, free = 0, alignedMalloc = 0, alignedFree = 0;
    // The size as the latest allocating hook received it, before any rounding done in the hook.
    size_t lastSize = 0;
};
// Global because the hooks are plain functions with no context argument. The counts are not
// atomic, so the hooks suit single-threaded tests.
HookCounts g_counts;

void* countingMalloc(size_t size)
{
    ++g_counts.malloc;
    g_counts.lastSize = size;
    return std::malloc(size);
}
void* countingRealloc(void* pointer, size_t size)
{
    ++g_counts.realloc;
    g_counts.lastSize = size;
    return std::realloc(pointer, size);
}
void countingFree(void* pointer)
{
    ++g_counts.free;
    std::free(pointer);
}
void* countingAlignedMalloc(size_t size)
{
    ++g_counts.alignedMalloc;
    g_counts.lastSize = size;
    // The size given to aligned_alloc is rounded up to a multiple of the alignment: 100 becomes
    // (100 + 63) / 64 * 64 = 128.
    return std::aligned_alloc(64, (size + 63) / 64 * 64);
}
void countingAlignedFree(void* pointer)
{
    ++g_counts.alignedFree;
    std::free(pointer);
}
// Counts the call and then fails it, so a test can tell a failed allocation from a hook that was
// never reached.
void* failingMalloc(size_t)
{
    ++g_counts.malloc;
    return nullptr;
}

class KdMemoryTest : public KdTest {
protected:
    // The base version has to run as well, because it creates the log capture that lines() and
    // clearLog() go through.
    void SetUp() override
    {
        KdTest::SetUp();
        g_counts = {};
    }
    // Called by the tests that want it and not by SetUp, since one test needs the default
    // allocators and another registers failingMalloc.
    void registerCountingHooks()
    {
        kdRegisterMallocZol(countingMalloc);
        kdRegisterReallocZol(countingRealloc);
        kdRegisterFreeZol(countingFree);
        kdRegisterAlignedMallocZol(countingAlignedMalloc);
        kdRegisterAlignedFreeZol(countingAlignedFree);
    }
    static std::string pointerText(const void* pointer)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%p", pointer);
        return text;
    }
};

TEST_F(KdMemoryTest, BlocksGoThroughTheHooksWithTheirTraces)
{
    registerCountingHooks();
    clearLog();
    void* block = kdMalloc(24);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(g_counts.malloc, 1);
    EXPECT_EQ(g_counts.lastSize, 24u);
    void* grown = kdRealloc(block, 100);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(g_counts.realloc, 1);
    EXPECT_EQ(g_counts.lastSize, 100u);
    kdFree(grown);
    EXPECT_EQ(g_counts.free, 1);
    // One trace for each kd call, in call order. The realloc trace names both addresses and has no
    // kd prefix.
    EXPECT_EQ(lines(), (std::vector<LogLine>{
                           {3, "kdMalloc() " + pointerText(block) + " size=24 bytes"},
                           {3, "realloc " + pointerText(block) + " -> " + pointerText(grown) + " size=100 bytes"},
                           {3, "kdFree() " + pointerText(grown)},
                       }));
}

TEST_F(KdMemoryTest, ZeroSizesAndNullCallNoHook)
{
    registerCountingHooks();
    clearLog();
    EXPECT_EQ(kdMalloc(0), nullptr);
    kdFree(nullptr);
    kdFreeAlignedZol(nullptr);
    EXPECT_EQ(kdMallocAlignedZol(0), nullptr);

    // A zero-size realloc answers null and leaves the block as it was.
    auto* block = static_cast<unsigned char*>(kdMalloc(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<unsigned char>(i);
    // Null does not mean that the block is gone. The caller still owns it, and the kdFree below is
    // needed.
    EXPECT_EQ(kdRealloc(block, 0), nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[i], i);
    kdFree(block);

    // One malloc and one free belong to the 16-byte block. The five calls with a zero size or a
    // null pointer added nothing.
    EXPECT_EQ(g_counts.malloc, 1);
    EXPECT_EQ(g_counts.realloc, 0);
    EXPECT_EQ(g_counts.free, 1);
    EXPECT_EQ(g_counts.alignedMalloc, 0);
    EXPECT_EQ(g_counts.alignedFree, 0);
    EXPECT_EQ(lines().size(), 2u) << "only the one block's kdMalloc and kdFree traces";
}

TEST_F(KdMemoryTest, ANullHookIsRefusedAndTheOldOneStays)
{
    registerCountingHooks();
    clearLog();
    kdRegisterMallocZol(nullptr);
    kdRegisterReallocZol(nullptr);
    kdRegisterFreeZol(nullptr);
    kdRegisterAlignedMallocZol(nullptr);
    kdRegisterAlignedFreeZol(nullptr);
    // The texts are compared letter by letter, "funtion" included, so a change of wording in kd
    // has to be made here too.
    EXPECT_EQ(lines(), (std::vector<LogLine>{
                           {0, "kdRegisterMallocZol NULL funtion pointer not allowed"},
                           {0, "kdRegisterReallocZol NULL funtion pointer not allowed"},
                           {0, "kdRegisterFreeZol NULL funtion pointer not allowed"},
                           {0, "kdRegisterAlignedMallocZol NULL funtion pointer not allowed"},
                           {0, "kdRegisterAlignedFreeZol NULL funtion pointer not allowed"},
                       }));

    void* block = kdRealloc(kdMalloc(8), 16);
    kdFree(block);
    kdFreeAlignedZol(kdMallocAlignedZol(8));
    // Each counter at 1 shows that the refused null did not displace the hook registered before
    // it.
    EXPECT_EQ(g_counts.malloc, 1);
    EXPECT_EQ(g_counts.realloc, 1);
    EXPECT_EQ(g_counts.free, 1);
    EXPECT_EQ(g_counts.alignedMalloc, 1);
    EXPECT_EQ(g_counts.alignedFree, 1);
}

TEST_F(KdMemoryTest, AlignedBlocksGoBackThroughTheAlignedHook)
{
    registerCountingHooks();
    void* block = kdMallocAlignedZol(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    // The hook gets the 100 bytes that were asked for. Rounding is left to the hook.
    EXPECT_EQ(g_counts.lastSize, 100u);
    kdFreeAlignedZol(block);
    EXPECT_EQ(g_counts.alignedMalloc, 1);
    EXPECT_EQ(g_counts.alignedFree, 1);
    // The plain pair stays at 0, so an aligned block must not be released with kdFree, which would
    // hand it to the other hook.
    EXPECT_EQ(g_counts.malloc, 0);
    EXPECT_EQ(g_counts.free, 0);
}

TEST_F(KdMemoryTest, TheDefaultAlignedAllocationTakesThePlatformsAlignment)
{
    KernelCallDouble calls;
    for (uint32_t size : {1u, 100u, 4096u, 10000u}) {
        void* block = kdMallocAlignedZol(size);
        ASSERT_NE(block, nullptr);
        // Asked of the Linux table directly and not through the double, so the count of 4 below
        // covers just the kd calls, one for each size.
        uintptr_t alignment = linuxKernelCalls().getAllocationAlignment(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << size;
        kdFreeAlignedZol(block);
    }
    EXPECT_EQ(calls.count(KernelCall::GetAllocationAlignment), 4u);
}

TEST_F(KdMemoryTest, ANullAllocationIsPassedOn)
{
    // Just the malloc hook is replaced. The mutex, semaphore and attribute objects below take
    // their memory through it, so they fail as well.
    kdRegisterMallocZol(failingMalloc);
    EXPECT_EQ(kdMalloc(10), nullptr);
    EXPECT_EQ(g_counts.malloc, 1);

    // Objects made through the malloc hook report no memory.
    kdSetError(0);
    EXPECT_EQ(kdThreadMutexCreate(nullptr), nullptr);
    EXPECT_EQ(kdGetError(), KD_ENOMEM);
    EXPECT_TRUE(logged(0, "kdThreadMutexCreate failed"));

    kdSetError(0);
    EXPECT_EQ(kdThreadSemCreate(1), nullptr);
    EXPECT_EQ(kdGetError(), KD_ENOMEM);
    // The size is put in at run time because sizeof(sem_t) depends on the platform.
    EXPECT_TRUE(logged(0, "kdThreadSemCreate : out of memory (" + std::to_string(sizeof(sem_t)) + " bytes)"));

    kdSetError(0);
    EXPECT_EQ(kdThreadAttrCreate(), nullptr);
    EXPECT_EQ(kdGetError(), KD_ENOMEM);
    EXPECT_TRUE(logged(0, "kdThreadAttrCreate out of memory!"));
}

} // namespace
