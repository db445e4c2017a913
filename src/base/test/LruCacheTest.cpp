/*
 * Drives TLruCache with small entries whose keys, costs and locks the tests set by hand, then
 * compares recency order, total cost and deletions with expected values. Results are read in two
 * ways: Order walks the ring of nodes from the head, and entry destructors append their keys to
 * the shared vector deleted. The fixture empties that vector before each test, since entries
 * destroyed late in one test would otherwise show up in the next. Found reorders the cache on a
 * hit, so order checks must come before lookups or allow for them. The random test replays its
 * operations on a plain list and compares after each step.
 */
#include "base/LruCache.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <vector>

namespace {

// Ids of the entries deleted so far, in order.
std::vector<int32_t> deleted;

// Supports both ways of looking up a key: Matches compares it directly for a cache without
// buckets, while HashLink lends the link field for bucket chains. A null HashLink marks an entry
// that buckets cannot hold, such as key 200 in the collision test. The fields are public so that a
// test can flip locked after the insert.
class TestEntry : public TCacheEntry {
public:
    TestEntry(int32_t k, int32_t c = 1, bool canHash = true) : key(k), cost(c), hashable(canHash) { }
    ~TestEntry() override
    {
        // KeyOffset creates and destroys a probe in the middle of tests; recording it would put a
        // stray -1 into the deletion lists.
        if (key != kProbeKey)
            deleted.push_back(key);
    }
    int32_t Cost() const override { return cost; }
    int32_t IsLocked() const override { return locked ? 1 : 0; }
    int32_t Matches(const void* k) const override { return *static_cast<const int32_t*>(k) == key; }
    TLruNode** HashLink() override { return hashable ? &next : nullptr; }

    // One test also inserts a real entry with key -1. Its deletion goes unrecorded, which does not
    // matter there because that test does not read deleted.
    static constexpr int32_t kProbeKey = -1;

    // Where the key lies inside the entry, counted from its TCacheEntry part.
    static int32_t KeyOffset()
    {
        // The distance is measured on a live object because offsetof is not guaranteed for a class
        // with virtual functions. Counting from the TCacheEntry part keeps it right even if that
        // base did not start at the object's first byte.
        TestEntry probe(kProbeKey);
        return static_cast<int32_t>(reinterpret_cast<char*>(&probe.key) -
                                    reinterpret_cast<char*>(static_cast<TCacheEntry*>(&probe)));
    }

