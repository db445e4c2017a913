#include "graphics/GlowKernel.h"

#include "graphics/Blend.h"
#include "graphics/Canvas.h"
#include "graphics/FontSpec.h"
#include "graphics/MaskIterator.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Cubic control distance of a quarter circle, 0.5523 in 16.16.
constexpr int32_t kArcKappa = 36195;

// The disc of radius r + 1/2 touching the midpoints of the kernel square's
// sides, in 26.6, as four quarter arcs.
int32_t BuildDisc(TOutline* disc, int32_t radius)
{
    const int32_t half = (2 * radius + 1) * 32; // the square's half side in 26.6
    const int32_t c = half;
    const int32_t k = static_cast<int32_t>((int64_t{half} * kArcKappa + 0x8000) >> 16);
    const int32_t points[][3] = {
        {c + half, c, kOutlineOnCurve}, {c + half, c + k, kOutlineCubic}, {c + k, c + half, kOutlineCubic},
        {c, c + half, kOutlineOnCurve}, {c - k, c + half, kOutlineCubic}, {c - half, c + k, kOutlineCubic},
        {c - half, c, kOutlineOnCurve}, {c - half, c - k, kOutlineCubic}, {c - k, c - half, kOutlineCubic},
        {c, c - half, kOutlineOnCurve}, {c + k, c - half, kOutlineCubic}, {c + half, c - k, kOutlineCubic},
    };
    for (const auto& p : points) {
        const int32_t status = disc->AddPoint(p[0], p[1], p[2]);
        if (status != kStatusSuccess)
            return status;
    }
    return kStatusSuccess;
}

// The weighted byte of a cell at (i, j) from the centre with this coverage.
uint8_t KernelByte(int32_t coverage, int32_t i, int32_t j, int32_t radius, int32_t opacity)
{
    const int32_t dist64 = static_cast<int32_t>(IntSqrt(static_cast<uint32_t>(i * i + j * j) * 4096u));
    const int64_t reach = int64_t{kFixedOne} * (radius + 1) - int64_t{dist64} * 1024;
    const TFixed factor = static_cast<TFixed>(std::max<int64_t>(0, reach) / radius);
    int64_t value = FixedMul(coverage * kFixedOne, factor);
    if (opacity != 255)
        value = FixedMul(static_cast<TFixed>(value), opacity * 256);
    return static_cast<uint8_t>(std::min<int64_t>(255, (value + 0x8000) >> 16));
}

int32_t BuildKernelImage(TCanvasEngine* engine, TGlowKernel* kernel)
{
    const int32_t r = kernel->radius;
    const int32_t side = 2 * r + 1;
    int32_t status = kStatusSuccess;
    TBitmap* coverage = BitmapCreate(&status, kFormatGray8, side, side, 0, nullptr);
    if (coverage == nullptr)
        return status;
    TOutline disc;
    status = BuildDisc(&disc, r);
    if (status == kStatusSuccess)
        status = engine->RasterizeMask(disc, coverage, TPoint{0, 0}, false);
    if (status == kStatusSuccess)
        kernel->image = BitmapCreate(&status, kFormatGray8, side, side, 0, nullptr);
    if (status != kStatusSuccess) {
        BitmapDestroy(coverage);
        return status;
    }
    // One octant (0 <= j <= i <= r) is weighted and mirrored to the other
    // seven, so the kernel is symmetric whatever the rasterizer's rounding.
    TBitmap* image = kernel->image;
    for (int32_t i = 0; i <= r; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
            const int32_t cov = coverage->pixels[static_cast<int64_t>(r + j) * coverage->stride + r + i];
            const uint8_t byte = KernelByte(cov, i, j, r, kernel->opacity);
            const int32_t cells[8][2] = {{i, j}, {-i, j}, {i, -j}, {-i, -j}, {j, i}, {-j, i}, {j, -i}, {-j, -i}};
            for (const auto& cell : cells)
                image->pixels[static_cast<int64_t>(r + cell[1]) * image->stride + r + cell[0]] = byte;
        }
    }
    BitmapDestroy(coverage);
    return kStatusSuccess;
}

enum class TGlowMode { Mask, Colour };

// The weight of a mask pixel: 1-bit and 4-bit values are brought to the
// 8-bit range first.
uint32_t PixelWeight(int32_t maskBits, uint32_t v)
{
    const uint32_t m = maskBits == 1 ? 255 : maskBits == 4 ? 17 : 1;
    return std::min<uint32_t>(255, 2 * m * v);
}

