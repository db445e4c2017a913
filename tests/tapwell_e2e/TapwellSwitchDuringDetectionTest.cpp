// The feature switch while a card is being detected: request 323 switching
// reader/writer off, on the main thread, ends the card connection that the
// detection callback on the event-loop thread has made and not reported yet
// (here while the callback waits for an Ultralight's capability container).
// The callback then neither reports the connection nor ends it a second
// time, and tapwell goes on serving.
#include "TapwellRequests.h"

#include "nfcdev/RfCard.h"
#include "opennfc/DriverProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

using nfcdev::TapwellHarness;
using tapwell_test::callValue;
using tapwell_test::setEnabledServices;

namespace {

constexpr uint8_t kKindNdef = 3;

// Waits until a log line's text ends with `suffix` (the line names the
// connection's handle, which the JVM never heard of).
bool waitForLogEnding(TapwellHarness& harness, const std::string& suffix)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& text : harness.service().logTexts())
            if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(TapwellSwitchDuringDetection, AConnectionTheSwitchEndedIsNeitherReportedNorEndedAgain)
{
    struct Case {
        const char* name;
        // A good container makes the card an NDEF-capable tag (reported);
        // a corrupt one leaves no match for an NDEF listener (dropped).
        std::vector<uint8_t> capabilityContainer;
    };
    const Case cases[] = {
        {"a card that would be reported", {0xE1, 0x10, 0x06, 0x00}},
        {"a card that would be dropped", {0xE1, 0x10, 0x06, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapwellHarness harness;
        ASSERT_TRUE(harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(harness);
        ASSERT_EQ(setEnabledServices(harness, static_cast<int32_t>(kNfcFeatureReaderWriter)), kNfcStatusSuccess);
        tapwell_test::Reply listener = callValue(harness, NfcRequest::RegisterForDetectionTypes,
                                                 jvmpeer::PeerEncoder().byteArray({kKindNdef}).bytes());
        ASSERT_EQ(listener.status, kNfcStatusSuccess);

        harness.device().holdCompletions(kDriverMifareRead);
        harness.device().placeCard(
            nfcdev::cards::ultralight({0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, c.capabilityContainer));
        ASSERT_TRUE(harness.device().waitForRequests(kDriverMifareRead, 1)) << tapwell_test::serviceLog(harness);
        EXPECT_EQ(setEnabledServices(harness, 0), kNfcStatusSuccess);
        harness.device().releaseCompletions(kDriverMifareRead);

        EXPECT_TRUE(waitForLogEnding(harness, " ended by the feature switch before it was reported"))
            << tapwell_test::serviceLog(harness);
        // Still serving, and no card was reported.
        EXPECT_EQ(callValue(harness, NfcRequest::GetEnabledNfcServices).status, kNfcStatusSuccess);
        std::vector<tapwell_test::Notification> sent = tapwell_test::notifications(harness, 0);
        EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const tapwell_test::Notification& n) {
            return n.type == nfcCode(NfcNotification::CardDetected);
        }));
        jvmpeer::ExitStatus status = harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(harness);
    }
}

} // namespace
