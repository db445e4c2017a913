// The blends onto RGB565 with an alpha plane, against the blend rules
// computed here pixel by pixel, and the 16-bit mask and colour routines.
#include "rasterfw/Raster.h"

#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rastertest;

namespace {

// Checks the RGB565 blend, mask, expansion and bit-plane routines against expectations built in
// the tests. Premultiplied sources with forced alpha extremes go through both the library call and
// a per-pixel model, and the two results are compared. The dither model also carries state: its
// remainders pass from pixel to pixel, and its generators run on from one call to the next, so its
// calls must follow the library's order. The mask test uses small literal inputs with results
// worked out by hand.
uint16_t blendNoPlane(uint32_t src, uint16_t under)
{
    const uint32_t a = src >> 24, r = (src >> 16) & 255, g = (src >> 8) & 255, b = src & 255;
    if (a == 0)
        return under;
    if (a == 255)
        return static_cast<uint16_t>(refTruncate(r, g, b));
    const uint32_t inv = 255 - a;
    return static_cast<uint16_t>(refTruncate((r + (((under >> 11) * inv) >> 5)) & 255,
                                             (g + ((((under >> 5) & 63) * inv) >> 6)) & 255,
                                             (b + (((under & 31) * inv) >> 5)) & 255));
}

// Updates the colour and its plane byte together. For partial alpha over a nonzero plane the
// colour matches blendNoPlane, since (field x 8 x inv) >> 8 equals (field x inv) >> 5; the two
// differ where the plane is 0.
void blendWithPlane(uint32_t src, uint16_t& under, uint8_t& plane)
{
    const uint32_t a = src >> 24, r = (src >> 16) & 255, g = (src >> 8) & 255, b = src & 255;
    if (a == 0)
        return;
    // A plane value of 0 means nothing lies underneath, so the source colour and alpha are stored
    // as they are and the old colour is ignored.
    if (a == 255 || plane == 0) {
        under = static_cast<uint16_t>(refTruncate(r, g, b));
        plane = static_cast<uint8_t>(a);
        return;
    }
    const uint32_t inv = 255 - a;
    const uint32_t dr = (under >> 11) * 8, dg = ((under >> 5) & 63) * 4, db = (under & 31) * 8;
    under = static_cast<uint16_t>(
        refTruncate((r + ((dr * inv) >> 8)) & 255, (g + ((dg * inv) >> 8)) & 255, (b + ((db * inv) >> 8)) & 255));
    // Source alpha 128 over plane 100 gives 128 + ((100 x 127) >> 8) = 177. 255 is held apart
    // because the same formula would turn it into 128 + 126 = 254.
    plane = plane == 255 ? 255 : static_cast<uint8_t>((a + ((plane * inv) >> 8)) & 255);
}

// Premultiplied pixels: every colour at most its alpha.
std::vector<uint32_t> premultiplied(size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes = patterned(n * 4, seed);
    std::vector<uint32_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = bytes[i * 4];
        // Forces the opaque and transparent branches to occur. The zero test comes second and wins
        // where both match, as at index 0.
        if (i % 7 == 0)
            a = 255;
        if (i % 11 == 0)
            a = 0;
        // The remainder by a + 1 keeps the colour within 0 to a: alpha 128 and byte 200 give 71.
        // That bound keeps the blend sums within 255, so their masks never wrap a colour.
        const uint32_t r = a == 0 ? 0 : bytes[i * 4 + 1] % (a + 1);
        const uint32_t g = a == 0 ? 0 : bytes[i * 4 + 2] % (a + 1);
        const uint32_t b = a == 0 ? 0 : bytes[i * 4 + 3] % (a + 1);
        out[i] = a << 24 | r << 16 | g << 8 | b;
    }
    return out;
}

TEST(RasterBlend, PremultipliedOverRgb565WithAndWithoutPlane)
{
    // The stride exceeds the width by three pixels, leaving padding in each row that shows any
    // write past the width.
    const uint32_t w = 13, h = 4, stride = 16;
    const std::vector<uint32_t> src = premultiplied(stride * h, 3);
    for (uint32_t flip : {0u, 1u}) {
        std::vector<uint8_t> underBytes = patterned(stride * h * 2, 5);
        std::vector<uint16_t> under(stride * h);
        std::memcpy(under.data(), underBytes.data(), underBytes.size());
        std::vector<uint8_t> plane = patterned(stride * h, 9);
        // Plants 0 and 255 in the plane, at 0, 5, 10 and so on by turns, so the replace and
        // stay-opaque rules are both exercised.
        for (size_t i = 0; i < plane.size(); i += 5)
            plane[i] = i % 2 ? 255 : 0;
        std::vector<uint16_t> noPlane = under, withPlane = under;
        std::vector<uint8_t> planeOut = plane;
        RasterAlphaBlendARGB8888ToRGB565A8Pre(src.data(), stride, flip, noPlane.data(), stride, nullptr, 0, w, h);
        RasterAlphaBlendARGB8888ToRGB565A8Pre(src.data(), stride, flip, withPlane.data(), stride, planeOut.data(),
                                              stride, w, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < stride; ++x) {
                const size_t i = y * stride + x;
                if (x >= w) {
                    ASSERT_EQ(noPlane[i], under[i]);
                    ASSERT_EQ(withPlane[i], under[i]);
                    ASSERT_EQ(planeOut[i], plane[i]);
                    continue;
                }
                // Flip reverses the source rows only: destination row 0 then reads source row 3,
                // while the destination and plane keep their order.
                const uint32_t s = src[(flip ? h - 1 - y : y) * stride + x];
                ASSERT_EQ(noPlane[i], blendNoPlane(s, under[i])) << x << "," << y;
                uint16_t expected = under[i];
                uint8_t expectedPlane = plane[i];
                blendWithPlane(s, expected, expectedPlane);
                ASSERT_EQ(withPlane[i], expected) << x << "," << y;
                ASSERT_EQ(planeOut[i], expectedPlane) << x << "," << y;
            }
    }
}

