// The framework's conversions, stretches and rotations through
// ZolRasterFwCopy, and the premultiply and un-premultiply the EGL layer's
// blits call directly, on the host backend, against pixman (SRC
// composites, bilinear and 90-degree transforms) and libyuv (RGB565ToARGB,
// ARGBToRGB565Dither, ARGBAttenuate, ARGBUnattenuate, ARGBScale with
// bilinear filtering, ARGBRotate, RotatePlane_16). Conversions and turns
// at 1920x1080 and 320x240, stretches 640x480 <-> 1920x1080. Prints
// "ratio NAME: X" (our time over the reference's, same run) and the
// absolute figures; the portable backend's times are plain lines. An
// argument runs only the cases whose name contains it.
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

// The product is shifted right by 7 and cut to 16 bits, so neighbouring pixels differ widely while
// the sequence stays the same in each run: i = 0 gives 0 and i = 1 gives 0x6EF3. The same values
// reach our code and the references, so their times are comparable.
std::vector<uint16_t> rgb565(size_t n)
{
    std::vector<uint16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    return out;
}

// One case with up to three ways of doing it. pixman and yuv may be empty, and run() then leaves
// that reference and its ratio out. ours must be set, as it is called without a check.
struct Op {
    std::string name;
    std::function<void()> ours, pixman, yuv;
};

// The cases to run: those whose name and size ("stretch32_1920x1080_to_
// 640x480") contain the first argument, every case without one.
std::string g_only;

// Times the wanted cases one by one. Our side is measured against the references on the host
// backend, then once more alone on the portable one. The functions are called before this returns,
// so they may refer to the caller's locals.
void run(const std::vector<Op>& ops, const std::string& tag)
{
    // An empty g_only is found at position 0 of any string, so without an argument no case is
    // skipped.
    for (const Op& op : ops) {
        if ((op.name + "_" + tag).find(g_only) == std::string::npos)
            continue;
        // The backend is set here rather than assumed, since the choice outlives a single call and
        // the timings of our side depend on it.
        rasterSelectVecBackend("host");
        // The references first, then ours, batch by batch.
        std::vector<std::function<void()>> sides;
        // The position in sides is the index into the results later, so the order here must match
        // the reading order below. With both references pixman is 0, libyuv 1 and ours 2; with
        // libyuv alone it is 0 and ours 1.
        if (op.pixman)
            sides.push_back(op.pixman);
        if (op.yuv)
            sides.push_back(op.yuv);
        sides.push_back(op.ours);
        const Turns turns = timeInTurns(sides);
        // Ours was pushed last, so its index is right whichever references are present.
        const size_t ours = sides.size() - 1;
        figure("raster " + op.name + " ours (host) " + tag, turns.best[ours]);
        // Walks the references in the order they were pushed. It moves on only past a pixman that
        // is present, so libyuv is found at 1 after pixman and at 0 without it.
        size_t next = 0;
        if (op.pixman) {
            figure("raster " + op.name + " pixman " + tag, turns.best[next]);
            ratio("raster_" + op.name + "_vs_pixman_" + tag, turns, ours, next);
            ++next;
        }
        if (op.yuv) {
            figure("raster " + op.name + " libyuv " + tag, turns.best[next]);
            ratio("raster_" + op.name + "_vs_libyuv_" + tag, turns, ours, next);
        }
        // The portable time is taken after the ratios, with a plain timeOf, so no reference runs
        // beside it and no ratio is made from it. The host backend is put back before the next
        // case.
        rasterSelectVecBackend("portable");
        figure("raster " + op.name + " ours (portable) " + tag, timeOf(op.ours));
        rasterSelectVecBackend("host");
    }
}

// The stride is in bytes and pixman wants it to be a multiple of 4, also for 16-bit pixels. The
// sizes used here keep to that: a row of 1080 RGB565 pixels takes 2160 bytes. The image refers to
// the caller's pixels and does not own them, so the buffer must outlive it.
pixman_image_t* bits(pixman_format_code_t format, int w, int h, void* pixels, int strideBytes)
{
    return pixman_image_create_bits(format, w, h, static_cast<uint32_t*>(pixels), strideBytes);
}

// Replaces the destination pixels without a mask or blending, from the origin of both images. w
// and h are the destination's size, so a quarter turn passes them swapped.
void composite(pixman_image_t* src, pixman_image_t* dst, int w, int h)
{
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
}

