// The mask pixel iterator: which pixels it yields under clips and origins,
// and how it combines each with a destination colour.
#include "BitmapTestSupport.h"

#include "graphics/Blend.h"
#include "graphics/Geometry.h"

namespace {

// The expected list is built by brute force over the 16x16 mask and compared as a whole, so it
// fixes the row-by-row order of the pixels as well as the set of them. Pixels are chosen so that
// rows 13 to 15 are solid and the others have one pixel in three.
TEST(MaskIterator, YieldsOnlyPixelsInsideTheClipPlainAndCompressed)
{
    BitmapPtr plain = MakeBitmap(kFormatGray8, 16, 16);
    // The stored value 1 + x + y runs from 1 to 31 and is never 0, so no pixel written here can
    // pass for background.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            if ((x + y) % 3 == 0 || y > 12)
                SetPixel(plain.get(), x, y, 1 + x + y, kPixelStore);
    BitmapPtr coded = MakeBitmap(kFormatGray8, 16, 16);
    // The copy must come before Compress, while both bitmaps still have the same plain layout and
    // byte count.
    std::memcpy(coded->pixels, plain->pixels, BitmapDataBytes(plain.get()));
    ASSERT_EQ(Compress(coded.get()), 0);

    struct ClipCase {
        const char* what;
        TPoint origin;
        TRect clip;
    };
    // Clips are in target coordinates, with right and bottom exclusive. Cutting on every side with
    // origin (10, 20) leaves mask columns 3 to 9 and rows 4 to 12, and the disjoint clip starts at
    // 16, just past the last column.
    const ClipCase cases[] = {
        {"inside", {10, 20}, {0, 0, 100, 100}},
        {"cut on every side", {10, 20}, {13, 24, 20, 33}},
        {"off the left and top", {-8, -5}, {0, 0, 100, 100}},
        {"clip past the mask", {0, 0}, {-50, -50, 8, 200}},
        {"disjoint", {0, 0}, {16, 0, 30, 16}},
        {"empty clip", {0, 0}, {5, 5, 5, 9}},
        {"origin near the int32 end",
         {INT32_MAX - 4, INT32_MAX - 4},
         {INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}},
    };
    for (const ClipCase& c : cases) {
        std::vector<IteratedPixel> expected;
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                // The sum needs 64 bits: with the origin at INT32_MAX - 4, column 15 lies past the
                // int32 range. Casting back is lossless, since a position that passed the clip
                // test is below an int32 edge. In that case only columns and rows 0 to 3 survive.
                int64_t tx = int64_t{c.origin.x} + x, ty = int64_t{c.origin.y} + y;
                uint32_t v = GetPixel(plain.get(), x, y);
                if (v != 0 && tx >= c.clip.left && tx < c.clip.right && ty >= c.clip.top && ty < c.clip.bottom)
                    expected.push_back({static_cast<int32_t>(tx), static_cast<int32_t>(ty), v, 0});
            }
        }
        EXPECT_EQ(Iterate(plain.get(), c.origin, &c.clip), expected) << c.what;
        EXPECT_EQ(Iterate(coded.get(), c.origin, &c.clip), expected) << c.what << " (compressed)";
    }
}

TEST(MaskIterator, BackgroundsAreNotYielded)
{
    // Each format has one value that means nothing to draw, and it isn't zero for all of them:
    // kFormatTtrrggbb uses 0xFFFFFFFF, while white with a zero top byte is still yielded.
    struct BackgroundCase {
        int32_t format;
        uint32_t background, other;
    };
    const BackgroundCase cases[] = {
        {kFormatGray8, 0, 1},
        {kFormatTtrrggbb, 0xFFFFFFFF, 0x00FFFFFF},
        {kFormatRgb24, 0, 0xFFFFFF},  // no colour bit: a zero background
        {kFormatArgb, 0, 0xFFFFFFFF}, // opaque white is a colour here
        {kFormatPremultipliedArgb, 0, 0xFFFFFFFF},
        {kFormatGray8 | kFormatColourWord, 0, 1},
    };
    for (const BackgroundCase& c : cases) {
        BitmapPtr b = MakeBitmap(c.format, 2, 1);
        SetPixel(b.get(), 0, 0, c.background, kPixelStore);
        SetPixel(b.get(), 1, 0, c.other, kPixelStore);
        // A null clip leaves the whole bitmap in play, so pixel 0 can be missing only because its
        // value is the background.
        EXPECT_EQ(Iterate(b.get(), TPoint{}, nullptr), (std::vector<IteratedPixel>{{1, 0, c.other, 0}})) << c.format;
    }
}

