// Font faces over the test font format: the script probe, preparing for a
// request (synthetic styles, em sizing, orientation, substitutes), blanks,
// the ring, the fallback order, the missing-glyph box, linked metrics and
// the driver order.
#include "graphics/FontFace.h"
#include "graphics/FontManager.h"
#include "graphics/Geometry.h"
#include "graphics/GlyphEntry.h"

#include "TestFontFormat.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testfont::Assign;
using testfont::TTestDriver;
using testfont::TTestFace;

// Each test gets its own manager, engine and driver, so ids, links and caches start fresh. Add
// registers font text and probes its faces, Spec builds a request, PrepareFor applies that request
// to a face, and Glyph then searches from that face. The tests prepare the starting face before
// calling Glyph, because the glyph sizes they expect come from that preparation.
class FontFaceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The fixture keeps this plain pointer so that tests can read the driver's log, and it
        // does not delete it. A failed ASSERT in SetUp makes googletest skip the test body, so no
        // test runs on a half-made engine.
        driver = new TTestDriver();
        ASSERT_EQ(manager.AddDriver(driver), 0);
        ASSERT_EQ(engine.Init(), 0);
    }

    // A face line holds the name, the style word in hex, the character ranges in hex, the fixed
    // sizes and the style name, split by bars. "face Probe|40|41-5A,E01-E5B||" is a face named
    // Probe with style 0x40, two ranges, no fixed sizes and no style name. Several lines make one
    // file with several faces.
    TFontFile* Add(const std::string& faces)
    {
        const std::string text = testfont::kMagic + faces;
        TFontSource source;
        source.kind = kFontSourceMemory;
        // The bytes belong to the local string, which ends with this call, so an opened file must
        // not count on reading them later.
        source.bytes = text.data();
        source.length = static_cast<int32_t>(text.size());
        TFontFile* file = nullptr;
        EXPECT_EQ(manager.AddFont(source, &file, nullptr, false, 0, 0, 0), 0) << faces;
        // EXPECT lets the function go on after a failed AddFont, hence the test for null. Probing
        // here makes the script masks agree with the ranges in the text, which the fallback tests
        // depend on.
        for (int32_t i = 0; file != nullptr && i < file->FaceCount(); ++i)
            file->Face(i)->ProbeScripts();
        return file;
    }
    // The cast is unchecked. It holds because the only driver this fixture registers is the test
    // driver, whose faces are TTestFace objects.
    static TTestFace* Face(TFontFile* file, int32_t i = 0) { return static_cast<TTestFace*>(file->Face(i)); }

    // Fields not set here, such as the matrix and the effect word, keep the defaults of TFontSpec;
    // a test that needs others changes the returned copy before preparing.
    static TFontSpec Spec(const std::string& family, uint32_t style = 0, int32_t size = 20)
    {
        TFontSpec spec;
        Assign(&spec.family, family);
        spec.styleWord = style;
        spec.size = size;
        return spec;
    }

    // The glyph of c with the fallback flags, owned by the caller.
    std::unique_ptr<TGlyphEntry> Glyph(TFontFace* face, int32_t c, uint32_t fallbackFlags, int32_t* status)
    {
        // The call needs somewhere to put the applied flags, but these tests do not look at them.
        // The status is cleared first so that what a test reads afterwards comes from this search
        // and not from an earlier one.
        uint32_t applied = 0;
        *status = 0;
        return std::unique_ptr<TGlyphEntry>(
            face->FindGlyphWithFallback(status, &engine, c, 0, 0, &applied, fallbackFlags));
    }

    TFontManager manager;
    TFaceEngine engine{&manager};
    TTestDriver* driver = nullptr;
};

TEST_F(FontFaceTest, TheScriptProbeSetsTheBitsOfTheProbeCharactersTheFaceHas)
{
    TFontFile* file = Add("face Probe|40|41-5A,E01-E5B||\n");
    // 0x40001 is bit 0, from the Latin letters 41-5A, plus bit 18, from the Thai range that starts
    // at U+0E01.
    EXPECT_EQ(file->Face(0)->key.scriptMask, 0x40001u);
    TFontFile* wide = Add("face Wide|40|41-41,391-391,4E00-4E00,AC00-AC00||\n");
    // Four ranges of one character each are enough for four bits, so a script counts as present on
    // the strength of its probe character, not of full coverage.
    EXPECT_EQ(wide->Face(0)->key.scriptMask, 0x1u | 0x2u | (1u << 30) | (1u << 23));
}

