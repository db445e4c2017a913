// Pixels of the kit's OpenVG tier: paths and images drawn into a surface's
// buffer in the surface's own layout (32-bit 0xAARRGGBB or 5-6-5 words for
// pbuffers and windows; a pixmap's bitmap type: 5-6-5, 1-bit coverage or
// bytes TT RR GG BB). Matrices are OpenVG's column-major 3 x 3
// user-to-surface matrices; surface y grows upwards from the bottom row.
// The caller holds the kit's object lock.
#pragma once

#include "KitObjects.h"

#include <cstdint>
#include <vector>

namespace gpukit {

// Absolute move, line, quadratic and cubic segments and closes, with their
// coordinates in order.
struct VgPathData {
    std::vector<uint8_t> segments;
    std::vector<float> coords;
};

struct VgImageView {
    VGImageFormat format;
    int32_t width;
    int32_t height;
    uint32_t stride;
    const uint8_t* pixels; // row 0 is image row y = 0
};

struct VgStroke {
    float width;
    VGint cap;
    VGint join;
    float miterLimit;
};

// Colours are straight red, green, blue, alpha in 0..1.
void rasterPath(Surface& surface, const VgPathData& path, const float matrix[9], VGbitfield modes, VGint fillRule,
                const VgStroke& stroke, const float fill[4], const float strokeColour[4]);
// multiply: the paint colour times the image (alpha images: the paint
// through their coverage).
void rasterImage(Surface& surface, const VgImageView& image, const float matrix[9], bool multiply,
                 const float paint[4]);

} // namespace gpukit
