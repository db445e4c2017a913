// Decomposition, composition and normalization cases that the data and the
// sound handling of its edges decide.
#include "text/Normalization.h"

#include "NormalizationData.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Codes = std::vector<int32_t>;

// Calls the function twice: with no buffer and capacity 0 it only learns the full length, then it
// fills a vector of exactly that size. Both calls must return 0, so each case also checks that the
// measuring call is accepted.
Codes Normalize(int32_t form, const Codes& in)
{
    int32_t length = 0;
    EXPECT_EQ(UnicodeNormalize(form, in.data(), static_cast<int32_t>(in.size()), nullptr, 0, &length), 0);
    Codes out(static_cast<size_t>(length));
    EXPECT_EQ(UnicodeNormalize(form, in.data(), static_cast<int32_t>(in.size()), out.data(), length, &length), 0);
    return out;
}

// The remaining tests read their mappings through the same data, so a failure here is the first to
// look at when many of them fail together.
TEST(Normalization, InfoTableHoldsAllData)
{
    EXPECT_TRUE(normalization_internal::NormalizationInfo::Get().complete);
}

// Checks a single mapping step. The result tells which kind of mapping was used, and with
// kDecompositionNone the output is the input code itself, with count 1.
TEST(Normalization, DecomposeOneLevel)
{
    // Hangul follows from arithmetic: 0xD4DB - 0xAC00 = 10459 = (17 * 21 + 16) * 28 + 15, which
    // gives 0x1100 + 17, 0x1161 + 16 and 0x11A7 + 15. For U+AC00 all three indexes are 0, and a
    // trailing index of 0 means no third code.
    const struct {
        int32_t cp;
        bool compat;
        int32_t result;
        Codes codes;
    } cases[] = {
        {0xD4DB, false, kDecompositionCanonical, {0x1111, 0x1171, 0x11B6}},
        {0xAC00, false, kDecompositionCanonical, {0x1100, 0x1161}},
        {0x00E9, false, kDecompositionCanonical, {0x0065, 0x0301}},
        {0x00A0, false, kDecompositionNone, {0x00A0}},
        {0x00A0, true, kDecompositionCompatibility, {0x0020}},
        {0x1E69, false, kDecompositionCanonical, {0x1E63, 0x0307}}, // one level only
        {0xA770, true, kDecompositionCompatibility, {0xA76F}},
        {0x1D15E, false, kDecompositionCanonical, {0x1D157, 0x1D165}},
        {0xFDFA,
         true,
         kDecompositionCompatibility,
         {0x0635, 0x0644, 0x0649, 0x0020, 0x0627, 0x0644, 0x0644, 0x0647, 0x0020, 0x0639, 0x0644, 0x064A, 0x0647,
          0x0020, 0x0648, 0x0633, 0x0644, 0x0645}},
        {0x0041, true, kDecompositionNone, {0x0041}},
        {0x4E00, true, kDecompositionNone, {0x4E00}},
    };
    for (const auto& c : cases) {
        // The expectations below do not stop the loop, so the trace is what ties a failure to its
        // code point.
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
        // Cleared for each case, so codes left by a longer mapping cannot pass for the result of
        // the next one.
        int32_t codes[kMaxDecompositionLength] = {};
        int32_t count = 0;
        EXPECT_EQ(UnicodeDecompose(&c.cp, codes, kMaxDecompositionLength, &count, c.compat), c.result);
        // Building the vector from count codes checks the count and the contents in one
        // comparison.
        EXPECT_EQ(Codes(codes, codes + count), c.codes);
    }
    // The full length is reported even when fewer codes fit.
    int32_t hangul = 0xD4DB, one[1], count = 0;
    // With room for one code the call still succeeds and writes the first. A caller notices the
    // truncation only by comparing the count with its capacity.
    EXPECT_EQ(UnicodeDecompose(&hangul, one, 1, &count, false), kDecompositionCanonical);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(one[0], 0x1111);
}

