// REF_IOH control (339) through the real tapwell, the simulated JVM and the
// simulated controller: the pin is the device's request 0xFE, the modes the
// controller's, and the standby poll runs on the service's coarse timers.
#include "TapwellRequests.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

using nfcdev::LoggedRequest;
using nfcdev::TapwellHarness;

namespace {

// A poll fires between 5 and 6 ticks of 200 ms after it was started.
constexpr auto kShortestPoll = std::chrono::milliseconds(5 * 200);

// Each test gets its own harness and therefore a freshly started service, so what one test does to
// the pin or to a running poll cannot reach the next.
class TapwellRefIoh : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness);
        // The tests compare exact request counts, so whatever the service asked of the controller
        // while starting has to be dropped first.
        m_harness.device().clearLog();
    }
    void TearDown() override
    {
        // The service has to end by itself with code 0, so a crash or an error exit fails a test
        // whose body passed.
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    // Only the status comes back. A request that got no reply shows as -1, the default of Reply.
    int32_t refIoh(uint8_t on)
    {
        return tapwell_test::call(m_harness, NfcRequest::RefIohControl, tapwell_test::u8(on)).status;
    }

    std::vector<LoggedRequest> requestsOf(int32_t request)
    {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& entry : m_harness.device().log())
            if (entry.request == request)
                out.push_back(entry);
        return out;
    }

    size_t count(int32_t request) { return m_harness.device().countOf(request); }

    // Turns the pin off and waits until the poll has cleared it.
    void turnOff()
    {
        // The reply to the off request comes before the pin is cleared, which the poll does later.
        // Waiting for the pin request and then for the timer's stop line makes sure the poll is
        // over, so clearing the log leaves nothing that could disturb a later count of zero.
        ASSERT_EQ(refIoh(0), kNfcStatusSuccess);
        ASSERT_TRUE(m_harness.device().waitForRequests(kPlatformRefIohPin, 1, 20000));
        ASSERT_TRUE(m_harness.service().waitForLog("P2PTimersStop: stopped"));
        ASSERT_EQ(m_harness.device().state().refIohPin, 0);
        m_harness.device().clearLog();
    }

    TapwellHarness m_harness;
};

TEST_F(TapwellRefIoh, OnSetsThePinAndWaitsForActiveMode)
{
    // The simulated controller shows the new mode only at the third read after the switch. With
    // the first read, which finds standby, that gives the 1 + 3 = 4 mode reads expected below.
    m_harness.device().setStandbySwitchReads(3);
    m_harness.device().setMode(W_NFCC_MODE_STANDBY);
    EXPECT_EQ(refIoh(1), kNfcStatusSuccess);
    nfcdev::ControllerState state = m_harness.device().state();
    EXPECT_EQ(state.refIohPin, 1);
    EXPECT_EQ(state.mode, W_NFCC_MODE_ACTIVE);
    std::vector<LoggedRequest> pin = requestsOf(kPlatformRefIohPin);
    ASSERT_EQ(pin.size(), 1u);
    EXPECT_EQ(pin[0].input, std::vector<uint8_t>{1});
    std::vector<LoggedRequest> switches = requestsOf(kDriverSwitchStandby);
    ASSERT_EQ(switches.size(), 1u);
    // The switch request carries four bytes, low byte first: 0 asks for active mode here, and 1
    // asks for standby in the off test. The pin request carries a single byte.
    EXPECT_EQ(switches[0].input, (std::vector<uint8_t>{0, 0, 0, 0}));
    // Standby at the first read, then the reads until active mode showed.
    EXPECT_EQ(count(kDriverGetMode), 4u);
    // The pin counts as on from the start: no SWP activation.
    EXPECT_EQ(count(kDriverActivateSwpLine), 0u);
    EXPECT_TRUE(m_harness.service().waitForLog("Try to enter Active Mode"));

    m_harness.device().clearLog();
    EXPECT_EQ(refIoh(1), kNfcStatusSuccess);
    EXPECT_TRUE(m_harness.service().waitForLog("Already in Active Mode"));
    EXPECT_EQ(count(kDriverSwitchStandby), 0u);
}

TEST_F(TapwellRefIoh, ActiveModeThatNeverComesIsLoggedAfterTwentyMoreReads)
{
    // 1000 reads are far more than the service makes, so active mode never shows. The service
    // gives up after 22 reads, the first one plus 21 after the switch, and still answers success.
    m_harness.device().setStandbySwitchReads(1000);
    m_harness.device().setMode(W_NFCC_MODE_STANDBY);
    EXPECT_EQ(refIoh(1), kNfcStatusSuccess);
    EXPECT_EQ(count(kDriverGetMode), 22u);
    EXPECT_TRUE(m_harness.service().waitForLog("Controller not in Active Mode : Mode 8"));
}

