// Peer-to-peer through the real tapwell, the simulated JVM and the peer of
// the simulated RF world: listening and connecting by name and SAP (277),
// the connection notification (278), reads and writes (280, 279; 329, 328),
// socket parameters (322), stopping (281) and closing (282), the feature
// switch, and the LLCP link coming and going on the coarse timers.
#include "TapwellRequests.h"

#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "utilities/OpType.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

using nfcdev::P2PPeerConnection;
using nfcdev::P2PPeerInfo;
using nfcdev::P2PPeerService;
using nfcdev::P2PPeerState;
using nfcdev::TapwellHarness;
using tapwell_test::call;
using tapwell_test::callValue;
using tapwell_test::i32;

namespace {

// The notification codes are narrowed to the type of a datagram's type field, against which the
// fixture compares them.
constexpr int16_t kConnectionComplete = nfcCode(NfcNotification::P2PConnectionComplete);
constexpr int16_t kReadComplete = nfcCode(NfcNotification::P2PReadComplete);
constexpr int16_t kWriteComplete = nfcCode(NfcNotification::P2PWriteComplete);
constexpr int32_t kBothSides = static_cast<int32_t>(kNfcFeatureP2PClient | kNfcFeatureP2PServer);
// (2 x 400 + 100) / 200 ticks of 200 ms.
constexpr int kLinkTimerMs = 4 * 200;

const std::u16string kServiceName = u"urn:nfc:sn:kavro";

// What a connection notification carries after its status. The listener handle is the one that the
// connect request returned, and the connection handle is new and serves reads, writes and the
// close.
struct Connected {
    int32_t listener = 0;
    int32_t connection = 0;
    uint8_t isServer = 0;
};

// The status starts at -1, so a completion that was never decoded can't pass for a success.
struct Completion {
    int32_t status = -1;
    int32_t handle = 0;
    jvmpeer::Bytes bytes;
};

// Requests are answered by a direct reply, while connections, reads and writes end in
// notifications that arrive in no fixed order relative to each other. The fixture therefore sorts
// notifications by type: next() takes one and sets the others aside, and connected() and
// completion() decode what it returns. Features aren't enabled in SetUp, because the tests differ
// in which ones they start with.
class TapwellP2P : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_harness.start(TAPWELL_PATH)) << tapwell_test::serviceLog(m_harness); }
    // Some tests leave listeners and connections open, so this also checks that tapwell ends in
    // order with them still in place.
    void TearDown() override
    {
        jvmpeer::ExitStatus status = m_harness.terminate();
        EXPECT_TRUE(status.exited && status.code == 0) << tapwell_test::serviceLog(m_harness);
    }

    nfcdev::NfcDevice& device() { return m_harness.device(); }

    // The mask replaces the whole set: passing the client bit alone switches the server side off.
    int32_t setFeatures(int32_t mask) { return call(m_harness, NfcRequest::SetEnabledNfcServices, i32(mask)).status; }

    // The fields go out in the order type, name, SAP. A missing name is sent as a null string,
    // which differs from an empty one. On success the reply's value is the listener's handle.
    tapwell_test::Reply connect(uint32_t type, const std::optional<std::u16string>& name, int32_t sap)
    {
        jvmpeer::PeerEncoder encoder;
        encoder.int32(static_cast<int32_t>(type));
        if (name)
            encoder.string16(*name);
        else
            encoder.nullString();
        encoder.int32(sap);
        return callValue(m_harness, NfcRequest::P2PConnect, encoder.bytes());
    }

    // The reply's value is a handle for this one read. The completion repeats it, and that is how
    // a test pairs the two.
    tapwell_test::Reply read(int32_t connection, int32_t count)
    {
        return callValue(m_harness, NfcRequest::P2PRead, jvmpeer::PeerEncoder().int32(connection).int32(count).bytes());
    }

    // Pairs with its completion through the returned handle, just as a read does.
    tapwell_test::Reply write(int32_t connection, const jvmpeer::Bytes& bytes)
    {
        return callValue(m_harness, NfcRequest::P2PWrite,
                         jvmpeer::PeerEncoder().int32(connection).byteArray(bytes).bytes());
    }

    tapwell_test::Reply parameter(int32_t connection, int32_t which)
    {
        return callValue(m_harness, NfcRequest::P2PGetConfiguration,
                         jvmpeer::PeerEncoder().int32(connection).int32(which).bytes());
    }

    // The next notification of the type (others are kept for later).
    std::optional<jvmpeer::PeerDatagram> next(int16_t type, int timeoutMs = 10000)
    {
        // The kept notifications come first and are searched from the oldest, so those of one type
        // are handed out in the order of their arrival.
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->type == type) {
                // Copied before the erase, which invalidates the iterator.
                jvmpeer::PeerDatagram found = *it;
                m_kept.erase(it);
                return found;
            }
        }
        // The end is fixed once, so that a stream of notifications of other types can't stretch
        // the wait. Each receive gets only the time that is left.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::optional<jvmpeer::PeerDatagram> datagram = m_harness.bridge().receive(static_cast<int>(left.count()));
            if (!datagram)
                break;
            if (datagram->type == type)
                return datagram;
            // Dropping it instead would lose, for example, a read completion that arrives while a
            // test waits for a connection.
            m_kept.push_back(*datagram);
        }
        return std::nullopt;
    }

    // Notifications of the type already received (no waiting).
    size_t pending(int16_t type)
    {
        // Moves everything that has arrived into the kept list and counts there without removing,
        // so a later next() still finds it. A count of 0 means something only after the caller has
        // waited for a sign that the event is over.
        while (std::optional<jvmpeer::PeerDatagram> datagram = m_harness.bridge().receive(0))
            m_kept.push_back(*datagram);
        return static_cast<size_t>(
            std::count_if(m_kept.begin(), m_kept.end(), [&](const auto& d) { return d.type == type; }));
    }

    std::optional<Connected> connected()
    {
        std::optional<jvmpeer::PeerDatagram> datagram = next(kConnectionComplete);
        if (!datagram)
            return std::nullopt;
        jvmpeer::PeerDecoder decoder = datagram->decoder();
        // A failed status is recorded, but decoding goes on. The calls below must keep the order
        // of the fields, since each one moves the decoder forward.
        EXPECT_EQ(decoder.int32(), 0);
        Connected out;
        out.listener = decoder.int32();
        out.connection = decoder.int32();
        out.isServer = decoder.byte();
        return out;
    }

    std::optional<Completion> completion(int16_t type)
    {
        std::optional<jvmpeer::PeerDatagram> datagram = next(type);
        if (!datagram)
            return std::nullopt;
        jvmpeer::PeerDecoder decoder = datagram->decoder();
        Completion out;
        out.status = decoder.int32();
        out.handle = decoder.int32();
        // Only a read completion has a byte array after the handle. A null array is taken as
        // empty.
        if (type == kReadComplete)
            out.bytes = decoder.byteArray().value_or(jvmpeer::Bytes{});
        return out;
    }

    bool waitPeer(const std::function<bool(const P2PPeerState&)>& done) { return device().waitForP2PPeer(done, 10000); }

    // For tests that need the link to stay up: a link that this side initiates is dropped when
    // idle, as a later test shows.
    static P2PPeerInfo peerInitiated()
    {
        P2PPeerInfo info;
        info.weInitiate = false;
        return info;
    }

    TapwellHarness m_harness;
    // Notifications received while waiting for another type, oldest first.
    std::deque<jvmpeer::PeerDatagram> m_kept;
};

