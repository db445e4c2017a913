// The request switch and the notification senders of NFCBridge, with the
// handler families replaced by recording handlers: every request id in
// the peer's own encoding, the arguments the handler received, the reply
// bytes and their reservation; then the same through a bridge connected to
// the simulated JVM, with the asynchronous messages and every notification.
#include "RecordingHandlers.h"
#include "bridge/DataList.h"
#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"
#include "nfcservice/NFCBridge.h"
#include "util/IOMultiplexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

using jvmpeer::Bytes;
using jvmpeer::PeerEncoder;

namespace {

// The helpers from here to messageReply build the reply shapes that recur in the request table. A
// handler that returns only a status is answered with a single int32.
PeerEncoder status(int32_t value)
{
    return PeerEncoder().int32(value);
}
// Status 0 followed by the value the recording handlers hand back. Rows with this reply show that
// the switch writes the status first and the result after it.
PeerEncoder valueReply()
{
    return PeerEncoder().int32(0).int32(kRecordedValue);
}
// The second value is one more than the first, so a switch that wrote the two results in the wrong
// order would produce different bytes.
PeerEncoder twoValueReply()
{
    return PeerEncoder().int32(0).int32(kRecordedValue).int32(kRecordedValue + 1);
}
// B1 B2 must match what the recording handlers return for every request that answers with a byte
// array: 264, 272, 298, 301 and 310.
PeerEncoder bytesReply()
{
    return PeerEncoder().int32(0).byteArray({0xB1, 0xB2});
}
// Shared by 265 and 311. The three fields after the status hold different values, so a swapped or
// dropped one changes the reply.
PeerEncoder messageReply()
{
    return PeerEncoder().int32(0).int32(kRecordedValue).int32(2).int32(40);
}

// One row holds a request as the JVM would encode it, the text of the handler call it must cause
// and the exact reply bytes. An id may have several rows when its arguments have variants, such as
// a null array.
struct RequestCase {
    NfcRequest request;
    PeerEncoder arguments;
    // Arrays appear as content/length: [01 02]/2 for two bytes, null/-1 for a null array. Integers
    // are printed in decimal, so a mask sent as 0x38 is expected as 56.
    std::string call; // empty: no handler runs
    PeerEncoder reply;
};

const Bytes kData = {0x01, 0x02};

// Builds the table anew on each call. Both the in-process test and the one through the channel use
// it, so a row added here is run on both paths. Field order within a row's arguments is the
// protocol's order and must match what the switch reads.
std::vector<RequestCase> requestTable()
{
    using R = NfcRequest;
    // The status the recording handlers return where status is the whole reply. The wipe requests
    // 338 and 343 are the exception: their rows expect kNfcStatusNoLongerSupported.
    const int32_t status7 = kRecordedStatus;
    // Every call text starts with a 1 that the encoded arguments do not contain: 258 sends only 5
    // and expects (1, 5). Request 256 has no handler of its own and must arrive as
    // registerForDetectionTypes with a null list. Request 309 runs no handler, so its call is
    // empty and its reply is spelled out as raw bytes, with an explicit length because they
    // contain zeros.
    return {
        {R::RegisterForAllDetection, {}, "registerForDetectionTypes(1, null/-1)", valueReply()},
        {R::RegisterForDetectionTypes, PeerEncoder().byteArray(kData), "registerForDetectionTypes(1, [01 02]/2)",
         valueReply()},
        {R::RegisterForDetectionTypes, PeerEncoder().nullArray(), "registerForDetectionTypes(1, null/-1)",
         valueReply()},
        {R::DeregisterForDetection, PeerEncoder().int32(5), "deregisterForDetection(1, 5)", status(status7)},
        {R::RegisterForNdefMessageDetection, PeerEncoder().int32(1).string16(u"Tx"),
         "registerForNDEFMessageDetection(1, 1, u'Tx'/2)", valueReply()},
        {R::DeregisterForNdefMessageDetection, PeerEncoder().int32(6), "deregisterForDetection(1, 6)", status(status7)},
        {R::ExchangeIso14443Data, PeerEncoder().int32(3).byteArray(kData).int32(256),
         "exchangeISO14443Data(1, 3, [01 02]/2, 256)", bytesReply()},
        {R::ReadNdefMessage, PeerEncoder().int32(3).byte(1).string16(u"U"), "readNDEFMessage(1, 3, 1, u'U'/1)",
         messageReply()},
        {R::ReadNdefMessage, PeerEncoder().int32(3).byte(0).nullString(), "readNDEFMessage(1, 3, 0, null/-1)",
         messageReply()},
        {R::ReadNdefRecord, PeerEncoder().int32(4).int32(1), "readNDEFRecord(1, 4, 1)",
         PeerEncoder().int32(0).int32(kRecordedValue).byteArray({0xC1}).nullArray().byteArray({})},
        {R::CreateNdefMessage, {}, "createNDEFMessage(1)", valueReply()},
        {R::AppendNdefRecord, PeerEncoder().int32(4).byte(1).string16(u"T").byteArray({0x09}).nullArray(),
         "appendNDEFRecord(1, 4, 1, u'T'/1, [09]/1, null/-1)", status(status7)},
        {R::WriteNdefMessage, PeerEncoder().int32(3).int32(4).byte(1).byte(0), "writeNDEFMessage(1, 3, 4, 1, 0)",
         status(status7)},
        {R::CloseNdefMessage, PeerEncoder().int32(4), "closeNDEFMessage(1, 4)", status(status7)},
        {R::BuildNdefMessage, PeerEncoder().byteArray(kData), "buildNDEFMessage(1, [01 02]/2)", twoValueReply()},
        {R::GetNdefMessageBytes, PeerEncoder().int32(4), "getNDEFMessageBytes(1, 4)", bytesReply()},
        {R::CreateVirtualNdefTag, PeerEncoder().int32(2).byteArray(kData).int32(512),
         "createVirtualNDEFTag(1, 2, [01 02]/2, 512)", valueReply()},
        {R::StartTagEmulation, PeerEncoder().int32(8).byte(1), "startTagEmulation(1, 8, 1)", status(status7)},
        {R::StopTagEmulation, PeerEncoder().int32(8), "stopTagEmulation(1, 8)", status(status7)},
        {R::P2PConnect, PeerEncoder().int32(1).string16(u"urn:nfc:sn:x").int32(16),
         "p2PConnect(1, 1, u'urn:nfc:sn:x'/12, 16)", valueReply()},
        {R::P2PWrite, PeerEncoder().int32(9).byteArray(kData), "p2PWrite(1, 9, [01 02]/2)", valueReply()},
        {R::P2PRead, PeerEncoder().int32(9).int32(128), "p2PRead(1, 9, 128)", valueReply()},
        {R::P2PStopConnectAttempt, PeerEncoder().int32(9), "p2PStopConnectAttempt(1, 9)", status(status7)},
        {R::P2PCloseConnection, PeerEncoder().int32(9), "p2PCloseConnection(1, 9)", status(status7)},
        {R::GetUiccActivationStatus, {}, "getUICCActivationStatus(1)", valueReply()},
        {R::ActivateUiccLink, {}, "activateUICCLink(1)", status(status7)},
        {R::AddUiccEventListener, {}, "addUICCEventListener(1)", valueReply()},
        {R::RemoveUiccEventListener, PeerEncoder().int32(10), "removeUICCEventListener(1, 10)", status(status7)},
        {R::SetUiccBatteryOffAccess, PeerEncoder().int32(1), "setUICCBatteryOffAccess(1, 1)", status(status7)},
        {R::GetUiccBatteryOffAccess, {}, "getUICCBatteryOffAccess(1)", valueReply()},
        {R::SetUiccMode, PeerEncoder().int32(2), "setUICCMode(1, 2)", status(status7)},
        {R::GetUiccMode, {}, "getUICCMode(1)", valueReply()},
        {R::SetUiccTechnologyType, PeerEncoder().int32(3), "setUICCTechnologyType(1, 3)", status(status7)},
        {R::GetUiccTechnologyType, {}, "getUICCTechnologyType(1)", valueReply()},
        {R::GetSeInfo, PeerEncoder().int32(0), "getSEInfo(1, 0)",
         PeerEncoder().int32(0).string16(u"S\u0145").int32(0x51).byte(1).int32(0x52).int32(0x53).int32(0x54)},
        {R::SetSePolicy, PeerEncoder().int32(0).int32(1).int32(3), "setSEPolicy(1, 0, 1, 3)", status(status7)},
        {R::OpenSeConnection, PeerEncoder().int32(0).byte(1), "openSEConnection(1, 0, 1)", valueReply()},
        {R::CloseSeConnection, PeerEncoder().int32(12), "closeSEConnection(1, 12)", status(status7)},
        {R::GetIso7816Atr, PeerEncoder().int32(12), "getISO7816ATR(1, 12)", bytesReply()},
        {R::OpenIso7816LogicalChannel, PeerEncoder().int32(12).byteArray({0xA0, 0x00}),
         "openISO7816LogicalChannel(1, 12, [A0 00]/2)", valueReply()},
        {R::CloseIso7816LogicalChannel, PeerEncoder().int32(13), "closeISO7816LogicalChannel(1, 13)", status(status7)},
        {R::ExchangeIso7816Apdu, PeerEncoder().int32(13).byteArray({0x00, 0xA4}).int32(258),
         "exchangeISO7816APDU(1, 13, [00 A4]/2, 258)", bytesReply()},
        {R::AddSeEventListener, PeerEncoder().int32(0), "addSEEventListener(1, 0)", valueReply()},
        {R::RemoveSeEventListener, PeerEncoder().int32(14), "removeSEEventListener(1, 14)", status(status7)},
        {R::EraseNdefTag, PeerEncoder().int32(3), "eraseNDEFTag(1, 3)", status(status7)},
        {R::LockNdefTag, PeerEncoder().int32(3), "lockNDEFTag(1, 3)", status(status7)},
        {R::IsNdefTagLocked, PeerEncoder().int32(3), "isNDEFTagLocked(1, 3)", PeerEncoder().int32(0).byte(1)},
        {R::GetNfcDriverInfo, {}, "", PeerEncoder().int32(0).raw("\x01\x00\x00\x00", 4)},
        {R::ExchangePlainData, PeerEncoder().int32(3).nullArray().int32(16), "exchangePlainData(1, 3, null/-1, 16)",
         bytesReply()},
        {R::ReadNextNdefMessage, PeerEncoder().int32(4), "readNextNDEFMessage(1, 4)", messageReply()},
        {R::StartIso14443ATargetEmulation, PeerEncoder().byteArray({0x08}).byteArray(kData),
         "startISO14443ATargetEmulation(1, [08]/1, [01 02]/2)", valueReply()},
        {R::StartIso14443BTargetEmulation, PeerEncoder().byteArray({0x08}).byte(1).byte(2).nullArray(),
         "startISO14443BTargetEmulation(1, [08]/1, 1, 2, null/-1)", valueReply()},
        {R::SendIso14443Response, PeerEncoder().int32(15).byteArray({0x90, 0x00}),
         "sendISO14443Response(1, 15, [90 00]/2)", status(status7)},
        {R::StopIso14443TargetEmulation, PeerEncoder().int32(15), "stopISO14443TargetEmulation(1, 15)",
         status(status7)},
        {R::RegisterForFieldEvent, {}, "registerForFieldEvent(1)", valueReply()},
        {R::DeregisterForFieldEvent, PeerEncoder().int32(16), "deregisterForFieldEvent(1, 16)", status(status7)},
        {R::P2PGetConfiguration, PeerEncoder().int32(9).int32(2), "p2PGetConfiguration(1, 9, 2)", valueReply()},
        {R::SetEnabledNfcServices, PeerEncoder().int32(0x38), "setEnabledNFCServices(1, 56)", status(status7)},
        {R::GetEnabledNfcServices, {}, "getEnabledNFCServices(1)", valueReply()},
        {R::RegisterForNfcServiceChanges, {}, "registerForNFCServiceChanges(1)", valueReply()},
        {R::DeregisterForNfcServiceChanges, PeerEncoder().int32(17), "deregisterForNFCServiceChanges(1, 17)",
         status(status7)},
        {R::RegisterForDetectionError, {}, "registerForDetectionError(1)", valueReply()},
        {R::DeregisterForDetectionError, PeerEncoder().int32(18), "deregisterForDetectionError(1, 18)",
         status(status7)},
        {R::RegisterForEmulationChange, PeerEncoder().int32(1), "registerForEmulationChange(1, 1)", valueReply()},
        {R::DeregisterForEmulationChange, PeerEncoder().int32(19), "deregisterForEmulationChange(1, 19)",
         status(status7)},
        {R::SetUiccPolicy, PeerEncoder().int32(1).int32(3), "setUICCPolicy(1, 1, 3)", status(status7)},
        {R::GetUiccPolicy, PeerEncoder().int32(2), "getUICCPolicy(1, 2)", valueReply()},
        {R::SeSetWipeApplicationInfo, PeerEncoder().arrayOfByteArrays({Bytes{0xA0}, std::nullopt}),
         "sESetWipeApplicationInfo(1, {[A0]/1, null/-1}/2)", status(kNfcStatusNoLongerSupported)},
        {R::SeSetWipeApplicationInfo, PeerEncoder().int32(-1), "sESetWipeApplicationInfo(1, null[]/-1)",
         status(kNfcStatusNoLongerSupported)},
        {R::RefIohControl, PeerEncoder().byte(1), "refIohControl(1, 1)", status(status7)},
        {R::RegisterForUnknownCard, {}, "registerForUnknownCard(1)", valueReply()},
        {R::DeregisterForUnknownCard, PeerEncoder().int32(20), "deregisterForUnknownCard(1, 20)", status(status7)},
        {R::SeGetWipeApplicationInfo,
         {},
         "sEGetWipeApplicationInfo(1)",
         PeerEncoder().int32(kNfcStatusNoLongerSupported).int32(-1)},
        {R::SeWipe, {}, "sEWipe(1)", status(status7)},
    };
}

// Hands a request to the switch as the dispatching thread would; checks
// that the reply was reserved at exactly its size.
Bytes serve(NFCBridge& bridge, int16_t type, const Bytes& request)
{
    // The extra byte keeps the allocation from being of size zero for requests without arguments,
    // where malloc could return null.
    auto* buffer = static_cast<uint8_t*>(std::malloc(request.size() + 1));
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!request.empty())
        std::memcpy(buffer, request.data(), request.size());
    // The reader is told the request's own size, without the spare byte, so reading past the last
    // argument is not hidden by the larger allocation.
    DataListReader reader(buffer, request.size());
    DataListWriter writer;
    bridge.handleSyncRequest(type, reader, writer);
    size_t size = writer.getSize();
    // A writer nothing was written to must still have capacity 0. Otherwise the capacity is the
    // reply's size, but not below the writer's inline capacity, which short replies use. A writer
    // that grew while being filled would normally end above this figure.
    size_t expectedCapacity = size == 0 ? 0 : std::max(size, DataListWriter::kInlineCapacity);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(writer.getCapacity(), expectedCapacity) << "reply of " << type << " not reserved exactly";
    // Copies the bytes out, since the writer and its buffer end with this function. An empty reply
    // returns early without touching the buffer pointer.
    return size == 0 ? Bytes{} : Bytes(writer.getBuffer(), writer.getBuffer() + size);
}

