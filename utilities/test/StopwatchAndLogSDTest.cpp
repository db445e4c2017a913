/*
 * Checks the stopwatch against scripted ticks, and the SD card log against files written under a
 * temporary root. The stopwatch test routes the clock through a hook that returns g_ticks and
 * removes the hook when done. The log tests share a fixture that prepares the root and the mount,
 * and they read a file back after LogSDClose, when its text is complete.
 */
#include "utilities/LogSD.h"
#include "utilities/Stopwatch.h"

#include "platform/LogCapture.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"
#include "platform/RuntimeClock.h"

#include "jvmpeer/ServiceProcess.h"
#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using ::testing::MatchesRegex;

// The scripted clock does not advance by itself; a test sets this before each reading it wants to
// control.
uint32_t g_ticks = 0;
uint32_t scriptedTicks(void*)
{
    return g_ticks;
}

TEST(Stopwatch, ElapsedMillisecondsFromHundredTicksASecond)
{
    LogCapture capture(false);
    setClockHook(&scriptedTicks, nullptr);
    // The start lies 256 ticks before the counter wraps, so adding 1234 gives 978. The unsigned
    // difference is still 1234 ticks, or 12340 ms at 100 ticks a second.
    g_ticks = 0xFFFFFF00u;
    stopwatchStart();
    g_ticks = 0xFFFFFF00u + 1234;
    EXPECT_EQ(stopwatchElapsedMs(), 12340u);
    stopwatchLog("Firmware %s in %d steps", "loaded", 3);
    // The hook is process-wide, so it is removed before other tests read the clock.
    setClockHook(nullptr, nullptr);
    EXPECT_EQ(capture.lines(),
              (std::vector<LogLine>{{3, "stopwatch started"}, {3, "UMD time: 12340 ms - Firmware loaded in 3 steps"}}));
}

class LogSDTest : public ::testing::Test {
protected:
    // The root must exist before the media is mounted. A failed mount is a fatal failure here, so
    // the test body does not run.
    void SetUp() override
    {
        m_tempRoot.emplace();
        m_root = m_tempRoot->path();
        ASSERT_TRUE(mountMedia("/media/usd"));
    }
    void TearDown() override
    {
        // Clears time failures that a test asked for but did not use up, which would otherwise
        // reach the next test.
        failNextTimeCalls(0, 0);
        m_tempRoot.reset();
    }
    // A file that cannot be opened reads as an empty string, so a wrong name shows up as a failed
    // match.
    std::string contents(const std::string& name)
    {
        std::ifstream in(m_root + "/media/usd/" + name);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Optional so that the root is made in SetUp and removed in TearDown, not with the fixture
    // object.
    std::optional<jvmpeer::TempRoot> m_tempRoot;
    std::string m_root;
};

// asctime's text without its line end, as "Thu Jan  1 00:00:00 1970".
constexpr const char* kStamp = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

TEST_F(LogSDTest, ModeWWritesTheHeaderModeADoesNot)
{
    struct Case {
        const char* mode;
        bool header;
    };
    // Each mode gets its own file, so "a" starts with a new one. MatchesRegex must match the whole
    // text, so a header in the "a" file would fail the test.
    for (const Case& c : {Case{"w", true}, Case{"a", false}}) {
        std::string name = std::string("immunity-") + c.mode + ".log";
        FILE* log = LogSDInit(name.c_str(), c.mode);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(LogSDEntry(log, "field on"), 0);
        LogSDClose(log);
        std::string stamp = kStamp;
        std::string expected = (c.header ? "NFC UMD Logging: " + stamp + "\n" : std::string()) + stamp +
                               ": field on\n" + stamp + ": closing log\n";
        EXPECT_THAT(contents(name), MatchesRegex(expected)) << c.mode;
    }
    // "a" appends to what is there.
    FILE* log = LogSDInit("immunity-w.log", "a");
    ASSERT_NE(log, nullptr);
    LogSDClose(log);
    EXPECT_THAT(contents("immunity-w.log"), MatchesRegex("NFC UMD Logging: .*\n.*: closing log\n.*: closing log\n"));
}

TEST_F(LogSDTest, WithoutTheTimeLinesSayTimeUnknown)
{
    LogCapture capture(false);
    // Three failures cover the three stamps of this test: header, entry and closing line. Each one
    // logs an error, yet the line itself is still written with the fallback text.
    failNextTimeCalls(3, EOVERFLOW);
    FILE* log = LogSDInit("immunity.log", "w");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(LogSDEntry(log, "entry"), 0);
    LogSDClose(log);
    EXPECT_EQ(contents("immunity.log"),
              "NFC UMD Logging: <time unknown>\n<time unknown>: entry\n<time unknown>: closing log\n");
    std::string line = std::string("Could not get current time: ") + std::strerror(EOVERFLOW);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, line}, {2, line}, {2, line}}));
}

TEST_F(LogSDTest, AnUnopenableFileIsLoggedAndTheDevicePathIsCutAt127Characters)
{
    LogCapture capture(false);
    // Mode "w" creates a missing file but not a missing directory, so the open fails with ENOENT.
    EXPECT_EQ(LogSDInit("no-such-dir/immunity.log", "w"), nullptr);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, "Could not open file /media/usd/no-such-dir/immunity.log "
                                                         "for logging: " +
                                                             std::string(std::strerror(ENOENT))}}));
    // The path would be 11 + 130 = 141 characters. Cut to 127 it keeps 116 of the 'n's, and the
    // file must be found under that shorter name.
    FILE* log = LogSDInit(std::string(130, 'n').c_str(), "a");
    ASSERT_NE(log, nullptr);
    LogSDClose(log);
    std::string cut(127 - std::string("/media/usd/").size(), 'n');
    EXPECT_THAT(contents(cut), MatchesRegex(".*: closing log\n"));
}

} // namespace
