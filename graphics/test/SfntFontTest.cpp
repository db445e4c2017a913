// sfnt faces over FreeType: the fonts of the served scripts open through the
// manager from paths and memory blocks, their style keys and ratios come
// from their tables, and their glyph images and kerning agree with
// FreeType's own.
#include "graphics/SfntFont.h"

#include "SfntTestSupport.h"

#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"

#include "base/Status.h"

#include <gtest/gtest.h>

#include FT_GLYPH_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char kDejaVuDir[] = "/usr/share/fonts/truetype/dejavu/";

std::string DejaVu(const char* name)
{
    return std::string(kDejaVuDir) + name;
}

// A file that cannot be opened gives an empty vector and no error, so a missing font shows up only
// in what the caller asserts next.
std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Widens each char to one UTF-16 unit without decoding, which is right for ASCII paths only.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

class SfntFontTest : public ::testing::Test {
public:
    // The driver goes to the manager, which owns it from then on; the fixture keeps the pointer to
    // call it directly. A failed assertion here makes gtest skip the test's body.
    void SetUp() override
    {
        int32_t status = kStatusSuccess;
        driver = TSfntFontDriver::Create(&status);
        ASSERT_NE(driver, nullptr) << status;
        ASSERT_EQ(manager.AddDriver(driver), 0);
        manager.SetMemoryWithoutCopy(true);
        ASSERT_EQ(engine.Init(), 0);
    }

    int32_t AddPath(const std::string& path, TFontFile** file)
    {
        // Has to be a named local: the source holds only a pointer into it, which must stay valid
        // through AddFont.
        const std::u16string wide = Wide(path);
        TFontSource source;
        source.kind = kFontSourcePath;
        source.path = wide.c_str();
        return manager.AddFont(source, file, nullptr, false, 0, 0, 0);
    }

    // The block is passed without a copy, so the caller's vector has to stay alive and unchanged
    // until the file is removed. Tests therefore remove the memory file before their bytes go out
    // of scope.
    int32_t AddMemory(const std::vector<char>& bytes, TFontFile** file)
    {
        TFontSource source;
        source.kind = kFontSourceMemory;
        source.bytes = bytes.data();
        source.length = static_cast<int32_t>(bytes.size());
        source.copy = false;
        return manager.AddFont(source, file, nullptr, false, 0, 0, 0);
    }

    // The cast is unchecked. It holds because the fixture registers no driver but the sfnt one.
    static TSfntFontFace* Sfnt(TFontFile* file, int32_t i) { return static_cast<TSfntFontFace*>(file->Face(i)); }

    TFontManager manager;
    // Built from the manager's address, so it is declared after the manager and destroyed before
    // it.
    TFaceEngine engine{&manager};
    TSfntFontDriver* driver = nullptr; // the manager's
};

TEST_F(SfntFontTest, EveryFaceOpensFromPathsAndMemoryBlocks)
{
    // The expected face count is checked for both ways of opening; a collection such as the last
    // row has more than one.
    struct Case {
        std::string path;
        int32_t faces;
    };
    const Case cases[] = {
        {DejaVu("DejaVuSans.ttf"), 1},      {DejaVu("DejaVuSerif.ttf"), 1}, {DejaVu("DejaVuSansMono.ttf"), 1},
        {DejaVu("DejaVuSans-Bold.ttf"), 1}, {KAVRO_FONT_GARUDA, 1},         {KAVRO_FONT_LOHIT_DEVANAGARI, 1},
        {KAVRO_FONT_NANUM_GOTHIC, 1},       {KAVRO_FONT_WQY_MICROHEI, 2},
    };
    for (const Case& c : cases) {
        TFontFile* file = nullptr;
        ASSERT_EQ(AddPath(c.path, &file), 0) << c.path;
        EXPECT_EQ(file->FaceCount(), c.faces) << c.path;
        const std::vector<char> bytes = ReadFile(c.path);
        ASSERT_FALSE(bytes.empty()) << c.path;
        TFontFile* memory = nullptr;
        ASSERT_EQ(AddMemory(bytes, &memory), 0) << c.path;
        ASSERT_EQ(memory->FaceCount(), c.faces) << c.path;
        // The file read through its path and the one over the memory block have to agree face by
        // face, both in the style word derived from the tables and in a character lookup.
        for (int32_t i = 0; i < c.faces; ++i) {
            EXPECT_EQ(file->Face(i)->key.styleWord, memory->Face(i)->key.styleWord) << c.path;
            EXPECT_EQ(Sfnt(file, i)->GlyphIndex('A'), Sfnt(memory, i)->GlyphIndex('A')) << c.path;
        }
        EXPECT_EQ(manager.RemoveFont(memory), 0);
        EXPECT_EQ(manager.RemoveFont(file), 0);
    }
}

