// What every request answers for a handle that does not resolve: a freed
// handle, another owner's handle and a handle of an earlier epoch.
#include "support/ServiceFixture.h"

#include "platform/LogCapture.h"
#include "util/Log.h"

#include <sqlite3.h>

namespace {

// Owns the fixture's live objects. The other owner has none and only sends handles that belong to
// this one.
constexpr int32_t kOwner = 7;
constexpr int32_t kOtherOwner = 8;

// Both log lines are compared word for word, so a change of the text in the handler must be made
// here too.
constexpr const char* kColumnNameLine = "sqliteColumnNameHandler: null statement pointer due to stale handle.";
constexpr const char* kClearAndResetLine = "sqliteClearAndResetHandler: null statement pointer due to stale handle.";

// One request with the exact reply it must give for a handle that doesn't resolve. Requests are
// built by a function because owner and handle differ from test to test.
struct StaleCase {
    const char* what;
    DbRequest type;
    // Builds the request for an owner and the stale handle.
    PeerEncoder (*request)(int32_t owner, int32_t handle);
    PeerEncoder reply;
    // Null means that the log is not checked for this case, not that it must stay empty.
    const char* logLine = nullptr;
};

// Start of the requests below, and the whole request for those that take nothing else.
PeerEncoder ownerAndHandle(int32_t owner, int32_t handle)
{
    return PeerEncoder().int32(owner).int32(handle);
}

// Lists the requests with their answers, which follow no single rule: close, finalize and reset
// succeed with 0, others answer SQLITE_MISUSE or SQLITE_ERROR. Step rows answers 0 with no rows
// and five null lists, each sent as -1, and blob read adds zero bytes in the length asked for. A
// new request that takes a handle needs a row here to be covered by the four tests.
std::vector<StaleCase> staleCases()
{
    // Asks SQLite for its message on a null connection, so the expected text follows the library
    // in use.
    const std::string nullDbMessage = sqlite3_errmsg(nullptr);
    return {
        {"close", DbRequest::Close, ownerAndHandle, PeerEncoder().int32(0)},
        {"prepare", DbRequest::Prepare, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).text("SELECT 1"); },
         PeerEncoder().int32(SQLITE_MISUSE).int32(0)},
        {"step", DbRequest::Step, ownerAndHandle, PeerEncoder().int32(SQLITE_MISUSE)},
        {"finalize", DbRequest::Finalize, ownerAndHandle, PeerEncoder().int32(0)},
        {"reset", DbRequest::Reset, ownerAndHandle, PeerEncoder().int32(0)},
        {"error message", DbRequest::ErrMsg, ownerAndHandle, PeerEncoder().int32(0).string(nullDbMessage)},
        {"column count", DbRequest::ColumnCount, ownerAndHandle, PeerEncoder().int32(0).int32(0)},
        {"last insert rowid", DbRequest::LastInsertRowId, ownerAndHandle, PeerEncoder().int32(SQLITE_MISUSE).int64(-1)},
        {"changes", DbRequest::Changes, ownerAndHandle, PeerEncoder().int32(SQLITE_MISUSE).int32(-1)},
        {"bind null", DbRequest::BindNull, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(1); },
         PeerEncoder().int32(SQLITE_MISUSE)},
        {"bind int", DbRequest::BindInt, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(1).int32(5); },
         PeerEncoder().int32(SQLITE_MISUSE)},
        {"bind int64", DbRequest::BindInt64,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(1).int64(5); },
         PeerEncoder().int32(SQLITE_MISUSE)},
        {"bind double", DbRequest::BindDouble,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(1).int64(bitsOf(0.5)); },
         PeerEncoder().int32(SQLITE_MISUSE)},
        {"bind zero blob", DbRequest::BindZeroBlob,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(1).int32(3); },
         PeerEncoder().int32(SQLITE_MISUSE)},
        {"bind blob", DbRequest::BindBlob,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(1).byteArray(Bytes{1}); },
         PeerEncoder().int32(SQLITE_MISUSE)},
        {"bind text", DbRequest::BindText, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(1).text("t"); },
         PeerEncoder().int32(SQLITE_MISUSE)},
        {"column name", DbRequest::ColumnName, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(0); },
         PeerEncoder().int32(SQLITE_ERROR).nullString(), kColumnNameLine},
        {"parameter index", DbRequest::BindParameterIndex,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).string("?1"); }, PeerEncoder().int32(0).int32(0)},
        {"parameter count", DbRequest::BindParameterCount, ownerAndHandle, PeerEncoder().int32(0).int32(0)},
        {"parameter name", DbRequest::BindParameterName,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(1); }, PeerEncoder().int32(0).nullString()},
        {"clear and reset", DbRequest::ClearAndReset, ownerAndHandle, PeerEncoder().int32(SQLITE_ERROR),
         kClearAndResetLine},
        {"step rows", DbRequest::StepRows, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(10).byte(1); },
         PeerEncoder().int32(0).int32(0).int32(-1).int32(-1).int32(-1).int32(-1).int32(-1)},
        {"blob open", DbRequest::BlobOpen,
         [](int32_t o, int32_t h) {
             // The names and the rowid fit the fixture's table, so nothing but the handle can be
             // the cause of the refusal.
             return ownerAndHandle(o, h).string("main").string("t").string("b").int64(1).int32(0);
         },
         PeerEncoder().int32(SQLITE_MISUSE).int32(0)},
        {"blob close", DbRequest::BlobClose, ownerAndHandle, PeerEncoder().int32(0)},
        {"blob bytes", DbRequest::BlobBytes, ownerAndHandle, PeerEncoder().int32(0).int32(0)},
        {"blob read", DbRequest::BlobRead, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(3).int32(0); },
         PeerEncoder().int32(SQLITE_MISUSE).byteArray(Bytes{0, 0, 0})},
        {"blob write", DbRequest::BlobWrite,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).byteArray(Bytes{1}).int32(0); },
         PeerEncoder().int32(SQLITE_MISUSE)},
        {"exec", DbRequest::Exec, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).text("DELETE FROM t"); },
         PeerEncoder().int32(SQLITE_ERROR)},
        {"attach", DbRequest::Attach,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).string(":memory:").string("m").int32(0).nullArray(); },
         PeerEncoder().int32(SQLITE_ERROR)},
        {"connection status", DbRequest::DbStatus, ownerAndHandle, PeerEncoder().int32(SQLITE_ERROR).int32(-1)},
        {"step column int", DbRequest::StepColumnInt,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(5).int32(0); },
         PeerEncoder().int32(SQLITE_ERROR).int32(-1)},
        {"step column int64", DbRequest::StepColumnInt64,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).int32(5).int64(0); },
         PeerEncoder().int32(SQLITE_ERROR).int32(-1)},
        {"batch insert", DbRequest::BatchInsert,
         [](int32_t o, int32_t h) {
             // One type with one matching integer is a complete batch. A short list would answer
             // SQLITE_MISUSE as well and hide what is tested here.
             return ownerAndHandle(o, h)
                 .intArray(std::vector<int32_t>{1})
                 .longArray(std::vector<int64_t>{4})
                 .nullArray()
                 .nullArray();
         },
         PeerEncoder().int32(SQLITE_MISUSE).int64(0)},
        {"batch insert without types", DbRequest::BatchInsert,
         [](int32_t o, int32_t h) {
             // With no types there is nothing to bind, and the handle must still be refused.
             return ownerAndHandle(o, h).intArray(std::vector<int32_t>{}).nullArray().nullArray().nullArray();
         },
         PeerEncoder().int32(SQLITE_MISUSE).int64(0)},
    };
}