// The dither's rules written out: carries per channel of the bits
// truncation drops, saturation, and the generators' mixing at each row's end.
struct DitherReference {
    uint32_t s1 = 0x2B15, s2 = 0x34A5;
    uint16_t narrow(uint32_t r, uint32_t g, uint32_t b, uint32_t carry[3])
    {
        uint32_t v[3] = {r + carry[0], g + carry[1], b + carry[2]};
        const uint32_t dropped[3] = {3, 2, 3};
        uint32_t field[3];
        for (int c = 0; c < 3; ++c) {
            if (v[c] > 255)
                v[c] = 255;
            // The remainder is taken after saturation: 253 + 7 is limited to 255, giving field 31
            // and carry 7. Without saturation, 100 + 5 = 105 gives field 13 and carry 1.
            carry[c] = v[c] & ((1u << dropped[c]) - 1);
            field[c] = v[c] >> dropped[c];
        }
        return static_cast<uint16_t>(field[0] << 11 | field[1] << 5 | field[2]);
    }
    void endRow(uint32_t carry[3])
    {
        // Red uses the second generator's value from before this step, while green and blue use
        // the updated mix, so the old value must be saved first. The masks keep each carry within
        // its dropped bits, 0 to 7 or 0 to 3.
        const uint32_t old = s2;
        s1 = (s1 & 0xFFFF) * 36969 + (s1 >> 16);
        s2 = (s2 & 0xFFFF) * 18000 + (s2 >> 16);
        const uint32_t mixed = s2 + (s1 << 16);
        carry[1] ^= (mixed >> 8) & 3;
        carry[2] ^= (mixed >> 16) & 7;
        carry[0] ^= (old >> 16) & 7;
    }
};

std::vector<uint16_t> referenceDither(DitherReference& ref, const std::vector<uint32_t>& rgba, uint32_t w, uint32_t h,
                                      std::vector<uint16_t> under)
{
    // Carries restart at zero on each call, but the generators live in ref and continue.
    uint32_t carry[3] = {0, 0, 0};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = rgba[y * w + x];
            const uint32_t a = p & 255, r = p >> 24, g = (p >> 16) & 255, b = (p >> 8) & 255;
            // A transparent pixel leaves the carries alone, so the next drawn pixel receives them
            // unchanged.
            if (a == 0)
                continue;
            uint16_t& d = under[y * w + x];
            if (a == 255) {
                d = ref.narrow(r, g, b, carry);
                continue;
            }
            const uint32_t inv = 255 - a;
            d = ref.narrow((r + (((d >> 11) * inv) >> 5)) & 255, (g + ((((d >> 5) & 63) * inv) >> 6)) & 255,
                           (b + (((d & 31) * inv) >> 5)) & 255, carry);
        }
        // Runs after the last row too, so a following call starts from generators advanced once
        // per row.
        ref.endRow(carry);
    }
    return under;
}

TEST(RasterBlend, DitheredBlendFollowsItsCarriesAndGenerators)
{
    const uint32_t w = 9, h = 5;
    std::vector<uint32_t> rgba;
    // Rotates alpha from the top byte to the bottom, turning ARGB into the RGBA order that
    // referenceDither unpacks.
    for (uint32_t argb : premultiplied(w * h, 17))
        rgba.push_back(argb << 8 | argb >> 24);
    const std::vector<uint16_t> under(w * h, 0x7BEF);
    DitherReference ref;
    // A thread of its own starts from the seeds; two calls continue one
    // sequence.
    std::vector<uint16_t> first, second;
    std::thread([&] {
        first = second = under;
        RasterAlphaBlendRGBA8888ToRGB565A8PreDither(rgba.data(), w, 0, first.data(), w, nullptr, 0, w, h);
        RasterAlphaBlendRGBA8888ToRGB565A8PreDither(rgba.data(), w, 0, second.data(), w, nullptr, 0, w, h);
    }).join();
    EXPECT_EQ(first, referenceDither(ref, rgba, w, h, under));
    // Must come after the check of first: ref now holds the generators as five rows left them,
    // matching the second library call on the thread.
    EXPECT_EQ(second, referenceDither(ref, rgba, w, h, under));
}

