// The "sff4" sheets: what the "sff4" face makes of the converted fonts
// (sff4conv's hershey-roman.sff4 and hangul-gothic.sff4), drawn through the
// face's own glyph entries, each row labelled:
//   sff4-latin.png, sff4-greek.png, sff4-cyrillic.png: the Hershey letters
//     at 10 to 48 pixels, weights 400 and 700, upright and slanted;
//   sff4-hangul.png: Hangul syllables at 10 to 16 pixels, grid fitting off
//     (request hinting 1, none) beside fitting on (hinting 0, the default).
#pragma once

#include <string>

namespace fontsheet {

// Writes the four sheets into outDir from the fonts in fontDir; false with
// error set when a font cannot be opened or a file not written.
bool WriteSff4Sheets(const std::string& fontDir, const std::string& outDir, std::string* error);

} // namespace fontsheet
