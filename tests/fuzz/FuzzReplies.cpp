#include "FuzzReplies.h"

#include <optional>
#include <vector>

namespace {

// The service's own result codes the checks refer to.
constexpr int32_t kNoMemory = 7;
constexpr int32_t kRow = 100;
constexpr int32_t kBudgetExceeded = 65536;
constexpr int32_t kAllStatusCount = 15;
constexpr int32_t kAllStatusConstant = 64;
constexpr int32_t kDbStatusCount = 4;

// A cell's type code in a row window.
enum CellType : int32_t { kInteger = 1, kFloat = 2, kText = 3, kBlob = 4, kNull = 5 };

int32_t int32At(std::span<const uint8_t> bytes, size_t offset)
{
    uint8_t b[4] = {};
    for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i)
        b[i] = bytes[offset + i];
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// Reads a reply; a read past its end marks the reply malformed.
class ReplyCursor {
public:
    explicit ReplyCursor(std::span<const uint8_t> reply) : m_reply(reply) {}

    bool failed() const { return !m_problem.empty(); }
    const std::string& problem() const { return m_problem; }
    bool atEnd() const { return m_position == m_reply.size(); }
    size_t position() const { return m_position; }

    void fail(const std::string& problem)
    {
        if (m_problem.empty())
            m_problem = problem + " (at byte " + std::to_string(m_position) + " of " +
                        std::to_string(m_reply.size()) + ")";
    }

    bool skip(uint64_t n)
    {
        if (failed() || n > m_reply.size() - m_position) {
            fail("reply too short");
            return false;
        }
        m_position += static_cast<size_t>(n);
        return true;
    }

    int32_t int32()
    {
        size_t at = m_position;
        return skip(4) ? int32At(m_reply, at) : 0;
    }

    void string()
    {
        if (!skip(1))
            return;
        uint8_t width = m_reply[m_position - 1];
        if (width == 0)
            return;
        if (width != 1)
            fail("reply string of width " + std::to_string(width));
        int32_t length = int32();
        if (length < 0)
            fail("reply string of length " + std::to_string(length));
        else
            skip(static_cast<uint64_t>(length));
    }

    // An array's count (-1 for null: nullopt) after skipping its elements.
    std::optional<int32_t> array(size_t elementSize)
    {
        int32_t count = int32();
        if (count < 0) {
            if (count != -1)
                fail("null list written as " + std::to_string(count));
            return std::nullopt;
        }
        skip(static_cast<uint64_t>(count) * elementSize);
        return count;
    }

