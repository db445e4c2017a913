// Character properties of Unicode 5.2 from the built-in tables: general
// category, simple case mappings, combining classes, mirroring, spacing
// forms of combining marks, scripts and bidirectional classes.
//
// Every function takes one code point and never fails: code points that 5.2
// did not assign, and values outside U+0000..U+10FFFF, get neutral answers
// (category Cn, class 0, no mappings, their own mirror, script 31, class ON).
// The break iterators, the collator, the font engine's text layout and font
// matching, and the shaping host functions are the callers.
#pragma once

#include <cstdint>

// Category indexes (the category mask is 1 << index).
enum : int32_t {
    kCategoryLu = 0,
    kCategoryLl,
    kCategoryLt,
    kCategoryLm,
    kCategoryLo,
    kCategoryMn,
    kCategoryMc,
    kCategoryMe,
    kCategoryNd,
    kCategoryNl,
    kCategoryNo,
    kCategoryZs,
    kCategoryZl,
    kCategoryZp,
    kCategoryCc,
    kCategoryCf,
    kCategoryCs,
    kCategoryCo,
    kCategoryCn,
    kCategoryPc,
    kCategoryPd,
    kCategoryPs,
    kCategoryPe,
    kCategoryPi,
    kCategoryPf,
    kCategoryPo,
    kCategorySm,
    kCategorySc,
    kCategorySk,
    kCategorySo,
};

// Bidirectional class indexes (the class mask is 1 << index).
enum : int32_t {
    kBidiL = 0,
    kBidiLRE,
    kBidiLRO,
    kBidiR,
    kBidiAL,
    kBidiRLE,
    kBidiRLO,
    kBidiPDF,
    kBidiEN,
    kBidiES,
    kBidiET,
    kBidiAN,
    kBidiCS,
    kBidiNSM,
    kBidiBN,
    kBidiB,
    kBidiS,
    kBidiWS,
    kBidiON,
};

// Script codes 0..30 have their own mask bit; these are the named ones the
// library itself tests.
enum : int32_t {
    kScriptLatin = 0,
    kScriptThai = 18,
    kScriptHan = 30,
    kScriptUnassigned = 31,
    kScriptCommon = 32,
    kScriptInherited = 33,
};

// Case classes of UnicodeGetCaseClass.
enum : int32_t {
    kCaseNone = 0,
    kCaseLower = 1,
    kCaseTitle = 2,
    kCaseUpper = 3,
};

// Property queries; the code point is passed by pointer.
void UnicodeGetProperties(const int32_t* cp, int32_t* categoryMask, int32_t* lower, int32_t* upper, int32_t* title,
                          int32_t* combiningClass);
int32_t UnicodeGetCategoryMask(const int32_t* cp);
int32_t UnicodeToLower(const int32_t* cp);
int32_t UnicodeToUpper(const int32_t* cp);
int32_t UnicodeToTitle(const int32_t* cp);
int32_t UnicodeGetCombiningClass(const int32_t* cp);
int32_t UnicodeIsPrintable(const int32_t* cp);
int32_t UnicodeIsSpace(const int32_t* cp);
int32_t UnicodeGetCaseClass(const int32_t* cp);
int32_t UnicodeGetMirror(const int32_t* cp);
// The mirror, after a set of pairs that mirror in text layout but not in
// bidirectional display (quotation marks, inverted question mark).
int32_t UnicodeGetMirrorExtended(const int32_t* cp);
int32_t UnicodeGetSpacingForm(const int32_t* cp);
int32_t UnicodeGetCombiningForm(const int32_t* cp);
int32_t UnicodeGetScript(const int32_t* cp);
int32_t UnicodeGetScriptMask(const int32_t* cp);
int32_t UnicodeGetBidiClassMask(const int32_t* cp);

// Plain entries taking the code point by value.
int32_t UnicodeCharCategoryMask(int32_t cp);
bool UnicodeCharHasDecomposition(int32_t cp); // canonical or compatibility
bool UnicodeCharIsWhiteSpace(int32_t cp);
bool UnicodeCharIsLetter(int32_t cp);
bool UnicodeCharIsPrintable(int32_t cp);
bool UnicodeCharIsUpper(int32_t cp);
bool UnicodeCharIsLower(int32_t cp);
bool UnicodeCharIsPunctuation(int32_t cp);
bool UnicodeCharIsDigit(int32_t cp);
int32_t UnicodeCharToLower(int32_t cp);
int32_t UnicodeCharToUpper(int32_t cp);
int32_t UnicodeCharToTitle(int32_t cp);
// First code point of the case-folded base form (UnicodeDecomposeFull with flag 0x04).
int32_t UnicodeCharFoldCase(int32_t cp);
int32_t UnicodeCharMirror(int32_t cp);
int32_t UnicodeCharCombiningClass(int32_t cp);
int32_t UnicodeCharBidiClassMask(int32_t cp);
