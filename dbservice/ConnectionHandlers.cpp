// Handlers of the connection requests: open, open with a key, close, error
// message, library version, last insert rowid, changes and status counters.
#include "OwnerFrame.h"
#include "RequestKeys.h"
#include "SqliteHandlers.h"
#include "dbservice/SqliteHooks.h"

namespace {

constexpr const char* kVfsName = "unix";

// The per-connection settings every stored connection has; the first failure
// is the answer.
int configureConnection(sqlite3* db)
{
    int rc = sqlite3_extended_result_codes(db, 1);
    // Expressions read from a file's schema (a CHECK constraint written by
    // another program) are resolved without the authorizer and run on every
    // insert. With this setting off the tokenizer function neither takes nor
    // answers an address for literal arguments, the only kind a schema can
    // hold; bound arguments pass it, and the authorizer refuses those.
    if (rc == SQLITE_OK)
        rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_set_authorizer(db, sqliteAuthorizer, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_collation_needed(db, nullptr, collationNeeded);
    return rc;
}

} // namespace

// Caller holds the owner's lock. A connection that is not stored is closed,
// so the JVM can never lose a connection it has no handle for.
CodeAndInt openDatabase(SqliteBridge& bridge, int32_t owner, const char* path, uint8_t create, uint8_t readOnly,
                        bool keyed)
{
    int flags = readOnly != 0 ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create != 0)
        flags |= SQLITE_OPEN_CREATE;
    // A connection in the shared cache hands its pages to every later open of
    // the same file: a keyed connection would give decrypted pages to an open
    // without the key, and a read-write one would make a read-only open
    // writable. Such connections keep a cache of their own.
    if (keyed || readOnly != 0)
        flags |= SQLITE_OPEN_PRIVATECACHE;

    CodeAndInt result;
    sqlite3* db = nullptr;
    result.rc = sqlite3_open_v2(path, &db, flags, kVfsName);
    if (result.rc == SQLITE_OK)
        result.rc = configureConnection(db);
    if (result.rc == SQLITE_OK && !bridge.getDatabaseTable()->createHandle(owner, db, &result.value))
        result.rc = SQLITE_NOMEM;
    if (result.rc != SQLITE_OK) {
        sqlite3_close(db);
        result.value = 0;
    }
    return result;
}

CodeAndInt sqliteOpenHandler(SqliteBridge& bridge, int32_t owner, const char* path, uint8_t create, uint8_t readOnly)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    return openDatabase(bridge, owner, path, create, readOnly, false);
}

CodeAndInt sqliteOpenWithKeyHandler(SqliteBridge& bridge, int32_t owner, const char* path, uint8_t create,
                                    uint8_t readOnly, int32_t dataOffset, ScopedArray<uint8_t> key, int32_t keyLength)
{
    ScopedWipe wipe(key.get(), keyLength);
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    bool registered = registerRequestKey(path, dataOffset, key.get(), keyLength);
    CodeAndInt result = openDatabase(bridge, owner, path, create, readOnly, registered);
    if (registered)
        unregisterRequestKey(path);
    return result;
}

int32_t sqliteCloseHandler(SqliteBridge& bridge, int32_t owner, int32_t db)
{
    if (!bridge.hasOwner(owner))
        return SQLITE_OK;
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return frame.rc();
    // The handle is gone even when the close fails (unfinalised statements):
    // the connection then stays open but unreachable. With blobs open it
    // answers busy, as SQLite does for a blob that has not expired (but not
    // for one that has), and closes once its last blob is closed.
    sqlite3* connection = bridge.getDatabaseTable()->takeHandle(owner, db);
    if (connection != nullptr && bridge.deferCloseWhileBlobsOpen(connection))
        return SQLITE_BUSY;
    return sqlite3_close(connection);
}

CodeAndText sqliteErrMsgHandler(SqliteBridge& bridge, int32_t owner, int32_t db)
{
    CodeAndText result;
    OwnerFrame frame(bridge, owner);
    if ((result.rc = frame.rc()) != 0)
        return result;
    bool failed = false;
    result.text = copyText(sqlite3_errmsg(frame.database(db)), &failed);
    if (failed)
        result.rc = SQLITE_NOMEM;
    return result;
}

CodeAndText sqliteLibVersionHandler()
{
    CodeAndText result;
    bool failed = false;
    result.text = copyText(sqlite3_libversion(), &failed);
    if (failed)
        result.rc = SQLITE_NOMEM;
    return result;
}

namespace {

// The value queries of a connection: a stale connection answers 21 with -1,
// since SQLite cannot take a null connection here.
template <typename Result, typename Query>
Result connectionValue(SqliteBridge& bridge, int32_t owner, int32_t db, Query query)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    sqlite3* connection = frame.database(db);
    if (connection == nullptr)
        return {SQLITE_MISUSE, -1};
    return {SQLITE_OK, query(connection)};
}

} // namespace

CodeAndLong sqliteLastInsertRowIdHandler(SqliteBridge& bridge, int32_t owner, int32_t db)
{
    return connectionValue<CodeAndLong>(bridge, owner, db, sqlite3_last_insert_rowid);
}

CodeAndInt sqliteChangesHandler(SqliteBridge& bridge, int32_t owner, int32_t db)
{
    return connectionValue<CodeAndInt>(bridge, owner, db, sqlite3_changes);
}

StatusCounters sqliteStatusHandler(int32_t operation, int32_t resetFlag)
{
    StatusCounters result;
    int current = 0;
    int highwater = 0;
    result.rc = sqlite3_status(operation, &current, &highwater, resetFlag);
    if (result.rc == SQLITE_OK) {
        result.current = current;
        result.highwater = highwater;
    }
    return result;
}
