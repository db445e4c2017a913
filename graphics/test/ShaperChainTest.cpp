// The shaper chain over runs of text: which clusters and glyphs each
// script's characters become, the chain's make-up by script set, the
// shaper source asked first, the case transform, and where the cluster
// placement puts marks.
#include "RuleShapers.h"

#include "graphics/ShaperChain.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"
#include "text/CaseMapping.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs UTF-16 text through a shaper chain cluster by cluster and compares the glyph codes,
// anchors, offsets and end positions with tables worked out by hand. A run goes in through
// BeginRun, comes out of repeated ShapeNextCluster calls that move a cursor, and is closed by
// EndRun; ShapeAll wraps that sequence and ExpectClusters checks what it collected. Fakes stand in
// where a test needs control: an allocator that fails one chosen allocation, and a shaper source
// that counts how often its shaper is created, asked, finished and released. The last tests leave
// text aside and check the arithmetic of PlaceClusterMark on plain boxes.
constexpr uint32_t kEveryScript = kScriptSetEvery;

// One expected glyph. Code alone is enough in a table row: {0x00E9} also demands kAnchorNone and
// zero offsets, because ExpectGlyphs compares all four values.
struct TGlyph {
    uint32_t code;
    uint32_t anchor = kAnchorNone;
    int32_t x = 0;
    int32_t y = 0;
};

// One cluster: the run position it ends at, its glyphs, its alternative.
struct TExpectedCluster {
    // Exclusive, in UTF-16 units of the text actually shaped: a surrogate pair as the first
    // cluster ends at 2, and the two letters of an upper-cased sharp s end at 1 and 2 although the
    // source has one unit.
    int32_t end;
    std::vector<TGlyph> glyphs;
    // Left empty, it demands that the cluster reports no alternative at all; it does not mean that
    // the alternative goes unchecked.
    std::vector<TGlyph> alternative = {};
};

// One row of input and outcome. The transform comes last so that the many rows without one can
// omit it.
struct TShapeCase {
    const char* what;
    std::u16string text;
    std::vector<TExpectedCluster> clusters;
    int32_t caseTransform = 0;
};

// One answer of the runner, kept by value: the cursor after the call, and a copy of the result,
// which the next call overwrites.
struct TShaped {
    int32_t end;
    TClusterResult result;
};

// Shapes a whole run and returns its clusters in order. The status check is an EXPECT because an
// ASSERT cannot return from a function with a result; after a refused BeginRun the loop simply
// gets no clusters.
std::vector<TShaped> ShapeAll(TShapeRunner* runner, const TShapeRun& run, void* sizedFont = nullptr)
{
    std::vector<TShaped> out;
    EXPECT_EQ(runner->BeginRun(run, sizedFont), kStatusSuccess);
    // The start is read back from the runner, not from the argument, since a case transform
    // replaces the run by a converted one with its own positions.
    int32_t cursor = runner->Run().runStart;
    TClusterResult result;
    while (runner->ShapeNextCluster(&cursor, &result) == 1) {
        out.push_back({cursor, result});
        // A run of n characters has at most n clusters, so n + 1 answers mean the cursor is not
        // advancing. Stopping here turns an endless loop into a failed count.
        if (out.size() > static_cast<size_t>(runner->Run().runEnd - runner->Run().runStart))
            break; // every cluster takes a character
    }
    // Catches a chain that stops early: the clusters must cover the run without a remainder.
    EXPECT_EQ(cursor, runner->Run().runEnd);
    runner->EndRun();
    return out;
}

// Builds a run over all of `text`. The run holds a pointer into the string, so the string must
// outlive every use of the run; the start positions keep their defaults.
TShapeRun WholeText(const std::u16string& text, int32_t caseTransform = 0)
{
    TShapeRun run;
    run.text = text.data();
    run.textEnd = static_cast<int32_t>(text.size());
    run.runEnd = run.textEnd;
    run.caseTransform = caseTransform;
    run.pixelSize = 16;
    return run;
}

// Compares one glyph list of a cluster, either the main one or the alternative; `part` only tells
// the two apart in the message.
void ExpectGlyphs(const char* what, size_t index, const char* part, int32_t count, const uint32_t* codes,
                  const TGlyphPlacement* placement, const std::vector<TGlyph>& expected)
{
    // Must be fatal, as the loop below indexes `expected` by the actual count. It leaves this
    // helper only, so the caller still checks the other list and the later clusters.
    ASSERT_EQ(count, static_cast<int32_t>(expected.size())) << what << ": cluster " << index << " " << part;
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(codes[i], expected[i].code) << what << ": cluster " << index << " " << part << " glyph " << i;
        EXPECT_EQ(placement[i].anchor, expected[i].anchor) << what << ": cluster " << index << " glyph " << i;
        EXPECT_EQ(placement[i].xOffset, expected[i].x) << what << ": cluster " << index << " glyph " << i;
        EXPECT_EQ(placement[i].yOffset, expected[i].y) << what << ": cluster " << index << " glyph " << i;
    }
}

// Checks clusters in order, each with its end, its glyphs and its alternative.
void ExpectClusters(const TShapeCase& c, const std::vector<TShaped>& shaped)
{
    // Equal sizes are the precondition for indexing both lists with one i.
    ASSERT_EQ(shaped.size(), c.clusters.size()) << c.what;
    for (size_t i = 0; i < shaped.size(); ++i) {
        const TExpectedCluster& expected = c.clusters[i];
        const TClusterResult& r = shaped[i].result;
        EXPECT_EQ(shaped[i].end, expected.end) << c.what << ": cluster " << i;
        ExpectGlyphs(c.what, i, "glyphs", r.glyphCount, r.glyphs, r.placement, expected.glyphs);
        ExpectGlyphs(c.what, i, "alternative", r.alternativeCount, r.alternative, r.alternativePlacement,
                     expected.alternative);
    }
}

constexpr uint32_t kAbove = kAnchorAboveGapCentre;
constexpr uint32_t kBelow = kAnchorBelowGapCentre;
constexpr uint32_t kUpperRight = kAnchorAboveGapRight;
constexpr uint32_t kLowerRight = kAnchorBelowGapRight;

// Gives a base followed by `marks` copies of one mark: Repeat('a', 0x0301, 11) is twelve units
// long.
std::u16string Repeat(char16_t base, char16_t mark, int32_t marks)
{
    return std::u16string(1, base) + std::u16string(static_cast<size_t>(marks), mark);
}

