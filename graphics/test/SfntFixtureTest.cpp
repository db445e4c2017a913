// sfnt faces over hand-made fonts: format 4 maps whose segments are
// unsorted or overlap map as FreeType maps them, the edge cases of the
// format (collections, symbol-only maps, line gaps, Mac OS Roman names)
// as one table, and 'name' tables whose records or strings reach past the
// table.
#include "SfntCmap.h"
#include "SfntTables.h"

#include "SfntTestSupport.h"

#include FT_TRUETYPE_TABLES_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

using sfnttest::Format4;
using sfnttest::SfntFaceTest;
using sfnttest::TBytes;
using sfnttest::TFontPlan;
using sfnttest::TSegment4;

// Range offset of segment i of n that points at entry k of the glyph array.
uint32_t RangeTo(uint32_t n, uint32_t i, uint32_t k)
{
    return 2 * (n - i) + 2 * k;
}

// Paged files read through the stream only when the file spans more than
// one page: the fixtures are padded with zeros past two pages.
std::vector<char> Padded(std::vector<char> bytes)
{
    constexpr size_t kPastTwoPages = 2 * TPagedFontFile::kPageBytes + 100;
    if (bytes.size() < kPastTwoPages)
        bytes.resize(kPastTwoPages, 0);
    return bytes;
}

