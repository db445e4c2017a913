// The embedded secure element through the real tapwell, the simulated JVM
// and the simulated eSE: its policies (295) with their feature checks,
// retries and coordination with the UICC, connections and logical channels
// (296 to 301), and the transaction listeners (302, 303, 304).
#include "SecureElementRequests.h"
#include "opennfc/OpenNfc.h"
#include "opennfc/SecureElement.h"

#include <gtest/gtest.h>

#include <set>

using nfcdev::TapwellHarness;
using tapwell_test::Apdu;
using tapwell_test::call;
using tapwell_test::callValue;
using tapwell_test::i32;

namespace {

// Drives a running tapwell process from the JVM side and judges it from three sides: the status
// and values in the reply, the state and recorded requests of the simulated element, and the
// service's log. The fixture gives every test a fresh process and harness, so handles, policies
// and counts start anew, while inside a test they carry over from step to step. Tests that count
// driver requests per step clear the device's log first. Notifications arrive apart from the
// replies, so they are collected separately, as lists of integers or decoded into SeEvent.
constexpr int16_t kEmulationChange = nfcCode(NfcNotification::EmulationChangeOccurred);
constexpr int16_t kSeEvent = nfcCode(NfcNotification::SeEventDetected);

class TapwellSecureElement : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The element has to be in the simulated device before the process starts, so that
        // start-up already finds it.
        m_harness.device().setEse(tapwell_test::testEse());
        // A fatal failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness);
    }
    void TearDown() override
    {
        // Every test also demands an orderly end: a process that crashed or left early during the
        // body fails here, even when the body's own checks passed.
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    TapwellHarness m_harness;
};

// Runs a table of policy requests in order, against an element whose two policies persist from row
// to row. The expected columns are therefore the state after that row, not the effect of the row
// alone: a rejected row must leave both policies as they were.
TEST_F(TapwellSecureElement, PoliciesAreCheckedTranslatedAndSetOnlyWhenTheyChange)
{
    // Without the feature, the policy cannot come on.
    EXPECT_EQ(tapwell_test::setSePolicy(m_harness, 1, 0x21), kNfcStatusFeatureNotWanted);
    ASSERT_EQ(tapwell_test::enableAllFeatures(m_harness), kNfcStatusSuccess);
    struct Case {
        // Works as a bit mask in the table: 1 changes the volatile policy, 2 the persistent one, 3
        // both, and 4 is refused.
        int32_t storage;
        // In the service's own bits, which differ from the driver's for some protocols: 0x21
        // reaches the element as 0x0021, but 0x0C as 0x0440.
        int32_t protocols;
        int32_t status;
        uint32_t volatilePolicy; // the eSE's afterwards, Open NFC bits
        uint32_t persistentPolicy;
    };
    // After {1, 0x21} the volatile policy is 0x0021. {2, 0x0C} then sets only the persistent one,
    // so 0x0021 is still expected beside 0x0440. {3, 0x02} replaces both, and {3, 0x00} clears
    // both. Reordering the rows changes the expected values.
    const Case cases[] = {
        {1, 0x03, kNfcStatusInvalidArgument, 0, 0},   {1, 0x12, kNfcStatusInvalidArgument, 0, 0},
        {1, 0x40, kNfcStatusInvalidArgument, 0, 0},   {4, 0x01, kNfcStatusInvalidArgument, 0, 0},
        {1, 0x21, kNfcStatusSuccess, 0x0021, 0},      {2, 0x0C, kNfcStatusSuccess, 0x0021, 0x0440},
        {3, 0x02, kNfcStatusSuccess, 0x0002, 0x0002}, {3, 0x00, kNfcStatusSuccess, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.storage << " " << c.protocols);
        EXPECT_EQ(tapwell_test::setSePolicy(m_harness, c.storage, c.protocols), c.status);
        nfcdev::EmbeddedSe ese = m_harness.device().ese();
        EXPECT_EQ(ese.volatilePolicy, c.volatilePolicy);
        EXPECT_EQ(ese.persistentPolicy, c.persistentPolicy);
    }
    // The table ended with both policies at 0, so this request is a real change. The log is
    // cleared after it, so the zero count below speaks only of the repeated request, which
    // succeeds without reaching the driver.
    ASSERT_EQ(tapwell_test::setSePolicy(m_harness, 1, 0x21), kNfcStatusSuccess);
    m_harness.device().clearLog();
    EXPECT_EQ(tapwell_test::setSePolicy(m_harness, 1, 0x21), kNfcStatusSuccess);
    EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverSeSetPolicy), 0u);
    EXPECT_TRUE(m_harness.service().waitForLog("No change in SE state - doing nothing"));
}

