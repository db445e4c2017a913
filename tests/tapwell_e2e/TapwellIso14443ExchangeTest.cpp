// Raw exchanges with a detected card through the real tapwell, the
// simulated JVM and the RF world: ISO 14443-4 (264) and plain ISO 14443-3
// (310), their check orders, what reaches the card and the error map.
#include "TapwellRequests.h"

#include "nfcdev/RfCard.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using jvmpeer::Bytes;
using jvmpeer::PeerEncoder;
using nfcdev::ApduRule;
using nfcdev::TapwellHarness;

namespace cards = nfcdev::cards;

namespace {

// The kind byte connect() sends as a one-element array when it registers its listener, so a test
// picks the sort of card that listener hears of.
constexpr uint8_t kKindIso14443_3 = 1;
constexpr uint8_t kKindIso14443_4 = 2;

// What exchange() decoded. The status stays at -1 when the bridge gives no reply, and a missing
// response array is nullopt, which is not equal to an empty one.
struct ExchangeReply {
    int32_t status = -1;
    std::optional<Bytes> response;
};

// A byte array on the wire is its count and its bytes; a count below zero
// is a null array.
struct Data {
    // Written only while nullCount is zero or above. {kSelect} goes out as the count 7 and seven
    // bytes, while {{}, -3} goes out as the count -3 and nothing after it.
    Bytes bytes;
    // Below zero: a null array with this count instead of the bytes.
    int32_t nullCount = 0;
};

class TapwellIso14443Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies may rely on a
        // started service with reader/writer switched on.
        ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness);
        ASSERT_EQ(tapwell_test::setEnabledServices(m_harness, kNfcFeatureReaderWriter), kNfcStatusSuccess);
    }
    void TearDown() override
    {
        // The exit is part of each test: a service that crashes or ends with a code other than 0
        // fails it, even if the expectations in the body held.
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    // The connection the JVM gets for the card, through a listener of the kind.
    int32_t connect(const nfcdev::RfCard& card, uint8_t kind)
    {
        // The listener is registered before the card is placed, so that the detection has somebody
        // to go to. Its handle and the card's id are kept in m_listener and m_card for tests that
        // take both away again; a second connect() overwrites them.
        tapwell_test::Reply listener = tapwell_test::callValue(m_harness, NfcRequest::RegisterForDetectionTypes,
                                                               PeerEncoder().byteArray({kind}).bytes());
        EXPECT_EQ(listener.status, kNfcStatusSuccess);
        m_listener = listener.value;
        m_card = m_harness.device().placeCard(card);
        std::optional<jvmpeer::PeerDatagram> report = tapwell_test::receiveOf(m_harness, NfcNotification::CardDetected);
        if (!report) {
            ADD_FAILURE() << tapwell_test::serviceLog(m_harness);
            // 0 stands for no connection. The failure recorded above does not stop the caller, so
            // callers assert that the result is not 0 before they use it.
            return 0;
        }
        return tapwell_test::decodeCardReport(*report).connection;
    }

    // Sends one request as connection, array and maximum, in that order, and decodes the reply as
    // status and then response array. Both exchange requests use this layout, so the tests can
    // swap one for the other.
    ExchangeReply exchange(NfcRequest request, int32_t connection, const Data& data, int32_t maximum)
    {
        PeerEncoder encoder;
        encoder.int32(connection);
        // A null array is its count alone. The maximum follows directly, with no bytes between
        // them.
        if (data.nullCount < 0)
            encoder.int32(data.nullCount);
        else
            encoder.byteArray(data.bytes);
        encoder.int32(maximum);
        ExchangeReply out;
        std::optional<jvmpeer::PeerDatagram> reply = m_harness.bridge().request(nfcCode(request), encoder.bytes());
        if (!reply)
            return out;
        jvmpeer::PeerDecoder decoder = reply->decoder();
        out.status = decoder.int32();
        out.response = decoder.byteArray();
        return out;
    }

    // What the device received for the exchange request: the bytes sent
    // (after the card and capacity words) and the capacity.
    std::vector<nfcdev::LoggedRequest> logged(int32_t request)
    {
        // Entries stay in the device's log until clearLog(), so a test that wants one exchange
        // alone has to clear the log before it.
        std::vector<nfcdev::LoggedRequest> out;
        for (const nfcdev::LoggedRequest& entry : m_harness.device().log())
            if (entry.request == request)
                out.push_back(entry);
        return out;
    }

    TapwellHarness m_harness;
    int32_t m_listener = 0;
    uint32_t m_card = 0;
};

// Skips the two 4-byte words at the front. A logged kSelect has 15 bytes of input, and bytes 8 to
// 14 are the command. Input shorter than 8 bytes also gives an empty result, the same as a frame
// of zero bytes.
Bytes sentBytes(const nfcdev::LoggedRequest& entry)
{
    return entry.input.size() >= 8 ? Bytes(entry.input.begin() + 8, entry.input.end()) : Bytes{};
}

