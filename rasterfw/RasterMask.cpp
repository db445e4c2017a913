// The 16-bit mask and colour routines and the mono expansions.
#include "rasterfw/Raster.h"

#include "RasterPixels.h"

#include <cstddef>
#include <cstring>

using namespace raster;

namespace {

// Per-channel mix of two RGB565 pixels: (a x c + b x (scale - c)) >> shift
// on the 5-, 6- and 5-bit fields.
uint16_t mix565(uint32_t a, uint32_t b, uint32_t cr, uint32_t cg, uint32_t cb, uint32_t scale, uint32_t shift)
{
    // With scale equal to 1 << shift, a weight of 0 gives b, a weight of scale gives a, and no
    // result outgrows its field. Red 31 over 0 at weight 8 of 16 is 248 >> 4 = 15. A weight above
    // scale would wrap the unsigned subtraction.
    const uint32_t r = (red5(a) * cr + red5(b) * (scale - cr)) >> shift;
    const uint32_t g = (green6(a) * cg + green6(b) * (scale - cg)) >> shift;
    const uint32_t bl = (blue5(a) * cb + blue5(b) * (scale - cb)) >> shift;
    return static_cast<uint16_t>(r << 11 | g << 5 | bl);
}

// The mask entry of entryBits bits at index i of a row of 32-bit words.
uint32_t maskEntry(const uint32_t* row, uint32_t i, uint32_t entryBits, uint32_t invert)
{
    // Eight 4-bit entries fit a word, so i = 9 is word 1, shift 4: entry 0 sits in the lowest
    // bits.
    const uint32_t perWord = 32 / entryBits;
    const uint32_t word = row[i / perWord] ^ invert;
    const uint32_t shift = (i % perWord) * entryBits;
    // A shift by 32 is undefined in C++, hence the special case: 0 - 1 gives the full mask.
    return (word >> shift) & ((entryBits == 32 ? 0u : (1u << entryBits)) - 1);
}

// bitsStride counts bytes while dstStride and dstx count pixels. Clear bits store the background
// rather than leaving the pixel alone, so the whole area is written.
template <class Pixel>
void expandMono(const void* bits, uint32_t bitsStride, uint32_t bitOffset, void* dst, uint32_t dstStride, uint32_t dstx,
                uint32_t width, uint32_t height, Pixel foreground, Pixel background, uint32_t transpose)
{
    const uint8_t* in = bytes(bits);
    uint8_t* out = bytes(dst);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t i = bitOffset + x;
            // Bits are taken lowest first: bitOffset 3 and x = 7 give i = 10, which is bit 2 of
            // the row's second byte.
            const bool set = (in[size_t(y) * bitsStride + i / 8] >> (i % 8)) & 1;
            const Pixel value = set ? foreground : background;
            // Transposed, a source row becomes a destination column, so the output is height
            // pixels wide and width rows high, and dstStride must leave room for that.
            const size_t row = transpose != 0 ? x : y;
            const size_t column = transpose != 0 ? y : x;
            std::memcpy(out + (row * dstStride + dstx + column) * sizeof(Pixel), &value, sizeof(Pixel));
        }
}

} // namespace

// Copies the pixels that differ from the low 16 bits of key; where they match, the destination
// keeps its pixel.
void RasterColorKeyCopyC16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                           uint32_t dstx, uint32_t width, uint32_t height, uint32_t key)
{
    const uint8_t* s = bytes(src) + size_t(srcx) * 2;
    uint8_t* d = bytes(dst) + size_t(dstx) * 2;
    const uint16_t keyPixel = static_cast<uint16_t>(key);
    auto copy = [&](uint32_t x, uint32_t y) {
        const uint16_t p = load16(s + (size_t(y) * srcStride + x) * 2);
        if (p != keyPixel)
            store16(d + (size_t(y) * dstStride + x) * 2, p);
    };
    // With a destination later in the same surface, walking from the last pixel reads source
    // pixels before the copy overwrites them; otherwise the first pixel goes first for the same
    // reason.
    if (s < d) {
        for (uint32_t y = height; y-- > 0;)
            for (uint32_t x = width; x-- > 0;)
                copy(x, y);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            copy(x, y);
}

// maskStride counts 32-bit words, and maskBit is a bit index that may run past the first word. A
// mask bit of 0 after invert leaves the destination alone.
void RasterMaskCopyC16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride, uint32_t dstx,
                       const uint32_t* mask, uint32_t maskStride, uint32_t maskBit, uint32_t width, uint32_t height,
                       uint32_t invert)
{
    const uint8_t* s = bytes(src) + size_t(srcx) * 2;
    uint8_t* d = bytes(dst) + size_t(dstx) * 2;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (maskEntry(mask + size_t(y) * maskStride, maskBit + x, 1, invert) != 0)
                store16(d + (size_t(y) * dstStride + x) * 2, load16(s + (size_t(y) * srcStride + x) * 2));
}

