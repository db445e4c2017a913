/*
 * Exercises the string classes, the shared-text functions beneath them, and ElfHash. Most tests
 * fill a string through Assign, change it with Replace or an append method, and compare the copy
 * taken by Text with a literal. Tests about buffer ownership look at Data() pointers instead, or
 * at the bytes the library context reports as in use. That count covers the whole context, so it
 * is read before and after and only the difference is judged.
 */
#include "base/String.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// An emptied TString has a null Data(), so length zero is answered without using the pointer. The
// result is a copy and stays valid when s changes later.
std::u16string Text(const TStringBase& s)
{
    return s.Length() == 0 ? std::u16string() : std::u16string(s.Data(), static_cast<size_t>(s.Length()));
}

int32_t ContextInUse()
{
    return LibraryContextInstance()->InUse();
}

// What the context accounts for a string buffer of `capacity` bytes: the
// data block plus the SharedBuffer record.
int32_t BufferCost(int32_t capacity)
{
    // The record size is rounded up to a multiple of four: 13 would become 16, and 16 stays 16.
    // The capacity is added unrounded, which suits the 32-byte class used here.
    return capacity + static_cast<int32_t>((sizeof(SharedBuffer) + 3) & ~size_t{3});
}

// Replaces the whole old text, with 2 as the size of a source element in bytes. The status is that
// of Replace, so an inline string can report truncation here; callers that ignore it use text
// known to fit.
int32_t Assign(TStringBase& s, const std::u16string& text)
{
    return s.Replace(0, s.Length(), text.data(), static_cast<int32_t>(text.size()), 2);
}

