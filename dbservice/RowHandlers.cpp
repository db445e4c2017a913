// Handlers that step many rows into one reply: step rows (every column of up
// to maxRows rows) and step column int / int64 (one integer column). Both
// answer kBudgetExceeded, with no partial data, rather than carry more than
// kPayloadBudget bytes of values.
#include "OwnerFrame.h"
#include "SqliteHandlers.h"

#include <cstring>
#include <new>

namespace {

// Holds a connection's mutex across a run of SQLite calls on it. The
// connection mutex is recursive, so each call made inside only re-enters it
// instead of locking and unlocking it afresh. Without a mutex (SQLite built
// or configured single-threaded) it does nothing. Taken inside the owner's
// lock, as every call on the connection is.
class ConnectionMutexHold {
public:
    explicit ConnectionMutexHold(sqlite3* connection) : m_mutex(sqlite3_db_mutex(connection))
    {
        sqlite3_mutex_enter(m_mutex);
    }
    ~ConnectionMutexHold() { sqlite3_mutex_leave(m_mutex); }
    ConnectionMutexHold(const ConnectionMutexHold&) = delete;
    ConnectionMutexHold& operator=(const ConnectionMutexHold&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

// The rows of one step-rows request, split by type as they are stored, in cell
// order: type codes are SQLite's (1 INTEGER, 2 FLOAT, 3 TEXT, 4 BLOB,
// 5 NULL); TEXT, BLOB and NULL cells go into one arena in the reply's form.
// Cell sizes count towards the budget: INTEGER and FLOAT 8, TEXT its strlen,
// BLOB its bytes, NULL 1. Once the payload is past the budget the window is
// thrown away at the end of the row, so no more bytes are copied into it.
// Nothing in it points into SQLite's memory.
struct RowWindow {
    int32_t rows = 0;
    int32_t columns = 0;
    int64_t payload = 0;
    std::vector<int32_t> types;
    std::vector<int64_t> integers;
    std::vector<int64_t> floats;
    int32_t otherCount = 0;
    std::vector<uint8_t> otherCells;
};

// Counts an other cell's size towards the budget; false once past it.
bool countOtherCell(RowWindow& window, int64_t size)
{
    ++window.otherCount;
    window.payload += size;
    return window.payload <= kPayloadBudget;
}

void appendCellLength(RowWindow& window, int32_t length)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&length);
    window.otherCells.insert(window.otherCells.end(), bytes, bytes + sizeof length);
}

// A TEXT or BLOB cell: its byte count, then its bytes.
void appendBytesCell(RowWindow& window, const void* data, int32_t length)
{
    if (!countOtherCell(window, length))
        return;
    appendCellLength(window, length);
    const auto* bytes = static_cast<const uint8_t*>(data);
    window.otherCells.insert(window.otherCells.end(), bytes, bytes + length);
}

// A NULL cell goes out as a null array.
void appendNullCell(RowWindow& window)
{
    if (countOtherCell(window, 1))
        appendCellLength(window, -1);
}

// Type, INTEGER and FLOAT values are read from the column's value object
// without a call of their own into the connection; that is safe only while
// the connection mutex is held (fetchRowWindow holds it). TEXT and BLOB go
// through the column calls, which report a failed conversion or copy.
void storeColumnValue(sqlite3_stmt* statement, int column, RowWindow& window)
{
    sqlite3_value* cell = sqlite3_column_value(statement, column);
    int type = sqlite3_value_type(cell);
    switch (type) {
    case SQLITE_INTEGER:
        window.integers.push_back(sqlite3_value_int64(cell));
        window.payload += 8;
        break;
    case SQLITE_FLOAT: {
        double value = sqlite3_value_double(cell);
        int64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        window.floats.push_back(bits);
        window.payload += 8;
        break;
    }
    case SQLITE_TEXT: {
        // The copy is cut at an embedded zero byte.
        const unsigned char* text = sqlite3_column_text(statement, column);
        if (text == nullptr)
            throw std::bad_alloc();
        appendBytesCell(window, text, static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text))));
        break;
    }
    case SQLITE_BLOB: {
        const void* blob = sqlite3_column_blob(statement, column);
        int bytes = sqlite3_column_bytes(statement, column);
        if (blob == nullptr && bytes > 0)
            throw std::bad_alloc();
        appendBytesCell(window, blob, bytes);
        break;
    }
    default:
        type = SQLITE_NULL;
        appendNullCell(window);
        break;
    }
    window.types.push_back(type);
}

