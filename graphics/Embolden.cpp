// Synthetic emboldening of 1-bit images and the forward mapping of a bitmap
// through a transform. Both build their result beside the bitmap and only
// replace it once every step has succeeded.
#include "BitmapCodec.h"
#include "PixelAccess.h"
#include "graphics/Bitmap.h"
#include "graphics/Geometry.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <algorithm>

using namespace pixel_access;

namespace {

// Plain format-0 pixels; (x, y) outside reads 0.
inline uint32_t Mono(const TBitmap& b, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= b.width || y >= b.height)
        return 0;
    return (b.pixels[static_cast<int64_t>(y) * b.stride + (x >> 3)] >> (7 - (x & 7))) & 1u;
}

inline void SetMono(TBitmap& b, int32_t x, int32_t y)
{
    b.pixels[static_cast<int64_t>(y) * b.stride + (x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
}

// The 5 x 5 neighbourhood of (x, y): rows y - 2 .. y + 2 in bits 20-24 down
// to 0-4, inside each row bit 4 for x - 2 down to bit 0 for x + 2.
uint32_t Neighbourhood(const TBitmap& b, int32_t x, int32_t y)
{
    uint32_t n = 0;
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx)
            n = n << 1 | Mono(b, x + dx, y + dy);
    return n;
}

bool KeepsVerticalGap(uint32_t n)
{
    return (n & 0xE73800) == 0xE03800 || (n & 0x739C0) == 0x701C0 || (n & 0x39CE) == 0x380E;
}

bool KeepsHorizontalGap(uint32_t n)
{
    return (n & 0xE73800) == 0xA52800 || (n & 0x739C0) == 0x52940 || (n & 0x39CE) == 0x294A ||
           (n & 0x229C0) == 0x22800 || (n & 0x72880) == 0x2880;
}

// One widening pass of a format-0 bitmap into a new one, one row taller
// (vertical) or one column wider.
TBitmap* WidenPass(int32_t* status, const TBitmap& source, bool vertical)
{
    int64_t wider = int64_t{source.width} + (vertical ? 0 : 1);
    int64_t taller = int64_t{source.height} + (vertical ? 1 : 0);
    if (wider > INT32_MAX || taller > INT32_MAX) {
        *status = kStatusBitmapBadSize;
        return nullptr;
    }
    int32_t width = static_cast<int32_t>(wider);
    int32_t height = static_cast<int32_t>(taller);
    TBitmap* out = BitmapCreate(status, kFormatMono, width, height, 0, nullptr);
    if (out == nullptr)
        return nullptr;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (Mono(source, x, y)) {
                SetMono(*out, x, y);
                continue;
            }
            bool grows = vertical ? Mono(source, x, y - 1) : Mono(source, x - 1, y);
            if (!grows)
                continue;
            uint32_t n = Neighbourhood(source, x, y);
            if (!(vertical ? KeepsVerticalGap(n) : KeepsHorizontalGap(n)))
                SetMono(*out, x, y);
        }
    }
    return out;
}

// Clean-up after a pass; it only sets pixels. A single clear pixel whose
// four neighbours are set is a notch between stems and is closed; on taller
// bitmaps a clear gap of two pixels in a column, set above and below and on
// both sides, is filled too.
void CloseNotches(TBitmap& b)
{
    if (b.height > 4) {
        for (int32_t y = 1; y + 1 < b.height; ++y)
            for (int32_t x = 1; x + 1 < b.width; ++x)
                if (!Mono(b, x, y) && Mono(b, x - 1, y) && Mono(b, x + 1, y) && Mono(b, x, y - 1) && Mono(b, x, y + 1))
                    SetMono(b, x, y);
    }
    if (b.height > 5) {
        for (int32_t y = 1; y + 2 < b.height; ++y) {
            for (int32_t x = 1; x + 1 < b.width; ++x) {
                if (Mono(b, x, y) || Mono(b, x, y + 1) || !Mono(b, x, y - 1) || !Mono(b, x, y + 2))
                    continue;
                if (Mono(b, x - 1, y) && Mono(b, x - 1, y + 1) && Mono(b, x + 1, y) && Mono(b, x + 1, y + 1)) {
                    SetMono(b, x, y);
                    SetMono(b, x, y + 1);
                }
            }
        }
    }
}

// The working copy's pixels back in the layout and flags of `original`
// (column layout, colour word, row coding).
TBitmap* Rebuild(int32_t* status, const TBitmap& original, const TBitmap& work)
{
    int32_t format = original.format & ~kFormatCompressed;
    TBitmap* out = BitmapCreate(status, format, work.width, work.height, 0, nullptr);
    if (out == nullptr)
        return nullptr;
    for (int32_t y = 0; y < work.height; ++y)
        for (int32_t x = 0; x < work.width; ++x)
            Write(*out, x, y, Mono(work, x, y));
    if (format & kFormatColourWord)
        SetColourWord(out, GetColourWord(&original));
    if (original.format & kFormatCompressed) {
        int32_t compressed = Compress(out);
        if (compressed != kStatusSuccess) {
            BitmapDestroy(out);
            *status = compressed;
            return nullptr;
        }
    }
    return out;
}