TEST(String, CapacityIsThePowerOfTwoFromThirtyTwoBytes)
{
    struct Case {
        int32_t units;
        int32_t bytes;
    };
    // Seventeen units need 34 bytes and so take 64, while a single unit still gets the minimum of
    // 32. 1 << 29 units fill 1 << 30 bytes exactly; one unit more would need 1 << 31, which
    // int32_t cannot hold, and the answer is -1.
    const Case cases[] = {{0, 0},   {1, 32},   {16, 32},           {17, 64},
                          {32, 64}, {33, 128}, {1 << 29, 1 << 30}, {(1 << 29) + 1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(SharedCapacityBytes(c.units, 2), c.bytes) << c.units;
    // The element size counts: 33 one-byte elements fit 64 bytes, where 33 two-byte units needed
    // 128.
    EXPECT_EQ(SharedCapacityBytes(33, 1), 64);
}

TEST(String, EmptyingAStringFreesItsBuffer)
{
    const int32_t before = ContextInUse();
    {
        TString s;
        ASSERT_EQ(Assign(s, u"hello"), kStatusSuccess);
        // Five units take 10 bytes, so the smallest class of 32 is charged.
        EXPECT_EQ(ContextInUse() - before, BufferCost(32));
        // A null source is accepted because the count is zero; with a count of 2 it is refused, as
        // BadArgumentsChangeNothing shows.
        ASSERT_EQ(s.Replace(0, s.Length(), nullptr, 0, 2), kStatusSuccess);
        EXPECT_EQ(s.Length(), 0);
        EXPECT_EQ(s.Data(), nullptr);
        // Checked while s is still alive, so it is Replace that gives the buffer back and not the
        // destructor.
        EXPECT_EQ(ContextInUse(), before);
    }
    EXPECT_EQ(ContextInUse(), before);
}

TEST(String, AppendReallocatesOnlyWhenTheCapacityClassChanges)
{
    TString sixteen;
    ASSERT_EQ(Assign(sixteen, u"0123456789abcdef"), kStatusSuccess);
    const char16_t* old = sixteen.Data();
    const int32_t before = ContextInUse();
    // Sixteen units fill the 32 bytes exactly. The seventeenth makes 34 bytes and moves the text
    // to the 64-byte class.
    ASSERT_EQ(sixteen.Replace(16, 16, u"g", 1, 2), kStatusSuccess);
    EXPECT_NE(sixteen.Data(), old);
    // The cost of the SharedBuffer record is in both readings and cancels out.
    EXPECT_EQ(ContextInUse() - before, 64 - 32); // 32-byte data block became 64
    EXPECT_EQ(Text(sixteen), u"0123456789abcdefg");

    TString ten;
    ASSERT_EQ(Assign(ten, u"0123456789"), kStatusSuccess);
    old = ten.Data();
    // Eleven units are 22 bytes, still inside the 32-byte class, so the pointer must not change.
    ASSERT_EQ(ten.Replace(10, 10, u"x", 1, 2), kStatusSuccess);
    EXPECT_EQ(ten.Data(), old);
    EXPECT_EQ(Text(ten), u"0123456789x");
}

TEST(String, ReplaceClampsItsRangeAndConvertsElementSizes)
{
    struct Case {
        int32_t start;
        int32_t end;
        std::u16string expected;
    };
    // A start of -5 becomes 0 and an end of 100 becomes 6, the length. An end before the start
    // removes nothing: {3, 1} inserts at 3. With 100 and 200 both ends land on 6, which makes the
    // call an append.
    const Case cases[] = {{-5, 2, u"XYcdef"},  {2, 4, u"abXYef"},       {4, 100, u"abcdXY"},
                          {3, 1, u"abcXYdef"}, {100, 200, u"abcdefXY"}, {0, 6, u"XY"}};
    for (const Case& c : cases) {
        TString s;
        Assign(s, u"abcdef");
        ASSERT_EQ(s.Replace(c.start, c.end, u"XY", 2, 2), kStatusSuccess);
        EXPECT_EQ(Text(s), c.expected) << c.start << ".." << c.end;
    }
    TString s;
    // One-byte elements widen without a sign, so 0xE9 must arrive as 0x00E9 and not as 0xFFE9.
    const unsigned char latin1[] = {'c', 0xE9, 0xFF};
    ASSERT_EQ(s.Replace(0, 0, latin1, 3, 1), kStatusSuccess);
    // Replace converts element sizes, not encodings: 0x1F600 is cut to 0xF600 and no surrogate
    // pair is made. AppendUtf32 is the call that makes pairs.
    const int32_t wide[] = {0x41, 0x1F600, 0xFFFF};
    ASSERT_EQ(s.Replace(3, 3, wide, 3, 4), kStatusSuccess); // low 16 bits only
    EXPECT_EQ(Text(s), (std::u16string{u'c', 0xE9, 0xFF, 0x41, 0xF600, 0xFFFF}));
}

TEST(String, BadArgumentsChangeNothing)
{
    TString s;
    Assign(s, u"abc");
    struct Case {
        int32_t count;
        int32_t elemSize;
        bool nullSource;
        int32_t status;
    };
    // The source holds two units only, so the calls with huge counts must be refused before
    // anything is read from it. Adding the largest int32_t to the length 3 overflows; 3 + (1 <<
    // 29) units does not, but it is past the largest capacity, for which SharedCapacityBytes
    // answers -1.
    const Case cases[] = {
        {1, 3, false, kStatusBadElementSize},
        {1, 0, false, kStatusBadElementSize},
        {-1, 2, false, kStatusInvalidArgument},
        {std::numeric_limits<int32_t>::min(), 2, false, kStatusInvalidArgument},
        {2, 2, true, kStatusInvalidArgument},
        {std::numeric_limits<int32_t>::max(), 2, false, kStatusInvalidArgument}, // length overflows
        {(1 << 29), 2, false, kStatusInvalidArgument},                           // no allocation can hold it
    };
    const char16_t source[2] = {u'x', u'y'};
    // One string serves all cases, so a refused call that altered it would show at once in the
    // text check.
    for (const Case& c : cases) {
        EXPECT_EQ(s.Replace(1, 1, c.nullSource ? nullptr : source, c.count, c.elemSize), c.status) << c.count;
        EXPECT_EQ(Text(s), u"abc");
    }
    TInlineString24 inline24;
    // Inline strings cut text that is too long, but a negative count or a wrong element size is
    // still an error and not a truncation.
    EXPECT_EQ(inline24.Replace(0, 0, source, -1, 2), kStatusInvalidArgument);
    EXPECT_EQ(inline24.Replace(0, 0, source, 1, 8), kStatusBadElementSize);
    EXPECT_EQ(inline24.Length(), 0);
}

TEST(String, CopiesShareTheBufferAndWritesUnshareIt)
{
    TString a;
    Assign(a, u"shared");
    TString b = a;
    EXPECT_EQ(a.Data(), b.Data());
    EXPECT_TRUE(SharedTextEquals(a, b));
    // The write must give b a buffer of its own first; otherwise a, which shares the old one,
    // would change too.
    ASSERT_EQ(b.Replace(0, 1, u"S", 1, 2), kStatusSuccess);
    EXPECT_EQ(Text(a), u"shared");
    EXPECT_EQ(Text(b), u"Shared");
    EXPECT_FALSE(SharedTextEquals(a, b));

    TString c = a;
    int32_t status = 0;
    // MutableData separates a shared buffer before handing out the pointer, so writing through it
    // cannot reach a.
    char16_t* units = c.MutableData(&status);
    ASSERT_EQ(status, kStatusSuccess);
    EXPECT_NE(units, a.Data());
    units[0] = u'z';
    EXPECT_EQ(Text(a), u"shared");
    EXPECT_EQ(Text(c), u"zhared");
    // A buffer of its own is written in place.
    EXPECT_EQ(c.MutableData(&status), units);

    // Built separately, d has another buffer with the same units: equality goes by content, not
    // only by pointer.
    TString d;
    Assign(d, u"shared");
    EXPECT_NE(d.Data(), a.Data());
    EXPECT_TRUE(SharedTextEquals(a, d));
    TString empty;
    // A null pointer comes with success here, whereas a TStringRef returns null with
    // kStatusReadOnly. Callers have to look at the status to tell the two apart.
    EXPECT_EQ(empty.MutableData(&status), nullptr);
    EXPECT_EQ(status, kStatusSuccess);
}

TEST(String, ReplaceMayReadItsOwnText)
{
    TString s;
    Assign(s, u"abcd");
    ASSERT_EQ(s.Replace(4, 4, s.Data(), 4, 2), kStatusSuccess); // in-place class, source inside
    EXPECT_EQ(Text(s), u"abcdabcd");
    // Replacing two units by four moves the tail from offset 2 to offset 4, over the very units
    // being read. The source must be taken as it was before the move: "abcd" followed by "cdabcd".
    ASSERT_EQ(s.Replace(0, 2, s.Data() + 4, 4, 2), kStatusSuccess);
    EXPECT_EQ(Text(s), u"abcdcdabcd");
    Assign(s, u"0123456789abcdef"); // full 32-byte buffer: the copy needs a new one
    // The source lies in the buffer that is being replaced, so that buffer must outlive the
    // copying.
    ASSERT_EQ(s.Replace(0, 0, s.Data(), 16, 2), kStatusSuccess);
    EXPECT_EQ(Text(s), u"0123456789abcdef0123456789abcdef");

    TInlineString24 in;
    Assign(in, u"abcdef");
    // Inline text has no second buffer to read from. Inserting four units at the front shifts the
    // source, which starts at offset 2, within the same storage.
    ASSERT_EQ(in.Replace(0, 0, in.Data() + 2, 4, 2), kStatusSuccess);
    EXPECT_EQ(Text(in), u"cdefabcdef");
}

TEST(String, StringRefIsReadOnly)
{
    const char16_t* text = u"  view  ";
    TStringRef ref(text);
    EXPECT_EQ(ref.Length(), 8);
    EXPECT_EQ(ref.Replace(0, 1, u"x", 1, 2), kStatusReadOnly);
    EXPECT_EQ(ref.AppendUtf8("x", 1), kStatusReadOnly);
    EXPECT_EQ(Text(ref), u"  view  ");
    int32_t status = 0;
    EXPECT_EQ(ref.MutableData(&status), nullptr);
    EXPECT_EQ(status, kStatusReadOnly);
    TStringRef leading(text);
    // The first flag strips leading spaces and the second trailing ones. The text itself is
    // read-only, so only the range the reference covers can shrink.
    leading.StripSpaces(true, false);
    EXPECT_EQ(Text(leading), u"view  ");
    TStringRef both(text);
    both.StripSpaces(true, true);
    EXPECT_EQ(Text(both), u"view");
    // A tab does not count as a space and stays at both ends.
    TStringRef tabs(u"\tx\t");
    tabs.StripSpaces(true, true);
    EXPECT_EQ(Text(tabs), u"\tx\t");
    // When nothing but spaces is there, stripping one end is enough to reach length zero.
    TStringRef spaces(u"   ");
    spaces.StripSpaces(false, true);
    EXPECT_EQ(spaces.Length(), 0);
    EXPECT_EQ(TStringRef(nullptr).Length(), 0);
    // A given length is taken as it is, without looking for the terminating zero.
    EXPECT_EQ(TStringRef(text, 3).Length(), 3);
    EXPECT_EQ(TString::Length(u"four"), 4);
    EXPECT_EQ(TString::Length(nullptr), 0);
}

TEST(String, InlineStringsCutWhatDoesNotFit)
{
    const std::u16string twenty = u"ABCDEFGHIJKLMNOPQRST";
    const std::u16string thirty = u"abcdefghijklmnopqrstuvwxyz0123";
    {
        TInlineString24 s;
        ASSERT_EQ(Assign(s, twenty), kStatusSuccess);
        // Twenty units leave room for four, so "abcd" is stored and the rest dropped.
        // kStatusTruncated therefore does not mean that the string is unchanged.
        EXPECT_EQ(s.Replace(20, 20, thirty.data(), 30, 2), kStatusTruncated);
        EXPECT_EQ(s.Length(), 24);
        EXPECT_EQ(Text(s), twenty + u"abcd");
    }
    {
        TInlineString24 s;
        Assign(s, twenty);
        // The ten units after the replaced range are kept, and the inserted text is what gets cut:
        // 24 - 10 leaves 14 of its 20 units.
        EXPECT_EQ(s.Replace(0, 10, thirty.data(), 20, 2), kStatusTruncated);
        EXPECT_EQ(s.Length(), 24);
        EXPECT_EQ(Text(s), thirty.substr(0, 14) + twenty.substr(10));
    }
    {
        TInlineString32 s;
        Assign(s, twenty);
        // The same replacement needs 20 + 10 = 30 units and fits when the capacity is 32.
        EXPECT_EQ(s.Replace(0, 10, thirty.data(), 20, 2), kStatusSuccess);
        EXPECT_EQ(s.Length(), 30);
        // Shrinking zeroes the units it frees.
        EXPECT_EQ(s.Replace(0, 25, nullptr, 0, 2), kStatusSuccess);
        EXPECT_EQ(s.Length(), 5);
        // Reads past Length() on purpose; the units lie in the inline storage, which held 30 units
        // a moment ago.
        for (int32_t i = 5; i < 30; ++i)
            EXPECT_EQ(s.Data()[i], 0) << i;
        EXPECT_EQ(Text(s), twenty.substr(15));
    }
}

TEST(String, AppendUtf8DecodesAndMarksMalformedSequences)
{
    struct Case {
        std::string bytes;
        std::u16string expected;
    };
    // Each malformed run becomes one U+FFFF, however many continuation bytes it has, and a
    // surrogate encoded in three bytes is kept as a unit. Some literals are split before "b"
    // because b is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xC0\x80"
         "b",
         u"a\uFFFFb"},
        {"a\x80\x80\x80"
         "b",
         u"a\uFFFFb"},
        {"ab\xE2\x82", u"ab"}, // an incomplete last sequence is dropped
        {"\xED\xA0\x80", u"\xD800"},
    };
    for (const Case& c : cases) {
        TString s;
        ASSERT_EQ(s.AppendUtf8(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), kStatusSuccess);
        EXPECT_EQ(Text(s), c.expected) << c.bytes;
    }
    TString s;
    // A negative length is an error here and does not stand for zero-terminated text.
    EXPECT_EQ(s.AppendUtf8("x", -1), kStatusInvalidArgument);
    // Long input goes in several batches.
    std::string many(1000, 'q');
    // The last four bytes become a surrogate pair, so the length is 1000 + 2.
    many += "\xF0\x9F\x98\x80";
    ASSERT_EQ(s.AppendUtf8(many.data(), static_cast<int32_t>(many.size())), kStatusSuccess);
    EXPECT_EQ(s.Length(), 1002);
    TInlineString24 small;
    EXPECT_EQ(small.AppendUtf8(many.data(), 30), kStatusTruncated);
    EXPECT_EQ(small.Length(), 24);
}

