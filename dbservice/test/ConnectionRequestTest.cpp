// Edge cases of the connection and statement requests.
#include "dbservice/SqliteHandlers.h"
#include "support/ServiceFixture.h"

#include <sqlite3.h>

#include <filesystem>

namespace {

constexpr int32_t kOwner = 7;

class ConnectionRequests : public ServiceFixture {
protected:
    // The rows of a one-row query as the JVM would see them through 281.
    std::vector<std::optional<Bytes>> textCells(int32_t db, const std::string& sql)
    {
        int32_t stmt = prepare(kOwner, db, sql);
        ReplyReader rows = send(281, Wire().i32(kOwner).i32(stmt).i32(10).i8(0));
        EXPECT_EQ(rows.i32(), SQLITE_DONE);
        rows.i32();
        rows.strings();
        rows.ints();
        rows.longs();
        auto cells = rows.arrays();
        finalize(kOwner, stmt);
        return cells.value_or(std::vector<std::optional<Bytes>>{});
    }

    sqlite3* connection(int32_t owner, int32_t db) { return m_bridge->getDatabaseTable()->lookup(owner, db); }
};

TEST_F(ConnectionRequests, OpenOfAMissingFileWithoutCreateAnswersCantOpen)
{
    EXPECT_EQ(call(256, Wire().i32(kOwner).str(path("missing.db")).i8(0).i8(0)), Wire().i32(14).i32(0).data());
    EXPECT_EQ(call(256, Wire().i32(kOwner).str(path("missing.db")).i8(0).i8(1)), Wire().i32(14).i32(0).data());
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(path("missing.db")));
}

TEST_F(ConnectionRequests, ReadOnlyConnectionRefusesWrites)
{
    int32_t db = open(kOwner, "ro.db");
    EXPECT_EQ(exec(kOwner, db, "CREATE TABLE t(a)"), SQLITE_DONE);
    // Also while a read-write connection to the file is open: the read-only
    // one shares no cache with it.
    for (bool writerOpen : {true, false}) {
        SCOPED_TRACE(writerOpen);
        if (!writerOpen) {
            EXPECT_EQ(call(258, Wire().i32(kOwner).i32(db)), Wire().i32(0).data());
        }
        ReplyReader reply = send(256, Wire().i32(kOwner).str(path("ro.db")).i8(0).i8(1));
        EXPECT_EQ(reply.i32(), 0);
        int32_t readOnly = reply.i32();
        EXPECT_EQ(exec(kOwner, readOnly, "INSERT INTO t VALUES(1)"), SQLITE_READONLY);
        EXPECT_EQ(call(258, Wire().i32(kOwner).i32(readOnly)), Wire().i32(0).data());
    }
}

TEST_F(ConnectionRequests, ExtendedResultCodesAreOn)
{
    int32_t db = open(kOwner, "ext.db");
    EXPECT_EQ(exec(kOwner, db, "CREATE TABLE t(a UNIQUE)"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO t VALUES(1)"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO t VALUES(1)"), SQLITE_CONSTRAINT_UNIQUE);
    ReplyReader message = send(263, Wire().i32(kOwner).i32(db));
    EXPECT_EQ(message.i32(), 0);
    EXPECT_EQ(message.str(), std::string("UNIQUE constraint failed: t.a"));
}

TEST_F(ConnectionRequests, ClosingTwiceAnswersZeroAndChangesNothing)
{
    int32_t first = open(kOwner, "a.db");
    int32_t second = open(kOwner, "b.db");
    EXPECT_EQ(call(258, Wire().i32(kOwner).i32(first)), Wire().i32(0).data());
    EXPECT_EQ(call(258, Wire().i32(kOwner).i32(first)), Wire().i32(0).data());
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 1);
    EXPECT_EQ(exec(kOwner, second, "CREATE TABLE t(a)"), SQLITE_DONE);
    // The freed slot is handed out again.
    EXPECT_EQ(open(kOwner, "c.db"), first);
}

TEST_F(ConnectionRequests, ClosingForAnOwnerNeverSeenDoesNothing)
{
    int32_t db = open(kOwner, "a.db");
    for (int type : {258, 261, 284})
        EXPECT_EQ(call(type, Wire().i32(42).i32(db)), Wire().i32(0).data()) << type;
    EXPECT_FALSE(m_bridge->hasOwner(42));
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 1);
}

TEST_F(ConnectionRequests, CloseWithAnOpenStatementLosesTheHandleButNotTheStatement)
{
    int32_t db = open(kOwner, "busy.db");
    int32_t stmt = prepare(kOwner, db, "SELECT 1");
    EXPECT_EQ(call(258, Wire().i32(kOwner).i32(db)), Wire().i32(SQLITE_BUSY).data());
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 0);
    EXPECT_EQ(step(kOwner, stmt), SQLITE_ROW);
    EXPECT_EQ(finalize(kOwner, stmt), 0);
}

