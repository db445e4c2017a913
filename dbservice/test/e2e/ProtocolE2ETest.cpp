// The database protocol through the real velm process under the simulated
// JVM: the table of every request type the in-process suite runs too, the
// stale-handle answers, and the opens that the storage layer refuses.
#include "support/ProtocolExchanges.h"
#include "support/VelmFixture.h"

#include "platform/PlatformRoot.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>

namespace {

// Sends requests to a started velm and checks both the replies and what they leave behind. Where
// the whole layout matters, raw returns the reply for a byte comparison; call returns a decoder
// whose fields must be read in order, the result code first. Handles from openDb and prepare feed
// the later requests of the same owner. Several tests end with AllStatus, where element 13 of the
// list is the number of open connections, to show that nothing was left open or closed by mistake.
constexpr int32_t kOwner = 7;

using VelmProtocol = VelmStarted;

TEST_F(VelmProtocol, EveryMessageTypeAnswersItsLayout)
{
    // The shared exchanges name bare files; this places them under the media mount, so "main.db"
    // becomes "/media/mmc/main.db".
    ExchangePlace place{[](const std::string& file) { return "/media/mmc/" + file; }, handle};
    for (const Exchange& exchange : everyRequestExchanges(place)) {
        SCOPED_TRACE(std::string(exchange.what) + " (" + std::to_string(requestCode(exchange.type)) + ")");
        jvmpeer::PeerDatagram reply = raw(exchange.type, exchange.request);
        // An exchange with a check function has its reply decoded and examined by that function
        // instead of compared byte for byte. The overrun test then catches a reply too short for
        // the fields the check read.
        if (exchange.check) {
            PeerDecoder decoder = reply.decoder();
            exchange.check(decoder);
            EXPECT_FALSE(decoder.overrun());
        } else {
            expectReply(reply, exchange.reply.bytes());
        }
    }
    // A request type outside the protocol still gets a reply, but an empty one without even a
    // result code.
    for (const OutsideExchange& outside : outsideTypeExchanges()) {
        SCOPED_TRACE(outside.type);
        expectReply(raw(outside.type, outside.request), Bytes{});
    }
    EXPECT_TRUE(std::filesystem::exists(devicePath("/media/mmc/main.db")));
    EXPECT_TRUE(std::filesystem::exists(devicePath("/media/mmc/other.db")));
    PeerDecoder status = call(DbRequest::AllStatus);
    EXPECT_EQ(status.int32(), 0);
    // A null list or one with fewer than 14 elements throws here, so a changed status layout fails
    // the test instead of passing unnoticed.
    EXPECT_EQ(status.intArray().value().at(13), 0) << "every connection is closed";
}

TEST_F(VelmProtocol, StaleHandlesAnswerAsTheyShould)
{
    const int32_t db = openDb(kOwner, "/media/mmc/stale.db");
    ASSERT_EQ(exec(kOwner, db, "CREATE TABLE t(a, b)"), SQLITE_DONE);
    ASSERT_EQ(exec(kOwner, db, "INSERT INTO t VALUES(1, x'0102')"), SQLITE_DONE);
    // This statement stays alive throughout: the "other owner" and "other epoch" handles are
    // derived from it, so they are refused for their owner or tag and not because the statement is
    // gone.
    const int32_t stmt = prepare(kOwner, db, "SELECT a FROM t");
    // A freed statement handle.
    const int32_t freed = prepare(kOwner, db, "SELECT 2");
    ASSERT_EQ(call(DbRequest::Finalize, PeerEncoder().int32(kOwner).int32(freed)).int32(), 0);
    ASSERT_TRUE(m_bridge->sendSetLogLevel(2));

    struct Stale {
        const char* what;
        int32_t owner;
        int32_t handle;
    };
    // The last entry keeps the low 24 bits of the live handle and sets the top byte to 8:
    // 0x01000005 would become 0x08000005. It is stale only as long as velm's own handles carry a
    // different top byte.
    const Stale stales[] = {
        {"freed", kOwner, freed},
        {"other owner", 8, stmt},
        {"other epoch", kOwner, 0x08000000 | (stmt & 0xFFFFFF)},
    };
    for (const Stale& s : stales) {
        SCOPED_TRACE(s.what);
        struct Case {
            DbRequest type;
            PeerEncoder request;
            PeerEncoder reply;
        };
        // A stale handle has no uniform answer: Reset and ColumnCount report 0, Step reports
        // SQLITE_MISUSE, and ColumnName reports SQLITE_ERROR. The fields after the code are still
        // sent, with fillers such as a row id of -1, or two zero bytes for a BlobRead of 2. The
        // same statement handles also go to requests that take a connection, such as Exec and
        // BlobOpen. The table is rebuilt for each stale handle because the requests embed it.
        const Case cases[] = {
            {DbRequest::Step, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(SQLITE_MISUSE)},
            {DbRequest::Reset, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(0)},
            {DbRequest::ColumnCount, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(0).int32(0)},
            {DbRequest::LastInsertRowId, PeerEncoder().int32(s.owner).int32(s.handle),
             PeerEncoder().int32(SQLITE_MISUSE).int64(-1)},
            {DbRequest::Changes, PeerEncoder().int32(s.owner).int32(s.handle),
             PeerEncoder().int32(SQLITE_MISUSE).int32(-1)},
            {DbRequest::BindInt, PeerEncoder().int32(s.owner).int32(s.handle).int32(1).int32(2),
             PeerEncoder().int32(SQLITE_MISUSE)},
            {DbRequest::BindText, PeerEncoder().int32(s.owner).int32(s.handle).int32(1).byteArray(asBytes("t")),
             PeerEncoder().int32(SQLITE_MISUSE)},
            {DbRequest::ColumnName, PeerEncoder().int32(s.owner).int32(s.handle).int32(0),
             PeerEncoder().int32(SQLITE_ERROR).nullString()},
            {DbRequest::ClearAndReset, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(SQLITE_ERROR)},
            {DbRequest::BlobOpen,
             PeerEncoder().int32(s.owner).int32(s.handle).string("main").string("t").string("b").int64(1).int32(0),
             PeerEncoder().int32(SQLITE_MISUSE).int32(0)},
            {DbRequest::BlobRead, PeerEncoder().int32(s.owner).int32(s.handle).int32(2).int32(0),
             PeerEncoder().int32(SQLITE_MISUSE).byteArray(Bytes{0, 0})},
            {DbRequest::Exec, PeerEncoder().int32(s.owner).int32(s.handle).byteArray(asBytes("SELECT 1")),
             PeerEncoder().int32(1)},
            {DbRequest::StepColumnInt, PeerEncoder().int32(s.owner).int32(s.handle).int32(4).int32(0),
             PeerEncoder().int32(1).int32(-1)},
            {DbRequest::BatchInsert,
             PeerEncoder().int32(s.owner).int32(s.handle).intArray({1}).longArray({1}).nullArray().nullArray(),
             PeerEncoder().int32(SQLITE_MISUSE).int64(0)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(requestCode(c.type));
            expectReply(raw(c.type, c.request), c.reply.bytes());
        }
        // Closing another owner's, a freed or a mistagged handle changes nothing.
        expectReply(raw(DbRequest::Finalize, PeerEncoder().int32(s.owner).int32(s.handle)),
                    PeerEncoder().int32(0).bytes());
        expectReply(raw(DbRequest::Close, PeerEncoder().int32(s.owner).int32(s.handle)),
                    PeerEncoder().int32(0).bytes());
    }
    // Each line is waited for: a reply can reach the test before the line
    // the worker logged ahead of it.
    EXPECT_TRUE(m_velm->waitForLog("sqliteColumnNameHandler: null statement pointer due to stale handle."));
    EXPECT_TRUE(m_velm->waitForLog("sqliteClearAndResetHandler: null statement pointer due to stale handle."));
    // The owner's own objects are intact.
    expectReply(raw(DbRequest::Step, PeerEncoder().int32(kOwner).int32(stmt)), PeerEncoder().int32(SQLITE_ROW).bytes());
    // The count of 1 is the connection opened at the start, which the Close requests above must
    // not have touched.
    PeerDecoder status = call(DbRequest::AllStatus);
    EXPECT_EQ(status.int32(), 0);
    EXPECT_EQ(status.intArray().value().at(13), 1);
}

TEST_F(VelmProtocol, OpenFailuresLeaveNoConnectionOpen)
{
    struct Case {
        const char* what;
        const char* path;
        uint8_t create;
        int32_t rc;
    };
    // The three refused paths set create to 1, so the missing flag cannot be what stops them.
    // "/media/mmcx" begins with the text "/media/mmc" and would pass a bare prefix comparison; the
    // mount name has to match as a whole path component. Each failed open answers its code and a
    // connection handle of 0.
    const Case cases[] = {
        {"missing file without create", "/media/mmc/missing.db", 0, SQLITE_CANTOPEN},
        {"outside the media mounts", "/data/app.db", 1, SQLITE_IOERR},
        {"a look-alike mount point", "/media/mmcx/app.db", 1, SQLITE_IOERR},
        {"unmounted partition", "/media/usd/app.db", 1, SQLITE_IOERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectReply(raw(DbRequest::Open, PeerEncoder().int32(kOwner).string(c.path).byte(c.create).byte(0)),
                    PeerEncoder().int32(c.rc).int32(0).bytes());
    }
    // A failed open without create must not leave an empty file behind either.
    EXPECT_FALSE(std::filesystem::exists(devicePath("/media/mmc/missing.db")));
    PeerDecoder status = call(DbRequest::AllStatus);
    EXPECT_EQ(status.int32(), 0);
    EXPECT_EQ(status.intArray().value().at(13), 0) << "no connection stays open";
}

TEST_F(VelmProtocol, TextWithAByteCountIsStoredExactly)
{
    const int32_t db = openDb(kOwner, "/media/mmc/text.db");
    ASSERT_EQ(exec(kOwner, db, "CREATE TABLE t(x)"), SQLITE_DONE);
    const int32_t insert = prepare(kOwner, db, "INSERT INTO t VALUES(?)");
    expectReply(
        raw(DbRequest::BindText, PeerEncoder().int32(kOwner).int32(insert).int32(1).byteArray(Bytes{'a', 0, 'b', 'c'})),
        PeerEncoder().int32(0).bytes());
    ASSERT_EQ(call(DbRequest::Step, PeerEncoder().int32(kOwner).int32(insert)).int32(), SQLITE_DONE);
    // SQLite's length() on text stops at the first zero character and would give 1 here, so the
    // value is cast to a blob to count all 4 bytes. The hex 61006263 shows that the zero and the
    // "bc" after it were stored, and typeof that the value stayed text.
    EXPECT_EQ(cells(kOwner, db, "SELECT typeof(x) || ':' || length(CAST(x AS BLOB)) || ':' || hex(x) FROM t"),
              (std::vector<std::optional<Bytes>>{asBytes("text:4:61006263")}));
}

TEST_F(VelmProtocol, EmptyStatementTextStoresNothing)
{
    const int32_t db = openDb(kOwner, "/media/mmc/empty.db");
    // SQL holding only blanks and a comment prepares without error but yields no statement, so the
    // reply is code 0 with handle -1. A caller has to look at the handle as well as the code;
    // stepping -1 answers SQLITE_MISUSE.
    expectReply(raw(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(db).byteArray(asBytes("  -- nothing"))),
                PeerEncoder().int32(0).int32(-1).bytes());
    expectReply(raw(DbRequest::Step, PeerEncoder().int32(kOwner).int32(-1)),
                PeerEncoder().int32(SQLITE_MISUSE).bytes());
}

} // namespace
