// Virtual NDEF tags through the real tapwell, the simulated JVM and the RF
// world's external reader: creation (273), emulation (274, 275) with its
// events (276) and routing, and the tag's message read and written by the
// JVM and by the reader.
#include "NdefRequests.h"

#include "nfcdev/NfcDevice.h"
#include "opennfc/NdefDriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "utilities/OpType.h"

#include <gtest/gtest.h>

using jvmpeer::Bytes;
using nfcdev::TapwellHarness;
using nfcdev::VirtualTagVisit;
using tapwell_test::MessageReply;
using tapwell_test::NdefClient;

namespace {

// The tests create virtual tags in the service, start and stop their emulation, and let a
// simulated reader visit them. A message the JVM writes to a tag is what the reader gets; the
// reader's write changes the same tag, and the steps of the visit return to the JVM as events.
// While an emulation runs, two feature bits for eSE and UICC emulation are off, and the tests read
// them to see whether the routing is held. A tag's handle stays valid from one start to the next.
constexpr int32_t kTagType4 = 4;
constexpr int32_t kTagType5 = 5;
// Answers a start of a tag that is already emulated, and a close while it still is.
constexpr int32_t kStatusInUse = 23;
// What notification 276 says of each step of the reader's visit.
constexpr int32_t kEventSelected = 1;
constexpr int32_t kEventLeft = 2;
constexpr int32_t kEventRead = 3;
constexpr int32_t kEventWritten = 4;
// These bits go off and come back together, so the masked value is compared with 0 or with the
// whole mask.
constexpr int32_t kRoutedFeatures = kNfcFeatureSeVolatileEmulation | kNfcFeatureUiccVolatileEmulation;

class TapwellVirtualTag : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness);
        // Without host card emulation enabled, startEmulation answers kNfcStatusFeatureNotWanted.
        tapwell_test::setEnabledServices(m_harness, kNfcFeaturesAll);
    }
    void TearDown() override
    {
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    int32_t enabledFeatures() { return tapwell_test::callValue(m_harness, NfcRequest::GetEnabledNfcServices).value; }
    // The 276 notifications received so far: {tag, event} each.
    std::vector<std::vector<int32_t>> tagEvents()
    {
        std::vector<std::vector<int32_t>> events;
        for (const tapwell_test::Notification& n : tapwell_test::notifications(m_harness, 2))
            if (n.type == nfcCode(NfcNotification::VirtualTagEventDetected))
                events.push_back(n.values);
        return events;
    }
    // Appends events to the caller's list until it holds count entries or a hundred tries are used
    // up. A try without an event is not a failure, since the events arrive asynchronously. On
    // false the list keeps what did arrive, and events beyond count stay unread.
    bool waitForEvents(size_t count, std::vector<std::vector<int32_t>>* events)
    {
        for (int i = 0; i < 100 && events->size() < count; ++i) {
            std::optional<jvmpeer::PeerDatagram> datagram =
                tapwell_test::receiveOf(m_harness, NfcNotification::VirtualTagEventDetected, 100);
            if (!datagram)
                continue;
            jvmpeer::PeerDecoder decoder = datagram->decoder();
            int32_t tag = decoder.int32();
            events->push_back({tag, decoder.int32()});
        }
        return events->size() >= count;
    }

    TapwellHarness m_harness;
    // Declared after m_harness because it is initialised from it, and members are built in
    // declaration order.
    NdefClient m_ndef{m_harness};
};

