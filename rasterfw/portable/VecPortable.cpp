// The portable backend: plain C++ with the neon backend's block structure,
// so that it gives the same bytes for every call, overlapping rows
// included.
#include "VecKernels.h"

#include "RasterPixels.h"

#include <cstring>

using namespace raster;

namespace {

// Reads a whole block before writing it, as a vector register does.
template <size_t Bytes>
inline void moveBlock(uint8_t* dst, const uint8_t* src)
{
    uint8_t block[Bytes];
    std::memcpy(block, src, Bytes);
    std::memcpy(dst, block, Bytes);
}

void copy16Forward(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        moveBlock<64>(dst + i * 2, src + i * 2);
    if (i + 16 <= n) {
        moveBlock<32>(dst + i * 2, src + i * 2);
        i += 16;
    }
    if (i + 8 <= n) {
        moveBlock<16>(dst + i * 2, src + i * 2);
        i += 8;
    }
    for (; i < n; ++i)
        moveBlock<2>(dst + i * 2, src + i * 2);
}

void copy16Backward(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = n;
    for (size_t tail = n % 8; tail > 0; --tail) {
        --i;
        moveBlock<2>(dst + i * 2, src + i * 2);
    }
    for (; i >= 8; i -= 8)
        moveBlock<16>(dst + (i - 8) * 2, src + (i - 8) * 2);
}

// Pixels copied one by one before the aligned bulk of a row (see the neon
// backend); the split changes nothing in the result of a safe-direction
// copy, but it is kept identical so that every call matches.
size_t headPixels(const uint8_t* dst, const uint8_t* src, size_t n, uint32_t flags)
{
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
    const bool samePhase = ((s ^ d) & 15) == 0 && (s & 15) != 0 && n > 4;
    const bool split = samePhase || ((flags & 2) != 0 && n > 24 && (d & 15) != 0);
    return split ? ((16 - (d & 15)) & 15) / 4 : 0;
}

void copy32Forward(uint8_t* dst, const uint8_t* src, size_t n, uint32_t flags)
{
    size_t i = 0;
    for (size_t head = headPixels(dst, src, n, flags); i < head; ++i)
        moveBlock<4>(dst + i * 4, src + i * 4);
    for (; i + 16 <= n; i += 16)
        moveBlock<64>(dst + i * 4, src + i * 4);
    for (; i + 4 <= n; i += 4)
        moveBlock<16>(dst + i * 4, src + i * 4);
    for (; i < n; ++i)
        moveBlock<4>(dst + i * 4, src + i * 4);
}

void copy32Backward(uint8_t* dst, const uint8_t* src, size_t n, uint32_t)
{
    size_t i = n;
    for (size_t tail = n % 4; tail > 0; --tail) {
        --i;
        moveBlock<4>(dst + i * 4, src + i * 4);
    }
    for (; i >= 16; i -= 16)
        moveBlock<64>(dst + (i - 16) * 4, src + (i - 16) * 4);
    for (; i >= 4; i -= 4)
        moveBlock<16>(dst + (i - 4) * 4, src + (i - 4) * 4);
}

void fill16(uint8_t* dst, uint16_t value, size_t n)
{
    if (n < 8) {
        for (size_t i = 0; i < n; ++i)
            store16(dst + i * 2, value);
        return;
    }
    uint16_t group[8];
    for (uint16_t& v : group)
        v = value;
    for (size_t i = 0; i + 8 < n; i += 8)
        std::memcpy(dst + i * 2, group, 16);
    std::memcpy(dst + (n - 8) * 2, group, 16);
}

void fill32(uint8_t* dst, uint32_t value, size_t n)
{
    uint32_t group[16];
    for (uint32_t& v : group)
        v = value;
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        std::memcpy(dst + i * 4, group, 64);
    if (i + 8 <= n) {
        std::memcpy(dst + i * 4, group, 32);
        i += 8;
    }
    if (i + 4 <= n) {
        std::memcpy(dst + i * 4, group, 16);
        i += 4;
    }
    for (; i < n; ++i)
        store32(dst + i * 4, value);
}

void rgb565ToArgb8888(uint8_t* dst, const uint8_t* src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        store32(dst + i * 4, rgb565ToArgbOpaque(load16(src + i * 2)));
}

void argb8888ToRgb565(uint8_t* dst, const uint8_t* src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        store16(dst + i * 2, argb8888To565(load32(src + i * 4)));
}

} // namespace

const RasterVecKernels g_rasterPortableKernels = {
    "portable", copy16Forward, copy16Backward,   copy32Forward,    copy32Backward,
    fill16,     fill32,        rgb565ToArgb8888, argb8888ToRgb565, nullptr, nullptr,
};
