// The whole-bitmap adapters. Sizes come from the source (fills: the
// destination); the request's checks have made every stride a whole number
// of pixels and every pixel address sit on its pixel size.
#include "RasterAdapters.h"

#include "BlendKernels.h"
#include "ConvertKernels.h"

#include "rasterfw/Raster.h"
#include "rasterfw/RasterNeon.h"
#include "util/Log.h"

namespace {

// Turns whole-bitmap requests into kernel calls and wraps each adapter in a RasterOp record that
// tells the framework what it can take. An adapter converts byte strides to pixel strides, puts
// the arguments in its kernel's order and returns kRfwDone. Flips are done by addressing alone:
// sourceRows starts at the last source row and negates the stride, so the kernels need no flip
// argument. Adapters that ignore vFlip have a record whose flip flag is 0, so adapter and record
// must change together. No state is kept between calls.
constexpr uint32_t kFillBlendOpaque = 0xFF000000u;

int32_t pixelStride(const BitMap* bitmap, uint32_t bpp)
{
    // The result is signed so that sourceRows can negate it. A stride of 1280 bytes at 4 bytes per
    // pixel gives 320.
    return static_cast<int32_t>(bitmap->stride / bpp);
}

// The source's start and pixel stride, from its last row upwards when the
// request flips it.
struct SourceRows {
    // The first row the kernel reads: the top row, or the bottom one for a flipped request.
    const void* start;
    // In pixels, not bytes, and negative when the rows are read upwards.
    int32_t stride;
};

SourceRows sourceRows(const BitMap* src, uint32_t bpp, const Opts* opts)
{
    // An empty bitmap takes the plain branch even when a flip is asked for, because height - 1
    // would wrap below zero and put the start far outside the buffer.
    if (opts->vFlip == 0 || src->height == 0)
        return {src->pixels, pixelStride(src, bpp)};
    // With 4 rows of 1280 bytes and 4-byte pixels, the start lies 3840 bytes in and the stride is
    // -320, so the rows are read in the order 3, 2, 1, 0. The product is taken in size_t to avoid
    // a 32-bit wrap where size_t is wider.
    const auto* last = static_cast<const uint8_t*>(src->pixels) + size_t(src->stride) * (src->height - 1u);
    return {last, -pixelStride(src, bpp)};
}

uint32_t globalAlpha(const BlendOpts* blendOpts)
{
    // Keeps the low 8 bits, so 255 is full strength and 256 counts as 0.
    return static_cast<uint32_t>(blendOpts->srcGlblAlpha) & 0xFF;
}

int32_t copy16Vec(RfwHandle, const BitMap* src, const BitMap* dst, const Opts*)
{
    // The options are not looked at, so a flipped request would come out unflipped here. The
    // record's flip flag of 0 states that limit.
    RasterCopyC16_neon(src->pixels, src->stride / 2, 0, 0, dst->pixels, dst->stride / 2, 0, 0, src->width, src->height,
                       0);
    return kRfwDone;
}

int32_t copy16C(RfwHandle, const BitMap* src, const BitMap* dst, const Opts* opts)
{
    // A flipped copy goes to the step kernel, which takes the negative stride from sourceRows. The
    // plain kernel below is given the bitmap's own start and stride.
    if (opts->vFlip != 0) {
        const SourceRows rows = sourceRows(src, 2, opts);
        RasterCopyStepC16(rows.start, rows.stride, src->width, src->height, dst->pixels, pixelStride(dst, 2));
        return kRfwDone;
    }
    RasterCopyC16(src->pixels, src->stride / 2, 0, dst->pixels, dst->stride / 2, 0, src->width, src->height);
    return kRfwDone;
}

int32_t copy32Vec(RfwHandle, const BitMap* src, const BitMap* dst, const Opts*)
{
    // Like copy16Vec, this ignores the options and relies on its record's flip flag of 0. Unlike
    // the 16-bit copy, it passes the preload flag.
    RasterCopyC32_neon(src->pixels, src->stride / 4, 0, 0, dst->pixels, dst->stride / 4, 0, 0, src->width, src->height,
                       kRasterCopyFlagPreload);
    return kRfwDone;
}

int32_t copy32C(RfwHandle, const BitMap* src, const BitMap* dst, const Opts* opts)
{
    // The same split as in copy16C, with 4-byte pixels for both the start address and the strides.
    if (opts->vFlip != 0) {
        const SourceRows rows = sourceRows(src, 4, opts);
        RasterCopyStepC32(rows.start, rows.stride, src->width, src->height, dst->pixels, pixelStride(dst, 4));
        return kRfwDone;
    }
    RasterCopyC32(src->pixels, src->stride / 4, 0, dst->pixels, dst->stride / 4, 0, src->width, src->height);
    return kRfwDone;
}

using Convert = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t);
using Stretch = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t, uint32_t, uint32_t);
using RotateC = void (*)(const void*, int32_t, void*, int32_t, uint32_t, uint32_t, int32_t);
using RotateVec = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t, int32_t);