// Here mappings are followed to the end, so U+1E69 gives three codes where the one-level call
// stops at U+1E63 and U+0307. The result is 1 when the output differs from the input and 0 when
// the code comes back unchanged.
TEST(Normalization, DecomposeFullWithFoldings)
{
    // Flags combine, and each folding works on what the others yield: U+FF21 becomes A by width
    // and then a by case. Folding the case of U+00C9 also splits off its accent, which
    // kDecomposeDropMarks then removes.
    const struct {
        int32_t cp;
        int32_t flags;
        int32_t result;
        Codes codes;
    } cases[] = {
        {0x1E69, kDecomposeCanonical, 1, {0x0073, 0x0323, 0x0307}},
        {0x00C9, kDecomposeFoldCase, 1, {0x0065, 0x0301}},
        {0x00C9, kDecomposeFoldCase | kDecomposeDropMarks, 1, {0x0065}},
        {0x0301, kDecomposeDropMarks, 1, {}}, // only marks
        {0x00DF, kDecomposeFoldCase, 1, {'s', 's'}},
        {0x0149, kDecomposeFoldCase, 1, {0x02BC, 'n'}},
        {0x03C2, kDecomposeFoldCase, 1, {0x03C3}},
        {0x0141, kDecomposeBaseLetters, 1, {'L'}},
        {0x0141, kDecomposeBaseLetters | kDecomposeFoldCase, 1, {'l'}},
        {0xFF21, kDecomposeFoldWidth | kDecomposeFoldCase, 1, {'a'}},
        {0xFFE6, kDecomposeFoldWidth, 1, {0x20A9}},
        {0x0041, kDecomposeFoldCase, 1, {'a'}},
        {0x0041, kDecomposeCanonical, 0, {'A'}},
        {0x0419, kDecomposeFoldCase, 1, {0x0439}}, // Cyrillic kept whole
        {0x0419, kDecomposeCanonical, 1, {0x0418, 0x0306}},
        {0xFB01, kDecomposeCompatibility, 1, {'f', 'i'}},
        {0x4E00, kDecomposeFoldCase, 0, {0x4E00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp << " flags " << c.flags);
        int32_t codes[kMaxDecompositionLength] = {};
        int32_t count = 0;
        // Result 1 can come with count 0, as for a lone mark under kDecomposeDropMarks, so a
        // caller must look at the count before reading the first code.
        EXPECT_EQ(UnicodeDecomposeFull(&c.cp, c.flags, codes, kMaxDecompositionLength, &count), c.result);
        EXPECT_EQ(Codes(codes, codes + count), c.codes);
    }
}

// Composition works from the start of the input, gives one composite and reports how many codes it
// took. What follows is left to the caller, like the letter A behind U+1100 and U+1161.
TEST(Normalization, Compose)
{
    const struct {
        Codes in;
        int32_t result;
        int32_t composite;
        int32_t consumed;
    } cases[] = {
        {{0x0065, 0x0301}, 1, 0x00E9, 2},
        {{0x1111, 0x1171, 0x11B6}, 1, 0xD4DB, 3},
        {{0x1100, 0x1161, 0x0041}, 1, 0xAC00, 2},
        {{0x1100, 0x1161, 0x11A7}, 1, 0xAC00, 2}, // U+11A7 is a vowel, not a trailing consonant
        {{0x0041, 0x0042}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t composite = 0, consumed = 0;
        EXPECT_EQ(UnicodeCompose(&composite, c.in.data(), static_cast<int32_t>(c.in.size()), &consumed), c.result);
        // Without a composition only the return value is compared; the two outputs are not
        // examined.
        if (c.result) {
            EXPECT_EQ(composite, c.composite);
            EXPECT_EQ(consumed, c.consumed);
        }
    }
}

TEST(Normalization, FormsOnEdgeCases)
{
    // Composition works on decomposed and ordered text. For U+1E9B U+0323 under NFKC, the first
    // code becomes s and U+0307, the dot below (class 220) moves before the dot above (230), and s
    // then composes through U+1E63 to U+1E69.
    const struct {
        int32_t form;
        Codes in;
        Codes out;
    } cases[] = {
        {kNormalizeNFC, {0x0065, 0x0301}, {0x00E9}},
        {kNormalizeNFC, {0x0958}, {0x0915, 0x093C}},    // excluded composite
        {kNormalizeNFC, {0x1D15E}, {0x1D157, 0x1D165}}, // excluded, outside the BMP
        {kNormalizeNFC, {0x2ADC}, {0x2ADD, 0x0338}},
        {kNormalizeNFC, {0xFB1D}, {0x05D9, 0x05B4}},
        {kNormalizeNFC, {0x0344}, {0x0308, 0x0301}}, // non-starter decomposition
        {kNormalizeNFC, {0x0061, 0x0323, 0x0302}, {0x1EAD}},
        {kNormalizeNFC, {0x0061, 0x0302, 0x0323}, {0x1EAD}}, // reordered, then composed
        {kNormalizeNFD, {0x1EAD}, {0x0061, 0x0323, 0x0302}},
        {kNormalizeNFC, {0x0B47, 0x0B3E}, {0x0B4B}}, // two starters compose
        {kNormalizeNFC, {0x1100, 0x1161, 0x11A8}, {0xAC01}},
        {kNormalizeNFC, {0x1100, 0x1161, 0x11A7}, {0xAC00, 0x11A7}},
        {kNormalizeNFC, {0x0301, 0x0065}, {0x0301, 0x0065}}, // leading mark stays
        {kNormalizeNFKC, {0xFB01, 0x00A0, 0x2460}, {'f', 'i', ' ', '1'}},
        {kNormalizeNFKD, {0xA770}, {0xA76F}},
        {kNormalizeNFKC, {0x1E9B, 0x0323}, {0x1E69}},
        {kNormalizeNFD, {0x1E9B, 0x0323}, {0x017F, 0x0323, 0x0307}},
        {kNormalizeNFC, {}, {}},
    };
    for (const auto& c : cases) {
        // An empty input has no first code to print, so the trace shows 0 instead of reading past
        // the end.
        SCOPED_TRACE(testing::Message() << "form " << c.form << " first " << std::hex << (c.in.empty() ? 0 : c.in[0]));
        EXPECT_EQ(Normalize(c.form, c.in), c.out);
    }
}

// Only marks that differ but share a class can reveal an unstable sort, so U+0301 and U+0300, both
// of class 230, have to keep alternating in the output.
TEST(Normalization, LongCombiningSequenceIsOrderedStably)
{
    // Classes 230, 220, 230, 202 repeated: the sort must keep the order of
    // equal classes (the marks of class 230 alternate between two).
    Codes in{0x0065};
    // 200 marks taken in turn from four give 50 of each, which is where the counts in the expected
    // sequence come from.
    const int32_t marks[] = {0x0301, 0x0323, 0x0300, 0x0327};
    for (int i = 0; i < 200; i++)
        in.push_back(marks[i % 4]);
    Codes out = Normalize(kNormalizeNFD, in);
    // None of these marks decomposes further, so ordering may move codes but must not add or lose
    // one.
    ASSERT_EQ(out.size(), in.size());
    Codes want{0x0065};
    for (int i = 0; i < 50; i++)
        want.push_back(0x0327);
    for (int i = 0; i < 50; i++)
        want.push_back(0x0323);
    // The input has U+0301 before U+0300 in every group of four, so the 50 pairs must come out in
    // that order, behind the lower classes 202 and 220.
    for (int i = 0; i < 50; i++) {
        want.push_back(0x0301);
        want.push_back(0x0300);
    }
    EXPECT_EQ(out, want);
}

// Equal classes here are also equal codes, so this checks the order between classes and says
// nothing about stability.
TEST(Normalization, LongCombiningSequenceIsOrdered)
{
    Codes in{0x0061};
    for (int i = 0; i < 300; i++)
        in.push_back(i % 2 ? 0x0301 : 0x0323); // 230 and 220
    Codes out = Normalize(kNormalizeNFD, in);
    // A fatal check, because the loops below index the output up to fixed positions.
    ASSERT_EQ(out.size(), in.size());
    // Position 0 is the base letter. Of the 300 marks half are U+0323, whose lower class puts them
    // at 1 to 150, and U+0301 fills 151 to 300.
    for (size_t i = 1; i <= 150; i++)
        EXPECT_EQ(out[i], 0x0323);
    for (size_t i = 151; i < out.size(); i++)
        EXPECT_EQ(out[i], 0x0301);
}

// A short buffer is not an error: the status stays 0, the codes that fit are written and the
// length tells what is needed. Normalize relies on this for its measuring call.
TEST(Normalization, TruncatedOutputReportsFullLength)
{
    Codes in{0x00E9, 0x00E9};
    int32_t out[1] = {};
    int32_t length = 0;
    EXPECT_EQ(UnicodeNormalize(kNormalizeNFD, in.data(), 2, out, 1, &length), 0);
    // Two precomposed letters become two codes each, though only one fits.
    EXPECT_EQ(length, 4);
    EXPECT_EQ(out[0], 0x0065);
    // A form number outside the known ones is refused with a non-zero status, unlike the short
    // buffer above.
    EXPECT_EQ(UnicodeNormalize(7, in.data(), 2, out, 1, &length), 2);
}

} // namespace
