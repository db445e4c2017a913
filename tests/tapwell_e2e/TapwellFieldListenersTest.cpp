// The field (319, 320, 321), detection-error (330, 331, 332) listeners and
// the HALL-sensor service through the real tapwell, the simulated JVM, the
// device and the HALL peer: field events reach every JVM listener once per
// change, the internal listener mutes the holster while a field or a card is
// near and reports the field off about 600 ms after the last activity.
#include "TapwellRequests.h"

#include "nfcdev/RfCard.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "utilities/OpType.h"

#include <gtest/gtest.h>

#include <chrono>

using nfcdev::TapwellHarness;
using tapwell_test::callValue;
using tapwell_test::i32;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int16_t kDetectionError = nfcCode(NfcNotification::DetectionErrorOccurred);
// The field check waits 3 ticks of 200 ms: the first may come early, so a
// report comes at least two whole ticks after the activity (less what a
// loaded machine takes to deliver the message that marks the activity).
constexpr auto kShortestFieldCheck = std::chrono::milliseconds(300);
constexpr auto kLongestFieldCheck = std::chrono::milliseconds(5000);

class TapwellFieldListeners : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness); }
    void TearDown() override
    {
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    // How often the stack asked the device to start monitoring field events.
    size_t fieldMonitorsOpened()
    {
        size_t opened = 0;
        for (const nfcdev::LoggedRequest& request : m_harness.device().log()) {
            if (request.request != static_cast<int32_t>(kDriverMonitor) || request.input.size() < 8)
                continue;
            if (request.input[0] == kEventField && request.input[4] == 1)
                ++opened;
        }
        return opened;
    }
    // The field events received, as (listener, event), in order.
    std::vector<std::pair<int32_t, int32_t>> fieldEvents(size_t count)
    {
        std::vector<std::pair<int32_t, int32_t>> events;
        while (events.size() < count) {
            std::optional<jvmpeer::PeerDatagram> datagram =
                tapwell_test::receiveOf(m_harness, NfcNotification::FieldEventDetected);
            if (!datagram)
                break;
            jvmpeer::PeerDecoder decoder = datagram->decoder();
            int32_t listener = decoder.int32();
            events.emplace_back(listener, decoder.int32());
        }
        return events;
    }

    TapwellHarness m_harness;
};

TEST_F(TapwellFieldListeners, WithEveryFeatureOffAFieldRegistrationOpensNoMonitorUntilOneComesOn)
{
    size_t atStart = fieldMonitorsOpened();
    tapwell_test::Reply listener = callValue(m_harness, NfcRequest::RegisterForFieldEvent);
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    EXPECT_EQ(static_cast<uint32_t>(listener.value) >> 24, static_cast<uint32_t>(OP_FIELD_DETECT));
    EXPECT_TRUE(m_harness.service().waitForLog("All NFC features disabled - registering listener, but not enabling"));
    EXPECT_EQ(fieldMonitorsOpened(), atStart);
    EXPECT_EQ(atStart, 0u);

    // One monitor serves the internal listener and the JVM's.
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureP2PClient), kNfcStatusSuccess);
    EXPECT_EQ(fieldMonitorsOpened(), 1u);
    m_harness.device().fieldEvent(W_FIELD_ON);
    EXPECT_EQ(fieldEvents(1), (std::vector<std::pair<int32_t, int32_t>>{{listener.value, kFieldEventOn}}));

    // Every feature off closes the monitor; the listener deregistered then
    // is not disabled a second time, and the internal listener alone opens
    // the monitor again.
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, 0), kNfcStatusSuccess);
    EXPECT_TRUE(m_harness.service().waitForLog("No more listeners registered for field event detection"));
    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForFieldEvent, i32(listener.value)).status,
              kNfcStatusSuccess);
    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForFieldEvent, i32(listener.value)).status,
              kNfcStatusBadHandle);
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureP2PClient), kNfcStatusSuccess);
    EXPECT_EQ(fieldMonitorsOpened(), 2u);
    m_harness.device().fieldEvent(W_FIELD_OFF);
    ASSERT_TRUE(m_harness.hall().waitForMessages(2));
    EXPECT_EQ(m_harness.hall().states(), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(m_harness.service().logCount("Registration counter < 0!"), 0u);
    EXPECT_FALSE(m_harness.bridge().receive(0));
}

TEST_F(TapwellFieldListeners, AFieldChangeReachesEveryListenerOnceAndARepeatIsLoggedOnce)
{
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    tapwell_test::Reply first = callValue(m_harness, NfcRequest::RegisterForFieldEvent);
    tapwell_test::Reply second = callValue(m_harness, NfcRequest::RegisterForFieldEvent);
    ASSERT_EQ(first.status, kNfcStatusSuccess);
    ASSERT_EQ(second.status, kNfcStatusSuccess);

    m_harness.device().fieldEvent(W_FIELD_ON);
    m_harness.device().fieldEvent(W_FIELD_ON);
    m_harness.device().fieldEvent(W_FIELD_OFF);
    m_harness.device().fieldEvent(W_FIELD_OFF);
    // Newest listener first, one notification each per change.
    EXPECT_EQ(fieldEvents(4), (std::vector<std::pair<int32_t, int32_t>>{{second.value, kFieldEventOn},
                                                                        {first.value, kFieldEventOn},
                                                                        {second.value, kFieldEventOff},
                                                                        {first.value, kFieldEventOff}}));
    ASSERT_TRUE(m_harness.service().waitForLog("Same field event detected - ON"));
    ASSERT_TRUE(m_harness.service().waitForLog("Same field event detected - OF"));
    EXPECT_EQ(m_harness.service().logCount("logworthy: SAME_FIELD_EVENT 33 1"), 1u);
    EXPECT_FALSE(m_harness.bridge().receive(0));

    // The 21 field registrations are the internal one and 20 of the JVM.
    std::vector<int32_t> handles = {first.value, second.value};
    for (int i = 2; i < 20; ++i) {
        tapwell_test::Reply reply = callValue(m_harness, NfcRequest::RegisterForFieldEvent);
        ASSERT_EQ(reply.status, kNfcStatusSuccess) << i;
        handles.push_back(reply.value);
    }
    EXPECT_EQ(callValue(m_harness, NfcRequest::RegisterForFieldEvent).status, kNfcStatusLimitReached);
    // A field handle is no card listener.
    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForDetection, i32(first.value)).status,
              kNfcStatusBadHandle);
    for (int32_t handle : handles)
        ASSERT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForFieldEvent, i32(handle)).status,
                  kNfcStatusSuccess);
    // The internal listener is left: the field off reached the HALL service
    // after the field check, and the field on comes at once.
    nfcdev::HallPeer& hall = m_harness.hall();
    ASSERT_TRUE(hall.waitForMessages(2));
    m_harness.device().fieldEvent(W_FIELD_ON);
    ASSERT_TRUE(hall.waitForMessages(3));
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1, 0, 1}));
}

