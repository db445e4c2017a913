// Handlers of the statement requests: prepare, step, finalize, reset, the
// binds, column and parameter queries, and clear-and-reset.
#include "OwnerFrame.h"
#include "SqliteHandlers.h"

#include "util/Log.h"

namespace {

// The frame of the requests that make one SQLite call on a statement: a stale
// statement reaches SQLite as null, which SQLite answers itself (21 for step
// and the binds, 0 for reset and the counts).
template <typename Call>
int32_t onStatement(SqliteBridge& bridge, int32_t owner, int32_t stmt, Call call)
{
    // The frame lives until the return, so the SQLite call runs while the owner is locked.
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return frame.rc();
    return call(frame.statement(stmt));
}

// SQLite reads a negative byte count as "up to the terminator", and the
// request's bytes have none; a null array has count -1 and binds NULL.
int byteCount(const uint8_t* data, int32_t length)
{
    return data == nullptr || length < 0 ? 0 : length;
}

} // namespace

// Compiles the first statement of the text and stores it under a new handle. The tail pointer is
// passed as null, so for "SELECT 1; SELECT 2" the second statement is dropped without an error.
CodeAndInt sqlitePrepareHandler(SqliteBridge& bridge, int32_t owner, int32_t db, const uint8_t* sql, int32_t length)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    CodeAndInt result;
    sqlite3_stmt* statement = nullptr;
    // A stale database handle arrives as null, which SQLite answers with 21 (SQLITE_MISUSE).
    result.rc = sqlite3_prepare_v2(frame.database(db), reinterpret_cast<const char*>(sql), byteCount(sql, length),
                                   &statement, nullptr);
    if (result.rc != SQLITE_OK)
        return result;
    if (statement == nullptr) {
        // Only white space or comments: nothing to store.
        result.value = kNoStatementHandle;
        return result;
    }
    // On failure the table has stored nothing and the statement still belongs to this handler, so
    // it is finalized here; otherwise it would leak and keep its connection from closing.
    if (!bridge.getStatementTable()->createHandle(owner, statement, &result.value)) {
        sqlite3_finalize(statement);
        return {SQLITE_NOMEM, 0};
    }
    return result;
}

// SQLite's code goes back untranslated: 100 for a row, 101 when the statement is done, anything
// else an error.
int32_t sqliteStepHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt)
{
    return onStatement(bridge, owner, stmt, [](sqlite3_stmt* s) { return sqlite3_step(s); });
}

// Destroys the statement and frees its handle. The code returned is the error of the statement's
// last step, if that failed; the statement is gone even then.
int32_t sqliteFinalizeHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt)
{
    // Locking an owner creates its mutex when there is none, so a finalize that comes after the
    // owner's release must stop here or it would bring the owner back into the map.
    if (!bridge.hasOwner(owner))
        return SQLITE_OK;
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return frame.rc();
    // The handle leaves the table before the statement is destroyed, so no later lookup can find a
    // dead pointer. A second finalize of the same handle takes null, which SQLite accepts as a
    // no-op with code 0.
    return sqlite3_finalize(bridge.getStatementTable()->takeHandle(owner, stmt));
}

// Answers the error of the last failed step again, although the statement has been reset. Bindings
// are kept.
int32_t sqliteResetHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt)
{
    return onStatement(bridge, owner, stmt, [](sqlite3_stmt* s) { return sqlite3_reset(s); });
}

CodeAndInt sqliteColumnCountHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    return {SQLITE_OK, sqlite3_column_count(frame.statement(stmt))};
}

// Parameter indexes start at 1 in this and the other binds; one out of range gives 25
// (SQLITE_RANGE). A statement that has been stepped must be reset before it is bound again, or
// SQLite answers 21.
int32_t sqliteBindNullHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index)
{
    return onStatement(bridge, owner, stmt, [&](sqlite3_stmt* s) { return sqlite3_bind_null(s, index); });
}

int32_t sqliteBindIntHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, int32_t value)
{
    return onStatement(bridge, owner, stmt, [&](sqlite3_stmt* s) { return sqlite3_bind_int(s, index, value); });
}

int32_t sqliteBindInt64Handler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, int64_t value)
{
    return onStatement(bridge, owner, stmt, [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, index, value); });
}

