/*
 * Creates, frees and edits bitmaps whose pixels lie in rows, in columns of eight-row bytes, or in
 * compressed form. ShapeBytes settles the stride and size for both ways of creation: BitmapCreate
 * allocates record and pixels separately, while BitmapPlace puts both into storage of the caller,
 * sized by BitmapPlacedBytes. The editing functions then rely on that stride and on
 * BitmapDataBytes, and those that work on single pixels refuse or ignore compressed bitmaps.
 */
#include "graphics/Bitmap.h"

#include "BitmapCodec.h"
#include "PixelAccess.h"
#include "graphics/Blend.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <cstddef>
#include <cstring>
#include <new>

using namespace pixel_access;

namespace {

// Matches the four bytes that SetColourWord stores and GetColourWord reads.
constexpr int32_t kColourWordBytes = 4;

// Pixel bytes of a bitmap of this shape, or -1 when the shape is bad (a
// negative size, a stride below the row size, more than int32 bytes). On
// success *rowBytes is the stride to use.
int64_t ShapeBytes(int32_t format, int32_t width, int32_t height, int32_t stride, int32_t* rowBytes)
{
    // The arithmetic below is done in 64 bits, so an oversized shape is caught by the limit checks
    // instead of wrapping.
    if (width < 0 || height < 0 || stride < 0)
        return -1;
    int64_t total;
    if (format & kFormatCompressed) {
        *rowBytes = stride;
        // For compressed data the stride is the length of the whole data, not of one row.
        total = stride;
    } else if (format & kFormatColumns) {
        // A column holds ceil(height / 8) bytes, one per eight rows.
        int64_t column = (static_cast<int64_t>(height) + 7) / 8;
        if (stride != 0 && stride < column)
            return -1;
        int64_t used = stride != 0 ? stride : column;
        if (used > INT32_MAX)
            return -1;
        *rowBytes = static_cast<int32_t>(used);
        total = used * width;
    } else {
        int32_t bits = BitsPerPixel(format);
        int64_t row = (static_cast<int64_t>(width) * bits + 7) / 8;
        // Only a stride chosen here is padded to four bytes, and only at 8 and 24 bits: a 24-bit
        // row of width 5 takes 15 bytes and becomes 16. A stride given by the caller is kept as it
        // is.
        if (stride == 0 && (bits == 8 || bits == 24))
            row = (row + 3) & ~int64_t{3};
        if (stride != 0 && stride < row)
            return -1;
        int64_t used = stride != 0 ? stride : row;
        if (used > INT32_MAX)
            return -1;
        *rowBytes = static_cast<int32_t>(used);
        total = used * height;
    }
    if (format & kFormatColourWord)
        total += kColourWordBytes;
    if (total > INT32_MAX)
        return -1;
    return total;
}

// The colour word follows directly after the pixel data, at no particular alignment, which is why
// it is handled byte by byte.
uint8_t* ColourWordPlace(const TBitmap* bitmap)
{
    return bitmap->pixels + BitmapDataBytes(bitmap);
}

bool Inside(const TBitmap* bitmap, int32_t x, int32_t y)
{
    return x >= 0 && y >= 0 && x < bitmap->width && y < bitmap->height;
}

// Screen of two values of a depth below 8 bits within their own range.
uint32_t ScreenSmall(uint32_t old, uint32_t value, int32_t bits)
{
    // At 2 bits top is 3: old 1 and value 1 give product 4, (4 + 1) / 3 = 1, and the result 2.
    // Adding top / 2 rounds to nearest.
    uint32_t top = AllOnes(bits);
    uint32_t product = (top - old) * (top - value);
    return top - (product + top / 2) / top;
}

// The record of a placed bitmap, padded so that its pixels are aligned for
// any object, as MemAllocBuffer's are.
constexpr int64_t kPlacedRecordBytes =
    (sizeof(TBitmap) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

uint8_t* PlacedPixels(TBitmap* bitmap)
{
    return reinterpret_cast<uint8_t*>(bitmap) + kPlacedRecordBytes;
}

// Whether the pixels are the ones placed with the record: they are freed
// with its storage, never on their own. No other allocation can start at
// that address, as the storage holds at least one pixel byte there.
bool HasPlacedPixels(TBitmap* bitmap)
{
    return bitmap->placed && bitmap->pixels == PlacedPixels(bitmap);
}

// A new bitmap's pixels: the initial bytes, else the empty value.
void FillNew(uint8_t* pixels, int64_t total, int32_t format, const void* initial)
{
    // The initial bytes must cover the whole total, including the colour word if the format has
    // one.
    if (initial != nullptr)
        std::memcpy(pixels, initial, static_cast<size_t>(total));
    else
        std::memset(pixels, (format & kFormatColour) ? 0xFF : 0, static_cast<size_t>(total));
}

// Writes width pixels in each row and leaves the padding at the row's end untouched.
void FillPattern(uint8_t* data, int64_t rows, int64_t rowBytes, int32_t width, const uint8_t* pattern,
                 int32_t patternBytes)
{
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t* row = data + y * rowBytes;
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(row + static_cast<int64_t>(x) * patternBytes, pattern, patternBytes);
    }
}

} // namespace

