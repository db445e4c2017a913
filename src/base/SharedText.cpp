/*
 * Edits text held in reference-counted buffers that several owners may share, in place when
 * possible and otherwise in a new buffer. An owner is a length and a SharedBuffer pointer; the
 * capacity is not stored but worked out from the length by SharedCapacityBytes, so length and
 * buffer must change together. SharedTextReplace carries out edits, SharedBufferUnshare prepares a
 * buffer for direct writing, and the retain and release functions keep the count. An edit that
 * leaves no units drops the buffer and leaves a null pointer.
 */
#include "base/SharedText.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <cstring>
#include <limits>

namespace {

constexpr int64_t kMinCapacityBytes = 32;
// The largest power of two an int32 allocation can hold.
constexpr int64_t kMaxCapacityBytes = int64_t{1} << 30;

// A new buffer of `capacity` bytes with one reference, or null.
SharedBuffer* NewBuffer(int32_t capacity)
{
    void* data = MemAllocBuffer(capacity);
    if (data == nullptr)
        return nullptr;
    auto* buffer = static_cast<SharedBuffer*>(MemAlloc(static_cast<int32_t>(sizeof(SharedBuffer))));
    if (buffer == nullptr) {
        MemFreeBuffer(data);
        return nullptr;
    }
    new (buffer) SharedBuffer{{1}, data};
    return buffer;
}

bool Overlaps(const void* src, int64_t srcBytes, const SharedBuffer* buffer, int64_t bufferBytes)
{
    if (buffer == nullptr || src == nullptr)
        return false;
    auto s = reinterpret_cast<uintptr_t>(src);
    auto b = reinterpret_cast<uintptr_t>(buffer->data);
    // Both ranges are half-open, so a source starting right at the buffer's end does not overlap
    // it.
    return s < b + static_cast<uintptr_t>(bufferBytes) && b < s + static_cast<uintptr_t>(srcBytes);
}

} // namespace

// Rounds up to a power of two, starting at 32: 20 units of 2 bytes need 40 and get 64. Zero stands
// for no buffer, -1 for a size above the limit.
int32_t SharedCapacityBytes(int32_t length, int32_t elemSize)
{
    if (length <= 0)
        return 0;
    int64_t bytes = static_cast<int64_t>(length) * elemSize;
    if (bytes > kMaxCapacityBytes)
        return -1;
    int64_t capacity = kMinCapacityBytes;
    while (capacity < bytes)
        capacity *= 2;
    return static_cast<int32_t>(capacity);
}

// Ranges of equal element size may overlap, thanks to memmove; with unequal sizes elements go one
// by one from the front, so the ranges must be apart. Narrowing keeps the low bits: 0x20AC becomes
// 0xAC in one byte.
void ConvertCopy(void* dst, int32_t dstElemSize, const void* src, int32_t srcElemSize, int32_t count)
{
    if (count <= 0)
        return;
    if (dstElemSize == srcElemSize) {
        std::memmove(dst, src, static_cast<size_t>(count) * static_cast<size_t>(srcElemSize));
        return;
    }
    auto* out = static_cast<unsigned char*>(dst);
    auto* in = static_cast<const unsigned char*>(src);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t value;
        if (srcElemSize == 1) {
            value = in[i];
        } else if (srcElemSize == 2) {
            uint16_t unit;
            std::memcpy(&unit, in + 2 * static_cast<size_t>(i), 2);
            value = unit;
        } else {
            std::memcpy(&value, in + 4 * static_cast<size_t>(i), 4);
        }
        if (dstElemSize == 1) {
            out[i] = static_cast<unsigned char>(value);
        } else {
            auto unit = static_cast<uint16_t>(value);
            std::memcpy(out + 2 * static_cast<size_t>(i), &unit, 2);
        }
    }
}

void SharedBufferRetain(SharedBuffer* buffer)
{
    // Relaxed order is enough, because the caller must already have a reference that keeps the
    // buffer alive.
    if (buffer != nullptr)
        buffer->refcount.fetch_add(1, std::memory_order_relaxed);
}

void SharedBufferRelease(SharedBuffer** buffer)
{
    SharedBuffer* old = *buffer;
    *buffer = nullptr;
    if (old == nullptr)
        return;
    // fetch_sub returns the old count, so 1 means the last owner. The acquire-release order makes
    // the other owners' accesses happen before the memory is freed.
    if (old->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        MemFreeBuffer(old->data);
        // The header was built with placement new, so its destructor is called by hand before the
        // memory goes back.
        old->~SharedBuffer();
        MemFree(old);
    }
}

// Leaves the caller with a buffer no one else refers to. The old one is released after the copy
// exists, so a failure leaves *buffer as it was.
int32_t SharedBufferUnshare(int32_t length, SharedBuffer** buffer, int32_t elemSize)
{
    SharedBuffer* old = *buffer;
    if (old == nullptr || old->refcount.load(std::memory_order_acquire) == 1)
        return kStatusSuccess;
    int32_t capacity = SharedCapacityBytes(length, elemSize);
    if (capacity <= 0)
        return kStatusInvalidArgument;
    SharedBuffer* copy = NewBuffer(capacity);
    if (copy == nullptr)
        return kStatusOutOfMemory;
    std::memcpy(copy->data, old->data, static_cast<size_t>(length) * static_cast<size_t>(elemSize));
    SharedBufferRelease(buffer);
    *buffer = copy;
    return kStatusSuccess;
}

