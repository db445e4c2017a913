// Primary weights of the Latin code units, worked out once per locale and
// variable handling, for a quick first pass over the primary level: most
// comparisons of words are settled there without building element
// sequences. Any unit the table cannot answer for makes the pass give up and
// the full comparison decides. Private to the collator.
//
// The tables are built on first use, once per process (std::call_once), and
// are read-only afterwards, so collators on several threads share them.
#pragma once

#include "CollationInternal.h"
#include "text/Collator.h"

#include <cstdint>

// Units below this are in the table; the combining marks U+0300..U+036F
// have their classes; others are answered only from the tailoring's direct
// table.
constexpr int32_t kCollFastUnits = 0x180;
constexpr char16_t kCollFastMarks = 0x300;
constexpr int32_t kCollFastMarkCount = 0x70;
// Longest run of marks the quick pass orders itself.
constexpr int32_t kCollFastMaxMarkRun = 16;

constexpr uint16_t kCollFastGiveUp = 0xFFFF;
constexpr char16_t kCollFastFirstMark = 0x300;

enum : uint8_t {
    kCollFastBail = 0,  // the full comparison must decide
    kCollFastIgnorable, // no primary weight
    kCollFastSimple,    // primaries p1 (and p2 when not 0)
    kCollFastStarter,   // starts contractions: pairs decide, else p1/p2
};

struct TCollFastPair {
    uint16_t next;   // code point after the starter
    uint16_t p1, p2; // primaries of the pair (0xFFFF: give up)
};

struct TCollFastUnit {
    uint8_t kind;
    uint8_t precomposed; // a decomposition of several code points
    uint8_t joinsMarks;  // precomposed with a contraction inside or a starter
                         // first: a mark after it could change its elements
    uint8_t marksOnly;   // a starter whose pairs all end in a combining mark
    uint16_t firstCp;    // first code point of its decomposition
    uint16_t p1, p2;
    uint16_t pairStart, pairCount;
};

struct TCollFastTable {
    TCollFastUnit units[kCollFastUnits];
    TCollFastPair pairs[256];
    int32_t pairTotal;
    // Combining class of each mark that is ignorable at the primary level and
    // starts no contraction; 0: give up.
    uint8_t markClass[kCollFastMarkCount];
};

// The table for the collator's locale and attributes, or null when there is
// none for them.
const TCollFastTable* CollFastTableFor(const TCollatorCore& core, int32_t localeIndex);

// Direct weight of a unit outside the table, or 0.
inline uint16_t CollFastDirectPrimary(const TCollatorCore& core, char16_t u)
{
    const TCollationData& t = core.tailoring;
    if (t.directOffset == 0 || u < t.directFirst || u >= t.directEnd)
        return 0;
    uint16_t w = CollReadU16(t.block + t.directOffset + 2 * (u - t.directFirst));
    return w == kCollNoDirectWeight ? 0 : w;
}

inline bool CollFastIsMark(char16_t u)
{
    return char16_t(u - kCollFastMarks) < kCollFastMarkCount;
}

// Reads primaries of one string for the quick pass.
struct TCollFastCursor {
    const char16_t* s;
    int32_t i, n;
    uint16_t pending = 0;

    // The mark of the run at s[i..] that canonical order puts first, or 0 to
    // give up.
    char16_t FirstMark(const TCollFastTable& table) const
    {
        uint8_t best = 0xFF;
        char16_t mark = 0;
        for (int32_t j = i; j < n && CollFastIsMark(s[j]); ++j) {
            uint8_t c = table.markClass[s[j] - kCollFastMarks];
            if (c == 0 || j - i >= kCollFastMaxMarkRun)
                return 0;
            if (c < best) {
                best = c;
                mark = s[j];
            }
        }
        return mark;
    }

