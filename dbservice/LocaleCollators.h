// The service's access to the text services' locale collators, kept behind
// three functions so that SQLite's callbacks see only an opaque pointer.
#pragma once

#include <cstdint>

// A collator for the locale index at strength 1 (primary weights only: case
// and accents are ignored), or null when the locale has no collation data or
// memory runs out.
void* openLocaleCollator(int localeIndex);

// The collator's raw result for two UTF-16 texts (lengths in code units):
// 0 equal, -1/1 when the first/second runs out first, -2/2 by weight.
int compareWithLocaleCollator(void* collator, const uint16_t* text1, int length1, const uint16_t* text2, int length2);

// Deletes a collator; nothing for null.
void deleteLocaleCollator(void* collator);
