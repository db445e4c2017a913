// What every request answers for a handle that does not resolve: a freed
// handle, another owner's handle and a handle of an earlier epoch.
#include "support/ServiceFixture.h"

#include "platform/LogCapture.h"
#include "util/Log.h"

#include <sqlite3.h>

namespace {

constexpr int32_t kOwner = 7;
constexpr int32_t kOtherOwner = 8;

constexpr const char* kColumnNameLine = "sqliteColumnNameHandler: null statement pointer due to stale handle.";
constexpr const char* kClearAndResetLine = "sqliteClearAndResetHandler: null statement pointer due to stale handle.";

struct StaleCase {
    const char* what;
    int type;
    // Builds the request for an owner and the stale handle.
    Wire (*request)(int32_t owner, int32_t handle);
    Wire reply;
    const char* logLine = nullptr;
};

Wire ownerAndHandle(int32_t owner, int32_t handle)
{
    return Wire().i32(owner).i32(handle);
}

std::vector<StaleCase> staleCases()
{
    const std::string nullDbMessage = sqlite3_errmsg(nullptr);
    return {
        {"close", 258, ownerAndHandle, Wire().i32(0)},
        {"prepare", 259, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).text("SELECT 1"); },
         Wire().i32(SQLITE_MISUSE).i32(0)},
        {"step", 260, ownerAndHandle, Wire().i32(SQLITE_MISUSE)},
        {"finalize", 261, ownerAndHandle, Wire().i32(0)},
        {"reset", 262, ownerAndHandle, Wire().i32(0)},
        {"error message", 263, ownerAndHandle, Wire().i32(0).str(nullDbMessage)},
        {"column count", 264, ownerAndHandle, Wire().i32(0).i32(0)},
        {"last insert rowid", 266, ownerAndHandle, Wire().i32(SQLITE_MISUSE).i64(-1)},
        {"changes", 267, ownerAndHandle, Wire().i32(SQLITE_MISUSE).i32(-1)},
        {"bind null", 268, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(1); },
         Wire().i32(SQLITE_MISUSE)},
        {"bind int", 269, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(1).i32(5); },
         Wire().i32(SQLITE_MISUSE)},
        {"bind int64", 270, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(1).i64(5); },
         Wire().i32(SQLITE_MISUSE)},
        {"bind double", 271, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(1).f64(0.5); },
         Wire().i32(SQLITE_MISUSE)},
        {"bind zero blob", 272, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(1).i32(3); },
         Wire().i32(SQLITE_MISUSE)},
        {"bind blob", 273, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(1).bytes(Bytes{1}); },
         Wire().i32(SQLITE_MISUSE)},
        {"bind text", 274, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(1).text("t"); },
         Wire().i32(SQLITE_MISUSE)},
        {"column name", 275, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(0); },
         Wire().i32(SQLITE_ERROR).str(std::nullopt), kColumnNameLine},
        {"parameter index", 276, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).str("?1"); },
         Wire().i32(0).i32(0)},
        {"parameter count", 277, ownerAndHandle, Wire().i32(0).i32(0)},
        {"parameter name", 278, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(1); },
         Wire().i32(0).str(std::nullopt)},
        {"clear and reset", 280, ownerAndHandle, Wire().i32(SQLITE_ERROR), kClearAndResetLine},
        {"step rows", 281, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(10).i8(1); },
         Wire().i32(0).i32(0).i32(-1).i32(-1).i32(-1).i32(-1).i32(-1)},
        {"blob open", 283,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).str("main").str("t").str("b").i64(1).i32(0); },
         Wire().i32(SQLITE_MISUSE).i32(0)},
        {"blob close", 284, ownerAndHandle, Wire().i32(0)},
        {"blob bytes", 285, ownerAndHandle, Wire().i32(0).i32(0)},
        {"blob read", 286, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(3).i32(0); },
         Wire().i32(SQLITE_MISUSE).bytes(Bytes{0, 0, 0})},
        {"blob write", 287, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).bytes(Bytes{1}).i32(0); },
         Wire().i32(SQLITE_MISUSE)},
        {"exec", 288, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).text("DELETE FROM t"); },
         Wire().i32(SQLITE_ERROR)},
        {"attach", 289,
         [](int32_t o, int32_t h) { return ownerAndHandle(o, h).str(":memory:").str("m").i32(0).bytes(std::nullopt); },
         Wire().i32(SQLITE_ERROR)},
        {"connection status", 290, ownerAndHandle, Wire().i32(SQLITE_ERROR).i32(-1)},
        {"step column int", 291, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(5).i32(0); },
         Wire().i32(SQLITE_ERROR).i32(-1)},
        {"step column int64", 292, [](int32_t o, int32_t h) { return ownerAndHandle(o, h).i32(5).i64(0); },
         Wire().i32(SQLITE_ERROR).i32(-1)},
        {"batch insert", 293,
         [](int32_t o, int32_t h) {
             return ownerAndHandle(o, h).ints(std::vector<int32_t>{1}).longs(std::vector<int64_t>{4})
                 .arrays(std::nullopt).longs(std::nullopt);
         },
         Wire().i32(SQLITE_MISUSE).i64(0)},
        {"batch insert without types", 293,
         [](int32_t o, int32_t h) {
             return ownerAndHandle(o, h).ints(std::vector<int32_t>{}).longs(std::nullopt).arrays(std::nullopt)
                 .longs(std::nullopt);
         },
         Wire().i32(SQLITE_MISUSE).i64(0)},
    };
}

