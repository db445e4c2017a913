// The fixture of every suite that runs the real velm process under the
// simulated JVM: a fresh platform root with "/media/mmc/" mounted, velm
// started and its bridge accepted, requests encoded by the peer's own
// encoder, and the log lines velm writes waited for.
//
//   TEST_F(VelmTest, Something) {
//       startVelm();                                      // epoch 7, handshake accepted
//       auto reply = call(DbRequest::LibVersion);         // a synchronous request
//       ...
//   }                                                     // CLOSE, exit status 0 checked
#pragma once

#include "support/Codec.h"

#include "dbservice/RequestTypes.h"
#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class VelmTest : public ::testing::Test {
protected:
    static constexpr int32_t kEpoch = 7;

    // A handle velm started with kEpoch gives to slot index.
    static constexpr int32_t handle(int32_t index) { return kEpoch << 24 | index; }

    void SetUp() override;
    void TearDown() override;

    // Starts velm with the arguments (the epoch by default) and accepts its
    // bridge. Fails the test when the handshake does not happen.
    void startVelm(const std::vector<std::string>& arguments = {std::to_string(kEpoch)},
                   jvmpeer::LogReading reading = jvmpeer::LogReading::kRead);
    // A synchronous request; the reply's payload (empty on time-out, which
    // also fails the test).
    jvmpeer::PeerDecoder call(DbRequest type, const jvmpeer::PeerEncoder& request = {});
    jvmpeer::PeerDecoder call(int16_t type, const jvmpeer::PeerEncoder& request = {});
    jvmpeer::PeerDecoder call(int16_t type, const jvmpeer::Bytes& payload);
    // The whole reply datagram (an empty one on time-out, which fails the test).
    jvmpeer::PeerDatagram raw(int16_t type, const jvmpeer::PeerEncoder& request);
    jvmpeer::PeerDatagram raw(DbRequest type, const jvmpeer::PeerEncoder& request)
    {
        return raw(static_cast<int16_t>(type), request);
    }
    // A synchronous reply whose payload is exactly `expected`: up to 24 bytes
    // inline, padded with zeros; longer through the ring with its exact length.
    static void expectReply(const jvmpeer::PeerDatagram& reply, const jvmpeer::Bytes& expected);
    // Sends CLOSE and waits for velm to end; returns its exit status.
    jvmpeer::ExitStatus closeVelm();
    // The mapped path of a device path under this test's root.
    std::string devicePath(const std::string& path) const;
    // The whole file at a device path ("" when it cannot be read).
    std::string fileText(const std::string& path) const;

    // Requests of the database protocol. open answers rc and handle (a key
    // makes it OpenWithKey, with the data offset of the file's plain prefix);
    // openDb and prepare expect success.
    std::pair<int32_t, int32_t> open(int32_t owner, const std::string& path, const jvmpeer::Bytes* key = nullptr,
                                     int create = 1, int32_t dataOffset = 0);
    int32_t openDb(int32_t owner, const std::string& path);
    int32_t closeDb(int32_t owner, int32_t db);
    int32_t exec(int32_t owner, int32_t db, const std::string& sql);
    int32_t prepare(int32_t owner, int32_t db, const std::string& sql);
    // Prepares, steps once and finalizes; the step's result (or the
    // prepare's when it fails).
    int32_t stepOnce(int32_t owner, int32_t db, const std::string& sql);
    // The first column of the first row, an integer or a text, as text;
    // "rc N" when the statement fails, "no row" when it has none.
    std::string queryText(int32_t owner, int32_t db, const std::string& sql);
    // One text column of every row (up to 100), through StepRows.
    std::vector<std::optional<jvmpeer::Bytes>> cells(int32_t owner, int32_t db, const std::string& sql);

    std::unique_ptr<jvmpeer::TempRoot> m_root;
    std::unique_ptr<jvmpeer::JvmPeer> m_jvm;
    std::unique_ptr<jvmpeer::ServiceProcess> m_velm;
    std::unique_ptr<jvmpeer::PeerBridge> m_bridge;
    bool m_closed = false;
};

// velm started in SetUp.
class VelmStarted : public VelmTest {
protected:
    void SetUp() override
    {
        VelmTest::SetUp();
        if (!HasFatalFailure())
            startVelm();
    }
};
