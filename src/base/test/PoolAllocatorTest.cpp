#include "PoolAllocator.h"

#include "FatalTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

// Figures of this machine's pool layout: 8-byte tags, 16-byte alignment.
static_assert(TPoolAllocator::kTagBytes == 8);
static_assert(TPoolAllocator::kAlign == 16);

struct Block {
    int32_t offset; // from the pool's start
    int32_t size;
    bool allocated;
    bool operator==(const Block&) const = default;
};

std::vector<Block> Blocks(TPoolAllocator& pool)
{
    struct Collect : TPoolBlockVisitor {
        const char* start;
        std::vector<Block> blocks;
        int32_t Visit(const TPoolBlockInfo& info) override
        {
            blocks.push_back(
                {static_cast<int32_t>(static_cast<const char*>(info.block) - start), info.size, info.allocated});
            return 0;
        }
    } collect;
    collect.start = static_cast<const char*>(pool.Start());
    pool.ForEachBlock(collect);
    return collect.blocks;
}

int32_t Offset(TPoolAllocator& pool, const void* payload)
{
    return static_cast<int32_t>(static_cast<const char*>(payload) - static_cast<const char*>(pool.Start()));
}

// A model of the pool: the block list, the rover and the counters, kept by
// the rules the allocator documents (next fit from the rover with wrap-around,
// split when more than 16 bytes would be left, merge with both neighbours,
// the freed block becomes the rover).
class PoolModel {
public:
    explicit PoolModel(int32_t size) : blocks{{0, size, false}} { }

    static int32_t Need(int32_t n) { return (n + 16 + 15) & ~15; }

    // Offset of the payload, or -1.
    int32_t Alloc(int32_t n)
    {
        const int32_t need = Need(n);
        size_t i = IndexAt(rover);
        for (size_t walked = 0; walked < blocks.size(); ++walked, i = (i + 1) % blocks.size()) {
            Block& b = blocks[i];
            if (b.allocated || b.size < need)
                continue;
            if (b.size - need > 16) {
                Block rest{b.offset + need, b.size - need, false};
                b.size = need;
                blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
            }
            Block& taken = blocks[i];
            taken.allocated = true;
            inUse += taken.size;
            peak = std::max(peak, inUse);
            rover = i + 1 < blocks.size() ? blocks[i + 1].offset : 0;
            return taken.offset + 8;
        }
        return -1;
    }

    void Free(int32_t payload)
    {
        size_t i = IndexAt(payload - 8);
        blocks[i].allocated = false;
        inUse -= blocks[i].size;
        if (i + 1 < blocks.size() && !blocks[i + 1].allocated) {
            blocks[i].size += blocks[i + 1].size;
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        if (i > 0 && !blocks[i - 1].allocated) {
            blocks[i - 1].size += blocks[i].size;
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
        }
        rover = blocks[i].offset;
    }

    std::vector<Block> blocks;
    int32_t rover = 0;
    int32_t inUse = 0;
    int32_t peak = 0;

private:
    size_t IndexAt(int32_t offset) const
    {
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].offset == offset)
                return i;
        ADD_FAILURE() << "no block at " << offset;
        return 0;
    }
};

// A buffer whose pool starts exactly at its first byte (+8 on 16-aligned
// storage), so offsets in the tests are plain numbers.
struct PoolBuffer {
    alignas(16) unsigned char bytes[8 + 8192];
    void* At() { return bytes + 8; }
};

