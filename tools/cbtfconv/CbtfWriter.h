// Making "cbtf" fonts: the strikes of a font as glyph bitmaps, written out
// in the format graphics/CbtfFont.h reads, and read from FreeType (bitmap
// strikes of an OTB file or renderings of an outline font). cbtfconv is
// the command-line front; the round-trip tests use the same calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cbtfconv {

// One glyph: bearings and advance in pixels (top above the baseline),
// raw rows of (bits per pixel x width + 7) / 8 bytes, and the pair
// adjustments towards following code points in whole pixels.
struct TGlyph {
    int32_t left = 0;
    int32_t top = 0;
    int32_t advance = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rows;
    std::map<int32_t, int32_t> adjustments;
};

struct TStrike {
    int32_t size = 0;
    uint8_t metrics[10] = {}; // m1..m10
    std::map<int32_t, TGlyph> glyphs;
};

struct TFont {
    std::u16string family;
    uint8_t weight = 64;
    uint8_t styleFlags = 0; // 1 slanted, 2 fixed pitch
    int32_t bitsPerPixel = 1;
    std::vector<uint32_t> palette; // empty: none; else 0xTTRRGGBB entries
    std::vector<TStrike> strikes;  // ascending sizes
};

// The file's bytes, or false with the reason. With rowCoded every glyph the
// row coding makes smaller is stored row-coded.
bool Write(const TFont& font, bool rowCoded, std::vector<uint8_t>* out, std::string* error);

struct TFreeTypeOptions {
    // Empty: every bitmap strike of the file, rendered 1 bit per pixel.
    // Otherwise these pixel sizes rendered at bitsPerPixel: 8, 4 or 2 bits
    // of coverage (its top bits), 16 bits of 5-6-5 words of `colour` over
    // white or 32 bits of `colour` with the coverage as its opacity
    // (PixelFromCoverage).
    std::vector<int32_t> sizes;
    int32_t bitsPerPixel = 1;
    uint32_t colour = 0; // 0x00RRGGBB
    // Characters taken; 0 and 0 take every one below U+FFFF.
    int32_t first = 0;
    int32_t last = 0;
    bool kerning = false;
};

// A pixel of a rendering at `bitsPerPixel` (2, 4, 8, 16 or 32) from 8-bit
// coverage: the top bits of the coverage; for 16 the 5-6-5 word of
// `colour` blended over white by the coverage; for 32 the 0xTTRRGGBB word
// of `colour` with transparency 255 - coverage. Coverage 0 gives the
// format's background: 0, or all ones for 16 and 32 bits.
uint32_t PixelFromCoverage(uint32_t coverage, int32_t bitsPerPixel, uint32_t colour);

// The strikes of the FreeType face at `path`; weight and slant from its
// style flags or its OS/2 table (weight class, italic or oblique).
bool FromFreeType(const char* path, const TFreeTypeOptions& options, TFont* font, std::string* error);

// A two-colour variant of an 8-bit font: coverage at or above 128 becomes
// index 2, other nonzero coverage index 1, through the palette given.
void ToPalette(TFont* font, uint32_t edge, uint32_t ink);

// The file field by field, one line each.
bool Dump(const std::vector<uint8_t>& bytes, std::string* text, std::string* error);

} // namespace cbtfconv
