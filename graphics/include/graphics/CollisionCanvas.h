// TCollisionCanvas, the software canvas that places labels so that they
// never overlap what is drawn already: in a collecting pass every draw is
// recorded and tested against the target's pixels, nothing is painted; the
// drawing pass then paints the records. The font engine's core keeps one
// as its measuring canvas. Targets are 1087 bitmaps.
//
// Ownership: the records own copies of their masks (a path's mask lives
// only while DrawPath runs); ResetRecords and the destructor free them.
#pragma once

#include "graphics/RasterCanvas.h"

#include <cstdint>

constexpr int32_t kCollisionRecords = 48;
// The value ReserveRect stores: occupied, and invisible (alpha 0).
constexpr uint32_t kReserveValue = 0x10000;

struct TCollisionRecord {
    TBitmap* mask = nullptr; // owned copy, or null for a rectangle
    TPoint point;
    TRect rect;             // a recorded FillRect
    bool colourFlag = true; // the FillRect's flag
};

class TCollisionCanvas : public TRasterCanvas {
public:
    explicit TCollisionCanvas(TCanvasEngine* engine);
    ~TCollisionCanvas() override;

    int32_t GetKind() const override;
    int32_t DrawMask(const TBitmap* mask, TPoint point) override;
    int32_t Prepare() override;
    int32_t FillRect(const TRect& rect, bool colourFlag) override;

    // Format 1087 or none; 4 otherwise. Applies the state at once.
    int32_t SetCollisionTarget(TBitmap* bitmap);
    // 0, or kStatusCollision when a set mask pixel lies over a nonzero
    // target pixel, or (without allowClipping) off the target.
    int32_t TestOverlap(const TBitmap* mask, TPoint point, bool allowClipping) const;
    int32_t TestRect(const TRect& rect, bool allowClipping) const;
    // The rectangle (cut to the target) is free: it becomes reserved.
    int32_t ReserveRect(const TRect& rect);

    void SetCollecting(bool on) { collecting = on; }
    void SetAllowClipping(bool on) { allowClipping = on; }
    bool Collecting() const { return collecting; }
    int32_t RecordCount() const { return recordCount; }
    bool Overflow() const { return overflow; }
    const TCollisionRecord* Records() const { return records; }
    // Frees the recorded masks; count and overflow back to 0.
    void ResetRecords();
    // Paints the records in the current colour.
    int32_t DrawRecords();

protected:
    int32_t ClipPathBox(TRect* box) override;

private:
    int32_t Record(const TBitmap* mask, TPoint point, const TRect* rect, bool colourFlag);

    bool collecting = false;
    bool allowClipping = false;
    TCollisionRecord* records = nullptr;
    int32_t recordCount = 0;
    bool overflow = false;
    uint32_t reserveValue = kReserveValue;
};
