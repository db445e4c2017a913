// The "cbtf" face over hand-built files: strike choice, glyph records,
// the map, scaling, adjustments, synthetic bold, and the open's checks on
// broken files and every prefix of one.
#include "graphics/CbtfFont.h"

#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/GlyphTransformer.h"

#include "base/Allocator.h"
#include "base/LibraryContext.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A growing byte buffer that writes numbers high byte first. Each writer returns the object, so a
// table record reads as one chain of calls, and BuildFixture takes its offsets from Size() as the
// data grows.
class Bytes {
public:
    // Keeps the low 8 bits of the value, which lets U16 and U32 pass whole numbers down without
    // masking them first.
    Bytes& U8(uint32_t v)
    {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // The high byte goes first: U16(0x0108) appends 01 and then 08. U32 splits in the same way
    // into two U16 halves.
    Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Bytes& Append(const Bytes& other)
    {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
    int32_t Size() const { return static_cast<int32_t>(data.size()); }
    std::vector<uint8_t> data;
};

// A glyph record of the fixture: bearings, advance and size.
struct TFixtureGlyph {
    int32_t left;
    // Stored as a positive number here; the loaded metrics carry it negated, so 10 comes back as
    // -10.
    int32_t top;
    int32_t advance;
    int32_t width;
    int32_t height;
};

// Also the step between strikes in the offset table, whose entry for a glyph is strike * kGlyphs +
// index.
constexpr int32_t kGlyphs = 4; // per strike: A, C (first range), U+0100, U+0103
constexpr int32_t kStrikeSizes[3] = {12, 16, 24};

// The defaults describe a file that opens; a test changes just the fields it needs. Counts such as
// glyphsPerStrike and paletteCount go into the file as given while the data behind them stays the
// same, which is how a test makes a count disagree with its data.
struct TFixtureOptions {
    int32_t version = 2;
    int32_t bitsPerPixel = 1;
    // One size byte and ten metrics. A larger value pads each record to that length; a smaller one
    // changes the stated size but not the 11 bytes written.
    int32_t strikeRecordSize = 11;
    int32_t strikeCount = 3;
    int32_t nameRecords = 1;
    int32_t firstRangeCount = 2;
    int32_t secondRangeFirst = 0x100;
    // The end is exclusive, so the default range covers U+0100 to U+0107: eight code points for
    // the eight bits of its single map byte.
    int32_t secondRangeEnd = 0x108;
    int32_t glyphsPerStrike = kGlyphs;
    int32_t paletteCount = 3;
    int32_t paletteBits = 0; // 0: no palette table
    // Gives the A of each strike an adjustment list and adds the table that holds it.
    bool adjustments = false;
    bool omitStyle = false;
};

// Strike i's glyph j: 10 + strike pixels wide, with bearings that tell the
// glyph and strike apart. U+0103 of strike 1 has no glyph (offset 1).
TFixtureGlyph FixtureGlyph(int32_t strike, int32_t j)
{
    // Strike 1 with j 2 gives left 3, top 14, advance 10, width 11 and height 5, the numbers
    // behind the U+0100 row at size 16 in StrikesAndGlyphRecords. Changing a formula here means
    // recomputing the expected tables by hand.
    return TFixtureGlyph{j + 1, kStrikeSizes[strike] - 2, kStrikeSizes[strike] / 2 + j, 10 + strike, 3 + j};
}

// Fills one buffer per table, then writes the header, the directory and the table data. The
// directory comes late because its offsets depend on the final size of each table.
std::vector<uint8_t> BuildFixture(const TFixtureOptions& o)
{
    Bytes name;
    name.U16(o.nameRecords).U16(0).U16(4).U16(8);
    // Each letter becomes a two-byte unit. The cast keeps a signed char from spreading its sign
    // into the high byte.
    for (char c : std::string("Cbtf"))
        name.U16(static_cast<uint8_t>(c));
    Bytes style;
    style.U8(0x40).U8(kCbtfStyleFixedPitch).U8(o.bitsPerPixel).U16(o.glyphsPerStrike);
    Bytes strikes;
    strikes.U16(o.strikeRecordSize).U8(o.strikeCount);
    for (int32_t i = 0; i < o.strikeCount; ++i) {
        // The modulo keeps a strikeCount above 3 inside the array by repeating the sizes.
        const int32_t d = kStrikeSizes[i % 3];
        strikes.U8(d);
        // These are m1 to m10. Size 16 gives 12 13 4 5 2 1 1 0 5 16: m1 and m3 add up to the size,
        // and m2 and m4 are one more than m1 and m3.
        const int32_t m[10] = {d * 3 / 4, d * 3 / 4 + 1, d / 4, d / 4 + 1, 2, 1, 1, 0, d / 3, d};
        for (int32_t v : m)
            strikes.U8(v);
        for (int32_t k = 11; k < o.strikeRecordSize; ++k)
            strikes.U8(0xEE);
    }
    Bytes map;
    map.U8(0).U16(2);
    // A range is its first code point, its exclusive end, its glyph count and one bit per code
    // point, highest bit first. 0xA0 is 1010 0000, so U+0041 and U+0043 have glyphs and U+0042 has
    // none, which agrees with the default count of 2.
    map.U16(0x41).U16(0x44).U16(o.firstRangeCount).U8(0xA0);           // A, C
    // 0x90 is 1001 0000: the first and fourth code points, wherever the options place the range.
    // Their glyph indexes, 2 and 3, follow on from the two glyphs of the first range.
    map.U16(o.secondRangeFirst).U16(o.secondRangeEnd).U16(2).U8(0x90); // U+0100, U+0103
    // Glyph data: each record raw rows, the adjustment data after it.
    Bytes glyphs;
    Bytes offsets;
    Bytes lists;
    // Three strikes of glyphs are written whatever strikeCount says, so changing the count leaves
    // the glyph data and its offsets as they were.
    for (int32_t s = 0; s < 3; ++s) {
        for (int32_t j = 0; j < kGlyphs; ++j) {
            if (s == 1 && j == 3) {
                // An entry is still written, which keeps the offsets of strike 2 in their places.
                // No record here can start at this offset, since the first one starts at 0 and is
                // longer than one byte.
                offsets.U16(kCbtfNoGlyphOffset);
                continue;
            }
            offsets.U16(static_cast<uint32_t>(glyphs.Size()));
            const TFixtureGlyph g = FixtureGlyph(s, j);
            const bool withList = o.adjustments && j == 0;
            // A left byte of 0x80 marks a record that has its own adjustments. The real left
            // bearing and the list offset then follow the bitmap.
            glyphs.U8(withList ? 0x80 : g.left).U8(g.top).U8(g.advance).U8(g.width).U8(g.height).U16(0);
            // Rows are rounded up to whole bytes: 10 pixels take 2 bytes at 1 bit, 5 at 4 bits and
            // 10 at 8 bits.
            const int32_t stride = (o.bitsPerPixel * g.width + 7) / 8;
            // The first byte of row y is 0x80 >> y, a diagonal at 1 bit per pixel that
            // StrikesAndGlyphRecords probes with GetPixel. The tallest glyph has 6 rows, so the
            // bit stays inside the byte. The other bytes alternate between 0x55 and 0, which helps
            // to show a bitmap read from the wrong place.
            for (int32_t y = 0; y < g.height; ++y) {
                for (int32_t x = 0; x < stride; ++x)
                    glyphs.U8(x == 0 ? 0x80 >> y : (y + x) & 1 ? 0x55 : 0);
            }
            // The lists buffer is still empty during this loop, so the offset written is 0 for
            // each strike, and the three A glyphs share the list data filled in below.
            if (withList)
                glyphs.U8(g.left).U16(static_cast<uint32_t>(lists.Size()));
        }
    }
    if (o.adjustments) {
        // Two subtables: C and U+0100-U+0107 by -2, then A by 3.
        lists.U8(2);
        // One range and one single code point: the range as first and exclusive end, then U+0043,
        // then the amount as a signed byte, where 0xFE is -2.
        lists.U8(1).U8(1).U16(0x100).U16(0x108).U16(0x43).U8(0xFE);
        lists.U8(0).U8(1).U16(0x41).U8(3);
    }
    Bytes palette;
    if (o.paletteBits != 0) {
        // The count is stored less one, so that 256 fits into a byte. The three entries below are
        // written whatever the count is, which lets a test state more entries than the file holds.
        palette.U8(o.paletteBits).U8(o.paletteCount - 1);
        palette.U32(0).U32(0x00FF0000).U32(0x000000FF);
    }

    // The list points at the local buffers, so each of them must be complete before the offsets
    // are added up below.
    std::vector<std::pair<int32_t, const Bytes*>> tables = {
        {kCbtfTableName, &name}, {kCbtfTableStrikes, &strikes}, {kCbtfTableOffsets, &offsets},
        {kCbtfTableMap, &map},   {kCbtfTableGlyphs, &glyphs},
    };
    if (!o.omitStyle)
        tables.push_back({kCbtfTableStyle, &style});
    if (o.paletteBits != 0)
        tables.push_back({kCbtfTablePalette, &palette});
    if (o.adjustments)
        tables.push_back({kCbtfTableAdjustments, &lists});
    Bytes ignored;
    ignored.U8(0);
    // An entry with an id of its own, one byte long and last in the file. The face has to open the
    // file with this entry present.
    tables.push_back({9, &ignored});
    constexpr int32_t kHeader = 12;
    Bytes file;
    file.U32(kCbtfMagic).U16(kHeader).U16(o.version).U32(0);
    file.U16(static_cast<uint32_t>(tables.size()));
    // Offsets count from the start of the file: 12 header bytes, 2 for the table count and 6 for
    // each directory entry. The default options give seven tables, so the first one starts at 12 +
    // 2 + 42 = 56.
    int32_t at = kHeader + 2 + 6 * static_cast<int32_t>(tables.size());
    // The directory holds an id and an offset for each table but no length. The data must be
    // appended in this same order, or the offsets would point into other tables.
    for (const auto& t : tables) {
        file.U16(t.first).U32(at);
        at += t.second->Size();
    }
    for (const auto& t : tables)
        file.Append(*t.second);
    return file.data;
}

// An opened file and the bytes its data reads.
struct TOpened {
    // A copy of the caller's bytes, because Open hands out pointers into it and the caller's
    // vector may be a temporary.
    std::vector<uint8_t> bytes;
    std::unique_ptr<TFontData> data;
    TFontFile* file = nullptr;
    // The file goes first, in the destructor body. The members then go in reverse order, data
    // before bytes, so each one is gone before the thing it reads from. After a failed open the
    // file is null and the delete does nothing.
    ~TOpened() { delete file; }
    // Needs a successful Open, since file is null otherwise. The cast is unchecked and holds
    // because Open uses no other driver than TCbtfFontDriver.
    TCbtfFontFace* Face() const { return static_cast<TCbtfFontFace*>(file->Face(0)); }
};

// Opens the bytes (the first `length` of them), in blocks of `block` bytes
// when that is positive.
int32_t Open(const std::vector<uint8_t>& bytes, TOpened* opened, int32_t length = -1, int32_t block = 0)
{
    int32_t status = kStatusSuccess;
    opened->bytes = bytes;
    // A negative length stands for all the bytes. 0 is a real length, the empty file that
    // EveryPrefixAnswersAStatus begins with.
    const int32_t n = length < 0 ? static_cast<int32_t>(bytes.size()) : length;
    // Without a block size the first block is all n bytes, so the append loop below does not run
    // and its step of 0 cannot make it endless.
    const int32_t first = block > 0 ? std::min(block, n) : n;
    auto* memory = TMemoryFontData::Create(&status, opened->bytes.data(), first, false);
    // Owned before the status is looked at, so the early returns free it too.
    opened->data.reset(memory);
    if (status != kStatusSuccess)
        return status;
    // With n 10 and a block of 4, Create gets 4 bytes and the appends get 4 and then 2.
    for (int32_t at = first; at < n && status == kStatusSuccess; at += block)
        status = memory->Append(opened->bytes.data() + at, std::min(block, n - at));
    if (status != kStatusSuccess)
        return status;
    TFontStream stream(&status, opened->data.get());
    if (status != kStatusSuccess)
        return status;
    TCbtfFontDriver driver;
    opened->file = driver.OpenFont(&status, stream);
    // The driver must answer with either a file or an error, not both and not neither. Checking it
    // here covers each test that gets as far as the driver.
    EXPECT_EQ(opened->file == nullptr, status != kStatusSuccess);
    return status;
}

class CbtfFontTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_EQ(engine.Init(), 0); }

