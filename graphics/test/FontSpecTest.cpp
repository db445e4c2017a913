// Font descriptions become TFontSpec requests and back; requests compare;
// face keys are scored against requests.
#include "graphics/FontSpec.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies at most kFontFamilyUnits units, so a name that fills the array leaves no 0 behind it. The
// length is counted in units and multiplied by the unit size for memcpy.
void SetFamily(TFontDescription* d, const std::u16string& name)
{
    // Clearing first ends a shorter name with 0 and wipes the rest of a longer name when the same
    // description is used again.
    std::memset(d->family, 0, sizeof d->family);
    std::memcpy(d->family, name.data(), sizeof(char16_t) * std::min<size_t>(name.size(), kFontFamilyUnits));
}

// Takes the length from the family string itself rather than searching for a 0, so a full 32-unit
// name is compared whole.
std::u16string FamilyOf(const TFontSpec& s)
{
    return std::u16string(s.family.Data(), static_cast<size_t>(s.family.Length()));
}

// One row: the description's inputs, then the request they should become. Rows are filled by
// position and neighbouring fields are plain numbers, so a field added or moved here shifts the
// meaning of each row without a compile error.
struct DescriptionCase {
    const char* what;
    std::u16string family;
    double size;
    int32_t weight;
    // In the order a, b, c, d: the first number is checked against matrixA and the last against
    // matrixD. The middle two are inputs whose converted values this table does not check.
    double matrix[4];
    int32_t outline;
    double outlineWidth;
    int32_t outlineAbsolute;
    // Expected request.
    int32_t status;
    // A size is rounded and limited: 10.5 becomes 11, 600 and +inf become 511, and 0, negative
    // sizes, -inf and NaN become 16.
    int32_t specSize;
    // The low byte carries the weight, so 700 gives 128. Generic family names add bits above it:
    // "serif" at 700 gives 0x18000 | 128.
    uint32_t styleWord;
    // For absolute outlines the second byte climbs by one per eighth of a unit: 0.25 gives 0x13 in
    // the next test and 0.5 gives 0x15 here. It stops at 0x19, reached by 2.0 and infinity, while
    // NaN and -1 land on 0x12.
    uint32_t effectWord;
    TFixed matrixA;
    TFixed matrixD;
    // Also 1 where a matrix was refused, because the identity matrix then takes its place.
    uint8_t identity;
    int32_t familyUnits;
};

