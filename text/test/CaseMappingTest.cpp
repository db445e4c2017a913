// Full case conversion of strings: SpecialCasing rows, the Turkish, Azeri
// and Lithuanian rules and final sigma.
#include "text/CaseMapping.h"

#include "base/String.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs one conversion through a TString and returns the result as a standard string. Both statuses
// are expected to be 0, but a failure only marks the test and the text is still returned for
// comparison.
std::u16string Convert(const std::u16string& in, int32_t kind, uint16_t language)
{
    TString s;
    EXPECT_EQ(s.Replace(0, 0, in.data(), static_cast<int32_t>(in.size()), 2), 0);
    EXPECT_EQ(StringChangeCase(&s, kind, language), 0);
    // An empty result is returned without touching Data(), so nothing is assumed about that
    // pointer for an empty string.
    return s.Length() ? std::u16string(s.Data(), static_cast<size_t>(s.Length())) : std::u16string();
}

TEST(CaseMapping, ConversionTable)
{
    // The sigma rows show how context decides: a sigma with a letter before and none after becomes
    // U+03C2, while a letter after it gives U+03C3. A space ends the word, but U+0384 is skipped
    // when looking ahead, so the omicron behind it still counts. The title and upper-at-words rows
    // differ in the rest of the word: "wORLD" keeps its capitals under the second. Kind 7 leaves
    // the text as it is.
    const struct {
        const char16_t* in;
        int32_t kind;
        uint16_t language;
        const char16_t* out;
    } cases[] = {
        {u"stra\u00DFe", kCaseToUpper, kLanguageNone, u"STRASSE"}, // grows by one unit
        {u"\u00DF", kCaseToTitle, kLanguageNone, u"Ss"},
        {u"\uFB01x", kCaseToUpper, kLanguageNone, u"FIX"},
        {u"\u0149", kCaseToUpper, kLanguageNone, u"\u02BCN"},
        {u"\u0130", kCaseToLower, kLanguageNone, u"i\u0307"},
        {u"i", kCaseToUpper, kLanguageTurkish, u"\u0130"},
        {u"I", kCaseToLower, kLanguageTurkish, u"\u0131"},
        {u"aI", kCaseToLower, kLanguageTurkish, u"a\u0131"}, // at the end of the text
        {u"I\u0307", kCaseToLower, kLanguageTurkish, u"i"},
        {u"I\u0307", kCaseToLower, kLanguageAzeri, u"i"},
        {u"I\u0307", kCaseToLower, kLanguageNone, u"i\u0307"},
        {u"\u0130", kCaseToLower, kLanguageTurkish, u"i"},
        {u"i", kCaseToUpper, kLanguageNone, u"I"},
        {u"I\u0300", kCaseToLower, kLanguageLithuanian, u"i\u0307\u0300"}, // More_Above
        {u"I", kCaseToLower, kLanguageLithuanian, u"i"},
        {u"\u00CC", kCaseToLower, kLanguageLithuanian, u"i\u0307\u0300"},
        {u"\u00CC", kCaseToLower, kLanguageNone, u"\u00EC"},
        {u"i\u0307", kCaseToUpper, kLanguageLithuanian, u"I"}, // After_Soft_Dotted
        {u"i\u0307", kCaseToUpper, kLanguageNone, u"I\u0307"},
        {u"\u039F\u0394\u039F\u03A3", kCaseToLower, kLanguageNone, u"\u03BF\u03B4\u03BF\u03C2"},
        {u"\u039F\u03A3\u039F", kCaseToLower, kLanguageNone, u"\u03BF\u03C3\u03BF"},
        {u"\u039F\u03A3 \u039F", kCaseToLower, kLanguageNone, u"\u03BF\u03C2 \u03BF"},
        {u"\u039F\u03A3\u0384\u039F", kCaseToLower, kLanguageNone, u"\u03BF\u03C3\u0384\u03BF"},
        {u"\u00D7\u00F7", kCaseToUpper, kLanguageNone, u"\u00D7\u00F7"},
        {u"\u00D7\u00F7", kCaseToLower, kLanguageNone, u"\u00D7\u00F7"},
        {u"hello world", kCaseToTitle, kLanguageNone, u"Hello World"},
        {u"HELLO WORLD", kCaseToTitle, kLanguageNone, u"Hello World"},
        {u"hello wORLD", kCaseToUpperAtWords, kLanguageNone, u"Hello WORLD"},
        {u"\u01C6emal", kCaseToTitle, kLanguageNone, u"\u01C5emal"},
        {u"\u00FF\u0101", kCaseToUpper, kLanguageNone, u"\u0178\u0100"},
        {u"\u1F80", kCaseToUpper, kLanguageNone, u"\u1F08\u0399"},
        {u"\u1F80", kCaseToTitle, kLanguageNone, u"\u1F88"},
        {u"i", kCaseToUpper, 0x6465 /* "de" counts as none */, u"I"},
        {u"Abc", 7, kLanguageNone, u"Abc"},
        {u"", kCaseToUpper, kLanguageNone, u""},
    };
    for (const auto& c : cases) {
        // The row is identified by numbers, as a char16_t string does not print readably. For the
        // empty row, in[0] is the terminating zero, so reading it is valid.
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " case of " << std::u16string(c.in).size()
                                        << " units, first " << std::hex << static_cast<int>(c.in[0]));
        EXPECT_EQ(Convert(c.in, c.kind, c.language), std::u16string(c.out));
    }
}

TEST(CaseMapping, ReadOnlyStringReportsItsStatus)
{
    TStringRef ref(u"abc");
    // Only the status is checked: the conversion has to write to its string, and a TStringRef
    // answers with 29.
    EXPECT_EQ(StringChangeCase(&ref, kCaseToUpper, kLanguageNone), 29);
}

TEST(CaseMapping, SharedBufferIsCopiedBeforeWriting)
{
    TString a;
    ASSERT_EQ(a.Replace(0, 0, u"abc", 3, 2), 0);
    // The copy is made before the conversion, so a change written through b into storage shared
    // with a would show up in a.
    TString b(a);
    ASSERT_EQ(StringChangeCase(&b, kCaseToUpper, kLanguageNone), 0);
    // Both strings are read after the conversion. The source must still be lower case while the
    // copy is upper case.
    EXPECT_EQ(std::u16string(a.Data(), 3), u"abc");
    EXPECT_EQ(std::u16string(b.Data(), 3), u"ABC");
}

TEST(CaseMapping, FullMappingOfOneUnit)
{
    TStringRef s(u"\u00DFx");
    // Three units are enough for the longest full mapping in Unicode, such as U+FB03 to "FFI".
    char16_t units[3];
    int32_t count = 0;
    // The function maps the unit at the given index, here 0, and leaves the string alone. The
    // sharp s gives two units, so callers must use count and not assume one unit in, one unit out.
    UnicodeFullCaseMapping(s, kCaseToUpper, kLanguageNone, 0, units, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(units[0], u'S');
    EXPECT_EQ(units[1], u'S');
    // Index 1 is the x, which is inside the word, so it comes back unchanged. The buffer still
    // held an S from the call before, so the x shows that unchanged units are written out as well.
    UnicodeFullCaseMapping(s, kCaseToUpperAtWords, kLanguageNone, 1, units, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(units[0], u'x');
}

} // namespace
