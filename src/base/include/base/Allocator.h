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
// payload holding the block's rounded size, so Free needs no lookup. The
// header is one alignment unit (alignof(max_align_t) bytes) so the payload
// stays aligned for any object; it is not counted against the limit.
//
// Accounting: a request of 0 bytes counts 4, any other is rounded up to a
// multiple of 4; `inUse` is the sum of those sizes, which never exceeds
// `limit` (equal is allowed). Safe to use from several threads.
class TMallocAllocator : public TAllocator {
public:
    static constexpr int32_t kHeaderBytes = alignof(std::max_align_t);

    explicit TMallocAllocator(int32_t byteLimit);

    void* Alloc(int32_t size) override;
    void Free(void* p) override;
    void CheckLeaks(const void* root, int32_t rootBytes) override;

    int32_t Limit() const;
    int32_t InUse() const;
    int32_t Peak() const;

private:
    int32_t limit;
    int32_t inUse = 0;
    int32_t peak = 0;
    mutable std::mutex lock; // guards inUse and peak
};
