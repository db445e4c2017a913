// TBitmap, the pixel buffer of the 2D graphics and font library: canvas
// targets, glyph images and coverage masks. A format code says how the
// pixels are laid out (bits per pixel, colour or coverage, row-coded, a
// trailing colour word, the 1-bit column layout, the native 32-bit words).
//
// Ownership: the record and its pixel buffer come from the library context's
// allocator; the record owns the pixels and the palette. BitmapFreePixels
// gives both back and returns the record, which the caller frees with
// MemFree (BitmapDestroy does both). A placed bitmap (BitmapPlace) has its
// record and first pixels in storage its holder owns: freeing it gives back
// only what was attached later (a palette, replacement pixels) and leaves
// the storage to the holder.
//
// Every operation that fails leaves the bitmap as it was.
#pragma once

#include <cstdint>

struct TFixedTransform;

// Format code bits.
constexpr int32_t kFormatBitsMask = 0x1F;      // bits per pixel minus 1
constexpr int32_t kFormatColour = 0x20;        // colour pixels (otherwise coverage or grey)
constexpr int32_t kFormatShaped = 0x40;        // coverage already shaped: no coverage table when drawn
constexpr int32_t kFormatCompressed = 0x80;    // the pixels are the row-coded stream
constexpr int32_t kFormatColourWord = 0x100;   // a big-endian 32-bit colour word follows the pixel data
constexpr int32_t kFormatColumns = 0x200;      // 1-bit column layout
constexpr int32_t kFormatNativeWord = 0x400;   // 32-bit native-endian 0xAARRGGBB words
constexpr int32_t kFormatAlphaIgnored = 0x800; // with kFormatNativeWord: alpha read and stored as 0xFF
constexpr int32_t kFormatPremultiplied = 0x1000;

// The formats in use.
constexpr int32_t kFormatMono = 0;             // 1 bit per pixel, most significant bit first
constexpr int32_t kFormatTwoBit = 1;           // 2 bits per pixel, most significant first
constexpr int32_t kFormatFourBit = 3;          // even x in the high nibble
constexpr int32_t kFormatGray8 = 7;            // 8-bit coverage, 0 empty, 255 full
constexpr int32_t kFormatSixteenBit = 15;      // 16 bits per pixel, big-endian
constexpr int32_t kFormatRgb24 = 23;           // bytes R, G, B
constexpr int32_t kFormatRgb565 = 47;          // 16-bit RGB 5-6-5, native-endian words as the display stores them
constexpr int32_t kFormatTtrrggbb = 63;        // bytes TT RR GG BB (TT = transparency)
constexpr int32_t kFormatSubpixel = 66;        // 3 bits per pixel: three horizontal 1-bit sub-samples
constexpr int32_t kFormatMonoCompressed = 128; // format 0 row-coded
constexpr int32_t kFormatPalette8 = 295;       // 8-bit palette indices with a colour word; palette in the record
constexpr int32_t kFormatMonoColumns = 512;    // pixel (x, y) in byte (y >> 3) + x * stride, bit (y & 7) from the lsb
constexpr int32_t kFormatArgb = 1087;          // native 0xAARRGGBB, straight alpha
constexpr int32_t kFormatXrgb = 3135;          // native 0xFFRRGGBB
constexpr int32_t kFormatPremultipliedArgb = 5183;

// Status codes of the bitmap operations.
constexpr int32_t kStatusBitmapBadSize = 0x52450003;
constexpr int32_t kStatusBitmapCompressed = 0x52450007;
constexpr int32_t kStatusBitmapStreamFull = 0x52450008;
constexpr int32_t kStatusBitmapNoColourWord = 0x52450011;

constexpr int32_t kMaxPaletteEntries = 256;

// Colours of an 8-bit palette bitmap (format 295), 0xTTRRGGBB each. Index 0
// is the background, as for every colour-word format: it is never drawn.
struct TPalette {
    int32_t count; // 1 to kMaxPaletteEntries
    uint32_t entries[kMaxPaletteEntries];
};

struct TBitmap {
    int32_t format;
    int32_t width;
    int32_t height;
    // Bytes per row; for the column layout bytes per column; for a
    // compressed bitmap the byte size of the coded data.
    int32_t stride;
    uint8_t* pixels;   // owned, unless they are a placed record's first pixels
    TPalette* palette; // owned, or null; only format 295 has one
    // The record lives in its holder's storage (BitmapPlace); it stays with
    // the record when pixels are replaced.
    bool placed = false;
};