TEST_F(FontFaceTest, PreparingAddsTheSyntheticStylesTheFaceLacks)
{
    TTestFace* face = Face(Add("face Plain|40|20-7E||\n"));
    // The face is upright with weight byte 0x40, so a row differs from it in one respect and
    // expects only the matching effect. The low byte of the style word is the weight, and the
    // higher bits ask for the slant (0x100), fixed pitch (0x200) and so on. The slant is the one
    // style here that lands in syntheticSlant and leaves the effect word at 0.
    struct {
        const char* what;
        uint32_t style;
        uint32_t scripts;
        uint32_t effectWord;
        uint8_t slant;
    } cases[] = {
        {"the same style", 0x40, 0, 0, 0},
        {"weight 700 to a face of 400", FontWeightToByte(700), 0, 128, 0},
        {"slanted", 0x140, 0, 0, 1},
        {"fixed pitch", 0x240, 0, kFontEffectFixedPitch, 0},
        {"small capitals", 0x80040, 0, kFontEffectSmallCaps, 0},
        {"a CJK variant", 0x840, 0, 0x200000, 0},
        {"Han wanted", 0x10040, kScriptMaskHan, kEffectRequestHan, 0},
    };
    int32_t id = 100;
    for (const auto& c : cases) {
        TFontSpec spec = Spec("Plain", c.style);
        // The mask is set only for the Han row; that row asks through both the style bit 0x10000
        // and the script mask.
        spec.scriptMask = c.scripts;
        // The id has to change from row to row. A face skips a request whose id it has already
        // prepared, so a repeated id would leave the previous row's results in place and the
        // checks would read those.
        ASSERT_EQ(face->PrepareFor(&engine, spec, ++id), 0) << c.what;
        EXPECT_EQ(face->request.effectWord, c.effectWord) << c.what;
        EXPECT_EQ(face->request.syntheticSlant, c.slant) << c.what;
    }
    // Weight 400 maps to 64, which is the 0x40 used as the regular style throughout these tests.
    EXPECT_EQ(FontWeightToByte(400), 64u);
}

TEST_F(FontFaceTest, TheSameRequestIdPreparesOnceAndSubstitutesScaleTheSize)
{
    TTestFace* face = Face(Add("face Sub|40|20-7E||\n"));
    const TFontSpec spec = Spec("Sub");
    ASSERT_EQ(face->PrepareFor(&engine, spec, 7), 0);
    ASSERT_EQ(face->PrepareFor(&engine, spec, 7), 0);
    // The second call with id 7 succeeds without reaching the test face's own preparation, which
    // is what the counter counts.
    EXPECT_EQ(face->prepareCalls, 1);
    EXPECT_EQ(face->horizontalSize, 20 * kFixedOne);
    EXPECT_EQ(face->verticalSize, 20 * kFixedOne);

    // The scale is looked up by the family asked for, "Alias", together with the face's own
    // family, "Sub". The height factor gives 20 * 0.5 = 10 for the request and the vertical size,
    // and the width factor then applies to that result: 10 * 1.5 = 15.
    ASSERT_EQ(manager.SetAliases(u"Alias, Sub{h=0.5}{w=1.5}"), 0);
    // Id 8 is new, so the face is prepared again; with id 7 it would keep the sizes of the first
    // request.
    ASSERT_EQ(face->PrepareFor(&engine, Spec("Alias"), 8), 0);
    EXPECT_EQ(face->request.size, 10);
    EXPECT_EQ(face->verticalSize, 10 * kFixedOne);
    EXPECT_EQ(face->horizontalSize, 15 * kFixedOne);
}