TEST(String, AppendUtf32RefusesU10FFFFAndNegativeValues)
{
    struct Case {
        std::vector<int32_t> codePoints;
        int32_t status;
        std::u16string expected;
    };
    // Appending stops at the first refused value but keeps what came before it: "A" remains and
    // 0x42 is never added. 0x10FFFE is the largest value accepted, and a lone surrogate passes as
    // one unit.
    const Case cases[] = {
        {{0x41, 0x1F600, 0x10FFFE}, kStatusSuccess, u"A\U0001F600\U0010FFFE"},
        {{0x41, 0x10FFFF, 0x42}, kStatusCodePointOutOfRange, u"A"},
        {{0x41, 0x110000}, kStatusCodePointOutOfRange, u"A"},
        {{-1, 0x42}, kStatusCodePointOutOfRange, u""},
        {{0xDC00}, kStatusSuccess, u"\xDC00"},
    };
    for (const Case& c : cases) {
        TString s;
        EXPECT_EQ(s.AppendUtf32(c.codePoints.data(), static_cast<int32_t>(c.codePoints.size())), c.status);
        EXPECT_EQ(Text(s), c.expected);
    }
}

TEST(String, ComparesCodePointByCodePoint)
{
    TString abc, ab, upper;
    Assign(abc, u"abc");
    Assign(ab, u"ab");
    Assign(upper, u"ABC");
    // The result is the difference of the first unequal code points and not just a sign: 99 - (-1)
    // = 100.
    EXPECT_EQ(abc.Compare(ab, false), 100); // 'c' against an exhausted side (-1)
    EXPECT_EQ(ab.Compare(abc, false), -100);
    EXPECT_EQ(abc.Compare(abc, false), 0);
    EXPECT_EQ(abc.Compare(upper, false), 'a' - 'A');
    EXPECT_EQ(abc.Compare(upper, true), 0);
    EXPECT_EQ(abc.CompareText(u"abd", false), -1);
    EXPECT_EQ(abc.CompareAscii("ABC", true), 0);
    TString accent;
    Assign(accent, u"\u00E9");
    // Despite its name, CompareAscii decodes UTF-8: the two bytes are U+00E9, where a byte
    // comparison would set 0xE9 against 0xC3.
    EXPECT_EQ(accent.CompareAscii("\xC3\xA9", false), 0);
    // A supplementary code point compares by its value, not by its units.
    TString emoji;
    Assign(emoji, u"\U0001F600");
    // By units the emoji would sort lower, as its first unit 0xD83D is below 0xFFFD.
    EXPECT_EQ(emoji.CompareText(u"\uFFFD", false), 0x1F600 - 0xFFFD);
}