// Steps up to maxRows rows into the window. Returns 100 when maxRows rows
// were stored, else the step result that ended the loop (101 when the
// statement finished); kBudgetExceeded leaves the window empty.
int32_t fetchRowWindow(sqlite3_stmt* statement, int32_t maxRows, RowWindow& window)
{
    ConnectionMutexHold hold(sqlite3_db_handle(statement));
    while (window.rows < maxRows) {
        int rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW)
            return rc;
        for (int column = 0; column < window.columns; ++column)
            storeColumnValue(statement, column, window);
        ++window.rows;
        if (window.payload > kPayloadBudget) {
            window = RowWindow();
            return kBudgetExceeded;
        }
    }
    return SQLITE_ROW;
}

// The window's lists were split by type as the cells were stored; they move
// into the reply as they are.
void splitRowWindow(RowWindow& window, StepRowsResult& result)
{
    result.rows = window.rows;
    result.hasLists = true;
    result.types = std::move(window.types);
    result.integers = std::move(window.integers);
    result.floats = std::move(window.floats);
    result.otherCount = window.otherCount;
    result.otherCells = std::move(window.otherCells);
}

void stepRowsLocked(sqlite3_stmt* statement, int32_t maxRows, uint8_t withNames, StepRowsResult& result)
{
    int columns = sqlite3_column_count(statement);
    if (columns < 1)
        return;
    if (withNames != 0) {
        result.hasNames = true;
        for (int column = 0; column < columns; ++column) {
            bool failed = false;
            result.names.push_back(copyText(sqlite3_column_name(statement, column), &failed));
            if (failed || !result.names.back())
                throw std::bad_alloc();
        }
    }
    if (maxRows < 1)
        return;
    RowWindow window;
    window.columns = columns;
    result.rc = fetchRowWindow(statement, maxRows, window);
    if (result.rc == kBudgetExceeded) {
        result.hasNames = false;
        result.names.clear();
        return;
    }
    splitRowWindow(window, result);
}

template <typename Value>
constexpr uint64_t valueListLimit()
{
    // The first byte size past the budget, counted as the JVM's int would be.
    return static_cast<uint64_t>(kPayloadBudget) + sizeof(Value);
}

// Step column int and int64: column 0 of up to maxRows rows, nullValue for NULL.
template <typename Value, typename Column>
CodeAndList<Value> stepColumn(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t maxRows, Value nullValue,
                              Column column)
{
    CodeAndList<Value> result;
    OwnerFrame frame(bridge, owner);
    if ((result.rc = frame.rc()) != 0)
        return result;
    sqlite3_stmt* statement = frame.statement(stmt);
    result.count = -1;
    if (sqlite3_column_count(statement) != 1) {
        result.rc = SQLITE_ERROR;
        return result;
    }
    // Taken as unsigned, so a negative maxRows is over the budget too; the
    // product is 64-bit and cannot wrap.
    uint64_t bytes = static_cast<uint64_t>(static_cast<uint32_t>(maxRows)) * sizeof(Value);
    if (bytes >= valueListLimit<Value>()) {
        result.rc = kBudgetExceeded;
        return result;
    }
    auto* values = static_cast<Value*>(std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes)));
    if (values == nullptr) {
        result.rc = SQLITE_NOMEM;
        return result;
    }
    result.values = ScopedArray<Value>(values);
    result.count = 0;
    while (result.count < maxRows) {
        int rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) {
            result.rc = rc;
            return result;
        }
        values[result.count++] = sqlite3_column_type(statement, 0) == SQLITE_NULL ? nullValue : column(statement, 0);
    }
    if (maxRows > 0)
        result.rc = SQLITE_ROW;
    return result;
}

} // namespace

StepRowsResult sqliteStepRowsHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t maxRows,
                                     uint8_t withNames)
{
    StepRowsResult result;
    OwnerFrame frame(bridge, owner);
    if ((result.rc = frame.rc()) != 0)
        return result;
    try {
        stepRowsLocked(frame.statement(stmt), maxRows, withNames, result);
    } catch (const std::bad_alloc&) {
        result = StepRowsResult();
        result.rc = SQLITE_NOMEM;
    }
    return result;
}

CodeAndList<int32_t> sqliteStepColumnIntHandler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t maxRows,
                                                int32_t nullValue)
{
    return stepColumn<int32_t>(bridge, owner, stmt, maxRows, nullValue, sqlite3_column_int);
}

CodeAndList<int64_t> sqliteStepColumnInt64Handler(SqliteBridge& bridge, int32_t owner, int32_t stmt, int32_t maxRows,
                                                  int64_t nullValue)
{
    return stepColumn<int64_t>(bridge, owner, stmt, maxRows, nullValue, sqlite3_column_int64);
}
