// Layouts of the built-in character-class tables of the break iterators
// (contents in the generated BreakTables.cpp).
#pragma once

#include <cstdint>

namespace ucd {

// A record covers [previous limit, limit), the first from 0; code points past the last
// limit take the kind's default class.
struct BreakClassRange {
  uint32_t limit;
  uint16_t cls;
  uint16_t reserved;
};

// Sentence classes that differ from what the general category gives.
struct SentenceClassEntry {
  uint32_t codePoint;
  uint32_t cls;
};

extern const BreakClassRange kGraphemeClassRanges[];
extern const int32_t kGraphemeClassRangesCount;
extern const BreakClassRange kWordClassRanges[];
extern const int32_t kWordClassRangesCount;
extern const SentenceClassEntry kSentenceClasses[];
extern const int32_t kSentenceClassesCount;
// Line-break class of cp: kLineBreakStage2[kLineBreakStage1[cp >> 8] + (cp & 0xFF)].
extern const uint16_t kLineBreakStage1[];
extern const int32_t kLineBreakStage1Count;
extern const uint8_t kLineBreakStage2[];
extern const int32_t kLineBreakStage2Count;

}  // namespace ucd