TEST(String, ParseIntReadsSpacesSignAndDigitsBelowTheRadix)
{
    struct Case {
        std::u16string text;
        int32_t radix;
        int32_t value;
    };
    // Parsing ends at the first character that is no digit of the radix: "-1aG" gives -(1 * 16 +
    // 10) = -26. "zz" is 35 * 36 + 35 = 1295. A leading tab is not skipped and ends parsing at
    // once, as does 8 in radix 8. 4294967297 is 2^32 + 1 and wraps to 1.
    const Case cases[] = {
        {u"  -1aG", 16, -26}, {u"42", 10, 42},  {u"+17x", 10, 17},      {u"zz", 36, 1295},
        {u"\t5", 10, 0},      {u"777", 8, 511}, {u"8", 8, 0},           {u"12", 1, 0},
        {u"", 10, 0},         {u"-", 10, 0},    {u"4294967297", 10, 1}, // wraps, no overflow trap
    };
    for (const Case& c : cases) {
        TString s;
        Assign(s, c.text);
        EXPECT_EQ(s.ParseInt(c.radix), c.value) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(String, ToUtf8MakesAZeroTerminatedCopy)
{
    TString s;
    Assign(s, u"f\u00E9\U0001F600");
    // The caller owns the returned block and gives it back with MemFreeBuffer. An empty string
    // also yields a block, holding just the terminating zero, so it has to be freed as well.
    char* utf8 = s.ToUtf8();
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "f\xC3\xA9\xF0\x9F\x98\x80");
    MemFreeBuffer(utf8);
    TString empty;
    utf8 = empty.ToUtf8();
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "");
    MemFreeBuffer(utf8);
}

