// The request handlers of the database service, one per request type. The
// request switch reads each request's arguments, calls its handler and
// writes the handler's result as the reply.
//
// Every handler with an owner follows one frame: lock the owner, resolve its
// handles in the tables (a stale or foreign handle resolves to null), call
// SQLite, unlock. Result codes are SQLite's (extended codes are on for every
// connection) plus kBudgetExceeded.
#pragma once

#include "ScopedHolders.h"
#include "bridge/BridgeDatagram.h"
#include "dbservice/SqliteBridge.h"

#include <cstdint>
#include <vector>

// The service's own code: the reply would carry more than kPayloadBudget
// bytes of row data or values.
inline constexpr int32_t kBudgetExceeded = 65536;
// The bytes of row data or values one reply may carry: the bridge's datagram
// limit less kReplyFraming for what surrounds them. The budget counts cell
// values only (INTEGER and FLOAT 8, TEXT and BLOB their bytes, NULL 1), not
// the type codes and lengths written beside them. The JVM sizes its requests
// by it: it is part of the protocol and never changes.
inline constexpr int64_t kReplyFraming = 1024;
inline constexpr int64_t kPayloadBudget = static_cast<int64_t>(kMaxDatagramPayload) - kReplyFraming;
static_assert(kPayloadBudget == 1047552, "the JVM's row budget");

// What a prepare answers for a statement text that holds no statement
// (white space or a comment): SQLite's success code and this handle, which no
// table ever hands out (its index is reserved), so the JVM cannot take it
// for a stored statement.
inline constexpr int32_t kNoStatementHandle = -1;

struct CodeAndInt {
    int32_t rc = 0;
    int32_t value = 0;
};

struct CodeAndLong {
    int32_t rc = 0;
    int64_t value = 0;
};

struct CodeAndText {
    int32_t rc = 0;
    ScopedArray<char> text;
};

struct StatusCounters {
    int32_t rc = 0;
    int32_t current = 0;
    int32_t highwater = 0;
};

// A counted list for a reply; a null list goes out as count -1.
template <typename T>
struct CodeAndList {
    int32_t rc = 0;
    int32_t count = 0;
    ScopedArray<T> values;
};

// The reply of step rows in memory: the window split by type, in cell order.
struct StepRowsResult {
    int32_t rc = 0;
    int32_t rows = 0;
    bool hasNames = false;
    std::vector<ScopedArray<char>> names;
    // Types, integers, other cells and floats are all present or all null.
    bool hasLists = false;
    std::vector<int32_t> types;
    std::vector<int64_t> integers;
    // The TEXT, BLOB and NULL cells, one after another as the reply carries
    // them: an int byte count (-1 for a NULL cell), then that many bytes.
    int32_t otherCount = 0;
    std::vector<uint8_t> otherCells;
    // Raw bit patterns of the FLOAT cells.
    std::vector<int64_t> floats;
};

// Connections and statements (Open to ClearAndReset).
// keyed: the open takes a key from the registry (its connection keeps a
// private cache, as does every read-only one).
CodeAndInt openDatabase(SqliteBridge& bridge, int32_t owner, const char* path, uint8_t create, uint8_t readOnly,
                        bool keyed);
CodeAndInt sqliteOpenHandler(SqliteBridge& bridge, int32_t owner, const char* path, uint8_t create, uint8_t readOnly);
CodeAndInt sqliteOpenWithKeyHandler(SqliteBridge& bridge, int32_t owner, const char* path, uint8_t create,
                                    uint8_t readOnly, int32_t dataOffset, ScopedArray<uint8_t> key, int32_t keyLength);
int32_t sqliteCloseHandler(SqliteBridge& bridge, int32_t owner, int32_t db);
CodeAndInt sqlitePrepareHandler(SqliteBridge& bridge, int32_t owner, int32_t db, const uint8_t* sql, int32_t length);
int32_t sqliteStepHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt);
int32_t sqliteFinalizeHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt);
int32_t sqliteResetHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt);
CodeAndText sqliteErrMsgHandler(SqliteBridge& bridge, int32_t owner, int32_t db);
CodeAndInt sqliteColumnCountHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt);
CodeAndText sqliteLibVersionHandler();
CodeAndLong sqliteLastInsertRowIdHandler(SqliteBridge& bridge, int32_t owner, int32_t db);
CodeAndInt sqliteChangesHandler(SqliteBridge& bridge, int32_t owner, int32_t db);
int32_t sqliteBindNullHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index);
int32_t sqliteBindIntHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, int32_t value);
int32_t sqliteBindInt64Handler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, int64_t value);
int32_t sqliteBindDoubleHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, double value);
int32_t sqliteBindZeroBlobHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, int32_t size);
int32_t sqliteBindBlobHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, const uint8_t* data,
                              int32_t length);
int32_t sqliteBindTextHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index, const uint8_t* text,
                              int32_t length);
CodeAndText sqliteColumnNameHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t column);
CodeAndInt sqliteBindParameterIndexHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, const char* name);
CodeAndInt sqliteBindParameterCountHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt);
CodeAndText sqliteBindParameterNameHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t index);
StatusCounters sqliteStatusHandler(int32_t operation, int32_t resetFlag);
int32_t sqliteClearAndResetHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt);

// Rows, blobs, batches, status and owners (StepRows to ReleaseOwners).
StepRowsResult sqliteStepRowsHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t maxRows,
                                     uint8_t withNames);
CodeAndList<int32_t> sqliteAllStatusHandler(SqliteBridge& bridge);
CodeAndInt sqliteBlobOpenHandler(SqliteBridge& bridge, int32_t owner, int32_t db, const char* database,
                                 const char* table, const char* column, int64_t rowid, int32_t flags);
int32_t sqliteBlobCloseHandler(SqliteBridge& bridge, int32_t owner, int32_t blob);
CodeAndInt sqliteBlobBytesHandler(SqliteBridge& bridge, int32_t owner, int32_t blob);
CodeAndList<uint8_t> sqliteBlobReadHandler(SqliteBridge& bridge, int32_t owner, int32_t blob, int32_t count,
                                           int32_t offset);
int32_t sqliteBlobWriteHandler(SqliteBridge& bridge, int32_t owner, int32_t blob, const uint8_t* data, int32_t length,
                               int32_t offset);
int32_t sqliteExecHandler(SqliteBridge& bridge, int32_t owner, int32_t db, const uint8_t* sql, int32_t length);
int32_t sqliteAttachHandler(SqliteBridge& bridge, int32_t owner, int32_t db, const char* path, const char* schema,
                            int32_t dataOffset, ScopedArray<uint8_t> key, int32_t keyLength);
CodeAndList<int32_t> sqliteDbStatusHandler(SqliteBridge& bridge, int32_t owner, int32_t db);
CodeAndList<int32_t> sqliteStepColumnIntHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t maxRows,
                                                int32_t nullValue);
CodeAndList<int64_t> sqliteStepColumnInt64Handler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t maxRows,
                                                  int64_t nullValue);

// One batch of values for a batch insert; a list's count is negative when it is null.
struct BatchValues {
    const int32_t* types = nullptr;
    int32_t typeCount = 0;
    const int64_t* integers = nullptr;
    int32_t integerCount = 0;
    uint8_t* const* arrays = nullptr;
    const int32_t* arrayLengths = nullptr;
    int32_t arrayCount = 0;
    const int64_t* doubles = nullptr;
    int32_t doubleCount = 0;
};
CodeAndLong sqliteBatchInsertHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, const BatchValues& values);
int32_t sqliteReleaseOwnersHandler(SqliteBridge& bridge, const int32_t* owners, int32_t count);
