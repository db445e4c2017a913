// The "cbtf" sheets: PNG pages of the converted bitmap fonts as the "cbtf"
// face answers them. One page per font with a row per strike, a page of
// strikes scaled to other sizes, a page of synthetic bold (widened 1-bit
// strikes, transformer bold on 8-bit ones) and a page of the palette
// variant in its own colours. The labels are set in the Terminus strike.
#pragma once

#include <string>
#include <vector>

namespace fontsheet {

// The pages the cbtf sheet writes, in order.
std::vector<std::string> CbtfSheetNames();

// Writes every page into outDir from the fonts the build converted into
// fontDir; false with error set when a font cannot be read or a page not
// written.
bool WriteCbtfSheets(const std::string& fontDir, const std::string& outDir, std::string* error);

} // namespace fontsheet
