// Break iterators: the boundaries of each kind on cases that show its rules,
// and the agreement of forward walks, backward walks and random seeks.
#include "text/BreakIterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Boundaries = std::vector<int32_t>;

// The caller owns what BreakIteratorOpen returns, and a plain delete ends it.
struct IteratorDeleter {
    void operator()(TBreakIterator* it) const { delete it; }
};
using IteratorPtr = std::unique_ptr<TBreakIterator, IteratorDeleter>;

// A failed open is recorded but does not stop the test, since EXPECT_EQ lets the function go on
// and return the pointer. The table and random tests therefore check the result with ASSERT_TRUE
// before they use it.
IteratorPtr Open(int32_t kind, const std::u16string& text)
{
    int32_t status = 0;
    IteratorPtr it(BreakIteratorOpen(&status, kind, text.data(), static_cast<int32_t>(text.size())));
    EXPECT_EQ(status, 0);
    return it;
}

// First puts the iterator at 0, so the result does not depend on where earlier calls left it.
// Boundary 0 itself is not collected: "ab cd" with the line kind gives {3, 5}. The loop ends only
// when Next reports kBreakDone, so an iterator that never did so would hang the test.
Boundaries Forward(TBreakIterator* it)
{
    Boundaries out;
    it->First();
    for (int32_t b = it->Next(1); b != kBreakDone; b = it->Next(1))
        out.push_back(b);
    return out;
}

// The mirror of Forward: it starts at the end, which it does not collect, and steps down to 0,
// which it does. Inserting at the front keeps the list ascending, so "ab cd" with the line kind
// gives {0, 3}.
Boundaries Backward(TBreakIterator* it)
{
    Boundaries out;
    it->Last();
    for (int32_t b = it->Previous(1); b != kBreakDone; b = it->Previous(1))
        out.insert(out.begin(), b);
    return out;
}

// What a backward walk from the end gives: 0 and every boundary but the end.
Boundaries BackwardOf(const Boundaries& forward)
{
    Boundaries out{0};
    // The list must not be empty, or end() - 1 would lie before its start. For {3, 5} the 5 is
    // dropped and the result is {0, 3}.
    out.insert(out.end(), forward.begin(), forward.end() - 1);
    return out;
}

// One row of the table. Offsets count UTF-16 units, not characters, so a letter outside the BMP
// adds two.
struct BreakCase {
    int32_t kind;
    std::u16string text;
    Boundaries boundaries; // every boundary after 0, in order
    const char* what;
};

TEST(BreakIterator, CasesPerKind)
{
    // The last boundary of each row is the length of its text. In the row with U+10400 the letter
    // takes units 1 and 2 and the space unit 3, so the break after the space is at 4 and the end
    // at 5.
    const BreakCase cases[] = {
        {kBreakLine, u"ab cd", {3, 5}, "a break after the space"},
        {kBreakLine, u"ab. cd, ef", {4, 8, 10}, "none before a full stop or comma"},
        {kBreakLine, u"x (ab) y", {2, 7, 8}, "none after ( or before )"},
        {kBreakLine, u"ab-cd", {3, 5}, "a break after a hyphen before a letter"},
        {kBreakLine, u"a\r\nb", {3, 4}, "CR LF breaks once, after LF"},
        {kBreakLine, u"a\rb", {2, 3}, "CR alone breaks after it"},
        {kBreakLine, u"a \u0301b", {1, 3, 4}, "a mark after a space is ID with it"},
        {kBreakLine, u"a\u0301b c", {4, 5}, "a mark joins the letter before it"},
        {kBreakLine, u"\u1100\u1161", {2}, "JL JV do not break"},
        {kBreakLine, u"\u1100\u11A8", {1, 2}, "JL JT break"},
        {kBreakLine, u"\u4E00\u4E01", {1, 2}, "ideographs break between"},
        {kBreakLine, u"12.5% off", {6, 9}, "numbers hold together"},
        {kBreakLine, u"   ", {3}, "spaces alone: only the end"},
        {kBreakLine, u"\u0301a", {1, 2}, "a mark at the start keeps class CM"},
        {kBreakLine, u"a\U00010400 b", {4, 5}, "a letter outside the BMP"},
        {kBreakCharacter, u"\r\n", {2}, "CR LF is one cluster"},
        {kBreakCharacter, u"a\u0301\u0302b", {3, 4}, "a base with two marks"},
        {kBreakCharacter, u"\u1100\u1161\u11A8x", {3, 4}, "Hangul L V T"},
        {kBreakCharacter, u"\U00010400a", {2, 3}, "a surrogate pair is one character"},
        {kBreakCharacter, u"\u0E01\u0E33", {2}, "SARA AM extends"},
        {kBreakCharacter, u"a\r\u0301", {1, 2, 3}, "nothing extends a CR"},
        {kBreakWord, u"can't stop", {5, 6, 10}, "an apostrophe between letters"},
        {kBreakWord, u"3.14", {4}, "a decimal number is one word"},
        {kBreakWord, u"a,b", {1, 2, 3}, "a comma splits letters"},
        {kBreakWord, u"ab. cd", {2, 3, 4, 6}, "a full stop after a word"},
        {kBreakWord, u"\u30AB\u30BF\u30AB\u30CA\u4E00", {4, 5}, "a Katakana run"},
        {kBreakWord, u"a\r\nb", {1, 3, 4}, "CR LF together"},
        {kBreakWord, u"x_1", {3}, "a connector joins"},
        {kBreakSentence, u"Hello. world", {12}, "a full stop before lower case"},
        {kBreakSentence, u"Hello. World", {7, 12}, "a full stop before upper case"},
        {kBreakSentence, u"Is it? Yes.", {7, 11}, "a question mark"},
        {kBreakSentence, u"one\ntwo", {4, 7}, "a line feed ends a sentence"},
        {kBreakSentence, u"end.\r\nNext", {6, 10}, "CR LF after a full stop"},
        {kBreakSentence, u"U.S. Army", {5, 9}, "an abbreviation, a space, upper case"},
        {kBreakSentence, u"U.S.A. is", {9}, "an abbreviation before lower case"},
    };
    for (const BreakCase& c : cases) {
        // The kind and the description are added to any failure below, which would otherwise not
        // tell which row it came from.
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ": " << c.what);
        IteratorPtr it = Open(c.kind, c.text);
        ASSERT_TRUE(it);
        // Both walks use the same iterator. Each one sets its own starting point, so the backward
        // walk is not affected by the forward walk having run to the end.
        EXPECT_EQ(Forward(it.get()), c.boundaries);
        EXPECT_EQ(Backward(it.get()), BackwardOf(c.boundaries));
    }
}

