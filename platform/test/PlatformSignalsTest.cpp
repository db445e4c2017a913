/*
 * Checks that installing a signal action returns the one it replaced, fields included, and that an
 * unknown signal number is refused. Actions are kept for the whole process, so the first test ends
 * by removing its own.
 */
#include "platform/PlatformSignals.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

void firstHandler(int, const PlatformSignalInfo*)
{
}
void secondHandler(int, const PlatformSignalInfo*)
{
}

// A caller that installs its own action keeps the one it replaced, to put
// it back later.
TEST(PlatformSignals, AnInstallHandsBackTheActionItReplaced)
{
    const PlatformSigAction first{firstHandler, 5, 7};
    const PlatformSigAction second{secondHandler, 0, 0};
    // Filled with other values so that the null handler below must have been written by the call.
    PlatformSigAction previous{secondHandler, 9, 9};
    ASSERT_EQ(platformSigaction(kPlatformSignalTick, &first, &previous), 0);
    EXPECT_EQ(previous.handler, nullptr);
    ASSERT_EQ(platformSigaction(kPlatformSignalTick, &second, &previous), 0);
    EXPECT_EQ(previous.handler, firstHandler);
    EXPECT_EQ(previous.second, 5u);
    EXPECT_EQ(previous.third, 7u);
    // A null action removes the installed one and still hands it back, so the next install finds
    // nothing to replace.
    ASSERT_EQ(platformSigaction(kPlatformSignalTick, nullptr, &previous), 0);
    EXPECT_EQ(previous.handler, secondHandler);
    ASSERT_EQ(platformSigaction(kPlatformSignalTick, &first, &previous), 0);
    EXPECT_EQ(previous.handler, nullptr);
    ASSERT_EQ(platformSigaction(kPlatformSignalTick, nullptr), 0);
}

TEST(PlatformSignals, ASignalThePlatformDoesNotKnowIsRefused)
{
    const PlatformSigAction action{firstHandler, 0, 0};
    errno = 0;
    EXPECT_EQ(platformSigaction(2, &action), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