TEST_F(SfntFontTest, FilesOfOtherFormatsAndBitmapStrikesAreNotTaken)
{
    // A PNG signature and header chunk, padded past what FreeType's drivers
    // read to recognise their formats.
    std::vector<char> png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(4096, 0);
    TFontFile* file = nullptr;
    // The manager reports kStatusNotFound when no driver takes the file. The driver's own answer,
    // tested below, is kStatusNotThisFormat.
    EXPECT_EQ(AddMemory(png, &file), kStatusNotFound);
    EXPECT_EQ(AddPath(KAVRO_FONT_TERMINUS, &file), kStatusNotFound);
    int32_t status = kStatusSuccess;
    // The stream reports into a status of its own, so the one checked after OpenFont holds what
    // the driver set.
    int32_t dataStatus = kStatusSuccess;
    TMemoryFontData* data = TMemoryFontData::Create(&dataStatus, png.data(), static_cast<int32_t>(png.size()), false);
    ASSERT_NE(data, nullptr);
    TFontStream stream(&dataStatus, data);
    EXPECT_EQ(driver->OpenFont(&status, stream), nullptr);
    EXPECT_EQ(status, kStatusNotThisFormat);
    delete data;
}

TEST_F(SfntFontTest, StyleKeysAndRatiosComeFromTheTables)
{
    // Only the bits in styleMask are compared, so a row can also demand that a bit is clear: the
    // bold row masks the slanted bit but expects 128 alone. Line spacing is 16.16: 78656 is 65536
    // + 13120, about 1.2 times the size.
    struct Case {
        std::string path;
        uint32_t styleMask;
        uint32_t style;
        int32_t lineSpacing;
    };
    const Case cases[] = {
        {DejaVu("DejaVuSans.ttf"), kFontStyleGenericMask | kFontStyleWeightMask, kFontStyleSansSerif | 64, 78656},
        {DejaVu("DejaVuSerif.ttf"), kFontStyleGenericMask, kFontStyleSerif, 78656},
        {DejaVu("DejaVuSansMono.ttf"), kFontStyleFixedPitch, kFontStyleFixedPitch, 78656},
        {DejaVu("DejaVuSans-Bold.ttf"), kFontStyleWeightMask | kFontStyleSlanted, 128, 78656},
        {DejaVu("DejaVuSans-Oblique.ttf"), kFontStyleSlanted, kFontStyleSlanted, 78656},
    };
    for (const Case& c : cases) {
        TFontFile* file = nullptr;
        ASSERT_EQ(AddPath(c.path, &file), 0) << c.path;
        const TSfntFontFace* face = Sfnt(file, 0);
        EXPECT_EQ(face->key.styleWord & c.styleMask, c.style) << c.path << std::hex << " " << face->key.styleWord;
        EXPECT_EQ(face->lineSpacing, c.lineSpacing) << c.path;
        EXPECT_NE(face->StyleName(), nullptr) << c.path;
    }
}

// Gathers a name that may arrive in several pieces. `announced` stays -1 until Begin is called,
// which tells a name never begun from one begun with zero units.
class TCollectingConsumer final : public TNameConsumer {
public:
    void Begin(int32_t units) override { announced = units; }
    void Units(const char16_t* units, int32_t count) override { text.append(units, static_cast<size_t>(count)); }
    int32_t announced = -1;
    std::u16string text;
};

