// Where sff4conv's glyphs come from: Hershey stroke fonts (.jhf files of
// hershey-fonts-data) as centre-line contours, their glyphs mapped to
// Unicode by the tables in Sff4Sources.cpp, accented letters composed from
// base letters and accent strokes, and Hangul syllables from a TrueType
// font through FreeType, quantised to the design grid.
//
// Grid: 96 units per em (three per Hershey unit), baseline at y = 24.
#pragma once

#include "Sff4Writer.h"

#include <string>
#include <utility>
#include <vector>

namespace sff4conv {

constexpr int32_t kHersheyScale = 3;    // grid units per Hershey unit
constexpr int32_t kGridEm = 96;         // 32 Hershey units
constexpr int32_t kGridBaseline = 24;   // grid y of the baseline
constexpr int32_t kHersheyBaseline = 9; // Hershey y of the baseline (y down)
// Pen widths come from strokeFactor x size / 64 x weight byte in 16.16
// pixels: at the normal weight byte (64) the pen is size / 14 wide.
constexpr int32_t kStrokeFactor = 65536 / 14;

struct THersheyGlyph {
    int32_t left = 0; // Hershey units, relative to the glyph's centre
    int32_t right = 0;
    std::vector<std::vector<std::pair<int32_t, int32_t>>> strokes; // y down
};

// The glyphs of a .jhf file in file order.
bool ReadHershey(const std::string& path, std::vector<THersheyGlyph>* glyphs, std::string* error);

struct TSourceOptions {
    std::string hersheyDir;
    std::string latin = "rowmans"; // the Hershey file of the Latin letters
    bool greek = true;             // greek.jhf
    bool cyrillic = true;          // cyrillic.jhf
    bool accented = true;          // composed Latin, Greek and Cyrillic letters
    std::string hangul;            // a TrueType font; empty: no Hangul
    int32_t hangulFirst = 0xAC00;
    int32_t hangulEnd = 0xD7A4; // exclusive
    std::u16string family;
};

// The font's glyphs as the sources give them: every glyph's contours
// inline, composed glyphs as elements over base and accent shapes. Call
// ShareContours before writing to share what recurs.
bool BuildFont(const TSourceOptions& options, TFont* font, std::string* error);

} // namespace sff4conv
