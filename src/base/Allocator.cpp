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

} // namespace

TMallocAllocator::TMallocAllocator(int32_t byteLimit) : limit(byteLimit)
{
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
    int32_t sizeWord = static_cast<int32_t>(rounded);
    std::memcpy(raw, &sizeWord, sizeof sizeWord);
    return static_cast<char*>(raw) + kHeaderBytes;
}

void TMallocAllocator::Free(void* p)
{
    if (p == nullptr)
        return;
    char* raw = static_cast<char*>(p) - kHeaderBytes;
    int32_t sizeWord;
    std::memcpy(&sizeWord, raw, sizeof sizeWord);
    {
        std::lock_guard<std::mutex> guard(lock);
        inUse -= sizeWord;
    }
    std::free(raw);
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
