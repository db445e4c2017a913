/*
 * Tests the UTF-8 and UTF-16 conversions, the single-step decoders under them, Utf16Length and
 * CompareCodePoints. Tables of boundary cases fix the status, the value and how far the input was
 * consumed. Two further tests run through the whole code point range, with ICU's macros supplying
 * the expected encodings. The comparison tests also replace the lower-case mapping, which stays
 * installed between calls and so has to be put back.
 */
#include "base/Utf.h"
#include "base/Status.h"

#include <gtest/gtest.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// One decoding step: codePoint is what the output holds afterwards, and consumed is how many bytes
// the cursor moved.
struct DecodeCase {
    Bytes bytes;
    int32_t status;
    int32_t codePoint;
    int32_t consumed;
};

TEST(Utf8DecodeNext, BoundaryCases)
{
    // A malformed sequence yields 0xFFFF and moves the cursor past the lead byte and the
    // continuation bytes taken with it; an unfinished one yields -1 and moves nothing. E0 9F BF is
    // overlong because it spells 0x7FF, which fits two bytes. In F0 9F 98 C3 A9 three bytes are
    // consumed, so C3 A9 can still be decoded next.
    const DecodeCase cases[] = {
        // end of text
        {{}, kStatusEnd, -1, 0},
        // shortest and longest form of each length
        {{0x41}, kStatusSuccess, 0x41, 1},
        {{0x7F}, kStatusSuccess, 0x7F, 1},
        {{0xC2, 0x80}, kStatusSuccess, 0x80, 2},
        {{0xDF, 0xBF}, kStatusSuccess, 0x7FF, 2},
        {{0xE0, 0xA0, 0x80}, kStatusSuccess, 0x800, 3},
        {{0xEF, 0xBF, 0xBF}, kStatusSuccess, 0xFFFF, 3},
        {{0xF0, 0x90, 0x80, 0x80}, kStatusSuccess, 0x10000, 4},
        {{0xF4, 0x8F, 0xBF, 0xBF}, kStatusSuccess, 0x10FFFF, 4},
        // overlong forms
        {{0xC0, 0x80}, kStatusMalformedUtf8, 0xFFFF, 2},
        {{0xC1, 0xBF}, kStatusMalformedUtf8, 0xFFFF, 2},
        {{0xE0, 0x80, 0x80}, kStatusMalformedUtf8, 0xFFFF, 3},
        {{0xE0, 0x9F, 0xBF}, kStatusMalformedUtf8, 0xFFFF, 3},
        {{0xF0, 0x80, 0x80, 0x80}, kStatusMalformedUtf8, 0xFFFF, 4},
        {{0xF0, 0x8F, 0xBF, 0xBF}, kStatusMalformedUtf8, 0xFFFF, 4},
        {{0xC0, 0x80, 0x80, 0x80}, kStatusMalformedUtf8, 0xFFFF, 4}, // and the continuations after it
        // above U+10FFFF
        {{0xF4, 0x90, 0x80, 0x80}, kStatusMalformedUtf8, 0xFFFF, 4},
        {{0xF7, 0xBF, 0xBF, 0xBF}, kStatusMalformedUtf8, 0xFFFF, 4},
        {{0xF4, 0x90, 0x80, 0x80, 0x80, 0x41}, kStatusMalformedUtf8, 0xFFFF, 5},
        // surrogates are accepted as they are
        {{0xED, 0xA0, 0x80}, kStatusSuccess, 0xD800, 3},
        {{0xED, 0xAF, 0xBF}, kStatusSuccess, 0xDBFF, 3},
        {{0xED, 0xB0, 0x80}, kStatusSuccess, 0xDC00, 3},
        {{0xED, 0xBF, 0xBF}, kStatusSuccess, 0xDFFF, 3},
        // bad lead bytes: stray continuations and 0xF8..0xFF
        {{0x80}, kStatusMalformedUtf8, 0xFFFF, 1},
        {{0xBF}, kStatusMalformedUtf8, 0xFFFF, 1},
        {{0x80, 0x80, 0x41}, kStatusMalformedUtf8, 0xFFFF, 2},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, kStatusMalformedUtf8, 0xFFFF, 5},
        {{0xFE}, kStatusMalformedUtf8, 0xFFFF, 1},
        {{0xFF, 0x41}, kStatusMalformedUtf8, 0xFFFF, 1},
        // a missing or wrong continuation byte; the byte after stays
        {{0xC2, 0x41}, kStatusMalformedUtf8, 0xFFFF, 1},
        {{0xE2, 0x82, 0x41}, kStatusMalformedUtf8, 0xFFFF, 2},
        {{0xF0, 0x9F, 0x98, 0xC3, 0xA9}, kStatusMalformedUtf8, 0xFFFF, 3},
        // truncation: the text ends inside a sequence, the cursor stays
        {{0xC2}, kStatusEnd, -1, 0},
        {{0xE2, 0x82}, kStatusEnd, -1, 0},
        {{0xF0, 0x9F, 0x98}, kStatusEnd, -1, 0},
        {{0xF4, 0x90}, kStatusEnd, -1, 0},
    };
    for (const DecodeCase& c : cases) {
        const char* begin = reinterpret_cast<const char*>(c.bytes.data());
        const char* cursor = begin;
        // No case expects 12345, so the check also proves that the output is written on every
        // path, the end of the text included.
        int32_t out = 12345;
        EXPECT_EQ(Utf8DecodeNext(&cursor, begin + c.bytes.size(), &out), c.status) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(out, c.codePoint) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(cursor - begin, c.consumed) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf16DecodeNext, PairsAndUnpairedSurrogates)
{
    struct Case {
        std::u16string units;
        int32_t status;
        int32_t codePoint;
        int32_t consumed;
    };
    // Unlike a malformed UTF-8 sequence, an unpaired surrogate is a success and comes back as its
    // own value. Only one unit is consumed, so after 0xD800 the following 0x41 or second 0xD800 is
    // still to be read.
    const Case cases[] = {
        {u"", kStatusEnd, -1, 0},
        {u"A", kStatusSuccess, 0x41, 1},
        {u"\U0001F600", kStatusSuccess, 0x1F600, 2},
        {u"\U0010FFFF", kStatusSuccess, 0x10FFFF, 2},
        {{0xD800}, kStatusSuccess, 0xD800, 1},
        {{0xD800, 0x41}, kStatusSuccess, 0xD800, 1},
        {{0xD800, 0xD800}, kStatusSuccess, 0xD800, 1},
        {{0xDC00, 0xD800}, kStatusSuccess, 0xDC00, 1},
        {{0xFFFF}, kStatusSuccess, 0xFFFF, 1},
    };
    for (const Case& c : cases) {
        const char16_t* cursor = c.units.data();
        int32_t out = 0;
        EXPECT_EQ(Utf16DecodeNext(&cursor, c.units.data() + c.units.size(), &out), c.status);
        EXPECT_EQ(out, c.codePoint);
        EXPECT_EQ(cursor - c.units.data(), c.consumed);
    }
    // A pair cut by the end of the range is not combined.
    const char16_t pair[] = {0xD83D, 0xDE00};
    const char16_t* cursor = pair;
    int32_t out = 0;
    // The end is given as pair + 1, so the low surrogate right behind it must not be looked at.
    Utf16DecodeNext(&cursor, pair + 1, &out);
    EXPECT_EQ(out, 0xD83D);
}

