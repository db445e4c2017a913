// The x86 backend: SSE2, the x86-64 baseline, and AVX2 for the kernels
// whose SSE2 form is slower than the reference libraries, chosen at run time
// where the processor has it. Blocks are loaded before they are stored,
// forwards going up in address and backwards going down, as the table
// requires. An AVX2 kernel gives the bytes of its SSE2 twin for every call:
// rows whose source and destination overlap go to the SSE2 kernel, whose
// block order decides the result there.
#include "VecKernels.h"

#include "RasterPixels.h"

#include <emmintrin.h>
#include <immintrin.h>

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

// Eight ARGB8888 pixels to eight RGB565 pixels by truncation. Red and blue
// meet in one multiply-add of their 16-bit halves (blue x 1 + red x 2048),
// green joins two bits up, and one shift by 3 would place all three fields;
// the shifts below place the result in the upper half instead and bring it
// back sign-extended, so that the signed pack keeps all 16 bits.
inline __m128i narrow565(__m128i p)
{
    const __m128i rb = _mm_and_si128(p, _mm_set1_epi32(0x00F800F8));
    const __m128i g = _mm_and_si128(p, _mm_set1_epi32(0x0000FC00));
    const __m128i v = _mm_or_si128(_mm_madd_epi16(rb, _mm_set1_epi32(0x08000001)), _mm_srli_epi32(g, 2));
    return _mm_srai_epi32(_mm_slli_epi32(v, 13), 16);
}

void argb8888ToRgb565(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        store(dst + i * 2, _mm_packs_epi32(narrow565(load(src + i * 4)), narrow565(load(src + i * 4 + 16))));
    for (; i < n; ++i)
        store16(dst + i * 2, argb8888To565(load32(src + i * 4)));
}

bool overlap(const uint8_t* dst, const uint8_t* src, size_t bytes)
{
    return dst < src + bytes && src < dst + bytes;
}

#define RASTER_AVX2 __attribute__((target("avx2")))

RASTER_AVX2 inline __m256i load256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
RASTER_AVX2 inline void store256(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Source and destination share no byte.
RASTER_AVX2 __attribute__((always_inline)) inline void copyApartAvx2(uint8_t* dst, const uint8_t* src, size_t bytes)
{
    size_t i = 0;
    // As in fillPatternAvx2: a run of at least 64 bytes starts with one
    // unaligned block and goes on from the destination's next 32-byte
    // boundary, so that no store straddles cache lines (nor, for a source
    // at the same offset, any load). Apart, the block that overlaps the
    // first one rewrites the same bytes.
    if (bytes >= 64) {
        store256(dst, load256(src));
        i = 32 - (reinterpret_cast<uintptr_t>(dst) & 31);
    }
    for (; i + 128 <= bytes; i += 128) {
        const __m256i a = load256(src + i);
        const __m256i b = load256(src + i + 32);
        const __m256i c = load256(src + i + 64);
        const __m256i d = load256(src + i + 96);
        store256(dst + i, a);
        store256(dst + i + 32, b);
        store256(dst + i + 64, c);
        store256(dst + i + 96, d);
    }
    for (; i + 32 <= bytes; i += 32)
        store256(dst + i, load256(src + i));
    if (i + 16 <= bytes) {
        store(dst + i, load(src + i));
        i += 16;
    }
    if (i < bytes)
        std::memcpy(dst + i, src + i, bytes - i);
}

RASTER_AVX2 void moveForwardAvx2(uint8_t* dst, const uint8_t* src, size_t bytes)
{
    if (overlap(dst, src, bytes)) {
        moveForward(dst, src, bytes);
        return;
    }
    copyApartAvx2(dst, src, bytes);
}

RASTER_AVX2 void copyRowsApartAvx2(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                                   size_t rowBytes, size_t rows)
{
    for (size_t row = 0; row < rows; ++row)
        copyApartAvx2(dst + row * dstStride, src + row * srcStride, rowBytes);
    _mm256_zeroupper();
}

RASTER_AVX2 void moveBackwardAvx2(uint8_t* dst, const uint8_t* src, size_t bytes)
{
    if (overlap(dst, src, bytes)) {
        moveBackward(dst, src, bytes);
        return;
    }
    // Apart, the order does not change the bytes.
    moveForwardAvx2(dst, src, bytes);
}

// Stores that straddle cache lines cost about two, so a run of at least
// 64 bytes starts with one unaligned store and goes on from the next
// 32-byte boundary, the pattern turned to the byte it reaches there (it
// repeats every 16 bytes). The turn stays in registers: a round trip
// through the stack waits behind the row's stores still draining.
RASTER_AVX2 __attribute__((always_inline)) inline void fillPatternAvx2Core(uint8_t* dst, __m128i pattern, size_t bytes)
{
    if (bytes >= 64) {
        store256(dst, _mm256_broadcastsi128_si256(pattern));
        const size_t skip = 32 - (reinterpret_cast<uintptr_t>(dst) & 31);
        dst += skip;
        bytes -= skip;
        // Byte j of the turned pattern is byte (j + skip) mod 16.
        const __m128i turn =
            _mm_and_si128(_mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                       _mm_set1_epi8(static_cast<char>(skip % 16))),
                          _mm_set1_epi8(15));
        pattern = _mm_shuffle_epi8(pattern, turn);
    }
    const __m256i wide = _mm256_broadcastsi128_si256(pattern);
    size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        store256(dst + i, wide);
        store256(dst + i + 32, wide);
        store256(dst + i + 64, wide);
        store256(dst + i + 96, wide);
    }
    for (; i + 32 <= bytes; i += 32)
        store256(dst + i, wide);
    if (i + 16 <= bytes) {
        store(dst + i, pattern);
        i += 16;
    }
    if (i < bytes) {
        uint8_t block[16];
        store(block, pattern);
        std::memcpy(dst + i, block, bytes - i);
    }
}

