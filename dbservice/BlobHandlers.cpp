// Handlers of incremental blob access: open, close, size, read and write.
#include "OwnerFrame.h"
#include "SqliteHandlers.h"

#include <limits>
#include <new>

namespace {

// The largest read whose reply (rc, count, bytes) still has a length the
// bridge can put in a datagram header.
constexpr int32_t kMaxBlobRead = std::numeric_limits<int32_t>::max() - 8;

} // namespace

CodeAndInt sqliteBlobOpenHandler(SqliteBridge& bridge, int32_t owner, int32_t db, const char* database,
                                 const char* table, const char* column, int64_t rowid, int32_t flags)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    sqlite3* connection = frame.database(db);
    // SQLite cannot take a null connection, table or column here.
    if (connection == nullptr || table == nullptr || column == nullptr)
        return {SQLITE_MISUSE, 0};
    CodeAndInt result;
    sqlite3_blob* blob = nullptr;
    result.rc = sqlite3_blob_open(connection, database, table, column, rowid, flags, &blob);
    if (result.rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return result;
    }
    // Recorded before the handle exists, so no close can miss it.
    try {
        bridge.recordBlobConnection(blob, connection);
    } catch (const std::bad_alloc&) {
        sqlite3_blob_close(blob);
        return {SQLITE_NOMEM, 0};
    }
    if (!bridge.getBlobTable()->createHandle(owner, blob, &result.value)) {
        bridge.forgetBlob(blob);
        sqlite3_blob_close(blob);
        return {SQLITE_NOMEM, 0};
    }
    return result;
}

int32_t sqliteBlobCloseHandler(SqliteBridge& bridge, int32_t owner, int32_t blob)
{
    if (!bridge.hasOwner(owner))
        return SQLITE_OK;
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return frame.rc();
    sqlite3_blob* taken = bridge.getBlobTable()->takeHandle(owner, blob);
    sqlite3* putOff = taken != nullptr ? bridge.forgetBlob(taken) : nullptr;
    int32_t rc = sqlite3_blob_close(taken);
    sqlite3_close(putOff);
    return rc;
}

CodeAndInt sqliteBlobBytesHandler(SqliteBridge& bridge, int32_t owner, int32_t blob)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    return {SQLITE_OK, sqlite3_blob_bytes(frame.blob(blob))};
}

// Answers count bytes whatever the read answers (zeros where nothing was
// read); a negative count answers 1 with a null array.
CodeAndList<uint8_t> sqliteBlobReadHandler(SqliteBridge& bridge, int32_t owner, int32_t blob, int32_t count,
                                           int32_t offset)
{
    CodeAndList<uint8_t> result;
    result.count = -1;
    if (count < 0) {
        result.rc = SQLITE_ERROR;
        return result;
    }
    if (count > kMaxBlobRead) {
        result.rc = SQLITE_TOOBIG;
        return result;
    }
    OwnerFrame frame(bridge, owner);
    if ((result.rc = frame.rc()) != 0)
        return result;
    auto* buffer = static_cast<uint8_t*>(std::calloc(count == 0 ? 1 : static_cast<size_t>(count), 1));
    if (buffer == nullptr) {
        result.rc = SQLITE_NOMEM;
        return result;
    }
    result.values = ScopedArray<uint8_t>(buffer);
    result.count = count;
    result.rc = sqlite3_blob_read(frame.blob(blob), buffer, count, offset);
    return result;
}

int32_t sqliteBlobWriteHandler(SqliteBridge& bridge, int32_t owner, int32_t blob, const uint8_t* data, int32_t length,
                               int32_t offset)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return frame.rc();
    // A null array (length -1) is refused by SQLite's own range check.
    return sqlite3_blob_write(frame.blob(blob), data, length, offset);
}