    // Next primary; 0 at the end; kCollFastGiveUp when the full comparison
    // must decide.
    uint16_t Next(const TCollatorCore& core, const TCollFastTable& table)
    {
        if (pending) {
            uint16_t p = pending;
            pending = 0;
            return p;
        }
        while (i < n) {
            char16_t u = s[i++];
            if (u >= kCollFastUnits) {
                if (CollFastIsMark(u)) {
                    if (table.markClass[u - kCollFastMarks] == 0)
                        return kCollFastGiveUp;
                    continue;
                }
                uint16_t d = CollFastDirectPrimary(core, u);
                return d == 0 ? kCollFastGiveUp : d;
            }
            const TCollFastUnit& unit = table.units[u];
            switch (unit.kind) {
            case kCollFastIgnorable:
                if (unit.joinsMarks && i < n && s[i] >= kCollFastFirstMark)
                    return kCollFastGiveUp;
                continue;
            case kCollFastSimple:
                if (unit.joinsMarks && i < n && s[i] >= kCollFastFirstMark)
                    return kCollFastGiveUp;
                pending = unit.p2;
                return unit.p1;
            case kCollFastStarter: {
                uint16_t p1 = unit.p1, p2 = unit.p2;
                if (i < n) {
                    char16_t v = s[i];
                    char16_t first;
                    bool mark = false;
                    bool precomposed = false;
                    if (v < kCollFastUnits) {
                        if (unit.marksOnly) { // no pair ends in a base letter
                            if (p1 == 0)
                                continue;
                            pending = p2;
                            return p1;
                        }
                        first = table.units[v].firstCp;
                        precomposed = table.units[v].precomposed;
                    } else if (CollFastIsMark(v)) {
                        // Marks after the starter: the first in canonical
                        // order may join it; the others stay ignorable.
                        first = FirstMark(table);
                        if (first == 0)
                            return kCollFastGiveUp;
                        mark = true;
                    } else if (CollFastDirectPrimary(core, v) != 0) {
                        first = v;
                    } else {
                        return kCollFastGiveUp;
                    }
                    for (int32_t k = 0; k < unit.pairCount; ++k) {
                        const TCollFastPair& pair = table.pairs[unit.pairStart + k];
                        if (pair.next != first)
                            continue;
                        if (precomposed || pair.p1 == kCollFastGiveUp)
                            return kCollFastGiveUp;
                        p1 = pair.p1;
                        p2 = pair.p2;
                        if (!mark)
                            ++i;
                        break;
                    }
                }
                if (p1 == 0)
                    continue;
                pending = p2;
                return p1;
            }
            default:
                return kCollFastGiveUp;
            }
        }
        return 0;
    }
};

// The primary level over text[from, ...) of both strings. True when it
// answered: *result is the level-1 result (0 when the primary weights are
// all equal). False when a unit needs the full comparison.
inline bool CollFastPrimaryCompare(const TCollatorCore& core, const TCollFastTable& table, const char16_t* a,
                                   int32_t aLength, const char16_t* b, int32_t bLength, int32_t from, int32_t* result)
{
    TCollFastCursor ca{a, from, aLength};
    TCollFastCursor cb{b, from, bLength};
    for (;;) {
        uint16_t pa = ca.Next(core, table);
        if (pa == kCollFastGiveUp)
            return false;
        uint16_t pb = cb.Next(core, table);
        if (pb == kCollFastGiveUp)
            return false;
        if (pa == pb) {
            if (pa == 0) {
                *result = 0;
                return true;
            }
            continue;
        }
        // The first difference of the primary level is final.
        if (pa == 0)
            *result = -1;
        else if (pb == 0)
            *result = 1;
        else
            *result = pa < pb ? -2 : 2;
        return true;
    }
}

// True when the starter could form a pair with the text at s[at].
inline bool CollFastMayPair(const TCollFastTable& table, const TCollFastUnit& starter, const char16_t* s,
                            int32_t length, int32_t at)
{
    if (at >= length)
        return false;
    char16_t v = s[at];
    if (v >= kCollFastFirstMark)
        return true;
    char16_t first = v < kCollFastUnits ? table.units[v].firstCp : v;
    for (int32_t k = 0; k < starter.pairCount; ++k)
        if (table.pairs[starter.pairStart + k].next == first)
            return true;
    return false;
}

// Where the quick pass may start given that the texts agree on [0, i): not
// behind a unit that could join the one after it (a starter that may pair
// with it; a precomposed unit that a following mark could change).
inline int32_t CollFastStart(const TCollatorCore& core, const TCollFastTable& table, const char16_t* a, int32_t aLength,
                             const char16_t* b, int32_t bLength, int32_t i)
{
    int32_t at = i;
    while (at > 0) {
        char16_t prev = a[at - 1];
        if (prev < kCollFastUnits) {
            const TCollFastUnit& unit = table.units[prev];
            if (unit.kind == kCollFastStarter) {
                if (!CollFastMayPair(table, unit, a, aLength, at) && !CollFastMayPair(table, unit, b, bLength, at))
                    break;
            } else if (unit.joinsMarks) {
                bool markAfter =
                    (at < aLength && a[at] >= kCollFastFirstMark) || (at < bLength && b[at] >= kCollFastFirstMark);
                if (!markAfter)
                    break;
            } else {
                break;
            }
        } else if (!CollFastIsMark(prev) && CollFastDirectPrimary(core, prev) != 0 && !CollIsStarter(core, prev)) {
            break;
        }
        --at;
    }
    return at;
}
