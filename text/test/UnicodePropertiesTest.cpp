// Character properties against the values of the Unicode 5.2 data.
#include "text/Unicode.h"

#include "base/Utf.h"

#include <gtest/gtest.h>

namespace {

// One expected row per code point. A code point with no mapping of a kind expects itself there,
// not 0, and title is kept apart from upper because the two can differ: U+01C6 has upper U+01C4
// but title U+01C5.
struct PropertyCase {
    int32_t cp;
    int32_t category;
    int32_t lower;
    int32_t upper;
    int32_t title;
    int32_t combiningClass;
};

// Checks each property twice, through the call that returns them all together and through the
// single-property calls, so the two paths cannot drift apart unnoticed. The last row lies past
// U+10FFFF and must come back as unassigned, mapped to itself, with class 0.
TEST(UnicodeProperties, CategoryAndSimpleCaseMappings)
{
    const PropertyCase cases[] = {
        {0x0041, kCategoryLu, 0x0061, 0x0041, 0x0041, 0},
        {0x0061, kCategoryLl, 0x0061, 0x0041, 0x0041, 0},
        {0x01C4, kCategoryLu, 0x01C6, 0x01C4, 0x01C5, 0},
        {0x01C5, kCategoryLt, 0x01C6, 0x01C4, 0x01C5, 0},
        {0x01C6, kCategoryLl, 0x01C6, 0x01C4, 0x01C5, 0},
        {0x0100, kCategoryLu, 0x0101, 0x0100, 0x0100, 0}, // alternating run
        {0x0101, kCategoryLl, 0x0101, 0x0100, 0x0100, 0},
        {0x0139, kCategoryLu, 0x013A, 0x0139, 0x0139, 0}, // run starting on an odd code point
        {0x2160, kCategoryNl, 0x2170, 0x2160, 0x2160, 0},
        {0x2171, kCategoryNl, 0x2171, 0x2161, 0x2161, 0},
        {0x1E9E, kCategoryLu, 0x00DF, 0x1E9E, 0x1E9E, 0},
        {0x2C65, kCategoryLl, 0x2C65, 0x023A, 0x023A, 0}, // exception table
        {0x023A, kCategoryLu, 0x2C65, 0x023A, 0x023A, 0},
        {0x0345, kCategoryMn, 0x0345, 0x0399, 0x0399, 240}, // mapping outside the word
        {0x24B6, kCategorySo, 0x24D0, 0x24B6, 0x24B6, 0},
        {0x24E9, kCategorySo, 0x24E9, 0x24CF, 0x24CF, 0},
        {0x1F88, kCategoryLt, 0x1F80, 0x1F88, 0x1F88, 0},
        {0x0301, kCategoryMn, 0x0301, 0x0301, 0x0301, 230},
        {0x0E48, kCategoryMn, 0x0E48, 0x0E48, 0x0E48, 107},
        {0x10400, kCategoryLu, 0x10428, 0x10400, 0x10400, 0},
        {0x0378, kCategoryCn, 0x0378, 0x0378, 0x0378, 0},     // unassigned
        {0x1F600, kCategoryCn, 0x1F600, 0x1F600, 0x1F600, 0}, // assigned only after 5.2
        {0x0CF1, kCategorySo, 0x0CF1, 0x0CF1, 0x0CF1, 0},     // a 5.2 value that later changed
        {0x10FFFD, kCategoryCo, 0x10FFFD, 0x10FFFD, 0x10FFFD, 0},
        {0x10FFFE, kCategoryCn, 0x10FFFE, 0x10FFFE, 0x10FFFE, 0},
        {0x110000, kCategoryCn, 0x110000, 0x110000, 0x110000, 0},
    };
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
        // The zeros cannot pass for a category or mapping result: a category mask has one bit set,
        // and no row expects a mapping to 0. An output left unwritten therefore fails, except a
        // combining class whose expected value is 0.
        int32_t mask = 0, lower = 0, upper = 0, title = 0, cls = 0;
        UnicodeGetProperties(&c.cp, &mask, &lower, &upper, &title, &cls);
        // The category comes back as a bit, so the table's category number is shifted before
        // comparing.
        EXPECT_EQ(mask, 1 << c.category);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(cls, c.combiningClass);
        EXPECT_EQ(UnicodeToLower(&c.cp), c.lower);
        EXPECT_EQ(UnicodeToUpper(&c.cp), c.upper);
        EXPECT_EQ(UnicodeToTitle(&c.cp), c.title);
        EXPECT_EQ(UnicodeCharCombiningClass(c.cp), c.combiningClass);
    }
}

