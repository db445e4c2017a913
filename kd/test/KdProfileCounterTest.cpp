/*
 * Drives the tick counter through a kernel call double that scripts the answer to the mapping and
 * the values to be read. A read maps the counter first if that has not succeeded yet. A success is
 * remembered and later reads fetch the current value, while after a failure the read answers 1 and
 * the next one tries again. KdTest::TearDown forgets the remembered state between tests.
 */
#include "KdTestSupport.h"

#include "platform/KernelCallDouble.h"

namespace {

class KdProfileCounterTest : public KdTest {
protected:
    KernelCallDouble m_calls;
};

// What the platform answers to the mapping, what ProfileCounterEnable makes of it, and the log of
// a single kdReadTicksZol in that state.
struct EnableCase {
    int platformAnswer;
    int32_t enableAnswer;
    std::vector<LogLine> readLines;
};

TEST_F(KdProfileCounterTest, TheFiveOutcomesOfEnabling)
{
    // 84 and -3 have no outcome of their own, so they end as kProfileCounterFailed with the raw
    // number logged at level 0. Missing memory and missing support are logged at level 2.
    const EnableCase kCases[] = {
        {kProfileCounterMapped, kProfileCounterEnabled, {{3, "kdReadTicksZol"}}},
        {kProfileCounterAlreadyMapped, kProfileCounterWasEnabled, {{3, "kdReadTicksZol"}}},
        {kProfileCounterNoMemory,
         kProfileCounterOutOfMemory,
         {{3, "kdReadTicksZol"}, {2, "ProfileCounterEnable failed, ENOMEM"}}},
        {kProfileCounterNotSupported,
         kProfileCounterUnsupported,
         {{3, "kdReadTicksZol"}, {2, "ProfileCounterEnable failed, ENOTSUP"}}},
        {84, kProfileCounterFailed, {{3, "kdReadTicksZol"}, {0, "MMCounterMap 84"}}},
        {-3, kProfileCounterFailed, {{3, "kdReadTicksZol"}, {0, "MMCounterMap -3"}}},
    };
    m_calls.setProfileCounter(4242, 17);
    for (const EnableCase& c : kCases) {
        SCOPED_TRACE(c.platformAnswer);
        // A success in the row before would still be in force and the new scripted answer would
        // not be asked for.
        kdResetProfileCounterForTesting();
        m_calls.scriptProfileCounter(c.platformAnswer);
        bool usable = c.enableAnswer == kProfileCounterEnabled || c.enableAnswer == kProfileCounterWasEnabled;

        clearLog();
        // 1 stands in for the ticks, and below for the info value, when there is no counter to
        // read.
        EXPECT_EQ(kdReadTicksZol(), usable ? 4242u : 1u);
        EXPECT_EQ(lines(), c.readLines);
        EXPECT_EQ(kdReadTicksInfoZol(), usable ? 17u : 1u);

        // The reads above have already enabled the counter. Without a second reset the first row
        // would answer kProfileCounterWasEnabled.
        kdResetProfileCounterForTesting();
        clearLog();
        EXPECT_EQ(ProfileCounterEnable(), c.enableAnswer);
        if (usable) {
            EXPECT_EQ(ProfileCounterEnable(), kProfileCounterWasEnabled) << "enabled once for the process";
        }
    }
}

TEST_F(KdProfileCounterTest, TheCounterIsMappedOnceAndReadLive)
{
    m_calls.scriptProfileCounter(kProfileCounterMapped);
    m_calls.setProfileCounter(10, 3);
    EXPECT_EQ(kdReadTicksZol(), 10u);
    // The value changes with no new mapping, so the next read shows whether kd looks at the
    // counter again or repeats an old value.
    m_calls.setProfileCounter(11, 3);
    EXPECT_EQ(kdReadTicksZol(), 11u);
    EXPECT_EQ(kdReadTicksInfoZol(), 3u);
    EXPECT_EQ(m_calls.count(KernelCall::MapProfileCounter), 1u);
}

TEST_F(KdProfileCounterTest, AFailedEnableIsTriedAgainOnTheNextRead)
{
    m_calls.scriptProfileCounter(kProfileCounterNotSupported);
    EXPECT_EQ(kdReadTicksZol(), 1u);
    m_calls.scriptProfileCounter(kProfileCounterMapped);
    m_calls.setProfileCounter(99, 0);
    EXPECT_EQ(kdReadTicksZol(), 99u);
    // One mapping call that failed and one that succeeded: a failure is not remembered.
    EXPECT_EQ(m_calls.count(KernelCall::MapProfileCounter), 2u);
}

TEST_F(KdProfileCounterTest, TheLinuxPlatformHasNoCounter)
{
    // Unscripted, the double answers as the Linux table does.
    EXPECT_EQ(kdReadTicksZol(), 1u);
    EXPECT_TRUE(logged(2, "ProfileCounterEnable failed, ENOTSUP"));
}

} // namespace
