// Character property queries over the generated Unicode 5.2 tables.
#include "text/Unicode.h"

#include "UnicodeInternal.h"
#include "data/UnicodeTables.h"
#include "text/Normalization.h"

#include "base/Utf.h"

using unicode_internal::CharProperties;
using unicode_internal::FindByLimit;

namespace {

// Property word encodings (see the generator, tools/ucdgen/ucdgen.py).
constexpr uint32_t kWordLowerDelta = 0x4000;
// A property word is told apart by its size, tested from the top down. From 0xC000 it holds two
// 6-bit deltas, from 0x8000 an upper-case letter's 14-bit delta to lower case, from 0x4000 a
// lower-case letter's delta to upper case. Below that it holds the category in bits 9 to 13 and
// the combining class in bits 0 to 7.
constexpr uint32_t kWordUpperDelta = 0x8000;
constexpr uint32_t kWordPairDeltas = 0xC000;
// Category values 30 and 31 stand for runs where upper and lower case alternate; the value's
// parity is the parity of the upper-case code points.
constexpr int32_t kCategoryAlternatingEven = 30;

constexpr int32_t kCategoryMaskNonPrintable = 0x1F000; // Zl, Zp, Cc, Cf, Cs

// Flipping the sign bit and subtracting it maps the upper half to negatives: with 6 bits, 0x3F
// becomes 0x1F - 0x20 = -1 and 5 becomes 37 - 32 = 5. The value must have no bits above the given
// width.
inline int32_t SignExtend(uint32_t value, int bits)
{
    uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ sign)) - static_cast<int32_t>(sign);
}

int32_t LookUpException(const ucd::CasePair* pairs, int32_t count, int32_t cp)
{
    int32_t i = unicode_internal::FindExact(pairs, count, static_cast<uint32_t>(cp),
                                            [](const ucd::CasePair& p) { return p.codePoint; });
    // A letter without an entry maps to itself, so the tables need only real mappings.
    return i < 0 ? cp : static_cast<int32_t>(pairs[i].mapping);
}

// Mappings of non-letters (a combining mark, the circled letters) that the
// property word has no room for.
void ApplyExtraCase(int32_t cp, CharProperties* out)
{
    const ucd::CaseExtraRange* r = ucd::kCaseExtraRanges;
    const int32_t n = ucd::kCaseExtraRangesCount;
    // The first and last entries bound the whole table, so the ranges must be ascending. The test
    // for zero must come first, as r[0] and r[n - 1] don't exist in an empty table.
    if (n == 0 || cp < static_cast<int32_t>(r[0].first) || cp > static_cast<int32_t>(r[n - 1].last)) {
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        if (cp >= static_cast<int32_t>(r[i].first) && cp <= static_cast<int32_t>(r[i].last)) {
            out->lower = cp + r[i].lowerDelta;
            out->upper = cp + r[i].upperDelta;
            out->title = out->upper;
            return;
        }
    }
}

// Two BMP code points. In kExtraMirrors the fields are simply the two sides of a mirror pair.
struct SpacingPair {
    uint16_t mark;
    uint16_t spacing;
};

// Spacing clones of the combining marks U+0300..U+0315 and U+064B..U+0652.
constexpr SpacingPair kSpacingForms[] = {
    {0x0300, 0x0060}, {0x0301, 0x00B4}, {0x0302, 0x005E}, {0x0303, 0x007E}, {0x0304, 0x00AF}, {0x0305, 0x203E},
    {0x0306, 0x02D8}, {0x0307, 0x02D9}, {0x0308, 0x00A8}, {0x0309, 0x02C0}, {0x030A, 0x02DA}, {0x030B, 0x02DD},
    {0x030C, 0x02C7}, {0x030D, 0x02C8}, {0x0310, 0x02D8}, {0x0312, 0x02BB}, {0x0313, 0x02BC}, {0x0314, 0x02BD},
    {0x0315, 0x02BC}, {0x064B, 0xFE70}, {0x064C, 0xFE72}, {0x064D, 0xFE74}, {0x064E, 0xFE76}, {0x064F, 0xFE78},
    {0x0650, 0xFE7A}, {0x0651, 0xFE7C}, {0x0652, 0xFE7E},
};

