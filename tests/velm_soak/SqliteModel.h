// The soak's oracle: one owner's requests run in this process directly
// against SQLite, giving the reply the database service must send.
//
// The model reads each request from its wire bytes (as the service does),
// makes the SQLite call the request stands for and encodes the expected reply.
// It keeps the owner's objects in maps keyed by the service's handles: a new
// object is bound to the handle the service's reply names, and a handle that
// is not in the owner's map resolves to null, exactly as a stale, foreign or
// mistagged handle must. Files named under "/media/mmc/" live under the
// model's own prefix, so the service's files and the model's never meet.
//
// One thread uses a model at a time; all models share SQLite's settings
// (serialized, shared cache), which the process sets once with
// configureModelSqlite before the first open.
#pragma once

#include "dbservice/RequestTypes.h"
#include "jvmpeer/PeerDataList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

namespace soak {

using jvmpeer::Bytes;
using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

enum class Table { kDatabase, kStatement, kBlob };

// What the reply to one request must be.
struct Expectation {
    enum class Kind {
        // The reply's payload is exactly `reply` (inline replies padded with zeros).
        kExact,
        // rc `rc`, then a handle; with rc 0 a fresh handle for `created`.
        kNewHandle,
        // `check` judges the decoded reply ("" when it is right).
        kCheck,
    };
    Kind kind = Kind::kExact;
    Bytes reply;
    int32_t rc = 0;
    Table table = Table::kDatabase;
    void* created = nullptr;
    std::function<std::string(PeerDecoder&)> check;
    // Handles of this owner that the request takes out of the tables.
    std::vector<std::pair<Table, int32_t>> removed;
};

// Sets SQLite up the way the service does (serialized, shared cache).
void configureModelSqlite();

// The expected reply of a request without an owner (LibVersion, Status,
// AllStatus and types the service does not know); `openConnections` bounds
// the connection count of AllStatus.
Expectation expectOwnerless(int16_t type, const Bytes& payload, int32_t openConnections);

// True when the reply's payload is exactly these bytes (a reply of up to 24
// bytes travels inline, padded with zeros).
bool payloadEquals(const Bytes& reply, const Bytes& expected);

// Judges a reply against an expectation of kind kExact or kCheck: "" when
// it is right, else what is wrong.
std::string judgeReply(const Expectation& expectation, const Bytes& reply);

// Renders a payload for a failure message (hex, cut after `limit` bytes).
std::string hexOf(const Bytes& bytes, size_t limit = 96);

class SqliteModel {
public:
    SqliteModel(int32_t owner, int8_t tag, std::string modelPrefix);
    ~SqliteModel();
    SqliteModel(const SqliteModel&) = delete;
    SqliteModel& operator=(const SqliteModel&) = delete;

    int32_t owner() const { return m_owner; }

    // Runs one request of this owner on the model and says what the reply
    // must be. Objects it creates wait in the expectation for their handle.
    Expectation execute(int16_t type, const Bytes& payload);

    // Checks the service's reply; on agreement binds a new object to the
    // handle the reply names (set in *newHandle), else closes it. Returns ""
    // when the reply is right, else what is wrong.
    std::string complete(Expectation& expectation, const Bytes& reply, std::optional<int32_t>* newHandle);

    // What releasing the owner does: blobs, then statements, then
    // connections, each table in ascending handle order.
    void release(std::vector<std::pair<Table, int32_t>>* removed = nullptr);

    const std::map<int32_t, sqlite3*>& databases() const { return m_databases; }
    const std::map<int32_t, sqlite3_stmt*>& statements() const { return m_statements; }
    const std::map<int32_t, sqlite3_blob*>& blobs() const { return m_blobs; }

    // The model's file for a device path ("/media/mmc/..." under the prefix;
    // anything else, such as ":memory:", unchanged).
    std::string modelPath(const std::string& devicePath) const;

    // Whether a handle value is well formed for a new object of this service.
    bool freshHandle(int32_t handle) const;

private:
    sqlite3* database(int32_t handle) const;
    sqlite3_stmt* statement(int32_t handle) const;
    sqlite3_blob* blob(int32_t handle) const;
    // An SQLite message as the service's process would word it.
    std::string serviceText(const char* text) const;

    Expectation open(PeerDecoder& in, bool withKey);
    Expectation close(PeerDecoder& in);
    Expectation prepare(PeerDecoder& in);
    Expectation finalize(PeerDecoder& in);
    Expectation bind(int16_t type, PeerDecoder& in);
    Expectation statementQuery(int16_t type, PeerDecoder& in);
    Expectation connectionQuery(int16_t type, PeerDecoder& in);
    Expectation stepRows(PeerDecoder& in);
    Expectation stepColumn(int16_t type, PeerDecoder& in);
    Expectation blobRequest(int16_t type, PeerDecoder& in);
    Expectation exec(PeerDecoder& in);
    Expectation attach(PeerDecoder& in);
    Expectation databaseStatus(PeerDecoder& in);
    Expectation batchInsert(PeerDecoder& in);
    Expectation releaseOwners(PeerDecoder& in);

    int32_t m_owner;
    int8_t m_tag;
    std::string m_prefix;
    std::map<int32_t, sqlite3*> m_databases;
    std::map<int32_t, sqlite3_stmt*> m_statements;
    std::map<int32_t, sqlite3_blob*> m_blobs;
};

} // namespace soak
