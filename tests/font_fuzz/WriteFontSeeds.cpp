// Writes the seed corpus of the font fuzz target into a directory: small
// "cbtf" fonts converted from the Terminus strikes and DejaVu Sans (1, 8
// and 4 bits per pixel, raw and row-coded, with kerning lists, the palette
// variant), the hand-made "sff4" file of the face's tests, and a small
// TrueType font with a format 4 character map, names and a kerning pair.
// Each seed starts with the fuzz target's driver and request bytes.
//   font_fuzz_seeds OUTDIR TERMINUS.otb DEJAVU.ttf
#include "CbtfWriter.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint8_t kDriverCbtf = 0;
constexpr uint8_t kDriverSff4 = 1;
constexpr uint8_t kDriverSfnt = 2;
constexpr uint8_t kInBlocks = 4;
constexpr uint8_t kRequestBold = 0x40;
constexpr uint8_t kRequestOutlines = 0x80;

using TBytes = std::vector<uint8_t>;

void U8(TBytes* b, uint32_t v)
{
    b->push_back(static_cast<uint8_t>(v));
}
void U16(TBytes* b, uint32_t v)
{
    U8(b, v >> 8);
    U8(b, v);
}
void U32(TBytes* b, uint32_t v)
{
    U16(b, v >> 16);
    U16(b, v);
}
void Put(TBytes* b, const TBytes& more)
{
    b->insert(b->end(), more.begin(), more.end());
}

TBytes Hex(const char* text)
{
    TBytes bytes;
    int digits = 0;
    uint32_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        const char c = *p;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            continue;
        value = value * 16 + static_cast<uint32_t>(digit);
        if (++digits == 2) {
            U8(&bytes, value);
            digits = 0;
            value = 0;
        }
    }
    return bytes;
}

// Two glyphs, "A" (a shape and a contour of its own) and "B" (the shape
// moved), on one range with two segment thresholds.
TBytes Sff4Seed()
{
    return Hex("73 66 66 34 00 0E 00 01 00 01 00 00 00 00 00 06"
               "00 00 00 00 00 34 00 01 00 00 00 3E 00 02 00 00 00 4A"
               "00 03 00 00 00 5B 00 04 00 00 00 6B 00 05 00 00 00 72"
               "00 01 00 00 00 01 00 08 00 41 00 00 00 01 FF FF FF FF FF FF FF FF"
               "01 02 01 00 01 00 00 41 00 43 00 02 C0 00 00 00 0B"
               "20 01 00 01 01 02 83 06 87 88 01 04 00 00 01 02"
               "01 00 00 0A 00 8A 0A 00 00");
}

