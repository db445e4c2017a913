// Whole 281 replies, byte for byte: cells of every type mixed across rows
// keep their order in each list, and a payload that passes the budget in the
// middle of a row or in a later row answers 65536 with every list null.
#include "dbservice/SqliteHandlers.h"
#include "support/ServiceFixture.h"

#include <sqlite3.h>

namespace {

constexpr int32_t kOwner = 9;

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

// The reply of a request whose payload passed the budget.
Bytes overBudget()
{
    return Wire().i32(kBudgetExceeded).i32(0).i32(-1).i32(-1).i32(-1).i32(-1).i32(-1).data();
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
        Bytes reply = call(281, Wire().i32(kOwner).i32(stmt).i32(maxRows).i8(withNames ? 1 : 0));
        finalize(kOwner, stmt);
        return reply;
    }

    int32_t m_db = 0;
};

TEST_F(StepRowsReply, RepliesCarryEveryCellInOrder)
{
    const std::string mixed = "SELECT column1 AS a, column2 AS b, column3 AS c FROM (VALUES (1, 'ab', NULL), "
                              "(2.5, x'00ff', ''), (NULL, 3, 'c' || char(0) || 'd'), (-4, -0.5, x''))";
    struct Case {
        const char* what;
        std::string sql;
        int32_t maxRows;
        bool withNames;
        Bytes reply;
    };
    const Case cases[] = {
        {"mixed rows, with names", mixed, 10, true,
         Wire()
             .i32(SQLITE_DONE)
             .i32(4)
             .i32(3)
             .str("a")
             .str("b")
             .str("c")
             .ints(std::vector<int32_t>{1, 3, 5, 2, 4, 3, 5, 1, 3, 1, 2, 4})
             .longs(std::vector<int64_t>{1, 3, -4})
             .arrays(std::vector<std::optional<Bytes>>{asBytes("ab"), std::nullopt, Bytes{0x00, 0xFF}, Bytes{},
                                                       std::nullopt, asBytes("c"), Bytes{}})
             .i32(2)
             .f64(2.5)
             .f64(-0.5)
             .data()},
        {"first page of the mixed rows", mixed, 2, false,
         Wire()
             .i32(SQLITE_ROW)
             .i32(2)
             .i32(-1)
             .ints(std::vector<int32_t>{1, 3, 5, 2, 4, 3})
             .longs(std::vector<int64_t>{1})
             .arrays(std::vector<std::optional<Bytes>>{asBytes("ab"), std::nullopt, Bytes{0x00, 0xFF}, Bytes{}})
             .i32(1)
             .f64(2.5)
             .data()},
        // 1047543 + 1 + 8 bytes: exactly the budget.
        {"a row of exactly the budget", "SELECT zeroblob(1047543), NULL, 7", 1, false,
         Wire()
             .i32(SQLITE_ROW)
             .i32(1)
             .i32(-1)
             .ints(std::vector<int32_t>{4, 5, 1})
             .longs(std::vector<int64_t>{7})
             .arrays(std::vector<std::optional<Bytes>>{zeros(1047543), std::nullopt})
             .longs(std::vector<int64_t>{})
             .data()},
        {"past the budget in the first cell of a row", "SELECT zeroblob(1047553), NULL, 7", 10, true, overBudget()},
        {"past the budget in the last cell of a row", "SELECT zeroblob(1047544), NULL, 7", 10, true, overBudget()},
        {"past the budget in a later row", "SELECT zeroblob(600000), 'x' FROM (VALUES (1), (2), (3))", 10, true,
         overBudget()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes reply = stepRows(c.sql, c.maxRows, c.withNames);
        EXPECT_EQ(reply.size(), c.reply.size());
        EXPECT_TRUE(reply == c.reply);
    }
}

} // namespace