// An inline payload is its 24 wire bytes: the expected bytes, then zeros.
void expectPayload(const Bytes& payload, const Bytes& expected, const std::string& what)
{
    // Only payloads longer than the inline size travel with their exact length, so only these can
    // be compared as they are. One that just fills the inline bytes takes the path below, where
    // the padding adds nothing.
    if (expected.size() > jvmpeer::kInlineBytes) {
        EXPECT_EQ(payload, expected) << what;
        return;
    }
    Bytes padded = expected;
    // A lone int32 status of 4 bytes gets 20 zeros behind it, and an empty reply becomes 24 zeros.
    // The padding hides the true length, so exact reply sizes are pinned by the in-process test
    // and those of notifications by WatchedBridge.
    padded.resize(jvmpeer::kInlineBytes, 0);
    EXPECT_EQ(payload, padded) << what;
}

// Runs the table straight against handleSyncRequest, without connection or threads, and so sees
// what the channel hides: the reply's exact length and its reservation.
TEST(NfcDispatch, EveryRequestReachesItsHandlerAndItsReplyIsReservedExactly)
{
    NFCBridge bridge;
    // Drops calls left over from an earlier test, so that the first row sees only its own.
    takeRecordedCalls();
    // Rows that repeat an id collapse here: 257, 265 and 338 have two rows each, so 74 rows give
    // 71 ids.
    std::set<int16_t> ids;
    for (const RequestCase& c : requestTable()) {
        int16_t id = nfcCode(c.request);
        ids.insert(id);
        Bytes reply = serve(bridge, id, c.arguments.bytes());
        EXPECT_EQ(reply, c.reply.bytes()) << "reply of " << id;
        // Taken after every row, so a call is charged to the request that caused it. Comparing the
        // whole list also catches a handler that runs twice.
        std::vector<std::string> calls = takeRecordedCalls();
        if (c.call.empty())
            EXPECT_TRUE(calls.empty()) << id;
        else
            EXPECT_EQ(calls, std::vector<std::string>{c.call}) << id;
    }
    // Ties the table to kNfcRequestCount. A request added to the protocol needs its own row and a
    // raised count, or this fails.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kNfcRequestCount));
}

