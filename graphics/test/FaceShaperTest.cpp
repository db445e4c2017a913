// The face shaper over scripted faces: which characters reach a face's
// shaper, the context it is opened with, how long it stays open, and the
// Latin pair it turns into one composed glyph.
#include "graphics/FaceShaper.h"

#include "GlyphTestSupport.h"
#include "graphics/FontFace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct TOpening {
    int32_t contextStart;
    int32_t contextEnd;
    int32_t runStart;
    int32_t runEnd;
};

// A face with glyphs for what `has` accepts. Its shaper takes one character
// per cluster and gives one glyph per code unit (the character's units),
// unless `twoGlyphPairs` makes it take two units at once as two glyphs.
class TScriptedFace : public TPlainTestFace {
public:
    class TScriptedShaper : public TShaper {
    public:
        explicit TScriptedShaper(TScriptedFace* owner) : face(owner) { }
        int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override
        {
            int32_t take = face->twoGlyphPairs && *cursor + 1 < run.runEnd ? 2 : 1;
            if (take == 1 && run.text[*cursor] >= 0xD800 && run.text[*cursor] <= 0xDBFF)
                take = 2;
            *result = TClusterResult();
            result->glyphCount = take;
            for (int32_t i = 0; i < take; ++i) {
                result->glyphs[i] = FaceGlyphCode(7, run.text[*cursor + i]);
                result->placement[i].anchor = kAnchorAbsolute;
                result->placement[i].xOffset = 64 * i;
            }
            *cursor += take;
            return 1;
        }

    private:
        TScriptedFace* face;
    };

    TScriptedFace(int32_t shaping, std::function<bool(int32_t)> glyphs) : shapes(shaping), has(std::move(glyphs)) { }
    bool HasGlyph(int32_t c) const override { return has(c); }
    int32_t HasShaper() const override { return shapes; }
    TShaper* CreateShaper(int32_t* status, const TShapeRun& run, void* sizedFont) override
    {
        openings.push_back({run.textStart, run.textEnd, run.runStart, run.runEnd});
        sizedFonts.push_back(sizedFont);
        *status = failOpen;
        ++open;
        return new TScriptedShaper(this);
    }
    void ReleaseShaper(TShaper* shaper) override
    {
        --open;
        delete shaper;
    }

    int32_t shapes;
    std::function<bool(int32_t)> has;
    bool twoGlyphPairs = false;
    int32_t failOpen = 0;
    int32_t open = 0;
    std::vector<TOpening> openings;
    std::vector<void*> sizedFonts;
};

// The face of every character is `face`, except where `other` claims it.
class TFinder : public TShapingFaceFinder {
public:
    TFontFace* FaceFor(int32_t c, void** sizedFont) override
    {
        lookups.push_back(c);
        *sizedFont = &sized;
        if (other && other->HasGlyph(c))
            return other;
        return face && face->HasGlyph(c) ? face : nullptr;
    }
    TFontFace* face = nullptr;
    TFontFace* other = nullptr;
    int sized = 0;
    std::vector<int32_t> lookups;
};

TShapeRun RunOver(const std::u16string& text, int32_t runEnd = -1)
{
    TShapeRun run;
    run.text = text.data();
    run.textStart = 0;
    run.textEnd = static_cast<int32_t>(text.size());
    run.runStart = 0;
    run.runEnd = runEnd < 0 ? run.textEnd : runEnd;
    return run;
}

bool Thai(int32_t c)
{
    return c >= 0x0E00 && c <= 0x0E7F;
}

} // namespace

TEST(FaceShaper, RightToLeftAndBlanksAreDeclinedWithoutALookup)
{
    TScriptedFace face(1, [](int32_t) { return true; });
    TFinder finder;
    finder.face = &face;
    TFaceShaper shaper(&finder);
    for (char16_t c : std::u16string(u" \u00A0\u0628\u05D0\uFB50\uFEFF\u2000\u200F\u2028\u202F\u3000\u1680")) {
        std::u16string text(1, c);
        TShapeRun run = RunOver(text);
        int32_t cursor = 0;
        TClusterResult result;
        EXPECT_EQ(shaper.ShapeCluster(&cursor, run, &result), 0) << std::hex << int(c);
        EXPECT_EQ(cursor, 0);
    }
    EXPECT_TRUE(finder.lookups.empty());
    EXPECT_TRUE(face.openings.empty());
}

