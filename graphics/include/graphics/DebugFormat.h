// The library's debug messages: a fixed row of typed items rendered one
// after another into a 256-byte buffer and handed to the library context's
// hook, when a client installed one. No format strings: an item says what
// it is.
#pragma once

#include <cstdint>

enum : int32_t {
    kDebugText = 1,    // the 0-terminated 8-bit string at the pointer
    kDebugInteger = 2, // the value, signed, in the item's base
    kDebugHex = 3,     // the value, signed, in base 16
    kDebugPoint = 4,   // "x=" word 0 " y=" word 1 of the record at the pointer
    kDebugRect = 5,    // "l=" word 1 " r=" word 3 " t=" word 2 " b=" word 4
};

constexpr int32_t kDebugItems = 12;
constexpr int32_t kDebugBufferBytes = 256;

// value holds a pointer or an int32; pointer-sized.
struct TDebugItem {
    intptr_t value = 0;
    int32_t kind = 0;
    int32_t base = 10;
};

inline TDebugItem DebugText(const char* text)
{
    return TDebugItem{reinterpret_cast<intptr_t>(text), kDebugText, 0};
}
inline TDebugItem DebugInteger(int32_t value, int32_t base = 10)
{
    return TDebugItem{value, kDebugInteger, base};
}

// Renders the items (missing ones render nothing) and calls the hook. The
// hook answers nothing, so the answer is 0.
int32_t DebugPrint(const TDebugItem* items, int32_t count);
// The rendering alone: the text with its 0 byte in buffer (kDebugBufferBytes).
void DebugFormat(const TDebugItem* items, int32_t count, char* buffer);

// Each writes while the cursor is before end and answers the new cursor. A
// null text renders "(null)"; a base outside 2..36 renders nothing; a
// number that does not fit keeps its leading digits.
char* AppendText(const char* text, char* cursor, const char* end);
char* AppendInteger(int32_t value, char* cursor, const char* end, int32_t base);
