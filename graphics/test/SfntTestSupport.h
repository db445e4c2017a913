// What the sfnt face tests share: a manager with the sfnt driver, fonts
// added from paths and uncopied memory blocks, requests, and a builder of
// small TrueType files for the hand fixtures (every table written field by
// field below, with its layout named).
#pragma once

#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"
#include "graphics/SfntFont.h"

#include "base/Status.h"

#include FT_SFNT_NAMES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace sfnttest {

inline std::string DejaVu(const char* name)
{
    return std::string("/usr/share/fonts/truetype/dejavu/") + name;
}

inline std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void AssignAscii(TStringBase* target, const std::string& text)
{
    const std::u16string wide(text.begin(), text.end());
    target->Replace(0, target->Length(), wide.data(), static_cast<int32_t>(wide.size()), 2);
}

class SfntFaceTest : public ::testing::Test {
public:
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
        const std::u16string wide(path.begin(), path.end());
        TFontSource source;
        source.kind = kFontSourcePath;
        source.path = wide.c_str();
        return manager.AddFont(source, file, nullptr, false, 0, 0, 0);
    }

    // The bytes stay the caller's and must outlive the font.
    int32_t AddMemory(const std::vector<char>& bytes, TFontFile** file)
    {
        TFontSource source;
        source.kind = kFontSourceMemory;
        source.bytes = bytes.data();
        source.length = static_cast<int32_t>(bytes.size());
        source.copy = false;
        return manager.AddFont(source, file, nullptr, false, 0, 0, 0);
    }

    static TSfntFontFace* Sfnt(TFontFile* file, int32_t i = 0) { return static_cast<TSfntFontFace*>(file->Face(i)); }

    // A request for the face's own family and style.
    static TFontSpec Spec(const TFontFace* face, int32_t size, uint32_t effects = 0)
    {
        TFontSpec spec;
        spec.family = face->key.family;
        spec.styleWord = face->key.styleWord;
        spec.size = size;
        spec.effectWord = effects;
        return spec;
    }

    int32_t Prepare(TSfntFontFace* face, const TFontSpec& spec) { return face->PrepareFor(&engine, spec, nextId++); }

    TFontManager manager;
    TFaceEngine engine{&manager};
    TSfntFontDriver* driver = nullptr; // the manager's
    int32_t nextId = 1;
};