// Follows one listener through two connections. The listener's handle and its single socket must
// outlast the first connection, while that connection's handle must end with its close.
TEST_F(TapwellP2P, AServerOnANameTakesAConnectionReadsWritesClosesAndListensAgain)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    tapwell_test::Reply listener = connect(kP2PConnServer, kServiceName, 0);
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    // The top byte of a handle holds its operation type and the lower 24 bits tell handles of one
    // type apart, so 0x09000001 has type 9.
    EXPECT_EQ(static_cast<uint32_t>(listener.value) >> 24, static_cast<uint32_t>(OP_P2P_DETECT_SERVER));
    // This is the 400 from which the link timer's 800 ms are worked out. If it changes, that
    // constant has to follow.
    EXPECT_EQ(device().p2pPeer().lto, 400u);

    device().p2pPeerEnter(peerInitiated());
    // The peer can connect only to a socket that already listens, and listening starts some time
    // after the link is up.
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }));
    // The peer numbers its connections from 1 and uses 0 for failure, hence the minus 1 wherever
    // its list is indexed.
    uint32_t peerConnection = device().p2pPeerConnect(kServiceName);
    ASSERT_NE(peerConnection, 0u);
    std::optional<Connected> first = connected();
    ASSERT_TRUE(first) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(first->listener, listener.value);
    EXPECT_EQ(first->isServer, 1);
    EXPECT_EQ(static_cast<uint32_t>(first->connection) >> 24, static_cast<uint32_t>(OP_P2P_CONN_SERVER));

    // The socket parameters, through 322's own numbering.
    struct ParameterCase {
        int32_t which;
        int32_t status;
        int32_t value;
    };
    // The remote values are compared with the peer's defaults, so they follow if those change,
    // while the local ones are fixed numbers. The numbers 0 and 5 lie on either side of the valid
    // range and must be refused with value 0.
    const ParameterCase parameters[] = {
        {kP2PParameterRemoteRw, kNfcStatusSuccess, P2PPeerInfo{}.receiveWindow},
        {kP2PParameterRemoteMiu, kNfcStatusSuccess, P2PPeerInfo{}.miu},
        {kP2PParameterLocalMiu, kNfcStatusSuccess, 256},
        {kP2PParameterLocalSap, kNfcStatusSuccess, 16},
        {5, kNfcStatusInvalidArgument, 0},
        {0, kNfcStatusInvalidArgument, 0},
    };
    for (const ParameterCase& c : parameters) {
        SCOPED_TRACE(c.which);
        tapwell_test::Reply reply = parameter(first->connection, c.which);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.value, c.value);
    }

    // A unit already waiting completes the read at once, before or after
    // the stack call returns: the read's handle is in place either way.
    const jvmpeer::Bytes early = {0x42};
    ASSERT_TRUE(device().p2pPeerSend(peerConnection, early));
    // Eight bytes are asked for and one is waiting: the read ends with what is there and doesn't
    // wait for the rest.
    tapwell_test::Reply immediate = read(first->connection, 8);
    ASSERT_EQ(immediate.status, kNfcStatusSuccess);
    std::optional<Completion> immediateDone = completion(kReadComplete);
    ASSERT_TRUE(immediateDone);
    EXPECT_EQ(immediateDone->status, kNfcStatusSuccess);
    EXPECT_EQ(immediateDone->handle, immediate.value);
    EXPECT_EQ(immediateDone->bytes, early);

    // The opposite order to the read above: the read is already pending when the peer sends.
    tapwell_test::Reply pendingRead = read(first->connection, 64);
    ASSERT_EQ(pendingRead.status, kNfcStatusSuccess);
    const jvmpeer::Bytes fromPeer = {0xD1, 0x01, 0x02, 'h', 'i'};
    ASSERT_TRUE(device().p2pPeerSend(peerConnection, fromPeer));
    std::optional<Completion> readDone = completion(kReadComplete);
    ASSERT_TRUE(readDone);
    EXPECT_EQ(readDone->status, kNfcStatusSuccess);
    EXPECT_EQ(readDone->handle, pendingRead.value);
    EXPECT_EQ(readDone->bytes, fromPeer);

    const jvmpeer::Bytes toPeer = {1, 2, 3, 4, 5, 6, 7};
    tapwell_test::Reply written = write(first->connection, toPeer);
    ASSERT_EQ(written.status, kNfcStatusSuccess);
    std::optional<Completion> writeDone = completion(kWriteComplete);
    ASSERT_TRUE(writeDone);
    EXPECT_EQ(writeDone->status, kNfcStatusSuccess);
    EXPECT_EQ(writeDone->handle, written.value);
    // The peer keeps a list of received units, so this also checks that the seven bytes arrived as
    // one unit.
    EXPECT_EQ(device().p2pPeer().connections.at(peerConnection - 1).received,
              std::vector<std::vector<uint8_t>>{toPeer});

    // The close answers only once the shutdown is through.
    EXPECT_EQ(call(m_harness, NfcRequest::P2PCloseConnection, i32(first->connection)).status, kNfcStatusSuccess);
    P2PPeerConnection closed = device().p2pPeer().connections.at(peerConnection - 1);
    EXPECT_FALSE(closed.open);
    EXPECT_EQ(closed.endedBy, "us");
    // The first close used up the handle, so the second finds nothing to close.
    EXPECT_EQ(call(m_harness, NfcRequest::P2PCloseConnection, i32(first->connection)).status, kNfcStatusBadHandle);

    // Nobody asked to listen again: the listener goes back to it by itself once its connection has
    // closed.
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }));
    uint32_t again = device().p2pPeerConnect(kServiceName);
    ASSERT_NE(again, 0u);
    std::optional<Connected> second = connected();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->listener, listener.value);
    EXPECT_NE(second->connection, first->connection);
    // One socket served both connections.
    EXPECT_EQ(device().countOf(kDriverP2PCreateSocket), 1u);
    EXPECT_FALSE(m_harness.service().logContains("P2PReadCB: ! hRead"));
}

