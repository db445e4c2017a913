// The link layer and the policy restriction in process: the LLCP
// configuration's AP as the policies change, and the link state machine
// against the orders in which the stack's callbacks can come.
#include "P2PFixture.h"

#include "families/LinkStatus.h"
#include "families/P2PPolicy.h"
#include "opennfc/DriverProtocol.h"

#include <future>
#include <mutex>
#include <vector>

using nfcdev::P2PPeerState;
using p2p_test::kJvm;

namespace {

// Drives the link layer from both ends: the tests open services through the request handlers and
// move the simulated peer in and out of the field, then compare the link snapshot, the peer's
// state and the driver requests logged by the device. Callbacks and link timers run on other
// threads, so a test first waits for the state it depends on and only then acts or counts
// requests. Request counts grow over a whole test, which is why most checks take a count
// beforehand and look at the difference.
class P2PLinks : public p2p_test::P2PTest { };

// A restart is expected only where the AP value changes. From 1, eSE policy 0x01 gives 0 and
// restarts, 0x20 leaves it at 0 without a restart, and 0x00 brings back 1 with another.
TEST_F(P2PLinks, ThePoliciesRestrictPeerToPeerAndEachChangeRestartsTheEstablishment)
{
    // A listening service with no peer: an establishment waits.
    ASSERT_NE(listen(kP2PConnServer, u"urn:nfc:sn:policy"), 0);
    // An establishment must be pending before the first step, or there would be nothing for a
    // policy change to cancel.
    ASSERT_TRUE(waitLinks([](const P2PLinksState& s) { return s.listener && s.wait4CB; }));
    ASSERT_EQ(m_device.p2pPeer().ap, 1u);

    struct Step {
        uint32_t element;
        int32_t policy;
        uint32_t ap;
        bool restarts;
    };
    const Step steps[] = {
        {kNfcElementEse, 0x01, 0, true},  {kNfcElementEse, 0x20, 0, false},
        {kNfcElementEse, 0x00, 1, true},  {kNfcElementUicc, 0x02, 0, true},
        {kNfcElementUicc, 0x03, 1, true}, {kNfcElementUicc, 0x04, 0, true},
        {kNfcElementUicc, 0x00, 1, true}, {3, 0x37, 1, false},
        {kNfcElementEse, 0x08, 1, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.element) + " " + std::to_string(step.policy));
        // Each restart cancels the pending establishment; the next follows on the re-establish timer.
        ASSERT_TRUE(waitLinks([](const P2PLinksState& s) { return s.listener; }));
        size_t cancels = m_device.countOf(kDriverP2PCancelEstablishment);
        P2PPolicyUpdate(step.element, step.policy);
        EXPECT_EQ(m_device.p2pPeer().ap, step.ap);
        // Counted without waiting, so the cancel must have been sent by the time P2PPolicyUpdate
        // returns.
        EXPECT_EQ(m_device.countOf(kDriverP2PCancelEstablishment), cancels + (step.restarts ? 1 : 0));
    }
    EXPECT_TRUE(m_log.contains("unexpected element 3"));
}

// One order in which the stack's callbacks come, driven through the peer,
// and where the link layer must end.
struct Order {
    const char* name;
    std::function<void(P2PLinks&)> drive;
    // Links and services that must remain once the order has run, before the reset for the next
    // one.
    uint32_t links;
    uint32_t services;
};

