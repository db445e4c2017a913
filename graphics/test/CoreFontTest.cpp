// Font objects on Debian's fonts: what each setter keeps, resolution again
// after the font list changed, the default metrics, and the fonts a
// language needs with their merged metrics.
#include "CoreTestSupport.h"

#include "graphics/FontManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

using coretest::AddPath;
using coretest::FamilyOf;
using coretest::SetFamily;

namespace {

// Most tests register font files with an engine core, build a TCoreFont on it, change its request
// through setters and check what Resolve, GetMetrics or GetGlyph then give. A changed request gets
// a new stamp and drops the sized font, and the next use resolves again. The language tests go
// through SelectFontsForLanguage and compare its result with MetricsOf for the single families,
// combined by Merged. Language tags are built by Tag, with the two language letters in the upper
// half of the word and the region, if there is one, in the lower half.
constexpr int32_t Tag(char a, char b)
{
    return static_cast<int32_t>((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16));
}

// The region fills the low 16 bits that the two-letter form leaves zero: z, h, T, W gives
// 0x7A685457.
constexpr int32_t Tag(char a, char b, char r1, char r2)
{
    return Tag(a, b) | static_cast<int32_t>((static_cast<uint32_t>(r1) << 8) | static_cast<uint32_t>(r2));
}

// Gives each test a fresh core with no fonts registered. The TCoreFont objects are locals of the
// test bodies and of MetricsOf, so they are gone before TearDown deletes the core they were built
// on; a font kept as a member would have to be reset there first.
class CoreFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int32_t status = kStatusSuccess;
        core = TFontEngineCore::CreateEngineCore(&status, 0);
        ASSERT_NE(core, nullptr) << status;
    }
    void TearDown() override { delete core; }

    // The metrics of the face the family resolves to, at the size.
    TFontMetrics MetricsOf(const char* family, int32_t size)
    {
        TCoreFont font(core);
        SetFamily(&font, family);
        font.SetSize(size);
        // A family that is not registered resolves to some other face instead of failing, so
        // without this check the metrics could silently belong to the wrong font.
        EXPECT_EQ(FamilyOf(font.Resolve()), family);
        TFontMetrics metrics;
        font.GetMetrics(&metrics);
        return metrics;
    }

    TFontEngineCore* core = nullptr;
};

// The merge rule written out: the larger of every word, except that the
// line gap and the extent below reach as far as the furthest record.
TFontMetrics Merged(const std::vector<TFontMetrics>& records)
{
    TFontMetrics m;
    int32_t above = 0;
    int32_t below = 0;
    for (const TFontMetrics& r : records) {
        m.height = std::max(m.height, r.height);
        m.ascent = std::max(m.ascent, r.ascent);
        m.maxAscent = std::max(m.maxAscent, r.maxAscent);
        m.descent = std::max(m.descent, r.descent);
        m.maxDescent = std::max(m.maxDescent, r.maxDescent);
        m.underlinePosition = std::max(m.underlinePosition, r.underlinePosition);
        m.underlineThickness = std::max(m.underlineThickness, r.underlineThickness);
        m.spaceAdvance = std::max(m.spaceAdvance, r.spaceAdvance);
        m.maxAdvance = std::max(m.maxAdvance, r.maxAdvance);
        m.averageAdvance = std::max(m.averageAdvance, r.averageAdvance);
        above = std::max(above, r.ascent + r.lineGap);
        below = std::max(below, r.descent + r.extentBelow);
    }
    m.lineGap = above - m.ascent;
    m.extentBelow = below - m.descent;
    return m;
}

// Walks the record as plain words starting at height, so height has to stay the first of them.
// Twelve is also the number of fields Merged fills: a new metric needs both places changed. The
// word number in a failure message follows the order of declaration in TFontMetrics.
void ExpectMetrics(const TFontMetrics& got, const TFontMetrics& want, const std::string& what)
{
    const int32_t* g = &got.height;
    const int32_t* w = &want.height;
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(g[i], w[i]) << what << ": word " << i;
}

