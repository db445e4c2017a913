// The graphics gallery: one PNG page per canvas target format with shapes,
// strokes, line styles and alpha and coverage ramps over a checkerboard,
// drawn by the raster canvas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gfxgallery {

constexpr int32_t kPageWidth = 480;
constexpr int32_t kPageHeight = 320;

// The formats with a page, in page order.
const std::vector<int32_t>& PageFormats();
// "page-<format>.png".
std::string PageName(int32_t format);

// Writes every page into dir (which must exist); the paths written go to
// written. false with the reason in error when a page fails.
bool WriteGallery(const std::string& dir, std::vector<std::string>* written, std::string* error);

// The OpenVG page: the scene of VgScene.h drawn by the software canvas
// (left) and by an OpenVG canvas over an EGL pixmap (right), both on
// format 63, magnified three times.
inline constexpr char kVgPageName[] = "page-vg.png";
bool WriteVgPage(const std::string& dir, std::string* written, std::string* error);

// Where the page's probes lie, for the tests: a checkerboard square left
// empty, the inside of the filled star and the opaque end of the alpha
// ramp (drawn in kRampColour).
constexpr int32_t kEmptyX = 470, kEmptyY = 5;
constexpr int32_t kStarX = 55, kStarY = 55;
constexpr int32_t kRampEndX = 455, kRampEndY = 270;
constexpr uint32_t kRampColour = 0x00C02020;

} // namespace gfxgallery