void RasterBlendColorC16(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t weight, uint32_t width, uint32_t height,
                         uint32_t colour)
{
    uint8_t* d = bytes(dst) + size_t(dstx) * 2;
    const uint32_t c = colour & 0xFFFF;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = d + (size_t(y) * dstStride + x) * 2;
            const uint32_t under = load16(p);
            // Half weight drops the low bit of both sides before adding, so it is not what mix565
            // gives: 31 over 31 makes 15 + 15 = 30 here, and 31 through mix565. Other weights must
            // lie in 0 to 256.
            if (weight == 128) {
                const uint32_t r = red5(c) / 2 + red5(under) / 2;
                const uint32_t g = green6(c) / 2 + green6(under) / 2;
                const uint32_t b = blue5(c) / 2 + blue5(under) / 2;
                store16(p, static_cast<uint16_t>(r << 11 | g << 5 | b));
            } else {
                store16(p, mix565(c, under, weight, weight, weight, 256, 8));
            }
        }
}

void RasterBlendColorMask4C16(void* dst, uint32_t dstStride, uint32_t dstx, const uint32_t* mask, uint32_t maskStride,
                              uint32_t maskPos, uint32_t width, uint32_t height, uint32_t colour, uint32_t invert)
{
    uint8_t* d = bytes(dst) + size_t(dstx) * 2;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // c runs from 0 to 15 against a scale of 16, so 0 keeps the pixel and 15 still lets a
            // trace of it through: red 31 over 0 gives 465 >> 4 = 29.
            const uint32_t c = maskEntry(mask + size_t(y) * maskStride, maskPos + x, 4, invert);
            uint8_t* p = d + (size_t(y) * dstStride + x) * 2;
            store16(p, mix565(colour & 0xFFFF, load16(p), c, c, c, 16, 4));
        }
}

void RasterBlendMask4C16(const void* src, uint32_t srcStride, uint32_t srcx, void* dst, uint32_t dstStride,
                         uint32_t dstx, const uint32_t* mask, uint32_t maskStride, uint32_t maskPos, uint32_t width,
                         uint32_t height, uint32_t invert)
{
    const uint8_t* s = bytes(src) + size_t(srcx) * 2;
    uint8_t* d = bytes(dst) + size_t(dstx) * 2;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Weights as in RasterBlendColorMask4C16, with a source pixel in place of the fixed
            // colour. maskPos counts 4-bit entries, not bits.
            const uint32_t c = maskEntry(mask + size_t(y) * maskStride, maskPos + x, 4, invert);
            uint8_t* p = d + (size_t(y) * dstStride + x) * 2;
            store16(p, mix565(load16(s + (size_t(y) * srcStride + x) * 2), load16(p), c, c, c, 16, 4));
        }
}

void RasterBlendColorSubpixelC16(void* dst, uint32_t dstStride, uint32_t dstx, const uint32_t* mask,
                                 uint32_t maskStride, uint32_t maskPos, uint32_t width, uint32_t height,
                                 uint32_t colour, uint32_t invert)
{
    uint8_t* d = bytes(dst) + size_t(dstx) * 2;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // One 16-bit entry holds three weights: bits 8 to 11 for red, 4 to 7 for green, 0 to 3
            // for blue, the top four ignored. 0x0F80 gives 15, 8 and 0.
            const uint32_t e = maskEntry(mask + size_t(y) * maskStride, maskPos + x, 16, invert);
            uint8_t* p = d + (size_t(y) * dstStride + x) * 2;
            store16(p, mix565(colour & 0xFFFF, load16(p), (e >> 8) & 0xF, (e >> 4) & 0xF, e & 0xF, 16, 4));
        }
}

void RasterExpandMonoC16(const void* bits, uint32_t bitsStride, uint32_t bitOffset, void* dst, uint32_t dstStride,
                         uint32_t dstx, uint32_t width, uint32_t height, uint32_t foreground, uint32_t background,
                         uint32_t transpose)
{
    expandMono<uint16_t>(bits, bitsStride, bitOffset, dst, dstStride, dstx, width, height,
                         static_cast<uint16_t>(foreground), static_cast<uint16_t>(background), transpose);
}

void RasterExpandMonoC32(const void* bits, uint32_t bitsStride, uint32_t bitOffset, void* dst, uint32_t dstStride,
                         uint32_t dstx, uint32_t width, uint32_t height, uint32_t foreground, uint32_t background,
                         uint32_t transpose)
{
    expandMono<uint32_t>(bits, bitsStride, bitOffset, dst, dstStride, dstx, width, height, foreground, background,
                         transpose);
}

// Turns column-wise bits into rows: column x starts at byte x * srcStep and holds its rows lowest
// bit first. For x = 10 and row 3, bit 3 of byte 10 * srcStep goes to bit 2 of byte 3 * dstStride
// + 1.
void RasterPackBitPlanes(const void* src, uint32_t srcStep, void* dst, uint32_t dstStride, uint32_t width,
                         uint32_t rows)
{
    const uint8_t* in = bytes(src);
    uint8_t* out = bytes(dst);
    // Set bits are ORed in below, so the output has to start at zero; this also clears the bytes
    // past width up to dstStride.
    std::memset(out, 0, size_t(rows) * dstStride);
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t row = 0; row < rows; ++row)
            if ((in[row / 8 + size_t(x) * srcStep] >> (row % 8)) & 1)
                out[size_t(row) * dstStride + x / 8] |= static_cast<uint8_t>(1u << (x % 8));
}
