// Synthetic styles of sfnt faces: small capitals at three quarters of the
// transform, the families whose marks or Han glyphs are emboldened less,
// fixed-pitch fitting, and the outline form with y pointing down.
#include "SfntTestSupport.h"

#include FT_GLYPH_H
#include FT_OUTLINE_H

#include <cstdlib>
#include <memory>

namespace {

using sfnttest::DejaVu;
using sfnttest::SfntFaceTest;
using sfnttest::TFontPlan;

// GetGlyph hands back a raw pointer that these tests release with delete. Held in a GlyphPtr, the
// entry is also freed when an ASSERT macro returns early from a test body.
struct GlyphDeleter {
    void operator()(TGlyphEntry* g) const { delete g; }
};
using GlyphPtr = std::unique_ptr<TGlyphEntry, GlyphDeleter>;

class SfntStyleTest : public SfntFaceTest {
public:
    // Renders one character at offset 0, 0 with whatever spec Prepare last set on the face.
    // Callers that don't care about the applied effects pass no pointer and a local takes them. A
    // null glyph is only reported here, since gtest's ASSERT macros can't be used in a function
    // that returns a value, so callers check before dereferencing.
    GlyphPtr Glyph(TSfntFontFace* face, int32_t code, uint32_t* applied = nullptr)
    {
        int32_t status = kStatusSuccess;
        uint32_t flags = 0;
        GlyphPtr glyph(face->GetGlyph(&status, &engine, code, 0, 0, applied != nullptr ? applied : &flags));
        EXPECT_NE(glyph, nullptr) << code << " " << status;
        return glyph;
    }

    // Builds a one-face font file in memory from the plan and opens it. Returns null if the file
    // could not be added, so callers assert on the result.
    TSfntFontFace* Fixture(const TFontPlan& plan)
    {
        files.push_back(sfnttest::BuildFile({sfnttest::PlanTables(plan)}));
        TFontFile* file = nullptr;
        EXPECT_EQ(AddMemory(files.back(), &file), 0);
        return file != nullptr ? Sfnt(file) : nullptr;
    }

