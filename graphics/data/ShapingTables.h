// The generated tables of the rule-based shapers (graphics/data/
// ShapingTables.cpp, made by tools/shapinggen).
#pragma once

#include <cstdint>

// Entry n: the canonical decomposition of U+00C0 + n, or (0, 0).
struct TCompositionPair {
    uint16_t base;
    uint16_t mark;
};
constexpr int32_t kCompositionPairCount = 32;
constexpr int32_t kCompositionFirst = 0x00C0;
extern const TCompositionPair kCompositionPairs[kCompositionPairCount];

// A letter's presentation forms; a form the letter lacks is the letter.
struct TArabicForms {
    uint16_t letter;
    uint16_t initial;
    uint16_t medial;
    uint16_t final;
};
// Rows: U+0621..U+064A, the lam-alef ligatures U+FEF5, U+FEF7, U+FEF9,
// U+FEFB, then U+0671..U+06D3.
constexpr int32_t kArabicFirstBlockStart = 0x0621;
constexpr int32_t kArabicFirstBlockEnd = 0x064A;
constexpr int32_t kArabicLamAlefRow = kArabicFirstBlockEnd - kArabicFirstBlockStart + 1;
constexpr int32_t kArabicSecondBlockStart = 0x0671;
constexpr int32_t kArabicSecondBlockEnd = 0x06D3;
constexpr int32_t kArabicSecondBlockRow = kArabicLamAlefRow + 4;
constexpr int32_t kArabicFormRowCount = kArabicSecondBlockRow + kArabicSecondBlockEnd - kArabicSecondBlockStart + 1;
extern const TArabicForms kArabicForms[kArabicFormRowCount];

// Pointed Hebrew letters, sorted by (letter, point).
struct THebrewComposition {
    uint16_t letter;
    uint16_t point;
    uint16_t composite;
};
constexpr int32_t kHebrewCompositionCount = 34;
extern const THebrewComposition kHebrewCompositions[kHebrewCompositionCount];
