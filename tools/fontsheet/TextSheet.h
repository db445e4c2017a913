// The text sheets: what the text layout makes of one font request, drawn
// through the font engine's client interface (FontEngine.h) on its
// software canvas, one PNG per requested font
// (text-sfnt.png for DejaVu Sans, text-sff4.png for the "sff4" Hershey
// Sans, text-cbtf.png for the "cbtf" DejaVu Sans strikes). A row per
// feature, captioned with what it shows and the families whose glyphs drew
// it: Latin kerned and unkerned, the four decoration styles of the
// underline, the strike-through and the overline, Thai, Hangul, Hebrew and
// Arabic right to left, "a(b)" right to left and left to right, password
// mode, letter and word spacing, tabs against their stops and text along a
// curve. Scripts the requested font lacks come from the engine's fallback
// faces: Garuda for Thai, NanumGothic for Hangul, DejaVu Sans for Hebrew
// and Arabic. Rows whose feature the client interface has no layout option
// for (decorations, kerning off, password mode, the path) are drawn by the
// text layout directly, on the same canvas, and say so in their caption.
// text-styles.png shows DejaVu Sans, Serif and Sans Mono regular, with
// synthetic bold (weight 700) and with synthetic slant (style 2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fontsheet {

// The font files of the text sheets.
struct TTextSheetFonts {
    std::string sfnt;   // DejaVu Sans; also the captions' and Hebrew and Arabic fallback
    std::string sff4;   // Hershey Sans as sff4conv wrote it
    std::string cbtf;   // the 8-bit DejaVu Sans strikes as cbtfconv wrote them
    std::string thai;   // Garuda
    std::string hangul; // NanumGothic
    std::string serif;  // DejaVu Serif, for the style sheet
    std::string mono;   // DejaVu Sans Mono, for the style sheet
};

// The Debian fonts and the converted ones in fontDir.
TTextSheetFonts DefaultTextSheetFonts(const std::string& fontDir);

// The sheets' file names, in the order they are written.
std::vector<std::string> TextSheetNames();

// The horizontal ink extent of one sample of a row, in page pixels.
struct TTextSheetInk {
    int32_t left;
    int32_t right;
};

// A row as it was drawn: the band [top, bottom) it owns on the page, its
// baseline, the ink extent of each sample in drawing order, and the
// families that answered its characters (in order of first use).
struct TTextSheetRow {
    std::string name;
    int32_t top;
    int32_t bottom;
    int32_t baseline;
    std::vector<TTextSheetInk> samples;
    std::vector<std::string> families;
};

struct TTextSheet {
    std::string path;
    std::vector<TTextSheetRow> rows;
};

// The page column where the samples start; captions are left of it.
constexpr int32_t kTextSheetSamplesLeft = 12 + 270;

// Writes the sheets into outDir; `written` (may be null) receives
// each sheet's rows. False with error set when a font cannot be registered
// or resolved, a line fails to lay out, or a file is not written.
bool WriteTextSheets(const TTextSheetFonts& fonts, const std::string& outDir, std::vector<TTextSheet>* written,
                     std::string* error);

} // namespace fontsheet