TEST_F(TapwellP2P, AClientConnectsByNameAndBySapAndARefusalGivesNoConnection)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    // The peer offers one service by name, one by SAP only, and one that exists but turns
    // connections down.
    device().p2pPeerOffer(P2PPeerService{u"urn:nfc:sn:echo", 0, true});
    device().p2pPeerOffer(P2PPeerService{u"", 17, true});
    device().p2pPeerOffer(P2PPeerService{u"urn:nfc:sn:closed", 0, false});
    device().p2pPeerEnter(peerInitiated());

    struct ClientCase {
        const char* name;
        std::optional<std::u16string> uri;
        int32_t sap;
        bool accepted;
    };
    const ClientCase cases[] = {
        {"by name", u"urn:nfc:sn:echo", 0, true},
        {"by SAP", std::nullopt, 17, true},
        {"refused", u"urn:nfc:sn:closed", 0, false},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The device's counts run on through all cases, so the refused case needs the count from
        // before its own request.
        size_t connectsBefore = device().countOf(kDriverP2PConnect);
        tapwell_test::Reply listener = connect(kP2PConnClient, c.uri, c.sap);
        ASSERT_EQ(listener.status, kNfcStatusSuccess);
        if (c.accepted) {
            std::optional<Connected> done = connected();
            ASSERT_TRUE(done) << tapwell_test::serviceLog(m_harness);
            EXPECT_EQ(done->listener, listener.value);
            EXPECT_EQ(done->isServer, 0);
            EXPECT_EQ(static_cast<uint32_t>(done->connection) >> 24, static_cast<uint32_t>(OP_P2P_CONN_CLIENT));
            // Stopped first: a listening client would connect again at once.
            EXPECT_EQ(call(m_harness, NfcRequest::P2PStopConnectAttempt, i32(listener.value)).status,
                      kNfcStatusSuccess);
            EXPECT_EQ(call(m_harness, NfcRequest::P2PCloseConnection, i32(done->connection)).status, kNfcStatusSuccess);
        } else {
            // The connect request and the logged rejection are awaited first. Only then does an
            // empty list of connection notifications show that the refusal produced none.
            ASSERT_TRUE(device().waitForRequests(kDriverP2PConnect, connectsBefore + 1));
            ASSERT_TRUE(m_harness.service().waitForLog("P2PLinkConnectedCB: W_ERROR_P2P_CLIENT_REJECTED"));
            EXPECT_EQ(pending(kConnectionComplete), 0u);
            // A refusal doesn't end the attempt: its handle is still good and has to be stopped.
            EXPECT_EQ(call(m_harness, NfcRequest::P2PStopConnectAttempt, i32(listener.value)).status,
                      kNfcStatusSuccess);
        }
    }
    std::vector<P2PPeerConnection> connections = device().p2pPeer().connections;
    // The refused service left no connection at the peer, so the two entries are those of the
    // accepted cases in the order they ran.
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].uri, u"urn:nfc:sn:echo");
    EXPECT_EQ(connections[1].sap, 17);
}

