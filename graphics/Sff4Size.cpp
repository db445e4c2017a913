// The sizes of a prepared "sff4" face: its pens, the zone transform that
// takes the grid to device pixels, and the zone record of the grid fitting.
#include "graphics/Sff4Font.h"

#include "base/Status.h"

#include <algorithm>

namespace {

constexpr int32_t kInnerSteps = 6;
constexpr int32_t kSnapUnits = 35;
constexpr uint32_t kWeightNormal = 64;

int32_t To26(int64_t v16)
{
    return static_cast<int32_t>((v16 + 512) >> 10);
}

int32_t Round26(int64_t v)
{
    return static_cast<int32_t>((v + 32) & ~int64_t{63});
}

// Pixels of a 16.16 value, rounded.
int32_t RoundPixels(int64_t v16)
{
    return static_cast<int32_t>((v16 + 0x8000) >> 16);
}

TFixed Saturate(int64_t v)
{
    return static_cast<TFixed>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

void TSff4FontFace::PreparePen()
{
    const TSff4Metrics& m = fontMetrics;
    const uint32_t faceWeight =
        (key.styleWord & kFontStyleWeightMask) != 0 ? key.styleWord & kFontStyleWeightMask : kWeightNormal;
    const uint32_t requested = request.effectWord & kFontEffectWeightMask;
    const uint32_t weight = requested != 0 ? requested : faceWeight;
    // strokeFactor is the pen's share of the size at weight byte 64, 16.16.
    auto base = [&](TFixed size, uint32_t w) {
        return static_cast<int64_t>(m.strokeFactor) * size / 64 * w / kFixedOne;
    };
    pen = TSff4Pen{};
    pen.synthetic = requested != 0 && requested != faceWeight;
    const bool heavier = pen.synthetic && weight > faceWeight;
    const int64_t normalX = std::max<int64_t>(kFixedOne, base(horizontalSize, faceWeight));
    const int64_t normalY = std::max<int64_t>(kFixedOne, base(verticalSize, faceWeight));
    const int64_t boldX =
        heavier ? std::max<int64_t>(kFixedOne, base(horizontalSize, weight) - base(horizontalSize, faceWeight)) : 0;
    const int64_t boldY =
        heavier ? std::max<int64_t>(kFixedOne, base(verticalSize, weight) - base(verticalSize, faceWeight)) : 0;
    if (request.size < m.boldThreshold) {
        pen.width = Saturate(static_cast<int64_t>(RoundPixels(normalX)) << 16);
        pen.height = Saturate(static_cast<int64_t>(RoundPixels(normalY)) << 16);
        // Widening past the size draws nothing new; a font's huge factor
        // must not multiply the work without bound.
        pen.extraX = heavier ? std::clamp(RoundPixels(boldX), 1, std::max(1, request.size)) : 0;
        return;
    }
    if (pen.synthetic && !heavier) {
        pen.width = Saturate(std::max<int64_t>(kFixedOne, base(horizontalSize, weight)));
        pen.height = Saturate(std::max<int64_t>(kFixedOne, base(verticalSize, weight)));
        return;
    }
    pen.width = Saturate(normalX + boldX);
    pen.height = Saturate(normalY + boldY);
    pen.boldWidth = Saturate(boldX);
    pen.boldHeight = Saturate(boldY);
}

int32_t TSff4FontFace::PrepareTransform()
{
    const TSff4Metrics& m = fontMetrics;
    TRect& box = zones.penBox;
    box.left = -RoundPixels(pen.width) / 2;
    box.top = -RoundPixels(pen.height) / 2;
    box.right = box.left + pen.extraX + RoundPixels(pen.width);
    box.bottom = box.top + pen.extraY + RoundPixels(pen.height);
    pen.inkX = (2 * box.left + RoundPixels(pen.width)) * 32;
    pen.inkY = (2 * box.top + RoundPixels(pen.height)) * 32;
    // A pen as wide or as tall as the size would flip or collapse the
    // glyph: the scale keeps at least one pixel.
    const int64_t h = static_cast<int64_t>(box.bottom - box.top) << 16;
    // The whole-pixel widening below the threshold is drawn past the
    // advance and leaves the scale alone.
    const int64_t w = static_cast<int64_t>(box.right - box.left - pen.extraX) << 16;
    const int64_t spanY = std::max<int64_t>(int64_t{verticalSize} - h, kFixedOne);
    const int64_t spanX = std::max<int64_t>(int64_t{horizontalSize} - w, kFixedOne);
    // sx = FixedMul(spanY, scale x penCompensation) / emUnits = spanX / emUnits.
    const int64_t scale = request.scale > 0 ? request.scale : kFixedOne;
    penCompensation = Saturate(spanX * kFixedOne / spanY * kFixedOne / scale);
    const int64_t sx = spanX / m.emUnits;
    const int64_t sy = spanY / m.emUnits;
    const int64_t bottom = static_cast<int64_t>(box.bottom) << 16;
    const int64_t f = sy * m.baseline - bottom;
    const int64_t c = request.syntheticSlant != 0 ? sy / 4 : 0;
    if (sx > INT32_MAX || sy > INT32_MAX || f > INT32_MAX || f < INT32_MIN || c * m.baseline > INT32_MAX)
        return kStatusInvalidArgument;
    // The zones look at the device, y down; the reader's outlines are the
    // same image with y up.
    zones.transform.Set(static_cast<TFixed>(sx), 0, 0, static_cast<TFixed>(-sy), 0, static_cast<TFixed>(f));
    gridToPixel.Set(static_cast<TFixed>(sx), 0, static_cast<TFixed>(c), static_cast<TFixed>(sy),
                    static_cast<TFixed>(-c * m.baseline), static_cast<TFixed>(-f));
    return 0;
}

void TSff4FontFace::PrepareZones()
{
    const TSff4Metrics& m = fontMetrics;
    TSff4Zones& z = zones;
    const TFixedTransform& t = z.transform;
    auto imageX = [&](int64_t gx) { return To26(gx * t.a + t.e); };
    auto imageY = [&](int64_t gy) { return To26(gy * t.d + t.f); };
    z.size = verticalSize;
    z.scaleX = t.a;
    z.scaleY = -t.d;
    z.emUnits = m.emUnits;
    z.baselineY = imageY(m.baseline);
    const int32_t top = Round26(imageY(int64_t{m.baseline} + m.ascent));
    const int32_t penHeight = z.PenHeight();
    const int32_t penWidth = z.PenWidth();
    z.xHeightY = imageY(fontMetrics.xHeight);
    z.xHeightPixelY = Round26(z.xHeightY);
    if (top <= -4 * 64) {
        if (z.xHeightPixelY - top < (penHeight + 1) * 64)
            z.xHeightPixelY = top + (penHeight + 1) * 64;
        if (z.xHeightPixelY > top / 2)
            z.xHeightPixelY = Round26(top / 2);
    }
    z.box = TRect{imageX(m.boxLeft), imageY(m.boxTop), imageX(m.boxRight), imageY(m.boxBottom)};
    z.roundedBox.left = Round26(z.box.left);
    z.roundedBox.top = Round26(z.box.top);
    z.roundedBox.right = z.roundedBox.left + Round26(int64_t{z.box.right} - z.box.left);
    z.roundedBox.bottom = z.roundedBox.top + Round26(int64_t{z.box.bottom} - z.box.top);
    const int32_t insetX = To26(int64_t{kInnerSteps} * t.a);
    const int32_t insetY = To26(int64_t{kInnerSteps} * -t.d);
    z.innerBox = TRect{z.box.left + insetX, z.box.top + insetY, z.box.right - insetX, z.box.bottom - insetY};
    z.innerStepX = std::max(64, Round26(insetX));
    z.innerStepY = std::max(64, Round26(insetY));
    z.renderMode = request.renderMode;
    z.snapX = z.snapY = To26(int64_t{verticalSize} / m.emUnits * kSnapUnits);
    z.cellWidth = z.roundedBox.right / 64;
    if (z.roundedBox.left == 0)
        z.cellWidth += penWidth;
    if ((z.cellWidth & 1) != 0)
        z.cellWidth += (faceFlags & kSff4FaceFlagEmSizing) != 0 ? -1 : 1;
}
