/*
 * Checks which lines the fatal paths log, and in which order, before they abort. Each death test
 * runs its body in a child process that writes its captured log to standard error; the parent
 * builds the expected lines with captured_death::dumped and searches that output for them. The
 * expected line numbers come from constants tied to the layout of the failing functions below.
 */
#include "CapturedDeath.h"

#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/List.h"
#include "utilities/LogSD.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::KilledBySignal;

// In the third case "A40" uses 3 of the 15 characters, so the last 12 before the dot,
// "ties/HexText", fill the tag and ".cpp" has no room. In the first, "F31fcommon" leaves 5
// characters and the whole ".cpp" follows.
TEST(FormatAssertText, KeepsPrefixHexLineAndTheEndOfThePathBeforeTheDot)
{
    struct Case {
        const char* prefix;
        const char* file;
        unsigned line;
        const char* tag;
    };
    const Case cases[] = {
        {"F", "common.cpp", 799, "F31fcommon.cpp"},
        {"F", "nfc_bridge/nfc_bridge_impl_common.cpp", 107, "F6b_impl_common"},
        {"A", "utilities/HexText.cpp", 0x40, "A40ties/HexText"},
        {"A", "noextension", 1, "A1noextension"},
        {"F", "x.cpp", 0xfffffff, "Ffffffffx.cpp"},
        {"F", "averyveryverylongname.cpp", 0xabcdef12, "Fabcdef12ngname"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(formatAssertText(c.prefix, c.file, c.line), c.tag) << c.file << " " << c.line;
}

// fatalError names its own place; the death tests expect that line.
LogLine fatalErrorPlace()
{
    // fatalError returns, so it can run here in the parent to learn the line it reports, which
    // spares the tests a hard-coded number from another source.
    LogCapture capture(false);
    fatalError();
    std::vector<LogLine> lines = capture.lines();
    EXPECT_EQ(lines.size(), 2u);
    // `at` throws when a line is missing, since the size check above does not stop the function.
    EXPECT_EQ(lines.at(1), (LogLine{2, "Aborting...."}));
    return lines.at(0);
}

// The macro call sits three lines below this one. A line added or removed between them makes the
// expected number wrong.
constexpr unsigned kUnexpectedFailureLine = __LINE__ + 3;
void failUnexpectedly()
{
    NFC_UNEXPECTED_FAILURE("Unknown emuType %u", 7u);
}

// The assertion sits four lines below, and this distance must be kept as well.
constexpr unsigned kAssertionLine = __LINE__ + 4;
void failAssertion()
{
    int handle = 0;
    NFC_ASSERT(0 != handle);
}

TEST(FatalPathsDeathTest, UnexpectedFailureLogsPlaceMessageTagAbortingThenAborts)
{
    // This runs before the child starts, so its captured lines do not mix with those of the death
    // test.
    LogLine fatalPlace = fatalErrorPlace();
    EXPECT_THAT(fatalPlace.text, HasSubstr("File: utilities/Fatal.cpp, Line: "));
    unsigned line = kUnexpectedFailureLine;
    std::string expected = captured_death::dumped({
        {1, "File: " __FILE__ ", Line: " + std::to_string(line)},
        {2, "UNEXPECTED FAILURE Unknown emuType 7"},
        {0, std::string("logworthy: ") + formatAssertText("F", __FILE__, line) + " 33 2"},
        fatalPlace,
        {2, "Aborting...."},
    });
    // HasSubstr wants the expected lines as one unbroken run, so their order and adjacency count,
    // while other output may come before or after.
    EXPECT_EXIT(captured_death::run(failUnexpectedly), KilledBySignal(SIGABRT), HasSubstr(expected));
}

TEST(FatalPathsDeathTest, AssertionFailureLogsPlaceTwiceAndTheConditionThenAborts)
{
    unsigned line = kAssertionLine;
    std::string place = "File: " __FILE__ ", Line: " + std::to_string(line);
    EXPECT_EXIT(captured_death::run(failAssertion), KilledBySignal(SIGABRT),
                HasSubstr(captured_death::dumped({
                    {1, place},
                    {2, "ASSERTION FAILURE: "},
                    {1, place},
                    {2, "Condition: 0 != handle"},
                    {0, std::string("logworthy: ") + formatAssertText("A", __FILE__, line) + " 33 2"},
                })));
}

TEST(FatalPathsDeathTest, NullEnumeratorBufferAndLogHandleAreFatal)
{
    // Only the message line is compared here, because the place line would carry line numbers of
    // the sources that fail. The condition text is the macro's argument as written, hence "buff".
    EXPECT_EXIT(captured_death::run([] { EnumHasMore(nullptr); }), KilledBySignal(SIGABRT),
                HasSubstr("2|UNEXPECTED FAILURE NULL enun\n"));
    EXPECT_EXIT(captured_death::run([] { hexDump(nullptr, 10, nullptr, 0); }), KilledBySignal(SIGABRT),
                HasSubstr("2|Condition: buff\n"));
    EXPECT_EXIT(captured_death::run([] { LogSDEntry(nullptr, "x"); }), KilledBySignal(SIGABRT),
                HasSubstr("2|Condition: 0 != handle\n"));
    EXPECT_EXIT(captured_death::run([] { LogSDClose(nullptr); }), KilledBySignal(SIGABRT),
                HasSubstr("2|Condition: 0 != handle\n"));
}

} // namespace
