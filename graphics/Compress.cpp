// The row-code encoder. It codes the values the pixel reader gives (so the
// column layout and the native-word formats code the same as any other
// layout) and never writes more than stride x rows - 1 bytes.
#include "BitmapCodec.h"
#include "PixelAccess.h"
#include "graphics/Bitmap.h"
#include "graphics/RowCode.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <cstring>

using namespace pixel_access;
using namespace row_code;

namespace {

// Packs the pixels of a bitmap into a stream of row codes and unpacks them again. Compress has
// EncodeRows choose a code for each row from its estimated bit cost, then puts the coded buffer in
// place of the pixels; from then on `stride` holds the length of the whole stream. When the stream
// would save nothing, the bitmap is left as it was. BitmapExpand decodes into a new bitmap, and
// BitmapTake moves such a result into an existing one.
constexpr int32_t kColourWordBytes = 4;

// Bits the run-length code of this row takes (the code included).
int64_t RunsCost(const uint32_t* values, int32_t width, int32_t bits, int32_t runBits, uint32_t background)
{
    // Counts 3 code bits, runBits for each run, and the values of foreground pixels. At 8 bits a
    // pixel and runBits of 3, runs of 2 background, 3 foreground and 3 background pixels cost 3 +
    // 9 + 24 = 36, against 65 for the raw row.
    int64_t cost = 3;
    int32_t x = 0;
    while (x < width) {
        bool foreground = values[x] != background;
        int32_t end = x + 1;
        while (end < width && (values[end] != background) == foreground)
            ++end;
        cost += runBits;
        // At one bit a pixel the kind of run already gives the value, so none is stored.
        if (foreground && bits > 1)
            cost += static_cast<int64_t>(end - x) * bits;
        x = end;
    }
    return cost;
}

// Has to put exactly the bits RunsCost counted, since the choice of code rests on that sum. The
// row needs at least one pixel, because values[0] is read first.
void PutRuns(TBitWriter* out, const uint32_t* values, int32_t width, int32_t bits, int32_t runBits, uint32_t background)
{
    // Only the kind of the first run is coded; after it the runs alternate.
    out->Put(values[0] != background ? kCodeRunsForeground : kCodeRunsBackground, 3);
    int32_t x = 0;
    while (x < width && !out->Full()) {
        bool foreground = values[x] != background;
        int32_t end = x + 1;
        while (end < width && (values[end] != background) == foreground)
            ++end;
        // A run has at least one pixel, so its length is stored less one: a run of 5 is put as 4.
        out->Put(static_cast<uint32_t>(end - x - 1), runBits);
        if (foreground && bits > 1)
            for (int32_t i = x; i < end; ++i)
                out->Put(values[i], bits);
        x = end;
    }
}

bool AllEqual(const uint32_t* values, int32_t width, uint32_t v)
{
    for (int32_t x = 0; x < width; ++x)
        if (values[x] != v)
            return false;
    return true;
}

// Codes every row into `out`; false when the output fills up.
bool EncodeRows(const TBitmap& bitmap, TBitWriter* out, uint32_t* row, uint32_t* previous)
{
    int32_t width = bitmap.width;
    int32_t bits = BitsPerPixel(bitmap.format);
    int32_t runBits = RunLengthBits(width);
    uint32_t background = BackgroundValue(bitmap.format);
    uint32_t ones = AllOnes(bits);
    // The extra bit is the raw code itself.
    int64_t rawCost = static_cast<int64_t>(width) * bits + 1;
    for (int32_t y = 0; y < bitmap.height; ++y) {
        for (int32_t x = 0; x < width; ++x)
            row[x] = Read(bitmap, x, y);
        int64_t cost;
        uint32_t code;
        // The first row has nothing above it, and the `previous` buffer is not yet filled then.
        if (y > 0 && std::memcmp(row, previous, sizeof(uint32_t) * static_cast<size_t>(width)) == 0) {
            code = kCodeRepeat;
            cost = 3;
        } else if (AllEqual(row, width, background)) {
            code = kCodeEmpty;
            cost = 4;
        } else if (AllEqual(row, width, ones)) {
            code = kCodeFull;
            cost = 4;
        } else {
            code = kCodeRunsBackground;
            cost = RunsCost(row, width, bits, runBits, background);
        }
        // Ties go to raw. A row of two 1-bit pixels costs 3 bits raw, so it is written raw even
        // when it repeats the row above.
        if (cost >= rawCost) {
            out->Put(kCodeRaw, 1);
            for (int32_t x = 0; x < width; ++x)
                out->Put(row[x], bits);
        } else if (code == kCodeRunsBackground) {
            PutRuns(out, row, width, bits, runBits, background);
        } else {
            // For these codes the cost is also the length of the code, 3 bits for a repeat and 4
            // for empty or full.
            out->Put(code, static_cast<int32_t>(cost));
        }
        if (out->Full())
            return false;
        // The two row buffers trade places, so the row just coded is kept for the next comparison
        // without a copy.
        uint32_t* swap = previous;
        previous = row;
        row = swap;
    }
    return true;
}

} // namespace