// The matrix rows with 600, NaN and infinity expect status 38, yet size 12 and weight byte 64
// still arrive: a refused matrix does not stop the rest of the conversion. "Serif" gets no style
// bits, since generic names are matched in lower case, but it is still stored as a family of 5
// units.
const DescriptionCase kDescriptionCases[] = {
    {"defaults", u"", 0, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 16, 0, 0, kFixedOne, kFixedOne, 1, 0},
    {"size 600", u"A", 600, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 511, 0, 0, kFixedOne, kFixedOne, 1, 1},
    {"size 10.5", u"A", 10.5, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 11, 0, 0, kFixedOne, kFixedOne, 1, 1},
    {"size -3", u"A", -3, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 16, 0, 0, kFixedOne, kFixedOne, 1, 1},
    {"size NaN", u"A", kNaN, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 16, 0, 0, kFixedOne, kFixedOne, 1, 1},
    {"size +inf", u"A", kInf, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 511, 0, 0, kFixedOne, kFixedOne, 1, 1},
    {"size -inf", u"A", -kInf, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 16, 0, 0, kFixedOne, kFixedOne, 1, 1},
    {"matrix 2", u"A", 12, 0, {2, 0, 0, 2}, 0, 0, 0, 0, 12, 0, 0, 2 * kFixedOne, 2 * kFixedOne, 0, 1},
    {"matrix -1", u"A", 12, 0, {-1, 0, 0, 1}, 0, 0, 0, 0, 12, 0, 0, -kFixedOne, kFixedOne, 0, 1},
    {"matrix 600", u"A", 12, 400, {600, 0, 0, 1}, 0, 0, 0, 38, 12, 64, 0, kFixedOne, kFixedOne, 1, 1},
    {"matrix NaN", u"A", 12, 400, {1, kNaN, 0, 1}, 0, 0, 0, 38, 12, 64, 0, kFixedOne, kFixedOne, 1, 1},
    {"matrix inf", u"A", 12, 400, {1, 0, 0, kInf}, 0, 0, 0, 38, 12, 64, 0, kFixedOne, kFixedOne, 1, 1},
    {"serif", u"serif", 12, 700, {1, 0, 0, 1}, 0, 0, 0, 0, 12, 0x18000 | 128, 0, kFixedOne, kFixedOne, 1, 5},
    {"sans-serif", u"sans-serif", 12, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 12, 0x8000, 0, kFixedOne, kFixedOne, 1, 10},
    {"cursive", u"cursive", 12, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 12, 0x20000, 0, kFixedOne, kFixedOne, 1, 7},
    {"fantasy", u"fantasy", 12, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 12, 0x40000, 0, kFixedOne, kFixedOne, 1, 7},
    {"monospace", u"monospace", 12, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 12, 0x200, 0, kFixedOne, kFixedOne, 1, 9},
    {"Serif", u"Serif", 12, 0, {1, 0, 0, 1}, 0, 0, 0, 0, 12, 0, 0, kFixedOne, kFixedOne, 1, 5},
    {"outline 0.2 rel", u"A", 10, 0, {1, 0, 0, 1}, 1, 0.2, 0, 0, 10, 0, 0x1200, kFixedOne, kFixedOne, 1, 1},
    {"outline 2 abs", u"A", 10, 0, {1, 0, 0, 1}, 1, 2.0, 1, 0, 10, 0, 0x1900, kFixedOne, kFixedOne, 1, 1},
    {"outline 0.5 abs", u"A", 10, 0, {1, 0, 0, 1}, 1, 0.5, 1, 0, 10, 0, 0x1500, kFixedOne, kFixedOne, 1, 1},
    {"outline NaN", u"A", 10, 0, {1, 0, 0, 1}, 1, kNaN, 1, 0, 10, 0, 0x1200, kFixedOne, kFixedOne, 1, 1},
    {"outline -1", u"A", 10, 0, {1, 0, 0, 1}, 1, -1, 1, 0, 10, 0, 0x1200, kFixedOne, kFixedOne, 1, 1},
    {"outline inf", u"A", 10, 0, {1, 0, 0, 1}, 1, kInf, 1, 0, 10, 0, 0x1900, kFixedOne, kFixedOne, 1, 1},
    {"32 units, no 0",
     u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefXYZ",
     12,
     0,
     {1, 0, 0, 1},
     0,
     0,
     0,
     0,
     12,
     0,
     0,
     kFixedOne,
     kFixedOne,
     1,
     32},
};

// Converts each row with a fresh description and a fresh request, so nothing carries over between
// rows. Description fields that the table lacks, such as style, variant and hinting, keep their
// defaults.
TEST(FontSpecTest, DescriptionsConvertToFontRequests)
{
    for (const DescriptionCase& c : kDescriptionCases) {
        TFontDescription d;
        SetFamily(&d, c.family);
        d.size = c.size;
        d.weight = c.weight;
        std::memcpy(d.matrix, c.matrix, sizeof d.matrix);
        d.outline = c.outline;
        d.outlineWidth = c.outlineWidth;
        d.outlineWidthAbsolute = c.outlineAbsolute;
        TFontSpec spec;
        // Starts at a value no row expects, so a conversion that forgets to write the status fails
        // the check.
        int32_t status = -1;
        spec.SetDescription(&status, d);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(spec.size, c.specSize) << c.what;
        EXPECT_EQ(spec.styleWord, c.styleWord) << c.what;
        EXPECT_EQ(spec.effectWord, c.effectWord) << c.what;
        EXPECT_EQ(spec.matrix.a, c.matrixA) << c.what;
        EXPECT_EQ(spec.matrix.d, c.matrixD) << c.what;
        // The description has four matrix numbers and no offset, so e must stay 0.
        EXPECT_EQ(spec.matrix.e, 0) << c.what;
        EXPECT_EQ(spec.matrix.identity, c.identity) << c.what;
        EXPECT_EQ(spec.family.Length(), c.familyUnits) << c.what;
        // The last row's name has 35 units, and the request must hold its first 32. For the other
        // rows substr changes nothing.
        EXPECT_EQ(FamilyOf(spec), c.family.substr(0, kFontFamilyUnits)) << c.what;
        // No description field set here feeds the script mask or the scale, so both must keep
        // their initial values.
        EXPECT_EQ(spec.scriptMask, 0u) << c.what;
        EXPECT_EQ(spec.scale, kFixedOne) << c.what;
    }
}

