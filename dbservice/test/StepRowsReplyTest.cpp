// Whole StepRows replies, byte for byte: cells of every type mixed across rows
// keep their order in each list, and a payload that passes the budget in the
// middle of a row or in a later row answers 65536 with every list null.
#include "SqliteHandlers.h"
#include "support/ServiceFixture.h"

#include <sqlite3.h>

namespace {

// Compares whole StepRows replies with ones built by hand. Each case prepares its SQL on the
// connection opened in SetUp, asks for one page, finalizes the statement and compares the bytes. A
// reply holds a code, the row count, the column names or -1, the cell types, then separate lists
// for integers, for text, blobs and nulls, and for doubles, so the types tell which list holds the
// next cell.
constexpr int32_t kOwner = 9;

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

// The reply of a request whose payload passed the budget.
Bytes overBudget()
{
    // After the code and a row count of 0, the five -1 values stand for the names, types,
    // integers, byte arrays and doubles.
    return PeerEncoder().int32(kBudgetExceeded).int32(0).int32(-1).int32(-1).int32(-1).int32(-1).int32(-1).bytes();
}

class StepRowsReply : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        m_db = open(kOwner, "reply.db");
    }

    Bytes stepRows(const std::string& sql, int32_t maxRows, bool withNames)
    {
        int32_t stmt = prepare(kOwner, m_db, sql);
        Bytes reply =
            call(DbRequest::StepRows, PeerEncoder().int32(kOwner).int32(stmt).int32(maxRows).byte(withNames ? 1 : 0));
        finalize(kOwner, stmt);
        return reply;
    }

    int32_t m_db = 0;
};

TEST_F(StepRowsReply, RepliesCarryEveryCellInOrder)
{
    // Row 3 gives types 5, 1, 3: its null takes a place in the byte-array list, 3 joins the
    // integers, and the text is expected cut at its zero byte, as "c".
    const std::string mixed = "SELECT column1 AS a, column2 AS b, column3 AS c FROM (VALUES (1, 'ab', NULL), "
                              "(2.5, x'00ff', ''), (NULL, 3, 'c' || char(0) || 'd'), (-4, -0.5, x''))";
    struct Case {
        const char* what;
        std::string sql;
        int32_t maxRows;
        bool withNames;
        Bytes reply;
    };
    // The budget is 1047552 bytes, with 1 for a null and 8 for an integer. zeroblob(1047553)
    // passes it alone; 1047544 + 1 still fits until the 7 makes 1047553. With 600000 a row, the
    // second blob passes it.
    const Case cases[] = {
        {"mixed rows, with names", mixed, 10, true,
         PeerEncoder()
             .int32(SQLITE_DONE)
             .int32(4)
             .int32(3)
             .string("a")
             .string("b")
             .string("c")
             .intArray(std::vector<int32_t>{1, 3, 5, 2, 4, 3, 5, 1, 3, 1, 2, 4})
             .longArray(std::vector<int64_t>{1, 3, -4})
             .arrayOfByteArrays(std::vector<std::optional<Bytes>>{asBytes("ab"), std::nullopt, Bytes{0x00, 0xFF},
                                                                  Bytes{}, std::nullopt, asBytes("c"), Bytes{}})
             .int32(2)
             .int64(bitsOf(2.5))
             .int64(bitsOf(-0.5))
             .bytes()},
        {"first page of the mixed rows", mixed, 2, false,
         PeerEncoder()
             .int32(SQLITE_ROW)
             .int32(2)
             .int32(-1)
             .intArray(std::vector<int32_t>{1, 3, 5, 2, 4, 3})
             .longArray(std::vector<int64_t>{1})
             .arrayOfByteArrays(
                 std::vector<std::optional<Bytes>>{asBytes("ab"), std::nullopt, Bytes{0x00, 0xFF}, Bytes{}})
             .int32(1)
             .int64(bitsOf(2.5))
             .bytes()},
        // 1047543 + 1 + 8 bytes: exactly the budget.
        {"a row of exactly the budget", "SELECT zeroblob(1047543), NULL, 7", 1, false,
         PeerEncoder()
             .int32(SQLITE_ROW)
             .int32(1)
             .int32(-1)
             .intArray(std::vector<int32_t>{4, 5, 1})
             .longArray(std::vector<int64_t>{7})
             .arrayOfByteArrays(std::vector<std::optional<Bytes>>{zeros(1047543), std::nullopt})
             .longArray(std::vector<int64_t>{})
             .bytes()},
        {"past the budget in the first cell of a row", "SELECT zeroblob(1047553), NULL, 7", 10, true, overBudget()},
        {"past the budget in the last cell of a row", "SELECT zeroblob(1047544), NULL, 7", 10, true, overBudget()},
        {"past the budget in a later row", "SELECT zeroblob(600000), 'x' FROM (VALUES (1), (2), (3))", 10, true,
         overBudget()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes reply = stepRows(c.sql, c.maxRows, c.withNames);
        // Compared separately so that a failure shows both lengths; the next check only tells
        // whether the bytes match.
        EXPECT_EQ(reply.size(), c.reply.size());
        EXPECT_TRUE(reply == c.reply);
    }
}

} // namespace
