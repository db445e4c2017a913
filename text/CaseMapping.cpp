// Full case conversion with the special-casing rows of the Unicode 5.2 data.
#include "text/CaseMapping.h"

#include "data/UnicodeTables.h"
#include "text/Unicode.h"

#include "base/Status.h"

namespace {

enum : uint16_t {
    kConditionNone = 0,
    kConditionFinalSigma = 1,
    kConditionLtAfterSoftDotted = 2,
    kConditionLtMoreAbove = 3,
    kConditionLt = 4,
    kConditionTr = 5,
    kConditionAz = 6,
    kConditionTrAfterI = 7,
    kConditionAzAfterI = 8,
    kConditionTrNotBeforeDot = 9,
    kConditionAzNotBeforeDot = 10,
};

constexpr char16_t kCombiningDotAbove = 0x0307;

// Nothing but U+0020 separates words, so in "a-b" the b is not a start. Index 0 is tested first
// because it has no unit before it.
bool IsWordStart(const char16_t* text, int32_t index)
{
    return index == 0 || text[index - 1] == 0x0020;
}

bool IsGreekLetter(char16_t u)
{
    return u == 0x037A || u == 0x0386 || (u >= 0x0388 && u <= 0x03FF) || (u >= 0x1F00 && u <= 0x1FBC) ||
           (u >= 0x1FC2 && u <= 0x1FCC) || (u >= 0x1FD0 && u <= 0x1FDC) || (u >= 0x1FE0 && u <= 0x1FEC) ||
           (u >= 0x1FF0 && u <= 0x1FFC);
}

bool IsCaseIgnorable(char16_t u)
{
    if (u == 0x0027 || u == 0x00B7 || u == 0x2019 || u == 0x2027 || u == 0x0384 || u == 0x0385) {
        return true;
    }
    return u >= 0x1FBD && u <= 0x1FFF && !IsGreekLetter(u);
}

// A sigma is final unless a Greek letter follows, case-ignorable characters skipped.
bool IsFinalSigma(const char16_t* text, int32_t length, int32_t index)
{
    // The first unit after the sigma that is not case-ignorable decides: sigma, U+2019, alpha is
    // not final, while sigma, U+2019, space is.
    for (int32_t i = index + 1; i < length; i++) {
        if (IsCaseIgnorable(text[i]))
            continue;
        return !IsGreekLetter(text[i]);
    }
    return true;
}

// prev is the unit before index as it was before the conversion began.
bool ConditionHolds(uint16_t condition, int32_t language, const char16_t* text, int32_t length, int32_t index,
                    char16_t prev, bool* stop)
{
    // At the end of the text next is 0, so for a matching language the not-before-dot conditions
    // hold there and the more-above condition fails.
    char16_t next = index + 1 < length ? text[index + 1] : 0;
    switch (condition) {
    case kConditionNone:
        return true;
    case kConditionFinalSigma:
        return IsFinalSigma(text, length, index);
    case kConditionLtAfterSoftDotted:
        // In Lithuanian, a unit before that is not i, j or U+012F also ends the search, so FindRow
        // tries no later row for this unit. In other languages this row is just passed over.
        if (language != kLanguageLithuanian)
            return false;
        if (prev == 0x0069 || prev == 0x006A || prev == 0x012F)
            return true;
        *stop = true;
        return false;
    case kConditionLtMoreAbove:
        return language == kLanguageLithuanian && (next == 0x0300 || next == 0x0301 || next == 0x0303);
    case kConditionLt:
        return language == kLanguageLithuanian;
    case kConditionTr:
        return language == kLanguageTurkish;
    case kConditionAz:
        return language == kLanguageAzeri;
    case kConditionTrAfterI:
        return language == kLanguageTurkish && prev == 'I';
    case kConditionAzAfterI:
        return language == kLanguageAzeri && prev == 'I';
    case kConditionTrNotBeforeDot:
        return language == kLanguageTurkish && next != kCombiningDotAbove;
    case kConditionAzNotBeforeDot:
        return language == kLanguageAzeri && next != kCombiningDotAbove;
    default:
        return false;
    }
}

// The applicable special-casing row of the unit at index, or null.
const ucd::SpecialCasingRow* FindRow(int32_t language, const char16_t* text, int32_t length, int32_t index,
                                     char16_t prev)
{
    char16_t u = text[index];
    // Lower-bound search: lo ends on the first row whose code point is not below u. The rows must
    // be sorted by code point, and those sharing one are tried in table order.
    int32_t lo = 0;
    int32_t hi = ucd::kSpecialCasingCount;
    while (lo < hi) {
        int32_t mid = (lo + hi) >> 1;
        if (ucd::kSpecialCasing[mid].codePoint < u) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    const ucd::SpecialCasingRow* chosen = nullptr;
    for (int32_t i = lo; i < ucd::kSpecialCasingCount && ucd::kSpecialCasing[i].codePoint == u; i++) {
        const ucd::SpecialCasingRow& row = ucd::kSpecialCasing[i];
        bool stop = false;
        if (ConditionHolds(row.condition, language, text, length, index, prev, &stop)) {
            chosen = &row;
            // An unconditional row may still give way to a later language row.
            if (row.condition != kConditionNone || language == kLanguageNone)
                break;
        }
        if (stop)
            break;
    }
    return chosen;
}

int32_t NormalizeLanguage(int32_t language)
{
    return (language == kLanguageTurkish || language == kLanguageLithuanian || language == kLanguageAzeri)
               ? language
               : kLanguageNone;
}

// Lists the units up to U+00FE that need a row search when a language is set. Both shortcuts for
// low units consult it, so a language row added for, say, 'K' would not be reached until 'K' is
// listed here.
bool HasLanguageRows(char16_t u)
{
    return u == 'I' || u == 'J' || u == 'i' || u == 0x00CC || u == 0x00CD;
}

void FullCaseMapping(const char16_t* text, int32_t length, int32_t kind, int32_t language, int32_t index, char16_t prev,
                     char16_t units[3], int32_t* count)
{
    char16_t u = text[index];
    units[0] = u;
    *count = 1;

    int32_t target = kCaseLower;
    switch (kind) {
    case kCaseToLower:
        target = kCaseLower;
        break;
    case kCaseToUpper:
        target = kCaseUpper;
        break;
    case kCaseToTitle:
        target = IsWordStart(text, index) ? kCaseTitle : kCaseLower;
        break;
    // Units inside a word stay as they are here, while kCaseToTitle lowers them: "heLLo" becomes
    // "HeLLo" with this kind and "Hello" with that one.
    case kCaseToUpperAtWords:
        if (!IsWordStart(text, index))
            return;
        target = kCaseTitle;
        break;
    default:
        return;
    }

    int32_t cp = u;
    int32_t caseClass = UnicodeGetCaseClass(&cp);
    // U+0307 has no case but has language rows (the dot after I and after soft-dotted letters).
    bool caseless = caseClass == kCaseNone && !(u == kCombiningDotAbove && language != kLanguageNone);
    // Below U+01C4 an uppercase letter is its own title form, so title case changes only lowercase
    // letters there. From U+01C4 on, digraphs can have a separate title form (U+01C4 becomes
    // U+01C5) and must go on.
    if (caseless || caseClass == target || (target == kCaseTitle && u < 0x01C4 && caseClass != kCaseLower)) {
        return;
    }

    if (u > 0x00FE || u == 0x00DF || (language != kLanguageNone && HasLanguageRows(u))) {
        const ucd::SpecialCasingRow* row = FindRow(language, text, length, index, prev);
        if (row) {
            const uint16_t* column = target == kCaseLower ? row->lower : target == kCaseUpper ? row->upper : row->title;
            int32_t n = 0;
            // A column holds up to three units and ends at the first zero. An empty column gives a
            // count of 0, which StringChangeCase turns into a deletion.
            while (n < 3 && column[n] != 0) {
                units[n] = column[n];
                n++;
            }
            *count = n;
            return;
        }
    }
    int32_t mapped = target == kCaseLower   ? UnicodeToLower(&cp)
                     : target == kCaseUpper ? UnicodeToUpper(&cp)
                                            : UnicodeToTitle(&cp);
    // A unit-wise walk cannot store a mapping outside the BMP (none exists in the BMP data).
    units[0] = mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : u;
}

} // namespace

// index must lie inside the string and units must have room for three. The unit before is read
// from the string as it stands now.
void UnicodeFullCaseMapping(const TStringBase& string, int32_t kind, int32_t language, int32_t index, char16_t units[3],
                            int32_t* count)
{
    const char16_t* text = string.Data();
    FullCaseMapping(text, string.Length(), kind, NormalizeLanguage(language), index, index > 0 ? text[index - 1] : 0,
                    units, count);
}

int32_t StringChangeCase(TStringBase* string, int32_t kind, uint16_t language)
{
    if (kind < kCaseToLower || kind > kCaseToUpperAtWords)
        return kStatusSuccess;
    int32_t lang = NormalizeLanguage(language);
    int32_t status = kStatusSuccess;
    char16_t* data = string->MutableData(&status);
    if (!data)
        return status;

    // The conditions look at the unit before as it was, not as already converted.
    char16_t original = 0;
    char16_t prev = 0;
    int32_t i = 0;
    while (i < string->Length()) {
        char16_t u = data[i];
        prev = original;
        original = u;
        // Low units are converted in place without a table. U+00FF is kept out because its
        // uppercase is U+0178, and U+00DF because its uppercase is two letters.
        if (u <= 0x00FE && u != 0x00DF && !(lang != kLanguageNone && HasLanguageRows(u))) {
            bool start = IsWordStart(data, i);
            bool lower = kind == kCaseToLower || (kind == kCaseToTitle && !start);
            bool leave = kind == kCaseToUpperAtWords && !start;
            // The multiplication and division signs lie inside the letter ranges tested below but
            // have no case.
            if (!leave && u != 0x00D7 && u != 0x00F7) {
                if (lower && ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE))) {
                    data[i] = static_cast<char16_t>(u + 32);
                } else if (!lower && ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE))) {
                    data[i] = static_cast<char16_t>(u - 32);
                }
            }
            i++;
            continue;
        }
        char16_t units[3];
        int32_t n = 0;
        FullCaseMapping(data, string->Length(), kind, lang, i, prev, units, &n);
        if (n == 1) {
            data[i] = units[0];
            i++;
            continue;
        }
        status = string->Replace(i, i + 1, units, n, 2);
        if (status != kStatusSuccess)
            return status;
        if (string->Length() == 0)
            return kStatusSuccess;
        // Replace has changed the length and may have moved the buffer, so the old pointer must
        // not be used again.
        data = string->MutableData(&status);
        if (!data)
            return status;
        // Steps over the inserted units so they are not converted again: U+00DF in uppercase
        // becomes SS and i moves by 2. After a deletion i stays, since the following unit has
        // moved into its place.
        i += n;
    }
    return kStatusSuccess;
}
