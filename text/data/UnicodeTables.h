// Layouts of the built-in Unicode 5.2 tables (contents in the generated
// UnicodeTables.cpp). Only the text library's own sources include this.
#pragma once

#include <cstdint>

namespace ucd {

// A record covers [previous limit, limit), the first from 0; gap-free up to U+10FFFF.
struct PropertyRange {
  uint32_t limit;
  uint16_t properties;
  uint16_t reserved;
};

struct CasePair {
  uint32_t codePoint;
  uint32_t mapping;
};

// Case mappings of characters whose property word has no room for them
// (a mark and the circled letters): [first, last] map by the deltas; the
// titlecase equals the uppercase.
struct CaseExtraRange {
  uint32_t first;
  uint32_t last;
  int32_t lowerDelta;
  int32_t upperDelta;
};

// info bits 0-15: offset in kDecompositionText (UTF-16 units); bits 16-23: length in code
// points; bits 24-31 non-zero: compatibility decomposition.
struct DecompositionRecord {
  uint32_t codePoint;
  uint32_t info;
};

// Columns padded with 0; a column whose first unit is 0 maps to nothing.
struct SpecialCasingRow {
  uint16_t codePoint;
  uint16_t condition;
  uint16_t lower[3];
  uint16_t title[3];
  uint16_t upper[3];
};

struct MirrorPair {
  uint16_t codePoint;
  uint16_t mirror;
};

struct ScriptRange {
  uint32_t limit;
  uint32_t script;
};

struct PrivateUseScript {
  uint16_t last;
  uint16_t script;
};

struct BidiRange {
  uint32_t first;
  uint32_t end;
  uint32_t classMask;
};

extern const PropertyRange kPropertyRanges[];
extern const int32_t kPropertyRangesCount;
extern const CasePair kLowercaseExceptions[];
extern const int32_t kLowercaseExceptionsCount;
extern const CasePair kUppercaseExceptions[];
extern const int32_t kUppercaseExceptionsCount;
extern const CaseExtraRange kCaseExtraRanges[];
extern const int32_t kCaseExtraRangesCount;
extern const DecompositionRecord kDecompositions[];
extern const int32_t kDecompositionsCount;
extern const uint16_t kDecompositionText[];
extern const int32_t kDecompositionTextCount;
// Indexes into kDecompositions of the canonical two-code-point decompositions, sorted by
// (first, second) code point.
extern const uint16_t kCompositionIndex[];
extern const int32_t kCompositionIndexCount;
extern const uint32_t kCompositionExclusions[];
extern const int32_t kCompositionExclusionsCount;
extern const SpecialCasingRow kSpecialCasing[];
extern const int32_t kSpecialCasingCount;
// Sorted, ending with {U+FFFF, U+FFFF}.
extern const MirrorPair kMirrorPairs[];
extern const int32_t kMirrorPairsCount;
extern const ScriptRange kScriptRanges[];
extern const int32_t kScriptRangesCount;
extern const PrivateUseScript kPrivateUseScripts[];
extern const int32_t kPrivateUseScriptsCount;
extern const BidiRange kBidiRanges[];
extern const int32_t kBidiRangesCount;

}  // namespace ucd