// Pairs that mirror in layout though Unicode gives them no mirror; used in both directions.
constexpr SpacingPair kExtraMirrors[] = {
    {0x003F, 0x00BF}, {0x2018, 0x2019}, {0x201A, 0x201B}, {0x201C, 0x201D},
    {0x201E, 0x201F}, {0x275B, 0x275C}, {0x275D, 0x275E}, {0x301D, 0x301E},
};

// UnicodeGetCombiningForm skips the table outside these two bounds, so they must be widened along
// with any entry that lies beyond them.
constexpr uint16_t kSpacingFormLow = 0x005E;  // lowest spacing form in kSpacingForms
constexpr uint16_t kSpacingFormHigh = 0xFE7E; // highest

// Case-insensitive code-point comparison (base/Utf.h) lowers through the
// full mapping in every program that holds the character database.
const bool kCompareLowersFully = (SetCompareLowerCaseMapping(&UnicodeCharToLower), true);

} // namespace

namespace unicode_internal {

void DecodeProperties(int32_t cp, CharProperties* out)
{
    // The defaults come first so that the early returns below, and every branch that sets only
    // some fields, leave the code point mapped to itself.
    out->lower = out->upper = out->title = cp;
    out->combiningClass = 0;
    out->category = kCategoryCn;
    if (cp < 0 || cp > kMaxCodePoint) {
        return;
    }
    int32_t i = FindByLimit(ucd::kPropertyRanges, ucd::kPropertyRangesCount, static_cast<uint32_t>(cp));
    if (i >= ucd::kPropertyRangesCount) {
        return;
    }
    uint32_t word = ucd::kPropertyRanges[i].properties;
    if (word >= kWordPairDeltas) {
        // Each delta spans -32 to 31, and the top four bits decide which mapping it serves. At
        // U+01C4 the word 0xE042 has hi 1 and lo 2, which gives title case U+01C5 and lower case
        // U+01C6.
        int32_t hi = SignExtend((word >> 6) & 0x3F, 6);
        int32_t lo = SignExtend(word & 0x3F, 6);
        switch (word >> 12) {
        case 0xD:
            out->category = kCategoryLl;
            out->upper = cp + lo;
            out->title = cp + hi;
            break;
        case 0xE:
            out->category = kCategoryLu;
            out->lower = cp + lo;
            out->title = cp + hi;
            break;
        // Title-case letters keep themselves as title mapping and use both deltas for the other
        // two cases.
        default:
            out->category = kCategoryLt;
            out->lower = cp + hi;
            out->upper = cp + lo;
            break;
        }
    } else if (word >= kWordUpperDelta) {
        out->category = kCategoryLu;
        int32_t d = SignExtend(word & 0x3FFF, 14);
        // A delta of zero sends the look-up to the exception table, which serves distances that
        // don't fit in 14 bits. The word 0x8020 has d = 32 and takes U+0041 to U+0061.
        out->lower = d != 0 ? cp + d : LookUpException(ucd::kLowercaseExceptions, ucd::kLowercaseExceptionsCount, cp);
    } else if (word >= kWordLowerDelta) {
        out->category = kCategoryLl;
        // The word 0x7FE0 leaves 0x3FE0, which sign-extends to -32 and takes U+0061 back to
        // U+0041.
        int32_t d = SignExtend(word & 0x3FFF, 14);
        out->upper = d != 0 ? cp + d : LookUpException(ucd::kUppercaseExceptions, ucd::kUppercaseExceptionsCount, cp);
        out->title = out->upper;
    } else {
        int32_t c = static_cast<int32_t>((word >> 9) & 0x1F);
        out->combiningClass = static_cast<int32_t>(word & 0xFF);
        if (c >= kCategoryAlternatingEven) {
            // With value 30 the even code points are upper case: U+0100 lowers to U+0101, and
            // U+0101 raises to U+0100. With 31 the odd ones are, as for U+0139 and U+013A.
            if ((cp & 1) == (c & 1)) {
                out->category = kCategoryLu;
                out->lower = cp + 1;
            } else {
                out->category = kCategoryLl;
                out->upper = out->title = cp - 1;
            }
        } else {
            out->category = c;
            // Roman numerals are numbers with case, sixteen apart: U+2163 lowers to U+2173. Their
            // category stays Nl, so only the mappings change.
            if (c == kCategoryNl && cp >= 0x2160 && cp <= 0x217F) {
                if (cp < 0x2170) {
                    out->lower = cp + 16;
                } else {
                    out->upper = out->title = cp - 16;
                }
            } else if (c != kCategoryCn) {
                ApplyExtraCase(cp, out);
            }
        }
    }
}

} // namespace unicode_internal

