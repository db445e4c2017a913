// Properties of every locale's collator over random strings from an alphabet
// rich in contraction letters, combining marks, case and punctuation: a fresh
// and a warmed collator answer the same, comparison is antisymmetric and
// transitive, and precomposed and decomposed text compare equal.
#include "text/Collator.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// CollatorOpen hands out a raw pointer that the caller owns, and this deleter ties its release to
// scope. The unique_ptr skips the call when the open gave null, so a failed open needs no special
// handling here.
struct CollatorDeleter {
    void operator()(TCollator* c) const { delete c; }
};
using CollatorPtr = std::unique_ptr<TCollator, CollatorDeleter>;

// One unit of the alphabet: a precomposed spelling and a canonically
// equivalent decomposed one (the same text when there is none).
struct Piece {
    // Both spellings must be canonically equivalent, because the test demands result 0 between
    // them at every strength. A pair that is merely similar, such as a compatibility variant,
    // would make it fail.
    std::u16string composed, decomposed;
};

// Entries are drawn with equal chance by index, so repeating a letter is what raises its weight: h
// stands here three times and comes up three times as often as x. Removing the repeats changes how
// often digraphs such as ch or sh are formed.
const std::vector<Piece>& Alphabet()
{
    static const std::vector<Piece> pieces = {
        {u"a", u"a"},
        {u"c", u"c"},
        {u"C", u"C"},
        {u"h", u"h"},
        {u"H", u"H"},
        {u"d", u"d"},
        {u"z", u"z"},
        {u"s", u"s"},
        {u"l", u"l"},
        {u"L", u"L"},
        {u"n", u"n"},
        {u"j", u"j"},
        {u"g", u"g"},
        {u"y", u"y"},
        {u"r", u"r"},
        {u"t", u"t"},
        {u"i", u"i"},
        {u"I", u"I"},
        {u"o", u"o"},
        {u"u", u"u"},
        {u"x", u"x"},
        {u"e", u"e"},
        {u"1", u"1"},
        {u"\u00e9", u"e\u0301"},
        {u"\u00c9", u"E\u0301"},
        {u"\u00f1", u"n\u0303"},
        {u"\u00d1", u"N\u0303"},
        {u"\u010d", u"c\u030c"},
        {u"\u010c", u"C\u030c"},
        {u"\u0161", u"s\u030c"},
        {u"\u017e", u"z\u030c"},
        {u"\u00f6", u"o\u0308"},
        {u"\u0151", u"o\u030b"},
        {u"\u00fc", u"u\u0308"},
        {u"\u00e7", u"c\u0327"},
        {u"\u015f", u"s\u0327"},
        {u"\u0219", u"s\u0326"},
        {u"\u0105", u"a\u0328"},
        {u"\u0103", u"a\u0306"},
        {u"\u00e2", u"a\u0302"},
        {u"\u00e4", u"a\u0308"},
        {u"\u0130", u"I\u0307"},
        {u"\u01d6", u"u\u0308\u0304"},
        {u"\u0101", u"a\u0304"},
        {u"\u01ce", u"a\u030c"},
        {u"\u00eb", u"e\u0308"},
        {u"\u00f4", u"o\u0302"},
        // marks in two canonically equivalent orders
        {u"\u1ea1\u0301", u"a\u0301\u0323"},
        {u"\u1ee5\u0308", u"u\u0308\u0323"},
        {u"\u00f1\u0323", u"n\u0303\u0323"},
        {u"\u010d\u0323", u"c\u030c\u0323"},
        {u"\u0301", u"\u0301"},
        {u"\u0323", u"\u0323"},
        {u"\u0308", u"\u0308"},
        {u"\u0142", u"\u0142"},
        {u"\u0111", u"\u0111"},
        {u"\u0131", u"\u0131"},
        {u"\u01c6", u"\u01c6"},
        {u"\u0149", u"\u0149"},
        {u"\u00df", u"\u00df"},
        {u"\u00e6", u"\u00e6"},
        {u"\u0439", u"\u0438\u0306"},
        {u"\u0438", u"\u0438"},
        {u" ", u" "},
        {u"-", u"-"},
        {u"\u00b7", u"\u00b7"},
        {u"!", u"!"},
        {u",", u","},
        {u"\u0e40", u"\u0e40"},
        {u"\u0e01", u"\u0e01"},
        {u"\u0e02", u"\u0e02"},
        {u"\u4e2d", u"\u4e2d"},
        {u"\u516b", u"\u516b"},
        {u"\U00020000", u"\U00020000"},
        {u"\uf900", u"\u8c48"},
        // the second letters of digraphs, more often
        {u"h", u"h"},
        {u"h", u"h"},
        {u"z", u"z"},
        {u"s", u"s"},
        {u"y", u"y"},
        {u"j", u"j"},
        {u"l", u"l"},
        {u"i", u"i"},
        {u"\u0e01", u"\u0e01"},
    };
    return pieces;
}

