// End-to-end fixture: the real velm process under the simulated JVM, on a
// fresh platform root with "/media/mmc/" mounted.
//
//   TEST_F(VelmTest, Something) {
//       startVelm();                                // epoch 7, handshake accepted
//       auto reply = call(DbRequest::LibVersion);   // a synchronous request
//       ...
//   }                                           // CLOSE, exit status 0 checked
#pragma once

#include "dbservice/RequestTypes.h"
#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class VelmTest : public ::testing::Test {
protected:
    static constexpr int32_t kEpoch = 7;

    void SetUp() override;
    void TearDown() override;

    // Starts velm with the arguments (the epoch by default) and accepts its
    // bridge. Fails the test when the handshake does not happen.
    void startVelm(const std::vector<std::string>& arguments = {std::to_string(kEpoch)},
                   jvmpeer::LogReading reading = jvmpeer::LogReading::kRead);
    // A synchronous request; the reply's payload (empty on time-out, which
    // also fails the test).
    jvmpeer::PeerDecoder call(int16_t type, const jvmpeer::PeerEncoder& request = {});
    jvmpeer::PeerDecoder call(int16_t type, const jvmpeer::Bytes& payload);
    jvmpeer::PeerDecoder call(DbRequest type, const jvmpeer::PeerEncoder& request = {})
    {
        return call(static_cast<int16_t>(requestCode(type)), request);
    }
    jvmpeer::PeerDecoder call(DbRequest type, const jvmpeer::Bytes& payload)
    {
        return call(static_cast<int16_t>(requestCode(type)), payload);
    }
    // Sends CLOSE and waits for velm to end; returns its exit status.
    jvmpeer::ExitStatus closeVelm();
    // The mapped path of a device path under this test's root.
    std::string devicePath(const std::string& path) const;

    std::unique_ptr<jvmpeer::TempRoot> m_root;
    std::unique_ptr<jvmpeer::JvmPeer> m_jvm;
    std::unique_ptr<jvmpeer::ServiceProcess> m_velm;
    std::unique_ptr<jvmpeer::PeerBridge> m_bridge;
    bool m_closed = false;
};