void UnicodeGetProperties(const int32_t* cp, int32_t* categoryMask, int32_t* lower, int32_t* upper, int32_t* title,
                          int32_t* combiningClass)
{
    CharProperties p;
    unicode_internal::DecodeProperties(*cp, &p);
    // Each output is optional and skipped when null, but cp is read without a check.
    if (categoryMask)
        *categoryMask = 1 << p.category;
    if (lower)
        *lower = p.lower;
    if (upper)
        *upper = p.upper;
    if (title)
        *title = p.title;
    if (combiningClass)
        *combiningClass = p.combiningClass;
}

int32_t UnicodeGetCategoryMask(const int32_t* cp)
{
    CharProperties p;
    unicode_internal::DecodeProperties(*cp, &p);
    return 1 << p.category;
}

int32_t UnicodeToLower(const int32_t* cp)
{
    int32_t c = *cp;
    // ASCII is answered without a table search. Negative values also end here and come back
    // unchanged.
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    }
    CharProperties p;
    unicode_internal::DecodeProperties(c, &p);
    return p.lower;
}

int32_t UnicodeToUpper(const int32_t* cp)
{
    int32_t c = *cp;
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    }
    CharProperties p;
    unicode_internal::DecodeProperties(c, &p);
    return p.upper;
}

int32_t UnicodeToTitle(const int32_t* cp)
{
    CharProperties p;
    unicode_internal::DecodeProperties(*cp, &p);
    return p.title;
}

int32_t UnicodeGetCombiningClass(const int32_t* cp)
{
    return UnicodeCharCombiningClass(*cp);
}

int32_t UnicodeIsPrintable(const int32_t* cp)
{
    int32_t c = *cp;
    if (c <= 0x001F || (c >= 0x0080 && c <= 0x009F) || c == 0x00AD) {
        return 0;
    }
    // Up to U+06DC the list above decides alone. U+06DD, a format character, is the first one left
    // to the category table.
    if (c <= 0x06DC) {
        return 1;
    }
    return (UnicodeGetCategoryMask(cp) & kCategoryMaskNonPrintable) ? 0 : 1;
}

int32_t UnicodeIsSpace(const int32_t* cp)
{
    int32_t c = *cp;
    // This fixed list is narrower than UnicodeCharIsWhiteSpace: U+000B, U+001C to U+001F and
    // U+0085 are no spaces here. The two can't be swapped for each other.
    switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x00A0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return 1;
    default:
        return (c >= 0x2000 && c <= 0x200A) ? 1 : 0;
    }
}

int32_t UnicodeGetCaseClass(const int32_t* cp)
{
    int32_t c = *cp;
    // Latin-1 is settled by ranges that leave out the signs U+00D7 and U+00F7. U+00FF is not
    // covered by them and goes on to the category look-up.
    if (c < 0x00FF) {
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) {
            return kCaseUpper;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE)) {
            return kCaseLower;
        }
        return kCaseNone;
    }
    // These blocks count as caseless whatever category the table gives them, so the order of this
    // test and the category switch matters.
    if ((c >= 0x2000 && c <= 0x20FF) || (c >= 0x3000 && c <= 0xF8FF)) {
        return kCaseNone;
    }
    if ((c >= 0x0391 && c <= 0x03AB) || (c >= 0x0400 && c <= 0x042F)) {
        return kCaseUpper;
    }
    if ((c >= 0x03AC && c <= 0x03CE) || (c >= 0x0430 && c <= 0x045F)) {
        return kCaseLower;
    }
    // The mask has exactly one bit set, one for the code point's category, so it can be matched by
    // a switch.
    switch (UnicodeCharCategoryMask(c)) {
    case 1 << kCategoryLu:
        return kCaseUpper;
    case 1 << kCategoryLl:
        return kCaseLower;
    case 1 << kCategoryLt:
        return kCaseTitle;
    default:
        return kCaseNone;
    }
}

