// Small PNG files for the demos and galleries: 8-bit RGBA or grey images
// written and read back through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace png_io {

enum class Channels : int32_t {
    kGray = 1,
    kRgba = 4,
};

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    Channels channels = Channels::kRgba;
    // Rows top to bottom, width x channels bytes each, no padding; RGBA in
    // byte order R, G, B, A with straight alpha.
    std::vector<uint8_t> pixels;
};

// true when the file was written; pixels must hold width x height x
// channels bytes.
bool WritePng(const std::string& path, const Image& image);
// true with the image in the file's own channel layout (grey files as
// kGray, every other as kRgba); false with error set otherwise.
bool ReadPng(const std::string& path, Image* image, std::string* error);

} // namespace png_io
