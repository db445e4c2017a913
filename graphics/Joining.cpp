/*
 * Builds a character's joining flags: its script mask decides whether it has any, then the bit
 * tables of the range that holds it add the finer ones.
 */
#include "graphics/Joining.h"

#include "data/JoiningTables.h"
#include "text/Unicode.h"

namespace {

// Script bits of Arabic (5), Devanagari (8), Bengali (9) and Gurmukhi (10).
constexpr uint32_t kCursiveScripts = (1u << 5) | (1u << 8) | (1u << 9) | (1u << 10);

// Bits count from the lowest of each byte: index 10 is bit 2 of byte 1. A null table answers
// false.
bool TableBit(const uint8_t* table, int32_t index)
{
    return table != nullptr && ((table[index >> 3] >> (index & 7)) & 1) != 0;
}

} // namespace

uint32_t JoiningProperties(int32_t c)
{
    if ((static_cast<uint32_t>(UnicodeGetScriptMask(&c)) & kCursiveScripts) == 0)
        return 0;
    uint32_t properties = kJoiningCursiveScript;
    for (const TJoiningRange& range : kJoiningRanges) {
        if (c < range.first || c > range.last)
            continue;
        const int32_t index = c - range.first;
        if (TableBit(range.joins, index))
            properties |= kJoiningCursive;
        if (TableBit(range.bothSides, index))
            properties |= kJoiningBothSides;
        // The first range that holds the character settles it, even when neither bit is set.
        break;
    }
    return properties;
}
