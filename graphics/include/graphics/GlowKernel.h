// The glow: a soft disc kernel spread around every pixel of a glyph mask,
// on 8-bit coverage targets and 32-bit colour targets. The engine keeps the
// kernel it made last (TCanvasEngine::glowKernel) and makes it again only
// for another radius or opacity.
#pragma once

#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"

#include "base/Memory.h"

#include <cstdint>

class TCanvas;
class TCanvasEngine;

constexpr int32_t kMaxGlowRadius = 100;

class TGlowKernel : public TLibraryObject {
public:
    TGlowKernel() = default;
    ~TGlowKernel() { BitmapDestroy(image); }
    TGlowKernel(const TGlowKernel&) = delete;
    TGlowKernel& operator=(const TGlowKernel&) = delete;

    int32_t radius = 0;  // 1..kMaxGlowRadius
    int32_t opacity = 0; // 0..255
    int32_t spare = 0;   // kept, never read
    // (2 radius + 1) pixels square, format 7, the centre at (radius, radius).
    TBitmap* image = nullptr;
};

// A kernel with its image built, or null with the status (1 out of memory,
// 2 for a radius outside 1..kMaxGlowRadius or an opacity outside 0..255).
TGlowKernel* CreateGlowKernel(int32_t* status, TCanvasEngine* engine, int32_t radius, int32_t opacity, int32_t spare);
// The engine's kernel for this radius and opacity: the one it keeps when
// that matches, else a new one that replaces it. Null with the status.
TGlowKernel* GetAuxiliaryRenderer(int32_t* status, TCanvasEngine* engine, int32_t radius, int32_t opacity,
                                  int32_t spare);

// Spreads the glow of `mask` (placed at position + offset) over the
// canvas's target: format 7 targets take it as coverage, formats 63, 1087
// and 3135 (stride a multiple of 4) in the glow colour at its opacity. A
// glyph colour other than kFontNoColour then draws the glyph over it (on
// coverage targets: cuts the glyph's coverage out). 4 for a radius outside
// 1..kMaxGlowRadius or another target; the target is then unchanged.
int32_t DrawGlow(TCanvas* canvas, const TBitmap* mask, TPoint position, TPoint offset, int32_t glyphColour,
                 uint32_t glowColour, int32_t radius);