// The calls form one sequence on one iterator: most results depend on the position the call before
// left, so a line cannot be moved or removed without checking those after it. The line boundaries
// of "ab cd" are 0, 3 and 5.
TEST(BreakIterator, StepEdgeCases)
{
    std::u16string text = u"ab cd";
    IteratorPtr it = Open(kBreakLine, text);
    // A step of zero finds no boundary; it does not return the current one.
    EXPECT_EQ(it->Next(0), kBreakDone);
    EXPECT_EQ(it->First(), 0);
    EXPECT_EQ(it->Previous(1), kBreakDone);
    // Two steps from 0 pass 3 and reach 5, which also shows that the failed Previous before it
    // left the position at 0.
    EXPECT_EQ(it->Next(2), 5);
    EXPECT_EQ(it->Current(), 5);
    EXPECT_EQ(it->Next(1), kBreakDone);
    EXPECT_EQ(it->Last(), 5);
    EXPECT_EQ(it->Previous(1), 3);
    // From 3 only one boundary, 0, lies before, so five steps cannot be made. The call reports
    // kBreakDone but still moves to 0, which the Current check below relies on.
    EXPECT_EQ(it->Previous(5), kBreakDone);
    // Offsets outside 0..5 are refused with status 20, and neither call moves the iterator.
    EXPECT_EQ(it->Seek(6), 20);
    EXPECT_EQ(it->Seek(-1), 20);
    EXPECT_EQ(it->Current(), 0); // where the last step that found one left it
    EXPECT_EQ(it->Following(1), 3);
    EXPECT_EQ(it->Preceding(4), 3);
    EXPECT_EQ(it->Following(99), 5); // out of range: from the unchanged position (3)

    std::u16string other = u"x y";
    // A length of -1 makes the iterator find the end at the terminating zero, as the 3 from Last
    // confirms. The old position and boundaries no longer count after the new text is set.
    it->SetText(other.data(), -1);
    EXPECT_EQ(it->Last(), 3);
    // The search is strict: 3 is itself a boundary, yet the answer is the one before it, after the
    // space.
    EXPECT_EQ(it->Preceding(3), 2);

    int32_t status = 0;
    // A kind that is not accepted gives a null iterator and status 2.
    EXPECT_EQ(BreakIteratorOpen(&status, 4, text.data(), 5), nullptr);
    EXPECT_EQ(status, 2);
    IteratorPtr empty = Open(kBreakWord, u"");
    // With no text there is no boundary to step to in either direction, as 0 is both start and
    // end.
    EXPECT_EQ(empty->Next(1), kBreakDone);
    EXPECT_EQ(empty->Previous(1), kBreakDone);
}

