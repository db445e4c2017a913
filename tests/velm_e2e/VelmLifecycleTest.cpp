// velm's start-up, handshake, worker pool and shutdown, through the real
// process and the simulated JVM.
#include "support/VelmFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>

using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

namespace {

// Lays out the payload in the order the Prepare requests below use: the owner, the database
// handle, then the statement as a byte array.
PeerEncoder sqlBytes(int32_t owner, int32_t db, const std::string& sql)
{
    return PeerEncoder().int32(owner).int32(db).byteArray(jvmpeer::Bytes(sql.begin(), sql.end()));
}

} // namespace

TEST_F(VelmTest, WrongArgumentCountExitsWithStatusOne)
{
    // Exactly one argument, the epoch, is expected, so the two cases lie on either side: none and
    // two.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"7", "8"}}) {
        auto velm = jvmpeer::ServiceProcess::start(VELM_PATH, arguments);
        ASSERT_TRUE(velm);
        std::optional<jvmpeer::ExitStatus> status = velm->waitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 1) << arguments.size() << " arguments";
        EXPECT_TRUE(velm->logContains("Could not start the sqlite service: missing epoch parameter"));
    }
}

TEST_F(VelmTest, RefusedHandshakeExitsWithStatusThree)
{
    // Set before velm starts, so that the refusal is in place by the time it connects.
    m_jvm->options().ackResult = 0;
    // startVelm() would fail the test on a refused bridge, so its steps are done by hand. The
    // bridge also stays in a local variable: m_bridge remains empty and TearDown() sends no CLOSE.
    m_velm = jvmpeer::ServiceProcess::start(VELM_PATH, {"7"});
    ASSERT_TRUE(m_velm);
    std::unique_ptr<jvmpeer::PeerBridge> refused = m_jvm->accept();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accepted());
    std::optional<jvmpeer::ExitStatus> status = m_velm->waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    std::vector<std::string> log = m_velm->logTexts();
    auto rejected = std::find(log.begin(), log.end(), "bridge connection request was rejected by jvm");
    auto failed = std::find(log.begin(), log.end(), "VELM failed to connect to the bridge.");
    // Both lines must be found before their order means anything: if only the second were missing,
    // its iterator would be end() and the order check below would still pass.
    EXPECT_NE(rejected, log.end());
    EXPECT_NE(failed, log.end());
    EXPECT_LT(rejected, failed);
}

TEST_F(VelmTest, CloseShutsDownWithStatusZero)
{
    startVelm();
    ASSERT_TRUE(m_bridge->sendSetLogLevel(3));
    // The level takes effect in order with requests on the main thread.
    PeerDecoder version = call(DbRequest::LibVersion);
    EXPECT_EQ(version.int32(), 0);
    // velm has to report the same SQLite version as the library this test is linked with.
    EXPECT_EQ(version.string(), std::string(sqlite3_libversion()));
    EXPECT_TRUE(m_velm->waitForLog("Log level set to 3"));
    jvmpeer::ExitStatus status = closeVelm();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(m_velm->logContains("Shutting down sqlite service."));
}

TEST_F(VelmTest, UnknownTypeAndHandlerWithoutReplyGetAnEmptyReply)
{
    startVelm();
    for (int16_t type : {int16_t{300}, int16_t{255}, int16_t{-5}}) {
        // Uses the bridge directly instead of call(), because the datagram's type, route and raw
        // payload are checked here, not just its decoded content.
        std::optional<jvmpeer::PeerDatagram> reply = m_bridge->request(type, PeerEncoder().int32(1).bytes());
        ASSERT_TRUE(reply.has_value()) << type;
        EXPECT_EQ(reply->type, type);
        EXPECT_TRUE(reply->isSync());
        EXPECT_FALSE(reply->isRequest());
        EXPECT_FALSE(reply->viaRing());
        EXPECT_EQ(reply->payload, jvmpeer::Bytes(24, 0)) << "inline payload is all zero";
    }
}

TEST_F(VelmTest, EpochLowByteTagsHandles)
{
    // The low byte of the epoch becomes the top byte of a handle. 300 is 0x12C, so its low byte
    // 0x2C gives 0x2C000000. 255 gives 0xFF000000, which needs the cast because it is negative as
    // an int32_t. An epoch that is not a number gives tag 0.
    struct Case {
        const char* epoch;
        int32_t tagBits;
    } cases[] = {{"300", 0x2C000000}, {"255", static_cast<int32_t>(0xFF000000)}, {"abc", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch);
        startVelm({c.epoch});
        PeerDecoder open = call(DbRequest::Open, PeerEncoder().int32(1).string(":memory:").byte(1).byte(0));
        EXPECT_EQ(open.int32(), 0);
        // The first handle of a new process has zeros in its lower 24 bits, so the whole value
        // equals the tag.
        EXPECT_EQ(open.int32(), c.tagBits);
        closeVelm();
        m_velm->waitExit();
        // closeVelm() set the flag; clearing it lets TearDown() close the next round's velm if the
        // test stops early. The bridge must go with it, or after the last round TearDown() would
        // send CLOSE to a process that has already ended.
        m_closed = false;
        m_bridge.reset();
    }
}

