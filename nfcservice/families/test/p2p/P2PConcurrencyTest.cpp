// Peer-to-peer under load from every thread at once: the main thread reads
// and closes connections while the stack's event loop runs the connect,
// read and shutdown callbacks, the signal thread runs the link timers that
// drop and re-establish the idle link, and the peer connects, sends and
// comes and goes.
#include "P2PFixture.h"

#include <atomic>
#include <thread>

using p2p_test::kJvm;

namespace {

class P2PConcurrency : public p2p_test::P2PTest { };

TEST_F(P2PConcurrency, ClosesCallbacksAndTicksAtOnceLeaveAConsistentService)
{
    const std::u16string name = u"urn:nfc:sn:busy";
    nfcdev::P2PPeerInfo info;
    info.weInitiate = true; // the idle link is dropped on the timers
    m_device.p2pPeerEnter(info);
    int32_t listener = listen(kP2PConnServer, name);
    ASSERT_NE(listener, 0);

    std::atomic<bool> stop{false};
    std::thread peer([&] {
        for (uint32_t round = 0; !stop.load(); ++round) {
            if (uint32_t connection = m_device.p2pPeerConnect(name)) {
                m_device.p2pPeerSend(connection, {1, 2, 3});
                if (round % 3 == 0)
                    m_device.p2pPeerShutdown(connection);
            }
            if (round % 50 == 49) {
                m_device.p2pPeerLeave();
                m_device.p2pPeerEnter(info);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    constexpr int kConnections = 12;
    int served = 0;
    for (int i = 0; i < kConnections; ++i) {
        std::optional<feature_test::Notification> done = next(NfcNotification::P2PConnectionComplete);
        if (!done)
            break;
        int32_t connection = done->values.at(2);
        NfcValueResult* read = p2PReadHandlerImpl(kJvm, connection, 16);
        ASSERT_NE(read, nullptr);
        // Open, or already gone with the link.
        EXPECT_TRUE(read->status == kNfcStatusSuccess || read->status == kNfcStatusBadHandle) << read->status;
        std::free(read);
        EXPECT_EQ(p2PCloseConnectionHandlerImpl(kJvm, connection), kNfcStatusSuccess);
        ++served;
    }
    stop.store(true);
    peer.join();
    EXPECT_EQ(served, kConnections);

    // Once the peer has gone and its link's release has run, every earlier
    // callback has run too: the connections that came after the last close
    // are all in, and are closed now.
    m_device.p2pPeerLeave();
    ASSERT_TRUE(waitLinks([](const P2PLinksState& s) { return !s.established; }));
    while (std::optional<feature_test::Notification> late = next(NfcNotification::P2PConnectionComplete, 0))
        EXPECT_EQ(p2PCloseConnectionHandlerImpl(kJvm, late->values.at(2)), kNfcStatusSuccess);
    EXPECT_EQ(p2PStopConnectAttemptHandlerImpl(kJvm, listener), kNfcStatusSuccess);
    EXPECT_TRUE(waitLinks([](const P2PLinksState& s) { return s.links == 0; }));
    EXPECT_EQ(P2PServiceCount(), 0u);
    if (HasFailure()) {
        P2PDump();
        std::vector<std::string> lines = m_log.texts();
        for (size_t i = lines.size() > 150 ? lines.size() - 150 : 0; i < lines.size(); ++i)
            std::printf("%s\n", lines[i].c_str());
    }
}

} // namespace
