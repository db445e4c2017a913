// Test support for peer-to-peer in process: the family's handlers, links and
// sockets against the simulated stack and the peer of the RF world, with
// the stack's event loop on its own thread, real coarse-timer ticks and a
// bridge that keeps every notification.
#pragma once

#include "FamilyInit.h"
#include "NfcHandlers.h"
#include "families/NfcFeatures.h"
#include "families/P2PLinks.h"
#include "families/P2PServices.h"
#include "families/test/FeatureFixture.h"
#include "jvmpeer/ServiceProcess.h"
#include "nfc_bridge/Client.h"
#include "nfc_bridge/OpTypeActions.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/StackHarness.h"
#include "nfcservice/NfcProtocol.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace p2p_test {

inline const bool g_signalsBlocked = (platformBlockServiceSignals(), true);

inline constexpr uint32_t kJvm = 1;
inline constexpr uint32_t kBothSides = kNfcFeatureP2PClient | kNfcFeatureP2PServer;

class P2PTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(g_signalsBlocked);
        clientRegistryReset();
        clientListInit();
        ASSERT_EQ(clientRegister(), 1u);
        ASSERT_EQ(clientRegister(), 2u);
        opTypeActionsReset();
        nfcFeaturesReset();
        setNfcBridgeInstance(&m_bridge);
        m_stack = std::make_unique<nfcdev::StackSession>();
        ASSERT_EQ(m_stack->init(), W_SUCCESS);
        P2PInit();
        ApplyNfcFeatures(0);
        setFeatures(kBothSides);
        m_bridge.take();
    }

    void TearDown() override
    {
        // No callback may come once the lists are gone.
        m_stack->stopLoop();
        P2PDeinit();
        m_stack.reset();
        setNfcBridgeInstance(nullptr);
        opTypeActionsReset();
        nfcFeaturesReset();
        clientRegistryReset();
    }

    void setFeatures(uint32_t mask)
    {
        NfcFeatureLock lock;
        SetWantedNfcFeatures(mask);
        ApplyNfcFeatures(mask);
    }

    // 277; the handle or 0 with the status.
    int32_t listen(uint32_t type, const std::u16string& name, int32_t sap = 0, int32_t* status = nullptr)
    {
        std::u16string copy = name;
        const uint16_t* text = name.empty() ? nullptr : reinterpret_cast<const uint16_t*>(copy.c_str());
        NfcValueResult* result =
            p2PConnectHandlerImpl(kJvm, static_cast<int32_t>(type), text, static_cast<int32_t>(name.size()), sap);
        int32_t value = result != nullptr && result->status == 0 ? result->value : 0;
        if (status != nullptr)
            *status = result != nullptr ? result->status : -1;
        std::free(result);
        return value;
    }

    // The next notification of the kind, waiting at most timeoutMs (0: one look).
    std::optional<feature_test::Notification> next(NfcNotification id, int timeoutMs = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (feature_test::Notification& n : m_bridge.take())
                m_kept.push_back(n);
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                if (it->id == id) {
                    feature_test::Notification found = *it;
                    m_kept.erase(it);
                    return found;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool waitPeer(const std::function<bool(const nfcdev::P2PPeerState&)>& done)
    {
        return m_device.waitForP2PPeer(done, 10000);
    }

    // Waits until the link layer's state satisfies `done`.
    static bool waitLinks(const std::function<bool(const P2PLinksState&)>& done, int timeoutMs = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done(P2PLinksSnapshot())) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static nfcdev::P2PPeerInfo peerInitiated()
    {
        nfcdev::P2PPeerInfo info;
        info.weInitiate = false;
        return info;
    }

    // KAVRO_P2P_TEST_ECHO=1 echoes the service's log to standard error.
    LogCapture m_log{std::getenv("KAVRO_P2P_TEST_ECHO") != nullptr};
    jvmpeer::TempRoot m_root;
    nfcdev::NfcDevice m_device;
    feature_test::RecordingBridge m_bridge;
    std::unique_ptr<nfcdev::StackSession> m_stack;
    std::vector<feature_test::Notification> m_kept;
};

} // namespace p2p_test