TEST_F(TapwellVirtualTag, AWrittenAndStartedTagIsReadByTheReaderWithItsEventsInOrder)
{
    const Bytes identifier = {0x08, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    tapwell_test::Reply tag = m_ndef.createVirtualTag(kTagType4, identifier, 512);
    ASSERT_EQ(tag.status, kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
    // A handle carries its operation type in the top byte.
    EXPECT_EQ(static_cast<uint32_t>(tag.value) >> 24, static_cast<uint32_t>(OP_VIRTUAL_NDEF_TAG));
    EXPECT_EQ(m_harness.device().virtualTags(), 1u);
    // Emptied at creation.
    EXPECT_EQ(m_ndef.read(tag.value).status, 16);

    tapwell_test::Reply message = m_ndef.create();
    ASSERT_EQ(m_ndef.append(message.value, tapwell_test::kTnfWellKnown, u"U", std::nullopt,
                            Bytes{0x04, 'v', 't', 'a', 'g', '.', 't', 'e', 's', 't'}),
              kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.write(tag.value, message.value), kNfcStatusSuccess);
    std::optional<Bytes> written = m_ndef.bytes(message.value).second;
    ASSERT_TRUE(written);

    // The bits must be on beforehand, or finding them off after the start would prove nothing.
    ASSERT_EQ(enabledFeatures() & kRoutedFeatures, kRoutedFeatures);
    ASSERT_EQ(m_ndef.startEmulation(tag.value), kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(m_harness.device().emulatedVirtualTags(), 1u);
    EXPECT_EQ(enabledFeatures() & kRoutedFeatures, 0) << "a type 4 tag routes family A";
    // The refused second start leaves the running emulation in place, as the visit below confirms.
    EXPECT_EQ(m_ndef.startEmulation(tag.value), kStatusInUse);

    const Bytes fromReader = tapwell_test::textMessage("from the reader");
    // The visit reads the tag before it writes, so visit.messages holds the JVM's message and not
    // fromReader.
    VirtualTagVisit visit = m_harness.device().readVirtualTag(NFC_PROP_NFC_TAG_TYPE_4_A, fromReader);
    ASSERT_TRUE(visit.selected);
    EXPECT_EQ(visit.identifier, identifier);
    EXPECT_EQ(visit.messages, std::vector<Bytes>{*written});
    EXPECT_EQ(visit.writeResult, W_SUCCESS);
    std::vector<std::vector<int32_t>> events;
    ASSERT_TRUE(waitForEvents(4, &events)) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(events, (std::vector<std::vector<int32_t>>{{tag.value, kEventSelected},
                                                         {tag.value, kEventRead},
                                                         {tag.value, kEventWritten},
                                                         {tag.value, kEventLeft}}));
    // The JVM reads what the reader wrote.
    MessageReply read = m_ndef.read(tag.value);
    ASSERT_EQ(read.status, kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.bytes(read.message).second, fromReader);
    EXPECT_FALSE(m_harness.device().readVirtualTag(NFC_PROP_NFC_TAG_TYPE_4_B).selected);

    // The tag stays open while it is emulated.
    m_harness.bridge().sendAsync(nfcCode(NfcAsync::CloseConnection),
                                 jvmpeer::PeerEncoder().int32(tag.value).byte(0).bytes());
    // The close was sent as an asynchronous message, so its status comes back as the first value
    // of a notification.
    std::optional<jvmpeer::PeerDatagram> closed =
        tapwell_test::receiveOf(m_harness, NfcNotification::CloseConnectionResult);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->decoder().int32(), kStatusInUse);

    EXPECT_EQ(m_ndef.stopEmulation(tag.value), kNfcStatusSuccess);
    EXPECT_EQ(m_harness.device().emulatedVirtualTags(), 0u);
    EXPECT_EQ(enabledFeatures() & kRoutedFeatures, kRoutedFeatures);
    // The tag still exists, but with no emulation to stop it is answered like an unknown handle.
    EXPECT_EQ(m_ndef.stopEmulation(tag.value), kNfcStatusBadHandle);
    EXPECT_FALSE(m_harness.device().readVirtualTag(NFC_PROP_NFC_TAG_TYPE_4_A).selected);
}

TEST_F(TapwellVirtualTag, AReadOnlyEmulationRefusesTheReadersWrite)
{
    tapwell_test::Reply tag = m_ndef.createVirtualTag(kTagType5, std::nullopt, 64);
    ASSERT_EQ(tag.status, kNfcStatusSuccess);
    // The value at index 1 is the message handle that write takes.
    std::vector<int32_t> built = m_ndef.build(tapwell_test::uriMessage(0x01, "ro.test"));
    EXPECT_EQ(m_ndef.write(tag.value, built[1]), kNfcStatusSuccess);
    // The 1 makes the tag read-only for the reader, which can still read the message but gets
    // W_ERROR_LOCKED_TAG for its write.
    ASSERT_EQ(m_ndef.startEmulation(tag.value, 1), kNfcStatusSuccess);
    EXPECT_EQ(enabledFeatures() & kRoutedFeatures, 0) << "a type 5 tag routes family B";
    VirtualTagVisit visit =
        m_harness.device().readVirtualTag(NFC_PROP_NFC_TAG_TYPE_4_B, tapwell_test::textMessage("no"));
    ASSERT_TRUE(visit.selected);
    EXPECT_EQ(visit.writeResult, W_ERROR_LOCKED_TAG);
    std::vector<std::vector<int32_t>> events;
    // A refused write raises no event, so three are expected: selected, read, left.
    ASSERT_TRUE(waitForEvents(3, &events));
    EXPECT_EQ(events, (std::vector<std::vector<int32_t>>{
                          {tag.value, kEventSelected}, {tag.value, kEventRead}, {tag.value, kEventLeft}}));
    // A message too long for the tag's maximum.
    std::vector<int32_t> large = m_ndef.build(tapwell_test::ndefRecord(0xC0, 2, "a/b", Bytes(100, 7)));
    EXPECT_EQ(m_ndef.write(tag.value, large[1]), 19);
    EXPECT_EQ(m_ndef.stopEmulation(tag.value), kNfcStatusSuccess);
}

TEST_F(TapwellVirtualTag, CreationChecksTheTypeTheIdentifierAndRegistersNothingOnFailure)
{
    struct CreateCase {
        const char* name;
        int32_t type;
        std::optional<Bytes> identifier;
        int32_t status;
    };
    // The lengths allowed depend on the type: type 4 takes 10 bytes but not 5, and type 5 refuses
    // the 7 that type 4 accepts in the first test. An empty identifier counts as none.
    const CreateCase cases[] = {
        {"type 3", 3, std::nullopt, kNfcStatusInvalidArgument},
        {"type 6", 6, Bytes{1, 2, 3, 4}, kNfcStatusInvalidArgument},
        {"type 4 with 5 identifier bytes", kTagType4, Bytes{1, 2, 3, 4, 5}, kNfcStatusInvalidArgument},
        {"type 5 with 7 identifier bytes", kTagType5, Bytes{1, 2, 3, 4, 5, 6, 7}, kNfcStatusInvalidArgument},
        {"type 4 with 10 identifier bytes", kTagType4, Bytes(10, 9), kNfcStatusSuccess},
        {"type 5 without identifier", kTagType5, Bytes{}, kNfcStatusSuccess},
    };
    // Created tags are not closed in the loop, so the device's count stays 0 for the four refused
    // rows and then goes to 1 and 2.
    size_t created = 0;
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        tapwell_test::Reply reply = m_ndef.createVirtualTag(c.type, c.identifier, 128);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == kNfcStatusSuccess) {
            ++created;
            EXPECT_EQ(static_cast<uint32_t>(reply.value) >> 24, static_cast<uint32_t>(OP_VIRTUAL_NDEF_TAG));
        } else {
            EXPECT_EQ(reply.value, 0);
            // Nothing was registered: the handle answers as no operation.
            EXPECT_EQ(m_ndef.startEmulation(reply.value), kNfcStatusBadHandle);
        }
        EXPECT_EQ(m_harness.device().virtualTags(), created);
    }
    EXPECT_TRUE(m_harness.service().waitForLog("Tag type 3 not supported"));
    // The handle belongs to a message and not to a tag, and that is refused as well.
    EXPECT_EQ(m_ndef.stopEmulation(m_ndef.create().value), kNfcStatusBadHandle);
}

