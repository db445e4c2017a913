/*
 * Checks how kd turns platform error numbers into a logged text and an error word, and how its
 * logging, formatting, time, process and display calls answer. The tests run on the KdTest
 * fixture, which captures the log at level 3 and starts with verbosity 0 and error 0. Results are
 * read back through lines(), logged() and kdGetError(). A test that compares the whole log calls
 * clearLog() wherever earlier steps may have written to it.
 */
#include "KdTestSupport.h"

#include "platform/DisplayService.h"
#include "platform/KernelCallDouble.h"
#include "platform/PlatformErrors.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

using KdErrorTest = KdTest;

// One row of the mapping: platformError goes in, text is expected as a log line at level 0, and
// kdError is expected in the error word.
struct ErrorCase {
    int platformError;
    const char* text;
    int32_t kdError;
};

TEST_F(KdErrorTest, PlatformErrorsMapToTheirTextAndCode)
{
    // The two numberings differ, so a platform number cannot be used as a kd code: platform 11
    // gives 1 and platform 22 gives 9. Two numbers may share a code, as 80 and 81 share 36. The
    // last three rows have no text of their own, so the number itself is put in a generic one, and
    // the code is 17, the same as for "Invalid argument".
    const ErrorCase kCases[] = {
        {2, "Result out of range", 35},
        {4, "Illegal byte sequence", 19},
        {11, "Permission denied", 1},
        {12, "Address in use", 2},
        {13, "Address not available on the local platform", 3},
        {14, "Address family not supported", 4},
        {15, "Resource unavailable, try again", 5},
        {16, "A connection attempt is already in progress for this socket.", 6},
        {17, "File not opened in the appropriate mode for the operation", 7},
        {18, "Device or resource busy", 8},
        {22, "Connection refused", 9},
        {23, "ECONNRESET", 10},
        {24, "Resource deadlock would occur", 11},
        {25, "Destination address required", 12},
        {27, "File exists", 13},
        {29, "File too large", 14},
        {30, "Host is unreachable", 15},
        {34, "Invalid argument", 17},
        {35, "I/O error", 18},
        {36, "Socket is connected", 20},
        {37, "Is a directory", 21},
        {39, "Too many open files", 22},
        {43, "Filename too long", 23},
        {49, "The specified name is valid but does not have an address", 29},
        {55, "No such file or directory", 25},
        {58, "Not enough space", 26},
        {61, "No space left on device", 27},
        {62, "Function not supported", 28},
        {69, "A non-recoverable error has occurred on the name server", 31},
        {70, "Operation not supported", 32},
        {71, "Operation not permitted", 33},
        {80, "Timer timeout", 36},
        {81, "Timeout", 36},
        {3, "Generic error message 3", 17},
        {1010, "Generic error message 1010", 17},
        {-5, "Generic error message -5", 17},
    };
    for (const ErrorCase& c : kCases) {
        SCOPED_TRACE(c.platformError);
        clearLog();
        // No row expects 99, so a mapping that left the word alone would fail the comparison
        // below.
        kdSetError(99);
        kdMapError(c.platformError);
        // The whole log is compared, so an extra line or a different level fails as well as a
        // wrong text.
        EXPECT_EQ(lines(), (std::vector<LogLine>{{0, c.text}}));
        EXPECT_EQ(kdGetError(), c.kdError);
    }

    // 0 is no error: nothing logged, the word unchanged.
    clearLog();
    kdSetError(99);
    kdMapError(0);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(kdGetError(), 99);
}

TEST_F(KdErrorTest, LogMessagesFollowTheVerbosity)
{
    struct Case {
        int32_t verbosity;
        int32_t answer;
        bool printed;
    };
    // The answer is the formatted length, not a sign of printing: "value 1234!" has 11 characters,
    // and verbosity 1 and 2 answer 11 while logging nothing. Verbosity 0 answers 0. The row with 7
    // shows that 3 is a lower bound and not an exact match.
    const Case kCases[] = {{0, 0, false}, {1, 11, false}, {2, 11, false}, {3, 11, true}, {7, 11, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.verbosity);
        clearLog();
        graphicsVerbosity = c.verbosity;
        EXPECT_EQ(kdLogMessagefKHR("value %d!", 1234), c.answer);
        kdLogMessage("plain text");
        // Stays empty for the silent rows, so any line logged there is a failure.
        std::vector<LogLine> expected;
        if (c.printed)
            expected = {{3, "value 1234!"}, {3, "plain text"}};
        EXPECT_EQ(lines(), expected);
    }
}

TEST_F(KdErrorTest, AFormattedMessageIsCutAt255Characters)
{
    graphicsVerbosity = 3;
    std::string longText(400, 'q');
    // Of the 400 characters 255 are kept, and the answer is that cut length, where the standard
    // vsnprintf would report 400.
    EXPECT_EQ(kdLogMessagefKHR("%s", longText.c_str()), 255);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back().text, std::string(255, 'q'));
}

// Turns variable arguments into the va_list that kdVsnprintfKHR takes. The answer is held in n
// because va_end has to run after the call and before the return.
int callVsnprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int n = kdVsnprintfKHR(buffer, size, format, arguments);
    va_end(arguments);
    return n;
}

