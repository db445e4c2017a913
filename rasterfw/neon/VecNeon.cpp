// The NEON backend (ARMv7 with NEON). Loads and stores are byte-addressed
// (vld1q_u8), so a row needs no alignment beyond what the entry checked;
// every block is loaded whole before it is stored.
#include "VecKernels.h"

#include "RasterPixels.h"

#include "NeonIntrinsics.h"

#include <cstring>

using namespace raster;

namespace {

// Moves, fills and converts rows of 16- and 32-bit pixels in 128-bit registers and publishes the
// functions through g_rasterNeonKernels. Counts are in pixels while pointers are to bytes, so
// offsets are scaled by 2 or 4. Long runs go in wide blocks, and what is left goes in narrower
// blocks or single pixels. The copies come in pairs for overlapping rows: forward suits a
// destination below its source, backward one above it, and the caller has to choose. No state is
// kept between calls; this constant is how many bytes ahead the forward copies preload.
constexpr size_t kCacheLine = 128;

inline void preload(const uint8_t* p)
{
    __builtin_prefetch(p);
}

void copy16Forward(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    // Testing i + 32 <= n keeps short rows right, where n - 32 would wrap. A row of 61 pixels goes
    // as 32, 16, 8 and then 5 singles.
    for (; i + 32 <= n; i += 32) {
        preload(src + i * 2 + kCacheLine);
        const uint8x16_t a = vld1q_u8(src + i * 2);
        const uint8x16_t b = vld1q_u8(src + i * 2 + 16);
        const uint8x16_t c = vld1q_u8(src + i * 2 + 32);
        const uint8x16_t d = vld1q_u8(src + i * 2 + 48);
        vst1q_u8(dst + i * 2, a);
        vst1q_u8(dst + i * 2 + 16, b);
        vst1q_u8(dst + i * 2 + 32, c);
        vst1q_u8(dst + i * 2 + 48, d);
    }
    if (i + 16 <= n) {
        const uint8x16_t a = vld1q_u8(src + i * 2);
        const uint8x16_t b = vld1q_u8(src + i * 2 + 16);
        vst1q_u8(dst + i * 2, a);
        vst1q_u8(dst + i * 2 + 16, b);
        i += 16;
    }
    if (i + 8 <= n) {
        vst1q_u8(dst + i * 2, vld1q_u8(src + i * 2));
        i += 8;
    }
    for (; i < n; ++i)
        store16(dst + i * 2, load16(src + i * 2));
}

void copy16Backward(uint8_t* dst, const uint8_t* src, size_t n)
{
    // The odd pixels at the high end go first, which leaves i a multiple of 8, so the block loop
    // ends exactly at 0. With n = 19, pixels 18, 17 and 16 go singly, then 8 to 15, then 0 to 7.
    size_t i = n;
    for (size_t tail = n % 8; tail > 0; --tail) {
        --i;
        store16(dst + i * 2, load16(src + i * 2));
    }
    for (; i >= 8; i -= 8)
        vst1q_u8(dst + (i - 8) * 2, vld1q_u8(src + (i - 8) * 2));
}

// Pixels copied one by one so that the rest of the row moves in 16-byte
// aligned blocks: when source and destination share their phase within 16
// bytes, or (flags bit 1) for any row longer than 24 pixels.
size_t headPixels(const uint8_t* dst, const uint8_t* src, size_t n, uint32_t flags)
{
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
    const bool samePhase = ((s ^ d) & 15) == 0 && (s & 15) != 0 && n > 4;
    const bool split = samePhase || ((flags & 2) != 0 && n > 24 && (d & 15) != 0);
    // A destination 4 bytes past a boundary needs 12 more, so 3 pixels. The result is at most 3
    // and is nonzero only for n above 4, so the head loop in copy32Forward needs no check against
    // n.
    return split ? ((16 - (d & 15)) & 15) / 4 : 0;
}

void copy32Forward(uint8_t* dst, const uint8_t* src, size_t n, uint32_t flags)
{
    const bool preloading = (flags & 1) != 0;
    size_t i = 0;
    for (size_t head = headPixels(dst, src, n, flags); i < head; ++i)
        store32(dst + i * 4, load32(src + i * 4));
    for (; i + 16 <= n; i += 16) {
        if (preloading)
            preload(src + i * 4 + kCacheLine);
        const uint8x16_t a = vld1q_u8(src + i * 4);
        const uint8x16_t b = vld1q_u8(src + i * 4 + 16);
        const uint8x16_t c = vld1q_u8(src + i * 4 + 32);
        const uint8x16_t d = vld1q_u8(src + i * 4 + 48);
        vst1q_u8(dst + i * 4, a);
        vst1q_u8(dst + i * 4 + 16, b);
        vst1q_u8(dst + i * 4 + 32, c);
        vst1q_u8(dst + i * 4 + 48, d);
    }
    for (; i + 4 <= n; i += 4)
        vst1q_u8(dst + i * 4, vld1q_u8(src + i * 4));
    for (; i < n; ++i)
        store32(dst + i * 4, load32(src + i * 4));
}

void copy32Backward(uint8_t* dst, const uint8_t* src, size_t n, uint32_t)
{
    size_t i = n;
    for (size_t tail = n % 4; tail > 0; --tail) {
        --i;
        store32(dst + i * 4, load32(src + i * 4));
    }
    for (; i >= 16; i -= 16) {
        const uint8x16_t a = vld1q_u8(src + (i - 16) * 4);
        const uint8x16_t b = vld1q_u8(src + (i - 16) * 4 + 16);
        const uint8x16_t c = vld1q_u8(src + (i - 16) * 4 + 32);
        const uint8x16_t d = vld1q_u8(src + (i - 16) * 4 + 48);
        vst1q_u8(dst + (i - 16) * 4, a);
        vst1q_u8(dst + (i - 16) * 4 + 16, b);
        vst1q_u8(dst + (i - 16) * 4 + 32, c);
        vst1q_u8(dst + (i - 16) * 4 + 48, d);
    }
    for (; i >= 4; i -= 4)
        vst1q_u8(dst + (i - 4) * 4, vld1q_u8(src + (i - 4) * 4));
}

// A run of at least 8 pixels goes 8 at a time, the last group ending
// exactly at the run's end.
void fill16(uint8_t* dst, uint16_t value, size_t n)
{
    if (n < 8) {
        for (size_t i = 0; i < n; ++i)
            store16(dst + i * 2, value);
        return;
    }
    const uint8x16_t group = vreinterpretq_u8_u16(vdupq_n_u16(value));
    for (size_t i = 0; i + 8 < n; i += 8)
        vst1q_u8(dst + i * 2, group);
    // Stepping back from the end may rewrite some pixels with the same value: n = 20 stores at 0,
    // 8 and 12. Runs under 8 return earlier because n - 8 would wrap.
    vst1q_u8(dst + (n - 8) * 2, group);
}

void fill32(uint8_t* dst, uint32_t value, size_t n)
{
    const uint8x16_t group = vreinterpretq_u8_u32(vdupq_n_u32(value));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        vst1q_u8(dst + i * 4, group);
        vst1q_u8(dst + i * 4 + 16, group);
        vst1q_u8(dst + i * 4 + 32, group);
        vst1q_u8(dst + i * 4 + 48, group);
    }
    if (i + 8 <= n) {
        vst1q_u8(dst + i * 4, group);
        vst1q_u8(dst + i * 4 + 16, group);
        i += 8;
    }
    if (i + 4 <= n) {
        vst1q_u8(dst + i * 4, group);
        i += 4;
    }
    for (; i < n; ++i)
        store32(dst + i * 4, value);
}

