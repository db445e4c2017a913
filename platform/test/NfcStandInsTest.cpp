/*
 * Checks three small platform helpers: a one-line log call, a tick clock whose source can be
 * replaced by a hook, and a time call that can be made to fail a set number of times.
 */
#include "platform/LogCapture.h"
#include "platform/Logworthy.h"
#include "platform/RuntimeClock.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Logworthy, WritesOneLineWithTheTagAndBothNumbers)
{
    LogCapture capture(false);
    logworthy("F31fcommon.cpp", 33, 2);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{0, "logworthy: F31fcommon.cpp 33 2"}}));
}

uint32_t fixedTicks(void* context)
{
    return *static_cast<uint32_t*>(context);
}

TEST(RuntimeClock, CountsAHundredTicksASecondAndTakesAHook)
{
    EXPECT_EQ(kClockTicksPerSecond, 100u);
    uint32_t ticks = 4242;
    setClockHook(&fixedTicks, &ticks);
    EXPECT_EQ(platformClock(), 4242u);
    // Null brings back the real clock, and drops the pointer to the local ticks.
    setClockHook(nullptr, nullptr);
    uint32_t first = platformClock();
    EXPECT_GE(platformClock(), first);
}

TEST(RuntimeClock, TimeFailsAsOftenAsAsked)
{
    failNextTimeCalls(2, EOVERFLOW);
    time_t out = 0;
    errno = 0;
    EXPECT_EQ(platformTime(&out), static_cast<time_t>(-1));
    EXPECT_EQ(errno, EOVERFLOW);
    // The second failure is used up here, with a null argument, so the third call succeeds.
    EXPECT_EQ(platformTime(nullptr), static_cast<time_t>(-1));
    EXPECT_NE(platformTime(&out), static_cast<time_t>(-1));
    EXPECT_GT(out, 0);
}

} // namespace
