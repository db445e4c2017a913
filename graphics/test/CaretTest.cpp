// Caret movement over whole characters: combining sequences, surrogate
// pairs, Thai and Hangul clusters, tabs, line ends and characters that show
// nothing, in both directions, against the character break iterator.
#include "graphics/Caret.h"

#include "base/Status.h"
#include "text/BreakIterator.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives MoveCaret over UTF-16 streams and checks the status, the new position and the number of
// steps it reports. A table of single moves fixes the rules, a walk in both directions compares
// each stop with the character break iterator, and a stream that starts failing shows what a read
// error leaves in the outputs. Positions count UTF-16 units, while steps count whole characters
// and are negative for backward moves.
struct TCaretCase {
    const char* name;
    std::u16string text;
    int32_t position;
    int32_t count;
    int32_t expectedPosition;
    int32_t expectedSteps;
};

TEST(CaretTest, MovesOverWholeCharacters)
{
    const TCaretCase cases[] = {
        {"a combining sequence is one character", u"e\u0301\u0302x", 0, 1, 3, 1},
        {"back over a combining sequence", u"e\u0301\u0302x", 3, -1, 0, -1},
        {"a surrogate pair is one character", u"a\U0001F600b", 1, 1, 3, 1},
        {"back over a surrogate pair", u"a\U0001F600b", 3, -1, 1, -1},
        {"a Thai consonant with its vowel and tone mark", u"\u0E01\u0E34\u0E48\u0E02", 0, 1, 3, 1},
        {"conjoining Hangul jamo make one syllable", u"\u1100\u1161\u11A8\u1100\u1161", 0, 1, 3, 1},
        {"precomposed Hangul syllables one by one", u"\uD55C\uAE00", 0, 2, 2, 2},
        {"a tab is a character", u"a\tb", 1, 1, 2, 1},
        {"a line feed is a character", u"a\nb", 2, -1, 1, -1},
        {"U+2028 and U+2029 are characters", u"a\u2028\u2029b", 1, 2, 3, 2},
        {"control characters ahead are passed over with the move", u"a\u0001\u0002b", 1, 1, 4, 1},
        {"control characters behind are passed over with the move", u"ab\u0001\u0002", 4, -1, 1, -1},
        {"control characters after the last move are passed over too", u"a\n\u0001b", 1, 1, 3, 1},
        {"a zero-width space shows nothing", u"a\u200Bb", 1, 1, 3, 1},
        {"-1 from the start moves nothing", u"abc", 0, -1, 0, 0},
        {"+1 at the end moves nothing", u"abc", 3, 1, 3, 0},
        {"a count beyond the text stops at the end", u"abc", 0, 10, 3, 3},
        {"a count beyond the start stops at the start", u"abc", 2, -10, 0, -2},
        {"INT_MIN moves backwards as far as -INT_MAX", u"abc", 3, INT_MIN, 0, -3},
        {"INT_MAX moves forwards", u"abc", 0, INT_MAX, 3, 3},
        {"a count of 0 does nothing, not even the skip", u"\u0001\u0002a", 0, 0, 0, 0},
        {"an empty text", u"", 0, 1, 0, 0},
    };
    for (const TCaretCase& c : cases) {
        SCOPED_TRACE(c.name);
        TUtf16CharStream stream(c.text.c_str(), int32_t(c.text.size()));
        // Neither output starts at a value the table expects, so a result that was not written
        // shows up.
        int32_t position = -1;
        int32_t steps = -1;
        ASSERT_EQ(MoveCaret(&stream, c.position, c.count, &position, &steps), kStatusSuccess);
        EXPECT_EQ(position, c.expectedPosition);
        EXPECT_EQ(steps, c.expectedSteps);
    }
}