TEST_F(CoreFontTest, SizesAreClampedAndSettersOfEqualValuesChangeNothing)
{
    TCoreFont font(core);
    EXPECT_EQ(font.Spec().size, 16);
    EXPECT_EQ(font.Spec().scale, kFixedOne);
    EXPECT_EQ(font.GetDecoration(), 0u);
    // Sizes are held to 1..511 by each way of setting them, which the SetSizeFromEngine and
    // SetSpec calls below go on to use.
    font.SetSize(0);
    EXPECT_EQ(font.Spec().size, 1);
    font.SetSize(600);
    EXPECT_EQ(font.Spec().size, 511);
    // The fraction is not cut off: 20 and 0x8000 comes out as 21.
    font.SetSizeFromEngine(20 * kFixedOne + 0x8000);
    EXPECT_EQ(font.Spec().size, 21);
    TFontSpec spec;
    spec.size = 9999;
    // SetSpec returns the size it kept. It also puts the other words back to their defaults, which
    // is why the setters below pass values the font already holds.
    EXPECT_EQ(font.SetSpec(spec), 511);
    const int32_t stamp = font.stamp;
    font.SetSize(511);
    font.SetStyleWord(0);
    font.SetScale(kFixedOne);
    font.SetEffectBits(0, 0xFF);
    font.SetFamily(TStringRef(u""));
    EXPECT_EQ(font.stamp, stamp);
    // Only bits under the mask are taken: 0x1234 & 0xFF is 0x34.
    font.SetEffectBits(0x1234, 0xFF);
    EXPECT_EQ(font.Spec().effectWord, 0x34u);
    EXPECT_NE(font.stamp, stamp);
}

TEST_F(CoreFontTest, PinnedFontsSurviveTheSizeAndEffectSettersOnly)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
    struct Case {
        const char* setter;
        std::function<void(TCoreFont*)> change;
        // Whether a pinned face stays resolved after the setter. SetSpec drops it even when given
        // the font's present spec.
        bool keepsPinned;
    };
    const Case cases[] = {
        {"SetSize", [](TCoreFont* f) { f->SetSize(30); }, true},
        {"SetSizeFromEngine", [](TCoreFont* f) { f->SetSizeFromEngine(31 * kFixedOne); }, true},
        {"SetScale", [](TCoreFont* f) { f->SetScale(2 * kFixedOne); }, true},
        {"SetEffectBits", [](TCoreFont* f) { f->SetEffectBits(0x100, 0x3F00); }, true},
        {"SetStyleWord", [](TCoreFont* f) { f->SetStyleWord(kFontStyleSlanted); }, false},
        {"SetScriptMask", [](TCoreFont* f) { f->SetScriptMask(1); }, false},
        {"SetFamily", [](TCoreFont* f) { SetFamily(f, "Other"); }, false},
        {"SetSpec", [](TCoreFont* f) { f->SetSpec(f->Spec()); }, false},
    };
    for (const Case& c : cases) {
        for (bool pinned : {false, true}) {
            TCoreFont font(core);
            SetFamily(&font, "DejaVu Sans");
            ASSERT_NE(font.Resolve(), nullptr);
            int32_t status = kStatusSuccess;
            // Asking for a glyph is what fills sizedFont. Without this call the later check for
            // null would pass even if the setter dropped nothing.
            ASSERT_NE(core->GetGlyph(&font, &status, 'A', kGlyphModeAny, 0, 0, false), nullptr);
            ASSERT_NE(font.sizedFont, nullptr);
            if (pinned)
                font.resolvedFlags |= kResolvedPinned;
            const int32_t stamp = font.stamp;
            c.change(&font);
            EXPECT_NE(font.stamp, stamp) << c.setter;
            EXPECT_EQ(font.sizedFont, nullptr) << c.setter;
            // An unpinned face is dropped by every setter in the table, so the expected value is
            // true only for a pinned font and a setter that keeps it. The sized font above goes in
            // all cases, pinned or not.
            EXPECT_EQ(font.resolved != nullptr, pinned && c.keepsPinned) << c.setter << (pinned ? " pinned" : "");
        }
    }
}