// A TrueType font of three glyphs (.notdef, a square "A", a triangle "B"):
// the tables FreeType needs to open it as scalable, a format 4 'cmap', a
// 'name' with Macintosh and Windows records and a 'kern' pair A-B.
TBytes SfntSeed()
{
    TBytes head;
    U32(&head, 0x00010000);
    U32(&head, 0x00010000);
    U32(&head, 0);
    U32(&head, 0x5F0F3CF5);
    U16(&head, 0x000B);
    U16(&head, 1000);
    for (int i = 0; i < 4; ++i)
        U32(&head, 0); // created, modified
    for (uint32_t v : {0u, 0u, 600u, 700u, 0u, 8u, 2u, 0u, 0u})
        U16(&head, v);
    TBytes hhea;
    U32(&hhea, 0x00010000);
    for (uint32_t v : {800u, 0xFF38u, 0u, 600u, 0u, 0u, 600u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 3u})
        U16(&hhea, v);
    TBytes maxp;
    U32(&maxp, 0x00010000);
    for (uint32_t v : {3u, 4u, 1u, 0u, 0u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u})
        U16(&maxp, v);
    TBytes hmtx;
    for (uint32_t v : {500u, 0u, 600u, 50u, 600u, 50u})
        U16(&hmtx, v);
    TBytes glyf;
    // The square: one contour of four points on the curve, short deltas off.
    for (uint32_t v : {1u, 50u, 0u, 550u, 700u, 3u, 0u})
        U16(&glyf, v);
    for (int i = 0; i < 4; ++i)
        U8(&glyf, 1);
    for (uint32_t v : {50u, 500u, 0u, 0xFE0Cu, 0u, 0u, 700u, 0u})
        U16(&glyf, v);
    const auto square = static_cast<uint32_t>(glyf.size());
    for (uint32_t v : {1u, 50u, 0u, 550u, 700u, 2u, 0u})
        U16(&glyf, v);
    for (int i = 0; i < 3; ++i)
        U8(&glyf, 1);
    for (uint32_t v : {50u, 500u, 0xFF06u, 0u, 0u, 700u})
        U16(&glyf, v);
    if (glyf.size() % 2 != 0)
        U8(&glyf, 0);
    TBytes loca;
    for (uint32_t v : {0u, 0u, square / 2, static_cast<uint32_t>(glyf.size()) / 2})
        U16(&loca, v);
    TBytes cmap;
    for (uint32_t v : {0u, 1u, 3u, 1u})
        U16(&cmap, v);
    U32(&cmap, 12);
    // Segments U+0041..U+0042 (glyphs 1 and 2) and the closing U+FFFF.
    for (uint32_t v : {4u, 32u, 0u, 4u, 4u, 1u, 0u, 0x42u, 0xFFFFu, 0u, 0x41u, 0xFFFFu, 0xFFC0u, 1u, 0u, 0u})
        U16(&cmap, v);
    TBytes kern;
    for (uint32_t v : {0u, 1u, 0u, 20u, 1u, 1u, 6u, 0u, 0u, 1u, 2u, 0xFFB0u})
        U16(&kern, v);
    TBytes post;
    U32(&post, 0x00030000);
    for (int i = 0; i < 7; ++i)
        U32(&post, 0);
    const std::string family = "Seed";
    const std::string full = "Seed Regular";
    const std::string style = "Regular";
    struct TName {
        uint32_t platform, encoding, language, id;
        std::string text;
    };
    const TName names[] = {
        {1, 0, 0, 1, family}, {3, 1, 0x409, 1, family}, {3, 1, 0x409, 2, style}, {3, 1, 0x409, 4, full}};
    TBytes name;
    TBytes strings;
    U16(&name, 0);
    U16(&name, 4);
    U16(&name, 6 + 12 * 4);
    for (const TName& n : names) {
        TBytes text;
        for (char c : n.text) {
            if (n.platform == 3)
                U8(&text, 0);
            U8(&text, static_cast<uint8_t>(c));
        }
        for (uint32_t v : {n.platform, n.encoding, n.language, n.id, static_cast<uint32_t>(text.size()),
                           static_cast<uint32_t>(strings.size())})
            U16(&name, v);
        Put(&strings, text);
    }
    Put(&name, strings);

    // In tag order, as the directory lists them.
    const std::pair<const char*, const TBytes*> tables[] = {
        {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
        {"kern", &kern}, {"loca", &loca}, {"maxp", &maxp}, {"name", &name}, {"post", &post}};
    const auto count = static_cast<uint32_t>(std::size(tables));
    TBytes font;
    U32(&font, 0x00010000);
    for (uint32_t v : {count, 128u, 3u, count * 16 - 128})
        U16(&font, v);
    uint32_t at = 12 + 16 * count;
    for (const auto& [tag, bytes] : tables) {
        for (int i = 0; i < 4; ++i)
            U8(&font, static_cast<uint8_t>(tag[i]));
        U32(&font, 0);
        U32(&font, at);
        U32(&font, static_cast<uint32_t>(bytes->size()));
        at += (static_cast<uint32_t>(bytes->size()) + 3) & ~3u;
    }
    for (const auto& [tag, bytes] : tables) {
        Put(&font, *bytes);
        while (font.size() % 4 != 0)
            U8(&font, 0);
    }
    return font;
}

bool WriteSeed(const std::string& dir, const std::string& name, uint8_t driver, uint8_t request, const TBytes& data)
{
    std::ofstream out(dir + "/" + name, std::ios::binary);
    const char header[2] = {static_cast<char>(driver), static_cast<char>(request)};
    out.write(header, 2);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        std::fprintf(stderr, "font_fuzz_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
        return false;
    }
    return true;
}

struct TCbtfSeed {
    const char* name;
    bool terminus;
    std::vector<int32_t> sizes;
    int32_t bitsPerPixel;
    int32_t first;
    int32_t last;
    bool kerning;
    bool rowCoded;
    bool palette;
    uint8_t request;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: font_fuzz_seeds OUTDIR TERMINUS.otb DEJAVU.ttf\n");
        return 2;
    }
    const std::string dir = argv[1];
    const TCbtfSeed cbtf[] = {
        {"cbtf-terminus", true, {}, 1, 0x41, 0x5A, false, false, false, 16},
        {"cbtf-terminus-rc", true, {}, 1, 0x20, 0x3F, false, true, false, kRequestBold | 13},
        {"cbtf-dejavu-8-kern", false, {10, 16}, 8, 0x41, 0x56, true, false, false, kRequestOutlines | 20},
        {"cbtf-dejavu-4-rc", false, {12}, 4, 0x41, 0x5A, true, true, false, kRequestBold | 11},
        {"cbtf-palette", false, {16}, 8, 0x41, 0x48, false, false, true, 15},
    };
    bool ok = true;
    for (const TCbtfSeed& s : cbtf) {
        cbtfconv::TFreeTypeOptions options;
        options.sizes = s.sizes;
        options.bitsPerPixel = s.bitsPerPixel;
        options.first = s.first;
        options.last = s.last;
        options.kerning = s.kerning;
        cbtfconv::TFont font;
        TBytes bytes;
        std::string error;
        if (!cbtfconv::FromFreeType(s.terminus ? argv[2] : argv[3], options, &font, &error)) {
            std::fprintf(stderr, "font_fuzz_seeds: %s: %s\n", s.name, error.c_str());
            return 1;
        }
        if (s.palette)
            cbtfconv::ToPalette(&font, 0x00E07000, 0x00203090);
        if (s.terminus) // three strikes keep the seed small
            font.strikes.resize(3);
        if (!cbtfconv::Write(font, s.rowCoded, &bytes, &error)) {
            std::fprintf(stderr, "font_fuzz_seeds: %s: %s\n", s.name, error.c_str());
            return 1;
        }
        ok = WriteSeed(dir, s.name, kDriverCbtf, s.request, bytes) && ok;
    }
    ok = WriteSeed(dir, "sff4-fixture", kDriverSff4, 16, Sff4Seed()) && ok;
    ok = WriteSeed(dir, "sff4-fixture-bold", kDriverSff4, kRequestBold | 24, Sff4Seed()) && ok;
    ok = WriteSeed(dir, "sfnt-small", kDriverSfnt, 16, SfntSeed()) && ok;
    ok = WriteSeed(dir, "sfnt-small-blocks", kDriverSfnt | kInBlocks, kRequestBold | 12, SfntSeed()) && ok;
    return ok ? 0 : 1;
}