    // Asks with the face's own family and style, so that size and effect are all that varies. It
    // picks the strike and scale that later GetGlyph and Adjustment calls on this face work with,
    // so a test must call it again before it looks at another size.
    int32_t Prepare(TCbtfFontFace* face, int32_t size, uint32_t effect = 0)
    {
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        spec.effectWord = effect;
        return face->PrepareFor(&engine, spec, engine.NewRequestId());
    }

    TFontManager manager;
    // Declared after the manager because it is built with the manager's address, which also means
    // it is destroyed first.
    TFaceEngine engine{&manager};
};

TEST_F(CbtfFontTest, OpensTheFaceKeyAndMap)
{
    TOpened f;
    ASSERT_EQ(Open(BuildFixture({}), &f), 0);
    TCbtfFontFace* face = f.Face();
    EXPECT_EQ(std::u16string(face->key.family.Data(), face->key.family.Length()), u"Cbtf");
    EXPECT_EQ(face->key.styleWord, 0x40u | kFontStyleFixedPitch | kFontStyleSff4);
    EXPECT_EQ(face->flags & kFaceFlagScalable, 0u);
    EXPECT_EQ(face->flags & kFaceFlagKerning, 0u);
    EXPECT_EQ(face->firstCodePoint, 0x41);
    // The exclusive end of the second range, 0x108, less one.
    EXPECT_EQ(face->lastCodePoint, 0x107);
    // U+0103 is index 3: two glyphs in the first range, then one set bit before its own in the
    // second. The low 16 bits of -0xFFBF, 0x10041 and 0x10100 are 0x41, 0x41 and 0x100, so a
    // lookup that cut code points to 16 bits would find glyphs for them.
    struct {
        int32_t c;
        int32_t index;
    } const cases[] = {{0x41, 0},   {0x42, -1},    {0x43, 1},     {0x44, -1},    {0x100, 2},
                       {0x101, -1}, {0x103, 3},    {0x108, -1},   {0xFF, -1},    {0x1FF, -1},
                       {-1, -1},    {-0xFFBF, -1}, {0x10041, -1}, {0x10100, -1}, {0x7FFFFFFF, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(face->GlyphIndex(c.c), c.index) << std::hex << c.c;
}

// Ranges that overlap are searched in order: the first range holding a code
// point answers for it, a clear bit there included.
TEST_F(CbtfFontTest, OverlappingRangesTakeTheFirstMatch)
{
    TFixtureOptions o;
    o.secondRangeFirst = 0x42; // U+0042 and U+0045
    o.secondRangeEnd = 0x4A;
    TOpened f;
    ASSERT_EQ(Open(BuildFixture(o), &f), 0);
    // U+0042 is set in the second range, but the first range holds it with a clear bit, hence -1.
    // U+0044 lies past the first range's exclusive end and is clear in the second. U+0045 is the
    // second range's other set bit, so its index is 2 + 1.
    struct {
        int32_t c;
        int32_t index;
    } const cases[] = {{0x41, 0}, {0x42, -1}, {0x43, 1}, {0x44, -1}, {0x45, 3}, {0x49, -1}, {0x4A, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(f.Face()->GlyphIndex(c.c), c.index) << std::hex << c.c;
}

// A file read in small blocks, whose records and bitmaps straddle them,
// gives the glyphs a file in one block gives.
TEST_F(CbtfFontTest, SmallBlocksReadTheSameGlyphs)
{
    TFixtureOptions o;
    o.adjustments = true;
    const std::vector<uint8_t> bytes = BuildFixture(o);
    TOpened whole;
    ASSERT_EQ(Open(bytes, &whole), 0);
    // A block of 1 splits each multi-byte value, and the 7 bytes that start a glyph record do not
    // fit into a block of 1, 3 or 5.
    for (int32_t block : {1, 3, 5, 16}) {
        TOpened blocks;
        ASSERT_EQ(Open(bytes, &blocks, -1, block), 0) << block;
        for (int32_t size : {12, 16, 24}) {
            // Both faces are prepared for the same size before anything is compared, since glyphs
            // and adjustments come from the prepared strike.
            ASSERT_EQ(Prepare(whole.Face(), size), 0);
            ASSERT_EQ(Prepare(blocks.Face(), size), 0);
            for (int32_t c : {0x41, 0x42, 0x43, 0x100, 0x103}) {
                SCOPED_TRACE(testing::Message() << block << " " << size << " U+" << std::hex << c);
                int32_t wholeStatus = kStatusSuccess;
                int32_t blockStatus = kStatusSuccess;
                std::unique_ptr<TGlyphEntry> a(whole.Face()->GetGlyph(&wholeStatus, &engine, c, 0, 0, nullptr));
                std::unique_ptr<TGlyphEntry> b(blocks.Face()->GetGlyph(&blockStatus, &engine, c, 0, 0, nullptr));
                ASSERT_EQ(wholeStatus, blockStatus);
                // Both faces fail alike for U+0042, whose map bit is clear, and for U+0103 at size
                // 16, whose offset says there is no glyph.
                if (a == nullptr) {
                    EXPECT_EQ(b, nullptr);
                    continue;
                }
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(a->metrics.left, b->metrics.left);
                EXPECT_EQ(a->metrics.top, b->metrics.top);
                EXPECT_EQ(a->metrics.advance, b->metrics.advance);
                const TBitmap* x = a->Bitmap();
                const TBitmap* y = b->Bitmap();
                // Asserted before the pixels are compared, because std::equal walks the length of
                // x and would otherwise run past a shorter y.
                ASSERT_EQ(x->stride * x->height, y->stride * y->height);
                EXPECT_TRUE(std::equal(x->pixels, x->pixels + x->stride * x->height, y->pixels));
                int32_t adjusting = kStatusSuccess;
                EXPECT_EQ(whole.Face()->Adjustment(&adjusting, c, 0x43),
                          blocks.Face()->Adjustment(&adjusting, c, 0x43));
                EXPECT_EQ(adjusting, 0);
            }
        }
    }
}

// Requests, strikes and glyphs in the face's own words: the strike a size
// snaps to and the record read for a code point there.
TEST_F(CbtfFontTest, StrikesAndGlyphRecords)
{
    // 14 is 2 away from both 12 and 16, while 15 is 1 away from 16. Sizes 1 and 200 lie outside
    // the strikes and take the nearest end. The outline request asks for exactly 24, so its
    // metrics are the stored ones, unscaled.
    struct {
        int32_t size;
        uint32_t effect;
        int32_t c;
        int32_t status;
        int32_t strike;
        // The stored top comes out negated and the stored advance in fixed point: the A of strike
        // 0, stored with 10 and 6, gives -10 and 6 * kFixedOne.
        TGlyphMetrics metrics;
        int32_t stride;
    } const cases[] = {
        {14, 0, 0x41, 0, 0, {1, -10, 6 * kFixedOne, 10, 3}, 2},   // 14 -> 12, the first of two equally close
        {15, 0, 0x41, 0, 1, {1, -14, 8 * kFixedOne, 11, 3}, 2},   // 15 -> 16
        {30, 0, 0x41, 0, 2, {1, -22, 12 * kFixedOne, 12, 3}, 2},  // 30 -> 24
        {12, 0, 0x43, 0, 0, {2, -10, 7 * kFixedOne, 10, 4}, 2},   // 10 pixels of 1 bit: 2 bytes a row
        {12, 0, 0x100, 0, 0, {3, -10, 8 * kFixedOne, 10, 5}, 2},  // second range after the first's glyphs
        {16, 0, 0x100, 0, 1, {3, -14, 10 * kFixedOne, 11, 5}, 2}, // second strike's offsets
        {16, 0, 0x103, kStatusNotFound, 1, {}, 0},                // offset 1: no glyph
        {12, 0, 0x42, kStatusNotFound, 0, {}, 0},                 // clear bit
        {24, kFontEffectOutlines, 0x41, 0, 2, {1, -22, 12 * kFixedOne, 12, 3}, 2},
        {24, 0, 0x103, 0, 2, {4, -22, 15 * kFixedOne, 12, 6}, 2},
        {1, 0, 0x41, 0, 0, {1, -10, 6 * kFixedOne, 10, 3}, 2},
        {200, 0, 0x41, 0, 2, {1, -22, 12 * kFixedOne, 12, 3}, 2},
    };
    TOpened f;
    ASSERT_EQ(Open(BuildFixture({}), &f), 0);
    TCbtfFontFace* face = f.Face();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " U+" << std::hex << c.c);
        ASSERT_EQ(Prepare(face, c.size, c.effect), 0);
        EXPECT_EQ(face->StrikeIndex(), c.strike);
        EXPECT_EQ(face->metrics.height, kStrikeSizes[c.strike]);
        int32_t status = kStatusSuccess;
        std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, c.c, 0, 0, nullptr));
        EXPECT_EQ(status, c.status);
        // A lookup that fails must return null as well as its status, and there is nothing further
        // to compare.
        if (c.status != kStatusSuccess) {
            EXPECT_EQ(glyph, nullptr);
            continue;
        }
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->key.code, c.c);
        const TGlyphMetrics& m = glyph->metrics;
        EXPECT_EQ(m.left, c.metrics.left);
        EXPECT_EQ(m.top, c.metrics.top);
        EXPECT_EQ(m.advance, c.metrics.advance);
        EXPECT_EQ(m.width, c.metrics.width);
        EXPECT_EQ(m.height, c.metrics.height);
        TBitmap* image = glyph->Bitmap();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->format, kFormatMono);
        EXPECT_EQ(image->stride, c.stride);
        // The fixture's diagonal: pixel 0 is set in row 0 and pixel 1 in row 1. Pixel 1 of row 0
        // must be clear, which tells the two rows apart.
        EXPECT_EQ(GetPixel(image, 0, 0), 1u);
        EXPECT_EQ(GetPixel(image, 1, 1), 1u);
        EXPECT_EQ(GetPixel(image, 1, 0), 0u);
    }
}