    // Keeps the bytes of each fixture alive through the test body. When the outer vector grows it
    // moves the inner ones, so their buffers keep their addresses.
    std::vector<std::vector<char>> files;
};

// FreeType's rendering of a glyph under a transform as the oracle of ours.
void ExpectFreeTypesImage(TSfntFontFace* face, TGlyphEntry* ours, uint32_t code, const FT_Matrix& matrix,
                          const std::string& what)
{
    // Largest allowed gap between two grey levels of the same pixel. Position and size get no such
    // tolerance and must match exactly.
    constexpr int kMaxDifference = 24;
    FT_Face ft = face->FreeTypeFace();
    FT_Matrix m = matrix;
    // The transform is sticky state of the FT_Face that the font face itself uses. FT_Load_Glyph
    // applies it to the slot, after which the face's own shear is put back, so later glyphs are
    // not drawn with the test's matrix.
    FT_Set_Transform(ft, &m, nullptr);
    ASSERT_EQ(FT_Load_Glyph(ft, FT_Get_Char_Index(ft, code), face->LoadFlags()), 0);
    FT_Matrix restored = face->Shear();
    FT_Set_Transform(ft, &restored, nullptr);
    // The slot's advance is 26.6 and ours is 16.16 in whole pixels. Adding 32 before the shift
    // rounds to nearest: 615 (9.61 pixels) gives 647 >> 6 = 10, then 10 << 16.
    EXPECT_EQ(ours->metrics.advance, static_cast<TFixed>(((ft->glyph->advance.x + 32) >> 6) << 16)) << what;
    FT_Glyph image = nullptr;
    ASSERT_EQ(FT_Get_Glyph(ft->glyph, &image), 0);
    // The last argument destroys the outline glyph and puts the bitmap glyph in its place. The
    // cast below is valid only after this call, and the single FT_Done_Glyph at the end frees what
    // is left.
    ASSERT_EQ(FT_Glyph_To_Bitmap(&image, FT_RENDER_MODE_NORMAL, nullptr, 1), 0);
    const auto* bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(image);
    const FT_Bitmap& theirs = bitmapGlyph->bitmap;
    const TBitmap* bitmap = ours->Bitmap();
    ASSERT_NE(bitmap, nullptr) << what;
    EXPECT_EQ(ours->metrics.left, bitmapGlyph->left) << what;
    // FreeType counts top upwards from the baseline and our metrics count downwards, so 12 there
    // is -12 here.
    EXPECT_EQ(ours->metrics.top, -bitmapGlyph->top) << what;
    // Sizes are asserted, not just expected, because the loop below reads both buffers using our
    // width and height.
    ASSERT_EQ(bitmap->width, static_cast<int32_t>(theirs.width)) << what;
    ASSERT_EQ(bitmap->height, static_cast<int32_t>(theirs.rows)) << what;
    int worst = 0;
    for (int32_t y = 0; y < bitmap->height; ++y)
        for (int32_t x = 0; x < bitmap->width; ++x)
            worst = std::max(worst, std::abs(int{bitmap->pixels[y * bitmap->stride + x]} -
                                             int{theirs.buffer[y * theirs.pitch + x]}));
    EXPECT_LE(worst, kMaxDifference) << what;
    FT_Done_Glyph(image);
}

TEST_F(SfntStyleTest, SmallCapitalsAreCapitalsAtThreeQuarters)
{
    TFontFile* file = nullptr;
    ASSERT_EQ(AddPath(DejaVu("DejaVuSans.ttf"), &file), 0);
    TSfntFontFace* face = Sfnt(file);
    struct Case {
        uint32_t code;
        uint32_t drawn; // the character whose glyph is drawn
        bool reduced;
    };
    const Case cases[] = {
        {'a', 'A', true},  {'q', 'Q', true},  {0xE9, 0xC9, true}, {0x3C9, 0x3A9, true}, // e acute, omega
        {'A', 'A', false}, {'7', '7', false}, {'&', '&', false},
    };
    for (int32_t size : {16, 32, 48}) {
        ASSERT_EQ(Prepare(face, Spec(face, size, kFontEffectSmallCaps)), 0);
        for (const Case& c : cases) {
            const std::string what = "U+" + std::to_string(c.code) + " " + std::to_string(size) + "px";
            GlyphPtr glyph = Glyph(face, static_cast<int32_t>(c.code));
            ASSERT_TRUE(glyph) << what;
            // 0xC000 is 0.75 in 16.16. The matrix scales the advance as well as the shape, so both
            // are held to three quarters for reduced letters and to full size for the rest.
            const FT_Fixed scale = c.reduced ? 0xC000 : 0x10000;
            ExpectFreeTypesImage(face, glyph.get(), c.drawn, FT_Matrix{scale, 0, 0, scale}, what);
        }
    }
}

TEST_F(SfntStyleTest, MarksAndHanOfSomeFamiliesAreEmboldenedLess)
{
    struct Case {
        const char* family;
        uint32_t code;
        int32_t factor; // at a bold request on a regular face (1638)
    };
    // The same code points recur under different families because the reduction depends on family
    // and character together. 819 is half of 1638, and 0 means no emboldening at all.
    const Case cases[] = {
        {"QSMeridian Sans", 0xF402, 0},           {"QSMeridian Sans", 0xF3FE, 0},
        {"QSMeridian Sans", 'A', 1638},           {"QSMeridian Sans Condensed", 0xF402, 0},
        {"QSMeridian Sans Condensed", 0xF3FE, 0}, {"QSJapanese Gothic", 0x4E00, 819},
        {"QSJapanese Gothic", 0x3042, 1638}, // hiragana is not Han
        {"QSJapanese Gothic", 'A', 1638},         {"QSJapanese Gothic", 0xF402, 1638},
        {"Fixture Sans", 0xF402, 1638},           {"Fixture Sans", 0x4E00, 1638},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.family) + " U+" + std::to_string(c.code);
        TFontPlan plan;
        // Name ID 1 is the family name, so the fixture carries the family under test in its own
        // name table.
        plan.names = {{3, 1, 0x409, 1, sfnttest::Utf16(c.family)}};
        plan.cmaps = {
            {{3, 1}, sfnttest::SingleCharacters({{'A', 1}, {0x3042, 2}, {0x4E00, 3}, {0xF3FE, 4}, {0xF402, 5}})}};
        TSfntFontFace* face = Fixture(plan);
        ASSERT_NE(face, nullptr) << what;
        TFontSpec spec = Spec(face, 40);
        spec.hinting = 1;
        ASSERT_EQ(Prepare(face, spec), 0);
        // Taken before the second Prepare, which changes the weight on this same face.
        GlyphPtr plain = Glyph(face, static_cast<int32_t>(c.code));
        spec.effectWord = 128;
        ASSERT_EQ(Prepare(face, spec), 0);
        ASSERT_EQ(face->WeightFactor(), 1638);
        EXPECT_EQ(face->GlyphWeightFactor(static_cast<int32_t>(c.code)), c.factor) << what;
        uint32_t applied = 0;
        GlyphPtr bold = Glyph(face, static_cast<int32_t>(c.code), &applied);
        ASSERT_TRUE(plain && bold) << what;
        // The square is 500 units wide: emboldening by f / 65536 em widens
        // it by 2 f / 65536 em.
        const double growth = 2.0 * c.factor / 65536.0 * 40;
        // At 40 pixels a factor of 1638 gives about 2 pixels, 819 about 1 and 0 none. Widths are
        // whole pixels, hence the tolerance of one; the exact factor is compared above.
        EXPECT_NEAR(bold->metrics.width - plain->metrics.width, growth, 1.0) << what;
        // The low byte reports 255 when weight was applied, not the 128 requested, and 0 when the
        // glyph was left alone.
        EXPECT_EQ(applied & 0xFF, c.factor != 0 ? 0xFFu : 0u) << what;
    }
}

