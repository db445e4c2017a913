// Locale collation of UTF-16 text: a collator compares two strings by the
// rules of a language, in the manner of the Unicode Collation Algorithm, from
// the built-in "coll" blocks (text/CollationData.h), and searches a text for a
// pattern by collation elements. The database service registers one collator
// per locale collation name as a SQLite collation.
//
// Threads: a collator is immutable after CollatorOpen except for its element
// cache, so one collator serves one thread at a time; separate collators may
// be used on separate threads at once (the blocks are read-only and shared).
#pragma once

#include "base/Allocator.h"
#include "base/Memory.h"
#include "text/CollationData.h"

#include <cstdint>

// Attribute bits of CollatorOpen.
enum : uint32_t {
    kCollatorVariableMask = 0x3,         // variable handling:
    kCollatorVariableShifted = 0x0,      //   ignored at levels 1-3, quaternary = primary
    kCollatorVariableBlanked = 0x1,      //   ignored at every level
    kCollatorVariableNonIgnorable = 0x2, //   counted like other elements
    kCollatorVariableShiftedLow = 0x3,   //   as shifted, others give quaternary 1
    kCollatorFrench = 0x4,               // secondary level compared backwards
    kCollatorUpperFirst = 0x8,           // uppercase before lowercase (strength >= 3)
    kCollatorSpaceNotVariable = 0x10,    // U+0020 is not variable
    kCollatorWholeCharacters = 0x20,     // Find accepts only whole-character matches
};

constexpr int32_t kCollatorMinStrength = 1;
constexpr int32_t kCollatorMaxStrength = 5;
constexpr int32_t kCollatorCacheSize = 256;

// Canonical decomposition (UnicodeDecomposeFull's shape) and combining class
// (UnicodeGetCombiningClass's shape).
using TCollatorDecompose = int32_t (*)(const int32_t* cp, int32_t flags, int32_t* codes, int32_t max, int32_t* count);
using TCollatorCombiningClass = int32_t (*)(const int32_t* cp);

// One entry of the element cache: the word a block holds for a code point
// and the block it came from (so markers resolve in the right block).
struct TCollationCacheEntry {
    int32_t cp;
    uint32_t word;
    uint8_t fromTailoring;
};

// One entry of the decomposition cache: a code point's canonical
// decomposition (when it has at most kCollatorCachedDecomposition code
// points) with the combining class of each.
constexpr int32_t kCollatorCachedDecomposition = 4;
constexpr int32_t kCollatorDecompositionCacheSize = 128;
struct TCollationDecompositionEntry {
    int32_t cp;
    int32_t count;
    int32_t codes[kCollatorCachedDecomposition];
    uint8_t ccc[kCollatorCachedDecomposition];
};

// Code points that start a contraction in either block, for the compare
// shortcut: the first 256 as bits, the rest listed.
constexpr int32_t kCollatorMaxListedStarters = 32;

struct TCollFastTable;

struct TCollatorCore {
    TCollationData root;
    TCollationData tailoring;
    uint32_t attributes = 0;
    int32_t strength = 1;
    TAllocator* allocator = nullptr;
    TCollatorDecompose decompose = nullptr;
    TCollatorCombiningClass combiningClass = nullptr;
    const uint8_t* rootBlob = nullptr;
    // Indexed by code point modulo 256; only ever holds words of the blocks.
    TCollationCacheEntry elementCache[kCollatorCacheSize];
    // Decompositions of the code points from U+00C0 on, by code point modulo
    // the size; written during comparisons like the element cache.
    TCollationDecompositionEntry decompositionCache[kCollatorDecompositionCacheSize];
    // The space's element with the variable flag cleared (attribute bit 4).
    uint32_t scratchElement = 0;

    uint32_t starterBits[256 / 32] = {};
    int32_t starterCount = 0;
    bool manyStarters = false; // more starters than listed: all above 255 count
    int32_t starters[kCollatorMaxListedStarters] = {};
    // Primary weights of the Latin units for this locale and attributes,
    // shared read-only between collators (null: none).
    const TCollFastTable* fastTable = nullptr;
    // The context lengths allow the unit-by-unit shortcuts of Compare.
    bool shortcutAllowed = true;
};

class TCollator : public TLibraryObject {
public:
    TCollator() = default;
    virtual ~TCollator() = default;
    TCollator(const TCollator&) = delete;
    TCollator& operator=(const TCollator&) = delete;

    // *result: 0 equal; -1 / 1 when the first / second string runs out of
    // weights first at the deciding level; -2 / 2 when a weight of the first
    // string is smaller / larger. Lengths in code units, negative = up to the
    // terminating 0. Status 0, 31 (malformed data, result 0) or 1.
    virtual int32_t Compare(int32_t* result, const char16_t* a, int32_t aLength, const char16_t* b, int32_t bLength);

    // Finds pattern in text by collation elements at the collator's strength.
    // Status 0 with the code-unit positions of the match and, in the Sub
    // outputs, the index within the character's decomposition; 3 when not
    // found; 31 or 1 on failure. An empty pattern matches at the start.
    virtual int32_t Find(int32_t* start, int32_t* startSub, int32_t* end, int32_t* endSub, const char16_t* text,
                         int32_t textLength, const char16_t* pattern, int32_t patternLength);

    TCollatorCore core;
};

// Opens a collator: strength 1..5 (else status 2), a locale index with
// collation data (else status 3), the locale's default attributes with the
// bits of attributeMask taken from attributeValues. Status 1 when memory runs
// out. The result is freed with delete (which goes through MemFree).
TCollator* CollatorOpen(int32_t* status, int32_t strength, int32_t localeIndex, uint32_t attributeValues,
                        uint32_t attributeMask);
