/*
 * Reads a reply field by field in the layout its request type calls for and turns the first
 * departure into a message. Control runs from checkReply through checkBody, which takes the result
 * code and the fields of the type, to checkStepRows for a row window. They share one ReplyCursor
 * that carries the position and the first problem, so reads must follow the reply's order exactly.
 * Some checks also need an argument of the request, taken from byte 8, behind its two leading
 * ints.
 */
#include "FuzzReplies.h"

#include "dbservice/RequestTypes.h"
#include "jvmpeer/PeerDataList.h"

#include <optional>
#include <vector>

namespace {

using jvmpeer::Bytes;
using jvmpeer::PeerDecoder;

// The service's own result codes the checks refer to.
constexpr int32_t kNoMemory = 7;
// Goes with a full window: under this code the checks demand as many rows or values as the request
// asked for.
constexpr int32_t kRow = 100;
constexpr int32_t kBudgetExceeded = 65536;
constexpr int32_t kAllStatusCount = 15;
// Expected in the last slot of the status list, index 14.
constexpr int32_t kAllStatusConstant = 64;
constexpr int32_t kDbStatusCount = 4;

// A cell's type code in a row window.
enum CellType : int32_t { kInteger = 1, kFloat = 2, kText = 3, kBlob = 4, kNull = 5 };

// The request's int at byte `offset`; zero where the request is shorter.
int32_t requestInt32(std::span<const uint8_t> request, size_t offset)
{
    PeerDecoder decoder(Bytes(request.begin(), request.end()));
    decoder.skip(offset);
    return decoder.int32();
}

// Reads a reply with the simulated JVM's decoder and keeps the first thing
// wrong with it; a read past its end makes it "too short". Once something is
// wrong, reads yield zeros and the checks stop early.
class ReplyCursor {
public:
    explicit ReplyCursor(std::span<const uint8_t> reply) : m_decoder(Bytes(reply.begin(), reply.end())) { }

    // Two sources count: a problem noted by fail() and an overrun noted by the decoder itself,
    // which no read has to report.
    bool failed() const { return !m_problem.empty() || m_decoder.overrun(); }
    std::string problem() const
    {
        if (m_problem.empty() && m_decoder.overrun())
            return "reply too short";
        return m_problem;
    }
    bool atEnd() const { return m_decoder.atEnd(); }

    void fail(const std::string& problem)
    {
        // Keeps the first problem; later calls, and calls after an overrun, change nothing.
        // Position plus remaining is the reply's size, so a problem at byte 12 with 4 left ends in
        // "(at byte 12 of 16)".
        if (!failed())
            m_problem = problem + " (at byte " + std::to_string(m_decoder.position()) + " of " +
                        std::to_string(m_decoder.position() + m_decoder.remaining()) + ")";
    }

    void skip(size_t n)
    {
        if (!failed())
            m_decoder.skip(n);
    }

    int32_t int32() { return failed() ? 0 : m_decoder.int32(); }

    // Replies carry 8-bit strings only (width 1, laid out as a byte array) or null.
    void string()
    {
        if (failed())
            return;
        uint8_t width = m_decoder.byte();
        // Width 0 is a null string with no length behind it; the second test catches a reply that
        // ended before the width byte.
        if (width == 0 || failed())
            return;
        if (width != 1)
            return fail("reply string of width " + std::to_string(width));
        // No array and no overrun is taken as a negative length; an overrun is left for problem()
        // to word.
        if (!m_decoder.byteArray() && !m_decoder.overrun())
            fail("reply string of negative length");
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
        // Widened before multiplying, since a large count times 8 would not fit an int32_t.
        skip(static_cast<size_t>(count) * elementSize);
        return count;
    }

