// Helpers shared by the text library's Unicode sources; not part of its
// public surface.
#pragma once

#include <cstdint>

namespace unicode_internal {

// Index of the first record whose limit lies above cp, in a table of
// gap-free [previous limit, limit) records; count when none does.
template <typename Record>
inline int32_t FindByLimit(const Record* records, int32_t count, uint32_t cp)
{
    int32_t lo = 0;
    int32_t hi = count;
    while (lo < hi) {
        int32_t mid = (lo + hi) >> 1;
        if (records[mid].limit <= cp) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Index of the record whose key equals the value, or -1.
template <typename Record, typename Key, typename GetKey>
inline int32_t FindExact(const Record* records, int32_t count, Key value, GetKey key)
{
    int32_t lo = 0;
    int32_t hi = count - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) >> 1;
        Key k = key(records[mid]);
        if (k == value) {
            return mid;
        }
        if (k < value) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return -1;
}

// Unpacked form of a property word.
struct CharProperties {
    int32_t category;
    int32_t lower;
    int32_t upper;
    int32_t title;
    int32_t combiningClass;
};

void DecodeProperties(int32_t cp, CharProperties* out);

} // namespace unicode_internal
