// Edge cases of the connection and statement requests.
#include "SqliteHandlers.h"
#include "support/ServiceFixture.h"

#include <sqlite3.h>

#include <filesystem>

namespace {

// Requests below carry this id unless a test needs an owner that is unknown to the bridge or
// separate from the others.
constexpr int32_t kOwner = 7;

// Adds two ways of looking at a result: textCells goes through the requests as a client would,
// while connection reaches into the bridge's table so that a test can question SQLite itself.
class ConnectionRequests : public ServiceFixture {
protected:
    // The rows of a one-row query as the JVM would see them through StepRows.
    std::vector<std::optional<Bytes>> textCells(int32_t db, const std::string& sql)
    {
        // Works by preparing the SQL, stepping up to 10 rows in one StepRows request and
        // finalizing. A query of two rows with one column gives two cells, in row order.
        int32_t stmt = prepare(kOwner, db, sql);
        Reply rows = send(DbRequest::StepRows, PeerEncoder().int32(kOwner).int32(stmt).int32(10).byte(0));
        EXPECT_EQ(rows.int32(), SQLITE_DONE);
        // A reply is read front to back, so the four fields ahead of the cells have to be consumed
        // even though their values are not used here.
        rows.int32();
        rows.strings();
        rows.intArray();
        rows.longArray();
        auto cells = rows.arrayOfByteArrays();
        // Finalized before returning, so that no statement of this helper is left reading the
        // table or keeping its connection busy.
        finalize(kOwner, stmt);
        // An absent array turns into an empty vector, which makes the caller's comparison fail
        // instead of throwing.
        return cells.value_or(std::vector<std::optional<Bytes>>{});
    }

    // The pointer still belongs to the table's entry, so a test must not close it.
    sqlite3* connection(int32_t owner, int32_t db) { return m_bridge->getDatabaseTable()->lookup(owner, db); }
};

TEST_F(ConnectionRequests, OpenOfAMissingFileWithoutCreateAnswersCantOpen)
{
    // The first byte asks for the file to be created, the second for a read-only connection. 14 is
    // SQLITE_CANTOPEN; the 0 after it is a filler, as 0 can also be a real handle, so the code has
    // to be read first.
    EXPECT_EQ(call(DbRequest::Open, PeerEncoder().int32(kOwner).string(path("missing.db")).byte(0).byte(0)),
              PeerEncoder().int32(14).int32(0).bytes());
    EXPECT_EQ(call(DbRequest::Open, PeerEncoder().int32(kOwner).string(path("missing.db")).byte(0).byte(1)),
              PeerEncoder().int32(14).int32(0).bytes());
    // SQLite usually hands back a connection object even when opening fails, so this checks that
    // such an object takes no slot.
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(path("missing.db")));
}

TEST_F(ConnectionRequests, ReadOnlyConnectionRefusesWrites)
{
    // The table has to exist before the read-only connection comes: without it the INSERT would
    // fail with a plain error for the missing table, not with SQLITE_READONLY.
    int32_t db = open(kOwner, "ro.db");
    EXPECT_EQ(exec(kOwner, db, "CREATE TABLE t(a)"), SQLITE_DONE);
    // Also while a read-write connection to the file is open: the read-only
    // one shares no cache with it.
    for (bool writerOpen : {true, false}) {
        SCOPED_TRACE(writerOpen);
        // The writer stays open in the first round and is closed at the start of the second, so
        // the order true, false matters.
        if (!writerOpen) {
            EXPECT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)), PeerEncoder().int32(0).bytes());
        }
        Reply reply = send(DbRequest::Open, PeerEncoder().int32(kOwner).string(path("ro.db")).byte(0).byte(1));
        EXPECT_EQ(reply.int32(), 0);
        int32_t readOnly = reply.int32();
        // Opening answers 0; the refusal comes with the first write.
        EXPECT_EQ(exec(kOwner, readOnly, "INSERT INTO t VALUES(1)"), SQLITE_READONLY);
        // Closed in each round, so in the second round the read-only connection is the only one on
        // the file.
        EXPECT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(readOnly)), PeerEncoder().int32(0).bytes());
    }
}