// The ids are the two asynchronous messages 261 and 315, a sample of the notifications, and the
// neighbours of the request range, 255 and 345. serve also expects that no reply space was
// reserved for them.
TEST(NfcDispatch, IdsOutsideTheTableAnswerEmptyAndRunNothing)
{
    NFCBridge bridge;
    takeRecordedCalls();
    for (int16_t id : {int16_t{261}, int16_t{262}, int16_t{263}, int16_t{276}, int16_t{304}, int16_t{315}, int16_t{342},
                       int16_t{345}, int16_t{255}}) {
        // The arguments are an int32 and a byte, the layout of an asynchronous 261. A switch that
        // wrongly served 261 here would find valid arguments and leave a recorded call.
        EXPECT_TRUE(serve(bridge, id, PeerEncoder().int32(3).byte(1).bytes()).empty()) << id;
        EXPECT_TRUE(takeRecordedCalls().empty()) << id;
    }
}

// Notifications leave through here; the test sees each writer's
// reservation before it goes.
class WatchedBridge : public NFCBridge {
public:
    // Both fields describe the latest notification only and are written by whichever thread sends
    // it. The notification test sends from its own thread and reads them there before the next
    // send.
    size_t lastSize = 0;
    size_t lastCapacity = 0;

protected:
    // Overrides the one point every notification passes through, so no sender needs a hook of its
    // own.
    bool postNotification(NfcNotification id, const DataListWriter& writer) override
    {
        // Takes the numbers now because the writer belongs to the sender and is only lent for this
        // call.
        lastSize = writer.getSize();
        lastCapacity = writer.getCapacity();
        // Passes the notification on, so it really reaches the peer and the sender gets the true
        // result of posting.
        return NFCBridge::postNotification(id, writer);
    }
};

