/*
 * Runs a service program as a child process against simulated peers for the NFC device, the HALL
 * sensor and the engineering service. The constructor brings the peers up before start() launches
 * the program and waits for it to connect to the JVM peer. terminate() and waitExit() then end it
 * and return its exit status; both need a start() that created the process.
 */
#include "nfcdev/TapwellHarness.h"

#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <algorithm>
#include <chrono>
#include <csignal>

namespace nfcdev {

TapwellHarness::TapwellHarness(jvmpeer::JvmPeer::Options options, HarnessRoot root)
    : m_root(root == HarnessRoot::kFresh ? std::make_unique<jvmpeer::TempRoot>() : nullptr),
      m_rootPath(m_root ? m_root->path() : platformRoot()), m_jvm(options)
{
    mountMedia("/media/usd/");
    m_device = std::make_unique<NfcDevice>();
    m_hall = std::make_unique<HallPeer>();
    m_engineering = std::make_unique<EngineeringPeer>();
}

TapwellHarness::~TapwellHarness()
{
    // The service is killed and reaped before its peers go.
    if (m_service && !m_service->waitExit(0)) {
        m_service->kill(SIGKILL);
        m_service->waitExit(-1);
    }
    m_bridge.reset();
    m_engineering.reset();
    m_hall.reset();
    m_device.reset();
}

bool TapwellHarness::start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment, int timeoutMs)
{
    m_service = jvmpeer::ServiceProcess::start(program, arguments, environment);
    if (!m_service)
        return false;
    // A service that ends before it connects (a start-up failure) is seen at
    // once, not at the end of the whole wait.
    constexpr int kSliceMs = 100;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Waits in slices: 250 ms become about 100, 100 and 50, with a check for an exited service
        // after each.
        m_bridge = m_jvm.accept(static_cast<int>(std::clamp<long>(left.count(), 0, kSliceMs)));
        if (m_bridge || left.count() <= kSliceMs || m_service->waitExit(0))
            break;
    }
    return m_bridge && m_bridge->accepted();
}

jvmpeer::ExitStatus TapwellHarness::terminate(int timeoutMs)
{
    if (m_service && !m_service->waitExit(0))
        m_service->kill(SIGTERM);
    return waitExit(timeoutMs);
}

jvmpeer::ExitStatus TapwellHarness::waitExit(int timeoutMs)
{
    std::optional<jvmpeer::ExitStatus> status = m_service->waitExit(timeoutMs);
    // A service that outlasts the timeout is killed, so the status returned is then that of the
    // kill.
    if (!status) {
        m_service->kill(SIGKILL);
        status = m_service->waitExit(-1);
    }
    return status.value_or(jvmpeer::ExitStatus{});
}

} // namespace nfcdev