// The glyphs expected for such a string when nothing composes: the base without an anchor, then
// each mark with the same one.
std::vector<TGlyph> BaseAndMarks(uint32_t base, uint32_t mark, uint32_t anchor, int32_t marks)
{
    std::vector<TGlyph> glyphs = {{base}};
    for (int32_t i = 0; i < marks; ++i)
        glyphs.push_back({mark, anchor});
    return glyphs;
}

// A row reads: name, text, clusters, transform. In "e + acute", {2, {{0x00E9}}, {{'e'}, {0x0301,
// kAbove}}} is one cluster ending at 2, drawn as a single glyph, or alternatively as two. Glyph
// and character counts may differ: lam alef gives one glyph for two characters, while consonant,
// tone and sara am give four for three. The rows with eleven and twelve marks fix the limit: a
// base and eleven marks fill twelve glyphs, so a twelfth mark starts a cluster of its own.
const TShapeCase kShapeCases[] = {
    // Composing: bases with combining marks.
    {"e + acute composes", u"e\u0301", {{2, {{0x00E9}}, {{'e'}, {0x0301, kAbove}}}}},
    {"A + grave from the table", u"A\u0300", {{2, {{0x00C0}}, {{'A'}, {0x0300, kAbove}}}}},
    {"a + diaeresis, lower case", u"a\u0308", {{2, {{0x00E4}}, {{'a'}, {0x0308, kAbove}}}}},
    {"i + acute: dotless in the alternative", u"i\u0301", {{2, {{0x00ED}}, {{0x0131}, {0x0301, kAbove}}}}},
    {"i + ogonek keeps its dot", u"i\u0328", {{2, {{0x012F}}, {{'i'}, {0x0328, kAnchorBelowCentre}}}}},
    {"e + breve through canonical composition", u"e\u0306", {{2, {{0x0115}}, {{'e'}, {0x0306, kAbove}}}}},
    {"x + acute has no composition", u"x\u0301", {{2, {{'x'}, {0x0301, kAbove}}}}},
    {"two marks stay apart", u"a\u0301\u0323", {{3, {{'a'}, {0x0301, kAbove}, {0x0323, kBelow}}}}},
    {"ring and horn anchors",
     u"o\u030A\u031B",
     {{3, {{'o'}, {0x030A, kAnchorAboveCentre}, {0x031B, kAnchorAboveRight}}}}},
    {"low line at the reference line",
     u"a\u0332\u0334",
     {{3, {{'a'}, {0x0332, kAnchorReferenceSpare}, {0x0334, kAnchorCentred}}}}},
    {"precomposed e acute alone", u"\u00E9", {{1, {{0x00E9}}, {{'e'}, {0x0301, kAbove}}}}},
    {"precomposed i grave alone", u"\u00EC", {{1, {{0x00EC}}, {{0x0131}, {0x0300, kAbove}}}}},
    {"AE has no alternative", u"\u00C6", {{1, {{0x00C6}}}}},
    {"o double acute decomposes", u"\u0151", {{1, {{0x0151}}, {{'o'}, {0x030B, kAbove}}}}},
    {"i tilde through decomposition", u"\u0129", {{1, {{0x0129}}, {{0x0131}, {0x0303, kAbove}}}}},
    {"i ogonek alone keeps its dot", u"\u012F", {{1, {{0x012F}}, {{'i'}, {0x0328, kAnchorBelowCentre}}}}},
    {"Greek alpha with two marks", u"\u03B1\u0301\u0345", {{3, {{0x03B1}, {0x0301, kAbove}, {0x0345, kBelow}}}}},
    {"eleven marks: one cluster", Repeat('a', 0x0301, 11), {{12, BaseAndMarks('a', 0x0301, kAbove, 11)}}},
    {"twelve marks: the last stands alone",
     Repeat('a', 0x0301, 12),
     {{12, BaseAndMarks('a', 0x0301, kAbove, 11)}, {13, {{0x0301}}}}},
    {"hyphen", u"\u2010", {{1, {{0x2010}}, {{0x002D}}}}},
    {"non-breaking hyphen", u"\u2011", {{1, {{0x2011}}, {{0x002D}}}}},
    {"ka + voicing mark composes", u"\u304B\u3099", {{2, {{0x304C}}, {{0x304B}, {0x3099}}}}},
    {"katakana ha + semi-voicing", u"\u30CF\u309A", {{2, {{0x30D1}}, {{0x30CF}, {0x309A}}}}},
    {"a + voicing mark has no composition", u"\u3042\u3099", {{1, {{0x3042}}}, {2, {{0x3099}}}}},
    {"ideograph", u"\u4E00\u9FA5", {{1, {{0x4E00}}}, {2, {{0x9FA5}}}}},

    // Arabic.
    {"lam alef: one isolated ligature", u"\u0644\u0627", {{2, {{0xFEFB}}}}},
    {"lam alef madda after beh", u"\u0628\u0644\u0622", {{1, {{0xFE91}}}, {3, {{0xFEF6}}}}},
    {"beh yeh teh", u"\u0628\u064A\u062A", {{1, {{0xFE91}}}, {2, {{0xFEF4}}}, {3, {{0xFE96}}}}},
    {"alef does not join forward", u"\u0627\u0628", {{1, {{0x0627}}}, {2, {{0x0628}}}}},
    {"beh alef: alef final", u"\u0628\u0627", {{1, {{0xFE91}}}, {2, {{0xFE8E}}}}},
    {"lone noon", u"\u0646", {{1, {{0xFEE5}}}}},
    {"final noon", u"\u0628\u0646", {{1, {{0xFE91}}}, {2, {{0xFEE6}}}}},
    {"joining looks past a mark", u"\u0628\u064E\u0628", {{2, {{0xFE91}, {0x064E, kAbove}}}, {3, {{0xFE90}}}}},
    {"kasra below", u"\u0628\u0650", {{2, {{0x0628}, {0x0650, kBelow}}}}},
    {"shadda + kasra: kasra first, both above",
     u"\u0628\u0651\u0650",
     {{3, {{0x0628}, {0x0650, kAbove}, {0x0651, kAbove}}}}},
    {"hamza never joins", u"\u0628\u0621\u0628", {{1, {{0x0628}}}, {2, {{0x0621}}}, {3, {{0x0628}}}}},
    {"Arabic-Indic digit to the default shaper", u"\u0661", {{1, {{0x0661}}}}},

    // Hebrew.
    {"alef patah", u"\u05D0\u05B7", {{2, {{0xFB2E}}, {{0x05D0}, {0x05B7}}}}},
    {"shin dagesh then shin dot", u"\u05E9\u05BC", {{2, {{0xFB49}}, {{0x05E9}, {0x05BC}}}}},
    {"lone letter", u"\u05D0\u05D1", {{1, {{0x05D0}}}, {2, {{0x05D1}}}}},

    // Thai.
    {"one consonant", u"\u0E01", {{1, {{0x0E01}}}}},
    {"consonant + upper vowel", u"\u0E01\u0E34", {{2, {{0x0E01}, {0x0E34, kUpperRight}}}}},
    {"consonant + tone: lowered", u"\u0E01\u0E48", {{2, {{0x0E01}, {0x0E48, kUpperRight, 0, 128}}}}},
    {"tone with its own value", u"\u0E01\u0E49", {{2, {{0x0E01}, {0x0E49, kUpperRight, 96, 128}}}}},
    {"narrow-top base", u"\u0E19\u0E49", {{2, {{0x0E19}, {0x0E49, kUpperRight, -128 - 212 + 96, 128}}}}},
    {"narrow-top base, mai chattawa",
     u"\u0E19\u0E4B",
     {{2, {{0x0E19}, {0x0E4B, kUpperRight, -128 - 212 + 84 + 96, 128}}}}},
    {"wide base value", u"\u0E29\u0E34", {{2, {{0x0E29}, {0x0E34, kUpperRight, -288 - 212, 0}}}}},
    {"three characters", u"\u0E01\u0E34\u0E48", {{3, {{0x0E01}, {0x0E34, kUpperRight}, {0x0E48, kUpperRight}}}}},
    {"lower vowel + tone", u"\u0E01\u0E38\u0E48", {{3, {{0x0E01}, {0x0E38, kLowerRight}, {0x0E48, kUpperRight}}}}},
    {"sara am after consonant and tone",
     u"\u0E01\u0E48\u0E33",
     {{3, {{0x0E01}, {0x0E4D, kUpperRight}, {0x0E48, kUpperRight}, {0x0E32}}}}},
    {"sara aa + nikhahit read as sara am: four units",
     u"\u0E01\u0E48\u0E32\u0E4D",
     {{4, {{0x0E01}, {0x0E4D, kUpperRight}, {0x0E48, kUpperRight}, {0x0E32}}}}},
    {"sara am after a bare consonant", u"\u0E01\u0E33", {{1, {{0x0E01}}}, {2, {{0x0E33}}}}},
    {"sara aa + nikhahit alone", u"\u0E32\u0E4D", {{2, {{0x0E33}}}}},
    {"tall consonant: second mark variant 2", u"\u0E1B\u0E34", {{2, {{0x0E1B}, {0x0E34, kUpperRight, -320, 496}}}}},
    {"tall consonant: third tone mark keeps its place",
     u"\u0E1B\u0E34\u0E48",
     {{3, {{0x0E1B}, {0x0E34, kUpperRight, -320, 496}, {0x0E48, kUpperRight}}}}},
    {"tall consonant: third upper mark variant 1",
     u"\u0E1B\u0E35\u0E47",
     {{3, {{0x0E1B}, {0x0E35, kUpperRight, -320, 496}, {0x0E47, kUpperRight, -320, 0}}}}},
    {"tall consonant: third after a lower vowel variant 2",
     u"\u0E1B\u0E38\u0E4C",
     {{3, {{0x0E1B}, {0x0E38, kLowerRight}, {0x0E4C, kUpperRight, -320, 496}}}}},
    {"yo ying + sara u: consonant variant", u"\u0E0D\u0E38", {{2, {{0xF70F}, {0x0E38, kLowerRight}}}}},
    {"tho than + sara uu: consonant variant", u"\u0E10\u0E39", {{2, {{0xF700}, {0x0E39, kLowerRight}}}}},
    {"yo ying + upper vowel keeps its form", u"\u0E0D\u0E34", {{2, {{0x0E0D}, {0x0E34, kUpperRight}}}}},
    {"ru takes no marks", u"\u0E24\u0E48", {{1, {{0x0E24}}}, {2, {{0x0E48}}}}},
    {"word of clusters",
     u"\u0E19\u0E49\u0E33\u0E43\u0E08",
     {{3, {{0x0E19}, {0x0E4D, kUpperRight, -128 - 212}, {0x0E49, kUpperRight, -128 + 96}, {0x0E32}}},
      {4, {{0x0E43}}},
      {5, {{0x0E08}}}}},

    // Default.
    {"surrogate pair", u"\U0001F600", {{2, {{0x1F600}}}}},
    {"lone high surrogate", std::u16string(1, char16_t(0xD800)) + u"x", {{1, {{0xD800}}}, {2, {{'x'}}}}},
    {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), {{1, {{0xDC00}}}}},

    // Case transforms.
    {"upper case: abc is drawn as ABC", u"abc", {{1, {{'A'}}}, {2, {{'B'}}}, {3, {{'C'}}}}, kCaseToUpper},
    {"upper case composes after the mapping", u"e\u0301", {{2, {{0x00C9}}, {{'E'}, {0x0301, kAbove}}}}, kCaseToUpper},
    {"lower case", u"AB", {{1, {{'a'}}}, {2, {{'b'}}}}, kCaseToLower},
    {"title case at word starts",
     u"ab cd",
     {{1, {{'A'}}}, {2, {{'b'}}}, {3, {{' '}}}, {4, {{'C'}}}, {5, {{'d'}}}},
     kCaseToTitle},
    {"sharp s becomes two letters", u"\u00DF", {{1, {{'S'}}}, {2, {{'S'}}}}, kCaseToUpper},
    {"ideographs pass the transform", u"a\u4E00", {{1, {{'A'}}}, {2, {{0x4E00}}}}, kCaseToUpper},
    {"a kind beyond 4 is no transform", u"ab", {{1, {{'a'}}}, {2, {{'b'}}}}, 5},
};