TEST_F(SfntStyleTest, FixedPitchCentresNarrowsAndNudgesGlyphs)
{
    struct Case {
        const char* what;
        uint32_t advance; // font units of every glyph, the space's too
        int32_t size;
        int32_t pitch; // pixels: the space advance x 6 / 5, rounded
        FT_Pos left;   // 26.6 box of the square after fitting
        FT_Pos right;
    };
    // In 26.6 units, 64 to the pixel, the first case has 384 - 64 = 320 to spare: half is 160,
    // plus 32 for the nudge gives 192. The second has (768 - 128) / 2 = 320 and no nudge.
    const Case cases[] = {
        // 2 px: a one-pixel square in a 6-pixel pitch, centred and moved
        // on by half a pixel.
        {"one pixel wide", 2500, 2, 6, 192, 256},
        // 4 px: a two-pixel square in a 12-pixel pitch, centred.
        {"two pixels wide", 2500, 4, 12, 320, 448},
        // 4 px: the pitch of a 1-pixel space is 1 pixel; the square is
        // narrowed to it.
        {"wider than the pitch", 300, 4, 1, 0, 64},
    };
    for (const Case& c : cases) {
        TFontPlan plan;
        plan.advance = c.advance;
        plan.cmaps = {{{3, 1}, sfnttest::SingleCharacters({{' ', 1}, {'A', 2}})}};
        TSfntFontFace* face = Fixture(plan);
        ASSERT_NE(face, nullptr) << c.what;
        TFontSpec spec = Spec(face, c.size, kFontEffectFixedPitch);
        spec.hinting = 1;
        ASSERT_EQ(Prepare(face, spec), 0);
        EXPECT_EQ(face->FixedAdvance(), c.pitch) << c.what;
        EXPECT_EQ(face->metrics.maxAdvance, c.pitch) << c.what;
        EXPECT_EQ(face->metrics.averageAdvance, c.pitch) << c.what;
        TOutline outline;
        TFixed advance = 0;
        uint32_t applied = 0;
        ASSERT_EQ(face->LoadOutline('A', 0, 0, &outline, &advance, &applied), 0) << c.what;
        TRect box{};
        ASSERT_TRUE(outline.ControlBox(&box));
        EXPECT_EQ(box.left, c.left) << c.what;
        EXPECT_EQ(box.right, c.right) << c.what;
        EXPECT_EQ(advance, c.pitch << 16) << c.what;
        EXPECT_EQ(applied & kFontEffectFixedPitch, kFontEffectFixedPitch) << c.what;
        GlyphPtr glyph = Glyph(face, 'A');
        ASSERT_TRUE(glyph);
        EXPECT_EQ(glyph->metrics.advance, c.pitch << 16) << c.what;
    }

    // A real font: every glyph takes the pitch and sits within it.
    TFontFile* file = nullptr;
    ASSERT_EQ(AddPath(DejaVu("DejaVuSans.ttf"), &file), 0);
    TSfntFontFace* face = Sfnt(file);
    ASSERT_EQ(Prepare(face, Spec(face, 16, kFontEffectFixedPitch)), 0);
    const int32_t pitch = face->FixedAdvance();
    // Adding 2 before dividing by 5 rounds to nearest: a space of 4 pixels gives 26 / 5 = 5, where
    // 4.8 would otherwise be cut to 4.
    EXPECT_EQ(pitch, (face->metrics.spaceAdvance * 6 + 2) / 5);
    for (int32_t code : {'i', 'l', 'W', 'm', 'M', '.', '@'}) {
        uint32_t applied = 0;
        GlyphPtr glyph = Glyph(face, code, &applied);
        ASSERT_TRUE(glyph);
        EXPECT_EQ(glyph->metrics.advance, pitch << 16) << code;
        EXPECT_GE(glyph->metrics.left, -1) << code;
        EXPECT_LE(glyph->metrics.left + glyph->metrics.width, pitch + 1) << code;
        // Twice the distance between the middle of the bitmap and the middle of the pitch, which
        // avoids halves. With pitch 6, left 2 and width 3 it is 1, half a pixel; the limit of 2
        // allows one pixel.
        EXPECT_LE(std::abs(2 * glyph->metrics.left + glyph->metrics.width - pitch), 2) << code;
        EXPECT_EQ(applied & kFontEffectFixedPitch, kFontEffectFixedPitch);
    }
}

