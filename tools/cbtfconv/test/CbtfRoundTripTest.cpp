// Fonts converted by cbtfconv's calls and read back through the "cbtf"
// face match FreeType's own bitmaps, bearings, advances and kerning.
#include "CbtfWriter.h"

#include "graphics/CbtfFont.h"
#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/RowCode.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <vector>

namespace {

constexpr int32_t kDejaVuSizes[] = {10, 12, 16, 24};
constexpr int32_t kLatinFirst = 0x20;
constexpr int32_t kLatinLast = 0x17F;
// Also bounds the right-hand characters of the kerning pairs, which keeps their number down.
constexpr int32_t kAsciiLast = 0x7E;

// The image's pixel values row by row, decoding row-coded images.
std::vector<uint32_t> Pixels(const TBitmap* image)
{
    std::vector<uint32_t> pixels;
    // A glyph without ink has no image; the empty result equals the empty list CompareGlyphs
    // builds for a bitmap of zero area.
    if (image == nullptr)
        return pixels;
    if ((image->format & kFormatCompressed) != 0) {
        // The decoder hands out pixels strictly in order, so each row needs one BeginRow and then
        // exactly width calls of Next.
        row_code::TRowDecoder decoder(image->pixels, image->stride, image->width, BitsPerPixel(image->format),
                                      BackgroundValue(image->format));
        for (int32_t y = 0; y < image->height; ++y) {
            decoder.BeginRow();
            for (int32_t x = 0; x < image->width; ++x)
                pixels.push_back(decoder.Next());
        }
        return pixels;
    }
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x)
            pixels.push_back(GetPixel(image, x, y));
    }
    return pixels;
}

// The expected value of one pixel. Monochrome bitmaps hold eight pixels a byte, leftmost in the
// top bit: x = 10 is bit 5 of row[1]. Others hold a byte of coverage per pixel, which goes through
// the converter's own PixelFromCoverage; that rule is therefore checked separately, against fixed
// numbers, in PixelsFromCoverage.
uint32_t FreeTypePixel(const FT_Bitmap& b, int32_t x, int32_t y, int32_t bitsPerPixel, uint32_t colour)
{
    const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
    if (b.pixel_mode == FT_PIXEL_MODE_MONO)
        return (row[x / 8] >> (7 - x % 8)) & 1;
    return cbtfconv::PixelFromCoverage(row[x], bitsPerPixel, colour);
}

// Keeps a converted font open together with what it was opened from. The destructor body deletes
// file first; then the members go in reverse order, data before bytes, so the order of declaration
// matters. The unique_ptr makes the struct uncopyable, which leaves the raw file pointer with a
// single owner.
struct TConverted {
    std::vector<uint8_t> bytes;
    std::unique_ptr<TFontData> data;
    TFontFile* file = nullptr;
    ~TConverted() { delete file; }
    // Dereferences file, so tests assert that it is not null first. The cast relies on Convert
    // having opened the file with TCbtfFontDriver.
    TCbtfFontFace* Face() const { return static_cast<TCbtfFontFace*>(file->Face(0)); }
};

// Converts the font at path in memory and opens the result into out. It returns void because the
// ASSERT macros need that; a failed one leaves only this function, not the test, which is why
// callers check out->file afterwards.
void Convert(const char* path, const cbtfconv::TFreeTypeOptions& options, bool rowCoded, bool palette, TConverted* out)
{
    cbtfconv::TFont font;
    std::string error;
    ASSERT_TRUE(cbtfconv::FromFreeType(path, options, &font, &error)) << error;
    // PaletteVariantResolvesToTheConvertersColours expects these same two words at indices 1 and
    // 2; change them together.
    if (palette)
        cbtfconv::ToPalette(&font, 0x00E07000, 0x00203090);
    ASSERT_TRUE(cbtfconv::Write(font, rowCoded, &out->bytes, &error)) << error;
    int32_t status = kStatusSuccess;
    // Created on the buffer in out, not on a local one, so that the bytes last as long as the data
    // and the file.
    out->data.reset(
        TMemoryFontData::Create(&status, out->bytes.data(), static_cast<int32_t>(out->bytes.size()), false));
    ASSERT_EQ(status, 0);
    // The stream and the driver end with this function, while the file opened through them is used
    // long after.
    TFontStream stream(&status, out->data.get());
    TCbtfFontDriver driver;
    out->file = driver.OpenFont(&status, stream);
    ASSERT_EQ(status, 0);
}