TEST_F(TapwellFieldListeners, TheHallServiceHearsTheFieldOffAboutSixHundredMillisecondsAfterTheLastActivity)
{
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    nfcdev::HallPeer& hall = m_harness.hall();

    m_harness.device().fieldEvent(W_FIELD_ON);
    ASSERT_TRUE(hall.waitForMessages(1));
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1}));

    // The field goes and comes back before the check: nothing changes, even
    // well after the check would have run.
    m_harness.device().fieldEvent(W_FIELD_OFF);
    m_harness.device().fieldEvent(W_FIELD_ON);
    EXPECT_FALSE(hall.waitForMessages(2, 1500));
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1}));

    Clock::time_point off = Clock::now();
    m_harness.device().fieldEvent(W_FIELD_OFF);
    ASSERT_TRUE(hall.waitForMessages(2));
    std::vector<nfcdev::HallMessage> messages = hall.messages();
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1, 0}));
    EXPECT_GE(messages[1].arrived - off, kShortestFieldCheck);
    EXPECT_LE(messages[1].arrived - off, kLongestFieldCheck);
    EXPECT_TRUE(m_harness.service().waitForLog("Field check timeout => notifying OS of field OFF"));
}

TEST_F(TapwellFieldListeners, ADetectedCardMutesTheHolsterUntilTheFieldCheck)
{
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    ASSERT_EQ(callValue(m_harness, NfcRequest::RegisterForDetectionTypes, jvmpeer::PeerEncoder().byteArray({1}).bytes())
                  .status,
              kNfcStatusSuccess);
    nfcdev::HallPeer& hall = m_harness.hall();
    EXPECT_TRUE(hall.states().empty());
    m_harness.device().placeCard(nfcdev::cards::iso14443A({0x04, 0x21, 0x22, 0x23}));
    ASSERT_TRUE(tapwell_test::receiveOf(m_harness, NfcNotification::CardDetected));
    ASSERT_TRUE(hall.waitForMessages(2));
    std::vector<nfcdev::HallMessage> messages = hall.messages();
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1, 0}));
    EXPECT_GE(messages[1].arrived - messages[0].arrived, kShortestFieldCheck);
    EXPECT_LE(messages[1].arrived - messages[0].arrived, kLongestFieldCheck);
    EXPECT_TRUE(m_harness.service().waitForLog("Muting holster for 600ms"));
}

TEST_F(TapwellFieldListeners, ACollisionReachesEveryDetectionErrorListener)
{
    tapwell_test::Reply first = callValue(m_harness, NfcRequest::RegisterForDetectionError);
    tapwell_test::Reply second = callValue(m_harness, NfcRequest::RegisterForDetectionError);
    ASSERT_EQ(first.status, kNfcStatusSuccess);
    ASSERT_EQ(second.status, kNfcStatusSuccess);
    EXPECT_EQ(static_cast<uint32_t>(first.value) >> 24, static_cast<uint32_t>(OP_ERROR_DETECT));

    m_harness.device().collision();
    std::vector<int32_t> heard;
    for (int i = 0; i < 2; ++i) {
        std::optional<jvmpeer::PeerDatagram> datagram =
            tapwell_test::receiveOf(m_harness, NfcNotification::DetectionErrorOccurred);
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->type, kDetectionError);
        heard.push_back(datagram->decoder().int32());
    }
    EXPECT_EQ(heard, (std::vector<int32_t>{second.value, first.value}));
    ASSERT_TRUE(m_harness.hall().waitForMessages(1));
    EXPECT_EQ(m_harness.hall().states().front(), 1);

    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForFieldEvent, i32(first.value)).status,
              kNfcStatusBadHandle);
    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForDetectionError, i32(first.value)).status,
              kNfcStatusSuccess);
    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForDetectionError, i32(second.value)).status,
              kNfcStatusSuccess);
    EXPECT_TRUE(m_harness.service().waitForLog("ErrorDetect listener removed."));
    // Registered afresh, the shared registration opens again.
    tapwell_test::Reply again = callValue(m_harness, NfcRequest::RegisterForDetectionError);
    ASSERT_EQ(again.status, kNfcStatusSuccess);
    m_harness.device().collision();
    std::optional<jvmpeer::PeerDatagram> datagram =
        tapwell_test::receiveOf(m_harness, NfcNotification::DetectionErrorOccurred);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->decoder().int32(), again.value);
}

} // namespace
