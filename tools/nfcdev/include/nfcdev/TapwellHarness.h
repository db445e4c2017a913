// tapwell under the simulated JVM with the simulated controller: a fresh
// platform root (or, for a tool a person runs, the current one) with
// "/media/usd" mounted, the device on "/dev/nfc", the
// HALL-sensor service on "/services/input", the engineering screens on
// "/services/nfc" (tapwell ends when they hang up, so they outlive it), the JVM's channel, tapwell started as a child process (with or without
// "restart") and its bridge accepted. tapwell has no normal end on the
// device; here SIGTERM stops it (exit 0), which terminate() sends.
//
//   TapwellHarness harness;
//   harness.device().setMode(W_NFCC_MODE_MAINTENANCE);   // before the start
//   ASSERT_TRUE(harness.start(TAPWELL_PATH, {"restart"}));
//   auto reply = harness.bridge().request(nfcCode(NfcRequest::GetNfcDriverInfo));
//   EXPECT_EQ(harness.terminate().code, 0);
#pragma once

#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"
#include "nfcdev/EngineeringPeer.h"
#include "nfcdev/HallPeer.h"
#include "nfcdev/NfcDevice.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nfcdev {

// Where the harness plays the platform: a fresh root of its own, removed
// with it (tests), or the current platform root, left as it is (tools).
enum class HarnessRoot { kFresh, kCurrent };

class TapwellHarness {
public:
    explicit TapwellHarness(jvmpeer::JvmPeer::Options options = {}, HarnessRoot root = HarnessRoot::kFresh);
    ~TapwellHarness();
    TapwellHarness(const TapwellHarness&) = delete;
    TapwellHarness& operator=(const TapwellHarness&) = delete;

    // Starts tapwell and waits for its bridge; false when it ended first or
    // did not connect in time (its bridge is then absent).
    bool start(const std::string& program, const std::vector<std::string>& arguments = {},
               const std::vector<std::pair<std::string, std::string>>& environment = {}, int timeoutMs = 60000);
    // SIGTERM, then the exit status (killed after the time-out).
    jvmpeer::ExitStatus terminate(int timeoutMs = jvmpeer::kDefaultTimeoutMs);
    jvmpeer::ExitStatus waitExit(int timeoutMs = jvmpeer::kDefaultTimeoutMs);

    const std::string& root() const { return m_rootPath; }
    NfcDevice& device() { return *m_device; }
    HallPeer& hall() { return *m_hall; }
    EngineeringPeer& engineering() { return *m_engineering; }
    // The engineering screens hang up (tapwell then ends).
    void hangUpEngineering() { m_engineering.reset(); }
    jvmpeer::JvmPeer& jvm() { return m_jvm; }
    bool hasBridge() const { return m_bridge != nullptr; }
    // A tapwell process was started (it may have ended since).
    bool hasService() const { return m_service != nullptr; }
    jvmpeer::PeerBridge& bridge() { return *m_bridge; }
    jvmpeer::ServiceProcess& service() { return *m_service; }

private:
    // Null on the current root; made before the peers that listen on it.
    std::unique_ptr<jvmpeer::TempRoot> m_root;
    std::string m_rootPath;
    jvmpeer::JvmPeer m_jvm;
    std::unique_ptr<NfcDevice> m_device;
    std::unique_ptr<HallPeer> m_hall;
    std::unique_ptr<EngineeringPeer> m_engineering;
    std::unique_ptr<jvmpeer::ServiceProcess> m_service;
    std::unique_ptr<jvmpeer::PeerBridge> m_bridge;
};

} // namespace nfcdev