// Sets many fields at once, then changes the description step by step and converts it into the
// same request. Each later check therefore also shows that values from the previous conversion are
// replaced.
TEST(FontSpecTest, StyleEffectsHintingAndColours)
{
    TFontDescription d;
    SetFamily(&d, u"Body");
    d.size = 14;
    d.style = 3;
    d.variant = 2;
    d.fixedPitch = 1;
    d.hinting = 0x102;
    d.styleFlags = 0x14; // only the low 4 bits count
    d.effectKind = 1;
    // Description colours keep alpha in the low byte. The request keeps transparency in the top
    // byte: 0x80 becomes 255 - 128 = 0x7F in front of 112233, and the opaque 0xFF of colour B
    // becomes 0x00.
    d.effectColourA = 0x11223380;
    d.effectColourAPresent = 1;
    d.effectColourB = 0x445566FF;
    d.effectColourBPresent = 1;
    TFontSpec spec;
    int32_t status = -1;
    spec.SetDescription(&status, d);
    EXPECT_EQ(status, 0);
    // The flags 0x14 are cut to 4 and stored from bit 10 upwards. The weight was left at its
    // default and adds nothing to the low byte.
    EXPECT_EQ(spec.styleWord, 0x100u | 0x200u | 0x80000u | (4u << 10));
    // The request holds the value 2 in both bytes, and the 0x100 of the input is gone.
    EXPECT_EQ(spec.hinting, 0x0202u);
    EXPECT_EQ(spec.effectWord, 0x300u);
    EXPECT_EQ(spec.effectColourA, 0x7F112233u);
    EXPECT_EQ(spec.effectColourB, 0x00445566u);

    // Without colour A the 0x200 bit of the effect word goes too, and the stored colour returns to
    // kFontNoColour instead of keeping 0x7F112233.
    d.effectColourAPresent = 0;
    spec.SetDescription(&status, d);
    EXPECT_EQ(spec.effectWord, 0x100u);
    EXPECT_EQ(spec.effectColourA, kFontNoColour);

    for (int32_t kind : {2, 3}) {
        d.effectKind = kind;
        spec.SetDescription(&status, d);
        EXPECT_EQ(spec.effectWord, kind == 2 ? 0x1B00u : 0x1C00u);
    }

    // With the effect kind at 0 the outline fields take over. The description still holds effect
    // colour B, so the 0 expected below shows that the outline's own opaque black was taken. That
    // 0 is a real colour, different from kFontNoColour.
    d.effectKind = 0;
    d.outline = 1;
    d.outlineWidth = 0.25;
    d.outlineWidthAbsolute = 1;
    d.outlineColourB = 0x000000FF;
    d.outlineColourBPresent = 1;
    spec.SetDescription(&status, d);
    EXPECT_EQ(spec.effectWord, 0x1300u);
    EXPECT_EQ(spec.effectColourA, kFontNoColour);
    EXPECT_EQ(spec.effectColourB, 0u);
}

