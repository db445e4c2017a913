// The FreeType system port: every FreeType allocation goes through the
// context allocator, and emboldening by a strength factor grows glyph slots
// as FreeType's own outline and bitmap emboldening say.
#include "graphics/FreeTypePort.h"

#include "base/LibraryContext.h"

#include <gtest/gtest.h>

#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector rather than an error, which the size check in
// SetUp catches.
std::vector<FT_Byte> ReadFontFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<FT_Byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Installs an allocator as the context allocator while it lives.
class AllocatorScope {
public:
    // SetContextAllocator hands back the allocator it replaces, and the destructor reinstalls it,
    // so scopes can nest. Declare the allocator before its scope: locals are destroyed in reverse
    // order, and the context then lets go of the allocator before it dies.
    explicit AllocatorScope(TAllocator* allocator) : previous(SetContextAllocator(allocator)) { }
    ~AllocatorScope() { SetContextAllocator(previous); }
    // A copy would restore the previous allocator a second time, possibly in the middle of another
    // scope.
    AllocatorScope(const AllocatorScope&) = delete;
    AllocatorScope& operator=(const AllocatorScope&) = delete;

private:
    TAllocator* previous;
};

class FreeTypePortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = ReadFontFile(KAVRO_FONT_DEJAVU_SANS);
        ASSERT_GT(font.size(), 100000u) << KAVRO_FONT_DEJAVU_SANS;
    }
    // FreeType reads a memory face straight from this buffer without copying it, so the bytes must
    // stay alive and unmoved until the face is done.
    std::vector<FT_Byte> font;
};

// Opens the library and the face; answers the first FreeType error.
FT_Error OpenFace(const std::vector<FT_Byte>& font, TFreeTypeLibrary* library, FT_Face* face)
{
    *face = nullptr;
    FT_Error error = FontPortInitFreeType(library);
    if (error != 0)
        return error;
    error = FT_New_Memory_Face(library->library, font.data(), static_cast<FT_Long>(font.size()), 0, face);
    // When the face fails the library is closed here, so a caller that gets an error has nothing
    // to release.
    if (error != 0)
        FontPortDoneFreeType(library);
    return error;
}

// Opens a face and renders a glyph to make FreeType allocate on several paths. Use above 0 while
// the face is open proves that memory comes from the context allocator, and 0 at the end proves
// that it all goes back.
TEST_F(FreeTypePortTest, EveryAllocationIsCountedAndGivenBack)
{
    TMallocAllocator allocator(4 * 1024 * 1024);
    AllocatorScope scope(&allocator);
    TFreeTypeLibrary library;
    FT_Face face;
    ASSERT_EQ(OpenFace(font, &library, &face), 0);
    EXPECT_GT(allocator.InUse(), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 16), 0);
    ASSERT_EQ(FT_Load_Char(face, 'g', FT_LOAD_RENDER), 0);
    // The face must go before the library, because closing a library also destroys the faces still
    // open in it.
    EXPECT_EQ(FT_Done_Face(face), 0);
    EXPECT_EQ(FontPortDoneFreeType(&library), 0);
    EXPECT_EQ(allocator.InUse(), 0);
}

// First measures the peak of a successful set-up, then repeats the set-up with limits below that
// peak.
TEST_F(FreeTypePortTest, TooSmallALimitFailsWithOutOfMemoryAndLeaksNothing)
{
    int32_t needed;
    {
        TMallocAllocator allocator(4 * 1024 * 1024);
        AllocatorScope scope(&allocator);
        TFreeTypeLibrary library;
        FT_Face face;
        ASSERT_EQ(OpenFace(font, &library, &face), 0);
        FT_Done_Face(face);
        FontPortDoneFreeType(&library);
        needed = allocator.Peak();
    }
    // Each limit runs out at a different step of the library or face set-up.
    for (int32_t limit : {0, 16, 200, needed / 4, needed / 2, needed - 4}) {
        TMallocAllocator allocator(limit);
        AllocatorScope scope(&allocator);
        TFreeTypeLibrary library;
        FT_Face face;
        EXPECT_EQ(OpenFace(font, &library, &face), FT_Err_Out_Of_Memory) << limit;
        // Both pointers must be null whether the library itself failed or the face did after a
        // good library set-up.
        EXPECT_EQ(library.library, nullptr) << limit;
        EXPECT_EQ(library.memory, nullptr) << limit;
        EXPECT_EQ(allocator.InUse(), 0) << limit;
    }
}

// Fails the n-th allocation only.
class NthRefusingAllocator final : public TMallocAllocator {
public:
    explicit NthRefusingAllocator(int32_t n) : TMallocAllocator(4 * 1024 * 1024), refuseAt(n) { }
    // Counts each request before deciding, refused ones included, so seen also tells how many
    // requests a run made.
    void* Alloc(int32_t size) override { return ++seen == refuseAt ? nullptr : TMallocAllocator::Alloc(size); }
    int32_t seen = 0;

private:
    int32_t refuseAt;
};