// A format-0 working copy of any 1-bit bitmap.
TBitmap* MonoWorkCopy(int32_t* status, const TBitmap& bitmap)
{
    TBitmap* expanded = BitmapExpand(status, &bitmap);
    if (expanded == nullptr)
        return nullptr;
    TBitmap* work = BitmapCreate(status, kFormatMono, bitmap.width, bitmap.height, 0, nullptr);
    if (work != nullptr)
        for (int32_t y = 0; y < bitmap.height; ++y)
            for (int32_t x = 0; x < bitmap.width; ++x)
                if (Read(*expanded, x, y))
                    SetMono(*work, x, y);
    BitmapDestroy(expanded);
    return work;
}

// Runs `passes` on a working copy and replaces the bitmap with the result.
template <typename Passes>
int32_t OnMonoCopy(TBitmap* bitmap, Passes passes)
{
    if (BitsPerPixel(bitmap->format) != 1)
        return kStatusUnsupported;
    int32_t status = kStatusSuccess;
    TBitmap* work = MonoWorkCopy(&status, *bitmap);
    if (work == nullptr)
        return status;
    status = passes(&work);
    TBitmap* result = nullptr;
    if (status == kStatusSuccess)
        result = Rebuild(&status, *bitmap, *work);
    BitmapDestroy(work);
    if (result == nullptr)
        return status;
    BitmapTake(bitmap, result);
    return kStatusSuccess;
}

int32_t Pass(TBitmap** work, bool vertical)
{
    int32_t status = kStatusSuccess;
    TBitmap* next = WidenPass(&status, **work, vertical);
    if (next == nullptr)
        return status;
    BitmapDestroy(*work);
    *work = next;
    return kStatusSuccess;
}

} // namespace

int32_t WidenMonoVertical(TBitmap* bitmap)
{
    return OnMonoCopy(bitmap, [](TBitmap** work) { return Pass(work, true); });
}

int32_t WidenMonoHorizontal(TBitmap* bitmap)
{
    return OnMonoCopy(bitmap, [](TBitmap** work) { return Pass(work, false); });
}

int32_t EmboldenMono(TBitmap* bitmap, int32_t xStrength, int32_t yStrength)
{
    return OnMonoCopy(bitmap, [=](TBitmap** work) {
        for (int32_t d = 0; d < xStrength || d < yStrength; ++d) {
            for (int32_t i = 0; i < 2; ++i) {
                bool vertical = i == 0;
                if (d >= (vertical ? yStrength : xStrength))
                    continue;
                int32_t status = Pass(work, vertical);
                if (status != kStatusSuccess)
                    return status;
                CloseNotches(**work);
            }
        }
        return static_cast<int32_t>(kStatusSuccess);
    });
}

int32_t TransformBitmap(TBitmap* bitmap, const TFixedTransform& transform)
{
    int32_t status = kStatusSuccess;
    TBitmap* source = BitmapExpand(&status, bitmap);
    if (source == nullptr)
        return status;
    // The corners in 16.16; the new bitmap spans the whole pixels they touch.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    const int32_t cornerX[4] = {0, bitmap->width, 0, bitmap->width};
    const int32_t cornerY[4] = {0, 0, bitmap->height, bitmap->height};
    for (int32_t i = 0; i < 4; ++i) {
        TPoint corner{
            static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(cornerX[i]) << 16, INT32_MIN, INT32_MAX)),
            static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(cornerY[i]) << 16, INT32_MIN, INT32_MAX))};
        TransformPointFixed(transform, &corner);
        minX = std::min<int64_t>(minX, corner.x);
        maxX = std::max<int64_t>(maxX, corner.x);
        minY = std::min<int64_t>(minY, corner.y);
        maxY = std::max<int64_t>(maxY, corner.y);
    }
    int64_t left = minX >> 16, top = minY >> 16;
    int64_t width = ((maxX + 0x10000) >> 16) - left;
    int64_t height = ((maxY + 0x10000) >> 16) - top;
    if (width > INT32_MAX || height > INT32_MAX) {
        BitmapDestroy(source);
        return kStatusBitmapBadSize;
    }
    int32_t format = bitmap->format & ~kFormatCompressed;
    TBitmap* out = BitmapCreate(&status, format, static_cast<int32_t>(width), static_cast<int32_t>(height), 0, nullptr);
    if (out == nullptr) {
        BitmapDestroy(source);
        return status;
    }
    uint32_t background = BackgroundValue(format);
    Fill(out, background);
    if (format & kFormatColourWord)
        SetColourWord(out, GetColourWord(bitmap));
    for (int32_t y = 0; y < source->height; ++y) {
        for (int32_t x = 0; x < source->width; ++x) {
            uint32_t v = Read(*source, x, y);
            if (v == background)
                continue;
            TPoint p = TransformPoint(transform, x, y);
            int64_t nx = p.x - left, ny = p.y - top;
            if (nx >= 0 && ny >= 0 && nx < width && ny < height)
                SetPixel(out, static_cast<int32_t>(nx), static_cast<int32_t>(ny), v, kPixelStore);
        }
    }
    // The palette travels with the pixels.
    out->palette = bitmap->palette;
    bitmap->palette = nullptr;
    BitmapDestroy(source);
    BitmapTake(bitmap, out);
    return kStatusSuccess;
}
