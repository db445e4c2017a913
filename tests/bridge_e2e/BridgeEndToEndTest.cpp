// The bridge between two real processes: the test service (a Bridge
// subclass) and the simulated JVM, each test under a fresh platform root.
#include "TestServiceProtocol.h"

#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/PeerHarness.h"
#include "jvmpeer/ServiceProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using namespace jvmpeer;
using namespace testservice;

namespace {

// Each test plays the JVM against a freshly started service process and judges it by its replies,
// the ring headers, its log and its exit status. The main fixture listens, starts the service and
// accepts its connection; most tests then send requests through mustRequest and finish with
// closeAndExpectExit. Tests about hang-ups drop the bridge instead, and TearDown ends whatever is
// still running. The handshake fixture leaves these steps to its tests, which need a refusing peer
// or several services.
constexpr uint32_t kMaxPayload = 1048576;
constexpr uint32_t kRingBytes = 262116;

// The service builds its pattern payloads from the same patternByte, so whole payloads can be
// compared with this.
Bytes pattern(uint32_t n)
{
    Bytes bytes(n);
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = patternByte(i);
    return bytes;
}

// An echo request carrying n bytes in all: int n - 4, then n - 4 bytes.
Bytes echoPayload(uint32_t n)
{
    // n must be at least 4, since n - 4 is unsigned and would wrap. With n = 4 the request is a
    // zero length and no bytes.
    Bytes body = pattern(n - 4);
    return PeerEncoder().int32(static_cast<int32_t>(n - 4)).raw(body.data(), body.size()).bytes();
}

// Owns one peer, one service and one bridge per test. Members are destroyed in reverse order, so
// the bridge goes first and the platform root last.
class BridgeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    void start(JvmPeer::Options options = {})
    {
        m_jvm = std::make_unique<JvmPeer>(options);
        // The peer must be listening before the service starts, because the service connects as
        // the first thing it does.
        ASSERT_TRUE(m_jvm->isListening());
        m_service = ServiceProcess::start(BRIDGE_TEST_SERVICE, {});
        ASSERT_NE(m_service, nullptr);
        m_bridge = m_jvm->accept();
        ASSERT_NE(m_bridge, nullptr);
    }

    void TearDown() override
    {
        // Skipped when the test dropped the bridge, the handshake failed, or the service was
        // already told to close or has ended.
        if (m_bridge && m_bridge->accepted() && !m_closed)
            m_bridge->sendClose();
        // A service that does not end in time is killed, so a hung one cannot outlive its test.
        if (m_service && !m_service->waitExit(20000))
            m_service->kill(SIGKILL);
    }

    // Closes the bridge and expects a clean exit.
    void closeAndExpectExit()
    {
        ASSERT_TRUE(m_bridge->sendClose());
        // Keeps TearDown from sending a second CLOSE.
        m_closed = true;
        auto status = m_service->waitExit();
        ASSERT_TRUE(status);
        // Tells a normal exit from death by a signal, which a status code alone would not show.
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
    }

    PeerDatagram mustRequest(int16_t type, const Bytes& payload = {})
    {
        std::optional<PeerDatagram> reply = m_bridge->request(type, payload);
        // A missing reply is recorded as a failure and an empty datagram returned, so the caller
        // goes on without reading an empty optional. ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(reply) << "no reply to " << type;
        return reply.value_or(PeerDatagram{});
    }

    TempRoot m_root;
    std::unique_ptr<JvmPeer> m_jvm;
    std::unique_ptr<ServiceProcess> m_service;
    std::unique_ptr<PeerBridge> m_bridge;
    // Set once no CLOSE should be sent any more, also by the test that makes the service abort.
    bool m_closed = false;
};

