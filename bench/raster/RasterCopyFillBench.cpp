// Same-format copies and fills of 16- and 32-bit pixels, and the RGB565 <->
// ARGB8888 conversions the EGL layer's copy-back uses, at 1920x1080 and
// 320x240 with padded strides: the vector entries on the host backend and
// the generic routines, against pixman (pixman_blt, pixman_fill, SRC
// composites) and libyuv. Prints "ratio NAME: X" (our time over the
// reference's, same run) and the absolute figures; the portable backend's
// times are plain lines.
#include "rasterfw/Raster.h"
#include "rasterfw/RasterNeon.h"

#include "RasterBench.h"

#include <libyuv.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace rasterbench;

namespace {

struct Size {
    int width, height;
};

// Runs two groups of cases on one set of buffers. Copies and fills compare the vector entry and
// the generic routine with the references; the conversions have one routine of ours. The
// destinations are overwritten by case after case and are never an input.
void benchSize(Size size)
{
    const int w = size.width, h = size.height;
    // Padded strides, a multiple of 32 bits for pixman.
    const int stride16 = w + 32, stride32 = w + 16;
    const std::string tag = std::to_string(w) + "x" + std::to_string(h);
    std::vector<uint16_t> src16(size_t(stride16) * h), dst16(size_t(stride16) * h);
    std::vector<uint32_t> src32(size_t(stride32) * h), dst32(size_t(stride32) * h);
    // Runs over the padding too, so the whole source is initialised. The values depend on the
    // index alone and are the same in each run.
    for (size_t i = 0; i < src16.size(); ++i)
        src16[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    for (size_t i = 0; i < src32.size(); ++i)
        src32[i] = static_cast<uint32_t>(i * 2654435761u);
    // pixman_blt and pixman_fill address memory in 32-bit words whatever the pixel size. Their
    // 16-bit strides are therefore halved below: 1952 pixels are 976 words.
    uint32_t* s16 = reinterpret_cast<uint32_t*>(src16.data());
    uint32_t* d16 = reinterpret_cast<uint32_t*>(dst16.data());

    // neon is the vector entry and scalar the generic routine. The first loop needs neon, scalar
    // and pixman and checks just yuv; the second needs scalar, pixman and yuv.
    struct Op {
        std::string name;
        std::function<void()> neon, scalar, pixman, yuv;
    };
    // Each library gets the same rectangle in its own units: our calls take strides in pixels,
    // pixman in 32-bit words, libyuv in bytes. CopyPlane also takes its width in bytes, hence w *
    // 2. The visible width is w in all of them, so the padding is not part of the work.
    const std::vector<Op> ops = {
        {"copy16", [&] { RasterCopyC16_neon(src16.data(), stride16, 0, 0, dst16.data(), stride16, 0, 0, w, h, 0); },
         [&] { RasterCopyC16(src16.data(), stride16, 0, dst16.data(), stride16, 0, w, h); },
         [&] { pixman_blt(s16, d16, stride16 / 2, stride16 / 2, 16, 16, 0, 0, 0, 0, w, h); },
         [&] {
             libyuv::CopyPlane(reinterpret_cast<const uint8_t*>(src16.data()), stride16 * 2,
                               reinterpret_cast<uint8_t*>(dst16.data()), stride16 * 2, w * 2, h);
         }},
        {"copy32", [&] { RasterCopyC32_neon(src32.data(), stride32, 0, 0, dst32.data(), stride32, 0, 0, w, h, 1); },
         [&] { RasterCopyC32(src32.data(), stride32, 0, dst32.data(), stride32, 0, w, h); },
         [&] { pixman_blt(src32.data(), dst32.data(), stride32, stride32, 32, 32, 0, 0, 0, 0, w, h); },
         [&] {
             libyuv::ARGBCopy(reinterpret_cast<const uint8_t*>(src32.data()), stride32 * 4,
                              reinterpret_cast<uint8_t*>(dst32.data()), stride32 * 4, w, h);
         }},
        {"fill16", [&] { RasterFillC16_neon(dst16.data(), stride16, 0, w, h, 0xA5A5); },
         [&] { RasterFillC16(dst16.data(), stride16, 0, w, h, 0xA5A5); },
         [&] { pixman_fill(d16, stride16 / 2, 16, 0, 0, w, h, 0xA5A5); }, nullptr},
        {"fill32", [&] { RasterFillC32_neon(dst32.data(), stride32, 0, w, h, 0x80C0FFEE); },
         [&] { RasterFillC32(dst32.data(), stride32, 0, w, h, 0x80C0FFEE); },
         [&] { pixman_fill(dst32.data(), stride32, 32, 0, 0, w, h, 0x80C0FFEE); },
         [&] { libyuv::ARGBRect(reinterpret_cast<uint8_t*>(dst32.data()), stride32 * 4, 0, 0, w, h, 0x80C0FFEE); }},
    };

    // Here pixman wants the stride in bytes, unlike in the blt and fill calls above. The images
    // refer to the vectors' memory, so they must not be used after the vectors are gone.
    pixman_image_t* img565src = pixman_image_create_bits(PIXMAN_r5g6b5, w, h, s16, stride16 * 2);
    pixman_image_t* img565dst = pixman_image_create_bits(PIXMAN_r5g6b5, w, h, d16, stride16 * 2);
    pixman_image_t* img8888src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, src32.data(), stride32 * 4);
    pixman_image_t* img8888dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, dst32.data(), stride32 * 4);
    // neon stays empty in these, so they must not go through the first loop, which calls it
    // unchecked.
    const std::vector<Op> conversions = {
        {"rgb565_to_argb8888", nullptr,
         [&] { RasterRGB565A8PreToARGB8888Copy(src16.data(), stride16, nullptr, 0, dst32.data(), stride32, w, h); },
         [&] { pixman_image_composite32(PIXMAN_OP_SRC, img565src, nullptr, img8888dst, 0, 0, 0, 0, 0, 0, w, h); },
         [&] {
             libyuv::RGB565ToARGB(reinterpret_cast<const uint8_t*>(src16.data()), stride16 * 2,
                                  reinterpret_cast<uint8_t*>(dst32.data()), stride32 * 4, w, h);
         }},
        {"argb8888_to_rgb565", nullptr,
         [&] { RasterARGB8888ToRGB565Copy(src32.data(), stride32, 0, dst16.data(), stride16, 0, w, h); },
         [&] { pixman_image_composite32(PIXMAN_OP_SRC, img8888src, nullptr, img565dst, 0, 0, 0, 0, 0, 0, w, h); },
         [&] {
             libyuv::ARGBToRGB565(reinterpret_cast<const uint8_t*>(src32.data()), stride32 * 4,
                                  reinterpret_cast<uint8_t*>(dst16.data()), stride16 * 2, w, h);
         }},
    };

