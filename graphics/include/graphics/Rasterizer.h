// The two scan converters: a monochrome one that sets bits of a 1-bit bitmap
// and an anti-aliasing one that computes 8-bit coverage for an 8-bit bitmap
// or a span sink. Both read 26.6 outlines (y grows upwards) through
// TOutlineSource and work only inside the caller's pool: rendering never
// allocates, and a pool that is too small is answered by rendering the area
// in smaller bands.
#pragma once

#include "graphics/Geometry.h"
#include "graphics/Outline.h"

#include <cstdint>

enum : int32_t {
    // The bitmap formats the converters write.
    kRasterFormatMono = 0, // 1 bit per pixel, most significant bit first
    kRasterFormatGray = 7, // 8-bit coverage
};

constexpr int32_t kStatusRasterBadFormat = 0x5245000C;
constexpr int32_t kStatusMonoPoolFull = 0x5245000D;
constexpr int32_t kStatusGrayPoolFull = 0x5245000E;
constexpr int32_t kStatusMonoNegativeProfile = 0x5245000F;
constexpr int32_t kStatusMonoBadProfileDirection = 0x52450010;

// What the font engine gives each converter.
constexpr int32_t kRasterPoolBytes = 4096;

// fillFlags of the anti-aliasing converter.
constexpr int32_t kFillEvenOdd = 1;

// Drop-out modes of the monochrome converter: without control, thin parts
// may vanish; with it, a sliver thinner than a pixel keeps one pixel.
enum : int32_t {
    kMonoNoDropOuts = 0,
    kMonoDropOuts = 2,
};

// The bitmap the converters write: the fields of the library's bitmap record
// that they read. Row addressing differs: the monochrome converter writes
// scanline y into row height - 1 - y for a positive pitch and at
// pixels - y * pitch for a negative one; the anti-aliasing converter writes
// scanline y at pixels + y * pitch.
struct TRasterTarget {
    int32_t format = kRasterFormatGray;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    uint8_t* pixels = nullptr;
};

// A run of pixels of one coverage on one scanline.
struct TSpan {
    int32_t x;
    int32_t length;
    uint8_t coverage;
};

class TSpanSink {
public:
    virtual ~TSpanSink() = default;
    // Spans of one scanline, in increasing x, none of zero coverage.
    virtual void Spans(int32_t y, int32_t count, const TSpan* spans) = 0;
    // The clip size: spans stay inside [0, Width()) x [0, Height()).
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
};

class TMonoRasterizer;
class TGrayRasterizer;

// The pool (poolBytes, 4-byte aligned) stays the caller's and must outlive
// the rasterizer. Status 1 when the rasterizer cannot be allocated, 2 when
// the pool is missing or too small to hold anything.
TMonoRasterizer* CreateMonoRasterizer(int32_t* status, void* pool, int32_t poolBytes);
void DestroyMonoRasterizer(TMonoRasterizer* rasterizer);
// offset (26.6, or null) is added to every point.
int32_t MonoRender(TMonoRasterizer* rasterizer, const TOutlineSource& outline, const TRasterTarget& target,
                   int32_t mode, const TPoint* offset);

TGrayRasterizer* CreateGrayRasterizer(int32_t* status, void* pool, int32_t poolBytes);
void DestroyGrayRasterizer(TGrayRasterizer* rasterizer);
// clip (whole pixels, right and bottom exclusive, or null) narrows the area.
int32_t GrayRenderToBitmap(TGrayRasterizer* rasterizer, const TOutlineSource& outline, const TRasterTarget& target,
                           int32_t fillFlags, const TRect* clip);
// As GrayRenderToBitmap without a clip, offset (26.6) added to every point.
int32_t GrayRenderToBitmapAt(TGrayRasterizer* rasterizer, const TOutlineSource& outline, const TRasterTarget& target,
                             int32_t fillFlags, const TPoint& offset);
int32_t GrayRenderToSpans(TGrayRasterizer* rasterizer, const TOutlineSource& outline, TSpanSink* sink,
                          int32_t fillFlags, const TRect* clip);