TEST_F(TapwellP2P, ALostLinkEndsAPendingReadWith13AndAPendingWriteWith20)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    device().p2pPeerOffer(P2PPeerService{u"urn:nfc:sn:echo", 0, true});
    struct LossCase {
        const char* name;
        bool reading;
        int16_t notification;
        int32_t status;
    };
    const LossCase cases[] = {
        {"read", true, kReadComplete, kNfcStatusReadCancelled},
        {"write", false, kWriteComplete, kNfcStatusWriteCancelled},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with the peer leaving, so it has to enter again each time.
        device().p2pPeerEnter(peerInitiated());
        tapwell_test::Reply listener = connect(kP2PConnClient, u"urn:nfc:sn:echo", 0);
        ASSERT_EQ(listener.status, kNfcStatusSuccess);
        std::optional<Connected> done = connected();
        ASSERT_TRUE(done) << tapwell_test::serviceLog(m_harness);
        // Held only for the write: with the acknowledgement outstanding the write can't complete
        // before the link is lost. A read stays pending by itself, as the peer sends nothing.
        device().p2pPeerHoldAcknowledgements(!c.reading);
        tapwell_test::Reply started = c.reading ? read(done->connection, 128) : write(done->connection, {9, 8, 7});
        ASSERT_EQ(started.status, kNfcStatusSuccess);
        if (c.reading) {
            // The read has to reach the driver before the peer leaves, or the loss would meet no
            // pending read. A count of 1 is enough, because only the first case reads.
            ASSERT_TRUE(device().waitForRequests(kDriverP2PRead, 1));
        }
        device().p2pPeerLeave();
        std::optional<Completion> ended = completion(c.notification);
        ASSERT_TRUE(ended) << tapwell_test::serviceLog(m_harness);
        EXPECT_EQ(ended->status, c.status);
        EXPECT_EQ(ended->handle, started.value);
        EXPECT_TRUE(ended->bytes.empty());
        device().p2pPeerHoldAcknowledgements(false);
        EXPECT_EQ(call(m_harness, NfcRequest::P2PStopConnectAttempt, i32(listener.value)).status, kNfcStatusSuccess);
        // The connection's handle outlives the lost link and must still be closed, unlike after
        // the server feature is switched off, where it is gone.
        EXPECT_EQ(call(m_harness, NfcRequest::P2PCloseConnection, i32(done->connection)).status, kNfcStatusSuccess);
    }
}

