// Bitmap creation, pixel access, fills, colour words, palettes, sub-pixel
// conversion, flipping and the forward transform.
#include "BitmapTestSupport.h"

#include "graphics/Geometry.h"

#include <climits>
#include <cstring>

namespace {

struct CreateCase {
    const char* what;
    int32_t format, width, height, stride;
    int32_t status;
    int32_t expectedStride; // when status is 0
    int32_t dataBytes;
};

TEST(BitmapCreate, SizesAndStrides)
{
    const CreateCase cases[] = {
        {"8-bit rows round to 4 bytes", kFormatGray8, 5, 3, 0, 0, 8, 24},
        {"1-bit rows take whole bytes", kFormatMono, 9, 2, 0, 0, 2, 4},
        {"a stride below the row size", kFormatMono, 9, 2, 1, kStatusBitmapBadSize, 0, 0},
        {"a larger stride is used", kFormatMono, 9, 2, 5, 0, 5, 10},
        {"24-bit rows round to 4 bytes", kFormatRgb24, 3, 1, 0, 0, 12, 12},
        {"24-bit with a stride keeps it", kFormatRgb24, 3, 1, 9, 0, 9, 9},
        {"16-bit rows do not round", kFormatRgb565, 3, 2, 0, 0, 6, 12},
        {"4-bit", kFormatFourBit, 5, 1, 0, 0, 3, 3},
        {"3-bit sub-pixel", kFormatSubpixel, 3, 1, 0, 0, 2, 2},
        {"column layout: ceil(height / 8) per column", kFormatMonoColumns, 10, 9, 0, 0, 2, 20},
        {"column layout with a short stride", kFormatMonoColumns, 10, 9, 1, kStatusBitmapBadSize, 0, 0},
        {"compressed: the stride is the size", kFormatMonoCompressed, 100, 100, 7, 0, 7, 7},
        {"negative width", kFormatGray8, -1, 1, 0, kStatusBitmapBadSize, 0, 0},
        {"negative height", kFormatGray8, 1, -1, 0, kStatusBitmapBadSize, 0, 0},
        {"negative stride", kFormatGray8, 1, 1, -4, kStatusBitmapBadSize, 0, 0},
        {"bytes beyond int32", kFormatTtrrggbb, 40000, 40000, 0, kStatusBitmapBadSize, 0, 0},
        {"a row beyond int32", kFormatTtrrggbb, INT32_MAX, 1, 0, kStatusBitmapBadSize, 0, 0},
        {"the colour word just beyond int32", kFormatGray8 | kFormatColourWord, 0x7FFFFFFC, 1, 0x7FFFFFFC,
         kStatusBitmapBadSize, 0, 0},
        {"empty", kFormatGray8, 0, 0, 0, 0, 0, 0},
    };
    for (const CreateCase& c : cases) {
        int32_t status = kStatusSuccess;
        BitmapPtr b(BitmapCreate(&status, c.format, c.width, c.height, c.stride, nullptr));
        EXPECT_EQ(status, c.status) << c.what;
        if (c.status != 0) {
            EXPECT_EQ(b, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(b, nullptr) << c.what;
        EXPECT_EQ(b->stride, c.expectedStride) << c.what;
        EXPECT_EQ(BitmapDataBytes(b.get()), c.dataBytes) << c.what;
    }
}

TEST(BitmapCreate, ColourStartsWhiteCoverageEmptyInitialCopied)
{
    BitmapPtr colour = MakeBitmap(kFormatTtrrggbb, 3, 2);
    for (int32_t i = 0; i < BitmapDataBytes(colour.get()); ++i)
        EXPECT_EQ(colour->pixels[i], 0xFF);
    BitmapPtr coverage = MakeBitmap(kFormatGray8, 3, 2);
    for (int32_t i = 0; i < BitmapDataBytes(coverage.get()); ++i)
        EXPECT_EQ(coverage->pixels[i], 0);
    const uint8_t initial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int32_t status = 0;
    BitmapPtr copied(BitmapCreate(&status, kFormatGray8 | kFormatColourWord, 2, 2, 2, initial));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(GetPixel(copied.get(), 1, 1), 4u);
    EXPECT_EQ(GetColourWord(copied.get()), 0x05060708u);
}

TEST(BitmapCreate, AllocationFailureLeavesNothingAllocated)
{
    for (int32_t failAt = 0; failAt < 2; ++failAt) {
        FailingAllocator failing(failAt);
        int32_t status = 0;
        TBitmap* b = BitmapCreate(&status, kFormatGray8, 16, 16, 0, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(status, kStatusOutOfMemory);
        EXPECT_EQ(failing.InUse(), 0);
    }
}

struct PixelCase {
    const char* what;
    int32_t format;
    int32_t x;
    uint32_t old, value;
    int32_t mode;
    uint32_t expected;
};

TEST(BitmapPixels, SetPixelModes)
{
    const PixelCase cases[] = {
        {"8-bit screen of 128 onto 128", kFormatGray8, 0, 128, 128, kPixelScreen, 192},
        {"8-bit store", kFormatGray8, 0, 200, 10, kPixelStore, 10},
        {"8-bit maximum keeps the higher old", kFormatGray8, 0, 200, 10, kPixelMaximum, 200},
        {"8-bit maximum takes the higher new", kFormatGray8, 0, 10, 200, kPixelMaximum, 200},
        {"8-bit screen of 0 changes nothing", kFormatGray8, 0, 77, 0, kPixelScreen, 77},
        {"1-bit store 0 clears", kFormatMono, 3, 1, 0, kPixelStore, 0},
        {"1-bit store nonzero sets", kFormatMono, 3, 0, 5, kPixelStore, 1},
        {"1-bit maximum never clears", kFormatMono, 3, 1, 0, kPixelMaximum, 1},
        {"4-bit store, odd x", kFormatFourBit, 1, 3, 9, kPixelStore, 9},
        {"4-bit maximum", kFormatFourBit, 0, 9, 3, kPixelMaximum, 9},
        {"4-bit screen, odd x", kFormatFourBit, 1, 8, 8, kPixelScreen, 11},
        {"4-bit screen, even x", kFormatFourBit, 0, 8, 8, kPixelScreen, 12},
        {"4-bit screen of full", kFormatFourBit, 1, 15, 15, kPixelScreen, 15},
        {"2-bit store", kFormatTwoBit, 2, 0, 2, kPixelStore, 2},
        {"2-bit maximum", kFormatTwoBit, 2, 3, 1, kPixelMaximum, 3},
        {"2-bit screen", kFormatTwoBit, 2, 1, 1, kPixelScreen, 2},
        {"3-bit screen", kFormatSubpixel, 1, 4, 4, kPixelScreen, 6},
        {"16-bit stores in any mode", kFormatSixteenBit, 1, 0x1234, 0x0001, kPixelMaximum, 0x0001},
        {"24-bit stores the low bits", kFormatRgb24, 1, 0, 0xAB123456, kPixelScreen, 0x123456},
        {"32-bit", kFormatTtrrggbb, 1, 0, 0x80123456, kPixelStore, 0x80123456},
        {"3135 keeps alpha at 0xFF", kFormatXrgb, 1, 0, 0x00123456, kPixelStore, 0xFF123456},
        {"1087 stores the native word", kFormatArgb, 1, 0, 0x40123456, kPixelStore, 0x40123456},
    };
    for (const PixelCase& c : cases) {
        BitmapPtr b = MakeBitmap(c.format, 4, 1);
        SetPixel(b.get(), c.x, 0, c.old, kPixelStore);
        SetPixel(b.get(), c.x, 0, c.value, c.mode);
        EXPECT_EQ(GetPixel(b.get(), c.x, 0), c.expected) << c.what;
    }
}

TEST(BitmapPixels, LayoutsInMemory)
{
    BitmapPtr be = MakeBitmap(kFormatTtrrggbb, 2, 1);
    SetPixel(be.get(), 1, 0, 0x11223344, kPixelStore);
    EXPECT_EQ(std::vector<uint8_t>(be->pixels + 4, be->pixels + 8), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

    BitmapPtr native = MakeBitmap(kFormatArgb, 2, 1);
    SetPixel(native.get(), 1, 0, 0x11223344, kPixelStore);
    uint32_t word;
    std::memcpy(&word, native->pixels + 4, 4);
    EXPECT_EQ(word, 0x11223344u);

    BitmapPtr rgb565 = MakeBitmap(kFormatRgb565, 2, 1);
    SetPixel(rgb565.get(), 1, 0, 0xF81F, kPixelStore);
    uint16_t half;
    std::memcpy(&half, rgb565->pixels + 2, 2);
    EXPECT_EQ(half, 0xF81F);

    BitmapPtr nibbles = MakeBitmap(kFormatFourBit, 2, 1);
    SetPixel(nibbles.get(), 0, 0, 0xA, kPixelStore);
    SetPixel(nibbles.get(), 1, 0, 0x5, kPixelStore);
    EXPECT_EQ(nibbles->pixels[0], 0xA5);

    BitmapPtr mono = MakeBitmap(kFormatMono, 10, 1);
    SetPixel(mono.get(), 0, 0, 1, kPixelStore);
    SetPixel(mono.get(), 9, 0, 1, kPixelStore);
    EXPECT_EQ(mono->pixels[0], 0x80);
    EXPECT_EQ(mono->pixels[1], 0x40);
}

TEST(BitmapPixels, ColumnLayoutStaysInItsBuffer)
{
    // 10 wide, 9 high: 2 bytes per column, 20 in all. The row rule would put
    // row 8 of column 9 past the end.
    BitmapPtr b = MakeBitmap(kFormatMonoColumns, 10, 9);
    SetPixel(b.get(), 9, 8, 1, kPixelStore);
    SetPixel(b.get(), 3, 1, 1, kPixelStore);
    EXPECT_EQ(b->pixels[1 + 9 * 2], 0x01);
    EXPECT_EQ(b->pixels[0 + 3 * 2], 0x02);
    EXPECT_EQ(GetPixel(b.get(), 9, 8), 1u);
    EXPECT_EQ(GetPixel(b.get(), 9, 7), 0u);
    for (int32_t x = 0; x < 10; ++x)
        for (int32_t y = 0; y < 9; ++y)
            SetPixel(b.get(), x, y, 1, kPixelStore);
    EXPECT_EQ(b->pixels[19], 0x01);
    EXPECT_EQ(b->pixels[18], 0xFF);
}

TEST(BitmapPixels, OutsideAndCompressedAnswerZero)
{
    BitmapPtr b = MakeBitmap(kFormatGray8, 2, 2);
    Fill(b.get(), 9);
    EXPECT_EQ(GetPixel(b.get(), -1, 0), 0u);
    EXPECT_EQ(GetPixel(b.get(), 2, 0), 0u);
    EXPECT_EQ(GetPixel(b.get(), 0, 2), 0u);
    SetPixel(b.get(), 2, 0, 1, kPixelStore); // ignored
    int32_t status = 0;
    BitmapPtr coded(BitmapCreate(&status, kFormatMonoCompressed, 8, 8, 2, nullptr));
    coded->pixels[0] = 0xFF;
    EXPECT_EQ(GetPixel(coded.get(), 0, 0), 0u);
    SetPixel(coded.get(), 0, 0, 0, kPixelStore);
    EXPECT_EQ(coded->pixels[0], 0xFF);
}

struct FillCase {
    const char* what;
    int32_t format;
    uint32_t value;
    uint32_t pixel; // GetPixel after the fill
    std::vector<uint8_t> firstBytes;
};

TEST(BitmapFill, EveryDepth)
{
    const FillCase cases[] = {
        {"8-bit takes the low byte", kFormatGray8, 0x1234, 0x34, {0x34, 0x34}},
        {"1-bit by bit 0", kFormatMono, 3, 1, {0xFF}},
        {"1-bit cleared", kFormatMono, 2, 0, {0x00}},
        {"2-bit four per byte", kFormatTwoBit, 2, 2, {0xAA}},
        {"4-bit two per byte", kFormatFourBit, 0x5, 5, {0x55}},
        {"16-bit big-endian", kFormatSixteenBit, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34}},
        {"24-bit", kFormatRgb24, 0x102030, 0x102030, {0x10, 0x20, 0x30, 0x10}},
        {"24-bit white", kFormatRgb24, 0xFFFFFF, 0xFFFFFF, {0xFF, 0xFF, 0xFF}},
        {"32-bit", kFormatTtrrggbb, 0x80102030, 0x80102030, {0x80, 0x10, 0x20, 0x30}},
        {"32-bit opaque white stays opaque", kFormatTtrrggbb, 0xFFFFFF, 0xFFFFFF, {0x00, 0xFF, 0xFF, 0xFF}},
        {"32-bit zero", kFormatTtrrggbb, 0, 0, {0, 0, 0, 0}},
        {"3135 zero is opaque black", kFormatXrgb, 0, 0xFF000000, {}},
        {"3135 white", kFormatXrgb, 0xFFFFFF, 0xFFFFFFFF, {}},
        {"1087 native word", kFormatArgb, 0x80FF0000, 0x80FF0000, {}},
        {"3-bit through SetPixel", kFormatSubpixel, 5, 5, {}},
        {"column layout", kFormatMonoColumns, 1, 1, {0xFF, 0xFF}},
    };
    for (const FillCase& c : cases) {
        BitmapPtr b = MakeBitmap(c.format, 3, 2);
        if (BitsPerPixel(c.format) == 32 || c.format == kFormatRgb24)
            Fill(b.get(), 0x5A5A5A5A); // something else first
        EXPECT_EQ(Fill(b.get(), c.value), 0) << c.what;
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(GetPixel(b.get(), x, y), c.pixel) << c.what << " at " << x << "," << y;
        for (size_t i = 0; i < c.firstBytes.size(); ++i)
            EXPECT_EQ(b->pixels[i], c.firstBytes[i]) << c.what << " byte " << i;
    }
}

TEST(BitmapFill, CompressedRefusedColourWordUntouched)
{
    int32_t status = 0;
    BitmapPtr coded(BitmapCreate(&status, kFormatMonoCompressed, 8, 8, 2, nullptr));
    EXPECT_EQ(Fill(coded.get(), 1), kStatusBitmapCompressed);
    BitmapPtr worded = MakeBitmap(kFormatGray8 | kFormatColourWord, 4, 1);
    EXPECT_EQ(SetColourWord(worded.get(), 0x01020304), 0);
    Fill(worded.get(), 0xFF);
    EXPECT_EQ(GetColourWord(worded.get()), 0x01020304u);
}

TEST(BitmapColourWord, PlacedAfterThePixelsBigEndian)
{
    BitmapPtr plain = MakeBitmap(kFormatGray8, 4, 1);
    EXPECT_EQ(SetColourWord(plain.get(), 1), kStatusBitmapNoColourWord);
    EXPECT_EQ(GetColourWord(plain.get()), 0u);
    BitmapPtr worded = MakeBitmap(kFormatMono | kFormatColourWord, 9, 3);
    EXPECT_EQ(SetColourWord(worded.get(), 0xA1B2C3D4), 0);
    EXPECT_EQ(GetColourWord(worded.get()), 0xA1B2C3D4u);
    const uint8_t* word = worded->pixels + 2 * 3;
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
}

TEST(BitmapPalette, HeldByTheRecord)
{
    BitmapPtr b = MakeBitmap(kFormatPalette8, 2, 2);
    const uint32_t entries[3] = {0xFF000000, 0x00FF0000, 0x8000FF00};
    EXPECT_EQ(SetPalette(b.get(), entries, 3), 0);
    ASSERT_NE(b->palette, nullptr);
    EXPECT_EQ(b->palette->count, 3);
    EXPECT_EQ(b->palette->entries[2], 0x8000FF00u);
    EXPECT_EQ(SetPalette(b.get(), entries, 0), kStatusInvalidArgument);
    EXPECT_EQ(SetPalette(b.get(), entries, 257), kStatusInvalidArgument);
    BitmapPtr gray = MakeBitmap(kFormatGray8, 2, 2);
    EXPECT_EQ(SetPalette(gray.get(), entries, 3), kStatusBitmapNoColourWord);
}

TEST(BitmapSubpixel, WidthThirdsAndBack)
{
    BitmapPtr b = MakeBitmap(kFormatMono, 10, 2);
    EXPECT_EQ(ToSubpixel(b.get()), 0);
    EXPECT_EQ(b->format, kFormatSubpixel);
    EXPECT_EQ(b->width, 3);
    EXPECT_EQ(FromSubpixel(b.get()), 0);
    EXPECT_EQ(b->format, kFormatMono);
    EXPECT_EQ(b->width, 9);
    int32_t status = 0;
    BitmapPtr coded(BitmapCreate(&status, kFormatMonoCompressed, 8, 8, 2, nullptr));
    EXPECT_EQ(ToSubpixel(coded.get()), kStatusBitmapCompressed);
    EXPECT_EQ(FromSubpixel(coded.get()), kStatusBitmapCompressed);
}

TEST(BitmapFlip, RowsAndColumnsSwap)
{
    for (int32_t format : {kFormatGray8, kFormatMonoColumns, kFormatRgb24}) {
        BitmapPtr b = MakeBitmap(format, 5, 11);
        for (int32_t y = 0; y < 11; ++y)
            SetPixel(b.get(), y % 5, y, 0xFFFFFF, kPixelStore);
        BitmapPtr before = MakeBitmap(format, 5, 11);
        std::memcpy(before->pixels, b->pixels, BitmapDataBytes(b.get()));
        EXPECT_EQ(FlipVertical(b.get()), 0);
        for (int32_t y = 0; y < 11; ++y)
            for (int32_t x = 0; x < 5; ++x)
                EXPECT_EQ(GetPixel(b.get(), x, y), GetPixel(before.get(), x, 10 - y)) << format;
    }
    int32_t status = 0;
    BitmapPtr coded(BitmapCreate(&status, kFormatMonoCompressed, 8, 8, 2, nullptr));
    EXPECT_EQ(FlipVertical(coded.get()), kStatusUnsupported);
}

TEST(BitmapTransform, ScaleAndTranslate)
{
    BitmapPtr b = MakeBitmap(kFormatGray8, 3, 2);
    SetPixel(b.get(), 1, 0, 200, kPixelStore);
    SetPixel(b.get(), 2, 1, 100, kPixelStore);

    TFixedTransform scale;
    scale.Set(2 * kFixedOne, 0, 0, 2 * kFixedOne, 0, 0);
    EXPECT_EQ(TransformBitmap(b.get(), scale), 0);
    EXPECT_EQ(b->width, 7); // floor(6 + 1)
    EXPECT_EQ(b->height, 5);
    EXPECT_EQ(GetPixel(b.get(), 2, 0), 200u);
    EXPECT_EQ(GetPixel(b.get(), 4, 2), 100u);
    EXPECT_EQ(GetPixel(b.get(), 3, 0), 0u);

    BitmapPtr c = MakeBitmap(kFormatMono, 4, 4);
    SetPixel(c.get(), 0, 0, 1, kPixelStore);
    SetPixel(c.get(), 3, 1, 1, kPixelStore);
    TFixedTransform shift;
    shift.Set(kFixedOne, 0, 0, kFixedOne, 0x18000, 0x18000); // 1.5 pixels
    EXPECT_EQ(TransformBitmap(c.get(), shift), 0);
    EXPECT_EQ(c->width, 5); // from floor(1.5) = 1 to floor(5.5 + 1) = 6
    EXPECT_EQ(GetPixel(c.get(), 1, 1), 1u);
    EXPECT_EQ(GetPixel(c.get(), 4, 2), 1u);
}

TEST(BitmapTransform, ColourFormatsKeepTheirBackground)
{
    BitmapPtr b = MakeBitmap(kFormatArgb, 2, 2);
    Fill(b.get(), 0);
    SetPixel(b.get(), 0, 0, 0xFF0000FF, kPixelStore);
    TFixedTransform identity;
    EXPECT_EQ(TransformBitmap(b.get(), identity), 0);
    EXPECT_EQ(b->width, 3);
    EXPECT_EQ(GetPixel(b.get(), 0, 0), 0xFF0000FFu);
    EXPECT_EQ(GetPixel(b.get(), 2, 2), 0u);
}

TEST(BitmapTransform, RowCodedSourceComesOutPlainWithItsPalette)
{
    BitmapPtr b = MakeBitmap(kFormatPalette8, 16, 16);
    const uint32_t entries[2] = {0, 0x00FF0000};
    SetPalette(b.get(), entries, 2);
    SetPixel(b.get(), 4, 5, 1, kPixelStore);
    ASSERT_EQ(Compress(b.get()), 0);
    TFixedTransform shift;
    shift.Set(kFixedOne, 0, 0, kFixedOne, 2 * kFixedOne, 0);
    EXPECT_EQ(TransformBitmap(b.get(), shift), 0);
    EXPECT_EQ(b->format, kFormatPalette8);
    EXPECT_EQ(b->width, 17);
    EXPECT_EQ(GetPixel(b.get(), 4, 5), 1u); // from x = 2 on: 4 + 2 - 2
    ASSERT_NE(b->palette, nullptr);
    EXPECT_EQ(b->palette->entries[1], 0x00FF0000u);
}

TEST(BitmapFreePixels, GivesBackPixelsAndPaletteKeepsTheRecord)
{
    int32_t status = 0;
    TBitmap* b = BitmapCreate(&status, kFormatPalette8, 4, 4, 0, nullptr);
    const uint32_t entries[1] = {0};
    SetPalette(b, entries, 1);
    EXPECT_EQ(BitmapFreePixels(b), b);
    EXPECT_EQ(b->pixels, nullptr);
    EXPECT_EQ(b->palette, nullptr);
    MemFree(b);
}

} // namespace
