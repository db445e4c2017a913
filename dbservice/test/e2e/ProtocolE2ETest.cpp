// The database protocol through the real velm process under the simulated
// JVM: every request type with its reply bytes, the stale-handle answers, and
// the opens that the storage layer refuses.
#include "VelmProtocolFixture.h"

#include "platform/PlatformRoot.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>

namespace {

using namespace velmprotocol;

struct Exchange {
    const char* what;
    int16_t type;
    PeerEncoder request;
    PeerEncoder reply;
    std::function<void(PeerDecoder&)> check;
};

TEST_F(VelmProtocol, EveryMessageTypeAnswersItsLayout)
{
    const int32_t db = handle(0);
    const int32_t insert = handle(0);
    const int32_t select = handle(0);
    const int32_t column = handle(1);
    const int32_t blob = handle(0);
    const std::string greeting = "h\xC3\xA9llo";

    const std::vector<Exchange> exchanges = {
        {"library version", 265, PeerEncoder(), PeerEncoder().int32(0).string(sqlite3_libversion()), {}},
        {"open", 256, PeerEncoder().int32(kOwner).string("/media/mmc/main.db").byte(1).byte(0),
         PeerEncoder().int32(0).int32(db), {}},
        {"exec create", 288,
         PeerEncoder().int32(kOwner).int32(db).byteArray(text("CREATE TABLE t(a INTEGER, b TEXT, c BLOB, d REAL)")),
         PeerEncoder().int32(SQLITE_DONE), {}},
        {"prepare insert", 259,
         PeerEncoder().int32(kOwner).int32(db).byteArray(text("INSERT INTO t VALUES(?1, :b, ?3, ?4)")),
         PeerEncoder().int32(0).int32(insert), {}},
        {"parameter count", 277, PeerEncoder().int32(kOwner).int32(insert), PeerEncoder().int32(0).int32(4), {}},
        {"parameter index", 276, PeerEncoder().int32(kOwner).int32(insert).string(":b"),
         PeerEncoder().int32(0).int32(2), {}},
        {"parameter index, 16-bit name", 276, PeerEncoder().int32(kOwner).int32(insert).string16(u"?3"),
         PeerEncoder().int32(0).int32(3), {}},
        {"parameter name", 278, PeerEncoder().int32(kOwner).int32(insert).int32(2),
         PeerEncoder().int32(0).string(":b"), {}},
        {"bind int64", 270, PeerEncoder().int32(kOwner).int32(insert).int32(1).int64(int64_t(1) << 40),
         PeerEncoder().int32(0), {}},
        {"bind text", 274, PeerEncoder().int32(kOwner).int32(insert).int32(2).byteArray(text(greeting)),
         PeerEncoder().int32(0), {}},
        {"bind blob", 273, PeerEncoder().int32(kOwner).int32(insert).int32(3).byteArray(Bytes{1, 2, 3}),
         PeerEncoder().int32(0), {}},
        {"bind double", 271, PeerEncoder().int32(kOwner).int32(insert).int32(4).int64(bitsOf(2.5)),
         PeerEncoder().int32(0), {}},
        {"step insert", 260, PeerEncoder().int32(kOwner).int32(insert), PeerEncoder().int32(SQLITE_DONE), {}},
        {"last insert rowid", 266, PeerEncoder().int32(kOwner).int32(db), PeerEncoder().int32(0).int64(1), {}},
        {"changes", 267, PeerEncoder().int32(kOwner).int32(db), PeerEncoder().int32(0).int32(1), {}},
        {"reset", 262, PeerEncoder().int32(kOwner).int32(insert), PeerEncoder().int32(0), {}},
        {"bind int", 269, PeerEncoder().int32(kOwner).int32(insert).int32(1).int32(7), PeerEncoder().int32(0), {}},
        {"bind null", 268, PeerEncoder().int32(kOwner).int32(insert).int32(2), PeerEncoder().int32(0), {}},
        {"bind zero blob", 272, PeerEncoder().int32(kOwner).int32(insert).int32(3).int32(4), PeerEncoder().int32(0),
         {}},
        {"step again", 260, PeerEncoder().int32(kOwner).int32(insert), PeerEncoder().int32(SQLITE_DONE), {}},
        {"clear and reset", 280, PeerEncoder().int32(kOwner).int32(insert), PeerEncoder().int32(0), {}},
        {"batch insert", 293,
         PeerEncoder()
             .int32(kOwner)
             .int32(insert)
             .intArray({1, 3, 4, 2})
             .longArray({-5})
             .arrayOfByteArrays({text("x"), Bytes{9}})
             .longArray({bitsOf(-0.5)}),
         PeerEncoder().int32(0).int64(3), {}},
        {"finalize insert", 261, PeerEncoder().int32(kOwner).int32(insert), PeerEncoder().int32(0), {}},
        {"prepare select", 259,
         PeerEncoder().int32(kOwner).int32(db).byteArray(text("SELECT a, b, c, d FROM t ORDER BY rowid")),
         PeerEncoder().int32(0).int32(select), {}},
        {"column count", 264, PeerEncoder().int32(kOwner).int32(select), PeerEncoder().int32(0).int32(4), {}},
        {"column name", 275, PeerEncoder().int32(kOwner).int32(select).int32(1), PeerEncoder().int32(0).string("b"),
         {}},
        {"step rows", 281, PeerEncoder().int32(kOwner).int32(select).int32(10).byte(1),
         PeerEncoder()
             .int32(SQLITE_DONE)
             .int32(3)
             .int32(4).string("a").string("b").string("c").string("d")
             .intArray({1, 3, 4, 2, 1, 5, 4, 2, 1, 3, 4, 2})
             .longArray({int64_t(1) << 40, 7, -5})
             .arrayOfByteArrays({text(greeting), Bytes{1, 2, 3}, std::nullopt, Bytes{0, 0, 0, 0}, text("x"), Bytes{9}})
             .longArray({bitsOf(2.5), bitsOf(2.5), bitsOf(-0.5)}),
         {}},
        {"prepare one column", 259,
         PeerEncoder().int32(kOwner).int32(db).byteArray(text("SELECT a FROM t ORDER BY rowid")),
         PeerEncoder().int32(0).int32(column), {}},
        {"step column int", 291, PeerEncoder().int32(kOwner).int32(column).int32(2).int32(-9),
         PeerEncoder().int32(SQLITE_ROW).intArray({0, 7}), {}},
        {"reset column", 262, PeerEncoder().int32(kOwner).int32(column), PeerEncoder().int32(0), {}},
        {"step column int64", 292, PeerEncoder().int32(kOwner).int32(column).int32(5).int64(-9),
         PeerEncoder().int32(SQLITE_DONE).longArray({int64_t(1) << 40, 7, -5}), {}},
        {"blob open", 283,
         PeerEncoder().int32(kOwner).int32(db).string("main").string("t").string("c").int64(1).int32(1),
         PeerEncoder().int32(0).int32(blob), {}},
        {"blob bytes", 285, PeerEncoder().int32(kOwner).int32(blob), PeerEncoder().int32(0).int32(3), {}},
        {"blob write", 287, PeerEncoder().int32(kOwner).int32(blob).byteArray(Bytes{8}).int32(1),
         PeerEncoder().int32(0), {}},
        {"blob read", 286, PeerEncoder().int32(kOwner).int32(blob).int32(3).int32(0),
         PeerEncoder().int32(0).byteArray(Bytes{1, 8, 3}), {}},
        {"blob close", 284, PeerEncoder().int32(kOwner).int32(blob), PeerEncoder().int32(0), {}},
        {"status of an unknown counter", 279, PeerEncoder().int32(1000).int32(0),
         PeerEncoder().int32(SQLITE_MISUSE).int32(0).int32(0), {}},
        {"status of memory used", 279, PeerEncoder().int32(SQLITE_STATUS_MEMORY_USED).int32(0), PeerEncoder(),
         [](PeerDecoder& r) {
             EXPECT_EQ(r.int32(), 0);
             int32_t current = r.int32();
             EXPECT_GT(current, 0);
             EXPECT_GE(r.int32(), current);
         }},
        {"all status", 282, PeerEncoder(), PeerEncoder(),
         [](PeerDecoder& r) {
             EXPECT_EQ(r.int32(), 0);
             auto values = r.intArray();
             ASSERT_TRUE(values.has_value());
             ASSERT_EQ(values->size(), 15u);
             EXPECT_EQ(values->at(13), 1);
             EXPECT_EQ(values->at(14), 64);
         }},
        {"connection status", 290, PeerEncoder().int32(kOwner).int32(db), PeerEncoder(),
         [](PeerDecoder& r) {
             EXPECT_EQ(r.int32(), 0);
             auto values = r.intArray();
             ASSERT_TRUE(values.has_value());
             EXPECT_EQ(values->size(), 4u);
         }},
        {"attach", 289,
         PeerEncoder().int32(kOwner).int32(db).string("/media/mmc/other.db").string("aux").int32(0).nullArray(),
         PeerEncoder().int32(0), {}},
        {"exec in attached", 288, PeerEncoder().int32(kOwner).int32(db).byteArray(text("CREATE TABLE aux.u(x)")),
         PeerEncoder().int32(SQLITE_DONE), {}},
        {"error message", 263, PeerEncoder().int32(kOwner).int32(db), PeerEncoder().int32(0).string("not an error"),
         {}},
        {"finalize select", 261, PeerEncoder().int32(kOwner).int32(select), PeerEncoder().int32(0), {}},
        {"finalize column", 261, PeerEncoder().int32(kOwner).int32(column), PeerEncoder().int32(0), {}},
        {"close", 258, PeerEncoder().int32(kOwner).int32(db), PeerEncoder().int32(0), {}},
        {"close again", 258, PeerEncoder().int32(kOwner).int32(db), PeerEncoder().int32(0), {}},
        {"release owners", 294, PeerEncoder().intArray({kOwner, 99}), PeerEncoder().int32(0), {}},
        {"unknown type", 300, PeerEncoder().int32(kOwner).int32(db), PeerEncoder(), {}},
    };

    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(std::string(exchange.what) + " (" + std::to_string(exchange.type) + ")");
        PeerDatagram reply = raw(exchange.type, exchange.request);
        if (exchange.check) {
            PeerDecoder decoder = reply.decoder();
            exchange.check(decoder);
            EXPECT_FALSE(decoder.overrun());
        } else {
            expectReply(reply, exchange.reply.bytes());
        }
    }
    EXPECT_TRUE(std::filesystem::exists(devicePath("/media/mmc/main.db")));
    EXPECT_TRUE(std::filesystem::exists(devicePath("/media/mmc/other.db")));
}

