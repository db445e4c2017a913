// tapwell from start-up to its ends, through the real process: the images
// loaded or kept, retries and the fatal path, the RF-parameter check, the
// controller's exceptions, the handshake, crash signals, SIGTERM and CLOSE.
#include "nfcdev/TapwellHarness.h"
#include "nfcservice/NfcProtocol.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using jvmpeer::ExitStatus;
using nfcdev::TapwellHarness;

namespace {

// Starts and ends the service under varied conditions, and judges it by its exit code, its log and
// the state of the simulated controller. Each test builds its own harness, because several must
// prepare the controller or the peer before the process starts. The controller outlives the
// process, so a test can start twice on one harness: the first run leaves firmware behind and the
// second, often with "restart", meets it. Runs that should survive are ended with terminate, while
// those that should die by themselves are awaited with waitExit.
constexpr char kExpectedVersion[] = "Firmware v7.17A (3.4 OR 00 233)";

// On a wrong status the service's log goes with the failure.
void expectExit(TapwellHarness& harness, const ExitStatus& status, int code)
{
    // Both parts count: a process killed by a signal did not exit, whatever its code field holds.
    if (status.exited && status.code == code)
        return;
    std::string log;
    for (const std::string& line : harness.service().logLines())
        log += line + "\n";
    // Not fatal, so the calling test goes on. The failure is reported at this place, not at the
    // caller's line.
    ADD_FAILURE() << "exited " << status.exited << " code " << status.code << " signal " << status.signal
                  << ", expected code " << code << "; log:\n"
                  << log;
}

// A started tapwell answers the driver-information request.
void expectServing(TapwellHarness& harness)
{
    // A fatal assertion in this helper leaves only the helper; the test that called it continues.
    auto reply = harness.bridge().request(nfcCode(NfcRequest::GetNfcDriverInfo));
    ASSERT_TRUE(reply);
    jvmpeer::PeerDecoder decoder = reply->decoder();
    EXPECT_EQ(decoder.int32(), 0);
    EXPECT_EQ(decoder.byte() | decoder.byte() << 8, 1);
}

// Without an argument the images are loaded whatever the controller holds. The log is read without
// waiting, so these steps must be over when start returns.
TEST(TapwellStartup, WithoutArgumentBothImagesAreLoadedAndItServes)
{
    TapwellHarness harness;
    ASSERT_TRUE(harness.start(TAPWELL_PATH));
    auto& log = harness.service();
    EXPECT_TRUE(log.logContains("argv[0]:<" TAPWELL_PATH ">"));
    EXPECT_TRUE(log.logContains("Loader+Firmware update OK"));
    EXPECT_TRUE(log.logContains("RF Parameter update OK"));
    EXPECT_TRUE(log.logContains("Setting reader pulse period to 430"));
    expectServing(harness);
    EXPECT_EQ(harness.device().state().firmwareVersion, kExpectedVersion);
    EXPECT_EQ(harness.device().state().mode, W_NFCC_MODE_ACTIVE);
    EXPECT_EQ(harness.device().state().pulsePeriodMs, 430u);
    expectExit(harness, harness.terminate(), 0);
}

// With "restart" and a matching version, the update is skipped, but the pulse period is set all
// the same.
TEST(TapwellStartup, RestartWithTheVersionLoadedKeepsTheImages)
{
    TapwellHarness harness;
    ASSERT_TRUE(harness.start(TAPWELL_PATH));
    expectExit(harness, harness.terminate(), 0);
    // The first start did load images; without clearing, its updates would be counted below.
    harness.device().clearLog();
    ASSERT_TRUE(harness.start(TAPWELL_PATH, {"restart"}));
    EXPECT_TRUE(harness.service().logContains("NFC firmware version match"));
    EXPECT_EQ(harness.device().countOf(kDriverFirmwareUpdate), 0u);
    EXPECT_EQ(harness.device().state().pulsePeriodMs, 430u);
    expectServing(harness);
    expectExit(harness, harness.terminate(), 0);
}

TEST(TapwellStartup, RestartWithAnotherVersionLoadsBothImages)
{
    TapwellHarness harness;
    // Takes the present state and changes only two fields, so the rest stays as the simulated
    // controller set it up.
    nfcdev::ControllerState state = harness.device().state();
    state.firmwareVersion = "Firmware v7.16";
    state.mode = W_NFCC_MODE_ACTIVE;
    harness.device().setState(state);
    ASSERT_TRUE(harness.start(TAPWELL_PATH, {"restart"}));
    EXPECT_FALSE(harness.service().logContains("NFC firmware version match"));
    // One update for the loader and one for the firmware.
    EXPECT_EQ(harness.device().countOf(kDriverFirmwareUpdate), 2u);
    EXPECT_EQ(harness.device().state().firmwareVersion, kExpectedVersion);
    expectExit(harness, harness.terminate(), 0);
}

// Two refused updates mean two pauses and a third attempt that succeeds. Each attempt begins with
// a reset to maintenance mode, hence three resets for two failures.
TEST(TapwellStartup, FirmwareFailingTwiceIsRetriedWithResets)
{
    TapwellHarness harness;
    harness.device().failNext(kDriverFirmwareUpdate, 2, W_ERROR_BAD_FIRMWARE_SIGNATURE);
    ASSERT_TRUE(harness.start(TAPWELL_PATH));
    auto& log = harness.service();
    EXPECT_EQ(log.logCount("Update failed - sleeping 1/2 s. before retrying"), 2u);
    EXPECT_EQ(log.logCount("Reset NFC Controller to Maintenance-Mode"), 3u);
    EXPECT_TRUE(log.logContains("Loader+Firmware update OK"));
    EXPECT_TRUE(log.logContains("RF Parameter update OK"));
    expectExit(harness, harness.terminate(), 0);
}

TEST(TapwellStartup, FirmwareNeverLoadingEndsTheProcessInActiveMode)
{
    TapwellHarness harness;
    // A controller without firmware refuses active mode; this one has the
    // firmware of an earlier start.
    ASSERT_TRUE(harness.start(TAPWELL_PATH));
    expectExit(harness, harness.terminate(), 0);
    // Three refusals use up every attempt: one fewer, as in the test before, and the service would
    // recover.
    harness.device().failNext(kDriverFirmwareUpdate, 3, W_ERROR_BAD_FIRMWARE_SIGNATURE);
    EXPECT_FALSE(harness.start(TAPWELL_PATH));
    // Nobody asks this process to stop; it ends itself with code 1 after the last failed attempt.
    expectExit(harness, harness.waitExit(), 1);
    auto& log = harness.service();
    // The failure has to stop start-up before the RF step.
    EXPECT_FALSE(log.logContains("Updating RF Parameters"));
    EXPECT_TRUE(log.logContains("Reset NFC Controller to Active-Mode"));
    EXPECT_TRUE(log.logContains("UNEXPECTED FAILURE Update failed"));
    EXPECT_TRUE(log.logContains("Signal: 1"));
    EXPECT_TRUE(log.logContains("Aborting!"));
    // Giving up must not strand the controller in maintenance mode, which the attempts had put it
    // in.
    EXPECT_EQ(harness.device().state().mode, W_NFCC_MODE_ACTIVE);
}

TEST(TapwellStartup, ControllerInMaintenanceModeIsCheckedWithoutResets)
{
    TapwellHarness harness;
    ASSERT_TRUE(harness.start(TAPWELL_PATH));
    expectExit(harness, harness.terminate(), 0);
    // Set between the two runs, so the second start meets a controller already in maintenance mode
    // with the right firmware.
    harness.device().setMode(W_NFCC_MODE_MAINTENANCE);
    harness.device().clearLog();
    // With the version kept, the only check is the one at start-up.
    ASSERT_TRUE(harness.start(TAPWELL_PATH, {"restart"}));
    // Neither a reset into maintenance mode nor one out of it is sent.
    EXPECT_EQ(harness.device().countOf(kDriverReset), 0u);
    EXPECT_TRUE(harness.service().logContains("P_HCI_PIPE_MANAGEMENT       [0x0A] = 69 0F"));
    expectExit(harness, harness.terminate(), 0);
}

// Bad answers to the RF check are reported but do not stop start-up: the service still serves and
// ends with code 0.
TEST(TapwellStartup, ShortAndDifferentRfRepliesOnlyLog)
{
    TapwellHarness harness;
    ASSERT_TRUE(harness.start(TAPWELL_PATH));
    expectExit(harness, harness.terminate(), 0);
    // Queued before the restart and used up in order. The one-byte reply has no data and gives the
    // failed read of 0x12; the next carries 08 91 where 08 90 is expected and gives the difference
    // at 0x1B. The read of 0x1C is then answered normally.
    harness.device().scriptProductionTestReply({0x00});
    harness.device().scriptProductionTestReply({0x00, 0x02, 0x08, 0x91});
    ASSERT_TRUE(harness.start(TAPWELL_PATH, {"restart"}));
    auto& log = harness.service();
    EXPECT_TRUE(log.logContains("P_HCI_PIPE_MREAD_NFC_T1     [0x12] - FAILED to READ!"));
    EXPECT_TRUE(log.logContains("P_HCI_PIPE_MREAD_NFC_T1     [0x1B] = 08 91 (orig: 08 90)"));
    EXPECT_TRUE(log.logContains("P_HCI_PIPE_MREAD_NFC_T1     [0x1C] = 02 02"));
    expectServing(harness);
    expectExit(harness, harness.terminate(), 0);
}

// One exception code, the text it must leave in the log, and whether the process ends because of
// it.
struct ExceptionCase {
    uint32_t code;
    const char* line;
    bool fatal;
};

TEST(TapwellStartup, ControllerExceptionsLogOrEndTheProcess)
{
    // The SELF flag matters for a reset, which is only logged without it and fatal with it. A
    // protocol error is fatal either way. For code 7 the flag changes nothing, and the logged
    // number is 7 in both rows, so the flag is stripped before printing.
    const ExceptionCase cases[] = {
        {W_NFCC_EXCEPTION_RESET, "Controller reset by stack", false},
        {7, "Controller exception:7", false},
        {W_NFCC_EXCEPTION_SELF | 7, "Controller exception:7", false},
        {W_NFCC_EXCEPTION_SELF | W_NFCC_EXCEPTION_RESET, "UNEXPECTED FAILURE NFC self reset", true},
        {W_NFCC_EXCEPTION_PROTOCOL, "UNEXPECTED FAILURE NAL prot err", true},
        {W_NFCC_EXCEPTION_SELF | W_NFCC_EXCEPTION_PROTOCOL, "UNEXPECTED FAILURE NAL prot err", true},
    };
    for (const ExceptionCase& c : cases) {
        SCOPED_TRACE(c.line);
        // A new harness for each row, since a fatal row leaves no process for the next.
        TapwellHarness harness;
        ASSERT_TRUE(harness.start(TAPWELL_PATH));
        harness.device().raiseException(c.code);
        // The exception is handled apart from this thread, so the line has to be waited for.
        EXPECT_TRUE(harness.service().waitForLog(c.line));
        if (c.fatal) {
            expectExit(harness, harness.waitExit(), 1);
            EXPECT_TRUE(harness.service().logContains("Aborting!"));
        } else {
            expectServing(harness);
            expectExit(harness, harness.terminate(), 0);
        }
    }
}

TEST(TapwellStartup, RefusedHandshakeEndsTheProcess)
{
    jvmpeer::JvmPeer::Options options;
    // Makes the simulated JVM turn the handshake down. The options go in when the harness is
    // built, before any process can connect.
    options.ackResult = 0;
    TapwellHarness harness(options);
    EXPECT_FALSE(harness.start(TAPWELL_PATH));
    expectExit(harness, harness.waitExit(), 1);
    EXPECT_TRUE(harness.service().logContains("Could not connect"));
    EXPECT_TRUE(harness.service().logContains("Aborting!"));
}

// The signal is caught: the process logs it, stops its event loop and exits with code 1, instead
// of being ended by the signal itself, which expectExit would reject.
TEST(TapwellStartup, SegmentationFaultEndsTheProcessThroughTheCrashPath)
{
    TapwellHarness harness;
    ASSERT_TRUE(harness.start(TAPWELL_PATH));
    harness.service().kill(SIGSEGV);
    expectExit(harness, harness.waitExit(), 1);
    // The number is the service's own, not the system's value for SIGSEGV; the failed update above
    // logs 1 in the same place.
    EXPECT_TRUE(harness.service().logContains("Signal: 5"));
    // A signal another process sends faulted at no address.
    EXPECT_TRUE(harness.service().logContains("Segmentation fault @0x0"));
    EXPECT_TRUE(harness.service().logContains("Stopping event loop"));
}

// A CLOSE ends the connection but not the process, which then still answers SIGTERM with an
// orderly exit.
TEST(TapwellStartup, CloseDisconnectsAndTheProcessStaysUp)
{
    TapwellHarness harness;
    ASSERT_TRUE(harness.start(TAPWELL_PATH));
    ASSERT_TRUE(harness.bridge().sendClose());
    EXPECT_TRUE(harness.bridge().waitForHangUp());
    // An empty result means that the process was still running when the wait ran out.
    EXPECT_FALSE(harness.service().waitExit(300));
    expectExit(harness, harness.terminate(), 0);
    EXPECT_TRUE(harness.service().logContains("Stopping event loop"));
}

} // namespace