TEST_F(ConnectionRequests, ExtendedResultCodesAreOn)
{
    int32_t db = open(kOwner, "ext.db");
    EXPECT_EQ(exec(kOwner, db, "CREATE TABLE t(a UNIQUE)"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO t VALUES(1)"), SQLITE_DONE);
    // With plain result codes this would be SQLITE_CONSTRAINT, 19. The extended code keeps that in
    // its low byte and adds the kind above it: 19 + 8 * 256 = 2067.
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO t VALUES(1)"), SQLITE_CONSTRAINT_UNIQUE);
    // The text belongs to the connection's latest call, so no other request on this connection may
    // come between the failing INSERT and this one.
    Reply message = send(DbRequest::ErrMsg, PeerEncoder().int32(kOwner).int32(db));
    EXPECT_EQ(message.int32(), 0);
    EXPECT_EQ(message.string(), std::string("UNIQUE constraint failed: t.a"));
}

TEST_F(ConnectionRequests, ClosingTwiceAnswersZeroAndChangesNothing)
{
    // Two connections are opened so that the closed one leaves a gap below a live one, and the
    // survivor can be checked too.
    int32_t first = open(kOwner, "a.db");
    int32_t second = open(kOwner, "b.db");
    EXPECT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(first)), PeerEncoder().int32(0).bytes());
    // The slot is already empty, and closing an unknown handle counts as done: it answers 0,
    // unlike a step on a stale handle, which answers SQLITE_MISUSE.
    EXPECT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(first)), PeerEncoder().int32(0).bytes());
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 1);
    EXPECT_EQ(exec(kOwner, second, "CREATE TABLE t(a)"), SQLITE_DONE);
    // The freed slot is handed out again.
    EXPECT_EQ(open(kOwner, "c.db"), first);
}

TEST_F(ConnectionRequests, ClosingForAnOwnerNeverSeenDoesNothing)
{
    // The handle is live, but for another owner. Passing it with 42 shows that the number alone
    // does not give access to the connection.
    int32_t db = open(kOwner, "a.db");
    for (DbRequest type : {DbRequest::Close, DbRequest::Finalize, DbRequest::BlobClose})
        EXPECT_EQ(call(type, PeerEncoder().int32(42).int32(db)), PeerEncoder().int32(0).bytes()) << requestCode(type);
    // The three requests must not create an entry for 42 as a side effect, or stray closes would
    // pile up owners that hold nothing.
    EXPECT_FALSE(m_bridge->hasOwner(42));
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 1);
}