// The snap takes the nearest strike; the size metrics the strike whose
// size + m7 is nearest (15 lies between 13 and 17: the first).
TEST_F(CbtfFontTest, SnapsAndSizesToStrikes)
{
    TOpened f;
    ASSERT_EQ(Open(BuildFixture({}), &f), 0);
    TCbtfFontFace* face = f.Face();
    // m7 is 1 in each strike, so the sums compared are 13, 17 and 25. Size 15 snaps to 16, one
    // pixel away, and still gets an em of 12, because 13 and 17 are both 2 away. The extra value
    // is that strike's m7.
    struct {
        int32_t size;
        int32_t snapped;
        int32_t em;
        int32_t extra;
    } const cases[] = {{14, 12, 12, 1}, {15, 16, 12, 1}, {30, 24, 24, 1}, {13, 12, 12, 1}, {17, 16, 16, 1}};
    for (const auto& c : cases) {
        TFontSpec requested;
        requested.size = c.size;
        TFontSpec snapped;
        face->SnapRequest(requested, &snapped);
        EXPECT_EQ(snapped.size, c.snapped) << c.size;
        int32_t em = 0;
        int32_t extra = 0;
        face->SizeMetrics(c.size, &em, &extra);
        EXPECT_EQ(em, c.em) << c.size;
        EXPECT_EQ(extra, c.extra) << c.size;
    }
}

