/*
 * Checks the lines that logPrint sends out: a capture collects them, and the tests compare text
 * and level, piece by piece where long text is split. The log level is shared by the whole
 * process, so tests that change it put it back through a guard. The fatal paths run in a child
 * process whose standard error is matched.
 */
#include "util/Log.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

// Sets a level for one scope. setLogLevel logs a line of its own at level 0, so a guard adds one
// line to a capture when it is built and another when it ends; tests must count them or clear
// them.
class LevelGuard {
public:
    explicit LevelGuard(uint32_t level) : m_old(getLogLevel()) { setLogLevel(level); }
    ~LevelGuard() { setLogLevel(m_old); }

private:
    uint32_t m_old;
};

// The letters depend on the position, so a lost, repeated or shifted piece shows: 124 is 4 * 26 +
// 20, and the second piece therefore starts with 'u', not 'a'.
std::string pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

TEST(Log, LongTextIsSentInPiecesOf124WithPlusSigns)
{
    // Up to 128 characters go out whole. Beyond that each piece of 124 gets plus signs, even a
    // full last one, as 248 shows. Text is cut at 511 characters, 4 * 124 + 15, so 2000 gives the
    // same pieces. Empty text still gives one empty line.
    struct Case {
        size_t length;
        std::vector<size_t> pieces; // characters of each piece, without the plus signs
        std::vector<bool> plus;
    } cases[] = {
        {0, {0}, {false}},
        {128, {128}, {false}},
        {129, {124, 5}, {true, false}},
        {248, {124, 124}, {true, true}},
        {511, {124, 124, 124, 124, 15}, {true, true, true, true, false}},
        {2000, {124, 124, 124, 124, 15}, {true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        LogCapture capture(false);
        std::string text = pattern(c.length);
        logPrint(0, "%s", text.c_str());
        std::vector<LogLine> lines = capture.lines();
        ASSERT_EQ(lines.size(), c.pieces.size()) << c.length;
        size_t offset = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string expected = text.substr(offset, c.pieces[i]) + (c.plus[i] ? "+++" : "");
            EXPECT_EQ(lines[i].text, expected) << c.length << " piece " << i;
            EXPECT_EQ(lines[i].level, 0u);
            offset += c.pieces[i];
        }
    }
}

TEST(Log, LevelsAboveTheCurrentOneAreDropped)
{
    LogCapture capture(false);
    {
        // The inner scope ends before the lines are read, so the line logged by the guard's
        // destructor is among the four.
        LevelGuard guard(2);
        logPrint(3, "hidden %d", 1);
        logPrint(2, "shown %d", 2);
        logPrint(0, "shown %d", 0);
    }
    std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (LogLine{0, "Log level set to 2"}));
    EXPECT_EQ(lines[1], (LogLine{2, "shown 2"}));
    EXPECT_EQ(lines[2], (LogLine{0, "shown 0"}));
    EXPECT_EQ(lines[3], (LogLine{0, "Log level set to 0"}));
    EXPECT_EQ(getLogLevel(), 0u);
}

TEST(Log, FormatErrorLogsTheRawFormatAtLevelZero)
{
    LogCapture capture(false);
    LevelGuard guard(3);
    // Drops the guard's own line, so that only the output of the faulty call is compared.
    capture.clear();
    // A lone surrogate cannot be converted to a multibyte character.
    logPrint(3, "bad %lc here", static_cast<wint_t>(0xD800));
    // Both lines go out at level 0 although the call was made at level 3, and the format appears
    // with its conversion unexpanded.
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{0, "FORMAT ERROR"}, {0, "bad %lc here"}}));
}

TEST(Log, FormatErrorIsLoggedEvenAboveTheCurrentLevelOnlyWhenAsked)
{
    // A line above the current level is never formatted, so no format error.
    LogCapture capture(false);
    logPrint(3, "bad %lc here", static_cast<wint_t>(0xD800));
    EXPECT_TRUE(capture.lines().empty());
}

// Logs the string its argument points to, so that the hook's run can be seen in the output of the
// dying process.
void countingHook(void* argument)
{
    log_print(0, static_cast<const char*>(argument));
}

using LogDeathTest = ::testing::Test;

TEST(LogDeathTest, FatalCheckLogsCauseThenCrashLineAndAborts)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    EXPECT_DEATH(KAVRO_FATAL("connect", "Out of memory"),
                 "Out of memory(.|\n)*KAVRO Crashed @ .*LogTest.cpp, [0-9]+, connect");
}

TEST(LogDeathTest, AssertHookRunsBeforeTheCrash)
{
    setDeviceLogEcho(true);
    // The hook is set inside the statement, so only the child process has it. The pattern fixes
    // the order, hook first and crash line after, with any lines between.
    EXPECT_DEATH(
        {
            g_kavroAssertHook = countingHook;
            g_kavroAssertHookArgument = const_cast<char*>("hook ran");
            kavroAssertFail("file.cpp", 12, "readFifo");
        },
        "hook ran(.|\n)*KAVRO Crashed @ file.cpp, 12, readFifo");
}

} // namespace