// Registers one listener on the element and checks the old and new policies that two successive
// changes report, then that a repeated policy reports nothing.
TEST_F(TapwellSecureElement, AChangeReachesTheEseEmulationChangeListeners)
{
    ASSERT_EQ(tapwell_test::enableAllFeatures(m_harness), kNfcStatusSuccess);
    tapwell_test::Reply listener = callValue(m_harness, NfcRequest::RegisterForEmulationChange, i32(kNfcElementEse));
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    // Takes out whatever has arrived so far, so that the comparison below sees only the two
    // changes.
    tapwell_test::notifications(m_harness, 0);
    ASSERT_EQ(tapwell_test::setSePolicy(m_harness, 1, 0x21), kNfcStatusSuccess);
    ASSERT_EQ(tapwell_test::setSePolicy(m_harness, 2, 0x04), kNfcStatusSuccess);
    // After the listener's handle and the element come volatile before and after, then persistent
    // before and after, in service bits. The first change moves volatile from 0 to 0x21. The
    // second leaves volatile at 0x21 on both sides and moves persistent from 0 to 0x04.
    std::vector<tapwell_test::Notification> expected{
        {kEmulationChange, {listener.value, kNfcElementEse, 0, 0x21, 0, 0}},
        {kEmulationChange, {listener.value, kNfcElementEse, 0x21, 0x21, 0, 0x04}},
    };
    EXPECT_EQ(tapwell_test::notifications(m_harness, 6), expected);
    // No change, no notification.
    ASSERT_EQ(tapwell_test::setSePolicy(m_harness, 2, 0x04), kNfcStatusSuccess);
    EXPECT_TRUE(tapwell_test::notifications(m_harness, 6).empty());
}

// Makes the driver refuse the policy a given number of times and counts the attempts. One request
// is tried at most six times, the first attempt plus five retries, and an attempt that succeeds
// ends the series.
TEST_F(TapwellSecureElement, ABusyEseIsRetriedFiveTimes)
{
    ASSERT_EQ(tapwell_test::enableAllFeatures(m_harness), kNfcStatusSuccess);
    struct Case {
        // How many of the next set-policy requests the simulated driver answers with
        // W_ERROR_BAD_STATE.
        uint32_t busy;
        int32_t status;
        size_t requests;
        uint32_t volatilePolicy;
    };
    // Six refusals use up all six attempts, so the policy stays 0 and no refusal is left over for
    // the next row. With two refusals the third attempt succeeds, giving three requests. The
    // failing row must come first, because it expects a policy that was never set.
    const Case cases[] = {
        {6, kNfcStatusFailed, 6, 0},
        {2, kNfcStatusSuccess, 3, 0x0021},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busy);
        m_harness.device().clearLog();
        m_harness.device().failNext(kDriverSeSetPolicy, c.busy, static_cast<int32_t>(W_ERROR_BAD_STATE));
        EXPECT_EQ(tapwell_test::setSePolicy(m_harness, 1, 0x21), c.status);
        EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverSeSetPolicy), c.requests);
        EXPECT_EQ(m_harness.device().ese().volatilePolicy, c.volatilePolicy);
    }
    auto& log = m_harness.service();
    // Seven is five from the first row and two from the second: the sixth refusal logs the maximum
    // message instead of another hit. The wait lets the lines arrive, and the exact counts that
    // follow catch any surplus.
    EXPECT_TRUE(log.waitForLogCount("hit W_ERROR_BAD_STATE", 7));
    EXPECT_TRUE(log.waitForLog("MAX retry for W_ERROR_BAD_STATE reached"));
    EXPECT_EQ(log.logCount("hit W_ERROR_BAD_STATE"), 7u);
    EXPECT_EQ(log.logCount("MAX retry for W_ERROR_BAD_STATE reached"), 1u);
    EXPECT_TRUE(log.waitForLog("Could not set eSE policy"));
}

