// The collision canvas: recording, overlap tests and reserved areas.
#include "graphics/CollisionCanvas.h"

#include "base/Status.h"
#include "graphics/MaskIterator.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Tells whether masks and rectangles would land on target pixels already in use, and can draw them
// afterwards. While `collecting` is set, DrawMask and FillRect record their input and test it
// against the target, where a nonzero 32-bit word counts as taken. Results pass through Collected,
// which keeps a running box and the first failure. DrawRecords then replays the records in order
// with collecting switched off. ReserveRect fills a free area of the target with the reserve
// value.
bool Inside(const TRect& r, const TBitmap* t)
{
    return r.left >= 0 && r.top >= 0 && r.right <= t->width && r.bottom <= t->height;
}

// The point must lie inside the bitmap, so callers clip first. Reading through memcpy asks for no
// alignment, and the offset is worked out in 64 bits so that large bitmaps cannot overflow it.
uint32_t TargetWord(const TBitmap* t, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, t->pixels + static_cast<int64_t>(y) * t->stride + static_cast<int64_t>(x) * 4, 4);
    return v;
}

// The caller owns the result and must destroy it. If the palette cannot be set, the half-made copy
// is destroyed here and the failure is left in `status`.
TBitmap* CopyMask(const TBitmap* mask, int32_t* status)
{
    TBitmap* copy = BitmapCreate(status, mask->format, mask->width, mask->height, mask->stride, mask->pixels);
    if (copy && mask->palette) {
        *status = SetPalette(copy, mask->palette->entries, mask->palette->count);
        if (*status) {
            BitmapDestroy(copy);
            return nullptr;
        }
    }
    return copy;
}

} // namespace

TCollisionCanvas::TCollisionCanvas(TCanvasEngine* canvasEngine)
    : TRasterCanvas(canvasEngine, nullptr, static_cast<TCanvas*>(nullptr))
{
}

TCollisionCanvas::~TCollisionCanvas()
{
    // The masks must go before the array, because freeing raw memory runs no destructors for the
    // records in it.
    ResetRecords();
    MemFree(records);
}

int32_t TCollisionCanvas::GetKind() const
{
    return kCanvasKindCollision;
}

int32_t TCollisionCanvas::Prepare()
{
    return 0;
}

int32_t TCollisionCanvas::SetCollisionTarget(TBitmap* bitmap)
{
    // The overlap tests read four bytes per pixel, so another format is refused. A null bitmap
    // passes this check.
    if (bitmap && bitmap->format != kFormatArgb)
        return kStatusUnsupported;
    SetTarget(bitmap);
    dirty |= kDirtyTarget;
    return PrepareRaster();
}

// The array itself stays allocated for the next round; only the destructor frees it.
void TCollisionCanvas::ResetRecords()
{
    for (int32_t i = 0; i < recordCount; ++i)
        BitmapDestroy(records[i].mask);
    recordCount = 0;
    overflow = false;
    collectStatus = 0;
    collectedBox = TRect();
    anyCollected = false;
}

int32_t TCollisionCanvas::AllocateRecords()
{
    // The array is made on the first record and at full capacity, so it never has to grow or move.
    if (!records) {
        records = static_cast<TCollisionRecord*>(MemAlloc(kCollisionRecords * sizeof(TCollisionRecord)));
        if (!records)
            return kStatusOutOfMemory;
    }
    return 0;
}

// Returns the status of this call unchanged, while collectStatus keeps the first failure across
// calls. An empty box adds only its status.
int32_t TCollisionCanvas::Collected(const TRect& box, int32_t status)
{
    if (!box.IsEmpty()) {
        if (anyCollected) {
            collectedBox.left = std::min(collectedBox.left, box.left);
            collectedBox.top = std::min(collectedBox.top, box.top);
            collectedBox.right = std::max(collectedBox.right, box.right);
            collectedBox.bottom = std::max(collectedBox.bottom, box.bottom);
        } else {
            // The first box is copied, not joined, so that the initial TRect() cannot stretch the
            // result.
            collectedBox = box;
            anyCollected = true;
        }
    }
    if (status && !collectStatus)
        collectStatus = status;
    return status;
}

int32_t TCollisionCanvas::Record(const TBitmap* mask, TPoint point, const TRect* rect, bool colourFlag)
{
    // A full table is not a failure: the caller gets 0 and goes on to its overlap test, and
    // `overflow` tells that the records are incomplete.
    if (recordCount >= kCollisionRecords) {
        overflow = true;
        return 0;
    }
    if (int32_t status = AllocateRecords())
        return status;
    TCollisionRecord r;
    r.point = point;
    r.colourFlag = colourFlag;
    if (rect) {
        r.rect = *rect;
    } else {
        int32_t status = 0;
        r.mask = CopyMask(mask, &status);
        if (!r.mask)
            return status ? status : kStatusOutOfMemory;
    }
    // The count rises only here, so a failed mask copy leaves the records as they were.
    records[recordCount++] = r;
    return 0;
}

