/*
 * Calls the porting functions directly and compares their results, statistics and captured log
 * lines with exact expected values. The memory counters are shared by the whole process, so the
 * memory fixture insists on zero live bytes and restarts the statistics before each test, and each
 * test frees what it was granted. A LogCapture is opened just before the calls whose lines matter,
 * which keeps lines from the preparation out of the comparison. The remaining tests cover null
 * arguments, locking between two threads, trace levels and the aborting assertion.
 */
#include "opennfc_hal_runtime/Porting.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::KilledBySignal;

class PortingMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts at 1 so that a call that fails to write the value is noticed.
        uint32_t current = 1;
        CMemoryGetStatistics(&current, nullptr);
        ASSERT_EQ(current, 0u);
        CMemoryRestartStatistics();
    }
};

const std::string kCapLine = "MAX_UMP_HEAP_USAGE(614400) has been reached.";

TEST_F(PortingMemory, TheCapCountsRequestedBytes)
{
    struct Case {
        uint32_t live;
        uint32_t size;
        bool granted;
    };
    // The cases sit on both sides of the cap: 614399 + 1 reaches it exactly and is granted, 614399
    // + 2 passes it by one. A size of 0 is granted even when the cap is used up. 100 + 0xFFFFFF00
    // is 0xFFFFFF64, which still fits 32 bits, so it is refused by the cap and not as a
    // wrap-around.
    const Case cases[] = {
        {0, 614400, true}, {0, 614401, false}, {614399, 1, true},         {614399, 2, false},
        {614400, 0, true}, {614400, 1, false}, {100, 0xFFFFFF00u, false},
    };
    for (const Case& c : cases) {
        void* held = c.live != 0 ? CMemoryAlloc(c.live) : nullptr;
        ASSERT_TRUE(c.live == 0 || held != nullptr);
        // Opened after the held block was made, so only the lines of the allocation under test are
        // compared.
        LogCapture capture(false);
        void* block = CMemoryAlloc(c.size);
        EXPECT_EQ(block != nullptr, c.granted) << c.live << " + " << c.size;
        if (block != nullptr) {
            EXPECT_TRUE(capture.lines().empty());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
            CMemoryFree(block);
        } else {
            char statistics[96];
            // Peak equals live here because the statistics were restarted before the case and a
            // refused request must not raise the peak.
            std::snprintf(statistics, sizeof statistics, "Could not allocate memory. Current Sum: %u Peak Sum: %u",
                          c.live, c.live);
            EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, kCapLine}, {2, statistics}}));
        }
        if (held != nullptr)
            CMemoryFree(held);
        // Without this the peak of 614400 from the first case would still stand in the second,
        // whose expected line says 0.
        CMemoryRestartStatistics();
    }
}

TEST_F(PortingMemory, SizesThatWrapAroundAreRefusedFirst)
{
    // The header in front of the block is 16 bytes.
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF0u}) {
        LogCapture capture(false);
        EXPECT_EQ(CMemoryAlloc(size), nullptr);
        EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, "Wrap-around on memory size calculation.  Malloc size (" +
                                                                 std::to_string(size) + ") too large!"}}));
    }
}

TEST_F(PortingMemory, StatisticsCountRequestedSizesAndAverageThem)
{
    void* a = CMemoryAlloc(100);
    void* b = CMemoryAlloc(300);
    uint32_t current, peak, count, average;
    CMemoryGetStatistics(&current, &peak);
    CMemoryGetAllocationStatistics(&count, &average);
    EXPECT_EQ(current, 400u);
    EXPECT_EQ(peak, 400u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(average, 200u);
    CMemoryFree(a);
    CMemoryGetStatistics(&current, &peak);
    EXPECT_EQ(current, 300u);
    EXPECT_EQ(peak, 400u);
    // Block a is gone by now, so the peak falls from 400 to the 300 bytes still live in b.
    CMemoryResetStatistics();
    CMemoryGetStatistics(nullptr, &peak);
    EXPECT_EQ(peak, 300u);
    CMemoryFree(b);

    // count * average passes 32 bits long before the average changes.
    CMemoryRestartStatistics();
    // 8000 * 600000 is 4,800,000,000, above the 32-bit limit of 4,294,967,295. Each block is freed
    // at once, so the live total stays under the cap.
    for (int i = 0; i < 8000; ++i)
        CMemoryFree(CMemoryAlloc(600000));
    CMemoryGetAllocationStatistics(&count, &average);
    EXPECT_EQ(count, 8000u);
    EXPECT_EQ(average, 600000u);

    LogCapture capture(false);
    CMemoryFree(nullptr);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, "NULL buffer being freed!"}}));
}