TEST_F(BridgeEndToEnd, HandshakeCarriesTypeVersionAndSegment)
{
    ASSERT_TRUE(m_bridge->accepted()) << m_bridge->joinError();
    EXPECT_EQ(m_bridge->pid(), m_service->pid());
    EXPECT_EQ(m_bridge->bridgeType(), kBridgeType);
    EXPECT_EQ(m_bridge->bridgeVersion(), kBridgeVersion);
    EXPECT_EQ(m_bridge->shmemSize(), 1048576);
    EXPECT_EQ(m_bridge->segmentSize(), 524288);
    EXPECT_EQ(m_bridge->segmentOffset(), 0);
    EXPECT_EQ(m_bridge->ringSize(), kRingBytes);
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, PayloadsUpTo24BytesTravelInlineLargerOnesInTheRing)
{
    struct Case {
        uint32_t bytes;
        bool viaRing;
    };
    // The sizes include the 4-byte length: 25 is the int 21 and 21 bytes. The cases stand on both
    // sides of the 24-byte limit, and the last one fills a ring exactly.
    const Case cases[] = {{4, false}, {23, false}, {24, false}, {25, true}, {100, true}, {kRingBytes, true}};
    for (const Case& c : cases) {
        Bytes request = echoPayload(c.bytes);
        PeerDatagram reply = mustRequest(kEcho, request);
        EXPECT_EQ(reply.viaRing(), c.viaRing) << c.bytes;
        EXPECT_TRUE(reply.isSync());
        EXPECT_FALSE(reply.isRequest());
        // An inline reply may come back longer than what was written, so only its beginning is
        // compared; a ring reply must have the exact size.
        ASSERT_GE(reply.payload.size(), c.bytes) << c.bytes;
        EXPECT_TRUE(std::equal(request.begin(), request.end(), reply.payload.begin())) << c.bytes;
        if (c.viaRing) {
            EXPECT_EQ(reply.payload.size(), c.bytes);
        }
    }
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, RingsWrapAndStayConsistent)
{
    // Three 100000-byte payloads each way: the third passes the end of both rings.
    const uint32_t tailsAfter[] = {100000, 200000, 300000 - kRingBytes};
    for (uint32_t tail : tailsAfter) {
        Bytes request = echoPayload(100000);
        PeerDatagram reply = mustRequest(kEcho, request);
        EXPECT_EQ(reply.payload, request);
        EXPECT_EQ(m_bridge->ringHeader(1)->tailIdx, tail);
        // Ring 1 carries the requests. By the time the reply is here the service has read the
        // whole request, so head meets tail and the count is 0.
        EXPECT_EQ(m_bridge->ringHeader(1)->headIdx, tail);
        EXPECT_EQ(m_bridge->ringHeader(1)->count, 0u);
        EXPECT_EQ(m_bridge->ringHeader(0)->tailIdx, tail);
        EXPECT_EQ(m_bridge->ringHeader(0)->count, 0u);
    }
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, PayloadsLargerThanOneRingStreamBothWays)
{
    // None of these fits in a ring at once, so the writer can finish only while the other side is
    // reading. The first is one byte too long; the last is four full rings and 112 bytes.
    for (uint32_t bytes : {kRingBytes + 1, 600000u, kMaxPayload}) {
        Bytes request = echoPayload(bytes);
        PeerDatagram reply = mustRequest(kEcho, request);
        EXPECT_TRUE(reply.viaRing());
        EXPECT_EQ(reply.payload, request) << bytes;
    }
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, SizeLimitRefusesMessagesButSendsOversizeRepliesWithAWarning)
{
    // Exactly the maximum is still accepted; one byte more is refused below.
    PeerDatagram posted = mustRequest(kPostSized, PeerEncoder().int32(kMaxPayload).bytes());
    EXPECT_EQ(posted.decoder().int32(), 1);
    // The service posts this message while handling the request, and it is received apart from the
    // reply.
    std::optional<PeerDatagram> message = m_bridge->receive();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, kSizedMessage);
    EXPECT_FALSE(message->isSync());
    EXPECT_EQ(message->payload, pattern(kMaxPayload));

    PeerDatagram refused = mustRequest(kPostSized, PeerEncoder().int32(kMaxPayload + 1).bytes());
    EXPECT_EQ(refused.decoder().int32(), 0);
    EXPECT_TRUE(m_service->waitForLog("Error: Bridge Datagram size: 1048577 exceeds maximum: 1048576"));

    // The same size that was refused as a message goes out whole as a reply, since the JVM is
    // waiting for it; only a warning is logged.
    PeerDatagram oversize = mustRequest(kReplySized, PeerEncoder().int32(kMaxPayload + 1).bytes());
    EXPECT_EQ(oversize.payload, pattern(kMaxPayload + 1));
    EXPECT_TRUE(m_service->waitForLog("Warning: Bridge Datagram size: 1048577 exceeds recommended maximum: 1048576"));

    // Nothing else went out: the refused message never arrives.
    PeerDatagram after = mustRequest(kLogLevel);
    EXPECT_EQ(after.decoder().int32(), 0);
    EXPECT_FALSE(m_bridge->receive(100));
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, RepliesWithoutWritesAreEmptyAndSelfRepliesAreNotRepeated)
{
    PeerDatagram empty = mustRequest(kWriteNothing);
    EXPECT_FALSE(empty.viaRing());
    // A handler that writes nothing still produces a reply, which arrives inline as 24 zero bytes.
    EXPECT_EQ(empty.payload, Bytes(24, 0));

    PeerDatagram itself = mustRequest(kReplyItself);
    EXPECT_EQ(itself.decoder().int32(), 7);
    // The next reply answers the next request: no second reply to kReplyItself.
    PeerDatagram next = mustRequest(kLogLevel);
    EXPECT_EQ(next.type, kLogLevel);
    EXPECT_FALSE(m_bridge->receive(100));
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, BackPressureHoldsTheQueueAt1025)
{
    // The main thread stalls inside a request while 1100 messages arrive: the
    // reader thread stops at 1025 queued until the main thread takes one.
    int8_t stall = m_bridge->sendRequest(kStallForQueue, PeerEncoder().int32(1025).bytes());
    ASSERT_NE(stall, 0);
    for (int32_t i = 0; i < 1100; ++i)
        ASSERT_TRUE(m_bridge->sendAsync(kSequence, PeerEncoder().int32(i).bytes()));
    std::optional<PeerDatagram> held = m_bridge->waitReply(kStallForQueue, stall);
    ASSERT_TRUE(held);
    // The service looks again 50 ms after reaching the target; a reader that had not stopped would
    // have queued more by then.
    EXPECT_EQ(held->decoder().int32(), 1025);

    PeerDecoder count = mustRequest(kCountSequence).decoder();
    // The 75 messages held back must arrive as well. This request was sent after them, so its
    // count includes all 1100.
    EXPECT_EQ(count.int32(), 1100);
    // The second field says whether the numbers came in order from 0.
    EXPECT_EQ(count.int32(), 1);
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, CloseRunsOnDisconnectBeforeTheChannelCloses)
{
    ASSERT_TRUE(m_bridge->sendClose());
    m_closed = true;
    EXPECT_TRUE(m_bridge->waitForHangUp());
    auto status = m_service->waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    std::vector<std::string> log = m_service->logTexts();
    // The 1 at the end is isConnected() as seen inside onDisconnect, which shows that the channel
    // was still open.
    auto disconnect = std::find(log.begin(), log.end(), "test service: onDisconnect while connected: 1");
    auto closed = std::find(log.begin(), log.end(), "test service: closed");
    EXPECT_NE(disconnect, log.end());
    EXPECT_NE(closed, log.end());
    // Both iterators point into the same log, so the smaller one is the earlier line.
    EXPECT_LT(disconnect, closed);
}