// An NFCBridge connected to the simulated JVM, its dispatching loop on a
// thread of its own. One connection serves the whole suite: a process
// maps its bridges' shared memory once.
class ConnectedBridge : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the bridge goes before the peer and the simulated
    // JVM, and the temporary root goes last. The loop thread must be joined before that, since
    // destroying a joinable std::thread ends the process.
    struct Session {
        jvmpeer::TempRoot root;
        jvmpeer::JvmPeer jvm;
        std::unique_ptr<jvmpeer::PeerBridge> peer;
        WatchedBridge bridge;
        std::thread loop;
        std::atomic<bool> stop{false};
    };

    // Leaves the loop thread unstarted when the connection fails. A fatal assertion is not needed
    // here, because SetUp turns the missing thread into a failure of each test.
    static void SetUpTestSuite()
    {
        s_session = new Session;
        bool connected = false;
        // connect() runs on a second thread because the peer's accept() has to run at the same
        // time on this one. The plain bool is enough, as it is read only after the join.
        std::thread connector([&] { connected = s_session->bridge.connect(); });
        s_session->peer = s_session->jvm.accept();
        connector.join();
        if (!connected || !s_session->peer || !s_session->peer->accepted())
            return;
        // From here on this thread plays the part of the service's main loop, and requests are
        // dispatched on it while the tests act as the JVM. The lambda needs no capture because
        // s_session is static.
        s_session->loop = std::thread([] {
            IOMultiplexer* multiplexer = IOMultiplexer::getInstance();
            multiplexer->registerMuxed(&s_session->bridge);
            // The flag is seen only between two messages, so setting it does not end a wait inside
            // processNextMessage.
            while (!s_session->stop.load())
                multiplexer->processNextMessage();
            // Deregisters on the loop's own thread, after its last message, so the multiplexer has
            // let go of the bridge before the join returns and the bridge is disconnected.
            multiplexer->deregisterMuxed(&s_session->bridge);
        });
    }

    static void TearDownTestSuite()
    {
        // Not joinable means the connection failed and no loop was started; then there is nothing
        // to wake or join.
        if (s_session->loop.joinable()) {
            // Must come before the request. In the other order the loop could serve the request,
            // find the flag still false and wait again, and the join would never return.
            s_session->stop.store(true);
            // Wakes the loop to see the flag.
            s_session->peer->request(nfcCode(NfcRequest::GetNfcDriverInfo));
            // The bridge may be disconnected and deleted only once the loop has stopped using it.
            s_session->loop.join();
        }
        s_session->bridge.disconnect();
        delete s_session;
        s_session = nullptr;
    }

    void SetUp() override
    {
        // Fatal on purpose: the lines below use the peer, which may be null after a failed
        // connection, and gtest skips the test body when SetUp fails fatally.
        ASSERT_TRUE(s_session->loop.joinable()) << "the bridge did not connect";
        EXPECT_EQ(s_session->peer->bridgeType(), kNfcBridgeType);
        EXPECT_EQ(s_session->peer->bridgeVersion(), kNfcBridgeVersion);
        m_peer = s_session->peer.get();
        // The recorded calls outlive a single test. The channel test leaves a full table's worth
        // behind, which would upset a later test that expects none.
        takeRecordedCalls();
    }

    static Session* s_session;
    jvmpeer::PeerBridge* m_peer = nullptr;
    // Bound when the fixture object is constructed. gtest runs SetUpTestSuite before that, so
    // s_session is already set, even if the connection failed.
    WatchedBridge& m_bridge = s_session->bridge;
};