// The 12-pixel strike (m1..m10 = 9 10 3 4 2 1 1 0 4 12) at other sizes,
// computed by hand: m1, m2, m4 rounded up, m3 = s - m1, m5 and m8 to
// nearest, m6 at least 1, m9 and m10 by s / 12.
TEST_F(CbtfFontTest, ScaledStrikeMetrics)
{
    // At 13 from the 12-pixel strike, m1 is 9.75 and becomes 10, m4 is 4.33 and becomes 5, and m3
    // is 13 - 10 = 3. Size 20 is 4 away from both 16 and 24 and takes the smaller, so its row
    // scales the 16-pixel metrics: m2 is 13 * 20 / 16 = 16.25 and becomes 17.
    struct {
        int32_t size;
        int32_t strike;
        TFontMetrics m;
        // Width and height round up: 3 rows at 13/12 are 3.25 and become 4. The left bearing goes
        // to the nearest pixel, so 1.08 stays 1.
        TGlyphMetrics a; // of 'A': bearings 1, 10, advance 6, 10 x 3
    } const cases[] = {
        {13, 0, {13, 10, 11, 3, 5, 2, 1, 1, 0, 4, 13, 4}, {1, -11, 7 * kFixedOne, 11, 4}},
        {24, 2, {24, 18, 19, 6, 7, 2, 1, 1, 0, 8, 24, 8}, {1, -22, 12 * kFixedOne, 12, 3}},
        {20, 1, {20, 15, 17, 5, 7, 3, 1, 1, 0, 6, 20, 6}, {1, -18, 10 * kFixedOne, 14, 4}},
        {40, 2, {40, 30, 32, 10, 12, 3, 2, 2, 0, 13, 40, 13}, {2, -37, 20 * kFixedOne, 20, 5}},
    };
    TOpened f;
    ASSERT_EQ(Open(BuildFixture({}), &f), 0);
    TCbtfFontFace* face = f.Face();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The outlines effect is what makes the face scale a strike. Without it, size 15 in
        // StrikesAndGlyphRecords gets the 16-pixel strike's own metrics.
        ASSERT_EQ(Prepare(face, c.size, kFontEffectOutlines), 0);
        EXPECT_EQ(face->StrikeIndex(), c.strike);
        const TFontMetrics& m = face->metrics;
        // Both arrays list the fields in the same order, so the word number in a failure message
        // tells which field differs.
        const int32_t got[12] = {m.height,
                                 m.ascent,
                                 m.maxAscent,
                                 m.descent,
                                 m.maxDescent,
                                 m.underlinePosition,
                                 m.underlineThickness,
                                 m.lineGap,
                                 m.extentBelow,
                                 m.spaceAdvance,
                                 m.maxAdvance,
                                 m.averageAdvance};
        const TFontMetrics& e = c.m;
        const int32_t want[12] = {e.height,
                                  e.ascent,
                                  e.maxAscent,
                                  e.descent,
                                  e.maxDescent,
                                  e.underlinePosition,
                                  e.underlineThickness,
                                  e.lineGap,
                                  e.extentBelow,
                                  e.spaceAdvance,
                                  e.maxAdvance,
                                  e.averageAdvance};
        for (int32_t i = 0; i < 12; ++i)
            EXPECT_EQ(got[i], want[i]) << "word " << i;
        int32_t status = kStatusSuccess;
        std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, 0x41, 0, 0, nullptr));
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->metrics.left, c.a.left);
        EXPECT_EQ(glyph->metrics.top, c.a.top);
        EXPECT_EQ(glyph->metrics.advance, c.a.advance);
        EXPECT_EQ(glyph->metrics.width, c.a.width);
        EXPECT_EQ(glyph->metrics.height, c.a.height);
    }
}