// Step by step over a text of printable clusters the caret stops exactly
// at the character break iterator's boundaries, both ways.
TEST(CaretTest, StepsAgreeWithTheCharacterBreakIterator)
{
    // Every cluster here shows something. Characters that are skipped would make the caret stop at
    // other places than the iterator. The text has 16 units, as the emoji takes two.
    const std::u16string text = u"e\u0301\U0001F600\u0E01\u0E34\u0E48\u1100\u1161\u11A8\uD55C\tZ\u05D0\u05B8x";
    const auto length = int32_t(text.size());
    int32_t status = kStatusSuccess;
    std::unique_ptr<TBreakIterator> characters(BreakIteratorOpen(&status, kBreakCharacter, text.c_str(), length));
    ASSERT_NE(characters, nullptr);
    std::vector<int32_t> boundaries = {0};
    // Following returns the next boundary after its argument, so 0 is entered by hand. The loop
    // leaves at the text's end without asking for a boundary beyond it.
    for (int32_t b = characters->Following(0); b != kBreakDone && b <= length; b = characters->Following(b)) {
        boundaries.push_back(b);
        if (b == length)
            break;
    }
    // Without the end in the list, the backward walk would start from the wrong place and the
    // count below would be too small.
    ASSERT_EQ(boundaries.back(), length);
    TUtf16CharStream stream(text.c_str(), length);

    int32_t at = 0;
    for (size_t i = 1; i < boundaries.size(); ++i) {
        int32_t steps = 0;
        // The variable at is both start and result, so each step continues from where the last one
        // stopped.
        ASSERT_EQ(MoveCaret(&stream, at, 1, &at, &steps), kStatusSuccess);
        EXPECT_EQ(at, boundaries[i]);
        EXPECT_EQ(steps, 1);
    }
    // The condition tests i before lowering it, so the body runs from the second-last boundary
    // down to 0. A test for i >= 0 would not end, as size_t is unsigned.
    for (size_t i = boundaries.size() - 1; i-- > 0;) {
        int32_t steps = 0;
        ASSERT_EQ(MoveCaret(&stream, at, -1, &at, &steps), kStatusSuccess);
        EXPECT_EQ(at, boundaries[i]);
        EXPECT_EQ(steps, -1);
    }
    const auto count = static_cast<int32_t>(boundaries.size() - 1);
    int32_t steps = 0;
    // Asks for five characters more than there are. The move must stop at the end and report just
    // the steps really made.
    ASSERT_EQ(MoveCaret(&stream, 0, count + 5, &at, &steps), kStatusSuccess);
    EXPECT_EQ(at, length);
    EXPECT_EQ(steps, count);
}

// A stream whose reads start failing after a number of units.
class TFailingStream final : public TUtf16CharStream {
public:
    TFailingStream(const char16_t* text, int32_t units, int32_t goodReads, int32_t failure)
        : TUtf16CharStream(text, units), left(goodReads), status(failure)
    {
    }
    // Both directions draw on one counter. With goodReads 0 the first read fails, and a failing
    // read leaves *out untouched.
    int32_t NextUnit(char16_t* out) override { return left-- > 0 ? TUtf16CharStream::NextUnit(out) : status; }
    int32_t PreviousUnit(char16_t* out) override { return left-- > 0 ? TUtf16CharStream::PreviousUnit(out) : status; }

private:
    int32_t left;
    int32_t status;
};

TEST(CaretTest, AFailedReadIsReturnedAtOnce)
{
    constexpr int32_t kReadFailure = 5;
    // Three control characters lie on the way from 0 forwards and from 3 backwards. At most two
    // reads succeed, so the failure comes while they are being passed and before any character is
    // completed.
    const std::u16string text = u"\u0001\u0002\u0003abc";
    for (const int32_t count : {1, -1}) {
        for (const int32_t goodReads : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(count) + " after " + std::to_string(goodReads));
            TFailingStream stream(text.c_str(), int32_t(text.size()), goodReads, kReadFailure);
            int32_t position = -1;
            int32_t steps = -1;
            const int32_t from = count > 0 ? 0 : 3;
            EXPECT_EQ(MoveCaret(&stream, from, count, &position, &steps), kReadFailure);
            // The outputs are written on failure too: the position is the starting one instead of
            // the initial -1, and the steps are 0.
            EXPECT_EQ(position, from);
            EXPECT_EQ(steps, 0);
        }
    }
    // A position outside the text.
    TUtf16CharStream stream(text.c_str(), int32_t(text.size()));
    int32_t position = 0;
    int32_t steps = 0;
    // The text has 6 units and its end is a valid position, as the table's "+1 at the end" case
    // shows for a shorter text, so 7 lies outside.
    EXPECT_EQ(MoveCaret(&stream, 7, 1, &position, &steps), kStatusSeekOutOfRange);
}

} // namespace