TEST(PoolAllocator, LayoutFigures)
{
    struct Case {
        int32_t request;
        int64_t block;
    };
    // (n + 16 + 15) & ~15: both 8-byte tags, rounded to the 16-byte alignment.
    const Case cases[] = {{0, 16},  {1, 32},    {16, 32}, {17, 48},
                          {32, 48}, {100, 128}, {-1, -1}, {std::numeric_limits<int32_t>::max(), -1}};
    for (const Case& c : cases)
        EXPECT_EQ(TPoolAllocator::BlockSizeFor(c.request), c.block) << c.request;

    // The pool starts at the first address 8 bytes before a 16-byte boundary
    // and its size is cut down to a multiple of 16.
    alignas(16) unsigned char storage[256];
    for (int32_t shift = 0; shift < 16; ++shift) {
        TPoolAllocator pool(storage + shift, 200);
        auto first = reinterpret_cast<uintptr_t>(pool.Start());
        EXPECT_EQ((first + 8) % 16, 0u) << shift;
        int32_t skipped = static_cast<int32_t>(static_cast<const unsigned char*>(pool.Start()) - (storage + shift));
        EXPECT_LT(skipped, 16);
        int32_t size =
            static_cast<int32_t>(static_cast<const char*>(pool.End()) - static_cast<const char*>(pool.Start()));
        EXPECT_EQ(size, (200 - skipped) & ~15) << shift;
        EXPECT_EQ(Blocks(pool), (std::vector<Block>{{0, size, false}}));
    }
}

TEST(PoolAllocator, TooSmallOrBadPoolsHandOutNothing)
{
    alignas(16) unsigned char storage[32];
    TPoolAllocator tiny(storage, 20); // 12 bytes after the shift: less than two tags
    EXPECT_EQ(tiny.Alloc(0), nullptr);
    TPoolAllocator negative(storage, -5);
    EXPECT_EQ(negative.Alloc(0), nullptr);
    TPoolAllocator null(nullptr, 1000);
    EXPECT_EQ(null.Alloc(1), nullptr);
    EXPECT_TRUE(Blocks(null).empty());
}

TEST(PoolAllocator, PayloadsAreAlignedForAnyObject)
{
    PoolBuffer buffer;
    TPoolAllocator pool(buffer.bytes + 3, 8000);
    for (int32_t n = 0; n < 70; ++n) {
        void* p = pool.Alloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << n;
    }
}

TEST(PoolAllocator, SplitOnlyWhenMoreThanSixteenBytesRemain)
{
    struct Case {
        int32_t poolSize;
        int32_t request;
        std::vector<Block> after;
    };
    const Case cases[] = {
        // A free block 16 bytes larger than the need is taken whole...
        {64, 20, {{0, 64, true}}},
        // ...one 32 bytes larger (the next size a block can have) is split.
        {80, 20, {{0, 48, true}, {48, 32, false}}},
        {48, 0, {{0, 16, true}, {16, 32, false}}},
        {32, 0, {{0, 32, true}}},
    };
    for (const Case& c : cases) {
        PoolBuffer buffer;
        TPoolAllocator pool(buffer.At(), c.poolSize);
        void* p = pool.Alloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Offset(pool, p), 8);
        EXPECT_EQ(Blocks(pool), c.after) << c.poolSize << " " << c.request;
        EXPECT_EQ(pool.InUse(), c.after[0].size);
    }
}

TEST(PoolAllocator, FreeingMiddleFirstLastMergesIntoOneBlock)
{
    PoolBuffer buffer;
    TPoolAllocator pool(buffer.At(), 128); // three 32-byte blocks and a 32-byte rest
    void* first = pool.Alloc(16);
    void* middle = pool.Alloc(16);
    void* last = pool.Alloc(16);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Blocks(pool), (std::vector<Block>{{0, 32, true}, {32, 32, true}, {64, 32, true}, {96, 32, false}}));
    pool.Free(middle);
    EXPECT_EQ(Blocks(pool), (std::vector<Block>{{0, 32, true}, {32, 32, false}, {64, 32, true}, {96, 32, false}}));
    pool.Free(first);
    EXPECT_EQ(Blocks(pool), (std::vector<Block>{{0, 64, false}, {64, 32, true}, {96, 32, false}}));
    pool.Free(last);
    EXPECT_EQ(Blocks(pool), (std::vector<Block>{{0, 128, false}}));
    EXPECT_EQ(pool.InUse(), 0);
    EXPECT_EQ(pool.Peak(), 96);
}