TEST_F(CbtfFontTest, AdjustmentLists)
{
    TFixtureOptions o;
    o.adjustments = true;
    TOpened f;
    ASSERT_EQ(Open(BuildFixture(o), &f), 0);
    TCbtfFontFace* face = f.Face();
    EXPECT_NE(face->flags & kFaceFlagKerning, 0u);
    // U+0108 is the exclusive end of the range and gets 0, and so does a pair that starts with C,
    // which has no list. At 18 the 16-pixel strike is scaled: -2 * 18 / 16 is -2.25, and the
    // fraction is kept, whereas a scaled advance is rounded to a whole pixel.
    struct {
        int32_t size;
        uint32_t effect;
        int32_t left;
        int32_t right;
        TFixed amount;
    } const cases[] = {
        {12, 0, 0x41, 0x43, -2 * kFixedOne},
        {12, 0, 0x41, 0x100, -2 * kFixedOne},
        {12, 0, 0x41, 0x107, -2 * kFixedOne},
        {12, 0, 0x41, 0x108, 0},
        {12, 0, 0x41, 0x41, 3 * kFixedOne},
        {12, 0, 0x43, 0x41, 0},
        {24, kFontEffectOutlines, 0x41, 0x41, 3 * kFixedOne},
        {18, kFontEffectOutlines, 0x41, 0x43, -2 * kFixedOne * 18 / 16},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Prepare(face, c.size, c.effect), 0);
        int32_t status = kStatusSuccess;
        EXPECT_EQ(face->Adjustment(&status, c.left, c.right), c.amount) << c.size << " " << c.right;
        EXPECT_EQ(status, 0);
        std::unique_ptr<TGlyphEntry> glyph(face->GetGlyph(&status, &engine, c.left, 0, 0, nullptr));
        ASSERT_NE(glyph, nullptr);
        // The 1 for A is read from behind its bitmap, since its first byte holds the 0x80 mark. C
        // has no list and carries its 2 in the first byte.
        EXPECT_EQ(glyph->metrics.left, c.left == 0x41 ? 1 : 2);
        EXPECT_EQ((glyph->glyphFlags & kGlyphOwnAdjustments) != 0, c.left == 0x41);
    }
}

