// The gallery's text pages, drawn by the raster canvas with the font
// engine core over Debian's fonts: truncated and aligned lines, text
// fitted into boxes, text along a curve, and text turned into outlines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gfxgallery {

inline constexpr char kTruncationPageName[] = "page-truncation.png";
inline constexpr char kBoxFitPageName[] = "page-boxfit.png";
inline constexpr char kTextPathPageName[] = "page-textpath.png";
inline constexpr char kOutlinePageName[] = "page-outlines.png";

// Writes the four text pages into dir (which must exist); the paths
// written go to written. false with the reason in error when the fonts
// cannot be loaded or a page fails.
bool WriteTextPages(const std::string& dir, std::vector<std::string>* written, std::string* error);

} // namespace gfxgallery
