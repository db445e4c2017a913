// The portable backend's conversion, stretch and rotation rows: the rules
// of ConvertPixels.h in plain C++, each group read whole before it is
// written.
#include "ConvertPixels.h"
#include "ConvertRows.h"

#include <cstring>

using namespace raster;

namespace raster::portable {

// Converts, interpolates, stretches and rotates pixels a row or a 4x4 block at a time, and lists
// the functions in g_rasterPortableConvertRows. The format conversions that work in groups go
// through convertRow, whose template arguments are the group size and the source and destination
// bytes per pixel; it gets one callback for a whole group and one for a leftover pixel.
// Premultiplying, interpolating and stretching are plain forward loops, and rotation works on
// single blocks. Nothing is kept between calls.
void rgb565ToArgb8888Row(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    convertRow<16, 2, 4>(
        dst, src, n, backward,
        [](uint8_t* d, const uint8_t* s) {
            uint16_t in[16];
            uint32_t out[16];
            std::memcpy(in, s, sizeof in);
            for (size_t i = 0; i < 16; ++i)
                out[i] = rgb565ToArgbOpaque(in[i]);
            std::memcpy(d, out, sizeof out);
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, rgb565ToArgbOpaque(load16(s))); });
}

void argb8888ToRgb565DitherRow(uint8_t* dst, const uint8_t* src, size_t n, uint32_t ditherRow, bool backward)
{
    const uint8_t* d = kDither[ditherRow & 3];
    convertRow<16, 4, 2>(
        dst, src, n, backward,
        [d](uint8_t* out, const uint8_t* s) {
            uint32_t in[16];
            uint16_t px[16];
            std::memcpy(in, s, sizeof in);
            // The column is counted from the group's start here and from the index convertRow
            // passes in the tail. The two agree as long as groups start at a multiple of 4, which
            // a group size of 16 allows.
            for (size_t i = 0; i < 16; ++i)
                px[i] = ditherTo565(in[i], d[i & 3]);
            std::memcpy(out, px, sizeof px);
        },
        [d](uint8_t* out, const uint8_t* s, size_t i) { store16(out, ditherTo565(load32(s), d[i & 3])); });
}

void unpremultiplyRow(uint8_t* dst, const uint8_t* src, size_t n, bool backward)
{
    // The group callback and the tail callback apply different unpremultiply rules, so changing
    // the group size also changes which rule a given pixel gets.
    convertRow<8, 4, 4>(
        dst, src, n, backward,
        [](uint8_t* d, const uint8_t* s) {
            uint32_t px[8];
            std::memcpy(px, s, sizeof px);
            for (uint32_t& p : px)
                p = unpremultiplyGroupPixel(p);
            std::memcpy(d, px, sizeof px);
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, unpremultiplyPixel(load32(s))); });
}

void xrgbToArgbRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    // The direction is fixed to forward, as this row takes no backward argument. Only the top byte
    // is set; the colour bits pass through.
    convertRow<8, 4, 4>(
        dst, src, n, false,
        [](uint8_t* d, const uint8_t* s) {
            uint32_t px[8];
            std::memcpy(px, s, sizeof px);
            for (uint32_t& p : px)
                p |= 0xFF000000u;
            std::memcpy(d, px, sizeof px);
        },
        [](uint8_t* d, const uint8_t* s, size_t) { store32(d, load32(s) | 0xFF000000u); });
}

void premultiplyRow(uint8_t* dst, const uint8_t* src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        store32(dst + i * 4, premultiplyPixel(load32(src + i * 4)));
}

void lerpRows32(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n, uint32_t f)
{
    for (size_t i = 0; i < n; ++i)
        store32(dst + i * 4, lerp32(load32(a + i * 4), load32(b + i * 4), f));
}

