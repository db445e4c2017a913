/*
 * Checks a stream over UTF-16 text, first by single units and then by whole code points in both
 * directions. For the code points, ReadForward and ReadBackward run a new stream until a read
 * fails and record each read as a Step. One comparison of the step lists thus covers the values,
 * the statuses and the position after every read, the failing one included.
 */
#include "base/Utf16CharStream.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

TEST(Utf16CharStream, UnitsPositionsAndSeek)
{
    // A length of -1 makes the stream count up to the terminating zero.
    TUtf16CharStream stream(u"abc", -1);
    EXPECT_EQ(stream.Length(), 3);
    char16_t unit = 0;
    EXPECT_EQ(stream.PreviousUnit(&unit), kStatusEnd);
    EXPECT_EQ(stream.NextUnit(&unit), kStatusSuccess);
    EXPECT_EQ(unit, u'a');
    EXPECT_EQ(stream.Position(), 1);
    struct Case {
        int32_t offset;
        int32_t status;
        int32_t position;
    };
    // An offset equal to the length is allowed and is the end position. The refused offsets 4 and
    // -1 leave the position at 3, so the order of the cases matters.
    const Case cases[] = {{3, kStatusSuccess, 3},
                          {4, kStatusSeekOutOfRange, 3},
                          {-1, kStatusSeekOutOfRange, 3},
                          {0, kStatusSuccess, 0},
                          {2, kStatusSuccess, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(stream.Seek(c.offset), c.status) << c.offset;
        EXPECT_EQ(stream.Position(), c.position) << c.offset;
    }
    EXPECT_EQ(stream.NextUnit(&unit), kStatusSuccess);
    EXPECT_EQ(unit, u'c');
    EXPECT_EQ(stream.NextUnit(&unit), kStatusEnd);
    // The position lies between units: after running into the end, stepping back returns the same
    // 'c' that was read last.
    EXPECT_EQ(stream.PreviousUnit(&unit), kStatusSuccess);
    EXPECT_EQ(unit, u'c');
    TUtf16CharStream empty(nullptr, -1);
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_EQ(empty.NextUnit(&unit), kStatusEnd);
    // An explicit length hides the rest of the text.
    TUtf16CharStream part(u"abcdef", 2);
    EXPECT_EQ(part.Length(), 2);
}

struct Step {
    int32_t codePoint;
    int32_t status;
    int32_t position; // after the read
    bool operator==(const Step&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it in failure messages;
// code points appear in hex.
void PrintTo(const Step& step, std::ostream* out)
{
    *out << "{" << std::hex << step.codePoint << std::dec << ", " << step.status << ", " << step.position << "}";
}

std::vector<Step> ReadForward(const std::u16string& text, int32_t from)
{
    TUtf16CharStream stream(text.data(), static_cast<int32_t>(text.size()));
    stream.Seek(from);
    std::vector<Step> steps;
    // Status alone ends the loop. A code point of 0xFFFF cannot, since it is also returned with
    // status 0 for an unpaired surrogate.
    for (;;) {
        int32_t status = 0;
        int32_t cp = NextCodePoint(&status, &stream);
        steps.push_back({cp, status, stream.Position()});
        if (status != 0)
            return steps;
    }
}

std::vector<Step> ReadBackward(const std::u16string& text)
{
    TUtf16CharStream stream(text.data(), static_cast<int32_t>(text.size()));
    // Reading backwards has to start from the end position, which Seek accepts.
    stream.Seek(stream.Length());
    std::vector<Step> steps;
    for (;;) {
        int32_t status = 0;
        int32_t cp = PreviousCodePoint(&status, &stream);
        steps.push_back({cp, status, stream.Position()});
        if (status != 0)
            return steps;
    }
}

TEST(Utf16CharStream, CodePointsCombinePairsAndPutBackLoneSurrogates)
{
    // a, U+1F600, lone high surrogate before 'b', lone low surrogate, high at the end
    const std::u16string text = {u'a', 0xD83D, 0xDE00, 0xD800, u'b', 0xDC00, 0xD801};
    // At position 3, 0xD800 is read and then 'b', which is no low surrogate. 'b' is put back, the
    // result is 0xFFFF, and the position is 4, so the next read delivers 'b'.
    EXPECT_EQ(ReadForward(text, 0), (std::vector<Step>{{'a', 0, 1},
                                                       {0x1F600, 0, 3},
                                                       {0xFFFF, 0, 4}, // put back behind the high one
                                                       {'b', 0, 5},
                                                       {0xDC00, 0, 6}, // a low surrogate reads as it is
                                                       {0xFFFF, 0, 7},
                                                       {0xFFFF, kStatusEnd, 7}}));
    // The roles swap when reading backwards. A high surrogate met first is returned as it is,
    // while a low one needs a high one before it: 0xDC00 finds 'b', gives 0xFFFF, and leaves 'b'
    // for the next read. Both directions still agree on 0x1F600.
    EXPECT_EQ(ReadBackward(text), (std::vector<Step>{{0xD801, 0, 6},
                                                     {0xFFFF, 0, 5}, // low without a high before it
                                                     {'b', 0, 4},
                                                     {0xD800, 0, 3},
                                                     {0x1F600, 0, 1},
                                                     {'a', 0, 0},
                                                     {0xFFFF, kStatusEnd, 0}}));
    // A lone low surrogate at the start, read backwards.
    EXPECT_EQ(ReadBackward(std::u16string{0xDC00}), (std::vector<Step>{{0xFFFF, 0, 0}, {0xFFFF, kStatusEnd, 0}}));
}

} // namespace