TEST(Utf16ToUtf8, StopsBeforeACodePointThatDoesNotFit)
{
    const char16_t emoji[] = {0xD83D, 0xDE00, 0};
    char out[8] = {};
    int32_t consumed = -1;
    EXPECT_EQ(Utf16ToUtf8(emoji, 2, out, 8, &consumed), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(consumed, 2);
    char small[3] = {'x', 'x', 'x'};
    // Four bytes do not fit into three, and no part of the sequence is written: the buffer keeps
    // its 'x'.
    EXPECT_EQ(Utf16ToUtf8(emoji, 2, small, 3, &consumed), 0);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(small[0], 'x');
    // A null output buffer asks for the size needed, and the input consumed is reported all the
    // same. The length -1 stops at the zero in the third unit.
    EXPECT_EQ(Utf16ToUtf8(emoji, -1, nullptr, 0, &consumed), 4); // measure, zero-terminated
    EXPECT_EQ(consumed, 2);
    // The three characters take 1 + 2 + 3 = 6 bytes. With room for 5, conversion stops after 3
    // bytes and 2 units, even though two bytes are left over.
    EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\u20AC", 3, out, 5, &consumed), 3); // the euro sign needs 3 more
    EXPECT_EQ(consumed, 2);
    // With a real buffer, a negative size counts as no room and not as a request to measure.
    EXPECT_EQ(Utf16ToUtf8(u"ab", 2, out, -4, &consumed), 0);
    EXPECT_EQ(consumed, 0);
    // Low before high is no pair, so each surrogate is encoded alone in three bytes.
    const char16_t lone[] = {0xDC00, 0xD800};
    EXPECT_EQ(Utf16ToUtf8(lone, 2, out, 8, &consumed), 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80}));
    EXPECT_EQ(Utf16ToUtf8(nullptr, -1, nullptr, 0, nullptr), 0);
}