    int32_t key;
    int32_t cost;
    bool locked = false;
    bool hashable;
    TLruNode* next = nullptr;
};

// The nodes form a ring, so the walk ends on meeting the head again, not on null. An empty cache
// has a null head and must return early, because the loop reads a node before it tests anything.
std::vector<int32_t> Order(const TLruCache& cache) // most recently used first
{
    std::vector<int32_t> keys;
    TLruNode* node = cache.Head();
    if (node == nullptr)
        return keys;
    do {
        keys.push_back(static_cast<TestEntry*>(node->entry)->key);
        node = node->next;
    } while (node != cache.Head());
    return keys;
}

// A hit moves the entry to the front, so this is not a neutral look. The key is passed by address,
// in the form Matches reads it.
TestEntry* Found(TLruCache& cache, int32_t key)
{
    return static_cast<TestEntry*>(cache.Find(&key));
}

class LruCacheTest : public ::testing::Test {
protected:
    void SetUp() override { deleted.clear(); }
};

TEST_F(LruCacheTest, BucketCountIsTheSmallestOddPrimeAtLeastN)
{
    struct Case {
        uint32_t n;
        uint32_t buckets;
    };
    // The result is never 2, so 1 and 2 both give 3. Odd composites are stepped over: 8 passes 9
    // and gives 11, while 120 passes 121 (11 * 11), 123 and 125 and gives 127. 4294967291 is the
    // largest prime that fits in 32 bits, so one more has no answer and gives 0.
    const Case cases[] = {
        {1, 3},          {2, 3},   {3, 3},   {4, 5},   {7, 7},   {8, 11},    {9, 11},    {10, 11},
        {11, 11},        {12, 13}, {24, 29}, {25, 29}, {49, 53}, {120, 127}, {121, 127}, {4294967291u, 4294967291u},
        {4294967292u, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TLruCache::BucketCountFor(c.n), c.buckets) << c.n;

    TLruCache cache(100, 0, true);
    // Going from 11 buckets back to 7 shows that the table can shrink as well as grow.
    for (const Case& c : {Case{8, 11}, Case{9, 11}, Case{7, 7}}) {
        ASSERT_EQ(cache.SetBucketCount(c.n, TestEntry::KeyOffset(), 4), kStatusSuccess);
        EXPECT_EQ(cache.BucketCount(), c.buckets);
    }
    // A count with no prime above it is refused and leaves the 7 buckets in place.
    EXPECT_EQ(cache.SetBucketCount(4294967292u, 0, 4), kStatusInvalidArgument);
    EXPECT_EQ(cache.BucketCount(), 7u);
    EXPECT_EQ(cache.SetBucketCount(5, -4, 4), kStatusInvalidArgument);
    EXPECT_EQ(cache.SetBucketCount(5, 0, 6), kStatusInvalidArgument);
    EXPECT_EQ(cache.SetBucketCount(0, 0, 0), kStatusSuccess);
    EXPECT_EQ(cache.BucketCount(), 0u);
}

TEST_F(LruCacheTest, EvictsLeastRecentlyUsedFirstAndFindMovesToFront)
{
    // The arguments are the cost budget, the number of entries eviction must leave, and whether
    // the cache owns its entries.
    TLruCache cache(3, 0, true);
    for (int32_t k = 1; k <= 3; ++k)
        ASSERT_EQ(cache.Insert(new TestEntry(k)), kStatusSuccess);
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{3, 2, 1}));
    // The hit turns 2 into the least recently used entry, so the insert of 4 deletes 2 and not 1.
    // The miss on 9 leaves the order alone.
    ASSERT_NE(Found(cache, 1), nullptr);
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{1, 3, 2}));
    EXPECT_EQ(Found(cache, 9), nullptr);
    ASSERT_EQ(cache.Insert(new TestEntry(4)), kStatusSuccess);
    EXPECT_EQ(deleted, (std::vector<int32_t>{2}));
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{4, 1, 3}));
    EXPECT_EQ(cache.TotalCost(), 3);
    // A costly entry pushes out as many as it needs.
    ASSERT_EQ(cache.Insert(new TestEntry(5, 2)), kStatusSuccess);
    // The total was 3 of 3, so a cost of 2 needs 2 freed: 3 goes first, then 1, leaving 4 with
    // cost 1 beside the new entry.
    EXPECT_EQ(deleted, (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{5, 4}));
    EXPECT_EQ(cache.TotalCost(), 3);
}

// Finds of the front, the back and a middle entry: the recency order read
// forwards and backwards after each, with and without buckets.
TEST_F(LruCacheTest, FindKeepsTheRecencyListWholeWhereverTheEntryLies)
{
    struct Case {
        int32_t entries; // keys 1..entries inserted in order
        std::vector<int32_t> finds;
        std::vector<int32_t> order; // most recently used first
    };
    // The last case, traced from 4 3 2 1: find 2 gives 2 4 3 1, find 1 gives 1 2 4 3, find 4 gives
    // 4 1 2 3, find 1 gives 1 4 2 3, and find 3 gives 3 1 4 2.
    const Case cases[] = {
        {1, {1, 1}, {1}},
        {2, {1}, {1, 2}},
        {2, {1, 2, 1}, {1, 2}},
        {3, {3}, {3, 2, 1}},
        {3, {1}, {1, 3, 2}},
        {3, {2}, {2, 3, 1}},
        {4, {1, 2, 3, 4, 1, 2, 3, 4}, {4, 3, 2, 1}},
        {4, {2, 1, 4, 1, 3}, {3, 1, 4, 2}},
    };
    for (bool hashed : {false, true}) {
        for (const Case& c : cases) {
            TLruCache cache(100, 0, true);
            if (hashed) {
                ASSERT_EQ(cache.SetBucketCount(5, TestEntry::KeyOffset(), 4), kStatusSuccess);
            }
            for (int32_t k = 1; k <= c.entries; ++k)
                ASSERT_EQ(cache.Insert(new TestEntry(k)), kStatusSuccess);
            for (int32_t k : c.finds)
                ASSERT_NE(Found(cache, k), nullptr) << k;
            EXPECT_EQ(Order(cache), c.order) << c.entries << " entries, hashed " << hashed;
            // The first step back from the head lands on the least recently used entry, and the
            // head itself comes last. A wrong prev link would go unnoticed in Order, which follows
            // next alone.
            std::vector<int32_t> backwards;
            TLruNode* node = cache.Head();
            do {
                node = node->prev;
                backwards.push_back(static_cast<TestEntry*>(node->entry)->key);
            } while (node != cache.Head());
            EXPECT_EQ(backwards, std::vector<int32_t>(c.order.rbegin(), c.order.rend()));
            EXPECT_EQ(cache.Count(), c.entries);
        }
    }
    deleted.clear();
}