uint32_t PixelCoverage(int32_t maskBits, uint32_t v)
{
    const uint32_t m = maskBits == 1 ? 255 : maskBits == 4 ? 17 : 1;
    return std::min<uint32_t>(255, m * v);
}

void GlowCell(TBitmap* target, int32_t x, int32_t y, uint32_t b, uint32_t glowColour)
{
    uint8_t* row = target->pixels + static_cast<int64_t>(y) * target->stride;
    switch (target->format) {
    case kFormatGray8: {
        const uint32_t t = row[x];
        if (t == 0)
            row[x] = static_cast<uint8_t>(b);
        else if (t != 255)
            row[x] = static_cast<uint8_t>(255 - Mul255(255 - b, 255 - t));
        break;
    }
    case kFormatTtrrggbb: {
        uint8_t* p = row + 4 * x;
        if (p[0] == 255) {
            p[0] = static_cast<uint8_t>(255 - b);
            p[1] = static_cast<uint8_t>(glowColour >> 16);
            p[2] = static_cast<uint8_t>(glowColour >> 8);
            p[3] = static_cast<uint8_t>(glowColour);
        } else if (p[0] != 0) {
            p[0] = static_cast<uint8_t>(Mul255(255 - b, p[0]));
        }
        break;
    }
    default: { // 1087 and 3135: native 0xAARRGGBB words
        auto* p = reinterpret_cast<uint32_t*>(row) + x;
        const uint32_t alpha = target->format == kFormatXrgb ? 255 : *p >> 24;
        const uint32_t blended = BlendColour(glowColour, (*p & 0xFFFFFF) | (255 - alpha) << 24, b, 255);
        const uint32_t newAlpha = target->format == kFormatXrgb ? 255 : 255 - (blended >> 24);
        *p = (blended & 0xFFFFFF) | newAlpha << 24;
        break;
    }
    }
}

// A whole weight in the units of kernel byte x A / n.
constexpr uint32_t kFullWeight = 255 * 255;

// The library's 8-bit rounding product of a weight in kFullWeight units.
uint32_t WeightByte(uint32_t weight)
{
    return (weight + (weight >> 8) + 127) >> 8;
}

// Spreads the kernel around every mask pixel (placed at `at`) over the
// target. Every blend of a glow cell multiplies the cell's remaining
// transparency by (255 - b), so the contributions to one cell are composed
// first, as the product of their remaining transparencies at full
// precision, and the cell takes one blend of their total weight: weak
// contributions that would each round to nothing still add up, and a cell
// reached once gets exactly its own weight. The products live in a buffer
// over the mask's extent grown by the radius and clipped to the target,
// freed before returning; 1 when it cannot be had, the target then
// unchanged.
int32_t SpreadGlow(TBitmap* target, const TGlowKernel* kernel, const TBitmap* mask, TPoint at, uint32_t glowColour)
{
    const int32_t r = kernel->radius;
    const int64_t left = std::max<int64_t>(0, int64_t{at.x} - r);
    const int64_t top = std::max<int64_t>(0, int64_t{at.y} - r);
    const int64_t right = std::min<int64_t>(target->width, int64_t{at.x} + mask->width + r);
    const int64_t bottom = std::min<int64_t>(target->height, int64_t{at.y} + mask->height + r);
    if (left >= right || top >= bottom)
        return kStatusSuccess;
    const int64_t width = right - left;
    const int64_t cells = width * (bottom - top);
    if (cells > INT32_MAX / static_cast<int64_t>(sizeof(double)))
        return kStatusOutOfMemory;
    auto* remaining = static_cast<double*>(MemAllocBuffer(static_cast<int32_t>(cells * sizeof(double))));
    if (remaining == nullptr)
        return kStatusOutOfMemory;
    std::fill(remaining, remaining + cells, 1.0);

    const uint32_t n = r * r > 1 ? static_cast<uint32_t>(r * r / 2) : 1;
    const int32_t maskBits = BitsPerPixel(mask->format & ~kFormatCompressed);
    TMaskPixelIterator it;
    IteratorInit(&it, mask, at, nullptr, 255, nullptr, nullptr);
    while (IteratorNext(&it)) {
        const uint32_t a = PixelWeight(maskBits, it.value);
        const int32_t x0 = std::max(static_cast<int32_t>(left), it.x - r);
        const int32_t x1 = std::min(static_cast<int32_t>(right) - 1, it.x + r);
        const int32_t y0 = std::max(static_cast<int32_t>(top), it.y - r);
        const int32_t y1 = std::min(static_cast<int32_t>(bottom) - 1, it.y + r);
        for (int32_t y = y0; y <= y1; ++y) {
            const uint8_t* kernelRow =
                kernel->image->pixels + static_cast<int64_t>(y - it.y + r) * kernel->image->stride;
            double* cell = remaining + (y - top) * width + (x0 - left);
            for (int32_t x = x0; x <= x1; ++x, ++cell) {
                const uint32_t weight = kernelRow[x - it.x + r] * a / n; // at most kFullWeight
                if (weight != 0)
                    *cell *= static_cast<double>(kFullWeight - weight) / kFullWeight;
            }
        }
    }

    const double* cell = remaining;
    for (int64_t y = top; y < bottom; ++y) {
        for (int64_t x = left; x < right; ++x, ++cell) {
            const auto weight = static_cast<uint32_t>(std::lround(kFullWeight * (1.0 - *cell)));
            const uint32_t b = WeightByte(weight);
            if (b != 0)
                GlowCell(target, static_cast<int32_t>(x), static_cast<int32_t>(y), b, glowColour);
        }
    }
    MemFreeBuffer(remaining);
    return kStatusSuccess;
}

} // namespace

