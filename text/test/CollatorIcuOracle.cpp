// At primary strength, the order of curated word lists per locale agrees
// with ICU (variable elements shifted on both sides), apart from the listed
// differences, each explained where it is listed.
#include "text/Collator.h"

#include "base/Utf.h"

#include "oracles/IcuCollator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Oracle {
    int32_t localeIndex;
    const char* icuLocale;
    std::vector<std::u16string> words;
    // Pairs whose primary order differs from ICU's, by design of the data.
    std::vector<std::pair<std::u16string, std::u16string>> differences;
};

std::vector<Oracle> Oracles()
{
    return {
        {0,
         "root",
         {u"apple",
          u"Apple",
          u"\u00e1pple",
          u"banana",
          u"co-op",
          u"coop",
          u"cote",
          u"c\u00f4te",
          u"cot\u00e9",
          u"c\u00f4t\u00e9",
          u"na\u00efve",
          u"naive",
          u"r\u00e9sum\u00e9",
          u"resume",
          u"zebra",
          u"Z\u00fcrich",
          u"\u00fcber",
          u"stra\u00dfe",
          u"strasse",
          u"\u00e6ther",
          u"aether",
          u"\u0142\u00f3d\u017a",
          u"lodz",
          u"\u00f0is",
          u"\u00fe",
          u"t",
          u"123",
          u"12",
          u"1-2",
          u"\u03b1\u03bb\u03c6\u03b1",
          u"\u03b2\u03b7\u03c4\u03b1",
          u"\u044f\u0431\u043b\u043e\u043a\u043e",
          u"\u0439\u043e\u0434",
          u"\u0438\u0432\u0430\u043d",
          u"\u0e01\u0e32",
          u"\u0e40\u0e01",
          u"\u0e02",
          u"\u4e2d",
          u"\u516b",
          u"\u3400",
          u"$5",
          u"\u20ac5",
          u"a b",
          u"ab"},
         // ICU's root orders ideographs by radical and stroke; the implicit
         // weights here follow the code point (U+4E00 block first).
         {{u"\u4e2d", u"\u3400"}, {u"\u516b", u"\u3400"}}},
        {2,
         "fr",
         {u"cote", u"c\u00f4te", u"cot\u00e9", u"c\u00f4t\u00e9", u"\u00e9l\u00e8ve", u"elle", u"\u0153uvre", u"oeuvre",
          u"ovale", u"\u00e7a", u"cadeau", u"Ch\u00e2teau", u"chateau", u"d\u00e9j\u00e0", u"deja", u"No\u00ebl",
          u"noel", u"z\u00e8le"},
         {}},
        {3,
         "es",
         {u"\u00f1u", u"nube", u"oso", u"ca\u00f1a", u"cana", u"canoa", u"chico", u"cosa", u"llama", u"luz",
          u"Ni\u00f1o", u"nino", u"\u00d1and\u00fa", u"nandu", u"pe\u00f1a", u"pena", u"peso"},
         {}},
        {6,
         "tr",
         {u"\u0131l\u0131k",
          u"\u0131slak",
          u"istanbul",
          u"\u0130zmir",
          u"I\u011fd\u0131r",
          u"h\u0131z",
          u"hiz",
          u"\u00e7ay",
          u"cam",
          u"da\u011f",
          u"dag",
          u"g\u00fcl",
          u"gul",
          u"\u00f6\u011fretmen",
          u"oda",
          u"\u015feker",
          u"su",
          u"\u00fcz\u00fcm",
          u"uzun",
          u"Irmak",
          u"inek"},
         {}},
        // ICU's Catalan is the root order; ours keeps ch and ll as letters
        // (the traditional rules), so words that differ at ch or ll against
        // c or l followed by a later letter sort the other way. l·l is three
        // code points and sorts as l, l: before the letter ll.
        {7,
         "ca",
         {u"cama", u"chico", u"coll", u"col\u00b7lecci\u00f3", u"lluna", u"luz", u"ploure", u"pla", u"\u00e7a",
          u"cadira"},
         {{u"chico", u"coll"},
          {u"chico", u"col\u00b7lecci\u00f3"},
          {u"lluna", u"luz"},
          {u"coll", u"col\u00b7lecci\u00f3"}}},
        {8, "af", {u"\u0149", u"n", u"nag", u"\u0149ie", u"nie", u"oos", u"'n"}, {}},
        {13,
         "cs",
         {u"chata", u"cukr", u"\u010daj", u"hrad", u"ikona", u"\u0159eka", u"rak", u"\u0161est", u"sova", u"\u017eena",
          u"zima", u"Chrudim", u"CD", u"hz", u"ch"},
         {}},
        // "dzs" is a letter of three code points: the blocks hold contractions
        // of two, so dzs sorts as dz + s.
        {14,
         "hu",
         {u"cukor",   u"csak",      u"dz\u00e9ta", u"dzsungel",  u"dzu",  u"gy\u00e1r",
          u"gumi",    u"lyuk",      u"l\u00e1b",   u"ny\u00e1r", u"nagy", u"sz\u00e9p",
          u"sas",     u"ty\u00fak", u"t\u00f3",    u"zs\u00e1k", u"zab",  u"\u00f6t\u00f6s",
          u"\u0151r", u"oda",       u"\u00fcveg",  u"\u0171r",   u"utca"},
         {{u"dzsungel", u"dzu"}}},
        {15,
         "pl",
         {u"\u0105b", u"ab", u"\u0107ma", u"cma", u"\u0119\u015b", u"e\u0142k", u"\u0142\u0105ka", u"lato", u"\u0144a",
          u"nos", u"\u00f3smy", u"osa", u"\u015bnieg", u"sok", u"\u017ale", u"\u017caba", u"zebra",
          u"\u017ar\u00f3d\u0142o"},
         {}},
        {17,
         "ro",
         {u"\u0103sta", u"acum", u"\u00e2mbe", u"\u00eenger", u"iarba", u"\u015fase", u"\u0219ase", u"sare",
          u"\u0163ar\u0103", u"\u021bar\u0103", u"tare", u"bun"},
         {}},
        // "dž" is d, z and a caron, three code points: it sorts as d + ž, which
        // gives the order of the letter dž since ž is the last letter.
        {18,
         "hr",
         {u"\u010daj", u"\u0107up", u"cesta", u"d\u017eep", u"\u0111ak", u"dom", u"ljubav", u"lav", u"njiva", u"nos",
          u"\u0161uma", u"sok", u"\u017eaba", u"zec", u"podzemni", u"dubok"},
         {}},
        {19,
         "sq",
         {u"\u00e7aj",   u"cila", u"dhe",      u"dita",      u"\u00ebnd\u00ebrr", u"em\u00ebr", u"gjak",        u"gur",
          u"llak",       u"lule", u"nj\u00eb", u"nuse",      u"rrug\u00eb",       u"ros\u00eb", u"sht\u00ebpi", u"sot",
          u"thik\u00eb", u"tani", u"xhami",    u"xix\u00eb", u"zhurm\u00eb",      u"zog"},
         {}},
        {20,
         "sk",
         {u"\u00e4", u"aha", u"\u010daj", u"cesta", u"chata", u"hora", u"\u00f4smy", u"okno", u"\u0159eka", u"rak",
          u"\u0161atka", u"sova", u"\u017eena", u"zima", u"ih"},
         {}},
        {21,
         "sl",
         {u"\u010daj", u"\u0107up", u"cesta", u"\u0111ak", u"dom", u"\u0161ola", u"sok", u"\u017eaba", u"zima", u"ez"},
         {}},
        // Pinyin: the ideographs of U+4E00..U+9FA5 by reading, before Latin.
        // The others (U+3400 here) keep implicit weights, after every letter;
        // ICU moves the whole Han script, implicit ideographs too, before Latin.
        {1,
         "zh",
         {u"\u963f", u"\u516b", u"\u4e2d", u"\u56fd", u"\u4eba", u"\u7231", u"\u5317\u4eac", u"\u4e0a\u6d77",
          u"\u4e2d\u56fd", u"\u6c49\u5b57", u"a", u"b", u"Z", u"\u3400"},
         {{u"a", u"\u3400"}, {u"b", u"\u3400"}, {u"Z", u"\u3400"}}},
    };
}