int32_t CheckReplaceArguments(int32_t dstElemSize, const void* src, int32_t count, int32_t srcElemSize)
{
    if (!IsValidDstElemSize(dstElemSize) || !IsValidSrcElemSize(srcElemSize))
        return kStatusBadElementSize;
    if (count < 0 || (count > 0 && src == nullptr))
        return kStatusInvalidArgument;
    return kStatusSuccess;
}

int32_t SharedTextReplace(int32_t* length, SharedBuffer** buffer, int32_t start, int32_t end, const void* src,
                          int32_t count, int32_t dstElemSize, int32_t srcElemSize)
{
    if (int32_t status = CheckReplaceArguments(dstElemSize, src, count, srcElemSize))
        return status;
    const int32_t oldLength = *length;
    int32_t s;
    int32_t e;
    ClampRange(start, end, oldLength, &s, &e);
    // Worked out in 64 bits, since the sum can pass the int32 limit. Replacing [2, 5) of 10 units
    // by 7 gives 14.
    const int64_t wideLength = static_cast<int64_t>(oldLength) - (e - s) + count;
    if (wideLength > std::numeric_limits<int32_t>::max())
        return kStatusInvalidArgument;
    const auto newLength = static_cast<int32_t>(wideLength);
    if (newLength == 0) {
        SharedBufferRelease(buffer);
        *length = 0;
        return kStatusSuccess;
    }
    const int32_t newCapacity = SharedCapacityBytes(newLength, dstElemSize);
    if (newCapacity < 0)
        return kStatusInvalidArgument;

    const size_t unit = static_cast<size_t>(dstElemSize);
    SharedBuffer* old = *buffer;
    const int32_t oldCapacity = SharedCapacityBytes(oldLength, dstElemSize);
    const bool srcInOld = Overlaps(src, static_cast<int64_t>(count) * srcElemSize, old, oldCapacity);
    // In place only when the buffer is ours, its capacity class stays, and
    // the source does not lie in it (moving the tail would overwrite it).
    if (old != nullptr && old->refcount.load(std::memory_order_acquire) == 1 && oldCapacity == newCapacity &&
        !srcInOld) {
        auto* data = static_cast<char*>(old->data);
        // The tail moves first, or a longer insertion would overwrite it. Growing from 10 to 14
        // one-byte units stays within 32 bytes and can land here; growing from 16 to 17 two-byte
        // units needs 64 and takes the path below.
        if (count != e - s)
            std::memmove(data + (s + static_cast<size_t>(count)) * unit, data + e * unit,
                         static_cast<size_t>(oldLength - e) * unit);
        ConvertCopy(data + s * unit, dstElemSize, src, srcElemSize, count);
        *length = newLength;
        return kStatusSuccess;
    }

    SharedBuffer* fresh = NewBuffer(newCapacity);
    if (fresh == nullptr)
        return kStatusOutOfMemory;
    auto* data = static_cast<char*>(fresh->data);
    if (old != nullptr) {
        const auto* oldData = static_cast<const char*>(old->data);
        // Copies head and tail around a gap of count units. Other owners of the old buffer go on
        // seeing it unchanged.
        std::memcpy(data, oldData, s * unit);
        std::memcpy(data + (s + static_cast<size_t>(count)) * unit, oldData + e * unit,
                    static_cast<size_t>(oldLength - e) * unit);
    }
    // The source is copied before the old buffer goes: it may lie in it.
    ConvertCopy(data + s * unit, dstElemSize, src, srcElemSize, count);
    SharedBufferRelease(buffer);
    *buffer = fresh;
    *length = newLength;
    return kStatusSuccess;
}

bool SharedBytesEqual(int32_t lengthA, const SharedBuffer* a, int32_t lengthB, const SharedBuffer* b, int32_t elemSize)
{
    if (lengthA != lengthB)
        return false;
    if (a == b || lengthA == 0)
        return true;
    // The lengths are equal and nonzero here, so a buffer missing on one side means unequal.
    if (a == nullptr || b == nullptr)
        return false;
    return std::memcmp(a->data, b->data, static_cast<size_t>(lengthA) * static_cast<size_t>(elemSize)) == 0;
}

bool SharedTextEquals(const TSharedText& a, const TSharedText& b)
{
    return SharedBytesEqual(a.length, a.buffer, b.length, b.buffer, 1);
}

int32_t SharedTextReplace(TSharedText& text, int32_t start, int32_t end, const void* src, int32_t count,
                          int32_t srcElemSize)
{
    return SharedTextReplace(&text.length, &text.buffer, start, end, src, count, 1, srcElemSize);
}

void SharedTextRelease(TSharedText& text)
{
    SharedBufferRelease(&text.buffer);
    text.length = 0;
}
