// Small helpers shared by the collator and its element iterator.
#pragma once

#include "text/Collator.h"

#include <cstdint>

// Thai and Lao prevowels, which are exchanged with the code point after them.
inline bool CollIsPrevowel(int32_t cp)
{
    return (cp >= 0x0E40 && cp <= 0x0E44) || (cp >= 0x0EC0 && cp <= 0x0EC4);
}

// Implicit weights of a code point that no block holds: two elements.
// The core ideographs end at U+9CFB here: the ones after it sort with the
// unassigned code points.
inline void CollImplicitElements(int32_t cp, uint32_t* first, uint32_t* second)
{
    uint32_t base;
    if ((cp >= 0x4E00 && cp <= 0x9CFB) || (cp >= 0xF900 && cp <= 0xFAD9) || (cp >= 0x2F800 && cp <= 0x2FA1D))
        base = 0xFB40;
    else if ((cp >= 0x3400 && cp <= 0x4DB5) || (cp >= 0x20000 && cp <= 0x2B81F))
        base = 0xFB80;
    else
        base = 0xFBC0;
    uint32_t c = uint32_t(cp);
    *first = (base + (c >> 15)) << 16 | 0x20u << 7 | 2u << 2;
    *second = ((c & 0x7FFF) | 0x8000) << 16 | kCollLastBit;
}

// Element-cache lookup of a code point, then the tailoring, then the root:
// the block's word (plain element or marker) and which block holds it.
// False when neither block has the code point (implicit weights).
bool CollCoreLookup(TCollatorCore* core, int32_t cp, uint32_t* word, bool* fromTailoring);

// The canonical decomposition of cp (cp itself below U+00C0) with the
// combining classes, into codes/ccc (kMaxDecompositionLength entries each);
// returns the count. Served from the collator's decomposition cache.
int32_t CollDecompose(TCollatorCore* core, int32_t cp, int32_t* codes, uint8_t* ccc);

// True when cp starts a contraction in the collator's tailoring or root.
inline bool CollIsStarter(const TCollatorCore& core, int32_t cp)
{
    if (cp < 256)
        return (core.starterBits[cp >> 5] >> (cp & 31)) & 1;
    if (core.manyStarters)
        return true;
    for (int32_t i = 0; i < core.starterCount; ++i)
        if (core.starters[i] == cp)
            return true;
    return false;
}