TEST_F(SfntFontTest, NamesComeFromTheNameTable)
{
    struct Case {
        std::string path;
        int32_t id;
        std::u16string name;
    };
    // The ids are those of the 'name' table: 1 the family, 2 the style, 4 the full name. No record
    // has id 300, so that row expects a count of 0 and no text.
    const Case cases[] = {
        {DejaVu("DejaVuSans.ttf"), 1, u"DejaVu Sans"},
        {DejaVu("DejaVuSans-Bold.ttf"), 2, u"Bold"},
        {DejaVu("DejaVuSerif.ttf"), 4, u"DejaVu Serif"},
        {KAVRO_FONT_GARUDA, 1, u"Garuda"},
        {DejaVu("DejaVuSans.ttf"), 300, u""},
    };
    for (const Case& c : cases) {
        TFontFile* file = nullptr;
        ASSERT_EQ(AddPath(c.path, &file), 0) << c.path;
        TCollectingConsumer consumer;
        const int32_t units = file->Face(0)->GetName(c.id, &consumer);
        EXPECT_EQ(units, static_cast<int32_t>(c.name.size())) << c.path << " " << c.id;
        // Without a consumer GetName still returns the length, so a caller can measure a name
        // first.
        EXPECT_EQ(file->Face(0)->GetName(c.id, nullptr), units) << c.path;
        EXPECT_TRUE(consumer.text == c.name) << c.path << " " << c.id;
        EXPECT_EQ(manager.RemoveFont(file), 0);
    }
    // ASCII maps to itself and the upper half through the Mac OS Roman set: 0x80 is U+00C4, and
    // 0xDB is the euro sign, not the currency sign.
    const std::pair<uint8_t, char16_t> roman[] = {{0x41, u'A'},   {0x80, 0x00C4}, {0x8E, 0x00E9}, {0xA5, 0x2022},
                                                  {0xCA, 0x00A0}, {0xDB, 0x20AC}, {0xFF, 0x02C7}};
    for (const auto& r : roman)
        EXPECT_EQ(SfntMacRomanUnit(r.first), r.second) << int{r.first};
}

// Every name of every face, from paths and memory blocks, reads as
// FreeType's name API reads it; so does an id no record has.
TEST_F(SfntFontTest, EveryNameOfTheTestFontsIsFreeTypesName)
{
    constexpr uint32_t kAbsentId = 300;
    const std::string fonts[] = {
        DejaVu("DejaVuSans.ttf"),      DejaVu("DejaVuSerif.ttf"), DejaVu("DejaVuSansMono.ttf"),
        DejaVu("DejaVuSans-Bold.ttf"), KAVRO_FONT_GARUDA,         KAVRO_FONT_LOHIT_DEVANAGARI,
        KAVRO_FONT_NANUM_GOTHIC,       KAVRO_FONT_WQY_MICROHEI,
    };
    for (const std::string& path : fonts) {
        const std::vector<char> bytes = ReadFile(path);
        // The first comes from the path, the second from `bytes`, which has to outlive it; both
        // are removed before the vector goes.
        TFontFile* files[2] = {};
        ASSERT_EQ(AddPath(path, &files[0]), 0) << path;
        ASSERT_EQ(AddMemory(bytes, &files[1]), 0) << path;
        for (TFontFile* file : files) {
            for (int32_t i = 0; i < file->FaceCount(); ++i) {
                FT_Face theirs = Sfnt(file, i)->FreeTypeFace();
                std::vector<uint32_t> ids = sfnttest::FreeTypeNameIds(theirs);
                ids.push_back(kAbsentId);
                // Counts the ids FreeType finds a name for. Without this count the comparison
                // would also pass on a face where both sides read nothing.
                int32_t named = 0;
                for (uint32_t id : ids) {
                    std::u16string expected;
                    named += sfnttest::FreeTypeName(theirs, id, &expected) ? 1 : 0;
                    TCollectingConsumer consumer;
                    const int32_t units = file->Face(i)->GetName(static_cast<int32_t>(id), &consumer);
                    EXPECT_EQ(units, static_cast<int32_t>(expected.size())) << path << " " << i << " id " << id;
                    EXPECT_TRUE(consumer.text == expected) << path << " " << i << " id " << id;
                    EXPECT_EQ(file->Face(i)->GetName(static_cast<int32_t>(id), nullptr), units) << path << " " << id;
                    // Begin has to announce the same count that GetName returns, and must not be
                    // called at all when there are no units to deliver.
                    EXPECT_EQ(consumer.announced, units > 0 ? units : -1) << path << " " << id;
                }
                // The family, style and full names at least.
                EXPECT_GE(named, 3) << path << " " << i;
            }
        }
        EXPECT_EQ(manager.RemoveFont(files[1]), 0);
        EXPECT_EQ(manager.RemoveFont(files[0]), 0);
    }
}

