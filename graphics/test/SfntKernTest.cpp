// Kerning of sfnt faces: the face's own reading of 'kern' (faces read
// through their stream) and FreeType's (faces in one memory block) both
// give FreeType's kerning in 16.16, and exactly the left glyphs of pairs
// carry the kerning flags.
#include "SfntKern.h"

#include "SfntTestSupport.h"

#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <array>
#include <random>
#include <set>

namespace {

using sfnttest::DejaVu;
using sfnttest::SfntFaceTest;

// The pairs of the horizontal format 0 subtables of a 'kern' table.
std::vector<std::pair<uint32_t, uint32_t>> KernPairs(FT_Face face)
{
    FT_ULong length = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // With a null buffer and a zero length FreeType only stores the table's size in length; a face
    // without 'kern' gives an empty list.
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0)
        return pairs;
    std::vector<FT_Byte> table(length);
    EXPECT_EQ(FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length), 0);
    // Big-endian read that gives 0 past the table's end, so a false count or length cannot index
    // outside the vector.
    auto u16 = [&](size_t at) { return at + 2 <= table.size() ? uint32_t{table[at]} << 8 | table[at + 1] : 0u; };
    // The first subtable follows the four bytes of table version and subtable count.
    size_t at = 4;
    for (uint32_t n = 0; n < u16(2); ++n) {
        const uint32_t size = u16(at + 2);
        const uint32_t coverage = u16(at + 4);
        // The high byte of the coverage is the format, bit 0 means horizontal and bit 1 minimum
        // values: 0x0001 and 0x0005 pass, 0x0000, 0x0003 and 0x0201 do not.
        if ((coverage >> 8) == 0 && (coverage & 3) == 1) {
            // Pairs of six bytes start after the 14-byte subtable header, so pair 1 has its left
            // glyph at offset 20 and its right one at 22. The value at 24 is not needed here.
            for (uint32_t i = 0; i < u16(at + 6); ++i)
                pairs.push_back({u16(at + 14 + 6 * i), u16(at + 16 + 6 * i)});
        }
        at += size;
    }
    return pairs;
}

// Holds two faces of the same font that differ only in how 'kern' is read, so one pair list serves
// both. A test has to call OpenBoth before it touches the members.
class SfntKernTest : public SfntFaceTest {
public:
    // Both faces of DejaVu Sans: paged (own 'kern') and one memory block.
    void OpenBoth()
    {
        bytes = sfnttest::ReadFile(DejaVu("DejaVuSans.ttf"));
        ASSERT_FALSE(bytes.empty());
        TFontFile* paged = nullptr;
        TFontFile* memory = nullptr;
        ASSERT_EQ(AddPath(DejaVu("DejaVuSans.ttf"), &paged), 0);
        ASSERT_EQ(AddMemory(bytes, &memory), 0);
        faces[0] = Sfnt(paged);
        faces[1] = Sfnt(memory);
        // These two checks pin which reader stands behind which index; if both faces took the same
        // path, the tests would compare less than they claim.
        ASSERT_TRUE(faces[0]->UsesOwnKerning());
        ASSERT_FALSE(faces[1]->UsesOwnKerning());
        pairs = KernPairs(faces[0]->FreeTypeFace());
        // KernPairs returns an empty list on failure, which would let the loops over the pairs
        // pass without testing anything.
        ASSERT_GT(pairs.size(), 1000u);
    }