TEST_F(FontFaceTest, EmSizingStoresTheExtraInTheTopByte)
{
    TTestFace* face = Face(Add("face Em|40|20-7E||\n"));
    // The reduction of 2 lowers the size from 20 to 18. The top byte holds the reduction plus one,
    // here 3, so that a top byte of 0 can mean that nothing is stored. The expected word is
    // exactly 3 << 24, so the em-sizing flag itself does not remain in the prepared request.
    face->emReduction = 2;
    TFontSpec spec = Spec("Em");
    spec.effectWord = kEffectEmSizing;
    ASSERT_EQ(face->PrepareFor(&engine, spec, 1), 0);
    EXPECT_EQ(face->request.size, 18);
    EXPECT_EQ(face->request.effectWord, 3u << 24);
}

TEST_F(FontFaceTest, OrientationAndTransformsComeFromTheMatrix)
{
    TTestFace* face = Face(Add("face Turn|40|20-7E||\n"));
    // Values are 16.16, and a and b form the direction of the line. 46341 is 65536 times the sine
    // of 45 degrees, rounded; a direction that lies on neither axis counts as rotated.
    struct {
        const char* what;
        TFixed a, b, c, d;
        int32_t orientation;
    } cases[] = {
        {"identity", kFixedOne, 0, 0, kFixedOne, kOrientationLeftToRight},
        {"90 degrees one way", 0, kFixedOne, -kFixedOne, 0, kOrientationDown},
        {"90 degrees the other", 0, -kFixedOne, kFixedOne, 0, kOrientationUp},
        {"mirrored", -kFixedOne, 0, 0, kFixedOne, kOrientationRightToLeft},
        {"45 degrees", 46341, 46341, -46341, 46341, kOrientationRotated},
    };
    int32_t id = 0;
    for (const auto& c : cases) {
        TFontSpec spec = Spec("Turn");
        spec.matrix.Set(c.a, c.b, c.c, c.d, 0, 0);
        ASSERT_EQ(face->PrepareFor(&engine, spec, ++id), 0) << c.what;
        EXPECT_EQ(face->orientation, c.orientation) << c.what;
    }
    // Near-unit scales are exactly one, tiny shears none.
    TFontSpec spec = Spec("Turn");
    // The scales are 1 + 128/65536 and 1 - 256/65536, and the shears are below 0.001. Without the
    // snapping, the horizontal size would be about 20.04 pixels and the transform would not be the
    // identity, so an unturned font would be treated as a transformed one.
    spec.matrix.Set(0x10080, 0x20, -0x27, 0xFF00, 0, 0);
    ASSERT_EQ(face->PrepareFor(&engine, spec, ++id), 0);
    EXPECT_EQ(face->horizontalSize, 20 * kFixedOne);
    EXPECT_EQ(face->verticalSize, 20 * kFixedOne);
    EXPECT_TRUE(face->glyphTransform.identity);
}

