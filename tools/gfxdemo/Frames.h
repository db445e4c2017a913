// The demo's pictures: window-manager frames and pixmaps turned into 8-bit
// RGBA images with the raster routines, and written as PNG files.
#pragma once

#include "png_io/Png.h"

#include <cstdint>
#include <string>

namespace gfxdemo {

// Pixels of a platform bitmap type (RGB565, XRGB8888, ARGB8888 or
// premultiplied ARGB8888), rows `stride` bytes apart, as straight RGBA; an
// image of no pixels for another type.
png_io::Image toImage(uint32_t type, uint32_t width, uint32_t height, uint32_t stride, const void* pixels);

// Writes the image, logging the path; false when the file was not written.
bool writeImage(const std::string& path, const png_io::Image& image);

} // namespace gfxdemo
