// Unchecked pixel reads and writes of uncompressed bitmaps, shared by the
// bitmap operations, the row-code encoder and the mask iterator. Callers
// have checked that (x, y) lies inside the bitmap and that it is not
// compressed.
#pragma once

#include "graphics/Bitmap.h"

#include <cstdint>
#include <cstring>

namespace pixel_access {

// Reads and writes one pixel of a bitmap, choosing the storage layout from the format flags. Read
// and Write test the column layout first, since its stride steps along x and not y, then take
// direct paths for 1-bit, 8-bit, native 5-6-5 and native 32-bit pixels. Other depths and byte
// orders fall through to ReadBits and WriteBits, which treat the row as one big-endian bit string.
// Both functions must branch alike, or a stored value would not read back.
inline bool IsNativeWordFormat(int32_t format)
{
    return (format & kFormatNativeWord) != 0 && BitsPerPixel(format) == 32;
}

// Only the two masked-out flags may accompany the 5-6-5 format; with any other extra flag a 16-bit
// pixel goes through the big-endian path.
inline bool IsNative565(int32_t format)
{
    return (format & ~(kFormatShaped | kFormatColourWord)) == kFormatRgb565;
}

inline uint32_t AllOnes(int32_t bits)
{
    // Shifting a 32-bit value by 32 is undefined, so full width is answered separately.
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Bits `bits` wide at bit offset `bitOffset` of `row`, most significant
// first (which is also the big-endian byte order of 16- to 32-bit pixels).
inline uint32_t ReadBits(const uint8_t* row, int64_t bitOffset, int32_t bits)
{
    const uint8_t* p = row + (bitOffset >> 3);
    int32_t skip = static_cast<int32_t>(bitOffset & 7);
    int32_t bytes = (skip + bits + 7) >> 3;
    // Needs 64 bits: a 32-bit field starting at bit 7 touches five bytes.
    uint64_t acc = 0;
    for (int32_t i = 0; i < bytes; ++i)
        acc = acc << 8 | p[i];
    acc >>= bytes * 8 - skip - bits;
    return static_cast<uint32_t>(acc & AllOnes(bits));
}

inline void WriteBits(uint8_t* row, int64_t bitOffset, int32_t bits, uint32_t value)
{
    uint8_t* p = row + (bitOffset >> 3);
    int32_t skip = static_cast<int32_t>(bitOffset & 7);
    int32_t bytes = (skip + bits + 7) >> 3;
    int32_t shift = bytes * 8 - skip - bits;
    uint64_t acc = 0;
    for (int32_t i = 0; i < bytes; ++i)
        acc = acc << 8 | p[i];
    // The mask keeps neighbouring pixels and drops excess bits of the value: 0x1A written on 4
    // bits at offset 4 turns byte 0x35 into 0x3A.
    uint64_t mask = static_cast<uint64_t>(AllOnes(bits)) << shift;
    acc = (acc & ~mask) | ((static_cast<uint64_t>(value) << shift) & mask);
    // The lowest byte of acc belongs to the last address, so bytes go back in reverse.
    for (int32_t i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(acc);
        acc >>= 8;
    }
}

inline uint32_t Read(const TBitmap& b, int32_t x, int32_t y)
{
    int32_t format = b.format;
    if (format & kFormatColumns) {
        // Each byte holds eight pixels downwards, lowest bit on top: x = 3, y = 10 is bit 2 of
        // byte 1 + 3 * stride.
        uint8_t byte = b.pixels[(y >> 3) + static_cast<int64_t>(x) * b.stride];
        return (byte >> (y & 7)) & 1u;
    }
    const uint8_t* row = b.pixels + static_cast<int64_t>(y) * b.stride;
    int32_t bits = BitsPerPixel(format);
    switch (bits) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 8:
        return row[x];
    case 16:
        if (IsNative565(format)) {
            uint16_t v;
            // memcpy lets the pixel lie at any alignment.
            std::memcpy(&v, row + static_cast<int64_t>(x) * 2, 2);
            return v;
        }
        break;
    case 32:
        if (IsNativeWordFormat(format)) {
            uint32_t v;
            std::memcpy(&v, row + static_cast<int64_t>(x) * 4, 4);
            return (format & kFormatAlphaIgnored) ? (v | 0xFF000000u) : v;
        }
        break;
    default:
        break;
    }
    return ReadBits(row, static_cast<int64_t>(x) * bits, bits);
}

// Stores the low bits of `value`.
inline void Write(TBitmap& b, int32_t x, int32_t y, uint32_t value)
{
    int32_t format = b.format;
    if (format & kFormatColumns) {
        uint8_t* byte = &b.pixels[(y >> 3) + static_cast<int64_t>(x) * b.stride];
        uint8_t bit = static_cast<uint8_t>(1u << (y & 7));
        *byte = (value & 1u) ? (*byte | bit) : (*byte & ~bit);
        return;
    }
    uint8_t* row = b.pixels + static_cast<int64_t>(y) * b.stride;
    int32_t bits = BitsPerPixel(format);
    switch (bits) {
    case 1: {
        uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = (value & 1u) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
        return;
    }
    case 8:
        row[x] = static_cast<uint8_t>(value);
        return;
    case 16:
        if (IsNative565(format)) {
            uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(row + static_cast<int64_t>(x) * 2, &v, 2);
            return;
        }
        break;
    case 32:
        if (IsNativeWordFormat(format)) {
            // Stores the same forced alpha that Read reports.
            uint32_t v = (format & kFormatAlphaIgnored) ? (value | 0xFF000000u) : value;
            std::memcpy(row + static_cast<int64_t>(x) * 4, &v, 4);
            return;
        }
        break;
    default:
        break;
    }
    WriteBits(row, static_cast<int64_t>(x) * bits, bits, value);
}

} // namespace pixel_access
