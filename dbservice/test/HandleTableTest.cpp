/*
 * Checks the table that gives out 32-bit handles for object pointers and finds the pointers again.
 * A handle holds the tag, the epoch's low byte, in its top 8 bits and the slot index in the lower
 * 24. createHandle fills the lowest free slot and grows the table when none is left; lookup and
 * takeHandle answer null unless owner, tag and index all fit. The local handleOf builds the
 * expected values apart from the table, and create wraps createHandle for cases where it has to
 * succeed. The objects stay in the tests' own locals and vectors and must outlive their use.
 */
#include "dbservice/HandleTable.h"
#include "dbservice/SqliteBridgeImpl.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Distinct non-null objects for the table to hold.
struct Thing {
    // The tests compare addresses, so the value itself is never read.
    int id;
};

using ThingTable = HandleTable<Thing>;

int32_t handleOf(int8_t tag, int32_t index)
{
    // The tag goes through uint8_t first: -1 must become 0xFF, not 0xFFFFFFFF, and the shift is
    // done unsigned to keep clear of the sign bit. Tag 3 with index 100 gives 0x03000064.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(tag)) << 24 | static_cast<uint32_t>(index));
}

int32_t create(ThingTable& table, int32_t owner, Thing* thing)
{
    // Starts at a value that no test expects, so a handle that was never written shows up in the
    // caller's comparison.
    int32_t handle = 0x7FFFFFFF;
    EXPECT_TRUE(table.createHandle(owner, thing, &handle));
    return handle;
}

