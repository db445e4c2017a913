// Faults the soak found in the database service, each reduced to the few
// requests that show it, through the real velm process.
#include "support/VelmFixture.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using jvmpeer::Bytes;
using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

constexpr int32_t kOwner = 7;

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

class SoakFindings : public VelmTest {
protected:
    void SetUp() override
    {
        VelmTest::SetUp();
        startVelm();
    }

    int32_t openMemory()
    {
        PeerDecoder reply = call(DbRequest::Open, PeerEncoder().int32(kOwner).string(":memory:").byte(1).byte(0));
        EXPECT_EQ(reply.int32(), 0);
        return reply.int32();
    }

    int32_t exec(int32_t db, const std::string& sql)
    {
        return call(DbRequest::Exec, PeerEncoder().int32(kOwner).int32(db).byteArray(text(sql))).int32();
    }

    int32_t prepare(int32_t db, const std::string& sql)
    {
        PeerDecoder reply = call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(db).byteArray(text(sql)));
        EXPECT_EQ(reply.int32(), 0);
        return reply.int32();
    }
};

// A batch sent to a statement that is still stepping fails its first bind
// (SQLite refuses binds on a running statement). The failure must leave the
// running statement as it was: clearing its bindings then would free the
// values its current row and its next rows still read.
TEST_F(SoakFindings, FailedBatchOnARunningStatementKeepsItsBindings)
{
    const int32_t db = openMemory();
    ASSERT_EQ(exec(db, "CREATE TABLE t(a)"), SQLITE_DONE);
    ASSERT_EQ(exec(db, "INSERT INTO t VALUES (1), (2), (3)"), SQLITE_DONE);
    const int32_t stmt = prepare(db, "SELECT ?1 FROM t");
    ASSERT_EQ(
        call(DbRequest::BindText, PeerEncoder().int32(kOwner).int32(stmt).int32(1).byteArray(text("kept"))).int32(), 0);
    ASSERT_EQ(call(DbRequest::Step, PeerEncoder().int32(kOwner).int32(stmt)).int32(), SQLITE_ROW);

    PeerDecoder batch = call(DbRequest::BatchInsert, PeerEncoder()
                                                         .int32(kOwner)
                                                         .int32(stmt)
                                                         .intArray({SQLITE_INTEGER})
                                                         .longArray({5})
                                                         .arrayOfByteArrays({})
                                                         .longArray({}));
    EXPECT_EQ(batch.int32(), SQLITE_MISUSE);
    EXPECT_EQ(batch.int64(), 0);

    // The two rows left still carry the bound text.
    PeerDecoder rows = call(DbRequest::StepRows, PeerEncoder().int32(kOwner).int32(stmt).int32(10).byte(0));
    EXPECT_EQ(rows.int32(), SQLITE_DONE);
    EXPECT_EQ(rows.int32(), 2);
    EXPECT_EQ(rows.int32(), -1); // no names asked for
    EXPECT_EQ(rows.intArray(), (std::optional<std::vector<int32_t>>{{SQLITE_TEXT, SQLITE_TEXT}}));
    EXPECT_EQ(rows.longArray(), (std::optional<std::vector<int64_t>>{std::vector<int64_t>{}}));
    EXPECT_EQ(rows.arrayOfByteArrays(),
              (std::optional<std::vector<std::optional<Bytes>>>{{text("kept"), text("kept")}}));
}

// A blob whose row changed answers SQLITE_ABORT, and SQLite then lets go of
// the statement under it, so sqlite3_close no longer sees the blob and would
// free the connection with the blob handle still in the table: every later
// request on it (blob close, bytes, read and write, the owner's release) would reach the freed
// connection. A close answers SQLITE_BUSY while a blob handle of the
// connection is open, as SQLite does for a blob that has not expired.
TEST_F(SoakFindings, CloseWithAnExpiredBlobOpenAnswersBusy)
{
    const int32_t db = openMemory();
    ASSERT_EQ(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, c BLOB)"), SQLITE_DONE);
    ASSERT_EQ(exec(db, "INSERT INTO t VALUES (1, x'00112233')"), SQLITE_DONE);
    PeerDecoder opened =
        call(DbRequest::BlobOpen,
             PeerEncoder().int32(kOwner).int32(db).string("main").string("t").string("c").int64(1).int32(0));
    ASSERT_EQ(opened.int32(), 0);
    const int32_t blob = opened.int32();

    ASSERT_EQ(exec(db, "UPDATE t SET c = x'44' WHERE id = 1"), SQLITE_DONE);
    PeerDecoder read = call(DbRequest::BlobRead, PeerEncoder().int32(kOwner).int32(blob).int32(4).int32(0));
    ASSERT_EQ(read.int32(), SQLITE_ABORT);

    EXPECT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)).int32(), SQLITE_BUSY);
    EXPECT_EQ(call(DbRequest::BlobClose, PeerEncoder().int32(kOwner).int32(blob)).int32(), 0);
    EXPECT_EQ(call(DbRequest::ReleaseOwners, PeerEncoder().intArray({kOwner})).int32(), 0);
}

} // namespace
