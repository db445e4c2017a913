// An allocator that carves blocks out of one buffer supplied by the caller,
// with all bookkeeping in boundary tags (no memory beyond the buffer), next-fit
// search from a roving pointer, constant-time merging in both directions and a
// mark-and-sweep leak check.
//
// Layout on this machine: a tag is one pointer-sized word holding the block's
// size in bytes, tags included; positive = free, negative (minus the size) =
// allocated. Each block is [leading tag][payload][trailing tag]. Block sizes
// are multiples of kAlign and every block starts kTagBytes before an aligned
// address, so every payload is aligned for any object. Bit 0 of the leading
// tag is the leak check's mark and is clear at all other times.
//
// Figures (x86_64: kTagBytes 8, kAlign 16):
//   block size for an n-byte request   = (n + 16 + 15) & ~15
//   a free block is split when the part left over exceeds 16 bytes (both
//   tags), i.e. is at least 32; otherwise it is handed out whole
//   pool: start moved up to the first block position (at most 15 bytes
//   skipped), usable size cut down to a multiple of 16
// `inUse` and `peak` count whole block sizes, tags included.
// Safe to use from several threads.
#pragma once

#include "base/Allocator.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

// One block as ForEachBlock reports it: the block's first byte (its leading
// tag), its size with both tags, and whether it is allocated.
struct TPoolBlockInfo {
    const void* block;
    int32_t size;
    bool allocated;
};

class TPoolBlockVisitor {
public:
    virtual ~TPoolBlockVisitor() = default;
    // A nonzero result stops the walk and is returned by ForEachBlock.
    virtual int32_t Visit(const TPoolBlockInfo& info) = 0;
};

class TPoolAllocator : public TAllocator {
public:
    using Tag = std::intptr_t;
    static constexpr int32_t kTagBytes = sizeof(Tag);
    static constexpr int32_t kAlign = alignof(std::max_align_t);
    // A left-over part larger than this becomes a free block of its own.
    static constexpr int32_t kSplitThreshold = 2 * kTagBytes;

    TPoolAllocator(void* buffer, int32_t bytes);

    void* Alloc(int32_t size) override;
    void Free(void* p) override;
    // Marks every block whose exact payload address is found in a pointer-
    // sized word of the root region or of a block already marked; any
    // allocated block left unmarked is a leak, reported with
    // FatalError(kLeakFatalCode, kFatalErrorHeaderPath, kLeakFatalLine) after
    // every mark has been cleared.
    void CheckLeaks(const void* root, int32_t rootBytes) override;
    // Walks every block from the start. The visitor must not call into this
    // pool.
    int32_t ForEachBlock(TPoolBlockVisitor& visitor);

    // The block size an n-byte request takes, or -1 when n is negative or the
    // block would not fit an int32.
    static int64_t BlockSizeFor(int32_t n);

    const void* Start() const { return start; }
    const void* End() const { return end; }
    int32_t InUse() const;
    int32_t Peak() const;

private:
    Tag LoadTag(const char* at) const;
    void StoreTag(char* at, Tag value);
    void SetBlock(char* block, Tag tag, int32_t size);
    void MarkFrom(const char* region, int64_t bytes, void* work);

    char* start;
    char* end;
    char* rover;
    int32_t inUse = 0;
    int32_t peak = 0;
    mutable std::mutex lock; // guards the tags, rover and counters
};