class SfntFixtureTest : public SfntFaceTest {
public:
    void SetUp() override
    {
        SfntFaceTest::SetUp();
        char pattern[] = "/tmp/sfnt-fixture-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override
    {
        for (const std::string& path : written)
            std::remove(path.c_str());
        rmdir(directory.c_str());
    }

    std::string Write(const std::vector<char>& bytes)
    {
        const std::string path = directory + "/font" + std::to_string(written.size()) + ".ttf";
        FILE* out = std::fopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (out != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        written.push_back(path);
        return path;
    }

    std::string directory;
    std::vector<std::string> written;
};

TFontPlan Unicode4(const std::vector<TSegment4>& segments, const std::vector<uint32_t>& glyphArray = {})
{
    TFontPlan plan;
    plan.glyphs = 40;
    plan.cmaps = {{{3, 1}, Format4(segments, glyphArray)}};
    return plan;
}

TEST_F(SfntFixtureTest, Format4SegmentsMapAsFreeTypeMapsThem)
{
    struct Case {
        const char* what;
        TFontPlan plan;
        bool unsorted;
        bool overlapping;
        std::vector<std::pair<int32_t, int32_t>> samples; // character, glyph
    };
    const Case cases[] = {
        {"sorted, deltas and a glyph array",
         Unicode4({{0x20, 0x22, 0x10000 - 0x1F, 0}, {0x41, 0x44, 0, RangeTo(3, 1, 0)}, {0xFFFF, 0xFFFF, 1, 0}},
                  {5, 0, 7, 39}),
         false,
         false,
         {{0x20, 1}, {0x22, 3}, {0x41, 5}, {0x42, 0}, {0x43, 7}, {0x44, 39}, {0xFFFF, 0}}},
        {"starts falling back: searched in order up to a later start",
         Unicode4({{0x41, 0x45, 0x10000 - 0x40, 0},
                   {0x20, 0x30, 0x10000 - 0x10, 0},
                   {0x60, 0x62, 0x10000 - 0x50, 0},
                   {0xFFFF, 0xFFFF, 1, 0}}),
         true,
         false,
         {{0x41, 1}, {0x25, 0}, {0x61, 17}}},
        {"an end falling back inside a longer segment",
         Unicode4({{0x20, 0x60, 0x10000 - 0x1F, 0}, {0x30, 0x40, 0x10000 - 0x10, 0}, {0xFFFF, 0xFFFF, 1, 0}}),
         true,
         false,
         {{0x35, 22}, {0x61, 0}}},
        {"overlapping with ascending starts and ends",
         Unicode4({{0x20, 0x40, 0x10000 - 0x1F, 0},
                   {0x30, 0x50, 0x10000 - 0x2A, 0},
                   {0x48, 0x58, 0, RangeTo(4, 2, 0)},
                   {0xFFFF, 0xFFFF, 1, 0}},
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}),
         false,
         true,
         {{0x35, 22}, {0x45, 27}, {0x4A, 32}, {0x55, 14}}},
        {"glyph array entries of 0 and past the glyph count",
         Unicode4({{0x100, 0x103, 3, RangeTo(2, 0, 0)}, {0xFFFF, 0xFFFF, 1, 0}}, {0, 1, 36, 60}),
         false,
         false,
         {{0x100, 0}, {0x101, 4}, {0x102, 39}, {0x103, 0}}},
        {"deltas past the glyph count",
         Unicode4({{0x30, 0x60, 0x10000 - 0x20, 0}, {0xFFFF, 0xFFFF, 1, 0}}),
         false,
         false,
         {{0x30, 16}, {0x47, 39}, {0x48, 0}}},
    };
    for (const Case& c : cases) {
        const std::vector<char> bytes = Padded(sfnttest::BuildFile({sfnttest::PlanTables(c.plan)}));
        TFontFile* paged = nullptr;
        TFontFile* memory = nullptr;
        ASSERT_EQ(AddPath(Write(bytes), &paged), 0) << c.what;
        ASSERT_EQ(AddMemory(bytes, &memory), 0) << c.what;
        const TSfntFontFace* ours = Sfnt(paged);
        ASSERT_TRUE(ours->UsesOwnCmap()) << c.what;
        ASSERT_FALSE(Sfnt(memory)->UsesOwnCmap()) << c.what;
        FT_Face theirs = Sfnt(memory)->FreeTypeFace();
        std::vector<int32_t> mapped;
        for (int32_t code = 0; code <= 0x1FFFF; ++code) {
            const auto glyph = static_cast<int32_t>(FT_Get_Char_Index(theirs, static_cast<FT_ULong>(code)));
            ASSERT_EQ(ours->GlyphIndex(code), glyph) << c.what << " U+" << std::hex << code;
            if (glyph != 0 && code > 0)
                mapped.push_back(code);
        }
        EXPECT_FALSE(mapped.empty()) << c.what;
        for (const auto& sample : c.samples)
            EXPECT_EQ(ours->GlyphIndex(sample.first), sample.second) << c.what << " U+" << std::hex << sample.first;
        // Walking the map meets exactly the mapped characters.
        std::vector<int32_t> walked;
        int32_t glyph = 0;
        for (int32_t code = ours->NextCharacter(0, &glyph); code != 0; code = ours->NextCharacter(code, &glyph)) {
            EXPECT_EQ(glyph, ours->GlyphIndex(code)) << c.what;
            walked.push_back(code);
        }
        EXPECT_EQ(walked, mapped) << c.what;

        int32_t status = kStatusSuccess;
        TMemoryFontData* data =
            TMemoryFontData::Create(&status, bytes.data(), static_cast<int32_t>(bytes.size()), false);
        ASSERT_NE(data, nullptr);
        {
            TFontStream stream(&status, data);
            TSfntCmap cmap;
            ASSERT_TRUE(cmap.Load(stream, 0, 3, 1)) << c.what;
            EXPECT_EQ(cmap.Unsorted(), c.unsorted) << c.what;
            EXPECT_EQ(cmap.Overlapping(), c.overlapping) << c.what;
        }
        delete data;
        EXPECT_EQ(manager.RemoveFont(memory), 0);
        EXPECT_EQ(manager.RemoveFont(paged), 0);
    }
}

// Walking a real font's format 4 map meets what FreeType's walk meets.
TEST_F(SfntFixtureTest, WalkingAFontsMapMeetsFreeTypesCharacters)
{
    TFontFile* file = nullptr;
    ASSERT_EQ(AddPath(KAVRO_FONT_GARUDA, &file), 0);
    const TSfntFontFace* face = Sfnt(file);
    FT_Face ft = face->FreeTypeFace();
    ASSERT_EQ(FT_Get_CMap_Format(ft->charmap), 4);
    FT_UInt theirGlyph = 0;
    FT_ULong theirs = FT_Get_First_Char(ft, &theirGlyph);
    if (theirs == 0 && theirGlyph != 0)
        theirs = FT_Get_Next_Char(ft, theirs, &theirGlyph);
    int32_t ourGlyph = 0;
    int32_t count = 0;
    for (int32_t ours = face->NextCharacter(0, &ourGlyph); ours != 0; ours = face->NextCharacter(ours, &ourGlyph)) {
        ASSERT_NE(theirGlyph, 0u) << std::hex << ours;
        ASSERT_EQ(ours, static_cast<int32_t>(theirs));
        ASSERT_EQ(ourGlyph, static_cast<int32_t>(theirGlyph));
        theirs = FT_Get_Next_Char(ft, theirs, &theirGlyph);
        ++count;
    }
    EXPECT_EQ(theirGlyph, 0u);
    EXPECT_GT(count, 200);
}

class TCollectingConsumer final : public TNameConsumer {
public:
    void Begin(int32_t) override { }
    void Units(const char16_t* units, int32_t count) override { text.append(units, static_cast<size_t>(count)); }
    std::u16string text;
};

TFontPlan Named(const char* family)
{
    // The Unicode platform's record is what GetName reads, the Windows one
    // what FreeType takes the family name from.
    TFontPlan plan;
    plan.names = {{0, 3, 0, 1, sfnttest::Utf16(family)}, {3, 1, 0x409, 1, sfnttest::Utf16(family)}};
    plan.cmaps = {{{3, 1}, sfnttest::SingleCharacters({{'A', 1}, {'B', 2}})}};
    return plan;
}

TFontPlan WithLineGap(uint32_t unitsPerEm, int32_t gap)
{
    TFontPlan plan = Named("Fixture Sans");
    plan.unitsPerEm = unitsPerEm;
    plan.typoLineGap = gap;
    return plan;
}

std::vector<char> File(const TFontPlan& plan)
{
    return sfnttest::BuildFile({sfnttest::PlanTables(plan)});
}

// What opening a file gives: the manager's status, the faces, each face's
// family name (name id 1) and the line spacing of the first.
TEST_F(SfntFixtureTest, OpeningFilesOfTheFormatsEdgeCases)
{
    TFontPlan symbol = Named("Fixture Symbol");
    symbol.cmaps = {{{3, 0}, sfnttest::SingleCharacters({{0xF041, 1}})}};
    TFontPlan macRoman = Named("unused");
    macRoman.names = {{1, 0, 0, 1, {'C', 'a', 'f', '\x80'}}};
    TFontPlan nameless = Named("unused");
    nameless.names = {};
    std::vector<char> png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(4096, 0);
    struct Case {
        const char* what;
        std::vector<char> bytes;
        int32_t status;
        std::vector<std::u16string> families;
        int32_t lineSpacing;
    };
    const Case cases[] = {
        {"a collection of three faces",
         sfnttest::BuildFile({sfnttest::PlanTables(Named("Fixture One")), sfnttest::PlanTables(Named("Fixture Two")),
                              sfnttest::PlanTables(Named("Fixture Three"))}),
         0,
         {u"Fixture One", u"Fixture Two", u"Fixture Three"},
         kSfntDefaultLineSpacing},
        {"not an sfnt file", png, kStatusNotFound, {}, 0},
        {"only a symbol cmap", File(symbol), kStatusSfntNoUnicodeCharmap, {}, 0},
        {"no family name", File(nameless), kStatusSfntBadFile, {}, 0},
        {"a Mac OS Roman family name", File(macRoman), 0, {u"Caf\u00C4"}, kSfntDefaultLineSpacing},
        {"no OS/2 table", File(Named("Fixture Sans")), 0, {u"Fixture Sans"}, kSfntDefaultLineSpacing},
        {"line gap 0", File(WithLineGap(2048, 0)), 0, {u"Fixture Sans"}, kSfntDefaultLineSpacing},
        {"line gap giving 78592", File(WithLineGap(2048, 408)), 0, {u"Fixture Sans"}, kSfntDefaultLineSpacing},
        {"line gap 409 of 2048", File(WithLineGap(2048, 409)), 0, {u"Fixture Sans"}, 78624},
        {"line gap of half the em", File(WithLineGap(2048, 1024)), 0, {u"Fixture Sans"}, 98304},
    };
    for (const Case& c : cases) {
        TFontFile* file = nullptr;
        ASSERT_EQ(AddMemory(c.bytes, &file), c.status) << c.what;
        if (c.status != 0)
            continue;
        ASSERT_EQ(file->FaceCount(), static_cast<int32_t>(c.families.size())) << c.what;
        for (int32_t i = 0; i < file->FaceCount(); ++i) {
            TCollectingConsumer name;
            EXPECT_EQ(file->Face(i)->GetName(1, &name), static_cast<int32_t>(c.families[i].size())) << c.what;
            EXPECT_TRUE(name.text == c.families[i]) << c.what << " " << i;
        }
        EXPECT_EQ(Sfnt(file)->lineSpacing, c.lineSpacing) << c.what;
        EXPECT_EQ(manager.RemoveFont(file), 0) << c.what;
    }
}

// A name record as it lies in the table: the string's length and its
// offset into the storage are stated, not derived from the strings.
struct TRawName {
    uint32_t platform;
    uint32_t encoding;
    uint32_t language;
    uint32_t id;
    uint32_t length;
    uint32_t offset;
};

// A format 0 'name' table: the record count and storage offset as stated,
// the records, then the storage bytes.
std::vector<char> NameTable(uint32_t count, uint32_t storageOffset, const std::vector<TRawName>& records,
                            const std::vector<char>& storage)
{
    TBytes b;
    b.U16(0).U16(count).U16(storageOffset);
    for (const TRawName& r : records)
        b.U16(r.platform).U16(r.encoding).U16(r.language).U16(r.id).U16(r.length).U16(r.offset);
    return b.Append(storage).bytes;
}

// The fixture font with its 'name' table replaced and, right after it in
// the file, a table of the bytes `after`.
std::vector<char> WithNameTable(const std::vector<char>& table, const std::vector<char>& after)
{
    std::vector<sfnttest::TTable> tables = sfnttest::PlanTables(Named("unused"));
    for (auto t = tables.begin(); t != tables.end(); ++t) {
        if (t->first == sfnttest::Tag("name")) {
            t->second = table;
            if (!after.empty())
                tables.insert(t + 1, {sfnttest::Tag("zzzz"), after});
            break;
        }
    }
    return sfnttest::BuildFile({tables});
}

TEST_F(SfntFixtureTest, NameRecordsAndStringsOutsideTheTableArePassedOver)
{
    // The storage: "Fixture Sans" in UTF-16 at 0, "Ab" in UTF-16 at 24,
    // "Caf" and Mac OS Roman 0x80 at 28.
    std::vector<char> storage = sfnttest::Utf16("Fixture Sans");
    for (const std::vector<char>& more : {sfnttest::Utf16("Ab"), std::vector<char>{'C', 'a', 'f', '\x80'}})
        storage.insert(storage.end(), more.begin(), more.end());
    constexpr uint32_t kStorageEnd = 32;
    // The Windows family record FreeType names the face by; GetName passes
    // over its platform.
    const TRawName windows = {3, 1, 0x409, 1, 24, 0};
    auto table = [&](const std::vector<TRawName>& records) {
        const auto n = static_cast<uint32_t>(records.size());
        return NameTable(n, 6 + 12 * n, records, storage);
    };
    // Three records stated, the table ending 6 bytes into the third; the
    // third's id, length and offset (1, 4, 0) lie in the next table. The
    // storage starts at the table's start: the second record's string is
    // the format and the count.
    TBytes cut;
    cut.U16(0).U16(3).U16(0);
    cut.U16(3).U16(1).U16(0x409).U16(2).U16(24).U16(0);
    cut.U16(0).U16(3).U16(0).U16(2).U16(4).U16(0);
    cut.U16(0).U16(3).U16(0);
    TBytes rest;
    rest.U16(1).U16(4).U16(0);
    // A record count far past the table's end.
    const std::vector<char> manyRecords = NameTable(1000, 0, {{0, 3, 0, 2, 4, 0}}, {});
    struct Case {
        const char* what;
        std::vector<char> file;
        bool opens; // FreeType takes the table and names the face
        uint32_t id;
        std::u16string name;
    };
    const Case cases[] = {
        {"a string offset past the storage",
         WithNameTable(table({{0, 3, 0, 1, 4, 200}, {0, 3, 0, 1, 4, 24}, windows}), {}), true, 1, u"Ab"},
        {"a string offset just past the storage",
         WithNameTable(table({{0, 3, 0, 1, 2, kStorageEnd}, {0, 3, 0, 1, 4, 24}, windows}), {}), true, 1, u"Ab"},
        {"a string running past the table's end",
         WithNameTable(table({{0, 3, 0, 1, 40, 24}, {1, 0, 0, 1, 4, 28}, windows}), {}), true, 1, u"Caf\u00C4"},
        {"a zero-length name before a name",
         WithNameTable(table({{0, 3, 0, 1, 0, 24}, {0, 3, 0, 1, 4, 24}, windows}), {}), true, 1, u"Ab"},
        {"only a zero-length name", WithNameTable(table({{0, 3, 0, 4, 0, 24}, windows}), {}), true, 4, u""},
        {"Mac OS Roman of another language, then ISO",
         WithNameTable(table({{1, 0, 1, 1, 4, 28}, {2, 1, 0, 1, 4, 24}, windows}), {}), true, 1, u"Ab"},
        {"UTF-16 of an odd length", WithNameTable(table({{0, 3, 0, 1, 3, 24}, windows}), {}), true, 1, u"A"},
        {"only the Windows record", WithNameTable(table({windows}), {}), true, 1, u""},
        {"a record running past the table: the one before it", WithNameTable(cut.bytes, rest.bytes), false, 2,
         std::u16string{u'\0', u'\3'}},
        {"a record running past the table: the record itself", WithNameTable(cut.bytes, rest.bytes), false, 1, u""},
        {"a record count past the table", WithNameTable(manyRecords, {}), false, 2, std::u16string{u'\0', u'\u03E8'}},
    };
    for (const Case& c : cases) {
        if (!c.opens) {
            // FreeType refuses such a table, and without a family name the
            // face: the walk is read directly.
            TFontFile* file = nullptr;
            EXPECT_EQ(AddMemory(c.file, &file), kStatusSfntBadFile) << c.what;
            int32_t status = kStatusSuccess;
            TMemoryFontData* data =
                TMemoryFontData::Create(&status, c.file.data(), static_cast<int32_t>(c.file.size()), false);
            ASSERT_NE(data, nullptr);
            {
                TFontStream stream(&status, data);
                TSfntName name;
                const bool found = SfntFindName(
                    stream, 0, c.id, [](const TSfntName& n) { return n.platform == 0; }, &name);
                EXPECT_EQ(found, !c.name.empty()) << c.what;
                std::u16string text;
                for (uint32_t k = 0; found && k + 1 < name.length; k += 2)
                    text.push_back(static_cast<char16_t>(SfntU16At(stream, name.offset + k, &status)));
                EXPECT_TRUE(text == c.name) << c.what;
            }
            delete data;
            continue;
        }
        const std::vector<char> padded = Padded(c.file);
        TFontFile* files[2] = {};
        ASSERT_EQ(AddMemory(c.file, &files[0]), 0) << c.what;
        ASSERT_EQ(AddPath(Write(padded), &files[1]), 0) << c.what;
        for (TFontFile* file : files) {
            std::u16string theirs;
            sfnttest::FreeTypeName(Sfnt(file)->FreeTypeFace(), c.id, &theirs);
            EXPECT_TRUE(theirs == c.name) << c.what << ": FreeType's reading";
            TCollectingConsumer name;
            EXPECT_EQ(file->Face(0)->GetName(static_cast<int32_t>(c.id), &name), static_cast<int32_t>(c.name.size()))
                << c.what;
            EXPECT_TRUE(name.text == c.name) << c.what;
            EXPECT_EQ(manager.RemoveFont(file), 0) << c.what;
        }
    }
}

} // namespace