TEST_F(ConnectionRequests, TextBoundWithAByteCountStoresExactlyThoseBytes)
{
    int32_t db = open(kOwner, "text.db");
    EXPECT_EQ(exec(kOwner, db, "CREATE TABLE t(x)"), SQLITE_DONE);
    int32_t insert = prepare(kOwner, db, "INSERT INTO t VALUES(?)");
    // No terminator on the wire, and a zero byte inside the text.
    const Bytes text = {'a', 0, 'b', 'c'};
    EXPECT_EQ(call(274, Wire().i32(kOwner).i32(insert).i32(1).bytes(text)), Wire().i32(0).data());
    EXPECT_EQ(step(kOwner, insert), SQLITE_DONE);
    EXPECT_EQ(textCells(db, "SELECT typeof(x) || ':' || length(CAST(x AS BLOB)) || ':' || hex(x) FROM t"),
              (std::vector<std::optional<Bytes>>{asBytes("text:4:61006263")}));

    // A null array binds NULL, an empty one the empty text.
    EXPECT_EQ(exec(kOwner, db, "DELETE FROM t"), SQLITE_DONE);
    EXPECT_EQ(call(262, Wire().i32(kOwner).i32(insert)), Wire().i32(0).data());
    EXPECT_EQ(call(274, Wire().i32(kOwner).i32(insert).i32(1).bytes(std::nullopt)), Wire().i32(0).data());
    EXPECT_EQ(step(kOwner, insert), SQLITE_DONE);
    EXPECT_EQ(call(262, Wire().i32(kOwner).i32(insert)), Wire().i32(0).data());
    EXPECT_EQ(call(274, Wire().i32(kOwner).i32(insert).i32(1).bytes(Bytes{})), Wire().i32(0).data());
    EXPECT_EQ(step(kOwner, insert), SQLITE_DONE);
    EXPECT_EQ(textCells(db, "SELECT typeof(x) FROM t ORDER BY rowid"),
              (std::vector<std::optional<Bytes>>{asBytes("null"), asBytes("text")}));
}

TEST_F(ConnectionRequests, StringArgumentsOfWidthTwoKeepTheLowBytes)
{
    int32_t db = open(kOwner, "wide.db");
    int32_t stmt = prepare(kOwner, db, "SELECT :ab");
    EXPECT_EQ(call(276, Wire().i32(kOwner).i32(stmt).str16({':', 0x0161, 0x0162})), Wire().i32(0).i32(1).data());
}

TEST_F(ConnectionRequests, StatementTextWithoutAStatementStoresNothing)
{
    int32_t db = open(kOwner, "empty.db");
    for (const char* sql : {"", "   \n\t", "-- only a comment", "/* block */  "}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(call(259, Wire().i32(kOwner).i32(db).text(sql)), Wire().i32(0).i32(kNoStatementHandle).data());
        EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 0);
        EXPECT_EQ(call(288, Wire().i32(kOwner).i32(db).text(sql)), Wire().i32(0).data());
    }
    // The answer's handle names nothing: using it is a stale-handle use.
    EXPECT_EQ(step(kOwner, kNoStatementHandle), SQLITE_MISUSE);
    EXPECT_EQ(finalize(kOwner, kNoStatementHandle), 0);
    EXPECT_EQ(sqlite3_next_stmt(connection(kOwner, db), nullptr), nullptr);
}

TEST_F(ConnectionRequests, NoStatementAnswerDiffersFromEveryRealHandle)
{
    // A process has one bridge of each type: the fixture's goes first.
    m_bridge.reset();
    // Epoch low byte 0: the first statement is handle 0, a real handle.
    for (int32_t epoch : {0x300, 0x1FF}) {
        auto owned = std::make_unique<SqliteBridgeImpl>(epoch);
        SqliteBridgeImpl* bridge = owned.get();
        CodeAndInt db = sqliteOpenHandler(*bridge, kOwner, ":memory:", 1, 0);
        ASSERT_EQ(db.rc, 0);
        const std::string select = "SELECT 1";
        CodeAndInt real = sqlitePrepareHandler(*bridge, kOwner, db.value,
                                               reinterpret_cast<const uint8_t*>(select.data()),
                                               static_cast<int32_t>(select.size()));
        ASSERT_EQ(real.rc, 0);
        EXPECT_EQ(real.value, handleOf(bridge->getStatementTable()->tag(), 0));
        EXPECT_NE(real.value, kNoStatementHandle);
        EXPECT_EQ(sqliteStepHandler(*bridge, kOwner, real.value), SQLITE_ROW);
        // No slot can ever carry the reserved index of the no-statement answer.
        EXPECT_EQ(bridge->getStatementTable()->lookup(kOwner, kNoStatementHandle), nullptr);
        int32_t owners[] = {kOwner};
        sqliteReleaseOwnersHandler(*bridge, owners, 1);
    }
}