    std::vector<int32_t> ints(int32_t count)
    {
        std::vector<int32_t> values;
        for (int32_t i = 0; i < count && !failed(); ++i)
            values.push_back(int32());
        return values;
    }

private:
    std::span<const uint8_t> m_reply;
    size_t m_position = 0;
    std::string m_problem;
};

// 281: rc, rows, names, cell types, INTEGER values, other cells, FLOAT values.
void checkStepRows(ReplyCursor& cursor, int32_t rc, int32_t maxRows)
{
    int32_t rows = cursor.int32();
    int32_t nameCount = cursor.int32();
    for (int32_t i = 0; i < nameCount && !cursor.failed(); ++i)
        cursor.string();
    int32_t typeCount = cursor.int32();
    std::vector<int32_t> types = cursor.ints(typeCount);
    std::optional<int32_t> integers = cursor.array(8);
    int32_t otherCount = cursor.int32();
    int32_t nullCells = 0;
    for (int32_t i = 0; i < otherCount && !cursor.failed(); ++i)
        if (!cursor.array(1))
            ++nullCells;
    std::optional<int32_t> floats = cursor.array(8);
    if (cursor.failed())
        return;

    bool lists = typeCount >= 0;
    if (integers.has_value() != lists || (otherCount >= 0) != lists || floats.has_value() != lists)
        return cursor.fail("row lists neither all present nor all null");
    if (rows < 0 || (maxRows >= 0 && rows > maxRows))
        return cursor.fail(std::to_string(rows) + " rows for at most " + std::to_string(maxRows));
    if (rc == kRow && rows != maxRows)
        return cursor.fail("rc 100 with " + std::to_string(rows) + " of " + std::to_string(maxRows) + " rows");
    if (rc == kBudgetExceeded && (lists || nameCount >= 0 || rows != 0))
        return cursor.fail("budget answer with data");
    if (!lists)
        return;
    int32_t counted[6] = {};
    for (int32_t type : types) {
        if (type < kInteger || type > kNull)
            return cursor.fail("cell type " + std::to_string(type));
        ++counted[type];
    }
    if (counted[kInteger] != *integers || counted[kFloat] != *floats ||
        counted[kText] + counted[kBlob] + counted[kNull] != otherCount || counted[kNull] != nullCells)
        return cursor.fail("cell types do not match the cell lists");
    if (nameCount > 0 && typeCount != rows * nameCount)
        return cursor.fail(std::to_string(typeCount) + " cells for " + std::to_string(rows) + " rows of " +
                           std::to_string(nameCount) + " columns");
}

void checkBody(int type, std::span<const uint8_t> request, ReplyCursor& cursor)
{
    int32_t rc = cursor.int32();
    switch (type) {
    case 256: case 257: case 259: case 264: case 267: case 276: case 277: case 283: case 285:
        cursor.int32();
        break;
    case 263: case 265: case 275: case 278:
        cursor.string();
        if (type == 265 && rc != 0)
            cursor.fail("version answered rc " + std::to_string(rc));
        break;
    case 266: case 293:
        cursor.skip(8);
        break;
    case 279:
        cursor.int32();
        cursor.int32();
        break;
    case 281:
        checkStepRows(cursor, rc, int32At(request, 8));
        break;
    case 282: {
        int32_t count = cursor.int32();
        std::vector<int32_t> values = cursor.ints(count);
        bool whole = count == kAllStatusCount && values.size() == kAllStatusCount &&
                     values[kAllStatusCount - 1] == kAllStatusConstant;
        if (count == -1 ? rc != kNoMemory : !whole)
            cursor.fail("status list of " + std::to_string(count) + " values");
        break;
    }
    case 286: {
        // Every byte asked for comes back, whatever rc is.
        int32_t asked = int32At(request, 8);
        std::optional<int32_t> count = cursor.array(1);
        if (asked >= 0 && rc != kNoMemory && count != asked)
            cursor.fail("blob read of " + std::to_string(asked) + " bytes answered " +
                        std::to_string(count.value_or(-1)));
        break;
    }
    case 290: {
        std::optional<int32_t> count = cursor.array(4);
        if (count && *count != kDbStatusCount)
            cursor.fail("connection status of " + std::to_string(*count) + " values");
        break;
    }
    case 291: case 292: {
        int32_t maxRows = int32At(request, 8);
        std::optional<int32_t> count = cursor.array(type == 291 ? 4 : 8);
        if (count && (*count > maxRows || (rc == kRow && *count != maxRows)))
            cursor.fail(std::to_string(*count) + " values for at most " + std::to_string(maxRows));
        if (count && rc == kBudgetExceeded)
            cursor.fail("budget answer with values");
        break;
    }
    case 294:
        if (rc != 0)
            cursor.fail("release answered rc " + std::to_string(rc));
        break;
    default: // rc only
        break;
    }
}

} // namespace

std::string checkReply(int type, std::span<const uint8_t> request, std::span<const uint8_t> reply)
{
    if (type < 256 || type > 294)
        return reply.empty() ? std::string() : "a reply to an unknown type";
    ReplyCursor cursor(reply);
    checkBody(type, request, cursor);
    if (!cursor.failed() && !cursor.atEnd())
        cursor.fail("bytes left over");
    return cursor.problem();
}