// Big-endian bytes.
class TBytes {
public:
    TBytes& U8(uint32_t v)
    {
        bytes.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    TBytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    TBytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    TBytes& Append(const std::vector<char>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<char> bytes;
};

inline uint32_t Tag(const char* t)
{
    return uint32_t{static_cast<uint8_t>(t[0])} << 24 | uint32_t{static_cast<uint8_t>(t[1])} << 16 |
           uint32_t{static_cast<uint8_t>(t[2])} << 8 | static_cast<uint8_t>(t[3]);
}

using TTable = std::pair<uint32_t, std::vector<char>>;

// A name record's platform, encoding, language, name id and string bytes.
struct TNameRecord {
    uint32_t platform;
    uint32_t encoding;
    uint32_t language;
    uint32_t id;
    std::vector<char> text;
};

inline std::vector<char> Utf16(const std::string& ascii)
{
    TBytes b;
    for (char c : ascii)
        b.U16(static_cast<uint8_t>(c));
    return b.bytes;
}

// What a hand-made font holds: glyphs 1 .. glyphs - 1 are the same square,
// glyph 0 is empty; the cmap subtables are given whole.
struct TFontPlan {
    uint32_t unitsPerEm = 1000;
    uint32_t glyphs = 8;
    uint32_t advance = 600;
    std::vector<TNameRecord> names = {{3, 1, 0x409, 1, Utf16("Fixture Sans")}};
    // (platform, encoding, subtable bytes)
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<char>>> cmaps;
    std::vector<char> kern;   // empty: no 'kern' table
    int32_t typoLineGap = -1; // below 0: no OS/2 table
};

// The tables of the plan.
inline std::vector<TTable> PlanTables(const TFontPlan& plan)
{
    std::vector<TTable> tables;
    TBytes head; // version, revision, checksum adjustment, magic, flags, em
    head.U32(0x10000).U32(0x10000).U32(0).U32(0x5F0F3CF5).U16(0).U16(plan.unitsPerEm);
    head.U32(0).U32(0).U32(0).U32(0);        // created, modified
    head.U16(0).U16(0).U16(500).U16(700);    // xMin, yMin, xMax, yMax
    head.U16(0).U16(8).U16(2).U16(0).U16(0); // mac style, lowest ppem, direction, short loca, glyph format
    tables.push_back({Tag("head"), head.bytes});
    TBytes hhea; // version, ascender, descender, line gap, advance max
    hhea.U32(0x10000).U16(800).U16(0x10000 - 200).U16(0).U16(plan.advance);
    hhea.U16(0).U16(0).U16(500).U16(1).U16(0).U16(0); // min bearings, max extent, caret slope, caret offset
    hhea.U32(0).U32(0).U16(0).U16(plan.glyphs);       // reserved, metric format, long metrics
    tables.push_back({Tag("hhea"), hhea.bytes});
    TBytes maxp; // version 1.0, glyphs, then the TrueType limits
    maxp.U32(0x10000).U16(plan.glyphs).U16(4).U16(1).U16(0).U16(0).U16(1).U16(0).U16(0);
    maxp.U16(0).U16(0).U16(0).U16(0).U16(0).U16(0);
    tables.push_back({Tag("maxp"), maxp.bytes});
    TBytes hmtx; // advance and left bearing per glyph
    for (uint32_t g = 0; g < plan.glyphs; ++g)
        hmtx.U16(plan.advance).U16(0);
    tables.push_back({Tag("hmtx"), hmtx.bytes});
    // One contour of four on-curve points: (0,0) (500,0) (500,700) (0,700),
    // coordinates as 16-bit deltas.
    TBytes square;
    square.U16(1).U16(0).U16(0).U16(500).U16(700).U16(3).U16(0);
    square.U8(1).U8(1).U8(1).U8(1);
    square.U16(0).U16(500).U16(0).U16(0x10000 - 500);
    square.U16(0).U16(0).U16(700).U16(0);
    square.U16(0); // pad to an even length
    TBytes glyf;
    TBytes loca; // short offsets: half the byte offset
    loca.U16(0).U16(0);
    for (uint32_t g = 1; g < plan.glyphs; ++g) {
        glyf.Append(square.bytes);
        loca.U16(static_cast<uint32_t>(glyf.bytes.size() / 2));
    }
    tables.push_back({Tag("loca"), loca.bytes});
    tables.push_back({Tag("glyf"), glyf.bytes});
    TBytes cmap; // version, subtable records, subtables
    cmap.U16(0).U16(static_cast<uint32_t>(plan.cmaps.size()));
    uint32_t offset = 4 + 8 * static_cast<uint32_t>(plan.cmaps.size());
    for (const auto& sub : plan.cmaps) {
        cmap.U16(sub.first.first).U16(sub.first.second).U32(offset);
        offset += static_cast<uint32_t>(sub.second.size());
    }
    for (const auto& sub : plan.cmaps)
        cmap.Append(sub.second);
    tables.push_back({Tag("cmap"), cmap.bytes});
    TBytes name; // format 0, count, string offset, records, strings
    name.U16(0).U16(static_cast<uint32_t>(plan.names.size())).U16(6 + 12 * static_cast<uint32_t>(plan.names.size()));
    uint32_t at = 0;
    for (const TNameRecord& r : plan.names) {
        name.U16(r.platform).U16(r.encoding).U16(r.language).U16(r.id);
        name.U16(static_cast<uint32_t>(r.text.size())).U16(at);
        at += static_cast<uint32_t>(r.text.size());
    }
    for (const TNameRecord& r : plan.names)
        name.Append(r.text);
    tables.push_back({Tag("name"), name.bytes});
    if (!plan.kern.empty())
        tables.push_back({Tag("kern"), plan.kern});
    if (plan.typoLineGap >= 0) {
        TBytes os2;                                 // version 1: the fields up to the code page ranges
        os2.U16(1).U16(500).U16(400).U16(5).U16(0); // version, avg width, weight, width, type
        for (int i = 0; i < 10; ++i)                // sub- and superscript, strikeout
            os2.U16(0);
        os2.U16(0);                                                      // family class
        for (uint32_t digit : {2u, 11u, 6u, 3u, 0u, 0u, 0u, 0u, 0u, 0u}) // PANOSE: Latin text, sans
            os2.U8(digit);
        os2.U32(1).U32(0).U32(0).U32(0).U32(Tag("NONE")); // unicode ranges, vendor
        os2.U16(0x40).U16(0x20).U16(0xFFFF);              // selection, first and last char
        os2.U16(800).U16(0x10000 - 200).U16(static_cast<uint32_t>(plan.typoLineGap));
        os2.U16(900).U16(250); // win ascent, descent
        os2.U32(1).U32(0);     // code page ranges
        tables.push_back({Tag("OS/2"), os2.bytes});
    }
    return tables;
}

// Table directories (each face's own copy of the tables) after an optional
// collection header.
inline std::vector<char> BuildFile(const std::vector<std::vector<TTable>>& faces)
{
    const bool collection = faces.size() > 1;
    std::vector<uint32_t> directories;
    uint32_t at = collection ? 12 + 4 * static_cast<uint32_t>(faces.size()) : 0;
    for (const auto& tables : faces) {
        directories.push_back(at);
        at += 12 + 16 * static_cast<uint32_t>(tables.size());
    }
    TBytes file;
    if (collection) {
        file.U32(Tag("ttcf")).U32(0x10000).U32(static_cast<uint32_t>(faces.size()));
        for (uint32_t d : directories)
            file.U32(d);
    }
    TBytes data; // the tables, 4-byte aligned, after every directory
    std::vector<TBytes> heads;
    for (const auto& tables : faces) {
        TBytes dir; // sfnt version, table count, search fields, records
        dir.U32(0x10000).U16(static_cast<uint32_t>(tables.size())).U16(0).U16(0).U16(0);
        for (const TTable& t : tables) {
            dir.U32(t.first).U32(0).U32(at + static_cast<uint32_t>(data.bytes.size()));
            dir.U32(static_cast<uint32_t>(t.second.size()));
            data.Append(t.second);
            while (data.bytes.size() % 4 != 0)
                data.U8(0);
        }
        heads.push_back(dir);
    }
    for (const TBytes& dir : heads)
        file.Append(dir.bytes);
    file.Append(data.bytes);
    return file.bytes;
}

// FreeType's reading of a name: the first of the face's name records with
// the id that is UTF-16 (Unicode and ISO platforms) or Mac OS Roman
// (Macintosh platform, Roman, English), as UTF-16; false when there is none.
inline bool FreeTypeName(FT_Face face, uint32_t id, std::u16string* text)
{
    text->clear();
    const FT_UInt records = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < records; ++i) {
        FT_SfntName name{};
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id)
            continue;
        if (name.platform_id == 0 || name.platform_id == 2) {
            for (FT_UInt k = 0; k + 1 < name.string_len; k += 2)
                text->push_back(static_cast<char16_t>(name.string[k] << 8 | name.string[k + 1]));
            return true;
        }
        if (name.platform_id == 1 && name.encoding_id == 0 && name.language_id == 0) {
            for (FT_UInt k = 0; k < name.string_len; ++k)
                text->push_back(SfntMacRomanUnit(name.string[k]));
            return true;
        }
    }
    return false;
}