// The kernel is a template argument, so each conversion becomes a plain function that fits a
// RasterOp without carrying a pointer at run time. The two pixel sizes are separate because a
// conversion may change them: 640 pixels take 1280 bytes as RGB565 and 2560 as ARGB8888, yet both
// strides come out as 640.
template <Convert Kernel, uint32_t SrcBpp, uint32_t DstBpp>
int32_t convertAdapter(RfwHandle, const BitMap* src, const BitMap* dst, const Opts* opts)
{
    const SourceRows rows = sourceRows(src, SrcBpp, opts);
    Kernel(rows.start, rows.stride, src->width, src->height, dst->pixels, pixelStride(dst, DstBpp));
    return kRfwDone;
}

// One pixel size serves both bitmaps, since a stretch changes dimensions and not format. Both sets
// of dimensions are passed, because the kernel derives its scale from them. A flip request is not
// applied.
template <Stretch Kernel, uint32_t Bpp>
int32_t stretchAdapter(RfwHandle, const BitMap* src, const BitMap* dst, const Opts*)
{
    Kernel(src->pixels, pixelStride(src, Bpp), src->width, src->height, dst->pixels, pixelStride(dst, Bpp), dst->width,
           dst->height);
    return kRfwDone;
}

// Written out by hand because RasterStretchBltC16 takes an extra argument after each stride and so
// does not fit the Stretch signature.
int32_t stretch16C(RfwHandle, const BitMap* src, const BitMap* dst, const Opts*)
{
    RasterStretchBltC16(src->pixels, src->stride / 2, 0, src->width, src->height, dst->pixels, dst->stride / 2, 0,
                        dst->width, dst->height);
    return kRfwDone;
}

// The width and height passed are the source's. For a quarter turn the destination must hold them
// swapped: a 640 x 480 source fills 480 x 640 pixels. A flip is applied through the source rows,
// so it takes effect before the turn.
template <RotateC Kernel, uint32_t Bpp>
int32_t rotateCAdapter(RfwHandle, const BitMap* src, const BitMap* dst, const Opts* opts)
{
    const SourceRows rows = sourceRows(src, Bpp, opts);
    Kernel(rows.start, rows.stride, dst->pixels, pixelStride(dst, Bpp), src->width, src->height, opts->rot);
    return kRfwDone;
}

// Separate from rotateCAdapter because the vector kernels take the dimensions before the
// destination and the scalar ones after it. The order of flip and turn is the same.
template <RotateVec Kernel, uint32_t Bpp>
int32_t rotateVecAdapter(RfwHandle, const BitMap* src, const BitMap* dst, const Opts* opts)
{
    const SourceRows rows = sourceRows(src, Bpp, opts);
    Kernel(rows.start, rows.stride, src->width, src->height, dst->pixels, pixelStride(dst, Bpp), opts->rot);
    return kRfwDone;
}

using Blend32 = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t);
using BlendGlobal = void (*)(const void*, int32_t, uint32_t, uint32_t, void*, int32_t, uint32_t);

// For kernels without a global alpha; the blend options go unused, so an alpha set there has no
// effect. The one pixel size applies to both bitmaps.
template <Blend32 Kernel, uint32_t Bpp>
int32_t blendAdapter(RfwHandle, const BitMap* src, const BitMap* dst, const BlendOpts*, const Opts* opts)
{
    const SourceRows rows = sourceRows(src, Bpp, opts);
    Kernel(rows.start, rows.stride, src->width, src->height, dst->pixels, pixelStride(dst, Bpp));
    return kRfwDone;
}