TEST(SfntFontRules, StatusesAndWeightFactors)
{
    // FreeType's 2 is an unknown file format, which lets a file be refused as another format,
    // while 3 is a broken file of a known one. 0x40 is out of memory. An error such as 0x23 comes
    // out as the general status 2.
    const std::pair<FT_Error, int32_t> statuses[] = {
        {0, 0}, {2, kStatusNotThisFormat}, {3, kStatusSfntBadFile}, {0x40, kStatusOutOfMemory}, {0x23, 2},
    };
    for (const auto& s : statuses)
        EXPECT_EQ(SfntStatusFromFreeType(s.first), s.second) << s.first;
    // The factor is a 16.16 fraction of the em: 1638 / 65536 is about 0.025. It depends on how
    // much heavier the wanted weight is, though not in proportion: a distance of 64 gives 1638,
    // one of 28 only 364. An equal or lighter request gives 0, so a face is never thinned.
    struct Weight {
        uint32_t face;
        uint32_t wanted;
        int32_t factor;
    };
    const Weight weights[] = {
        {64, 128, 1638},  // regular face, bold asked for
        {0, 128, 1638},   // the default weight counts as 64
        {100, 128, 364},  // d = 28
        {128, 128, 0},    // as heavy as asked
        {128, 100, 0},    // lighter asked
        {128, 255, 2048}, // capped on bold faces
        {64, 255, 3289},  // no cap on lighter faces
    };
    for (const Weight& w : weights)
        EXPECT_EQ(SfntWeightFactor(w.face, w.wanted), w.factor) << w.face << " " << w.wanted;
}

TEST_F(SfntFontTest, PreparingChoosesLoadFlagsAndTheSlantTransform)
{
    TFontFile* file = nullptr;
    ASSERT_EQ(AddPath(DejaVu("DejaVuSans.ttf"), &file), 0);
    TSfntFontFace* face = Sfnt(file, 0);
    // The flags are FreeType's load flags. Each row has 8, no embedded bitmaps; 2 turns hinting
    // off, 0x20 forces the auto-hinter, 0x10000 is the light target and 0x20000 the monochrome
    // one. So 0x2000A is monochrome, unhinted and without bitmaps. In the matrix, 12739 / 65536 is
    // the tangent of 11 degrees; mode 3 triples both terms, to 0x30000 and 3 * 12739 = 38217.
    struct Case {
        int32_t mode;
        uint32_t hinting;
        uint8_t slant;
        int32_t loadFlags;
        FT_Fixed xx;
        FT_Fixed xy;
    };
    const Case cases[] = {
        {0, 0, 0, 8, 0x10000, 0},       {4, 1, 0, 10, 0x10000, 0},          {2, 2, 0, 0x10008, 0x10000, 0},
        {4, 3, 1, 40, 0x10000, 12739},  {1, 0x100, 0, 0x2000A, 0x10000, 0}, {1, 0x200, 0, 0x20028, 0x10000, 0},
        {1, 0, 0, 0x20008, 0x10000, 0}, {3, 0, 1, 8, 0x30000, 38217},
    };
    // Each PrepareFor call gets a number of its own, so no two specs share one.
    int32_t id = 1;
    for (const Case& c : cases) {
        TFontSpec spec;
        spec.family.Replace(0, 0, u"DejaVu Sans", 11, 2);
        spec.size = 16;
        spec.renderMode = c.mode;
        spec.hinting = c.hinting;
        // The face itself is upright, so this asks for a synthetic slant, which shows up as the xy
        // term of Shear.
        if (c.slant)
            spec.styleWord |= kFontStyleSlanted;
        ASSERT_EQ(face->PrepareFor(&engine, spec, id++), 0);
        EXPECT_EQ(face->LoadFlags(), c.loadFlags) << c.mode << " " << c.hinting;
        EXPECT_EQ(face->Shear().xx, c.xx) << c.mode;
        EXPECT_EQ(face->Shear().xy, c.xy) << c.mode;
        // The height stays at the requested size in every mode, even where the transform triples
        // the width.
        EXPECT_EQ(face->metrics.height, 16);
        EXPECT_GT(face->metrics.ascent, 0);
        EXPECT_GE(face->metrics.maxAscent, face->metrics.ascent);
        EXPECT_GE(face->metrics.underlineThickness, 1);
    }
}

