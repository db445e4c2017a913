// TMaskPixelIterator walks the pixels of a mask (a TBitmap, plain or
// row-coded) placed at an origin on a target, within a clip, and yields only
// the pixels that differ from the mask's background (BackgroundValue). It
// combines each with a destination colour. One iterator per drawing call,
// on the caller's stack; the mask must outlive it.
//
// What must stay true: the iterator reads only inside the mask's pixel
// bytes (the coded bytes of a row-coded mask) and its palette, and yields
// only positions inside both the clip and the placed mask.
#pragma once

#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"
#include "graphics/RowCode.h"

#include <cstdint>

struct TMaskPixelIterator {
    // The current pixel: its position on the target and its value.
    int32_t x = 0;
    int32_t y = 0;
    uint32_t value = 0;
    // The 9-bit sub-pixel window of the current pixel: bits 8-6 the
    // previous pixel's samples, 5-3 its own, 2-0 the next pixel's.
    uint32_t window = 0;

    const TBitmap* mask = nullptr;
    TPoint origin;
    uint32_t colour = 0; // 0xTTRRGGBB
    uint32_t alpha = 255;
    const uint8_t* table = nullptr; // 256 coverage entries, or null
    const TPalette* palette = nullptr;
    int32_t bits = 1;
    bool colourMask = false;
    bool subpixel = false;
    bool nativeWord = false;
    bool premultiplied = false;
    bool compressed = false;
    bool colourWord = false;
    uint32_t background = 0;

    // The visible part in mask coordinates; right and bottom exclusive.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t row = 0;    // the mask row being walked
    int32_t column = 0; // the next mask column to read
    bool done = true;
    uint32_t nextValue = 0; // sub-pixel look-ahead
    row_code::TRowDecoder decoder;
};

// `colour` null: the mask's colour word when it has one, else opaque black.
// `table` null: coverage used as it is. `clip` null: the whole placed mask.
void IteratorInit(TMaskPixelIterator* it, const TBitmap* mask, TPoint origin, const uint32_t* colour, uint32_t alpha,
                  const uint8_t* table, const TRect* clip);
// 1 with the next pixel in x, y, value; 0 when there is none left.
int32_t IteratorNext(TMaskPixelIterator* it);
// The current pixel drawn over the destination colour (0xTTRRGGBB).
uint32_t IteratorCombine(const TMaskPixelIterator* it, uint32_t destination);
// The effective alpha of the current pixel (0..255).
uint32_t IteratorAlpha(const TMaskPixelIterator* it);

// The three channel coverages of a sub-pixel window (bits 1-7 matter),
// before any coverage table.
void SubpixelCoverages(uint32_t window, uint32_t coverages[3]);