int32_t TCollisionCanvas::DrawMask(const TBitmap* mask, TPoint point)
{
    if (!collecting)
        return DrawMaskDirect(mask, point);
    if (!mask)
        return 0;
    // The far edges are added in 64 bits and capped: x = 2147483600 with a width of 100 would
    // otherwise wrap to a negative edge.
    const TRect box{point.x, point.y,
                    static_cast<int32_t>(std::min<int64_t>(int64_t{point.x} + mask->width, INT32_MAX)),
                    static_cast<int32_t>(std::min<int64_t>(int64_t{point.y} + mask->height, INT32_MAX))};
    // Recording comes before the test, so a mask that collides stays in the records until
    // ResetRecords.
    int32_t status = Record(mask, point, nullptr, true);
    if (status)
        return Collected(box, status);
    // Every draw is tested, also those past the records' capacity: an
    // overflow only means the drawing pass draws the text again.
    return Collected(box, TestOverlap(mask, point, allowClipping));
}

int32_t TCollisionCanvas::FillRect(const TRect& rect, bool colourFlag)
{
    if (!collecting)
        return TRasterCanvas::FillRect(rect, colourFlag);
    if (rect.IsEmpty())
        return 0;
    int32_t status = Record(nullptr, TPoint{}, &rect, colourFlag);
    if (status)
        return Collected(rect, status);
    return Collected(rect, TestRect(rect, allowClipping));
}

int32_t TCollisionCanvas::ClipPathBox(TRect* box)
{
    // The refusal passes an empty box to Collected, so a shape that was never made into a mask
    // does not widen the collected box.
    TBitmap* t = target;
    // Without clipping allowed, a shape reaching off the target collides
    // before any mask is made.
    if (collecting && !allowClipping && (!t || !Inside(*box, t)))
        return Collected(TRect(), kStatusCollision);
    return TRasterCanvas::ClipPathBox(box);
}

// With clipping allowed, the part off the target is ignored; without it, reaching off the target
// is itself a collision. No target at all counts as a collision in both cases.
int32_t TCollisionCanvas::TestRect(const TRect& rectangle, bool clipping) const
{
    const TBitmap* t = target;
    if (!t)
        return kStatusCollision;
    TRect rect = rectangle;
    if (!Inside(rect, t)) {
        if (!clipping)
            return kStatusCollision;
        IntersectRects(&rect, TRect{0, 0, t->width, t->height});
    }
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            if (TargetWord(t, x, y) != 0)
                return kStatusCollision;
    return 0;
}

// Compares pixel by pixel, so the boxes of two glyphs may overlap as long as their covered pixels
// do not.
int32_t TCollisionCanvas::TestOverlap(const TBitmap* mask, TPoint point, bool clipping) const
{
    const TBitmap* t = target;
    if (!t)
        return kStatusCollision;
    TRect rect{point.x, point.y, static_cast<int32_t>(std::min<int64_t>(int64_t{point.x} + mask->width, INT32_MAX)),
               static_cast<int32_t>(std::min<int64_t>(int64_t{point.y} + mask->height, INT32_MAX))};
    if (!Inside(rect, t)) {
        if (!clipping)
            return kStatusCollision;
        IntersectRects(&rect, TRect{0, 0, t->width, t->height});
        if (rect.IsEmpty())
            return 0;
    }
    if (mask->format == kFormatGray8) {
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            // The row pointer is shifted by point.x so that target columns index it directly: for
            // a mask at x = 10, row[10] is its column 0.
            const uint8_t* row = mask->pixels + static_cast<int64_t>(y - point.y) * mask->stride - point.x;
            for (int32_t x = rect.left; x < rect.right; ++x)
                if (row[x] != 0 && TargetWord(t, x, y) != 0)
                    return kStatusCollision;
        }
        return 0;
    }
    TMaskPixelIterator it;
    // TargetWord checks no bounds, so the walk has to stay within the clipped rectangle passed
    // here.
    IteratorInit(&it, mask, point, nullptr, 255, nullptr, &rect);
    while (IteratorNext(&it))
        if (TargetWord(t, it.x, it.y) != 0)
            return kStatusCollision;
    return 0;
}

int32_t TCollisionCanvas::ReserveRect(const TRect& rectangle)
{
    TBitmap* t = target;
    if (!t)
        return 0;
    TRect rect = rectangle;
    IntersectRects(&rect, TRect{0, 0, t->width, t->height});
    // The whole area is tested before the first write, so a refused reservation leaves the target
    // unchanged.
    if (TestRect(rect, true))
        return kStatusCollision;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            std::memcpy(t->pixels + static_cast<int64_t>(y) * t->stride + static_cast<int64_t>(x) * 4, &reserveValue,
                        4);
    return 0;
}

int32_t TCollisionCanvas::DrawRecords()
{
    // While collecting, this class's overrides record and test instead of drawing, so the flag is
    // off during the replay and restored even after a failure. The records are kept and can be
    // drawn again.
    bool wasCollecting = collecting;
    collecting = false;
    int32_t status = 0;
    for (int32_t i = 0; i < recordCount && !status; ++i) {
        const TCollisionRecord& r = records[i];
        status = r.mask ? DrawMaskDirect(r.mask, r.point) : TRasterCanvas::FillRect(r.rect, r.colourFlag);
    }
    collecting = wasCollecting;
    return status;
}