TEST_F(TapwellRefIoh, OffGoesToStandbyAndPollsEverySixTicksUntilStandbyThenClearsThePin)
{
    m_harness.device().setStandbySwitchReads(2);
    // The clock starts before the request, so the measured time covers both polls in full. The
    // lower bound is 2 * 1000 = 2000 ms; the upper one is the 20000 ms limit of the wait.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refIoh(0), kNfcStatusSuccess);
    ASSERT_TRUE(m_harness.device().waitForRequests(kPlatformRefIohPin, 1, 20000));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Two polls went by before standby showed.
    EXPECT_GE(elapsed, 2 * kShortestPoll);

    nfcdev::ControllerState state = m_harness.device().state();
    EXPECT_EQ(state.refIohPin, 0);
    EXPECT_EQ(state.mode, W_NFCC_MODE_STANDBY);
    std::vector<LoggedRequest> pin = requestsOf(kPlatformRefIohPin);
    ASSERT_EQ(pin.size(), 1u);
    EXPECT_EQ(pin[0].input, std::vector<uint8_t>{0});
    std::vector<LoggedRequest> switches = requestsOf(kDriverSwitchStandby);
    ASSERT_EQ(switches.size(), 2u);
    for (const LoggedRequest& entry : switches)
        EXPECT_EQ(entry.input, (std::vector<uint8_t>{1, 0, 0, 0}));
    // There is one read more than there are switch requests, because the read that finds standby
    // leads to the pin and not to another switch.
    EXPECT_EQ(count(kDriverGetMode), 3u);

    auto& log = m_harness.service();
    EXPECT_TRUE(log.waitForLog("turn off REF_IOH pin"));
    // The interval timer ran for the poll only.
    EXPECT_TRUE(log.waitForLog("P2PTimersStop: stopped"));
    EXPECT_EQ(log.logCount("P2PTimersStart: started"), 1u);
}

TEST_F(TapwellRefIoh, OffWhileOffDoesNothing)
{
    // With the pin already off and the poll finished, a second off must reach the controller with
    // no request at all.
    turnOff();
    EXPECT_EQ(refIoh(0), kNfcStatusSuccess);
    EXPECT_EQ(count(kPlatformRefIohPin), 0u);
    EXPECT_EQ(count(kDriverSwitchStandby), 0u);
    EXPECT_EQ(count(kDriverGetMode), 0u);
    EXPECT_EQ(m_harness.device().state().refIohPin, 0);
}

TEST_F(TapwellRefIoh, OnAfterOffActivatesTheSwpLine)
{
    turnOff();
    EXPECT_EQ(refIoh(1), kNfcStatusSuccess);
    nfcdev::ControllerState state = m_harness.device().state();
    EXPECT_EQ(state.refIohPin, 1);
    EXPECT_EQ(state.mode, W_NFCC_MODE_ACTIVE);
    EXPECT_TRUE(state.swpLineActive);
    // Unlike the first on after start-up, this one follows a real off, so the SWP line has to be
    // activated, and exactly once.
    EXPECT_EQ(count(kDriverActivateSwpLine), 1u);
}

TEST_F(TapwellRefIoh, OnDuringTheStandbyPollEndsThePoll)
{
    // Standby that does not show for 1000 reads keeps the poll alive, so the on request is sure to
    // meet it running.
    m_harness.device().setStandbySwitchReads(1000);
    EXPECT_EQ(refIoh(0), kNfcStatusSuccess);
    ASSERT_TRUE(m_harness.service().waitForLog("P2PTimersStart: started"));
    EXPECT_EQ(refIoh(1), kNfcStatusSuccess);
    // The poll goes at the next tick, and the interval timer with it.
    ASSERT_TRUE(m_harness.service().waitForLog("P2PTimersStop: stopped"));
    // A poll that had run to its end would have sent a 0 to the pin, so every logged pin request
    // must carry 1.
    for (const LoggedRequest& entry : requestsOf(kPlatformRefIohPin))
        EXPECT_EQ(entry.input, std::vector<uint8_t>{1});
    EXPECT_EQ(m_harness.device().state().refIohPin, 1);
}

TEST_F(TapwellRefIoh, AFailingIoctlAnswers22)
{
    // One pin request is made to return -1 with EIO. The service logs the result as an unsigned
    // 32-bit number, hence 4294967295, and stops before it reads the mode.
    m_harness.device().failNext(kPlatformRefIohPin, 1, -1, EIO);
    EXPECT_EQ(refIoh(1), kNfcStatusUnexpectedResult);
    EXPECT_TRUE(m_harness.service().waitForLog("ioctl returns 4294967295"));
    EXPECT_EQ(count(kDriverGetMode), 0u);
    // Turning it off only logs a failing ioctl.
    m_harness.device().failNext(kPlatformRefIohPin, 1, -1, EIO);
    // Success is answered before the poll gets to the pin, so the failure can only show in the
    // log. The first failure's line is still there, which is why two are waited for.
    EXPECT_EQ(refIoh(0), kNfcStatusSuccess);
    ASSERT_TRUE(m_harness.service().waitForLog("turn off REF_IOH pin"));
    EXPECT_TRUE(m_harness.service().waitForLogCount("ioctl returns 4294967295", 2));
}

} // namespace
