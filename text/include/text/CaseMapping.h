// Full case conversion of UTF-16 strings with the SpecialCasing rules and
// the Turkish, Azeri and Lithuanian special cases. The font engine's text
// layout and the string operations of the text library are the callers.
#pragma once

#include "base/String.h"

#include <cstdint>

// Kinds of case conversion.
enum : int32_t {
    kCaseToLower = 1,
    kCaseToTitle = 2, // upper at a word start, lower elsewhere
    kCaseToUpper = 3,
    kCaseToUpperAtWords = 4, // upper at word starts, the rest unchanged
};

// Language codes: two lowercase letters, the first in the high byte; 0 = none.
enum : uint16_t {
    kLanguageNone = 0,
    kLanguageTurkish = 0x7472,    // "tr"
    kLanguageLithuanian = 0x6C74, // "lt"
    kLanguageAzeri = 0x617A,      // "az"
};

// Converts the string in place (the conversion of TString::ChangeCase). A word
// starts at index 0 or after U+0020. Returns a status: 0, or what
// MutableData or Replace report (1 when memory runs out, 29 for a read-only
// string). Kinds other than 1 to 4 return 0 at once; a language other than
// the three above counts as none.
int32_t StringChangeCase(TStringBase* string, int32_t kind, uint16_t language);

// The case mapping of the unit at index for the conversion kind: up to three
// units in units[], their number in *count (0 when the unit maps to nothing).
void UnicodeFullCaseMapping(const TStringBase& string, int32_t kind, int32_t language, int32_t index, char16_t units[3],
                            int32_t* count);
