// The Hangul outline hinter: splits a Hangul glyph's contours into a tree
// of components and the spaces between them, alternating between the
// vertical and the horizontal axis, gives every group a whole-pixel size
// with a minimum taken from the shapes it holds, fits the tree into the
// glyph's pixel box and moves the points so that every component fills its
// whole-pixel extent, its extreme points 1/64 pixel outside it. The "sff4"
// grid fitting runs it for render class 0x800000.
//
// Points are 26.6, y down. The hinter moves points only, and only when it
// succeeds: every failure is found before the first point moves.
#pragma once

#include "graphics/Geometry.h"
#include "graphics/Outline.h"

#include <cstdint>

constexpr int32_t kStatusHangulUnhinted = 0x52450012;
constexpr int32_t kHangulMaxContours = 20;
constexpr int32_t kHangulMaxIntervals = 10;
constexpr int32_t kHangulMaxGroups = 40;
constexpr int32_t kHangulMaxExtent = 4096; // 26.6: 64 pixels

enum : int32_t {
    kHangulAxisX = 0, // horizontal: x extents, groups side by side
    kHangulAxisY = 1, // vertical: y extents, groups stacked
    kHangulNoAxis = -1,
};

// Feature bits of a group along one axis.
enum : uint8_t {
    kHangulClosedCurve = 0x01,
    kHangulSpanningClosedCurve = 0x02,
    kHangulSmallCurveLow = 0x04,
    kHangulSmallCurveHigh = 0x08,
    kHangulTickLow = 0x10,
    kHangulTickHigh = 0x20,
    kHangulEvenSize = 0x40,
    kHangulMultipleOf4 = 0x80,
};

// The sized font's hinting metrics. Index by kHangulAxisX / kHangulAxisY.
struct THangulMetrics {
    int32_t gap[2] = {1, 1};                  // minimum gap, whole pixels
    TFixed scale[2] = {kFixedOne, kFixedOne}; // pixels per grid unit, 16.16
    // The glyph's pixel box across (whole pixels): the horizontal target of
    // syllables (U+AC00 on).
    int32_t boxLeft = 0;
    int32_t boxRight = 0;
    bool debug = false;
};

// Contours over a point array: contour i is points [starts[i], ends[i]).
struct THangulContours {
    TOutlinePoint* points = nullptr;
    const int32_t* starts = nullptr;
    const int32_t* ends = nullptr;
    int32_t count = 0;
    const int32_t* flags = nullptr; // bit 0: ignored; null or count entries
    // Optional, both or neither: each contour's extents and whether it holds
    // an off-curve point, as its points lie now, for a caller that measured
    // them already. Read only for the contours not ignored and not empty.
    const TRect* boxes = nullptr;
    const bool* curved = nullptr;
};

struct THangulGroup {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // unfitted bounds, 26.6
    int32_t contours = 0;                   // bit n: contour n; 0 for a space
    uint8_t hFeatures = 0;
    uint8_t vFeatures = 0;
    // Pixels. Wider than the record's bytes so no sum can wrap.
    int32_t hSize = 0, vSize = 0;
    int32_t hRoom = 0, vRoom = 0;
    int32_t next = -1;
    int32_t child = -1;
    // The hinter's own bookkeeping.
    int32_t parent = -1;
    int32_t previous = -1;
    int32_t splitAxis = kHangulNoAxis;
    int32_t runReference = -1;              // widest member of its aligned run
    bool farBoundMoved[2] = {false, false}; // by the tick rule
    int32_t minimum[2] = {0, 0};            // leaf minimum sizes
    int32_t start[2] = {0, 0};              // fitted start pixel per axis
    int32_t move[2] = {0, 0};               // fitted minus unfitted position, pixels

    bool IsSpace() const { return contours == 0; }
    int32_t Lo(int32_t axis) const { return axis == kHangulAxisX ? x0 : y0; }
    int32_t Hi(int32_t axis) const { return axis == kHangulAxisX ? x1 : y1; }
    int32_t Size(int32_t axis) const { return axis == kHangulAxisX ? hSize : vSize; }
    int32_t Room(int32_t axis) const { return axis == kHangulAxisX ? hRoom : vRoom; }
    uint8_t Features(int32_t axis) const { return axis == kHangulAxisX ? hFeatures : vFeatures; }
    int32_t& SizeRef(int32_t axis) { return axis == kHangulAxisX ? hSize : vSize; }
    int32_t& RoomRef(int32_t axis) { return axis == kHangulAxisX ? hRoom : vRoom; }
    uint8_t& FeaturesRef(int32_t axis) { return axis == kHangulAxisX ? hFeatures : vFeatures; }
    int32_t& LoRef(int32_t axis) { return axis == kHangulAxisX ? x0 : y0; }
    int32_t& HiRef(int32_t axis) { return axis == kHangulAxisX ? x1 : y1; }
};

class THangulHinter {
public:
    // 0 when the outline was fitted or left alone; kStatusHangulUnhinted
    // (outline unchanged) for more than 20 contours, more than 10 intervals
    // in one split, or more than 40 groups.
    int32_t Hint(const THangulContours& outline, const THangulMetrics& metrics, int32_t character);
    int32_t Hint(TOutline* outline, const THangulMetrics& metrics, int32_t character);

    // The tree of the last call: index 0 is the root.
    int32_t GroupCount() const { return groupCount; }
    const THangulGroup& Group(int32_t index) const { return groups[index]; }

private:
    int32_t Split(int32_t index, int32_t axis, bool root);
    // Both axes at once.
    void LeafFeatures(int32_t index);
    void LeafSize(int32_t index, int32_t axis);
    void SpaceSize(int32_t index, int32_t axis);
    void ParentFeatures(int32_t index);
    void ParentSize(int32_t index);
    void Measure(int32_t index);
    void FitTree(const THangulMetrics& metrics);
    int32_t Capacity(int32_t index, int32_t axis, int32_t pass) const;
    int32_t Shrink(int32_t index, int32_t axis, int32_t excess, int32_t pass);
    void ShrinkLoop(int32_t index, int32_t axis, int32_t excess, int32_t passes);
    void FitToExtent(int32_t index, int32_t axis, int32_t passes);
    void Parity(int32_t index);
    void Ticks(int32_t index);
    void Place(int32_t index, int32_t axis);
    // Both axes of a leaf at once.
    void MapPoints(const THangulGroup& g);
    void DumpGroups() const;

    THangulContours source;
    int32_t contourCount = 0;
    int32_t gap[2] = {1, 1};
    int32_t t1[2] = {0, 0}, t5[2] = {0, 0}, t32[2] = {0, 0};
    int32_t character = 0;
    TRect bounds;
    // Each measured contour's extents, fixed while the groups are made
    // (points move only once the tree is fitted).
    TRect contourBoxes[kHangulMaxContours];
    bool contourCurved[kHangulMaxContours] = {}; // holds an off-curve point
    // The target box across, whole pixels: the root is placed inside it.
    int32_t boxLeft = 0, boxRight = 0;
    THangulGroup groups[kHangulMaxGroups];
    int32_t groupCount = 0;
    bool debug = false;
};
