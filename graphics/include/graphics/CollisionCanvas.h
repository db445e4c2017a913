// TCollisionCanvas, the software canvas that places labels so that they
// never overlap what is drawn already: in a collecting pass every draw is
// recorded and tested against the target's pixels, nothing is painted; the
// drawing pass then paints the records. The font engine's core keeps one
// as its measuring canvas. Targets are 1087 bitmaps.
//
// Ownership: the records own copies of their masks (a path's mask lives
// only while DrawPath runs); ResetRecords and the destructor free them.
//
// Label placement (LabelPlacement.cpp) lays a text out in a collecting pass
// and paints it only when no draw of it touched a set pixel; a placement
// that fails for any reason leaves no records and the target as it was.
#pragma once

#include "graphics/RasterCanvas.h"

#include <cstdint>

class TArray;
class TCoreFont;
class TDoublePath;
class TStringBase;
struct TTextLayout;
struct TTextMetrics;
struct TLabelText;

constexpr int32_t kCollisionRecords = 48;
// The value ReserveRect stores: occupied, and invisible (alpha 0).
constexpr uint32_t kReserveValue = 0x10000;

// Alignments of PlaceLabelAt: the point is the text's left end, its centre,
// or (any other value) its right end.
enum : int32_t {
    kLabelAlignLeft = 512,
    kLabelAlignCentre = 513,
    kLabelAlignRight = 514,
};

// Modes of PlaceLabelOnPath.
enum : int32_t {
    kLabelAtPoint = 256,       // the layout as given, at the path offset
    kLabelFromPathEnd = 257,   // at the offset, the text walked from the far end
    kLabelAtOffset = 258,      // at the offset, turned to read left to right
    kLabelInFreeStretch = 259, // centred in the first free stretch that fits
};

// A stretch of a path whose pixels are all free, as distances along the
// flattened path; the element of FindFreeStretches' list.
struct TFreeStretch {
    double start = 0;
    double end = 0;
};

// Paths are flattened with this tolerance (pixels) before a placement
// measures or walks them.
constexpr double kLabelPathTolerance = 0.25;
// The largest path offset a placement takes, in pixels.
constexpr double kLabelMaxPathOffset = 32767;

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
    // The first failure of a collecting draw since ResetRecords, kept
    // because some drawers (decorations) do not pass statuses on.
    int32_t CollectStatus() const { return collectStatus; }

    // The label drawn in colour with its left end, centre or right end at
    // point (mapped by transform unless that is null or the identity): 0, or
    // kStatusCollision with nothing drawn. Non-finite or far-off points
    // answer 2.
    int32_t PlaceLabelAt(TCoreFont* font, const TStringBase& text, const TTextLayout* layout, TTextMetrics* metrics,
                         uint32_t decoration, TDoublePoint point, int32_t alignment, uint32_t colour,
                         const TFixedTransform* transform, bool allowClipping);
    // The label along path (mapped by transform unless null or the
    // identity) at offset pixels, or for kLabelInFreeStretch in the first
    // free stretch where it fits. 0, or the status of the last place tried
    // (kStatusCollision, kStatusSharpTurn, kStatusPathTooShort) with nothing
    // drawn.
    int32_t PlaceLabelOnPath(TCoreFont* font, const TStringBase& text, const TTextLayout* layout, TTextMetrics* metrics,
                             uint32_t decoration, const TDoublePath* path, double offset, uint32_t colour,
                             const TFixedTransform* transform, int32_t mode, bool allowClipping);
    // Appends to list (of TFreeStretch) every stretch of the flattened path
    // of at least minimumLength pixels whose pixels under the line are all
    // inside the target and 0. 4 for targets other than 1087 and 5183, 6
    // without a target, 2 for non-finite coordinates.
    int32_t FindFreeStretches(const TDoublePath& path, TArray* list, double minimumLength) const;

protected:
    int32_t ClipPathBox(TRect* box) override;

private:
    int32_t Record(const TBitmap* mask, TPoint point, const TRect* rect, bool colourFlag);
    // Notes a collecting draw: its box and, the first time one fails, its
    // status.
    int32_t Collected(const TRect& box, int32_t status);
    int32_t AllocateRecords();
    // The common core: records reset, the path measured (and the text
    // turned) for the offset modes, the collecting pass, the drawing pass.
    int32_t PlaceLabel(const TLabelText& label, TPoint start, const TDoublePath* flat, double offset, double length,
                       int32_t mode);
    int32_t DrawingPass(const TLabelText& label, TPoint start, const TTextLayout& layout);

    bool collecting = false;
    bool allowClipping = false;
    TCollisionRecord* records = nullptr;
    int32_t recordCount = 0;
    bool overflow = false;
    uint32_t reserveValue = kReserveValue;
    int32_t collectStatus = 0;
    TRect collectedBox; // every collecting draw since ResetRecords
    bool anyCollected = false;
};
