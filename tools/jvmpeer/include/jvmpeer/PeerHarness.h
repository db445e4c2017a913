// One service process under the simulated JVM, in a fresh platform root:
// the usual set-up of an end-to-end test.
//
//   PeerHarness harness;
//   ASSERT_TRUE(harness.start("/path/to/velm", {"7"}));
//   auto reply = harness.bridge().request(requestCode(DbRequest::Open),
//                                         PeerEncoder().int32(1).string("/media/mmc/a.db").bytes());
//   ExitStatus status = harness.close();   // CLOSE, then the exit status
#pragma once

#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"

namespace jvmpeer {

class PeerHarness {
public:
    explicit PeerHarness(JvmPeer::Options options = {}) : m_jvm(options) { }
    ~PeerHarness()
    {
        if (m_service && !m_service->waitExit(0)) {
            m_service->kill(SIGKILL);
            m_service->waitExit(-1);
        }
    }

    // Starts the program and completes its handshake; false when it did not
    // start, did not connect in time, or the handshake was refused.
    bool start(const std::string& program, const std::vector<std::string>& arguments = {},
               const std::vector<std::pair<std::string, std::string>>& environment = {},
               int timeoutMs = kDefaultTimeoutMs)
    {
        m_service = ServiceProcess::start(program, arguments, environment);
        if (!m_service)
            return false;
        m_bridge = m_jvm.accept(timeoutMs);
        return m_bridge && m_bridge->accepted();
    }

    // Sends CLOSE and waits for the process to end (killed after the time-out).
    ExitStatus close(int timeoutMs = kDefaultTimeoutMs)
    {
        if (m_bridge)
            m_bridge->sendClose();
        return waitExit(timeoutMs);
    }

    ExitStatus waitExit(int timeoutMs = kDefaultTimeoutMs)
    {
        std::optional<ExitStatus> status = m_service->waitExit(timeoutMs);
        if (!status) {
            m_service->kill(SIGKILL);
            status = m_service->waitExit(-1);
        }
        return status.value_or(ExitStatus{});
    }

    const std::string& root() const { return m_root.path(); }
    JvmPeer& jvm() { return m_jvm; }
    PeerBridge& bridge() { return *m_bridge; }
    bool hasBridge() const { return m_bridge != nullptr; }
    ServiceProcess& service() { return *m_service; }

private:
    TempRoot m_root;
    JvmPeer m_jvm;
    std::unique_ptr<ServiceProcess> m_service;
    std::unique_ptr<PeerBridge> m_bridge;
};

} // namespace jvmpeer