class StaleHandles : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        m_db = open(kOwner, "stale.db");
        ASSERT_EQ(exec(kOwner, m_db, "CREATE TABLE t(a, b)"), SQLITE_DONE);
        ASSERT_EQ(exec(kOwner, m_db, "INSERT INTO t VALUES(1, x'0102')"), SQLITE_DONE);
        m_stmt = prepare(kOwner, m_db, "SELECT a FROM t");
        ReplyReader blob = send(283, Wire().i32(kOwner).i32(m_db).str("main").str("t").str("b").i64(1).i32(0));
        ASSERT_EQ(blob.i32(), 0);
        m_blob = blob.i32();
        ASSERT_EQ(m_db, handle(0));
        ASSERT_EQ(m_stmt, handle(0));
        ASSERT_EQ(m_blob, handle(0));
    }

    // The owner's objects must be untouched by every stale request.
    void expectLiveObjectsIntact()
    {
        EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 1);
        EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 1);
        EXPECT_EQ(m_bridge->getBlobTable()->liveCount(), 1);
        EXPECT_EQ(call(285, Wire().i32(kOwner).i32(m_blob)), (Wire().i32(0).i32(2).data()));
        EXPECT_EQ(step(kOwner, m_stmt), SQLITE_ROW);
        EXPECT_EQ(call(262, Wire().i32(kOwner).i32(m_stmt)), Wire().i32(0).data());
    }

    void runStaleCases(int32_t owner, int32_t staleHandle)
    {
        setLogLevel(2);
        for (const StaleCase& c : staleCases()) {
            SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(c.type) + ")");
            LogCapture capture(false);
            EXPECT_EQ(call(c.type, c.request(owner, staleHandle)), c.reply.data());
            if (c.logLine != nullptr) {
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
    runStaleCases(kOtherOwner, handle(0));
}

TEST_F(StaleHandles, HandlesOfAnotherEpoch)
{
    runStaleCases(kOwner, handleOf(kTag + 1, 0));
}

TEST_F(StaleHandles, FreedHandles)
{
    int32_t db = open(kOwner, "freed.db");
    ASSERT_EQ(exec(kOwner, db, "CREATE TABLE t(a, b)"), SQLITE_DONE);
    ASSERT_EQ(exec(kOwner, db, "INSERT INTO t VALUES(1, x'0102')"), SQLITE_DONE);
    int32_t stmt = prepare(kOwner, db, "SELECT 1");
    ReplyReader blobReply = send(283, Wire().i32(kOwner).i32(db).str("main").str("t").str("b").i64(1).i32(0));
    ASSERT_EQ(blobReply.i32(), 0);
    int32_t blob = blobReply.i32();
    ASSERT_EQ(db, handle(1));
    ASSERT_EQ(stmt, handle(1));
    ASSERT_EQ(blob, handle(1));
    EXPECT_EQ(send(284, Wire().i32(kOwner).i32(blob)).i32(), 0);
    EXPECT_EQ(finalize(kOwner, stmt), 0);
    EXPECT_EQ(send(258, Wire().i32(kOwner).i32(db)).i32(), 0);
    runStaleCases(kOwner, handle(1));
}

TEST_F(StaleHandles, IndexBeyondTheTable)
{
    runStaleCases(kOwner, handle(5000));
}

} // namespace
