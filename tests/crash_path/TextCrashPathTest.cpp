#include "dbservice/TextCrashPath.h"
#include "dbservice/SqliteBridgeImpl.h"

#include "base/FatalError.h"
#include "platform/DeviceLog.h"
#include "util/Log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The line both paths must leave: the bridge's crash line, whole on its
// own log line.
std::string crashLine(const std::string& file, int line, const std::string& function)
{
    return "\\] .* KAVRO Crashed @ " + file + ", " + std::to_string(line) + ", " + function + "\n";
}

class TextCrashPathDeathTest : public ::testing::Test {
protected:
    // The line is read from the child's standard error: echo it there
    // whatever KAVRO_LOG_QUIET says.
    void SetUp() override { setDeviceLogEcho(true); }
};

TEST_F(TextCrashPathDeathTest, ATextFatalCheckLogsItsCodeThenTheBridgesCrashLine)
{
    EXPECT_DEATH(
        {
            installTextCrashPath();
            FatalError(7, "Collator.cpp", 41);
        },
        "Text library fatal error: 7\n(.|\n)*" + crashLine("Collator.cpp", 41, "FatalError"));
}

TEST_F(TextCrashPathDeathTest, ThePoolLeakCheckTakesTheSamePath)
{
    EXPECT_DEATH(
        {
            installTextCrashPath();
            FatalError(kLeakFatalCode, kFatalErrorHeaderPath, kLeakFatalLine);
        },
        "Text library fatal error: -2\n(.|\n)*" + crashLine(".*base/FatalError.h", kLeakFatalLine, "FatalError"));
}

// The bridge's own fatal path, for the line the text library's must equal.
TEST_F(TextCrashPathDeathTest, TheBridgesFatalPathLeavesTheSameLine)
{
    EXPECT_DEATH(kavroAssertFail("Collator.cpp", 41, "FatalError"), crashLine("Collator.cpp", 41, "FatalError"));
}

// The service sets the path up itself, before any request can reach the
// text library.
TEST_F(TextCrashPathDeathTest, TheServiceInstallsThePath)
{
    EXPECT_DEATH(
        {
            SqliteBridgeImpl service(7);
            FatalError(3, "Break.cpp", 9);
        },
        "Text library fatal error: 3\n(.|\n)*" + crashLine("Break.cpp", 9, "FatalError"));
}

} // namespace