void rgb565ToArgb8888(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16x8_t p = vreinterpretq_u16_u8(vld1q_u8(src + i * 2));
        const uint16x8_t r5 = vshrq_n_u16(p, 11);
        const uint16x8_t g6 = vandq_u16(vshrq_n_u16(p, 5), vdupq_n_u16(0x3F));
        const uint16x8_t b5 = vandq_u16(p, vdupq_n_u16(0x1F));
        uint8x8x4_t out;
        // Repeating the top bits in the low ones stretches 5 or 6 bits to the full range: 31 gives
        // 255, 16 gives 132. The interleaved store then puts blue, green, red and alpha at rising
        // addresses.
        out.val[0] = vmovn_u16(vorrq_u16(vshlq_n_u16(b5, 3), vshrq_n_u16(b5, 2)));
        out.val[1] = vmovn_u16(vorrq_u16(vshlq_n_u16(g6, 2), vshrq_n_u16(g6, 4)));
        out.val[2] = vmovn_u16(vorrq_u16(vshlq_n_u16(r5, 3), vshrq_n_u16(r5, 2)));
        out.val[3] = vdup_n_u8(0xFF);
        vst4_u8(dst + i * 4, out);
    }
    for (; i < n; ++i)
        store32(dst + i * 4, rgb565ToArgbOpaque(load16(src + i * 2)));
}

void argb8888ToRgb565(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8x8x4_t p = vld4_u8(src + i * 4);
        uint16x8_t out = vshll_n_u8(p.val[2], 8);
        // Each insert keeps the bits already placed above it and cuts off the low bits of the new
        // channel. Red 0xFF, green 0x80 and blue 0x08 give 0xFF00, then 0xFC00, then 0xFC01.
        out = vsriq_n_u16(out, vshll_n_u8(p.val[1], 8), 5);
        out = vsriq_n_u16(out, vshll_n_u8(p.val[0], 8), 11);
        vst1q_u8(dst + i * 2, vreinterpretq_u8_u16(out));
    }
    for (; i < n; ++i)
        store16(dst + i * 2, argb8888To565(load32(src + i * 4)));
}

} // namespace

// Entries match fields by position, and the forward and backward copy of one width have the same
// type, so a swapped pair would still compile. The last two slots are null.
const RasterVecKernels g_rasterNeonKernels = {
    "neon", copy16Forward, copy16Backward,   copy32Forward,    copy32Backward,
    fill16, fill32,        rgb565ToArgb8888, argb8888ToRgb565, nullptr, nullptr,
};