// The JVM closes its end without CLOSE: the service hears of it after every
// datagram sent before, while still connected, and ends.
TEST_F(BridgeEndToEnd, HangUpComesAfterEveryDatagramSentBeforeIt)
{
    for (int32_t i = 0; i < 200; ++i)
        ASSERT_TRUE(m_bridge->sendAsync(kSequence, PeerEncoder().int32(i).bytes()));
    // Drops the JVM's end without a CLOSE. It also leaves m_bridge null, so TearDown sends
    // nothing.
    m_bridge.reset();
    auto status = m_service->waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 4);
    EXPECT_TRUE(m_service->logContains("bridge channel closed by jvm"));
    // The count of 200 shows that datagrams still under way were handled before the hang-up was
    // reported.
    EXPECT_TRUE(m_service->logContains("test service: peer hung up after 200 sequence messages, connected: 1"));
    // A hang-up goes to onPeerHangUp alone; onDisconnect belongs to CLOSE.
    EXPECT_FALSE(m_service->logContains("test service: onDisconnect while connected: 1"));
}

// A JVM that sends CLOSE and exits at once has closed the bridge, not hung up.
TEST_F(BridgeEndToEnd, CloseJustBeforeTheChannelClosesIsAClose)
{
    ASSERT_TRUE(m_bridge->sendClose());
    // No wait after the CLOSE, so the service may find the datagram and the closed channel at the
    // same time.
    m_bridge.reset();
    auto status = m_service->waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(m_service->logContains("test service: onDisconnect while connected: 1"));
    for (const std::string& text : m_service->logTexts())
        EXPECT_EQ(text.find("peer hung up"), std::string::npos) << text;
}