int32_t UnicodeGetMirror(const int32_t* cp)
{
    // Every mirrored character lies in the BMP at or above U+0028; the whole
    // table is searched so that no pair of the data is missed.
    int32_t c = *cp;
    // The bounds also ensure that the cast to uint16_t below loses nothing.
    if (c < 0x28 || c >= 0xFFFF) {
        return c;
    }
    int32_t i = unicode_internal::FindExact(ucd::kMirrorPairs, ucd::kMirrorPairsCount - 1, static_cast<uint16_t>(c),
                                            [](const ucd::MirrorPair& p) { return p.codePoint; });
    return i < 0 ? c : ucd::kMirrorPairs[i].mirror;
}

int32_t UnicodeGetMirrorExtended(const int32_t* cp)
{
    // The extra pairs are tried first and in both directions, so U+003F gives U+00BF and the
    // reverse, and they win over the generated data.
    for (const SpacingPair& p : kExtraMirrors) {
        if (*cp == p.mark)
            return p.spacing;
        if (*cp == p.spacing)
            return p.mark;
    }
    return UnicodeGetMirror(cp);
}

int32_t UnicodeGetSpacingForm(const int32_t* cp)
{
    int32_t c = *cp;
    // The ranges must cover every mark in kSpacingForms. Marks inside them without an entry, such
    // as U+030E, are returned unchanged.
    if ((c >= 0x0300 && c <= 0x0315) || (c >= 0x064B && c <= 0x0652)) {
        for (const SpacingPair& p : kSpacingForms) {
            if (p.mark == c)
                return p.spacing;
        }
    }
    return c;
}

int32_t UnicodeGetCombiningForm(const int32_t* cp)
{
    int32_t c = *cp;
    if (c >= kSpacingFormLow && c <= kSpacingFormHigh) {
        // The first match wins, so the table's order matters: U+02D8 is listed for U+0306 and
        // U+0310 and gives U+0306, and U+02BC gives U+0313, not U+0315. A round trip through the
        // spacing form can thus change the mark.
        for (const SpacingPair& p : kSpacingForms) {
            if (p.spacing == c)
                return p.mark;
        }
    }
    return c;
}

int32_t UnicodeGetScript(const int32_t* cp)
{
    int32_t c = *cp;
    if (c >= 0xE000 && c <= 0xF8FF) {
        // Entries store only their last code point, so the first one that reaches c is the match,
        // and the table must be ascending.
        for (int32_t i = 0; i < ucd::kPrivateUseScriptsCount; i++) {
            if (c <= ucd::kPrivateUseScripts[i].last) {
                return ucd::kPrivateUseScripts[i].script;
            }
        }
        return kScriptUnassigned;
    }
    if (c < 0 || c >= 0xE01F0) {
        return kScriptUnassigned;
    }
    int32_t i = FindByLimit(ucd::kScriptRanges, ucd::kScriptRangesCount, static_cast<uint32_t>(c));
    return i < ucd::kScriptRangesCount ? static_cast<int32_t>(ucd::kScriptRanges[i].script) : kScriptUnassigned;
}

int32_t UnicodeGetScriptMask(const int32_t* cp)
{
    int32_t s = UnicodeGetScript(cp);
    // Scripts numbered above kScriptHan share bit 31, so the mask alone can't tell them apart.
    return s <= kScriptHan ? (1 << s) : static_cast<int32_t>(0x80000000u);
}

int32_t UnicodeGetBidiClassMask(const int32_t* cp)
{
    return UnicodeCharBidiClassMask(*cp);
}

int32_t UnicodeCharCategoryMask(int32_t cp)
{
    return UnicodeGetCategoryMask(&cp);
}

bool UnicodeCharHasDecomposition(int32_t cp)
{
    int32_t codes[1];
    int32_t count = 0;
    // Only the yes or no of the return value is used; the single slot and the count are there to
    // satisfy the call.
    return UnicodeDecompose(&cp, codes, 1, &count, true) != 0;
}

