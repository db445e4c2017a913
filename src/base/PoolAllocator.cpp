/*
 * Hands out blocks from one buffer, keeping each block's size and state in a tag at either end.
 * Alloc searches onward from rover and splits what it finds; Free joins a block with free
 * neighbours by reading the tags next to it. The same tags let CheckLeaks and ForEachBlock step
 * from start to end. The mutex is held through each of these, because the tags do not describe a
 * whole pool while a block is being changed.
 */
#include "PoolAllocator.h"

#include "base/FatalError.h"

#include <cstring>
#include <limits>
#include <vector>

namespace {

using Tag = TPoolAllocator::Tag;
constexpr int64_t kTag = TPoolAllocator::kTagBytes;
constexpr int64_t kAlign = TPoolAllocator::kAlign;
constexpr Tag kMarkBit = 1;

static_assert((kAlign & (kAlign - 1)) == 0, "alignment is a power of two");
static_assert(kTag <= kAlign, "a leading tag fits in front of an aligned payload");

// Size of the block a tag describes (either sign, mark bit ignored).
int64_t SizeOf(Tag tag)
{
    // Clearing the bit works for negative tags too: a marked block of 32 bytes holds -31, which
    // becomes -32 and gives 32.
    tag &= ~kMarkBit;
    return tag < 0 ? -static_cast<int64_t>(tag) : static_cast<int64_t>(tag);
}

} // namespace

TPoolAllocator::Tag TPoolAllocator::LoadTag(const char* at) const
{
    Tag tag;
    std::memcpy(&tag, at, sizeof tag);
    return tag;
}

void TPoolAllocator::StoreTag(char* at, Tag value)
{
    std::memcpy(at, &value, sizeof value);
}

// Writes both tags of a block of `size` bytes.
void TPoolAllocator::SetBlock(char* block, Tag tag, int32_t size)
{
    StoreTag(block, tag);
    StoreTag(block + size - kTag, tag);
}

int64_t TPoolAllocator::BlockSizeFor(int32_t n)
{
    if (n < 0)
        return -1;
    // With 8-byte tags and 16-byte alignment, 20 bytes take 51 rounded down to 48, and a request
    // for 0 still takes 16, the two tags alone.
    int64_t size = (static_cast<int64_t>(n) + 2 * kTag + kAlign - 1) & ~(kAlign - 1);
    return size > std::numeric_limits<int32_t>::max() ? -1 : size;
}

TPoolAllocator::TPoolAllocator(void* buffer, int32_t bytes)
{
    char* base = static_cast<char*>(buffer);
    if (base == nullptr || bytes < 0)
        bytes = 0;
    // First block position: kTag bytes before an aligned address, so that
    // every payload (block + kTag) is aligned.
    auto address = reinterpret_cast<uintptr_t>(base);
    // A buffer at 0x1000 gets its first block at 0x1008 and its first payload at 0x1010. If it has
    // 100 bytes, the 92 left are cut to 80.
    uintptr_t first = ((address + kTag + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1)) - kTag;
    int64_t skipped = static_cast<int64_t>(first - address);
    int64_t usable = (bytes - skipped) & ~(kAlign - 1);
    // Too small for two tags. Setting start equal to end marks an empty pool, which Alloc and
    // CheckLeaks test for.
    if (usable < 2 * kTag) {
        start = end = rover = base;
        return;
    }
    start = base + skipped;
    end = start + usable;
    rover = start;
    SetBlock(start, static_cast<Tag>(usable), static_cast<int32_t>(usable));
}

