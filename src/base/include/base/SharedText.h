// Reference-counted text buffers shared between copies of a string, and the
// element conversions every string replace uses.
//
// A buffer's capacity is not stored: it is always the smallest power of two
// of at least 32 bytes that holds the text (no buffer for an empty text).
// Copies share the buffer and count references; the last release frees it.
#pragma once

#include <atomic>
#include <cstdint>

struct SharedBuffer {
    std::atomic<int32_t> refcount;
    void* data;
};

// Text held as {length, shared buffer} without a virtual table, element size
// known to its owner. The library context keeps an 8-bit name this way
// (element size 1).
struct TSharedText {
    int32_t length = 0;
    SharedBuffer* buffer = nullptr;
};

// Capacity rule: bytes of the buffer for `length` elements of `elemSize`
// bytes; 0 for length 0; -1 when it would not fit an int32 allocation.
int32_t SharedCapacityBytes(int32_t length, int32_t elemSize);

// Replaces elements [start, end) of the text (clamped to [0, length]) by
// `count` elements read from src, each srcElemSize bytes (1, 2 or 4),
// converted to dstElemSize (1 or 2). Status 12 for a bad element size, 2 for a
// negative count, a null src with a count, or a result too long to allocate;
// 1 when memory runs out. On any failure the text is unchanged.
int32_t SharedTextReplace(int32_t* length, SharedBuffer** buffer, int32_t start, int32_t end, const void* src,
                          int32_t count, int32_t dstElemSize, int32_t srcElemSize);

// Takes one more reference (null is ignored).
void SharedBufferRetain(SharedBuffer* buffer);
// Drops one reference; the last frees the data and the buffer. *buffer
// becomes null.
void SharedBufferRelease(SharedBuffer** buffer);
// Makes the buffer the text's alone, copying it when it is shared.
// Status 0, or 1 when memory runs out (the text keeps the shared buffer).
int32_t SharedBufferUnshare(int32_t length, SharedBuffer** buffer, int32_t elemSize);

// 8-bit text: equal when the two share a buffer, or have equal lengths and
// equal bytes.
bool SharedTextEquals(const TSharedText& a, const TSharedText& b);
// Replace on 8-bit text (source elements of srcElemSize bytes).
int32_t SharedTextReplace(TSharedText& text, int32_t start, int32_t end, const void* src, int32_t count,
                          int32_t srcElemSize);
void SharedTextRelease(TSharedText& text);

// Element-wise copy between element sizes: bytes widen to units, units and
// 32-bit values narrow to their low 8 bits for bytes, 32-bit values keep their
// low 16 bits for units; equal sizes copy bytes. Never makes surrogate pairs.
// Sizes must already be checked (dst 1 or 2, src 1, 2 or 4).
void ConvertCopy(void* dst, int32_t dstElemSize, const void* src, int32_t srcElemSize, int32_t count);

// Two {length, buffer} texts of one element size are equal when they share
// the buffer or hold the same bytes.
bool SharedBytesEqual(int32_t lengthA, const SharedBuffer* a, int32_t lengthB, const SharedBuffer* b, int32_t elemSize);

// Clamps a replace range to [0, length]: s = 0 for a negative start, else
// min(start, length); e = s when end < s, else min(end, length).
inline void ClampRange(int32_t start, int32_t end, int32_t length, int32_t* s, int32_t* e)
{
    *s = start < 0 ? 0 : (start < length ? start : length);
    *e = end < *s ? *s : (end < length ? end : length);
}

inline bool IsValidDstElemSize(int32_t size)
{
    return size == 1 || size == 2;
}
inline bool IsValidSrcElemSize(int32_t size)
{
    return size == 1 || size == 2 || size == 4;
}

// The status every replace answers before touching a text: 12 for a bad
// element size, 2 for a negative count or a null source with a count.
int32_t CheckReplaceArguments(int32_t dstElemSize, const void* src, int32_t count, int32_t srcElemSize);