TEST_F(P2PLinks, TheLinkStateMachineEndsRightForEachOrderOfCallbacks)
{
    const Order orders[] = {
        {"connect failing keeps the link from connecting until the link is released",
         [](P2PLinks& t) {
             t.m_device.p2pPeerOffer(nfcdev::P2PPeerService{u"urn:nfc:sn:closed", 0, false});
             t.m_device.p2pPeerEnter(t.peerInitiated());
             ASSERT_NE(t.listen(kP2PConnClient, u"urn:nfc:sn:closed"), 0);
             // Absolute counts work here because this order runs first on a new device.
             ASSERT_TRUE(t.m_device.waitForRequests(kDriverP2PConnect, 1));
             // No new connect on this LLCP link: with nothing else on it,
             // it goes, and only the next link brings the next connect.
             ASSERT_TRUE(t.m_device.waitForRequests(kDriverP2PConnect, 2));
             EXPECT_GE(t.m_device.p2pPeer().linksEstablished, 2u);
             // A timeout of 0 takes a single look: the failed connect must not have been reported
             // as a completed connection.
             EXPECT_FALSE(t.next(NfcNotification::P2PConnectionComplete, 0));
         },
         1, 1},
        {"stop while connecting cancels the connect and removes the link",
         [](P2PLinks& t) {
             t.m_device.p2pPeerEnter(t.peerInitiated());
             int32_t listener = t.listen(kP2PConnServer, u"urn:nfc:sn:stop");
             ASSERT_NE(listener, 0);
             // Makes sure the listening socket has reached the peer, so that the stop has
             // something to take back.
             ASSERT_TRUE(t.waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }));
             EXPECT_EQ(p2PStopConnectAttemptHandlerImpl(kJvm, listener), kNfcStatusSuccess);
             ASSERT_TRUE(t.waitPeer([](const P2PPeerState& s) { return s.socketsListening == 0; }));
         },
         0, 0},
        {"a shutdown racing the release ends the close and the server listens again",
         [](P2PLinks& t) {
             t.m_device.p2pPeerEnter(t.peerInitiated());
             int32_t listener = t.listen(kP2PConnServer, u"urn:nfc:sn:race");
             ASSERT_NE(listener, 0);
             ASSERT_TRUE(t.waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }));
             ASSERT_NE(t.m_device.p2pPeerConnect(u"urn:nfc:sn:race"), 0u);
             std::optional<feature_test::Notification> done = t.next(NfcNotification::P2PConnectionComplete);
             ASSERT_TRUE(done);
             int32_t connection = done->values.at(2);
             size_t shutdowns = t.m_device.countOf(kDriverP2PShutdown);
             // Holding the completion keeps the close unfinished while the peer leaves, which
             // fixes the order of the two events.
             t.m_device.holdCompletions(kDriverP2PShutdown);
             // The close blocks until its shutdown completes, and this thread is the one that
             // releases the completion, so the close needs a thread of its own.
             auto closing = std::async(std::launch::async,
                                       [connection] { return p2PCloseConnectionHandlerImpl(kJvm, connection); });
             // The shutdown must be on its way before the peer leaves; otherwise the release could
             // come first and the race would not be tested.
             ASSERT_TRUE(t.m_device.waitForRequests(kDriverP2PShutdown, shutdowns + 1));
             t.m_device.p2pPeerLeave();
             ASSERT_TRUE(t.waitLinks([](const P2PLinksState& s) { return !s.established; }));
             // The release of the link alone must not end the close, which still waits for the
             // held completion.
             EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
             t.m_device.releaseCompletions(kDriverP2PShutdown);
             EXPECT_EQ(closing.get(), kNfcStatusSuccess);
             t.m_device.p2pPeerEnter(t.peerInitiated());
             // The service outlived its connection, so a new link makes it listen again without
             // another request. That is why one link and one service remain.
             EXPECT_TRUE(t.waitPeer([](const P2PPeerState& s) { return s.socketsListening == 1; }));
         },
         1, 1},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        order.drive(*this);
        // A failed ASSERT inside a drive function returns only from that function, so the test has
        // to stop here itself.
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(waitLinks([&](const P2PLinksState& s) { return s.links == order.links; }));
        EXPECT_EQ(P2PServiceCount(), order.services);
        // The next order starts afresh.
        m_device.p2pPeerLeave();
        // The loop stops before the lists go, as in TearDown, so no callback can run on lists that
        // have been torn down.
        m_stack->stopLoop();
        P2PDeinit();
        m_stack.reset();
        clientRegistryReset();
        clientListInit();
        clientRegister();
        clientRegister();
        m_stack = std::make_unique<nfcdev::StackSession>();
        P2PInit();
        m_bridge.take();
        // next() moves notifications it was not asked for into m_kept, so emptying the bridge
        // alone could leave an old one for the next order.
        m_kept.clear();
    }
}

// Guards the two variables below: the notifier writes them while the test thread polls.
std::mutex g_statusMutex;
std::vector<uint32_t> g_statuses;
bool g_listsFreeInNotifier = true;

// Records the state; another thread must be able to take the links mutex
// meanwhile.
void recordStatus(uint32_t state)
{
    // Runs on another thread so that a links mutex held by the notifier's caller would block it
    // and show up as a timeout.
    auto other = std::async(std::launch::async, [] { return P2PLinksSnapshot(); });
    bool free = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_listsFreeInNotifier = g_listsFreeInNotifier && free;
    g_statuses.push_back(state);
}

