// Card detection through the real tapwell, the simulated JVM and the RF
// world: card listeners by connection kind (256, 257, 258), what the JVM
// hears of a card (308, 342), the Type 4 check listener, the registration
// limits, the deferral while reader/writer is off, and the connection's
// close (261 answered by 262) and the card's removal.
#include "TapwellRequests.h"

#include "nfcdev/RfCard.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "utilities/OpType.h"

#include <gtest/gtest.h>

#include <algorithm>

using nfcdev::CardDispatch;
using nfcdev::RfCard;
using nfcdev::TapwellHarness;
using tapwell_test::callValue;
using tapwell_test::CardReport;
using tapwell_test::i32;
using tapwell_test::littleWord;
using tapwell_test::tagEntry;

namespace cards = nfcdev::cards;

namespace {

constexpr int16_t kCardDetected = nfcCode(NfcNotification::CardDetected);
constexpr int16_t kUnknownCardDetected = nfcCode(NfcNotification::UnknownCardDetected);
// The device offers a card to the highest priority first: the Type 4 check at 10, then card
// listeners at 8, then the unknown card listener at 6. A listener further down sees the card only
// when the ones above pass it on.
constexpr uint8_t kPriorityType4Check = 10;
constexpr uint8_t kPriorityCardListener = 8;
constexpr uint8_t kPriorityUnknownCard = 6;
// The service's limit, counted over card registrations whether or not they are enabled on the
// device.
constexpr int32_t kMaxCardRegistrations = 20;

// Connection kinds a registration names.
constexpr uint8_t kKindIso14443_3 = 1;
constexpr uint8_t kKindIso14443_4 = 2;
constexpr uint8_t kKindNdef = 3;

// The condition handed to waitForCard: at least one listener was visited, the last visit is over
// and nobody holds the card. The check for an empty list comes first because back() on an empty
// vector is undefined, and a card just placed may have no visits yet.
bool ended(const CardDispatch& dispatch)
{
    return !dispatch.visits.empty() && dispatch.visits.back().ended && !dispatch.held;
}

class TapwellDetection : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a service that did not start.
    // The service's log goes into the message, since the cause shows up there.
    void SetUp() override { ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness); }
    void TearDown() override
    {
        // Each test also checks that the service ends by itself with code 0, so a crash during or
        // after the body fails the test even when its own checks passed.
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    tapwell_test::Reply registerKinds(const std::vector<uint8_t>& kinds)
    {
        // The kinds are sent as one byte array, one byte for each kind, and one registration gives
        // one handle whatever their number.
        return callValue(m_harness, NfcRequest::RegisterForDetectionTypes,
                         jvmpeer::PeerEncoder().byteArray(kinds).bytes());
    }
    int32_t deregister(int32_t handle)
    {
        return tapwell_test::call(m_harness, NfcRequest::DeregisterForDetection, i32(handle)).status;
    }
    std::optional<CardReport> nextReport(NfcNotification type = NfcNotification::CardDetected)
    {
        // Cards and unknown cards are reported in the same layout, so one decoder serves both and
        // only the awaited notification differs.
        std::optional<jvmpeer::PeerDatagram> datagram = tapwell_test::receiveOf(m_harness, type);
        if (!datagram)
            return std::nullopt;
        return tapwell_test::decodeCardReport(*datagram);
    }
    // 261 with the flag, and the status of its 262.
    int32_t closeConnection(int32_t connection, uint8_t matched = 0)
    {
        // This message has no direct reply; its outcome comes as a notification, which is awaited
        // below. With `matched` at 0 the card is passed on to lower listeners as unclaimed, while
        // 1 tells the service that a client took it, which keeps the unknown card listener quiet.
        m_harness.bridge().sendAsync(nfcCode(NfcAsync::CloseConnection),
                                     jvmpeer::PeerEncoder().int32(connection).byte(matched).bytes());
        std::optional<jvmpeer::PeerDatagram> reply =
            tapwell_test::receiveOf(m_harness, NfcNotification::CloseConnectionResult);
        // -1 stands for a result that never came, so the comparison with a status fails instead of
        // reading an empty optional.
        return reply ? reply->decoder().int32() : -1;
    }
    std::vector<uint8_t> listenerPriorities()
    {
        std::vector<uint8_t> priorities;
        for (const nfcdev::ReaderListenerInfo& listener : m_harness.device().readerListeners())
            priorities.push_back(listener.priority);
        // Sorted ascending, so expectations list the lowest priority first and do not depend on
        // the order of registration.
        std::sort(priorities.begin(), priorities.end());
        return priorities;
    }

    TapwellHarness m_harness;
};

