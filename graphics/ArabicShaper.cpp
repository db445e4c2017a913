// The right-to-left shapers: Arabic letters in the presentation form their
// neighbours call for, and pointed Hebrew letters. Both take characters in
// logical order; the layout orders the clusters for display.
#include "RuleShapers.h"
#include "data/ShapingTables.h"

namespace {

constexpr int32_t kMaxMarks = kClusterMaxGlyphs - 1;
constexpr char16_t kLam = 0x0644;
constexpr char16_t kNoon = 0x0646;
constexpr char16_t kNoonIsolated = 0xFEE5;
constexpr char16_t kShadda = 0x0651;
constexpr char16_t kKasra = 0x0650;

// The alefs that form a ligature after lam, in the order of the ligature rows.
constexpr char16_t kLamAlefSeconds[] = {0x0622, 0x0623, 0x0625, 0x0627};

// The marks a letter's cluster takes. Joining looks through all of them:
// a mark never breaks the connection between two letters.
bool IsArabicMark(int32_t c)
{
    return (c >= 0x064B && c <= 0x065F) || c == 0x0670;
}

bool IsMarkBelow(int32_t c)
{
    return c == 0x064D || c == 0x0650 || c == 0x0655;
}

// The forms row of a letter, or -1.
int32_t LetterRow(int32_t c)
{
    if (c >= kArabicFirstBlockStart && c <= kArabicFirstBlockEnd)
        return c - kArabicFirstBlockStart;
    if (c >= kArabicSecondBlockStart && c <= kArabicSecondBlockEnd)
        return kArabicSecondBlockRow + c - kArabicSecondBlockStart;
    return -1;
}

// A letter with a medial or initial form connects to the letter after it.
bool JoinsForward(int32_t row)
{
    const TArabicForms& forms = kArabicForms[row];
    return forms.initial != forms.letter || forms.medial != forms.letter;
}

// A letter with a final form connects to the letter before it.
bool JoinsBackward(int32_t row)
{
    return kArabicForms[row].final != kArabicForms[row].letter;
}

uint32_t ChooseForm(int32_t row, bool previousJoins, bool nextJoins)
{
    const TArabicForms& forms = kArabicForms[row];
    uint32_t form = forms.letter;
    if (previousJoins && nextJoins) {
        form = forms.medial != forms.letter ? forms.medial : forms.final;
    } else if (previousJoins) {
        form = forms.final;
    } else if (nextJoins) {
        form = forms.initial;
    }
    return form == kNoon ? kNoonIsolated : form;
}

} // namespace

int32_t TArabicShaper::ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result)
{
    const char16_t* text = run.text;
    const int32_t at = *cursor;
    int32_t row = LetterRow(text[at]);
    if (row < 0)
        return 0;
    int32_t next = at + 1;
    if (text[at] == kLam && next < run.runEnd) {
        for (int32_t i = 0; i < 4; ++i) {
            if (text[next] == kLamAlefSeconds[i]) {
                row = kArabicLamAlefRow + i;
                next++;
                break;
            }
        }
    }
    int32_t marksEnd = next;
    while (marksEnd - next < kMaxMarks && marksEnd < run.runEnd && IsArabicMark(text[marksEnd]))
        marksEnd++;

    int32_t before = at - 1;
    while (before >= run.textStart && IsArabicMark(text[before]))
        before--;
    const int32_t previousRow = before >= run.textStart ? LetterRow(text[before]) : -1;
    int32_t after = marksEnd;
    while (after < run.textEnd && IsArabicMark(text[after]))
        after++;
    const int32_t nextRow = after < run.textEnd ? LetterRow(text[after]) : -1;
    const bool previousJoins = previousRow >= 0 && JoinsForward(previousRow);
    const bool nextJoins = nextRow >= 0 && JoinsBackward(nextRow);

    result->glyphCount = 1;
    result->glyphs[0] = ChooseForm(row, previousJoins, nextJoins);
    result->placement[0] = TGlyphPlacement();
    for (int32_t i = next; i < marksEnd; ++i) {
        int32_t g = result->glyphCount++;
        TGlyphPlacement& placement = result->placement[g];
        placement = TGlyphPlacement();
        // Kasra under shadda is drawn between the shadda and the letter.
        if (text[i] == kShadda && i + 1 < marksEnd && text[i + 1] == kKasra) {
            result->glyphs[g] = kKasra;
            placement.anchor = kAnchorAboveGapCentre;
            g = result->glyphCount++;
            result->glyphs[g] = kShadda;
            result->placement[g] = TGlyphPlacement();
            result->placement[g].anchor = kAnchorAboveGapCentre;
            ++i;
            continue;
        }
        result->glyphs[g] = text[i];
        placement.anchor = IsMarkBelow(text[i]) ? kAnchorBelowGapCentre : kAnchorAboveGapCentre;
    }
    *cursor = marksEnd;
    return 1;
}

int32_t THebrewShaper::ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result)
{
    const int32_t at = *cursor;
    if (at + 1 >= run.runEnd)
        return 0;
    const char16_t letter = run.text[at];
    const char16_t point = run.text[at + 1];
    if (letter < kHebrewCompositions[0].letter || letter > kHebrewCompositions[kHebrewCompositionCount - 1].letter)
        return 0;
    int32_t lo = 0;
    int32_t hi = kHebrewCompositionCount;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        const THebrewComposition& entry = kHebrewCompositions[mid];
        if (entry.letter < letter || (entry.letter == letter && entry.point < point)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == kHebrewCompositionCount || kHebrewCompositions[lo].letter != letter ||
        kHebrewCompositions[lo].point != point)
        return 0;
    result->glyphCount = 1;
    result->glyphs[0] = kHebrewCompositions[lo].composite;
    result->placement[0] = TGlyphPlacement();
    // Fonts without the pointed form draw the letter and its point.
    result->alternativeCount = 2;
    result->alternative[0] = letter;
    result->alternative[1] = point;
    result->alternativePlacement[0] = TGlyphPlacement();
    result->alternativePlacement[1] = TGlyphPlacement();
    *cursor = at + 2;
    return 1;
}
