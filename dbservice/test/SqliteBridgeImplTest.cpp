#include "dbservice/SqliteBridgeImpl.h"

#include <gtest/gtest.h>

namespace {

TEST(SqliteBridgeImpl, AnswersTheDatabaseProtocolVersion)
{
    SqliteBridgeImpl bridge(1);
    EXPECT_EQ(bridge.getBridgeVersion(), 1306245163123ULL);
    EXPECT_EQ(bridge.getBridgeVersion(), 0x0000013022476873ULL);
    EXPECT_EQ(SqliteBridge::kBridgeType, 11);
    EXPECT_EQ(SqliteBridge::kWorkerCount, 4);
}

TEST(SqliteBridgeImpl, DisconnectSetsTheClosedFlag)
{
    SqliteBridgeImpl bridge(1);
    EXPECT_FALSE(bridge.isClosed());
    bridge.onDisconnect();
    EXPECT_TRUE(bridge.isClosed());
}

TEST(SqliteBridgeImpl, TablesAreTaggedWithTheEpochsLowByte)
{
    {
        SqliteBridgeImpl bridge(300);
        EXPECT_EQ(bridge.getDatabaseTable()->tag(), 44);
        EXPECT_EQ(bridge.getStatementTable()->tag(), 44);
        EXPECT_EQ(bridge.getBlobTable()->tag(), 44);
    }
    // One bridge of a type at a time in a process.
    SqliteBridgeImpl negative(255);
    EXPECT_EQ(negative.getDatabaseTable()->tag(), -1);
}

TEST(SqliteBridgeImpl, OwnerMutexIsCreatedOnFirstUseAndRemovedWithTheOwner)
{
    SqliteBridgeImpl bridge(1);
    EXPECT_FALSE(bridge.hasOwner(7));
    pthread_mutex_t* first = bridge.getOwnerMutex(7);
    EXPECT_TRUE(bridge.hasOwner(7));
    EXPECT_EQ(bridge.getOwnerMutex(7), first);
    EXPECT_FALSE(bridge.hasOwner(8));

    EXPECT_EQ(bridge.lockOwner(7), 0);
    // The owner mutex is recursive, like every mutex of the service.
    EXPECT_EQ(bridge.lockOwner(7), 0);
    bridge.unlockOwner(7);
    bridge.unlockOwner(7);

    bridge.removeOwner(7);
    EXPECT_FALSE(bridge.hasOwner(7));
    bridge.removeOwner(7);
    // A new request of the owner creates a new mutex and proceeds.
    EXPECT_EQ(bridge.lockOwner(7), 0);
    EXPECT_TRUE(bridge.hasOwner(7));
    bridge.unlockOwner(7);
}

} // namespace