// The sizes carry the matrix's scales (its first column's length along
// the line, the rest of its area across), the glyph transform the turn and
// shear that remain; quarter turns from 16.16 sines come out exact.
TEST_F(FontFaceTest, SizesComeFromTheMatrixScales)
{
    TTestFace* face = Face(Add("face Scale|40|20-7E||\n"));
    TFixed sine = 0;
    TFixed cosine = 0;
    // 1144 is pi/180 in 16.16, rounded up from 1143.8. The angle becomes 90 * 1144 = 102960, about
    // 16 units more than a true quarter turn, so the cosine comes out small but not 0.
    FixedSinCos(FixedMul(90 << 16, 1144), &sine, &cosine); // as the layout turns a font by 90 degrees
    // The first row tests the snapping of a nearly exact quarter turn. With a cosine of exactly 0
    // it would pass without testing that.
    ASSERT_NE(cosine, 0);
    constexpr TFixed k30Cos = 56756; // cos 30 degrees
    constexpr TFixed k30Sin = 32768;
    struct {
        const char* what;
        // For the row that is twice as wide and turned by 30 degrees, the first column (2 cos, 2
        // sin) has length 2, giving a width of 40. The area a*d - b*c is 2 cos² + 2 sin² = 2, and
        // 2 / 2 leaves a height factor of 1, so 20.
        TFixed a, b, c, d;
        TFixed width, height; // pixels, 16.16
        // What is left once the sizes are taken out. In the shear row the column length and the
        // area are both 1, so the sizes stay at 20 and the quarter shear survives here in gc.
        TFixed ga, gb, gc, gd;
        int32_t orientation;
    } cases[] = {
        {"quarter turn from sines", cosine, sine, -sine, cosine, 20 * kFixedOne, 20 * kFixedOne, 0, kFixedOne,
         -kFixedOne, 0, kOrientationDown},
        {"turn of 30 degrees", k30Cos, k30Sin, -k30Sin, k30Cos, 20 * kFixedOne, 20 * kFixedOne, k30Cos, k30Sin, -k30Sin,
         k30Cos, kOrientationRotated},
        {"twice as wide, turned by 30 degrees", 2 * k30Cos, 2 * k30Sin, -k30Sin, k30Cos, 40 * kFixedOne, 20 * kFixedOne,
         k30Cos, k30Sin, -k30Sin, k30Cos, kOrientationRotated},
        {"half turn, twice as high", -kFixedOne, 0, 0, -2 * kFixedOne, 20 * kFixedOne, 40 * kFixedOne, -kFixedOne, 0, 0,
         -kFixedOne, kOrientationRightToLeft},
        {"shear", kFixedOne, 0, kFixedOne / 4, kFixedOne, 20 * kFixedOne, 20 * kFixedOne, kFixedOne, 0, kFixedOne / 4,
         kFixedOne, kOrientationLeftToRight},
        {"flattened: upright, 0 on the diagonal counts as 1", 0, 0, 0, 2 * kFixedOne, 20 * kFixedOne, 40 * kFixedOne,
         kFixedOne, 0, 0, kFixedOne, kOrientationRotated},
    };
    int32_t id = 100;
    for (const auto& c : cases) {
        // The checks below carry no row name of their own; the trace adds it to any failure in
        // this pass.
        SCOPED_TRACE(c.what);
        TFontSpec spec = Spec("Scale");
        spec.matrix.Set(c.a, c.b, c.c, c.d, 0, 0);
        spec.matrix.UpdateIdentity();
        ASSERT_EQ(face->PrepareFor(&engine, spec, ++id), 0);
        // Two units of 1/65536 allow for fixed-point rounding but not for the cosine of about 16
        // units in the first row, which therefore has to be snapped to 0.
        EXPECT_NEAR(face->horizontalSize, c.width, 2);
        EXPECT_NEAR(face->verticalSize, c.height, 2);
        const TFixedTransform& g = face->glyphTransform;
        EXPECT_NEAR(g.a, c.ga, 2);
        EXPECT_NEAR(g.b, c.gb, 2);
        EXPECT_NEAR(g.c, c.gc, 2);
        EXPECT_NEAR(g.d, c.gd, 2);
        EXPECT_EQ(face->orientation, c.orientation);
    }
}

TEST_F(FontFaceTest, TheUnderlineFitsBelowTheDescent)
{
    TTestFace* face = Face(Add("face Under|40|20-7E||\n"));
    // Set before preparing, because the metrics checked below are worked out by the preparation.
    face->underlinePosition = 10;
    ASSERT_EQ(face->PrepareFor(&engine, Spec("Under"), 1), 0);
    EXPECT_EQ(face->metrics.descent, 5);
    // The underline ends 10 + 1 = 11 below the baseline, 6 more than the descent of 5. The excess
    // goes into the extent below, and the descent itself stays as it was.
    EXPECT_EQ(face->metrics.extentBelow, 10 + 1 - 5);
}