// Keeps one live database, statement and blob while stale handles are sent, to show that no
// request reaches them by mistake.
class StaleHandles : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        m_db = open(kOwner, "stale.db");
        ASSERT_EQ(exec(kOwner, m_db, "CREATE TABLE t(a, b)"), SQLITE_DONE);
        // The new row has rowid 1, which the blob is opened on, and its two bytes are the length
        // checked later.
        ASSERT_EQ(exec(kOwner, m_db, "INSERT INTO t VALUES(1, x'0102')"), SQLITE_DONE);
        m_stmt = prepare(kOwner, m_db, "SELECT a FROM t");
        Reply blob =
            send(DbRequest::BlobOpen,
                 PeerEncoder().int32(kOwner).int32(m_db).string("main").string("t").string("b").int64(1).int32(0));
        ASSERT_EQ(blob.int32(), 0);
        m_blob = blob.int32();
        // Each table numbers its handles by itself, so the first database, statement and blob
        // share one value. The tests rely on this: a single number can stand for any of the three
        // kinds.
        ASSERT_EQ(m_db, handle(0));
        ASSERT_EQ(m_stmt, handle(0));
        ASSERT_EQ(m_blob, handle(0));
    }

    // The owner's objects must be untouched by every stale request.
    void expectLiveObjectsIntact()
    {
        // A count of 0 would mean that a stale close or finalize released the live object, and 2
        // that a request opened something.
        EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 1);
        EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 1);
        EXPECT_EQ(m_bridge->getBlobTable()->liveCount(), 1);
        EXPECT_EQ(call(DbRequest::BlobBytes, PeerEncoder().int32(kOwner).int32(m_blob)),
                  (PeerEncoder().int32(0).int32(2).bytes()));
        EXPECT_EQ(step(kOwner, m_stmt), SQLITE_ROW);
        // Takes the statement back to its start after the step that proved it usable.
        EXPECT_EQ(call(DbRequest::Reset, PeerEncoder().int32(kOwner).int32(m_stmt)), PeerEncoder().int32(0).bytes());
    }

    // Sends each case with the same handle, whether the request expects a database, a statement or
    // a blob. The handle must therefore be stale in all three tables for that owner.
    void runStaleCases(int32_t owner, int32_t staleHandle)
    {
        // The expected lines have level 2, so logging is raised for the loop and set back to 0
        // after it.
        setLogLevel(2);
        for (const StaleCase& c : staleCases()) {
            SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(requestCode(c.type)) + ")");
            // A new capture for each case keeps the lines of earlier requests out of the
            // comparison.
            LogCapture capture(false);
            EXPECT_EQ(call(c.type, c.request(owner, staleHandle)), c.reply.bytes());
            if (c.logLine != nullptr) {
                // The line must be the only one captured, and its level is compared too.
                EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{2, c.logLine}}));
            }
        }
        setLogLevel(0);
        expectLiveObjectsIntact();
    }

    int32_t m_db = 0;
    int32_t m_stmt = 0;
    int32_t m_blob = 0;
};