// One random string in two spellings, built from the same pieces in the same order. Joining
// equivalent pieces keeps the whole strings equivalent, even where a mark at the start of one
// piece attaches to the letter before it.
struct Sample {
    std::u16string composed, decomposed;
};

// The same seed and count give the same samples again with the same standard library, so a failure
// can be repeated. The distributions may map the generator's output differently in another
// library.
std::vector<Sample> RandomSamples(uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    const auto& alphabet = Alphabet();
    // Both ends of the range are inclusive, hence the minus one; an empty alphabet would make the
    // subtraction wrap.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    // Zero pieces are allowed, so a sample can be a bare prefix, or the empty string when the
    // empty prefix is drawn.
    std::uniform_int_distribution<int> len(0, 4);
    // Shared beginnings that end in contraction starters and prevowels, so
    // that many pairs first differ just behind one.
    const std::u16string prefixes[] = {u"",  u"c",      u"xc", u"l", u"al",     u"n", u"d",
                                       u"s", u"\u0e40", u"ab", u"C", u"\u0438", u"g", u"t"};
    std::uniform_int_distribution<size_t> pickPrefix(0, std::size(prefixes) - 1);
    std::vector<Sample> out;
    for (int i = 0; i < count; ++i) {
        Sample s;
        // The prefix goes into both spellings unchanged, which holds only while no prefix has a
        // separate decomposed form. Prefix "c" followed by the piece "h" gives "ch", a contraction
        // in some locales.
        s.composed = s.decomposed = prefixes[pickPrefix(rng)];
        int n = len(rng);
        for (int k = 0; k < n; ++k) {
            const Piece& p = alphabet[pick(rng)];
            s.composed += p.composed;
            s.decomposed += p.decomposed;
        }
        out.push_back(s);
    }
    return out;
}

// Reduces a result to -1, 0 or 1, so that only the direction counts: -2 gives 0 - 1 = -1, the same
// as -1 itself.
int Sign(int32_t r)
{
    return (r > 0) - (r < 0);
}

// A non-zero status is recorded as a test failure but does not stop the run, and it does not count
// towards the caller's failure limit.
int32_t Cmp(TCollator* c, const std::u16string& a, const std::u16string& b)
{
    int32_t result = 0;
    EXPECT_EQ(c->Compare(&result, a.data(), int32_t(a.size()), b.data(), int32_t(b.size())), 0);
    return result;
}

std::string Hex(const std::u16string& s)
{
    std::string out;
    // Four digits, a space and the terminator take six bytes, so one UTF-16 unit fits. A
    // supplementary character prints as its two surrogates: U+20000 becomes "D840 DC00 ".
    char buf[8];
    for (char16_t u : s) {
        snprintf(buf, sizeof buf, "%04X ", unsigned(u));
        out += buf;
    }
    return out;
}

// The indexes have gaps, and CollatorOpen is expected to refuse numbers such as 4, 5 and 16. A
// locale is covered by this test only once its index is listed here.
const int32_t kLocales[] = {0, 1, 2, 3, 6, 7, 8, 13, 14, 15, 17, 18, 19, 20, 21};

class CollatorPropertyTest : public ::testing::TestWithParam<int32_t> { };