// Null outside the suite's run; set in SetUpTestSuite and cleared again in TearDownTestSuite.
ConnectedBridge::Session* ConnectedBridge::s_session = nullptr;

// Compares replies only; the handler calls behind them are covered by the in-process run of the
// same table.
TEST_F(ConnectedBridge, RequestsThroughTheChannelAnswerAsInProcess)
{
    for (const RequestCase& c : requestTable()) {
        int16_t id = nfcCode(c.request);
        auto reply = m_peer->request(id, c.arguments.bytes());
        // Fatal because the reply is dereferenced below.
        ASSERT_TRUE(reply) << id;
        EXPECT_FALSE(reply->isRequest());
        expectPayload(reply->payload, c.reply.bytes(), "reply of " + std::to_string(id));
    }
}

TEST_F(ConnectedBridge, SynchronousCloseConnectionAndUnknownIdsAnswerEmpty)
{
    // 261 is known as an asynchronous message and 345 lies just past the last request. Sent
    // synchronously, both must still be answered, or the JVM would be left waiting.
    for (int16_t id : {nfcCode(NfcAsync::CloseConnection), int16_t{345}}) {
        auto reply = m_peer->request(id, PeerEncoder().int32(3).byte(1).bytes());
        ASSERT_TRUE(reply) << id;
        expectPayload(reply->payload, {}, "reply of " + std::to_string(id));
    }
    // One look at the end is enough: a request's handler runs before its reply is written, so both
    // requests are finished by now.
    EXPECT_TRUE(takeRecordedCalls().empty());
}