TEST(Utf8ToUtf16, ConsumedEndsAtTheLastConvertedCodePoint)
{
    struct Case {
        std::string bytes;
        int32_t room; // -1: measure
        std::u16string units;
        int32_t consumed;
    };
    // In "a\xC0\x80z" the overlong pair of bytes becomes one U+FFFF, so four bytes give three
    // units. Stopping for lack of room leaves consumed before the code point that did not fit, so
    // a caller can go on from there with a new buffer.
    const Case cases[] = {
        {"abc", -1, u"abc", 3},
        {"a\xF0\x9F\x98\x80", -1, u"a\U0001F600", 5},
        {"a\xF0\x9F\x98\x80", 2, u"a", 1}, // the pair needs two units
        {"a\xF0\x9F\x98\x80", 3, u"a\U0001F600", 5},
        {"a\xC0\x80z", -1, u"a\uFFFFz", 4},
        {"ab\xE2\x82", -1, u"ab", 2}, // an incomplete tail is left
        {"\x80\x80", -1, u"\uFFFF", 2},
        {"abc", 0, u"", 0},
    };
    for (const Case& c : cases) {
        int32_t consumed = -1;
        const int32_t bytes = static_cast<int32_t>(c.bytes.size());
        // Measuring is requested by the null buffer. The case with room 0 passes a real buffer and
        // must convert nothing.
        if (c.room < 0) {
            EXPECT_EQ(Utf8ToUtf16(c.bytes.data(), bytes, nullptr, 0, &consumed), static_cast<int32_t>(c.units.size()))
                << c.bytes;
        } else {
            std::u16string out(8, u'?');
            int32_t n = Utf8ToUtf16(c.bytes.data(), bytes, out.data(), c.room, &consumed);
            EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), c.units) << c.bytes;
        }
        EXPECT_EQ(consumed, c.consumed) << c.bytes;
    }
    // A negative byte count converts nothing here, whereas Utf16ToUtf8 takes -1 as
    // zero-terminated.
    EXPECT_EQ(Utf8ToUtf16("abc", -3, nullptr, 0, nullptr), 0);
}