// Leaves out the colour word. The product fits in 32 bits because ShapeBytes has already limited
// the total.
int32_t BitmapDataBytes(const TBitmap* bitmap)
{
    if (bitmap->format & kFormatCompressed)
        return bitmap->stride;
    int64_t lines = (bitmap->format & kFormatColumns) ? bitmap->width : bitmap->height;
    return static_cast<int32_t>(lines * bitmap->stride);
}

// Returns null with the status set on a bad shape or lack of memory; *status is not written on
// success. The result is released with BitmapDestroy.
TBitmap* BitmapCreate(int32_t* status, int32_t format, int32_t width, int32_t height, int32_t stride,
                      const void* initial)
{
    int32_t rowBytes = 0;
    int64_t total = ShapeBytes(format, width, height, stride, &rowBytes);
    if (total < 0) {
        *status = kStatusBitmapBadSize;
        return nullptr;
    }
    TBitmap* bitmap = static_cast<TBitmap*>(MemAlloc(sizeof(TBitmap)));
    if (bitmap == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    uint8_t* pixels = static_cast<uint8_t*>(MemAllocBuffer(static_cast<int32_t>(total)));
    if (pixels == nullptr) {
        // The record was already allocated, so it has to be released before giving up.
        MemFree(bitmap);
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    FillNew(pixels, total, format, initial);
    *bitmap = TBitmap{format, width, height, rowBytes, pixels, nullptr};
    return bitmap;
}

// The size of storage that BitmapPlace needs for the same arguments, or -1 for a bad shape. An
// empty bitmap still counts one pixel byte, which HasPlacedPixels depends on.
int64_t BitmapPlacedBytes(int32_t format, int32_t width, int32_t height, int32_t stride)
{
    int32_t rowBytes = 0;
    int64_t total = ShapeBytes(format, width, height, stride, &rowBytes);
    if (total < 0)
        return -1;
    return kPlacedRecordBytes + (total > 0 ? total : 1);
}

// The storage must hold BitmapPlacedBytes for the same shape, be aligned for any object and
// outlive the bitmap. It stays the caller's, also after BitmapDestroy.
TBitmap* BitmapPlace(int32_t* status, void* storage, int32_t format, int32_t width, int32_t height, int32_t stride,
                     const void* initial)
{
    int32_t rowBytes = 0;
    int64_t total = ShapeBytes(format, width, height, stride, &rowBytes);
    if (total < 0) {
        *status = kStatusBitmapBadSize;
        return nullptr;
    }
    TBitmap* bitmap = new (storage) TBitmap{format, width, height, rowBytes, nullptr, nullptr, true};
    // Can only be set once the record exists, since the address is derived from the record's own.
    bitmap->pixels = PlacedPixels(bitmap);
    FillNew(bitmap->pixels, total, format, initial);
    return bitmap;
}

TBitmap* BitmapFreePixels(TBitmap* bitmap)
{
    if (bitmap == nullptr)
        return nullptr;
    // Has to be asked before pixels is cleared. A placed bitmap that was given other pixels later
    // does free those here.
    if (!HasPlacedPixels(bitmap))
        MemFreeBuffer(bitmap->pixels);
    MemFree(bitmap->palette);
    bitmap->pixels = nullptr;
    bitmap->palette = nullptr;
    return bitmap;
}

void BitmapDestroy(TBitmap* bitmap)
{
    if (bitmap == nullptr)
        return;
    BitmapFreePixels(bitmap);
    // A placed record is part of the caller's storage, so only its pixels and palette are dealt
    // with.
    if (!bitmap->placed)
        MemFree(bitmap);
}

// The new pixels are later released with MemFreeBuffer, so they must come from MemAllocBuffer.
// Size, stride and format are not adjusted; the caller has to keep them in step with the new
// buffer.
void BitmapReplacePixels(TBitmap* bitmap, uint8_t* pixels)
{
    if (!HasPlacedPixels(bitmap))
        MemFreeBuffer(bitmap->pixels);
    bitmap->pixels = pixels;
}

// Returns 0 outside the bitmap and for compressed data, which cannot be told from a stored 0.
uint32_t GetPixel(const TBitmap* bitmap, int32_t x, int32_t y)
{
    if (!Inside(bitmap, x, y) || (bitmap->format & kFormatCompressed))
        return 0;
    return Read(*bitmap, x, y);
}

void SetPixel(TBitmap* bitmap, int32_t x, int32_t y, uint32_t value, int32_t mode)
{
    if (!Inside(bitmap, x, y) || (bitmap->format & kFormatCompressed))
        return;
    int32_t bits = BitsPerPixel(bitmap->format);
    // Depths above 8 bits ignore the mode: the value simply replaces the pixel.
    if (bits > 8 || mode == kPixelStore) {
        Write(*bitmap, x, y, value);
        return;
    }
    value &= AllOnes(bits);
    if (mode == kPixelScreen && value == 0)
        return;
    uint32_t old = Read(*bitmap, x, y);
    // At one bit, maximum and screen both come down to OR, so a pixel can be set but not cleared.
    if (bits == 1) {
        if (value != 0)
            Write(*bitmap, x, y, 1);
        return;
    }
    if (mode == kPixelMaximum) {
        if (old < value)
            Write(*bitmap, x, y, value);
        return;
    }
    uint32_t result;
    if (bits == 8) {
        // Screen multiplies the distances from 255: 128 over 128 leaves 127 * 127 / 255 = 63, so
        // the pixel becomes 192.
        result = 255 - Mul255(255 - old, 255 - value);
    } else if (bits == 4) {
        // Odd and even columns scale differently, so the same input can differ by one. For old 8
        // and value 8, an odd column gets 199 / 17 = 11, an even one 196 >> 4 = 12.
        if (x & 1) {
            result = (255 - Mul255(255 - 17 * old, 255 - 17 * value)) / 17;
            if (result > 15)
                result = 15;
        } else {
            result = (255 - Mul255(255 - 16 * old, 255 - 17 * value)) >> 4;
        }
    } else {
        result = ScreenSmall(old, value, bits);
    }
    Write(*bitmap, x, y, result);
}

// Sets the pixels only and leaves the colour word alone. Fills done with memset also cover the row
// padding, those through FillPattern do not.
int32_t Fill(TBitmap* bitmap, uint32_t value)
{
    int32_t format = bitmap->format;
    if (format & kFormatCompressed)
        return kStatusBitmapCompressed;
    int32_t bits = BitsPerPixel(format);
    int64_t bytes = BitmapDataBytes(bitmap);
    uint8_t* data = bitmap->pixels;
    // A plain byte fill answers every depth up to 24 bits for 0 and
    // 0xFFFFFF; 32-bit pixels need their own bytes, as 0xFFFFFF there is
    // opaque white, not all ones.
    bool wordFormat = IsNativeWordFormat(format);
    // Word formats are kept out because their bytes may differ from the value given, for example
    // when the top byte is forced to 0xFF below.
    if (bits == 8 || (!wordFormat && (value == 0 || (value == 0xFFFFFF && bits <= 24)))) {
        std::memset(data, static_cast<uint8_t>(value), static_cast<size_t>(bytes));
        return kStatusSuccess;
    }
    int64_t rows = bitmap->height;
    int64_t rowBytes = bitmap->stride;
    switch (bits) {
    case 1:
        std::memset(data, (value & 1) ? 0xFF : 0, static_cast<size_t>(bytes));
        return kStatusSuccess;
    case 2: {
        // Repeats the pixel through the byte: 2 becomes 10101010.
        uint8_t v = value & 3;
        std::memset(data, v << 6 | v << 4 | v << 2 | v, static_cast<size_t>(bytes));
        return kStatusSuccess;
    }
    case 4: {
        uint8_t v = value & 15;
        std::memset(data, v << 4 | v, static_cast<size_t>(bytes));
        return kStatusSuccess;
    }
    case 16: {
        // Pixels are stored high byte first, except in the native formats, where the copy from an
        // integer gives the machine's own byte order.
        uint8_t pattern[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        if (IsNative565(format)) {
            uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(pattern, &v, 2);
        }
        if (pattern[0] == pattern[1])
            std::memset(data, pattern[0], static_cast<size_t>(bytes));
        else
            FillPattern(data, rows, rowBytes, bitmap->width, pattern, 2);
        return kStatusSuccess;
    }
    case 24: {
        uint8_t pattern[3] = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value)};
        if (pattern[0] == pattern[1] && pattern[1] == pattern[2])
            std::memset(data, pattern[0], static_cast<size_t>(bytes));
        else
            FillPattern(data, rows, rowBytes, bitmap->width, pattern, 3);
        return kStatusSuccess;
    }
    case 32: {
        uint8_t pattern[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        if (wordFormat) {
            // With the alpha ignored, the top byte is always stored as 0xFF, whatever the caller
            // passed.
            uint32_t v = (format & kFormatAlphaIgnored) ? (value | 0xFF000000u) : value;
            std::memcpy(pattern, &v, 4);
        }
        if (pattern[0] == pattern[1] && pattern[1] == pattern[2] && pattern[2] == pattern[3])
            std::memset(data, pattern[0], static_cast<size_t>(bytes));
        else
            FillPattern(data, rows, rowBytes, bitmap->width, pattern, 4);
        return kStatusSuccess;
    }
    default:
        for (int32_t y = 0; y < bitmap->height; ++y)
            for (int32_t x = 0; x < bitmap->width; ++x)
                Write(*bitmap, x, y, value);
        return kStatusSuccess;
    }
}

int32_t SetColourWord(TBitmap* bitmap, uint32_t colour)
{
    if (!(bitmap->format & kFormatColourWord))
        return kStatusBitmapNoColourWord;
    // Stored high byte first whatever the machine's byte order, as GetColourWord expects.
    uint8_t* place = ColourWordPlace(bitmap);
    place[0] = static_cast<uint8_t>(colour >> 24);
    place[1] = static_cast<uint8_t>(colour >> 16);
    place[2] = static_cast<uint8_t>(colour >> 8);
    place[3] = static_cast<uint8_t>(colour);
    return kStatusSuccess;
}

uint32_t GetColourWord(const TBitmap* bitmap)
{
    if (!(bitmap->format & kFormatColourWord))
        return 0;
    const uint8_t* place = ColourWordPlace(bitmap);
    return static_cast<uint32_t>(place[0]) << 24 | static_cast<uint32_t>(place[1]) << 16 |
           static_cast<uint32_t>(place[2]) << 8 | place[3];
}

int32_t SetPalette(TBitmap* bitmap, const uint32_t* entries, int32_t count)
{
    // Compressed and shaped variants of the 8-bit palette format are accepted too; other formats
    // are turned away.
    if ((bitmap->format & ~(kFormatCompressed | kFormatShaped)) != kFormatPalette8)
        return kStatusBitmapNoColourWord;
    if (count < 1 || count > kMaxPaletteEntries || entries == nullptr)
        return kStatusInvalidArgument;
    // An existing palette is reused and overwritten. A new one belongs to the bitmap and is freed
    // by BitmapFreePixels.
    TPalette* palette = bitmap->palette;
    if (palette == nullptr) {
        palette = static_cast<TPalette*>(MemAlloc(sizeof(TPalette)));
        if (palette == nullptr)
            return kStatusOutOfMemory;
    }
    palette->count = count;
    std::memcpy(palette->entries, entries, sizeof(uint32_t) * static_cast<size_t>(count));
    // Clears the entries past count, so none from an earlier, longer palette remain.
    std::memset(palette->entries + count, 0, sizeof(uint32_t) * static_cast<size_t>(kMaxPaletteEntries - count));
    bitmap->palette = palette;
    return kStatusSuccess;
}

// Reinterprets three mono pixels as one subpixel pixel without touching the data or the stride.
// Other uncompressed formats are left alone and still report success.
int32_t ToSubpixel(TBitmap* bitmap)
{
    if (bitmap->format & kFormatCompressed)
        return kStatusBitmapCompressed;
    if (bitmap->format == kFormatMono) {
        bitmap->format = kFormatSubpixel;
        // The division drops a remainder: width 100 becomes 33, and FromSubpixel then gives 99.
        bitmap->width /= 3;
    }
    return kStatusSuccess;
}

int32_t FromSubpixel(TBitmap* bitmap)
{
    if (bitmap->format & kFormatCompressed)
        return kStatusBitmapCompressed;
    if (bitmap->format == kFormatSubpixel) {
        bitmap->format = kFormatMono;
        bitmap->width *= 3;
    }
    return kStatusSuccess;
}

int32_t FlipVertical(TBitmap* bitmap)
{
    if (bitmap->format & kFormatCompressed)
        return kStatusUnsupported;
    // Eight rows share a byte in column layout, so rows cannot be moved as blocks and the pixels
    // are exchanged one by one.
    if (bitmap->format & kFormatColumns) {
        for (int32_t x = 0; x < bitmap->width; ++x) {
            for (int32_t y = 0, z = bitmap->height - 1; y < z; ++y, --z) {
                uint32_t top = Read(*bitmap, x, y);
                Write(*bitmap, x, y, Read(*bitmap, x, z));
                Write(*bitmap, x, z, top);
            }
        }
        return kStatusSuccess;
    }
    int32_t stride = bitmap->stride;
    uint8_t* temporary = static_cast<uint8_t*>(MemAllocBuffer(stride));
    if (temporary == nullptr)
        return kStatusOutOfMemory;
    // The indexes meet in the middle: of 5 rows, 0 and 4, then 1 and 3 change places, and row 2
    // stays.
    for (int32_t y = 0, z = bitmap->height - 1; y < z; ++y, --z) {
        uint8_t* a = bitmap->pixels + static_cast<int64_t>(y) * stride;
        uint8_t* b = bitmap->pixels + static_cast<int64_t>(z) * stride;
        std::memcpy(temporary, a, static_cast<size_t>(stride));
        std::memcpy(a, b, static_cast<size_t>(stride));
        std::memcpy(b, temporary, static_cast<size_t>(stride));
    }
    MemFreeBuffer(temporary);
    return kStatusSuccess;
}

// All ones at the format's depth for plain colour formats; 0 for the rest, including those with a
// colour word or native words.
uint32_t BackgroundValue(int32_t format)
{
    if (!(format & kFormatColour) || (format & kFormatColourWord) || IsNativeWordFormat(format))
        return 0;
    return AllOnes(BitsPerPixel(format));
}
