/*
 * Checks the list through pushes, searches, removals and pops, and with it the array rule and the
 * global lock. The nodes live on the test's stack, so nothing is freed, and comparing addresses
 * shows that the list hands back the caller's own nodes.
 */
#include "utilities/List.h"
#include "utilities/Common.h"
#include "utilities/CriticalLock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Compares the integers pointed to, not the addresses, so a local holding 20 finds the node of
// values[1].
bool sameValue(const ListNode* node, const void* value)
{
    return *static_cast<const int*>(node->data) == *static_cast<const int*>(value);
}

// Walking unlinks nothing, so a test can call this between changes. It also checks the count taken
// at the start and the null value at the end.
std::vector<int> walk(List* list)
{
    std::vector<int> out;
    Enumerator enumerator;
    listEnumInit(&enumerator, list);
    EXPECT_EQ(enumerator.count, list->count);
    for (; EnumHasMore(&enumerator); EnumNext(&enumerator))
        out.push_back(*static_cast<int*>(EnumCurrent(&enumerator)));
    EXPECT_EQ(EnumCurrent(&enumerator), nullptr);
    return out;
}

TEST(List, NewestFirstWithCountFindAndRemove)
{
    int values[] = {10, 20, 30};
    ListNode nodes[3];
    List list;
    listInit(&list);
    EXPECT_EQ(list.head, &list.sentinel);
    // Popping an empty list must give null, not the embedded sentinel.
    EXPECT_EQ(listPopFront(&list), nullptr);
    for (int i = 0; i < 3; ++i) {
        listNodeInit(&nodes[i], &values[i]);
        listPushFront(&list, &nodes[i]);
    }
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(walk(&list), (std::vector<int>{30, 20, 10}));

    int twenty = 20, missing = 99;
    EXPECT_EQ(listFind(&list, sameValue, &twenty), &nodes[1]);
    EXPECT_EQ(listFind(&list, sameValue, &missing), nullptr);
    EXPECT_EQ(listRemoveFirst(&list, sameValue, &missing), nullptr);
    // The node of 20 lies between 30 and 10, so removing it must join its two neighbours.
    EXPECT_EQ(listRemoveFirst(&list, sameValue, &twenty), &nodes[1]);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(walk(&list), (std::vector<int>{30, 10}));
    EXPECT_EQ(listPopFront(&list), &nodes[2]);
    EXPECT_EQ(listPopFront(&list), &nodes[0]);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(walk(&list), std::vector<int>{});
}

TEST(ArrayValid, PresentWithALengthOrAbsentWithMinusOne)
{
    int data = 0;
    struct Case {
        const void* pointer;
        int32_t length;
        bool valid;
    };
    // A present array of length 0 is valid, but an absent one must say -1, not 0.
    const Case cases[] = {
        {&data, 0, true},    {&data, 5, true},    {&data, -1, false},
        {nullptr, -1, true}, {nullptr, 0, false}, {nullptr, 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arrayValid(c.pointer, c.length), c.valid) << c.length;
}

TEST(CriticalLock, IsRecursiveAndExcludesOtherThreads)
{
    criticalLock();
    criticalLock();
    bool otherRan = false;
    std::thread other([&] {
        criticalLock();
        otherRan = true;
        criticalUnlock();
    });
    // Two locks need two unlocks. Joining before the second one would hang, because the other
    // thread waits for the lock this thread still holds.
    criticalUnlock();
    criticalUnlock();
    other.join();
    EXPECT_TRUE(otherRan);
}

} // namespace