// Checks that a protocol belongs to one element at a time, with the latest request winning. The
// element starts with 0x21; the UICC asking for 0x01 removes just that bit from it and leaves
// 0x20.
TEST_F(TapwellSecureElement, TheUiccEmulatingTakesTheEseOffItsProtocols)
{
    ASSERT_EQ(tapwell_test::enableAllFeatures(m_harness), kNfcStatusSuccess);
    ASSERT_EQ(tapwell_test::setSePolicy(m_harness, 1, 0x21), kNfcStatusSuccess);
    EXPECT_EQ(call(m_harness, NfcRequest::SetUiccPolicy, jvmpeer::PeerEncoder().int32(1).int32(0x1).bytes()).status,
              kNfcStatusSuccess);
    tapwell_test::Reply policy = callValue(m_harness, NfcRequest::GetUiccPolicy, i32(1));
    EXPECT_EQ(policy.status, kNfcStatusSuccess);
    EXPECT_EQ(policy.value, 0x1);
    // The eSE keeps iClass (0x20) only.
    EXPECT_EQ(m_harness.device().ese().volatilePolicy, W_NFCC_PROTOCOL_CARD_ISO_14443_3_A);
    // The eSE taking A again takes the UICC off.
    ASSERT_EQ(tapwell_test::setSePolicy(m_harness, 1, 0x01), kNfcStatusSuccess);
    // Reads the UICC's policy back through the service: the 0x1 seen above has become 0, although
    // no request addressed the UICC in between.
    EXPECT_EQ(callValue(m_harness, NfcRequest::GetUiccPolicy, i32(1)).value, 0);
}

// Walks one connection through its life: open, refuse a second, open a channel, exchange on both,
// close the channel, close the connection, open again. The order matters, since the connection
// cannot be closed before its channel.
TEST_F(TapwellSecureElement, ConnectionChannelsAndExchanges)
{
    tapwell_test::Reply connection = tapwell_test::openSeConnection(m_harness);
    ASSERT_EQ(connection.status, kNfcStatusSuccess);
    // The top byte of a handle carries its type, 14 (0x0E) for a connection to the element.
    EXPECT_EQ(static_cast<uint32_t>(connection.value) >> 24, 14u);
    // Only one connection can be open at a time; the refused attempt leaves the first one usable,
    // as the requests below show.
    EXPECT_EQ(tapwell_test::openSeConnection(m_harness).status, kNfcStatusInUse);

    tapwell_test::BytesReply atr = tapwell_test::callBytes(m_harness, NfcRequest::GetIso7816Atr, i32(connection.value));
    EXPECT_EQ(atr.status, kNfcStatusSuccess);
    EXPECT_EQ(atr.bytes, m_harness.device().ese().atr);

    // Opens a channel on the connection made above and selects the applet with the given AID; the
    // reply's value is the handle of the channel, separate from that of the connection.
    auto openChannel = [&](const Apdu& aid) {
        return callValue(m_harness, NfcRequest::OpenIso7816LogicalChannel,
                         jvmpeer::PeerEncoder().int32(connection.value).byteArray(aid).bytes());
    };
    // An AID that no applet has yields no channel. The count of zero after the close further down
    // also shows that this attempt left none behind.
    EXPECT_EQ(openChannel({0xA0, 0x00, 0x00, 0x09}).status, kNfcStatusApplicationNotFound);
    tapwell_test::Reply channel = openChannel(tapwell_test::kTestAppletAid);
    ASSERT_EQ(channel.status, kNfcStatusSuccess);

    // Closing the connection with a channel open keeps both.
    EXPECT_EQ(call(m_harness, NfcRequest::CloseSeConnection, i32(connection.value)).status, kNfcStatusInUse);
    EXPECT_TRUE(m_harness.service().waitForLog("Logical channels still open -> cannot close SE connection"));
    // The channel was opened with the applet's AID, so data can be read at once. The connection
    // itself has nothing selected yet and needs the SELECT below before the same command gives the
    // same answer.
    tapwell_test::BytesReply onChannel = tapwell_test::exchangeApdu(m_harness, channel.value, tapwell_test::kGetData);
    EXPECT_EQ(onChannel.status, kNfcStatusSuccess);
    EXPECT_EQ(onChannel.bytes, tapwell_test::kGetDataResponse);
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, connection.value, tapwell_test::kSelectTestApplet).bytes,
              (Apdu{0x90, 0x00}));
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, connection.value, tapwell_test::kGetData).bytes,
              tapwell_test::kGetDataResponse);

    EXPECT_EQ(call(m_harness, NfcRequest::CloseIso7816LogicalChannel, i32(channel.value)).status, kNfcStatusSuccess);
    EXPECT_EQ(m_harness.device().eseChannels(), 0u);
    // The handle is dead as soon as the close has answered, so a late exchange on it is refused.
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, channel.value, tapwell_test::kGetData).status, kNfcStatusBadHandle);
    EXPECT_EQ(call(m_harness, NfcRequest::CloseSeConnection, i32(connection.value)).status, kNfcStatusSuccess);
    // The close ends on the event loop; the next open waits for it.
    tapwell_test::Reply again = tapwell_test::openSeConnection(m_harness);
    EXPECT_EQ(again.status, kNfcStatusSuccess);
    // One connection, not two: the earlier one is really gone from the element and was not merely
    // forgotten by the service.
    EXPECT_EQ(m_harness.device().eseConnections(), 1u);
}