TEST_F(CoreFontTest, AddingAFontMakesTheNextResolveLookAgain)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
    TCoreFont font(core);
    SetFamily(&font, "Lohit Devanagari");
    // Lohit is not registered yet, so the request falls back to the only face there is. The second
    // call must give the same while the font list stays as it is.
    EXPECT_EQ(FamilyOf(font.Resolve()), "DejaVu Sans");
    EXPECT_EQ(FamilyOf(font.Resolve()), "DejaVu Sans");
    // The generation of the font list this resolution was made with. No setter is called before
    // the next Resolve, so only the changed list can make the font look again.
    const int32_t seen = font.fontListGeneration;
    TFontFile* lohit = nullptr;
    ASSERT_EQ(AddPath(core, KAVRO_FONT_LOHIT_DEVANAGARI, &lohit), kStatusSuccess);
    EXPECT_EQ(FamilyOf(font.Resolve()), "Lohit Devanagari");
    EXPECT_NE(font.fontListGeneration, seen);
    // Removing it: the glyph lookup does not use the removed face, even
    // without asking for resolution.
    ASSERT_EQ(core->RemoveFont(lohit), kStatusSuccess);
    int32_t status = kStatusSuccess;
    // The font still holds the resolution to Lohit here, and GetGlyph itself has to notice that
    // the list has changed.
    TGlyphEntry* glyph = core->GetGlyph(&font, &status, 'A', kGlyphModeAny, 0, 0, false);
    ASSERT_NE(glyph, nullptr) << status;
    EXPECT_EQ(FamilyOf(glyph->face), "DejaVu Sans");
}

TEST_F(CoreFontTest, WithoutAFontTheMetricsAreTheDefaultsAndTheSpecIsDefault)
{
    TCoreFont font(core);
    font.SetSize(20);
    TFontMetrics metrics;
    font.GetMetrics(&metrics);
    TFontMetrics want;
    // Without a face the size is split three to one: 20 becomes 15 above the baseline and 5 below.
    want.height = 20;
    want.ascent = 15;
    want.descent = 5;
    ExpectMetrics(metrics, want, "defaults");
    TFontSpec resolved;
    // A value that is not the default, so that 16 afterwards shows the output was reset although
    // the call reports a failure. The glyph width of 7 below serves the same purpose.
    resolved.size = 3;
    EXPECT_EQ(font.GetResolvedSpec(&resolved), kStatusNoFont);
    EXPECT_EQ(resolved.size, 16);
    // The record still holds 20, 15 and 5 from GetMetrics, so the comparison also shows that it is
    // cleared and not left alone.
    font.SelectFontsForLanguage(&metrics, 0, Tag('s', 'd'));
    ExpectMetrics(metrics, TFontMetrics(), "no resolved font");
    int32_t status = kStatusSuccess;
    TGlyphMetrics glyph;
    glyph.width = 7;
    font.GetGlyphMetrics(&status, 'A', &glyph, kGlyphModeAny);
    EXPECT_EQ(status, kStatusNoFont);
    EXPECT_EQ(glyph.width, 0);
}

TEST_F(CoreFontTest, TheResolvedFaceGivesMetricsSpecFamilyAndGlyphMetrics)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
    TCoreFont font(core);
    // With one font registered this request would end at DejaVu Sans even if the lower-case
    // spelling did not match.
    SetFamily(&font, "dejavu sans");
    font.SetSize(32);
    TFontMetrics metrics;
    font.GetMetrics(&metrics);
    EXPECT_EQ(metrics.height, 32);
    EXPECT_GT(metrics.ascent, 20);
    TString family;
    font.GetFamily(&family);
    EXPECT_EQ(family.CompareAscii("DejaVu Sans", false), 0);
    TFontSpec spec;
    EXPECT_EQ(font.GetResolvedSpec(&spec), kStatusSuccess);
    EXPECT_EQ(spec.family.CompareAscii("DejaVu Sans", false), 0);
    EXPECT_EQ(spec.size, 32);
    int32_t status = kStatusSuccess;
    TGlyphMetrics glyph;
    font.GetGlyphMetrics(&status, 'M', &glyph, kGlyphModeAny);
    EXPECT_EQ(status, kStatusSuccess);
    EXPECT_GT(glyph.width, 10);
    // The advance is in fixed point and the width in whole pixels, so the width is scaled up
    // first. A glyph 20 pixels wide must advance by more than 10.
    EXPECT_GT(glyph.advance, glyph.width * kFixedOne / 2);
    TCoreFont copy(font);
    EXPECT_TRUE(copy.Equals(font));
    // A copy is equal in content but has its own stamp, so a stamp seen on one font is not taken
    // for the other.
    EXPECT_NE(copy.stamp, font.stamp);
    copy.SetDecoration(1);
    EXPECT_FALSE(copy.Equals(font));
    EXPECT_FALSE(font.IsDefaultLanguageRightToLeft());
    font.SetLanguage(Tag('a', 'r', 'E', 'G'));
    EXPECT_TRUE(font.IsDefaultLanguageRightToLeft());
}