// Our rendering of each glyph against FreeType's own of the same outline.
TEST_F(SfntFontTest, GlyphImagesMatchFreeTypesRendering)
{
    // The largest difference allowed for one pixel, on the 0 to 255 coverage scale. The position
    // and size of the image have no such tolerance and must match exactly.
    constexpr int kMaxDifference = 24;
    struct Case {
        std::string path;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {DejaVu("DejaVuSans.ttf"), {'A', 'g', 'Q', 'j', '&', '@', 0xE9}},
        {KAVRO_FONT_GARUDA, {0x0E01, 0x0E08, 0x0E1E, 0x0E33, 0x0E48}},
        {KAVRO_FONT_NANUM_GOTHIC, {0xAC00, 0xB098, 0xD55C, 0xAE00}},
    };
    int32_t id = 1;
    for (const Case& c : cases) {
        TFontFile* file = nullptr;
        ASSERT_EQ(AddPath(c.path, &file), 0) << c.path;
        TSfntFontFace* face = Sfnt(file, 0);
        for (int32_t size : {8, 12, 16, 32, 64}) {
            TFontSpec spec;
            // Family and style come from the face's own key, so the request gives no cause for
            // synthetic bold or slant and the plain outlines can be compared.
            spec.family = face->key.family;
            spec.styleWord = face->key.styleWord;
            spec.size = size;
            ASSERT_EQ(face->PrepareFor(&engine, spec, id++), 0);
            for (int32_t code : c.codes) {
                const std::string what = c.path + " U+" + std::to_string(code) + " " + std::to_string(size) + "px";
                int32_t status = kStatusSuccess;
                uint32_t applied = 0;
                TGlyphEntry* glyph = face->GetGlyph(&status, &engine, code, 0, 0, &applied);
                ASSERT_NE(glyph, nullptr) << what << " " << status;
                TBitmap* ours = glyph->Bitmap();

                FT_Face ft = face->FreeTypeFace();
                // Loads the glyph again with the face's own flags, so that FreeType renders an
                // outline hinted the same way. The face has one glyph slot, which each load
                // overwrites.
                ASSERT_EQ(FT_Load_Glyph(ft, FT_Get_Char_Index(ft, static_cast<FT_ULong>(code)), face->LoadFlags()), 0);
                FT_Glyph image = nullptr;
                ASSERT_EQ(FT_Get_Glyph(ft->glyph, &image), 0);
                // The last argument makes FreeType free the outline glyph and put the bitmap glyph
                // in its place, so `image` has to be read as an FT_BitmapGlyph from here on and is
                // freed once, at the end.
                ASSERT_EQ(FT_Glyph_To_Bitmap(&image, FT_RENDER_MODE_NORMAL, nullptr, 1), 0);
                const FT_Bitmap& theirs = reinterpret_cast<FT_BitmapGlyph>(image)->bitmap;
                const int32_t theirLeft = reinterpret_cast<FT_BitmapGlyph>(image)->left;
                const int32_t theirTop = reinterpret_cast<FT_BitmapGlyph>(image)->top;
                // FreeType's advance is in 1/64 pixel; it is rounded to whole pixels and then put
                // into 16.16. An advance of 603 gives (603 + 32) >> 6 = 9 and so 9 << 16.
                EXPECT_EQ(glyph->metrics.advance, static_cast<TFixed>(((ft->glyph->advance.x + 32) >> 6) << 16))
                    << what;
                // A glyph without ink has no bitmap at all on our side, not one of size zero.
                if (theirs.width == 0 || theirs.rows == 0) {
                    EXPECT_EQ(ours, nullptr) << what;
                } else {
                    ASSERT_NE(ours, nullptr) << what;
                    EXPECT_EQ(glyph->metrics.left, theirLeft) << what;
                    // FreeType measures the top upwards from the baseline, ours grows downwards:
                    // 12 there is -12 here.
                    EXPECT_EQ(glyph->metrics.top, -theirTop) << what;
                    EXPECT_EQ(ours->width, static_cast<int32_t>(theirs.width)) << what;
                    EXPECT_EQ(ours->height, static_cast<int32_t>(theirs.rows)) << what;
                    int worst = 0;
                    // Covers only the area both images have. The size checks above do not stop the
                    // test, so after a mismatch the loop must not read past the smaller image.
                    // Rows are found by each image's own stride or pitch.
                    for (int32_t y = 0; y < std::min<int32_t>(ours->height, theirs.rows); ++y)
                        for (int32_t x = 0; x < std::min<int32_t>(ours->width, theirs.width); ++x)
                            worst = std::max(worst, std::abs(int{ours->pixels[y * ours->stride + x]} -
                                                             int{theirs.buffer[y * theirs.pitch + x]}));
                    EXPECT_LE(worst, kMaxDifference) << what;
                }
                FT_Done_Glyph(image);
                // GetGlyph hands the entry to the caller, who has to delete it.
                delete glyph;
            }
        }
    }
}