bool UnicodeCharIsWhiteSpace(int32_t cp)
{
    // These are control characters, which the separator categories tested below don't include, so
    // they have to be listed.
    if ((cp >= 0x0009 && cp <= 0x000D) || (cp >= 0x001C && cp <= 0x001F) || cp == 0x0085) {
        return true;
    }
    return (UnicodeCharCategoryMask(cp) & ((1 << kCategoryZs) | (1 << kCategoryZl) | (1 << kCategoryZp))) != 0;
}

bool UnicodeCharIsLetter(int32_t cp)
{
    // The mask takes category numbers 0 to 4 together, so renumbering the kCategory constants
    // would change the answer.
    return (UnicodeCharCategoryMask(cp) & 0x1F) != 0;
}

bool UnicodeCharIsPrintable(int32_t cp)
{
    return UnicodeIsPrintable(&cp) != 0;
}

bool UnicodeCharIsUpper(int32_t cp)
{
    return UnicodeGetCaseClass(&cp) == kCaseUpper;
}

bool UnicodeCharIsLower(int32_t cp)
{
    return UnicodeGetCaseClass(&cp) == kCaseLower;
}

bool UnicodeCharIsPunctuation(int32_t cp)
{
    constexpr int32_t kPunctuation = (1 << kCategoryPc) | (1 << kCategoryPd) | (1 << kCategoryPs) | (1 << kCategoryPe) |
                                     (1 << kCategoryPi) | (1 << kCategoryPf) | (1 << kCategoryPo);
    return (UnicodeCharCategoryMask(cp) & kPunctuation) != 0;
}

bool UnicodeCharIsDigit(int32_t cp)
{
    // Decimal digits only; a number of another category, such as the Roman numeral U+2163, is not
    // a digit here.
    return UnicodeCharCategoryMask(cp) == (1 << kCategoryNd);
}

// kCompareLowersFully registers this function during static initialization, so a change in its
// results also changes case-insensitive comparison.
int32_t UnicodeCharToLower(int32_t cp)
{
    return UnicodeToLower(&cp);
}

int32_t UnicodeCharToUpper(int32_t cp)
{
    return UnicodeToUpper(&cp);
}

int32_t UnicodeCharToTitle(int32_t cp)
{
    return UnicodeToTitle(&cp);
}

int32_t UnicodeCharFoldCase(int32_t cp)
{
    int32_t codes[kMaxDecompositionLength];
    int32_t count = 0;
    UnicodeDecomposeFull(&cp, kDecomposeFoldCase, codes, kMaxDecompositionLength, &count);
    // A folding to several code points is cut to its first, so the result can't stand in for full
    // case folding of a string. An empty result gives cp back.
    return count > 0 ? codes[0] : cp;
}

int32_t UnicodeCharMirror(int32_t cp)
{
    return UnicodeGetMirror(&cp);
}

int32_t UnicodeCharCombiningClass(int32_t cp)
{
    // No code point below U+0300 has a non-zero class, so the common case, and any negative value,
    // skips the table.
    if (cp < 0x0300) {
        return 0;
    }
    CharProperties p;
    unicode_internal::DecodeProperties(cp, &p);
    return p.combiningClass;
}

int32_t UnicodeCharBidiClassMask(int32_t cp)
{
    constexpr int32_t kOn = 1 << kBidiON;
    if (cp < 0 || cp > kMaxCodePoint) {
        return kOn;
    }
    // Ranges run from first up to but not including end. Unlike the tables searched by
    // FindByLimit, they may leave gaps, and a code point in a gap is treated as other neutral,
    // like one out of range.
    const ucd::BidiRange* r = ucd::kBidiRanges;
    int32_t lo = 0;
    int32_t hi = ucd::kBidiRangesCount - 1;
    uint32_t c = static_cast<uint32_t>(cp);
    while (lo <= hi) {
        int32_t mid = (lo + hi) >> 1;
        if (c < r[mid].first) {
            hi = mid - 1;
        } else if (c >= r[mid].end) {
            lo = mid + 1;
        } else {
            return static_cast<int32_t>(r[mid].classMask);
        }
    }
    return kOn;
}