// One row of the report test. `kinds` is what the listener registers for, and an empty list
// selects the request for all kinds; `reportedKinds` is what the JVM must then be told.
struct ReportCase {
    const char* name;
    RfCard card;
    std::vector<uint8_t> kinds;
    std::vector<uint8_t> reportedKinds;
    uint8_t tagName;
    std::vector<uint8_t> information;
};

// Keeps the order of the parts. The information is compared byte for byte, so the entries must be
// listed in the order in which the service writes them.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(TapwellDetection, EachCardIsReportedWithItsKindTagNameAndInformation)
{
    const std::vector<uint8_t> classicUid = {0x04, 0x11, 0x22, 0x33};
    const std::vector<uint8_t> ultralightUid = {0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    // The Type 4 card below is made with an empty serial, so these bytes must equal the UID that
    // ndefTag gives such a card by itself; the report is expected to fall back to it.
    const std::vector<uint8_t> type4Uid = {0x04, 0x5A, 0x6B, 0x7C};
    // The rows differ in which entries appear. A formatted NDEF tag reports its type, lock state
    // and free space (46 bytes for the Type 2 tag), a blank one reports only what it could become
    // (type 2, 192 bytes), and the ISO 14443-3 B card has no serial entry, only its type.
    const ReportCase cases[] = {
        {"MIFARE 1K to an ISO 14443-3 listener",
         cards::mifareClassic(NFC_PROP_MIFARE_1K, classicUid),
         {kKindIso14443_3},
         {kTagConnectionIso14443_3},
         TAG_NAME_MIFARE_1K,
         tagEntry(TAG_SERIAL_NUMBER, classicUid)},
        {"Type 2 NDEF tag to an NDEF listener",
         cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_2, ultralightUid, 46),
         {kKindNdef},
         {kTagConnectionNdef},
         TAG_NAME_MIFARE_UL,
         concat({tagEntry(NDEF_TYPE, {2}), tagEntry(NDEF_LOCKED, {0}), tagEntry(NDEF_LOCKABLE, {1}),
                 tagEntry(NDEF_FREE_SPACE, littleWord(46)), tagEntry(TAG_SERIAL_NUMBER, ultralightUid)})},
        {"tag type 4 A without a serial takes its ISO 14443-3 UID",
         cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_A, {}, 200),
         {kKindNdef},
         {kTagConnectionNdef},
         TAG_NAME_UNKNOWN,
         concat({tagEntry(NDEF_TYPE, {4}), tagEntry(NDEF_LOCKED, {0}), tagEntry(NDEF_LOCKABLE, {1}),
                 tagEntry(NDEF_FREE_SPACE, littleWord(200)), tagEntry(TAG_SERIAL_NUMBER, type4Uid)})},
        {"blank Ultralight C",
         cards::blankUltralightC(ultralightUid),
         {kKindNdef},
         {kTagConnectionNdef},
         TAG_NAME_MIFARE_UL_C,
         concat({tagEntry(NDEF_CAPABLE_TYPE, {2}), tagEntry(NDEF_CAPABLE_TAG_SIZE, littleWord(192)),
                 tagEntry(TAG_SERIAL_NUMBER, ultralightUid)})},
        {"ISO 14443-3 B to a listener of every kind",
         cards::iso14443B({0x11, 0x22, 0x33, 0x44}),
         {},
         {kTagConnectionIso14443_3},
         TAG_NAME_UNKNOWN,
         tagEntry(ISO_14443_3_TYPE, {2})},
    };
    // Reader/writer has to be on before a card is placed; otherwise the registration succeeds but
    // no listener reaches the device.
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        tapwell_test::Reply listener =
            c.kinds.empty() ? callValue(m_harness, NfcRequest::RegisterForAllDetection) : registerKinds(c.kinds);
        ASSERT_EQ(listener.status, kNfcStatusSuccess);
        // The top byte of a handle holds the kind of operation, so 0x02000777 would be of kind 2.
        // The cast to unsigned keeps the shift from spreading a sign bit.
        EXPECT_EQ(static_cast<uint32_t>(listener.value) >> 24, static_cast<uint32_t>(OP_CARD_DETECT));
        uint32_t card = m_harness.device().placeCard(c.card);
        std::optional<CardReport> report = nextReport();
        ASSERT_TRUE(report) << tapwell_test::serviceLog(m_harness);
        EXPECT_EQ(report->listener, listener.value);
        // The connection has a handle of its own kind, apart from the listener's, and it is this
        // one that closeConnection() takes.
        EXPECT_EQ(static_cast<uint32_t>(report->connection) >> 24, static_cast<uint32_t>(OP_CARD_CONN));
        EXPECT_EQ(report->kinds, c.reportedKinds);
        EXPECT_EQ(report->tagName, c.tagName);
        EXPECT_EQ(report->information, c.information);
        // The card listener keeps the card while the JVM holds the connection.
        CardDispatch dispatch = m_harness.device().cardDispatch(card);
        EXPECT_TRUE(dispatch.held);
        // The close must come before the wait: `ended` demands that the card is no longer held,
        // and the open connection is what holds it.
        EXPECT_EQ(closeConnection(report->connection), kNfcStatusSuccess);
        ASSERT_TRUE(m_harness.device().waitForCard(card, ended));
        dispatch = m_harness.device().cardDispatch(card);
        // Closed with `matched` at 0, the card goes on to the next listener even though the JVM
        // was told of it.
        EXPECT_TRUE(dispatch.visits.back().passedOn);
        m_harness.device().removeCard(card);
        // Each row cleans up its card and listener, so the next report can only come from the next
        // row's registration.
        EXPECT_EQ(deregister(listener.value), kNfcStatusSuccess);
    }
}