// A bold request on a regular face emboldens by 1638 / 65536 of the em: the
// advance grows by twice the strength.
TEST_F(SfntFontTest, SyntheticBoldWidensAdvancesByTwiceTheStrength)
{
    TFontFile* file = nullptr;
    ASSERT_EQ(AddPath(DejaVu("DejaVuSans.ttf"), &file), 0);
    TSfntFontFace* face = Sfnt(file, 0);
    int32_t id = 1;
    for (int32_t size : {12, 16, 32}) {
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        // Asks for weight 128 of a face whose own weight is 64, the first case of the weight table
        // above, hence the factor of 1638 asserted below.
        spec.effectWord = 128;
        ASSERT_EQ(face->PrepareFor(&engine, spec, id++), 0);
        ASSERT_EQ(face->WeightFactor(), 1638);
        FT_Face ft = face->FreeTypeFace();
        // The em is first scaled to 1/64 pixels, then multiplied by the factor. For an em of 16
        // pixels that is 1024 * 1638 / 65536, rounded to 26, so advances grow by 52/64 of a pixel.
        const FT_Pos strength = FT_MulFix(FT_MulFix(ft->units_per_EM, ft->size->metrics.y_scale), 1638);
        for (int32_t code : {'a', 'W', 'l', '0'}) {
            ASSERT_EQ(FT_Load_Glyph(ft, FT_Get_Char_Index(ft, static_cast<FT_ULong>(code)), face->LoadFlags()), 0);
            // Taken from the slot before GetGlyph runs, since that works on the same face and may
            // load another outline into it.
            const FT_Pos expected = ft->glyph->advance.x + 2 * strength;
            int32_t status = kStatusSuccess;
            uint32_t applied = 0;
            TGlyphEntry* glyph = face->GetGlyph(&status, &engine, code, 0, 0, &applied);
            ASSERT_NE(glyph, nullptr) << status;
            // The growth is added before rounding. With 608 and a growth of 52, 660 rounds to 10
            // pixels; rounding each part first would give 10 + 1 = 11.
            EXPECT_EQ(glyph->metrics.advance, static_cast<TFixed>(((expected + 32) >> 6) << 16)) << code << " " << size;
            EXPECT_EQ(applied & 0xFF, 0xFFu);
            delete glyph;
        }
    }
}

