// Layouts of the built-in string-preparation tables (contents in the
// generated StringPrepTables.cpp).
#pragma once

#include <cstdint>

namespace ucd {

// info bits 16-31: offset in kPrepCaseFoldingText; bits 0-15: length in code points.
struct PrepMapping {
  uint32_t codePoint;
  uint32_t info;
};

// Inclusive range.
struct PrepRange {
  int32_t first;
  int32_t last;
};

extern const uint16_t kPrepMapToNothing[];
extern const int32_t kPrepMapToNothingCount;
extern const PrepMapping kPrepCaseFolding[];
extern const int32_t kPrepCaseFoldingCount;
extern const uint32_t kPrepCaseFoldingText[];
extern const int32_t kPrepCaseFoldingTextCount;
extern const PrepRange kPrepProhibited[];
extern const int32_t kPrepProhibitedCount;
extern const PrepRange kPrepUnassigned[];
extern const int32_t kPrepUnassignedCount;

}  // namespace ucd