int Sign(int r)
{
    return (r > 0) - (r < 0);
}

std::string Utf8(const std::u16string& s)
{
    int32_t bytes = Utf16ToUtf8(s.data(), int32_t(s.size()), nullptr, 0, nullptr);
    std::string out(size_t(bytes), '\0');
    Utf16ToUtf8(s.data(), int32_t(s.size()), out.data(), bytes, nullptr);
    return out;
}

TEST(CollatorIcuOracle, PrimaryOrderAgreesWithIcu)
{
    for (const Oracle& o : Oracles()) {
        int32_t status = 0;
        std::unique_ptr<TCollator> ours(CollatorOpen(&status, 1, o.localeIndex, 0, 0));
        ASSERT_TRUE(ours) << o.icuLocale;
        IcuCollator icu = openIcuPrimaryCollator(o.icuLocale, IcuNormalization::kOn);
        ASSERT_TRUE(icu) << o.icuLocale;

        std::set<std::pair<std::u16string, std::u16string>> expected;
        for (const auto& [x, y] : o.differences) {
            expected.insert({x, y});
            expected.insert({y, x});
        }
        std::set<std::pair<std::u16string, std::u16string>> seen;
        for (const auto& a : o.words) {
            for (const auto& b : o.words) {
                int32_t r = 0;
                ASSERT_EQ(ours->Compare(&r, a.data(), int32_t(a.size()), b.data(), int32_t(b.size())), 0);
                UCollationResult want =
                    ucol_strcoll(icu.get(), reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                                 reinterpret_cast<const UChar*>(b.data()), int32_t(b.size()));
                if (Sign(r) == int(want))
                    continue;
                seen.insert({a, b});
                EXPECT_TRUE(expected.count({a, b})) << o.icuLocale << ": \"" << Utf8(a) << "\" vs \"" << Utf8(b)
                                                    << "\": ours " << r << ", ICU " << int(want);
            }
        }
        for (const auto& [x, y] : o.differences)
            EXPECT_TRUE(seen.count({x, y})) << o.icuLocale << ": listed difference \"" << Utf8(x) << "\" vs \""
                                            << Utf8(y) << "\" no longer differs";
    }
}

} // namespace