TEST(FaceShaper, FacesWithoutShaperOrGlyphDeclineEveryCharacter)
{
    TScriptedFace plain(0, [](int32_t) { return true; });
    TFinder finder;
    finder.face = &plain;
    TFaceShaper shaper(&finder);
    std::u16string text = u"ab\u0E01";
    TShapeRun run = RunOver(text);
    for (int32_t at = 0; at < 3; ++at) {
        int32_t cursor = at;
        TClusterResult result;
        EXPECT_EQ(shaper.ShapeCluster(&cursor, run, &result), 0);
        EXPECT_EQ(cursor, at);
    }
    EXPECT_TRUE(plain.openings.empty());

    TFinder none; // no face renders anything
    TFaceShaper lost(&none);
    int32_t cursor = 0;
    TClusterResult result;
    EXPECT_EQ(lost.ShapeCluster(&cursor, run, &result), 0);

    // A face that fails to open its shaper declines too, and nothing stays open.
    TScriptedFace failing(1, [](int32_t) { return true; });
    failing.failOpen = 1;
    TFinder finder2;
    finder2.face = &failing;
    TFaceShaper refused(&finder2);
    EXPECT_EQ(refused.ShapeCluster(&cursor, run, &result), 0);
    EXPECT_EQ(failing.open, 0);
}

// Leading context: up to eight characters on the first opening only; the
// run extends without limit while the face has glyphs and the text is not
// right-to-left; trailing context up to eight more.
TEST(FaceShaper, OpeningRangesTakeContextOnTheFirstOpeningOnly)
{
    TScriptedFace face(1, [](int32_t c) { return Thai(c) || (c >= 'a' && c <= 'z'); });
    TFinder finder;
    finder.face = &face;
    TFaceShaper shaper(&finder);
    TLayoutShaperSource source(&shaper);
    // 9 Latin letters, 3 Thai, a space, 10 Latin letters, an Arabic letter.
    std::u16string text = u"abcdefghi\u0E01\u0E02\u0E03 jklmnopqrs\u0628";
    TShapeRun run = RunOver(text);
    int32_t status = -1;
    ASSERT_EQ(source.CreateShaper(&status, run, nullptr), &shaper);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(source.HasShaper(), 1);

    int32_t cursor = 9;
    TClusterResult result;
    ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
    EXPECT_EQ(cursor, 10);
    ASSERT_EQ(face.openings.size(), 1u);
    // Nine letters before the cursor: the eight nearest are context. The run
    // stops at the space (no glyph), so does the trailing context.
    EXPECT_EQ(face.openings[0].contextStart, 1);
    EXPECT_EQ(face.openings[0].runStart, 9);
    EXPECT_EQ(face.openings[0].runEnd, 12);
    EXPECT_EQ(face.openings[0].contextEnd, 12);
    EXPECT_EQ(face.sizedFonts[0], &finder.sized);

    // The next clusters of the run use the open shaper.
    ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
    ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
    EXPECT_EQ(cursor, 12);
    EXPECT_EQ(face.openings.size(), 1u);

    // Past the run end the next opening takes no leading context; the run
    // ends before the Arabic letter.
    cursor = 13;
    ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
    ASSERT_EQ(face.openings.size(), 2u);
    EXPECT_EQ(face.openings[1].contextStart, 13);
    EXPECT_EQ(face.openings[1].runStart, 13);
    EXPECT_EQ(face.openings[1].runEnd, 23);
    EXPECT_EQ(face.openings[1].contextEnd, 23);
    EXPECT_EQ(face.open, 1);

    // The run record's run end bounds the run, not the context.
    source.ReleaseShaper(&shaper);
    EXPECT_EQ(face.open, 0);
    ASSERT_EQ(source.CreateShaper(&status, run, nullptr), &shaper);
    TShapeRun shortRun = RunOver(text, 15);
    cursor = 13;
    ASSERT_EQ(shaper.ShapeCluster(&cursor, shortRun, &result), 1);
    ASSERT_EQ(face.openings.size(), 3u);
    EXPECT_EQ(face.openings[2].contextStart, 13); // the space stops the leading context
    EXPECT_EQ(face.openings[2].runEnd, 15);
    EXPECT_EQ(face.openings[2].contextEnd, 23);
}