TEST_F(CbtfFontTest, BoldWidensOneBitGlyphsOnly)
{
    // At 1 bit the face widens A from 10 to 11 pixels and its advance from 6 to 7, and reports the
    // bold bits in applied. At 8 and 4 bits the stored size comes back with applied 0, which tells
    // the caller that the bold is still to be done.
    struct {
        int32_t bitsPerPixel;
        int32_t format;
        int32_t width;
        TFixed advance;
        uint32_t applied;
    } const cases[] = {
        {1, kFormatMono, 11, 7 * kFixedOne, 0xC0}, // widened here, counted as applied
        {8, kFormatGray8, 10, 6 * kFixedOne, 0},   // left to the glyph transformer
        {4, kFormatFourBit, 10, 6 * kFixedOne, 0},
    };
    for (const auto& c : cases) {
        TFixtureOptions o;
        o.bitsPerPixel = c.bitsPerPixel;
        TOpened f;
        ASSERT_EQ(Open(BuildFixture(o), &f), 0);
        ASSERT_EQ(Prepare(f.Face(), 12, 0xC0), 0);
        int32_t status = kStatusSuccess;
        uint32_t applied = 0;
        std::unique_ptr<TGlyphEntry> glyph(f.Face()->GetGlyph(&status, &engine, 0x41, 0, 0, &applied));
        ASSERT_NE(glyph, nullptr) << c.bitsPerPixel;
        EXPECT_EQ(glyph->Bitmap()->format, c.format);
        EXPECT_EQ(glyph->Bitmap()->width, c.width);
        EXPECT_EQ(glyph->metrics.width, c.width);
        EXPECT_EQ(glyph->metrics.advance, c.advance);
        EXPECT_EQ(applied, c.applied);
    }
}