TEST_F(TapwellP2P, AReadOfNoBytesAnswers17WithoutAStackCall)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    device().p2pPeerEnter(peerInitiated());
    ASSERT_EQ(connect(kP2PConnServer, kServiceName, 0).status, kNfcStatusSuccess);
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }));
    ASSERT_NE(device().p2pPeerConnect(kServiceName), 0u);
    std::optional<Connected> done = connected();
    ASSERT_TRUE(done);
    // Zero, the nearest negative count and the lowest one, which would turn into a huge length if
    // it were taken as unsigned.
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        tapwell_test::Reply reply = read(done->connection, count);
        EXPECT_EQ(reply.status, kNfcStatusInvalidArgument);
        EXPECT_EQ(reply.value, 0);
    }
    EXPECT_EQ(device().countOf(kDriverP2PRead), 0u);
    // Empty or absent bytes are no write either.
    EXPECT_EQ(write(done->connection, {}).status, kNfcStatusInvalidParameter);
    // A null array is encoded differently from an empty one, so both forms are tried, and both
    // must be refused before the driver is reached.
    EXPECT_EQ(
        callValue(m_harness, NfcRequest::P2PWrite, jvmpeer::PeerEncoder().int32(done->connection).nullArray().bytes())
            .status,
        kNfcStatusInvalidParameter);
    EXPECT_EQ(device().countOf(kDriverP2PWrite), 0u);
    // A count past one unit still reads one unit.
    tapwell_test::Reply large = read(done->connection, 1 << 30);
    ASSERT_EQ(large.status, kNfcStatusSuccess);
    // The reply may come before the driver has the request, so the device's log is copied only
    // after this wait.
    ASSERT_TRUE(device().waitForRequests(kDriverP2PRead, 1));
    std::vector<nfcdev::LoggedRequest> log = device().log();
    // The first read in the log is the one just made, since the refused counts were shown to have
    // caused none.
    auto readRequest = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.request == kDriverP2PRead; });
    ASSERT_NE(readRequest, log.end());
    // The 32-bit value at byte 8 of the request's input must be at most 65536, although 1 << 30
    // (1073741824) bytes were asked for.
    EXPECT_LE(getDriverU32(readRequest->input.data() + 8), 65536u);
}

