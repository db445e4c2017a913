// Break iterators over UTF-16 text: user-perceived characters, words,
// line-break opportunities and sentences, with the built-in Unicode 5.2
// rules (UAX #14 for lines, UAX #29 for the others). The font engine's text
// layout wraps lines with the line kind. Boundaries are code-unit offsets
// from the start of the text, never inside a surrogate pair; kBreakDone
// means there is none.
#pragma once

#include "base/Memory.h"
#include "base/Utf16CharStream.h"

#include <cstdint>

// Kinds.
enum : int32_t {
    kBreakCharacter = 0,
    kBreakWord = 1,
    kBreakLine = 2,
    kBreakSentence = 3,
};

constexpr int32_t kBreakDone = 0x7FFFFFFF;

// Option bits (iterators opened by BreakIteratorOpen have none).
enum : uint32_t {
    kBreakOptionThaiClusters = 0x01,        // characters: keep Thai/Lao Prepend and SpacingMark
    kBreakOptionHyphenatedWords = 0x01,     // words: hyphens join words
    kBreakOptionFullStopOther = 0x02,       // words: U+002E is Other
    kBreakOptionNoBreakSpaceIsSpace = 0x01, // lines: U+00A0 is SP
    kBreakOptionIdeographsAsLetters = 0x02, // lines: ID and NS count as AL
};

namespace break_rules {
struct RuleSet;
}

// The analysis of the line or character pairs around a position: the
// non-space character before the space run, the run, the character after.
// All positions in units; -1 when not valid.
struct TBreakAnalysis {
    int32_t spaceStart = -1;
    int32_t spaceEnd = -1;
    int16_t classBefore = 0;
    int16_t classAfter = 0;
    int32_t beforeStart = -1;
    int32_t afterEnd = -1;
    uint8_t attach = 0;
};

// The state of the word and sentence machines at a position: which
// boundaries the run from a safe start has found so far.
struct TBreakMachineCache;

class TBreakIterator : public TLibraryObject {
public:
    virtual ~TBreakIterator();
    TBreakIterator(const TBreakIterator&) = delete;
    TBreakIterator& operator=(const TBreakIterator&) = delete;

    // 0; the stream moves to the start.
    virtual int32_t First();
    // The text length; the stream moves to the end.
    virtual int32_t Last();
    // n single steps forward (backward); kBreakDone for n < 1 or as soon as
    // a step finds no boundary. The stream ends on the boundary returned.
    virtual int32_t Next(int32_t n);
    virtual int32_t Previous(int32_t n);
    virtual int32_t Current();
    // Seek to offset (kept when out of range), then one step back or forward.
    virtual int32_t Preceding(int32_t offset);
    virtual int32_t Following(int32_t offset);
    // Status 0, or 20 for an offset outside the text.
    virtual int32_t Seek(int32_t offset);
    // The iterator now walks the new text (negative length: up to the
    // terminating 0); every cache is dropped.
    virtual void SetText(const char16_t* text, int32_t length);

private:
    friend TBreakIterator* BreakIteratorOpen(int32_t* status, int32_t kind, const char16_t* text, int32_t length);
    TBreakIterator(int32_t kind, TUtf16CharStream* stream);

    int32_t Step(bool forward);
    int32_t Steps(int32_t n, bool forward);
    int32_t CachedClass(int32_t cp);
    int32_t LineUnitClass(int32_t cp) const;
    int32_t CodePointAt(int32_t pos, int32_t* next) const;
    int32_t CodePointBefore(int32_t pos, int32_t* start) const;
    int32_t ClassBefore(int32_t pos, bool markFollows, int32_t* start);
    int32_t ClassAfter(int32_t pos, int32_t* end);
    void ReadSpacesForward(int32_t from);
    void ReadSpacesBackward(int32_t from, bool markFollows);
    void Analyse(int32_t p);
    bool MoveForward();
    bool MoveBackward();
    bool IsCandidate() const;
    int32_t PairStep(int32_t p, bool forward);
    int32_t GraphemeStep(int32_t p, bool forward);
    int32_t MachineStep(int32_t p, bool forward);
    int32_t FindSafeStart(int32_t p);
    void Invalidate();

    int32_t kind;
    TUtf16CharStream* stream;
    // The stream's text, read directly on the hot paths.
    const char16_t* text = nullptr;
    int32_t length = 0;
    const break_rules::RuleSet* rules;
    uint32_t options = 0;
    TBreakAnalysis analysis;
    TBreakMachineCache* machine = nullptr;
    int32_t lastCodePoint = -1;
    int32_t lastClass = 0;
    // The character last looked at ahead of a line unit: where it begins, its
    // class and where it ends.
    int32_t peekPos = -1;
    int32_t peekClass = 0;
    int32_t peekEnd = 0;
};

// Opens an iterator of the kind over text (negative length: zero-terminated).
// Null with *status = 1 when memory runs out, 2 for a bad kind.
TBreakIterator* BreakIteratorOpen(int32_t* status, int32_t kind, const char16_t* text, int32_t length);
