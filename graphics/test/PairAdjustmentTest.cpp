// Pair adjustments of the "sff4" and "cbtf" fonts the build converts, as the
// line layout applies them: a glyph with its own adjustment list moves the
// glyph after it by its amount towards that glyph's code point, at the
// request's size and strike scale. The amounts come from outside the font
// code: the Hershey pair table the converter was given, and FreeType's
// kerning of DejaVu Sans at the strike's size, which the "cbtf" converter
// wrote in whole pixels.
#include "graphics/TextLayout.h"

#include "CoreTestSupport.h"
#include "TestFontFormat.h"

#include "graphics/FontFace.h"
#include "graphics/FontSpec.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using coretest::AddPath;
using coretest::SetFamily;

namespace {

const std::string kFontDir = KAVRO_CONVERTED_FONT_DIR;
constexpr char kSff4Font[] = "/hershey-sans.sff4";
constexpr char kCbtfFont[] = "/dejavu-sans-8.cbtf";
constexpr char kSff4Family[] = "Hershey Sans";
constexpr char kCbtfFamily[] = "DejaVu Sans";
// The strikes of dejavu-sans-8.cbtf.
constexpr int32_t kCbtfStrikes[] = {10, 12, 16, 24};
// An sff4 amount is in 1/128 of the pixel size.
constexpr double kSff4AmountUnit = 128.0;

// The Hershey pairs the converter was given, in 1/128 of the em: two
// Hershey units of 1/32 em for A before T, V and Y and for V before A,
// three for T before o.
int32_t HersheyAmount(char16_t left, char16_t right)
{
    const std::u16string pair{left, right};
    if (pair == u"AT" || pair == u"AV" || pair == u"AY" || pair == u"VA" || pair == u"TA")
        return -8;
    if (pair == u"To")
        return -12;
    return 0;
}

// The sff4 adjustment in pixels: amount x size / 128 rounded to nearest.
double Sff4Pixels(int32_t amount, int32_t size)
{
    return static_cast<double>(std::lround(amount * size / kSff4AmountUnit));
}

class PairAdjustmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int32_t status = kStatusSuccess;
        core = TFontEngineCore::CreateEngineCore(&status, 0);
        ASSERT_NE(core, nullptr) << status;
        ASSERT_EQ(AddPath(core, (kFontDir + kSff4Font).c_str()), kStatusSuccess) << kFontDir + kSff4Font;
        ASSERT_EQ(AddPath(core, (kFontDir + kCbtfFont).c_str()), kStatusSuccess) << kFontDir + kCbtfFont;
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, &dejaVu), 0);
    }
    void TearDown() override
    {
        if (dejaVu != nullptr)
            FT_Done_Face(dejaVu);
        if (library != nullptr)
            FT_Done_FreeType(library);
        delete core;
    }

    std::unique_ptr<TCoreFont> Font(const char* family, int32_t size, bool scaled = false)
    {
        auto font = std::make_unique<TCoreFont>(core);
        SetFamily(font.get(), family);
        font->SetSize(size);
        if (scaled)
            font->SetEffectBits(kFontEffectOutlines, kFontEffectOutlines);
        return font;
    }

    // The line's advance as a double, with kerning on or off, over the
    // layout's range [first, last).
    double Advance(TCoreFont* font, const std::u16string& text, bool kerning, int32_t first = 0,
                   int32_t last = 0x7FFFFFFF)
    {
        TTextStyle style;
        style.kerning = kerning ? 1 : 0;
        TTextLayout layout;
        layout.style = &style;
        layout.firstCharacter = first;
        layout.lastCharacter = last;
        TTextMetrics metrics{};
        int32_t status = kStatusSuccess;
        LayoutLine(core, &status, nullptr, font, TStringRef(text.c_str(), static_cast<int32_t>(text.size())),
                   TPoint{0, 40}, layout, &metrics, 0);
        EXPECT_EQ(status, kStatusSuccess);
        return metrics.advance;
    }

    // FreeType's kerning of DejaVu Sans at the strike's pixel size, in whole
    // pixels as the converter stored it.
    int32_t DejaVuKerning(char16_t left, char16_t right, int32_t strike)
    {
        EXPECT_EQ(FT_Set_Pixel_Sizes(dejaVu, 0, static_cast<FT_UInt>(strike)), 0);
        FT_Vector k{};
        EXPECT_EQ(FT_Get_Kerning(dejaVu, FT_Get_Char_Index(dejaVu, left), FT_Get_Char_Index(dejaVu, right),
                                 FT_KERNING_DEFAULT, &k),
                  0);
        return static_cast<int32_t>(k.x >> 6);
    }

    // The strike a request of `size` pixels snaps to: the closest, the
    // smaller of two equally close.
    static int32_t Strike(int32_t size)
    {
        int32_t best = kCbtfStrikes[0];
        for (int32_t d : kCbtfStrikes) {
            if (std::abs(d - size) < std::abs(best - size))
                best = d;
        }
        return best;
    }

    TFontEngineCore* core = nullptr;
    FT_Library library = nullptr;
    FT_Face dejaVu = nullptr;
};

