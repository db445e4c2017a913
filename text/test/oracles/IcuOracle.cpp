// Normalization of every single code point Unicode 5.2 assigned, against
// ICU's normalizers (ICU serves as an outside oracle only). Decompositions
// of assigned characters never change between versions, so the newer ICU
// data answers for 5.2.
#include "text/Normalization.h"
#include "text/Unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Steps by the UTF-16 length of each character, 1 or 2 units, so a surrogate pair becomes one
// entry and the result can be compared with our code point arrays.
std::vector<int32_t> ToCodePoints(const icu::UnicodeString& s)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        out.push_back(c);
        i += U16_LENGTH(c);
    }
    return out;
}

TEST(IcuOracle, SingleCodePointNormalizationAgrees)
{
    UErrorCode error = U_ZERO_ERROR;
    // Indexed by the form constant in the loop below, so the order here must follow the numbering
    // of the kNormalize constants.
    const icu::Normalizer2* icuForms[4] = {
        icu::Normalizer2::getNFDInstance(error), icu::Normalizer2::getNFCInstance(error),
        icu::Normalizer2::getNFKDInstance(error), icu::Normalizer2::getNFKCInstance(error)};
    ASSERT_TRUE(U_SUCCESS(error));
    int failures = 0;
    int compared = 0;
    for (int32_t cp = 0; cp <= 0x10FFFF; cp++) {
        int32_t mask = UnicodeCharCategoryMask(cp);
        // Surrogates are left out along with unassigned code points, since a lone one is not
        // well-formed text to normalize.
        if (mask == (1 << kCategoryCn) || mask == (1 << kCategoryCs))
            continue;
        compared++;
        icu::UnicodeString in(cp);
        for (int32_t form = kNormalizeNFD; form <= kNormalizeNFKC; form++) {
            icu::UnicodeString icuOut = icuForms[form]->normalize(in, error);
            ASSERT_TRUE(U_SUCCESS(error));
            int32_t ours[kMaxDecompositionLength];
            int32_t length = 0;
            ASSERT_EQ(UnicodeNormalize(form, &cp, 1, ours, kMaxDecompositionLength, &length), 0);
            std::vector<int32_t> got(ours, ours + length);
            // The counter moves only on a mismatch. The first 20 are reported one by one, and
            // later ones only add to the total checked at the end.
            if (got != ToCodePoints(icuOut) && failures++ < 20) {
                ADD_FAILURE() << std::hex << "U+" << cp << " form " << form;
            }
        }
        // One level of the full canonical decomposition agrees too.
        int32_t codes[kMaxDecompositionLength];
        int32_t count = 0;
        int32_t kind = UnicodeDecompose(&cp, codes, kMaxDecompositionLength, &count, true);
        icu::UnicodeString raw;
        // A raw mapping in either the canonical or the compatibility data counts, because our call
        // reports both kinds as something other than kDecompositionNone.
        bool icuHas = icuForms[0]->getRawDecomposition(cp, raw) ||
                      icu::Normalizer2::getNFKDInstance(error)->getRawDecomposition(cp, raw);
        if ((kind != kDecompositionNone) != icuHas && failures++ < 20) {
            ADD_FAILURE() << std::hex << "U+" << cp << " decomposition presence";
        }
    }
    EXPECT_EQ(failures, 0);
    // Guards against a pass with nothing compared, as would happen if the category lookup called
    // everything unassigned.
    EXPECT_GT(compared, 240000);
}

} // namespace