TEST_F(TapwellDetection, APeerToPeerTargetPosingAsIso14443_3AIsNotReported)
{
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    ASSERT_EQ(registerKinds({kKindIso14443_3}).status, kNfcStatusSuccess);
    uint32_t card = m_harness.device().placeCard(cards::peerToPeerTargetA({0x08, 0x01, 0x02, 0x03}));
    // There is no report to wait for, so the end of the dispatch marks the point from which the
    // absence of one can be checked.
    ASSERT_TRUE(m_harness.device().waitForCard(card, ended));
    CardDispatch dispatch = m_harness.device().cardDispatch(card);
    ASSERT_EQ(dispatch.visits.size(), 1u);
    // The card is consumed and not passed on: the service drops it for all listeners, not just for
    // this one.
    EXPECT_FALSE(dispatch.visits[0].passedOn);
    EXPECT_TRUE(m_harness.service().waitForLog("Card is realy a P2P target - ignore as card"));
    // The callback ended without a notification: none is on its way.
    EXPECT_FALSE(m_harness.bridge().receive(0));
}

// The Type 4 check on ISO 14443-4 A cards that claim no tag type 4, with a
// listener of every kind: a Type 4 tag is ignored (it never reaches the card
// listener), a plain ISO 14443-4 card is reported as such.
struct Type4Case {
    const char* name;
    std::vector<nfcdev::ApduRule> apdus;
    // Decides several expectations at once: whether a report comes, whether the check passes the
    // card on, and whether there are two visits or one.
    bool reported;
    const char* logged;
};