int32_t Compress(TBitmap* bitmap)
{
    if (bitmap->format & kFormatCompressed)
        return kStatusBitmapCompressed;
    // One byte less than the pixel data, so a stream that fits always saves something. A bitmap
    // with a single byte of data cannot be coded.
    int64_t capacity = static_cast<int64_t>(BitmapDataBytes(bitmap)) - 1;
    if (capacity < 1)
        return kStatusBitmapStreamFull;
    int64_t rowBytes = static_cast<int64_t>(bitmap->width) * sizeof(uint32_t);
    // The allocation size is 32 bits wide: two rows of four-byte values pass its limit from a
    // width of 268435456.
    if (2 * rowBytes > INT32_MAX)
        return kStatusOutOfMemory;
    uint32_t* rows = static_cast<uint32_t*>(MemAllocBuffer(static_cast<int32_t>(2 * rowBytes)));
    uint8_t* coded = static_cast<uint8_t*>(MemAllocBuffer(static_cast<int32_t>(capacity)));
    if (rows == nullptr || coded == nullptr) {
        MemFreeBuffer(rows);
        MemFreeBuffer(coded);
        return kStatusOutOfMemory;
    }
    // The shaped-coverage bit says nothing about how values are coded; it
    // is kept out of the work and comes back with the result.
    int32_t shaped = bitmap->format & kFormatShaped;
    // The copy shares its pixels with the bitmap and differs only in `format`, so it must not be
    // destroyed.
    TBitmap plain = *bitmap;
    plain.format &= ~kFormatShaped;
    TBitWriter out(coded, capacity);
    bool fits = EncodeRows(plain, &out, rows, rows + bitmap->width);
    MemFreeBuffer(rows);
    // Nothing in the bitmap has changed up to here, so the caller can go on using it uncompressed.
    if (!fits) {
        MemFreeBuffer(coded);
        return kStatusBitmapStreamFull;
    }
    int64_t codedBytes = out.ByteCount();
    // The colour word sits after the pixel data and has to move behind the coded bytes. It is
    // copied before BitmapReplacePixels takes the old pixels away.
    int64_t wordBytes = (bitmap->format & kFormatColourWord) ? kColourWordBytes : 0;
    uint8_t* pixels = static_cast<uint8_t*>(MemAllocBuffer(static_cast<int32_t>(codedBytes + wordBytes)));
    if (pixels == nullptr) {
        MemFreeBuffer(coded);
        return kStatusOutOfMemory;
    }
    std::memcpy(pixels, coded, static_cast<size_t>(codedBytes));
    if (wordBytes != 0)
        std::memcpy(pixels + codedBytes, bitmap->pixels + BitmapDataBytes(bitmap), kColourWordBytes);
    MemFreeBuffer(coded);
    BitmapReplacePixels(bitmap, pixels);
    // The decoder is given this value as the stream length, so it has to change together with the
    // compressed bit.
    bitmap->stride = static_cast<int32_t>(codedBytes);
    bitmap->format = plain.format | kFormatCompressed | shaped;
    return kStatusSuccess;
}

// Also accepts an uncompressed bitmap, which comes back without the column layout. `status` is
// written only on failure, so success shows in the returned pointer, which the caller owns.
TBitmap* BitmapExpand(int32_t* status, const TBitmap* bitmap)
{
    int32_t format = bitmap->format & ~(kFormatCompressed | kFormatColumns);
    int32_t created = kStatusSuccess;
    TBitmap* copy = BitmapCreate(&created, format, bitmap->width, bitmap->height, 0, nullptr);
    if (copy == nullptr) {
        *status = created;
        return nullptr;
    }
    if (bitmap->palette != nullptr &&
        SetPalette(copy, bitmap->palette->entries, bitmap->palette->count) != kStatusSuccess) {
        BitmapDestroy(copy);
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    if (bitmap->format & kFormatCompressed) {
        int32_t bits = BitsPerPixel(format);
        TRowDecoder decoder(bitmap->pixels, bitmap->stride, bitmap->width, bits, BackgroundValue(format));
        // Rows have to be decoded from the top down, because a repeat code refers to the row
        // before it.
        for (int32_t y = 0; y < bitmap->height; ++y) {
            decoder.BeginRow();
            for (int32_t x = 0; x < bitmap->width; ++x)
                Write(*copy, x, y, decoder.Next());
        }
    } else {
        for (int32_t y = 0; y < bitmap->height; ++y)
            for (int32_t x = 0; x < bitmap->width; ++x)
                Write(*copy, x, y, Read(*bitmap, x, y));
    }
    if (format & kFormatColourWord)
        SetColourWord(copy, GetColourWord(bitmap));
    return copy;
}

// Uses up `from`: its contents move to `to` and the structure is freed, so the two must be
// different bitmaps and `from` must not be used afterwards. The old pixels of `to` go first, while
// their pointer is still there, and `to` keeps its own `placed` flag.
void BitmapTake(TBitmap* to, TBitmap* from)
{
    BitmapFreePixels(to);
    const bool placed = to->placed;
    *to = *from;
    to->placed = placed;
    from->pixels = nullptr;
    from->palette = nullptr;
    MemFree(from);
}