// As blendAdapter, with the global alpha cut to 8 bits and passed last. The blend options are read
// here, so they must not be null.
template <BlendGlobal Kernel, uint32_t Bpp>
int32_t blendGlobalAdapter(RfwHandle, const BitMap* src, const BitMap* dst, const BlendOpts* blendOpts,
                           const Opts* opts)
{
    const SourceRows rows = sourceRows(src, Bpp, opts);
    Kernel(rows.start, rows.stride, src->width, src->height, dst->pixels, pixelStride(dst, Bpp),
           globalAlpha(blendOpts));
    return kRfwDone;
}

// The premultiplied-to-XRGB vector kernel serves the blend without a global
// alpha with alpha 255.
int32_t blendPma2XrgbVec(RfwHandle, const BitMap* src, const BitMap* dst, const BlendOpts*, const Opts* opts)
{
    const SourceRows rows = sourceRows(src, 4, opts);
    RasterBlendGblARGBPMA2XRGB_neon(rows.start, rows.stride, src->width, src->height, dst->pixels, pixelStride(dst, 4),
                                    255);
    return kRfwDone;
}

int32_t fill32Vec(RfwHandle, const BitMap* dst, uint32_t colour, const BlendOpts*, const Opts*)
{
    // The 32-bit fills store the colour as given, top byte included.
    RasterFillC32_neon(dst->pixels, dst->stride / 4, 0, dst->width, dst->height, colour);
    return kRfwDone;
}

int32_t fill32C(RfwHandle, const BitMap* dst, uint32_t colour, const BlendOpts*, const Opts*)
{
    RasterFillC32(dst->pixels, dst->stride / 4, 0, dst->width, dst->height, colour);
    return kRfwDone;
}

int32_t fill16Vec(RfwHandle, const BitMap* dst, uint32_t colour, const BlendOpts*, const Opts*)
{
    // A 16-bit pixel takes only the low half of the colour word: 0xFFFF07E0 fills with 0x07E0.
    RasterFillC16_neon(dst->pixels, dst->stride / 2, 0, dst->width, dst->height, colour & 0xFFFF);
    return kRfwDone;
}

int32_t fill16C(RfwHandle, const BitMap* dst, uint32_t colour, const BlendOpts*, const Opts*)
{
    RasterFillC16(dst->pixels, dst->stride / 2, 0, dst->width, dst->height, colour & 0xFFFF);
    return kRfwDone;
}

int32_t fillBlendVec(RfwHandle, const BitMap* dst, uint32_t colour, const BlendOpts* blendOpts, const Opts*)
{
    // The top byte is forced to 255 because at full alpha the kernel stores the colour unchanged:
    // 0x00FF0000 is written as 0xFFFF0000, whatever top byte the caller gave.
    RasterFillBlendGlbXRGB8888_neon(colour | kFillBlendOpaque, dst->pixels, pixelStride(dst, 4), dst->width,
                                    dst->height, globalAlpha(blendOpts));
    return kRfwDone;
}

int32_t fillBlendC(RfwHandle, const BitMap* dst, uint32_t colour, const BlendOpts* blendOpts, const Opts*)
{
    // The scalar kernel takes the alpha before the colour, and the vector one takes the colour
    // first of all. Alpha and colour stand side by side here with compatible types, so swapping
    // them would still compile.
    RasterFillBlendGlbXRGB8888C(dst->pixels, pixelStride(dst, 4), dst->width, dst->height, globalAlpha(blendOpts),
                                colour | kFillBlendOpaque);
    return kRfwDone;
}

// The first three fields are the copy, blend and fill functions, and a record sets just one of
// them. An overlapSafe of 0 asks the framework to stage an overlapping source; a vflipCapable of 1
// promises that the adapter reads vFlip.
constexpr RasterOp copyRecord(RasterCopyFn fn, int32_t overlapSafe, int32_t vflipCapable)
{
    return {fn, nullptr, nullptr, overlapSafe, vflipCapable};
}
// Every blend record is overlap-safe and flip-capable.
constexpr RasterOp blendRecord(RasterBlendFn fn)
{
    return {nullptr, fn, nullptr, 1, 1};
}
// A fill has no source that could overlap or be flipped, so both flags are 0.
constexpr RasterOp fillRecord(RasterFillFn fn)
{
    return {nullptr, nullptr, fn, 0, 0};
}

} // namespace

