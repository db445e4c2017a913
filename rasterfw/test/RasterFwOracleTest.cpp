// pixman answers what the blends and fills of the framework should give:
// OVER on premultiplied pixels, with and without a solid mask of the
// global alpha, onto a8r8g8b8, x8r8g8b8 and r5g6b5, and pixman_fill. The
// tolerance of each comparison stands beside it.
#include "rasterfw/RasterFw.h"

#include "BlendKernels.h"

#include "RasterFwTestSupport.h"

#include <gtest/gtest.h>

#include <pixman.h>

#include <cstdlib>

using namespace rastertest;

namespace {

constexpr uint32_t kWidth = 257;

// Every valid premultiplied pair of alpha and colour value (colour at most
// alpha) in red, the complement within the alpha in green, a third pattern
// in blue; rows of kWidth.
std::vector<uint32_t> premultipliedSweep()
{
    std::vector<uint32_t> out;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v <= a; ++v)
            out.push_back(a << 24 | v << 16 | (a - v) << 8 | (a == 0 ? 0 : (v * 7) % (a + 1)));
    while (out.size() % kWidth != 0)
        out.push_back(0x80402010);
    return out;
}

// Valid premultiplied destinations, transparent and opaque among them.
const uint32_t kPremultipliedUnder[] = {0x00000000, 0xFFFFFFFF, 0xFF102030, 0x80402010, 0x01010101, 0xC0C00060};
const uint32_t kGlobalAlphas[] = {0, 1, 100, 128, 254, 255};

pixman_image_t* image(pixman_format_code_t format, uint32_t width, uint32_t height, void* bits, uint32_t strideBytes)
{
    return pixman_image_create_bits(format, int(width), int(height), static_cast<uint32_t*>(bits), int(strideBytes));
}

pixman_image_t* solidAlpha(uint32_t c)
{
    const pixman_color_t colour{0, 0, 0, static_cast<uint16_t>(c * 257)};
    return pixman_image_create_solid_fill(&colour);
}

// dst OVER with pixman: src and dst in `format`, the mask null or solid c.
void pixmanOver(pixman_format_code_t srcFormat, pixman_format_code_t dstFormat, const void* src, void* dst,
                uint32_t width, uint32_t height, uint32_t bpp, int32_t c)
{
    pixman_image_t* s = image(srcFormat, width, height, const_cast<void*>(src), width * 4);
    pixman_image_t* d = image(dstFormat, width, height, dst, width * bpp);
    pixman_image_t* m = c < 0 ? nullptr : solidAlpha(uint32_t(c));
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, int(width), int(height));
    if (m != nullptr)
        pixman_image_unref(m);
    pixman_image_unref(s);
    pixman_image_unref(d);
}

uint32_t channelDistance(uint32_t a, uint32_t b, uint32_t mask)
{
    uint32_t worst = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        if (((mask >> shift) & 0xFF) == 0)
            continue;
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        worst = std::max(worst, uint32_t(std::abs(d)));
    }
    return worst;
}

// Scalar premultiplied OVER is pixman's OVER: the same rounded products and
// the same saturating sum. Tolerance 0.
TEST(RasterFwOracle, PremultipliedOverEqualsPixman)
{
    const std::vector<uint32_t> src = premultipliedSweep();
    const uint32_t height = uint32_t(src.size() / kWidth);
    for (uint32_t under : kPremultipliedUnder) {
        std::vector<uint32_t> oracle(src.size(), under), ours(src.size(), under);
        pixmanOver(PIXMAN_a8r8g8b8, PIXMAN_a8r8g8b8, src.data(), oracle.data(), kWidth, height, 4, -1);
        RasterBlendARGB8888PreC(src.data(), kWidth, kWidth, height, ours.data(), kWidth);
        for (size_t i = 0; i < src.size(); ++i)
            ASSERT_EQ(ours[i], oracle[i]) << std::hex << src[i] << " over " << under;
    }
}

// Onto x8r8g8b8, red, green and blue are pixman's. Tolerance 0.
TEST(RasterFwOracle, PremultipliedOntoXrgbEqualsPixmanInColour)
{
    const std::vector<uint32_t> src = premultipliedSweep();
    const uint32_t height = uint32_t(src.size() / kWidth);
    for (uint32_t under : kPremultipliedUnder) {
        std::vector<uint32_t> oracle(src.size(), under), ours(src.size(), under);
        pixmanOver(PIXMAN_a8r8g8b8, PIXMAN_x8r8g8b8, src.data(), oracle.data(), kWidth, height, 4, -1);
        RasterBlendARGBPMA2XRGBC(src.data(), kWidth, kWidth, height, ours.data(), kWidth);
        for (size_t i = 0; i < src.size(); ++i)
            ASSERT_EQ(ours[i] & 0xFFFFFF, oracle[i] & 0xFFFFFF) << std::hex << src[i] << " over " << under;
    }
}