// The name ids of the face's records, each once, ascending.
inline std::vector<uint32_t> FreeTypeNameIds(FT_Face face)
{
    std::vector<uint32_t> ids;
    const FT_UInt records = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < records; ++i) {
        FT_SfntName name{};
        if (FT_Get_Sfnt_Name(face, i, &name) == 0)
            ids.push_back(name.name_id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// A format 4 subtable of the segments {start, end, delta, range offset
// (0: glyph = code + delta)} and the glyph array that follows the range
// offsets.
struct TSegment4 {
    uint32_t start;
    uint32_t end;
    uint32_t delta;
    uint32_t range;
};
inline std::vector<char> Format4(const std::vector<TSegment4>& segments, const std::vector<uint32_t>& glyphArray = {})
{
    const uint32_t n = static_cast<uint32_t>(segments.size());
    TBytes b; // format, length, language, 2 x segments, search fields
    b.U16(4).U16(16 + 8 * n + 2 * static_cast<uint32_t>(glyphArray.size())).U16(0).U16(2 * n).U16(0).U16(0).U16(0);
    for (const TSegment4& s : segments)
        b.U16(s.end);
    b.U16(0); // pad
    for (const TSegment4& s : segments)
        b.U16(s.start);
    for (const TSegment4& s : segments)
        b.U16(s.delta & 0xFFFF);
    for (const TSegment4& s : segments)
        b.U16(s.range);
    for (uint32_t g : glyphArray)
        b.U16(g);
    return b.bytes;
}

// A format 4 map of single characters to glyphs, with the closing segment.
inline std::vector<char> SingleCharacters(const std::vector<std::pair<uint32_t, uint32_t>>& map)
{
    std::vector<TSegment4> segments;
    for (const auto& m : map)
        segments.push_back({m.first, m.first, (m.second - m.first) & 0xFFFF, 0});
    segments.push_back({0xFFFF, 0xFFFF, 1, 0});
    return Format4(segments);
}

} // namespace sfnttest