// One runner serves the whole table, so each row also relies on the run before it leaving nothing
// behind.
TEST(ShaperChainTest, Cases)
{
    // Preset to a value other than success, so that the check passes only if New writes the
    // status.
    int32_t status = -1;
    std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, kEveryScript));
    ASSERT_EQ(status, kStatusSuccess);
    ASSERT_NE(chain, nullptr);
    // The runner works on the chain without owning it; being declared later, it is destroyed
    // first.
    TShapeRunner runner(chain.get());
    for (const TShapeCase& c : kShapeCases)
        ExpectClusters(c, ShapeAll(&runner, WholeText(c.text, c.caseTransform)));
}

TEST(ShaperChainTest, CaseTransformMapsPositionsBack)
{
    int32_t status = -1;
    std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, kEveryScript));
    ASSERT_NE(chain, nullptr);
    TShapeRunner runner(chain.get());
    // The run is "\u00DFa" inside a longer text; the whole text is the
    // mapping's context, so the sharp s after the space starts a word and
    // the "a" after it does not.
    const std::u16string text = u"x \u00DFa y";
    // The converted run is "SSA": three units made from the two source units at 2 and 3.
    TShapeRun run = WholeText(text, kCaseToUpper);
    run.runStart = 2;
    run.runEnd = 4;
    ASSERT_EQ(runner.BeginRun(run, nullptr), kStatusSuccess);
    EXPECT_EQ(runner.Run().runEnd, 3);
    // The converted text begins at the run, not at the start of the whole text, so the first unit
    // read here is the run's own.
    EXPECT_EQ(std::u16string(runner.Run().text, 3), u"SSA");
    // A position inside an expansion maps to the end of its source character. Position 1, between
    // the two S, gives 3, just as position 2 after both does; 0 gives the run start 2, and the end
    // position 3 gives the run end 4.
    const int32_t expected[] = {2, 3, 3, 4};
    for (int32_t p = 0; p <= 3; ++p)
        EXPECT_EQ(runner.SourcePosition(p), expected[p]) << p;
    runner.EndRun();

    run.caseTransform = kCaseToTitle;
    // The run is now the "a" alone. Nothing inside it shows that it continues a word; only the
    // text before runStart does, so mapping the run in isolation would give "A".
    run.runStart = 3;
    ASSERT_EQ(runner.BeginRun(run, nullptr), kStatusSuccess);
    EXPECT_EQ(std::u16string(runner.Run().text, 1), u"a") << "a inside a word stays lower case";
    runner.EndRun();

    run.caseTransform = 0;
    ASSERT_EQ(runner.BeginRun(run, nullptr), kStatusSuccess);
    // Without a transform there is no copy: the runner shapes the caller's own buffer and
    // positions map to themselves.
    EXPECT_EQ(runner.Run().text, text.data());
    EXPECT_EQ(runner.SourcePosition(3), 3);
    runner.EndRun();
}