TEST_F(P2PLinks, TheLinkStatusNotifierHearsUpAndDownWithNoListLockHeld)
{
    SetLinkStatusNotifier(recordStatus);
    ASSERT_NE(listen(kP2PConnServer, u"urn:nfc:sn:status"), 0);
    m_device.p2pPeerEnter(peerInitiated());
    ASSERT_TRUE(waitLinks([](const P2PLinksState& s) { return s.established; }));
    m_device.p2pPeerLeave();
    ASSERT_TRUE(waitLinks([](const P2PLinksState& s) { return !s.established && !s.wait4CB; }));
    // A failed establishment counts as down too.
    nfcdev::P2PPeerInfo failing = peerInitiated();
    failing.establishError = W_ERROR_TIMEOUT;
    m_device.p2pPeerEnter(failing);
    // Two requests in all: the one that brought the link up and the one meant to fail.
    ASSERT_TRUE(m_device.waitForRequests(kDriverP2PEstablishLink, 2));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g_statusMutex);
            if (g_statuses.size() >= 3 || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Removed before the results are read, so later tests do not call recordStatus.
    SetLinkStatusNotifier(nullptr);
    std::lock_guard<std::mutex> lock(g_statusMutex);
    ASSERT_GE(g_statuses.size(), 3u);
    // Only the first three states are compared, since more may have been recorded by the time the
    // loop ends.
    EXPECT_EQ(std::vector<uint32_t>(g_statuses.begin(), g_statuses.begin() + 3),
              (std::vector<uint32_t>{kP2PLinkUp, kP2PLinkDown, kP2PLinkDown}));
    EXPECT_TRUE(g_listsFreeInNotifier);
}

TEST_F(P2PLinks, ANewServerOnAWellKnownSapRestartsAPendingEstablishment)
{
    ASSERT_NE(listen(kP2PConnServer, u"urn:nfc:sn:first"), 0);
    ASSERT_TRUE(waitLinks([](const P2PLinksState& s) { return s.listener; }));
    struct SapCase {
        int32_t sap;
        bool restarts;
    };
    // SAPs 4 and 15 cancel the pending establishment; 40, and 0 with a service name, leave it
    // alone.
    for (const SapCase& c : {SapCase{4, true}, SapCase{15, true}, SapCase{40, false}, SapCase{0, false}}) {
        SCOPED_TRACE(c.sap);
        // A restart in the previous case leaves no establishment pending until the timer starts
        // the next, so each case waits for it.
        ASSERT_TRUE(waitLinks([](const P2PLinksState& s) { return s.listener; }));
        size_t cancels = m_device.countOf(kDriverP2PCancelEstablishment);
        std::u16string name = c.sap == 0 ? u"urn:nfc:sn:dynamic" : u"";
        int32_t status = -1;
        ASSERT_NE(listen(kP2PConnServer, name, c.sap, &status), 0) << status;
        EXPECT_EQ(m_device.countOf(kDriverP2PCancelEstablishment), cancels + (c.restarts ? 1 : 0));
        // Each new socket has the LLCP unit size and window the service sets.
        std::vector<nfcdev::LoggedRequest> log = m_device.log();
        std::vector<std::pair<uint32_t, uint32_t>> sets;
        // Walks the log from the newest request back and stops at two. The expected list is
        // therefore reversed: the unit size of 256 is sent first, then the window of 2.
        for (auto it = log.rbegin(); it != log.rend() && sets.size() < 2; ++it)
            if (it->request == kDriverP2PSetSocketParameter)
                sets.emplace_back(getDriverU32(it->input.data() + 4), getDriverU32(it->input.data() + 8));
        EXPECT_EQ(sets, (std::vector<std::pair<uint32_t, uint32_t>>{{W_P2P_LOCAL_RW, 2}, {W_P2P_LOCAL_MIU, 256}}));
    }
}

// The sum is divided by the 200 ms tick and rounded down: 400 gives 900 / 200 = 4, 100 gives 300 /
// 200 = 1, and 450 gives exactly 1000 / 200 = 5.
TEST_F(P2PLinks, TheLinkTimerDelayIsTwiceTheTimeoutAndAHundredInTicks)
{
    struct Delay {
        int32_t linkTimeoutMs;
        int32_t ticks;
    };
    for (const Delay& d : {Delay{400, 4}, Delay{100, 1}, Delay{1000, 10}, Delay{450, 5}}) {
        SCOPED_TRACE(d.linkTimeoutMs);
        EXPECT_EQ(P2PLinkTimerTicks(d.linkTimeoutMs), d.ticks);
    }
}

} // namespace