RASTER_AVX2 void fillPatternAvx2(uint8_t* dst, __m128i pattern, size_t bytes)
{
    fillPatternAvx2Core(dst, pattern, bytes);
}

RASTER_AVX2 void fillRowsAvx2(uint8_t* dst, size_t dstStride, __m128i pattern, size_t rowBytes, size_t rows)
{
    for (size_t row = 0; row < rows; ++row)
        fillPatternAvx2Core(dst + row * dstStride, pattern, rowBytes);
    _mm256_zeroupper();
}

RASTER_AVX2 inline __m256i narrow565Avx2(__m256i p)
{
    const __m256i rb = _mm256_and_si256(p, _mm256_set1_epi32(0x00F800F8));
    const __m256i g = _mm256_and_si256(p, _mm256_set1_epi32(0x0000FC00));
    const __m256i v = _mm256_or_si256(_mm256_madd_epi16(rb, _mm256_set1_epi32(0x08000001)), _mm256_srli_epi32(g, 2));
    return _mm256_srai_epi32(_mm256_slli_epi32(v, 13), 16);
}

RASTER_AVX2 void argb8888ToRgb565Avx2(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // The pack works within each 128-bit lane; the permute puts the
        // four groups of four pixels back in order.
        const __m256i packed =
            _mm256_packs_epi32(narrow565Avx2(load256(src + i * 4)), narrow565Avx2(load256(src + i * 4 + 32)));
        store256(dst + i * 2, _mm256_permute4x64_epi64(packed, 0xD8));
    }
    // The SSE2 tail is a tail call, before which the compiler leaves the
    // upper halves of the registers dirty; legacy SSE code run in that
    // state (the tail, and whatever the caller runs next) goes several
    // times slower until the next clear.
    _mm256_zeroupper();
    argb8888ToRgb565(dst + i * 2, src + i * 4, n - i);
}

bool detectAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

// Read once at start, so that a kernel called once per row pays one load
// for the choice and no guard. A kernel run before this file's static
// initialisation (from another initialiser) finds false and takes the SSE2
// path, which gives the same bytes.
const bool kHasAvx2 = detectAvx2();

bool hasAvx2()
{
    return kHasAvx2;
}

// Which blocks copy fastest depends, on processors with AVX2 but without
// AVX-512 (measured on an EPYC of family 25), on how much the copy moves:
// the 32-byte blocks lead while source and destination together fit the
// core's own 512 KiB cache (a 320 x 240 RGB565 frame, 0.80-0.95 of the
// 16-byte blocks' time) and once they outgrow a good part of the shared
// one (from about 6 MiB each, 0.87-0.94 on a 1920 x 1080 ARGB8888 frame);
// between the two the 16-byte blocks lead, by 2-7% (a 320 x 240 ARGB8888
// frame, 300 KiB each, and a 1920 x 1080 RGB565 one, 4 MiB, are there).
// Processors with AVX-512 (the newer cores this backend was first tuned
// on) ran every size in 0.82-0.98 of the reference's time with the wide
// blocks, so they keep them. The bytes are the same either way.
constexpr size_t kCoreCacheCopyBytes = size_t{256} << 10;
constexpr size_t kBeyondSharedCacheCopyBytes = size_t{6} << 20;

bool detectAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}

const bool kHasAvx512 = detectAvx512();

// bytes: all that one call copies.
bool wideCopy(size_t bytes)
{
    return hasAvx2() && (bytes < kCoreCacheCopyBytes || bytes >= kBeyondSharedCacheCopyBytes || kHasAvx512);
}