TEST_F(TapwellP2P, TheServerFeatureDefersListeningAndSwitchingItClosesAndReopens)
{
    ASSERT_EQ(setFeatures(static_cast<int32_t>(kNfcFeatureP2PClient)), kNfcStatusSuccess);
    device().p2pPeerEnter(peerInitiated());
    tapwell_test::Reply listener = connect(kP2PConnServer, kServiceName, 0);
    // The request succeeds and returns a real handle although the feature is off. No socket exists
    // until the feature comes on.
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    EXPECT_NE(listener.value, 0);
    EXPECT_EQ(device().countOf(kDriverP2PCreateSocket), 0u);
    EXPECT_TRUE(m_harness.service().waitForLog("P2P could not be enabled due to feature disable - deferring"));

    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }))
        << tapwell_test::serviceLog(m_harness);
    uint32_t peerConnection = device().p2pPeerConnect(kServiceName);
    ASSERT_NE(peerConnection, 0u);
    std::optional<Connected> done = connected();
    ASSERT_TRUE(done);

    // Off: the connection is closed and gone, the listener stays, inactive.
    ASSERT_EQ(setFeatures(static_cast<int32_t>(kNfcFeatureP2PClient)), kNfcStatusSuccess);
    // Looked at without waiting: the feature request must not answer before the connection has
    // been shut down.
    P2PPeerConnection closed = device().p2pPeer().connections.at(peerConnection - 1);
    EXPECT_FALSE(closed.open);
    EXPECT_EQ(closed.endedBy, "us");
    EXPECT_EQ(read(done->connection, 4).status, kNfcStatusBadHandle);
    EXPECT_EQ(call(m_harness, NfcRequest::P2PCloseConnection, i32(done->connection)).status, kNfcStatusBadHandle);
    EXPECT_EQ(device().p2pPeer().socketsListening, 0u);

    // On again: it listens again.
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }))
        << tapwell_test::serviceLog(m_harness);
    ASSERT_NE(device().p2pPeerConnect(kServiceName), 0u);
    std::optional<Connected> again = connected();
    ASSERT_TRUE(again);
    // The listener keeps its handle through both switches, so a client need not ask again.
    EXPECT_EQ(again->listener, listener.value);
    EXPECT_EQ(call(m_harness, NfcRequest::P2PStopConnectAttempt, i32(listener.value)).status, kNfcStatusSuccess);
    EXPECT_EQ(call(m_harness, NfcRequest::P2PStopConnectAttempt, i32(listener.value)).status, kNfcStatusBadHandle);
    // Stopping the listener leaves the connection it accepted open, so that one is closed on its
    // own.
    EXPECT_EQ(call(m_harness, NfcRequest::P2PCloseConnection, i32(again->connection)).status, kNfcStatusSuccess);
}

