/*
 * Brings each supported bitmap type to one form, tightly packed 0xAARRGGBB words, and then splits
 * the words into bytes for the PNG writer. An unknown type returns before any pixels are added,
 * and writeImage counts an image without pixels as a failed write. Callers can therefore pass one
 * function's result straight to the other.
 */
#include "Frames.h"

#include "platform/BitmapType.h"
#include "rasterfw/Raster.h"
#include "rasterfw/RasterNeon.h"

#include <cstdio>
#include <vector>

namespace gfxdemo {

png_io::Image toImage(uint32_t type, uint32_t width, uint32_t height, uint32_t stride, const void* pixels)
{
    png_io::Image image;
    std::vector<uint32_t> argb(size_t{width} * height);
    switch (type) {
    case kBitmapTypeRgb565:
        // These routines take strides in pixels, so the byte stride is halved here and quartered
        // for the 32-bit types: 320 bytes are 160 RGB565 pixels.
        RasterRGB565A8PreToARGB8888Copy(pixels, stride / 2, nullptr, 0, argb.data(), width, width, height);
        break;
    case kBitmapTypeArgb8888Premultiplied:
        RasterARGB8888PreToARGB8888_neon(pixels, static_cast<int32_t>(stride / 4), width, height, argb.data(),
                                         static_cast<int32_t>(width));
        break;
    case kBitmapTypeXrgb8888:
    case kBitmapTypeArgb8888:
        RasterCopyC32(pixels, stride / 4, 0, argb.data(), width, 0, width, height);
        // The top byte of XRGB is not alpha, so it is forced to opaque; ARGB keeps its own.
        if (type == kBitmapTypeXrgb8888)
            for (uint32_t& p : argb)
                p |= 0xFF000000u;
        break;
    default:
        return image;
    }
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.channels = png_io::Channels::kRgba;
    image.pixels.reserve(argb.size() * 4);
    for (uint32_t p : argb) {
        image.pixels.push_back(static_cast<uint8_t>(p >> 16));
        image.pixels.push_back(static_cast<uint8_t>(p >> 8));
        image.pixels.push_back(static_cast<uint8_t>(p));
        image.pixels.push_back(static_cast<uint8_t>(p >> 24));
    }
    return image;
}

bool writeImage(const std::string& path, const png_io::Image& image)
{
    if (image.pixels.empty() || !png_io::WritePng(path, image)) {
        std::fprintf(stderr, "gfx-demo: could not write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

} // namespace gfxdemo
