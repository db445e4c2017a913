// The replaceable allocator interface of the text and graphics libraries and
// its default, heap-backed implementation with a byte limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

class TAllocator {
public:
    virtual ~TAllocator() = default;
    // A block of at least `size` bytes aligned for any object, or null.
    virtual void* Alloc(int32_t size) = 0;
    // Gives a block back; null is ignored by every implementation.
    virtual void Free(void* p) = 0;
    // Leak check from a root region: blocks not reachable from it are
    // reported. The heap allocators do nothing here.
    virtual void CheckLeaks(const void* root, int32_t rootBytes) = 0;
};

// Heap blocks with a byte limit. Each block carries a header in front of the
// payload (TBlockHeader, shared by every heap allocator) holding the block's
// rounded size and the id of the allocator that made it, so Free needs no
// lookup and a block freed through another heap allocator is still counted
// off its own maker. The header is one alignment unit (alignof(max_align_t)
// bytes) so the payload stays aligned for any object; it is not counted
// against the limit.
//
// Accounting: a request of 0 bytes counts 4, any other is rounded up to a
// multiple of 4; `inUse` is the sum of those sizes, which never exceeds
// `limit` (equal is allowed). A block whose maker no longer exists is given
// back to the heap without accounting. Safe to use from several threads.
class TMallocAllocator : public TAllocator {
public:
    static constexpr int32_t kHeaderBytes = alignof(std::max_align_t);

    explicit TMallocAllocator(int32_t byteLimit);
    ~TMallocAllocator() override;
    TMallocAllocator(const TMallocAllocator&) = delete;
    TMallocAllocator& operator=(const TMallocAllocator&) = delete;

    void* Alloc(int32_t size) override;
    void Free(void* p) override;
    void CheckLeaks(const void* root, int32_t rootBytes) override;

    int32_t Limit() const;
    int32_t InUse() const;
    int32_t Peak() const;
    // The id every block of this allocator carries (0 when the table of
    // live allocators was full at construction: its blocks are then not
    // counted back when freed).
    uint32_t OwnerId() const { return ownerId; }

    // Ends an allocator made with `new`: at once when none of its blocks is
    // in use, otherwise when the last one comes back (through any heap
    // allocator). Until then it counts in RetiredCount.
    static void Retire(TMallocAllocator* allocator);
    static int32_t RetiredCount();

protected:
    // Called once when a retired allocator has no block left; the default
    // is `delete this`.
    virtual void Dispose();

private:
    friend struct TAllocatorTable;
    // Takes a block of this allocator off the books; true when that
    // emptied a retired allocator, which the caller then disposes of.
    bool Release(int32_t sizeWord);

    int32_t limit;
    int32_t inUse = 0;
    int32_t peak = 0;
    bool retired = false;
    uint32_t ownerId = 0;
    mutable std::mutex lock; // guards inUse, peak and retired
};

// What precedes every heap block.
struct TBlockHeader {
    int32_t size;     // accounted bytes
    uint32_t ownerId; // TMallocAllocator::OwnerId of the maker
};
static_assert(sizeof(TBlockHeader) <= TMallocAllocator::kHeaderBytes, "the block header fits its alignment unit");