// Five requests that each keep a worker busy until their statement is done:
// with four workers the fifth waits in the work queue and is still answered.
TEST_F(VelmTest, FiveRequestsOnFourBusyWorkersAreAllAnswered)
{
    startVelm();
    // The recursion produces 300000 rows but the sum returns one, so a single Step has to do all
    // the work.
    const std::string slow = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
                             "SELECT sum(x) FROM c";
    std::vector<int32_t> statements;
    for (int32_t owner = 1; owner <= 5; ++owner) {
        PeerDecoder open = call(DbRequest::Open, PeerEncoder().int32(owner).string(":memory:").byte(1).byte(0));
        ASSERT_EQ(open.int32(), 0);
        int32_t db = open.int32();
        PeerDecoder prepared = call(DbRequest::Prepare, sqlBytes(owner, db, slow));
        ASSERT_EQ(prepared.int32(), 0);
        statements.push_back(prepared.int32());
    }
    std::set<int8_t> waiting;
    for (int32_t owner = 1; owner <= 5; ++owner) {
        // sendRequest() does not wait for the answer, unlike call(), so all five steps can be
        // outstanding together. An id of 0 means that the request was not sent.
        int8_t id = m_bridge->sendRequest(requestCode(DbRequest::Step),
                                          PeerEncoder().int32(owner).int32(statements[owner - 1]).bytes());
        ASSERT_NE(id, 0);
        waiting.insert(id);
    }
    // Replies may arrive in any order, so they are matched by sync id. erase() returns 1 just for
    // an id that is still waiting, so a repeated or unknown id fails the test.
    while (!waiting.empty()) {
        std::optional<jvmpeer::PeerDatagram> reply = m_bridge->receive();
        ASSERT_TRUE(reply.has_value()) << waiting.size() << " requests unanswered";
        ASSERT_EQ(reply->type, requestCode(DbRequest::Step));
        EXPECT_EQ(waiting.erase(reply->syncId), 1u);
        EXPECT_EQ(reply->decoder().int32(), 100); // SQLITE_ROW
    }
}

TEST_F(VelmTest, FullTextSearchIsAvailable)
{
    startVelm();
    PeerDecoder open = call(DbRequest::Open, PeerEncoder().int32(1).string(":memory:").byte(1).byte(0));
    ASSERT_EQ(open.int32(), 0);
    int32_t db = open.int32();
    for (const char* sql :
         {"CREATE VIRTUAL TABLE notes USING fts3(body)", "INSERT INTO notes VALUES ('the quick brown fox')",
          "SELECT count(*) FROM notes WHERE body MATCH 'quick'"}) {
        PeerDecoder prepared = call(DbRequest::Prepare, sqlBytes(1, db, sql));
        ASSERT_EQ(prepared.int32(), 0) << sql;
        int32_t stmt = prepared.int32();
        int32_t rc = call(DbRequest::Step, PeerEncoder().int32(1).int32(stmt)).int32();
        // The first two statements return no rows and end with 101 (SQLITE_DONE), while the SELECT
        // gives 100 (SQLITE_ROW). Since count(*) yields a row even when nothing matches, this
        // shows that MATCH runs, not how many notes it finds.
        EXPECT_TRUE(rc == 100 || rc == 101) << sql << " answered " << rc;
        EXPECT_EQ(call(DbRequest::Finalize, PeerEncoder().int32(1).int32(stmt)).int32(), 0);
    }
}

// The deepest statements SQLite accepts (its parser stack and expression
// depth limits) still fit the workers' stacks; the fixture checks the
// high-water mark at close.
TEST_F(VelmTest, DeepestExpressionsFitTheWorkerStack)
{
    startVelm();
    PeerDecoder open = call(DbRequest::Open, PeerEncoder().int32(1).string(":memory:").byte(1).byte(0));
    ASSERT_EQ(open.int32(), 0);
    int32_t db = open.int32();
    // Each shape nests in a different way. For depth 2 they give "SELECT ((1))", "SELECT 1 + 1 +
    // 1" and "SELECT (SELECT (SELECT 1))".
    auto nested = [](int depth) { return "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')'); };
    auto chain = [](int depth) {
        std::string sql = "SELECT 1";
        for (int i = 0; i < depth; ++i)
            sql += " + 1";
        return sql;
    };
    auto subqueries = [](int depth) {
        std::string sql = "SELECT 1";
        for (int i = 0; i < depth; ++i)
            sql = "SELECT (" + sql + ")";
        return sql;
    };
    for (const auto& shape : std::vector<std::function<std::string(int)>>{nested, chain, subqueries}) {
        // From the expression depth limit down until SQLite takes it.
        int accepted = 0;
        // Goes down by 50 as far as 100, then by 5: 150, 100, 95 and so on to 5. The first
        // accepted depth ends the loop, so the result is the deepest of the depths tried, not the
        // exact limit.
        for (int depth = 1000; depth > 0 && accepted == 0; depth -= depth > 100 ? 50 : 5) {
            PeerDecoder prepared = call(DbRequest::Prepare, sqlBytes(1, db, shape(depth)));
            int32_t rc = prepared.int32();
            int32_t stmt = prepared.int32();
            // A refusal is expected at depths beyond SQLite's limits, so it leads to the next
            // smaller depth instead of failing the test.
            if (rc != 0)
                continue;
            accepted = depth;
            // The accepted statement is also run, so that the stack mark covers its execution as
            // well as its parsing.
            EXPECT_EQ(call(DbRequest::Step, PeerEncoder().int32(1).int32(stmt)).int32(), 100);
            EXPECT_EQ(call(DbRequest::Finalize, PeerEncoder().int32(1).int32(stmt)).int32(), 0);
        }
        // Zero would mean that every depth was refused and this shape had put no accepted
        // statement on a worker's stack.
        EXPECT_GT(accepted, 0);
        std::printf("deepest accepted: %d\n", accepted);
    }
}