TEST_F(TapwellVirtualTag, AFailedStartHoldsNoRoutingAndAStoppedFeatureStopsTheEmulation)
{
    tapwell_test::Reply tag = m_ndef.createVirtualTag(kTagType4, std::nullopt, 128);
    ASSERT_EQ(tag.status, kNfcStatusSuccess);
    m_harness.device().failNext(kDriverVirtualTagStart, 1, static_cast<int32_t>(W_ERROR_RF_COMMUNICATION));
    EXPECT_EQ(m_ndef.startEmulation(tag.value), 8);
    // The routing must be free again when the driver fails the start, or eSE and UICC emulation
    // would stay off with no tag emulated.
    EXPECT_EQ(enabledFeatures() & kRoutedFeatures, kRoutedFeatures);
    EXPECT_EQ(m_ndef.stopEmulation(tag.value), kNfcStatusBadHandle) << "the failed emulation is gone";

    // The tag outlived the failed start, and a single failure was armed, so the same handle works
    // now.
    ASSERT_EQ(m_ndef.startEmulation(tag.value), kNfcStatusSuccess);
    // Host card emulation out of force: the emulation stops and routing goes.
    tapwell_test::setEnabledServices(m_harness, kNfcFeaturesAll & ~kNfcFeatureHostCardEmulation);
    EXPECT_EQ(m_harness.device().emulatedVirtualTags(), 0u);
    EXPECT_EQ(enabledFeatures() & kRoutedFeatures, kRoutedFeatures);
    tapwell_test::setEnabledServices(m_harness, kNfcFeaturesAll);
    // Enabling the feature restarts the emulation without a new startEmulation: the service
    // remembers it while the feature is off and takes the routing again with it.
    EXPECT_EQ(m_harness.device().emulatedVirtualTags(), 1u);
    EXPECT_EQ(enabledFeatures() & kRoutedFeatures, 0);
    EXPECT_EQ(m_ndef.stopEmulation(tag.value), kNfcStatusSuccess);
    EXPECT_EQ(enabledFeatures() & kRoutedFeatures, kRoutedFeatures);

    // Without host card emulation a start answers the feature's status.
    EXPECT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    EXPECT_EQ(m_ndef.startEmulation(tag.value), kNfcStatusFeatureNotWanted);
}

