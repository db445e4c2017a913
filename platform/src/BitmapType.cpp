#include "platform/BitmapType.h"

namespace {

struct BitmapTypeRow {
    uint32_t type;
    int32_t bitsPerPixel;
    int32_t premultiplied;
    int32_t red, green, blue, alpha;
};

// Types whose channel layout the system never asks (the YUV types, the two
// further 32-bit types and the 8-bit-or-wider types that only reach the
// framework's edge cases) report their bits per pixel only; their channel
// sizes are 0.
constexpr BitmapTypeRow kBitmapTypes[] = {
    {0x45, 8, 0, 0, 0, 0, 0},
    {kBitmapTypeMono, 1, 0, 0, 0, 0, 1},
    {kBitmapTypeRgb565, 16, 0, 5, 6, 5, 0},
    {0x400, 8, 0, 0, 0, 0, 0},
    {0x1000, 8, 0, 0, 0, 0, 0},
    {kBitmapTypeXrgb8888, 32, 0, 8, 8, 8, 0},
    {kBitmapTypeRgbx8888, 32, 0, 8, 8, 8, 0},
    {kBitmapTypeArgb8888, 32, 0, 8, 8, 8, 8},
    {kBitmapTypeRgba8888, 32, 0, 8, 8, 8, 8},
    {kBitmapTypeArgb8888Premultiplied, 32, 1, 8, 8, 8, 8},
    {kBitmapTypeRgba8888Premultiplied, 32, 1, 8, 8, 8, 8},
    {0x3000, 8, 0, 0, 0, 0, 0},
    {kBitmapTypeYuv422, 16, 0, 0, 0, 0, 0},
    {kBitmapTypeYuv420, 12, 0, 0, 0, 0, 0},
    {0x5400, 8, 0, 0, 0, 0, 0},
    {0x5C00, 32, 0, 0, 0, 0, 0},
    {0x6000, 32, 0, 0, 0, 0, 0},
    {kBitmapTypeTtrrggbb, 32, 0, 8, 8, 8, 8},
};

} // namespace

extern "C" int32_t bitmap_type_property(uint32_t type, uint32_t property)
{
    for (const BitmapTypeRow& row : kBitmapTypes) {
        if (row.type != type)
            continue;
        switch (property) {
        case kBitmapPropertyBitsPerPixel:
            return row.bitsPerPixel;
        case kBitmapPropertyPremultiplied:
            return row.premultiplied;
        case kBitmapPropertyRedSize:
            return row.red;
        case kBitmapPropertyGreenSize:
            return row.green;
        case kBitmapPropertyBlueSize:
            return row.blue;
        case kBitmapPropertyAlphaSize:
            return row.alpha;
        default:
            return 0;
        }
    }
    return 0;
}