// A source image sampled through a transform from destination pixels.
pixman_image_t* transformed(pixman_image_t* image, const pixman_transform_t& t, pixman_filter_t filter)
{
    pixman_image_set_transform(image, &t);
    pixman_image_set_filter(image, filter, nullptr, 0);
    return image;
}

// Builds the same pixels as BitMaps for our code, as images for pixman and as byte pointers for
// libyuv, then hands the cases to run(). The buffers are shared: the sources are only read, and
// the cases overwrite the same outputs, so no case may rely on what an earlier one left.
void benchConversionsAndTurns(RfwHandle handle, int w, int h)
{
    const std::string tag = std::to_string(w) + "x" + std::to_string(h);
    const uint16_t W = static_cast<uint16_t>(w), H = static_cast<uint16_t>(h);
    const int n = w * h;
    std::vector<uint32_t> pre = premultiplied(size_t(n)), out32(static_cast<size_t>(n));
    std::vector<uint16_t> src16 = rgb565(size_t(n)), out16(static_cast<size_t>(n));
    const uint32_t s32 = uint32_t(w) * 4, s16 = uint32_t(w) * 2;
    // Three descriptions of one buffer. The format named in the source and the destination is what
    // tells the conversions apart, the pixels being the same.
    BitMap srcPre{kBitmapTypeArgb8888Premultiplied, W, H, pre.data(), s32};
    BitMap srcArgb{kBitmapTypeArgb8888, W, H, pre.data(), s32};
    BitMap srcXrgb{kBitmapTypeXrgb8888, W, H, pre.data(), s32};
    BitMap dstArgb{kBitmapTypeArgb8888, W, H, out32.data(), s32};
    // A quarter turn swaps width and height, and with them the stride: 1920x1080 becomes 1080x1920
    // with rows of 4320 bytes. The pixel count is unchanged, so the same output buffer fits.
    BitMap turnedArgb{kBitmapTypeArgb8888, H, W, out32.data(), uint32_t(h) * 4};
    BitMap src565{kBitmapTypeRgb565, W, H, src16.data(), s16};
    BitMap dst565{kBitmapTypeRgb565, W, H, out16.data(), s16};
    BitMap turned565{kBitmapTypeRgb565, H, W, out16.data(), uint32_t(h) * 2};
    const Opts plain{0, 0, 0, 0, 0, 0, 0};
    // The third field is what sets the turn: 1 is matched below with libyuv's kRotate270, a
    // quarter counter-clockwise, and 2 with kRotate180.
    const Opts quarter{0, 0, 1, 0, 0, 0, 0};
    const Opts half{0, 0, 2, 0, 0, 0, 0};

    pixman_image_t* pPre = bits(PIXMAN_a8r8g8b8, w, h, pre.data(), int(s32));
    pixman_image_t* pXrgb = bits(PIXMAN_x8r8g8b8, w, h, pre.data(), int(s32));
    pixman_image_t* pOut = bits(PIXMAN_a8r8g8b8, w, h, out32.data(), int(s32));
    pixman_image_t* pTurned = bits(PIXMAN_a8r8g8b8, h, w, out32.data(), h * 4);
    pixman_image_t* p565 = bits(PIXMAN_r5g6b5, w, h, src16.data(), int(s16));
    pixman_image_t* pOut565 = bits(PIXMAN_r5g6b5, w, h, out16.data(), int(s16));
    pixman_image_t* pTurned565 = bits(PIXMAN_r5g6b5, h, w, out16.data(), h * 2);
    // Destination to source: a quarter turn counter-clockwise and a half
    // turn, sampled at the nearest pixel.
    const pixman_fixed_t one = pixman_fixed_1, fw = pixman_int_to_fixed(w), fh = pixman_int_to_fixed(h);
    // Maps destination (x, y) to source (w - y, x). The offset is w and not w - 1 because pixman
    // samples at pixel centres: for w = 1920 the centre (0.5, 0.5) goes to (1919.5, 0.5), which is
    // source pixel (1919, 0), the top right corner.
    const pixman_transform_t quarterTurn{{{0, -one, fw}, {one, 0, 0}, {0, 0, one}}};
    // Maps (x, y) to (w - x, h - y), so the first destination centre lands on (w - 0.5, h - 0.5),
    // the centre of the last source pixel.
    const pixman_transform_t halfTurn{{{-one, 0, fw}, {0, -one, fh}, {0, 0, one}}};
    pixman_image_t* pPreQuarter =
        transformed(bits(PIXMAN_a8r8g8b8, w, h, pre.data(), int(s32)), quarterTurn, PIXMAN_FILTER_NEAREST);
    pixman_image_t* pPreHalf =
        transformed(bits(PIXMAN_a8r8g8b8, w, h, pre.data(), int(s32)), halfTurn, PIXMAN_FILTER_NEAREST);
    pixman_image_t* p565Quarter =
        transformed(bits(PIXMAN_r5g6b5, w, h, src16.data(), int(s16)), quarterTurn, PIXMAN_FILTER_NEAREST);
    pixman_image_t* p565Half =
        transformed(bits(PIXMAN_r5g6b5, w, h, src16.data(), int(s16)), halfTurn, PIXMAN_FILTER_NEAREST);

    auto* pre8 = reinterpret_cast<const uint8_t*>(pre.data());
    auto* out8 = reinterpret_cast<uint8_t*>(out32.data());
    auto* src16b = reinterpret_cast<const uint8_t*>(src16.data());
    auto* out16b = reinterpret_cast<uint8_t*>(out16.data());
    static const uint8_t kMatrix[16] = {7, 0, 5, 1, 2, 6, 4, 3, 4, 3, 7, 2, 0, 6, 1, 5};

    // The units of the strides differ between the calls: the BitMaps and libyuv's ARGB and RGB565
    // functions take bytes, while the two direct blits and RotatePlane_16 take pixels. The lambdas
    // capture by reference, so the bitmaps, images and buffers above must stay alive until run()
    // returns.
    const std::vector<Op> ops = {
        {"convert_rgb565_to_argb8888", [&] { ZolRasterFwCopy(handle, &src565, &dstArgb, &plain); },
         [&] { composite(p565, pOut, w, h); }, [&] { libyuv::RGB565ToARGB(src16b, int(s16), out8, int(s32), w, h); }},
        // pixman's narrowing does not dither; it is the nearest it has.
        {"convert_argb8888_to_rgb565_dither", [&] { ZolRasterFwCopy(handle, &srcArgb, &dst565, &plain); },
         [&] { composite(pPre, pOut565, w, h); },
         [&] { libyuv::ARGBToRGB565Dither(pre8, int(s32), out16b, int(s16), kMatrix, w, h); }},
        {"convert_xrgb8888_to_argb8888", [&] { ZolRasterFwCopy(handle, &srcXrgb, &dstArgb, &plain); },
         [&] { composite(pXrgb, pOut, w, h); }, nullptr},
        {"unpremultiply", [&] { ZolRasterFwCopy(handle, &srcPre, &dstArgb, &plain); }, nullptr,
         [&] { libyuv::ARGBUnattenuate(pre8, int(s32), out8, int(s32), w, h); }},
        {"unpremultiply_blit", [&] { RasterARGB8888PreToARGB8888_neon(pre.data(), w, W, H, out32.data(), w); }, nullptr,
         [&] { libyuv::ARGBUnattenuate(pre8, int(s32), out8, int(s32), w, h); }},
        {"premultiply_blit", [&] { RasterPremultiplyARGB8888_neon(pre.data(), W, W, H, out32.data(), W); }, nullptr,
         [&] { libyuv::ARGBAttenuate(pre8, int(s32), out8, int(s32), w, h); }},
        {"rotate32_quarter", [&] { ZolRasterFwCopy(handle, &srcArgb, &turnedArgb, &quarter); },
         [&] { composite(pPreQuarter, pTurned, h, w); },
         [&] { libyuv::ARGBRotate(pre8, int(s32), out8, h * 4, w, h, libyuv::kRotate270); }},
        {"rotate32_half", [&] { ZolRasterFwCopy(handle, &srcArgb, &dstArgb, &half); },
         [&] { composite(pPreHalf, pOut, w, h); },
         [&] { libyuv::ARGBRotate(pre8, int(s32), out8, int(s32), w, h, libyuv::kRotate180); }},
        {"rotate16_quarter", [&] { ZolRasterFwCopy(handle, &src565, &turned565, &quarter); },
         [&] { composite(p565Quarter, pTurned565, h, w); },
         [&] { libyuv::RotatePlane_16(src16.data(), w, out16.data(), h, w, h, libyuv::kRotate270); }},
        {"rotate16_half", [&] { ZolRasterFwCopy(handle, &src565, &dst565, &half); },
         [&] { composite(p565Half, pOut565, w, h); },
         [&] { libyuv::RotatePlane_16(src16.data(), w, out16.data(), w, w, h, libyuv::kRotate180); }},
    };
    run(ops, tag);
    // Comes after run(), because the lambdas use these images. Dropping the reference frees the
    // image but leaves the pixels to the vectors.
    for (pixman_image_t* image :
         {pPre, pXrgb, pOut, pTurned, p565, pOut565, pTurned565, pPreQuarter, pPreHalf, p565Quarter, p565Half})
        pixman_image_unref(image);
}

