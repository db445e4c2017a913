/*
 * Copies 16-bit pixel rectangles and fills runs of 32-bit words. copyCore16 picks the path: one
 * joined run when neither side has gaps between rows, the vector backend when the two spans do not
 * overlap, otherwise row by row through moveRow, in an order set by which side starts first.
 * moveRow fixes the pixel size at two bytes and leaves the overlap decision to moveRowDirected.
 * memsetCore is independent of the copies and writes through storeWords.
 */
#include "RasterCores.h"

#include "VecKernels.h"

#include <cstring>

namespace raster {

namespace {

inline void moveRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    moveRowDirected(dst, src, n, 2, backward);
}

template <size_t Words>
inline void storeWords(uint8_t* dst, const uint32_t* block)
{
    std::memcpy(dst, block, Words * 4);
}

} // namespace

void moveRowDirected(uint8_t* dst, const uint8_t* src, size_t n, size_t pixelSize, bool backward)
{
    const bool apart = dst >= src + n || src >= dst + n;
    // Moving against the overlap repeats pixels, and that result is kept: forwards with dst one
    // 2-byte pixel after src, A B C becomes A A A, which memmove would not give.
    if (apart || (backward ? dst >= src : dst <= src)) {
        std::memmove(dst, src, n);
        return;
    }
    if (backward) {
        for (size_t i = n; i >= pixelSize; i -= pixelSize)
            std::memcpy(dst + i - pixelSize, src + i - pixelSize, pixelSize);
        return;
    }
    for (size_t i = 0; i + pixelSize <= n; i += pixelSize)
        std::memcpy(dst + i, src + i, pixelSize);
}

void copyCore16(uint8_t* dst, size_t dstStrideBytes, const uint8_t* src, size_t srcStrideBytes, size_t rowBytes,
                size_t height)
{
    if (rowBytes == 0 || height == 0)
        return;
    if (dstStrideBytes == rowBytes && srcStrideBytes == rowBytes) {
        moveRow(dst, src, rowBytes * height, false);
        return;
    }
    // The last row counts rowBytes, not a full stride, so padding after it is not taken for
    // overlap; height - 1 relies on the zero check above.
    const uint8_t* srcLastRowEnd = src + (height - 1) * srcStrideBytes + rowBytes;
    const uint8_t* dstLastRowEnd = dst + (height - 1) * dstStrideBytes + rowBytes;
    if (dstLastRowEnd <= src || srcLastRowEnd <= dst) {
        // Apart, the rows go top-down through the vector backend's row
        // copy, which a call per row of the library's move does not match
        // on short rows; the order and the kernel do not change the bytes.
        const RasterVecKernels& kernels = rasterVecKernels();
        if (kernels.copyRowsApart != nullptr) {
            kernels.copyRowsApart(dst, dstStrideBytes, src, srcStrideBytes, rowBytes, height);
            return;
        }
        const auto copyRow = kernels.copy16Forward;
        for (size_t row = 0; row < height; ++row)
            copyRow(dst + row * dstStrideBytes, src + row * srcStrideBytes, rowBytes / 2);
        return;
    }
    if (dst > src && dst < srcLastRowEnd) {
        for (size_t row = height; row-- > 0;)
            moveRow(dst + row * dstStrideBytes, src + row * srcStrideBytes, rowBytes, true);
        return;
    }
    for (size_t row = 0; row < height; ++row)
        moveRow(dst + row * dstStrideBytes, src + row * srcStrideBytes, rowBytes, false);
}

void memsetCore(uint8_t* dst, uint32_t value, size_t n)
{
    uint32_t block[10];
    for (uint32_t& word : block)
        word = value;
    for (; n >= 10; n -= 10, dst += 40)
        storeWords<10>(dst, block);
    // Fewer than ten words remain, so the bits of n name the rest: 27 words take two steps of ten,
    // then four, two and one.
    if (n & 8) {
        storeWords<8>(dst, block);
        dst += 32;
    }
    if (n & 4) {
        storeWords<4>(dst, block);
        dst += 16;
    }
    if (n & 2) {
        storeWords<2>(dst, block);
        dst += 8;
    }
    if (n & 1)
        storeWords<1>(dst, block);
}

} // namespace raster
