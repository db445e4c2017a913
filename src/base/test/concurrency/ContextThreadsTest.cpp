// The context from four threads at once, as the database service's workers
// use it when they open and delete collators: first use, allocation, the
// registry, the names, shared strings and an installed pool.
#include "PoolAllocator.h"
#include "base/Array.h"
#include "base/LibraryContext.h"
#include "base/Status.h"
#include "base/String.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

namespace {

// Four threads pass a latch together, run the same body with their own index, and are joined
// before the main thread checks what they left behind. Inside the threads trouble is counted in
// atomics, and the counts are compared with zero after the join. The tests share one process-wide
// context and depend on their order: the first needs it unbuilt, the second counts its registry
// entries and then shuts it down. The last swaps in its own allocator and puts the old one back
// before checking the pool.
constexpr int kThreads = 4;

template <typename Body>
void RunTogether(Body body)
{
    // The count must equal the number of threads started below; with fewer arrivals each thread
    // would wait here forever.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Holds early threads until the last one exists, so the first cannot finish its work
            // before the others have begun.
            start.arrive_and_wait();
            body(t);
        });
    // The threads hold references to the latch and the body, so they must end before this function
    // returns.
    for (std::thread& thread : threads)
        thread.join();
}

// Defined first so it runs first: nothing in this process has touched the
// context yet.
TEST(ContextThreads, FirstUseFromFourThreadsBuildsOneContext)
{
    std::atomic<TLibraryContext*> seen[kThreads];
    RunTogether([&](int t) { seen[t] = static_cast<TLibraryContext*>(LibraryContextGet(kContextId)); });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen[t].load(), LibraryContextInstance());
}

TEST(ContextThreads, AllocationRegistryAndNamesFromFourThreads)
{
    TLibraryContext* context = LibraryContextInstance();
    // Taken before the shared string is filled, so the comparison at the end covers that string's
    // buffer too.
    const int32_t before = context->InUse();
    TString shared;
    ASSERT_EQ(shared.AppendUtf8("shared between workers", 22), kStatusSuccess);
    // Only the addresses matter: one row per thread, one slot per id, so a lookup that returns
    // another thread's object shows up.
    static int objects[kThreads][8];
    std::atomic<int> failures{0};
    RunTogether([&](int t) {
        // Fixed seeds 1 to 4 repeat each thread's choices from run to run; only the interleaving
        // changes.
        std::mt19937 random(static_cast<uint32_t>(t + 1));
        std::vector<void*> live;
        for (int step = 0; step < 3000; ++step) {
            switch (random() % 6) {
            case 0:
            case 1: {
                // Sizes run from 0 to 511, and a null result counts as a failure even for size 0.
                void* p = MemAlloc(static_cast<int32_t>(random() % 512));
                if (p == nullptr)
                    ++failures;
                else
                    live.push_back(p);
                break;
            }
            case 2:
                if (!live.empty()) {
                    MemFree(live.back());
                    live.pop_back();
                }
                break;
            case 3: {
                // Own ids and one id every thread writes.
                const uint32_t id = 0x2000000 + static_cast<uint32_t>(t) * 16 + random() % 8;
                int* object = &objects[t][id % 8];
                if (LibraryContextSet(id, object) != kStatusSuccess || LibraryContextGet(id) != object)
                    ++failures;
                // The value is not read back here, because another thread may already have
                // replaced it.
                if (LibraryContextSet(0x3000000, object) != kStatusSuccess)
                    ++failures;
                break;
            }
            case 4: {
                TString copy = shared; // shares the buffer across threads
                TString own = copy;
                // Nothing is removed at the end, so this appends one character: 22 become 23 in
                // own, while copy must keep the original text.
                if (own.Replace(own.Length(), own.Length(), u"!", 1, 2) != kStatusSuccess || own.Length() != 23 ||
                    copy.CompareText(u"shared between workers", false) != 0)
                    ++failures;
                TArray list(4);
                int32_t v = step;
                if (list.Append(&v, 1) != kStatusSuccess)
                    ++failures;
                break;
            }
            default:
                // Threads compete with two different names, so the final name may be either one,
                // but never a mixture.
                SetContextName8(t % 2 == 0 ? "even" : "odd");
                SetContextName("worker");
                if (LibraryContextGet(kContextId) != context)
                    ++failures;
                break;
            }
        }
        for (void* p : live)
            MemFree(p);
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(LibraryContextGet(0x3000000) != nullptr, true);
    const char* name8 = GetContextName8();
    ASSERT_NE(name8, nullptr);
    EXPECT_TRUE(std::strcmp(name8, "even") == 0 || std::strcmp(name8, "odd") == 0);
    // Eight ids for each of four threads plus the shared one make 33. About 500 of a thread's 3000
    // steps register something, enough to reach all eight of its ids.
    EXPECT_EQ(context->RegistryCount(), kThreads * 8 + 1);
    ShutdownLibraryContext();
    // The string is still in scope, so its text has to go before the comparison with the earlier
    // figure.
    shared.Replace(0, shared.Length(), nullptr, 0, 2);
    EXPECT_EQ(context->InUse(), before);
}

TEST(ContextThreads, AnInstalledPoolServesFourThreads)
{
    alignas(16) static unsigned char storage[1 << 16];
    TPoolAllocator pool(storage, sizeof storage);
    TAllocator* previous = SetContextAllocator(&pool);
    std::atomic<int> overlaps{0};
    RunTogether([&](int t) {
        std::mt19937 random(static_cast<uint32_t>(100 + t));
        struct Live {
            unsigned char* p;
            int32_t size;
            unsigned char fill;
        };
        std::vector<Live> live;
        for (int step = 0; step < 4000; ++step) {
            if (live.empty() || random() % 2 == 0) {
                const int32_t size = static_cast<int32_t>(random() % 300);
                auto* p = static_cast<unsigned char*>(MemAlloc(size));
                // Null is no failure here: four threads share 65536 bytes and may simply run out.
                if (p != nullptr) {
                    // At the same step the threads' values lie 50 apart. The sum is cut to a byte:
                    // thread 1 at step 210 gets 260, stored as 4.
                    const auto fill = static_cast<unsigned char>(t * 50 + step);
                    std::memset(p, fill, static_cast<size_t>(size));
                    live.push_back({p, size, fill});
                }
            } else {
                const Live l = live.back();
                live.pop_back();
                // A byte that no longer holds the fill was written through some other block; the
                // break counts each damaged block once.
                for (int32_t k = 0; k < l.size; ++k)
                    if (l.p[k] != l.fill) {
                        ++overlaps;
                        break;
                    }
                MemFree(l.p);
            }
        }
        for (const Live& l : live)
            MemFree(l.p);
    });
    // The pool is a local object, so the context must stop using it before this test returns.
    SetContextAllocator(previous);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(pool.InUse(), 0);
    struct Count : TPoolBlockVisitor {
        int32_t blocks = 0;
        // The comma counts the block but returns 0, not the running count.
        int32_t Visit(const TPoolBlockInfo&) override { return ++blocks, 0; }
    } count;
    pool.ForEachBlock(count);
    EXPECT_EQ(count.blocks, 1); // everything merged back
}

} // namespace
