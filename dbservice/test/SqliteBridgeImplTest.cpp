/*
 * Checks the state that a bridge keeps for its whole process: the closed and hung-up flags, the
 * three handle tables and the mutex of each owner. The tests call the bridge and the request
 * handlers directly, with no transport between them. Handlers fill the tables under an owner id,
 * releaseAllOwners empties them again, and an owner exists from the first use of its mutex until
 * it is removed. Each test builds its own bridge, since only one may live at a time.
 */
#include "dbservice/SqliteBridgeImpl.h"
#include "SqliteHandlers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SqliteBridgeImpl, DisconnectSetsTheClosedFlag)
{
    SqliteBridgeImpl bridge(1);
    EXPECT_FALSE(bridge.isClosed());
    bridge.onDisconnect();
    EXPECT_TRUE(bridge.isClosed());
}

TEST(SqliteBridgeImpl, PeerHangUpSetsTheHungUpFlagOnly)
{
    SqliteBridgeImpl bridge(1);
    EXPECT_FALSE(bridge.isHungUp());
    bridge.onPeerHangUp();
    EXPECT_TRUE(bridge.isHungUp());
    EXPECT_FALSE(bridge.isClosed());
}

// What velm does before it exits: every owner's blobs, statements (one of
// them in the middle of its rows) and connections go, and the owners too.
TEST(SqliteBridgeImpl, ReleaseAllOwnersClosesEveryHandleOfEveryOwner)
{
    SqliteBridgeImpl bridge(1);
    // Returns a pointer into the string, so the SQL texts below are named variables that outlive
    // the calls.
    auto sql = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.c_str()); };
    auto length = [](const std::string& text) { return static_cast<int32_t>(text.size()); };
    const std::string create = "CREATE TABLE t(x)";
    const std::string insert = "INSERT INTO t VALUES ('row')";
    const std::string select = "SELECT x FROM t";
    const std::string begin = "BEGIN IMMEDIATE";
    for (int32_t owner : {3, 9, -4}) {
        CodeAndInt db = sqliteOpenHandler(bridge, owner, ":memory:", 1, 0);
        ASSERT_EQ(db.rc, SQLITE_OK);
        ASSERT_EQ(sqliteExecHandler(bridge, owner, db.value, sql(create), length(create)), SQLITE_DONE);
        ASSERT_EQ(sqliteExecHandler(bridge, owner, db.value, sql(insert), length(insert)), SQLITE_DONE);
        CodeAndInt stmt = sqlitePrepareHandler(bridge, owner, db.value, sql(select), length(select));
        ASSERT_EQ(stmt.rc, SQLITE_OK);
        ASSERT_EQ(sqliteStepHandler(bridge, owner, stmt.value), SQLITE_ROW);
        ASSERT_EQ(sqliteBlobOpenHandler(bridge, owner, db.value, "main", "t", "x", 1, 0).rc, SQLITE_OK);
        // Opens a write transaction and leaves an uncommitted insert in it, so the release also
        // meets a connection that is in the middle of a transaction.
        ASSERT_EQ(sqliteExecHandler(bridge, owner, db.value, sql(begin), length(begin)), SQLITE_DONE);
        ASSERT_EQ(sqliteExecHandler(bridge, owner, db.value, sql(insert), length(insert)), SQLITE_DONE);
    }
    EXPECT_EQ(bridge.getDatabaseTable()->liveCount(), 3);
    EXPECT_EQ(bridge.getStatementTable()->liveCount(), 3);
    EXPECT_EQ(bridge.getBlobTable()->liveCount(), 3);

    bridge.releaseAllOwners();
    EXPECT_EQ(bridge.getDatabaseTable()->liveCount(), 0);
    EXPECT_EQ(bridge.getStatementTable()->liveCount(), 0);
    EXPECT_EQ(bridge.getBlobTable()->liveCount(), 0);
    for (int32_t owner : {3, 9, -4})
        EXPECT_FALSE(bridge.hasOwner(owner)) << owner;
}

TEST(SqliteBridgeImpl, TablesAreTaggedWithTheEpochsLowByte)
{
    {
        // 300 is 256 + 44, so the low byte is 44.
        SqliteBridgeImpl bridge(300);
        EXPECT_EQ(bridge.getDatabaseTable()->tag(), 44);
        EXPECT_EQ(bridge.getStatementTable()->tag(), 44);
        EXPECT_EQ(bridge.getBlobTable()->tag(), 44);
    }
    // One bridge of a type at a time in a process.
    SqliteBridgeImpl negative(255);
    // The tag is a signed byte: 255 is 0xFF, which reads as -1.
    EXPECT_EQ(negative.getDatabaseTable()->tag(), -1);
}

TEST(SqliteBridgeImpl, OwnerMutexIsCreatedOnFirstUseAndRemovedWithTheOwner)
{
    SqliteBridgeImpl bridge(1);
    EXPECT_FALSE(bridge.hasOwner(7));
    pthread_mutex_t* first = bridge.getOwnerMutex(7);
    EXPECT_TRUE(bridge.hasOwner(7));
    // The same pointer must come back, or two requests of one owner would lock different mutexes.
    EXPECT_EQ(bridge.getOwnerMutex(7), first);
    EXPECT_FALSE(bridge.hasOwner(8));

    EXPECT_EQ(bridge.lockOwner(7), 0);
    // The owner mutex is recursive, like every mutex of the service.
    EXPECT_EQ(bridge.lockOwner(7), 0);
    bridge.unlockOwner(7);
    bridge.unlockOwner(7);

    bridge.removeOwner(7);
    EXPECT_FALSE(bridge.hasOwner(7));
    // Removing an owner that is already gone does nothing.
    bridge.removeOwner(7);
    // A new request of the owner creates a new mutex and proceeds.
    EXPECT_EQ(bridge.lockOwner(7), 0);
    EXPECT_TRUE(bridge.hasOwner(7));
    bridge.unlockOwner(7);
}

} // namespace