TEST(MaskIterator, PaletteIndicesPastTheEntriesAreSkipped)
{
    BitmapPtr b = MakeBitmap(kFormatPalette8, 4, 1);
    // Three entries make indices 0 to 2 valid. The pixels hold 1 to 4, so 3 and 4 have no colour
    // to look up and are passed over without ending the row with an error.
    const uint32_t entries[3] = {0, 0x00FF0000, 0x000000FF};
    ASSERT_EQ(SetPalette(b.get(), entries, 3), 0);
    for (int32_t x = 0; x < 4; ++x)
        SetPixel(b.get(), x, 0, static_cast<uint32_t>(x + 1), kPixelStore);
    EXPECT_EQ(Iterate(b.get(), TPoint{}, nullptr), (std::vector<IteratedPixel>{{0, 0, 1, 0}, {1, 0, 2, 0}}));
    BitmapPtr none = MakeBitmap(kFormatPalette8, 4, 1); // no palette: nothing to draw
    Fill(none.get(), 1);
    EXPECT_TRUE(Iterate(none.get(), TPoint{}, nullptr).empty());
}

TEST(MaskIterator, SubpixelWindowCarriesTheNeighbours)
{
    // The fourth field is a nine-bit window: the left neighbour's three samples, the pixel's own,
    // then the right neighbour's. Pixel 0 has no left neighbour, so it reads 000 001 100. Pixel 2
    // is zero and isn't yielded, though samples lie on both sides of it.
    BitmapPtr b = MakeBitmap(kFormatSubpixel, 4, 1);
    const uint32_t samples[4] = {0b001, 0b100, 0, 0b111};
    for (int32_t x = 0; x < 4; ++x)
        SetPixel(b.get(), x, 0, samples[x], kPixelStore);
    std::vector<IteratedPixel> expected = {
        {0, 0, 0b001, 0b000001100}, {1, 0, 0b100, 0b001100000}, {3, 0, 0b111, 0b000111000}};
    EXPECT_EQ(Iterate(b.get(), TPoint{}, nullptr), expected);
    TRect clip{1, 0, 2, 1}; // the clipped neighbour still feeds the window
    EXPECT_EQ(Iterate(b.get(), TPoint{}, &clip), (std::vector<IteratedPixel>{expected[1]}));
}

TEST(MaskIterator, SubpixelFilterWeights)
{
    // All nine bits set must reach exactly 255. The centre samples alone give 170, 198 and 170,
    // because the rest of each channel's weight lies on samples of the neighbouring pixels.
    uint32_t c[3];
    SubpixelCoverages(0b000111000, c); // the centre pixel's three samples
    EXPECT_EQ(std::vector<uint32_t>(c, c + 3), (std::vector<uint32_t>{170, 198, 170}));
    SubpixelCoverages(0b111111111, c);
    EXPECT_EQ(std::vector<uint32_t>(c, c + 3), (std::vector<uint32_t>{255, 255, 255}));
    SubpixelCoverages(0b100000001, c); // bits 8 and 0 are outside the filter
    EXPECT_EQ(std::vector<uint32_t>(c, c + 3), (std::vector<uint32_t>{0, 0, 0}));
    SubpixelCoverages(0b010000000, c); // b7 only reaches the first channel
    EXPECT_EQ(std::vector<uint32_t>(c, c + 3), (std::vector<uint32_t>{28, 0, 0}));
}

// One row of the per-depth table: a single stored pixel, the alpha given to IteratorInit, and the
// results expected from IteratorCombine and IteratorAlpha. The effective alpha joins the given
// alpha with the pixel's own coverage or opacity.
struct CombineCase {
    const char* what;
    int32_t format;
    uint32_t value;
    uint32_t alpha;
    uint32_t destination;
    uint32_t combined;
    uint32_t effectiveAlpha;
};

TEST(MaskIterator, CombineAndAlphaPerDepth)
{
    // Coverage formats paint with this red, while image formats bring their own colour and ignore
    // it: 0x07E0 in 5-6-5 comes out as pure green.
    const uint32_t colour = 0x00FF0000;
    const uint32_t d = 0x000000FF;
    // BlendColour reads the top byte as transparency, so formats that store opacity have it
    // inverted: alpha 0x80 becomes 0x7F in the blend and 128 in the effective alpha. A nibble
    // widens by 17, so 8 gives 136. Premultiplied red 0x80 under alpha 0x80 is first restored to
    // 0xFF.
    const CombineCase cases[] = {
        {"1-bit opaque", kFormatMono, 1, 255, d, colour, 255},
        {"1-bit with alpha", kFormatMono, 1, 128, d, BlendColour(colour, d, 128, 255), 128},
        {"4-bit nibble 8", kFormatFourBit, 8, 255, d, BlendColour(colour, d, 255, 136), 136},
        {"8-bit coverage", kFormatGray8, 200, 128, d, BlendColour(colour, d, 128, 200), Mul255(200, 128)},
        {"5-6-5 image", kFormatRgb565, 0x07E0, 255, d, 0x0000FF00, 255},
        {"5-6-5 image with alpha", kFormatRgb565, 0x07E0, 100, d, BlendColour(0x0000FF00, d, 100, 255), 100},
        {"24-bit image", kFormatRgb24, 0x123456, 255, d, 0x123456, 255},
        {"32-bit colour", kFormatTtrrggbb, 0x80123456, 255, d, BlendColour(0x80123456, d, 255, 255), 127},
        {"1087 native alpha", kFormatArgb, 0x80FF0000, 255, d, BlendColour(0x7FFF0000, d, 255, 255), 128},
        {"3135 is opaque", kFormatXrgb, 0x00FF0000, 255, d, 0x00FF0000, 255},
        {"5183 unpremultiplied", kFormatPremultipliedArgb, 0x80800000, 255, d, BlendColour(0x7FFF0000, d, 255, 255),
         128},
    };
    for (const CombineCase& c : cases) {
        BitmapPtr b = MakeBitmap(c.format, 1, 1);
        SetPixel(b.get(), 0, 0, c.value, kPixelStore);
        TMaskPixelIterator it;
        IteratorInit(&it, b.get(), TPoint{}, &colour, c.alpha, nullptr, nullptr);
        // Combine and Alpha speak of the pixel that the last successful Next stopped on, so Next
        // has to come first. The second Next returns 0, as a 1x1 bitmap has nothing more.
        ASSERT_EQ(IteratorNext(&it), 1) << c.what;
        EXPECT_EQ(IteratorCombine(&it, c.destination), c.combined) << c.what;
        EXPECT_EQ(IteratorAlpha(&it), c.effectiveAlpha) << c.what;
        EXPECT_EQ(IteratorNext(&it), 0) << c.what;
    }
}