// Source and destination share no byte, so the blocks may be of any size:
// eight loads ahead of their stores kept 1-4% ahead of four on rectangles
// just past the core's cache.
inline void copyApartSse2(uint8_t* dst, const uint8_t* src, size_t bytes)
{
    size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        const __m128i a = load(src + i);
        const __m128i b = load(src + i + 16);
        const __m128i c = load(src + i + 32);
        const __m128i d = load(src + i + 48);
        const __m128i e = load(src + i + 64);
        const __m128i f = load(src + i + 80);
        const __m128i g = load(src + i + 96);
        const __m128i h = load(src + i + 112);
        store(dst + i, a);
        store(dst + i + 16, b);
        store(dst + i + 32, c);
        store(dst + i + 48, d);
        store(dst + i + 64, e);
        store(dst + i + 80, f);
        store(dst + i + 96, g);
        store(dst + i + 112, h);
    }
    for (; i + 16 <= bytes; i += 16)
        store(dst + i, load(src + i));
    if (i < bytes)
        std::memcpy(dst + i, src + i, bytes - i);
}

void copyRowsApartSse2(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t rowBytes,
                       size_t rows)
{
    for (size_t row = 0; row < rows; ++row)
        copyApartSse2(dst + row * dstStride, src + row * srcStride, rowBytes);
}

void copyRowsApartHost(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, size_t rowBytes,
                       size_t rows)
{
    if (wideCopy(rowBytes * rows))
        copyRowsApartAvx2(dst, dstStride, src, srcStride, rowBytes, rows);
    else
        copyRowsApartSse2(dst, dstStride, src, srcStride, rowBytes, rows);
}

void copy16ForwardHost(uint8_t* dst, const uint8_t* src, size_t n)
{
    if (wideCopy(n * 2))
        moveForwardAvx2(dst, src, n * 2);
    else
        moveForward(dst, src, n * 2);
}
void copy16BackwardHost(uint8_t* dst, const uint8_t* src, size_t n)
{
    if (wideCopy(n * 2))
        moveBackwardAvx2(dst, src, n * 2);
    else
        moveBackward(dst, src, n * 2);
}
void copy32ForwardHost(uint8_t* dst, const uint8_t* src, size_t n, uint32_t)
{
    if (wideCopy(n * 4))
        moveForwardAvx2(dst, src, n * 4);
    else
        moveForward(dst, src, n * 4);
}
void copy32BackwardHost(uint8_t* dst, const uint8_t* src, size_t n, uint32_t)
{
    if (wideCopy(n * 4))
        moveBackwardAvx2(dst, src, n * 4);
    else
        moveBackward(dst, src, n * 4);
}
void fillRowsSse2(uint8_t* dst, size_t dstStride, uint32_t pattern, size_t rowBytes, size_t rows)
{
    const __m128i wide = _mm_set1_epi32(static_cast<int>(pattern));
    for (size_t row = 0; row < rows; ++row)
        fillPattern(dst + row * dstStride, wide, rowBytes);
}

void fillRowsHost(uint8_t* dst, size_t dstStride, uint32_t pattern, size_t rowBytes, size_t rows)
{
    if (hasAvx2())
        fillRowsAvx2(dst, dstStride, _mm_set1_epi32(static_cast<int>(pattern)), rowBytes, rows);
    else
        fillRowsSse2(dst, dstStride, pattern, rowBytes, rows);
}

void fill16Host(uint8_t* dst, uint16_t value, size_t n)
{
    const __m128i pattern = _mm_set1_epi16(static_cast<short>(value));
    if (hasAvx2())
        fillPatternAvx2(dst, pattern, n * 2);
    else
        fillPattern(dst, pattern, n * 2);
}
void fill32Host(uint8_t* dst, uint32_t value, size_t n)
{
    const __m128i pattern = _mm_set1_epi32(static_cast<int>(value));
    if (hasAvx2())
        fillPatternAvx2(dst, pattern, n * 4);
    else
        fillPattern(dst, pattern, n * 4);
}
void argb8888ToRgb565Host(uint8_t* dst, const uint8_t* src, size_t n)
{
    if (hasAvx2())
        argb8888ToRgb565Avx2(dst, src, n);
    else
        argb8888ToRgb565(dst, src, n);
}

} // namespace

const RasterVecKernels g_rasterHostKernels = {
    "host",     copy16ForwardHost, copy16BackwardHost,   copy32ForwardHost, copy32BackwardHost, fill16Host,
    fill32Host, rgb565ToArgb8888,  argb8888ToRgb565Host, copyRowsApartHost, fillRowsHost,
};

const RasterVecKernels g_rasterHostSse2Kernels = {
    "host-sse2", copy16Forward,    copy16Backward,   copy32Forward,     copy32Backward, fill16,
    fill32,      rgb565ToArgb8888, argb8888ToRgb565, copyRowsApartSse2, fillRowsSse2,
};