TEST_F(TapwellP2P, TheClientFeatureDefersConnectingUntilItComesOn)
{
    ASSERT_EQ(setFeatures(static_cast<int32_t>(kNfcFeatureP2PServer)), kNfcStatusSuccess);
    device().p2pPeerOffer(P2PPeerService{u"urn:nfc:sn:echo", 0, true});
    device().p2pPeerEnter(peerInitiated());
    tapwell_test::Reply listener = connect(kP2PConnClient, u"urn:nfc:sn:echo", 0);
    ASSERT_EQ(listener.status, kNfcStatusSuccess);
    EXPECT_NE(listener.value, 0);
    // As on the server side, a handle is given out but nothing reaches the driver yet.
    EXPECT_EQ(device().countOf(kDriverP2PCreateSocket), 0u);
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    // The feature change alone starts the connection, without a second connect request.
    std::optional<Connected> done = connected();
    ASSERT_TRUE(done) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(done->listener, listener.value);
    EXPECT_EQ(done->isServer, 0);
    EXPECT_EQ(device().countOf(kDriverP2PCreateSocket), 1u);
}

TEST_F(TapwellP2P, ALostLinkIsEstablishedAgainAfterTheLinkTimerDelay)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    device().p2pPeerEnter(peerInitiated());
    ASSERT_EQ(connect(kP2PConnServer, kServiceName, 0).status, kNfcStatusSuccess);
    // Both conditions are needed: the link must have been up and the listener in place before the
    // loss is staged.
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.linksEstablished == 1 && s.socketsListening == 1; }));

    device().p2pPeerLeave();
    auto lost = std::chrono::steady_clock::now();
    // The peer is back at once, so the time until the second link is the delay on tapwell's side
    // and not the peer's absence.
    device().p2pPeerEnter(peerInitiated());
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.linksEstablished == 2; }))
        << tapwell_test::serviceLog(m_harness);
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost).count();
    // Between three and four ticks after the loss, with room for a slow machine.
    EXPECT_GE(waited, kLinkTimerMs / 2);
    EXPECT_LT(waited, 10 * kLinkTimerMs);
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }));
}

// The link-status notifier: a peer in range mutes the holster like a reader
// does, and the holster is told again once the link has gone and the field
// check has run.
TEST_F(TapwellP2P, TheLinkComingAndGoingReachesTheHallService)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    nfcdev::HallPeer& hall = m_harness.hall();
    device().p2pPeerEnter(peerInitiated());
    ASSERT_EQ(connect(kP2PConnServer, kServiceName, 0).status, kNfcStatusSuccess);
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.linksEstablished == 1; }));
    ASSERT_TRUE(hall.waitForMessages(1)) << tapwell_test::serviceLog(m_harness);
    // The whole list is compared, so a repeated or additional state would fail as well.
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1}));

    device().p2pPeerLeave();
    ASSERT_TRUE(hall.waitForMessages(2)) << tapwell_test::serviceLog(m_harness);
    EXPECT_EQ(hall.states(), (std::vector<int64_t>{1, 0}));
}

TEST_F(TapwellP2P, AnIdleLinkThisSideInitiatedIsDroppedAfterTheDelayAndEstablishedAgain)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    P2PPeerInfo info;
    // The one setting that differs from the other tests. With no connection made, the link carries
    // nothing and counts as idle.
    info.weInitiate = true;
    device().p2pPeerEnter(info);
    ASSERT_EQ(connect(kP2PConnServer, kServiceName, 0).status, kNfcStatusSuccess);
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.linked; }));
    // Each time is taken after its wait has returned, a little later than the event itself, so a
    // measured span can come out shorter than the real one. The lower limits of 400 ms leave room
    // for that.
    auto up = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return !s.linked; })) << tapwell_test::serviceLog(m_harness);
    auto dropped = std::chrono::steady_clock::now();
    // At least two, because the link may have been dropped and set up more than once by the time
    // the state is seen.
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.linksEstablished >= 2 && s.linked; }))
        << tapwell_test::serviceLog(m_harness);
    auto again = std::chrono::steady_clock::now();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    EXPECT_GE(duration_cast<milliseconds>(dropped - up).count(), kLinkTimerMs / 2);
    EXPECT_GE(duration_cast<milliseconds>(again - dropped).count(), kLinkTimerMs / 2);
    EXPECT_TRUE(m_harness.service().waitForLog("P2PLinksReleasedCB: W_SUCCESS"));
}

