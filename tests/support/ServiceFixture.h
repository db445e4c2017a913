// In-process fixture: a service bridge object with a known epoch, requests
// encoded by the tests' one encoder and handed to the request switch exactly
// as a worker would, and a scratch directory for database files.
#pragma once

#include "dbservice/RequestTypes.h"
#include "dbservice/SqliteBridgeImpl.h"
#include "support/Codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

// SQLite set up as velm sets it up: serialized, URIs off, shared cache on.
void configureSqliteLikeService();

// Hands one request to the bridge's switch as a worker would and returns the
// reply; checks that the reply was reserved at exactly its size. Safe to call
// from several threads.
Bytes serveRequest(SqliteBridge& bridge, int type, const PeerEncoder& request);
inline Bytes serveRequest(SqliteBridge& bridge, DbRequest type, const PeerEncoder& request)
{
    return serveRequest(bridge, requestCode(type), request);
}

// The handle a table with this tag gives to slot index.
int32_t handleOf(int8_t tag, int32_t index);

class ServiceFixture : public ::testing::Test {
protected:
    // Low byte 2: handles are 0x02000000 | index.
    static constexpr int32_t kEpoch = 0x0102;
    static constexpr int8_t kTag = 2;

    void SetUp() override;
    void TearDown() override;

    // Sends one request through the switch; checks that the reply was
    // reserved at exactly its size. A bare number is for types outside the
    // protocol.
    Bytes call(DbRequest type, const PeerEncoder& request = {}) { return call(requestCode(type), request); }
    Bytes call(int type, const PeerEncoder& request);
    Reply send(DbRequest type, const PeerEncoder& request = {}) { return Reply(call(type, request)); }

    std::string path(const std::string& name) const { return m_directory + "/" + name; }
    static int32_t handle(int32_t index) { return handleOf(kTag, index); }

    // Conveniences that expect success.
    int32_t open(int32_t owner, const std::string& name);
    int32_t prepare(int32_t owner, int32_t db, const std::string& sql);
    int32_t exec(int32_t owner, int32_t db, const std::string& sql);
    int32_t step(int32_t owner, int32_t stmt);
    int32_t finalize(int32_t owner, int32_t stmt);

    std::unique_ptr<SqliteBridgeImpl> m_bridge;
    std::string m_directory;
    std::set<int32_t> m_owners;
};