    std::vector<char> bytes;
    // Index 0 is the paged face and index 1 the one in memory; both are null until OpenBoth has
    // run.
    TSfntFontFace* faces[2] = {nullptr, nullptr};
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

TEST_F(SfntKernTest, EveryPairAndRandomPairsGiveFreeTypesKerning)
{
    OpenBoth();
    std::vector<std::pair<uint32_t, uint32_t>> cases = pairs;
    // The fixed seed gives the same pairs on every run, so a failure can be repeated.
    std::mt19937 random(20261227);
    const auto glyphs = static_cast<uint32_t>(faces[0]->FreeTypeFace()->num_glyphs);
    // Glyph 0 is left out because glyph indexes are passed negated below, and 0 has no negative
    // form to tell it from character 0.
    for (int i = 0; i < 10000; ++i)
        cases.push_back({1 + random() % (glyphs - 1), 1 + random() % (glyphs - 1)});
    for (TSfntFontFace* face : faces) {
        ASSERT_NE(face->flags & kFaceFlagKerning, 0u);
        for (int32_t size : {12, 16, 32}) {
            ASSERT_EQ(Prepare(face, Spec(face, size)), 0);
            FT_Face ft = face->FreeTypeFace();
            int32_t kerned = 0;
            for (const auto& pair : cases) {
                FT_Vector kern{};
                ASSERT_EQ(FT_Get_Kerning(ft, pair.first, pair.second, FT_KERNING_DEFAULT, &kern), 0);
                const int32_t ours =
                    face->Kerning(-static_cast<int32_t>(pair.first), -static_cast<int32_t>(pair.second));
                // FreeType's default mode gives grid-fitted 26.6 pixels, and ten more fraction
                // bits make 16.16: one pixel closer is -64 there and -65536 here.
                ASSERT_EQ(ours, kern.x * 1024) << pair.first << " " << pair.second << " " << size << "px "
                                               << (face->UsesOwnKerning() ? "paged" : "memory");
                kerned += ours != 0;
            }
            // Random pairs and small sizes give many zeros; this count shows that real kerning was
            // compared too.
            EXPECT_GT(kerned, 300) << size;
        }
    }
}

// The sub-pixel mode renders three times as wide; its kerning is too.
TEST_F(SfntKernTest, SubpixelModeTriplesTheKerning)
{
    OpenBoth();
    for (TSfntFontFace* face : faces) {
        TFontSpec spec = Spec(face, 16);
        ASSERT_EQ(Prepare(face, spec), 0);
        const int32_t plain = face->Kerning('A', 'V');
        // A zero would still be zero when tripled, so the pair must kern for the last check to
        // mean something.
        ASSERT_LT(plain, 0);
        spec.renderMode = 3;
        ASSERT_EQ(Prepare(face, spec), 0);
        EXPECT_EQ(face->Kerning('A', 'V'), 3 * plain);
    }
}

TEST_F(SfntKernTest, KerningFlagsAreOnLeftGlyphsOnly)
{
    OpenBoth();
    // A set, because a glyph that starts many pairs must count once in the final total.
    std::set<uint32_t> lefts;
    for (const auto& pair : pairs)
        lefts.insert(pair.first);
    for (TSfntFontFace* face : faces) {
        ASSERT_EQ(Prepare(face, Spec(face, 12)), 0);
        const auto glyphs = static_cast<uint32_t>(face->FreeTypeFace()->num_glyphs);
        int32_t flagged = 0;
        for (uint32_t g = 1; g < glyphs; ++g) {
            int32_t status = kStatusSuccess;
            uint32_t applied = 0;
            TGlyphEntry* glyph = face->GetGlyph(&status, &engine, -static_cast<int32_t>(g), 0, 0, &applied);
            ASSERT_NE(glyph, nullptr) << g << " " << status;
            // The two flags go together: a left glyph carries both, and a glyph found only on the
            // right carries neither.
            const uint16_t expected = lefts.count(g) != 0 ? kGlyphKerningLeft | kGlyphFaceKerning : 0;
            ASSERT_EQ(glyph->glyphFlags & (kGlyphKerningLeft | kGlyphFaceKerning), expected) << g;
            flagged += expected != 0;
            delete glyph;
        }
        // Also fails if a left glyph of the table lies outside the indexes walked above.
        EXPECT_EQ(flagged, static_cast<int32_t>(lefts.size()));
    }
}

// A hand-made table, read by FreeType too: subtables it skips (vertical,
// minimum values, format 2), a cross-stream one it uses, an
// unordered one searched in order, an overriding one, and counts and
// lengths that reach past the table.
TEST(SfntKernTable, SubtablesAreReadAsFreeTypeReadsThem)
{
    using sfnttest::TBytes;
    // A length of 0 asks for the true size, such as 26 for two entries; another value is written
    // as it stands, even if false.
    auto subtable = [](uint32_t coverage, const std::vector<std::array<uint32_t, 3>>& entries, uint32_t count,
                       uint32_t length) {
        TBytes b; // version, length, coverage, pair count, search fields, pairs
        b.U16(0).U16(length != 0 ? length : 14 + 6 * static_cast<uint32_t>(entries.size())).U16(coverage);
        b.U16(count).U16(0).U16(0).U16(0);
        for (const auto& e : entries)
            b.U16(e[0]).U16(e[1]).U16(e[2] & 0xFFFF);
        return b.bytes;
    };
    TBytes table;
    table.U16(0).U16(7);
    table.Append(subtable(0x0000, {{1, 2, 500}}, 1, 0));                      // vertical: skipped
    table.Append(subtable(0x0201, {{1, 2, 400}}, 1, 0));                      // format 2: skipped
    table.Append(subtable(0x0003, {{1, 2, 300}}, 1, 0));                      // minimum values: skipped
    table.Append(subtable(0x0005, {{7, 1, 5}}, 1, 0));                        // cross-stream: used
    // The value 0x10000 - 30 is stored as 0xFFE2, which reads back as the signed value -30.
    table.Append(subtable(0x0001, {{3, 4, 0x10000 - 30}, {1, 2, 10}}, 2, 0)); // unordered
    table.Append(subtable(0x0009, {{1, 2, 7}, {1, 5, 8}}, 2, 0));             // ordered, overriding
    // Claims nine pairs and 200 bytes but holds two pairs in 26 bytes. It has to stay last, so
    // that both claims reach past the table's end.
    table.Append(subtable(0x0001, {{6, 1, 20}, {6, 2, 21}}, 9, 200));         // count and length too large
    sfnttest::TFontPlan plan;
    plan.glyphs = 10;
    plan.cmaps = {{{3, 1}, sfnttest::SingleCharacters({{'A', 1}})}};
    plan.kern = table.bytes;
    const std::vector<char> bytes = sfnttest::BuildFile({sfnttest::PlanTables(plan)});
    // FreeType reads the same table.
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // FreeType reads the buffer in place, so bytes must stay alive until FT_Done_Face.
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                 static_cast<FT_Long>(bytes.size()), 0, &ft),
              0);

    int32_t status = kStatusSuccess;
    TMemoryFontData* data = TMemoryFontData::Create(&status, bytes.data(), static_cast<int32_t>(bytes.size()), false);
    ASSERT_NE(data, nullptr);
    {
        // The inner block ends the stream's life before the data it reads is deleted.
        TFontStream stream(&status, data);
        TSfntKern kern;
        ASSERT_EQ(kern.Load(stream, 0), kStatusSuccess);
        ASSERT_TRUE(kern.HasPairs());
        struct Case {
            uint32_t left;
            uint32_t right;
            int32_t value;
        };
        // Pair 1, 2 gets 10 from the unordered subtable, which the overriding one replaces by 7
        // instead of adding up to 17. Pair 2, 1 is 0 because order matters.
        const Case cases[] = {
            {1, 2, 7}, {3, 4, -30}, {1, 5, 8}, {6, 1, 20}, {6, 2, 21}, {7, 1, 5}, {2, 1, 0}, {6, 3, 0}, {0, 0, 0},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(kern.Value(stream, c.left, c.right), c.value) << c.left << " " << c.right;
            FT_Vector theirs{};
            // Unscaled kerning is in font units, so no size has to be set on the face.
            ASSERT_EQ(FT_Get_Kerning(ft, c.left, c.right, FT_KERNING_UNSCALED, &theirs), 0);
            EXPECT_EQ(theirs.x, c.value) << c.left << " " << c.right;
        }
        for (uint32_t g = 0; g < 9; ++g)
            EXPECT_EQ(kern.IsLeftGlyph(g), g == 1 || g == 3 || g == 6 || g == 7) << g;
        TSfntKern none;
        // The file holds a single face, so face index 1 has no table to load.
        EXPECT_EQ(none.Load(stream, 1), kStatusNotFound);
    }
    delete data;
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
}