// Reads the same long response with different buffer sizes. The size only decides whether a
// further driver request is needed, never what the caller receives.
TEST_F(TapwellSecureElement, ResponsesLongerThanTheBufferAreFetchedWhole)
{
    tapwell_test::Reply connection = tapwell_test::openSeConnection(m_harness);
    ASSERT_EQ(connection.status, kNfcStatusSuccess);
    // The long read is answered by the test applet, so it has to be selected on this connection
    // first.
    ASSERT_EQ(tapwell_test::exchangeApdu(m_harness, connection.value, tapwell_test::kSelectTestApplet).status, 0);
    struct Case {
        int32_t maximum;
        int32_t status;
        size_t fetches;
    };
    // The full answer is kLongResponseLength + 2 = 302 bytes. A maximum of 16 or 0 is too short
    // and costs one extra fetch; exactly 302 fits and costs none, as does 70000. A negative
    // maximum is refused.
    const Case cases[] = {
        {16, kNfcStatusSuccess, 1},
        {0, kNfcStatusSuccess, 1},
        {static_cast<int32_t>(tapwell_test::kLongResponseLength + 2), kNfcStatusSuccess, 0},
        {70000, kNfcStatusSuccess, 0},
        {-1, kNfcStatusInvalidArgument, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        // Restarts the request count, so that fetches of earlier rows are not added to this one.
        m_harness.device().clearLog();
        tapwell_test::BytesReply reply =
            tapwell_test::exchangeApdu(m_harness, connection.value, tapwell_test::kReadLong, c.maximum);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == kNfcStatusSuccess) {
            EXPECT_EQ(reply.bytes, tapwell_test::longResponse());
        }
        EXPECT_EQ(tapwell_test::countRequests(m_harness, kDriverSeGetResponse), c.fetches);
    }
    EXPECT_TRUE(m_harness.service().waitForLog("BUFFER TOO SHORT: real length 302"));
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, connection.value, {}).status, kNfcStatusInvalidArgument);
    // Has the type byte of a connection, 0x0E, but not the number of an open one, so the type
    // alone does not make a handle valid.
    EXPECT_EQ(tapwell_test::exchangeApdu(m_harness, 0x0E000999, tapwell_test::kGetData).status, kNfcStatusBadHandle);
}

struct SeEvent {
    int32_t listener = 0;
    int32_t protocols = 0;
    // One length per AID, needed to cut the joined bytes in aids apart. Absent, as opposed to
    // empty, when the notification carries no list.
    std::optional<std::vector<int32_t>> lengths;
    std::optional<jvmpeer::Bytes> aids;
};

// Collects the next count transaction notifications. It returns fewer when nothing more arrives in
// time, so callers check the size before using the result.
std::vector<SeEvent> receiveSeEvents(TapwellHarness& harness, size_t count)
{
    std::vector<SeEvent> out;
    while (out.size() < count) {
        std::optional<jvmpeer::PeerDatagram> datagram = harness.bridge().receive(10000);
        if (!datagram)
            break;
        // Notifications of other types are taken from the bridge and dropped; a later read will
        // not see them.
        if (datagram->type != kSeEvent)
            continue;
        // The fields have to be read in the order they were written, since the decoder moves on
        // with every call.
        jvmpeer::PeerDecoder decoder = datagram->decoder();
        SeEvent event;
        event.listener = decoder.int32();
        event.protocols = decoder.int32();
        event.lengths = decoder.intArray();
        event.aids = decoder.byteArray();
        out.push_back(event);
    }
    return out;
}