TEST(LanguageScripts, TheTableWithRegions)
{
    struct Case {
        int32_t tag;
        uint32_t mask;
        uint32_t variant;
    };
    // Sindhi's 0x120 joins 0x20, which Urdu has, with 0x100, which Sanskrit has. Chinese, Japanese
    // and Korean share 0x40000000 and are told apart by the variant; for Chinese the region picks
    // it, and 0 leaves it open. English has an empty mask, since Latin needs no bit here.
    const Case cases[] = {
        {Tag('e', 'n'), 0, 0},
        {Tag('e', 'n', 'U', 'S'), 0, 0},
        {Tag('a', 'm'), 0x1000000, 0},
        {Tag('u', 'r', 'P', 'K'), 0x20, 0},
        {Tag('u', 'k'), 0x4, 0},
        {Tag('s', 'a'), 0x100, 0},
        {Tag('j', 'a'), 0x58000000, 4},
        {Tag('k', 'o', 'K', 'R'), 0x40800000, 8},
        {Tag('s', 'd'), 0x120, 0},
        {Tag('t', 'h'), 0x40000, 0},
        {Tag('z', 'h'), 0x40000000, 0},
        {Tag('z', 'h', 'C', 'N'), 0x40000000, 2},
        {Tag('z', 'h', 'H', 'K'), 0x40000000, 1},
        {Tag('z', 'h', 'T', 'W'), 0x40000000, 1},
        {Tag('z', 'h', 'S', 'G'), 0x40000000, 0},
    };
    for (const Case& c : cases) {
        // Both start at 1, a value no row expects for the mask, so a mask of 0 proves that the
        // function wrote it.
        uint32_t mask = 1;
        uint32_t variant = 1;
        LanguageScripts(c.tag, &mask, &variant);
        EXPECT_EQ(mask, c.mask) << std::hex << c.tag;
        EXPECT_EQ(variant, c.variant) << std::hex << c.tag;
    }
}

TEST_F(CoreFontTest, EnglishWithARegionIsLatinOnly)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
    ASSERT_EQ(AddPath(core, KAVRO_FONT_LOHIT_DEVANAGARI), kStatusSuccess);
    TCoreFont font(core);
    SetFamily(&font, "DejaVu Sans");
    font.SetSize(24);
    TFontMetrics metrics;
    // Lohit is registered as well, so equal metrics show that it was not drawn into the merge.
    font.SelectFontsForLanguage(&metrics, 0, Tag('e', 'n', 'U', 'S'));
    ExpectMetrics(metrics, MetricsOf("DejaVu Sans", 24), "en-US");
}