// FreeType passes over a default module it cannot make; the library set-up
// does not hand out such a library.
TEST(FreeTypePortLibrary, AnyRefusedAllocationFailsTheSetUpAndLeaksNothing)
{
    int32_t runs = 0;
    for (int32_t n = 1; n < 10000; ++n) {
        NthRefusingAllocator allocator(n);
        AllocatorScope scope(&allocator);
        TFreeTypeLibrary library;
        const FT_Error error = FontPortInitFreeType(&library);
        // Fewer than n requests means that nothing was refused, so this set-up must succeed and
        // the search is over.
        if (allocator.seen < n) {
            EXPECT_EQ(error, 0);
            FontPortDoneFreeType(&library);
            runs = n;
            break;
        }
        EXPECT_EQ(error, FT_Err_Out_Of_Memory) << "allocation " << n;
        EXPECT_EQ(library.library, nullptr) << "allocation " << n;
        EXPECT_EQ(allocator.InUse(), 0) << "allocation " << n;
    }
    // runs stays 0 if the loop never reached a successful set-up. Otherwise it is one more than
    // the number of refusals tried, so at least three were.
    EXPECT_GT(runs, 3);
}

// Calls the FT_Memory functions directly, as FreeType would, with the current size, the new size
// and the block. The 4096-byte limit makes a large grow fail on demand.
TEST(FreeTypePortMemory, ReallocNeverShrinksAndAFailedGrowKeepsTheBlock)
{
    TMallocAllocator allocator(4096);
    AllocatorScope scope(&allocator);
    FT_Memory memory = FontPortNewMemory();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->user, &allocator);

    auto* block = static_cast<unsigned char*>(memory->alloc(memory, 100));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<unsigned char>(i);
    // Shrinking or keeping the size must answer the same block, without moving it.
    EXPECT_EQ(memory->realloc(memory, 100, 50, block), block);
    EXPECT_EQ(memory->realloc(memory, 100, 100, block), block);

    // After the shrink the caller counts 50 bytes as current, so only those must survive the grow.
    auto* grown = static_cast<unsigned char*>(memory->realloc(memory, 50, 200, block));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(grown[i], i);

    // The failed grow to 8192 must neither free the block nor change the amount in use, because
    // FreeType goes on using the old block after such a failure.
    const int32_t inUse = allocator.InUse();
    EXPECT_EQ(memory->realloc(memory, 200, 8192, grown), nullptr);
    EXPECT_EQ(allocator.InUse(), inUse);
    EXPECT_EQ(grown[49], 49);
    // The allocator takes an int32_t size, so a larger or negative long must be refused rather
    // than narrowed into a different size.
    EXPECT_EQ(memory->alloc(memory, static_cast<long>(INT32_MAX) + 1), nullptr);
    EXPECT_EQ(memory->realloc(memory, 200, static_cast<long>(INT32_MAX) + 1, grown), nullptr);
    EXPECT_EQ(memory->alloc(memory, -1), nullptr);

    // The block is freed through memory, so it has to go before memory itself does.
    memory->free(memory, grown);
    FontPortDoneMemory(memory);
    EXPECT_EQ(allocator.InUse(), 0);
}

// Adds an open library and a face at 16 pixels to the loaded font. The base SetUp must run first,
// since the face is opened from its bytes.
class EmboldenTest : public FreeTypePortTest {
protected:
    void SetUp() override
    {
        FreeTypePortTest::SetUp();
        ASSERT_EQ(OpenFace(font, &library, &face), 0);
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 16), 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed, when there may be no face to close.
        if (face != nullptr)
            FT_Done_Face(face);
        FontPortDoneFreeType(&library);
    }
    TFreeTypeLibrary library;
    FT_Face face = nullptr;
};

TEST_F(EmboldenTest, StrengthFollowsTheEmAndTheFactor)
{
    // 2048 units per em at 16 pixels: y scale 0.5, so the em is 1024 in
    // 26.6, and 1638 / 65536 of it is 26 (about 0.4 pixel).
    ASSERT_EQ(face->units_per_EM, 2048);
    EXPECT_EQ(face->size->metrics.y_scale, 32768);
    // 1024 x 1638 / 65536 is about 25.6, and FT_MulFix rounds to the nearest unit.
    EXPECT_EQ(FT_MulFix(FT_MulFix(face->units_per_EM, face->size->metrics.y_scale), 1638), 26);
}

