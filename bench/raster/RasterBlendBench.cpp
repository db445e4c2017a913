// The framework's blends and fills through ZolRasterFwBlend and
// ZolRasterFwFill at 1920x1080 and 320x240, on the host backend, against
// pixman (OVER composites with and without a solid mask of the global
// alpha, pixman_fill) and, for premultiplied OVER, libyuv's ARGBBlend.
// Straight-alpha ARGB8888 has no counterpart in either library; it is
// timed against pixman's premultiplied OVER, the nearest. Prints
// "ratio NAME: X" (our time over the reference's, same run) and the
// absolute figures; the portable backend's times are plain lines.
#include "rasterfw/RasterFw.h"
#include "rasterfw/RasterNeon.h"

#include "platform/BitmapType.h"

#include "RasterBench.h"

#include <libyuv.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace rasterbench;

namespace {

constexpr uint32_t kGlobalAlpha = 200;

// Makes a mask whose alpha alone matters, for pixman's 16-bit channels. Multiplying by 257 repeats
// the byte, so 255 becomes 65535 and 200 becomes 51400 (0xC8C8). The value must be at most 255 to
// fit, and the caller has to unref the image.
pixman_image_t* solidAlpha(uint32_t c)
{
    const pixman_color_t colour{0, 0, 0, static_cast<uint16_t>(c * 257)};
    return pixman_image_create_solid_fill(&colour);
}

// One operation and its counterparts. The callables refer to benchSize's local variables, so an Op
// must not outlive that call. An empty yuv means libyuv has no match for the operation.
struct Op {
    std::string name;
    std::function<void()> ours, pixman, yuv;
};

// Times each operation at one size. All of them share the same few buffers and write their
// destinations in place, so every side works on memory of the same layout.
void benchSize(RfwHandle handle, int w, int h)
{
    const std::string tag = std::to_string(w) + "x" + std::to_string(h);
    // Strides are in pixels and wider than the image, so rows are not contiguous. At 1920 wide
    // they are 1936 pixels (7744 bytes) and 1952 pixels (3904 bytes). Rows of 16-bit pixels must
    // fill whole 32-bit words, because pixman requires it and the fill below halves this stride.
    const int stride32 = w + 16, stride16 = w + 32;
    std::vector<uint32_t> src32 = premultiplied(size_t(stride32) * h);
    std::vector<uint32_t> dst32 = premultiplied(size_t(stride32) * h);
    std::vector<uint32_t> out32(size_t(stride32) * h);
    // With alpha at 255, straight and premultiplied pixels are the same, so this one buffer can
    // start out as either kind of destination and as XRGB too.
    for (uint32_t& p : dst32)
        p |= 0xFF000000u;
    std::vector<uint16_t> src16(size_t(stride16) * h), dst16(size_t(stride16) * h);
    // Any 16 bits make a valid RGB565 pixel, so a cheap multiplied index gives varied pixels that
    // are the same in every run.
    for (size_t i = 0; i < src16.size(); ++i) {
        src16[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
        dst16[i] = static_cast<uint16_t>(i * 40503u >> 3);
    }
    const uint16_t W = static_cast<uint16_t>(w), H = static_cast<uint16_t>(h);
    // Several bitmaps describe the same memory under different types; nothing is converted. Their
    // strides are in bytes.
    BitMap srcPre{kBitmapTypeArgb8888Premultiplied, W, H, src32.data(), uint32_t(stride32) * 4};
    BitMap srcStraight{kBitmapTypeArgb8888, W, H, src32.data(), uint32_t(stride32) * 4};
    BitMap dstPre{kBitmapTypeArgb8888Premultiplied, W, H, dst32.data(), uint32_t(stride32) * 4};
    BitMap dstStraight{kBitmapTypeArgb8888, W, H, dst32.data(), uint32_t(stride32) * 4};
    BitMap dstXrgb{kBitmapTypeXrgb8888, W, H, dst32.data(), uint32_t(stride32) * 4};
    BitMap src565{kBitmapTypeRgb565, W, H, src16.data(), uint32_t(stride16) * 2};
    BitMap dst565{kBitmapTypeRgb565, W, H, dst16.data(), uint32_t(stride16) * 2};
    const Opts opts{0, 0, 0, 0, 0, 0, 0};
    // The second value is the global alpha, left at 0 in the per-pixel mode. In the blends the
    // third is 1 where the destination has an alpha channel and 0 for XRGB and RGB565.
    const BlendOpts perPixel{kRfwSrcModePerPixel, 0, 1, 0};
    const BlendOpts perPixelGlobal{kRfwSrcModePerPixelAndGlobal, kGlobalAlpha, 1, 0};
    const BlendOpts perPixelXrgb{kRfwSrcModePerPixel, 0, 0, 0};
    const BlendOpts perPixelGlobalXrgb{kRfwSrcModePerPixelAndGlobal, kGlobalAlpha, 0, 0};
    const BlendOpts globalOnly565{kRfwSrcModeGlobalOnly, kGlobalAlpha, 0, 0};
    const BlendOpts fill{0, 0, 0, 0};
    const BlendOpts fillBlend{kRfwSrcModeGlobalOnly, kGlobalAlpha, 0, 0};

    // pixman works directly on the vectors' memory and does not copy it, so the vectors must not
    // be resized while these images exist.
    pixman_image_t* pSrc = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, src32.data(), stride32 * 4);
    pixman_image_t* pDst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, dst32.data(), stride32 * 4);
    pixman_image_t* pDstX = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, dst32.data(), stride32 * 4);
    pixman_image_t* pSrc565 =
        pixman_image_create_bits(PIXMAN_r5g6b5, w, h, reinterpret_cast<uint32_t*>(src16.data()), stride16 * 2);
    pixman_image_t* pDst565 =
        pixman_image_create_bits(PIXMAN_r5g6b5, w, h, reinterpret_cast<uint32_t*>(dst16.data()), stride16 * 2);
    pixman_image_t* mask = solidAlpha(kGlobalAlpha);
    // The 16-bit form of 0x102030, opaque: 0x10 * 257 = 0x1010. Together with the mask it asks
    // pixman for the same blend as fill_blend_xrgb asks of the framework.
    const pixman_color_t colour{0x1010, 0x2020, 0x3030, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
    // A null mask leaves the source's own alpha to decide; with the mask, the source is first
    // scaled by the global alpha.
    auto over = [w, h](pixman_image_t* s, pixman_image_t* m, pixman_image_t* d) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, w, h);
    };
    auto* s8 = reinterpret_cast<const uint8_t*>(src32.data());
    auto* d8 = reinterpret_cast<uint8_t*>(dst32.data());

    // The fills come last because they leave a flat colour in the shared destinations, which the
    // blends before them should not start from. pixman_fill counts its stride in 32-bit words, so
    // the 16-bit one is halved: 1952 pixels are 976 words. ARGBBlend gets the destination as both
    // background and output, to work in place as the others do.
    const std::vector<Op> ops = {
        {"blend_pre_over_pre", [&] { ZolRasterFwBlend(handle, &srcPre, &dstPre, &perPixel, &opts); },
         [&] { over(pSrc, nullptr, pDst); },
         [&] { libyuv::ARGBBlend(s8, stride32 * 4, d8, stride32 * 4, d8, stride32 * 4, w, h); }},
        {"blend_pre_over_pre_global", [&] { ZolRasterFwBlend(handle, &srcPre, &dstPre, &perPixelGlobal, &opts); },
         [&] { over(pSrc, mask, pDst); }, nullptr},
        {"blend_pre_over_xrgb", [&] { ZolRasterFwBlend(handle, &srcPre, &dstXrgb, &perPixelXrgb, &opts); },
         [&] { over(pSrc, nullptr, pDstX); },
         [&] { libyuv::ARGBBlend(s8, stride32 * 4, d8, stride32 * 4, d8, stride32 * 4, w, h); }},
        {"blend_pre_over_xrgb_global", [&] { ZolRasterFwBlend(handle, &srcPre, &dstXrgb, &perPixelGlobalXrgb, &opts); },
         [&] { over(pSrc, mask, pDstX); }, nullptr},
        {"blend_rgb565_global", [&] { ZolRasterFwBlend(handle, &src565, &dst565, &globalOnly565, &opts); },
         [&] { over(pSrc565, mask, pDst565); }, nullptr},
        {"blend_straight_over_straight",
         [&] { ZolRasterFwBlend(handle, &srcStraight, &dstStraight, &perPixel, &opts); },
         [&] { over(pSrc, nullptr, pDst); }, nullptr},
        {"fill16", [&] { ZolRasterFwFill(handle, &dst565, 0xA5A5, &fill, &opts); },
         [&] { pixman_fill(reinterpret_cast<uint32_t*>(dst16.data()), stride16 / 2, 16, 0, 0, w, h, 0xA5A5); },
         nullptr},
        {"fill32", [&] { ZolRasterFwFill(handle, &dstXrgb, 0x80C0FFEE, &fill, &opts); },
         [&] { pixman_fill(dst32.data(), stride32, 32, 0, 0, w, h, 0x80C0FFEE); }, nullptr},
        {"fill_blend_xrgb", [&] { ZolRasterFwFill(handle, &dstXrgb, 0x00102030, &fillBlend, &opts); },
         [&] { over(solid, mask, pDstX); }, nullptr},
    };
    for (const Op& op : ops) {
        // Timed once and used as the reference for the host ratio, so the two are measured close
        // together.
        const double pixman = timeOf(op.pixman);
        figure("raster " + op.name + " pixman " + tag, pixman);
        // The backend is a setting that stays in force between calls, so it is chosen by name
        // before our side is timed.
        rasterSelectVecBackend("host");
        const double ours = timeOf(op.ours);
        figure("raster " + op.name + " ours (host) " + tag, ours);
        ratio("raster_" + op.name + "_vs_pixman_" + tag, ours, pixman);
        if (op.yuv) {
            const double yuv = timeOf(op.yuv);
            figure("raster " + op.name + " libyuv " + tag, yuv);
            ratio("raster_" + op.name + "_vs_libyuv_" + tag, ours, yuv);
        }
        // The portable times get no ratio line, so they cannot be taken for the host result.
        rasterSelectVecBackend("portable");
        figure("raster " + op.name + " ours (portable) " + tag, timeOf(op.ours));
        // Puts the host backend back, so that nothing after this operation runs on the portable
        // one by accident.
        rasterSelectVecBackend("host");
    }
    // Drops the one reference held on each image. The vectors they point into are freed later,
    // when the function returns.
    for (pixman_image_t* image : {pSrc, pDst, pDstX, pSrc565, pDst565, mask, solid})
        pixman_image_unref(image);
}

} // namespace

int main()
{
    RfwHandle handle = nullptr;
    RasterFwCaps caps{};
    int reserved = 0;
    // Success is 1 here, not 0. The handle is then used for both sizes.
    if (ZolRasterFwInit(&handle, &caps, &reserved) != 1) {
        std::fprintf(stderr, "ZolRasterFwInit failed\n");
        return 1;
    }
    // A 32-bit buffer takes about 8.4 MB at the first size and 0.3 MB at the second, so memory
    // traffic weighs more in the first and the loops themselves in the second.
    benchSize(handle, 1920, 1080);
    benchSize(handle, 320, 240);
    return 0;
}