    // Each side's batches in turns with the others' (timeInTurns), the
    // ratios the medians of the pairs of one turn: a change in the
    // machine's load or clock over the run meets every side alike.
    rasterSelectVecBackend("host");
    for (const Op& op : ops) {
        // The indices used below are fixed by this order: 0 pixman, 1 the vector entry, 2 the
        // generic routine. libyuv is added last, as 3, so its absence does not shift the others.
        std::vector<std::function<void()>> sides = {op.pixman, op.neon, op.scalar};
        if (op.yuv)
            sides.push_back(op.yuv);
        const Turns turns = timeInTurns(sides);
        figure("raster " + op.name + " pixman " + tag, turns.best[0]);
        figure("raster " + op.name + " _neon entry (host) " + tag, turns.best[1]);
        figure("raster " + op.name + " generic " + tag, turns.best[2]);
        // The first index is the side being judged and the second the reference, so a figure below
        // 1 means that ours took less time.
        ratio("raster_" + op.name + "_neon_vs_pixman_" + tag, turns, 1, 0);
        ratio("raster_" + op.name + "_generic_vs_pixman_" + tag, turns, 2, 0);
        if (op.yuv) {
            figure("raster " + op.name + " libyuv " + tag, turns.best[3]);
            ratio("raster_" + op.name + "_neon_vs_libyuv_" + tag, turns, 1, 3);
            ratio("raster_" + op.name + "_generic_vs_libyuv_" + tag, turns, 2, 3);
        }
        // Just the vector entry is timed again on the portable backend, and without a ratio. The
        // host backend must be back before the next case, whose ratios are meant for it.
        rasterSelectVecBackend("portable");
        figure("raster " + op.name + " _neon entry (portable) " + tag, timeOf(op.neon));
        rasterSelectVecBackend("host");
    }
    for (const Op& op : conversions) {
        // The order differs from the first loop: libyuv is 1 and ours 2. It needs no check, as
        // both conversions have a libyuv side; an entry without one would throw when its empty
        // function is called.
        const Turns turns = timeInTurns({op.pixman, op.yuv, op.scalar});
        figure("raster " + op.name + " pixman " + tag, turns.best[0]);
        figure("raster " + op.name + " libyuv " + tag, turns.best[1]);
        figure("raster " + op.name + " ours (host) " + tag, turns.best[2]);
        ratio("raster_" + op.name + "_vs_pixman_" + tag, turns, 2, 0);
        ratio("raster_" + op.name + "_vs_libyuv_" + tag, turns, 2, 1);
        // The routine timed again is op.scalar, the one side of ours that a conversion has.
        rasterSelectVecBackend("portable");
        figure("raster " + op.name + " ours (portable) " + tag, timeOf(op.scalar));
        rasterSelectVecBackend("host");
    }
    // The images are released after the second loop, whose lambdas composite with them.
    pixman_image_unref(img565src);
    pixman_image_unref(img565dst);
    pixman_image_unref(img8888src);
    pixman_image_unref(img8888dst);
}

} // namespace

int main()
{
    // Each size allocates buffers of its own and frees them before the next one starts.
    for (Size size : {Size{1920, 1080}, Size{320, 240}})
        benchSize(size);
    return 0;
}
