// The faces sheets: one PNG page per sfnt face (every face of a
// collection), with a band per synthetic style (none, bold, slant, small
// capitals, fixed pitch) and in each band a line of sample text for every
// script the face covers (Latin, Thai, Devanagari, Hangul, CJK), drawn
// glyph by glyph from the face as the font manager opened it, kerned by
// the face. Text is not shaped: Thai and Devanagari show their characters
// in logical order, one glyph each.
#pragma once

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

} // namespace fontsheet
