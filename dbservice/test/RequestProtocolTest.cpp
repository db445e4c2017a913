// Every request type of the database protocol, sent in a sequence a client
// could send, with the exact reply bytes each one must produce.
#include "support/ServiceFixture.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>

namespace {

constexpr int32_t kOwner = 7;

int64_t bitsOf(double value)
{
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class RequestProtocol : public ServiceFixture {};

struct Exchange {
    const char* what;
    int type;
    Wire request;
    // The reply, or a check for replies whose values SQLite decides at run time.
    Wire reply;
    std::function<void(ReplyReader&)> check;
};

TEST_F(RequestProtocol, EveryMessageTypeAnswersItsLayout)
{
    const int32_t db = handle(0);
    const int32_t insert = handle(0);
    const int32_t select = handle(0);
    const int32_t column = handle(1);
    const int32_t blob = handle(0);
    const std::string text = "h\xC3\xA9llo";
    const std::string attached = path("other.db");

    const std::vector<Exchange> exchanges = {
        {"library version", 265, Wire(), Wire().i32(0).str(std::string(sqlite3_libversion())), {}},
        {"open", 256, Wire().i32(kOwner).str(path("main.db")).i8(1).i8(0), Wire().i32(0).i32(db), {}},
        {"exec create", 288, Wire().i32(kOwner).i32(db).text("CREATE TABLE t(a INTEGER, b TEXT, c BLOB, d REAL)"),
         Wire().i32(SQLITE_DONE), {}},
        {"prepare insert", 259, Wire().i32(kOwner).i32(db).text("INSERT INTO t VALUES(?1, :b, ?3, ?4)"),
         Wire().i32(0).i32(insert), {}},
        {"parameter count", 277, Wire().i32(kOwner).i32(insert), Wire().i32(0).i32(4), {}},
        {"parameter index", 276, Wire().i32(kOwner).i32(insert).str(":b"), Wire().i32(0).i32(2), {}},
        {"parameter name", 278, Wire().i32(kOwner).i32(insert).i32(2), Wire().i32(0).str(":b"), {}},
        {"parameter name beyond count", 278, Wire().i32(kOwner).i32(insert).i32(9), Wire().i32(0).str(std::nullopt),
         {}},
        {"bind int64", 270, Wire().i32(kOwner).i32(insert).i32(1).i64(int64_t(1) << 40), Wire().i32(0), {}},
        {"bind text", 274, Wire().i32(kOwner).i32(insert).i32(2).text(text), Wire().i32(0), {}},
        {"bind blob", 273, Wire().i32(kOwner).i32(insert).i32(3).bytes(Bytes{1, 2, 3}), Wire().i32(0), {}},
        {"bind double", 271, Wire().i32(kOwner).i32(insert).i32(4).f64(2.5), Wire().i32(0), {}},
        {"bind out of range", 269, Wire().i32(kOwner).i32(insert).i32(5).i32(1), Wire().i32(SQLITE_RANGE), {}},
        {"step insert", 260, Wire().i32(kOwner).i32(insert), Wire().i32(SQLITE_DONE), {}},
        {"last insert rowid", 266, Wire().i32(kOwner).i32(db), Wire().i32(0).i64(1), {}},
        {"changes", 267, Wire().i32(kOwner).i32(db), Wire().i32(0).i32(1), {}},
        {"reset", 262, Wire().i32(kOwner).i32(insert), Wire().i32(0), {}},
        {"bind int", 269, Wire().i32(kOwner).i32(insert).i32(1).i32(7), Wire().i32(0), {}},
        {"bind null", 268, Wire().i32(kOwner).i32(insert).i32(2), Wire().i32(0), {}},
        {"bind zero blob", 272, Wire().i32(kOwner).i32(insert).i32(3).i32(4), Wire().i32(0), {}},
        {"step second insert", 260, Wire().i32(kOwner).i32(insert), Wire().i32(SQLITE_DONE), {}},
        {"clear and reset", 280, Wire().i32(kOwner).i32(insert), Wire().i32(0), {}},
        {"batch insert", 293,
         Wire().i32(kOwner).i32(insert).ints(std::vector<int32_t>{1, 3, 4, 2}).longs(std::vector<int64_t>{-5})
             .arrays(std::vector<std::optional<Bytes>>{asBytes("x"), Bytes{9}})
             .longs(std::vector<int64_t>{bitsOf(-0.5)}),
         Wire().i32(0).i64(3), {}},
        {"finalize insert", 261, Wire().i32(kOwner).i32(insert), Wire().i32(0), {}},
        {"prepare select", 259, Wire().i32(kOwner).i32(db).text("SELECT a, b, c, d FROM t ORDER BY rowid"),
         Wire().i32(0).i32(select), {}},
        {"column count", 264, Wire().i32(kOwner).i32(select), Wire().i32(0).i32(4), {}},
        {"column name", 275, Wire().i32(kOwner).i32(select).i32(1), Wire().i32(0).str("b"), {}},
        {"step rows", 281, Wire().i32(kOwner).i32(select).i32(10).i8(1),
         Wire()
             .i32(SQLITE_DONE)
             .i32(3)
             .i32(4).str("a").str("b").str("c").str("d")
             .ints(std::vector<int32_t>{1, 3, 4, 2, 1, 5, 4, 2, 1, 3, 4, 2})
             .longs(std::vector<int64_t>{int64_t(1) << 40, 7, -5})
             .arrays(std::vector<std::optional<Bytes>>{asBytes(text), Bytes{1, 2, 3}, std::nullopt, Bytes{0, 0, 0, 0},
                                                      asBytes("x"), Bytes{9}})
             // A reset keeps the bindings: the second row still has 2.5.
             .longs(std::vector<int64_t>{bitsOf(2.5), bitsOf(2.5), bitsOf(-0.5)}),
         {}},
        {"prepare one column", 259, Wire().i32(kOwner).i32(db).text("SELECT a FROM t ORDER BY rowid"),
         Wire().i32(0).i32(column), {}},
        {"step column int", 291, Wire().i32(kOwner).i32(column).i32(2).i32(-9),
         Wire().i32(SQLITE_ROW).ints(std::vector<int32_t>{0, 7}), {}},
        {"reset column", 262, Wire().i32(kOwner).i32(column), Wire().i32(0), {}},
        {"step column int64", 292, Wire().i32(kOwner).i32(column).i32(5).i64(-9),
         Wire().i32(SQLITE_DONE).longs(std::vector<int64_t>{int64_t(1) << 40, 7, -5}), {}},
        {"blob open", 283, Wire().i32(kOwner).i32(db).str("main").str("t").str("c").i64(1).i32(1),
         Wire().i32(0).i32(blob), {}},
        {"blob bytes", 285, Wire().i32(kOwner).i32(blob), Wire().i32(0).i32(3), {}},
        {"blob write", 287, Wire().i32(kOwner).i32(blob).bytes(Bytes{8}).i32(1), Wire().i32(0), {}},
        {"blob read", 286, Wire().i32(kOwner).i32(blob).i32(3).i32(0), Wire().i32(0).bytes(Bytes{1, 8, 3}), {}},
        {"blob read past the end", 286, Wire().i32(kOwner).i32(blob).i32(4).i32(0),
         Wire().i32(SQLITE_ERROR).bytes(Bytes{0, 0, 0, 0}), {}},
        {"blob close", 284, Wire().i32(kOwner).i32(blob), Wire().i32(0), {}},
        {"status of an unknown counter", 279, Wire().i32(1000).i32(0), Wire().i32(SQLITE_MISUSE).i32(0).i32(0), {}},
        {"status of memory used", 279, Wire().i32(SQLITE_STATUS_MEMORY_USED).i32(0), Wire(),
         [](ReplyReader& r) {
             EXPECT_EQ(r.i32(), 0);
             int32_t current = r.i32();
             int32_t highwater = r.i32();
             EXPECT_GT(current, 0);
             EXPECT_GE(highwater, current);
         }},
        {"all status", 282, Wire(), Wire(),
         [](ReplyReader& r) {
             EXPECT_EQ(r.i32(), 0);
             auto values = r.ints();
             ASSERT_TRUE(values.has_value());
             ASSERT_EQ(values->size(), 15u);
             EXPECT_GT((*values)[0], 0);
             EXPECT_GE((*values)[1], (*values)[0]);
             EXPECT_EQ((*values)[13], 1) << "open connections";
             EXPECT_EQ((*values)[14], 64);
         }},
        {"connection status", 290, Wire().i32(kOwner).i32(db), Wire(),
         [](ReplyReader& r) {
             EXPECT_EQ(r.i32(), 0);
             auto values = r.ints();
             ASSERT_TRUE(values.has_value());
             EXPECT_EQ(values->size(), 4u);
             EXPECT_GT((*values)[1], 0) << "cache used";
         }},
        {"attach without key", 289,
         Wire().i32(kOwner).i32(db).str(attached).str("aux").i32(0).bytes(std::nullopt), Wire().i32(0), {}},
        {"exec in attached", 288, Wire().i32(kOwner).i32(db).text("CREATE TABLE aux.u(x)"), Wire().i32(SQLITE_DONE),
         {}},
        {"error message", 263, Wire().i32(kOwner).i32(db), Wire().i32(0).str("not an error"), {}},
        {"finalize select", 261, Wire().i32(kOwner).i32(select), Wire().i32(0), {}},
        {"finalize column", 261, Wire().i32(kOwner).i32(column), Wire().i32(0), {}},
        {"close", 258, Wire().i32(kOwner).i32(db), Wire().i32(0), {}},
        {"release owners", 294, Wire().ints(std::vector<int32_t>{kOwner, 99}), Wire().i32(0), {}},
        {"unknown type", 300, Wire().i32(kOwner).i32(db), Wire(), {}},
        {"type below the protocol", 255, Wire().i32(kOwner), Wire(), {}},
        {"type after the protocol", 295, Wire().i32(kOwner), Wire(), {}},
    };

    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(std::string(exchange.what) + " (" + std::to_string(exchange.type) + ")");
        Bytes reply = call(exchange.type, exchange.request);
        if (exchange.check) {
            ReplyReader reader(reply);
            exchange.check(reader);
            EXPECT_TRUE(reader.atEnd()) << reader.remaining() << " bytes left";
        } else {
            EXPECT_EQ(reply, exchange.reply.data());
        }
    }
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 0);
    EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 0);
    EXPECT_EQ(m_bridge->getBlobTable()->liveCount(), 0);
    EXPECT_FALSE(m_bridge->hasOwner(kOwner));
}