// Gives each test a fresh engine and FreeType library, and the two steps of a comparison: Prepare
// selects a strike of the converted face, then CompareGlyphs holds it against a FreeType face. The
// caller must have set the FreeType face to the same size.
class CbtfRoundTripTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so tests can rely on both
        // being ready.
        ASSERT_EQ(engine.Init(), 0);
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
    }
    void TearDown() override { FT_Done_FreeType(library); }

    // Takes family and style from the face's own key, so that the size alone decides which strike
    // is chosen. Must come before GetGlyph, CompareGlyphs or Adjustment for that size.
    void Prepare(TCbtfFontFace* face, int32_t size)
    {
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        ASSERT_EQ(face->PrepareFor(&engine, spec, engine.NewRequestId()), 0);
    }

    // Every glyph FreeType has in the face's range, at the prepared strike,
    // compared with what FreeType loads with `load`. Answers the count.
    int32_t CompareGlyphs(TCbtfFontFace* face, FT_Face ft, FT_Int32 load, int32_t bitsPerPixel,
                          const std::vector<uint32_t>* palette)
    {
        int32_t compared = 0;
        for (int32_t c = face->firstCodePoint; c <= face->lastCodePoint; ++c) {
            // Characters FreeType lacks are passed over and not counted. Callers demand a minimum
            // count, so a face with an almost empty range cannot pass unnoticed.
            if (FT_Get_Char_Index(ft, static_cast<FT_ULong>(c)) == 0)
                continue;
            // EXPECT and not ASSERT here and below, because a function that returns a value cannot
            // use the fatal macros.
            EXPECT_EQ(FT_Load_Char(ft, static_cast<FT_ULong>(c), load), 0);
            const FT_GlyphSlot slot = ft->glyph;
            int32_t status = kStatusSuccess;
            std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, c, 0, 0, nullptr));
            if (glyph == nullptr) {
                ADD_FAILURE() << "U+" << std::hex << c << " status " << status;
                continue;
            }
            const TGlyphMetrics& m = glyph->metrics;
            const FT_Bitmap& b = slot->bitmap;
            EXPECT_EQ(m.left, slot->bitmap_left) << std::hex << c;
            // FreeType counts bitmap_top upwards from the baseline, the metrics count downwards: 9
            // becomes -9.
            EXPECT_EQ(m.top, -slot->bitmap_top) << std::hex << c;
            // FreeType's advance is in 64ths of a pixel and is rounded to whole pixels before
            // scaling: 500 + 32 = 532, shifted by 6 gives 8.
            EXPECT_EQ(m.advance, ((slot->advance.x + 32) >> 6) * kFixedOne) << std::hex << c;
            EXPECT_EQ(m.width, static_cast<int32_t>(b.width)) << std::hex << c;
            EXPECT_EQ(m.height, static_cast<int32_t>(b.rows)) << std::hex << c;
            const std::vector<uint32_t> got = Pixels(glyph->Bitmap());
            std::vector<uint32_t> want;
            for (int32_t y = 0; y < static_cast<int32_t>(b.rows); ++y) {
                for (int32_t x = 0; x < static_cast<int32_t>(b.width); ++x) {
                    const uint32_t v = FreeTypePixel(b, x, y, bitsPerPixel, colour);
                    // The rule of ToPalette restated: 0 stays 0, 127 becomes 1, 128 becomes 2. It
                    // holds only when v is plain 8-bit coverage, so a palette goes with
                    // bitsPerPixel 8.
                    want.push_back(palette == nullptr ? v : v == 0 ? 0 : v < 128 ? 1 : 2);
                }
            }
            // A glyph such as the space must have no image at all, not an image of zero size.
            if (b.width * b.rows == 0) {
                EXPECT_EQ(glyph->Bitmap(), nullptr) << std::hex << c;
            }
            // Comparing whole vectors also catches a differing number of pixels.
            EXPECT_EQ(got, want) << std::hex << c;
            if (palette != nullptr && glyph->Bitmap() != nullptr) {
                const TPalette* p = glyph->Bitmap()->palette;
                EXPECT_NE(p, nullptr);
                // The null test sits in the loop condition because the EXPECT_NE above does not
                // stop the function.
                for (size_t i = 0; p != nullptr && i < palette->size(); ++i)
                    EXPECT_EQ(p->entries[i], (*palette)[i]);
            }
            ++compared;
        }
        return compared;
    }

    // Declared before engine, which is built with its address and is destroyed first.
    TFontManager manager;
    TFaceEngine engine{&manager};
    FT_Library library = nullptr;
    // CompareGlyphs passes this to FreeTypePixel for 16-bit pixels too, so it must equal the
    // colour the font was converted with. At 8 bits and below it has no effect.
    uint32_t colour = 0; // of 32-bit renderings
};