// The 07 counts the AID D2 76 00 00 85 01 01; the 00 after it is the expected length and not part
// of the name.
const std::vector<uint8_t> kSelect20 = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01, 0x00};
// The AID of mapping version 1.0 ends in 00, so here the last byte belongs to the name and no
// expected length follows.
const std::vector<uint8_t> kSelect10 = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x00};
// Selects file E103, the capability container, by its two-byte identifier.
const std::vector<uint8_t> kSelectCc = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x03};
// Reads 0x0F, that is 15 bytes, from offset 0: the size of a capability container with one NDEF
// file entry.
const std::vector<uint8_t> kReadCc = {0x00, 0xB0, 0x00, 0x00, 0x0F};
// The same command as kSelectCc, but for E104, the NDEF file.
const std::vector<uint8_t> kSelectNdef = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xE1, 0x04};

// The valid application with `rule` answered first.
std::vector<nfcdev::ApduRule> failing(nfcdev::ApduRule rule)
{
    std::vector<nfcdev::ApduRule> apdus = cards::type4NdefApplication(cards::type4CapabilityContainer());
    // Put in front so that it wins over the application's own rule for the same command. The steps
    // before it still succeed, which lets one rule place the error at a chosen step of the check.
    apdus.insert(apdus.begin(), std::move(rule));
    return apdus;
}

TEST_F(TapwellDetection, TheType4CheckIgnoresType4TagsAndPassesPlainIso14443_4Cards)
{
    // The rows follow the check step by step. A clear negative, such as 6A 82 (not found) for both
    // versions or a CCLEN of 14 where 15 is the least, makes the card a plain one that is
    // reported. An RF error settles nothing, so the card is ignored just like a real Type 4 tag.
    const Type4Case cases[] = {
        {"valid NDEF application, CC and NDEF file", cards::type4NdefApplication(cards::type4CapabilityContainer()),
         false, "NLEN (0x9000) < 0xFFFE -> VALID TYPE 4 TAG (but Open NFC reported as ISO-4"},
        {"2.0 and then 1.0 not found",
         {{kSelect20, {0x6A, 0x82}}, {kSelect10, {0x6A, 0x82}}},
         true,
         "Card does not have NDEF applicaiton 2.0 (resp: 6a 82) -> TRYING 1.0"},
        {"CCLEN 0x000E", cards::type4NdefApplication(cards::type4CapabilityContainer(0x000E)), true,
         "CCLEN 0xe not valid -> NOT TYPE 4"},
        {"no read access", cards::type4NdefApplication(cards::type4CapabilityContainer(0x000F, 0xFF)), true,
         "NDEF File does not have read access (0xff) -> NOT TYPE 4"},
        {"RF error selecting the application", failing({kSelect20, {}, W_ERROR_RF_COMMUNICATION}), false,
         "RF or other low level error selecting NDEF application (W_ERROR_RF_COMMUNICATION) -> IGNORING"},
        {"RF error selecting the CC file", failing({kSelectCc, {}, W_ERROR_RF_COMMUNICATION}), false,
         "RF or other low level error selecting CC file (W_ERROR_RF_COMMUNICATION) -> IGNORING"},
        {"RF error reading the CC file", failing({kReadCc, {}, W_ERROR_RF_COMMUNICATION}), false,
         "RF or other low level error reading CC file (W_ERROR_RF_COMMUNICATION) -> IGNORING"},
        {"RF error selecting the NDEF file", failing({kSelectNdef, {}, W_ERROR_RF_COMMUNICATION}), false,
         "RF or other low level error selecting NDEF file (W_ERROR_RF_COMMUNICATION) -> IGNORING"},
    };
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    tapwell_test::Reply listener = callValue(m_harness, NfcRequest::RegisterForAllDetection);
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    // One registration for all kinds puts two listeners on the device, the card listener and the
    // Type 4 check above it. They serve all the rows below.
    EXPECT_EQ(listenerPriorities(), (std::vector<uint8_t>{kPriorityCardListener, kPriorityType4Check}));
    for (const Type4Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same UID serves for each row; only the answers to APDUs decide the outcome.
        uint32_t card = m_harness.device().placeCard(cards::iso14443_4A({0x08, 0x44, 0x55, 0x66}, c.apdus));
        if (c.reported) {
            std::optional<CardReport> report = nextReport();
            ASSERT_TRUE(report) << tapwell_test::serviceLog(m_harness);
            EXPECT_EQ(report->kinds, (std::vector<uint8_t>{kTagConnectionIso14443_4}));
            EXPECT_EQ(report->information, tagEntry(ISO_14443_4_TYPE, {1}));
            // A reported card is held by its connection, so it must be closed before the wait
            // below. An ignored card opens none.
            EXPECT_EQ(closeConnection(report->connection), kNfcStatusSuccess);
        }
        ASSERT_TRUE(m_harness.device().waitForCard(card, ended));
        CardDispatch dispatch = m_harness.device().cardDispatch(card);
        ASSERT_FALSE(dispatch.visits.empty());
        // The first visit shows that the check saw the card before the card listener did.
        EXPECT_EQ(dispatch.visits[0].priority, kPriorityType4Check);
        EXPECT_EQ(dispatch.visits[0].passedOn, c.reported);
        // A second visit is that of the card listener, which happens only if the check passed the
        // card on.
        EXPECT_EQ(dispatch.visits.size(), c.reported ? 2u : 1u);
        EXPECT_TRUE(m_harness.service().waitForLog(c.logged)) << c.logged;
        // A timeout of 0 looks only at what has already arrived, which is enough because the
        // dispatch has ended by now.
        EXPECT_FALSE(m_harness.bridge().receive(0));
        m_harness.device().removeCard(card);
    }
}