TEST(PoolAllocator, NextFitStartsAtTheRoverAndWraps)
{
    PoolBuffer buffer;
    TPoolAllocator pool(buffer.At(), 160);
    void* a = pool.Alloc(16); // [0, 32)
    void* b = pool.Alloc(16); // [32, 64)
    ASSERT_NE(b, nullptr);
    pool.Free(a);             // rover = 0
    void* c = pool.Alloc(16); // takes [0, 32) again: the rover points there
    EXPECT_EQ(c, a);
    void* d = pool.Alloc(48); // rover at 32 (allocated) -> 64
    EXPECT_EQ(Offset(pool, d), 72);
    void* e = pool.Alloc(16); // [128, 160) is the last fit
    EXPECT_EQ(Offset(pool, e), 136);
    pool.Free(c); // rover = 0; the walk from 0 finds it at once
    EXPECT_EQ(pool.Alloc(16), c);
    EXPECT_EQ(pool.Alloc(0), nullptr); // full: the walk comes back to its start
    EXPECT_EQ(pool.Alloc(-1), nullptr);
    EXPECT_EQ(pool.Alloc(std::numeric_limits<int32_t>::max()), nullptr);
}

struct ForEachStop : TPoolBlockVisitor {
    int32_t seen = 0;
    int32_t Visit(const TPoolBlockInfo&) override { return ++seen == 2 ? 77 : 0; }
};

TEST(PoolAllocator, ForEachBlockStopsAtTheFirstNonzeroResult)
{
    PoolBuffer buffer;
    TPoolAllocator pool(buffer.At(), 256);
    pool.Alloc(10);
    pool.Alloc(10);
    ForEachStop visitor;
    EXPECT_EQ(pool.ForEachBlock(visitor), 77);
    EXPECT_EQ(visitor.seen, 2);
}

TEST(PoolAllocator, MatchesModelUnderRandomAllocFreeSequences)
{
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 random(seed);
        PoolBuffer buffer;
        const int32_t size = 1024 + 16 * static_cast<int32_t>(seed);
        TPoolAllocator pool(buffer.At(), size);
        PoolModel model(size);
        struct Live {
            void* p;
            int32_t size;
            unsigned char fill;
        };
        std::vector<Live> live;
        int refusals = 0;
        for (int step = 0; step < 6000; ++step) {
            if (live.empty() || random() % 100 < 60) {
                int32_t n = static_cast<int32_t>(random() % 200);
                void* p = pool.Alloc(n);
                int32_t expected = model.Alloc(n);
                ASSERT_EQ(p == nullptr ? -1 : Offset(pool, p), expected) << "seed " << seed << " step " << step;
                if (p == nullptr) {
                    ++refusals;
                } else {
                    auto fill = static_cast<unsigned char>(random());
                    std::memset(p, fill, static_cast<size_t>(n));
                    live.push_back({p, n, fill});
                }
            } else {
                size_t i = random() % live.size();
                const auto* bytes = static_cast<const unsigned char*>(live[i].p);
                for (int32_t k = 0; k < live[i].size; ++k)
                    ASSERT_EQ(bytes[k], live[i].fill) << "overlap, seed " << seed;
                pool.Free(live[i].p);
                model.Free(Offset(pool, live[i].p));
                live[i] = live.back();
                live.pop_back();
            }
            ASSERT_EQ(Blocks(pool), model.blocks) << "seed " << seed << " step " << step;
            ASSERT_EQ(pool.InUse(), model.inUse);
            ASSERT_EQ(pool.Peak(), model.peak);
        }
        EXPECT_GT(refusals, 0) << "the sequence should reach a full pool";
        for (const Live& l : live)
            pool.Free(l.p);
        EXPECT_EQ(Blocks(pool), (std::vector<Block>{{0, size, false}}));
    }
}

// ---- leak check ---------------------------------------------------------------