// Through the glyph transformer with what the face left missing: the 8-bit
// glyph gets the transformer's bold, the widened 1-bit glyph nothing more.
TEST_F(CbtfFontTest, BoldIsAppliedOnce)
{
    struct {
        int32_t bitsPerPixel;
        bool transformerWidens;
    } const cases[] = {{1, false}, {8, true}};
    int32_t status = kStatusSuccess;
    std::unique_ptr<TGlyphTransformer> transformer(CreateGlyphTransformer(&status));
    ASSERT_NE(transformer, nullptr);
    for (const auto& c : cases) {
        TFixtureOptions o;
        o.bitsPerPixel = c.bitsPerPixel;
        TOpened f;
        ASSERT_EQ(Open(BuildFixture(o), &f), 0);
        constexpr uint32_t kBold = 0xC0;
        ASSERT_EQ(Prepare(f.Face(), 12, kBold), 0);
        uint32_t applied = 0;
        std::unique_ptr<TGlyphEntry> glyph(f.Face()->GetGlyph(&status, &engine, 0x41, 0, 0, &applied));
        ASSERT_NE(glyph, nullptr);
        // Taken before TransformGlyph, which changes the entry in place.
        const int32_t width = glyph->Bitmap()->width;
        const TFixed advance = glyph->metrics.advance;
        uint32_t added = 0;
        // Asks for the bold less what the face reported. With applied 0xC0 nothing is left to ask
        // for; with applied 0 the bold bits inside kEffectAppliedMask remain.
        EXPECT_EQ(TransformGlyph(transformer.get(), &engine, 12 * kFixedOne, glyph.get(),
                                 kBold & ~applied & kEffectAppliedMask, &added),
                  0);
        SCOPED_TRACE(c.bitsPerPixel);
        if (c.transformerWidens) {
            EXPECT_GT(glyph->Bitmap()->width, width);
            EXPECT_GT(glyph->metrics.advance, advance);
        } else {
            EXPECT_EQ(glyph->Bitmap()->width, width);
            EXPECT_EQ(glyph->metrics.advance, advance);
            EXPECT_EQ(width, 11);
        }
    }
}

// Counts the allocations made while it is the context's allocator.
class CountingAllocator final : public TMallocAllocator {
public:
    // Installs itself and remembers the allocator it replaces, which the destructor puts back.
    // Instances must therefore end in the reverse order of their creation, and memory taken
    // through one must be freed before it ends.
    CountingAllocator() : TMallocAllocator(0x7FFFFFFF) { previous = SetContextAllocator(this); }
    ~CountingAllocator() override { SetContextAllocator(previous); }
    void* Alloc(int32_t size) override
    {
        ++allocations;
        return TMallocAllocator::Alloc(size);
    }
    // Counts calls to Alloc and does not go down on a free, so it is read together with InUse().
    int32_t allocations = 0;

private:
    TAllocator* previous = nullptr;
};

// The entry, its image record and its pixels share one allocation, which
// deleting the entry gives back; a palette is the image's own.
TEST_F(CbtfFontTest, AGlyphLoadTakesOneAllocation)
{
    struct {
        int32_t bitsPerPixel;
        int32_t paletteBits;
        int32_t allocations;
    } const cases[] = {{1, 0, 1}, {4, 0, 1}, {8, 0, 1}, {8, 32, 2}};
    for (const auto& c : cases) {
        TFixtureOptions o;
        o.bitsPerPixel = c.bitsPerPixel;
        o.paletteBits = c.paletteBits;
        TOpened f;
        ASSERT_EQ(Open(BuildFixture(o), &f), 0);
        ASSERT_EQ(Prepare(f.Face(), 12), 0);
        SCOPED_TRACE(c.bitsPerPixel);
        // Installed after Open and Prepare, so their allocations are not counted. Being declared
        // after f, it is also gone before f frees memory that came from the earlier allocator.
        CountingAllocator allocator;
        int32_t status = kStatusSuccess;
        // A raw pointer, because the glyph has to be deleted before InUse is read, while the
        // allocator is still installed.
        TGlyphEntry* glyph = f.Face()->GetGlyph(&status, &engine, 0x41, 0, 0, nullptr);
        ASSERT_NE(glyph, nullptr);
        ASSERT_NE(glyph->Bitmap(), nullptr);
        EXPECT_EQ(allocator.allocations, c.allocations);
        delete glyph;
        EXPECT_EQ(allocator.InUse(), 0);
    }
}

TEST_F(CbtfFontTest, PaletteGlyphs)
{
    TFixtureOptions o;
    o.bitsPerPixel = 8;
    o.paletteBits = 32;
    TOpened f;
    ASSERT_EQ(Open(BuildFixture(o), &f), 0);
    ASSERT_EQ(Prepare(f.Face(), 12), 0);
    int32_t status = kStatusSuccess;
    std::unique_ptr<TGlyphEntry> glyph(f.Face()->GetGlyph(&status, &engine, 0x41, 0, 0, nullptr));
    ASSERT_NE(glyph, nullptr);
    TBitmap* image = glyph->Bitmap();
    // The palette table is what turns 8-bit glyphs into this format; without one,
    // BoldWidensOneBitGlyphsOnly gets kFormatGray8.
    EXPECT_EQ(image->format, kFormatPalette8);
    ASSERT_NE(image->palette, nullptr);
    // The file stores 2, the count less one.
    EXPECT_EQ(image->palette->count, 3);
    EXPECT_EQ(image->palette->entries[1], 0x00FF0000u);
    EXPECT_EQ(image->palette->entries[2], 0x000000FFu);
}

