// Edge cases of the many-row, one-column, blob, batch and ATTACH requests.
#include "SqliteHandlers.h"
#include "support/ServiceFixture.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>

namespace {

// Owner id that opens the requests built here. SetUp opens the database under it, so the handles
// in these tests belong to owner 7.
constexpr int32_t kOwner = 7;

// A decoded StepRows reply.
struct Rows {
    int32_t rc = 0;
    // Count of rows in this reply, not of the whole result.
    int32_t rows = 0;
    // In the five lists std::nullopt is a null list on the wire, which the tests keep apart from a
    // list that is present but empty.
    std::optional<std::vector<std::string>> names;
    // One SQLite type code per cell, row after row: two rows of three columns give six entries.
    std::optional<std::vector<int32_t>> types;
    // Holds the integer cells only, so its length can be smaller than that of the type list. A
    // reader walks the types and takes the next entry from the list that fits each type.
    std::optional<std::vector<int64_t>> integers;
    // Text, blob and NULL cells share this list, and a NULL cell fills its place with
    // std::nullopt.
    std::optional<std::vector<std::optional<Bytes>>> others;
    // Doubles travel as their 64-bit patterns and are compared as integers.
    std::optional<std::vector<int64_t>> floats;
};

// Gives each test an open database and a decoder for the paged row reply. The batch and ATTACH
// fixtures build on it and reuse m_db.
class RowRequests : public ServiceFixture {
protected:
    void SetUp() override
    {
        // The base fixture must be set up first, because open() already sends a request to the
        // service.
        ServiceFixture::SetUp();
        m_db = open(kOwner, "rows.db");
    }

    // Sends one StepRows request and decodes the reply field by field. The reads consume the reply
    // in wire order, so they must not be reordered. A statement keeps its position between calls,
    // which is how a test asks for the next page.
    Rows stepRows(int32_t stmt, int32_t maxRows, bool withNames)
    {
        Reply reply =
            send(DbRequest::StepRows, PeerEncoder().int32(kOwner).int32(stmt).int32(maxRows).byte(withNames ? 1 : 0));
        Rows rows;
        rows.rc = reply.int32();
        rows.rows = reply.int32();
        rows.names = reply.strings();
        rows.types = reply.intArray();
        rows.integers = reply.longArray();
        rows.others = reply.arrayOfByteArrays();
        rows.floats = reply.longArray();
        // Bytes left over would mean that the reply has a field this decoder doesn't know.
        EXPECT_TRUE(reply.atEnd());
        return rows;
    }

    // Fills n with (1, 2), (2, 4) and so on up to the given count, using a single recursive
    // INSERT. The count must be at least 1, since the recursion starts with a row before it tests
    // the limit. A failed ASSERT here leaves only this helper, and the calling test goes on.
    void fill(int rows)
    {
        ASSERT_EQ(exec(kOwner, m_db, "CREATE TABLE n(v INTEGER, w)"), SQLITE_DONE);
        ASSERT_EQ(exec(kOwner, m_db,
                       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                           std::to_string(rows) + ") INSERT INTO n SELECT i, i * 2 FROM c"),
                  SQLITE_DONE);
    }