TEST(MaskIterator, TableAndColourWordAndPalette)
{
    // The table remaps coverage before blending: the stored 55 becomes 255 - 55 = 200, the
    // coverage expected below.
    uint8_t table[256];
    for (int32_t i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(255 - i);
    BitmapPtr gray = MakeBitmap(kFormatGray8, 1, 1);
    SetPixel(gray.get(), 0, 0, 55, kPixelStore);
    const uint32_t colour = 0x00FFFFFF;
    TMaskPixelIterator it;
    IteratorInit(&it, gray.get(), TPoint{}, &colour, 255, table, nullptr);
    ASSERT_EQ(IteratorNext(&it), 1);
    EXPECT_EQ(IteratorCombine(&it, 0), BlendColour(colour, 0, 255, 200));

    BitmapPtr worded = MakeBitmap(kFormatMono | kFormatColourWord, 1, 1);
    SetPixel(worded.get(), 0, 0, 1, kPixelStore);
    SetColourWord(worded.get(), 0x00ABCDEF);
    // With no colour passed in, the mask paints with the colour word stored in the bitmap itself.
    IteratorInit(&it, worded.get(), TPoint{}, nullptr, 255, nullptr, nullptr);
    ASSERT_EQ(IteratorNext(&it), 1);
    EXPECT_EQ(IteratorCombine(&it, 0), 0x00ABCDEFu);

    BitmapPtr palette = MakeBitmap(kFormatPalette8, 2, 1);
    // The top byte of an entry is transparency: 0x40 leaves an alpha of 255 - 64 = 191, and 0xFF
    // leaves none. The invisible entry is still yielded by Next, unlike an index past the palette.
    const uint32_t entries[3] = {0, 0x40112233, 0xFF445566};
    SetPalette(palette.get(), entries, 3);
    SetPixel(palette.get(), 0, 0, 1, kPixelStore);
    SetPixel(palette.get(), 1, 0, 2, kPixelStore);
    IteratorInit(&it, palette.get(), TPoint{}, nullptr, 255, nullptr, nullptr);
    ASSERT_EQ(IteratorNext(&it), 1);
    EXPECT_EQ(IteratorCombine(&it, 0x00FFFFFF), BlendColour(0x40112233, 0x00FFFFFF, 255, 255));
    EXPECT_EQ(IteratorAlpha(&it), 255u - 0x40);
    ASSERT_EQ(IteratorNext(&it), 1);
    EXPECT_EQ(IteratorCombine(&it, 0x00FFFFFF), 0x00FFFFFFu); // an invisible entry leaves the destination
    EXPECT_EQ(IteratorAlpha(&it), 0u);
}

TEST(MaskIterator, RepeatedRowDrawsTheRowBefore)
{
    // Row 2 is made an exact copy of row 1 so that the compressed form holds two equal rows in
    // succession. Columns 0, 3, ... 39 give 14 pixels, and x % 15 + 1 keeps each of them nonzero.
    BitmapPtr b = MakeBitmap(kFormatFourBit, 40, 3);
    for (int32_t x = 0; x < 40; x += 3)
        SetPixel(b.get(), x, 1, static_cast<uint32_t>(x % 15 + 1), kPixelStore);
    for (int32_t x = 0; x < 40; ++x)
        SetPixel(b.get(), x, 2, GetPixel(b.get(), x, 1), kPixelStore);
    ASSERT_EQ(Compress(b.get()), 0);
    std::vector<IteratedPixel> pixels = Iterate(b.get(), TPoint{}, nullptr);
    std::vector<IteratedPixel> row1, row2;
    // The row number is replaced by 0 so that the two lists can compare equal. A pixel yielded
    // from the untouched row 0 would land in row2 and break the match.
    for (const IteratedPixel& p : pixels)
        (p.y == 1 ? row1 : row2).push_back({p.x, 0, p.value, 0});
    EXPECT_EQ(row1.size(), 14u);
    EXPECT_EQ(row1, row2);
}

} // namespace