TEST_F(LruCacheTest, EvictionSkipsLockedEntriesAndInsertNeverRefuses)
{
    TLruCache cache(2, 0, true);
    auto* a = new TestEntry(1);
    auto* b = new TestEntry(2);
    // Both pointers stay usable only while the cache holds the entries; b dangles once the insert
    // of 4 has deleted it.
    a->locked = b->locked = true;
    cache.Insert(a);
    cache.Insert(b);
    EXPECT_EQ(cache.Evict(10), 0);
    EXPECT_TRUE(deleted.empty());
    ASSERT_EQ(cache.Insert(new TestEntry(3)), kStatusSuccess); // over budget, still added
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(cache.TotalCost(), 3);
    // With the least recently used entry locked, the next one goes.
    b->locked = false;
    // The total is 3 and the budget 2, so a cost of 1 needs 2 freed. Entry 1 is locked and passed
    // over, then 2 and 3 go, which brings the total back to 2.
    ASSERT_EQ(cache.Insert(new TestEntry(4)), kStatusSuccess);
    EXPECT_EQ(deleted, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{4, 1}));
}

TEST_F(LruCacheTest, EvictionKeepsAtLeastKeepEntries)
{
    TLruCache cache(1, 2, true);
    for (int32_t k = 1; k <= 6; ++k)
        ASSERT_EQ(cache.Insert(new TestEntry(k)), kStatusSuccess);
    // The floor of 2 is applied before the new entry is added, so three remain. Inserting 4 over 3
    // 2 1 can delete only 1, although the budget of 1 is still exceeded.
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{6, 5, 4}));
    EXPECT_EQ(cache.Evict(100), 1);
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{6, 5}));
}

TEST_F(LruCacheTest, ClearDeletesOnlyOwnedEntriesButEvictAlwaysDeletes)
{
    // These live on the stack and are declared before the cache, so they outlive it. Deleting them
    // from Clear would be undefined behaviour.
    TestEntry kept1(1), kept2(2);
    {
        TLruCache cache(10, 0, false);
        cache.Insert(&kept1);
        cache.Insert(&kept2);
        cache.Clear();
        EXPECT_EQ(cache.Count(), 0);
        EXPECT_EQ(cache.TotalCost(), 0);
        EXPECT_TRUE(deleted.empty());
        // This one must come from new, because Evict deletes its victim even in a cache that does
        // not own its entries.
        cache.Insert(new TestEntry(3));
        EXPECT_EQ(cache.Evict(1), 1);
        EXPECT_EQ(deleted, (std::vector<int32_t>{3}));
    }
    TLruCache owning(10, 0, true);
    owning.Insert(new TestEntry(4));
    owning.Clear();
    EXPECT_EQ(deleted, (std::vector<int32_t>{3, 4}));
    deleted.clear();
}