    int32_t m_db = 0;
};

TEST_F(RowRequests, RowsArePagedWithMoreRowsThenDone)
{
    fill(3);
    int32_t stmt = prepare(kOwner, m_db, "SELECT v FROM n ORDER BY v");
    // Room for two of three rows: the page fills before the end is seen, so the code is
    // SQLITE_ROW. The second page gets row 3, then meets the end and answers SQLITE_DONE along
    // with that row.
    Rows first = stepRows(stmt, 2, false);
    EXPECT_EQ(first.rc, SQLITE_ROW);
    EXPECT_EQ(first.rows, 2);
    EXPECT_EQ(first.integers, (std::vector<int64_t>{1, 2}));
    Rows second = stepRows(stmt, 2, false);
    EXPECT_EQ(second.rc, SQLITE_DONE);
    EXPECT_EQ(second.rows, 1);
    EXPECT_EQ(second.integers, (std::vector<int64_t>{3}));

    EXPECT_EQ(call(DbRequest::Reset, PeerEncoder().int32(kOwner).int32(stmt)), PeerEncoder().int32(0).bytes());
    // After the reset the statement starts from row 1 again, and room for ten rows lets one reply
    // carry the whole result and the final SQLITE_DONE.
    Rows all = stepRows(stmt, 10, true);
    EXPECT_EQ(all.rc, SQLITE_DONE);
    EXPECT_EQ(all.rows, 3);
    EXPECT_EQ(all.names, (std::vector<std::string>{"v"}));
    EXPECT_EQ(all.types, (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(RowRequests, NullEmptyAndCutCells)
{
    int32_t stmt = prepare(kOwner, m_db, "SELECT NULL, '', x'', 'a' || char(0) || 'b', 1.5");
    // Five cells spread over the lists: NULL, two texts and a blob go to others, 1.5 goes to
    // floats, and integers stays present but empty.
    Rows rows = stepRows(stmt, 5, true);
    EXPECT_EQ(rows.rc, SQLITE_DONE);
    EXPECT_EQ(rows.rows, 1);
    EXPECT_EQ(rows.types, (std::vector<int32_t>{SQLITE_NULL, SQLITE_TEXT, SQLITE_BLOB, SQLITE_TEXT, SQLITE_FLOAT}));
    EXPECT_EQ(rows.integers, std::vector<int64_t>{});
    // A NULL cell is a null array; empty values are present and empty; text
    // is cut at an embedded zero byte.
    EXPECT_EQ(rows.others, (std::vector<std::optional<Bytes>>{std::nullopt, Bytes{}, Bytes{}, asBytes("a")}));
    double value = 1.5;
    int64_t bits;
    // Copies the bit pattern instead of converting the value, because a cast to int64_t would give
    // 1.
    std::memcpy(&bits, &value, sizeof bits);
    EXPECT_EQ(rows.floats, std::vector<int64_t>{bits});
}

TEST_F(RowRequests, NoRowsWithoutColumnsOrWithoutRoom)
{
    fill(2);
    // maxRows below 1: names only, no step.
    int32_t select = prepare(kOwner, m_db, "SELECT v FROM n");
    // The names are answered although no row is read, while the cell lists are null, not empty. A
    // finished statement further down gives empty lists instead.
    Rows none = stepRows(select, 0, true);
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.rows, 0);
    EXPECT_EQ(none.names, (std::vector<std::string>{"v"}));
    EXPECT_EQ(none.types, std::nullopt);
    EXPECT_EQ(none.others, std::nullopt);
    EXPECT_EQ(stepRows(select, -3, false).rc, 0);
    // The two requests without room left the statement at its start, so both rows still come.
    EXPECT_EQ(stepRows(select, 10, false).rows, 2) << "nothing was stepped before";

    // A statement without columns is not stepped at all.
    int32_t insert = prepare(kOwner, m_db, "INSERT INTO n VALUES(9, 9)");
    // Names were asked for, but without columns that list is null too, and the code is 0 instead
    // of SQLITE_DONE.
    Rows nothing = stepRows(insert, 10, true);
    EXPECT_EQ(nothing.rc, 0);
    EXPECT_EQ(nothing.names, std::nullopt);
    EXPECT_EQ(nothing.types, std::nullopt);
    // The single step request does run the INSERT that StepRows left alone.
    EXPECT_EQ(step(kOwner, insert), SQLITE_DONE);
    // The select has already run to its end, yet a request without room still answers 0 and not
    // SQLITE_DONE.
    EXPECT_EQ(stepRows(select, 0, false).rc, 0);

    // A finished statement answers done with present, empty lists.
    int32_t empty = prepare(kOwner, m_db, "SELECT v FROM n WHERE v < 0");
    Rows done = stepRows(empty, 10, false);
    EXPECT_EQ(done.rc, SQLITE_DONE);
    EXPECT_EQ(done.rows, 0);
    EXPECT_EQ(done.types, std::vector<int32_t>{});
    EXPECT_EQ(done.others, (std::vector<std::optional<Bytes>>{}));
}

TEST_F(RowRequests, RowDataOverTheBudgetAnswers65536WithNullLists)
{
    ASSERT_EQ(exec(kOwner, m_db, "CREATE TABLE big(t)"), SQLITE_DONE);
    // 2 MiB of text (the hex digits of 1 MiB), and below rows exactly at and
    // just past the budget.
    ASSERT_EQ(exec(kOwner, m_db, "INSERT INTO big VALUES(hex(zeroblob(1048576)))"), SQLITE_DONE);
    int32_t stmt = prepare(kOwner, m_db, "SELECT t FROM big");
    // The one row is 2097152 characters long, more than a reply may carry. Neither a partial row
    // nor the column names are sent: the row count is 0 and the five lists are null.
    Rows rows = stepRows(stmt, 10, true);
    EXPECT_EQ(rows.rc, kBudgetExceeded);
    EXPECT_EQ(rows.rows, 0);
    EXPECT_EQ(rows.names, std::nullopt);
    EXPECT_EQ(rows.types, std::nullopt);
    EXPECT_EQ(rows.integers, std::nullopt);
    EXPECT_EQ(rows.others, std::nullopt);
    EXPECT_EQ(rows.floats, std::nullopt);

    // In a case SQLITE_DONE only marks a size that fits. The reply itself then says SQLITE_ROW,
    // because the single row fills the room of one row before the end is seen.
    struct Case {
        int64_t bytes;
        int32_t rc;
    };
    // The two sizes are one byte apart, so they pin the limit as inclusive: a blob of exactly
    // kPayloadBudget bytes still goes through.
    for (Case c : {Case{kPayloadBudget, SQLITE_DONE}, Case{kPayloadBudget + 1, kBudgetExceeded}}) {
        SCOPED_TRACE(c.bytes);
        int32_t blob = prepare(kOwner, m_db, "SELECT zeroblob(" + std::to_string(c.bytes) + ")");
        Rows reply = stepRows(blob, 1, false);
        EXPECT_EQ(reply.rc, c.rc == SQLITE_DONE ? SQLITE_ROW : c.rc);
        if (c.rc == SQLITE_DONE) {
            // Stops the test before the next line would read a list that isn't there.
            ASSERT_TRUE(reply.others.has_value());
            EXPECT_EQ(reply.others->at(0)->size(), static_cast<size_t>(c.bytes));
        }
        // Each size has its own statement, which is released before the next one is prepared.
        finalize(kOwner, blob);
    }
}

TEST_F(RowRequests, OneColumnListsObeyColumnsAndTheBudget)
{
    fill(300000);
    int32_t two = prepare(kOwner, m_db, "SELECT v, w FROM n");
    // A one-column list needs a statement with exactly one column. With two, the reply is
    // SQLITE_ERROR and -1 in the place of the list length, which is a null list.
    EXPECT_EQ(call(DbRequest::StepColumnInt, PeerEncoder().int32(kOwner).int32(two).int32(5).int32(0)),
              PeerEncoder().int32(SQLITE_ERROR).int32(-1).bytes());
    EXPECT_EQ(call(DbRequest::StepColumnInt64, PeerEncoder().int32(kOwner).int32(two).int32(5).int64(0)),
              PeerEncoder().int32(SQLITE_ERROR).int32(-1).bytes());

    int32_t one = prepare(kOwner, m_db, "SELECT v FROM n ORDER BY v");
    struct Case {
        DbRequest type;
        int32_t maxRows;
        int32_t rc;
    };
    // The limit depends on the room asked for, not on the rows found. 261888 int32 values and
    // 130944 int64 values both take 1047552 bytes, and one more value of either is refused.
    // Negative room is refused the same way. 0x40000000 * 4 and 0x20000000 * 8 are both 2^32,
    // which would wrap to 0 in 32-bit arithmetic and look as if it fits.
    const Case overBudget[] = {
        {DbRequest::StepColumnInt, 300000, kBudgetExceeded},
        {DbRequest::StepColumnInt, 261889, kBudgetExceeded},
        {DbRequest::StepColumnInt, -1, kBudgetExceeded},
        {DbRequest::StepColumnInt, 0x40000000, kBudgetExceeded},
        {DbRequest::StepColumnInt64, 130945, kBudgetExceeded},
        {DbRequest::StepColumnInt64, 0x20000000, kBudgetExceeded},
        {DbRequest::StepColumnInt64, -5, kBudgetExceeded},
    };
    for (const Case& c : overBudget) {
        SCOPED_TRACE(std::to_string(requestCode(c.type)) + " maxRows " + std::to_string(c.maxRows));
        PeerEncoder request = PeerEncoder().int32(kOwner).int32(one).int32(c.maxRows);
        // Appends the value that replaces NULL cells, in the width of the request: 4 bytes for the
        // int list and 8 for the int64 list.
        c.type == DbRequest::StepColumnInt ? request.int32(0) : request.int64(0);
        EXPECT_EQ(call(c.type, request), PeerEncoder().int32(c.rc).int32(-1).bytes());
    }
    // maxRows 0: no step, an empty list.
    EXPECT_EQ(call(DbRequest::StepColumnInt, PeerEncoder().int32(kOwner).int32(one).int32(0).int32(0)),
              PeerEncoder().int32(0).int32(0).bytes());

    // The largest list that fits the budget, from a 300000-row result.
    Reply full = send(DbRequest::StepColumnInt, PeerEncoder().int32(kOwner).int32(one).int32(261888).int32(0));
    EXPECT_EQ(full.int32(), SQLITE_ROW);
    auto values = full.intArray();
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 261888u);
    // Starting at 1 shows that the refused requests before did not use up a row.
    EXPECT_EQ(values->front(), 1);
    EXPECT_EQ(values->back(), 261888);
    // Continues the same statement with the other request type. Rows 261889 to 300000 remain,
    // 38112 values, which is less than the room of 130944, so the end is reached.
    Reply rest = send(DbRequest::StepColumnInt64, PeerEncoder().int32(kOwner).int32(one).int32(130944).int64(0));
    EXPECT_EQ(rest.int32(), SQLITE_DONE);
    auto longs = rest.longArray();
    ASSERT_TRUE(longs.has_value());
    EXPECT_EQ(longs->size(), 300000u - 261888u);
    EXPECT_EQ(longs->back(), 300000);
}

TEST_F(RowRequests, NullCellsOfOneColumnListsTakeTheNullValue)
{
    // column1 is the name SQLite gives the first column of a VALUES list.
    int32_t stmt = prepare(kOwner, m_db, "SELECT column1 FROM (VALUES (4), (NULL), (6))");
    EXPECT_EQ(call(DbRequest::StepColumnInt, PeerEncoder().int32(kOwner).int32(stmt).int32(10).int32(-77)),
              PeerEncoder().int32(SQLITE_DONE).intArray(std::vector<int32_t>{4, -77, 6}).bytes());
    EXPECT_EQ(call(DbRequest::Reset, PeerEncoder().int32(kOwner).int32(stmt)), PeerEncoder().int32(0).bytes());
    // 1 << 50 doesn't fit in 32 bits, so it shows that the replacement keeps its full width. Room
    // for exactly three rows ends with SQLITE_ROW, although no fourth row exists.
    EXPECT_EQ(
        call(DbRequest::StepColumnInt64, PeerEncoder().int32(kOwner).int32(stmt).int32(3).int64(int64_t(1) << 50)),
        PeerEncoder().int32(SQLITE_ROW).longArray(std::vector<int64_t>{4, int64_t(1) << 50, 6}).bytes());
}

// Adds a table of three untyped columns and one prepared INSERT, which a test uses again and
// again, so bindings or failures left by one request would show in the next.
class BatchInsert : public RowRequests {
protected:
    void SetUp() override
    {
        RowRequests::SetUp();
        ASSERT_EQ(exec(kOwner, m_db, "CREATE TABLE b(x, y, z)"), SQLITE_DONE);
        m_insert = prepare(kOwner, m_db, "INSERT INTO b VALUES(?, ?, ?)");
    }

    // Sends one row. The position of an entry in types is the parameter it binds, and its value
    // picks the list that supplies the next value: 1 integers, 2 doubles, 3 and 4 byte arrays.
    // Type 5 binds NULL but still uses up a byte array. A std::nullopt list is sent as a null
    // array, and the raw reply holds the code and the new rowid.
    Bytes batch(const std::vector<int32_t>& types, const std::optional<std::vector<int64_t>>& integers,
                const std::optional<std::vector<std::optional<Bytes>>>& arrays,
                const std::optional<std::vector<int64_t>>& doubles)
    {
        // The lists must follow in this order: types, integers, byte arrays, doubles.
        PeerEncoder request = PeerEncoder().int32(kOwner).int32(m_insert).intArray(types);
        integers ? request.longArray(*integers) : request.nullArray();
        arrays ? request.arrayOfByteArrays(*arrays) : request.nullArray();
        doubles ? request.longArray(*doubles) : request.nullArray();
        return call(DbRequest::BatchInsert, request);
    }

    // Reads the table back in the order of insertion, up to 100 rows. The statement is prepared
    // anew and finalized each time, so a call neither continues an earlier read nor leaves a
    // handle behind.
    Rows contents()
    {
        int32_t stmt = prepare(kOwner, m_db, "SELECT x, y, z FROM b ORDER BY rowid");
        Rows rows = stepRows(stmt, 100, false);
        finalize(kOwner, stmt);
        return rows;
    }

    int32_t m_insert = 0;
};

TEST_F(BatchInsert, NullTakesItsPlaceInTheByteArrays)
{
    const std::vector<std::optional<Bytes>> arrays = {asBytes("text"), asBytes("skipped"), Bytes{0xB1, 0x0B}};
    // Parameter 1 takes "text", the NULL of parameter 2 passes over "skipped", and parameter 3
    // takes the third array. Success is answered as 0 with rowid 1, not as SQLITE_DONE.
    EXPECT_EQ(batch({3, 5, 4}, std::nullopt, arrays, std::nullopt), PeerEncoder().int32(0).int64(1).bytes());
    Rows rows = contents();
    EXPECT_EQ(rows.types, (std::vector<int32_t>{SQLITE_TEXT, SQLITE_NULL, SQLITE_BLOB}));
    EXPECT_EQ(rows.others, (std::vector<std::optional<Bytes>>{asBytes("text"), std::nullopt, Bytes{0xB1, 0x0B}}));
    // The bindings were cleared after the insert.
    EXPECT_EQ(step(kOwner, m_insert), SQLITE_DONE);
    // The second row comes from a plain step without new values. Its three NULLs show that nothing
    // of the first row was still bound.
    EXPECT_EQ(contents().types, (std::vector<int32_t>{3, 5, 4, 5, 5, 5}));
}

TEST_F(BatchInsert, ShortListsAnswerMisuseWithoutReadingPastThem)
{
    struct Case {
        const char* what;
        std::vector<int32_t> types;
        std::optional<std::vector<int64_t>> integers;
        std::optional<std::vector<std::optional<Bytes>>> arrays;
        std::optional<std::vector<int64_t>> doubles;
    };
    // In each case the types ask for one value more than a list holds, or the list is null. The
    // last one has only a NULL without a value, which still needs its own place in the byte
    // arrays.
    const Case cases[] = {
        {"integers", {1, 1}, std::vector<int64_t>{1}, std::nullopt, std::nullopt},
        {"null integer list", {1}, std::nullopt, std::nullopt, std::nullopt},
        {"doubles", {2}, std::nullopt, std::nullopt, std::vector<int64_t>{}},
        {"texts", {3, 3}, std::nullopt, std::vector<std::optional<Bytes>>{asBytes("a")}, std::nullopt},
        {"blob", {4}, std::nullopt, std::nullopt, std::nullopt},
        {"null's place", {3, 5}, std::nullopt, std::vector<std::optional<Bytes>>{asBytes("a")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(batch(c.types, c.integers, c.arrays, c.doubles), PeerEncoder().int32(SQLITE_MISUSE).int64(0).bytes());
    }
    // A refused batch must not insert a row from the values it had already bound.
    EXPECT_EQ(contents().rows, 0);
    // The partial bindings were cleared.
    EXPECT_EQ(step(kOwner, m_insert), SQLITE_DONE);
    EXPECT_EQ(contents().types, (std::vector<int32_t>{5, 5, 5}));
}

TEST_F(BatchInsert, UnknownTypesBindNothingAndStepFailuresAreAnsweredUnchanged)
{
    // Type 9 leaves its parameter NULL and takes nothing from the lists, so 5 goes to x and the
    // double goes to z. The bit pattern 0 is 0.0, stored as a float.
    EXPECT_EQ(batch({1, 9, 2}, std::vector<int64_t>{5}, std::nullopt, std::vector<int64_t>{0}),
              PeerEncoder().int32(0).int64(1).bytes());
    Rows rows = contents();
    EXPECT_EQ(rows.types, (std::vector<int32_t>{SQLITE_INTEGER, SQLITE_NULL, SQLITE_FLOAT}));

    ASSERT_EQ(exec(kOwner, m_db, "CREATE UNIQUE INDEX bx ON b(x)"), SQLITE_DONE);
    // The index is created while x = 5 is already stored, so a second 5 breaks it. The extended
    // SQLite code comes back, with rowid 0.
    EXPECT_EQ(batch({1}, std::vector<int64_t>{5}, std::nullopt, std::nullopt),
              PeerEncoder().int32(SQLITE_CONSTRAINT_UNIQUE).int64(0).bytes());
    // Without a reset the statement answers its failure again.
    EXPECT_EQ(step(kOwner, m_insert), SQLITE_CONSTRAINT_UNIQUE);
    // A reset reports the failure of the last step. The code is no sign that the reset itself
    // failed.
    EXPECT_EQ(call(DbRequest::Reset, PeerEncoder().int32(kOwner).int32(m_insert)),
              PeerEncoder().int32(SQLITE_CONSTRAINT_UNIQUE).bytes());
    // The reset makes the statement usable again. One type for three parameters is enough, the
    // others stay NULL, and rowid 2 shows that the failed insert used none.
    EXPECT_EQ(batch({1}, std::vector<int64_t>{6}, std::nullopt, std::nullopt), PeerEncoder().int32(0).int64(2).bytes());
}

TEST_F(RowRequests, BlobReadsAnswerTheCountAskedFor)
{
    ASSERT_EQ(exec(kOwner, m_db, "CREATE TABLE t(b)"), SQLITE_DONE);
    ASSERT_EQ(exec(kOwner, m_db, "INSERT INTO t VALUES(x'0A0B0C')"), SQLITE_DONE);
    Reply opened =
        send(DbRequest::BlobOpen,
             PeerEncoder().int32(kOwner).int32(m_db).string("main").string("t").string("b").int64(1).int32(0));
    // The reply holds the code first and then the handle, so this read must come before the next.
    ASSERT_EQ(opened.int32(), 0);
    int32_t blob = opened.int32();
    // The request gives the count before the offset. A negative count has no array to answer with,
    // so the list is null, whereas a count of 0 succeeds with an empty one.
    EXPECT_EQ(call(DbRequest::BlobRead, PeerEncoder().int32(kOwner).int32(blob).int32(-1).int32(0)),
              PeerEncoder().int32(SQLITE_ERROR).int32(-1).bytes());
    EXPECT_EQ(call(DbRequest::BlobRead, PeerEncoder().int32(kOwner).int32(blob).int32(0).int32(0)),
              PeerEncoder().int32(0).byteArray(Bytes{}).bytes());
    // Two bytes from offset 1 of 0A 0B 0C are 0B 0C.
    EXPECT_EQ(call(DbRequest::BlobRead, PeerEncoder().int32(kOwner).int32(blob).int32(2).int32(1)),
              PeerEncoder().int32(0).byteArray(Bytes{0x0B, 0x0C}).bytes());
    // A failed read still answers an array of the length asked for, filled with zeros, so the code
    // must be checked before the bytes are used.
    EXPECT_EQ(call(DbRequest::BlobRead, PeerEncoder().int32(kOwner).int32(blob).int32(2).int32(-1)),
              PeerEncoder().int32(SQLITE_ERROR).byteArray(Bytes{0, 0}).bytes());
    // A read-only blob refuses writes; a null array is refused by the range check.
    EXPECT_EQ(call(DbRequest::BlobWrite, PeerEncoder().int32(kOwner).int32(blob).byteArray(Bytes{1}).int32(0)),
              PeerEncoder().int32(SQLITE_READONLY).bytes());
    EXPECT_EQ(call(DbRequest::BlobWrite, PeerEncoder().int32(kOwner).int32(blob).nullArray().int32(0)),
              PeerEncoder().int32(SQLITE_ERROR).bytes());
    // A missing table or column name cannot reach SQLite.
    EXPECT_EQ(call(DbRequest::BlobOpen,
                   PeerEncoder().int32(kOwner).int32(m_db).string("main").nullString().string("b").int64(1).int32(0)),
              PeerEncoder().int32(SQLITE_MISUSE).int32(0).bytes());
    EXPECT_EQ(call(DbRequest::BlobOpen,
                   PeerEncoder().int32(kOwner).int32(m_db).string("main").string("t").nullString().int64(1).int32(0)),
              PeerEncoder().int32(SQLITE_MISUSE).int32(0).bytes());
    // No database name searches every schema.
    Reply anySchema =
        send(DbRequest::BlobOpen,
             PeerEncoder().int32(kOwner).int32(m_db).nullString().string("t").string("b").int64(1).int32(0));
    EXPECT_EQ(anySchema.int32(), 0);
    // The first blob and this one are open. The two refused opens left no handle in the table.
    EXPECT_EQ(m_bridge->getBlobTable()->liveCount(), 2);
}

TEST_F(RowRequests, ExecRunsOnlyTheFirstStatement)
{
    // The answer is SQLITE_DONE even though the second statement is dropped, so a caller gets no
    // hint of it. Only the two selects below tell the tables apart.
    EXPECT_EQ(exec(kOwner, m_db, "CREATE TABLE e(a); CREATE TABLE f(a)"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, m_db, "SELECT * FROM e"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, m_db, "SELECT * FROM f"), SQLITE_ERROR);
    EXPECT_EQ(call(DbRequest::Exec, PeerEncoder().int32(kOwner).int32(m_db).nullArray()),
              PeerEncoder().int32(SQLITE_MISUSE).bytes());
}

class Attach : public RowRequests {
protected:
    // Sends one Attach request on m_db and returns the code alone. A missing file, schema or key
    // is sent as null, which differs from an empty key.
    int32_t attach(const std::optional<std::string>& file, const std::optional<std::string>& schema,
                   const std::optional<Bytes>& key = std::nullopt)
    {
        PeerEncoder request = PeerEncoder().int32(kOwner).int32(m_db);
        file ? request.string(*file) : request.nullString();
        schema ? request.string(*schema) : request.nullString();
        request.int32(0);
        key ? request.byteArray(*key) : request.nullArray();
        return send(DbRequest::Attach, request).int32();
    }
};

TEST_F(Attach, PathsAndSchemasWithQuotesNameExactlyThatFileAndSchema)
{
    const std::string quoted = path("it's.db");
    EXPECT_EQ(attach(quoted, "o'k"), 0);
    // Creating a table under the quoted name works only if the schema is called exactly o'k.
    EXPECT_EQ(exec(kOwner, m_db, "CREATE TABLE \"o'k\".t(a)"), SQLITE_DONE);
    EXPECT_TRUE(std::filesystem::exists(quoted));
    EXPECT_FALSE(std::filesystem::exists(path("it")));

    // A path that tries to end the literal stays part of the name.
    const std::string injected = path("x.db' AS evil; --");
    EXPECT_EQ(attach(injected, "plain", Bytes{}), 0);
    EXPECT_EQ(exec(kOwner, m_db, "CREATE TABLE plain.t(a)"), SQLITE_DONE);
    EXPECT_TRUE(std::filesystem::exists(injected));
    // No schema called evil came into being, so the text after the quote was not run as SQL.
    EXPECT_EQ(exec(kOwner, m_db, "CREATE TABLE evil.t(a)"), SQLITE_ERROR);
}

TEST_F(Attach, TheRequestsAttachIsAllowedButAttachFromSqlIsNot)
{
    EXPECT_EQ(exec(kOwner, m_db, "ATTACH DATABASE '" + path("sql.db") + "' AS s"), SQLITE_AUTH);
    EXPECT_EQ(attach(path("req.db"), "r", Bytes{1, 2, 3}), 0);
    // The authorizer is back in force after the request.
    EXPECT_EQ(exec(kOwner, m_db, "ATTACH DATABASE '" + path("sql.db") + "' AS s"), SQLITE_AUTH);
    // Both refused statements named this file, and neither created it.
    EXPECT_FALSE(std::filesystem::exists(path("sql.db")));
    // The schema name is taken: a second attach under it fails.
    EXPECT_EQ(attach(path("again.db"), "r"), SQLITE_ERROR);
}

} // namespace
