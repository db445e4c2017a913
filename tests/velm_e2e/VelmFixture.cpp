/*
 * Builds the surroundings each test runs in and takes them down again. The temporary root and the
 * media mount come first, then the listening JVM side, and velm itself when a test calls
 * startVelm(). Requests then go over m_bridge, and closeVelm() ends the process and searches its
 * log. TearDown() uses m_closed to tell whether a CLOSE is still due.
 */
#include "VelmFixture.h"

#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <cstdio>
#include <cstring>

void VelmTest::SetUp()
{
    m_root = std::make_unique<jvmpeer::TempRoot>();
    ASSERT_TRUE(mountMedia("/media/mmc/"));
    m_jvm = std::make_unique<jvmpeer::JvmPeer>();
    ASSERT_TRUE(m_jvm->isListening());
}

void VelmTest::TearDown()
{
    // Skipped when the test closed velm itself, so that CLOSE is not sent twice.
    if (m_bridge && !m_closed) {
        jvmpeer::ExitStatus status = closeVelm();
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);
    }
    m_bridge.reset();
    if (m_velm) {
        // A velm that is still running gets signal 9 (SIGKILL), so that the wait below does not
        // hang on it.
        if (!m_velm->waitExit(0))
            m_velm->kill(9);
        m_velm->waitExit();
    }
    m_velm.reset();
    m_jvm.reset();
    m_root.reset();
}

void VelmTest::startVelm(const std::vector<std::string>& arguments, jvmpeer::LogReading reading)
{
    m_velm = jvmpeer::ServiceProcess::start(VELM_PATH, arguments, {{"VELM_STACK_REPORT", "1"}}, reading);
    ASSERT_TRUE(m_velm);
    m_bridge = m_jvm->accept();
    ASSERT_TRUE(m_bridge);
    ASSERT_TRUE(m_bridge->accepted());
    EXPECT_EQ(m_bridge->bridgeType(), 11);
    EXPECT_EQ(m_bridge->bridgeVersion(), 1306245163123ULL);
    EXPECT_EQ(m_bridge->pid(), m_velm->pid());
}

jvmpeer::PeerDecoder VelmTest::call(int16_t type, const jvmpeer::PeerEncoder& request)
{
    return call(type, request.bytes());
}

jvmpeer::PeerDecoder VelmTest::call(int16_t type, const jvmpeer::Bytes& payload)
{
    std::optional<jvmpeer::PeerDatagram> reply = m_bridge->request(type, payload);
    EXPECT_TRUE(reply.has_value()) << "no reply to type " << type;
    if (!reply)
        return jvmpeer::PeerDecoder();
    EXPECT_TRUE(reply->isSync());
    EXPECT_FALSE(reply->isRequest());
    return reply->decoder();
}

jvmpeer::ExitStatus VelmTest::closeVelm()
{
    // Set before the wait: if velm fails to end, TearDown() goes straight to killing it.
    m_closed = true;
    EXPECT_TRUE(m_bridge->sendClose());
    std::optional<jvmpeer::ExitStatus> status = m_velm->waitExit();
    EXPECT_TRUE(status.has_value()) << "velm did not end after CLOSE";
    if (!status)
        return {};
    // Every test reports how deep the workers' stacks went.
    for (const std::string& text : m_velm->logTexts()) {
        size_t used = 0;
        size_t size = 0;
        // Both numbers must be read for a result of 2, so other log lines are passed over.
        if (std::sscanf(text.c_str(), "Worker stack high water: %zu of %zu bytes", &used, &size) == 2) {
            RecordProperty("worker_stack_high_water", static_cast<int>(used));
            std::printf("worker stack high water: %zu of %zu bytes\n", used, size);
            // A quarter of the stack has to stay unused: of 65536 bytes, fewer than 49152 may be
            // taken.
            EXPECT_LT(used, size * 3 / 4) << "worker stacks are too small for what the handlers need";
        }
    }
    return *status;
}

std::string VelmTest::devicePath(const std::string& path) const
{
    return platformPath(path);
}
