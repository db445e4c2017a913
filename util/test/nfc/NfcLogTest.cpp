/*
 * Checks the log as built for the NFC service: each call gives one line at its own level, whatever
 * level is set.
 */
#include "util/Log.h"

#include "platform/LogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(NfcLog, EveryCallGoesOutCutAt128WithoutLevelFilter)
{
    LogCapture capture(false);
    logPrint(3, "trace %d", 7);
    std::string text(300, 'z');
    // Of 300 characters the first 128 come out, with no second piece and no plus signs.
    logPrint(1, "%s", text.c_str());
    std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (LogLine{3, "trace 7"}));
    EXPECT_EQ(lines[1], (LogLine{1, std::string(128, 'z')}));
}

TEST(NfcLog, SetLogLevelOnlyRecordsTheValue)
{
    LogCapture capture(false);
    setLogLevel(5);
    // Reading the level logs a line too, so it comes before the capture is compared.
    EXPECT_EQ(getLogLevel(), 5u);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, "setLogLevel() called with 5, but not supported!"},
                                                     {2, "getLogLevel() called, but not supported!"}}));
}

} // namespace