TEST_F(ConnectionRequests, CloseWithAnOpenStatementLosesTheHandleButNotTheStatement)
{
    int32_t db = open(kOwner, "busy.db");
    int32_t stmt = prepare(kOwner, db, "SELECT 1");
    // SQLite refuses to close a connection that still has statements, hence SQLITE_BUSY. The
    // handle is gone all the same, as the next check shows, so a caller cannot retry the close
    // with it.
    EXPECT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)), PeerEncoder().int32(SQLITE_BUSY).bytes());
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 0);
    // The statement sits in its own table under its own handle, and the connection beneath it is
    // still open, so it runs and can be finalized as usual.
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
    // The array carries its own length, so the text's end does not depend on a terminator and the
    // zero byte does not cut it short.
    EXPECT_EQ(call(DbRequest::BindText, PeerEncoder().int32(kOwner).int32(insert).int32(1).byteArray(text)),
              PeerEncoder().int32(0).bytes());
    EXPECT_EQ(step(kOwner, insert), SQLITE_DONE);
    // length() of a text stops at the first zero byte and would give 1, so the value is cast to a
    // blob to count all 4 bytes. hex shows them in order: 61 00 62 63.
    EXPECT_EQ(textCells(db, "SELECT typeof(x) || ':' || length(CAST(x AS BLOB)) || ':' || hex(x) FROM t"),
              (std::vector<std::optional<Bytes>>{asBytes("text:4:61006263")}));

    // A null array binds NULL, an empty one the empty text.
    EXPECT_EQ(exec(kOwner, db, "DELETE FROM t"), SQLITE_DONE);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so a Reset
    // has to precede each further BindText.
    EXPECT_EQ(call(DbRequest::Reset, PeerEncoder().int32(kOwner).int32(insert)), PeerEncoder().int32(0).bytes());
    EXPECT_EQ(call(DbRequest::BindText, PeerEncoder().int32(kOwner).int32(insert).int32(1).nullArray()),
              PeerEncoder().int32(0).bytes());
    EXPECT_EQ(step(kOwner, insert), SQLITE_DONE);
    EXPECT_EQ(call(DbRequest::Reset, PeerEncoder().int32(kOwner).int32(insert)), PeerEncoder().int32(0).bytes());
    // SQLite binds NULL when the text pointer is null, whatever the length, so an empty array must
    // reach it with a non-null pointer to stay a text.
    EXPECT_EQ(call(DbRequest::BindText, PeerEncoder().int32(kOwner).int32(insert).int32(1).byteArray(Bytes{})),
              PeerEncoder().int32(0).bytes());
    EXPECT_EQ(step(kOwner, insert), SQLITE_DONE);
    // Ordered by rowid, the rows come in the order of insertion: first the null array, then the
    // empty one.
    EXPECT_EQ(textCells(db, "SELECT typeof(x) FROM t ORDER BY rowid"),
              (std::vector<std::optional<Bytes>>{asBytes("null"), asBytes("text")}));
}

TEST_F(ConnectionRequests, StringArgumentsOfWidthTwoKeepTheLowBytes)
{
    int32_t db = open(kOwner, "wide.db");
    int32_t stmt = prepare(kOwner, db, "SELECT :ab");
    // Each 16-bit unit is cut to its low byte: 0x0161 becomes 0x61, 'a', and 0x0162 becomes 0x62,
    // 'b'. The name therefore reads ":ab" and is found as parameter 1; an unknown name would give
    // index 0.
    EXPECT_EQ(
        call(DbRequest::BindParameterIndex, PeerEncoder().int32(kOwner).int32(stmt).string16({':', 0x0161, 0x0162})),
        PeerEncoder().int32(0).int32(1).bytes());
}

TEST_F(ConnectionRequests, StatementTextWithoutAStatementStoresNothing)
{
    int32_t db = open(kOwner, "empty.db");
    for (const char* sql : {"", "   \n\t", "-- only a comment", "/* block */  "}) {
        SCOPED_TRACE(sql);
        // For such text SQLite reports success but yields no statement. The answer passes on code
        // 0 with the reserved handle, so a client has to compare the handle and not just the code.
        EXPECT_EQ(call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(db).text(sql)),
                  PeerEncoder().int32(0).int32(kNoStatementHandle).bytes());
        EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 0);
        // Exec answers 0 here, whereas an executed statement answers SQLITE_DONE.
        EXPECT_EQ(call(DbRequest::Exec, PeerEncoder().int32(kOwner).int32(db).text(sql)),
                  PeerEncoder().int32(0).bytes());
    }
    // The answer's handle names nothing: using it is a stale-handle use.
    EXPECT_EQ(step(kOwner, kNoStatementHandle), SQLITE_MISUSE);
    // Finalizing a handle that names nothing is answered with 0, like closing one.
    EXPECT_EQ(finalize(kOwner, kNoStatementHandle), 0);
    // Started from null, this returns the connection's first statement; null means that none is
    // left on it.
    EXPECT_EQ(sqlite3_next_stmt(connection(kOwner, db), nullptr), nullptr);
}