TEST_F(CoreFontTest, SindhiMergesDejaVuSansForLatinAndArabicWithLohitForDevanagari)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
    ASSERT_EQ(AddPath(core, KAVRO_FONT_LOHIT_DEVANAGARI), kStatusSuccess);
    for (int32_t size : {12, 24, 40}) {
        TCoreFont font(core);
        SetFamily(&font, "DejaVu Sans");
        font.SetSize(size);
        TFontMetrics metrics;
        font.SelectFontsForLanguage(&metrics, 0, Tag('s', 'd'));
        const TFontMetrics dejavu = MetricsOf("DejaVu Sans", size);
        const TFontMetrics lohit = MetricsOf("Lohit Devanagari", size);
        const std::string what = "sd at " + std::to_string(size);
        // One record for each script: Latin, Arabic, Devanagari. DejaVu Sans serves the first two,
        // and its second record leaves the maximum unchanged.
        ExpectMetrics(metrics, Merged({dejavu, dejavu, lohit}), what);
        // Lohit takes part: the merge differs from DejaVu Sans alone.
        EXPECT_NE(std::make_pair(metrics.ascent + metrics.lineGap, metrics.descent + metrics.extentBelow),
                  std::make_pair(dejavu.ascent + dejavu.lineGap, dejavu.descent + dejavu.extentBelow))
            << what;
        // The base mask adds its scripts: Devanagari for English too.
        TFontMetrics withBase;
        // English alone adds no script, so Lohit can only come in through the 0x100 of the base
        // mask.
        font.SelectFontsForLanguage(&withBase, 0x100, Tag('e', 'n'));
        ExpectMetrics(withBase, Merged({dejavu, lohit}), what + " with base mask");
    }
}

TEST_F(CoreFontTest, ChineseRegionsChooseTheVariantOrKeepTheSpecsOwn)
{
    ASSERT_EQ(AddPath(core, KAVRO_FONT_DEJAVU_SANS), kStatusSuccess);
    // The Han fonts differ by their CJK variant: WenQuanYi for Taiwan,
    // NanumGothic standing in for the mainland.
    ASSERT_EQ(AddPath(core, KAVRO_FONT_WQY_MICROHEI, nullptr, 1u << kFontStyleCjkShift, kFontStyleCjkMask),
              kStatusSuccess);
    ASSERT_EQ(AddPath(core, KAVRO_FONT_NANUM_GOTHIC, nullptr, 2u << kFontStyleCjkShift, kFontStyleCjkMask),
              kStatusSuccess);
    const int32_t size = 30;
    const TFontMetrics dejavu = MetricsOf("DejaVu Sans", size);
    const TFontMetrics wqy = MetricsOf("WenQuanYi Micro Hei", size);
    const TFontMetrics nanum = MetricsOf("NanumGothic", size);
    // If both merges reached equally far above and below, the cases further down could not show
    // which Han font was chosen.
    ASSERT_NE(std::make_pair(Merged({dejavu, wqy}).ascent + Merged({dejavu, wqy}).lineGap,
                             Merged({dejavu, wqy}).descent + Merged({dejavu, wqy}).extentBelow),
              std::make_pair(Merged({dejavu, nanum}).ascent + Merged({dejavu, nanum}).lineGap,
                             Merged({dejavu, nanum}).descent + Merged({dejavu, nanum}).extentBelow))
        << "the two Han fonts must be told apart by their metrics";

    TCoreFont font(core);
    SetFamily(&font, "DejaVu Sans");
    font.SetSize(size);
    font.SetStyleWord(2u << kFontStyleCjkShift); // the request's own variant: mainland
    struct Case {
        int32_t tag;
        const TFontMetrics* han;
    };
    // Taiwan and Hong Kong ask for variant 1 and override the request's 2. Singapore and plain zh
    // return 0, so the request's own 2 decides, and they get the same font as the mainland.
    const Case cases[] = {
        {Tag('z', 'h', 'T', 'W'), &wqy},   {Tag('z', 'h', 'H', 'K'), &wqy},
        {Tag('z', 'h', 'C', 'N'), &nanum}, {Tag('z', 'h', 'S', 'G'), &nanum}, // zh: the variant stays the request's
        {Tag('z', 'h'), &nanum},
    };
    for (const Case& c : cases) {
        TFontMetrics metrics;
        font.SelectFontsForLanguage(&metrics, 0, c.tag);
        ExpectMetrics(metrics, Merged({dejavu, *c.han}), "tag " + std::to_string(c.tag));
    }
    // The font's own spec is left as it was.
    EXPECT_EQ(font.Spec().styleWord, 2u << kFontStyleCjkShift);
    EXPECT_EQ(font.Spec().scriptMask, 0u);
}

} // namespace
