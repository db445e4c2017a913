// The canvas engine and the generic canvas operations: state setters, paths
// into masks, rectangles as paths, objects and bitmaps.
#include "graphics/Canvas.h"
#include "graphics/GlowKernel.h"

#include "base/Status.h"
#include "graphics/OutlineStroker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Largest mask, in bytes, that RasterizeAndDraw keeps on the stack: a 16 by 16 gray mask needs
// exactly 256 and fits, a 17 by 16 one needs 272 and goes to BitmapCreate.
constexpr int32_t kLocalMaskBytes = 256;
constexpr int64_t k26Max = INT32_MAX;
constexpr int64_t k26Min = INT32_MIN;

// The shift rounds towards negative infinity, where a division would round towards zero: -1 gives
// -1, so a point just left of the origin still falls in pixel -1.
int32_t FloorDiv64(int32_t v)
{
    return v >> 6;
}

// Adds in 64 bits because v + 63 could overflow near INT32_MAX. 64 gives 1, 65 gives 2 and -63
// gives 0.
int32_t CeilDiv64(int32_t v)
{
    return static_cast<int32_t>((static_cast<int64_t>(v) + 63) >> 6);
}

// Raises the target's coverage to each span's where it is higher.
class TMaximumSpanSink : public TSpanSink {
public:
    explicit TMaximumSpanSink(TBitmap* bitmap) : target(bitmap) { }
    // Neither x nor y is checked against the bitmap, so the spans must already lie inside it;
    // RasterizeAndDraw ensures this by passing the bitmap's own rectangle as the clip.
    void Spans(int32_t y, int32_t count, const TSpan* spans) override
    {
        uint8_t* row = target->pixels + static_cast<int64_t>(y) * target->stride;
        for (int32_t i = 0; i < count; ++i) {
            const TSpan& s = spans[i];
            for (int32_t x = s.x; x < s.x + s.length; ++x) {
                if (target->format == kFormatGray8) {
                    row[x] = std::max(row[x], s.coverage);
                } else {
                    // Scales 0..255 to 0..15, since 255 / 17 is 15; a coverage of 128 becomes 7.
                    uint8_t c = static_cast<uint8_t>(s.coverage / 17);
                    uint8_t& byte = row[x >> 1];
                    // Two pixels share a byte, the even x in the high half: x = 5 is the low half
                    // of byte 2. The write below must keep the neighbour's half.
                    int32_t shift = (x & 1) ? 0 : 4;
                    uint8_t old = static_cast<uint8_t>((byte >> shift) & 0xF);
                    if (c > old)
                        byte = static_cast<uint8_t>((byte & ~(0xF << shift)) | (c << shift));
                }
            }
        }
    }
    int32_t Width() const override { return target->width; }
    int32_t Height() const override { return target->height; }

private:
    TBitmap* target;
};

} // namespace

// ---------------------------------------------------------------------------
// Engine

TCanvasEngine::~TCanvasEngine()
{
    delete glowKernel;
    DestroyMonoRasterizer(mono);
    DestroyGrayRasterizer(gray);
    // Init puts library back to null when FT_Init_FreeType fails, so only a library that was
    // really opened is closed.
    if (library)
        FT_Done_FreeType(library);
}

// Each step is skipped when its object already exists, so a call after a failure resumes where the
// last one stopped. A creator's own status is passed on; 2 means FreeType did not start.
int32_t TCanvasEngine::Init()
{
    int32_t status = 0;
    if (!mono)
        mono = CreateMonoRasterizer(&status, monoPool, kRasterPoolBytes);
    if (status)
        return status;
    if (!gray)
        gray = CreateGrayRasterizer(&status, grayPool, kRasterPoolBytes);
    if (status)
        return status;
    if (!library && FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        return 2;
    }
    // Fills in the pen's points and extents, so they are valid before a canvas sets its own pen.
    SetPen(TFixedTransform());
    return 0;
}

