// Helpers of the bitmap operations that take a row-coded bitmap apart or
// rebuild one, private to the library.
#pragma once

#include "graphics/Bitmap.h"

// A new uncompressed copy of `bitmap` in row layout (the format without bits
// 7 and 9), with its colour word and palette; null with the status when
// memory runs out. Works for plain bitmaps too.
TBitmap* BitmapExpand(int32_t* status, const TBitmap* bitmap);
// Moves the pixels, size, format and palette of `from` (a record of
// BitmapCreate) into `to` (whose own pixels and palette are freed) and frees
// the record `from`. A placed `to` stays placed.
void BitmapTake(TBitmap* to, TBitmap* from);
// Frees the pixels (unless they are placed with the record) and puts
// `pixels` in their place.
void BitmapReplacePixels(TBitmap* bitmap, uint8_t* pixels);