TEST_F(FontFaceTest, BlanksWithoutGlyphsAreMadeUp)
{
    // The face has only the letters A to Z, not even a space, so the blanks in the table cannot
    // come from its own glyphs.
    TTestFace* face = Face(Add("face Blank|40|41-5A||\n"));
    ASSERT_EQ(face->PrepareFor(&engine, Spec("Blank"), 1), 0);
    struct {
        int32_t c;
        // Advances are fractions of the size 20 in 16.16, compared exactly. A third of the size is
        // 1310720 / 3 = 436906 after integer division, so a calculation that rounds differently
        // would fail.
        TFixed advance;
    } cases[] = {
        {0x2003, 20 * kFixedOne},
        {0x2001, 20 * kFixedOne},
        {0x2004, 20 * kFixedOne / 3},
        {0x2005, 5 * kFixedOne},
        {0x2009, 20 * kFixedOne / 6},
        {0x2002, 10 * kFixedOne},
        {0x200B, 0},
        {0x202F, 10 * kFixedOne},
        {0x0020, 5 * kFixedOne},
        {0x00A0, 5 * kFixedOne},
        {0x3000, 20 * kFixedOne},
        {0x1680, 10 * kFixedOne},
    };
    for (const auto& c : cases) {
        int32_t status = 0;
        auto glyph = Glyph(face, c.c, 0, &status);
        ASSERT_NE(glyph, nullptr) << std::hex << c.c;
        EXPECT_EQ(glyph->metrics.advance, c.advance) << std::hex << c.c;
        // A made-up blank has no picture, and its flags stay 0 because it counts as the face's own
        // glyph and not as a fallback.
        EXPECT_EQ(glyph->metrics.width, 0);
        EXPECT_EQ(glyph->glyphFlags, 0);
    }
    int32_t status = 0;
    // Only blanks are made up. U+0416 is an ordinary letter, and with no fallback flags the search
    // ends with null and the status for not found.
    EXPECT_EQ(Glyph(face, 0x0416, 0, &status), nullptr);
    EXPECT_EQ(status, kStatusNotFound);

    // A fixed-pitch request measures every blank by the space.
    ASSERT_EQ(face->PrepareFor(&engine, Spec("Blank", 0x240), 2), 0);
    auto em = Glyph(face, 0x2003, 0, &status);
    ASSERT_NE(em, nullptr);
    // The em space shrinks from 20 to 5, the width given to U+0020 above, so that columns stay
    // aligned.
    EXPECT_EQ(em->metrics.advance, 5 * kFixedOne);
}

TEST_F(FontFaceTest, TheRingTriesLinkedFacesThatHaveTheCharacter)
{
    TTestFace* first = Face(Add("face Ring|40|41-5A||\n"));
    TTestFace* second = Face(Add("face Ring|40|20-20,61-7A||\n"));
    // Equal family and style are what link the two faces, although they come from separate files.
    ASSERT_EQ(first->nextLinked, second);
    ASSERT_EQ(first->PrepareFor(&engine, Spec("Ring"), 1), 0);
    int32_t status = 0;
    auto glyph = Glyph(first, 'a', 0, &status);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->face, second);
    // Both faces have the same family, so the log shows the same text twice: first the starting
    // face, which lacks the letter, then the linked one. The check of glyph->face tells which of
    // them answered.
    EXPECT_EQ(driver->log, (std::vector<std::string>{"Ring U+0061", "Ring U+0061"}));
    EXPECT_EQ(second->request.size, 20); // prepared for the same request

    // A face flagged "sff4" makes up the space without asking the ring.
    driver->log.clear();
    // The linked face does have U+0020, so the ring could have supplied it. The empty log shows
    // that neither face was asked for a glyph.
    first->flags |= kFaceFlagSff4;
    auto space = Glyph(first, ' ', 0, &status);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->face, first);
    EXPECT_TRUE(driver->log.empty());

    // Any status but 3 ends the search.
    first->flags &= ~kFaceFlagSff4;
    // The linked face has the letter and both fallback flags are set, yet the result is null: a
    // real error must reach the caller and not be hidden behind another font or a box.
    first->glyphStatus = kStatusInvalidArgument;
    EXPECT_EQ(Glyph(first, 'a', kFallbackFaces | kFallbackMissingBox, &status), nullptr);
    EXPECT_EQ(status, kStatusInvalidArgument);
}