TEST_F(TapwellP2P, TwoServicesOfTheSameTypeSapAndNameOneAfterTheOtherShareOneSocket)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    device().p2pPeerEnter(peerInitiated());
    // A second service keeps the LLCP link, so that the free socket stays.
    ASSERT_EQ(connect(kP2PConnServer, u"urn:nfc:sn:other", 0).status, kNfcStatusSuccess);
    tapwell_test::Reply first = connect(kP2PConnServer, kServiceName, 0);
    ASSERT_EQ(first.status, kNfcStatusSuccess);
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 2; }));
    // The same service again while the first listens is refused.
    EXPECT_EQ(connect(kP2PConnServer, kServiceName, 0).status, kNfcStatusInUse);

    EXPECT_EQ(call(m_harness, NfcRequest::P2PStopConnectAttempt, i32(first.value)).status, kNfcStatusSuccess);
    // Back to one: the stopped service no longer listens, while the other one does and holds the
    // link.
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }));
    tapwell_test::Reply second = connect(kP2PConnServer, kServiceName, 0);
    ASSERT_EQ(second.status, kNfcStatusSuccess);
    ASSERT_TRUE(waitPeer([](const P2PPeerState& s) { return s.socketsListening == 2; }))
        << tapwell_test::serviceLog(m_harness);
    ASSERT_NE(device().p2pPeerConnect(kServiceName), 0u);
    std::optional<Connected> done = connected();
    ASSERT_TRUE(done);
    // The connection must be reported under the second handle, although the socket was first made
    // for the stopped listener.
    EXPECT_EQ(done->listener, second.value);

    // Only creations that succeeded are counted, so a request that the driver turned down doesn't
    // distort the number.
    size_t creates = 0;
    for (const nfcdev::LoggedRequest& entry : device().log())
        if (entry.request == kDriverP2PCreateSocket && entry.result == W_SUCCESS)
            ++creates;
    // Three services on two names, one refused: two sockets.
    EXPECT_EQ(creates, 2u);
}

TEST_F(TapwellP2P, BadRequestsAnswerTheirStatuses)
{
    ASSERT_EQ(setFeatures(kBothSides), kNfcStatusSuccess);
    struct ConnectCase {
        const char* name;
        uint32_t type;
        int32_t sap;
        int32_t status;
    };
    // The SAPs lie outside what is accepted: 0 goes with a name and 17 works in the client test,
    // while 1, 64 and -1 must be refused for either side.
    const ConnectCase connects[] = {
        {"type 3", 3, 0, kNfcStatusInvalidArgument},
        {"type 0", 0, 0, kNfcStatusInvalidArgument},
        {"SAP 1", kP2PConnServer, 1, kNfcStatusInvalidArgument},
        {"SAP 64", kP2PConnClient, 64, kNfcStatusInvalidArgument},
        {"SAP -1", kP2PConnServer, -1, kNfcStatusInvalidArgument},
    };
    for (const ConnectCase& c : connects) {
        SCOPED_TRACE(c.name);
        tapwell_test::Reply reply = connect(c.type, kServiceName, c.sap);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.value, 0);
    }
    // The arguments are checked before anything reaches the driver.
    EXPECT_EQ(device().countOf(kDriverP2PCreateSocket), 0u);
    // These handles are made up. Every connect above failed, so this test has no valid handle that
    // they could match by chance.
    EXPECT_EQ(read(0x09000001, 4).status, kNfcStatusBadHandle);
    EXPECT_EQ(write(0x09000001, {1}).status, kNfcStatusBadHandle);
    EXPECT_EQ(parameter(0x09000001, 1).status, kNfcStatusBadHandle);
    EXPECT_EQ(call(m_harness, NfcRequest::P2PStopConnectAttempt, i32(0x07000001)).status, kNfcStatusBadHandle);
    EXPECT_EQ(call(m_harness, NfcRequest::P2PCloseConnection, i32(0x09000001)).status, kNfcStatusBadHandle);
}

} // namespace