TEST_F(TapwellVirtualTag, AHostEmulationAndAVirtualTagHoldTheRoutingUntilBothHaveStopped)
{
    // Either may stop first: the eSE and UICC emulation come back only
    // when neither runs.
    for (bool tagStopsFirst : {false, true}) {
        SCOPED_TRACE(tagStopsFirst ? "the virtual tag stops first" : "the A emulation stops first");
        // In the second pass this also proves that the first one left no routing held.
        ASSERT_EQ(enabledFeatures() & kRoutedFeatures, kRoutedFeatures);
        jvmpeer::PeerEncoder noParameters;
        // Both array parameters are sent as null, to start without either of them.
        noParameters.nullArray().nullArray();
        tapwell_test::Reply a =
            tapwell_test::callValue(m_harness, NfcRequest::StartIso14443ATargetEmulation, noParameters.bytes());
        ASSERT_EQ(a.status, kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
        EXPECT_EQ(enabledFeatures() & kRoutedFeatures, 0);

        // A type 5 tag is emulated on family B, so it can run beside the A emulation.
        tapwell_test::Reply tag = m_ndef.createVirtualTag(kTagType5, Bytes{}, 128);
        ASSERT_EQ(tag.status, kNfcStatusSuccess);
        ASSERT_EQ(m_ndef.startEmulation(tag.value), kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
        EXPECT_EQ(enabledFeatures() & kRoutedFeatures, 0);

        auto stopA = [&] {
            return tapwell_test::call(m_harness, NfcRequest::StopIso14443TargetEmulation, tapwell_test::i32(a.value))
                .status;
        };
        if (tagStopsFirst) {
            EXPECT_EQ(m_ndef.stopEmulation(tag.value), kNfcStatusSuccess);
            // The first stop must not bring the features back, because the other emulation still
            // needs the routing. A plain on/off flag, cleared by whichever stops first, would fail
            // here.
            EXPECT_EQ(enabledFeatures() & kRoutedFeatures, 0);
            EXPECT_EQ(stopA(), kNfcStatusSuccess);
        } else {
            EXPECT_EQ(stopA(), kNfcStatusSuccess);
            EXPECT_EQ(enabledFeatures() & kRoutedFeatures, 0);
            EXPECT_EQ(m_ndef.stopEmulation(tag.value), kNfcStatusSuccess);
        }
        EXPECT_EQ(enabledFeatures() & kRoutedFeatures, kRoutedFeatures);
    }
}

} // namespace
