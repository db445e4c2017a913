// Premultiplied 32-bit pixels blended onto RGB565 with an optional 8-bit
// alpha plane, plain and with an error-diffusion dither.
#include "rasterfw/Raster.h"

#include "RasterPixels.h"

#include "util/Log.h"

#include <cstddef>

using namespace raster;

namespace {

// The dither's two multiply-with-carry generators. They belong to the
// calling thread: concurrent blends never share or race on them, and each
// thread sees the sequence from the seeds on.
thread_local uint32_t t_ditherS1 = 0x2B15;
thread_local uint32_t t_ditherS2 = 0x34A5;

struct Channels {
    uint32_t r, g, b, a;
};

// Alpha sits in the top byte here and in the lowest byte for fromRgba; blendOnto565 sees only the
// unpacked fields, so the byte order matters nowhere else.
Channels fromArgb(uint32_t p)
{
    return {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24};
}
Channels fromRgba(uint32_t p)
{
    return {p >> 24, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
}

// Narrowing without a dither: truncation.
struct Truncate {
    // Keeps no state, so pixels can be narrowed in any order; Dither depends on the order it is
    // called in.
    uint16_t operator()(uint32_t r, uint32_t g, uint32_t b) { return pack565(r, g, b); }
    void endRow() { }
};

// Narrowing with the carries of the bits truncation drops: each carry is
// added before narrowing (a sum over 255 saturates the field) and the bits
// dropped from that sum become the next carry.
struct Dither {
    uint32_t red = 0, green = 0, blue = 0;

    // With 3 dropped bits, value 100 and carry 5 give the sum 105, which returns 13 and leaves 1
    // as the next carry. A value of 255 with carry 7 is held at 255, returning 31 and keeping 7.
    static uint32_t narrow(uint32_t value, uint32_t& carry, uint32_t droppedBits)
    {
        uint32_t sum = value + carry;
        if (sum > 255)
            sum = 255;
        carry = sum & ((1u << droppedBits) - 1);
        return sum >> droppedBits;
    }
    uint16_t operator()(uint32_t r, uint32_t g, uint32_t b)
    {
        const uint32_t r5 = narrow(r, red, 3);
        const uint32_t g6 = narrow(g, green, 2);
        const uint32_t b5 = narrow(b, blue, 3);
        return static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
    }
    // Perturbs the carries between rows. The masks match the bits narrow drops (2 for green, 3 for
    // red and blue), so a carry stays below 4 or 8. Red takes its bits from the second generator's
    // state before the step, so that state must be saved first.
    void endRow()
    {
        const uint32_t oldS2 = t_ditherS2;
        t_ditherS1 = (t_ditherS1 & 0xFFFF) * 36969 + (t_ditherS1 >> 16);
        t_ditherS2 = (t_ditherS2 & 0xFFFF) * 18000 + (t_ditherS2 >> 16);
        const uint32_t mixed = t_ditherS2 + (t_ditherS1 << 16);
        green ^= (mixed >> 8) & 3;
        blue ^= (mixed >> 16) & 7;
        red ^= (oldS2 >> 16) & 7;
    }
};

void storeLowByteFirst(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

template <class Narrow>
void blendOnto565(const char* name, const void* src, int32_t srcStride, uint32_t flip, void* dst, int32_t dstStride,
                  void* dstAlpha, int32_t dstAlphaStride, uint32_t width, uint32_t height, Channels (*unpack)(uint32_t),
                  Narrow narrow)
{
    if (srcStride < 0 || dstStride < 0) {
        logPrint(0, "Illegal negative stride in %s", name);
        return;
    }
    // Widened to 64 bits so that the signed strides and the unsigned width compare by value, even
    // for a width above the signed 32-bit range.
    const int64_t w = width;
    if (srcStride < w || dstStride < w || (dstAlpha != nullptr && dstAlphaStride < w)) {
        logPrint(0, "Stride cannot be less than width in %s", name);
        return;
    }
    for (uint32_t y = 0; y < height; ++y) {
        // Only the source row is mirrored: with height 4, destination row 0 reads source row 3.
        // The destination and its plane are still walked top-down.
        const uint32_t srcRow = flip != 0 ? height - 1 - y : y;
        const uint8_t* s = bytes(src) + size_t(srcRow) * size_t(srcStride) * 4;
        uint8_t* d = bytes(dst) + size_t(y) * size_t(dstStride) * 2;
        uint8_t* plane = dstAlpha != nullptr ? bytes(dstAlpha) + size_t(y) * size_t(dstAlphaStride) : nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            const Channels c = unpack(load32(s + size_t(x) * 4));
            // A fully transparent pixel leaves colour and plane as they were, and does not advance
            // the dither carries.
            if (c.a == 0)
                continue;
            uint8_t* out = d + size_t(x) * 2;
            const uint32_t under = uint32_t(out[0]) | uint32_t(out[1]) << 8;
            const uint32_t inverse = 255 - c.a;
            if (plane == nullptr) {
                if (c.a == 255) {
                    storeLowByteFirst(out, narrow(c.r, c.g, c.b));
                    continue;
                }
                // The source is already multiplied by its alpha, so only the pixel beneath is
                // scaled. For red 128 at alpha 128 over a 5-bit 31, (31 * 127) >> 5 is 123 and the
                // result 251. A colour no greater than its alpha keeps the sum within 255; a
                // larger one can wrap at the mask.
                const uint32_t r = (c.r + ((red5(under) * inverse) >> 5)) & 0xFF;
                const uint32_t g = (c.g + ((green6(under) * inverse) >> 6)) & 0xFF;
                const uint32_t b = (c.b + ((blue5(under) * inverse) >> 5)) & 0xFF;
                storeLowByteFirst(out, narrow(r, g, b));
                continue;
            }
            const uint32_t planeByte = plane[x];
            // A plane byte of 0 means nothing lies beneath, so the source replaces both colour and
            // alpha without blending.
            if (c.a == 255 || planeByte == 0) {
                storeLowByteFirst(out, narrow(c.r, c.g, c.b));
                plane[x] = static_cast<uint8_t>(c.a);
                continue;
            }
            const uint32_t r = (c.r + ((red5(under) * 8 * inverse) >> 8)) & 0xFF;
            const uint32_t g = (c.g + ((green6(under) * 4 * inverse) >> 8)) & 0xFF;
            const uint32_t b = (c.b + ((blue5(under) * 8 * inverse) >> 8)) & 0xFF;
            const uint32_t a = (c.a + ((planeByte * inverse) >> 8)) & 0xFF;
            storeLowByteFirst(out, narrow(r, g, b));
            // An opaque plane byte is kept at 255 because the shift rounds down: source alpha 128
            // over 255 would give 128 + 126 = 254.
            plane[x] = static_cast<uint8_t>(planeByte == 255 ? 255 : a);
        }
        // Runs for each row, even one whose pixels were all skipped, so the generators advance by
        // height steps per accepted call.
        narrow.endRow();
    }
}

} // namespace

void RasterAlphaBlendARGB8888ToRGB565A8Pre(const void* src, int32_t srcStride, uint32_t flip, void* dst,
                                           int32_t dstStride, void* dstAlpha, int32_t dstAlphaStride, uint32_t width,
                                           uint32_t height)
{
    blendOnto565("RasterAlphaBlendARGB8888ToRGB565A8Pre", src, srcStride, flip, dst, dstStride, dstAlpha,
                 dstAlphaStride, width, height, fromArgb, Truncate{});
}

// The Dither object is new for each call, so its carries start at zero, while the generators go on
// from where the thread's previous call left them.
void RasterAlphaBlendRGBA8888ToRGB565A8PreDither(const void* src, int32_t srcStride, uint32_t flip, void* dst,
                                                 int32_t dstStride, void* dstAlpha, int32_t dstAlphaStride,
                                                 uint32_t width, uint32_t height)
{
    blendOnto565("RasterAlphaBlendRGBA8888ToRGB565A8PreDither", src, srcStride, flip, dst, dstStride, dstAlpha,
                 dstAlphaStride, width, height, fromRgba, Dither{});
}