TEST(ShaperChainTest, MalformedRunIsRefused)
{
    int32_t status = -1;
    std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, 0));
    ASSERT_NE(chain, nullptr);
    TShapeRunner runner(chain.get());
    const std::u16string text = u"abc";
    TShapeRun run = WholeText(text);
    // One past textEnd, which is 3.
    run.runEnd = 4;
    EXPECT_EQ(runner.BeginRun(run, nullptr), kStatusInvalidArgument);
    int32_t cursor = 0;
    TClusterResult result;
    // A refused run leaves the runner with nothing to shape. The caller gets 0 and need not call
    // EndRun before trying again.
    EXPECT_EQ(runner.ShapeNextCluster(&cursor, &result), 0);
    // Restores the valid end, so that the negative start is the only reason left to refuse.
    run.runEnd = 3;
    run.runStart = -1;
    EXPECT_EQ(runner.BeginRun(run, nullptr), kStatusInvalidArgument);
}

// Every code the Thai shaper gives for a consonant with one or two marks,
// and with a tone mark and SARA AM, is a glyph of a real Thai font: the
// variant consonants included.
TEST(ShaperChainTest, ThaiGlyphsAreInGaruda)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // Streaming the path makes a font missing on the test machine recognisable from the failure
    // text.
    ASSERT_EQ(FT_New_Face(library, KAVRO_FONT_GARUDA, 0, &face), 0) << KAVRO_FONT_GARUDA;
    int32_t status = -1;
    std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, kEveryScript));
    TShapeRunner runner(chain.get());
    const char16_t marks[] = {0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E38, 0x0E39, 0x0E3A, 0x0E47,
                              0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E4D, 0x0E4E, 0x0E33};
    std::u16string text;
    // 46 consonants times 17 by 17 pairs of marks make 13294 groups of four units. The pairs
    // include orders that no real word has, so the shaper's fallbacks are looked up in the font
    // too.
    for (char16_t c = 0x0E01; c <= 0x0E2E; ++c) {
        // Each group ends in a space, which keeps the marks of one group apart from the next
        // consonant.
        for (char16_t m : marks) {
            for (char16_t n : marks)
                text += std::u16string{c, m, n, u' '};
        }
    }
    int32_t variants = 0;
    for (const TShaped& cluster : ShapeAll(&runner, WholeText(text))) {
        for (int32_t i = 0; i < cluster.result.glyphCount; ++i) {
            const uint32_t code = cluster.result.glyphs[i];
            // FreeType answers 0 for a character the face's charmap lacks, so any other index
            // means that the font can draw the code.
            EXPECT_NE(FT_Get_Char_Index(face, code), 0u)
                << std::hex << code << " ending at " << std::dec << cluster.end;
            // Adds one when the code is either of the two consonant variants that also appear in
            // the case table.
            variants += code == 0xF70F || code == 0xF700;
        }
    }
    // Without this, the lookups could all pass while no variant had come up.
    EXPECT_GT(variants, 0);
    // The face belongs to the library, so it is closed first.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// The chain's shapers by script set, in order; the default always last.