// A native request whose answer can no longer come fails, whether the
// service waits for it nested (the poll loop running) or not; the reply to
// the JVM's request that made it goes nowhere, and the service ends.
TEST_F(BridgeEndToEnd, NativeRequestToAJvmThatHangsUpFails)
{
    for (int32_t nested : {0, 1}) {
        SCOPED_TRACE(nested != 0 ? "nested" : "blocking");
        // The first round ended its service, so the nested round needs a new peer, process and
        // bridge.
        if (nested != 0)
            start();
        ASSERT_NE(m_bridge->sendRequest(kAskJvm, PeerEncoder().int32(502).int32(nested).int32(0).bytes()), 0);
        // Waiting for the native request proves that the service has asked before the JVM goes
        // away.
        std::optional<PeerDatagram> asked = m_bridge->receive();
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->type, 502);
        EXPECT_TRUE(asked->isRequest());
        m_bridge.reset();
        auto status = m_service->waitExit();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 4);
        EXPECT_TRUE(m_service->logContains("test service: native request of type 502 failed"));
        // 304 is kAskJvm: once its native request has failed, the handler still tries to answer
        // the JVM's request, and that send fails too.
        EXPECT_TRUE(m_service->logContains("failed to send datagram of type: 304"));
        EXPECT_TRUE(m_service->logContains("test service: hung up"));
    }
}

TEST_F(BridgeEndToEnd, LogLevelDatagramSetsTheLevel)
{
    ASSERT_TRUE(m_bridge->sendSetLogLevel(3));
    // Sent after the level datagram on the same bridge, so the reply already shows the new level.
    EXPECT_EQ(mustRequest(kLogLevel).decoder().int32(), 3);
    EXPECT_TRUE(m_service->waitForLog("Log level set to 3"));
    ASSERT_TRUE(m_bridge->sendSetLogLevel(0));
    EXPECT_EQ(mustRequest(kLogLevel).decoder().int32(), 0);
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, LocalCallbackRunsOnTheDispatchingThread)
{
    // The reply only confirms that the callback was queued; the message received next is posted by
    // the callback itself.
    mustRequest(kPostCallback);
    std::optional<PeerDatagram> ran = m_bridge->receive();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->type, kCallbackRan);
    EXPECT_EQ(ran->decoder().int32(), 1);
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, NativeRequestsGetTheJvmsAnswers)
{
    std::vector<PeerDatagram> asked;
    m_bridge->setRequestHandler([&](const PeerDatagram& request) -> std::optional<Bytes> {
        asked.push_back(request);
        // The service asks with 42, so it gets 99 back and must report that number in its reply.
        return PeerEncoder().int32(request.decoder().int32() + 57).bytes();
    });
    for (int nested = 0; nested < 2; ++nested) {
        // Empties the record so that the size check below covers this round alone.
        asked.clear();
        int8_t syncId = m_bridge->sendRequest(kAskJvm, PeerEncoder().int32(500).int32(nested).int32(0).bytes());
        std::optional<PeerDatagram> reply = m_bridge->waitReply(kAskJvm, syncId);
        ASSERT_TRUE(reply) << nested;
        PeerDecoder fields = reply->decoder();
        EXPECT_EQ(fields.int32(), 1) << nested;
        EXPECT_EQ(fields.int32(), kAskPayload + 57) << nested;
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].type, 500);
        // A request made while handling the JVM's request reuses its sync id.
        EXPECT_EQ(asked[0].syncId, syncId);
    }
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, AbortedNestedRequestReturnsFalse)
{
    m_bridge->setRequestHandler([&](const PeerDatagram& request) -> std::optional<Bytes> {
        // Type 501 is the one put into the kAskJvm request below.
        EXPECT_EQ(request.type, 501);
        // Leave it unanswered and abort it instead.
        m_bridge->sendAsync(kAbortTag, PeerEncoder().int32(9).bytes());
        return std::nullopt;
    });
    // Nested must be 1: the abort arrives as an ordinary message, which the service can handle
    // only if it keeps dispatching while it waits. Tag 9 here matches the tag sent in the abort.
    PeerDatagram reply = mustRequest(kAskJvm, PeerEncoder().int32(501).int32(1).int32(9).bytes());
    EXPECT_EQ(reply.decoder().int32(), 0);
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, BadInputFromTheChannelIsDropped)
{
    // A short header, an unknown system type, a late CREATE_ACK, and a
    // LOCAL_CALLBACK whose "functions" would crash the service if called.
    const uint8_t shortHeader[10] = {0x20, 0x2c, 0x01, 0x05};
    ASSERT_TRUE(m_bridge->sendRaw(shortHeader, sizeof shortHeader));
    ASSERT_TRUE(m_bridge->sendSystem(9, PeerEncoder().int32(1).bytes()));
    ASSERT_TRUE(m_bridge->sendSystem(kSystemCreateAck, PeerEncoder().int32(1).bytes()));
    Bytes bogus(24, 0x41);
    ASSERT_TRUE(m_bridge->sendSystem(kSystemLocalCallback, bogus));
    PeerDatagram reply = mustRequest(kEcho, echoPayload(8));
    // Eight bytes in all carry the length 4, so this answer shows that the service is still
    // working after the four bad datagrams.
    EXPECT_EQ(reply.decoder().int32(), 4);
    EXPECT_FALSE(m_bridge->receive(100));
    closeAndExpectExit();
}

