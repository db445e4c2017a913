// The composing shaper: a base with its combining marks, composed to one
// letter where a composition exists, with the base-and-mark form as the
// alternative for fonts without the composed letter.
#include "RuleShapers.h"
#include "data/ShapingTables.h"

#include "text/Normalization.h"

namespace {

// Turns the text at the cursor into one cluster of glyphs. ShapeCluster picks a branch by the
// range of the first character, fills the result, moves the cursor past what it used and returns
// 1; for other characters it returns 0 and leaves cursor and result alone. A base with a single
// mark goes through Compose, and where that finds nothing the marks stay separate glyphs, placed
// by the anchors of kMarkAnchors. SetMarkAlternative and SetLetterAlternative add the
// base-and-mark form of a composed letter.
constexpr int32_t kMaxMarks = kClusterMaxGlyphs - 1;
constexpr int32_t kMarksFirst = 0x0300;
constexpr int32_t kMarksLast = 0x036F;
constexpr int32_t kLowerCaseOffset = 0x20;
// Pair n of the composition table stands for the letter kCompositionFirst + n, and its lower-case
// form lies 0x20 higher.
constexpr int32_t kLowerCompositionFirst = kCompositionFirst + kLowerCaseOffset;
constexpr int32_t kLowerCompositionLast = 0x00FD;
constexpr int32_t kDecomposedLettersFirst = 0x00FE;
constexpr int32_t kDecomposedLettersLast = 0x017E;
constexpr int32_t kCanonicalBasesLast = 0x007A;
constexpr int32_t kDotlessI = 0x0131;
constexpr int32_t kIOgonek = 0x012F;
constexpr char16_t kHyphen = 0x2010;
constexpr char16_t kNonBreakingHyphen = 0x2011;
constexpr char16_t kHyphenMinus = 0x002D;
constexpr char16_t kVoicedMark = 0x3099;
constexpr char16_t kSemiVoicedMark = 0x309A;

// Both ends belong to the range, so a single mark has `first` equal to `last`.
struct TAnchorRange {
    uint16_t first;
    uint16_t last;
    uint32_t anchor;
};

// Every mark of U+0300..U+036F, in order.
constexpr TAnchorRange kMarkAnchors[] = {
    {0x0300, 0x0309, kAnchorAboveGapCentre}, {0x030A, 0x030A, kAnchorAboveCentre},
    {0x030B, 0x0314, kAnchorAboveGapCentre}, {0x0315, 0x0315, kAnchorAboveGapRight},
    {0x0316, 0x0319, kAnchorBelowGapCentre}, {0x031A, 0x031A, kAnchorAboveGapCentre},
    {0x031B, 0x031B, kAnchorAboveRight},     {0x031C, 0x0320, kAnchorBelowGapCentre},
    {0x0321, 0x0322, kAnchorBelowRight},     {0x0323, 0x0326, kAnchorBelowGapCentre},
    {0x0327, 0x0328, kAnchorBelowCentre},    {0x0329, 0x0331, kAnchorBelowGapCentre},
    {0x0332, 0x0332, kAnchorReferenceSpare}, {0x0333, 0x0333, kAnchorBelowGapCentre},
    {0x0334, 0x0338, kAnchorCentred},        {0x0339, 0x033C, kAnchorBelowGapCentre},
    {0x033D, 0x033F, kAnchorAboveGapCentre}, {0x0340, 0x0340, kAnchorAboveGapLeft},
    {0x0341, 0x0341, kAnchorAboveGapRight},  {0x0342, 0x0344, kAnchorAboveGapCentre},
    {0x0345, 0x0345, kAnchorBelowGapCentre}, {0x0346, 0x0346, kAnchorAboveGapCentre},
    {0x0347, 0x0349, kAnchorBelowGapCentre}, {0x034A, 0x034C, kAnchorAboveGapCentre},
    {0x034D, 0x034E, kAnchorBelowGapCentre}, {0x034F, 0x034F, kAnchorCentred},
    {0x0350, 0x0352, kAnchorAboveGapCentre}, {0x0353, 0x0356, kAnchorBelowGapCentre},
    {0x0357, 0x0357, kAnchorAboveGapCentre}, {0x0358, 0x0358, kAnchorAboveGapRight},
    {0x0359, 0x035A, kAnchorBelowGapCentre}, {0x035B, 0x035B, kAnchorAboveGapCentre},
    {0x035C, 0x035C, kAnchorBelowGapRight},  {0x035D, 0x035E, kAnchorAboveGapRight},
    {0x035F, 0x035F, kAnchorBelowGapRight},  {0x0360, 0x0361, kAnchorAboveGapRight},
    {0x0362, 0x0362, kAnchorBelowGapRight},  {0x0363, 0x036F, kAnchorAboveGapCentre},
};

bool IsCombiningMark(int32_t c)
{
    return c >= kMarksFirst && c <= kMarksLast;
}

// The composed letter of base + mark, or 0.
int32_t Compose(int32_t base, int32_t mark)
{
    // The index of a pair is also the offset of its letter. If pair n has base 'E' (0x45), a base
    // of 'e' (0x65) matches through the 0x20 step and gives kLowerCompositionFirst + n.
    for (int32_t n = 0; n < kCompositionPairCount; ++n) {
        const TCompositionPair& pair = kCompositionPairs[n];
        // Slots with base 0 only keep the index in step with the letters. Without this check a
        // space, 0x20, could match one as 0 + 0x20.
        if (pair.base == 0 || pair.mark != mark)
            continue;
        if (base == pair.base)
            return kCompositionFirst + n;
        if (base == pair.base + kLowerCaseOffset)
            return kLowerCompositionFirst + n;
    }
    // Only bases up to 'z' go on to the general composition, so an accented letter with a further
    // mark is not composed again here.
    if (base > kCanonicalBasesLast)
        return 0;
    const int32_t codes[2] = {base, mark};
    int32_t composite = 0;
    int32_t consumed = 0;
    // The answer counts only if both codes were used up and became a single one.
    return UnicodeCompose(&composite, codes, 2, &consumed) == 1 && consumed == 2 ? composite : 0;
}

// The base-and-mark form of `composite`. A dotted i under a mark above
// would show two dots: the alternative draws it dotless, except under the
// ogonek, which sits below.
void SetMarkAlternative(TClusterResult* result, int32_t base, int32_t mark, int32_t composite)
{
    result->alternativeCount = 2;
    result->alternative[0] = base == 'i' && composite != kIOgonek ? kDotlessI : static_cast<uint32_t>(base);
    result->alternative[1] = static_cast<uint32_t>(mark);
    result->alternativePlacement[0] = TGlyphPlacement();
    result->alternativePlacement[1] = TGlyphPlacement();
    // Only the mark gets an anchor; the base keeps the default placement and is what the mark is
    // set against.
    result->alternativePlacement[1].anchor = CombiningMarkAnchor(mark);
}

// The alternative of a precomposed letter standing alone.
void SetLetterAlternative(TClusterResult* result, int32_t letter)
{
    // This is the arithmetic of Compose run backwards: letter minus block start is the pair index.
    // A letter whose slot is empty gets no alternative, and the decomposition below is not tried
    // for it.
    if (letter >= kCompositionFirst && letter <= kLowerCompositionLast) {
        const bool lower = letter >= kLowerCompositionFirst;
        const TCompositionPair& pair = kCompositionPairs[letter - (lower ? kLowerCompositionFirst : kCompositionFirst)];
        if (pair.base != 0)
            SetMarkAlternative(result, pair.base + (lower ? kLowerCaseOffset : 0), pair.mark, letter);
        return;
    }
    if (letter < kDecomposedLettersFirst || letter > kDecomposedLettersLast)
        return;
    int32_t codes[kMaxDecompositionLength];
    int32_t count = 0;
    // Exactly two codes are needed, a base and one mark: U+0101 gives 'a' and U+0304.
    // Compatibility forms such as the ligature U+0132 are not canonical and are left out.
    if (UnicodeDecompose(&letter, codes, kMaxDecompositionLength, &count, false) == kDecompositionCanonical &&
        count == 2)
        SetMarkAlternative(result, codes[0], codes[1], letter);
}

// The alternative fields are not touched, so a character without an alternative keeps the count
// the result came in with.
void SetSingle(TClusterResult* result, uint32_t code)
{
    result->glyphCount = 1;
    result->glyphs[0] = code;
    result->placement[0] = TGlyphPlacement();
}

} // namespace