TEST_F(FontFaceTest, FallbackGoesRingCacheLastFallbackCoveringFaceThenBox)
{
    TTestFace* main = Face(Add("face Main|40|41-5A||\n"));
    TTestFace* cyrillic = Face(Add("face Cyr|40|410-44F||\n"));
    // Without U+0E01, the probe gives the Thai face no Thai script bit.
    TFontFile* thaiFile = Add("face Thai|40|E02-E30||\n");
    TTestFace* thai = Face(thaiFile);
    ASSERT_EQ(main->PrepareFor(&engine, Spec("Main", 0, 20), 1), 0);
    const uint32_t both = kFallbackFaces | kFallbackMissingBox;
    int32_t status = 0;

    // In the face itself: no fallback flag.
    auto a = Glyph(main, 'A', both, &status);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->glyphFlags, 0);
    EXPECT_EQ(driver->log, std::vector<std::string>{"Main U+0041"});

    // A Cyrillic letter: the face the manager finds for its script, cached.
    driver->log.clear();
    auto zhe = Glyph(main, 0x416, both, &status);
    ASSERT_NE(zhe, nullptr);
    EXPECT_EQ(zhe->face, cyrillic);
    EXPECT_EQ(zhe->glyphFlags, kGlyphFromFallback);
    // The cache is kept by script, not by character: the next Cyrillic letter reuses this entry
    // and the count stays at 1.
    EXPECT_EQ(main->fallbackCache.Count(), 1);
    EXPECT_NE(main->fallbackRequestId, 0);
    // Taken after the first Cyrillic lookup, so that the difference below measures the cached path
    // alone.
    const int cyrillicChecks = cyrillic->hasGlyphCalls;
    auto sha = Glyph(main, 0x428, both, &status);
    ASSERT_NE(sha, nullptr);
    EXPECT_EQ(sha->face, cyrillic);
    EXPECT_EQ(main->fallbackCache.Count(), 1);
    EXPECT_LE(cyrillic->hasGlyphCalls - cyrillicChecks, 2); // no search over every face

    // A Thai letter: no face has the Thai script bit, so the manager's
    // best face for the script is the face itself; the face that has the
    // character is asked and becomes the last fallback face.
    driver->log.clear();
    auto ko = Glyph(main, 0xE05, both, &status);
    ASSERT_NE(ko, nullptr);
    EXPECT_EQ(ko->face, thai);
    EXPECT_EQ(ko->glyphFlags, kGlyphFromFallback);
    EXPECT_EQ(main->lastFallbackFace, thai);
    // Only the last entry is checked, because the faces asked on the way there are not the point
    // of this step.
    EXPECT_EQ(driver->log.back(), "Thai U+0E05");

    // A Cyrillic character nobody has: the ring, the face cached for
    // Cyrillic, the last fallback face, then (no face covers it) the box.
    driver->log.clear();
    // U+0460 belongs to the Cyrillic script but lies outside the face's range 410-44F, so the
    // cached face is asked and fails as well.
    auto box = Glyph(main, 0x460, both, &status);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver->log, (std::vector<std::string>{"Main U+0460", "Cyr U+0460", "Thai U+0460"}));
    EXPECT_EQ(box->glyphFlags, kGlyphMissingBox);
    // The box stands on the baseline, since its top of -10 plus its height of 10 is 0. The advance
    // of 10 leaves one pixel after the width of 9.
    EXPECT_EQ(box->metrics.width, 9);
    EXPECT_EQ(box->metrics.height, 10);
    EXPECT_EQ(box->metrics.top, -10);
    EXPECT_EQ(box->metrics.advance, 10 * kFixedOne);

    // Without the box flag the search answers 3.
    EXPECT_EQ(Glyph(main, 0xE40, kFallbackFaces, &status), nullptr);
    EXPECT_EQ(status, kStatusNotFound);

    // Removing the last fallback face's font makes every face forget it.
    ASSERT_EQ(manager.RemoveFont(thaiFile), 0);
    EXPECT_EQ(main->lastFallbackFace, nullptr);
    auto after = Glyph(main, 0xE06, both, &status);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->glyphFlags, kGlyphMissingBox);
}

TEST_F(FontFaceTest, TheLastFallbackFaceServesOnlyItsStyleAndNotTheReservedRange)
{
    TTestFace* main = Face(Add("face Main|40|41-5A||\n"));
    TTestFace* symbols = Face(Add("face Symbols|40|E600-E700||\n"));
    ASSERT_EQ(main->PrepareFor(&engine, Spec("Main"), 1), 0);
    // Planted by hand, so the test needs no earlier search to fill it.
    main->lastFallbackFace = symbols;
    main->lastFallbackStyle = 0x40;
    int32_t status = 0;
    driver->log.clear();
    auto g = Glyph(main, 0xE610, kFallbackFaces, &status);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->face, symbols);
    // Inside U+E63E..U+E6C7 it is skipped; the covering face is found anew.
    const int before = symbols->hasGlyphCalls;
    auto reserved = Glyph(main, 0xE640, kFallbackFaces, &status);
    ASSERT_NE(reserved, nullptr);
    // Only this face covers U+E640, so either route would end at it. The rise in coverage
    // questions is what shows that a new search took place.
    EXPECT_GT(symbols->hasGlyphCalls, before);
}