// The outline and origin are in 26.6, and origin is the place that lands on the mask's top left
// corner. The mask must arrive cleared, because the monochrome even-odd branch only sets bits and
// never clears them.
int32_t TCanvasEngine::RasterizeMask(const TOutlineSource& outline, TBitmap* mask, TPoint origin, bool evenOdd)
{
    if (mask->format != kFormatMono && mask->format != kFormatGray8)
        return kStatusRasterBadFormat;
    TRasterTarget target;
    target.format = mask->format;
    target.width = mask->width;
    target.height = mask->height;
    target.pixels = mask->pixels;
    // Moves the outline into the mask's own coordinates: with the mask starting at pixel 3,
    // origin.x is 192, so a point at 200 moves to 8, inside the first column.
    TPoint offset{-origin.x, -origin.y};
    if (mask->format == kFormatMono && evenOdd) {
        // The monochrome converter fills by the winding rule only: the
        // even-odd rule goes through coverage, set where at least half.
        int32_t status = 0;
        TBitmap* coverage = BitmapCreate(&status, kFormatGray8, mask->width, mask->height, 0, nullptr);
        if (!coverage)
            return status ? status : 1;
        // The coverage bitmap is gray, so this inner call takes the gray route and the recursion
        // stops after one level.
        status = RasterizeMask(outline, coverage, origin, true);
        for (int32_t y = 0; status == 0 && y < mask->height; ++y) {
            const uint8_t* in = coverage->pixels + static_cast<int64_t>(y) * coverage->stride;
            uint8_t* out = mask->pixels + static_cast<int64_t>(y) * mask->stride;
            // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
            for (int32_t x = 0; x < mask->width; ++x)
                if (in[x] >= 128)
                    out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
        }
        BitmapDestroy(coverage);
        return status;
    }
    if (mask->format == kFormatMono) {
        if (!mono)
            return kStatusNoTarget;
        // A negative pitch makes scanline y row y: the canvas's y grows down.
        target.pitch = -mask->stride;
        return MonoRender(mono, outline, target, kMonoDropOuts, &offset);
    }
    if (!gray)
        return kStatusNoTarget;
    target.pitch = mask->stride;
    if (offset.x == 0 && offset.y == 0)
        return GrayRenderToBitmap(gray, outline, target, evenOdd ? kFillEvenOdd : 0, nullptr);
    // The converter moves the points as it reads them: no copy of the
    // outline to allocate and write for every mask.
    return GrayRenderToBitmapAt(gray, outline, target, evenOdd ? kFillEvenOdd : 0, offset);
}

int32_t TCanvasEngine::RasterizeSpans(const TOutline& outline, TSpanSink* sink, bool evenOdd, const TRect* clip)
{
    if (!gray)
        return kStatusNoTarget;
    return GrayRenderToSpans(gray, outline, sink, evenOdd ? kFillEvenOdd : 0, clip);
}