TEST_F(LruCacheTest, BucketsFindEveryKeyThroughCollisionsAndEvictions)
{
    // The budget equals the 40 entries of cost 1, so each later insert pushes out exactly one.
    // With 40 keys in 11 buckets, some bucket must chain at least four.
    TLruCache cache(40, 0, true);
    ASSERT_EQ(cache.SetBucketCount(8, TestEntry::KeyOffset(), 4), kStatusSuccess); // 11 buckets
    // Keys 0, 11, 22, ... share a bucket.
    for (int32_t k = 0; k < 40; ++k)
        ASSERT_EQ(cache.Insert(new TestEntry(k)), kStatusSuccess);
    for (int32_t k = 0; k < 40; ++k)
        ASSERT_NE(Found(cache, k), nullptr) << k;
    // The 5 least recently used (0..4 were found first) go on the next inserts.
    for (int32_t k = 100; k < 105; ++k)
        ASSERT_EQ(cache.Insert(new TestEntry(k)), kStatusSuccess);
    EXPECT_EQ(deleted, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_EQ(Found(cache, k), nullptr) << k;
    for (int32_t k = 5; k < 40; ++k)
        EXPECT_NE(Found(cache, k), nullptr) << k;
    for (int32_t k = 100; k < 105; ++k)
        EXPECT_NE(Found(cache, k), nullptr) << k;
    // An entry that cannot be hashed is kept but not found through buckets.
    ASSERT_EQ(cache.Insert(new TestEntry(200, 1, false)), kStatusSuccess);
    EXPECT_EQ(Found(cache, 200), nullptr);
    // New buckets start from an empty cache.
    ASSERT_EQ(cache.SetBucketCount(20, TestEntry::KeyOffset(), 4), kStatusSuccess);
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.BucketCount(), 23u);
    cache.Insert(new TestEntry(7));
    EXPECT_NE(Found(cache, 7), nullptr);
    // Without buckets the cache asks each entry.
    ASSERT_EQ(cache.SetBucketCount(0, 0, 0), kStatusSuccess);
    EXPECT_NE(Found(cache, 7), nullptr);
}

TEST_F(LruCacheTest, InsertAnswersOutOfMemoryWhenNoNodeCanBeMade)
{
    // A limit of 0 refuses even the smallest request, so neither a node nor a bucket table can be
    // made.
    TMallocAllocator empty(0);
    TAllocator* previous = SetContextAllocator(&empty);
    TLruCache cache(10, 0, true);
    // A stack entry works in an owning cache here because the refused insert leaves it with the
    // caller.
    TestEntry entry(1);
    EXPECT_EQ(cache.Insert(&entry), kStatusOutOfMemory);
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.SetBucketCount(5, 0, 4), kStatusOutOfMemory);
    // The context must not keep pointing at a local allocator after the test. The checks above use
    // EXPECT, which carries on after a failure, so this line is still reached.
    SetContextAllocator(previous);
    deleted.clear();
}

