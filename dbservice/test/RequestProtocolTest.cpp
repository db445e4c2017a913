// The table of every request type through the request switch in process;
// the end-to-end suite sends the same table to the real velm.
#include "support/ProtocolExchanges.h"
#include "support/ServiceFixture.h"

#include <sqlite3.h>

namespace {

constexpr int32_t kOwner = kExchangeOwner;

class RequestProtocol : public ServiceFixture { };

TEST_F(RequestProtocol, EveryMessageTypeAnswersItsLayout)
{
    // The exchanges need file paths and handle values in advance, so the place supplies a function
    // for each.
    ExchangePlace place{[this](const std::string& file) { return path(file); }, handle};
    // The exchanges run in order against one bridge, so an entry can build on what earlier ones
    // have left open.
    for (const Exchange& exchange : everyRequestExchanges(place)) {
        SCOPED_TRACE(std::string(exchange.what) + " (" + std::to_string(requestCode(exchange.type)) + ")");
        Bytes reply = call(exchange.type, exchange.request);
        // An entry either checks a decoded reply itself or gives the exact bytes. A check has to
        // read the whole reply: too much sets overrun, too little leaves bytes before the end.
        if (exchange.check) {
            PeerDecoder reader(reply);
            exchange.check(reader);
            EXPECT_FALSE(reader.overrun());
            EXPECT_TRUE(reader.atEnd()) << reader.remaining() << " bytes left";
        } else {
            EXPECT_EQ(reply, exchange.reply.bytes());
        }
    }
    for (const OutsideExchange& outside : outsideTypeExchanges()) {
        SCOPED_TRACE(outside.type);
        // A type outside the known range gets a reply of no bytes, not even a result code.
        EXPECT_EQ(call(outside.type, outside.request), Bytes{});
    }
    // The table of exchanges has to free all it opens, its owner included; an entry that leaves
    // something behind fails here.
    EXPECT_EQ(m_bridge->getDatabaseTable()->liveCount(), 0);
    EXPECT_EQ(m_bridge->getStatementTable()->liveCount(), 0);
    EXPECT_EQ(m_bridge->getBlobTable()->liveCount(), 0);
    EXPECT_FALSE(m_bridge->hasOwner(kOwner));
}

TEST_F(RequestProtocol, LibraryVersionIsTheLinkedSqlite)
{
    Reply reply = send(DbRequest::LibVersion, PeerEncoder());
    EXPECT_EQ(reply.int32(), 0);
    // The macro comes from the header this test was compiled with, so a different SQLite library
    // behind the bridge would be noticed.
    EXPECT_EQ(reply.string(), std::string(SQLITE_VERSION));
    EXPECT_TRUE(reply.atEnd());
}

TEST_F(RequestProtocol, FullTextSearchIsAvailable)
{
    int32_t db = open(kOwner, "fts.db");
    // Fails unless SQLite was built with the FTS3 module, so this line is the real test of
    // availability.
    EXPECT_EQ(exec(kOwner, db, "CREATE VIRTUAL TABLE notes USING fts3(body)"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO notes VALUES('the quick brown fox')"), SQLITE_DONE);
    EXPECT_EQ(exec(kOwner, db, "INSERT INTO notes VALUES('lazy dogs sleep')"), SQLITE_DONE);
    int32_t stmt = prepare(kOwner, db, "SELECT body FROM notes WHERE body MATCH 'quick'");
    Reply rows = send(DbRequest::StepRows, PeerEncoder().int32(kOwner).int32(stmt).int32(10).byte(0));
    EXPECT_EQ(rows.int32(), SQLITE_DONE);
    // One row of the two matches. Its single column is text, so the array of integer values stays
    // empty and the content arrives as bytes.
    EXPECT_EQ(rows.int32(), 1);
    EXPECT_EQ(rows.strings(), std::nullopt);
    EXPECT_EQ(rows.intArray(), (std::vector<int32_t>{SQLITE_TEXT}));
    EXPECT_EQ(rows.longArray(), std::vector<int64_t>{});
    EXPECT_EQ(rows.arrayOfByteArrays(), (std::vector<std::optional<Bytes>>{asBytes("the quick brown fox")}));
    EXPECT_EQ(rows.longArray(), std::vector<int64_t>{});
    EXPECT_TRUE(rows.atEnd());
}

} // namespace