namespace {

// The event-loop thread runs on a static stack of its own; what start-up,
// the image loading, the RF check and the event callbacks use of it must
// leave at least half of it free.
TEST(TapwellStartup, EventLoopStackKeepsHalfItsRoomFree)
{
    TapwellHarness harness;
    // The variable in the environment turns on the stack report that is read below; there are no
    // arguments, so the full image loading is measured.
    ASSERT_TRUE(harness.start(TAPWELL_PATH, {}, {{"TAPWELL_STACK_REPORT", "1"}}));
    // A harmless exception makes an event callback run, so its stack use is part of the
    // measurement. Waiting for its line ensures that it ran before the process is stopped.
    harness.device().raiseException(7);
    ASSERT_TRUE(harness.service().waitForLog("Controller exception:7"));
    expectExit(harness, harness.terminate(), 0);
    size_t used = 0;
    size_t size = 0;
    // Read only after the process has ended. Both numbers must be parsed for a line to count; if
    // none matches, size stays 0 and the assertion below reports the missing line instead of
    // comparing zeros.
    for (const std::string& text : harness.service().logTexts())
        if (std::sscanf(text.c_str(), "Event loop stack high water: %zu of %zu bytes", &used, &size) == 2)
            break;
    ASSERT_GT(size, 0u) << "no stack report";
    std::printf("event loop stack: %zu of %zu bytes used\n", used, size);
    // Strictly less, so using exactly half already fails.
    EXPECT_LT(used, size / 2);
}

} // namespace