TEST_F(BridgeEndToEnd, InconsistentRingHeaderEndsTheService)
{
    // count no longer agrees with the indexes.
    m_bridge->ringHeader(1)->count = 5;
    // The payload has to exceed 24 bytes; a smaller one would travel inline and the service would
    // never look at the damaged header.
    m_bridge->sendRequest(kEcho, echoPayload(64));
    // The service is about to abort, so TearDown must not send it a CLOSE.
    m_closed = true;
    auto status = m_service->waitExit();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, SIGABRT);
    EXPECT_TRUE(m_service->logContains("UM Fifo::read exit ERR INVALID RING BUF"));
    EXPECT_TRUE(m_service->logContains("Failed to read from fifo."));
    bool crashLine = false;
    // rfind with position 0 matches only at the start of the text, which makes this a prefix test.
    for (const std::string& text : m_service->logTexts())
        crashLine = crashLine || text.rfind("KAVRO Crashed @ ", 0) == 0;
    EXPECT_TRUE(crashLine);
}

class BridgeHandshake : public ::testing::Test {
protected:
    TempRoot m_root;
};

TEST_F(BridgeHandshake, RefusedHandshakeFailsTheConnect)
{
    JvmPeer::Options options;
    // Makes the peer answer the handshake with a refusal.
    options.ackResult = 0;
    JvmPeer jvm(options);
    auto service = ServiceProcess::start(BRIDGE_TEST_SERVICE, {});
    ASSERT_NE(service, nullptr);
    auto bridge = jvm.accept();
    // A refused connection still yields a bridge object; accepted() tells the two cases apart.
    ASSERT_NE(bridge, nullptr);
    EXPECT_FALSE(bridge->accepted());
    EXPECT_TRUE(bridge->waitForHangUp());
    auto status = service->waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3);
    EXPECT_TRUE(service->logContains("bridge connection request was rejected by jvm"));
}

TEST_F(BridgeHandshake, SeveralProcessesConnectToOneJvm)
{
    JvmPeer jvm;
    std::vector<std::unique_ptr<ServiceProcess>> services;
    std::vector<std::unique_ptr<PeerBridge>> bridges;
    // All three are started before any is accepted, so bridges[i] need not belong to services[i].
    for (int i = 0; i < 3; ++i) {
        services.push_back(ServiceProcess::start(BRIDGE_TEST_SERVICE, {}));
        ASSERT_NE(services.back(), nullptr);
    }
    for (int i = 0; i < 3; ++i) {
        bridges.push_back(jvm.accept());
        ASSERT_NE(bridges.back(), nullptr);
        ASSERT_TRUE(bridges.back()->accepted()) << bridges.back()->joinError();
    }
    // Each bridge has its own segment: echo distinct payloads through all.
    for (size_t i = 0; i < bridges.size(); ++i) {
        // Lengths 1000, 1001 and 1002 make the payloads differ, so a reply from the wrong segment
        // would not match.
        Bytes request = echoPayload(static_cast<uint32_t>(1000 + i));
        auto reply = bridges[i]->request(kEcho, request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload, request);
    }
    // Every bridge is closed before any exit is awaited. As the two lists may be in different
    // orders, closing and waiting in pairs could wait for a service that was not yet told to stop.
    for (auto& bridge : bridges)
        bridge->sendClose();
    for (auto& service : services) {
        auto status = service->waitExit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0);
    }
}

TEST(PeerHarness, StartsRequestsAndClosesAService)
{
    PeerHarness harness;
    ASSERT_TRUE(harness.start(BRIDGE_TEST_SERVICE));
    auto reply = harness.bridge().request(kEcho, echoPayload(12));
    ASSERT_TRUE(reply);
    // The 12 bytes are the int 8 and 8 pattern bytes, and the echo begins with that int.
    EXPECT_EQ(reply->decoder().int32(), 8);
    ExitStatus status = harness.close();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
}

} // namespace