// Each pair moves the second glyph by the left glyph's amount towards it;
// with kerning off the line is the plain advances.
TEST_F(PairAdjustmentTest, PairsMoveTheFollowingGlyph)
{
    struct TCase {
        bool cbtf;
        int32_t size;
        bool scaled;
        const char16_t* text;
    } const cases[] = {
        {false, 16, false, u"AV"}, {false, 16, false, u"AT"}, {false, 16, false, u"To"}, {false, 24, false, u"AV"},
        {false, 24, false, u"To"}, {false, 40, false, u"To"}, {false, 64, false, u"AY"}, {false, 7, false, u"AV"},
        {false, 32, false, u"AB"}, {true, 16, false, u"AV"},  {true, 16, false, u"AT"},  {true, 16, false, u"To"},
        {true, 24, false, u"AV"},  {true, 12, false, u"To"},  {true, 10, false, u"AV"},  {true, 32, true, u"AV"},
        {true, 20, true, u"To"},   {true, 16, false, u"AB"},
    };
    bool anyCbtf = false;
    for (const TCase& c : cases) {
        const std::u16string text(c.text);
        SCOPED_TRACE(testing::Message() << (c.cbtf ? "cbtf " : "sff4 ") << c.size << (c.scaled ? " scaled " : " ")
                                        << std::string(text.begin(), text.end()));
        auto font = Font(c.cbtf ? kCbtfFamily : kSff4Family, c.size, c.scaled);
        ASSERT_NE(font->Resolve(), nullptr);
        ASSERT_NE(font->Resolve()->flags & kFaceFlagKerning, 0u);
        double expected = 0;
        if (c.cbtf) {
            const int32_t strike = Strike(c.size);
            const int32_t pixels = DejaVuKerning(text[0], text[1], strike);
            expected = c.scaled ? std::lround(pixels * 65536.0 * c.size / strike) / 65536.0 : pixels;
            anyCbtf = anyCbtf || pixels != 0;
        } else {
            expected = Sff4Pixels(HersheyAmount(text[0], text[1]), c.size);
        }
        const double plain = Advance(font.get(), text, false);
        EXPECT_GT(plain, 0);
        EXPECT_NEAR(Advance(font.get(), text, true), plain + expected, 1e-6);
        // The same pair later in a line moves the rest of the line with it.
        const std::u16string longer = u"nn" + text + u"nn";
        EXPECT_NEAR(Advance(font.get(), longer, true), Advance(font.get(), longer, false) + expected, 1e-6);
    }
    // The table is not vacuous: DejaVu kerns some of these pairs.
    EXPECT_TRUE(anyCbtf);
    EXPECT_LT(Sff4Pixels(HersheyAmount('A', 'V'), 16), 0);
}