TEST(RasterMask, SixteenBitMaskAndColourRoutines)
{
    uint16_t src[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    uint16_t dst[4] = {0, 0, 0, 0};
    RasterColorKeyCopyC16(src, 4, 0, dst, 4, 0, 4, 1, 0x2222);
    EXPECT_EQ(std::vector<uint16_t>(dst, dst + 4), (std::vector<uint16_t>{0x1111, 0, 0x3333, 0x4444}));

    uint16_t masked[4] = {0, 0, 0, 0};
    // Bits 1 and 3 are set and reading starts at bit 1, so pixels 0 and 2 are copied.
    const uint32_t mask[1] = {0b0101u << 1};
    RasterMaskCopyC16(src, 4, 0, masked, 4, 0, mask, 1, 1, 4, 1, 0);
    EXPECT_EQ(std::vector<uint16_t>(masked, masked + 4), (std::vector<uint16_t>{0x1111, 0, 0x3333, 0}));
    // masked still holds pixels 0 and 2 from the call before; this one has to supply 1 and 3,
    // which the mask bits leave out.
    RasterMaskCopyC16(src, 4, 0, masked, 4, 0, mask, 1, 1, 4, 1, 0xFFFFFFFF);
    EXPECT_EQ(std::vector<uint16_t>(masked, masked + 4), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444}));

    uint16_t px = 0xFFFF;
    RasterBlendColorC16(&px, 1, 0, 128, 1, 1, 0x0000);
    // Halfway to black, 31 x 128 / 256 = 15.5 and 63 x 128 / 256 = 31.5 both round down.
    EXPECT_EQ(px, (15 << 11) | (31 << 5) | 15);
    px = 0x0000;
    // Alpha runs to 256, not 255, and at 256 the colour replaces the pixel exactly.
    RasterBlendColorC16(&px, 1, 0, 256, 1, 1, 0xF81F);
    EXPECT_EQ(px, 0xF81F);

    uint16_t covered[2] = {0x0000, 0x0000};
    const uint32_t coverage[1] = {0xF0u << 4}; // entries 1 and 2: 0 and 15, from position 1
    RasterBlendColorMask4C16(covered, 2, 0, coverage, 1, 1, 2, 1, 0xFFFF, 0);
    EXPECT_EQ(covered[0], 0);
    EXPECT_EQ(covered[1], (29 << 11) | (59 << 5) | 29); // 31 x 15 / 16, 63 x 15 / 16

    uint16_t sub = 0;
    const uint32_t subpixel[1] = {0x0F00}; // red coverage 15, green and blue 0
    RasterBlendColorSubpixelC16(&sub, 1, 0, subpixel, 1, 0, 1, 1, 0xFFFF, 0);
    EXPECT_EQ(sub, 29 << 11);

    const uint8_t bits[2] = {0b10000001, 0b00000010};
    uint32_t expanded[4] = {};
    RasterExpandMonoC32(bits, 1, 0, expanded, 2, 0, 2, 2, 7, 3, 0);
    // Bits are read lowest first: the first row's bits 0 and 1 are 1, 0 and the second row's are
    // 0, 1. A set bit gives 7, a clear one 3.
    EXPECT_EQ(std::vector<uint32_t>(expanded, expanded + 4), (std::vector<uint32_t>{7, 3, 3, 7}));
    RasterExpandMonoC32(bits, 1, 0, expanded, 2, 0, 2, 2, 7, 3, 1);
    EXPECT_EQ(std::vector<uint32_t>(expanded, expanded + 4), (std::vector<uint32_t>{7, 3, 3, 7}));
    uint16_t expanded16[2] = {};
    // Starting at bit 7 makes the two pixels straddle a byte boundary: bit 7 of the first byte is
    // set, bit 0 of the second is clear.
    RasterExpandMonoC16(bits, 1, 7, expanded16, 2, 0, 2, 1, 0xAAAA, 0x5555, 0);
    EXPECT_EQ(expanded16[0], 0xAAAA);
    EXPECT_EQ(expanded16[1], 0x5555);

    // Column 0 holds rows 0 and 9 set; column 9 holds row 1.
    uint8_t columns[10 * 2] = {};
    columns[0] = 0x01;
    // Each column takes two bytes with row 0 in the lowest bit, so row 9 is bit 1 of the second
    // byte.
    columns[1] = 0x02;
    columns[9 * 2] = 0x02;
    uint8_t planes[10 * 2];
    // The fill differs from each expected byte, so bytes the packer failed to write, zeros
    // included, would show up.
    std::memset(planes, 0xEE, sizeof planes);
    RasterPackBitPlanes(columns, 2, planes, 2, 10, 10);
    for (int row = 0; row < 10; ++row) {
        EXPECT_EQ(planes[row * 2], row == 0 || row == 9 ? 1 : 0) << row;
        // Column 9 becomes bit 1 of a row's second byte, hence the value 2.
        EXPECT_EQ(planes[row * 2 + 1], row == 1 ? 2 : 0) << row;
    }
}

} // namespace
