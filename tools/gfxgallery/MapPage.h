// The map page of the graphics gallery: thirty roads and a few map symbols
// drawn by the raster canvas, the roads labelled in their free stretches
// and the towns at their points by the collision canvas (DejaVu Sans from
// Debian's files through the font manager), so that no label covers
// another label or a symbol.
#pragma once

#include <cstdint>
#include <string>

namespace gfxgallery {

inline constexpr char kMapPageName[] = "page-map.png";
constexpr int32_t kMapWidth = 640;
constexpr int32_t kMapHeight = 420;
constexpr int32_t kMapRoads = 30;

// What the page placed, for the tests.
struct TMapCounts {
    int32_t roadsLabelled = 0;
    int32_t townsLabelled = 0;
    int32_t towns = 0;
};

// Where one of the symbols lies, for the tests: its centre is drawn in
// kMapSymbolColour and never covered by a label.
constexpr int32_t kMapSymbolX = 330, kMapSymbolY = 190;
constexpr uint32_t kMapSymbolColour = 0x002F6FD0;

bool WriteMapPage(const std::string& dir, std::string* written, std::string* error, TMapCounts* counts = nullptr);

} // namespace gfxgallery