// Two listeners share a single monitor in the driver: it is switched on for the first and off only
// when the last is removed. In between, both hear every transaction.
TEST_F(TapwellSecureElement, TransactionListenersShareOneStackListenerAndHearEachAidOnce)
{
    // Counts the monitor requests for transactions with the given on value, taken from the second
    // word of the input. The device's log is not cleared in this test, so the count covers
    // everything since the start.
    auto monitorSwitches = [&](uint32_t on) {
        size_t n = 0;
        for (const jvmpeer::Bytes& input : tapwell_test::requestInputs(m_harness, kDriverMonitor))
            if (getDriverU32(input.data()) == kEventSeTransaction && getDriverU32(input.data() + 4) == on)
                ++n;
        return n;
    };
    tapwell_test::Reply first = callValue(m_harness, NfcRequest::AddSeEventListener, i32(0));
    tapwell_test::Reply second = callValue(m_harness, NfcRequest::AddSeEventListener, i32(0));
    ASSERT_EQ(first.status, kNfcStatusSuccess);
    ASSERT_EQ(second.status, kNfcStatusSuccess);
    EXPECT_EQ(monitorSwitches(1), 1u);

    // A, B (twice), C: the repeated AID is sent once.
    m_harness.device().eseTransaction(W_NFCC_PROTOCOL_CARD_ISO_14443_4_A,
                                      {3, 0xA1, 0xA2, 0xA3, 2, 0xB1, 0xB2, 3, 0xA1, 0xA2, 0xA3, 1, 0xC1});
    std::vector<SeEvent> events = receiveSeEvents(m_harness, 2);
    ASSERT_EQ(events.size(), 2u);
    std::vector<int32_t> listeners;
    for (const SeEvent& event : events) {
        listeners.push_back(event.listener);
        EXPECT_EQ(event.protocols, 0x01);
        EXPECT_EQ(event.lengths, (std::vector<int32_t>{3, 2, 1}));
        EXPECT_EQ(event.aids, (jvmpeer::Bytes{0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xC1}));
    }
    // Compared as sets because the order in which the listeners are told is not part of the check.
    // Two events and two different handles mean that each listener was told once.
    EXPECT_EQ(std::set<int32_t>(listeners.begin(), listeners.end()), (std::set<int32_t>{first.value, second.value}));

    // A transaction without AIDs comes without a list.
    m_harness.device().eseTransaction(W_NFCC_PROTOCOL_CARD_ISO_14443_3_A, {});
    events = receiveSeEvents(m_harness, 2);
    ASSERT_EQ(events.size(), 2u);
    for (const SeEvent& event : events) {
        EXPECT_EQ(event.protocols, 0x20);
        EXPECT_FALSE(event.lengths.has_value());
    }

    EXPECT_EQ(call(m_harness, NfcRequest::RemoveSeEventListener, i32(first.value)).status, kNfcStatusSuccess);
    // The second listener still needs the monitor, so removing the first must not switch it off.
    EXPECT_EQ(monitorSwitches(0), 0u);
    // A handle of another type answers 11.
    tapwell_test::Reply connection = tapwell_test::openSeConnection(m_harness);
    EXPECT_EQ(call(m_harness, NfcRequest::RemoveSeEventListener, i32(connection.value)).status, kNfcStatusBadHandle);
    EXPECT_EQ(call(m_harness, NfcRequest::RemoveSeEventListener, i32(second.value)).status, kNfcStatusSuccess);
    // Only now, with the last listener gone, does the switch-off reach the driver.
    EXPECT_EQ(monitorSwitches(0), 1u);
    EXPECT_TRUE(m_harness.service().waitForLogCount("SE Listener removed", 2));
}

// Decodes the reply by hand, because it mixes integers, a string and a byte, and reads them in the
// order they are sent. The last request asks for an element index that does not exist.
TEST_F(TapwellSecureElement, InformationIsTranslatedToServiceBits)
{
    std::optional<jvmpeer::PeerDatagram> reply = m_harness.bridge().request(nfcCode(NfcRequest::GetSeInfo), i32(0));
    ASSERT_TRUE(reply);
    jvmpeer::PeerDecoder decoder = reply->decoder();
    EXPECT_EQ(decoder.int32(), kNfcStatusSuccess);
    EXPECT_EQ(decoder.string16(), std::u16string(u"Embedded secure element"));
    EXPECT_EQ(decoder.int32(), 0x3F);
    EXPECT_EQ(decoder.byte(), 1);
    EXPECT_EQ(decoder.int32(), 0x9);
    EXPECT_EQ(decoder.int32(), 0);
    EXPECT_EQ(decoder.int32(), 0);
    tapwell_test::Reply missing = callValue(m_harness, NfcRequest::GetSeInfo, i32(3));
    EXPECT_EQ(missing.status, kNfcStatusInvalidArgument);
}

} // namespace
