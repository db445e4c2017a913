// A stream of UTF-16 code units over text owned elsewhere: the text source of
// the break iterators and the collator. Positions are unit offsets from the
// start of the text.
#pragma once

#include <cstdint>

class TUtf16CharStream {
public:
    TUtf16CharStream() = default;
    // Streams `units` units of text (negative: up to the terminating 0); the
    // cursor starts at the beginning.
    TUtf16CharStream(const char16_t* text, int32_t units);
    virtual ~TUtf16CharStream() = default;
    TUtf16CharStream(const TUtf16CharStream&) = default;
    TUtf16CharStream& operator=(const TUtf16CharStream&) = default;

    // The unit at the cursor, cursor advanced; status 8 at the end.
    virtual int32_t NextUnit(char16_t* out);
    // The unit before the cursor, cursor moved back; status 8 at the start.
    virtual int32_t PreviousUnit(char16_t* out);
    // Cursor offset in units.
    virtual int32_t Position() const;
    // Status 20 when offset is negative or beyond the length (cursor kept).
    virtual int32_t Seek(int32_t offset);
    // Units between start and end.
    virtual int32_t Length() const;

    const char16_t* Text() const { return start; }

private:
    const char16_t* start = nullptr;
    const char16_t* cursor = nullptr;
    const char16_t* end = nullptr;
};

// Reads one code point forward: a high surrogate with a low one after it is
// combined; a high surrogate without a partner is put back (the cursor stays
// just behind it) and U+FFFF is returned. At the end: U+FFFF with *status = 8
// (the caller sets *status to 0 first).
int32_t NextCodePoint(int32_t* status, TUtf16CharStream* stream);
// The mirror image: a low surrogate with a high one before it is combined; a
// low surrogate without a partner gives U+FFFF with the cursor just before it.
// At the start: U+FFFF with *status = 8.
int32_t PreviousCodePoint(int32_t* status, TUtf16CharStream* stream);