TEST(ShaperChainTest, OrderByScriptSet)
{
    // The first four values each stand for a class that can be recognised; kDefault means none of
    // them matched.
    enum Kind { kComposing, kArabic, kHebrew, kThai, kDefault };
    // The expected order is the chain's own, whatever the order of the bits: Hebrew | Arabic still
    // puts Arabic first. Thai | 0x2 shows that a set can call for the composing shaper in addition
    // to a script's own.
    struct {
        uint32_t scriptSet;
        std::vector<Kind> shapers;
    } const cases[] = {
        {0, {kDefault}},
        {kEveryScript, {kComposing, kArabic, kHebrew, kThai, kDefault}},
        {0x1, {kComposing, kDefault}},
        {0x40000000, {kComposing, kDefault}},
        {0x8, {kComposing, kDefault}},
        {kScriptSetThai, {kThai, kDefault}},
        {kScriptSetHebrew | kScriptSetArabic, {kArabic, kHebrew, kDefault}},
        {kScriptSetThai | 0x2, {kComposing, kThai, kDefault}},
        {0xFFFFFFFF, {kComposing, kArabic, kHebrew, kThai, kDefault}},
        {0x100, {kDefault}}, // Devanagari: HarfBuzz's, no rule-based shaper
    };
    for (const auto& c : cases) {
        int32_t status = -1;
        std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, c.scriptSet));
        ASSERT_EQ(status, kStatusSuccess);
        // Fatal, because the loop below uses the chain's count to index the expected list.
        ASSERT_EQ(chain->ShaperCount(), static_cast<int32_t>(c.shapers.size())) << std::hex << c.scriptSet;
        for (int32_t i = 0; i < chain->ShaperCount(); ++i) {
            TShaper* s = chain->Shaper(i);
            // Identifies the shaper by its run-time type. The last branch is reached by
            // elimination, so it says only that the shaper is none of the four rule classes.
            const Kind kind = dynamic_cast<TComposingShaper*>(s) ? kComposing
                              : dynamic_cast<TArabicShaper*>(s)  ? kArabic
                              : dynamic_cast<THebrewShaper*>(s)  ? kHebrew
                              : dynamic_cast<TThaiShaper*>(s)    ? kThai
                                                                 : kDefault;
            EXPECT_EQ(kind, c.shapers[i]) << std::hex << c.scriptSet << " shaper " << i;
        }
    }
    // Without the composing shaper, e + acute are two plain glyphs.
    int32_t status = -1;
    // The second cluster, the acute, carries no anchor here: positioning marks on a Latin base is
    // the composing shaper's work. The Thai pair behind it still forms one cluster, ending at 4.
    std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, kScriptSetThai));
    TShapeRunner runner(chain.get());
    const std::u16string text = u"e\u0301\u0E01\u0E48";
    ExpectClusters({"Thai only", text, {{1, {{'e'}}}, {2, {{0x0301}}}, {4, {{0x0E01}, {0x0E48, kUpperRight, 0, 128}}}}},
                   ShapeAll(&runner, WholeText(text)));
}

// Fails exactly the n-th allocation after Arm(n) (none after Arm(0)).
class NthFailingAllocator final : public TMallocAllocator {
public:
    // Installs itself for the whole context and remembers its predecessor, which the destructor
    // puts back. Nested instances must therefore end in reverse order, which scope gives them.
    NthFailingAllocator() : TMallocAllocator(0x7FFFFFFF) { previous = SetContextAllocator(this); }
    ~NthFailingAllocator() override { SetContextAllocator(previous); }
    // Counting restarts here, so n is relative to this call and earlier allocations do not matter.
    void Arm(int32_t n)
    {
        failAt = n;
        count = 0;
    }
    void* Alloc(int32_t size) override
    {
        // Counts from 1, which is why 0 matches nothing. The comparison is for equality:
        // allocations after the failing one succeed again, so clean-up or fallback code that
        // allocates is not disturbed.
        if (++count == failAt)
            return nullptr;
        return TMallocAllocator::Alloc(size);
    }
    // Tells whether the armed allocation was asked for at all. The count may have passed failAt,
    // since work can go on after the failure.
    bool Reached() const { return failAt > 0 && count >= failAt; }

private:
    int32_t failAt = 0;
    int32_t count = 0;
    // Borrowed, not owned; kept only to be reinstated.
    TAllocator* previous = nullptr;
};

// Fails the first allocation of New, then the second and so on, until New needs fewer than n. That
// last round, n = 7, succeeds and ends the loop, which leaves six failures.
TEST(ShaperChainTest, AllocationFailureDestroysTheChain)
{
    NthFailingAllocator allocator;
    int32_t failures = 0;
    for (int32_t n = 1; n < 100; ++n) {
        allocator.Arm(n);
        int32_t status = -1;
        TShaperChain* chain = TShaperChain::New(&status, kEveryScript);
        // Must be read before Arm(0), which clears both numbers it depends on.
        const bool reached = allocator.Reached();
        allocator.Arm(0);
        if (!reached) {
            EXPECT_EQ(status, kStatusSuccess);
            ASSERT_NE(chain, nullptr);
            EXPECT_EQ(chain->ShaperCount(), 5);
            // Deleted inside the loop, so that the InUse check at the end also covers destroying a
            // complete chain.
            delete chain;
            break;
        }
        failures++;
        EXPECT_EQ(status, kStatusOutOfMemory) << "allocation " << n;
        EXPECT_EQ(chain, nullptr) << "allocation " << n;
        // What was built before the failure has to be given back: at n = 4 three allocations have
        // already succeeded.
        EXPECT_EQ(allocator.InUse(), 0) << "allocation " << n << " leaked";
    }
    // Pins the number of allocations. A seventh in New would change it, as would a shaper that
    // allocates memory of its own.
    EXPECT_EQ(failures, 6) << "the chain and its five shapers";
    EXPECT_EQ(allocator.InUse(), 0);
}

TEST(ShaperChainTest, CaseTransformOutOfMemory)
{
    int32_t status = -1;
    std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, kEveryScript));
    ASSERT_NE(chain, nullptr);
    // Installed only after the chain exists, so the chain's memory is not in its books, and
    // destroyed before the chain, which is then freed under the earlier allocator.
    NthFailingAllocator allocator;
    TShapeRunner runner(chain.get());
    const std::u16string text = u"abc";
    // The next allocation is the one BeginRun makes to hold the converted text.
    allocator.Arm(1);
    EXPECT_EQ(runner.BeginRun(WholeText(text, kCaseToUpper), nullptr), kStatusOutOfMemory);
    allocator.Arm(0);
    int32_t cursor = 0;
    TClusterResult result;
    EXPECT_EQ(runner.ShapeNextCluster(&cursor, &result), 0) << "the run did not start";
    // The failed start must not keep a partial buffer.
    EXPECT_EQ(allocator.InUse(), 0);
}