// Takes the first range that holds the mark: U+0327 falls in 0327..0328 and gives
// kAnchorBelowCentre. Codes outside U+0300..U+036F give kAnchorNone.
uint32_t CombiningMarkAnchor(int32_t mark)
{
    for (const TAnchorRange& range : kMarkAnchors) {
        if (mark >= range.first && mark <= range.last)
            return range.anchor;
    }
    return kAnchorNone;
}

// The cursor must be before runEnd, because the first character is read without a check.
int32_t TComposingShaper::ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result)
{
    const int32_t at = *cursor;
    const char16_t* text = run.text;
    const int32_t c = text[at];
    if (c >= 0x3100 && c <= 0x9FFF) {
        SetSingle(result, c);
        *cursor = at + 1;
        return 1;
    }
    // The gap between the two ranges holds the combining marks themselves, so a mark with no base
    // before it is not taken here.
    if (c < 0x02DE || (c >= 0x0370 && c <= 0x058F)) {
        int32_t marks = 0;
        // One glyph slot is kept for the base. Marks beyond the limit stay at the cursor, and the
        // next call returns 0 for them.
        while (marks < kMaxMarks && at + 1 + marks < run.runEnd && IsCombiningMark(text[at + 1 + marks]))
            marks++;
        SetSingle(result, c);
        // Only a lone mark is composed: 'e' with U+0301 becomes U+00E9, while 'e' with U+0302 and
        // U+0301 stays three glyphs.
        const int32_t composite = marks == 1 ? Compose(c, text[at + 1]) : 0;
        if (composite != 0) {
            result->glyphs[0] = static_cast<uint32_t>(composite);
            SetMarkAlternative(result, c, text[at + 1], composite);
        } else {
            for (int32_t i = 1; i <= marks; ++i) {
                result->glyphs[i] = text[at + i];
                result->placement[i] = TGlyphPlacement();
                result->placement[i].anchor = CombiningMarkAnchor(text[at + i]);
            }
            result->glyphCount = 1 + marks;
            // With marks present the result already is the base-and-mark form, so only a bare
            // letter needs the alternative.
            if (marks == 0)
                SetLetterAlternative(result, c);
        }
        *cursor = at + 1 + marks;
        return 1;
    }
    if (c == kHyphen || c == kNonBreakingHyphen) {
        SetSingle(result, c);
        // Both hyphens keep their own code as the main glyph and offer the plain hyphen-minus to
        // fonts that lack it.
        result->alternativeCount = 1;
        result->alternative[0] = kHyphenMinus;
        result->alternativePlacement[0] = TGlyphPlacement();
        *cursor = at + 1;
        return 1;
    }
    if (c >= 0x3040 && c <= 0x30FF) {
        SetSingle(result, c);
        *cursor = at + 1;
        // U+304B followed by U+3099 becomes U+304C and uses up two characters. If the pair does
        // not compose, the cursor moves by one, and the sound mark, itself in this range, becomes
        // the next cluster.
        if (at + 1 < run.runEnd && (text[at + 1] == kVoicedMark || text[at + 1] == kSemiVoicedMark)) {
            const int32_t codes[2] = {c, text[at + 1]};
            int32_t composite = 0;
            int32_t consumed = 0;
            if (UnicodeCompose(&composite, codes, 2, &consumed) == 1 && consumed == 2) {
                result->glyphs[0] = static_cast<uint32_t>(composite);
                result->alternativeCount = 2;
                result->alternative[0] = static_cast<uint32_t>(c);
                result->alternative[1] = text[at + 1];
                result->alternativePlacement[0] = TGlyphPlacement();
                result->alternativePlacement[1] = TGlyphPlacement();
                *cursor = at + 2;
            }
        }
        return 1;
    }
    return 0;
}
