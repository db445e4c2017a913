// Grid fitting of "sff4" glyphs: the zone record (TSff4Zones, Sff4Font.h)
// computed for a size, the render class of a code point, and the fitting of
// an outline to the pixel grid by the strategies its class chooses (vertical
// zones, widths in whole stems, centring in a cell, minimum sizes, special
// characters, Hangul through THangulHinter).
//
// The fitter works on 26.6 points with y growing downward, origin at the
// glyph origin. It moves points only: point count, kinds and contour
// structure never change.
#pragma once

#include "graphics/Geometry.h"
#include "graphics/HangulHinter.h"
#include "graphics/Outline.h"
#include "graphics/Sff4Font.h"

#include <cstdint>

// Render class bits.
enum : uint32_t {
    kFitWholePixels = 0x1,
    kFitQuantum2 = 0x2,
    kFitQuantum3 = 0x4,
    kFitQuantum4 = 0x8,
    kFitWidthFromHeight = 0x10,
    kFitForceScale = 0x20,
    kFitKeepHeight = 0x40,
    kFitEvenCentre = 0x80,
    kFitHeightFour = 0x100,
    kFitTopZone = 0x200,
    kFitXHeightZone = 0x400,
    kFitMinWidth2 = 0x800,
    kFitMinPenWidths = 0x1000,
    kFitMinPenWidthsLess = 0x2000,
    kFitMinHeight2 = 0x4000,
    kFitXHeightPixel = 0x8000,
    kFitClearCellTop = 0x10000,
    kFitCentreInCell = 0x20000,
    kFitParityDirection = 0x40000,
    kFitNoEffect = 0x80000,
    kFitSnapBox = 0x100000,
    kFitMatchingContours = 0x200000,
    kFitIgnoreDegenerate = 0x400000,
    kFitHangul = 0x800000,
    kFitSpecial = 0x1000000,
    kFitInnerBox = 0x2000000,
    kFitPenBoxShift = 0x4000000,
    kFitMinWidth3 = 0x8000000,
    kFitMaxHalfCell = 0x10000000,

    kFitVerticalMask = 0x61047C0,
    kFitHorizontalMask = 0x1A10181F,
    kFitPercentPartClass = 0x70,
};

constexpr int32_t kFitMaxParts = 4;
constexpr int32_t kFitCoordinateLimit = 32768; // 26.6, exclusive above

// What the prepare of a face knows when it computes the zone record.
struct TSff4ZoneParameters {
    TFixed size = 0; // pixels, 16.16
    TRect penBox;    // whole pixels
    int32_t emUnits = 105;
    int32_t baseline = 26;
    int32_t ascent = 82;
    int32_t xHeight = 86;                                               // grid y of the x-height line
    int32_t boxTop = 116, boxBottom = 16, boxLeft = 12, boxRight = 100; // grid units
    int32_t renderMode = 0;
    TFixed xFactor = kFixedOne; // request scale times the pen compensation
    bool evenCellDown = false;  // face flag 0x800000: an odd cell narrows
};

void ComputeSff4Zones(const TSff4ZoneParameters& parameters, TSff4Zones* zones);

// One fitting call: the code point, its class, the cell (26.6) and the
// outline's per-contour flags (bit 0: left out of the measurement).
struct TGlyphHint {
    int32_t codePoint = 0;
    uint32_t renderClass = 0;
    TRect cell;
    const int32_t* contourFlags = nullptr;
    int32_t contourFlagCount = 0;
    // Makes the Hangul hinter dump its groups through the debug formatter.
    bool hangulDebug = false;
};

// The Hangul hinter's metrics for the zones: the minimum gaps are the
// pen's size in whole pixels (at least 1), the scales the zone scales, the
// box the em through the zone's x scale in whole pixels (a syllable's
// full-width cell).
THangulMetrics Sff4HangulMetrics(const TSff4Zones& zones);

// Fits the outline in place; box (or null) receives the fitted left, top,
// right and bottom (maxima inclusive). Always 0.
int32_t FitSff4Glyph(TOutline* outline, const TSff4Zones& zones, const TGlyphHint& hint, TRect* box);

// The whole glyph with its class, then each of the first kFitMaxParts parts
// with its own, the cell of a part being the glyph's fitted box with the top
// and bottom of the part fitted before it. The percent signs give their
// first three parts kFitPercentPartClass.
void FitSff4GlyphParts(TOutline* outline, const TSff4Zones& zones, int32_t codePoint, uint32_t glyphClass,
                       const TRect& cell, const TSff4Part* parts, int32_t partCount, bool hangulDebug = false);

// The class of a code point without a table-11 range.
uint32_t DefaultRenderClass(int32_t codePoint, int32_t widthClass);
// The face's table-11 class of the code point, else the default class.
uint32_t RenderClass(const TSff4FontFace& face, int32_t codePoint, int32_t widthClass);

// The face's zone record for its prepared size with the pen box given.
void PrepareSff4Zones(const TSff4FontFace& face, const TRect& penBox, TSff4Zones* zones);
// Fits a y-up outline of the face's glyph path (as TOutline holds glyphs)
// by the code point's render class: flips it to y down, fits it in the
// cell {0, design box top, cellWidth, design box bottom}, flips it back.
void FitSff4FaceOutline(const TSff4FontFace& face, const TSff4Zones& zones, int32_t codePoint, TOutline* outline);