// A face's shaper over 'x': one face glyph per 'x', with an alternative
// written by Finish; it declines everything else. With `stuck` it claims
// every cluster without taking a character.
class TFakeFaceShaper final : public TShaper {
public:
    // Returns 1 for a claimed cluster and 0 to decline. The cursor moves only when a character is
    // taken; `calls` goes up before any decision, so declined clusters count too.
    int32_t ShapeCluster(int32_t* cursor, const TShapeRun& run, TClusterResult* result) override
    {
        calls++;
        // Claims the cluster with a glyph count but sets no codes and leaves the cursor alone.
        if (stuck) {
            result->glyphCount = stuckGlyphs;
            return 1;
        }
        if (longParts > 0 && run.text[*cursor] == 'x') {
            // A cluster of 30 glyphs in parts of 12, 12 and 6: the last
            // part takes the character.
            result->glyphCount = partsGiven < 2 ? kClusterMaxGlyphs : 6;
            // Numbers the glyphs through all parts, so lost or swapped ones show: part 0 gives 0
            // to 11, part 1 gives 12 to 23, part 2 gives 24 to 29.
            for (int32_t i = 0; i < result->glyphCount; ++i)
                result->glyphs[i] = FaceGlyphCode(3, static_cast<uint32_t>(partsGiven * 12 + i));
            // The first two parts return with the cursor still on the character, which tells the
            // runner that more is to come. The third takes the character and resets the count for
            // the next 'x'.
            if (++partsGiven == 3) {
                partsGiven = 0;
                (*cursor)++;
            }
            return 1;
        }
        // Declines without touching the cursor or the result, so the chain can take the same
        // character.
        if (run.text[*cursor] != 'x')
            return 0;
        result->glyphCount = 1;
        result->glyphs[0] = FaceGlyphCode(3, 77);
        result->placement[0].anchor = kAnchorAbsolute;
        (*cursor)++;
        return 1;
    }
    // Writes a count and a code only; the expected anchor of this alternative is therefore the
    // default one.
    void Finish(TClusterResult* result) override
    {
        finishes++;
        result->alternativeCount = 1;
        result->alternative[0] = 'x';
    }
    bool stuck = false;
    // Decides how a stuck answer is read: a count below kClusterMaxGlyphs is discarded, while a
    // full one looks like part of a longer cluster.
    int32_t stuckGlyphs = 3;
    // Used as a switch: any positive value turns the parts on, and their number stays three.
    int32_t longParts = 0;
    // Parts handed out so far for the current 'x'; goes from 0 to 2.
    int32_t partsGiven = 0;
    int32_t calls = 0;
    int32_t finishes = 0;
};

class TFakeSource final : public TShaperSource {
public:
    int32_t HasShaper() const override { return hasShaper; }
    // Hands out its one member shaper whatever the status, so a failing creation still leaves the
    // runner with a shaper to give back. The arguments are kept for the tests to inspect.
    TShaper* CreateShaper(int32_t* status, const TShapeRun& run, void* sizedFont) override
    {
        creates++;
        lastSizedFont = sizedFont;
        lastRunEnd = run.runEnd;
        *status = createStatus;
        return &shaper;
    }
    // Only checks and counts: the shaper is a member of the source, so there is nothing to free.
    void ReleaseShaper(TShaper* released) override
    {
        EXPECT_EQ(released, &shaper);
        releases++;
    }
    int32_t hasShaper = 1;
    int32_t createStatus = 0;
    TFakeFaceShaper shaper;
    int32_t creates = 0;
    int32_t releases = 0;
    void* lastSizedFont = nullptr;
    // The -1 stands for a source that has not been asked.
    int32_t lastRunEnd = -1;
};

