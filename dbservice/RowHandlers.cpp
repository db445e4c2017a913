// Handlers that step many rows into one reply: 281 (every column of up to
// maxRows rows) and 291/292 (one integer column). Both stay within the
// payload budget so a reply stays below the bridge's datagram limit.
#include "dbservice/OwnerFrame.h"
#include "dbservice/SqliteHandlers.h"

#include <cstring>
#include <new>

namespace {

// One cell of a row window. TEXT and BLOB cells own a copy of their bytes.
struct RowCell {
    int64_t bits = 0;
    ScopedArray<uint8_t> bytes;
    int32_t size = 0;
};

// The rows of one 281 request, row-major, with their type codes (SQLite's:
// 1 INTEGER, 2 FLOAT, 3 TEXT, 4 BLOB, 5 NULL). Cell sizes count towards the
// budget: INTEGER and FLOAT 8, TEXT its strlen, BLOB its bytes, NULL 1.
struct RowWindow {
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t integerCount = 0;
    int32_t floatCount = 0;
    int32_t otherCount = 0;
    int64_t payload = 0;
    std::vector<int32_t> types;
    std::vector<RowCell> cells;
};

// A copy of n bytes; an empty value still gets a (non-null) buffer, since a
// null one stands for a NULL cell.
ScopedArray<uint8_t> copyBytes(const void* data, size_t n)
{
    auto* copy = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
    if (copy == nullptr)
        throw std::bad_alloc();
    if (n != 0)
        std::memcpy(copy, data, n);
    return ScopedArray<uint8_t>(copy);
}

void storeColumnValue(sqlite3_stmt* statement, int column, RowWindow& window)
{
    RowCell cell;
    int type = sqlite3_column_type(statement, column);
    switch (type) {
    case SQLITE_INTEGER:
        cell.bits = sqlite3_column_int64(statement, column);
        cell.size = 8;
        ++window.integerCount;
        break;
    case SQLITE_FLOAT: {
        double value = sqlite3_column_double(statement, column);
        std::memcpy(&cell.bits, &value, sizeof value);
        cell.size = 8;
        ++window.floatCount;
        break;
    }
    case SQLITE_TEXT: {
        // The copy is cut at an embedded zero byte.
        const unsigned char* text = sqlite3_column_text(statement, column);
        if (text == nullptr)
            throw std::bad_alloc();
        size_t length = std::strlen(reinterpret_cast<const char*>(text));
        cell.bytes = copyBytes(text, length);
        cell.size = static_cast<int32_t>(length);
        ++window.otherCount;
        break;
    }
    case SQLITE_BLOB: {
        const void* blob = sqlite3_column_blob(statement, column);
        int bytes = sqlite3_column_bytes(statement, column);
        if (blob == nullptr && bytes > 0)
            throw std::bad_alloc();
        cell.bytes = copyBytes(blob, static_cast<size_t>(bytes));
        cell.size = bytes;
        ++window.otherCount;
        break;
    }
    default:
        type = SQLITE_NULL;
        cell.size = 1;
        ++window.otherCount;
        break;
    }
    window.payload += cell.size;
    window.types.push_back(type);
    window.cells.push_back(std::move(cell));
}

// Steps up to maxRows rows into the window. Returns 100 when maxRows rows
// were stored, else the step result that ended the loop (101 when the
// statement finished); kBudgetExceeded leaves the window empty.
int32_t fetchRowWindow(sqlite3_stmt* statement, int32_t maxRows, RowWindow& window)
{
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

void splitRowWindow(RowWindow& window, StepRowsResult& result)
{
    result.rows = window.rows;
    result.hasLists = true;
    result.types = std::move(window.types);
    result.integers.reserve(static_cast<size_t>(window.integerCount));
    result.floats.reserve(static_cast<size_t>(window.floatCount));
    result.others.reserve(static_cast<size_t>(window.otherCount));
    result.otherLengths.reserve(static_cast<size_t>(window.otherCount));
    for (size_t i = 0; i < result.types.size(); ++i) {
        RowCell& cell = window.cells[i];
        switch (result.types[i]) {
        case SQLITE_INTEGER:
            result.integers.push_back(cell.bits);
            break;
        case SQLITE_FLOAT:
            result.floats.push_back(cell.bits);
            break;
        case SQLITE_NULL:
            result.others.emplace_back();
            result.otherLengths.push_back(-1);
            break;
        default:
            result.others.push_back(std::move(cell.bytes));
            result.otherLengths.push_back(cell.size);
            break;
        }
    }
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

// 291 and 292: column 0 of up to maxRows rows, nullValue for NULL.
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
        values[result.count++] =
            sqlite3_column_type(statement, 0) == SQLITE_NULL ? nullValue : column(statement, 0);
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