void stretchRow32(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n, uint32_t step,
                  uint32_t fy)
{
    const uint32_t last0 = load32(row0 + size_t(srcWidth - 1) * 4);
    // With fy at 0 row1 is not read at all, here or in the loop below, so it need not point at a
    // valid row. srcWidth must be at least 1, or srcWidth - 1 wraps.
    const uint32_t last1 = fy == 0 ? last0 : load32(row1 + size_t(srcWidth - 1) * 4);
    const uint32_t last = lerp32(last0, last1, fy);
    // The last run pixels are written with the blended last column instead of being sampled. The
    // run must not exceed n, because the closing loop starts at n - run.
    const size_t run = stretchRun32(srcWidth, n, step);
    uint64_t position = 0;
    for (size_t i = 0; i + run < n; ++i, position += step) {
        const uint32_t top = stretchSample32(row0, srcWidth, position);
        store32(dst + i * 4, fy == 0 ? top : lerp32(top, stretchSample32(row1, srcWidth, position), fy));
    }
    for (size_t i = n - run; i < n; ++i)
        store32(dst + i * 4, last);
}

void stretchRow16(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, uint32_t srcWidth, size_t n, uint32_t step,
                  uint32_t fy)
{
    // The pair of the previous pixel; the first pixel's is columns 0 and 1
    // (0 and 0 in a one-pixel row).
    size_t x0 = 0, x1 = srcWidth > 1 ? 1 : 0;
    size_t previous = 0;
    uint64_t position = 0;
    for (size_t i = 0; i < n; ++i, position += step) {
        // The position has 16 fraction bits: a step of 0x8000 gives columns 0, 0, 1, 1. It is 64
        // bits wide so that adding up steps does not wrap.
        const size_t x = size_t(position >> 16);
        // A new pair is taken only while its right column is inside the row, so no load goes past
        // srcWidth.
        if (!(i > 0 && x == previous) && x + 1 < srcWidth) {
            x0 = x;
            x1 = x + 1;
        }
        previous = x;
        const uint32_t fx = uint32_t(position) & 0xFFFF;
        // Both rows are loaded even when fy is 0, so unlike in stretchRow32, row1 must be readable
        // here.
        store16(dst + i * 2, stretch16Pixel(load16(row0 + x0 * 2), load16(row0 + x1 * 2), load16(row1 + x0 * 2),
                                            load16(row1 + x1 * 2), fx, fy));
    }
}

namespace {

template <typename Pixel>
void rotateBlock(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot)
{
    // The whole block is read before any of it is written, so source and destination may share
    // memory. Both steps are in bytes, whatever the pixel type.
    Pixel in[4][4];
    for (int y = 0; y < 4; ++y)
        std::memcpy(in[y], src + y * srcStep, sizeof in[y]);
    for (int r = 0; r < 4; ++r) {
        Pixel out[4];
        // With rows running downward, 1 is a quarter turn anticlockwise: the top left pixel lands
        // at r = 3, c = 0. 2 is a half turn. Any other value turns clockwise, and the same pixel
        // lands at r = 0, c = 3.
        for (int c = 0; c < 4; ++c)
            out[c] = rot == 1 ? in[c][3 - r] : rot == 2 ? in[3 - r][3 - c] : in[3 - c][r];
        std::memcpy(dst + r * dstStep, out, sizeof out);
    }
}

} // namespace

void rotateBlock32(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot)
{
    rotateBlock<uint32_t>(dst, dstStep, src, srcStep, rot);
}

void rotateBlock16(uint8_t* dst, ptrdiff_t dstStep, const uint8_t* src, ptrdiff_t srcStep, int32_t rot)
{
    rotateBlock<uint16_t>(dst, dstStep, src, srcStep, rot);
}

} // namespace raster::portable

// Entries match fields by position, and the two stretch rows share a signature, as do the two
// rotations, so a mix-up would compile.
const RasterConvertRows g_rasterPortableConvertRows = {
    "portable",
    portable::rgb565ToArgb8888Row,
    portable::argb8888ToRgb565DitherRow,
    portable::unpremultiplyRow,
    portable::xrgbToArgbRow,
    portable::premultiplyRow,
    portable::lerpRows32,
    portable::stretchRow32,
    portable::stretchRow16,
    portable::rotateBlock32,
    portable::rotateBlock16,
};
