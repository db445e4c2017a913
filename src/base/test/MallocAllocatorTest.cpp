/*
 * Checks the byte accounting of TMallocAllocator: what a request counts, when the limit refuses
 * it, and who is credited when a block comes back. InUse and Peak are compared with fixed figures
 * and, in the random test, with a running model. The later tests free blocks through a different
 * allocator than the one that made them, while the maker is alive, retired or already destroyed. A
 * freed block is counted off its maker, and a retired maker stays until its last block returns.
 */
#include "base/Allocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// What a request counts against the limit.
int32_t Accounted(int32_t size)
{
    // Rounds up to a multiple of 4, so 5 becomes 8. Zero needs its own case because rounding alone
    // would count nothing for it.
    return size == 0 ? 4 : (size + 3) & ~3;
}

bool Aligned(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t) == 0;
}

// The size header in front of each payload is one alignment unit (16 bytes on
// x86_64) so payloads stay aligned for any object; it never counts against
// the limit.
static_assert(TMallocAllocator::kHeaderBytes == alignof(std::max_align_t));

TEST(MallocAllocator, RequestsAreCountedRoundedToFourBytes)
{
    struct Case {
        int32_t size;
        int32_t counted;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {17, 20}, {1000, 1000}, {1001, 1004}};
    for (const Case& c : cases) {
        // A fresh allocator for each case makes Peak show that single request.
        TMallocAllocator allocator(1 << 20);
        void* p = allocator.Alloc(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_TRUE(Aligned(p)) << c.size;
        EXPECT_EQ(allocator.InUse(), c.counted) << c.size;
        // Writing the whole payload before Free shows that it does not overlap the stored size:
        // the count still drops to exactly 0.
        std::memset(p, 0x5A, static_cast<size_t>(c.size));
        allocator.Free(p);
        EXPECT_EQ(allocator.InUse(), 0);
        EXPECT_EQ(allocator.Peak(), c.counted);
    }
}

TEST(MallocAllocator, LimitIsReachableButNotPassable)
{
    TMallocAllocator allocator(100);
    void* a = allocator.Alloc(60);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(allocator.Alloc(41), nullptr); // 60 + 44 > 100
    EXPECT_EQ(allocator.InUse(), 60);
    void* b = allocator.Alloc(40); // exactly the limit
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(allocator.InUse(), 100);
    EXPECT_EQ(allocator.Alloc(0), nullptr); // 0 still counts 4
    EXPECT_EQ(allocator.InUse(), 100);
    allocator.Free(a);
    allocator.Free(b);
    // Freeing null is allowed and changes no count.
    allocator.Free(nullptr);
    EXPECT_EQ(allocator.InUse(), 0);
    // The refused requests leave no trace in the peak, which stays at the largest amount really
    // handed out.
    EXPECT_EQ(allocator.Peak(), 100);
}

TEST(MallocAllocator, NegativeAndHugeRequestsAreRefusedWithoutChange)
{
    // The limit is as high as it can be, so a refusal has to come from checking the size itself.
    TMallocAllocator allocator(std::numeric_limits<int32_t>::max());
    void* keep = allocator.Alloc(8);
    // Rounding alone would mislead here: -1 becomes 0, which fits under any limit, and max - 2
    // plus 3 no longer fits in 32 bits. The block of 8 held throughout makes a disturbed counter
    // visible.
    for (int32_t size : {-1, -4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                         std::numeric_limits<int32_t>::max() - 2}) {
        EXPECT_EQ(allocator.Alloc(size), nullptr) << size;
        EXPECT_EQ(allocator.InUse(), 8) << size;
        EXPECT_EQ(allocator.Peak(), 8) << size;
    }
    allocator.Free(keep);
}

// Random alloc/free sequences against a model of the accounting: a request
// succeeds exactly when it fits under the limit, and inUse/peak follow.
TEST(MallocAllocator, MatchesAccountingModelUnderRandomSequences)
{
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        std::mt19937 random(seed);
        const int32_t limit = 4000;
        TMallocAllocator allocator(limit);
        struct Live {
            void* p;
            int32_t size;
            unsigned char fill;
        };
        std::vector<Live> live;
        int32_t modelInUse = 0;
        int32_t modelPeak = 0;
        for (int step = 0; step < 5000; ++step) {
            if (live.empty() || random() % 100 < 55) {
                int32_t size = static_cast<int32_t>(random() % 400);
                void* p = allocator.Alloc(size);
                // The limit itself is included: with 3900 in use, a request of 100 fits and one of
                // 101, counted as 104, does not.
                const bool fits = modelInUse + Accounted(size) <= limit;
                ASSERT_EQ(p != nullptr, fits) << "seed " << seed << " step " << step;
                if (p != nullptr) {
                    ASSERT_TRUE(Aligned(p));
                    // Each block carries its own random byte, checked just before it is freed, so
                    // a write from an overlapping block would most likely show.
                    auto fill = static_cast<unsigned char>(random());
                    std::memset(p, fill, static_cast<size_t>(size));
                    live.push_back({p, size, fill});
                    modelInUse += Accounted(size);
                    modelPeak = std::max(modelPeak, modelInUse);
                }
            } else {
                size_t i = random() % live.size();
                const auto* bytes = static_cast<const unsigned char*>(live[i].p);
                for (int32_t k = 0; k < live[i].size; ++k)
                    ASSERT_EQ(bytes[k], live[i].fill);
                allocator.Free(live[i].p);
                modelInUse -= Accounted(live[i].size);
                // Fills the gap with the last element, as the order of live blocks does not
                // matter. It also works when i is the last one.
                live[i] = live.back();
                live.pop_back();
            }
            ASSERT_EQ(allocator.InUse(), modelInUse);
            ASSERT_EQ(allocator.Peak(), modelPeak);
        }
        for (const Live& l : live)
            allocator.Free(l.p);
        EXPECT_EQ(allocator.InUse(), 0);
    }
}

} // namespace