TEST_F(StaleHandles, AnotherOwnersHandles)
{
    // The handle is live, but for owner 7. Sent by owner 8 it must not resolve, and the closes
    // among the cases must not release the objects of owner 7.
    runStaleCases(kOtherOwner, handle(0));
}

TEST_F(StaleHandles, HandlesOfAnotherEpoch)
{
    // Slot 0 is in use, so only the tag in the handle tells this one from the live handle.
    runStaleCases(kOwner, handleOf(kTag + 1, 0));
}

TEST_F(StaleHandles, FreedHandles)
{
    // A second file, so that table t can be created again beside the one from SetUp.
    int32_t db = open(kOwner, "freed.db");
    ASSERT_EQ(exec(kOwner, db, "CREATE TABLE t(a, b)"), SQLITE_DONE);
    ASSERT_EQ(exec(kOwner, db, "INSERT INTO t VALUES(1, x'0102')"), SQLITE_DONE);
    int32_t stmt = prepare(kOwner, db, "SELECT 1");
    Reply blobReply =
        send(DbRequest::BlobOpen,
             PeerEncoder().int32(kOwner).int32(db).string("main").string("t").string("b").int64(1).int32(0));
    ASSERT_EQ(blobReply.int32(), 0);
    int32_t blob = blobReply.int32();
    // The second set must sit in slot 1 of each table, or the single handle used below would not
    // be the freed one for all three kinds.
    ASSERT_EQ(db, handle(1));
    ASSERT_EQ(stmt, handle(1));
    ASSERT_EQ(blob, handle(1));
    // The blob and the statement go before their connection. Afterwards only the objects from
    // SetUp are live, which the final count of 1 per table depends on.
    EXPECT_EQ(send(DbRequest::BlobClose, PeerEncoder().int32(kOwner).int32(blob)).int32(), 0);
    EXPECT_EQ(finalize(kOwner, stmt), 0);
    EXPECT_EQ(send(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)).int32(), 0);
    runStaleCases(kOwner, handle(1));
}

TEST_F(StaleHandles, IndexBeyondTheTable)
{
    // The fixture holds one object per table, in slot 0, so index 5000 is far from any handle
    // given out here.
    runStaleCases(kOwner, handle(5000));
}

} // namespace