// Random inserts, finds and lock changes against a list model: eviction order,
// locked entries and the keep floor.
TEST_F(LruCacheTest, MatchesRecencyModelUnderRandomOperations)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        const int32_t budget = 12;
        // Seeds 1 to 6 give floors 1, 2, 0, 1, 2, 0, and even seeds use buckets, so each floor
        // runs both with and without them.
        const int32_t keep = static_cast<int32_t>(seed % 3);
        TLruCache cache(budget, keep, true);
        if (seed % 2 == 0) {
            ASSERT_EQ(cache.SetBucketCount(5, TestEntry::KeyOffset(), 4), kStatusSuccess);
        }
        // Key and cost are copied so that the model can be compared without touching the entry.
        // The pointer is valid only while the cache holds the entry.
        struct ModelEntry {
            TestEntry* entry;
            int32_t key;
            int32_t cost;
        };
        std::list<ModelEntry> model; // front = most recently used
        int64_t total = 0;
        int32_t nextKey = 0;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t action = random() % 10;
            if (action < 5) {
                const int32_t cost = 1 + static_cast<int32_t>(random() % 4);
                // With a total of 11 and a new cost of 4, the excess over 12 is 3, and unlocked
                // entries go until at least 3 is freed.
                int64_t excess = total + cost - budget;
                if (excess > 0 && !model.empty()) {
                    int64_t freed = 0;
                    // The model evicts before the cache does, because it reads locked through
                    // pointers that Insert may leave dangling. erase returns the position after
                    // the victim, so the next decrement reaches the entry before it.
                    for (auto it = model.end();
                         it != model.begin() && freed<excess&& static_cast<int32_t>(model.size())> keep;) {
                        --it;
                        if (it->entry->locked)
                            continue;
                        freed += it->cost;
                        total -= it->cost;
                        it = model.erase(it);
                    }
                }
                auto* entry = new TestEntry(nextKey, cost);
                ASSERT_EQ(cache.Insert(entry), kStatusSuccess);
                model.push_front({entry, nextKey++, cost});
                total += cost;
            } else if (action < 8 && !model.empty()) {
                auto it = model.begin();
                std::advance(it, random() % model.size());
                ModelEntry hit = *it;
                model.erase(it);
                model.push_front(hit);
                ASSERT_EQ(Found(cache, hit.key), hit.entry);
            } else if (!model.empty()) {
                auto it = model.begin();
                std::advance(it, random() % model.size());
                // The cache is not told of the change, so the orders agree only if it asks for the
                // lock when it evicts.
                it->entry->locked = !it->entry->locked;
            }
            std::vector<int32_t> expected;
            for (const ModelEntry& m : model)
                expected.push_back(m.key);
            ASSERT_EQ(Order(cache), expected) << "seed " << seed << " step " << step;
            ASSERT_EQ(cache.TotalCost(), total);
        }
    }
    deleted.clear();
}

} // namespace

TEST_F(LruCacheTest, RemoveIfTakesLockedAndUnlockedEntriesOutOfListAndBuckets)
{
    TLruCache cache(100, 0, true);
    ASSERT_EQ(cache.SetBucketCount(7, TestEntry::KeyOffset(), 4), kStatusSuccess);
    for (int32_t key = 1; key <= 6; ++key) {
        // The cost equals the key, so the freed cost shows which entries went: 2 + 4 + 6 is 12,
        // leaving 9 of 21. Key 4 is locked and goes all the same.
        auto* entry = new TestEntry(key, key);
        entry->locked = key == 4;
        ASSERT_EQ(cache.Insert(entry), kStatusSuccess);
    }
    const int32_t freed =
        cache.RemoveIf([](TCacheEntry* entry, void*) { return static_cast<TestEntry*>(entry)->key % 2 == 0; }, nullptr);
    EXPECT_EQ(freed, 2 + 4 + 6);
    EXPECT_EQ(cache.TotalCost(), 1 + 3 + 5);
    EXPECT_EQ(Order(cache), (std::vector<int32_t>{5, 3, 1}));
    // Removal runs from the most recently used end, the opposite of eviction.
    EXPECT_EQ(deleted, (std::vector<int32_t>{6, 4, 2}));
    for (int32_t key = 1; key <= 6; ++key)
        EXPECT_EQ(Found(cache, key) != nullptr, key % 2 == 1) << key;
}

TEST_F(LruCacheTest, BucketsTakeHashesOfTheWholeWordRange)
{
    TLruCache cache(1000, 0, true);
    ASSERT_EQ(cache.SetBucketCount(3167, TestEntry::KeyOffset(), 4), kStatusSuccess);
    // Negative keys must be hashed as unsigned words: in C++ -1 % 3167 is -1, which would index
    // before the table. 3166, 3167 and 3168 lie around the bucket count, which is itself prime and
    // so is not raised.
    const int32_t keys[] = {0, 1, 3166, 3167, 3168, -1, INT32_MIN, INT32_MAX, -3167, 0x7FFF0000, 123456789};
    for (int32_t key : keys)
        ASSERT_EQ(cache.Insert(new TestEntry(key)), kStatusSuccess);
    for (int32_t key : keys) {
        TestEntry* found = Found(cache, key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->key, key);
    }
    EXPECT_EQ(Found(cache, 42), nullptr);
}