TEST_F(TapwellDetection, RegistrationsAreCheckedAndCountedAndThe21stAnswers32)
{
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    // All five values are valid kinds; it is their number that is refused, and with a different
    // status from the one an unknown kind gets below.
    tapwell_test::Reply five = registerKinds({1, 2, 3, 1, 2});
    EXPECT_EQ(five.status, kNfcStatusBadHandle);
    EXPECT_EQ(five.value, 0);
    EXPECT_TRUE(m_harness.service().waitForLog("Invalid detection parameters"));
    // One bad kind refuses the whole registration, even beside a valid one. Neither refusal uses
    // up a place, as the twenty registrations below still fit.
    EXPECT_EQ(registerKinds({kKindIso14443_3, 9}).status, kNfcStatusInvalidParameter);
    EXPECT_TRUE(m_harness.service().waitForLog("Unsupported card detection type: 9"));

    std::vector<int32_t> handles;
    for (int32_t i = 0; i < kMaxCardRegistrations; ++i) {
        tapwell_test::Reply reply = registerKinds({kKindIso14443_3});
        ASSERT_EQ(reply.status, kNfcStatusSuccess) << i;
        handles.push_back(reply.value);
    }
    tapwell_test::Reply over = registerKinds({kKindIso14443_3});
    EXPECT_EQ(over.status, kNfcStatusLimitReached);
    EXPECT_EQ(over.value, 0);
    EXPECT_TRUE(m_harness.service().waitForLog("Exceeded maximum registration"));
    // Exactly one device listener for each registration: ISO 14443-3 alone needs no Type 4 check,
    // and the refused request added nothing.
    EXPECT_EQ(m_harness.device().readerListeners().size(), static_cast<size_t>(kMaxCardRegistrations));
    // The refused one left no operation: the next handle the service gives
    // out was never handed to the JVM.
    EXPECT_EQ(deregister(handles.back() + 1), kNfcStatusBadHandle);
    // A 320 on a card listener is refused and the listener stays.
    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForFieldEvent, i32(handles[0])).status,
              kNfcStatusBadHandle);
    // Frees one place. The second try shows that a handle is dead once deregistered, and the two
    // registrations after it show that exactly one place came free.
    EXPECT_EQ(deregister(handles.back()), kNfcStatusSuccess);
    EXPECT_EQ(deregister(handles.back()), kNfcStatusBadHandle);
    EXPECT_EQ(registerKinds({kKindIso14443_3}).status, kNfcStatusSuccess);
    EXPECT_EQ(registerKinds({kKindIso14443_3}).status, kNfcStatusLimitReached);

    // The listener 320 was refused for still takes cards.
    for (size_t i = 1; i < handles.size() - 1; ++i)
        ASSERT_EQ(deregister(handles[i]), kNfcStatusSuccess);
    // Two listeners are left, handles[0] and the one registered into the freed place: the loop
    // covers indices 1 to 18, and index 19 was gone already. Both would take this card, and the
    // report goes to the older one.
    uint32_t card = m_harness.device().placeCard(cards::iso14443A({0x04, 0x01, 0x02, 0x03}));
    std::optional<CardReport> report = nextReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->listener, handles[0]);
    EXPECT_EQ(closeConnection(report->connection), kNfcStatusSuccess);
    m_harness.device().removeCard(card);
}