TEST(HandleTable, HandlesCarryTheEpochsLowByteAsTag)
{
    struct Case {
        int32_t epoch;
        int8_t tag;
        int32_t firstHandle;
    };
    // The low byte is read as signed: 300 is 0x12C, giving 0x2C or 44, while 0x180 gives 0x80 or
    // -128. 0 and 256 share the tag 0, so epochs 256 apart produce the same handles.
    const Case cases[] = {
        {300, 44, 0x2C000000},   {255, -1, static_cast<int32_t>(0xFF000000)},     {0, 0, 0}, {256, 0, 0},
        {0x7F, 127, 0x7F000000}, {0x180, -128, static_cast<int32_t>(0x80000000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch);
        int8_t tag = SqliteBridgeImpl::tagOfEpoch(c.epoch);
        EXPECT_EQ(tag, c.tag);
        ThingTable table(tag);
        Thing a{1};
        Thing b{2};
        EXPECT_EQ(create(table, 7, &a), c.firstHandle);
        // The index sits in the low bits, so slot 1 differs from slot 0 by the last bit only.
        EXPECT_EQ(create(table, 7, &b), c.firstHandle | 1);
        EXPECT_EQ(table.lookup(7, c.firstHandle), &a);
        EXPECT_EQ(table.lookup(7, c.firstHandle | 1), &b);
    }
}

TEST(HandleTable, EpochWithTopBitGivesNegativeHandles)
{
    ThingTable table(SqliteBridgeImpl::tagOfEpoch(255));
    Thing a{1};
    int32_t handle = create(table, 1, &a);
    EXPECT_LT(handle, 0);
    // Shifting a negative value right keeps its sign, so the top byte comes back as the signed tag
    // -1.
    EXPECT_EQ(handle >> 24, -1);
    EXPECT_EQ(table.lookup(1, handle), &a);
}

TEST(HandleTable, TheHundredAndFirstHandleGrowsTheTableByTen)
{
    ThingTable table(3);
    // 100 objects fill the first array, 10 more the first growth, and the last one forces a second
    // growth.
    std::vector<Thing> things(111);
    EXPECT_EQ(table.capacity(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(create(table, 1, &things[i]), handleOf(3, i));
    EXPECT_EQ(table.capacity(), 100);
    // Index 100 is the first one beyond the initial array, so this call grows the table to 110;
    // index 110 does the same and brings it to 120.
    EXPECT_EQ(create(table, 1, &things[100]), handleOf(3, 100));
    EXPECT_EQ(table.capacity(), 110);
    for (int i = 101; i < 110; ++i)
        create(table, 1, &things[i]);
    EXPECT_EQ(table.capacity(), 110);
    EXPECT_EQ(create(table, 1, &things[110]), handleOf(3, 110));
    EXPECT_EQ(table.capacity(), 120);
    // Every object survived the copies into the larger arrays.
    for (int i = 0; i <= 110; ++i)
        EXPECT_EQ(table.lookup(1, handleOf(3, i)), &things[i]);
    EXPECT_EQ(table.liveCount(), 111);
}

TEST(HandleTable, LowestFreeSlotIsReusedWithTheSameHandle)
{
    ThingTable table(9);
    std::vector<Thing> things(10);
    for (int i = 0; i < 8; ++i)
        create(table, 1, &things[i]);
    int32_t five = handleOf(9, 5);
    int32_t two = handleOf(9, 2);
    {
        // remove is called with the table's mutex held by the caller, unlike takeHandle, which the
        // tests call without it.
        ScopedMutexLock lock(table.mutex());
        EXPECT_EQ(table.remove(1, five), &things[5]);
        EXPECT_EQ(table.remove(1, two), &things[2]);
    }
    EXPECT_EQ(table.liveCount(), 6);
    // Slot 5 was freed before slot 2, yet 2 is filled first: the index decides, not the order of
    // freeing.
    EXPECT_EQ(create(table, 4, &things[8]), two);
    EXPECT_EQ(create(table, 1, &things[9]), five);
    EXPECT_EQ(table.lookup(4, two), &things[8]);
    // The value is live again, but for owner 4. The former owner must not reach the new object
    // with its old handle.
    EXPECT_EQ(table.lookup(1, two), nullptr);
}

TEST(HandleTable, StaleHandlesResolveToNull)
{
    ThingTable table(5);
    Thing a{1};
    Thing b{2};
    int32_t handle = create(table, 7, &a);
    struct Case {
        const char* what;
        int32_t owner;
        int32_t handle;
    };
    // Starting from a live handle in slot 0 with tag 5, each row spoils the owner, the tag or the
    // index; -1 spoils both tag and index, as all its bits are set.
    const Case cases[] = {
        {"other owner", 8, handle},
        {"other epoch", 7, handleOf(6, 0)},
        {"tag of epoch low byte -1", 7, handleOf(-1, 0)},
        {"index at capacity", 7, handleOf(5, 100)},
        {"index far beyond capacity, any tag", 7, handleOf(5, 0xFFFFFF)},
        {"free slot", 7, handleOf(5, 1)},
        {"minus one", 7, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.lookup(c.owner, c.handle), nullptr) << c.what;
    // Lookups never change the owner map.
    EXPECT_EQ(table.lookup(7, handle), &a);

    // A freed handle is not found, and the slot's reuse by another owner works.
    EXPECT_EQ(table.takeHandle(8, handle), nullptr);
    // A refused take must leave the slot alone, which the successful take after it proves.
    EXPECT_EQ(table.takeHandle(7, handleOf(6, 0)), nullptr);
    EXPECT_EQ(table.takeHandle(7, handle), &a);
    EXPECT_EQ(table.takeHandle(7, handle), nullptr);
    EXPECT_EQ(table.lookup(7, handle), nullptr);
    EXPECT_EQ(create(table, 8, &b), handle);
    EXPECT_EQ(table.lookup(8, handle), &b);
    EXPECT_EQ(table.lookup(7, handle), nullptr);
}

TEST(HandleTable, TagZeroMakesHandleZeroANormalHandle)
{
    // 512 is 0x200, so tag and index are both 0. Code using the table must not treat handle 0 as a
    // sign for no handle.
    ThingTable table(SqliteBridgeImpl::tagOfEpoch(512));
    Thing a{1};
    EXPECT_EQ(create(table, 3, &a), 0);
    EXPECT_EQ(table.lookup(3, 0), &a);
    EXPECT_EQ(table.takeHandle(3, 0), &a);
    EXPECT_EQ(table.liveCount(), 0);
}

TEST(HandleTable, TakeAllOfOwnerCollectsOnlyThatOwnerInHandleOrder)
{
    ThingTable table(-1);
    std::vector<Thing> things(6);
    std::vector<int32_t> owners = {1, 2, 1, 1, 3, 2};
    // Object i lands in slot i, so the owner list also says who holds which slot: owner 1 has 0, 2
    // and 3.
    for (size_t i = 0; i < things.size(); ++i)
        create(table, owners[i], &things[i]);

    std::vector<Thing*> none;
    // An owner without entries is no error; the output vector just stays empty.
    table.takeAllOfOwner(99, none);
    EXPECT_TRUE(none.empty());

    std::vector<Thing*> taken;
    table.takeAllOfOwner(1, taken);
    EXPECT_EQ(taken, (std::vector<Thing*>{&things[0], &things[2], &things[3]}));
    EXPECT_EQ(table.liveCount(), 3);
    EXPECT_EQ(table.lookup(1, handleOf(-1, 0)), nullptr);
    EXPECT_EQ(table.lookup(2, handleOf(-1, 1)), &things[1]);
    // Freed slots are reused lowest first.
    EXPECT_EQ(create(table, 4, &things[0]), handleOf(-1, 0));
}

TEST(HandleTable, FullIndexSpaceStoresNothing)
{
    ThingTable table(1);
    table.limitCapacity(100);
    std::vector<Thing> things(101);
    for (int i = 0; i < 100; ++i)
        create(table, 1, &things[i]);
    // A marker value: on failure the output must stay as it was, so a caller has to check the
    // returned bool.
    int32_t handle = 12345;
    EXPECT_FALSE(table.createHandle(1, &things[100], &handle));
    EXPECT_EQ(handle, 12345);
    EXPECT_EQ(table.liveCount(), 100);
    EXPECT_EQ(table.capacity(), 100);
}

// Growth stops short of a limit that is no whole number of growth steps away,
// and every index handed out lies below the limit: with the table's own
// limit, the index field's all-ones value (0xFFFFFF) is never a handle.
TEST(HandleTable, GrowthNeverPassesTheLimitNorHandsOutAnIndexAtIt)
{
    // With a capacity of 100 and steps of 10 this is 120, and the limit 125. A third step would
    // reach 130, so the table stays at 120 and the last five indexes are never used.
    constexpr int32_t kReachable = ThingTable::kInitialCapacity + 2 * ThingTable::kGrowth;
    constexpr int32_t kLimit = kReachable + ThingTable::kGrowth / 2;
    ThingTable table(1);
    table.limitCapacity(kLimit);
    // One object more than the limit, so that a table handing out too many handles is caught by
    // the counts below and not by reading past the vector.
    std::vector<Thing> things(kLimit + 1);
    int32_t created = 0;
    int32_t handle = 0;
    while (created <= kLimit && table.createHandle(1, &things[static_cast<size_t>(created)], &handle)) {
        EXPECT_EQ(handle, handleOf(1, created));
        ++created;
    }
    EXPECT_EQ(created, kReachable);
    EXPECT_EQ(table.capacity(), kReachable);
    EXPECT_EQ(table.liveCount(), kReachable);
}

} // namespace