TEST_F(ConnectionRequests, NoStatementAnswerDiffersFromEveryRealHandle)
{
    // A process has one bridge of each type: the fixture's goes first.
    m_bridge.reset();
    // Epoch low byte 0: the first statement is handle 0, a real handle.
    for (int32_t epoch : {0x300, 0x1FF}) {
        // Epoch 0x300 has low byte 0x00 and 0x1FF has 0xFF, so the two rounds cover the smallest
        // tag and the one with all bits set. The handlers are called directly, as the fixture's
        // requests go to its own bridge.
        auto owned = std::make_unique<SqliteBridgeImpl>(epoch);
        SqliteBridgeImpl* bridge = owned.get();
        CodeAndInt db = sqliteOpenHandler(*bridge, kOwner, ":memory:", 1, 0);
        ASSERT_EQ(db.rc, 0);
        const std::string select = "SELECT 1";
        CodeAndInt real =
            sqlitePrepareHandler(*bridge, kOwner, db.value, reinterpret_cast<const uint8_t*>(select.data()),
                                 static_cast<int32_t>(select.size()));
        ASSERT_EQ(real.rc, 0);
        // Slot 0 gives handle 0 in the first round and 0xFF000000 in the second; neither may equal
        // the no-statement answer.
        EXPECT_EQ(real.value, handleOf(bridge->getStatementTable()->tag(), 0));
        EXPECT_NE(real.value, kNoStatementHandle);
        EXPECT_EQ(sqliteStepHandler(*bridge, kOwner, real.value), SQLITE_ROW);
        // No slot can ever carry the reserved index of the no-statement answer.
        EXPECT_EQ(bridge->getStatementTable()->lookup(kOwner, kNoStatementHandle), nullptr);
        // Statement and connection are released before the bridge goes out of scope, and the next
        // round builds its own.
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
    // 300 is 0x12C, so its low byte 0x2C becomes the top byte of the handle. 255 gives 0xFF there,
    // which makes the handle negative as an int32_t.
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
        // Each table numbers its slots from 0 with the same tag, so the first statement has the
        // same handle value as the first connection. Only the request type tells them apart.
        EXPECT_EQ(stmt.value, c.firstHandle);
        EXPECT_EQ(sqliteStepHandler(bridge, kOwner, stmt.value), SQLITE_ROW);
        int32_t owners[] = {kOwner};
        sqliteReleaseOwnersHandler(bridge, owners, 1);
        EXPECT_EQ(bridge.getDatabaseTable()->liveCount(), 0);
    }
}

TEST_F(ConnectionRequests, FullTablesAnswerNoMemoryAndKeepNothingOpen)
{
    // Limiting both tables to 100 entries makes them full after a hundred handles; they refuse
    // further ones instead of growing.
    m_bridge->getDatabaseTable()->limitCapacity(100);
    m_bridge->getStatementTable()->limitCapacity(100);
    std::vector<int32_t> dbs;
    for (int i = 0; i < 100; ++i) {
        Reply reply = send(DbRequest::Open, PeerEncoder().int32(kOwner).string(":memory:").byte(1).byte(0));
        ASSERT_EQ(reply.int32(), 0);
        dbs.push_back(reply.int32());
    }
    // SQLITE_NOMEM also stands for a full table. The connection is opened before the table refuses
    // it, so it must be closed again.
    EXPECT_EQ(call(DbRequest::Open, PeerEncoder().int32(kOwner).string(path("extra.db")).byte(1).byte(0)),
              PeerEncoder().int32(SQLITE_NOMEM).int32(0).bytes());
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 100);
    // The connection that could not be stored was closed: the file it
    // created can be removed and reopened by someone else without a lock.
    EXPECT_EQ(
        call(DbRequest::OpenWithKey,
             PeerEncoder().int32(kOwner).string(path("extra.db")).byte(1).byte(0).int32(0).byteArray(Bytes{1, 2})),
        PeerEncoder().int32(SQLITE_NOMEM).int32(0).bytes());

    // All hundred statements go to the first connection. The second one has none, so a leftover of
    // the refused Prepare would show up on it.
    for (int i = 0; i < 100; ++i)
        prepare(kOwner, dbs[0], "SELECT 1");
    EXPECT_EQ(call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(dbs[1]).text("SELECT 2")),
              PeerEncoder().int32(SQLITE_NOMEM).int32(0).bytes());
    // The statement that could not be stored was finalized.
    EXPECT_EQ(sqlite3_next_stmt(connection(kOwner, dbs[1]), nullptr), nullptr);
}