TEST_F(ConnectedBridge, AsynchronousCloseConnectionIsAnsweredWith262)
{
    // Connection 21 and the byte 1 must come out again in the recorded call, closeConnection(1,
    // 21, 1).
    ASSERT_TRUE(m_peer->sendAsync(nfcCode(NfcAsync::CloseConnection), PeerEncoder().int32(21).byte(1).bytes()));
    // Also serves as the synchronisation with the loop thread: 262 carries the handler's status,
    // so once it has arrived the call has been recorded.
    auto message = m_peer->receive();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, nfcCode(NfcNotification::CloseConnectionResult));
    EXPECT_FALSE(message->isSync());
    expectPayload(message->payload, status(kRecordedStatus).bytes(), "262");
    EXPECT_EQ(takeRecordedCalls(), std::vector<std::string>{"closeConnection(1, 21, 1)"});
}

TEST_F(ConnectedBridge, Asynchronous315ChangesAndSendsNothing)
{
    ASSERT_TRUE(m_peer->sendAsync(nfcCode(NfcAsync::Iso14443ResponseTimeout), PeerEncoder().int32(77).bytes()));
    // The request after it is answered, and nothing came before its reply.
    auto reply = m_peer->request(nfcCode(NfcRequest::GetNfcDriverInfo));
    ASSERT_TRUE(reply);
    // Waits a limited time for a late notification. An empty result is the success case here.
    EXPECT_FALSE(m_peer->receive(200));
    // Meaningful only because the follow-up request is 309, which runs no handler and so leaves no
    // call of its own.
    EXPECT_TRUE(takeRecordedCalls().empty());
}