// Every code point U+0000..U+10FFFF, surrogates included, goes to UTF-8 and
// back exactly; the expected encodings come from ICU's macros.
TEST(Utf, EveryCodePointRoundTrips)
{
    for (int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        uint8_t expected8[4];
        int32_t n8 = 0;
        // The unsafe macro does not check its argument, so it encodes surrogates in three bytes
        // too; that gives an expected value for them as well.
        U8_APPEND_UNSAFE(expected8, n8, cp);
        char16_t units[2];
        int32_t n16 = 0;
        U16_APPEND_UNSAFE(units, n16, cp);

        char bytes[4];
        int32_t consumed = -1;
        // The buffer holds exactly the longest form, four bytes. ASSERT ends the test at the first
        // bad code point instead of reporting up to a million.
        ASSERT_EQ(Utf16ToUtf8(units, n16, bytes, 4, &consumed), n8) << std::hex << cp;
        ASSERT_EQ(consumed, n16);
        ASSERT_EQ(std::memcmp(bytes, expected8, static_cast<size_t>(n8)), 0) << std::hex << cp;

        char16_t back[2];
        ASSERT_EQ(Utf8ToUtf16(bytes, n8, back, 2, &consumed), n16) << std::hex << cp;
        ASSERT_EQ(consumed, n8);
        ASSERT_EQ(std::memcmp(back, units, static_cast<size_t>(n16) * 2), 0) << std::hex << cp;

        // The single-step decoders must agree with the conversions and accept a sequence that ends
        // exactly at the end of the range.
        const char* cursor = bytes;
        int32_t decoded = -1;
        ASSERT_EQ(Utf8DecodeNext(&cursor, bytes + n8, &decoded), kStatusSuccess);
        ASSERT_EQ(decoded, cp);
        const char16_t* unitCursor = units;
        ASSERT_EQ(Utf16DecodeNext(&unitCursor, units + n16, &decoded), kStatusSuccess);
        ASSERT_EQ(decoded, cp);
    }
    // 0x110000 is no code point: its 4-byte form is malformed.
    const unsigned char beyond[] = {0xF4, 0x90, 0x80, 0x80};
    const char* cursor = reinterpret_cast<const char*>(beyond);
    int32_t decoded = 0;
    // The end pointer is computed before the call moves the cursor, so it is still four bytes from
    // the start. The bytes spell 0x100000 + 0x10000 = 0x110000.
    EXPECT_EQ(Utf8DecodeNext(&cursor, cursor + 4, &decoded), kStatusMalformedUtf8);
    EXPECT_EQ(decoded, 0xFFFF);
}

// The whole scalar range as one text, converted in one call each way.
TEST(Utf, WholeRangeConvertsInOneCall)
{
    std::u16string text;
    std::string expected;
    for (int32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue; // adjacent lone surrogates would pair up in UTF-16
        char16_t units[2];
        int32_t n16 = 0;
        U16_APPEND_UNSAFE(units, n16, cp);
        text.append(units, units + n16);
        uint8_t bytes[4];
        int32_t n8 = 0;
        U8_APPEND_UNSAFE(bytes, n8, cp);
        expected.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(n8));
    }
    // The text has 63487 units below U+10000 and 2 * 1048576 above, 2160639 in all, which fits
    // int32_t easily.
    const int32_t units = static_cast<int32_t>(text.size());
    // The measuring call must agree with the converting call below, whose buffer has exactly that
    // size and no room for a terminating zero.
    ASSERT_EQ(Utf16ToUtf8(text.data(), units, nullptr, 0, nullptr), static_cast<int32_t>(expected.size()));
    std::string utf8(expected.size(), '\0');
    int32_t consumed = 0;
    ASSERT_EQ(Utf16ToUtf8(text.data(), units, utf8.data(), static_cast<int32_t>(utf8.size()), &consumed),
              static_cast<int32_t>(utf8.size()));
    EXPECT_EQ(consumed, units);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(utf8 == expected);
    std::u16string back(text.size(), u'\0');
    ASSERT_EQ(Utf8ToUtf16(utf8.data(), static_cast<int32_t>(utf8.size()), back.data(), units, &consumed), units);
    EXPECT_EQ(consumed, static_cast<int32_t>(utf8.size()));
    EXPECT_TRUE(back == text);
}

TEST(Utf16Length, NegativeMeansZeroTerminated)
{
    // The length is both input and output: a negative value is replaced by the counted length, and
    // any other is left alone, as 2 is below.
    int32_t length = -1;
    Utf16Length(u"abc", &length);
    EXPECT_EQ(length, 3);
    length = 2;
    Utf16Length(u"abc", &length);
    EXPECT_EQ(length, 2);
    // Any negative value asks for counting, not just -1, and a null text counts as empty.
    length = -7;
    Utf16Length(nullptr, &length);
    EXPECT_EQ(length, 0);
}