// Scales the same source in 32 and 16 bits to the destination size. The tag holds both sizes, as
// in "640x480_to_1920x1080", so the two directions get names of their own and can be picked by the
// argument.
void benchStretch(RfwHandle handle, int sw, int sh, int dw, int dh)
{
    const std::string tag =
        std::to_string(sw) + "x" + std::to_string(sh) + "_to_" + std::to_string(dw) + "x" + std::to_string(dh);
    // The cast of the first factor makes the product a size_t, so it is not computed in int.
    std::vector<uint32_t> src32 = premultiplied(size_t(sw) * sh), dst32(size_t(dw) * dh);
    std::vector<uint16_t> src16 = rgb565(size_t(sw) * sh), dst16(size_t(dw) * dh);
    BitMap s32{kBitmapTypeArgb8888, uint16_t(sw), uint16_t(sh), src32.data(), uint32_t(sw) * 4};
    BitMap d32{kBitmapTypeArgb8888, uint16_t(dw), uint16_t(dh), dst32.data(), uint32_t(dw) * 4};
    BitMap s16{kBitmapTypeRgb565, uint16_t(sw), uint16_t(sh), src16.data(), uint32_t(sw) * 2};
    BitMap d16{kBitmapTypeRgb565, uint16_t(dw), uint16_t(dh), dst16.data(), uint32_t(dw) * 2};
    const Opts plain{0, 0, 0, 0, 0, 0, 0};
    pixman_transform_t scale;
    // pixman's transform goes from destination to source, so the factor is source over
    // destination: 640 to 1920 gives 1/3, held as 21845 in 16.16 fixed point, and 1080 to 480
    // gives 2.25. Without the cast to double the integer divisions would give 0 and 2.
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(double(sw) / dw),
                                pixman_double_to_fixed(double(sh) / dh));
    pixman_image_t* p32 =
        transformed(bits(PIXMAN_a8r8g8b8, sw, sh, src32.data(), sw * 4), scale, PIXMAN_FILTER_BILINEAR);
    pixman_image_t* pd32 = bits(PIXMAN_a8r8g8b8, dw, dh, dst32.data(), dw * 4);
    pixman_image_t* p16 = transformed(bits(PIXMAN_r5g6b5, sw, sh, src16.data(), sw * 2), scale, PIXMAN_FILTER_BILINEAR);
    pixman_image_t* pd16 = bits(PIXMAN_r5g6b5, dw, dh, dst16.data(), dw * 2);
    // stretch16 has no libyuv side, so run() prints just its pixman ratio.
    const std::vector<Op> ops = {
        {"stretch32", [&] { ZolRasterFwCopy(handle, &s32, &d32, &plain); }, [&] { composite(p32, pd32, dw, dh); },
         [&] {
             libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(src32.data()), sw * 4, sw, sh,
                               reinterpret_cast<uint8_t*>(dst32.data()), dw * 4, dw, dh, libyuv::kFilterBilinear);
         }},
        {"stretch16", [&] { ZolRasterFwCopy(handle, &s16, &d16, &plain); }, [&] { composite(p16, pd16, dw, dh); },
         nullptr},
    };
    run(ops, tag);
    for (pixman_image_t* image : {p32, pd32, p16, pd16})
        pixman_image_unref(image);
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the first bench call, since run() reads it for each case.
    if (argc > 1)
        g_only = argv[1];
    RfwHandle handle = nullptr;
    RasterFwCaps caps{};
    int reserved = 0;
    // 1 is the value taken as success; anything else ends the program before a figure is printed.
    // The one handle then serves all the sizes.
    if (ZolRasterFwInit(&handle, &caps, &reserved) != 1) {
        std::fprintf(stderr, "ZolRasterFwInit failed\n");
        return 1;
    }
    benchConversionsAndTurns(handle, 1920, 1080);
    benchConversionsAndTurns(handle, 320, 240);
    benchStretch(handle, 640, 480, 1920, 1080);
    benchStretch(handle, 1920, 1080, 640, 480);
    return 0;
}
