/*
 * Exercises the growable array of fixed-size elements through its public calls: growth, range
 * edits, refused arguments and cloning. The failure tests check a status and then the contents,
 * count or capacity, because a refused call must leave the array as it was. One test swaps the
 * process-wide allocator to force an out-of-memory result, so it has to put the old one back
 * before the array is destroyed.
 */
#include "base/Array.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// Reads the storage as int32 values, so it fits only arrays built with element size 4.
std::vector<int32_t> Elements(const TArray& array)
{
    const auto* data = static_cast<const int32_t*>(array.Data());
    return std::vector<int32_t>(data, data + array.Count());
}

// Grow works on capacity alone: no element is inserted here, yet each call adds room beyond the
// capacity already there. With step 0, a request for 1 gives 16, then 32, then 64, while 40
// followed by 1 gives 40 and then 80. With step 5 the capacity goes 5, 10, and then 19, because a
// request for 9 exceeds the step and is added as it is.
TEST(Array, GrowthFollowsTheStepOrDoubles)
{
    struct Case {
        int32_t growStep;
        std::vector<int32_t> grows;      // n per Grow call
        std::vector<int32_t> capacities; // after each call
    };
    const Case cases[] = {
        {0, {1, 1, 1}, {16, 32, 64}},
        {0, {40, 1}, {40, 80}},
        {5, {1, 1, 9}, {5, 10, 19}},
    };
    for (const Case& c : cases) {
        TArray array(4, c.growStep);
        for (size_t i = 0; i < c.grows.size(); ++i) {
            ASSERT_EQ(array.Grow(c.grows[i]), kStatusSuccess);
            EXPECT_EQ(array.Capacity(), c.capacities[i]) << c.growStep << " step " << i;
        }
    }
}