// The outline form is FreeType's outline with y negated, point kinds from
// its tags, at the caller's offsets.
TEST_F(SfntStyleTest, OutlineFormIsFreeTypesOutlineWithYDown)
{
    TFontFile* file = nullptr;
    ASSERT_EQ(AddPath(DejaVu("DejaVuSans.ttf"), &file), 0);
    TSfntFontFace* face = Sfnt(file);
    for (uint32_t effects : {uint32_t{kFontEffectOutlines}, 0x1A00u, kFontEffectOutlines | 128u}) {
        ASSERT_EQ(Prepare(face, Spec(face, 20, effects)), 0);
        for (int32_t code : {int32_t{'g'}, int32_t{'O'}, int32_t{'&'}, 0xE9}) {
            TOutline outline;
            TFixed advance = 0;
            uint32_t applied = 0;
            // The offsets differ in size and sign, so swapped axes would show. They are added
            // after the flip: a point at y 100 becomes -103, not -97.
            ASSERT_EQ(face->LoadOutline(code, 5, -3, &outline, &advance, &applied), 0);
            EXPECT_NE(applied & kFontEffectOutlines, 0u);
            FT_Face ft = face->FreeTypeFace();
            ASSERT_EQ(FT_Load_Glyph(ft, FT_Get_Char_Index(ft, static_cast<FT_ULong>(code)), face->LoadFlags()), 0);
            // The low byte of the effects is the weight. FreeType's slot is emboldened while y
            // still points up, with the factor Prepare left on the face, so only flip and offset
            // remain to compare.
            if ((effects & 0xFF) != 0) {
                ASSERT_EQ(FontPortEmbolden(ft->glyph, face->WeightFactor()), 0);
            }
            const FT_Outline& theirs = ft->glyph->outline;
            ASSERT_EQ(outline.PointCount(), theirs.n_points) << code;
            ASSERT_EQ(outline.ContourCount(), theirs.n_contours) << code;
            for (int32_t i = 0; i < theirs.n_points; ++i) {
                const TOutlinePoint& p = outline.Points()[i];
                EXPECT_EQ(p.x, theirs.points[i].x + 5) << code << " " << i;
                EXPECT_EQ(p.y, -theirs.points[i].y - 3) << code << " " << i;
                // FT_CURVE_TAG keeps only the bits that tell the point kind, as a tag byte can
                // carry other flags too. A point neither on the curve nor cubic is a quadratic
                // control point.
                const int tag = FT_CURVE_TAG(theirs.tags[i]);
                const int32_t kind = tag == FT_CURVE_TAG_ON      ? kOutlineOnCurve
                                     : tag == FT_CURVE_TAG_CUBIC ? kOutlineCubic
                                                                 : kOutlineQuadratic;
                EXPECT_EQ(p.kind, kind) << code << " " << i;
            }
        }
    }
}

} // namespace