uint32_t sentCapacity(const nfcdev::LoggedRequest& entry)
{
    return entry.input.size() >= 8 ? getDriverU32(entry.input.data() + 4) : 0;
}

const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0xF0, 0x01};
// Four bytes long, which matters to the case with a maximum of 2: the answer exists but does not
// fit.
const Bytes kSelectAnswer = {0x6F, 0x00, 0x90, 0x00};
const Bytes kSilent = {0x80, 0x10};
const Bytes kEmptyFrameAnswer = {0x67, 0x00};

// One row of the table, filled by position, so the order of the fields must match the rows. An
// absent `sent` means no exchange request reached the device; an empty one means a frame of zero
// bytes did.
struct ExchangeCase {
    const char* name;
    Data data;
    int32_t maximum;
    // Injected into the device's next exchange (0: none).
    W_ERROR fault;
    int32_t status;
    std::optional<Bytes> response;
    // What reached the card: nothing when the service refused first.
    std::optional<Bytes> sent;
    // Compared only when `sent` is present; rows refused by the service carry 0 here.
    uint32_t capacity;
};

TEST_F(TapwellIso14443Exchange, Iso14443_4ExchangesReachTheCardAndMapTheirErrors)
{
    // A count of -1 passes as an empty frame while -3 is refused. The maximum 1 << 20 is 1048576,
    // and the device sees it cut to 65536. In the rows for a silent card, a long response and the
    // stack errors the command is still expected at the device, because these fail after it was
    // handed on.
    const ExchangeCase cases[] = {
        {"a command and its response", {kSelect}, 256, 0, kNfcStatusSuccess, kSelectAnswer, kSelect, 256},
        {"a null buffer sends zero bytes", {{}, -1}, 16, 0, kNfcStatusSuccess, kEmptyFrameAnswer, Bytes{}, 16},
        {"a null buffer with a length other than -1",
         {{}, -3},
         16,
         0,
         kNfcStatusInvalidArgument,
         std::nullopt,
         std::nullopt,
         0},
        {"a negative maximum", {kSelect}, -1, 0, kNfcStatusInvalidArgument, std::nullopt, std::nullopt, 0},
        {"a maximum above what the stack answers",
         {kSelect},
         1 << 20,
         0,
         kNfcStatusSuccess,
         kSelectAnswer,
         kSelect,
         65536},
        {"a card that keeps silent", {kSilent}, 16, 0, kNfcStatusTimeout, std::nullopt, kSilent, 16},
        {"a response longer than the maximum", {kSelect}, 2, 0, kNfcStatusFailed, std::nullopt, kSelect, 2},
        {"a stale stack handle", {kSelect}, 16, W_ERROR_BAD_HANDLE, kNfcStatusBadHandle, std::nullopt, kSelect, 16},
        {"any other stack error", {kSelect}, 16, W_ERROR_RF_COMMUNICATION, kNfcStatusFailed, std::nullopt, kSelect, 16},
    };
    // The rule with the empty command answers the null buffer case; without it that frame would
    // have no answer to compare. The last rule turns kSilent into a stack timeout.
    std::vector<ApduRule> rules = {
        {kSelect, kSelectAnswer, 0},
        {{}, kEmptyFrameAnswer, 0},
        {kSilent, {}, W_ERROR_TIMEOUT},
    };
    // The cases share this connection, so those after the timeout also show that a failed exchange
    // does not end it.
    int32_t connection = connect(cards::iso14443_4A({0x04, 0x10, 0x20, 0x30}, rules), kKindIso14443_4);
    ASSERT_NE(connection, 0);
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_harness.device().clearLog();
        // Armed for a single exchange, right before the request that should meet it, so the fault
        // does not spill into the next case.
        if (c.fault != 0)
            m_harness.device().failNext(kDriverExchangeIso14443Part4, 1, static_cast<int32_t>(c.fault));
        ExchangeReply reply = exchange(NfcRequest::ExchangeIso14443Data, connection, c.data, c.maximum);
        EXPECT_EQ(reply.status, c.status) << tapwell_test::serviceLog(m_harness);
        EXPECT_EQ(reply.response, c.response);
        std::vector<nfcdev::LoggedRequest> sent = logged(kDriverExchangeIso14443Part4);
        // Nothing was sent, so there is no entry to look at and the checks on sent[0] are skipped.
        if (!c.sent) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sentBytes(sent[0]), *c.sent);
        EXPECT_EQ(sentCapacity(sent[0]), c.capacity);
    }
    // Checked once after the loop: clearLog() empties the device's log, not the service's, so the
    // line from the silent card is still there.
    EXPECT_TRUE(m_harness.service().waitForLog("Connection timeout"));
}