// A face that other fonts have since prepared for another size still
// adjusts by the size of the line's own font, also from cached glyphs.
TEST_F(PairAdjustmentTest, CachedGlyphsAdjustAtTheirOwnSize)
{
    for (const bool cbtf : {false, true}) {
        SCOPED_TRACE(cbtf ? "cbtf" : "sff4");
        auto large = Font(cbtf ? kCbtfFamily : kSff4Family, cbtf ? 24 : 64);
        auto small = Font(cbtf ? kCbtfFamily : kSff4Family, cbtf ? 10 : 16);
        const std::u16string text = u"AV";
        const double largeKerned = Advance(large.get(), text, true);
        const double smallKerned = Advance(small.get(), text, true);
        EXPECT_NE(largeKerned - Advance(large.get(), text, false), smallKerned - Advance(small.get(), text, false));
        // Every glyph is cached now; the face was last prepared for `small`.
        EXPECT_DOUBLE_EQ(Advance(large.get(), text, true), largeKerned);
        EXPECT_DOUBLE_EQ(Advance(small.get(), text, true), smallKerned);
    }
}

// The line starts afresh: a range that starts after the left glyph of a
// pair lays its first glyph out unadjusted.
TEST_F(PairAdjustmentTest, LineStartForgetsThePreviousGlyph)
{
    for (const bool cbtf : {false, true}) {
        SCOPED_TRACE(cbtf ? "cbtf" : "sff4");
        auto font = Font(cbtf ? kCbtfFamily : kSff4Family, cbtf ? 16 : 32);
        ASSERT_LT(Advance(font.get(), u"AV", true), Advance(font.get(), u"AV", false));
        EXPECT_DOUBLE_EQ(Advance(font.get(), u"AV", true, 1), Advance(font.get(), u"V", true));
        EXPECT_DOUBLE_EQ(Advance(font.get(), u"AV", true, 1), Advance(font.get(), u"V", false));
    }
}

// Glyphs of two faces are never adjusted, even when the left one's list
// names the right one's character; two glyphs of one fallback face are, at
// the size of the request the fallback glyphs were made for.
TEST_F(PairAdjustmentTest, FallbackFaceBoundary)
{
    auto* driver = new testfont::TTestDriver();
    ASSERT_EQ(core->fontManager->AddDriver(driver), kStatusSuccess);
    // Short on purpose: the sfnt driver, asked first, must pass data this
    // small on to the next driver.
    const std::string fontText = std::string(testfont::kMagic) + "face Only A|190|41-41||\n";
    TFontSource source;
    source.kind = kFontSourceMemory;
    source.bytes = fontText.data();
    source.length = static_cast<int32_t>(fontText.size());
    source.copy = true;
    TFontFile* file = nullptr;
    ASSERT_EQ(core->AddFont(source, &file, nullptr, false, 0, 0, 0), kStatusSuccess);
    const TStringRef hershey(u"Hershey Sans");
    ASSERT_EQ(core->SetFallback(hershey, 1), kStatusSuccess);

    constexpr int32_t kSize = 32;
    auto font = Font("Only A", kSize);
    ASSERT_NE(font->Resolve(), nullptr);
    ASSERT_EQ(coretest::FamilyOf(font->Resolve()), "Only A");
    struct TCase {
        const char16_t* text;
        int32_t amount; // 1/128 of the size
    } const cases[] = {
        {u"VA", 0},                          // V from Hershey Sans, A from the test face
        {u"AV", 0},                          // the test face has no lists
        {u"To", HersheyAmount('T', 'o')},    // both from Hershey Sans
        {u"ToVA", HersheyAmount('T', 'o')},  // only the pair within Hershey Sans
        {u"AToAV", HersheyAmount('T', 'o')}, // across the boundary both ways
    };
    for (const TCase& c : cases) {
        const std::u16string text(c.text);
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        const double expected = Advance(font.get(), text, false) + Sff4Pixels(c.amount, kSize);
        EXPECT_NEAR(Advance(font.get(), text, true), expected, 1e-6);
        // Hershey Sans drawn at another size in between leaves its face
        // prepared for that size; the cached fallback glyphs keep theirs.
        auto other = Font(kSff4Family, 3 * kSize);
        Advance(other.get(), text, true);
        EXPECT_NEAR(Advance(font.get(), text, true), expected, 1e-6);
    }
}

} // namespace