TEST_F(TapwellDetection, WithReaderWriterOffARegistrationWaitsForTheFeature)
{
    // Registration succeeds and gives out handles while the feature is off; only the device side
    // waits.
    tapwell_test::Reply iso3 = registerKinds({kKindIso14443_3});
    tapwell_test::Reply ndef = registerKinds({kKindNdef});
    ASSERT_EQ(iso3.status, kNfcStatusSuccess);
    ASSERT_EQ(ndef.status, kNfcStatusSuccess);
    EXPECT_TRUE(
        m_harness.service().waitForLog("Deferring enabling of card listener - NFC_CAP_QS_READER_WRITER disabled "));
    EXPECT_TRUE(m_harness.device().readerListeners().empty());

    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    // Two registrations become three device listeners, because the NDEF one brings the Type 4
    // check with it.
    EXPECT_EQ(listenerPriorities(),
              (std::vector<uint8_t>{kPriorityCardListener, kPriorityCardListener, kPriorityType4Check}));

    // Off, the NDEF listener deregistered while off, on again: the device
    // has the ISO 14443-3 listener only, and the Type 4 check went with the
    // NDEF one.
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, 0), kNfcStatusSuccess);
    // Switching off takes the listeners off the device but keeps the registrations, which is why
    // the NDEF handle can still be deregistered in the next step.
    EXPECT_TRUE(m_harness.device().readerListeners().empty());
    EXPECT_EQ(deregister(ndef.value), kNfcStatusSuccess);
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    EXPECT_EQ(listenerPriorities(), (std::vector<uint8_t>{kPriorityCardListener}));

    // The switch counted nothing: 19 more fit, the 20th more does not.
    for (int32_t i = 1; i < kMaxCardRegistrations; ++i)
        ASSERT_EQ(registerKinds({kKindIso14443_4}).status, kNfcStatusSuccess) << i;
    // The ISO 14443-3 registration holds one place and the loop filled 19, so the limit of 20 is
    // reached. Had switching off and on counted it again, the loop would have failed early.
    EXPECT_EQ(registerKinds({kKindIso14443_4}).status, kNfcStatusLimitReached);
}

TEST_F(TapwellDetection, ARemovedCardClosesTheConnectionWhoseHandleStaysUntilTheJvmClosesIt)
{
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    ASSERT_EQ(registerKinds({kKindIso14443_3}).status, kNfcStatusSuccess);
    uint32_t card = m_harness.device().placeCard(cards::mifareClassic(NFC_PROP_MIFARE_4K, {0x04, 0x0A, 0x0B, 0x0C}));
    std::optional<CardReport> report = nextReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->tagName, TAG_NAME_MIFARE_4K);
    // The card goes while the JVM still has the connection open, the reverse of the usual order of
    // closing first.
    m_harness.device().removeCard(card);
    // Waiting for this log line makes sure that the service has handled the removal, so the close
    // below meets a connection that is already down.
    ASSERT_TRUE(m_harness.service().waitForLog("NFCPROF_NFC_CARD: connection_closed"));
    ASSERT_TRUE(m_harness.device().waitForCard(card, ended));
    // The first close still succeeds because the handle outlives the card, and it releases the
    // handle, so the second one is refused. A handle that was never given out gets the same
    // answer.
    EXPECT_EQ(closeConnection(report->connection, 1), kNfcStatusSuccess);
    EXPECT_EQ(closeConnection(report->connection), kNfcStatusBadHandle);
    EXPECT_EQ(closeConnection(0x02000777), kNfcStatusBadHandle);
}

