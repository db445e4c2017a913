/*
 * Checks how the kd time functions turn tick counts and tick rates into nanoseconds, milliseconds
 * and microseconds, and which trace lines they write. Most tests create a KernelCallDouble, set
 * its ticks and rate, then call the functions and compare exact results; the last one makes no
 * double and reads the running clocks instead. Tests that compare the whole log clear it after the
 * setup, so that nothing logged earlier can spoil the comparison.
 */
#include "KdTestSupport.h"

#include "platform/KernelCallDouble.h"

namespace {

using KdTimeTest = KdTest;

struct ClockCase {
    uint64_t ticks;
    uint32_t ticksPerSecond;
    uint64_t nanoseconds;
    uint32_t milliseconds;
};

TEST_F(KdTimeTest, TicksBecomeNanosecondsAndMillisecondsWithoutOverflow)
{
    const uint64_t kPast32Bits = uint64_t{1} << 33;
    // Rows whose millisecond count passes 32 bits expect it to wrap: at 100 Hz a tick is 10 ms, so
    // 2^33 + 7 ticks give 2^33 * 10 + 70 ms, of which the low 32 bits are 70.
    const ClockCase kCases[] = {
        {250, 100, 2500000000ull, 2500},
        {0, 1000, 0, 0},
        {1, 3, 333333333ull, 333},
        // 71 minutes and more at 1000 Hz: ticks * 1000 no longer fits 32 bits.
        {4294968, 1000, 4294968000000000ull / 1000, 4294968},
        // A fast tick rate: ticks * 10^9 would wrap 64 bits.
        {4000000000ull * 20, 4000000000u, 20000000000ull, 20000},
        {kPast32Bits, 1000, kPast32Bits * 1000000ull, static_cast<uint32_t>(kPast32Bits * 1000)},
        {kPast32Bits + 7, 100, (kPast32Bits + 7) * 10000000ull, static_cast<uint32_t>((kPast32Bits + 7) * 10)},
    };
    KernelCallDouble calls;
    for (const ClockCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ticks << " ticks at " << c.ticksPerSecond << " Hz");
        calls.setTicks(c.ticks);
        calls.setTickRate(c.ticksPerSecond);
        EXPECT_EQ(kdGetTimeUST(), c.nanoseconds);
        EXPECT_EQ(kdGetUptime(), c.milliseconds);
    }
}

TEST_F(KdTimeTest, TheUstTraceCarriesBothWords)
{
    KernelCallDouble calls;
    calls.setTicks(250);
    calls.setTickRate(100);
    clearLog();
    EXPECT_EQ(kdGetTimeUST(), 2500000000ull);
    // 250 ticks at 100 Hz are 2.5 s, or 2500000000 ns, which is 0x9502F900 with a high word of
    // zero.
    EXPECT_EQ(lines(), (std::vector<LogLine>{{3, "kdGetTimeUST 0x00000000 9502F900"}}));
}

TEST_F(KdTimeTest, ATickRateOfZeroGivesZero)
{
    KernelCallDouble calls;
    calls.setTicks(12345);
    calls.setTickRate(0);
    clearLog();
    EXPECT_EQ(kdGetTimeUST(), 0u);
    EXPECT_EQ(lines(), (std::vector<LogLine>{{0, "kdGetTimeUST: gettickspersecond returned zero"}}));
    EXPECT_EQ(kdGetUptime(), 0u);
}

TEST_F(KdTimeTest, ProcessTicksAreCountedAt100Hz)
{
    KernelCallDouble calls;
    const struct {
        uint64_t ticks;
        uint64_t microseconds;
    } kCases[] = {{0, 0}, {1, 10000}, {250, 2500000}, {uint64_t{1} << 36, (uint64_t{1} << 36) * 10000}};
    for (const auto& c : kCases) {
        calls.setProcessTicks(c.ticks);
        EXPECT_EQ(kdGetCPUtime(), c.microseconds) << c.ticks;
    }
    EXPECT_TRUE(logged(3, "kdGetCPUtime"));
}

TEST_F(KdTimeTest, TheLinuxClocksRun)
{
    uint64_t first = kdGetTimeUST();
    uint64_t second = kdGetTimeUST();
    EXPECT_GT(first, 0u);
    // Two readings may fall on the same value, so equality passes.
    EXPECT_GE(second, first);
    uint64_t wall = kdGetTime();
    EXPECT_GT(wall, 1600000000ull * 1000000ull);
    (void)kdGetUptime();
    EXPECT_TRUE(logged(3, "kdGetUptime"));
}

} // namespace
