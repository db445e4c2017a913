// The debug message formatter.
#include "graphics/DebugFormat.h"

#include "base/LibraryContext.h"

#include <algorithm>

namespace {

// The last usable byte of the buffer: the terminating 0 always fits after
// it.
constexpr int32_t kDebugEndOffset = kDebugBufferBytes - 1;

// For points and rectangles the item's value is an address, read here as an array of 32-bit words.
const int32_t* Words(const TDebugItem& item)
{
    return reinterpret_cast<const int32_t*>(item.value);
}

char* AppendItem(const TDebugItem& item, char* cursor, const char* end)
{
    switch (item.kind) {
    case kDebugText:
        return AppendText(reinterpret_cast<const char*>(item.value), cursor, end);
    case kDebugInteger:
        return AppendInteger(static_cast<int32_t>(item.value), cursor, end, item.base);
    case kDebugHex:
        return AppendInteger(static_cast<int32_t>(item.value), cursor, end, 16);
    case kDebugPoint: {
        const int32_t* w = Words(item);
        if (!w)
            return AppendText(nullptr, cursor, end);
        cursor = AppendText("x=", cursor, end);
        cursor = AppendInteger(w[0], cursor, end, 10);
        cursor = AppendText(" y=", cursor, end);
        return AppendInteger(w[1], cursor, end, 10);
    }
    case kDebugRect: {
        const int32_t* w = Words(item);
        if (!w)
            return AppendText(nullptr, cursor, end);
        const char* labels[4] = {"l=", " r=", " t=", " b="};
        // Words 1 to 4 hold left, top, right, bottom, while the labels run l, r, t, b. Words {0,
        // 10, 20, 110, 220} print as "l=10 r=110 t=20 b=220".
        const int32_t order[4] = {1, 3, 2, 4};
        for (int32_t i = 0; i < 4; ++i) {
            cursor = AppendText(labels[i], cursor, end);
            cursor = AppendInteger(w[order[i]], cursor, end, 10);
        }
        return cursor;
    }
    default:
        return cursor;
    }
}

} // namespace

// Writes no terminator; the returned cursor is where the next piece goes, and DebugFormat ends the
// whole text. Text that does not fit is cut at end.
char* AppendText(const char* text, char* cursor, const char* end)
{
    if (!text)
        text = "(null)";
    while (*text && cursor < end)
        *cursor++ = *text++;
    return cursor;
}

char* AppendInteger(int32_t value, char* cursor, const char* end, int32_t base)
{
    // Ten digits and 26 letters give 36 as the highest base; below 2 the division loop could not
    // finish. A refused base adds nothing, not even the sign.
    if (base < 2 || base > 36)
        return cursor;
    // The magnitude in 64 bits: -2147483648 has no int32 magnitude.
    int64_t magnitude = value;
    if (magnitude < 0) {
        if (cursor < end)
            *cursor++ = '-';
        magnitude = -magnitude;
    }
    // Digits come least significant first; keeping the leading ones of a
    // number that does not fit means producing them all, then copying the
    // most significant that fit.
    char digits[33];
    // 33 places are enough: the longest case, 2147483648 in base 2, has 32 digits.
    int32_t n = 0;
    // The test comes last so that 0 still yields one digit. Negative values keep a sign in every
    // base: -255 in base 16 becomes "-FF".
    do {
        int32_t d = static_cast<int32_t>(magnitude % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        magnitude /= base;
    } while (magnitude != 0);
    while (n > 0 && cursor < end)
        *cursor++ = digits[--n];
    return cursor;
}

void DebugFormat(const TDebugItem* items, int32_t count, char* buffer)
{
    char* cursor = buffer;
    const char* end = buffer + kDebugEndOffset;
    // Items past kDebugItems are ignored, and a count of zero or less leaves an empty string.
    for (int32_t i = 0; i < std::min(count, kDebugItems); ++i)
        cursor = AppendItem(items[i], cursor, end);
    *cursor = 0;
}

// The hook gets a buffer on this stack frame, so it must copy text it wants to keep. Without a
// context or a hook the message is dropped; the answer is 0 either way.
int32_t DebugPrint(const TDebugItem* items, int32_t count)
{
    char buffer[kDebugBufferBytes];
    DebugFormat(items, count, buffer);
    TLibraryContext* context = static_cast<TLibraryContext*>(LibraryContextGet(kContextId));
    if (context) {
        TContextHook hook = context->GetHook();
        if (hook)
            hook(buffer);
    }
    return 0;
}
