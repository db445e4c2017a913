// Rule records of the break kinds and the class look-ups over the generated
// Unicode 5.2 class tables.
#include "BreakRules.h"

#include "UnicodeInternal.h"
#include "data/BreakTables.h"
#include "text/BreakIterator.h"
#include "text/Unicode.h"

#include <initializer_list>

namespace break_rules {

namespace {

// Sets bit c for each listed class, so Mask({1, 3}) gives 2 + 8 = 10. Class numbers must stay
// below 64 to fit the word. An empty list gives 0, which AdvanceMachine reads as "matches
// anything" when it stands in a transition.
constexpr uint64_t Mask(std::initializer_list<int32_t> classes)
{
    uint64_t m = 0;
    for (int32_t c : classes)
        m |= uint64_t{1} << c;
    return m;
}

// Both ends are included: Range(2, 4) gives 4 + 8 + 16 = 28. The result depends on the numeric
// order of the class constants, so renumbering them changes which classes a range covers.
constexpr uint64_t Range(int32_t first, int32_t last)
{
    uint64_t m = 0;
    for (int32_t c = first; c <= last; c++)
        m |= uint64_t{1} << c;
    return m;
}

// ------------------------------------------------------------------ lines

constexpr uint64_t kLineAll = Range(kLineSA, kLineXX);
// Classes that hold on to what precedes them even across spaces: IsCandidate tests the prohibited
// set before it looks at whether spaces were skipped.
constexpr uint64_t kProhibitedCommon = Mask({kLineWJ, kLineZW, kLineCL, kLineCP, kLineEX, kLineIS, kLineSY});
// Classes before which a break needs no space. BA, HY, NS, QU and GL are left out, so in most rows
// they land in the third case: AL followed by HY stays together, but AL, space, HY may break
// behind the space.
constexpr uint64_t kDirectFull = Mask({kLineSA, kLineID, kLineB2, kLineBB, kLineCB, kLineIN, kLineOP, kLineNU, kLinePO,
                                       kLinePR, kLineAL, kLineH2, kLineH3, kLineJL, kLineJV, kLineJT, kLineXX});

// One row for the class before the position; the bits in both sets are classes after it. If a
// class is in both sets, prohibited wins because IsCandidate tests it first. The B2 row relies on
// this: B2 is in its direct set through kDirectFull, yet B2 B2 does not break.
struct LineRow {
    int32_t cls;
    uint64_t prohibited;
    uint64_t direct;
};

// The UAX #14 pair table: prohibited pairs never break, direct pairs break
// right between the two, all others only when spaces lie between.
constexpr LineRow kLineRows[] = {
    {kLineSA, kProhibitedCommon, kDirectFull},
    {kLineCM, kProhibitedCommon, kDirectFull},
    {kLineID, kProhibitedCommon, kDirectFull & ~Mask({kLineIN, kLinePO})},
    {kLineBK, 0, kLineAll},
    {kLineCR, 0, kLineAll & ~Mask({kLineLF})},
    {kLineLF, 0, kLineAll},
    {kLineWJ, kProhibitedCommon, 0},
    {kLineZW, Mask({kLineZW}), kLineAll & ~Mask({kLineZW})},
    {kLineGL, kProhibitedCommon, 0},
    {kLineB2, kProhibitedCommon | Mask({kLineB2}), kDirectFull},
    {kLineBA, kProhibitedCommon, kDirectFull | Mask({kLineGL})},
    {kLineBB, kProhibitedCommon, 0},
    {kLineHY, kProhibitedCommon, (kDirectFull | Mask({kLineGL})) & ~Mask({kLineNU})},
    {kLineCB, 0, kDirectFull},
    {kLineCL, kProhibitedCommon | Mask({kLineNS}), kDirectFull & ~Mask({kLinePO, kLinePR})},
    {kLineCP, kProhibitedCommon | Mask({kLineNS}), kDirectFull & ~Mask({kLineNU, kLinePO, kLinePR, kLineAL})},
    {kLineEX, kProhibitedCommon, 0},
    {kLineIN, kProhibitedCommon, kDirectFull & ~Mask({kLineIN})},
    {kLineNS, kProhibitedCommon, kDirectFull},
    {kLineOP, kLineAll & ~Mask({kLineCM}), 0},
    {kLineQU, kProhibitedCommon | Mask({kLineOP}), 0},
    {kLineIS, kProhibitedCommon, kDirectFull & ~Mask({kLineNU, kLineAL})},
    {kLineNU, kProhibitedCommon, Mask({kLineID, kLineB2, kLineBB, kLineH2, kLineH3, kLineJL, kLineJV, kLineJT})},
    {kLinePO, kProhibitedCommon, kDirectFull & ~Mask({kLineOP, kLineNU, kLineAL})},
    {kLinePR, kProhibitedCommon, Mask({kLineB2, kLineBB, kLineIN, kLinePO, kLinePR})},
    {kLineSY, kProhibitedCommon, kDirectFull & ~Mask({kLineNU})},
    {kLineAL, kProhibitedCommon, kDirectFull & ~Mask({kLineIN, kLineOP, kLineNU, kLineAL})},
    {kLineH2, kProhibitedCommon, kDirectFull & ~Mask({kLineIN, kLinePO, kLineJV, kLineJT})},
    {kLineH3, kProhibitedCommon, kDirectFull & ~Mask({kLineIN, kLinePO, kLineJT})},
    {kLineJL, kProhibitedCommon, kDirectFull & ~Mask({kLineIN, kLinePO, kLineH2, kLineH3, kLineJL, kLineJV})},
    {kLineJV, kProhibitedCommon, kDirectFull & ~Mask({kLineIN, kLinePO, kLineJV, kLineJT})},
    {kLineJT, kProhibitedCommon, kDirectFull & ~Mask({kLineIN, kLinePO, kLineJT})},
    {kLineXX, kProhibitedCommon, kDirectFull},
};

// Both arrays are indexed by the class before the position and hold masks of classes after it.
struct PairTables {
    uint64_t direct[kMaxClasses];
    uint64_t none[kMaxClasses];
};

constexpr PairTables MakeLineTables()
{
    // The zeroed start matters: a class without a row keeps two empty masks, which means a break
    // after it needs spaces in between.
    PairTables t{};
    // sot: no break after it (the end of the text is always a boundary).
    t.none[kClassSot] = ~uint64_t{0};
    // Rows are stored by their cls field, so their order in kLineRows is free, but a second row
    // for the same class would silently replace the first.
    for (const LineRow& r : kLineRows) {
        t.direct[r.cls] = r.direct;
        t.none[r.cls] = r.prohibited;
    }
    return t;
}

constexpr PairTables kLineTables = MakeLineTables();

// ------------------------------------------------------- grapheme clusters

constexpr PairTables MakeGraphemeTables()
{
    PairTables t{};
    const uint64_t all = Range(kGraphemeCR, kGraphemeAny);
    const uint64_t extend = Mask({kGraphemeExtend, kGraphemeSpacingMark});
    t.none[kClassSot] = ~uint64_t{0};
    // This default has to run before the lines below, which overwrite single rows. A class not
    // named there joins a following Extend or SpacingMark and breaks before everything else.
    for (int32_t c = kGraphemeCR; c <= kGraphemeAny; c++)
        t.none[c] = extend;
    // CR joins LF and nothing else, not even a mark, so CR LF is one cluster while LF CR is two.
    t.none[kGraphemeCR] = Mask({kGraphemeLF});
    t.none[kGraphemeLF] = 0;
    t.none[kGraphemeControl] = 0;
    t.none[kGraphemePrepend] = all & ~Mask({kGraphemeCR, kGraphemeLF, kGraphemeControl});
    // The Hangul rows let a syllable grow in the order L, V, T. L V T is one cluster because V is
    // in the row of L and T in the row of V; LVT followed by V breaks, since the LVT row takes
    // just T and marks.
    t.none[kGraphemeL] = extend | Mask({kGraphemeL, kGraphemeV, kGraphemeLV, kGraphemeLVT});
    t.none[kGraphemeV] = extend | Mask({kGraphemeV, kGraphemeT});
    t.none[kGraphemeLV] = extend | Mask({kGraphemeV, kGraphemeT});
    t.none[kGraphemeT] = extend | Mask({kGraphemeT});
    t.none[kGraphemeLVT] = extend | Mask({kGraphemeT});
    // Spaces play no part in clusters, so there is no third case: what does not join breaks
    // directly. This must follow the last change to none.
    for (int32_t c = 0; c < kMaxClasses; c++)
        t.direct[c] = ~t.none[c];
    return t;
}

constexpr PairTables kGraphemeTables = MakeGraphemeTables();

// ------------------------------------------------------------------ words

constexpr uint8_t B = kFlagBoundary;
// Marks a boundary before the current character that later text must confirm. AdvanceMachine holds
// one such position at a time and commits it when a later transition carries B or T; the end of
// the text commits it too.
constexpr uint8_t T = kFlagTentative;
// Drops the held position, joining the text on both sides of it.
constexpr uint8_t C = kFlagCancel;
constexpr uint64_t kAny = 0;

// The first matching transition is taken, so kAny has to come last in each list. Here every
// transition carries B, so a character read in state 0 has a boundary before it; one without a
// state of its own stays in 0 and stands alone.
constexpr Transition kWord0[] = {
    {Mask({kWordKatakana}), 1, B},     {Mask({kWordALetter}), 2, B}, {Mask({kWordNumeric}), 3, B},
    {Mask({kWordExtendNumLet}), 6, B}, {Mask({kWordCR}), 7, B},      {kAny, 0, B},
};
// Going back to state 0 from another state makes AdvanceMachine read the same character again in
// state 0. Both readings report the same boundary, and its add step discards the second.
constexpr Transition kWord1[] = {
    {Mask({kWordExtend, kWordKatakana}), 1, 0},
    {Mask({kWordExtendNumLet}), 6, 0},
    {kAny, 0, B},
};
// A mid character may or may not belong to the word, so the boundary before it is tentative until
// state 4 sees what follows.
constexpr Transition kWord2[] = {
    {Mask({kWordExtend, kWordALetter}), 2, 0},
    {Mask({kWordExtendNumLet}), 6, 0},
    {Mask({kWordMidLetter, kWordMidNumLet}), 4, T},
    {Mask({kWordNumeric}), 3, 0},
    {kAny, 0, B},
};
constexpr Transition kWord3[] = {
    {Mask({kWordExtend, kWordNumeric}), 3, 0},
    {Mask({kWordExtendNumLet}), 6, 0},
    {Mask({kWordMidNum, kWordMidNumLet}), 5, T},
    {Mask({kWordALetter}), 2, 0},
    {kAny, 0, B},
};
// For letter, MidLetter, letter at 0, 1, 2, the tentative boundary at 1 is cancelled and the word
// goes on. If the character at 2 is of class Other instead, B commits 1 and then adds 2, so the
// MidLetter stands alone. Marks keep the question open.
constexpr Transition kWord4[] = {
    {Mask({kWordALetter}), 2, C},
    {Mask({kWordExtend}), 4, 0},
    {kAny, 0, B},
};
// The numeric counterpart of state 4: a digit joins across the mid character, while a letter does
// not, so both 1 and 2 become boundaries.
constexpr Transition kWord5[] = {
    {Mask({kWordNumeric}), 3, C},
    {Mask({kWordExtend}), 5, 0},
    {kAny, 0, B},
};
constexpr Transition kWord6[] = {
    {Mask({kWordExtend, kWordExtendNumLet}), 6, 0},
    {Mask({kWordALetter}), 2, C},
    {Mask({kWordNumeric}), 3, C},
    {kAny, 0, B},
};
// LF needs a state of its own to be consumed. A transition to state 0 would read it again there
// and put a boundary between CR and LF.
constexpr Transition kWord7[] = {{Mask({kWordLF}), 8, 0}, {kAny, 0, B}};
constexpr Transition kWord8[] = {{kAny, 0, B}};

// Takes the count from the array itself, so adding a transition needs no second edit. The lists
// must not be empty, because AdvanceMachine falls back to the last entry.
#define STATE(t)                                                                                                       \
    {                                                                                                                  \
        t, static_cast<int32_t>(sizeof(t) / sizeof(t[0]))                                                              \
    }
// The position in this array is the state number used by the transitions, so states can't be
// reordered without renumbering their targets.
constexpr MachineState kWordStates[] = {
    STATE(kWord0), STATE(kWord1), STATE(kWord2), STATE(kWord3), STATE(kWord4),
    STATE(kWord5), STATE(kWord6), STATE(kWord7), STATE(kWord8),
};

// -------------------------------------------------------------- sentences

constexpr uint64_t kSpRun = Mask({kSentenceSp, kSentenceNumeric, kSentenceSContinue, kSentenceClose, kSentenceOther});
constexpr uint64_t kTerms = Mask({kSentenceATerm, kSentenceSTerm});
// CR is kept apart because a LF may still follow it and belong to the same paragraph end.
constexpr uint64_t kParagraphEnd = Mask({kSentenceLF, kSentenceSep});
constexpr uint64_t kCR = Mask({kSentenceCR});
// A carriage return waits in state 13 for a line feed; a line feed or
// separator ends the sentence (state 11), wherever it stands.
constexpr uint8_t kAfterCR = 13;
constexpr uint8_t kParagraphState = 11;

// No flags here: within a sentence, characters pass without a boundary until a terminator or
// paragraph end moves the machine on.
constexpr Transition kSentence0[] = {
    {kCR, kAfterCR, 0},
    {kParagraphEnd, kParagraphState, 0},
    {Mask({kSentenceATerm}), 1, 0},
    {Mask({kSentenceSTerm}), 7, 0},
    {Mask({kSentenceUpper}), 12, 0},
    {kAny, 0, 0},
};
// Close and Sp must precede kSpRun, which contains both. A further terminator goes to 4, which
// AdvanceMachine turns into state 0 with a second reading, so it starts its own wait. An Upper
// directly behind the ATerm does not break, which keeps "U.S" together.
constexpr Transition kSentence1[] = {
    {Mask({kSentenceClose}), 2, 0},
    {Mask({kSentenceSp}), 3, 0},
    {kSpRun, 5, 0},
    {kTerms, 4, 0},
    {kCR, kAfterCR, 0},
    {kParagraphEnd, kParagraphState, 0},
    {Mask({kSentenceLower}), 6, 0},
    {Mask({kSentenceUpper}), 12, 0},
    {kAny, 0, B},
};
constexpr Transition kSentence2[] = {
    {Mask({kSentenceClose}), 2, 0},
    {Mask({kSentenceSp}), 3, 0},
    {kSpRun, 5, 0},
    {kTerms, 4, 0},
    {kCR, kAfterCR, 0},
    {kParagraphEnd, kParagraphState, 0},
    {Mask({kSentenceLower}), 6, 0},
    {kAny, 0, B},
};
// Unlike states 1 and 2, a Close after the spaces falls under kSpRun and leads to state 5.
constexpr Transition kSentence3[] = {
    {Mask({kSentenceSp}), 3, 0},
    {kSpRun, 5, 0},
    {kTerms, 4, 0},
    {kCR, kAfterCR, 0},
    {kParagraphEnd, kParagraphState, 0},
    {Mask({kSentenceLower}), 6, 0},
    {kAny, 0, B},
};
// A placeholder that keeps the later states at their numbers. The machine is never left in state
// 4, since AdvanceMachine replaces it with 0.
constexpr Transition kSentence4[] = {{kAny, 0, 0}};
// Still waiting to see whether the sentence goes on. In "a. 1 b" the states after the full stop
// are 3, 5, 5, and then the Lower leads to 6 without a boundary.
constexpr Transition kSentence5[] = {
    {Mask({kSentenceLower}), 6, 0},
    {kSpRun, 5, 0},
    {kAny, 0, B},
};
// Reached when a Lower shows that the ATerm did not end the sentence. The next character is read
// again in state 0, and no boundary is reported.
constexpr Transition kSentence6[] = {{kAny, 0, 0}};
constexpr Transition kSentence7[] = {
    {Mask({kSentenceClose}), 8, 0},
    {Mask({kSentenceSp}), 9, 0},
    {kCR, kAfterCR, 0},
    {kParagraphEnd, kParagraphState, 0},
    {kAny, 0, B},
};
constexpr Transition kSentence8[] = {
    {Mask({kSentenceClose}), 8, 0},
    {Mask({kSentenceSp}), 9, 0},
    {kCR, kAfterCR, 0},
    {kParagraphEnd, kParagraphState, 0},
    {kAny, 0, B},
};
// The boundary falls behind the spaces, so they stay with the sentence they follow: "a? b" breaks
// at 3. There is no case for Lower, because after an STerm a small letter starts a sentence too.
constexpr Transition kSentence9[] = {
    {Mask({kSentenceSp}), 9, 0},
    {Mask({kSentenceATerm, kSentenceSContinue, kSentenceSTerm}), 10, 0},
    {kCR, kAfterCR, 0},
    {kParagraphEnd, kParagraphState, 0},
    {kAny, 0, B},
};
constexpr Transition kSentence10[] = {{kAny, 0, B}};
// Puts the boundary behind the paragraph end, then reads the character again in state 0. Two line
// feeds in a row therefore give a boundary between them.
constexpr Transition kSentence11[] = {{kAny, 0, B}};
constexpr Transition kSentence12[] = {{Mask({kSentenceATerm}), 1, 0}, {kAny, 0, 0}};
constexpr Transition kSentence13[] = {{Mask({kSentenceLF}), kParagraphState, 0}, {kAny, 0, B}};

constexpr MachineState kSentenceStates[] = {
    STATE(kSentence0),  STATE(kSentence1),  STATE(kSentence2),  STATE(kSentence3),  STATE(kSentence4),
    STATE(kSentence5),  STATE(kSentence6),  STATE(kSentence7),  STATE(kSentence8),  STATE(kSentence9),
    STATE(kSentence10), STATE(kSentence11), STATE(kSentence12), STATE(kSentence13),
};
#undef STATE

// Word pairs that do not break (the machine may join them); every other
// pair breaks. Extend and sot break before nothing.
constexpr uint64_t WordNoBreak(int32_t before)
{
    // Used to find places where a run may start. A pair listed here although the machine breaks it
    // merely lengthens the walk back; a pair missing although the machine joins it would start a
    // run inside a word.
    switch (before) {
    case kClassSot:
    case kWordExtend:
        return ~uint64_t{0};
    case kWordCR:
        return Mask({kWordLF});
    case kWordSA:
        return Mask({kWordSA, kWordMidLetter, kWordMidNumLet});
    case kWordKatakana:
        return Mask({kWordKatakana, kWordExtendNumLet});
    case kWordALetter:
        return Mask({kWordALetter, kWordMidLetter, kWordMidNumLet, kWordNumeric, kWordExtendNumLet});
    case kWordMidLetter:
        return Mask({kWordALetter});
    case kWordMidNum:
        return Mask({kWordNumeric});
    case kWordMidNumLet:
        return Mask({kWordALetter, kWordNumeric});
    case kWordNumeric:
        return Mask({kWordALetter, kWordMidNum, kWordMidNumLet, kWordNumeric, kWordExtendNumLet});
    case kWordExtendNumLet:
        return Mask({kWordKatakana, kWordALetter, kWordNumeric, kWordExtendNumLet});
    default:
        return 0;
    }
}

// Indexed by kind, so the order must match the kind constants. Pair kinds have no states and
// machine kinds have no pair tables, which TBreakIterator::Step respects by its choice of step
// method. The counts 9 and 14 are written by hand and must follow the state arrays.
constexpr RuleSet kRules[4] = {
    {kBreakCharacter, kGraphemeTables.direct, kGraphemeTables.none, nullptr, 0},
    {kBreakWord, nullptr, nullptr, kWordStates, 9},
    {kBreakLine, kLineTables.direct, kLineTables.none, nullptr, 0},
    {kBreakSentence, nullptr, nullptr, kSentenceStates, 14},
};

// An index equal to count means that no range was found, hence the test before reading the entry.
int32_t RangeClass(const ucd::BreakClassRange* ranges, int32_t count, int32_t fallback, int32_t cp)
{
    int32_t i = unicode_internal::FindByLimit(ranges, count, static_cast<uint32_t>(cp));
    return i < count ? ranges[i].cls : fallback;
}

int32_t SentenceClass(int32_t cp)
{
    // This test precedes both look-ups, so a code point above the bound is Other whatever its
    // category. Moving the bound changes results, not just speed.
    if (cp > 0x110C1)
        return kSentenceOther;
    int32_t i =
        unicode_internal::FindExact(ucd::kSentenceClasses, ucd::kSentenceClassesCount, static_cast<uint32_t>(cp),
                                    [](const ucd::SentenceClassEntry& e) { return e.codePoint; });
    // Entries for single code points take precedence over the general category, which decides the
    // rest.
    if (i >= 0)
        return static_cast<int32_t>(ucd::kSentenceClasses[i].cls);
    switch (UnicodeCharCategoryMask(cp)) {
    case 1 << kCategoryMn:
    case 1 << kCategoryMc:
    case 1 << kCategoryMe:
    case 1 << kCategoryCf:
        return kSentenceExtend;
    case 1 << kCategoryLl:
        return kSentenceLower;
    case 1 << kCategoryLu:
    case 1 << kCategoryLt:
        return kSentenceUpper;
    case 1 << kCategoryLm:
    case 1 << kCategoryLo:
    case 1 << kCategoryNl:
        return kSentenceOLetter;
    case 1 << kCategoryNd:
        return kSentenceNumeric;
    case 1 << kCategoryPe:
    case 1 << kCategoryPi:
    case 1 << kCategoryPf:
    case 1 << kCategoryPo:
        return kSentenceClose;
    default:
        return kSentenceOther;
    }
}

} // namespace

// No range check: BreakIteratorOpen rejects other kinds before an iterator is built. The record is
// static, so the iterator can keep its address.
const RuleSet& RulesFor(int32_t kind)
{
    return kRules[kind];
}

// The result depends on the options as well, but CachedClass compares just the code point. After a
// change of options the remembered class must be dropped, as Invalidate does.
int32_t CharClass(int32_t kind, uint32_t options, int32_t cp)
{
    switch (kind) {
    case kBreakCharacter: {
        int32_t cls = RangeClass(ucd::kGraphemeClassRanges, ucd::kGraphemeClassRangesCount, kGraphemeAny, cp);
        // Without the option, Thai and Lao vowels that would join a neighbour become Any and stand
        // as clusters of their own. U+0E33 and U+0EB3 are the exceptions: as Extend they stay with
        // the character before.
        if (!(options & kBreakOptionThaiClusters) && cp >= 0x0E30 && cp <= 0x0EC4 &&
            (cls == kGraphemePrepend || cls == kGraphemeSpacingMark)) {
            cls = (cp == 0x0E33 || cp == 0x0EB3) ? kGraphemeExtend : kGraphemeAny;
        }
        return cls;
    }
    case kBreakWord: {
        // Makes "a-b" one word, since state 2 accepts a MidLetter between letters. "1-2" still
        // breaks around the hyphen because state 3 does not.
        if ((options & kBreakOptionHyphenatedWords) &&
            (cp == 0x002D || cp == 0x2010 || cp == 0x2011 || cp == 0x058A || cp == 0x30A0)) {
            return kWordMidLetter;
        }
        // As Other, the full stop no longer joins: "3.5" gets boundaries at 1 and 2.
        if ((options & kBreakOptionFullStopOther) && cp == 0x002E)
            return kWordOther;
        return RangeClass(ucd::kWordClassRanges, ucd::kWordClassRangesCount, kWordOther, cp);
    }
    // With options 0 this case must return LineClass(cp) unchanged, because LineUnitClass then
    // calls LineClass directly and skips it.
    case kBreakLine: {
        if ((options & kBreakOptionNoBreakSpaceIsSpace) && cp == 0x00A0)
            return kLineSP;
        int32_t cls = LineClass(cp);
        // Two ID characters may break directly, but AL AL needs a space between, so this keeps
        // ideographic runs whole.
        if ((options & kBreakOptionIdeographsAsLetters) && (cls == kLineID || cls == kLineNS)) {
            cls = kLineAL;
        }
        return cls;
    }
    default:
        return SentenceClass(cp);
    }
}

// FindSafeStart restarts the machine in state 0 at the accepted position, and MachineStep may
// return that position as a boundary. It must therefore be a real boundary that needs no earlier
// context.
bool IsSafeStart(int32_t kind, int32_t before, int32_t after)
{
    if (kind == kBreakWord) {
        // The machine joins a mark to whatever precedes it.
        if (after == kWordExtend)
            return false;
        return !HasClass(WordNoBreak(before), after);
    }
    // Sentences restart just behind a paragraph end, so in a long paragraph the search goes back
    // to its beginning. Between CR and LF there is no boundary, so that position is refused.
    if (before == kSentenceCR)
        return after != kSentenceLF;
    return before == kSentenceLF || before == kSentenceSep;
}

} // namespace break_rules
