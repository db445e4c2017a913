/*
 * Checks the graphics OS layer from a single thread: the list of named shared memory, the sync
 * block slots, the mutex calls, cleared allocation, the stubs that only log, and the timing
 * records. What a call did is read from its answer, from the records it hands out, or from the
 * captured log. The log gathers lines over a whole test, so a check that a line is absent has to
 * come before the call that writes it.
 */
#include "EglPortTestSupport.h"

#include "eglport/GraphicsOs.h"

#include <cerrno>
#include <cstring>

namespace {

using GraphicsOsTest = EglPortTest;

TEST_F(GraphicsOsTest, TheSameNameTwiceGivesTheSameNode)
{
    GraphicsSharedMemoryNode* first = graphicsNamedSharedMemoryOpen(16, "surfaces", 1);
    ASSERT_NE(first, nullptr);
    auto* data = static_cast<unsigned char*>(graphicsNamedSharedMemoryPointer(nullptr, first));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(data[i], 0) << i;
    // A mark in the block: if the second open cleared the memory or made a new block, this byte
    // would not read back as 0x5A.
    data[0] = 0x5A;

    // The second size and zero flag are not looked at.
    GraphicsSharedMemoryNode* second = graphicsNamedSharedMemoryOpen(4096, "surfaces", 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(static_cast<unsigned char*>(graphicsNamedSharedMemoryPointer(nullptr, second))[0], 0x5A);
    EXPECT_EQ(graphicsNamedSharedMemoryHeadForTesting(), first);
    // Nothing was appended, so the list still holds one node.
    EXPECT_EQ(first->next, nullptr);
}

TEST_F(GraphicsOsTest, ReleasingTheMiddleOfThreeNodesKeepsTheOthersInOrder)
{
    GraphicsSharedMemoryNode* a = graphicsNamedSharedMemoryOpen(8, "a", 0);
    GraphicsSharedMemoryNode* b = graphicsNamedSharedMemoryOpen(8, "b", 0);
    GraphicsSharedMemoryNode* c = graphicsNamedSharedMemoryOpen(8, "c", 0);
    ASSERT_TRUE(a && b && c);
    // The list runs a, b, c. Taking out b must point a at c, and the later open of "b" then gives
    // a, c, b2.
    graphicsNamedSharedMemoryRelease(b);
    EXPECT_EQ(graphicsNamedSharedMemoryHeadForTesting(), a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_STREQ(c->name, "c");
    // A null node does nothing.
    graphicsNamedSharedMemoryRelease(nullptr);
    EXPECT_EQ(a->next, c);
    // A new name after a release goes at the end again.
    GraphicsSharedMemoryNode* b2 = graphicsNamedSharedMemoryOpen(8, "b", 0);
    EXPECT_EQ(c->next, b2);
}

TEST_F(GraphicsOsTest, SyncBlockThreeIsRefusedAndTwoIsCreatedAndLocked)
{
    // Slot 3 is the first index past the end, as slot 2 is accepted below.
    EXPECT_EQ(graphics_os_syncblock_start(3), -1);
    EXPECT_TRUE(logged(0, "a_index is out of bounds!"));
    EXPECT_EQ(graphics_os_syncblock_end(3), -1);
    // No mutex yet: ending refuses.
    EXPECT_EQ(graphics_os_syncblock_end(2), -1);

    EXPECT_EQ(graphics_os_syncblock_start(2), 0);
    // Recursive: the owner may enter again.
    EXPECT_EQ(graphics_os_syncblock_start(2), 0);
    // Two starts need two ends before the mutex is free. The teardown then drops it, so a further
    // end is refused just as it was before the first start.
    EXPECT_EQ(graphics_os_syncblock_end(2), 0);
    EXPECT_EQ(graphics_os_syncblock_end(2), 0);
    EXPECT_EQ(graphics_os_syncblock_teardown(), 0);
    EXPECT_EQ(graphics_os_syncblock_end(2), -1);
}

TEST_F(GraphicsOsTest, ANullMutexAnswers34)
{
    // The lock and unlock calls report null with 34, while freeing null counts as done and answers
    // 0.
    EXPECT_EQ(graphics_os_mutex_lock(nullptr), 34);
    EXPECT_EQ(graphics_os_mutex_unlock(nullptr), 34);
    EXPECT_EQ(graphics_os_mutex_unlock2(nullptr), 34);
    EXPECT_EQ(graphics_os_mutex_timedlock(nullptr, 10), 34);
    EXPECT_EQ(graphics_os_mutex_free(nullptr), 0);
}

TEST_F(GraphicsOsTest, MutexesAreRecursive)
{
    GraphicsOsMutex* mutex = graphics_os_mutex_create_named("kit");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(graphics_os_mutex_lock(mutex), 0);
    // A wait of 0 succeeds only because this thread already owns the mutex.
    EXPECT_EQ(graphics_os_mutex_timedlock(mutex, 0), 0);
    EXPECT_EQ(graphics_os_mutex_unlock(mutex), 0);
    EXPECT_EQ(graphics_os_mutex_unlock(mutex), 0);
    EXPECT_EQ(graphics_os_mutex_free(mutex), 0);

    // A mutex can also live in storage the caller supplies. It is set up with init, not create,
    // and is not passed to free, because the block is on the stack.
    alignas(16) unsigned char storage[64];
    ASSERT_LE(graphics_os_mutex_size(), sizeof storage);
    EXPECT_EQ(graphics_os_mutex_init(storage), 0);
    EXPECT_EQ(graphics_os_mutex_lock(storage), 0);
    EXPECT_EQ(graphics_os_mutex_lock(storage), 0);
    EXPECT_EQ(graphics_os_mutex_unlock(storage), 0);
    EXPECT_EQ(graphics_os_mutex_unlock(storage), 0);
}

TEST_F(GraphicsOsTest, CallocClearsAndRefusesAnOverflowingProduct)
{
    auto* block = static_cast<unsigned char*>(graphics_os_calloc(10, 7));
    ASSERT_NE(block, nullptr);
    // 10 elements of 7 bytes are 70 bytes.
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(block[i], 0) << i;
    graphics_os_free(block);
    EXPECT_EQ(graphics_os_calloc(SIZE_MAX / 2, 3), nullptr);
    // SIZE_MAX times SIZE_MAX wraps round to 1, so an unchecked product would ask for one byte and
    // succeed.
    EXPECT_EQ(graphics_os_calloc2(SIZE_MAX, SIZE_MAX), nullptr);
}

TEST_F(GraphicsOsTest, UnsupportedFunctionsLogTheirNames)
{
    struct Case {
        const char* name;
        int (*call)();
    };
    const Case cases[] = {
        {"glGenerateMipmapOES", [] { return glGenerateMipmapOES(0x0DE1); }},
        {"glIsFramebufferOES", [] { return glIsFramebufferOES(1); }},
        {"glTexGenxvOES", [] { return glTexGenxvOES(0, 0, nullptr); }},
        {"MM_Time_GetTime", [] { return MM_Time_GetTime(); }},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the line found must come from this call.
        m_log->clear();
        c.call();
        EXPECT_TRUE(logged(0, std::string("Unsupported function: ") + c.name)) << c.name;
    }
    m_log->clear();
    EXPECT_EQ(efs_efclose(nullptr), -1);
    EXPECT_EQ(efs_efopen("/x", "r"), nullptr);
    EXPECT_TRUE(logged(0, "Unsupported function: efs_efclose"));
    EXPECT_TRUE(logged(0, "Unsupported function: efs_efopen"));
}

TEST_F(GraphicsOsTest, SmallEntries)
{
    EXPECT_STREQ(graphics_os_app_name(), "test_apps");
    int word = 0;
    EXPECT_EQ(graphics_os_cache_noop(&word, 4), &word);
    // A true condition logs nothing. It goes first, because the line from the false one would stay
    // in the log.
    graphics_os_assert_hook(1);
    EXPECT_FALSE(logged(0, "<QC DRIVER> graphics_os_assert_hook: os_assert_hook"));
    graphics_os_assert_hook(0);
    EXPECT_TRUE(logged(0, "<QC DRIVER> graphics_os_assert_hook: os_assert_hook"));
    graphics_os_error_print("kit says %d", 7);
    EXPECT_TRUE(logged(0, "kit says 7"));
    graphics_os_log_string("plain");
    EXPECT_TRUE(logged(0, "plain"));
    EXPECT_EQ(graphics_os_unsupported_event_create(), -1);
    EXPECT_EQ(graphics_os_noop_power_up(), 0);
    EXPECT_EQ(graphics_os_noop_is_supported(), 1);
    EXPECT_EQ(graphics_os_trace_enter(42), 42u);
    EXPECT_EQ(graphics_os_trace_begin(42), 0);
    EXPECT_EQ(graphics_os_strtol("0x1F", nullptr, 16), 31);
}

TEST_F(GraphicsOsTest, TimingRecords)
{
    // Id 100 is refused and 99 accepted, which fixes the upper bound of the ids.
    EXPECT_EQ(graphics_os_timer_create(100, 0, 10), nullptr);
    GraphicsOsTimer* timer = graphics_os_timer_create(99, 0, 1000);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->id, 99u);
    EXPECT_EQ(timer->windowEnd - timer->windowStart, 1000);
    graphics_os_timer_begin(timer);
    EXPECT_EQ(timer->active, 1);
    EXPECT_EQ(timer->nesting, 1u);
    // The nesting count never falls, so the end accumulates nothing.
    graphics_os_timer_end(timer, 3);
    EXPECT_EQ(timer->accumulated[3], 0);
    graphics_os_free(timer);

    // A window in the future leaves the record inactive.
    GraphicsOsTimer* later = graphics_os_timer_create(1, 3600, 10);
    ASSERT_NE(later, nullptr);
    graphics_os_timer_begin(later);
    EXPECT_EQ(later->active, 0);
    graphics_os_free(later);
}

} // namespace