// Faces opened through their stream look characters up in their own
// reading of 'cmap'; FreeType's lookup is the oracle.
TEST_F(SfntFontTest, OwnCmapLookupEqualsFreeTypesForEveryCodePoint)
{
    const std::string fonts[] = {DejaVu("DejaVuSans.ttf"),    DejaVu("DejaVuSansMono.ttf"), KAVRO_FONT_GARUDA,
                                 KAVRO_FONT_LOHIT_DEVANAGARI, KAVRO_FONT_NANUM_GOTHIC,      KAVRO_FONT_WQY_MICROHEI};
    for (const std::string& path : fonts) {
        TFontFile* file = nullptr;
        ASSERT_EQ(AddPath(path, &file), 0) << path;
        for (int32_t i = 0; i < file->FaceCount(); ++i) {
            const TSfntFontFace* face = Sfnt(file, i);
            // Has to hold before the comparison means anything: a face that answered through
            // FreeType would only be compared with itself.
            ASSERT_TRUE(face->UsesOwnCmap()) << path;
            FT_Face ft = face->FreeTypeFace();
            int32_t mapped = 0;
            // Runs over the whole Unicode range, surrogates and unassigned code points included,
            // so a character that only one side maps is found too.
            for (int32_t c = 0; c <= 0x10FFFF; ++c) {
                const int32_t theirs = static_cast<int32_t>(FT_Get_Char_Index(ft, static_cast<FT_ULong>(c)));
                ASSERT_EQ(face->GlyphIndex(c), theirs) << path << " U+" << std::hex << c;
                mapped += theirs != 0;
            }
            // Guards against an empty map, for which both lookups would return 0 everywhere and
            // agree.
            EXPECT_GT(mapped, 90) << path;
            // The first code points answer from what the face kept.
            for (int32_t c = 0; c < 256; ++c)
                ASSERT_EQ(face->GlyphIndex(c), static_cast<int32_t>(FT_Get_Char_Index(ft, static_cast<FT_ULong>(c))))
                    << path << " again U+" << std::hex << c;
        }
        EXPECT_EQ(manager.RemoveFont(file), 0);
    }
}

TEST_F(SfntFontTest, KerningIsFreeTypesInSixteenSixteen)
{
    TFontFile* file = nullptr;
    ASSERT_EQ(AddPath(DejaVu("DejaVuSans.ttf"), &file), 0);
    TSfntFontFace* face = Sfnt(file, 0);
    // A face without this flag would make the pair comparison pointless, so the test stops here.
    ASSERT_NE(face->flags & kFaceFlagKerning, 0u);
    int32_t id = 1;
    for (int32_t size : {12, 16, 32}) {
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        // Kerning is scaled to the prepared size, so each size has to be prepared before either
        // side is asked.
        ASSERT_EQ(face->PrepareFor(&engine, spec, id++), 0);
        FT_Face ft = face->FreeTypeFace();
        int32_t kerned = 0;
        // Every pair of printable ASCII characters.
        for (int32_t left = 0x21; left < 0x7F; ++left) {
            for (int32_t right = 0x21; right < 0x7F; ++right) {
                FT_Vector kern{};
                // FreeType takes glyph indexes where our Kerning takes characters. The default
                // mode returns distances scaled and fitted to the pixel grid, in 1/64 pixel.
                ASSERT_EQ(FT_Get_Kerning(ft, FT_Get_Char_Index(ft, static_cast<FT_ULong>(left)),
                                         FT_Get_Char_Index(ft, static_cast<FT_ULong>(right)), FT_KERNING_DEFAULT,
                                         &kern),
                          0);
                const int32_t ours = face->Kerning(left, right);
                // Going from 1/64 to 1/65536 of a pixel multiplies by 1024: one pixel closer is
                // -64 there and -65536 here.
                ASSERT_EQ(ours, kern.x * 1024) << left << " " << right << " " << size;
                kerned += ours != 0;
            }
        }
        // Most pairs may well have no kerning; this makes sure that enough of the 94 * 94 pairs
        // compared something other than zero.
        EXPECT_GT(kerned, 10) << size;
    }
}

} // namespace
