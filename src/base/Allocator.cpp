#include "base/Allocator.h"

#include <cstdlib>
#include <cstring>

namespace {

// The accounted size of a request: 0 counts 4, others round up to 4. Wide so
// that rounding a size near INT32_MAX cannot wrap.
int64_t AccountedSize(int32_t size)
{
    if (size == 0)
        return 4;
    return (static_cast<int64_t>(size) + 3) & ~int64_t{3};
}

constexpr uint32_t kSlotBits = 10;
constexpr uint32_t kSlotCount = 1u << kSlotBits;
constexpr uint32_t kSlotMask = kSlotCount - 1;

} // namespace

// The live heap allocators by owner id: the slot in the low bits, a serial
// above so that an id is never reused by a later allocator in the same
// slot. Constant-initialised, so it outlives every allocator in static
// storage. Lock order: the table before any allocator's lock.
struct TAllocatorTable {
    struct Slot {
        uint32_t id = 0;
        TMallocAllocator* allocator = nullptr;
    };
    std::mutex lock;
    Slot slots[kSlotCount];
    uint32_t serial = 0;
    int32_t retired = 0;

    uint32_t Add(TMallocAllocator* allocator)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (uint32_t i = 0; i < kSlotCount; ++i)
            if (slots[i].allocator == nullptr) {
                if (++serial >= (1u << (32 - kSlotBits)))
                    serial = 1;
                slots[i] = Slot{serial << kSlotBits | i, allocator};
                return slots[i].id;
            }
        return 0;
    }

    void Remove(uint32_t id)
    {
        if (id == 0)
            return;
        std::lock_guard<std::mutex> guard(lock);
        Slot& slot = slots[id & kSlotMask];
        if (slot.id == id) {
            if (slot.allocator->retired)
                --retired;
            slot = Slot{};
        }
    }

    // The maker of the block takes it off its books; a retired maker left
    // without blocks leaves the table and is returned for disposal.
    TMallocAllocator* Release(uint32_t id, int32_t sizeWord)
    {
        if (id == 0)
            return nullptr;
        std::lock_guard<std::mutex> guard(lock);
        Slot& slot = slots[id & kSlotMask];
        if (slot.id != id)
            return nullptr;
        TMallocAllocator* owner = slot.allocator;
        if (!owner->Release(sizeWord))
            return nullptr;
        --retired;
        slot = Slot{};
        owner->ownerId = 0;
        return owner;
    }
};

namespace {

constinit TAllocatorTable g_allocators;

} // namespace

TMallocAllocator::TMallocAllocator(int32_t byteLimit) : limit(byteLimit)
{
    ownerId = g_allocators.Add(this);
}

TMallocAllocator::~TMallocAllocator()
{
    g_allocators.Remove(ownerId);
}

void* TMallocAllocator::Alloc(int32_t size)
{
    if (size < 0)
        return nullptr;
    int64_t rounded = AccountedSize(size);
    void* raw;
    {
        // The heap call stays under the lock so the limit check and the
        // accounting are one step for concurrent callers.
        std::lock_guard<std::mutex> guard(lock);
        if (inUse + rounded > limit)
            return nullptr;
        raw = std::malloc(static_cast<size_t>(rounded) + kHeaderBytes);
        if (raw == nullptr)
            return nullptr;
        inUse += static_cast<int32_t>(rounded);
        if (inUse > peak)
            peak = inUse;
    }
    const TBlockHeader header{static_cast<int32_t>(rounded), ownerId};
    std::memcpy(raw, &header, sizeof header);
    return static_cast<char*>(raw) + kHeaderBytes;
}

void TMallocAllocator::Free(void* p)
{
    if (p == nullptr)
        return;
    char* raw = static_cast<char*>(p) - kHeaderBytes;
    TBlockHeader header;
    std::memcpy(&header, raw, sizeof header);
    TMallocAllocator* emptied = g_allocators.Release(header.ownerId, header.size);
    std::free(raw);
    if (emptied != nullptr)
        emptied->Dispose();
}

bool TMallocAllocator::Release(int32_t sizeWord)
{
    std::lock_guard<std::mutex> guard(lock);
    inUse -= sizeWord;
    return retired && inUse == 0;
}

void TMallocAllocator::Retire(TMallocAllocator* allocator)
{
    if (allocator == nullptr)
        return;
    {
        std::lock_guard<std::mutex> tableGuard(g_allocators.lock);
        std::lock_guard<std::mutex> guard(allocator->lock);
        if (allocator->inUse > 0 && allocator->ownerId != 0) {
            allocator->retired = true;
            ++g_allocators.retired;
            return;
        }
    }
    allocator->Dispose();
}

int32_t TMallocAllocator::RetiredCount()
{
    std::lock_guard<std::mutex> guard(g_allocators.lock);
    return g_allocators.retired;
}

void TMallocAllocator::Dispose()
{
    delete this;
}

void TMallocAllocator::CheckLeaks(const void*, int32_t)
{
}

int32_t TMallocAllocator::Limit() const
{
    return limit;
}

int32_t TMallocAllocator::InUse() const
{
    std::lock_guard<std::mutex> guard(lock);
    return inUse;
}

int32_t TMallocAllocator::Peak() const
{
    std::lock_guard<std::mutex> guard(lock);
    return peak;
}
