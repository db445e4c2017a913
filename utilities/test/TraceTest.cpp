/*
 * Checks the exact text and order of the lines that the tracing and error macros log. A helper
 * runs each macro once with fixed arguments, and the test compares everything captured with a
 * literal list.
 */
#include "utilities/NfcLog.h"

#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void tracedHandlerImpl(unsigned clientId, int handle)
{
    NFC_TRACE_ENTER("(%u, %X)", clientId, handle);
    NFC_TRACE_CALL("WReaderSetPulsePeriodSync(%u)", 500u);
    NFC_TRACE_CALL_RESULT("WReaderSetPulsePeriodSync", 8);
    NFC_TRACE_CALL("WBasicStopEventLoop()");
    NFC_TRACE_CALL_DONE("WBasicStopEventLoop");
    // Keep this report directly above the next one, and keep the distance to the __LINE__
    // expression in the test unchanged. That expression subtracts 7 to reach the NFC_ERROR line,
    // and the expected list uses one less for this line.
    NFC_STATUS_ERROR(11, "Invalid handle %X", handle);
    NFC_ERROR("Client %u does not exist", clientId);
    NFC_TRACE_EXIT();
}

TEST(Trace, EntryExitCallsAndErrorReportsFollowTheConventions)
{
    LogCapture capture(false);
    unsigned line = __LINE__ - 7;
    tracedHandlerImpl(1, 0x2000003);
    std::string file = "File: " __FILE__ ", Line: ";
    // Each error report yields two entries, or three when a status is given: location first with
    // 1, then the details with 2.
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                   {1, "-> tracedHandlerImpl(1, 2000003)"},
                                   {1, ">> WReaderSetPulsePeriodSync(500)"},
                                   {1, "<< WReaderSetPulsePeriodSync:8"},
                                   {1, ">> WBasicStopEventLoop()"},
                                   {1, "<< WBasicStopEventLoop"},
                                   {1, file + std::to_string(line - 1)},
                                   {2, "Error: 11"},
                                   {2, "Invalid handle 2000003"},
                                   {1, file + std::to_string(line)},
                                   {2, "Client 1 does not exist"},
                                   {1, "<- tracedHandlerImpl"},
                               }));
}

} // namespace