TEST_F(TapwellIso14443Exchange, PlainExchangesNeedIso14443_3AndIso14443_4ExchangesIso14443_4)
{
    const Bytes read = {0x30, 0x04};
    const Bytes page = {0xE1, 0x10, 0x06, 0x00, 0x03, 0x00, 0xFE, 0x00};
    nfcdev::RfCard plainCard = cards::iso14443A({0x04, 0x77, 0x66, 0x55});
    // The only frame this card answers. The 0x60 sent further down matches no rule and ends as a
    // timeout.
    plainCard.part3Frames = {{read, page, 0}};
    int32_t plain = connect(plainCard, kKindIso14443_3);
    ASSERT_NE(plain, 0);

    ExchangeReply reply = exchange(NfcRequest::ExchangePlainData, plain, {read}, 64);
    EXPECT_EQ(reply.status, kNfcStatusSuccess) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(reply.response, page);
    // A frame the card does not take goes unanswered.
    reply = exchange(NfcRequest::ExchangePlainData, plain, {Bytes{0x60}}, 64);
    EXPECT_EQ(reply.status, kNfcStatusTimeout);
    EXPECT_EQ(reply.response, std::nullopt);
    EXPECT_TRUE(m_harness.service().waitForLog("Internal error exchanging data"));

    // ISO 14443-4 on a connection without it answers 12 before the stack hears of it.
    reply = exchange(NfcRequest::ExchangeIso14443Data, plain, {kSelect}, 64);
    EXPECT_EQ(reply.status, kNfcStatusNotSupported);
    EXPECT_EQ(reply.response, std::nullopt);
    // Holds without clearing the log first, since no ISO 14443-4 exchange came earlier in this
    // test.
    EXPECT_EQ(m_harness.device().countOf(kDriverExchangeIso14443Part4), 0u);
    EXPECT_TRUE(m_harness.service().waitForLog("Tag does not support ISO 14443-4"));

    // The next card goes only to a listener of ISO 14443-4.
    EXPECT_EQ(tapwell_test::call(m_harness, NfcRequest::DeregisterForDetection, tapwell_test::i32(m_listener)).status,
              kNfcStatusSuccess);
    // Has to come before the next connect(), which replaces m_card with the new card's id.
    m_harness.device().removeCard(m_card);
    int32_t part4 =
        connect(cards::iso14443_4B({0x11, 0x22, 0x33, 0x44}, {{kSelect, kSelectAnswer, 0}}), kKindIso14443_4);
    ASSERT_NE(part4, 0);
    // The plain exchanges with the first card are still in the log; without this the count of zero
    // for them below would fail.
    m_harness.device().clearLog();
    reply = exchange(NfcRequest::ExchangePlainData, part4, {read}, 64);
    EXPECT_EQ(reply.status, kNfcStatusNotSupported);
    EXPECT_EQ(m_harness.device().countOf(kDriverExchangeIso14443Part3), 0u);
    EXPECT_TRUE(m_harness.service().waitForLog("Tag does not support ISO 14443-3"));
    // The refusal above leaves the connection usable for the exchange it does support.
    reply = exchange(NfcRequest::ExchangeIso14443Data, part4, {kSelect}, 64);
    EXPECT_EQ(reply.status, kNfcStatusSuccess);
    EXPECT_EQ(reply.response, kSelectAnswer);
}

// The ISO 14443-4 exchange checks its array before the handle, the plain one
// its handle before the array.
TEST_F(TapwellIso14443Exchange, EachExchangeChecksArrayAndHandleInItsOwnOrder)
{
    struct OrderCase {
        NfcRequest request;
        Data data;
        int32_t status;
    };
    // The top byte is the operation type, here 2, the type the log line at the end of this test
    // asks for. The handle thus has the right type and fails because nothing is registered under
    // it.
    constexpr int32_t kNoSuchHandle = 0x02000777;
    // The rows with the bad array tell the order apart: handle and array are both wrong, and the
    // status names the one checked first. The rows with kSelect leave only the handle to complain
    // about.
    const OrderCase cases[] = {
        {NfcRequest::ExchangeIso14443Data, {{}, -3}, kNfcStatusInvalidArgument},
        {NfcRequest::ExchangeIso14443Data, {kSelect}, kNfcStatusBadHandle},
        {NfcRequest::ExchangePlainData, {{}, -3}, kNfcStatusBadHandle},
        {NfcRequest::ExchangePlainData, {kSelect}, kNfcStatusBadHandle},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(nfcCode(c.request));
        EXPECT_EQ(exchange(c.request, kNoSuchHandle, c.data, 16).status, c.status);
    }
    // A handle of another operation type is no card connection.
    tapwell_test::Reply listener = tapwell_test::callValue(m_harness, NfcRequest::RegisterForAllDetection);
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    EXPECT_EQ(exchange(NfcRequest::ExchangePlainData, listener.value, {kSelect}, 16).status, kNfcStatusBadHandle);
    // The log line tells this refusal from the ones above: the handle exists and belongs to this
    // client, but its type is wrong, though the status is the same.
    EXPECT_TRUE(m_harness.service().waitForLog("Client 1 owns handle " + std::to_string(listener.value) +
                                               ", but it is not of type 2"));
}

} // namespace