// Bitmap strikes, taken as they are, must survive the round trip both raw and row-coded. Weight
// classes 500 and 700 are expected back as 85 and 128 in the style word.
TEST_F(CbtfRoundTripTest, TerminusStrikes)
{
    // The files' OS/2 weight classes are 500 (Medium) and 700.
    struct {
        const char* path;
        uint32_t weight;
        bool slanted;
    } const files[] = {
        {KAVRO_FONT_TERMINUS, 85, false},
        {KAVRO_FONT_TERMINUS_BOLD, 128, false},
        {KAVRO_FONT_TERMINUS_OBLIQUE, 85, true},
        {KAVRO_FONT_TERMINUS_BOLD_OBLIQUE, 128, true},
    };
    for (const auto& [path, weight, slanted] : files) {
        for (bool rowCoded : {false, true}) {
            SCOPED_TRACE(testing::Message() << path << (rowCoded ? " row-coded" : " raw"));
            TConverted font;
            // The empty options leave sizes empty, which selects the file's own strikes at 1 bit
            // per pixel.
            Convert(path, {}, rowCoded, false, &font);
            ASSERT_NE(font.file, nullptr);
            FT_Face ft = nullptr;
            ASSERT_EQ(FT_New_Face(library, path, 0, &ft), 0);
            TCbtfFontFace* face = font.Face();
            EXPECT_EQ(face->key.styleWord & kFontStyleWeightMask, weight);
            EXPECT_EQ((face->key.styleWord & kFontStyleSlanted) != 0, slanted);
            // Fatal, because the loop below uses the same index for FreeType's strikes and the
            // face's.
            ASSERT_EQ(face->StrikeCount(), ft->num_fixed_sizes);
            for (int32_t i = 0; i < ft->num_fixed_sizes; ++i) {
                ASSERT_EQ(FT_Select_Size(ft, i), 0);
                Prepare(face, face->StrikeSize(i));
                // Asking for the size of strike i has to select strike i itself, not a neighbour.
                EXPECT_EQ(face->StrikeIndex(), i);
                // The mono target makes FreeType deliver one bit per pixel, the form FreeTypePixel
                // unpacks without PixelFromCoverage.
                EXPECT_GT(CompareGlyphs(face, ft, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO, 1, nullptr), 200);
            }
            // When an ASSERT leaves the test earlier, FT_Done_FreeType in TearDown releases the
            // face along with the library.
            FT_Done_Face(ft);
        }
    }
}

TEST_F(CbtfRoundTripTest, DejaVuRenderingsWithKerning)
{
    struct {
        int32_t bitsPerPixel;
        bool rowCoded;
    } const cases[] = {{8, false}, {8, true}, {4, false}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitsPerPixel << (c.rowCoded ? " row-coded" : " raw"));
        cbtfconv::TFreeTypeOptions options;
        options.sizes.assign(std::begin(kDejaVuSizes), std::end(kDejaVuSizes));
        options.bitsPerPixel = c.bitsPerPixel;
        options.first = kLatinFirst;
        options.last = kLatinLast;
        options.kerning = true;
        TConverted font;
        Convert(KAVRO_FONT_DEJAVU_SANS, options, c.rowCoded, false, &font);
        ASSERT_NE(font.file, nullptr);
        TCbtfFontFace* face = font.Face();
        EXPECT_NE(face->flags & kFaceFlagKerning, 0u);
        FT_Face ft = nullptr;
        ASSERT_EQ(FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, &ft), 0);
        int32_t kerned = 0;
        for (int32_t size : kDejaVuSizes) {
            // A width of 0 means the same as the height. The size must be set before the glyphs
            // and the kerning are read, since both are scaled to it.
            ASSERT_EQ(FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(size)), 0);
            Prepare(face, size);
            EXPECT_GT(CompareGlyphs(face, ft, FT_LOAD_RENDER, c.bitsPerPixel, nullptr), 300);
            for (int32_t left = kLatinFirst; left <= kLatinLast; ++left) {
                const FT_UInt l = FT_Get_Char_Index(ft, static_cast<FT_ULong>(left));
                if (l == 0)
                    continue;
                // At most 352 left by 95 right characters, 33440 pairs, for each size and case.
                for (int32_t right = kLatinFirst; right <= kAsciiLast; ++right) {
                    FT_Vector k{0, 0};
                    FT_Get_Kerning(ft, l, FT_Get_Char_Index(ft, static_cast<FT_ULong>(right)), FT_KERNING_DEFAULT, &k);
                    int32_t status = kStatusSuccess;
                    const TFixed amount = face->Adjustment(&status, left, right);
                    EXPECT_EQ(status, 0);
                    // Default kerning is fitted to whole pixels but given in 64ths, so the shift
                    // loses nothing: -64 becomes -1 pixel.
                    EXPECT_EQ(amount, static_cast<TFixed>(k.x >> 6) * kFixedOne) << left << " " << right;
                    // Counts the pairs that do kern, over all four sizes; without it a font where
                    // both sides answer 0 throughout would pass.
                    kerned += k.x != 0;
                }
            }
        }
        EXPECT_GT(kerned, 100);
        FT_Done_Face(ft);
    }
}

