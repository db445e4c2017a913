/*
 * Implements a growable array of fixed-size elements held in one raw block and moved as plain
 * bytes. Insert and Remove are both forms of Replace, which checks the range, asks EnsureRoom for
 * space, shifts the tail and copies the new elements in. EnsureRoom turns a wanted count into the
 * shortfall that Grow adds. Set overwrites existing elements without touching count or capacity.
 * Failures come back as status codes, and the contents change only after the checks and any growth
 * have succeeded.
 */
#include "base/Array.h"

#include "base/Status.h"

#include <cstring>
#include <limits>

namespace {

constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();

// Widening both factors before multiplying keeps the product out of 32-bit arithmetic.
size_t Bytes(int64_t elements, int32_t elemSize)
{
    return static_cast<size_t>(elements) * static_cast<size_t>(elemSize);
}

// [index, index + n) lies inside [0, count].
bool RangeInside(int32_t index, int32_t n, int32_t count)
{
    // The sum is taken in 64 bits, so an index and n near INT32_MAX cannot wrap past the check. An
    // empty range at index == count passes, which is what lets Insert append.
    return index >= 0 && n >= 0 && static_cast<int64_t>(index) + n <= count;
}

} // namespace

TArray::TArray(int32_t elementSize, int32_t step) : elemSize(elementSize), growStep(step)
{
}

TArray::~TArray()
{
    MemFreeBuffer(data);
}

// Here n counts elements beyond the capacity, not beyond count. With growStep 0 and capacity 16, n
// = 1 gives 32 by doubling, while n = 40 gives 56 because the request exceeds the doubled size.
int32_t TArray::Grow(int32_t n)
{
    if (elemSize <= 0)
        return kStatusBadElementSize;
    if (n < 0)
        return kStatusInvalidArgument;
    const int64_t maxElements = kMaxBytes / elemSize;
    const int64_t least = static_cast<int64_t>(capacity) + n;
    if (least > maxElements)
        return kStatusInvalidArgument;
    int64_t grown;
    if (growStep > 0)
        grown = static_cast<int64_t>(capacity) + growStep;
    else
        grown = capacity == 0 ? 16 : static_cast<int64_t>(capacity) * 2;
    // Clamping the step or doubling still leaves room for the request, since least was checked
    // against the same maximum.
    if (grown > maxElements)
        grown = maxElements;
    const int64_t newCapacity = grown > least ? grown : least;
    void* block = MemAllocBuffer(static_cast<int32_t>(newCapacity * elemSize));
    if (block == nullptr)
        return kStatusOutOfMemory;
    if (count > 0)
        std::memcpy(block, data, Bytes(count, elemSize));
    // The old block goes only after its elements are copied, so a failed allocation above leaves
    // the array as it was.
    MemFreeBuffer(data);
    data = block;
    capacity = static_cast<int32_t>(newCapacity);
    return kStatusSuccess;
}

int32_t TArray::EnsureRoom(int64_t wantedCount)
{
    if (wantedCount <= capacity)
        return kStatusSuccess;
    if (wantedCount > std::numeric_limits<int32_t>::max())
        return kStatusInvalidArgument;
    return Grow(static_cast<int32_t>(wantedCount - capacity));
}

// Pointers into the array do not survive growth. src must lie outside the array's block, because
// growth can free that block before src is read.
int32_t TArray::Replace(int32_t index, int32_t removeCount, const void* src, int32_t insertCount)
{
    if (elemSize <= 0)
        return kStatusBadElementSize;
    if (!RangeInside(index, removeCount, count) || insertCount < 0)
        return kStatusOutOfRange;
    if (insertCount > 0 && src == nullptr)
        return kStatusInvalidArgument;
    const int64_t newCount = static_cast<int64_t>(count) - removeCount + insertCount;
    int32_t status = EnsureRoom(newCount);
    if (status != kStatusSuccess)
        return status;
    auto* bytes = static_cast<char*>(data);
    // The tail moves before the new elements land, or they could overwrite it. With count 5, index
    // 1, removing 2 and inserting 3, the two tail elements move from 3 to 4 and count becomes 6.
    if (insertCount != removeCount && count - index - removeCount > 0)
        std::memmove(bytes + Bytes(static_cast<int64_t>(index) + insertCount, elemSize),
                     bytes + Bytes(static_cast<int64_t>(index) + removeCount, elemSize),
                     Bytes(count - index - removeCount, elemSize));
    if (insertCount > 0)
        std::memcpy(bytes + Bytes(index, elemSize), src, Bytes(insertCount, elemSize));
    count = static_cast<int32_t>(newCount);
    return kStatusSuccess;
}

int32_t TArray::Insert(const void* src, int32_t index, int32_t n)
{
    // A bad element size is reported ahead of a bad range, matching the order of checks in
    // Replace.
    if (index < 0 || index > count || n < 0)
        return elemSize <= 0 ? kStatusBadElementSize : kStatusOutOfRange;
    return Replace(index, 0, src, n);
}

int32_t TArray::Set(const void* src, int32_t index, int32_t n)
{
    if (elemSize <= 0)
        return kStatusBadElementSize;
    if (!RangeInside(index, n, count))
        return kStatusOutOfRange;
    if (n > 0 && src == nullptr)
        return kStatusInvalidArgument;
    // Using memmove allows src to overlap the target range, as when copying within the array.
    if (n > 0)
        std::memmove(static_cast<char*>(data) + Bytes(index, elemSize), src, Bytes(n, elemSize));
    return kStatusSuccess;
}

int32_t TArray::Remove(int32_t index, int32_t n)
{
    // A null source is accepted because nothing is inserted. Capacity stays as it is.
    return Replace(index, n, nullptr, 0);
}

TArray* TArray::Clone(const TArray& source)
{
    auto* copy = new TArray(source.elemSize, source.growStep);
    if (copy == nullptr)
        return nullptr;
    // The copy is sized by the source's count, not its capacity: 20 elements with growStep 0 give
    // a capacity of 20. The caller owns the result.
    if (source.count > 0 && copy->Replace(0, 0, source.data, source.count) != kStatusSuccess) {
        delete copy;
        return nullptr;
    }
    return copy;
}