// Starts from the constant unit pen each time, so transforms replace one another and do not
// accumulate. The extents take in the conic control points too: they match the pen's true size
// under plain scaling, but can exceed it once the pen is rotated or sheared.
void TCanvasEngine::SetPen(const TFixedTransform& transform)
{
    static const TOutlinePoint kPen[kUnitPenPoints] = {
        {0, 0, -kUnitPenRadius, kOutlineOnCurve}, {0, kUnitPenRadius, -kUnitPenRadius, kOutlineQuadratic},
        {0, kUnitPenRadius, 0, kOutlineOnCurve},  {0, kUnitPenRadius, kUnitPenRadius, kOutlineQuadratic},
        {0, 0, kUnitPenRadius, kOutlineOnCurve},  {0, -kUnitPenRadius, kUnitPenRadius, kOutlineQuadratic},
        {0, -kUnitPenRadius, 0, kOutlineOnCurve}, {0, -kUnitPenRadius, -kUnitPenRadius, kOutlineQuadratic},
    };
    penTransform = transform;
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (int32_t i = 0; i < kUnitPenPoints; ++i) {
        penPoints[i] = kPen[i];
        TPoint p = TransformPoint(transform, kPen[i].x, kPen[i].y);
        penPoints[i].x = p.x;
        penPoints[i].y = p.y;
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    penWidth = right - left;
    penHeight = bottom - top;
    // Goes up on every call, even for an equal transform, so an unchanged value means the pen
    // points have not been rewritten.
    ++penGeneration;
}

// ---------------------------------------------------------------------------
// Canvas state

TCanvas::TCanvas(TCanvasEngine* canvasEngine) : engine(canvasEngine)
{
    // thinPen is derived from the rendering mode and the pen, so it is worked out from the
    // defaults before any setter runs.
    RecomputeThinPen();
}

// Marks the state dirty even when the same pointer is set again, unlike the setters below, which
// return early on an equal value.
void TCanvas::SetTarget(TBitmap* bitmap)
{
    target = bitmap;
    dirty |= kDirtyTarget;
}

void TCanvas::SetClip(const TClipRecord& record)
{
    // An equal clip leaves dirty alone, so it does not by itself make the next RasterizeAndDraw
    // call Prepare.
    if (record.left == clip.left && record.top == clip.top && record.right == clip.right &&
        record.bottom == clip.bottom)
        return;
    clip = record;
    dirty |= kDirtyClip;
}

void TCanvas::SetColour(uint32_t value)
{
    if (value == colour)
        return;
    colour = value;
    dirty |= kDirtyColour;
}

void TCanvas::SetStrokeColour(uint32_t value)
{
    if (value == strokeColour)
        return;
    strokeColour = value;
    dirty |= kDirtyStrokeColour;
}

void TCanvas::SetRenderingMode(int32_t mode)
{
    if (mode == renderingMode)
        return;
    renderingMode = mode;
    dirty |= kDirtyRenderingMode;
    // The thin-pen rule depends on the mode, so it has to follow every change of it.
    RecomputeThinPen();
}

void TCanvas::SetCompositeMode(int32_t mode)
{
    if (mode == compositeMode)
        return;
    compositeMode = mode;
    dirty |= kDirtyCompositeMode;
}

void TCanvas::SetAlpha(uint8_t value)
{
    if (value == alpha)
        return;
    alpha = value;
    dirty |= kDirtyAlpha;
}

void TCanvas::SetOutlineSide(uint8_t value)
{
    if (value == outlineSide)
        return;
    outlineSide = value;
    dirty |= kDirtyPen;
}

void TCanvas::SetPenTransform(const TFixedTransform& transform)
{
    // Two identity transforms count as equal without a look at their fields; otherwise all six
    // values must match.
    bool same = (transform.identity && penTransform.identity) ||
                (transform.a == penTransform.a && transform.b == penTransform.b && transform.c == penTransform.c &&
                 transform.d == penTransform.d && transform.e == penTransform.e && transform.f == penTransform.f);
    if (same)
        return;
    penTransform = transform;
    penTransform.UpdateIdentity();
    dirty |= kDirtyPen;
    int32_t width26 = 2 * kUnitPenRadius;
    int32_t height26 = 2 * kUnitPenRadius;
    if (engine) {
        engine->SetPen(penTransform);
        width26 = engine->PenWidth26();
        height26 = engine->PenHeight26();
    }
    // Turns 26.6 into 16.16 by multiplying by 1024: one pixel, 64, becomes 65536. The product is
    // made in 64 bits and capped so that a huge pen cannot wrap.
    penWidth = static_cast<TFixed>(std::min<int64_t>(static_cast<int64_t>(width26) * 1024, kFixedMax));
    penHeight = static_cast<TFixed>(std::min<int64_t>(static_cast<int64_t>(height26) * 1024, kFixedMax));
    // Rounds to whole pixels, half up: 1.5 pixels is 98304, which gives 2.
    int32_t w = static_cast<int32_t>((static_cast<int64_t>(penWidth) + 0x8000) >> 16);
    int32_t h = static_cast<int32_t>((static_cast<int64_t>(penHeight) + 0x8000) >> 16);
    // Centres the box on the pen position, with an odd pixel going to the right and bottom: a
    // width of 3 spans -1 to 2, a width of 1 spans 0 to 1.
    penBox.left = -(w / 2);
    penBox.right = w + penBox.left;
    penBox.top = -(h / 2);
    penBox.bottom = h + penBox.top;
    // Must come last, as it reads the transform, size and box set above.
    RecomputeThinPen();
}

void TCanvas::SetPenSize(TFixed width, TFixed height)
{
    TFixedTransform t;
    t.Set(std::max(0, width), 0, 0, std::max(0, height), 0, 0);
    SetPenTransform(t);
}

void TCanvas::GetPenSize(TFixed* width, TFixed* height) const
{
    *width = penWidth;
    *height = penHeight;
}

// Decides whether DrawOutline uses the hairline renderer; only mode 1 can turn it on.
void TCanvas::RecomputeThinPen()
{
    bool thin = false;
    if (renderingMode == 1) {
        // Both comparisons allow the same limit, 98304, or 1.5 pixels in 16.16.
        bool small = penWidth < 98305 && penHeight <= 98304;
        int64_t boxPixels = static_cast<int64_t>(penBox.right - penBox.left) * (penBox.bottom - penBox.top);
        bool noShear = penTransform.b == 0 && penTransform.c == 0;
        // A larger pen still counts as thin if it is not sheared and its box has at most 9 pixels:
        // 3 by 3 passes, 2 by 5 does not.
        thin = small || (noShear && boxPixels < 10);
    }
    thinPen = thin ? 1 : 0;
}

// The derived pen size, box and thinPen are copied along with their inputs, so nothing is
// recomputed. Engine and target stay this canvas's own, and the engine's pen is not touched here;
// StrokeAndDraw brings it into line when needed.
void TCanvas::CopyStateFrom(const TCanvas& other)
{
    clip = other.clip;
    colour = other.colour;
    strokeColour = other.strokeColour;
    renderingMode = other.renderingMode;
    compositeMode = other.compositeMode;
    penTransform = other.penTransform;
    alpha = other.alpha;
    outlineSide = other.outlineSide;
    penWidth = other.penWidth;
    penHeight = other.penHeight;
    penBox = other.penBox;
    thinPen = other.thinPen;
}

// ---------------------------------------------------------------------------
// Generic operations

int32_t TCanvas::DrawPath(const TOutline& path, int32_t fractionalBits, int32_t fill, bool stroke, const TPoint* offset)
{
    if (fractionalBits < 0 || fractionalBits > 31)
        return 2;
    const TOutline* work = &path;
    TOutline copy;
    // Only a path that needs scaling or moving is copied; one already in 26.6 is used directly.
    if (fractionalBits != 6 || offset) {
        int32_t status = copy.Copy(path);
        if (status)
            return status;
        TOutlinePoint* points = copy.Points();
        int64_t dx = offset ? offset->x : 0;
        int64_t dy = offset ? offset->y : 0;
        for (int32_t i = 0; i < copy.PointCount(); ++i) {
            // The offset is added before scaling, so it is in the path's own units: with no
            // fractional bits, a point at 3 and an offset of 2 become 5 * 64 = 320.
            int64_t x = points[i].x + dx;
            int64_t y = points[i].y + dy;
            if (fractionalBits < 6) {
                // Multiplies because shifting a negative value left is undefined before C++20.
                x *= int64_t{1} << (6 - fractionalBits);
                y *= int64_t{1} << (6 - fractionalBits);
            } else if (fractionalBits > 6) {
                // Drops the extra bits, rounding towards negative infinity: with 8 fractional
                // bits, 1000 becomes 250 and -1 stays -1.
                x >>= fractionalBits - 6;
                y >>= fractionalBits - 6;
            }
            // A coordinate that does not fit 32 bits rejects the whole path before anything is
            // drawn.
            if (x < k26Min || x > k26Max || y < k26Min || y > k26Max)
                return 2;
            points[i].x = static_cast<int32_t>(x);
            points[i].y = static_cast<int32_t>(y);
        }
        work = &copy;
    }
    int32_t result = 0;
    // Any nonzero fill value fills; only kDrawFillEvenOdd selects the even-odd rule. A failed fill
    // does not stop the stroke, and the first error is the one returned.
    if (fill) {
        int32_t status = RasterizeAndDraw(*work, fill == kDrawFillEvenOdd);
        if (status && !result)
            result = status;
    }
    if (stroke) {
        // Drawing uses colour, so the stroke colour is swapped in for the call and colour is put
        // back before the status is looked at, on failure too.
        uint32_t saved = colour;
        SetColour(strokeColour);
        int32_t status = StrokeAndDraw(*work);
        SetColour(saved);
        if (status && !result)
            result = status;
    }
    return result;
}

int32_t TCanvas::StrokeAndDraw(const TOutline& path)
{
    if (!engine)
        return kStatusNoTarget;
    // The engine's pen is shared by the canvases over it.
    if (!TransformsEqual(engine->PenTransform(), penTransform))
        engine->SetPen(penTransform);
    TOutline stroked;
    const TFixedTransform& pen = engine->PenTransform();
    // An unsheared pen of equal width and height is a circle, which StrokeOutline handles from its
    // size alone. Any other pen is swept along the path as a polygon.
    bool circular = pen.b == 0 && pen.c == 0 && engine->PenWidth26() == engine->PenHeight26();
    int32_t status = circular ? StrokeOutline(engine->StrokerLibrary(), path, engine->PenWidth26(),
                                              engine->PenHeight26(), false, false, &stroked)
                              : PenOutlineStroke(*engine, path, &stroked);
    if (status)
        return status;
    // The nonzero rule is needed because the pieces of a swept stroke overlap; even-odd would
    // leave holes where they do.
    return RasterizeAndDraw(stroked, false);
}

// This default leaves the box whole. RasterizeAndDraw passes it in whole pixels and checks for an
// empty box afterwards, so an override may shrink it to nothing to skip the drawing.
int32_t TCanvas::ClipPathBox(TRect* box)
{
    (void)box;
    return 0;
}

int32_t TCanvas::RasterizeAndDraw(const TOutline& path, bool evenOdd)
{
    if (!engine)
        return kStatusNoTarget;
    // The setters only record bits in dirty; their effect is prepared here, before the first pixel
    // is drawn.
    if (dirty)
        Prepare();
    TRect control;
    if (!path.ControlBox(&control))
        return 0;
    bool mono = ModeIsMono();
    // In this mode coverage goes straight into the target as a maximum, with no mask and no
    // DrawMask call. The area keeps the spans inside the bitmap, as the sink requires.
    if (!mono && compositeMode == 1 && target && (target->format == kFormatGray8 || target->format == kFormatFourBit)) {
        TMaximumSpanSink sink(target);
        TRect area{0, 0, target->width, target->height};
        return engine->RasterizeSpans(path, &sink, evenOdd, &area);
    }
    TRect box{FloorDiv64(control.left), FloorDiv64(control.top), CeilDiv64(control.right), CeilDiv64(control.bottom)};
    // A flat path lying on a pixel edge would give an empty box: left and right both at 64 give 1
    // and 1. Widening by one leaves a column for it to be drawn in.
    if (box.right == box.left)
        ++box.right;
    if (box.bottom == box.top)
        ++box.bottom;
    int32_t status = ClipPathBox(&box);
    if (status)
        return status;
    if (box.IsEmpty())
        return 0;
    if (mono) {
        // Widens a monochrome mask to whole bytes: 13 to 21 becomes 8 to 24, and a left edge of -3
        // becomes -8.
        box.left &= ~7;
        box.right = static_cast<int32_t>((static_cast<int64_t>(box.right) + 7) & ~int64_t{7});
    }
    int64_t width = static_cast<int64_t>(box.right) - box.left;
    int64_t height = static_cast<int64_t>(box.bottom) - box.top;
    int64_t stride = mono ? (width + 7) / 8 : width;
    // Checked in 64 bits before the values are narrowed to the bitmap's 32-bit fields.
    if (stride * height > INT32_MAX || width > INT32_MAX)
        return 1;
    TBitmap local;
    alignas(8) uint8_t localPixels[kLocalMaskBytes];
    TBitmap* mask = &local;
    int32_t format = mono ? kFormatMono : kFormatGray8;
    if (stride * height <= kLocalMaskBytes) {
        // Only the mask's own bytes: the rest of the buffer is never read.
        std::memset(localPixels, 0, static_cast<size_t>(stride * height));
        local.format = format;
        local.width = static_cast<int32_t>(width);
        local.height = static_cast<int32_t>(height);
        local.stride = static_cast<int32_t>(stride);
        local.pixels = localPixels;
        local.palette = nullptr;
    } else {
        mask = BitmapCreate(&status, format, static_cast<int32_t>(width), static_cast<int32_t>(height),
                            static_cast<int32_t>(stride), nullptr);
        if (!mask)
            return status ? status : 1;
    }
    // The rasterizer wants the mask's corner in 26.6, while DrawMask below takes it in whole
    // pixels.
    status = engine->RasterizeMask(path, mask, TPoint{box.left * 64, box.top * 64}, evenOdd);
    if (status == 0)
        status = DrawMask(mask, TPoint{box.left, box.top});
    // Reached on success and failure alike, so a mask from BitmapCreate is always released; the
    // local one lives on the stack.
    if (mask != &local)
        BitmapDestroy(mask);
    return status;
}

// The right and bottom edges are exclusive: left 2 and right 5 cover columns 2, 3 and 4. With
// colourFlag false the rectangle is filled in the stroke colour, and colour is restored
// afterwards.
int32_t TCanvas::FillRect(const TRect& rect, bool colourFlag)
{
    if (rect.IsEmpty())
        return 0;
    TOutline path;
    int32_t status = 0;
    const TPoint corners[4] = {
        {rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom}, {rect.left, rect.bottom}};
    for (const TPoint& p : corners)
        if (!status)
            status = path.AddPoint(p.x, p.y, kOutlineOnCurve);
    if (status)
        return status;
    uint32_t saved = colour;
    if (!colourFlag)
        SetColour(strokeColour);
    // Zero fractional bits mark the corners as whole pixels, so DrawPath scales them by 64.
    status = DrawPath(path, 0, 1, false, nullptr);
    if (!colourFlag)
        SetColour(saved);
    return status;
}

// The position is rounded to whole pixels before the object sees it; drawable must not be null.
int32_t TCanvas::DrawObject(TDrawable* drawable, double x, double y)
{
    return drawable->Draw(this, TPoint{RoundToInt(x), RoundToInt(y)});
}

int32_t TCanvas::Fill(const TRect& rect)
{
    return FillRect(rect, true);
}

const uint8_t* TCanvas::GetCoverageTable() const
{
    return nullptr;
}

// Matches the null table returned above: this default has no table to give and accepts none.
int32_t TCanvas::SetCoverageTable(const uint8_t*)
{
    return kStatusUnsupported;
}

TBitmap* TCanvas::GetTargetBitmap()
{
    return nullptr;
}

// There is nothing to set up by default, so this and EndDraw report success and callers can
// bracket their drawing on any canvas.
int32_t TCanvas::BeginDraw()
{
    return 0;
}

int32_t TCanvas::EndDraw()
{
    return 0;
}

// No transform, or one flagged as identity, places the bitmap at point through DrawMask. Any other
// is refused with nothing drawn; the flag decides, not the matrix values.
int32_t TCanvas::DrawBitmap(const TBitmap* bitmap, TPoint point, const TAffineTransform* transform)
{
    if (!transform || transform->identity)
        return DrawMask(bitmap, point);
    return kStatusUnsupported;
}