// Random text from pieces that exercise every rule: words, numbers,
// punctuation, spaces, line ends, marks, Hangul, Thai, Katakana, ideographs,
// characters outside the BMP and unpaired surrogates.
std::u16string RandomText(std::mt19937& rng, int pieces)
{
    static const char16_t* const kPieces[] = {
        u"word",
        u"Word",
        u"can't",
        u"3.14",
        u"42",
        u" ",
        u"  ",
        u"\t",
        u".",
        u",",
        u"!",
        u"?",
        u"-",
        u"(",
        u")",
        u"\"",
        u"'",
        u"\r\n",
        u"\n",
        u"\r",
        u"\u0301",
        u"\u0301\u0302",
        u"\u00A0",
        u"\u200B",
        u"\u2028",
        u"\u1100\u1161\u11A8",
        u"\uAC00",
        u"\uAC01",
        u"\u0E01\u0E33\u0E48",
        u"\u30AB\u30BF",
        u"\u4E00\u4E8C",
        u"\u3002",
        u"\U00010400",
        u"\U0001D15E",
        u"\U00020000",
        u"\xD800",
        u"\xDC00",
        u"_",
        u"%",
        u"$",
        u"\u05D0\u05D1",
        u"\u0627\u0644",
        u"Mr.",
        u"U.S.",
        u"\u00E9t\u00E9",
        u"\u2026",
        u"\u3000",
    };
    // The bounds of the distribution are inclusive, hence the - 1 to stay on the last piece.
    std::uniform_int_distribution<size_t> pick(0, sizeof(kPieces) / sizeof(kPieces[0]) - 1);
    std::u16string text;
    // Pieces are joined with nothing between them, so neighbours can form new sequences: "\r"
    // followed by "\n" becomes a CR LF, and a lone high surrogate followed by a lone low one
    // becomes a valid pair.
    for (int i = 0; i < pieces; i++)
        text += kPieces[pick(rng)];
    return text;
}

// True when b would split a surrogate pair. The range checks come first so that text[b] and text[b
// - 1] are read only inside the string. For "a" followed by U+10400, b = 2 is inside the pair and
// b = 1 is not.
bool InsidePair(const std::u16string& text, int32_t b)
{
    return b > 0 && b < static_cast<int32_t>(text.size()) && text[b] >= 0xDC00 && text[b] <= 0xDFFF &&
           text[b - 1] >= 0xD800 && text[b - 1] <= 0xDBFF;
}

TEST(BreakIterator, ForwardBackwardAndSeeksAgree)
{
    // A fixed seed repeats the same texts on each run with the same standard library. The
    // generator is shared by all kinds, so adding a draw anywhere changes every later text.
    std::mt19937 rng(20100);
    // This relies on the kind constants being consecutive from character to sentence.
    for (int32_t kind = kBreakCharacter; kind <= kBreakSentence; kind++) {
        for (int round = 0; round < 80; round++) {
            // The last round is long enough to make the word machine trim its list.
            std::u16string text = RandomText(rng, round == 79 ? 6000 : 5 + round);
            SCOPED_TRACE(testing::Message() << "kind " << kind << " round " << round);
            IteratorPtr it = Open(kind, text);
            ASSERT_TRUE(it);
            const int32_t length = static_cast<int32_t>(text.size());
            Boundaries forward = Forward(it.get());
            // This has to stop the test on failure: back() and BackwardOf below need at least one
            // boundary.
            ASSERT_FALSE(forward.empty());
            EXPECT_EQ(forward.back(), length);
            // Strictly rising offsets rule out duplicates and give upper_bound below the sorted
            // list it needs.
            for (size_t i = 1; i < forward.size(); i++)
                ASSERT_LT(forward[i - 1], forward[i]);
            for (int32_t b : forward)
                EXPECT_FALSE(InsidePair(text, b)) << "boundary " << b;
            EXPECT_EQ(Backward(it.get()), BackwardOf(forward));

            // Both ends are included, so 0 and the text length are tried as seek offsets too.
            std::uniform_int_distribution<int32_t> offset(0, length);
            for (int k = 0; k < 40; k++) {
                int32_t r = offset(rng);
                int32_t following = kBreakDone;
                // The expected answers come from a plain scan of the forward list. With {3, 5},
                // offset 3 gives following 5 and preceding 0, and offset 4 gives 5 and 3. At the
                // text length nothing follows, so kBreakDone stays.
                for (int32_t b : forward) {
                    if (b > r) {
                        following = b;
                        break;
                    }
                }
                // The forward list leaves out boundary 0, so it is supplied here for every offset
                // above it. Nothing precedes offset 0 itself.
                int32_t preceding = r > 0 ? 0 : kBreakDone;
                for (int32_t b : forward) {
                    if (b < r)
                        preceding = b;
                }
                EXPECT_EQ(it->Following(r), following) << "following " << r;
                // A step after a seek continues from where the seek landed.
                if (following != kBreakDone && following < length) {
                    // As following is below the length, and the length is the last element,
                    // upper_bound finds an element and the dereference is valid.
                    auto next = std::upper_bound(forward.begin(), forward.end(), following);
                    EXPECT_EQ(it->Next(1), *next) << "next after following " << r;
                }
                // The iterator has moved since the last seek, so this also checks that the answer
                // depends on r and not on the current position.
                EXPECT_EQ(it->Preceding(r), preceding) << "preceding " << r;
            }
        }
    }
}

} // namespace