// The inputs are picked to survive conversion exactly: 1.5 and -0.25 have exact fixed-point forms,
// 0.375 is three eighths, and weight 700 has the byte 128. A value between steps would come back
// changed without any error in the code.
TEST(FontSpecTest, DescriptionsSurviveTheRoundTrip)
{
    TFontDescription d;
    SetFamily(&d, u"Round Trip");
    d.size = 20;
    d.weight = 700;
    d.style = 2;
    d.variant = 2;
    d.fixedPitch = 1;
    d.matrix[0] = 1.5;
    d.matrix[1] = -0.25;
    d.hinting = 3;
    d.styleFlags = 8;
    d.outline = 1;
    d.outlineWidth = 0.375;
    d.outlineWidthAbsolute = 1;
    d.outlineColourA = 0x10203040;
    d.outlineColourAPresent = 1;
    TFontSpec spec;
    int32_t status = -1;
    spec.SetDescription(&status, d);
    ASSERT_EQ(status, 0);
    TFontDescription back;
    spec.GetDescription(&back);
    EXPECT_EQ(std::u16string(back.family), u"Round Trip");
    EXPECT_EQ(back.size, 20);
    EXPECT_EQ(back.weight, 700);
    EXPECT_EQ(back.style, 2);
    EXPECT_EQ(back.variant, 2);
    EXPECT_EQ(back.fixedPitch, 1);
    EXPECT_EQ(back.matrix[0], 1.5);
    EXPECT_EQ(back.matrix[1], -0.25);
    EXPECT_EQ(back.matrix[3], 1);
    EXPECT_EQ(back.hinting, 3);
    EXPECT_EQ(back.styleFlags, 8);
    EXPECT_EQ(back.outline, 1);
    EXPECT_EQ(back.outlineWidth, 0.375);
    // The alpha byte is inverted on the way in and again on the way out: 0x40 becomes 0xBF and
    // then 0x40.
    EXPECT_EQ(back.outlineColourA, 0x10203040u);
    EXPECT_EQ(back.outlineColourAPresent, 1);
    EXPECT_EQ(back.outlineColourBPresent, 0);

    // Converting the returned description again must give an equal request, which also covers
    // request fields not compared one by one above.
    TFontSpec again;
    again.SetDescription(&status, back);
    EXPECT_TRUE(again.Equals(spec));

    // A 32-unit family comes back as its first 31 units and a 0.
    SetFamily(&d, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef");
    spec.SetDescription(&status, d);
    spec.GetDescription(&back);
    EXPECT_EQ(std::u16string(back.family), u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
}

// Checks the weight scale at its corner points in both directions, then checks that neither
// direction ever steps back. Between 800 and 900 the slope is 64 byte steps per 100, so 850 gives
// 192 + 32 = 224.
TEST(FontSpecTest, WeightsMapToBytesAndBack)
{
    struct {
        int32_t weight;
        uint32_t byte;
    } const cases[] = {{0, 0}, {300, 32}, {400, 64}, {700, 128}, {800, 192}, {850, 224}, {900, 254}, {1000, 254}};
    for (const auto& c : cases) {
        EXPECT_EQ(FontWeightToByte(c.weight), c.byte) << c.weight;
        // Heavier weights do not come back: 900 is stored as 254, which reads as 896, and 1000
        // shares that byte.
        if (c.weight <= 850) {
            EXPECT_EQ(FontWeightFromByte(c.byte), c.weight) << c.weight;
        }
    }
    // Byte 254 is 62 steps past 192, and 62 x 100 / 64 = 96.875, cut to 96, gives 896. Byte 255
    // must read as the full 900, though the same slope would give 898.
    EXPECT_EQ(FontWeightFromByte(254), 896);
    EXPECT_EQ(FontWeightFromByte(255), 900);

    // Starting below 0 lets byte 0, which reads as weight 0, pass the first comparison.
    int32_t previous = -1;
    for (uint32_t b = 0; b <= 255; ++b) {
        const int32_t w = FontWeightFromByte(b);
        EXPECT_GE(w, previous) << b;
        previous = w;
    }
    uint32_t previousByte = 0;
    // Runs past 1000 to show that the byte stays capped at 254, so a weight in this range does not
    // produce 255.
    for (int32_t w = 1; w <= 1200; ++w) {
        const uint32_t b = FontWeightToByte(w);
        EXPECT_GE(b, previousByte) << w;
        EXPECT_LE(b, 254u) << w;
        if (w > 800) {
            EXPECT_GE(b, 192u) << w;
        }
        previousByte = b;
    }
}

TEST(FontSpecTest, EqualityComparesEveryFieldAndTheFamilyCaseSensitively)
{
    TFontSpec a;
    a.family.Replace(0, 0, u"Family", 6, 2);
    TFontSpec b(a);
    EXPECT_TRUE(a.Equals(b));
    // The new name has the same length and differs in the case of one letter, so a comparison that
    // ignores case would wrongly pass.
    b.family.Replace(0, b.family.Length(), u"family", 6, 2);
    EXPECT_FALSE(a.Equals(b));

    // Changes a fresh copy each time and leaves a alone, so each line below tests one change by
    // itself. The lambdas passed in capture nothing, which lets them convert to a plain function
    // pointer.
    auto differs = [&a](void (*change)(TFontSpec*)) {
        TFontSpec c(a);
        change(&c);
        return !a.Equals(c);
    };
    EXPECT_TRUE(differs([](TFontSpec* s) { s->size = 17; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->scale = 2; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->syntheticSlant = 1; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->effectWord = 1; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->effectColourA = 0; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->effectColourB = 0; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->renderMode = 3; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->hinting = 0x101; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->scriptMask = 1; }));
    EXPECT_TRUE(differs([](TFontSpec* s) { s->styleWord = 64; }));
    // The matrix differs from the identity by a single fixed-point unit, so Equals must compare
    // exactly, without a tolerance.
    EXPECT_TRUE(differs([](TFontSpec* s) { s->matrix.Set(kFixedOne, 1, 0, kFixedOne, 0, 0); }));
    // Here one request has a layer list and the other has none.
    EXPECT_TRUE(differs([](TFontSpec* s) { s->SetOutlineLayer(0.1, 5); }));
}

// Follows one list through copying, assignment, replacement and removal. Pointer comparisons show
// who shares a list, while Equals looks at the contents.
TEST(FontSpecTest, EffectLayerListsAreSharedCountedAndChecked)
{
    TFontSpec a;
    ASSERT_EQ(a.SetShadowLayers(0.05, 0.1, -1, 0x80, 0x10), 0);
    const TEffectLayerList* list = a.EffectLayers();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), 2);
    // The negative blur passed in is stored as 0. That is why b, built with blur 0, can equal a
    // further down.
    EXPECT_EQ(list->At(0).blur, 0);
    EXPECT_EQ(list->At(0).x, 0.05);
    EXPECT_EQ(list->At(0).fillKind, 1);
    EXPECT_EQ(list->At(1).fillColour, 0x10);
    {
        // The copies live in an inner block so that both are destroyed before the list is checked
        // again through a.
        TFontSpec copy(a);
        EXPECT_EQ(copy.EffectLayers(), list); // shared, not copied
        TFontSpec assigned;
        assigned = copy;
        EXPECT_EQ(assigned.EffectLayers(), list);
    }
    EXPECT_EQ(a.EffectLayers(), list); // still alive after the copies went

    TFontSpec b;
    ASSERT_EQ(b.SetShadowLayers(0.05, 0.1, 0, 0x80, 0x10), 0);
    // Two requests built separately own separate lists, so equality cannot rest on the pointer.
    EXPECT_NE(b.EffectLayers(), list);
    EXPECT_TRUE(a.Equals(b)); // equal contents
    // Setting a new kind of layer replaces b's two shadow layers, and the list then reports the
    // given 0.1 as its advance growth.
    ASSERT_EQ(b.SetOutlinedFillLayer(0.1, 1, 2), 0);
    EXPECT_FALSE(a.Equals(b));
    EXPECT_EQ(b.EffectLayers()->AdvanceGrowth(), 0.1);

    // Values that are not finite are refused and change nothing.
    const TEffectLayerList* before = b.EffectLayers();
    EXPECT_EQ(b.SetOutlineLayer(kNaN, 1), kStatusInvalidArgument);
    EXPECT_EQ(b.SetShadowLayers(kInf, 0, 0, 1, 1), kStatusInvalidArgument);
    EXPECT_EQ(b.SetShadowLayers(0, 0, kNaN, 1, 1), kStatusInvalidArgument);
    EXPECT_EQ(b.EffectLayers(), before);

    // A null array with a count of 0 takes the list away, leaving a null pointer rather than an
    // empty list.
    ASSERT_EQ(b.SetEffectLayers(nullptr, 0, 0), 0);
    EXPECT_EQ(b.EffectLayers(), nullptr);
}

