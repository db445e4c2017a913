// The built-in rules of the four break kinds: character classes, pair
// tables and state-machine transitions. Private to the text library; the
// break iterator is the only user.
#pragma once

#include "data/BreakTables.h"

#include <cstdint>

namespace break_rules {

// Pseudo-classes of every kind.
constexpr int32_t kClassSot = 0;
constexpr int32_t kClassEot = 1;
// Combining marks (line breaking) and Extend/Format (words, sentences).
constexpr int32_t kClassMark = 3;

// Grapheme-cluster classes (kind 0).
enum : int32_t {
    kGraphemeCR = 6,
    kGraphemeLF,
    kGraphemeControl,
    kGraphemeExtend,
    kGraphemePrepend,
    kGraphemeSpacingMark,
    kGraphemeL,
    kGraphemeV,
    kGraphemeT,
    kGraphemeLV,
    kGraphemeLVT,
    kGraphemeAny,
};

// Word classes (kind 1).
enum : int32_t {
    kWordSA = 2,
    kWordExtend = 3,
    kWordCR = 6,
    kWordLF,
    kWordNewline,
    kWordKatakana,
    kWordALetter,
    kWordMidLetter,
    kWordMidNum,
    kWordMidNumLet,
    kWordNumeric,
    kWordExtendNumLet,
    kWordOther,
};

// Line-break classes (kind 2).
enum : int32_t {
    kLineSA = 2,
    kLineCM,
    kLineID,
    kLineSP,
    kLineBK,
    kLineCR,
    kLineLF,
    kLineWJ,
    kLineZW,
    kLineGL,
    kLineB2,
    kLineBA,
    kLineBB,
    kLineHY,
    kLineCB,
    kLineCL,
    kLineCP,
    kLineEX,
    kLineIN,
    kLineNS,
    kLineOP,
    kLineQU,
    kLineIS,
    kLineNU,
    kLinePO,
    kLinePR,
    kLineSY,
    kLineAL,
    kLineH2,
    kLineH3,
    kLineJL,
    kLineJV,
    kLineJT,
    kLineXX,
};

// Sentence classes (kind 3).
enum : int32_t {
    kSentenceExtend = 3,
    kSentenceCR = 6,
    kSentenceLF,
    kSentenceSep,
    kSentenceSp,
    kSentenceLower,
    kSentenceUpper,
    kSentenceOLetter,
    kSentenceNumeric,
    kSentenceATerm,
    kSentenceSContinue,
    kSentenceSTerm,
    kSentenceClose,
    kSentenceOther,
};

constexpr int32_t kMaxClasses = 36;

// Transition flags.
constexpr uint8_t kFlagBoundary = 1;  // boundary before the current character
constexpr uint8_t kFlagTentative = 2; // tentative boundary before it
constexpr uint8_t kFlagCancel = 4;    // drop the tentative boundary

struct Transition {
    uint64_t classes; // set of classes after; 0 = any (tried last)
    uint8_t next;
    uint8_t flags;
};

struct MachineState {
    const Transition* transitions;
    int32_t count;
};

// The rule record of one kind.
struct RuleSet {
    int32_t kind;
    // Pair tables indexed by the class before, a bit per class after (kinds 0 and 2).
    const uint64_t* directBreak;
    const uint64_t* noBreak;
    // Word and sentence machines (kinds 1 and 3); null otherwise.
    const MachineState* states;
    int32_t stateCount;
};

const RuleSet& RulesFor(int32_t kind);

// Class of a code point for the kind, with the options' adjustments.
int32_t CharClass(int32_t kind, uint32_t options, int32_t cp);

// The line-break class without options: two array reads, one for Latin-1
// (the generator puts the first block at the start of the second stage).
inline int32_t LineClass(int32_t cp)
{
    if (static_cast<uint32_t>(cp) < 0x100)
        return ucd::kLineBreakStage2[cp];
    if (static_cast<uint32_t>(cp) > 0x10FFFF)
        return 35; // XX
    return ucd::kLineBreakStage2[ucd::kLineBreakStage1[cp >> 8] + (cp & 0xFF)];
}

// Word and sentence kinds: a break between these classes, by the pair rules,
// is one the state machine also makes whatever came before, so the machine
// may start there.
bool IsSafeStart(int32_t kind, int32_t before, int32_t after);

inline bool HasClass(uint64_t mask, int32_t cls)
{
    return (mask >> cls) & 1;
}

} // namespace break_rules
