#include "nfcdev/TapwellHarness.h"

#include "platform/MediaMount.h"

#include <csignal>

namespace nfcdev {

TapwellHarness::TapwellHarness(jvmpeer::JvmPeer::Options options) : m_jvm(options)
{
    mountMedia("/media/usd/");
    m_device = std::make_unique<NfcDevice>();
}

TapwellHarness::~TapwellHarness()
{
    if (m_service && !m_service->waitExit(0)) {
        m_service->kill(SIGKILL);
        m_service->waitExit(-1);
    }
    m_bridge.reset();
    m_device.reset();
}

bool TapwellHarness::start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment, int timeoutMs)
{
    m_service = jvmpeer::ServiceProcess::start(program, arguments, environment);
    if (!m_service)
        return false;
    m_bridge = m_jvm.accept(timeoutMs);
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
    if (!status) {
        m_service->kill(SIGKILL);
        status = m_service->waitExit(-1);
    }
    return status.value_or(jvmpeer::ExitStatus{});
}

} // namespace nfcdev