TEST_F(ConnectionRequests, ReleaseFreesBlobsStatementsAndConnectionsOfEachOwner)
{
    // Each owner gets a separate file and leaves a connection, a statement and a blob open, so
    // releasing one owner can be told from releasing both.
    for (int32_t owner : {1, 2}) {
        Reply reply =
            send(DbRequest::Open,
                 PeerEncoder().int32(owner).string(path("rel" + std::to_string(owner) + ".db")).byte(1).byte(0));
        ASSERT_EQ(reply.int32(), 0);
        int32_t db = reply.int32();
        EXPECT_EQ(exec(owner, db, "CREATE TABLE t(b)"), SQLITE_DONE);
        EXPECT_EQ(exec(owner, db, "INSERT INTO t VALUES(x'00')"), SQLITE_DONE);
        // The reply holds the result code first and the handle second, so the two int32 reads
        // below must stay in this order.
        Reply statement = send(DbRequest::Prepare, PeerEncoder().int32(owner).int32(db).text("SELECT b FROM t"));
        ASSERT_EQ(statement.int32(), 0);
        // The statement is left standing on a row. Release has to finalize it and close the blob
        // before the connection, which SQLite would otherwise refuse to close.
        EXPECT_EQ(step(owner, statement.int32()), SQLITE_ROW);
        // The int64 is the rowid; the first row inserted into the new table has rowid 1.
        EXPECT_EQ(send(DbRequest::BlobOpen,
                       PeerEncoder().int32(owner).int32(db).string("main").string("t").string("b").int64(1).int32(1))
                      .int32(),
                  0);
    }
    // Owner 55 has never sent a request. Unknown owners in the list are skipped and do not turn
    // the answer into an error.
    EXPECT_EQ(call(DbRequest::ReleaseOwners, PeerEncoder().intArray(std::vector<int32_t>{1, 55})),
              PeerEncoder().int32(0).bytes());
    EXPECT_FALSE(m_bridge->hasOwner(1));
    EXPECT_TRUE(m_bridge->hasOwner(2));
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 1);
    EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 1);
    EXPECT_EQ(m_bridge->getBlobTable()->liveCount(), 1);
    // Every connection closed cleanly: nothing was left to keep it open.
    Reply status = send(DbRequest::AllStatus, PeerEncoder());
    EXPECT_EQ(status.int32(), 0);
    EXPECT_EQ(status.intArray().value().at(13), 1);

    // A new request of a released owner starts afresh.
    EXPECT_EQ(call(DbRequest::Open, PeerEncoder().int32(1).string(path("rel1.db")).byte(0).byte(0)),
              PeerEncoder().int32(0).int32(handle(0)).bytes());
    // Owner 1 had slot 0, which is again the lowest free one, so the new handle equals the old.
    // The file still exists, so it opens without the create byte.
    EXPECT_TRUE(m_bridge->hasOwner(1));
    // A null list of owners is accepted and answered like an empty one.
    EXPECT_EQ(call(DbRequest::ReleaseOwners, PeerEncoder().nullArray()), PeerEncoder().int32(0).bytes());
}

} // namespace
