// Growable array of fixed-size elements, the list type of the text and
// graphics libraries. Elements are copied as bytes. Ranges outside the array
// answer status 13, a count or size that does not fit answers 2, and a failed
// allocation answers 1; on each the array is unchanged.
#pragma once

#include "base/Memory.h"

#include <cstdint>

class TArray : public TLibraryObject {
public:
    // step: elements added per growth (`growStep`); 0 doubles the capacity.
    TArray(int32_t elementSize, int32_t step = 0);
    ~TArray();
    TArray(const TArray&) = delete;
    TArray& operator=(const TArray&) = delete;

    // Makes room for at least n more elements than the capacity.
    int32_t Grow(int32_t n);
    // Replaces [index, index + removeCount) by insertCount elements from src.
    int32_t Replace(int32_t index, int32_t removeCount, const void* src, int32_t insertCount);
    // Inserts n elements from src before index (0 <= index <= count).
    int32_t Insert(const void* src, int32_t index, int32_t n);
    // Overwrites [index, index + n), which must lie inside the array.
    int32_t Set(const void* src, int32_t index, int32_t n);
    // Removes [index, index + n).
    int32_t Remove(int32_t index, int32_t n);
    int32_t Append(const void* src, int32_t n) { return Insert(src, count, n); }
    // A new array with the same element size, growth step and elements, or
    // null when memory runs out.
    static TArray* Clone(const TArray& source);

    int32_t Count() const { return count; }
    int32_t Capacity() const { return capacity; }
    int32_t ElemSize() const { return elemSize; }
    int32_t GrowStep() const { return growStep; }
    void* Data() { return data; }
    const void* Data() const { return data; }
    // Address of element i (no range check).
    void* At(int32_t i) { return static_cast<char*>(data) + static_cast<int64_t>(i) * elemSize; }
    const void* At(int32_t i) const { return static_cast<const char*>(data) + static_cast<int64_t>(i) * elemSize; }

private:
    int32_t EnsureRoom(int64_t wantedCount);

    void* data = nullptr;
    int32_t elemSize;
    int32_t growStep;
    int32_t count = 0;
    int32_t capacity = 0;
};