// The converter's pixels at the other depths, from 8-bit coverage: its top
// bits, the 5-6-5 word of the colour over white, the colour with
// transparency 255 - coverage; nothing inked is the background.
TEST(CbtfPixelTest, PixelsFromCoverage)
{
    // For 16 bits at 0x80, red is (32 x 128 + 255 x 127) / 255 = 143; with 151 and 199 the fields
    // are 17, 37 and 24, which pack to 0x8CB8. For 32 bits, 255 - 128 gives the 7F on top.
    // Coverage 0 gives all ones there, not FF203090, so that uninked pixels equal the background.
    struct {
        int32_t bitsPerPixel;
        uint32_t coverage;
        uint32_t pixel;
    } const cases[] = {
        {2, 0, 0},           {2, 0x7F, 1},           {2, 0xC0, 3},           {4, 0xFF, 0xF},
        {8, 0x5A, 0x5A},     {16, 0, 0xFFFF},        {16, 0xFF, 0x2192}, // 0x20, 0x30, 0x90
        {16, 0x80, 0x8CB8},                                              // 143, 151, 199
        {32, 0, 0xFFFFFFFF}, {32, 0xFF, 0x00203090}, {32, 0x80, 0x7F203090},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cbtfconv::PixelFromCoverage(c.coverage, c.bitsPerPixel, 0x203090), c.pixel)
            << c.bitsPerPixel << " " << c.coverage;
}

// 2-bit coverage, 16-bit 5-6-5 and 32-bit colour renderings of DejaVu
// Sans, raw and row-coded, load as FreeType's coverage through the
// converter's pixel rule, with FreeType's bearings and advances.
TEST_F(CbtfRoundTripTest, DejaVuRenderingsAtOtherDepths)
{
    struct {
        int32_t bitsPerPixel;
        int32_t format;
        bool rowCoded;
    } const cases[] = {
        {2, kFormatTwoBit, false}, {2, kFormatTwoBit, true},     {16, kFormatRgb565, false},
        {16, kFormatRgb565, true}, {32, kFormatTtrrggbb, false}, {32, kFormatTtrrggbb, true},
    };
    // Set on the fixture as well as in the options, so that expected and converted pixels use the
    // same ink.
    colour = 0x203090;
    // One FreeType face serves all cases; each round only sets its size again.
    FT_Face ft = nullptr;
    ASSERT_EQ(FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, &ft), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitsPerPixel << (c.rowCoded ? " row-coded" : " raw"));
        cbtfconv::TFreeTypeOptions options;
        options.sizes = {12, 16};
        options.bitsPerPixel = c.bitsPerPixel;
        options.colour = colour;
        options.first = kLatinFirst;
        options.last = kAsciiLast;
        TConverted font;
        Convert(KAVRO_FONT_DEJAVU_SANS, options, c.rowCoded, false, &font);
        ASSERT_NE(font.file, nullptr);
        TCbtfFontFace* face = font.Face();
        EXPECT_EQ(face->BitsPerPixel(), c.bitsPerPixel);
        for (int32_t size : options.sizes) {
            ASSERT_EQ(FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(size)), 0);
            Prepare(face, size);
            EXPECT_GT(CompareGlyphs(face, ft, FT_LOAD_RENDER, c.bitsPerPixel, nullptr), 90);
            int32_t status = kStatusSuccess;
            // W has ink, so Bitmap() can be dereferenced. The compression bit is masked out
            // because raw and row-coded cases share one expected format.
            std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, 'W', 0, 0, nullptr));
            ASSERT_NE(glyph, nullptr);
            EXPECT_EQ(glyph->Bitmap()->format & ~kFormatCompressed, c.format);
        }
    }
    FT_Done_Face(ft);
}