TEST(String, EightBitSharedText)
{
    TSharedText a, b;
    // The count of 5 takes in the zero after "name", which becomes part of the stored text and of
    // the length.
    ASSERT_EQ(SharedTextReplace(a, 0, 0, "name", 5, 1), kStatusSuccess);
    ASSERT_EQ(SharedTextReplace(b, 0, 0, "name", 5, 1), kStatusSuccess);
    EXPECT_EQ(a.length, 5);
    EXPECT_TRUE(SharedTextEquals(a, b));
    ASSERT_EQ(SharedTextReplace(b, 0, 1, "N", 1, 1), kStatusSuccess);
    EXPECT_FALSE(SharedTextEquals(a, b));
    const char16_t wide[] = {u'x', 0x263A};
    // The stored text keeps one-byte elements, so 0x263A is cut to its low byte 0x3A.
    ASSERT_EQ(SharedTextReplace(b, 0, 5, wide, 2, 2), kStatusSuccess); // units narrow to bytes
    EXPECT_EQ(static_cast<const unsigned char*>(b.buffer->data)[1], 0x3A);
    // These plain records are released by hand. Release clears the buffer pointer, and two records
    // without a buffer compare equal.
    SharedTextRelease(a);
    SharedTextRelease(b);
    EXPECT_EQ(a.buffer, nullptr);
    EXPECT_TRUE(SharedTextEquals(a, b));
}