// Fills a matrix with the order of every pair first, then checks the properties against it. The
// matrix serves as the reference for the other spellings and for fresh collators, and the
// transitivity check reads nothing else.
TEST_P(CollatorPropertyTest, ConsistentOnRandomStrings)
{
    int32_t locale = GetParam();
    // The locale is part of the seed, so each locale gets its own 80 strings, shared by all five
    // strengths.
    std::vector<Sample> samples = RandomSamples(0xC0117 + uint32_t(locale), 80);
    for (int32_t strength = 1; strength <= 5; ++strength) {
        int32_t status = 0;
        CollatorPtr warm(CollatorOpen(&status, strength, locale, 0, 0));
        // Every later step dereferences the collator, so a null one ends the test for this locale,
        // including the remaining strengths.
        ASSERT_TRUE(warm);
        size_t n = samples.size();
        // The order of every pair, from the warmed collator.
        std::vector<std::vector<int>> order(n, std::vector<int>(n));
        // Both directions and the diagonal are asked separately. Deriving one half from the other
        // would leave the antisymmetry check nothing to find.
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                order[i][j] = Sign(Cmp(warm.get(), samples[i].composed, samples[j].composed));
        // Limits the reports for one strength, since a single wrong element can upset thousands of
        // the 6400 pairs. Reaching five also ends the outer loops.
        int failures = 0;
        for (size_t i = 0; i < n && failures < 5; ++i) {
            // Starting at 0 includes i == j, where the antisymmetry check demands that a string
            // equal itself, as only 0 is its own negative.
            for (size_t j = 0; j < n && failures < 5; ++j) {
                const auto& a = samples[i];
                const auto& b = samples[j];
                std::string what = "locale " + std::to_string(locale) + " strength " + std::to_string(strength) +
                                   ": [" + Hex(a.composed) + "] vs [" + Hex(b.composed) + "]";
                // antisymmetric
                if (order[i][j] != -order[j][i]) {
                    ADD_FAILURE() << "antisymmetry " << what;
                    ++failures;
                }
                // decomposed spellings, on the warmed collator and (for a
                // eighth of the pairs, to keep the run short) on a fresh one
                bool differs = Sign(Cmp(warm.get(), a.composed, b.decomposed)) != order[i][j];
                // Equal remainders select 8 * 10 * 10 = 800 of the 6400 pairs, diagonal included.
                // The collator is opened anew for each of them, so its first comparison cannot
                // profit from earlier pairs.
                if (i % 8 == j % 8) {
                    CollatorPtr fresh(CollatorOpen(&status, strength, locale, 0, 0));
                    differs |= Sign(Cmp(fresh.get(), a.decomposed, b.composed)) != order[i][j];
                    differs |= Sign(Cmp(fresh.get(), a.composed, b.composed)) != order[i][j];
                }
                // The comparisons share one flag, so a pair counts once however many of them
                // disagree.
                if (differs) {
                    ADD_FAILURE() << "fresh/warm or decomposed " << what;
                    ++failures;
                }
                // transitive
                for (size_t k = 0; k < n && failures < 5; ++k) {
                    // Equality is covered too: with a = b and b = c this triple forbids a > c, and
                    // the triple read backwards forbids c > a.
                    if (order[i][j] <= 0 && order[j][k] <= 0 && order[i][k] > 0) {
                        ADD_FAILURE() << "transitivity " << what << " vs [" << Hex(samples[k].composed) << "]";
                        ++failures;
                    }
                }
            }
            // This must hold at strength 5 as well, where the identical level is compared. It
            // stands outside the failure limit, but samples that the outer loop no longer reaches
            // are not checked.
            EXPECT_EQ(Cmp(warm.get(), samples[i].composed, samples[i].decomposed), 0)
                << "locale " << locale << " strength " << strength << " [" << Hex(samples[i].composed) << "]";
        }
    }
}

// The generated test names end in the position within kLocales, not in the locale index: position
// 4 is locale 6. The failure messages give the real index.
INSTANTIATE_TEST_SUITE_P(EveryLocale, CollatorPropertyTest, ::testing::ValuesIn(kLocales));

} // namespace
