// Handlers of whole-statement execution, ATTACH, the status counters, batch
// binding and the release of owners.
#include "OwnerFrame.h"
#include "RequestKeys.h"
#include "SqliteHandlers.h"
#include "dbservice/SqliteHooks.h"

#include <cstring>
#include <iterator>

namespace {

// The all-status reply: SQLite's process-wide counters, one slot each in
// the order of kAllStatusSlots ({operation, take the highwater}), then the
// number of open connections, then a fixed value. The JVM reads the slots by
// position, so neither their order nor the fixed value ever changes.
struct StatusSlot {
    int operation;
    bool highwater;
};
constexpr StatusSlot kAllStatusSlots[] = {
    {SQLITE_STATUS_MEMORY_USED, false},        {SQLITE_STATUS_MEMORY_USED, true},
    {SQLITE_STATUS_PAGECACHE_USED, false},     {SQLITE_STATUS_PAGECACHE_USED, true},
    {SQLITE_STATUS_PAGECACHE_OVERFLOW, false}, {SQLITE_STATUS_PAGECACHE_OVERFLOW, true},
    {SQLITE_STATUS_SCRATCH_USED, false},       {SQLITE_STATUS_SCRATCH_USED, true},
    {SQLITE_STATUS_SCRATCH_OVERFLOW, false},   {SQLITE_STATUS_SCRATCH_OVERFLOW, true},
    {SQLITE_STATUS_MALLOC_SIZE, true},         {SQLITE_STATUS_PAGECACHE_SIZE, true},
    {SQLITE_STATUS_SCRATCH_SIZE, true},
};
constexpr int32_t kOpenConnectionsSlot = static_cast<int32_t>(std::size(kAllStatusSlots));
constexpr int32_t kFixedValueSlot = kOpenConnectionsSlot + 1;
constexpr int32_t kAllStatusCount = kFixedValueSlot + 1;
constexpr int32_t kAllStatusFixedValue = 64;
static_assert(kAllStatusCount == 15, "the JVM reads an all-status reply of 15 ints");

// The connection-status reply: the current value of SQLite's per-connection
// counters 0 to 3 (lookaside, cache, schema and statement memory), by
// operation number.
constexpr int32_t kDbStatusCount = 4;
static_assert(SQLITE_DBSTATUS_LOOKASIDE_USED == 0 && SQLITE_DBSTATUS_CACHE_USED == 1 &&
              SQLITE_DBSTATUS_SCHEMA_USED == 2 && SQLITE_DBSTATUS_STMT_USED == kDbStatusCount - 1);

template <typename T>
ScopedArray<T> allocateZeroed(int32_t count)
{
    return ScopedArray<T>(static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T))));
}

// The frame of the requests that run SQL on a connection: a stale connection
// answers 1.
template <typename Call>
int32_t onConnection(SqliteBridge& bridge, int32_t owner, int32_t db, Call call)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return frame.rc();
    sqlite3* connection = frame.database(db);
    if (connection == nullptr)
        return SQLITE_ERROR;
    return call(connection);
}

// Binds parameter j of a batch. Returns the bind's result, or SQLITE_MISUSE
// when the batch's lists hold fewer values than its types ask for.
class BatchBinder {
public:
    BatchBinder(sqlite3_stmt* statement, const BatchValues& values) : m_statement(statement), m_values(values) { }

    int bind(int parameter, int32_t type)
    {
        switch (type) {
        case SQLITE_INTEGER:
            if (m_integer >= m_values.integerCount)
                return SQLITE_MISUSE;
            return sqlite3_bind_int64(m_statement, parameter, m_values.integers[m_integer++]);
        case SQLITE_FLOAT: {
            if (m_double >= m_values.doubleCount)
                return SQLITE_MISUSE;
            double value;
            std::memcpy(&value, &m_values.doubles[m_double++], sizeof value);
            return sqlite3_bind_double(m_statement, parameter, value);
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            if (m_array >= m_values.arrayCount)
                return SQLITE_MISUSE;
            const uint8_t* data = m_values.arrays[m_array];
            int32_t length = m_values.arrayLengths[m_array++];
            int n = data == nullptr || length < 0 ? 0 : length;
            if (type == SQLITE_TEXT)
                return sqlite3_bind_text(m_statement, parameter, reinterpret_cast<const char*>(data), n,
                                         SQLITE_TRANSIENT);
            return sqlite3_bind_blob(m_statement, parameter, data, n, SQLITE_TRANSIENT);
        }
        case SQLITE_NULL:
            // A NULL also takes its place in the byte-array list.
            if (m_array >= m_values.arrayCount)
                return SQLITE_MISUSE;
            ++m_array;
            return sqlite3_bind_null(m_statement, parameter);
        default:
            return SQLITE_OK;
        }
    }

private:
    sqlite3_stmt* m_statement;
    const BatchValues& m_values;
    int32_t m_integer = 0;
    int32_t m_double = 0;
    int32_t m_array = 0;
};

} // namespace

CodeAndList<int32_t> sqliteAllStatusHandler(SqliteBridge& bridge)
{
    CodeAndList<int32_t> result;
    result.values = allocateZeroed<int32_t>(kAllStatusCount);
    if (!result.values) {
        result.rc = SQLITE_NOMEM;
        result.count = -1;
        return result;
    }
    result.count = kAllStatusCount;
    int32_t* values = result.values.get();
    int slot = 0;
    for (const StatusSlot& status : kAllStatusSlots) {
        int current = 0;
        int highwater = 0;
        result.rc = sqlite3_status(status.operation, &current, &highwater, 0);
        if (result.rc != SQLITE_OK)
            break;
        values[slot++] = status.highwater ? highwater : current;
    }
    values[kOpenConnectionsSlot] = bridge.getDatabaseTable()->liveCount();
    values[kFixedValueSlot] = kAllStatusFixedValue;
    return result;
}