int32_t sqliteBindDoubleHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, double value)
{
    return onStatement(bridge, owner, stmt, [&](sqlite3_stmt* s) { return sqlite3_bind_double(s, index, value); });
}

// Reserves size zero bytes, to be filled later through a blob handle; SQLite treats a negative
// size as 0.
int32_t sqliteBindZeroBlobHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, int32_t size)
{
    return onStatement(bridge, owner, stmt, [&](sqlite3_stmt* s) { return sqlite3_bind_zeroblob(s, index, size); });
}

int32_t sqliteBindBlobHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, const uint8_t* data,
                              int32_t length)
{
    return onStatement(bridge, owner, stmt, [&](sqlite3_stmt* s) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the request's
        // buffer need not outlive it. A non-null array of length 0 binds an empty blob, not NULL.
        return sqlite3_bind_blob(s, index, data, byteCount(data, length), SQLITE_TRANSIENT);
    });
}

int32_t sqliteBindTextHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, const uint8_t* text,
                              int32_t length)
{
    return onStatement(bridge, owner, stmt, [&](sqlite3_stmt* s) {
        // The length counts UTF-8 bytes, not characters: "é" is 2. The text is copied, as for a
        // blob.
        return sqlite3_bind_text(s, index, reinterpret_cast<const char*>(text), byteCount(text, length),
                                 SQLITE_TRANSIENT);
    });
}

CodeAndText sqliteColumnNameHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t column)
{
    CodeAndText result;
    OwnerFrame frame(bridge, owner);
    if ((result.rc = frame.rc()) != 0)
        return result;
    sqlite3_stmt* statement = frame.statement(stmt);
    // Unlike the count queries, sqlite3_column_name does not accept a null statement, so a stale
    // handle has to be stopped here.
    if (statement == nullptr) {
        logPrint(2, "sqliteColumnNameHandler: null statement pointer due to stale handle.");
        result.rc = SQLITE_ERROR;
        return result;
    }
    bool failed = false;
    // SQLite owns the name and may free it at the next call for the same column or at finalize, so
    // it is copied while the owner is still locked.
    result.text = copyText(sqlite3_column_name(statement, column), &failed);
    if (failed)
        result.rc = SQLITE_NOMEM;
    return result;
}

// The name includes its prefix, as in ":id". The value is 0 for an unknown name or a stale
// statement, still with code 0.
CodeAndInt sqliteBindParameterIndexHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, const char* name)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    return {SQLITE_OK, sqlite3_bind_parameter_index(frame.statement(stmt), name)};
}

// This is the largest parameter index, not the number of distinct parameters: a statement whose
// only parameter is ?5 gives 5.
CodeAndInt sqliteBindParameterCountHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return {frame.rc(), 0};
    return {SQLITE_OK, sqlite3_bind_parameter_count(frame.statement(stmt))};
}

CodeAndText sqliteBindParameterNameHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index)
{
    CodeAndText result;
    OwnerFrame frame(bridge, owner);
    if ((result.rc = frame.rc()) != 0)
        return result;
    bool failed = false;
    // SQLite has no name for a plain "?", an index out of range or a stale statement. None of
    // these is an error here; only a failed copy changes the code.
    result.text = copyText(sqlite3_bind_parameter_name(frame.statement(stmt), index), &failed);
    if (failed)
        result.rc = SQLITE_NOMEM;
    return result;
}

int32_t sqliteClearAndResetHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt)
{
    OwnerFrame frame(bridge, owner);
    if (frame.rc() != 0)
        return frame.rc();
    sqlite3_stmt* statement = frame.statement(stmt);
    if (statement == nullptr) {
        logPrint(2, "sqliteClearAndResetHandler: null statement pointer due to stale handle.");
        return SQLITE_ERROR;
    }
    // The bindings are cleared only when the reset answers 0. If the last step failed with 2067 (a
    // unique constraint), the reset repeats 2067: the statement is ready to run again, but its old
    // values stay bound and the caller receives 2067.
    int rc = sqlite3_reset(statement);
    if (rc == SQLITE_OK)
        rc = sqlite3_clear_bindings(statement);
    return rc;
}
