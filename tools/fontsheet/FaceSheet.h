// The faces sheets: one PNG page per sfnt face (every face of a
// collection), with a band per synthetic style (none, bold, slant, small
// capitals, fixed pitch) and in each band a line of sample text for every
// script the face covers (Latin, Thai, Devanagari, Hangul, CJK), drawn
// from the face as the font manager opened it. Latin, Hangul and CJK go
// glyph by glyph, kerned by the face; Thai and Devanagari are shaped
// through the face's shaper and the engine's shaper chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fontsheet {

// The fonts the sheets show by default: DejaVu Sans, Serif, Mono and Bold,
// Garuda, Lohit Devanagari, NanumGothic and WenQuanYi Micro Hei.
const std::vector<std::string>& DefaultFaceSheetFonts();

// Writes "faces-NAME.png" (NAME the font file's name without extension,
// "-N" added for face N > 0 of a collection) into the directory for each
// face of each font; the paths written go to `written`. False with error
// set when a font cannot be opened or a file not written.
bool WriteFaceSheets(const std::vector<std::string>& fontPaths, const std::string& directory,
                     std::vector<std::string>* written, std::string* error);

// A glyph of a shaped line as the sheets place it: the face's glyph index
// and its origin in whole pixels from the line's origin, y down.
struct PlacedGlyph {
    int32_t glyph;
    int32_t x;
    int32_t y;
};

// The UTF-8 text shaped with the first face of the font at `size` pixels,
// placed as the sheets place their Thai and Devanagari lines. False with
// error set when the font cannot be opened.
bool PlaceShapedLine(const std::string& fontPath, const std::string& utf8, int32_t size,
                     std::vector<PlacedGlyph>* placed, std::string* error);

} // namespace fontsheet