TEST_F(TapwellDetection, ACardNoListenerTakesReachesTheUnknownCardListener)
{
    ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    // Registered for ISO 14443-4 only, so that a plain ISO 14443-3 card finds no card listener
    // that takes it.
    tapwell_test::Reply iso4 = registerKinds({kKindIso14443_4});
    tapwell_test::Reply unknown = callValue(m_harness, NfcRequest::RegisterForUnknownCard);
    ASSERT_EQ(unknown.status, kNfcStatusSuccess);
    EXPECT_EQ(static_cast<uint32_t>(unknown.value) >> 24, static_cast<uint32_t>(OP_UNKNOWN_CARD_LISTENER));
    // A single unknown card listener is allowed, unlike the twenty for cards.
    tapwell_test::Reply second = callValue(m_harness, NfcRequest::RegisterForUnknownCard);
    EXPECT_EQ(second.status, kNfcStatusLimitReached);
    // No priority 10 appears: a registration for ISO 14443-4 alone does not bring the Type 4
    // check, unlike one for NDEF or for all kinds.
    EXPECT_EQ(listenerPriorities(), (std::vector<uint8_t>{kPriorityUnknownCard, kPriorityCardListener}));

    const std::vector<uint8_t> pupi = {0x51, 0x52, 0x53, 0x54};
    // This B card stops at ISO 14443-3, so the card listener has no use for it and it falls
    // through to the unknown card listener.
    uint32_t card = m_harness.device().placeCard(cards::iso14443B(pupi));
    std::optional<CardReport> report = nextReport(NfcNotification::UnknownCardDetected);
    ASSERT_TRUE(report) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(report->type, kUnknownCardDetected);
    EXPECT_EQ(report->listener, unknown.value);
    EXPECT_EQ(report->kinds, (std::vector<uint8_t>{kTagConnectionIso14443_3}));
    EXPECT_EQ(report->tagName, TAG_NAME_UNKNOWN);
    // 2 stands for type B here, as in the entry for ISO 14443-4 further down; the A card of the
    // Type 4 test reports 1.
    EXPECT_EQ(report->information, tagEntry(ISO_14443_3_TYPE, {2}));
    EXPECT_EQ(closeConnection(report->connection), kNfcStatusSuccess);
    ASSERT_TRUE(m_harness.device().waitForCard(card, ended));
    m_harness.device().removeCard(card);

    // A card the ISO 14443-4 listener takes does not reach it.
    uint32_t iso4Card = m_harness.device().placeCard(cards::iso14443_4B({0x61, 0x62, 0x63, 0x64}));
    report = nextReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->type, kCardDetected);
    EXPECT_EQ(report->listener, iso4.value);
    EXPECT_EQ(report->information, tagEntry(ISO_14443_4_TYPE, {2}));
    // Closed as matched, unlike the card before. That flag, and not the dispatch on the device, is
    // what silences the unknown card listener.
    EXPECT_EQ(closeConnection(report->connection, 1), kNfcStatusSuccess);
    ASSERT_TRUE(m_harness.device().waitForCard(iso4Card, ended));
    CardDispatch dispatch = m_harness.device().cardDispatch(iso4Card);
    // The device still visits both listeners, so the service itself has to remember the match and
    // stay silent on the second visit.
    ASSERT_EQ(dispatch.visits.size(), 2u);
    EXPECT_TRUE(m_harness.service().waitForLog("Unknown card listener callback occurred, but previous client "
                                               "listener matched.  Doing nothing"));
    EXPECT_FALSE(m_harness.bridge().receive(0));

    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForUnknownCard, i32(unknown.value)).status,
              kNfcStatusSuccess);
    EXPECT_EQ(listenerPriorities(), (std::vector<uint8_t>{kPriorityCardListener}));
    // Deregistering frees the single place, so a new registration is accepted where the second one
    // was refused before.
    EXPECT_EQ(callValue(m_harness, NfcRequest::RegisterForUnknownCard).status, kNfcStatusSuccess);
}

} // namespace