TEST_F(FontFaceTest, LinkedFacesMergeTheirMetrics)
{
    TTestFace* first = Face(Add("face Link|40|41-5A||\n"));
    TTestFace* second = Face(Add("face Link|40|61-7A||\n"));
    // The values are set on the second face before anything is prepared, and the test prepares
    // only the first. Their appearance in the result shows that LinkedMetrics goes round the ring
    // by itself.
    second->lineGap = 4;
    second->underlinePosition = 3;
    ASSERT_EQ(first->PrepareFor(&engine, Spec("Link", 0x40, 20), 1), 0);
    TFontMetrics merged;
    ASSERT_EQ(first->LinkedMetrics(&engine, &merged), 0);
    EXPECT_EQ(merged.ascent, 15);
    EXPECT_EQ(merged.lineGap, 4);
    EXPECT_EQ(merged.underlinePosition, 3);
}

TEST(FontMetricsMerge, WordsTakeTheLargerValueAndTheExtentsReachFurthest)
{
    TFontMetrics a;
    a.ascent = 10;
    a.lineGap = 6; // reaches 16 above
    a.descent = 3;
    a.extentBelow = 1; // 4 below
    a.spaceAdvance = 5;
    TFontMetrics b;
    b.ascent = 14;
    b.lineGap = 0; // 14 above
    b.descent = 2;
    b.extentBelow = 4; // 6 below
    b.maxAdvance = 9;
    MergeFontMetrics(&a, b);
    EXPECT_EQ(a.ascent, 14);
    // The gap is what remains of the furthest reach once the larger ascent is taken off: 10 + 6 =
    // 16 against 14 + 0 = 14. Taking the larger of each field separately would give 14 + 6 = 20,
    // higher than either font reaches. Below the baseline the same rule gives 6 - 3 = 3.
    EXPECT_EQ(a.lineGap, 16 - 14);
    EXPECT_EQ(a.descent, 3);
    EXPECT_EQ(a.extentBelow, 6 - 3);
    EXPECT_EQ(a.spaceAdvance, 5);
    EXPECT_EQ(a.maxAdvance, 9);
}

TEST_F(FontFaceTest, TheLineGapOverrideReadsTheEffectTopByte)
{
    TTestFace* face = Face(Add("face Gap|40|41-5A||\n"));
    struct {
        // The top byte is the wanted total plus one, and 0 means no override. The natural values
        // are a gap of 2 and an extra of 1, in total 3. A byte of 6 asks for 5: untightened it all
        // becomes gap, while a tightened face with maxDescent 9 over descent 5 keeps 1 below and
        // puts 4 above. A byte of 4 asks for 3, which the tightened row already has, so the
        // override is dropped and the byte cleared.
        uint32_t effectWord;
        bool tightened;
        int32_t maxDescent;
        int32_t gap, extra;
        uint32_t topByte;
    } cases[] = {
        {0, false, 5, 2, 1, 0},        {6u << 24, false, 5, 5, 0, 6},
        {6u << 24, true, 9, 4, 1, 6},  {6u << 24, true, 5, 5, 0, 6},
        {3u << 24, false, 5, 2, 0, 3}, {4u << 24, true, 9, 2, 1, 0}, // equals the natural values
    };
    for (const auto& c : cases) {
        // ApplyLineGap writes to both the request and the metrics, so the inputs are set again for
        // every row.
        face->request.effectWord = c.effectWord;
        face->metrics.descent = 5;
        face->metrics.maxDescent = c.maxDescent;
        face->ApplyLineGap(2, 1, c.tightened);
        EXPECT_EQ(face->metrics.lineGap, c.gap) << std::hex << c.effectWord;
        EXPECT_EQ(face->metrics.extentBelow, c.extra) << std::hex << c.effectWord;
        EXPECT_EQ(face->request.effectWord >> 24, c.topByte) << std::hex << c.effectWord;
    }
}

