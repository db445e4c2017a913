// Pixel access at any address and the pixel-format helpers the routines
// share. Every access goes through memcpy: buffers carry no alignment
// promise beyond what a routine refuses.
#pragma once

#include <cstdint>
#include <cstring>

namespace raster {

inline uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, sizeof v);
}
inline void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

inline const uint8_t* bytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}
inline uint8_t* bytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

// RGB565 to 8 bits per channel by bit replication.
inline uint32_t replicate5(uint32_t v5)
{
    return v5 * 8 + v5 / 4;
}
inline uint32_t replicate6(uint32_t v6)
{
    return v6 * 4 + v6 / 16;
}
inline uint32_t red5(uint32_t p)
{
    return (p >> 11) & 0x1F;
}
inline uint32_t green6(uint32_t p)
{
    return (p >> 5) & 0x3F;
}
inline uint32_t blue5(uint32_t p)
{
    return p & 0x1F;
}

inline uint16_t pack565(uint32_t r8, uint32_t g8, uint32_t b8)
{
    return static_cast<uint16_t>(((r8 >> 3) << 11) | ((g8 >> 2) << 5) | (b8 >> 3));
}
inline uint16_t argb8888To565(uint32_t p)
{
    return static_cast<uint16_t>(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F));
}
inline uint32_t rgb565ToArgbOpaque(uint32_t p)
{
    return 0xFF000000u | (replicate5(red5(p)) << 16) | (replicate6(green6(p)) << 8) | replicate5(blue5(p));
}

} // namespace raster