TEST(CompareCodePoints, AcrossTextKinds)
{
    const char* utf8 = "a\xC3\xA9\xF0\x9F\x98\x80";
    const char16_t* utf16 = u"a\u00E9\U0001F600";
    const int32_t utf32[] = {'a', 0xE9, 0x1F600};
    // The same three code points take 7 bytes (1 + 2 + 4), 4 units (1 + 1 + 2) or 3 elements.
    // Equality has to come from the decoded values.
    EXPECT_EQ(CompareCodePoints(utf8, utf8 + 7, kTextKindUtf8, utf16, utf16 + 4, kTextKindUtf16, false), 0);
    EXPECT_EQ(CompareCodePoints(utf16, utf16 + 4, kTextKindUtf16, utf32, utf32 + 3, kTextKindUtf32, false), 0);
    // The kind 7 is given as a bare number, and the text is still read as 32-bit code points.
    EXPECT_EQ(CompareCodePoints(utf32, utf32 + 3, 7, utf8, utf8 + 7, kTextKindUtf8, false), 0);
    // The left side ends after two code points and counts as -1 against 0x1F600.
    EXPECT_EQ(CompareCodePoints(utf32, utf32 + 2, kTextKindUtf32, utf16, utf16 + 4, kTextKindUtf16, false),
              -1 - 0x1F600);
    EXPECT_EQ(CompareCodePoints(utf8, utf8 + 7, kTextKindUtf8, utf8, utf8 + 7, kTextKindUtf8, false), 0);
    EXPECT_EQ(CompareCodePoints("", "", kTextKindUtf8, nullptr, nullptr, kTextKindUtf16, false), 0);
    const char16_t* upper = u"ABC";
    const char16_t* lower = u"abd";
    // A and B fold to their lower-case letters and match; then 'c' - 'd' gives -1.
    EXPECT_EQ(CompareCodePoints(upper, upper + 3, kTextKindUtf16, lower, lower + 3, kTextKindUtf16, true), -1);
    // Extreme 32-bit values do not overflow the difference.
    const int32_t low[] = {std::numeric_limits<int32_t>::min()};
    const int32_t high[] = {std::numeric_limits<int32_t>::max()};
    // The true difference does not fit 32 bits, so only the sign is checked.
    EXPECT_LT(CompareCodePoints(low, low + 1, kTextKindUtf32, high, high + 1, kTextKindUtf32, false), 0);
}

// Moves 0x391..0x3A9 up by 0x20, for example 0x391 to 0x3B1, and returns everything else
// unchanged, ASCII letters included.
int32_t FoldGreek(int32_t cp)
{
    return cp >= 0x391 && cp <= 0x3A9 ? cp + 0x20 : cp;
}

TEST(CompareCodePoints, IgnoreCaseUsesTheInstalledMapping)
{
    const char16_t* upper = u"\u0391\u0392";
    const char16_t* lower = u"\u03B1\u03B2";
    // The mapping in place at the start does not fold Greek letters, so this comparison must
    // differ even when case is ignored.
    EXPECT_NE(CompareCodePoints(upper, upper + 2, kTextKindUtf16, lower, lower + 2, kTextKindUtf16, true), 0);
    // The setter returns the mapping it replaces. Without restoring it, later comparisons that
    // ignore case would go on using FoldGreek and no longer fold ASCII.
    TLowerCaseMapping previous = SetCompareLowerCaseMapping(FoldGreek);
    EXPECT_EQ(CompareCodePoints(upper, upper + 2, kTextKindUtf16, lower, lower + 2, kTextKindUtf16, true), 0);
    SetCompareLowerCaseMapping(previous);
    EXPECT_NE(CompareCodePoints(upper, upper + 2, kTextKindUtf16, lower, lower + 2, kTextKindUtf16, true), 0);
    SetCompareLowerCaseMapping(nullptr); // back to the default
    // Upper case stands on a different side in each position, so both texts have to be folded for
    // the result to be 0.
    const char16_t* mixed = u"Ab";
    const char16_t* flipped = u"aB";
    EXPECT_EQ(CompareCodePoints(mixed, mixed + 2, kTextKindUtf16, flipped, flipped + 2, kTextKindUtf16, true), 0);
}

} // namespace