void* TPoolAllocator::Alloc(int32_t n)
{
    const int64_t need = BlockSizeFor(n);
    if (need < 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (start == end)
        return nullptr;
    char* block = rover;
    do {
        const Tag tag = LoadTag(block);
        const int64_t size = SizeOf(tag);
        if (tag > 0 && size >= need) {
            int64_t taken = size;
            // With 48 needed, a free block of 80 leaves 32 and is split, while one of 64 leaves 16
            // and is handed out whole, adding 64 to inUse.
            if (size - need > kSplitThreshold) {
                taken = need;
                SetBlock(block + need, static_cast<Tag>(size - need), static_cast<int32_t>(size - need));
            }
            SetBlock(block, -static_cast<Tag>(taken), static_cast<int32_t>(taken));
            inUse += static_cast<int32_t>(taken);
            if (inUse > peak)
                peak = inUse;
            // The next search starts after this block. No block begins at end, so rover wraps to
            // start.
            rover = block + taken;
            if (rover == end)
                rover = start;
            return block + kTag;
        }
        block += size;
        if (block == end)
            block = start;
    } while (block != rover);
    return nullptr;
}

void TPoolAllocator::Free(void* p)
{
    if (p == nullptr)
        return;
    std::lock_guard<std::mutex> guard(lock);
    char* block = static_cast<char*>(p) - kTag;
    int64_t size = SizeOf(LoadTag(block));
    inUse -= static_cast<int32_t>(size);
    char* next = block + size;
    // Free blocks never lie side by side, because each Free merges at once, so looking one block
    // ahead and one back is enough.
    if (next < end && LoadTag(next) > 0)
        size += SizeOf(LoadTag(next));
    // The first block has no neighbour below. For others the word just before is the previous
    // block's trailing tag, whose positive value is the distance back. Freeing 32 bytes between
    // free blocks of 48 and 64 leaves one of 144.
    if (block != start) {
        const Tag previous = LoadTag(block - kTag);
        if (previous > 0) {
            block -= previous;
            size += previous;
        }
    }
    SetBlock(block, static_cast<Tag>(size), static_cast<int32_t>(size));
    // rover may have pointed at a block just absorbed, which is no longer a block start, so it
    // moves to the merged block.
    rover = block;
}

// The work of one leak check: which offsets start an allocated block, and the
// marked blocks whose payloads are still to be scanned.
struct LeakScan {
    std::vector<bool> allocatedStart; // indexed by (block - start) / kAlign
    std::vector<char*> pending;
};

void TPoolAllocator::MarkFrom(const char* region, int64_t bytes, void* work)
{
    auto& scan = *static_cast<LeakScan*>(work);
    constexpr int64_t kWord = sizeof(uintptr_t);
    auto first = reinterpret_cast<uintptr_t>(region);
    uintptr_t aligned = (first + kWord - 1) & ~static_cast<uintptr_t>(kWord - 1);
    const uintptr_t limit = first + static_cast<uintptr_t>(bytes);
    const auto poolStart = reinterpret_cast<uintptr_t>(start);
    const auto poolEnd = reinterpret_cast<uintptr_t>(end);
    for (uintptr_t at = aligned; at + kWord <= limit; at += kWord) {
        uintptr_t value;
        std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
        if (value < poolStart + kTag || value >= poolEnd)
            continue;
        const uintptr_t offset = value - kTag - poolStart;
        // A pointer into the middle of a payload does not count. With 8-byte tags, start + 56
        // gives offset 48 and index 3.
        if (offset % kAlign != 0 || !scan.allocatedStart[offset / kAlign])
            continue;
        char* block = start + offset;
        const Tag tag = LoadTag(block);
        // A marked block has already been queued; skipping it ends the scan when blocks point at
        // each other in a cycle.
        if ((tag & kMarkBit) != 0)
            continue;
        StoreTag(block, tag | kMarkBit);
        scan.pending.push_back(block);
    }
}

void TPoolAllocator::CheckLeaks(const void* root, int32_t rootBytes)
{
    int32_t leaks = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (start == end)
            return;
        LeakScan scan;
        scan.allocatedStart.assign(static_cast<size_t>((end - start) / kAlign), false);
        for (char* block = start; block < end; block += SizeOf(LoadTag(block)))
            if (LoadTag(block) < 0)
                scan.allocatedStart[static_cast<size_t>((block - start) / kAlign)] = true;

        if (root != nullptr && rootBytes > 0)
            MarkFrom(static_cast<const char*>(root), rootBytes, &scan);
        // A work list replaces recursion, so a long chain of blocks does not deepen the stack.
        while (!scan.pending.empty()) {
            char* block = scan.pending.back();
            scan.pending.pop_back();
            MarkFrom(block + kTag, SizeOf(LoadTag(block)) - 2 * kTag, &scan);
        }

        for (char* block = start; block < end; block += SizeOf(LoadTag(block))) {
            const Tag tag = LoadTag(block);
            if (tag >= 0)
                continue;
            if ((tag & kMarkBit) != 0)
                StoreTag(block, tag & ~kMarkBit);
            else
                ++leaks;
        }
    }
    // Reported outside the lock: the handler may still use the allocator.
    if (leaks != 0)
        FatalError(kLeakFatalCode, kFatalErrorHeaderPath, kLeakFatalLine);
}

int32_t TPoolAllocator::ForEachBlock(TPoolBlockVisitor& visitor)
{
    std::lock_guard<std::mutex> guard(lock);
    for (char* block = start; block < end;) {
        const Tag tag = LoadTag(block);
        const int64_t size = SizeOf(tag);
        int32_t result = visitor.Visit({block, static_cast<int32_t>(size), tag < 0});
        if (result != 0)
            return result;
        block += size;
    }
    return 0;
}

int32_t TPoolAllocator::InUse() const
{
    std::lock_guard<std::mutex> guard(lock);
    return inUse;
}

int32_t TPoolAllocator::Peak() const
{
    std::lock_guard<std::mutex> guard(lock);
    return peak;
}
