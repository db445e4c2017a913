// The element iterator of one string during one comparison or search: reads
// code points from a TUtf16CharStream, decomposes and orders them
// canonically, looks them up (element cache, tailoring, root, implicit
// weights), resolves expansions and contractions, applies variable handling
// and keeps the elements later levels need. Private to the collator.
#pragma once

#include "base/Utf16CharStream.h"
#include "text/Collator.h"
#include "text/Normalization.h"

#include <cstdint>

// A code point after normalization, with where it came from.
struct TCollNormCp {
    int32_t cp;
    int32_t pos;       // code-unit offset of the character it belongs to
    int16_t sub;       // index within the character's decomposition
    uint8_t ccc;       // canonical combining class
    uint8_t charStart; // first code point of its character
};

// An element kept for levels 2 to 4 (and for search).
struct TCollStoredElement {
    uint32_t element; // masked by the strength; 0 weights when ignored there
    uint32_t quaternary;
    int32_t pos;
    int16_t sub;
    uint8_t charStart;
    int32_t cp;
};

class TCollationIterator {
public:
    // Iterates text[start, length). `store` keeps elements for later levels.
    TCollationIterator(TCollatorCore* core, const char16_t* text, int32_t length, int32_t start, bool store);
    ~TCollationIterator();
    TCollationIterator(const TCollationIterator&) = delete;
    TCollationIterator& operator=(const TCollationIterator&) = delete;

    // Next raw element (before variable handling); false at the end or on
    // failure (*status 31 or 1).
    bool NextElement(uint32_t* element, TCollNormCp* source, int32_t* status);

    // Level 1: the next non-zero primary after variable handling, 0 at the
    // end. Keeps the elements of later levels when storing.
    uint32_t NextPrimary(int32_t* status);

    // Levels 2 to 4: replays the kept elements; 0 at the end.
    void BeginLevel(int32_t level);
    uint32_t NextLevelWeight();

    // Level 5: restarts at the start and answers 0x40000000 plus each
    // normalized code point; 0 at the end.
    void BeginIdentical();
    uint32_t NextIdenticalWeight();

    // Search: the next element that counts at the strength (variable
    // handling applied, zero elements skipped) as a kept element.
    bool NextSearchElement(TCollStoredElement* out, int32_t* status);

    // True when the next code point read is at the end of the text.
    int32_t Length() const { return length; }

private:
    bool NextNormalized(TCollNormCp* out);
    bool PeekNormalized(TCollNormCp* out);
    bool FillGroup();
    bool NextDecomposed(TCollNormCp* out);
    bool PeekDecomposed(TCollNormCp* out);
    bool ReadCharacter();
    bool Lookup(int32_t cp, uint32_t* word, bool* fromTailoring);
    // Applies variable handling to one element: *primary is the level-1
    // weight (0 when it has none); false when the element is dropped.
    bool Weigh(uint32_t element, uint32_t* primary, TCollStoredElement* kept);
    bool Keep(const TCollStoredElement& kept, int32_t* status);

    TCollatorCore* core;
    TUtf16CharStream stream;
    int32_t start;
    int32_t length;
    bool store;
    uint32_t mask;
    int32_t variableMode;
    bool upperFirst;
    bool lastVariable = false;

    // Decomposition of the current character.
    static constexpr int32_t kDecompositionMax = kMaxDecompositionLength;
    int32_t decomposition[kDecompositionMax];
    uint8_t decompositionCcc[kDecompositionMax];
    int32_t decompositionCount = 0;
    int32_t decompositionIndex = 0;
    int32_t decompositionPos = 0;
    bool havePeek = false;
    TCollNormCp peeked;

    // Canonically ordered group: a code point and the marks that follow it.
    // Longer runs of marks than this are ordered in pieces, as in the
    // stream-safe text format.
    static constexpr int32_t kGroupMax = 32;
    TCollNormCp group[kGroupMax];
    int32_t groupCount = 0;
    int32_t groupIndex = 0;

    // Rest of the current expansion, or the second implicit element.
    const uint8_t* expansionNext = nullptr;
    int32_t expansionLeft = 0;
    uint32_t pendingElement = 0;
    bool havePending = false;
    TCollNormCp current;

    // Kept elements: inline first, then a heap block that doubles.
    static constexpr int32_t kInlineKept = 16;
    TCollStoredElement inlineKept[kInlineKept];
    TCollStoredElement* kept = inlineKept;
    int32_t keptCount = 0;
    int32_t keptCapacity = kInlineKept;
    int32_t replayIndex = 0;
    int32_t level = 1;
    bool backwards = false;
};