// The face's own reading of 'kern' finds kerning exactly where FreeType does.
TEST_F(SfntFaceTest, KerningIsAvailableWhereFreeTypeHasIt)
{
    const std::string fonts[] = {DejaVu("DejaVuSans.ttf"),      DejaVu("DejaVuSerif.ttf"), DejaVu("DejaVuSansMono.ttf"),
                                 DejaVu("DejaVuSans-Bold.ttf"), KAVRO_FONT_GARUDA,         KAVRO_FONT_LOHIT_DEVANAGARI,
                                 KAVRO_FONT_NANUM_GOTHIC,       KAVRO_FONT_WQY_MICROHEI};
    int32_t kerned = 0;
    for (const std::string& path : fonts) {
        TFontFile* file = nullptr;
        ASSERT_EQ(AddPath(path, &file), 0) << path;
        for (int32_t i = 0; i < file->FaceCount(); ++i) {
            const TSfntFontFace* face = Sfnt(file, i);
            const bool theirs = FT_HAS_KERNING(face->FreeTypeFace());
            EXPECT_EQ((face->flags & kFaceFlagKerning) != 0, theirs) << path << " " << i;
            kerned += theirs;
        }
        EXPECT_EQ(manager.RemoveFont(file), 0);
    }
    // Without some kerned faces the comparison could pass on false against false alone.
    EXPECT_GE(kerned, 3);
}

} // namespace
