// The glyph outlines of the comparison fonts, loaded unhinted through
// FreeType, and their conversion to the library's outlines. Shared by the
// graphics tests and benchmarks.
#pragma once

#include "graphics/Outline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <string>
#include <vector>

class TTestFont {
public:
    // Fails the calling test (and leaves Face() null) when the font cannot be
    // opened: an oracle that cannot find its font must not pass silently.
    explicit TTestFont(const char* path);
    ~TTestFont();
    TTestFont(const TTestFont&) = delete;
    TTestFont& operator=(const TTestFont&) = delete;

    FT_Library Library() const { return library; }
    FT_Face Face() const { return face; }
    const std::string& Name() const { return name; }
    bool SetPixelSize(int pixels);
    // The unhinted outline of a glyph at the current size, or null when the
    // glyph has none. Valid until the next load.
    FT_Outline* LoadOutline(uint32_t glyphIndex);
    // Every glyph index of the font.
    std::vector<uint32_t> AllGlyphs() const;
    // The glyphs of the characters in [first, last] taking every step-th.
    std::vector<uint32_t> CharacterGlyphs(uint32_t first, uint32_t last, uint32_t step) const;

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string name;
};

// FreeType's tags read through FT_CURVE_TAG; one contour per FreeType contour.
void ConvertOutline(const FT_Outline& source, TOutline* target);

// A fixed, evenly spread subset of at most count glyphs.
std::vector<uint32_t> SampleGlyphs(const std::vector<uint32_t>& glyphs, size_t count);