    std::vector<int32_t> ints(int32_t count)
    {
        std::vector<int32_t> values;
        // The failure test ends the loop at the first overrun, so a huge count in a short reply
        // cannot fill memory. A count of -1 gives an empty vector.
        for (int32_t i = 0; i < count && !failed(); ++i)
            values.push_back(int32());
        return values;
    }

private:
    PeerDecoder m_decoder;
    std::string m_problem;
};

// StepRows: rc, rows, names, cell types, INTEGER values, other cells, FLOAT values.
void checkStepRows(ReplyCursor& cursor, int32_t rc, int32_t maxRows)
{
    // checkBody has already taken rc, so the cursor stands at the row count.
    int32_t rows = cursor.int32();
    int32_t nameCount = cursor.int32();
    for (int32_t i = 0; i < nameCount && !cursor.failed(); ++i)
        cursor.string();
    int32_t typeCount = cursor.int32();
    std::vector<int32_t> types = cursor.ints(typeCount);
    std::optional<int32_t> integers = cursor.array(8);
    // TEXT, BLOB and null cells share this list of byte arrays; a null cell is a count of -1 and
    // is tallied for the comparison with the type codes.
    int32_t otherCount = cursor.int32();
    int32_t nullCells = 0;
    for (int32_t i = 0; i < otherCount && !cursor.failed(); ++i)
        if (!cursor.array(1))
            ++nullCells;
    std::optional<int32_t> floats = cursor.array(8);
    if (cursor.failed())
        return;

    // The type list decides for the other three: all four are present, possibly empty, or all four
    // are null.
    bool lists = typeCount >= 0;
    if (integers.has_value() != lists || (otherCount >= 0) != lists || floats.has_value() != lists)
        return cursor.fail("row lists neither all present nor all null");
    // A negative limit in the request sets no upper bound here.
    if (rows < 0 || (maxRows >= 0 && rows > maxRows))
        return cursor.fail(std::to_string(rows) + " rows for at most " + std::to_string(maxRows));
    if (rc == kRow && rows != maxRows)
        return cursor.fail("rc 100 with " + std::to_string(rows) + " of " + std::to_string(maxRows) + " rows");
    if (rc == kBudgetExceeded && (lists || nameCount >= 0 || rows != 0))
        return cursor.fail("budget answer with data");
    if (!lists)
        return;
    // Indexed by type code, 1 to 5, so slot 0 stays unused.
    int32_t counted[6] = {};
    for (int32_t type : types) {
        if (type < kInteger || type > kNull)
            return cursor.fail("cell type " + std::to_string(type));
        ++counted[type];
    }
    // Types 1, 3, 5, 3, for example, need one INTEGER value, no FLOAT value and three other cells,
    // one of them null.
    if (counted[kInteger] != *integers || counted[kFloat] != *floats ||
        counted[kText] + counted[kBlob] + counted[kNull] != otherCount || counted[kNull] != nullCells)
        return cursor.fail("cell types do not match the cell lists");
    // Without names the column count is unknown and the product cannot be checked. With them, 2
    // rows of 4 columns need 8 types.
    if (nameCount > 0 && typeCount != rows * nameCount)
        return cursor.fail(std::to_string(typeCount) + " cells for " + std::to_string(rows) + " rows of " +
                           std::to_string(nameCount) + " columns");
}

void checkBody(int type, std::span<const uint8_t> request, ReplyCursor& cursor)
{
    int32_t rc = cursor.int32();
    switch (static_cast<DbRequest>(type)) {
    case DbRequest::Open:
    case DbRequest::OpenWithKey:
    case DbRequest::Prepare:
    case DbRequest::ColumnCount:
    case DbRequest::Changes:
    case DbRequest::BindParameterIndex:
    case DbRequest::BindParameterCount:
    case DbRequest::BlobOpen:
    case DbRequest::BlobBytes:
        cursor.int32();
        break;
    case DbRequest::ErrMsg:
    case DbRequest::LibVersion:
    case DbRequest::ColumnName:
    case DbRequest::BindParameterName:
        cursor.string();
        if (type == requestCode(DbRequest::LibVersion) && rc != 0)
            cursor.fail("version answered rc " + std::to_string(rc));
        break;
    case DbRequest::LastInsertRowId:
    case DbRequest::BatchInsert:
        cursor.skip(8);
        break;
    case DbRequest::Status:
        cursor.int32();
        cursor.int32();
        break;
    case DbRequest::StepRows:
        checkStepRows(cursor, rc, requestInt32(request, 8));
        break;
    case DbRequest::AllStatus: {
        int32_t count = cursor.int32();
        std::vector<int32_t> values = cursor.ints(count);
        bool whole = count == kAllStatusCount && values.size() == kAllStatusCount &&
                     values[kAllStatusCount - 1] == kAllStatusConstant;
        // A null list passes only with the out-of-memory code; any other answer must be whole,
        // whatever rc is.
        if (count == -1 ? rc != kNoMemory : !whole)
            cursor.fail("status list of " + std::to_string(count) + " values");
        break;
    }
    case DbRequest::BlobRead: {
        // Every byte asked for comes back, whatever rc is.
        int32_t asked = requestInt32(request, 8);
        std::optional<int32_t> count = cursor.array(1);
        // A null list compares unequal to every number, so it fails here too, unless memory ran
        // out or the request asked for a negative size.
        if (asked >= 0 && rc != kNoMemory && count != asked)
            cursor.fail("blob read of " + std::to_string(asked) + " bytes answered " +
                        std::to_string(count.value_or(-1)));
        break;
    }
    case DbRequest::DbStatus: {
        std::optional<int32_t> count = cursor.array(4);
        if (count && *count != kDbStatusCount)
            cursor.fail("connection status of " + std::to_string(*count) + " values");
        break;
    }
    case DbRequest::StepColumnInt:
    case DbRequest::StepColumnInt64: {
        int32_t maxRows = requestInt32(request, 8);
        std::optional<int32_t> count = cursor.array(type == requestCode(DbRequest::StepColumnInt) ? 4 : 8);
        // With a limit of 10, rc 100 needs exactly 10 values and other codes allow fewer. A null
        // list skips this check.
        if (count && (*count > maxRows || (rc == kRow && *count != maxRows)))
            cursor.fail(std::to_string(*count) + " values for at most " + std::to_string(maxRows));
        if (count && rc == kBudgetExceeded)
            cursor.fail("budget answer with values");
        break;
    }
    case DbRequest::ReleaseOwners:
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
    if (!isDbRequest(type))
        return reply.empty() ? std::string() : "a reply to an unknown type";
    ReplyCursor cursor(reply);
    checkBody(type, request, cursor);
    // Bytes left over mean something only after a parse without problems, since a failed cursor
    // stops early.
    if (!cursor.failed() && !cursor.atEnd())
        cursor.fail("bytes left over");
    return cursor.problem();
}