// The table pins script numbers, including those for code points that are unassigned or sit in the
// private use area. Private use has no single answer here: U+E000 gives 30, U+F09B gives 14,
// U+F09C gives 15 and U+F700 gives 18, so the edges between those runs are what the rows hold in
// place.
TEST(UnicodeProperties, Scripts)
{
    const struct {
        int32_t cp;
        int32_t script;
    } cases[] = {
        {0x0041, 0},
        {0x0030, 32},
        {0x0301, 33},
        {0x0E01, 18},
        {0x4E00, 30},
        {0xAC00, 23},
        {0x11000, 31}, // Brahmi came after 5.2
        {0x110B0, 92}, // Kaithi
        {0xE000, 30},
        {0xF09B, 14},
        {0xF09C, 15},
        {0xF700, 18},
        {0xF8FF, 30},
        // Variation selectors supplement: Inherited in the data.
        {0xE0100, 33},
        {0xE01EF, 33},
        {0xE01F0, 31},
        {0x0378, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
        EXPECT_EQ(UnicodeGetScript(&c.cp), c.script);
    }
    // The mask is 32 bits wide while script numbers reach past 31. Numbers 0 and 30 get their own
    // bits, but U+0030 has script 32, which has no bit of its own, and its mask is the top bit,
    // 0x80000000.
    int32_t latin = 0x41, han = 0x4E00, common = 0x30;
    EXPECT_EQ(UnicodeGetScriptMask(&latin), 1);
    EXPECT_EQ(UnicodeGetScriptMask(&han), 1 << 30);
    EXPECT_EQ(UnicodeGetScriptMask(&common), static_cast<int32_t>(0x80000000u));
}

// Runs both mirror lookups on every row. They agree on true bracket pairs; the extended one also
// pairs characters that the plain one returns unchanged, as U+003F with U+00BF and U+201D with
// U+201C. A character without a partner maps to itself in both.
TEST(UnicodeProperties, Mirroring)
{
    const struct {
        int32_t cp;
        int32_t mirror;
        int32_t extended;
    } cases[] = {
        {0x0028, 0x0029, 0x0029},
        {0x0029, 0x0028, 0x0028},
        {0x00AB, 0x00BB, 0x00BB},
        {0x0041, 0x0041, 0x0041},
        {0x003F, 0x003F, 0x00BF},
        {0x201D, 0x201D, 0x201C},
        // Pairs outside the common bracket blocks.
        {0x0F3A, 0x0F3B, 0x0F3B},
        {0x169B, 0x169C, 0x169C},
        {0x27C3, 0x27C4, 0x27C4},
        {0x2983, 0x2984, 0x2984},
        {0x29FC, 0x29FD, 0x29FD},
        {0x2AF9, 0x2AFA, 0x2AFA},
        {0xFF62, 0xFF63, 0xFF63},
        {0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
        EXPECT_EQ(UnicodeGetMirror(&c.cp), c.mirror);
        EXPECT_EQ(UnicodeGetMirrorExtended(&c.cp), c.extended);
    }
}

// The class is returned as a single bit, like the category. A value past U+10FFFF must still give
// a class, kBidiON, and not an empty mask.
TEST(UnicodeProperties, BidiClasses)
{
    const struct {
        int32_t cp;
        int32_t cls;
    } cases[] = {
        {0x0041, kBidiL},   {0x05D0, kBidiR},  {0x0627, kBidiAL},   {0x0030, kBidiEN},  {0x0660, kBidiAN},
        {0x0020, kBidiWS},  {0x000A, kBidiB},  {0x0009, kBidiS},    {0x0300, kBidiNSM}, {0x200B, kBidiBN},
        {0x202E, kBidiRLO}, {0x0021, kBidiON}, {0x110000, kBidiON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
        EXPECT_EQ(UnicodeGetBidiClassMask(&c.cp), 1 << c.cls);
    }
}

// The three predicates are independent of each other: U+00A0 is both printable and space, U+2028
// is space but not printable, and U+00AD is neither. Case class follows the category and not the
// mappings, so U+2160 has a lowercase form in the first test and yet is kCaseNone here.
TEST(UnicodeProperties, ClassesAndPredicates)
{
    const struct {
        int32_t cp;
        int32_t caseClass;
        int32_t printable;
        int32_t space;
    } cases[] = {
        {0x0041, kCaseUpper, 1, 0}, {0x00DF, kCaseLower, 1, 0}, {0x00D7, kCaseNone, 1, 0}, {0x01C5, kCaseTitle, 1, 0},
        {0x0391, kCaseUpper, 1, 0}, {0x03C2, kCaseLower, 1, 0}, {0x2160, kCaseNone, 1, 0}, {0x0009, kCaseNone, 0, 1},
        {0x00A0, kCaseNone, 1, 1},  {0x00AD, kCaseNone, 0, 0},  {0x007F, kCaseNone, 1, 0}, {0x2028, kCaseNone, 0, 1},
        {0x200B, kCaseNone, 0, 0},  {0x3000, kCaseNone, 1, 1},  {0x180E, kCaseNone, 1, 1}, // Zs in 5.2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
        EXPECT_EQ(UnicodeGetCaseClass(&c.cp), c.caseClass);
        EXPECT_EQ(UnicodeIsPrintable(&c.cp), c.printable);
        EXPECT_EQ(UnicodeIsSpace(&c.cp), c.space);
    }
    EXPECT_TRUE(UnicodeCharIsWhiteSpace(0x1C));
    EXPECT_TRUE(UnicodeCharIsWhiteSpace(0x0085));
    EXPECT_FALSE(UnicodeCharIsWhiteSpace(0x200B));
    EXPECT_TRUE(UnicodeCharIsLetter(0x05D0));
    EXPECT_TRUE(UnicodeCharIsPunctuation(0x00BF));
    EXPECT_TRUE(UnicodeCharIsDigit(0x0663));
    EXPECT_TRUE(UnicodeCharHasDecomposition(0x00A0));
    EXPECT_FALSE(UnicodeCharHasDecomposition(0x0041));
    // Folding yields one code point and drops the accent as well as the case: U+00C9 becomes plain
    // e, not U+00E9. U+00DF likewise gives a single s, where StringPrep expands it to two.
    EXPECT_EQ(UnicodeCharFoldCase(0x00C9), 0x0065);
    EXPECT_EQ(UnicodeCharFoldCase(0x0041), 0x0061);
    EXPECT_EQ(UnicodeCharFoldCase(0x00DF), 's');
}

// Each pair is looked up in both directions, so the two mappings have to stay inverse to one
// another. A character without a counterpart is returned unchanged, which the two checks after the
// loop cover.
TEST(UnicodeProperties, SpacingForms)
{
    const struct {
        int32_t mark;
        int32_t spacing;
    } cases[] = {
        {0x0300, 0x0060}, {0x0301, 0x00B4}, {0x0308, 0x00A8}, {0x064B, 0xFE70}, {0x0652, 0xFE7E},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeGetSpacingForm(&c.mark), c.spacing);
        EXPECT_EQ(UnicodeGetCombiningForm(&c.spacing), c.mark);
    }
    int32_t a = 0x0041, m = 0x0311;
    EXPECT_EQ(UnicodeGetSpacingForm(&m), 0x0311);
    EXPECT_EQ(UnicodeGetCombiningForm(&a), 0x0041);
}

TEST(UnicodeProperties, CaseInsensitiveComparisonUsesTheFullMapping)
{
    const char16_t a[] = u"\u00C9T\u00C9 \u0394";
    const char16_t b[] = u"\u00E9t\u00E9 \u03B4";
    // The end pointers stop at 5 units, before the terminating zero of the literals. The strings
    // differ only in case, at an accented Latin letter and a Greek one, so a comparison that
    // folded ASCII alone would not return 0.
    EXPECT_EQ(CompareCodePoints(a, a + 5, kTextKindUtf16, b, b + 5, kTextKindUtf16, true), 0);
    EXPECT_NE(CompareCodePoints(a, a + 5, kTextKindUtf16, b, b + 5, kTextKindUtf16, false), 0);
}

} // namespace