TEST(FaceShaper, SurrogatePairsAreOneCharacter)
{
    // A face with glyphs for U+10300.. and Latin letters.
    TScriptedFace face(1, [](int32_t c) { return c >= 0x10300 || (c >= 'a' && c <= 'z'); });
    TFinder finder;
    finder.face = &face;
    TFaceShaper shaper(&finder);
    std::u16string text = u"a\U00010300\U00010301b";
    TShapeRun run = RunOver(text);
    int32_t cursor = 1;
    TClusterResult result;
    ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
    EXPECT_EQ(cursor, 3);
    ASSERT_EQ(finder.lookups.size(), 1u);
    EXPECT_EQ(finder.lookups[0], 0x10300);
    EXPECT_EQ(face.openings[0].contextStart, 0);
    EXPECT_EQ(face.openings[0].runEnd, 6);
    // A lone high surrogate is a character of its own the face lacks.
    std::u16string lone = u"\xD800x";
    TFaceShaper shaper2(&finder);
    TShapeRun run2 = RunOver(lone);
    cursor = 0;
    EXPECT_EQ(shaper2.ShapeCluster(&cursor, run2, &result), 0);
}

TEST(FaceShaper, ALatinPairBecomesItsCompositeWithTheShapedFormAsAlternative)
{
    TScriptedFace face(1, [](int32_t) { return true; });
    face.twoGlyphPairs = true;
    TFinder finder;
    finder.face = &face;
    TFaceShaper shaper(&finder);
    struct {
        std::u16string text;
        bool composed;
        uint32_t glyph;
    } cases[] = {
        {u"e\u0301", true, 0x00E9},
        {u"A\u030A", true, 0x00C5},
        {u"\u0435\u0301", false, 0}, // Cyrillic base: not an ASCII letter
        {u"ex", false, 0},           // no composition
    };
    for (const auto& c : cases) {
        TShapeRun run = RunOver(c.text);
        int32_t cursor = 0;
        TClusterResult result;
        shaper.Reset();
        ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
        EXPECT_EQ(cursor, 2);
        shaper.Finish(&result);
        if (c.composed) {
            ASSERT_EQ(result.glyphCount, 1);
            EXPECT_EQ(result.glyphs[0], c.glyph);
            EXPECT_EQ(result.placement[0].anchor, uint32_t{kAnchorNone});
            EXPECT_EQ(result.placement[0].xOffset, 0);
            ASSERT_EQ(result.alternativeCount, 2);
            EXPECT_EQ(result.alternative[0], FaceGlyphCode(7, c.text[0]));
            EXPECT_EQ(result.alternative[1], FaceGlyphCode(7, c.text[1]));
            EXPECT_EQ(result.alternativePlacement[1].xOffset, 64);
        } else {
            EXPECT_EQ(result.glyphCount, 2);
            EXPECT_EQ(result.alternativeCount, 0);
        }
    }
}

TEST(FaceShaper, DestroyingAnOpenShaperReleasesTheFacesShaper)
{
    TScriptedFace face(1, [](int32_t) { return true; });
    TFinder finder;
    finder.face = &face;
    {
        TFaceShaper shaper(&finder);
        std::u16string text = u"abc";
        TShapeRun run = RunOver(text);
        int32_t cursor = 0;
        TClusterResult result;
        ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
        EXPECT_EQ(face.open, 1);
    }
    EXPECT_EQ(face.open, 0);
}

// Characters of another face end the run, and a cursor there opens that
// face's shaper.
TEST(FaceShaper, ACharacterOfAnotherFaceOpensItsOwnShaper)
{
    TScriptedFace latin(1, [](int32_t c) { return c >= 'a' && c <= 'z'; });
    TScriptedFace thai(1, [](int32_t c) { return Thai(c); });
    TFinder finder;
    finder.face = &latin;
    finder.other = &thai;
    TFaceShaper shaper(&finder);
    std::u16string text = u"ab\u0E01\u0E02cd";
    TShapeRun run = RunOver(text);
    int32_t cursor = 0;
    TClusterResult result;
    ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
    EXPECT_EQ(latin.openings[0].runEnd, 2);
    cursor = 2;
    ASSERT_EQ(shaper.ShapeCluster(&cursor, run, &result), 1);
    EXPECT_EQ(latin.open, 0);
    EXPECT_EQ(thai.open, 1);
    ASSERT_EQ(thai.openings.size(), 1u);
    EXPECT_EQ(thai.openings[0].contextStart, 2); // a later opening: no leading context
    EXPECT_EQ(thai.openings[0].runEnd, 4);
}