// Pixel write modes of SetPixel.
constexpr int32_t kPixelStore = 0;
constexpr int32_t kPixelMaximum = 1;
constexpr int32_t kPixelScreen = 2;

inline int32_t BitsPerPixel(int32_t format)
{
    return (format & kFormatBitsMask) + 1;
}

// A new bitmap (status 0), or null with the status: 0x52450003 for a
// negative size or stride, a stride below the row size or a byte count
// beyond int32, 1 when memory runs out. Rows take ceil(width x bits / 8)
// bytes, rounded up to 4 for 8- and 24-bit formats without a stride; the
// column layout takes ceil(height / 8) bytes per column; a compressed format
// takes `stride` bytes in all. Without initial pixels colour formats start
// as 0xFF bytes, the others as 0; with them the pixel bytes (and the colour
// word's place) are copied from `initial`.
TBitmap* BitmapCreate(int32_t* status, int32_t format, int32_t width, int32_t height, int32_t stride,
                      const void* initial);
// Bytes of storage BitmapPlace needs for the record and pixels of a bitmap
// of this shape (at least one pixel byte), or -1 where BitmapCreate would
// answer 0x52450003.
int64_t BitmapPlacedBytes(int32_t format, int32_t width, int32_t height, int32_t stride);
// BitmapCreate's bitmap built in `storage` (BitmapPlacedBytes of it,
// aligned for any object) instead of new allocations: the record first, its
// pixels after it. Null with 0x52450003 for a bad shape.
TBitmap* BitmapPlace(int32_t* status, void* storage, int32_t format, int32_t width, int32_t height, int32_t stride,
                     const void* initial);
// Frees the pixels and the palette; answers the record.
TBitmap* BitmapFreePixels(TBitmap* bitmap);
// Frees the pixels, the palette and the record (null is ignored); of a
// placed bitmap the record stays, emptied, in its holder's storage.
void BitmapDestroy(TBitmap* bitmap);

// Bytes of pixel data: the coded size of a compressed bitmap, else stride x
// rows (x columns for the column layout). The colour word follows them.
int32_t BitmapDataBytes(const TBitmap* bitmap);

// 0 outside the bitmap and for compressed bitmaps. Native-word formats
// (47 and the 32-bit variants) answer the native word; format 3135 answers
// it with alpha 0xFF.
uint32_t GetPixel(const TBitmap* bitmap, int32_t x, int32_t y);
// Does nothing outside the bitmap or on a compressed bitmap.
void SetPixel(TBitmap* bitmap, int32_t x, int32_t y, uint32_t value, int32_t mode);
int32_t Fill(TBitmap* bitmap, uint32_t value);

int32_t SetColourWord(TBitmap* bitmap, uint32_t colour);
uint32_t GetColourWord(const TBitmap* bitmap);
// Format 295 only (else 0x52450011); 1 to 256 entries (else 2). Copies them.
int32_t SetPalette(TBitmap* bitmap, const uint32_t* entries, int32_t count);

int32_t ToSubpixel(TBitmap* bitmap);
int32_t FromSubpixel(TBitmap* bitmap);
int32_t FlipVertical(TBitmap* bitmap);

// Replaces the pixels with the row-coded stream (format bit 7 set, stride the
// coded byte count). 0x52450008 when the stream would take stride x rows
// bytes or more.
int32_t Compress(TBitmap* bitmap);

// Forward mapping without filtering: every non-background pixel lands where
// the transform takes it, in a new bitmap spanning the transformed corners
// (the same format, uncompressed).
int32_t TransformBitmap(TBitmap* bitmap, const TFixedTransform& transform);

// The value a mask pixel has where nothing is drawn: 0 for coverage and
// colour-word formats and the native-word formats, all ones for other
// colour formats. The encoder codes it as background; the pixel iterator
// never yields it.
uint32_t BackgroundValue(int32_t format);

// Synthetic emboldening of 1-bit bitmaps (any layout, plain or row-coded;
// 4 for other depths). Grows the bitmap by one row or column per pass.
int32_t EmboldenMono(TBitmap* bitmap, int32_t xStrength, int32_t yStrength);
int32_t WidenMonoHorizontal(TBitmap* bitmap);
int32_t WidenMonoVertical(TBitmap* bitmap);
