// The JVM's side of the database protocol for one owner: typed requests to
// velm over a PeerBridge, one synchronous request at a time. Used by the
// database shell and the database benchmarks.
//
// Every call answers the service's result code. When velm does not answer
// (it ended, or the channel broke) the call throws ServiceLost: nothing more
// can be asked of it.
#pragma once

#include "dbservice/RequestTypes.h"
#include "dbshell/SecretBytes.h"
#include "dbshell/SqlValue.h"
#include "jvmpeer/JvmPeer.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dbshell {

// SQLite's codes and the service's own that the callers test.
inline constexpr int32_t kSqliteOk = 0;
inline constexpr int32_t kSqliteRow = 100;
inline constexpr int32_t kSqliteDone = 101;
inline constexpr int32_t kBudgetExceeded = 65536;
// What a prepare of a text without a statement answers for the handle.
inline constexpr int32_t kNoStatement = -1;

class ServiceLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HandleResult {
    int32_t rc = 0;
    int32_t handle = 0;
};

// One reply of the step-rows request, rebuilt into rows.
struct RowBatch {
    int32_t rc = 0;
    int32_t rows = 0;
    bool hasNames = false;
    std::vector<std::string> names;
    // rows x columns values, row-major.
    std::vector<SqlValue> cells;
    // Bytes of the reply, for sizing the next request.
    size_t replyBytes = 0;
};

struct CodeAndValues {
    int32_t rc = 0;
    // Absent when the service answered a null array.
    std::optional<std::vector<int32_t>> values;
};

class VelmClient {
public:
    VelmClient(jvmpeer::PeerBridge& bridge, int32_t owner) : m_bridge(bridge), m_owner(owner) { }

    HandleResult open(const std::string& path, bool create, bool readOnly);
    HandleResult openWithKey(const std::string& path, bool create, bool readOnly, int32_t dataOffset,
                             const SecretBytes& key);
    int32_t close(int32_t db);
    HandleResult prepare(int32_t db, std::string_view sql);
    int32_t step(int32_t stmt);
    int32_t reset(int32_t stmt);
    int32_t finalize(int32_t stmt);
    std::string errorMessage(int32_t db);
    int32_t columnCount(int32_t stmt);

    int32_t bindNull(int32_t stmt, int32_t index);
    int32_t bindInt64(int32_t stmt, int32_t index, int64_t value);
    int32_t bindDouble(int32_t stmt, int32_t index, double value);
    int32_t bindText(int32_t stmt, int32_t index, std::string_view text);
    int32_t bindBlob(int32_t stmt, int32_t index, std::string_view data);
    int32_t bindValue(int32_t stmt, int32_t index, const SqlValue& value);
    int32_t bindParameterCount(int32_t stmt);
    // Null for a parameter without a name ("?").
    std::optional<std::string> bindParameterName(int32_t stmt, int32_t index);

    // Steps up to maxRows rows; rc 100 when more may follow, 101 when done.
    // Throws ServiceLost also for a reply whose lists do not add up.
    RowBatch stepRows(int32_t stmt, int32_t maxRows, bool withNames);
    // The same in two halves, so that a caller can ask for the next rows
    // before it reads the last ones: the request's sync id, then its reply.
    int8_t sendStepRows(int32_t stmt, int32_t maxRows, bool withNames);
    jvmpeer::PeerDatagram receiveReply(DbRequest type, int8_t syncId);
    static RowBatch decodeStepRows(jvmpeer::Bytes reply);
    // Binds one row of values to the statement's parameters in order, steps
    // it and resets it; the rowid of the insert.
    struct InsertResult {
        int32_t rc = 0;
        int64_t rowid = 0;
    };
    InsertResult batchInsert(int32_t stmt, const std::vector<SqlValue>& row);
    int32_t exec(int32_t db, std::string_view sql);
    // Without a key when `key` is null.
    int32_t attach(int32_t db, const std::string& path, const std::string& schema, int32_t dataOffset,
                   const SecretBytes* key);
    CodeAndValues allStatus();
    CodeAndValues databaseStatus(int32_t db);

private:
    jvmpeer::PeerDecoder call(DbRequest type, const jvmpeer::PeerEncoder& request);
    // A request whose last argument is a key: sent from a buffer that is
    // zeroed as soon as it went out.
    jvmpeer::PeerDecoder callWithKey(DbRequest type, const jvmpeer::PeerEncoder& arguments, const SecretBytes& key);

    jvmpeer::PeerBridge& m_bridge;
    int32_t m_owner;
};

// Reads all rows of a statement batch by batch. As soon as a batch arrives
// that says more rows may follow, the next batch is asked for, so velm steps
// those rows while this side decodes the last ones. Batches start at
// firstRows rows and then hold as many rows as fit in replyTarget bytes by
// the widest rows seen so far, at most maxRows.
class RowFetcher {
public:
    RowFetcher(VelmClient& client, int32_t stmt, int32_t firstRows, size_t replyTarget, int32_t maxRows);
    ~RowFetcher();
    RowFetcher(const RowFetcher&) = delete;
    RowFetcher& operator=(const RowFetcher&) = delete;

    // The next batch (the first carries the column names). Its rc is 100
    // while more may follow; call no more once it is anything else.
    RowBatch next();

private:
    int32_t nextBatchRows(size_t replyBytes, int32_t rows);

    VelmClient& m_client;
    int32_t m_stmt;
    size_t m_replyTarget;
    int32_t m_maxRows;
    size_t m_widestRow = 1;
    int8_t m_pending = 0;
};

} // namespace dbshell