// Puts both kinds of call into one list, so that a test can check their order as well as their
// content.
class TNameRecorder final : public TNameConsumer {
public:
    void Begin(int32_t units) override { calls.push_back("begin " + std::to_string(units)); }
    void Units(const char16_t* units, int32_t count) override
    {
        // The text comes with a count, and each UTF-16 unit is narrowed to one char, which suits
        // only ASCII names like those used here.
        calls.push_back("units " + std::string(units, units + count));
    }
    std::vector<std::string> calls;
};

TEST_F(FontFaceTest, DefaultsOfTheSlots)
{
    TTestFace* face = Face(Add("face Named|40|41-5A||\n"));
    TNameRecorder names;
    // The result is the length of the name in units, 5 for "Named"; a name id the face does not
    // have gives 0.
    EXPECT_EQ(face->GetName(1, &names), 5);
    EXPECT_EQ(names.calls, (std::vector<std::string>{"begin 5", "units Named"}));
    EXPECT_EQ(face->GetName(2, &names), 0);
    EXPECT_EQ(face->HasShaper(), 0);
    // Starting at -1 shows that CreateShaper really writes the 0. Having no shaper is a normal
    // answer, not an error.
    int32_t status = -1;
    EXPECT_EQ(face->CreateShaper(&status, TShapeRun(), nullptr), nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(face->GlyphIndex(0x41), 0x41);
    EXPECT_EQ(face->Kerning(1, 2), 0);
    TFontSpec snapped;
    face->SnapRequest(Spec("Other", 0x80, 33), &snapped);
    EXPECT_EQ(snapped.size, 33);
    // The default bounds span the whole 16-bit range, although the face covers only 41-5A, so they
    // do not describe its real coverage.
    EXPECT_EQ(face->firstCodePoint, 0);
    EXPECT_EQ(face->lastCodePoint, 0xFFFF);
    EXPECT_EQ(face->fallbackCache.Budget(), 32);
}

TEST_F(FontFaceTest, ResettingAFileResetsEveryFace)
{
    TFontFile* file = Add("face One|40|41-5A||\nface Two|40|41-5A||\n");
    file->Reset();
    EXPECT_EQ(Face(file, 0)->resets, 1);
    EXPECT_EQ(Face(file, 1)->resets, 1);
}

// Records the order in which the manager asks the drivers.
class TOrderDriver final : public TFontDriver {
public:
    // Keeps both pointers without copying, so the name and the shared list must outlive the
    // driver.
    TOrderDriver(const char* driverName, std::vector<std::string>* order) : name(driverName), log(order) { }
    TFontFile* OpenFont(int32_t* status, TFontStream&) override
    {
        // Logs first and then refuses with the status that lets the manager go on to the next
        // driver, so that one AddFont call shows the full order.
        log->push_back(name);
        *status = kStatusNotThisFormat;
        return nullptr;
    }
    const char* name;
    std::vector<std::string>* log;
};

TEST(FontDrivers, TheyAreTriedInTheOrderSff4SfntCbtf)
{
    // Declared before the manager and so destroyed after it; the drivers registered there hold a
    // pointer to this list.
    std::vector<std::string> order;
    TFontManager manager;
    ASSERT_EQ(AddFontDrivers(&manager, new TOrderDriver("sff4", &order), new TOrderDriver("sfnt", &order),
                             new TOrderDriver("cbtf", &order)),
              0);
    const char bytes[] = "no font";
    TFontSource source;
    source.kind = kFontSourceMemory;
    source.bytes = bytes;
    // Leaves out the terminating zero of the literal, so the source is 7 bytes long.
    source.length = sizeof bytes - 1;
    EXPECT_EQ(manager.AddFont(source, nullptr, nullptr, false, 0, 0, 0), kStatusNotFound);
    EXPECT_EQ(order, (std::vector<std::string>{"sff4", "sfnt", "cbtf"}));
}

} // namespace