int32_t sqliteExecHandler(SqliteBridge& bridge, int32_t owner, int32_t db, const uint8_t* sql, int32_t length)
{
    return onConnection(bridge, owner, db, [&](sqlite3* connection) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(connection, reinterpret_cast<const char*>(sql),
                                    sql == nullptr || length < 0 ? 0 : length, &statement, nullptr);
        // A text without a statement has nothing to step: it answers the
        // prepare's success.
        if (rc != SQLITE_OK || statement == nullptr)
            return rc;
        do {
            rc = sqlite3_step(statement);
        } while (rc == SQLITE_ROW);
        sqlite3_finalize(statement);
        return rc;
    });
}

int32_t sqliteAttachHandler(SqliteBridge& bridge, int32_t owner, int32_t db, const char* path, const char* schema,
                            int32_t dataOffset, ScopedArray<uint8_t> key, int32_t keyLength)
{
    ScopedWipe wipe(key.get(), keyLength);
    return onConnection(bridge, owner, db, [&](sqlite3* connection) {
        // Both values go in as SQL string literals with every quote doubled,
        // so they can only name a file and a schema.
        char* sql = sqlite3_mprintf("ATTACH DATABASE %Q AS %Q", path, schema);
        if (sql == nullptr)
            return SQLITE_NOMEM;
        bool registered = registerRequestKey(path, dataOffset, key.get(), keyLength);
        // The authorizer forbids ATTACH from SQL; this request is the one way in.
        sqlite3_set_authorizer(connection, nullptr, nullptr);
        int rc = sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
        if (registered)
            unregisterRequestKey(path);
        sqlite3_set_authorizer(connection, sqliteAuthorizer, nullptr);
        sqlite3_free(sql);
        return rc;
    });
}

CodeAndList<int32_t> sqliteDbStatusHandler(SqliteBridge& bridge, int32_t owner, int32_t db)
{
    CodeAndList<int32_t> result;
    result.count = -1;
    OwnerFrame frame(bridge, owner);
    if ((result.rc = frame.rc()) != 0)
        return result;
    sqlite3* connection = frame.database(db);
    if (connection == nullptr) {
        result.rc = SQLITE_ERROR;
        return result;
    }
    result.values = allocateZeroed<int32_t>(kDbStatusCount);
    if (!result.values) {
        result.rc = SQLITE_NOMEM;
        return result;
    }
    result.count = kDbStatusCount;
    for (int operation = 0; operation < kDbStatusCount; ++operation) {
        int current = 0;
        int highwater = 0;
        result.rc = sqlite3_db_status(connection, operation, &current, &highwater, 0);
        if (result.rc != SQLITE_OK)
            break;
        result.values[static_cast<size_t>(operation)] = current;
    }
    return result;
}

CodeAndLong sqliteBatchInsertHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, const BatchValues& values)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    sqlite3_stmt* statement = frame.statement(stmt);
    sqlite3* connection = sqlite3_db_handle(statement);
    BatchBinder binder(statement, values);
    for (int32_t j = 0; j < values.typeCount; ++j) {
        int rc = binder.bind(j + 1, values.types[j]);
        if (rc != SQLITE_OK) {
            // A running statement refuses every bind and still reads its
            // values: clearing them would free memory its rows use.
            if (statement != nullptr && sqlite3_stmt_busy(statement) == 0)
                sqlite3_clear_bindings(statement);
            return {rc, 0};
        }
    }
    CodeAndLong result;
    result.rc = sqlite3_step(statement);
    if (result.rc == SQLITE_DONE) {
        result.value = sqlite3_last_insert_rowid(connection);
        result.rc = sqlite3_reset(statement);
        if (result.rc == SQLITE_OK)
            result.rc = sqlite3_clear_bindings(statement);
    }
    return result;
}

int32_t sqliteReleaseOwnersHandler(SqliteBridge& bridge, const int32_t* owners, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        int32_t owner = owners[i];
        if (!bridge.hasOwner(owner))
            continue;
        {
            OwnerFrame frame(bridge, owner);
            // Blobs before statements before connections: a connection
            // closes only when nothing of it is left open.
            std::vector<sqlite3_blob*> blobs;
            bridge.getBlobTable()->takeAllOfOwner(owner, blobs);
            // Connections whose close waited for these blobs close with the
            // others, after the statements.
            std::vector<sqlite3*> databases;
            for (sqlite3_blob* blob : blobs) {
                sqlite3* putOff = bridge.forgetBlob(blob);
                sqlite3_blob_close(blob);
                if (putOff != nullptr)
                    databases.push_back(putOff);
            }
            std::vector<sqlite3_stmt*> statements;
            bridge.getStatementTable()->takeAllOfOwner(owner, statements);
            for (sqlite3_stmt* statement : statements)
                sqlite3_finalize(statement);
            bridge.getDatabaseTable()->takeAllOfOwner(owner, databases);
            for (sqlite3* database : databases)
                sqlite3_close(database);
        }
        bridge.removeOwner(owner);
    }
    return SQLITE_OK;
}
