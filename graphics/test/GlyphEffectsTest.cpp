// The glyph transformer and the effects on small hand-drawn glyphs.
#include "GlyphTestSupport.h"

#include "graphics/FontSpec.h"
#include "graphics/GlowKernel.h"
#include "graphics/GlyphEntry.h"
#include "graphics/GlyphTransformer.h"

#include <gtest/gtest.h>

namespace {

// Takes the bits of the word that are in `bits`, answers a preset status and records each word it
// was offered. It writes `applied` even when the status is a failure, which the last part of the
// test below relies on.
class CountingElement final : public TGlyphTransformerElement {
public:
    CountingElement(uint32_t takes, int32_t answer) : bits(takes), status(answer) { }
    int32_t ApplyGlyphEffect(TCanvasEngine*, TFixed, TGlyphEntry*, uint32_t effectWord, uint32_t* applied) override
    {
        seen.push_back(effectWord);
        *applied = effectWord & bits;
        return status;
    }
    uint32_t bits;
    int32_t status;
    std::vector<uint32_t> seen;
};

TEST(GlyphTransformer, ElementsTakeTheMissingBitsInOrderUntilNoneRemainOrOneFails)
{
    int32_t status = 0;
    TGlyphTransformer* transformer = CreateGlyphTransformer(&status);
    ASSERT_NE(transformer, nullptr);
    ASSERT_EQ(transformer->Count(), 1);
    // The applier makes way for counting elements.
    delete transformer->Element(0);
    // The element behind this slot has just been deleted, so the slot must go before the
    // transformer is used again.
    transformer->elements.Remove(0, 1);
    // The third element's bits overlap those of the first two, so it shows whether an element is
    // still asked once nothing is left. The test keeps these pointers to read `seen` and to change
    // `status`, and deletes only the transformer.
    auto* first = new CountingElement(0x0F, 0);
    auto* second = new CountingElement(0xF0, 0);
    auto* third = new CountingElement(0xFF, 0);
    ASSERT_EQ(AddGlyphTransformer(transformer, first), 0);
    ASSERT_EQ(AddGlyphTransformer(transformer, second), 0);
    ASSERT_EQ(AddGlyphTransformer(transformer, third), 0);
    // A null element is answered as out of memory, so the result of a failed creation can be
    // passed straight in.
    EXPECT_EQ(AddGlyphTransformer(transformer, nullptr), kStatusOutOfMemory);

    TestCanvasEngine engine;
    TBoxGlyph entry(nullptr, TGlyphMetrics{}, nullptr, 0);
    // 99 is a value no call here should leave behind: an empty word must still set `applied` to 0,
    // without asking an element.
    uint32_t applied = 99;
    EXPECT_EQ(TransformGlyph(transformer, &engine, 16 * kFixedOne, &entry, 0, &applied), 0);
    EXPECT_EQ(applied, 0u);
    EXPECT_TRUE(first->seen.empty());

    // The first element gets 0x3C and takes 0x0C; the second is offered the remaining 0x30 and
    // takes it all, which ends the walk.
    EXPECT_EQ(TransformGlyph(transformer, &engine, 16 * kFixedOne, &entry, 0x3C, &applied), 0);
    EXPECT_EQ(applied, 0x3Cu);
    EXPECT_EQ(first->seen, std::vector<uint32_t>{0x3C});
    EXPECT_EQ(second->seen, std::vector<uint32_t>{0x30});
    EXPECT_TRUE(third->seen.empty()); // nothing was left for it

    second->status = kStatusUnsupported;
    // The first element takes nothing of 0x1F0, as 0x1F0 & 0x0F is 0. The second takes 0xF0 but
    // fails. Its bits still count in `applied`, and the third is not asked although 0x100 remains.
    EXPECT_EQ(TransformGlyph(transformer, &engine, 16 * kFixedOne, &entry, 0x1F0, &applied), kStatusUnsupported);
    EXPECT_EQ(applied, 0xF0u);
    EXPECT_TRUE(third->seen.empty());
    delete transformer;
}

// One effect on one glyph. `result` is compared as rows of text, or, when empty, the glyph must
// still hold the very same bitmap.
struct EffectCase {
    const char* what;
    uint32_t effectWord;
    int32_t sizePixels;
    std::vector<std::string> glyph;
    int32_t status;
    uint32_t applied;
    std::vector<std::string> result; // empty: the image is unchanged
    TGlyphMetrics metrics;           // after the effect (with the glyph at {0, -h, 10 px, w, h})
};

TEST(GlyphEffects, EffectsOnHandDrawnGlyphs)
{
    const std::vector<std::string> block4 = {"####", "####", "####", "####"};
    // The ring grows the 3 by 3 glyph by a pixel on every side, so left goes from 0 to -1, top
    // from -3 to -4 and the size to 5 by 5, with the advance kept. Bold smears to the right: 5
    // columns become 6 and the advance 11 pixels, but the gap is not filled. The glow radius is
    // the size divided by 32, here 3232 / 32 = 101.
    const EffectCase cases[] = {
        {"0x100 at 22 px: a one-pixel ring with the interior cleared",
         0x100,
         22,
         {"###", "###", "###"},
         0,
         0x100,
         {".###.", "#...#", "#...#", "#...#", ".###."},
         {-1, -4, 10 * kFixedOne, 5, 5}},
        {"0x800 at 32 px: black at (0, 0) over white at (1, 1) over grey at (2, 2)",
         0x800,
         32,
         block4,
         0,
         0x800,
         {"####..", "####..", "####.o", "####.o", ".....o", "..oooo"},
         {0, -5, 10 * kFixedOne, 6, 6}},
        {"bold at 16 px keeps a one-pixel gap",
         0x80,
         16,
         {"##.##"},
         0,
         0x80,
         {"###.##"},
         {0, -1, 11 * kFixedOne, 6, 1}},
        {"a glow of radius 101 answers 4 and leaves the glyph",
         0xA00,
         101 * 32,
         block4,
         kStatusUnsupported,
         0,
         {},
         {0, -4, 10 * kFixedOne, 4, 4}},
        {"codes without an image effect apply nothing", 0x2000, 16, block4, 0, 0, {}, {0, -4, 10 * kFixedOne, 4, 4}},
    };
    TestCanvasEngine engine;
    for (const EffectCase& c : cases) {
        TBitmap* image = MaskFromRows(c.glyph);
        // A top of -h puts the glyph's last row just above the baseline.
        const int32_t h = image->height;
        TBitmapGlyph glyph(nullptr, TGlyphMetrics{0, -h, 10 * kFixedOne, image->width, h}, nullptr, 0, image);
        TGlyphEffectApplier applier;
        // 77 shows that the applier writes `applied` itself, also when it fails or has nothing to
        // do.
        uint32_t applied = 77;
        EXPECT_EQ(applier.ApplyGlyphEffect(&engine, c.sizePixels * kFixedOne, &glyph, c.effectWord, &applied), c.status)
            << c.what;
        EXPECT_EQ(applied, c.status == 0 ? c.applied : 0u) << c.what;
        if (c.result.empty())
            EXPECT_EQ(glyph.image, image) << c.what;
        else
            EXPECT_EQ(RowsOf(glyph.image), c.result) << c.what;
        // The metrics are checked in every case, so an effect that leaves the image alone must
        // leave them alone too.
        EXPECT_EQ(glyph.metrics.left, c.metrics.left) << c.what;
        EXPECT_EQ(glyph.metrics.top, c.metrics.top) << c.what;
        EXPECT_EQ(glyph.metrics.advance, c.metrics.advance) << c.what;
        EXPECT_EQ(glyph.metrics.width, c.metrics.width) << c.what;
        EXPECT_EQ(glyph.metrics.height, c.metrics.height) << c.what;
    }
}

TEST(GlyphEffects, TheLayeredCopiesHaveTheirGreyLevels)
{
    TestCanvasEngine engine;
    TBitmapGlyph glyph(nullptr, TGlyphMetrics{0, -4, 0, 4, 4}, nullptr, 0,
                       MaskFromRows({"####", "####", "####", "####"}));
    TGlyphEffectApplier applier;
    uint32_t applied = 0;
    ASSERT_EQ(applier.ApplyGlyphEffect(&engine, 32 * kFixedOne, &glyph, 0x800, &applied), 0);
    // The mask holds ink, not brightness: black is 255 and white is 0.
    EXPECT_EQ(GetPixel(glyph.image, 0, 0), 255u);  // black
    // White covers columns and rows 1 to 4, grey 2 to 5. At (4, 4) both are present and white
    // wins, being drawn later.
    EXPECT_EQ(GetPixel(glyph.image, 4, 4), 0u);    // white
    // Only the grey copy reaches (5, 5). A level of 0x55 becomes 0xFF - 0x55 = 0xAA of ink.
    EXPECT_EQ(GetPixel(glyph.image, 5, 5), 0xAAu); // grey 0x555555 as ink
    // Column 5 belongs to the grey copy alone, and that starts at row 2.
    EXPECT_EQ(GetPixel(glyph.image, 5, 1), 0u);    // outside every copy
}

TEST(GlyphEffects, ColourImagesAndEntriesWithoutImagesTakeNoEffect)
{
    TestCanvasEngine engine;
    int32_t status = 0;
    TBitmap* colour = BitmapCreate(&status, kFormatTtrrggbb, 2, 2, 0, nullptr);
    TBitmapGlyph coloured(nullptr, TGlyphMetrics{0, 0, 0, 2, 2}, nullptr, 0, colour);
    TBitmapGlyph empty(nullptr, TGlyphMetrics{}, nullptr, 0, nullptr);
    TBoxGlyph box(nullptr, TGlyphMetrics{}, nullptr, 0);
    TGlyphEffectApplier applier;
    // The element type is spelled out because the three addresses have different types.
    for (TGlyphEntry* entry : std::initializer_list<TGlyphEntry*>{&coloured, &empty, &box}) {
        uint32_t applied = 5;
        // 0x180 asks for 0x100 and 0x80 together. Having nothing to work on is not an error: the
        // status is 0 and no bit is reported.
        EXPECT_EQ(applier.ApplyGlyphEffect(&engine, 22 * kFixedOne, entry, 0x180, &applied), 0);
        EXPECT_EQ(applied, 0u);
    }
    EXPECT_EQ(coloured.image, colour);
}

TEST(GlyphEffects, AGlowOfRadiusThirtyIsThereAndFadesAwayFromTheGlyph)
{
    TestCanvasEngine engine;
    TPlainTestFace face;
    face.request.effectColourA = kFontNoColour;
    face.request.effectColourB = kFontNoColour;
    std::vector<std::string> rows(20, std::string(20, '#'));
    TBitmapGlyph glyph(&face, TGlyphMetrics{0, -20, 0, 20, 20}, nullptr, 0, MaskFromRows(rows));
    TGlyphEffectApplier applier;
    uint32_t applied = 0;
    // 30 * 32 = 960 pixels, divided by 32, gives a radius of 30.
    ASSERT_EQ(applier.ApplyGlyphEffect(&engine, 30 * 32 * kFixedOne, &glyph, 0xA00, &applied), 0);
    EXPECT_EQ(applied, 0xA00u);
    const TBitmap* out = glyph.image;
    ASSERT_EQ(out->format, kFormatGray8);
    // The radius is added on both sides: 20 + 2 * 30 = 80.
    EXPECT_EQ(out->width, 20 + 60);
    EXPECT_EQ(out->height, 20 + 60);
    // Along the row through the glyph's middle, right of the glyph.
    const int32_t y = 30 + 10;
    // The glyph lies in columns 30 to 49 of the enlarged image, so column 50 is the first one to
    // its right.
    uint32_t previous = GetPixel(out, 30 + 20, y);
    EXPECT_GT(previous, 0u);
    // The glyph colour (none, so 0: opaque) cuts the glyph out of the mask.
    EXPECT_EQ(GetPixel(out, 30 + 10, y), 0u);
    // Each pixel is compared with its left neighbour. Equal values are accepted, because rounding
    // to 8 bits can produce steps of the same level.
    for (int32_t x = 30 + 21; x < out->width; ++x) {
        EXPECT_LE(GetPixel(out, x, y), previous) << x;
        previous = GetPixel(out, x, y);
    }
    // The glow must have died out at the border, or it would end in a visible edge.
    EXPECT_EQ(GetPixel(out, out->width - 1, y), 0u);
}

TEST(GlyphEffects, AHaloWithoutFaceColoursIsDrawnInBlack)
{
    TestCanvasEngine engine;
    TPlainTestFace face; // effect colours: none
    TBitmapGlyph glyph(&face, TGlyphMetrics{0, -2, 0, 2, 2}, nullptr, 0, MaskFromRows({"##", "##"}));
    TGlyphEffectApplier applier;
    uint32_t applied = 0;
    ASSERT_EQ(applier.ApplyGlyphEffect(&engine, 22 * kFixedOne, &glyph, 0x300, &applied), 0);
    EXPECT_EQ(applied, 0x300u);
    ASSERT_EQ(glyph.image->format, kFormatTtrrggbb);
    // The 2 by 2 glyph now starts at (1, 1), with the halo around it. Both are 0, since the face
    // has no colours to offer.
    EXPECT_EQ(GetPixel(glyph.image, 1, 1), 0u); // the glyph
    EXPECT_EQ(GetPixel(glyph.image, 0, 1), 0u); // the halo
    // The corner is outside the halo and holds the value of an untouched pixel.
    EXPECT_EQ(GetPixel(glyph.image, 0, 0), 0xFFFFFFFFu);

    // 0x700 needs the face's colours: without them nothing is applied.
    TBitmapGlyph raised(&face, TGlyphMetrics{0, -2, 0, 2, 2}, nullptr, 0, MaskFromRows({"##", "##"}));
    const TBitmap* image = raised.image;
    // Missing colours are not a failure: the status is 0, and a caller learns from `applied` that
    // nothing happened.
    ASSERT_EQ(applier.ApplyGlyphEffect(&engine, 32 * kFixedOne, &raised, 0x700, &applied), 0);
    EXPECT_EQ(applied, 0u);
    EXPECT_EQ(raised.image, image);
}

TEST(GlyphEffects, MaskResultsKeepTheGlyphsOwnFormat)
{
    TestCanvasEngine engine;
    TGlyphEffectApplier applier;
    uint32_t applied = 0;

    // 1-bit: the hollow ring in 1-bit pixels.
    TBitmapGlyph mono(nullptr, TGlyphMetrics{0, -3, 0, 3, 3}, nullptr, 0,
                      MaskFromRows({"###", "###", "###"}, kFormatMono));
    ASSERT_EQ(applier.ApplyGlyphEffect(&engine, 22 * kFixedOne, &mono, 0x100, &applied), 0);
    EXPECT_EQ(mono.image->format, kFormatMono);
    EXPECT_EQ(RowsOf(mono.image), (std::vector<std::string>{".###.", "#...#", "#...#", "#...#", ".###."}));

    // Sub-pixel: three samples per pixel, the offsets in samples; the
    // result is folded back to pixels.
    TBitmap* samples = MaskFromRows({"......", "...###", "......"}, kFormatMono);
    ASSERT_EQ(ToSubpixel(samples), 0);
    ASSERT_EQ(samples->format, kFormatSubpixel);
    TBitmapGlyph subpixel(nullptr, TGlyphMetrics{0, -3, 0, 2, 3}, nullptr, 0, samples);
    ASSERT_EQ(applier.ApplyGlyphEffect(&engine, 22 * kFixedOne, &subpixel, 0x100, &applied), 0);
    EXPECT_EQ(applied, 0x100u);
    ASSERT_EQ(subpixel.image->format, kFormatSubpixel);
    EXPECT_EQ(subpixel.image->width, 2 + 2);
    EXPECT_EQ(subpixel.image->height, 3 + 2);
    EXPECT_EQ(subpixel.metrics.width, 4);
    // The record is copied so that unfolding the view into samples does not change the format and
    // width in the glyph's own record.
    TBitmap view = *subpixel.image;
    ASSERT_EQ(FromSubpixel(&view), 0);
    // The glyph's samples (3..5) move 3 samples right and a row down; the
    // halo copies are 3 samples (one pixel) apart.
    EXPECT_EQ(GetPixel(&view, 4, 2), 1u);  // left neighbour copy
    EXPECT_EQ(GetPixel(&view, 7, 2), 0u);  // the glyph itself is punched out
    EXPECT_EQ(GetPixel(&view, 10, 2), 1u); // right neighbour copy
    EXPECT_EQ(GetPixel(&view, 7, 1), 1u);  // the copy one row up
    // The left copy covers samples 3 to 5, the glyph 6 to 8 and the right copy 9 to 11, so sample
    // 1 lies outside them all.
    EXPECT_EQ(GetPixel(&view, 1, 2), 0u);
}

} // namespace