TEST_F(ConnectionRequests, EpochsLowByteTagsEveryHandleGivenOut)
{
    struct Case {
        int32_t epoch;
        int32_t firstHandle;
    };
    m_bridge.reset(); // a process has one bridge of each type
    for (Case c : {Case{300, 0x2C000000}, Case{255, static_cast<int32_t>(0xFF000000)}}) {
        SCOPED_TRACE(c.epoch);
        SqliteBridgeImpl bridge(c.epoch);
        CodeAndInt db = sqliteOpenHandler(bridge, kOwner, ":memory:", 1, 0);
        EXPECT_EQ(db.rc, 0);
        EXPECT_EQ(db.value, c.firstHandle);
        const std::string sql = "SELECT 1";
        CodeAndInt stmt = sqlitePrepareHandler(bridge, kOwner, db.value, reinterpret_cast<const uint8_t*>(sql.data()),
                                               static_cast<int32_t>(sql.size()));
        EXPECT_EQ(stmt.rc, 0);
        EXPECT_EQ(stmt.value, c.firstHandle);
        EXPECT_EQ(sqliteStepHandler(bridge, kOwner, stmt.value), SQLITE_ROW);
        int32_t owners[] = {kOwner};
        sqliteReleaseOwnersHandler(bridge, owners, 1);
        EXPECT_EQ(bridge.getDatabaseTable()->liveCount(), 0);
    }
}

TEST_F(ConnectionRequests, FullTablesAnswerNoMemoryAndKeepNothingOpen)
{
    m_bridge->getDatabaseTable()->limitCapacity(100);
    m_bridge->getStatementTable()->limitCapacity(100);
    std::vector<int32_t> dbs;
    for (int i = 0; i < 100; ++i) {
        ReplyReader reply = send(256, Wire().i32(kOwner).str(":memory:").i8(1).i8(0));
        ASSERT_EQ(reply.i32(), 0);
        dbs.push_back(reply.i32());
    }
    EXPECT_EQ(call(256, Wire().i32(kOwner).str(path("extra.db")).i8(1).i8(0)), Wire().i32(SQLITE_NOMEM).i32(0).data());
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 100);
    // The connection that could not be stored was closed: the file it
    // created can be removed and reopened by someone else without a lock.
    EXPECT_EQ(call(257, Wire().i32(kOwner).str(path("extra.db")).i8(1).i8(0).i32(0).bytes(Bytes{1, 2})),
              Wire().i32(SQLITE_NOMEM).i32(0).data());

    for (int i = 0; i < 100; ++i)
        prepare(kOwner, dbs[0], "SELECT 1");
    EXPECT_EQ(call(259, Wire().i32(kOwner).i32(dbs[1]).text("SELECT 2")), Wire().i32(SQLITE_NOMEM).i32(0).data());
    // The statement that could not be stored was finalized.
    EXPECT_EQ(sqlite3_next_stmt(connection(kOwner, dbs[1]), nullptr), nullptr);
}

TEST_F(ConnectionRequests, ReleaseFreesBlobsStatementsAndConnectionsOfEachOwner)
{
    for (int32_t owner : {1, 2}) {
        ReplyReader reply = send(256, Wire().i32(owner).str(path("rel" + std::to_string(owner) + ".db")).i8(1).i8(0));
        ASSERT_EQ(reply.i32(), 0);
        int32_t db = reply.i32();
        EXPECT_EQ(exec(owner, db, "CREATE TABLE t(b)"), SQLITE_DONE);
        EXPECT_EQ(exec(owner, db, "INSERT INTO t VALUES(x'00')"), SQLITE_DONE);
        ReplyReader statement = send(259, Wire().i32(owner).i32(db).text("SELECT b FROM t"));
        ASSERT_EQ(statement.i32(), 0);
        EXPECT_EQ(step(owner, statement.i32()), SQLITE_ROW);
        EXPECT_EQ(send(283, Wire().i32(owner).i32(db).str("main").str("t").str("b").i64(1).i32(1)).i32(), 0);
    }
    EXPECT_EQ(call(294, Wire().ints(std::vector<int32_t>{1, 55})), Wire().i32(0).data());
    EXPECT_FALSE(m_bridge->hasOwner(1));
    EXPECT_TRUE(m_bridge->hasOwner(2));
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 1);
    EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 1);
    EXPECT_EQ(m_bridge->getBlobTable()->liveCount(), 1);
    // Every connection closed cleanly: nothing was left to keep it open.
    ReplyReader status = send(282, Wire());
    EXPECT_EQ(status.i32(), 0);
    EXPECT_EQ(status.ints().value().at(13), 1);

    // A new request of a released owner starts afresh.
    EXPECT_EQ(call(256, Wire().i32(1).str(path("rel1.db")).i8(0).i8(0)), Wire().i32(0).i32(handle(0)).data());
    EXPECT_TRUE(m_bridge->hasOwner(1));
    EXPECT_EQ(call(294, Wire().ints(std::nullopt)), Wire().i32(0).data());
}

} // namespace