TEST(String, ElfHashMatchesPublishedValues)
{
    struct Case {
        const char* text;
        uint32_t hash;
    };
    // "exit" runs through 0x65, 0x6C8, 0x6CE9 and 0x6CF04: each step shifts by four bits and adds
    // a byte. Only the alphabet is long enough to reach the top four bits, so it alone tests
    // folding them back in.
    const Case cases[] = {{"", 0},
                          {"a", 0x61},
                          {"printf", 0x077905a6},
                          {"exit", 0x0006cf04},
                          {"main", 0x000737fe},
                          {"abcdefghijklmnopqrstuvwxyz", 0x08d1e00a}};
    for (const Case& c : cases)
        EXPECT_EQ(ElfHash(reinterpret_cast<const uint8_t*>(c.text), static_cast<uint32_t>(std::strlen(c.text))), c.hash)
            << c.text;
}

TEST(String, StringsAllocateThroughTheContextAndLeaveNothingBehind)
{
    const int32_t before = ContextInUse();
    {
        auto* heap = new TString;
        ASSERT_NE(heap, nullptr);
        Assign(*heap, u"on the library heap");
        // The copy shares the buffer of *heap, so deleting the original may only drop its share;
        // the text must stay readable through the copy.
        TString copy = *heap;
        delete heap;
        EXPECT_EQ(Text(copy), u"on the library heap");
        auto* ref = new TStringRef(u"x");
        delete ref;
    }
    EXPECT_EQ(ContextInUse(), before);
}

} // namespace