namespace {

// A heap allocator made with `new` whose disposal the test sees.
class WatchedAllocator final : public TMallocAllocator {
public:
    WatchedAllocator(int32_t byteLimit, bool* disposed) : TMallocAllocator(byteLimit), flag(disposed) { }

protected:
    // The flag is raised first because the base call may end this object, after which its members
    // must not be touched.
    void Dispose() override
    {
        *flag = true;
        TMallocAllocator::Dispose();
    }

private:
    // Points to a variable of the test, which must outlive the allocator.
    bool* flag;
};

} // namespace

TEST(MallocAllocator, ABlockFreedThroughAnotherHeapAllocatorIsCountedOffItsMaker)
{
    TMallocAllocator maker(1 << 20);
    TMallocAllocator other(1 << 20);
    void* p = maker.Alloc(100);
    void* q = other.Alloc(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(maker.InUse(), 100);
    // The 100 bytes come off the maker, while the allocator that was asked to free them keeps its
    // own 8. The second Free checks the opposite direction.
    other.Free(p);
    EXPECT_EQ(maker.InUse(), 0);
    EXPECT_EQ(other.InUse(), 8);
    maker.Free(q);
    EXPECT_EQ(other.InUse(), 0);
    EXPECT_NE(maker.OwnerId(), other.OwnerId());
}

TEST(MallocAllocator, ARetiredAllocatorLastsUntilItsLastBlockComesBack)
{
    TMallocAllocator survivor(1 << 20);
    // The count is shared by all instances, so the test compares against its starting value rather
    // than 0.
    const int32_t retiredBefore = TMallocAllocator::RetiredCount();
    struct {
        const char* what;
        int32_t blocks;
    } const cases[] = {{"no block out goes at once", 0}, {"one block out", 1}, {"three blocks out", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool disposed = false;
        // Must come from new: Retire takes it over and the test never deletes it.
        auto* retiring = new WatchedAllocator(1 << 20, &disposed);
        std::vector<void*> blocks;
        for (int32_t i = 0; i < c.blocks; ++i)
            blocks.push_back(retiring->Alloc(16 + i));
        TMallocAllocator::Retire(retiring);
        EXPECT_EQ(disposed, c.blocks == 0);
        EXPECT_EQ(TMallocAllocator::RetiredCount(), retiredBefore + (c.blocks > 0 ? 1 : 0));
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Checked before each Free, so with three blocks the allocator must still exist after
            // the first and second come back and go with the third.
            EXPECT_FALSE(disposed);
            survivor.Free(blocks[i]);
        }
        EXPECT_TRUE(disposed);
        EXPECT_EQ(TMallocAllocator::RetiredCount(), retiredBefore);
    }
    // Blocks made elsewhere must not have pushed the survivor's own count below 0.
    EXPECT_EQ(survivor.InUse(), 0);
}

TEST(MallocAllocator, ABlockWhoseMakerIsGoneIsFreedWithoutAccounting)
{
    TMallocAllocator survivor(1 << 20);
    void* orphan = nullptr;
    {
        // Destroyed at the end of the scope with a block still out, without being retired. The
        // block's memory stays valid, and freeing it later must not take 64 off the survivor.
        TMallocAllocator gone(1 << 20);
        orphan = gone.Alloc(64);
        ASSERT_NE(orphan, nullptr);
    }
    survivor.Free(orphan);
    EXPECT_EQ(survivor.InUse(), 0);
}
