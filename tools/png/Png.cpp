// PNG files through libpng's simplified interface.
#include "png_io/Png.h"

#include <png.h>

#include <cstring>

namespace png_io {

bool WritePng(const std::string& path, const Image& image)
{
    // The factors are widened before multiplying, so the product is not formed in 32-bit int. A
    // negative width would turn into a huge number here, and the sign tests on the next line
    // reject it.
    size_t bytes = static_cast<size_t>(image.width) * image.height * static_cast<size_t>(image.channels);
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != bytes)
        return false;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.channels == Channels::kGray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    int ok = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr);
    png_image_free(&png);
    return ok != 0;
}

bool ReadPng(const std::string& path, Image* image, std::string* error)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        if (error)
            *error = png.message;
        png_image_free(&png);
        return false;
    }
    // Grey with an alpha channel counts as RGBA, since kGray has no place for the alpha.
    bool gray = (png.format & PNG_FORMAT_FLAG_COLOR) == 0 && (png.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    png.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    image->width = static_cast<int32_t>(png.width);
    image->height = static_cast<int32_t>(png.height);
    image->channels = gray ? Channels::kGray : Channels::kRgba;
    // PNG_IMAGE_SIZE is worked out from png.format, so the output format has to be set before the
    // buffer is sized.
    image->pixels.assign(PNG_IMAGE_SIZE(png), 0);
    // A successful finish releases libpng's state itself. On failure the caller's image already
    // has the new size and buffer.
    if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
        if (error)
            *error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

} // namespace png_io
