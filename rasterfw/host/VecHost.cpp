// The x86 backend: SSE2, the x86-64 baseline. Blocks are loaded before they
// are stored, forwards going up in address and backwards going down, as the
// table requires.
#include "VecKernels.h"

#include "RasterPixels.h"

#include <emmintrin.h>

#include <cstring>

using namespace raster;

namespace {

inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The preload flag is not used here: x86's hardware prefetchers follow a
// row on their own, and software preloads only cost time in cache.
void moveForward(uint8_t* dst, const uint8_t* src, size_t bytes)
{
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = load(src + i);
        const __m128i b = load(src + i + 16);
        const __m128i c = load(src + i + 32);
        const __m128i d = load(src + i + 48);
        store(dst + i, a);
        store(dst + i + 16, b);
        store(dst + i + 32, c);
        store(dst + i + 48, d);
    }
    for (; i + 16 <= bytes; i += 16)
        store(dst + i, load(src + i));
    if (i < bytes)
        std::memmove(dst + i, src + i, bytes - i);
}

void moveBackward(uint8_t* dst, const uint8_t* src, size_t bytes)
{
    size_t i = bytes;
    const size_t tail = bytes % 16;
    if (tail != 0) {
        i -= tail;
        std::memmove(dst + i, src + i, tail);
    }
    for (; i >= 64; i -= 64) {
        const __m128i a = load(src + i - 16);
        const __m128i b = load(src + i - 32);
        const __m128i c = load(src + i - 48);
        const __m128i d = load(src + i - 64);
        store(dst + i - 16, a);
        store(dst + i - 32, b);
        store(dst + i - 48, c);
        store(dst + i - 64, d);
    }
    for (; i >= 16; i -= 16)
        store(dst + i - 16, load(src + i - 16));
}

void copy16Forward(uint8_t* dst, const uint8_t* src, size_t n)
{
    moveForward(dst, src, n * 2);
}
void copy16Backward(uint8_t* dst, const uint8_t* src, size_t n)
{
    moveBackward(dst, src, n * 2);
}
void copy32Forward(uint8_t* dst, const uint8_t* src, size_t n, uint32_t)
{
    moveForward(dst, src, n * 4);
}
void copy32Backward(uint8_t* dst, const uint8_t* src, size_t n, uint32_t)
{
    moveBackward(dst, src, n * 4);
}

void fillPattern(uint8_t* dst, __m128i pattern, size_t bytes)
{
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        store(dst + i, pattern);
        store(dst + i + 16, pattern);
        store(dst + i + 32, pattern);
        store(dst + i + 48, pattern);
    }
    for (; i + 16 <= bytes; i += 16)
        store(dst + i, pattern);
    if (i < bytes) {
        uint8_t block[16];
        store(block, pattern);
        std::memcpy(dst + i, block, bytes - i);
    }
}

void fill16(uint8_t* dst, uint16_t value, size_t n)
{
    fillPattern(dst, _mm_set1_epi16(static_cast<short>(value)), n * 2);
}
void fill32(uint8_t* dst, uint32_t value, size_t n)
{
    fillPattern(dst, _mm_set1_epi32(static_cast<int>(value)), n * 4);
}

// Eight RGB565 pixels to eight opaque ARGB8888 pixels by bit replication.
void rgb565ToArgb8888(uint8_t* dst, const uint8_t* src, size_t n)
{
    const __m128i maskF8 = _mm_set1_epi16(0xF8);
    const __m128i maskFC = _mm_set1_epi16(0xFC);
    const __m128i mask07 = _mm_set1_epi16(0x07);
    const __m128i mask03 = _mm_set1_epi16(0x03);
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i p = load(src + i * 2);
        const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 8), maskF8), _mm_srli_epi16(p, 13));
        const __m128i g =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 3), maskFC), _mm_and_si128(_mm_srli_epi16(p, 9), mask03));
        const __m128i b =
            _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 3), maskF8), _mm_and_si128(_mm_srli_epi16(p, 2), mask07));
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        const __m128i ra = _mm_or_si128(r, alpha);
        store(dst + i * 4, _mm_unpacklo_epi16(bg, ra));
        store(dst + i * 4 + 16, _mm_unpackhi_epi16(bg, ra));
    }
    for (; i < n; ++i)
        store32(dst + i * 4, rgb565ToArgbOpaque(load16(src + i * 2)));
}

// Eight ARGB8888 pixels to eight RGB565 pixels by truncation.
void argb8888ToRgb565(uint8_t* dst, const uint8_t* src, size_t n)
{
    auto narrow = [](__m128i p) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xF800)),
                                                    _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(0x07E0))),
                                       _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F)));
        // Sign-extend the 16-bit results so that the signed pack keeps them.
        return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i lo = narrow(load(src + i * 4));
        const __m128i hi = narrow(load(src + i * 4 + 16));
        store(dst + i * 2, _mm_packs_epi32(lo, hi));
    }
    for (; i < n; ++i)
        store16(dst + i * 2, argb8888To565(load32(src + i * 4)));
}

} // namespace

const RasterVecKernels g_rasterHostKernels = {
    "host", copy16Forward, copy16Backward,   copy32Forward,    copy32Backward,
    fill16, fill32,        rgb565ToArgb8888, argb8888ToRgb565,
};