// The vector copies take overlapping buffers but no flip, while the scalar copies take both.
// Setting the flip flag here without first handling vFlip in copy16Vec would give unflipped
// output.
const RasterOp g_opCopy16Vec = copyRecord(copy16Vec, 1, 0);
const RasterOp g_opCopy16C = copyRecord(copy16C, 1, 1);
const RasterOp g_opCopy32Vec = copyRecord(copy32Vec, 1, 0);
const RasterOp g_opCopy32C = copyRecord(copy32C, 1, 1);
// The template's sizes must match the kernel's pixel formats. The compiler checks only the
// signature, so swapping 2 and 4 would still build but give wrong strides.
const RasterOp g_opRgb565ToArgb8888Vec = copyRecord(convertAdapter<RasterRGB565ToARGB8888_neon, 2, 4>, 1, 1);
const RasterOp g_opRgb565ToArgb8888C = copyRecord(convertAdapter<RasterRGB565ToARGB8888C, 2, 4>, 1, 1);
const RasterOp g_opArgb8888ToRgb565Vec = copyRecord(convertAdapter<RasterARGB8888ToRGB565Dither_neon, 4, 2>, 1, 1);
const RasterOp g_opArgb8888ToRgb565C = copyRecord(convertAdapter<RasterARGB8888ToRGB565DitherC, 4, 2>, 1, 1);
const RasterOp g_opUnpremultiplyVec = copyRecord(convertAdapter<RasterARGB8888PreToARGB8888_neon, 4, 4>, 1, 1);
const RasterOp g_opUnpremultiplyC = copyRecord(convertAdapter<RasterARGB8888PreToARGB8888C, 4, 4>, 1, 1);
// The XRGB8888 kernels always walk forwards, so an overlapping source is
// staged: a destination ahead of its source would read converted pixels.
const RasterOp g_opXrgbToArgbVec = copyRecord(convertAdapter<RasterXRGB8888ToARGB8888_neon, 4, 4>, 0, 1);
// The scalar form has the same fixed walk as the vector one, so it carries the same flags.
const RasterOp g_opXrgbToArgbC = copyRecord(convertAdapter<RasterXRGB8888ToARGB8888C, 4, 4>, 0, 1);
// Neither flag is set for the stretches: the 32-bit kernels use destination rows as scratch, which
// would spoil an overlapping source, and stretchAdapter does not read vFlip.
const RasterOp g_opStretch32Vec = copyRecord(stretchAdapter<RasterStretch32_neon, 4>, 0, 0);
const RasterOp g_opStretch32C = copyRecord(stretchAdapter<RasterStretchC32, 4>, 0, 0);
const RasterOp g_opStretch16Vec = copyRecord(stretchAdapter<RasterStretch16_neon_zol, 2>, 0, 0);
const RasterOp g_opStretch16C = copyRecord(stretch16C, 0, 0);
// A turn writes pixels far from where it reads them, so an overlapping source must be staged. The
// flip flag is set because both rotation adapters go through sourceRows.
const RasterOp g_opRotate32Vec = copyRecord(rotateVecAdapter<RasterRotate32_neon_zol, 4>, 0, 1);
const RasterOp g_opRotate32C = copyRecord(rotateCAdapter<RasterRotateC32, 4>, 0, 1);
const RasterOp g_opRotate16Vec = copyRecord(rotateVecAdapter<RasterRotate16_neon_zol, 2>, 0, 1);
const RasterOp g_opRotate16C = copyRecord(rotateCAdapter<RasterRotateC16, 2>, 0, 1);