TEST(PortingMemoryOperations, NullPointersAreLoggedZeroLengthsAreNot)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t other[4] = {};
    LogCapture capture(false);
    // A zero length makes a null pointer acceptable, so nothing is logged; the same pointers with
    // length 4 below log one line each.
    CMemoryCopy(other, nullptr, 0);
    CMemoryMove(nullptr, bytes, 0);
    CMemoryFill(nullptr, 7, 0);
    EXPECT_TRUE(capture.lines().empty());
    CMemoryCopy(other, nullptr, 4);
    CMemoryMove(nullptr, bytes, 4);
    CMemoryFill(nullptr, 7, 4);
    char copy[64], move[64];
    void* none = nullptr;
    // The expected texts are formatted with %p as well, because the way a pointer prints depends
    // on the C library.
    std::snprintf(copy, sizeof copy, "CMemoryCopy( %p, %p ) with NULL pointer", static_cast<void*>(other), none);
    std::snprintf(move, sizeof move, "CMemoryMove( %p, %p ) with NULL pointer", none, static_cast<void*>(bytes));
    char fill[64];
    std::snprintf(fill, sizeof fill, "CMemoryFill( %p ) with NULL pointer", none);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, copy}, {2, move}, {2, fill}}));

    CMemoryCopy(other, bytes, 4);
    EXPECT_EQ(CMemoryCompare(other, bytes, 4), 0);
    // The two ranges overlap by two bytes. A plain ascending byte copy would give {1, 1, 1, 1};
    // the move must give {1, 1, 2, 3}.
    CMemoryMove(bytes + 1, bytes, 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{1, 1, 2, 3}));
    CMemoryFill(bytes, 9, 2);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{9, 9, 2, 3}));
    // The first bytes are 1 and 9, so the result is negative.
    EXPECT_LT(CMemoryCompare(other, bytes, 4), 0);
}

TEST(PortingSync, CriticalSectionsAreRecursiveAndSemaphoresHandOver)
{
    CSyncCriticalSection section;
    CSyncCreateCriticalSection(&section);
    CSyncEnterCriticalSection(&section);
    // The second entry by the same thread would block forever on a mutex that is not recursive.
    // Two entries need two leaves before the other thread gets in.
    CSyncEnterCriticalSection(&section);
    int shared = 0;
    CSyncSemaphore done;
    ASSERT_TRUE(CSyncCreateSemaphore(&done));
    // Started while this thread holds the section, so its write of 2 can only come after the write
    // of 1 below.
    std::thread other([&] {
        CSyncEnterCriticalSection(&section);
        shared = 2;
        CSyncLeaveCriticalSection(&section);
        CSyncIncrementSemaphore(&done);
    });
    shared = 1;
    CSyncLeaveCriticalSection(&section);
    CSyncLeaveCriticalSection(&section);
    CSyncWaitSemaphore(&done);
    // The join makes sure the other thread has finished with the semaphore and the section before
    // both are destroyed.
    other.join();
    EXPECT_EQ(shared, 2);
    LogCapture capture(false);
    CSyncDestroySemaphore(&done);
    CSyncDestroyCriticalSection(&section);
    EXPECT_TRUE(capture.lines().empty());
}

// Turns a variable argument list into the va_list that CDebugPrintTrace takes.
void trace(const char* tag, uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CDebugPrintTrace(tag, level, format, args);
    va_end(args);
}

TEST(PortingDebug, TraceLevelsMapToLogLevels)
{
    struct Case {
        uint32_t traceLevel;
        unsigned logLevel;
    };
    const Case cases[] = {{1, 3}, {2, 3}, {3, 2}, {4, 0}, {0, 0}, {99, 0}};
    for (const Case& c : cases) {
        LogCapture capture(false);
        trace("NFCC", c.traceLevel, "mode %d of %s", 4, "reader");
        const uint8_t bytes[] = {0x01, 0xAB};
        CDebugPrintTraceBuffer("HCI", c.traceLevel, bytes, sizeof bytes);
        EXPECT_EQ(capture.lines(),
                  (std::vector<LogLine>{{c.logLevel, "LOG NFCC: mode 4 of reader"}, {c.logLevel, "LOG HCI: 01 AB"}}))
            << c.traceLevel;
    }
    LogCapture capture(false);
    // The percent sign in the tag must come out as text, so the tag may not become part of a
    // format string.
    trace("100%", 1, "done");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"LOG 100%: done"});
}

TEST(PortingDebugDeathTest, AFalseAssertionAborts)
{
    // The dying process's standard error is what is matched: the echo is on
    // whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    CDebugAssert("stack.c", 12, true);
    // The statement runs in a child process, so the abort does not end the test program.
    EXPECT_EXIT(CDebugAssert("stack.c", 12, false), KilledBySignal(SIGABRT),
                HasSubstr("NFC HAL Assertion Failure: stack.c, 12"));
}

} // namespace