// With a global alpha we round once (c Sx + k Dx) / 255 where pixman
// rounds the masked source and the product under it apart: within 1 in
// every channel, through the framework and the scalar kernel alike.
TEST(RasterFwOracle, PremultipliedOverWithGlobalAlphaWithinOneOfPixman)
{
    const RfwHandle handle = processHandle();
    const std::vector<uint32_t> src = premultipliedSweep();
    const uint32_t height = uint32_t(src.size() / kWidth);
    Opts opts = plainOpts();
    for (uint32_t c : kGlobalAlphas) {
        BlendOpts blendOpts{kRfwSrcModePerPixelAndGlobal, int32_t(c), 1, 0};
        for (uint32_t under : kPremultipliedUnder) {
            std::vector<uint32_t> oracle(src.size(), under), scalar(src.size(), under), ours(src.size(), under);
            pixmanOver(PIXMAN_a8r8g8b8, PIXMAN_a8r8g8b8, src.data(), oracle.data(), kWidth, height, 4, int32_t(c));
            RasterBlendGlobalARGB8888PreC(src.data(), kWidth, kWidth, height, scalar.data(), kWidth, c);
            BitMap s{kBitmapTypeArgb8888Premultiplied, uint16_t(kWidth), uint16_t(height),
                     const_cast<uint32_t*>(src.data()), kWidth * 4};
            BitMap d{kBitmapTypeArgb8888Premultiplied, uint16_t(kWidth), uint16_t(height), ours.data(), kWidth * 4};
            ASSERT_EQ(ZolRasterFwBlend(handle, &s, &d, &blendOpts, &opts), kRfwDone);
            for (size_t i = 0; i < src.size(); ++i) {
                ASSERT_LE(channelDistance(ours[i], oracle[i], 0xFFFFFFFF), 1u)
                    << std::hex << src[i] << " over " << under << " c " << std::dec << c;
                ASSERT_LE(channelDistance(scalar[i], oracle[i], 0xFFFFFFFF), 1u)
                    << std::hex << src[i] << " over " << under << " c " << std::dec << c;
            }
        }
    }
}

// The fill-blend is an opaque colour through a solid mask of the global
// alpha: within 1 of pixman in red, green and blue (the scalar form rounds
// once where pixman rounds twice).
TEST(RasterFwOracle, FillBlendWithinOneOfPixman)
{
    const RfwHandle handle = processHandle();
    const uint32_t w = 67, h = 5;
    std::vector<uint8_t> bytes = patterned(w * h * 4, 3);
    std::vector<uint32_t> under(w * h);
    std::memcpy(under.data(), bytes.data(), bytes.size());
    Opts opts = plainOpts();
    for (uint32_t c = 0; c < 256; c += 3) {
        for (uint32_t colour : {0x00102030u, 0xFFFFFFFFu, 0x80FF0080u, 0x00000000u}) {
            std::vector<uint32_t> oracle = under, ours = under, scalar = under;
            const pixman_color_t solid{static_cast<uint16_t>(((colour >> 16) & 255) * 257),
                                       static_cast<uint16_t>(((colour >> 8) & 255) * 257),
                                       static_cast<uint16_t>((colour & 255) * 257), 0xFFFF};
            pixman_image_t* s = pixman_image_create_solid_fill(&solid);
            pixman_image_t* m = solidAlpha(c);
            pixman_image_t* d = image(PIXMAN_x8r8g8b8, w, h, oracle.data(), w * 4);
            pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, int(w), int(h));
            pixman_image_unref(s);
            pixman_image_unref(m);
            pixman_image_unref(d);
            BlendOpts blendOpts{kRfwSrcModeGlobalOnly, int32_t(c), 0, 0};
            BitMap bitmap{kBitmapTypeXrgb8888, uint16_t(w), uint16_t(h), ours.data(), w * 4};
            ASSERT_EQ(ZolRasterFwFill(handle, &bitmap, colour, &blendOpts, &opts), kRfwDone);
            RasterFillBlendGlbXRGB8888C(scalar.data(), int32_t(w), w, h, c, colour | 0xFF000000u);
            for (size_t i = 0; i < under.size(); ++i) {
                ASSERT_LE(channelDistance(ours[i], oracle[i], 0xFFFFFF), 1u) << "c " << c << " colour " << colour;
                ASSERT_LE(channelDistance(scalar[i], oracle[i], 0xFFFFFF), 1u) << "c " << c << " colour " << colour;
            }
        }
    }
}

