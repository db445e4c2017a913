// Drawing onto RGB 5-6-5 targets (format 47): masks and images through
// DrawMask565, rectangle fills through FillRect565. The raster canvas
// supplies a TMask565Context for each call; the routines read and write
// only the target (and the companion) inside the context's clip.
//
// Common mask formats have routines of their own that skip the general
// pixel iterator and memoise blends per coverage in the colour cache; every
// other mask (row-coded ones among them) goes through the iterator. Both
// roads give the same pixels, but for one case: a plain 5-6-5 image is
// copied whole, while on the iterator's road its white pixels are the
// background and are not drawn.
#pragma once

#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"

#include <cstdint>

// One remembered blend: the destination pixel it was made over and the
// result. kNoDestination marks an unused entry.
struct TCachedBlend565 {
    static constexpr uint32_t kNoDestination = 0x10000;
    uint32_t destination = kNoDestination;
    uint16_t result = 0;
};

// The per-canvas colour cache. Its entries hold for one colour, alpha,
// coverage table and index kind (coverage or sub-pixel window); a call with
// any other starts it afresh. The fill entry holds for one fill colour and
// alpha. A coverage table's contents must not change while a cache holds
// entries for it (ResetColourCache565 empties it).
struct TColourCache565 {
    static constexpr int32_t kFullCoverage = 256; // a set bit of a 1-bit mask
    uint32_t colour = 0;
    uint32_t alpha = 0;
    const uint8_t* table = nullptr;
    int32_t kind = -1;
    TCachedBlend565 entries[257];
    uint32_t fillColour = 0;
    uint32_t fillAlpha = 0;
    bool fillValid = false;
    TCachedBlend565 fill;
};

void ResetColourCache565(TColourCache565* cache);

using TDirtyRectCallback = void (*)(void* user, const TRect& rect);

struct TMask565Context {
    TBitmap* target = nullptr;              // format 47
    TRect clip;                             // the effective clip; cut to the target's bounds again here
    uint32_t colour = 0;                    // 0xTTRRGGBB: masks, and fills with the colour flag
    uint32_t strokeColour = 0;              // fills without the colour flag
    uint32_t alpha = 255;                   // the canvas alpha
    const uint8_t* coverageTable = nullptr; // 256 entries; not applied to masks with format bit 6
    TColourCache565* colourCache = nullptr;
    TBitmap* companion = nullptr; // format 7 alpha beside the target, or null
    TDirtyRectCallback onDirtyRect = nullptr;
    void* dirtyUser = nullptr;
};

// 0x00RRGGBB (or 0xTTRRGGBB, TT dropped) to 5-6-5 by truncation.
inline uint16_t PackRgb565(uint32_t colour)
{
    return static_cast<uint16_t>(((colour >> 8) & 0xF800) | ((colour >> 5) & 0x07E0) | ((colour >> 3) & 0x001F));
}

// Draws `mask` placed at `origin` within `rect` (target coordinates, which
// is cut to the clip, the target and the placed mask). 6 without a 5-6-5
// target, else 0.
int32_t DrawMask565(TMask565Context* context, const TBitmap* mask, TPoint origin, TRect rect);
// Fills `rect` (cut to the clip) with the colour (colourFlag) or the stroke
// colour, and reports the filled rectangle. 6 without a 5-6-5 target.
int32_t FillRect565(TMask565Context* context, TRect rect, bool colourFlag);