// The text has three clusters, ending at 1, 3 and 4: 'x', e with acute, 'x'. The face takes the
// outer two and declines the middle one. Each block uses a new source, so its counters start at
// zero, while the runner is shared.
TEST(ShaperChainTest, SourceIsAskedFirstAndReleased)
{
    int32_t status = -1;
    std::unique_ptr<TShaperChain> chain(TShaperChain::New(&status, kEveryScript));
    ASSERT_NE(chain, nullptr);
    TShapeRunner runner(chain.get());
    const std::u16string text = u"xe\u0301x";
    // Only the address matters: it must reach CreateShaper unchanged.
    int sizedFont = 0;
    {
        TFakeSource source;
        TShapeRun run = WholeText(text);
        run.source = &source;
        const auto shaped = ShapeAll(&runner, run, &sizedFont);
        EXPECT_EQ(source.creates, 1) << "one face shaper for the whole run";
        EXPECT_EQ(source.releases, 1);
        EXPECT_EQ(source.lastSizedFont, &sizedFont);
        EXPECT_EQ(source.lastRunEnd, 4);
        // Three calls for three clusters, the declined one included; Finish follows only the two
        // it claimed.
        EXPECT_EQ(source.shaper.calls, 3) << "asked at every cluster";
        EXPECT_EQ(source.shaper.finishes, 2) << "finished after each cluster it took";
        ExpectClusters({"face shaper first",
                        text,
                        {{1, {{FaceGlyphCode(3, 77), kAnchorAbsolute}}, {{'x'}}},
                         {3, {{0x00E9}}, {{'e'}, {0x0301, kAbove}}},
                         {4, {{FaceGlyphCode(3, 77), kAnchorAbsolute}}, {{'x'}}}}},
                       shaped);
    }
    {
        // Handed back with the cluster that ends the run, and only once.
        TFakeSource source;
        TShapeRun run = WholeText(text);
        run.source = &source;
        ASSERT_EQ(runner.BeginRun(run, nullptr), kStatusSuccess);
        int32_t cursor = 0;
        TClusterResult result;
        EXPECT_EQ(runner.ShapeNextCluster(&cursor, &result), 1);
        EXPECT_EQ(runner.ShapeNextCluster(&cursor, &result), 1);
        // Two clusters are done and the cursor stands at 3, one short of the run's end.
        EXPECT_EQ(source.releases, 0) << "still open inside the run";
        EXPECT_EQ(runner.ShapeNextCluster(&cursor, &result), 1);
        EXPECT_EQ(cursor, 4);
        EXPECT_EQ(source.releases, 1);
        // Asking again past the end gives 0 and must not release a second time; nor must the
        // EndRun that follows.
        EXPECT_EQ(runner.ShapeNextCluster(&cursor, &result), 0);
        runner.EndRun();
        EXPECT_EQ(source.releases, 1);
    }
    {
        // A run left before its end gives the shaper back at EndRun.
        TFakeSource source;
        TShapeRun run = WholeText(text);
        run.source = &source;
        ASSERT_EQ(runner.BeginRun(run, nullptr), kStatusSuccess);
        int32_t cursor = 0;
        TClusterResult result;
        // Stops after the first cluster, at position 1, so the release is left to EndRun.
        EXPECT_EQ(runner.ShapeNextCluster(&cursor, &result), 1);
        runner.EndRun();
        EXPECT_EQ(source.releases, 1);
    }
    {
        TFakeSource source;
        // The source says beforehand that it has no shaper, so nothing is created and nothing
        // needs releasing.
        source.hasShaper = 0;
        TShapeRun run = WholeText(text);
        run.source = &source;
        const auto shaped = ShapeAll(&runner, run);
        EXPECT_EQ(source.creates, 0);
        EXPECT_EQ(source.releases, 0);
        ASSERT_EQ(shaped.size(), 3u);
        // The plain character code shows that the chain took the 'x' and not the face.
        EXPECT_EQ(shaped[0].result.glyphs[0], static_cast<uint32_t>('x'));
    }
    {
        TFakeSource source;
        // A failed creation does not fail the run: ShapeAll still expects success from BeginRun,
        // and the chain shapes all three clusters.
        source.createStatus = kStatusOutOfMemory;
        TShapeRun run = WholeText(text);
        run.source = &source;
        const auto shaped = ShapeAll(&runner, run);
        EXPECT_EQ(source.creates, 1);
        EXPECT_EQ(source.releases, 1) << "a shaper answered with an error goes back at once";
        EXPECT_EQ(source.shaper.calls, 0);
        EXPECT_EQ(shaped.size(), 3u);
    }
    {
        // Under a case transform the face shapes the converted run.
        TFakeSource source;
        const std::u16string sharp = u"\u00DFx";
        TShapeRun run = WholeText(sharp, kCaseToUpper);
        run.source = &source;
        const auto shaped = ShapeAll(&runner, run);
        // The sharp s and x become "SSX", so the source sees a run end of 3 where the caller gave
        // 2. The face is asked for each of the three letters and declines them all.
        EXPECT_EQ(source.lastRunEnd, 3);
        EXPECT_EQ(source.shaper.calls, 3);
        ASSERT_EQ(shaped.size(), 3u);
        EXPECT_EQ(shaped[2].result.glyphs[0], static_cast<uint32_t>('X')) << "X is not the face's x";
    }
    {
        TFakeSource source;
        // Every claim has three glyphs and no movement, so each one is dropped and the chain
        // shapes the same position instead.
        source.shaper.stuck = true;
        TShapeRun run = WholeText(text);
        run.source = &source;
        const auto shaped = ShapeAll(&runner, run);
        EXPECT_EQ(source.shaper.finishes, 0) << "a cluster of no characters is no cluster";
        ASSERT_EQ(shaped.size(), 3u);
        EXPECT_EQ(shaped[1].result.glyphs[0], 0x00E9u);
    }
    {
        // A cluster of more than twelve glyphs comes in full parts at one
        // cursor; every glyph arrives, in order.
        TFakeSource source;
        source.shaper.longParts = 1;
        TShapeRun run = WholeText(text);
        run.source = &source;
        // Driven by hand, since ShapeAll would stop: this run of four characters gives seven
        // answers.
        ASSERT_EQ(runner.BeginRun(run, nullptr), kStatusSuccess);
        int32_t cursor = 0;
        std::vector<uint32_t> glyphs;
        std::vector<int32_t> cursors;
        TClusterResult result;
        while (runner.ShapeNextCluster(&cursor, &result) == 1) {
            for (int32_t i = 0; i < result.glyphCount; ++i)
                glyphs.push_back(result.glyphs[i]);
            cursors.push_back(cursor);
        }
        runner.EndRun();
        // The first 'x' answers at 0, 0 and then 1, where its third part takes the character. The
        // composed e follows at 3, and the second 'x' stays there for two parts before it reaches
        // 4.
        EXPECT_EQ(cursors, (std::vector<int32_t>{0, 0, 1, 3, 3, 3, 4}));
        ASSERT_EQ(glyphs.size(), 30u + 1 + 30);
        for (uint32_t i = 0; i < 30; ++i) {
            EXPECT_EQ(glyphs[i], FaceGlyphCode(3, i));
            // The second 'x' starts at index 31, after 30 glyphs of the first and the single one
            // of the composed e.
            EXPECT_EQ(glyphs[31 + i], FaceGlyphCode(3, i));
        }
    }
    {
        // A shaper that keeps giving full parts without ever moving is
        // bounded: the chain takes the characters after the limit.
        TFakeSource source;
        source.shaper.stuck = true;
        // A full count makes each motionless answer look like the beginning of a longer cluster,
        // so the runner cannot drop it straight away.
        source.shaper.stuckGlyphs = kClusterMaxGlyphs;
        TShapeRun run = WholeText(text);
        run.source = &source;
        ASSERT_EQ(runner.BeginRun(run, nullptr), kStatusSuccess);
        int32_t cursor = 0;
        int32_t answers = 0;
        TClusterResult result;
        // The cap keeps the test itself finite. The answer that ends the run is not counted,
        // because the condition stops before the increment.
        while (runner.ShapeNextCluster(&cursor, &result) == 1 && ++answers < 10000) { }
        runner.EndRun();
        EXPECT_EQ(cursor, 4);
        EXPECT_LT(answers, 10000);
        // The chain alone would give three answers, so more than three shows that full parts were
        // accepted before the limit took effect.
        EXPECT_GT(answers, 3);
    }
}

