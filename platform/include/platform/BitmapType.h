// The platform's bitmap-type table.
//
// Bitmaps carry a type code (their pixel format); the raster framework and the
// EGL layer ask the platform for a type's properties with
// `bitmap_type_property`. An unknown type or property answers 0.
#pragma once

#include <cstdint>

inline constexpr uint32_t kBitmapPropertyBitsPerPixel = 0;
inline constexpr uint32_t kBitmapPropertyPremultiplied = 6;
inline constexpr uint32_t kBitmapPropertyRedSize = 7;
inline constexpr uint32_t kBitmapPropertyGreenSize = 9;
inline constexpr uint32_t kBitmapPropertyBlueSize = 11;
inline constexpr uint32_t kBitmapPropertyAlphaSize = 13;

// Types the system's code names.
inline constexpr uint32_t kBitmapTypeMono = 0x81; // 1 bit of coverage, most significant bit first
inline constexpr uint32_t kBitmapTypeRgb565 = 0xC5;
inline constexpr uint32_t kBitmapTypeXrgb8888 = 0x1400;
inline constexpr uint32_t kBitmapTypeRgbx8888 = 0x1800;
inline constexpr uint32_t kBitmapTypeArgb8888 = 0x1C00;
inline constexpr uint32_t kBitmapTypeRgba8888 = 0x2000;
inline constexpr uint32_t kBitmapTypeArgb8888Premultiplied = 0x2400;
inline constexpr uint32_t kBitmapTypeRgba8888Premultiplied = 0x2800;
inline constexpr uint32_t kBitmapTypeYuv422 = 0x3800;
inline constexpr uint32_t kBitmapTypeYuv420 = 0x4000;
// Bytes TT RR GG BB per pixel, TT the transparency (255 - alpha), straight
// colours: the 2D library's 32-bit format. No raster operation takes it.
inline constexpr uint32_t kBitmapTypeTtrrggbb = 0x6400;

extern "C" int32_t bitmap_type_property(uint32_t type, uint32_t property);