TEST_F(RequestProtocol, LibraryVersionIsTheLinkedSqlite)
{
    ReplyReader reply = send(265, Wire());
    EXPECT_EQ(reply.i32(), 0);
    EXPECT_EQ(reply.str(), std::string(SQLITE_VERSION));
    EXPECT_TRUE(reply.atEnd());
}

TEST_F(RequestProtocol, FullTextSearchIsAvailable)
{
    int32_t db = open(kOwner, "fts.db");
    EXPECT_EQ(exec(kOwner, db, "CREATE VIRTUAL TABLE notes USING fts3(body)"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO notes VALUES('the quick brown fox')"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO notes VALUES('lazy dogs sleep')"), SQLITE_DONE);
    int32_t stmt = prepare(kOwner, db, "SELECT body FROM notes WHERE body MATCH 'quick'");
    ReplyReader rows = send(281, Wire().i32(kOwner).i32(stmt).i32(10).i8(0));
    EXPECT_EQ(rows.i32(), SQLITE_DONE);
    EXPECT_EQ(rows.i32(), 1);
    EXPECT_EQ(rows.strings(), std::nullopt);
    EXPECT_EQ(rows.ints(), (std::vector<int32_t>{SQLITE_TEXT}));
    EXPECT_EQ(rows.longs(), std::vector<int64_t>{});
    EXPECT_EQ(rows.arrays(), (std::vector<std::optional<Bytes>>{asBytes("the quick brown fox")}));
    EXPECT_EQ(rows.longs(), std::vector<int64_t>{});
    EXPECT_TRUE(rows.atEnd());
}

} // namespace