// Mark origins by anchor kind against a base box (10, -20)..(30, 0) with a
// 6 x 4 mark, size 20 (gap 2 pixels, unit 20 / 2048).
TEST(ShaperChainTest, ClusterPlacementByAnchor)
{
    // Y grows downwards, so the base's top edge is -20. The mark's origin is its lower left
    // corner: its box reaches from 4 above the origin to the origin itself.
    const TDoubleRect base{10, -20, 30, 0};
    const TDoubleRect mark{0, -4, 6, 0};
    TClusterPlacementContext context;
    context.pixelSize = 20;
    context.runBox = {0, -30, 50, 5};
    context.referenceLine = 0;
    struct {
        uint32_t anchor;
        int32_t x, y, spare2;
        // Centred in x is (10 + 30) / 2 - 3 = 17, and right-aligned is 30 - 6 = 24. Above with the
        // gap, the origin is at -20 - 2 = -22; below with it, at 0 + 2 + 4 = 6, so that the mark's
        // top clears the base. Offsets are scaled by 20 / 2048: 2048 moves 20 pixels, so the last
        // row gives 24 + 20 = 44 and 6 - 10 = -4. Anchors 1 and 0x100000 match no kind and end up
        // where above-gap-centre does.
        double originX, originY;
    } const cases[] = {
        {kAnchorAboveGapLeft, 0, 0, 0, 10, -22},
        {kAnchorAboveGapCentre, 0, 0, 0, 17, -22},
        {kAnchorAboveGapRight, 0, 0, 0, 24, -22},
        {kAnchorAboveLeft, 0, 0, 0, 10, -20},
        {kAnchorAboveCentre, 0, 0, 0, 17, -20},
        {kAnchorAboveRight, 0, 0, 0, 24, -20},
        {kAnchorBelowGapLeft, 0, 0, 0, 10, 6},
        {kAnchorBelowGapCentre, 0, 0, 0, 17, 6},
        {kAnchorBelowGapRight, 0, 0, 0, 24, 6},
        {kAnchorBelowLeft, 0, 0, 0, 10, 4},
        {kAnchorBelowCentre, 0, 0, 0, 17, 4},
        {kAnchorBelowRight, 0, 0, 0, 24, 4},
        {kAnchorCentred, 0, 0, 0, 17, -8},
        {kAnchorReferenceSpare, 0, 0, 0, 17, 0},
        {kAnchorReferenceSpare, 0, 0, 2048, 17, 20},
        {kAnchorReferenceY, 0, 1024, 0, 17, 10},
        {1, 0, 0, 0, 17, -22},
        {0x100000, 0, 0, 0, 17, -22},
        {kAnchorAboveGapRight, -320 * 2048 / 20 / 64, 496, 0, 24 - 5, -22 + 496 * 20.0 / 2048},
        {kAnchorBelowGapRight, 2048, -1024, 0, 44, -4},
    };
    for (const auto& c : cases) {
        TGlyphPlacement record;
        record.anchor = c.anchor;
        record.xOffset = c.x;
        record.yOffset = c.y;
        record.spare2 = c.spare2;
        // A fresh copy for every row, because placing a mark enlarges the box passed in.
        TDoubleRect cluster = base;
        // The position {40, 0} must not show in these results: each anchor here works from the
        // base box or the reference line.
        const TDoublePoint origin = PlaceClusterMark(context, record, {40, 0}, mark, &cluster);
        EXPECT_DOUBLE_EQ(origin.x, c.originX) << "anchor " << c.anchor << " x " << c.x;
        EXPECT_DOUBLE_EQ(origin.y, c.originY) << "anchor " << c.anchor << " y " << c.y;
        // The box must now enclose both base and mark. For above-gap-centre the mark reaches from
        // -26 to -22, so the top moves from -20 to -26 while the other edges stay.
        EXPECT_DOUBLE_EQ(cluster.left, std::min(10.0, origin.x)) << "anchor " << c.anchor;
        EXPECT_DOUBLE_EQ(cluster.top, std::min(-20.0, origin.y - 4)) << "anchor " << c.anchor;
        EXPECT_DOUBLE_EQ(cluster.right, std::max(30.0, origin.x + 6)) << "anchor " << c.anchor;
        EXPECT_DOUBLE_EQ(cluster.bottom, std::max(0.0, origin.y)) << "anchor " << c.anchor;
    }
}

TEST(ShaperChainTest, ClusterPlacementStacksAndFallsBack)
{
    const TDoubleRect mark{0, -4, 6, 0};
    TClusterPlacementContext context;
    context.pixelSize = 16; // gap 2
    context.runBox = {0, -30, 50, 5};
    TGlyphPlacement above;
    above.anchor = kAnchorAboveGapCentre;

    // Two marks above: the second sits above the first.
    TDoubleRect cluster{10, -20, 30, 0};
    const TDoublePoint first = PlaceClusterMark(context, above, {}, mark, &cluster);
    // Works on the box that the first call enlarged. The first mark raised the top to -26, so this
    // one sits at -26 - 2 = -28 and raises it to -32. Calls must therefore follow the order of the
    // marks, from the base outwards.
    const TDoublePoint second = PlaceClusterMark(context, above, {}, mark, &cluster);
    EXPECT_DOUBLE_EQ(first.y, -22);
    EXPECT_DOUBLE_EQ(second.y, -28);
    EXPECT_DOUBLE_EQ(cluster.top, -32);

    // An empty base (a space) gives the run's box.
    TDoubleRect empty{20, 0, 20, 0};
    // A box without width offers nothing to sit on, so the run box is used: x is 25 - 3 = 22, and
    // y is -30 - 2 = -32.
    const TDoublePoint onRun = PlaceClusterMark(context, above, {}, mark, &empty);
    EXPECT_DOUBLE_EQ(onRun.x, 22);
    EXPECT_DOUBLE_EQ(onRun.y, -32);
    EXPECT_DOUBLE_EQ(empty.top, -36);
    // The empty box is replaced rather than enlarged; a union would have kept its left edge at 20.
    EXPECT_DOUBLE_EQ(empty.left, 22);

    // Absolute records stay where the face put them.
    TGlyphPlacement absolute;
    // The absolute bit wins over the anchor kind combined with it.
    absolute.anchor = kAnchorAbsolute | kAnchorAboveGapCentre;
    // Absolute offsets count in 64ths of a pixel, not in the scaled units of the other anchors,
    // and are added to the given position: 40 + 128 / 64 = 42, and 3 - 96 / 64 = 1.5.
    absolute.xOffset = 128;
    absolute.yOffset = -96;
    TDoubleRect box{10, -20, 30, 0};
    const TDoublePoint placed = PlaceClusterMark(context, absolute, {40, 3}, mark, &box);
    EXPECT_DOUBLE_EQ(placed.x, 42);
    EXPECT_DOUBLE_EQ(placed.y, 1.5);
    // Absolute marks enlarge the cluster box too: 42 plus the mark's width of 6.
    EXPECT_DOUBLE_EQ(box.right, 48);
}

} // namespace