// Every prefix of a small converted font (26 glyphs in two 8-bit strikes,
// row-coded, with adjustment lists) opens or answers a status, and every
// glyph and adjustment of a prefix that opens loads or answers one.
TEST_F(CbtfRoundTripTest, EveryPrefixOfAConvertedFontAnswersAStatus)
{
    cbtfconv::TFreeTypeOptions options;
    // Kept small because the font is reopened for every length, with up to 52 glyphs loaded each
    // time.
    options.sizes = {10, 14};
    options.bitsPerPixel = 8;
    options.first = 'A';
    options.last = 'Z';
    options.kerning = true;
    TConverted font;
    Convert(KAVRO_FONT_DEJAVU_SANS, options, true, false, &font);
    ASSERT_NE(font.file, nullptr);
    const std::vector<uint8_t>& bytes = font.bytes;
    int32_t opened = 0;
    for (size_t n = 0; n < bytes.size(); ++n) {
        int32_t status = kStatusSuccess;
        // The same buffer with a shorter length stands for the cut file. Lengths run from 0 to one
        // byte short of the whole.
        std::unique_ptr<TFontData> data(TMemoryFontData::Create(&status, bytes.data(), static_cast<int32_t>(n), false));
        ASSERT_NE(data, nullptr);
        TFontStream stream(&status, data.get());
        TCbtfFontDriver driver;
        std::unique_ptr<TFontFile> file(driver.OpenFont(&status, stream));
        if (file == nullptr) {
            // The only answers allowed when the driver gives no file; any other status fails the
            // test.
            EXPECT_TRUE(status == kStatusNotThisFormat || status == kStatusFontTableMissing ||
                        status == kStatusSeekOutOfRange)
                << n << ": " << status;
            continue;
        }
        ++opened;
        auto* face = static_cast<TCbtfFontFace*>(file->Face(0));
        for (int32_t size : options.sizes) {
            // Must succeed for every prefix that opens: a cut may show only when glyphs or
            // adjustments are read.
            Prepare(face, size);
            for (int32_t c = 'A'; c <= 'Z'; ++c) {
                status = kStatusSuccess;
                std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, c, 0, 0, nullptr));
                // A glyph and a failure status exclude each other: exactly one of them comes back.
                EXPECT_EQ(glyph == nullptr, status != kStatusSuccess);
                EXPECT_TRUE(status == kStatusSuccess || status == kStatusSeekOutOfRange) << n << ": " << status;
                // Reset so that a failed glyph load is not mistaken for the answer of the
                // adjustment call, whose value is ignored.
                status = kStatusSuccess;
                face->Adjustment(&status, c, 'V');
                EXPECT_TRUE(status == kStatusSuccess || status == kStatusSeekOutOfRange) << n << ": " << status;
            }
        }
    }
    // The glyph data comes last: the prefixes that cut into it open.
    EXPECT_GT(opened, 100);
}

TEST_F(CbtfRoundTripTest, PaletteVariantResolvesToTheConvertersColours)
{
    cbtfconv::TFreeTypeOptions options;
    options.sizes = {16};
    options.bitsPerPixel = 8;
    options.first = kLatinFirst;
    options.last = kAsciiLast;
    TConverted font;
    Convert(KAVRO_FONT_DEJAVU_SANS, options, false, true, &font);
    ASSERT_NE(font.file, nullptr);
    TCbtfFontFace* face = font.Face();
    EXPECT_TRUE(face->HasPalette());
    FT_Face ft = nullptr;
    ASSERT_EQ(FT_New_Face(library, KAVRO_FONT_DEJAVU_SANS, 0, &ft), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(ft, 0, 16), 0);
    Prepare(face, 16);
    // Index 0 is the background, 1 the edge and 2 the ink, in the order CompareGlyphs checks the
    // entries.
    const std::vector<uint32_t> palette = {0, 0x00E07000, 0x00203090};
    // The depth is 8 because the expected indices are worked out from FreeType's 8-bit coverage.
    EXPECT_GT(CompareGlyphs(face, ft, FT_LOAD_RENDER, 8, &palette), 90);
    FT_Done_Face(ft);
}

} // namespace