TEST_F(KdErrorTest, VsnprintfIsBounded)
{
    char buffer[6];
    // "abc-42" needs six characters and a terminator. The six bytes hold five characters and the
    // terminator, so the final 2 is dropped.
    EXPECT_EQ(callVsnprintf(buffer, sizeof buffer, "%s-%d", "abc", 42), 6);
    EXPECT_STREQ(buffer, "abc-4");
}

TEST_F(KdErrorTest, FatalLogsTheTextAndAborts)
{
    // EXPECT_DEATH runs the block in a child process and matches the text against the child's
    // stderr, which the log capture of this process does not provide. The echo is therefore
    // switched on inside the block, and the setting ends with the child.
    EXPECT_DEATH(
        {
            setDeviceLogEcho(true);
            kdFatal("Inconsistent EGL Config IDs");
        },
        "Inconsistent EGL Config IDs");
}

TEST_F(KdErrorTest, ProfileAttributesAreNotSupported)
{
    EXPECT_EQ(kdProfileAttrCreateZol(), nullptr);
    // The code here is 31, not the 32 that the table above pairs with "Operation not supported".
    EXPECT_EQ(kdGetError(), 31);
    EXPECT_TRUE(logged(3, "kdProfileAttrCreateZol - not supported"));
}

TEST_F(KdErrorTest, LocalTimeFillsTheEightFieldsAndUtcIsRefused)
{
    KDtime when = 1700000000;
    struct tm expected;
    time_t linuxWhen = static_cast<time_t>(when);
    // The expected fields come from the system's own conversion, so the test does not depend on
    // the time zone of the machine.
    ASSERT_NE(localtime_r(&linuxWhen, &expected), nullptr);
    KDTm local;
    // A non-zero fill keeps a field that the call never wrote from matching an expected 0 by
    // chance.
    std::memset(&local, 0x5A, sizeof local);
    EXPECT_EQ(kdLocaltime_r(&when, &local), &local);
    EXPECT_EQ(local.tm_sec, expected.tm_sec);
    EXPECT_EQ(local.tm_min, expected.tm_min);
    EXPECT_EQ(local.tm_hour, expected.tm_hour);
    EXPECT_EQ(local.tm_mday, expected.tm_mday);
    EXPECT_EQ(local.tm_mon, expected.tm_mon);
    EXPECT_EQ(local.tm_year, expected.tm_year);
    EXPECT_EQ(local.tm_wday, expected.tm_wday);
    EXPECT_EQ(local.tm_yday, expected.tm_yday);
    EXPECT_EQ(kdLocaltime_r(nullptr, &local), nullptr);
    EXPECT_TRUE(logged(0, "kdLocaltime_r: invalid parameters"));

    clearLog();
    // Both pointers are valid and the answer is still null. The logged text differs from the one
    // for a null result pointer below, so the two refusals can be told apart.
    EXPECT_EQ(kdGmtime_r(&when, &local), nullptr);
    EXPECT_EQ(lines(), (std::vector<LogLine>{{0, "_kdPosixTmToKDTm: Invalid parameters"}}));
    clearLog();
    EXPECT_EQ(kdGmtime_r(&when, nullptr), nullptr);
    EXPECT_EQ(lines(), (std::vector<LogLine>{{0, "kdGmtime_r: invalid parameters"}}));

    KDtime now = 0;
    // The time comes back twice, as the answer and through the pointer, and both must agree.
    KDtime answered = kdTime(&now);
    EXPECT_EQ(answered, now);
    EXPECT_GT(now, when);
}

TEST_F(KdErrorTest, ProcessIdDisplayInformationAndTheFurtherCall)
{
    // Has to exist before the first kd call, because the list compared at the end starts with
    // GetProcessId.
    KernelCallDouble calls;
    EXPECT_EQ(kdGetProcessId(), getpid());

    setDisplayInformation(1, {480, 800, 160, 150});
    KDDisplayInfoZol* info = kdGetDisplayInfo(1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, 480);
    EXPECT_EQ(info->height, 800);
    EXPECT_EQ(info->horizontalResolution, 160);
    EXPECT_EQ(info->verticalResolution, 150);

    // A display the platform does not know reads as all zeros.
    EXPECT_EQ(kdGetDisplayInfo(2), info);
    // The second call answered the same pointer, so the values of display 1 are now overwritten. A
    // caller that needs them later has to copy them first.
    EXPECT_EQ(info->width, 0);
    EXPECT_EQ(info->height, 0);
    EXPECT_EQ(info->horizontalResolution, 0);
    EXPECT_EQ(info->verticalResolution, 0);
    // KdTest::TearDown does not touch the display service, so the test puts it back itself.
    resetDisplayService();

    EXPECT_EQ(kdPlatformCallZol(1, 2, 3, 4, 5), -1);
    // The order is compared too. Each kdGetDisplayInfo call makes one kernel call, including the
    // one for the unknown display.
    EXPECT_EQ(calls.calls(), (std::vector<KernelCall>{KernelCall::GetProcessId, KernelCall::GetDisplayInfo,
                                                      KernelCall::GetDisplayInfo, KernelCall::Call167}));
}

} // namespace