int32_t LeakCheckReports(TPoolAllocator& pool, const void* root, int32_t rootBytes)
{
    FatalTrap trap;
    try {
        pool.CheckLeaks(root, rootBytes);
    } catch (const FatalCall& call) {
        EXPECT_EQ(call.code, -2);
        EXPECT_EQ(call.line, 140);
        EXPECT_NE(call.file.find("base/FatalError.h"), std::string::npos) << call.file;
        return 1;
    }
    return 0;
}

TEST(PoolAllocator, LeakCheckFollowsPointersFromRootThroughPayloads)
{
    PoolBuffer buffer;
    TPoolAllocator pool(buffer.At(), 1024);
    void** a = static_cast<void**>(pool.Alloc(32));
    void** b = static_cast<void**>(pool.Alloc(32));
    void* c = pool.Alloc(32);
    std::memset(a, 0, 32);
    std::memset(b, 0, 32);
    a[1] = b; // A's payload holds B
    void* root[2] = {nullptr, a};
    EXPECT_EQ(LeakCheckReports(pool, root, sizeof root), 1); // C is unreachable
    root[0] = c;
    EXPECT_EQ(LeakCheckReports(pool, root, sizeof root), 0); // every mark was cleared before
    b[3] = c;
    root[0] = nullptr;
    EXPECT_EQ(LeakCheckReports(pool, root, sizeof root), 0); // A -> B -> C
    // Only exact payload addresses count: a pointer into the middle of C does
    // not keep it.
    b[3] = static_cast<char*>(c) + 8;
    EXPECT_EQ(LeakCheckReports(pool, root, sizeof root), 1);
    // A cycle that the root does not reach is a leak; the root region need not
    // be aligned.
    a[0] = b;
    b[0] = a;
    unsigned char unaligned[1 + sizeof(void*) * 2] = {};
    EXPECT_EQ(LeakCheckReports(pool, unaligned + 1, sizeof(void*) * 2), 1);
    pool.Free(c);
    pool.Free(b);
    pool.Free(a);
    EXPECT_EQ(LeakCheckReports(pool, nullptr, 0), 0);
    EXPECT_EQ(Blocks(pool), (std::vector<Block>{{0, 1024, false}}));
}

// Random object graphs: the check reports exactly when some allocated block
// is unreachable from the root through exact payload addresses.
TEST(PoolAllocator, LeakCheckMatchesReachabilityOfRandomGraphs)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        PoolBuffer buffer;
        TPoolAllocator pool(buffer.At(), 4096);
        std::vector<void**> nodes;
        for (int i = 0; i < 30; ++i) {
            auto** p = static_cast<void**>(pool.Alloc(4 * sizeof(void*)));
            ASSERT_NE(p, nullptr);
            std::memset(p, 0, 4 * sizeof(void*));
            nodes.push_back(p);
        }
        std::vector<void*> root(4, nullptr);
        for (void*& slot : root)
            slot = nodes[random() % nodes.size()];
        for (void** node : nodes)
            for (int k = 0; k < 4; ++k)
                if (random() % 3 == 0)
                    node[k] = nodes[random() % nodes.size()];
        std::set<void*> reached(root.begin(), root.end());
        std::vector<void*> work(root.begin(), root.end());
        while (!work.empty()) {
            auto** node = static_cast<void**>(work.back());
            work.pop_back();
            for (int k = 0; k < 4; ++k)
                if (node[k] != nullptr && reached.insert(node[k]).second)
                    work.push_back(node[k]);
        }
        const int32_t expected = reached.size() == nodes.size() ? 0 : 1;
        EXPECT_EQ(LeakCheckReports(pool, root.data(), static_cast<int32_t>(root.size() * sizeof(void*))), expected)
            << "seed " << seed;
        // Marks are gone: with every node in the root nothing is reported.
        EXPECT_EQ(LeakCheckReports(pool, nodes.data(), static_cast<int32_t>(nodes.size() * sizeof(void*))), 0);
    }
}

} // namespace