// Emboldens each printable character twice, once with FreeType's own outline call and once with
// FontPortEmbolden, and compares the boxes. The metrics are compared with those of the plain
// glyph.
TEST_F(EmboldenTest, EveryAsciiOutlineGrowsByTwiceTheStrength)
{
    // Twice the strength of 26 worked out in the test above.
    constexpr FT_Pos kGrowth = 52;
    for (FT_ULong c = 0x21; c < 0x7F; ++c) {
        ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_NO_HINTING), 0);
        ASSERT_EQ(face->glyph->format, FT_GLYPH_FORMAT_OUTLINE);
        // Copied by value, because the next FT_Load_Char fills the same slot again.
        const FT_Glyph_Metrics plain = face->glyph->metrics;
        const FT_Vector plainAdvance = face->glyph->advance;
        FT_Outline_EmboldenXY(&face->glyph->outline, kGrowth, kGrowth);
        FT_BBox expected;
        FT_Outline_Get_CBox(&face->glyph->outline, &expected);

        // Loads the glyph afresh so that the second emboldening does not add to the first.
        ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_NO_HINTING), 0);
        ASSERT_EQ(FontPortEmbolden(face->glyph, 1638), 0);
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        EXPECT_EQ(box.xMin, expected.xMin) << c;
        EXPECT_EQ(box.yMin, expected.yMin) << c;
        EXPECT_EQ(box.xMax, expected.xMax) << c;
        EXPECT_EQ(box.yMax, expected.yMax) << c;

        const FT_Glyph_Metrics& m = face->glyph->metrics;
        EXPECT_EQ(face->glyph->advance.x, plainAdvance.x + kGrowth) << c;
        EXPECT_EQ(face->glyph->advance.y, 0) << c;
        EXPECT_EQ(m.horiAdvance, plain.horiAdvance + kGrowth) << c;
        EXPECT_EQ(m.width, plain.width + kGrowth) << c;
        EXPECT_EQ(m.height, plain.height + kGrowth) << c;
        EXPECT_EQ(m.horiBearingY, plain.horiBearingY + kGrowth) << c;
        // Half the growth to the left keeps the wider glyph centred on its vertical origin.
        EXPECT_EQ(m.vertBearingX, plain.vertBearingX - kGrowth / 2) << c;
        EXPECT_EQ(m.vertBearingY, plain.vertBearingY + kGrowth) << c;
        EXPECT_EQ(m.vertAdvance, plain.vertAdvance + kGrowth) << c;
    }
}

TEST_F(EmboldenTest, BitmapSlotsGrowByWholePixels)
{
    // factor -> strength at this size (1024 in 26.6 per em):
    // 2560 -> 40: one pixel wider, no taller; 8192 -> 128: two pixels each.
    struct Case {
        FT_Fixed factor;
        FT_Pos strength;
        int widerPixels;
        int tallerPixels;
    };
    // Width grows by at least one pixel, even at strength 0, while height grows by whole pixels
    // alone: 40 is less than 64 and adds none, 128 adds two.
    const Case cases[] = {{2560, 40, 1, 0}, {8192, 128, 2, 2}, {0, 0, 1, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(FT_Load_Char(face, 'H', FT_LOAD_RENDER), 0);
        FT_GlyphSlot slot = face->glyph;
        ASSERT_EQ(slot->format, FT_GLYPH_FORMAT_BITMAP);
        // Checks the row's own arithmetic first: 1024 x 2560 / 65536 = 40.
        ASSERT_EQ(FT_MulFix(1024, c.factor), c.strength);
        const unsigned width = slot->bitmap.width;
        const unsigned rows = slot->bitmap.rows;
        const int top = slot->bitmap_top;
        const FT_Glyph_Metrics plain = slot->metrics;
        const FT_Pos advance = slot->advance.x;

        ASSERT_EQ(FontPortEmbolden(slot, c.factor), 0);
        EXPECT_EQ(slot->bitmap.width, width + c.widerPixels) << c.factor;
        EXPECT_EQ(slot->bitmap.rows, rows + c.tallerPixels) << c.factor;
        // The top rises by the same number of pixels as the rows grow, so the added height lies
        // above the old top edge.
        EXPECT_EQ(slot->bitmap_top, top + c.tallerPixels) << c.factor;
        // Metrics are in 26.6, where one pixel is 64 units.
        EXPECT_EQ(slot->metrics.width, plain.width + 64 * c.widerPixels) << c.factor;
        EXPECT_EQ(slot->metrics.height, plain.height + 64 * c.tallerPixels) << c.factor;
        EXPECT_EQ(slot->advance.x, advance + 64 * c.widerPixels) << c.factor;
    }
}

TEST_F(EmboldenTest, OtherSlotFormatsAreLeftAlone)
{
    ASSERT_EQ(FT_Load_Char(face, 'H', FT_LOAD_NO_HINTING), 0);
    const FT_Glyph_Metrics plain = face->glyph->metrics;
    // Relabels a loaded outline as a composite, a format that emboldening does not handle. The
    // call must report success and leave the metrics byte for byte as they were.
    face->glyph->format = FT_GLYPH_FORMAT_COMPOSITE;
    EXPECT_EQ(FontPortEmbolden(face->glyph, 1638), 0);
    EXPECT_EQ(std::memcmp(&face->glyph->metrics, &plain, sizeof plain), 0);
    // Puts the real format back before the face is used or closed again.
    face->glyph->format = FT_GLYPH_FORMAT_OUTLINE;
}

} // namespace