// The adapter must match the kernel's signature: blendAdapter for kernels without a global alpha,
// blendGlobalAdapter for those with one. A mismatch does not compile, but a wrong pixel size does.
const RasterOp g_opBlendArgb8888Vec = blendRecord(blendAdapter<RasterBlendARGB8888_neon, 4>);
const RasterOp g_opBlendArgb8888C = blendRecord(blendAdapter<RasterBlendARGB8888C, 4>);
const RasterOp g_opBlendGlobalArgb8888Vec = blendRecord(blendGlobalAdapter<RasterBlendGlobalARGB8888_neon, 4>);
const RasterOp g_opBlendGlobalArgb8888C = blendRecord(blendGlobalAdapter<RasterBlendGlobalARGB8888C, 4>);
const RasterOp g_opBlendGlobalOnlyArgb8888Vec = blendRecord(blendGlobalAdapter<RasterBlendGlobalOnlyARGB8888_neon, 4>);
const RasterOp g_opBlendGlobalOnlyArgb8888C = blendRecord(blendGlobalAdapter<RasterBlendGlobalOnlyARGB8888C, 4>);
const RasterOp g_opBlendArgb8888PreVec = blendRecord(blendAdapter<RasterBlendARGB8888Pre_neon, 4>);
const RasterOp g_opBlendArgb8888PreC = blendRecord(blendAdapter<RasterBlendARGB8888PreC, 4>);
const RasterOp g_opBlendGlobalArgb8888PreVec = blendRecord(blendGlobalAdapter<RasterBlendGlobalARGB8888Pre_neon, 4>);
const RasterOp g_opBlendGlobalArgb8888PreC = blendRecord(blendGlobalAdapter<RasterBlendGlobalARGB8888PreC, 4>);
const RasterOp g_opBlendGlobalOnlyArgb8888PreVec =
    blendRecord(blendGlobalAdapter<RasterBlendGlobalOnlyARGB8888Pre_neon, 4>);
const RasterOp g_opBlendGlobalOnlyArgb8888PreC = blendRecord(blendGlobalAdapter<RasterBlendGlobalOnlyARGB8888PreC, 4>);
// The RGB565 blend is the one with 2-byte pixels, so it is the one passing 2 to the adapter.
const RasterOp g_opBlendGlobalOnlyRgb565Vec = blendRecord(blendGlobalAdapter<RasterBlendGlobalOnlyRGB565_neon, 2>);
const RasterOp g_opBlendGlobalOnlyRgb565C = blendRecord(blendGlobalAdapter<RasterBlendGlobalOnlyRGB565C, 2>);
// The vector side reaches its global-alpha kernel through the hand-written adapter, while the
// scalar side below has a kernel of its own without an alpha argument.
const RasterOp g_opBlendArgbPma2XrgbVec = blendRecord(blendPma2XrgbVec);
const RasterOp g_opBlendArgbPma2XrgbC = blendRecord(blendAdapter<RasterBlendARGBPMA2XRGBC, 4>);
const RasterOp g_opBlendGblArgbPma2XrgbVec = blendRecord(blendGlobalAdapter<RasterBlendGblARGBPMA2XRGB_neon, 4>);
const RasterOp g_opBlendGblArgbPma2XrgbC = blendRecord(blendGlobalAdapter<RasterBlendGblARGBPMA2XRGBC, 4>);
const RasterOp g_opBlendArgbPma2ArgbVec = blendRecord(blendAdapter<RasterBlendARGBPMA2ARGB_neon, 4>);
const RasterOp g_opBlendArgbPma2ArgbC = blendRecord(blendAdapter<RasterBlendARGBPMA2ARGBC, 4>);
const RasterOp g_opBlendGblArgbPma2ArgbC = blendRecord(blendGlobalAdapter<RasterBlendGblARGBPMA2ARGBC, 4>);

const RasterOp g_opFill32Vec = fillRecord(fill32Vec);
const RasterOp g_opFill32C = fillRecord(fill32C);
const RasterOp g_opFill16Vec = fillRecord(fill16Vec);
const RasterOp g_opFill16C = fillRecord(fill16C);
// Both forms force the colour opaque before the kernel sees it, so the caller's top byte does not
// influence the result in either.
const RasterOp g_opFillBlendXrgbVec = fillRecord(fillBlendVec);
const RasterOp g_opFillBlendXrgbC = fillRecord(fillBlendC);