TEST(Array, ReplaceInsertSetRemove)
{
    TArray array(4);
    const int32_t first[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(array.Insert(first, 0, 5), kStatusSuccess);
    EXPECT_EQ(Elements(array), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    const int32_t mid[] = {7, 8, 9};
    // Removes two elements at index 1 (2 and 3) and puts three in their place, so the tail 4, 5
    // has to move up by one.
    ASSERT_EQ(array.Replace(1, 2, mid, 3), kStatusSuccess);
    EXPECT_EQ(Elements(array), (std::vector<int32_t>{1, 7, 8, 9, 4, 5}));
    // A null source is accepted when nothing is inserted, which makes this a plain removal of the
    // first four elements.
    ASSERT_EQ(array.Replace(0, 4, nullptr, 0), kStatusSuccess);
    EXPECT_EQ(Elements(array), (std::vector<int32_t>{4, 5}));
    ASSERT_EQ(array.Insert(mid, 2, 1), kStatusSuccess); // at the end
    ASSERT_EQ(array.Insert(mid + 1, 0, 1), kStatusSuccess);
    EXPECT_EQ(Elements(array), (std::vector<int32_t>{8, 4, 5, 7}));
    // Set overwrites in place and keeps the count: 7, 8 land on indices 1 and 2.
    ASSERT_EQ(array.Set(mid, 1, 2), kStatusSuccess);
    EXPECT_EQ(Elements(array), (std::vector<int32_t>{8, 7, 8, 7}));
    ASSERT_EQ(array.Remove(1, 2), kStatusSuccess);
    EXPECT_EQ(Elements(array), (std::vector<int32_t>{8, 7}));
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(array.Append(&i, 1), kStatusSuccess);
    // Two elements were left before the loop, so 100 appends give 102 and the last value, 99, sits
    // at index 101.
    EXPECT_EQ(array.Count(), 102);
    EXPECT_EQ(*static_cast<int32_t*>(array.At(101)), 99);
}

TEST(Array, BadRangesAnswerThirteenAndChangeNothing)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    TArray array(4);
    const int32_t values[] = {1, 2, 3};
    ASSERT_EQ(array.Insert(values, 0, 3), kStatusSuccess);
    struct Case {
        const char* what;
        int32_t status;
    };
    const int32_t one = 9;
    // The calls run in order on one array while this table is built; the loop below then compares
    // the saved statuses with the final contents. The kMax rows matter because index plus count
    // would pass INT32_MAX, so a plain int32 sum could look like a valid range.
    const Case cases[] = {
        {"Replace negative index", array.Replace(-1, 1, &one, 1)},
        {"Replace past the end", array.Replace(2, 2, &one, 1)},
        {"Replace negative remove", array.Replace(1, -1, &one, 1)},
        {"Replace negative insert", array.Replace(1, 0, &one, -1)},
        {"Replace wrapping range", array.Replace(kMax, kMax, &one, 1)},
        {"Insert before start", array.Insert(&one, -1, 1)},
        {"Insert after end", array.Insert(&one, 4, 1)},
        {"Insert negative count", array.Insert(&one, 0, kMin)},
        {"Set past the end", array.Set(&one, 2, 2)},
        {"Set negative count", array.Set(&one, 0, -1)},
        {"Set wrapping range", array.Set(&one, 1, kMax)},
        {"Remove past the end", array.Remove(0, 4)},
        {"Remove negative index", array.Remove(-2, 1)},
        {"Remove wrapping range", array.Remove(2, kMax)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, kStatusOutOfRange) << c.what;
        EXPECT_EQ(Elements(array), (std::vector<int32_t>{1, 2, 3})) << c.what;
    }
}

TEST(Array, SizesThatDoNotFitAnswerTwoAndChangeNothing)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    TArray array(1 << 20); // one element per MiB
    const int32_t capacityBefore = array.Capacity();
    // 4096 elements of 1 MiB make 2^32 bytes, which would become 0 in 32-bit arithmetic; the size
    // has to be checked before it is narrowed.
    EXPECT_EQ(array.Grow(4096), kStatusInvalidArgument); // 4 GiB
    EXPECT_EQ(array.Grow(-1), kStatusInvalidArgument);
    EXPECT_EQ(array.Capacity(), capacityBefore);
    TArray bytes(1);
    const char c = 'x';
    ASSERT_EQ(bytes.Insert(&c, 0, 1), kStatusSuccess);
    EXPECT_EQ(bytes.Insert(&c, 1, kMax), kStatusInvalidArgument); // count would pass INT32_MAX
    EXPECT_EQ(bytes.Count(), 1);
    EXPECT_EQ(bytes.Insert(nullptr, 0, 1), kStatusInvalidArgument);
    // Element size 0 is accepted by the constructor and reported by the first call that needs
    // storage.
    TArray broken(0);
    EXPECT_EQ(broken.Grow(1), kStatusBadElementSize);
    EXPECT_EQ(broken.Insert(&c, 0, 1), kStatusBadElementSize);
}

TEST(Array, GrowthThatRunsOutOfMemoryKeepsTheArray)
{
    TArray array(4);
    const int32_t values[] = {1, 2};
    ASSERT_EQ(array.Insert(values, 0, 2), kStatusSuccess);
    // With a limit of 0 this allocator refuses the growth that the 100 extra elements need. The
    // vector below takes its memory elsewhere and is not affected.
    TMallocAllocator empty(0);
    TAllocator* previous = SetContextAllocator(&empty);
    std::vector<int32_t> many(100, 7);
    const int32_t status = array.Insert(many.data(), 1, 100);
    // Restored before the checks, so that the array's block is later freed through the allocator
    // it came from.
    SetContextAllocator(previous);
    EXPECT_EQ(status, kStatusOutOfMemory);
    EXPECT_EQ(Elements(array), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(array.Capacity(), 16);
}

TEST(Array, CloneCopiesSettingsAndElements)
{
    TArray array(4, 3);
    const int32_t values[] = {5, 6, 7};
    array.Insert(values, 0, 3);
    TArray* copy = TArray::Clone(array);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ElemSize(), 4);
    EXPECT_EQ(copy->GrowStep(), 3);
    EXPECT_EQ(Elements(*copy), Elements(array));
    EXPECT_NE(copy->Data(), array.Data());
    // The caller owns the clone and deletes it.
    delete copy;
    TArray empty(8);
    copy = TArray::Clone(empty);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Count(), 0);
    delete copy;
}

} // namespace