TGlowKernel* CreateGlowKernel(int32_t* status, TCanvasEngine* engine, int32_t radius, int32_t opacity, int32_t spare)
{
    if (radius < 1 || radius > kMaxGlowRadius || opacity < 0 || opacity > 255) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    auto* kernel = new TGlowKernel();
    if (kernel == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    kernel->radius = radius;
    kernel->opacity = opacity;
    kernel->spare = spare;
    const int32_t built = BuildKernelImage(engine, kernel);
    if (built != kStatusSuccess) {
        delete kernel;
        *status = built;
        return nullptr;
    }
    return kernel;
}

TGlowKernel* GetAuxiliaryRenderer(int32_t* status, TCanvasEngine* engine, int32_t radius, int32_t opacity,
                                  int32_t spare)
{
    TGlowKernel* kept = engine->glowKernel;
    if (kept != nullptr && kept->radius == radius && kept->opacity == opacity)
        return kept;
    delete kept;
    engine->glowKernel = CreateGlowKernel(status, engine, radius, opacity, spare);
    return engine->glowKernel;
}

int32_t DrawGlow(TCanvas* canvas, const TBitmap* mask, TPoint position, TPoint offset, int32_t glyphColour,
                 uint32_t glowColour, int32_t radius)
{
    if (radius < 1 || radius > kMaxGlowRadius)
        return kStatusUnsupported;
    TBitmap* target = canvas->GetTargetBitmap();
    if (target == nullptr)
        return kStatusNoTarget;
    TGlowMode mode;
    int32_t opacity = 255;
    if (target->format == kFormatGray8) {
        mode = TGlowMode::Mask;
    } else if (target->format == kFormatTtrrggbb || target->format == kFormatArgb || target->format == kFormatXrgb) {
        if (target->stride % 4 != 0)
            return kStatusUnsupported;
        mode = TGlowMode::Colour;
        opacity = 255 - static_cast<int32_t>(glowColour >> 24);
    } else {
        return kStatusUnsupported;
    }
    int32_t status = kStatusSuccess;
    const TGlowKernel* kernel = GetAuxiliaryRenderer(&status, canvas->Engine(), radius, opacity, 0);
    if (kernel == nullptr)
        return status != kStatusSuccess ? status : kStatusOutOfMemory;

    const TPoint at{position.x + offset.x, position.y + offset.y};
    status = SpreadGlow(target, kernel, mask, at, glowColour);
    if (status != kStatusSuccess)
        return status;

    if (static_cast<uint32_t>(glyphColour) >= kFontNoColour)
        return kStatusSuccess;
    if (mode == TGlowMode::Colour) {
        const uint32_t saved = canvas->Colour();
        canvas->SetColour(static_cast<uint32_t>(glyphColour));
        status = canvas->DrawMask(mask, at);
        canvas->SetColour(saved);
        return status;
    }
    const int32_t maskBits = BitsPerPixel(mask->format & ~kFormatCompressed);
    const TRect bounds{0, 0, target->width, target->height};
    TMaskPixelIterator it;
    IteratorInit(&it, mask, at, nullptr, 255, nullptr, &bounds);
    while (IteratorNext(&it)) {
        uint8_t* p = target->pixels + static_cast<int64_t>(it.y) * target->stride + it.x;
        *p = static_cast<uint8_t>(Mul255(*p, 255 - PixelCoverage(maskBits, it.value)));
    }
    return kStatusSuccess;
}