TEST_F(CbtfFontTest, BrokenFilesAnswerAStatus)
{
    // Not const, because the options are filled in by index below. Rows and indexes must stay in
    // step when a case is added or moved.
    struct {
        const char* what;
        TFixtureOptions options;
        int32_t status;
    } cases[] = {
        {"version 3", {}, kStatusNotThisFormat},
        {"no style table", {}, kStatusFontTableMissing},
        {"no name record", {}, kStatusFontTableMissing},
        {"no strike", {}, kStatusFontTableMissing},
        {"record size 10", {}, kStatusFontTableMissing},
        {"count differs from the set bits", {}, kStatusFontTableMissing},
        {"palette of 16-bit entries", {}, kStatusUnsupported},
        {"24 bits per pixel", {}, kStatusUnsupported},
        {"a range ending before its first", {}, kStatusFontTableMissing},
        {"counts past the glyphs per strike", {}, kStatusFontTableMissing},
        {"a palette past the data", {}, kStatusFontTableMissing},
    };
    cases[0].options.version = 3;
    cases[1].options.omitStyle = true;
    cases[2].options.nameRecords = 0;
    cases[3].options.strikeCount = 0;
    // One byte too few for the size and its ten metrics.
    cases[4].options.strikeRecordSize = 10;
    // The first range then states three glyphs while its bits, 1010 0000, set two.
    cases[5].options.firstRangeCount = 3;
    cases[6].options.bitsPerPixel = 8;
    cases[6].options.paletteBits = 16;
    cases[7].options.bitsPerPixel = 24;
    cases[8].options.secondRangeEnd = 0xFF;
    // The two ranges state 2 + 2 glyphs, one more than this.
    cases[9].options.glyphsPerStrike = 3;
    cases[10].options.bitsPerPixel = 8;
    cases[10].options.paletteBits = 32;
    // 256 entries of 4 bytes need 1024 bytes, while the fixture writes 12 and a single byte
    // follows them in the file.
    cases[10].options.paletteCount = 256;
    for (const auto& c : cases) {
        TOpened f;
        EXPECT_EQ(Open(BuildFixture(c.options), &f), c.status) << c.what;
    }
    std::vector<uint8_t> magic = BuildFixture({});
    magic[0] = 'x';
    TOpened f;
    EXPECT_EQ(Open(magic, &f), kStatusNotThisFormat);
}

// Every prefix of the fixture opens or fails cleanly, and every glyph of a
// prefix that opens loads or fails with a status.
TEST_F(CbtfFontTest, EveryPrefixAnswersAStatus)
{
    TFixtureOptions o;
    o.adjustments = true;
    const std::vector<uint8_t> bytes = BuildFixture(o);
    // Runs from the empty file up to and including the full length.
    for (int32_t n = 0; n <= static_cast<int32_t>(bytes.size()); ++n) {
        TOpened f;
        const int32_t status = Open(bytes, &f, n);
        if (status != kStatusSuccess) {
            EXPECT_TRUE(status == kStatusNotThisFormat || status == kStatusFontTableMissing ||
                        status == kStatusSeekOutOfRange)
                << n << ": " << status;
            continue;
        }
        for (int32_t size : {12, 16, 24}) {
            if (Prepare(f.Face(), size) != kStatusSuccess)
                continue;
            for (int32_t c : {0x41, 0x42, 0x43, 0x100, 0x103}) {
                int32_t glyphStatus = kStatusSuccess;
                std::unique_ptr<TGlyphEntry> glyph(f.Face()->GetGlyph(&glyphStatus, &engine, c, 0, 0, nullptr));
                EXPECT_EQ(glyph == nullptr, glyphStatus != kStatusSuccess);
                // Not found is the right answer even in the whole file for U+0042 and for U+0103
                // at size 16. A seek out of range is accepted for a glyph whose data lies past the
                // cut.
                EXPECT_TRUE(glyphStatus == 0 || glyphStatus == kStatusNotFound || glyphStatus == kStatusSeekOutOfRange)
                    << n << ": " << glyphStatus;
                // Neither the amount nor the status is checked; the call just has to return,
                // wherever the file was cut.
                f.Face()->Adjustment(&glyphStatus, c, 0x41);
            }
        }
    }
    TOpened whole;
    // The loop would accept a failing status at the full length too, so this is the check that the
    // complete file opens.
    EXPECT_EQ(Open(bytes, &whole), 0);
}

// Refuses each font with kStatusNotThisFormat. Two of these fill the other driver places in the
// test below, so that a font that opens there must have been opened by the cbtf driver.
class TRefusingDriver final : public TFontDriver {
public:
    TFontFile* OpenFont(int32_t* status, TFontStream&) override
    {
        *status = kStatusNotThisFormat;
        return nullptr;
    }
};

TEST_F(CbtfFontTest, RegisteredAsTheCbtfDriver)
{
    TFontManager fonts;
    ASSERT_EQ(AddFontDrivers(&fonts, new TRefusingDriver(), new TRefusingDriver(), new TCbtfFontDriver()), 0);
    const std::vector<uint8_t> bytes = BuildFixture({});
    TFontSource source;
    source.kind = kFontSourceMemory;
    source.bytes = bytes.data();
    source.length = static_cast<int32_t>(bytes.size());
    TFontFile* file = nullptr;
    ASSERT_EQ(fonts.AddFont(source, &file, nullptr, false, 0, 0, 0), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->FaceCount(), 1);
}

} // namespace
