// The platform's bitmap descriptor as the window and surface managers take
// and give it: the first pixel of the first row at `pixels`, rows `stride`
// bytes apart, bType a bitmap type code (BitmapType.h). The raster
// framework's BitMap has the same layout.
#pragma once

#include <cstdint>

struct PlatformBitmap {
    uint32_t bType;
    uint16_t width;
    uint16_t height;
    void* pixels;
    uint32_t stride;
};
