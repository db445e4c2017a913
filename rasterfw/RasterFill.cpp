// Fills, inversions and RasterMemsetC32.
#include "rasterfw/Raster.h"

#include "RasterCores.h"
#include "RasterPixels.h"
#include "RasterValidate.h"
#include "VecKernels.h"

#include "util/Log.h"

#include <cstddef>

using namespace raster;

namespace {

// One 16-bit store up to a 4-byte boundary, pairs of pixels as words in
// the machine's block stores, then one trailing 16-bit store.
void fillRun16(const RasterVecKernels& kernels, uint8_t* p, uint16_t value, size_t n)
{
    // Without this, a start off a word boundary would store one pixel and wrap n round to a huge
    // count.
    if (n == 0)
        return;
    if ((reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        store16(p, value);
        p += 2;
        --n;
    }
    // The multiplication puts the pixel in both halves of the word, 0x1234 becoming 0x12341234.
    // With p two bytes past a boundary and n = 6, one pixel goes first, two words cover four more
    // and the last lands at p + 8.
    kernels.fill32(p, static_cast<uint32_t>(value) * 0x10001u, n / 2);
    if (n & 1)
        store16(p + (n - 1) * 2, value);
}

// Rows a whole number of words apart: every row starts where the first
// does within a word, so each gets the same head, word count and tail as
// fillRun16 would give it, worked out once.
void fillRows16(void (*fill32)(uint8_t*, uint32_t, size_t), uint8_t* row, size_t rowStep, uint32_t height,
                uint16_t value, size_t width)
{
    // width must be at least 1, or width - head wraps; RasterFillC16 has returned by then for an
    // empty area. Width 5 with a head gives two words and no tail, without a head two words and a
    // tail.
    const size_t head = (reinterpret_cast<uintptr_t>(row) & 3) != 0 ? 1 : 0;
    const size_t words = (width - head) / 2;
    const bool tail = ((width - head) & 1) != 0;
    const uint32_t pair = static_cast<uint32_t>(value) * 0x10001u;
    // The loops test for equality, which is met because row reaches end after exactly height
    // steps.
    uint8_t* const end = row + rowStep * height;
    if (head == 0 && !tail) {
        for (; row != end; row += rowStep)
            fill32(row, pair, words);
        return;
    }
    for (; row != end; row += rowStep) {
        if (head != 0)
            store16(row, value);
        fill32(row + head * 2, pair, words);
        if (tail)
            store16(row + (head + words * 2) * 2, value);
    }
}

} // namespace

void RasterFillC16(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t colour)
{
    if (!validFill("RasterFillC16", dst, dstStride, dstx, width, height, true, colour))
        return;
    if (width == 0 || height == 0)
        return;
    const RasterVecKernels& kernels = rasterVecKernels();
    const uint16_t value = static_cast<uint16_t>(colour);
    uint8_t* row = bytes(dst) + size_t(dstx) * 2;
    // No gap between rows, so the area is one run; the product is taken in size_t rather than
    // uint32_t.
    if (dstStride == width) {
        fillRun16(kernels, row, value, size_t(width) * height);
        return;
    }
    // fillRows is optional in the backend and takes its step and width in bytes, not pixels.
    if (kernels.fillRows != nullptr) {
        kernels.fillRows(row, size_t(dstStride) * 2, uint32_t(value) * 0x10001u, size_t(width) * 2, height);
        return;
    }
    // An odd pixel stride changes the alignment from row to row: stride 5 is 10 bytes, so heads
    // alternate and fillRun16 has to work them out per row below.
    if ((size_t(dstStride) * 2) % 4 == 0) {
        fillRows16(kernels.fill32, row, size_t(dstStride) * 2, height, value, width);
        return;
    }
    for (uint32_t y = 0; y < height; ++y, row += size_t(dstStride) * 2)
        fillRun16(kernels, row, value, width);
}

void RasterFillC32(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t colour)
{
    if (!validFill("RasterFillC32", dst, dstStride, dstx, width, height, true, colour))
        return;
    if (width == 0 || height == 0)
        return;
    uint8_t* row = bytes(dst) + size_t(dstx) * 4;
    // Testing dst is enough, as dstx * 4 leaves the low two address bits alone. A misaligned area
    // is written pixel by pixel through store32 and does not reach the word kernels.
    if ((reinterpret_cast<uintptr_t>(dst) & 3) != 0) {
        logPrint(0, "Slow RasterFillC32 has been started due to misalignment of dst pointer");
        for (uint32_t y = 0; y < height; ++y, row += size_t(dstStride) * 4)
            for (uint32_t x = 0; x < width; ++x)
                store32(row + size_t(x) * 4, colour);
        return;
    }
    // The word-fill core is the machine's block store of the vector backend.
    const RasterVecKernels& kernels = rasterVecKernels();
    if (dstStride == width) {
        kernels.fill32(row, colour, size_t(width) * height);
        return;
    }
    if (kernels.fillRows != nullptr) {
        kernels.fillRows(row, size_t(dstStride) * 4, colour, size_t(width) * 4, height);
        return;
    }
    for (uint32_t y = 0; y < height; ++y, row += size_t(dstStride) * 4)
        kernels.fill32(row, colour, width);
}

void RasterInvertC16(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height)
{
    if (!validFill("RasterInvertC16", dst, dstStride, dstx, width, height, false, 0))
        return;
    uint8_t* row = bytes(dst) + size_t(dstx) * 2;
    // ~ works on a promoted int, so the cast drops the upper bits again.
    for (uint32_t y = 0; y < height; ++y, row += size_t(dstStride) * 2)
        for (uint32_t x = 0; x < width; ++x)
            store16(row + size_t(x) * 2, static_cast<uint16_t>(~load16(row + size_t(x) * 2)));
}

void RasterInvertC32(void* dst, uint32_t dstStride, uint32_t dstx, uint32_t width, uint32_t height, uint32_t alphaHigh)
{
    if (!validFill("RasterInvertC32", dst, dstStride, dstx, width, height, false, 0))
        return;
    // The byte left out of the mask keeps its value: with alphaHigh set, 0x80112233 becomes
    // 0x80EEDDCC; otherwise the low byte is kept.
    const uint32_t mask = alphaHigh != 0 ? 0x00FFFFFFu : 0xFFFFFF00u;
    uint8_t* row = bytes(dst) + size_t(dstx) * 4;
    for (uint32_t y = 0; y < height; ++y, row += size_t(dstStride) * 4)
        for (uint32_t x = 0; x < width; ++x)
            store32(row + size_t(x) * 4, load32(row + size_t(x) * 4) ^ mask);
}

void RasterMemsetC32(void* dst, uint32_t value, uint32_t count)
{
    if (count == 0)
        return;
    uint8_t* p = bytes(dst);
    // memsetCore needs a word-aligned address, so other addresses are served here one word at a
    // time. Runs of up to eight words do so without the log line.
    if ((reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        if (count > 8)
            logPrint(0, "Slow RasterMemsetC32 has been started due to misalignment of dst pointer");
        for (uint32_t i = 0; i < count; ++i)
            store32(p + size_t(i) * 4, value);
        return;
    }
    memsetCore(p, value, count);
}