// RGB565 with a global alpha weighs in 33 steps where pixman widens to
// eight bits, weighs in 256 and truncates: within 2 steps in red and blue
// and 3 in green.
TEST(RasterFwOracle, Rgb565GlobalAlphaWithinStepsOfPixman)
{
    const RfwHandle handle = processHandle();
    const uint32_t w = 256, h = 256;
    std::vector<uint16_t> src(w * h), under(w * h);
    for (uint32_t i = 0; i < w * h; ++i) {
        src[i] = static_cast<uint16_t>(i);
        under[i] = static_cast<uint16_t>(i * 40503u >> 2);
    }
    Opts opts = plainOpts();
    for (uint32_t c : kGlobalAlphas) {
        std::vector<uint16_t> oracle = under, ours = under;
        pixman_image_t* s = image(PIXMAN_r5g6b5, w, h, src.data(), w * 2);
        pixman_image_t* m = solidAlpha(c);
        pixman_image_t* d = image(PIXMAN_r5g6b5, w, h, oracle.data(), w * 2);
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, int(w), int(h));
        pixman_image_unref(s);
        pixman_image_unref(m);
        pixman_image_unref(d);
        BlendOpts blendOpts{kRfwSrcModeGlobalOnly, int32_t(c), 0, 0};
        BitMap sb{kBitmapTypeRgb565, uint16_t(w), uint16_t(h), src.data(), w * 2};
        BitMap db{kBitmapTypeRgb565, uint16_t(w), uint16_t(h), ours.data(), w * 2};
        ASSERT_EQ(ZolRasterFwBlend(handle, &sb, &db, &blendOpts, &opts), kRfwDone);
        for (size_t i = 0; i < src.size(); ++i) {
            const auto diff = [&](uint32_t shift, uint32_t mask) {
                return std::abs(int((ours[i] >> shift) & mask) - int((oracle[i] >> shift) & mask));
            };
            ASSERT_LE(diff(11, 31), 2) << "red " << src[i] << " over " << under[i] << " c " << c;
            ASSERT_LE(diff(5, 63), 3) << "green " << src[i] << " over " << under[i] << " c " << c;
            ASSERT_LE(diff(0, 31), 2) << "blue " << src[i] << " over " << under[i] << " c " << c;
        }
    }
}

// Fills through the framework are pixman_fill's. Tolerance 0.
TEST(RasterFwOracle, FillsEqualPixmanFill)
{
    const RfwHandle handle = processHandle();
    Opts opts = plainOpts();
    BlendOpts blendOpts{0, 0, 0, 0};
    for (uint32_t width : {1u, 7u, 33u, 320u}) {
        const uint32_t h = 5, stride32 = width + 4, stride16 = (width + 5) / 2 * 2;
        std::vector<uint8_t> bytes = patterned(stride32 * h * 4, width);
        std::vector<uint32_t> oracle32(stride32 * h), ours32(stride32 * h);
        std::memcpy(oracle32.data(), bytes.data(), bytes.size());
        ours32 = oracle32;
        ASSERT_TRUE(pixman_fill(oracle32.data(), int(stride32), 32, 0, 0, int(width), int(h), 0x80C0FFEE));
        BitMap b32{kBitmapTypeArgb8888, uint16_t(width), uint16_t(h), ours32.data(), stride32 * 4};
        ASSERT_EQ(ZolRasterFwFill(handle, &b32, 0x80C0FFEE, &blendOpts, &opts), kRfwDone);
        EXPECT_EQ(ours32, oracle32) << "32-bit width " << width;
        std::vector<uint16_t> oracle16(stride16 * h), ours16(stride16 * h);
        std::memcpy(oracle16.data(), bytes.data(), oracle16.size() * 2);
        ours16 = oracle16;
        ASSERT_TRUE(pixman_fill(reinterpret_cast<uint32_t*>(oracle16.data()), int(stride16 / 2), 16, 0, 0, int(width),
                                int(h), 0xB5E3));
        BitMap b16{kBitmapTypeRgb565, uint16_t(width), uint16_t(h), ours16.data(), stride16 * 2};
        ASSERT_EQ(ZolRasterFwFill(handle, &b16, 0x1234B5E3, &blendOpts, &opts), kRfwDone);
        EXPECT_EQ(ours16, oracle16) << "16-bit width " << width;
    }
}

} // namespace