// Builds a key from the three parts the scoring cases vary and leaves its other fields at their
// defaults.
TFontKey Key(uint32_t style, uint32_t scripts, const std::u16string& family)
{
    TFontKey k;
    k.styleWord = style;
    k.scriptMask = scripts;
    k.family.Replace(0, 0, family.data(), static_cast<int32_t>(family.size()), 2);
    return k;
}

// The score packs criteria by importance, highest bits first: a missing script costs 0x10000000,
// another family 0x0FF00000, and style differences here touch just the low byte. A candidate with
// the right scripts thus beats one with the right family and a missing script.
TEST(FontSpecTest, ScoresRankScriptsFamiliesAndStyles)
{
    const TFontKey request = Key(64 | 0x100, 0x3, u"Sans");
    // Against itself: every criterion met, the CJK one only when asked for.
    EXPECT_EQ(FontKeyScore(request, request), 0x1FF1FFFFu);
    // Asking for 0x1000 adds 0x40000 to the perfect score: 0x1FF1FFFF becomes 0x1FF5FFFF.
    const TFontKey cjk = Key(0x1000, 0x3, u"Sans");
    EXPECT_EQ(FontKeyScore(cjk, cjk), 0x1FF5FFFFu);

    struct {
        const char* what;
        TFontKey candidate;
        uint32_t score;
    } const cases[] = {
        // Same family in other case, upright instead of slanted: 0x80 + 0x40
        // + 32 + 3 + 9 = 0xEC.
        {"family in other case", Key(64, 0x7, u"SANS"), 0x1FF1FF00u + 0xECu},
        {"missing a script", Key(64 | 0x100, 0x1, u"Sans"), 0x0FF1FFFFu},
        {"other family", Key(64 | 0x100, 0x3, u"Serif"), 0x1001FFFFu},
        {"default weight counts as 400", Key(0x100, 0x3, u"Sans"), 0x1FF1FF00u + 0xFCu},
        {"bold", Key(128 | 0x100, 0x3, u"Sans"), 0x1FF1FF00u + 0xF4u},
    };
    // The request has scripts 0x3. The first candidate offers 0x7 and loses nothing for the extra
    // script. Against the perfect low byte 0xFF, an unset weight costs 3 and bold costs 11.
    for (const auto& c : cases)
        EXPECT_EQ(FontKeyScore(c.candidate, request), c.score) << c.what;

    // Closer in weight scores higher.
    EXPECT_GT(FontKeyScore(Key(96, 0, u"A"), Key(64, 0, u"A")), FontKeyScore(Key(128, 0, u"A"), Key(64, 0, u"A")));
    // CJK variant bits: every requested one present.
    EXPECT_EQ(FontKeyScore(Key(0x1400, 0, u"A"), Key(0x1000, 0, u"A")) & 0x40000u, 0x40000u);
    // The candidate has a different variant bit from the requested one, so the criterion is not
    // met.
    EXPECT_EQ(FontKeyScore(Key(0x400, 0, u"A"), Key(0x1000, 0, u"A")) & 0x40000u, 0u);
}

} // namespace