TEST_F(VelmProtocol, StaleHandlesAnswerAsTheyShould)
{
    const int32_t db = openDb(kOwner, "/media/mmc/stale.db");
    ASSERT_EQ(exec(kOwner, db, "CREATE TABLE t(a, b)"), SQLITE_DONE);
    ASSERT_EQ(exec(kOwner, db, "INSERT INTO t VALUES(1, x'0102')"), SQLITE_DONE);
    const int32_t stmt = prepare(kOwner, db, "SELECT a FROM t");
    // A freed statement handle.
    const int32_t freed = prepare(kOwner, db, "SELECT 2");
    ASSERT_EQ(call(261, PeerEncoder().int32(kOwner).int32(freed)).int32(), 0);
    ASSERT_TRUE(m_bridge->sendSetLogLevel(2));

    struct Stale {
        const char* what;
        int32_t owner;
        int32_t handle;
    };
    const Stale stales[] = {
        {"freed", kOwner, freed},
        {"other owner", 8, stmt},
        {"other epoch", kOwner, 0x08000000 | (stmt & 0xFFFFFF)},
    };
    for (const Stale& s : stales) {
        SCOPED_TRACE(s.what);
        struct Case {
            int16_t type;
            PeerEncoder request;
            PeerEncoder reply;
        };
        const Case cases[] = {
            {260, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(SQLITE_MISUSE)},
            {262, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(0)},
            {264, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(0).int32(0)},
            {266, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(SQLITE_MISUSE).int64(-1)},
            {267, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(SQLITE_MISUSE).int32(-1)},
            {269, PeerEncoder().int32(s.owner).int32(s.handle).int32(1).int32(2), PeerEncoder().int32(SQLITE_MISUSE)},
            {274, PeerEncoder().int32(s.owner).int32(s.handle).int32(1).byteArray(text("t")),
             PeerEncoder().int32(SQLITE_MISUSE)},
            {275, PeerEncoder().int32(s.owner).int32(s.handle).int32(0), PeerEncoder().int32(SQLITE_ERROR).nullString()},
            {280, PeerEncoder().int32(s.owner).int32(s.handle), PeerEncoder().int32(SQLITE_ERROR)},
            {283, PeerEncoder().int32(s.owner).int32(s.handle).string("main").string("t").string("b").int64(1).int32(0),
             PeerEncoder().int32(SQLITE_MISUSE).int32(0)},
            {286, PeerEncoder().int32(s.owner).int32(s.handle).int32(2).int32(0),
             PeerEncoder().int32(SQLITE_MISUSE).byteArray(Bytes{0, 0})},
            {288, PeerEncoder().int32(s.owner).int32(s.handle).byteArray(text("SELECT 1")), PeerEncoder().int32(1)},
            {291, PeerEncoder().int32(s.owner).int32(s.handle).int32(4).int32(0), PeerEncoder().int32(1).int32(-1)},
            {293, PeerEncoder().int32(s.owner).int32(s.handle).intArray({1}).longArray({1}).nullArray().nullArray(),
             PeerEncoder().int32(SQLITE_MISUSE).int64(0)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.type);
            expectReply(raw(c.type, c.request), c.reply.bytes());
        }
        // Closing another owner's, a freed or a mistagged handle changes nothing.
        expectReply(raw(261, PeerEncoder().int32(s.owner).int32(s.handle)), PeerEncoder().int32(0).bytes());
        expectReply(raw(258, PeerEncoder().int32(s.owner).int32(s.handle)), PeerEncoder().int32(0).bytes());
    }
    EXPECT_TRUE(m_velm->waitForLog("sqliteColumnNameHandler: null statement pointer due to stale handle."));
    EXPECT_TRUE(m_velm->logContains("sqliteClearAndResetHandler: null statement pointer due to stale handle."));
    // The owner's own objects are intact.
    expectReply(raw(260, PeerEncoder().int32(kOwner).int32(stmt)), PeerEncoder().int32(SQLITE_ROW).bytes());
    PeerDecoder status = call(282);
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
    const Case cases[] = {
        {"missing file without create", "/media/mmc/missing.db", 0, SQLITE_CANTOPEN},
        {"outside the media mounts", "/data/app.db", 1, SQLITE_IOERR},
        {"a look-alike mount point", "/media/mmcx/app.db", 1, SQLITE_IOERR},
        {"unmounted partition", "/media/usd/app.db", 1, SQLITE_IOERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectReply(raw(256, PeerEncoder().int32(kOwner).string(c.path).byte(c.create).byte(0)),
                    PeerEncoder().int32(c.rc).int32(0).bytes());
    }
    EXPECT_FALSE(std::filesystem::exists(devicePath("/media/mmc/missing.db")));
    PeerDecoder status = call(282);
    EXPECT_EQ(status.int32(), 0);
    EXPECT_EQ(status.intArray().value().at(13), 0) << "no connection stays open";
}

TEST_F(VelmProtocol, TextWithAByteCountIsStoredExactly)
{
    const int32_t db = openDb(kOwner, "/media/mmc/text.db");
    ASSERT_EQ(exec(kOwner, db, "CREATE TABLE t(x)"), SQLITE_DONE);
    const int32_t insert = prepare(kOwner, db, "INSERT INTO t VALUES(?)");
    expectReply(raw(274, PeerEncoder().int32(kOwner).int32(insert).int32(1).byteArray(Bytes{'a', 0, 'b', 'c'})),
                PeerEncoder().int32(0).bytes());
    ASSERT_EQ(call(260, PeerEncoder().int32(kOwner).int32(insert)).int32(), SQLITE_DONE);
    EXPECT_EQ(cells(kOwner, db, "SELECT typeof(x) || ':' || length(CAST(x AS BLOB)) || ':' || hex(x) FROM t"),
              (std::vector<std::optional<Bytes>>{text("text:4:61006263")}));
}

TEST_F(VelmProtocol, EmptyStatementTextStoresNothing)
{
    const int32_t db = openDb(kOwner, "/media/mmc/empty.db");
    expectReply(raw(259, PeerEncoder().int32(kOwner).int32(db).byteArray(text("  -- nothing"))),
                PeerEncoder().int32(0).int32(-1).bytes());
    expectReply(raw(260, PeerEncoder().int32(kOwner).int32(-1)), PeerEncoder().int32(SQLITE_MISUSE).bytes());
}

} // namespace