// The name labels failures and tells variants of one id apart, such as "287" and "287 null".
struct NotificationCase {
    const char* name;
    // A std::function, because some senders capture the test's local arrays by reference. The
    // cases must therefore not outlive those arrays.
    std::function<bool(NFCBridge&)> send;
    NfcNotification id;
    PeerEncoder payload;
};

TEST_F(ConnectedBridge, EveryNotificationHasItsLayoutAndExactReservation)
{
    const uint8_t aid[] = {0xA0, 0x00, 0x00, 0x01, 0x51};
    // The lengths divide the five bytes of aid into A0 00 and 00 01 51; they add up to the length
    // of 5 passed with it.
    const int32_t lengths[] = {2, 3};
    const uint8_t kinds[] = {1, 2, 19};
    const uint8_t info[] = {0x04, 0x11, 0x22};
    const Bytes aidBytes(aid, aid + 5);
    using N = NfcNotification;
    // Arguments mostly differ within a case, so exchanged fields show up. 278 starts with a status
    // 0 that its sender takes no argument for. For 304 a null list is written as count -1 and an
    // empty one as count 0, and the AID bytes likewise keep null apart from empty. In 287 a null
    // pointer gives a null array even though the length passed is 0.
    const NotificationCase cases[] = {
        {"263", [](NFCBridge& b) { return b.jvmNDEFMessageDetected(1, 2, 3, 4); }, N::NdefMessageDetected,
         PeerEncoder().int32(1).int32(2).int32(3).int32(4)},
        {"276", [](NFCBridge& b) { return b.jvmVirtualTagEventDetected(5, 6); }, N::VirtualTagEventDetected,
         PeerEncoder().int32(5).int32(6)},
        {"278", [](NFCBridge& b) { return b.jvmP2PConnectionComplete(7, 8, 1); }, N::P2PConnectionComplete,
         PeerEncoder().int32(0).int32(7).int32(8).byte(1)},
        {"287", [&](NFCBridge& b) { return b.jvmUICCEventDetected(9, aid, 5); }, N::UiccEventDetected,
         PeerEncoder().int32(9).byteArray(aidBytes)},
        {"287 null", [](NFCBridge& b) { return b.jvmUICCEventDetected(9, nullptr, 0); }, N::UiccEventDetected,
         PeerEncoder().int32(9).nullArray()},
        {"304", [&](NFCBridge& b) { return b.jvmSEEventDetected(10, 3, lengths, 2, aid, 5); }, N::SeEventDetected,
         PeerEncoder().int32(10).int32(3).int32(2).int32(2).int32(3).byteArray(aidBytes)},
        {"304 no list", [](NFCBridge& b) { return b.jvmSEEventDetected(10, 3, nullptr, 0, nullptr, -1); },
         N::SeEventDetected, PeerEncoder().int32(10).int32(3).int32(-1).nullArray()},
        {"304 empty list", [&](NFCBridge& b) { return b.jvmSEEventDetected(10, 3, lengths, 0, aid, 0); },
         N::SeEventDetected, PeerEncoder().int32(10).int32(3).int32(0).byteArray({})},
        {"308", [&](NFCBridge& b) { return b.jvmCardDetected(11, 12, kinds, 3, 4, info, 3); }, N::CardDetected,
         PeerEncoder().int32(11).int32(12).byteArray({1, 2, 19}).byte(4).byteArray({0x04, 0x11, 0x22})},
        {"314", [&](NFCBridge& b) { return b.jvmReceiveISO14443Command(13, aid, 5); }, N::ReceiveIso14443Command,
         PeerEncoder().int32(13).byteArray(aidBytes)},
        {"317", [](NFCBridge& b) { return b.jvmVirtualISO14443TargetEventDetected(14, 2); },
         N::VirtualIso14443TargetEventDetected, PeerEncoder().int32(14).int32(2)},
        {"321", [](NFCBridge& b) { return b.jvmFieldEventDetected(15, 1); }, N::FieldEventDetected,
         PeerEncoder().int32(15).int32(1)},
        {"327", [](NFCBridge& b) { return b.jvmNFCServiceChange(16, 0x38); }, N::NfcServiceChange,
         PeerEncoder().int32(16).int32(0x38)},
        {"328", [](NFCBridge& b) { return b.jvmP2PWriteComplete(0, 17); }, N::P2PWriteComplete,
         PeerEncoder().int32(0).int32(17)},
        {"329", [&](NFCBridge& b) { return b.jvmP2PReadComplete(0, 18, aid, 5); }, N::P2PReadComplete,
         PeerEncoder().int32(0).int32(18).byteArray(aidBytes)},
        {"332", [](NFCBridge& b) { return b.jvmDetectionErrorOccurred(19); }, N::DetectionErrorOccurred,
         PeerEncoder().int32(19)},
        {"334", [](NFCBridge& b) { return b.jvmEmulationChangeOccurred(20, 1, 0, 1, 1, 0); },
         N::EmulationChangeOccurred, PeerEncoder().int32(20).int32(1).int32(0).int32(1).int32(1).int32(0)},
        {"342", [&](NFCBridge& b) { return b.jvmUnknownCardDetected(21, 22, kinds, 3, 0, nullptr, -1); },
         N::UnknownCardDetected, PeerEncoder().int32(21).int32(22).byteArray({1, 2, 19}).byte(0).nullArray()},
    };
    for (const NotificationCase& c : cases) {
        // Fatal, since without a posted notification there would be nothing for the receive below
        // to fetch.
        ASSERT_TRUE(c.send(m_bridge)) << c.name;
        EXPECT_EQ(m_bridge.lastSize, c.payload.size()) << c.name;
        // Unlike in serve there is no zero case: each notification carries at least one int32, as
        // 332 does.
        EXPECT_EQ(m_bridge.lastCapacity, std::max(c.payload.size(), DataListWriter::kInlineCapacity)) << c.name;
        // Fetched before the next case is sent, so each message is matched with its own case and
        // none is left in the channel for another test.
        auto message = m_peer->receive();
        ASSERT_TRUE(message) << c.name;
        EXPECT_EQ(message->type, nfcCode(c.id)) << c.name;
        EXPECT_FALSE(message->isSync()) << c.name;
        expectPayload(message->payload, c.payload.bytes(), c.name);
    }
}

} // namespace
