// The font sheets: PNG pages that show what the glyph code makes of real
// glyphs. The effects sheet shows every effect code, synthetic bold and the
// three effect-layer presets on DejaVu Sans glyphs (FreeType outlines,
// rasterized by the library's own scan converter) at 24 and 48 pixels,
// each row labelled.
#pragma once

#include "png_io/Png.h"

#include <string>

struct TBitmap;

namespace fontsheet {

// A sheet page (TTRRGGBB, format 63) over white as RGBA, for the PNG
// writer.
png_io::Image PageImage(const TBitmap* page);

// Writes the effects sheet; false with error set when the font cannot be
// read or the file not written.
bool WriteEffectsSheet(const std::string& fontPath, const std::string& outPath, std::string* error);

} // namespace fontsheet
