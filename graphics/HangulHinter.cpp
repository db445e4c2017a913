// The Hangul outline hinter.
#include "graphics/HangulHinter.h"

#include "graphics/DebugFormat.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Coordinates are 26.6 fixed point, so 64 units make one pixel, while the sizes, rooms and starts
// of groups are whole pixels. Px and a factor of kPixel are the bridges between the two.
constexpr int32_t kPixel = 64;
// Caps what a leaf may insist on because of its strokes. LeafSize can still raise a minimum past
// this for a multiple of 4.
constexpr int32_t kMaxLeafMinimum = 6;
constexpr int32_t kSmallCurvePixels = 7;
constexpr int32_t kNearEdgePixels = 3;
constexpr int32_t kRunTolerance = 4; // 1/16 pixel
// EndCapacity decides by pass number what may be taken. The root runs passes 0 to 9 and so reaches
// the last ones, where spaces and leaves may lose their whole size; the two group limits below end
// at passes 2 and 6, before that is allowed.
constexpr int32_t kRootPasses = 10;
constexpr int32_t kVerticalGroupPasses = 3;
constexpr int32_t kHorizontalGroupPasses = 7;

// Rounds 26.6 to the nearest pixel with halves going up: 95 gives 1, 96 gives 2 and -32 gives 0.
// The sum is taken in 64 bits so that a coordinate close to INT32_MAX cannot wrap.
int32_t Px(int32_t v)
{
    return static_cast<int32_t>((static_cast<int64_t>(v) + 32) >> 6);
}

int32_t Other(int32_t axis)
{
    return axis == kHangulAxisX ? kHangulAxisY : kHangulAxisX;
}

int32_t Along(const TOutlinePoint& p, int32_t axis)
{
    return axis == kHangulAxisX ? p.x : p.y;
}

// The coordinate along or across an axis, chosen once outside a loop over
// points.
using TCoordinate = int32_t TOutlinePoint::*;

TCoordinate AlongMember(int32_t axis)
{
    return axis == kHangulAxisX ? &TOutlinePoint::x : &TOutlinePoint::y;
}

int32_t Across(const TOutlinePoint& p, int32_t axis)
{
    return axis == kHangulAxisX ? p.y : p.x;
}

// Scales k by s / 1024 and rounds up, so a positive scale never yields a tolerance of 0: k = 1 and
// s = 100 give 1123 >> 10 = 1, and s = 65536 gives 64. A negative scale counts as 0.
int32_t Threshold(TFixed s, int32_t k)
{
    return static_cast<int32_t>((static_cast<int64_t>(k) * std::max(s, 0) + 1023) >> 10);
}

// These characters try the x axis first for the root split; others try y first. It is only a
// preference, since Split turns to the other axis when the root does not divide along the first.
bool IsStartingHorizontally(int32_t c)
{
    return c == 0x1153 || c == 0x1158 || c == 0x3185;
}

// An extent in 26.6 units together with the set of contours lying in it, where bit k stands for
// contour k. The same bit sets are handed on to the groups.
struct TInterval {
    int32_t lo;
    int32_t hi;
    int32_t contours;
};

// Both ends are inclusive, so a distance of exactly t still counts as overlapping and only a
// larger one separates. The sums are made in 64 bits so that the tolerance cannot wrap an extreme
// coordinate.
bool Overlaps(const TInterval& a, int32_t lo, int32_t hi, int32_t t)
{
    return !(static_cast<int64_t>(hi) < static_cast<int64_t>(a.lo) - t) &&
           !(static_cast<int64_t>(lo) > static_cast<int64_t>(a.hi) + t);
}

// The contours' extents along the axis joined into intervals that overlap
// within t; false for an eleventh interval.
bool CollectIntervals(const TRect* boxes, int32_t contourCount, int32_t mask, int32_t axis, int32_t t,
                      TInterval* intervals, int32_t* count)
{
    // Appends to whatever count already holds, so the caller starts it at 0. Each contour in the
    // mask ends up in exactly one interval.
    for (int32_t k = 0; k < contourCount; ++k) {
        if ((mask & (1 << k)) == 0)
            continue;
        const int32_t lo = axis == kHangulAxisX ? boxes[k].left : boxes[k].top;
        const int32_t hi = axis == kHangulAxisX ? boxes[k].right : boxes[k].bottom;
        int32_t at = -1;
        for (int32_t i = 0; i < *count && at < 0; ++i) {
            if (Overlaps(intervals[i], lo, hi, t))
                at = i;
        }
        if (at < 0) {
            // Tested before the write, so a full array is never overrun.
            if (*count == kHangulMaxIntervals)
                return false;
            intervals[(*count)++] = TInterval{lo, hi, 1 << k};
            continue;
        }
        TInterval& joined = intervals[at];
        joined.lo = std::min(joined.lo, lo);
        joined.hi = std::max(joined.hi, hi);
        joined.contours |= 1 << k;
        // Growing an interval can make it reach others that were apart until now, so the search
        // starts again after each merge. With t = 2 and the intervals 0 to 10 and 20 to 30, a
        // contour from 8 to 22 first widens the one to 0 to 22 and then swallows the other,
        // leaving 0 to 30.
        for (bool absorbed = true; absorbed;) {
            absorbed = false;
            for (int32_t i = 0; i < *count; ++i) {
                if (i == at || !Overlaps(intervals[at], intervals[i].lo, intervals[i].hi, t))
                    continue;
                intervals[at].lo = std::min(intervals[at].lo, intervals[i].lo);
                intervals[at].hi = std::max(intervals[at].hi, intervals[i].hi);
                intervals[at].contours |= intervals[i].contours;
                // The last interval fills the hole, which disturbs the order; Split sorts
                // afterwards. If the growing interval was itself the last one, it has just moved
                // to i and its index must follow.
                intervals[i] = intervals[--*count];
                if (at == *count)
                    at = i;
                absorbed = true;
                break;
            }
        }
    }
    return true;
}

// Straight steps across each axis (the strokes a size must keep apart) of
// one contour, added to edges[axis]; low[axis] and high[axis] note one
// touching the edge pixels lo[axis] and hi[axis]. The walk over the
// contour's segments is the same for both axes; each axis passes over the
// segment after one of its steps on its own. The counts stay in locals
// while the points are read: stores through the pointers could alias the
// points for the compiler.
// Compares the magnitude of a difference with a limit of at least 0 by one
// unsigned comparison each way, without taking the magnitude: |d| < limit
// when d + limit - 1 lies in [0, 2 limit - 1), |d| > limit when d + limit
// lies past 2 limit. A limit of 0 makes Below never hold.
struct TMagnitudeTest {
    int64_t belowOffset;
    uint64_t belowBound;
    int64_t aboveOffset;
    uint64_t aboveBound;

    // For a limit of 4, Below adds 3 and compares with 7: a difference of 3 gives 6 and passes, 4
    // gives 7 and fails, and -4 gives -1, which is huge as unsigned and fails too. Above adds 4
    // and compares with 8, so 4 fails while 5 and -5 pass.
    explicit TMagnitudeTest(int64_t limit)
        : belowOffset(limit - 1), belowBound(limit > 0 ? static_cast<uint64_t>(2 * limit - 1) : 0), aboveOffset(limit),
          aboveBound(static_cast<uint64_t>(2 * limit))
    {
    }

    bool Below(int64_t d) const { return static_cast<uint64_t>(d + belowOffset) < belowBound; }
    bool Above(int64_t d) const { return static_cast<uint64_t>(d + aboveOffset) > aboveBound; }
};

// A segment counts for an axis when it moves less than four tolerances along that axis and more
// than four across it. Results are added to edges, low and high, so LeafFeatures can call this for
// one contour after another and get totals for the leaf; lo and hi are pixels, not 26.6 units.
void StrokeEdges(const TOutlinePoint* p, int32_t n, const int32_t* t, const int32_t* lo, const int32_t* hi,
                 int32_t* edges, bool* low, bool* high)
{
    const TMagnitudeTest limitX(4 * static_cast<int64_t>(t[kHangulAxisX]));
    const TMagnitudeTest limitY(4 * static_cast<int64_t>(t[kHangulAxisY]));
    const int32_t loX = lo[kHangulAxisX], hiX = hi[kHangulAxisX];
    const int32_t loY = lo[kHangulAxisY], hiY = hi[kHangulAxisY];
    int32_t edgesX = edges[kHangulAxisX], edgesY = edges[kHangulAxisY];
    bool lowX = low[kHangulAxisX], lowY = low[kHangulAxisY];
    bool highX = high[kHangulAxisX], highY = high[kHangulAxisY];
    bool skipX = false, skipY = false;
    // The segment's start stays in registers from the step before: a
    // segment always starts at its predecessor's end, an on-curve point.
    // Walked by pointer to the last point, the end of the final segment.
    const TOutlinePoint* const last = n >= 2 ? p + (n - 1) : p;
    const TOutlinePoint* from = p;
    while (from < last && from->kind != kOutlineOnCurve)
        ++from;
    int64_t fromX = n > 0 ? from->x : 0, fromY = n > 0 ? from->y : 0;
    while (from < last) {
        const TOutlinePoint* to = from + 1;
        if (to->kind != kOutlineOnCurve) {
            // A single quadratic control point between two on-curve points is stepped over, and
            // the curve is judged by its chord.
            if (to->kind == kOutlineQuadratic && to < last && to[1].kind == kOutlineOnCurve) {
                ++to;
            } else {
                // No segment from here: on to the next on-curve point.
                from = to;
                while (from < last && from->kind != kOutlineOnCurve)
                    ++from;
                fromX = from->x;
                fromY = from->y;
                continue;
            }
        }
        const int64_t toX = to->x, toY = to->y;
        const int64_t dx = toX - fromX, dy = toY - fromY;
        // The segment after a counted step is passed over whatever its shape, so a side drawn as
        // two straight pieces counts once. The other axis has its own flag and may still count
        // that segment.
        if (skipX) {
            skipX = false;
        } else if (limitX.Below(dx) && limitX.Above(dy)) {
            const int32_t a = Px(static_cast<int32_t>(fromX)), b = Px(static_cast<int32_t>(toX));
            ++edgesX;
            lowX = lowX || a == loX || b == loX;
            highX = highX || a == hiX || b == hiX;
            skipX = true;
        }
        if (skipY) {
            skipY = false;
        } else if (limitY.Below(dy) && limitY.Above(dx)) {
            const int32_t a = Px(static_cast<int32_t>(fromY)), b = Px(static_cast<int32_t>(toY));
            ++edgesY;
            lowY = lowY || a == loY || b == loY;
            highY = highY || a == hiY || b == hiY;
            skipY = true;
        }
        from = to;
        fromX = toX;
        fromY = toY;
    }
    // The totals go back in one place at the end, including those brought in from earlier
    // contours.
    edges[kHangulAxisX] = edgesX;
    edges[kHangulAxisY] = edgesY;
    low[kHangulAxisX] = lowX;
    low[kHangulAxisY] = lowY;
    high[kHangulAxisX] = highX;
    high[kHangulAxisY] = highY;
}

// The across-axis spans of the points near a space's two facing edges: a
// point of the group before it counts at or past beforeFrom along the
// axis, one of the group after it at or before afterTo. Built per axis and
// side and without branches on the points, whose sides alternate
// unpredictably.
struct TNearSpans {
    // a0 to a1 is the span found for the group before the space, b0 to b1 the one for the group
    // after it. A span starts with its low end at INT32_MAX and its high end at INT32_MIN, so low
    // above high means no point was near.
    int32_t a0, a1, b0, b1;

    // A contour of one of the two groups: the other side's spans stay.
    template <int32_t Axis, bool Before>
    void AddSide(const TOutlinePoint* p, const TOutlinePoint* end, int64_t beforeFrom, int64_t afterTo)
    {
        int32_t low = Before ? a0 : b0, high = Before ? a1 : b1;
        for (; p != end; ++p) {
            const int64_t v = Axis == kHangulAxisX ? p->x : p->y;
            const int32_t c = Axis == kHangulAxisX ? p->y : p->x;
            const bool near = Before ? v >= beforeFrom : v <= afterTo;
            // A point that is not near contributes the neutral value of min or max, which leaves
            // the span unchanged without a branch.
            low = std::min(low, near ? c : INT32_MAX);
            high = std::max(high, near ? c : INT32_MIN);
        }
        (Before ? a0 : b0) = low;
        (Before ? a1 : b1) = high;
    }

    template <int32_t Axis>
    void Add(const TOutlinePoint* p, const TOutlinePoint* end, bool inBefore, bool inAfter, int64_t beforeFrom,
             int64_t afterTo)
    {
        if (inBefore && !inAfter) {
            AddSide<Axis, true>(p, end, beforeFrom, afterTo);
            return;
        }
        if (inAfter && !inBefore) {
            AddSide<Axis, false>(p, end, beforeFrom, afterTo);
            return;
        }
        // The general form for a contour whose two flags are equal; each side is filtered by its
        // own flag.
        for (; p != end; ++p) {
            const int64_t v = Axis == kHangulAxisX ? p->x : p->y;
            const int32_t c = Axis == kHangulAxisX ? p->y : p->x;
            const bool nearBefore = inBefore && v >= beforeFrom;
            const bool nearAfter = inAfter && v <= afterTo;
            a0 = std::min(a0, nearBefore ? c : INT32_MAX);
            a1 = std::max(a1, nearBefore ? c : INT32_MIN);
            b0 = std::min(b0, nearAfter ? c : INT32_MAX);
            b1 = std::max(b1, nearAfter ? c : INT32_MIN);
        }
    }
};

// Indexed by the bit number of a feature, so the order must match the feature bits. On this axis
// the low side is the left one and the high side the right one.
const char* const kHorizontalNames[8] = {
    "closed-curve",
    "spanning-closed-curve",
    "small-closed-curve-left",
    "small-closed-curve-right",
    "tick-left",
    "tick-right",
    "even-size",
    "multiple-of-4",
};
// The same bits read vertically, with low as above and high as below. The last entry is null
// because LeafFeatures proposes a multiple of 4 for the x axis alone; DumpFeatures skips null
// names.
const char* const kVerticalNames[8] = {
    "closed-curve",
    "spanning-closed-curve",
    "small-closed-curve-above",
    "small-closed-curve-below",
    "tick-above",
    "tick-below",
    "even-size",
    nullptr,
};

// Each name takes two items, a blank and the text, and both steps check the room left, so a long
// list is cut off instead of running past the array.
void DumpFeatures(const char* label, uint8_t features, const char* const* names)
{
    TDebugItem items[kDebugItems];
    int32_t n = 0;
    items[n++] = DebugText(label);
    for (int32_t bit = 0; bit < 8 && n < kDebugItems; ++bit) {
        if ((features & (1 << bit)) != 0 && names[bit] != nullptr) {
            items[n++] = DebugText(" ");
            if (n < kDebugItems)
                items[n++] = DebugText(names[bit]);
        }
    }
    DebugPrint(items, n);
}

} // namespace

// Turns the outline's contours into index ranges and hands them to the other overload. An outline
// that fails validation is left alone and reported as 0, like success, while too many contours
// give kStatusHangulUnhinted before the fixed arrays are filled.
int32_t THangulHinter::Hint(TOutline* outline, const THangulMetrics& metrics, int32_t c)
{
    if (outline->Validate() != 0)
        return 0;
    const int32_t count = outline->ContourCount();
    if (count > kHangulMaxContours)
        return kStatusHangulUnhinted;
    // Half-open ranges of indices into the outline's points. These arrays live on the stack and
    // the hinter keeps pointers to them in source, so source is usable only while this call lasts.
    int32_t starts[kHangulMaxContours];
    int32_t ends[kHangulMaxContours];
    for (int32_t i = 0; i < count; ++i) {
        const TOutlinePoint* a = nullptr;
        const TOutlinePoint* b = nullptr;
        outline->ContourPoints(i, &a, &b);
        starts[i] = static_cast<int32_t>(a - outline->Points());
        ends[i] = static_cast<int32_t>(b - outline->Points());
    }
    // The flag list may be shorter than the contour count; contours beyond it keep 0 and are
    // hinted.
    int32_t flags[kHangulMaxContours] = {};
    TArray& list = outline->ContourFlags();
    for (int32_t i = 0; i < count && i < list.Count(); ++i)
        flags[i] = static_cast<const int32_t*>(list.Data())[i];
    THangulContours contours;
    contours.points = outline->Points();
    contours.starts = starts;
    contours.ends = ends;
    contours.count = count;
    contours.flags = flags;
    return Hint(contours, metrics, c);
}

// Runs the stages in a fixed order. Split cuts the contours into a tree of components and spaces,
// Measure gives the groups a size and a room in pixels from the leaves up, FitTree brings them to
// the target, Parity and Ticks correct single pixels, and Place turns sizes into positions from
// the root down. Points are written only by MapPoints at the very end, so an earlier return leaves
// them as they were.
int32_t THangulHinter::Hint(const THangulContours& outline, const THangulMetrics& metrics, int32_t c)
{
    source = outline;
    contourCount = outline.count;
    character = c;
    debug = metrics.debug;
    groupCount = 0;
    if (debug) {
        const TDebugItem items[] = {DebugText("\nTHangulHinter::Hint: U+"), DebugInteger(c, 16),
                                    DebugText(" contours="), DebugInteger(contourCount)};
        DebugPrint(items, 4);
    }
    // Contours are bits of one mask and index fixed arrays, so the limit has to hold before the
    // loop below.
    if (contourCount > kHangulMaxContours)
        return kStatusHangulUnhinted;
    for (int32_t axis = 0; axis < 2; ++axis) {
        // A gap of at least one pixel keeps the sizes in SpaceSize at two or more for spaces that
        // would otherwise round away.
        gap[axis] = std::max(1, metrics.gap[axis]);
        t1[axis] = Threshold(metrics.scale[axis], 1);
        t5[axis] = Threshold(metrics.scale[axis], 5);
        t32[axis] = Threshold(metrics.scale[axis], 32);
    }
    bool any = false;
    int32_t mask = 0;
    for (int32_t k = 0; k < contourCount; ++k) {
        // Bit 0 of a contour's flags takes it out of hinting. Such a contour, like an empty one,
        // enters no group, so it neither affects the measurements nor gets moved by MapPoints.
        if ((source.flags != nullptr && (source.flags[k] & 1) != 0) || source.ends[k] <= source.starts[k])
            continue;
        mask |= 1 << k;
        TRect box;
        // Boxes supplied by the caller replace the scan only if the curve marks come with them,
        // since the leaves need both. They have to enclose the points, because MapPoints chooses
        // its short arithmetic by these boxes.
        if (source.boxes != nullptr && source.curved != nullptr) {
            box = source.boxes[k];
            contourCurved[k] = source.curved[k];
        } else {
            // The range is not empty here, so its first point can seed the box. Control points
            // widen the box just as on-curve points do.
            const TOutlinePoint* p = source.points + source.starts[k];
            const TOutlinePoint* end = source.points + source.ends[k];
            box = TRect{p->x, p->y, p->x, p->y};
            bool curved = false;
            for (; p != end; ++p) {
                box.left = std::min(box.left, p->x);
                box.top = std::min(box.top, p->y);
                box.right = std::max(box.right, p->x);
                box.bottom = std::max(box.bottom, p->y);
                curved = curved || p->kind != kOutlineOnCurve;
            }
            contourCurved[k] = curved;
        }
        contourBoxes[k] = box;
        if (!any)
            bounds = box;
        bounds.left = std::min(bounds.left, box.left);
        bounds.top = std::min(bounds.top, box.top);
        bounds.right = std::max(bounds.right, box.right);
        bounds.bottom = std::max(bounds.bottom, box.bottom);
        any = true;
    }
    // Nothing to hint, or an extent beyond the supported one: both count as success with the
    // points unchanged.
    if (!any || static_cast<int64_t>(bounds.right) - bounds.left > kHangulMaxExtent ||
        static_cast<int64_t>(bounds.bottom) - bounds.top > kHangulMaxExtent)
        return 0;
    THangulGroup root;
    root.x0 = bounds.left;
    root.y0 = bounds.top;
    root.x1 = bounds.right;
    root.y1 = bounds.bottom;
    root.contours = mask;
    groups[0] = root;
    groupCount = 1;
    // The root is the only group allowed a second try along the other axis, which the last
    // argument permits.
    const int32_t s = Split(0, IsStartingHorizontally(c) ? kHangulAxisX : kHangulAxisY, true);
    if (s != 0)
        return s;
    if (debug) {
        const TDebugItem items[] = {DebugText("groups="), DebugInteger(groupCount)};
        DebugPrint(items, 2);
    }
    Measure(0);

    // Ticks and Parity rely on the fitted sizes and Place on the sizes they leave, so none of
    // these calls can change places with a later one.
    FitTree(metrics);
    Parity(0);
    Ticks(0);
    if (debug)
        DumpGroups();
    Place(0, kHangulAxisY);
    Place(0, kHangulAxisX);
    // The leaves hold every measured contour once; the axes map apart.
    for (int32_t i = 0; i < groupCount; ++i) {
        // Inner groups carry no mapping of their own; their effect reaches the points through the
        // start and size of the leaves beneath them.
        if (groups[i].child < 0 && !groups[i].IsSpace())
            MapPoints(groups[i]);
    }
    return 0;
}

// Fitting into the box: vertically the outline's own pixel rows;
// horizontally a syllable takes the glyph's pixel box.
void THangulHinter::FitTree(const THangulMetrics& metrics)
{
    const int32_t boxHeight = Px(bounds.bottom) - Px(bounds.top);
    boxLeft = Px(bounds.left);
    boxRight = Px(bounds.right);
    // From U+AC00 on, the width comes from the glyph's box if that box is not empty. Otherwise the
    // outline's own rounded edges serve as the limits.
    if (character >= 0xAC00 && metrics.boxRight > metrics.boxLeft) {
        boxLeft = metrics.boxLeft;
        boxRight = metrics.boxRight;
    }
    const int32_t boxWidth = boxRight - boxLeft;
    THangulGroup& r = groups[0];
    // This step can only remove pixels, and with the root's passes it may go down to closing
    // spaces. FitToExtent afterwards also widens spaces if the root came out too small.
    ShrinkLoop(0, kHangulAxisY, r.vSize - boxHeight, kRootPasses);
    // Groups one level below the root are split along the other axis, if at all, so each axis is
    // fitted at the level where it is divided. An undivided root has no children and skips both
    // kinds of fitting.
    if (r.splitAxis == kHangulAxisY) {
        FitToExtent(0, kHangulAxisY, kVerticalGroupPasses);
        for (int32_t k = r.child; k >= 0; k = groups[k].next) {
            if (groups[k].splitAxis == kHangulAxisX)
                FitToExtent(k, kHangulAxisX, kHorizontalGroupPasses);
        }
    } else {
        for (int32_t k = r.child; k >= 0; k = groups[k].next) {
            if (groups[k].splitAxis == kHangulAxisY)
                FitToExtent(k, kHangulAxisY, kVerticalGroupPasses);
        }
        if (r.splitAxis == kHangulAxisX)
            FitToExtent(0, kHangulAxisX, kHorizontalGroupPasses);
    }
    // The width is limited last because fitting the groups above can have changed it, and r.hSize
    // is read only now.
    ShrinkLoop(0, kHangulAxisX, r.hSize - boxWidth, kRootPasses);
}

// Divides a group along one axis into components with a space between each two, then divides each
// component along the other axis. A component that stays whole there becomes a leaf, because along
// its parent's axis it is already a single interval. A failure is passed straight up, and the tree
// is then not used.
int32_t THangulHinter::Split(int32_t index, int32_t axis, bool root)
{
    TInterval intervals[kHangulMaxIntervals];
    int32_t count = 0;
    if (!CollectIntervals(contourBoxes, contourCount, groups[index].contours, axis, t1[axis], intervals, &count))
        return kStatusHangulUnhinted;
    // At most ten: an insertion sort by start.
    for (int32_t i = 1; i < count; ++i) {
        // The intervals lie apart from each other by more than the tolerance, so ordering them by
        // their starts orders their ends as well. That makes the first lo and the last hi the
        // extent of the whole group.
        const TInterval moving = intervals[i];
        int32_t j = i;
        for (; j > 0 && intervals[j - 1].lo > moving.lo; --j)
            intervals[j] = intervals[j - 1];
        intervals[j] = moving;
    }
    if (count == 0)
        return 0;
    THangulGroup& g = groups[index];
    g.LoRef(axis) = intervals[0].lo;
    g.HiRef(axis) = intervals[count - 1].hi;
    if (count < 2) {
        if (root)
            return Split(index, Other(axis), false);
        return 0;
    }
    // A group of count components needs count - 1 spaces between them, so three components take
    // five entries. Checking the sum before the first write keeps the group array within its
    // bounds.
    if (groupCount + 2 * count - 1 > kHangulMaxGroups)
        return kStatusHangulUnhinted;
    g.splitAxis = axis;
    int32_t previous = -1;
    const int32_t first = groupCount;
    for (int32_t i = 0; i < count; ++i) {
        // The first interval has no space before it, so its round begins with the component; the
        // others create the space and then the component.
        for (int32_t part = i == 0 ? 1 : 0; part < 2; ++part) {
            THangulGroup child;
            // The extent across the split is only inherited here. For a component, the Split call
            // further down narrows it to its own contours.
            child.x0 = g.x0;
            child.y0 = g.y0;
            child.x1 = g.x1;
            child.y1 = g.y1;
            if (part == 0) {
                // A space runs from the end of one component to the start of the next and gets no
                // contours.
                child.LoRef(axis) = intervals[i - 1].hi;
                child.HiRef(axis) = intervals[i].lo;
            } else {
                child.LoRef(axis) = intervals[i].lo;
                child.HiRef(axis) = intervals[i].hi;
                child.contours = intervals[i].contours;
            }
            child.parent = index;
            child.previous = previous;
            const int32_t at = groupCount++;
            groups[at] = child;
            if (previous >= 0)
                groups[previous].next = at;
            previous = at;
        }
    }
    // Siblings are all created before any is divided, so they sit next to each other in the array,
    // while their descendants follow later. Walking by next stays correct while the recursion
    // appends groups.
    g.child = first;
    for (int32_t k = first; k >= 0; k = groups[k].next) {
        if (groups[k].IsSpace())
            continue;
        const int32_t s = Split(k, Other(axis), false);
        if (s != 0)
            return s;
    }
    return 0;
}

// Collects for both axes the features and the minimum size of a leaf. Contours propose features,
// and a tick is dropped again if another contour rules it out; only tick bits are ever ruled out.
// LeafSize uses the results next, and SpaceSize later looks at them across each gap.
void THangulHinter::LeafFeatures(int32_t index)
{
    THangulGroup& g = groups[index];
    int32_t lo[2], hi[2];
    for (int32_t axis = 0; axis < 2; ++axis) {
        lo[axis] = Px(g.Lo(axis));
        hi[axis] = Px(g.Hi(axis));
    }
    uint8_t proposed[2] = {0, 0}, ruled[2] = {0, 0};
    int32_t minimum = 0, edges[2] = {0, 0};
    bool edgeLow[2] = {false, false}, edgeHigh[2] = {false, false};
    for (int32_t k = 0; k < contourCount; ++k) {
        if ((g.contours & (1 << k)) == 0)
            continue;
        const TOutlinePoint* p = source.points + source.starts[k];
        const int32_t n = source.ends[k] - source.starts[k];
        // A contour is closed when its last point repeats the first one. Such a shape keeps at
        // least two pixels in both directions.
        const bool closed = n >= 2 && p[0].x == p[n - 1].x && p[0].y == p[n - 1].y;
        if (closed)
            minimum = std::max(minimum, 2);
        StrokeEdges(p, n, t1, lo, hi, edges, edgeLow, edgeHigh);
        const int32_t minX = contourBoxes[k].left, maxX = contourBoxes[k].right;
        const int32_t minY = contourBoxes[k].top, maxY = contourBoxes[k].bottom;
        const bool control = contourCurved[k];
        for (int32_t axis = 0; axis < 2; ++axis) {
            // A tick is a contour of two points running nearly parallel to the axis, with at most
            // t5 of drift across it.
            const int32_t t = t1[axis];
            const bool tick =
                n == 2 && std::abs(static_cast<int64_t>(Across(p[0], axis)) - Across(p[1], axis)) <= t5[axis];
            // Whether a point lies in the group's first or last pixel. The
            // contour's extremes answer when they reach no further than the
            // group (as its bounds are made); only otherwise are points read.
            const int32_t first = Px(axis == kHangulAxisX ? minX : minY);
            const int32_t last = Px(axis == kHangulAxisX ? maxX : maxY);
            bool touchLow = first == lo[axis], touchHigh = last == hi[axis];
            if ((first < lo[axis] && !touchLow) || (last > hi[axis] && !touchHigh)) {
                const TCoordinate along = AlongMember(axis);
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t v = Px(p[i].*along);
                    touchLow = touchLow || v == lo[axis];
                    touchHigh = touchHigh || v == hi[axis];
                }
            }
            if (tick) {
                // A short line proposes a tick at both ends, while one of t32 or longer forbids
                // it. Any contour that is not a tick forbids it on the side whose edge pixel it
                // touches, so a tick survives only where it sticks out alone.
                if (std::abs(static_cast<int64_t>(Along(p[1], axis)) - Along(p[0], axis)) < t32[axis])
                    proposed[axis] |= kHangulTickLow | kHangulTickHigh;
                else
                    ruled[axis] |= kHangulTickLow | kHangulTickHigh;
            } else {
                if (touchLow)
                    ruled[axis] |= kHangulTickLow;
                if (touchHigh)
                    ruled[axis] |= kHangulTickHigh;
            }
            if (control && closed) {
                proposed[axis] |= kHangulClosedCurve;
                if (touchLow && touchHigh)
                    proposed[axis] |= kHangulSpanningClosedCurve;
                const int64_t small = static_cast<int64_t>(kSmallCurvePixels) * kPixel;
                // Small means at most seven pixels in both directions, 448 units, measured on the
                // unfitted box.
                if (static_cast<int64_t>(maxX) - minX <= small && static_cast<int64_t>(maxY) - minY <= small) {
                    if (touchLow)
                        proposed[axis] |= kHangulSmallCurveLow;
                    if (touchHigh)
                        proposed[axis] |= kHangulSmallCurveHigh;
                }
            }
            if (axis == kHangulAxisX && touchLow && touchHigh) {
                // Five points that rise and fall in mirrored heights, with the middle one centred
                // within the tolerance, need an even width so that the centre falls on a pixel
                // boundary. For x values of 0, 320 and 640 at points 0, 2 and 4 the deviation is
                // 640 - 0 - 640 = 0.
                if (n == 5 && p[0].y == p[4].y && p[1].y == p[3].y &&
                    std::abs(2 * static_cast<int64_t>(p[2].x) - p[0].x - p[4].x) <= 2 * static_cast<int64_t>(t))
                    proposed[axis] |= kHangulEvenSize;
                // Nine points repeating that pattern twice: points 0, 4 and 8 share a height, the
                // odd points another, and points 2 and 6 a third. The width is then steered to a
                // multiple of 4.
                if (n == 9 && p[0].y == p[4].y && p[4].y == p[8].y && p[1].y == p[3].y && p[3].y == p[5].y &&
                    p[5].y == p[7].y && p[2].y == p[6].y)
                    proposed[axis] |= kHangulMultipleOf4;
            }
        }
    }
    for (int32_t axis = 0; axis < 2; ++axis) {
        uint8_t features = static_cast<uint8_t>(proposed[axis] & ~ruled[axis]);
        // A jamo's small curve or tick needs an even size to stay centred.
        if (character < 0xAC00 && (features & (kHangulSmallCurveHigh | kHangulTickLow)) != 0)
            features |= kHangulEvenSize;
        g.FeaturesRef(axis) = features;
        // Each edge asks for two pixels, an outer side without an edge adds one, and two are taken
        // off. Two edges touching both sides give 4 - 2 = 2, the same two touching neither give 4,
        // and no edges give 0. Five edges touching both sides would ask for 8 and are held at 6.
        const int32_t strokes = 2 * edges[axis] + (edgeLow[axis] ? 0 : 1) + (edgeHigh[axis] ? 0 : 1) - 2;
        g.minimum[axis] = std::min(std::max(minimum, strokes), kMaxLeafMinimum);
    }
}

// Chooses the leaf's size in pixels and its room, the part that may be given up when space is
// short. Size minus room never falls below the minimum.
void THangulHinter::LeafSize(int32_t index, int32_t axis)
{
    THangulGroup& g = groups[index];
    const uint8_t f = g.Features(axis);
    int32_t minimum = g.minimum[axis];
    // The root and its direct children take the distance between their rounded edges, so they
    // agree with the pixel grid; deeper groups round their length. From 31 to 97 the first way
    // gives 2 - 0 = 2, the second gives 98 >> 6 = 1.
    int32_t n = g.parent > 0 ? static_cast<int32_t>((static_cast<int64_t>(g.Hi(axis)) - g.Lo(axis) + 32) >> 6)
                             : Px(g.Hi(axis)) - Px(g.Lo(axis));
    if ((f & kHangulEvenSize) != 0 && (n & 1) != 0)
        ++n;
    // The allowance is about a third of the size. A closed curve of four pixels or fewer gets it
    // only if it spans the leaf, since n / 6 is 0 there, and other shapes below three pixels get
    // it only with a tick.
    int32_t e = 0;
    if ((f & kHangulClosedCurve) != 0) {
        n = std::max(n, 2);
        e = (f & kHangulSpanningClosedCurve) != 0 || n > 4 ? n / 3 : n / 6;
    } else {
        e = n < 3 && (f & (kHangulTickLow | kHangulTickHigh)) == 0 ? 0 : (n + 1) / 3;
    }
    // Sizes below 4 become 4, and odd ones move to the neighbouring multiple, 5 to 4 and 7 to 8.
    // Raising the minimum to the result leaves no room, so the early shrink passes cannot spoil
    // the width.
    if ((f & kHangulMultipleOf4) != 0) {
        if (n < 4)
            n = 4;
        else if (n % 4 == 1)
            --n;
        else if (n % 4 == 3)
            ++n;
        minimum = std::max(minimum, n);
    }
    g.minimum[axis] = minimum;
    const int32_t size = std::max(n, minimum);
    g.SizeRef(axis) = size;
    // The allowance is cut where it would go below the minimum. With n = 9 and an allowance of 3,
    // a minimum of 4 leaves a room of 3, but a minimum of 8 leaves only 1.
    g.RoomRef(axis) = size - e < minimum ? size - minimum : e;
}

// Sizes the space between two components and decides how far it may close. It reads the features
// of both neighbours, so Measure calls it only after all components of the parent are measured.
void THangulHinter::SpaceSize(int32_t index, int32_t axis)
{
    THangulGroup& space = groups[index];
    const THangulGroup& before = groups[space.previous];
    const THangulGroup& after = groups[space.next];
    const int32_t e = before.Hi(axis), d = after.Lo(axis);
    const int32_t h = Px(d) - Px(e);
    const bool tickBefore = (before.Features(axis) & kHangulTickHigh) != 0;
    const bool tickAfter = (after.Features(axis) & kHangulTickLow) != 0;
    // With a tick on exactly one side the neighbours count as facing each other. With ticks on
    // both sides or on neither, the points near the gap have to decide.
    bool facing = tickBefore != tickAfter;
    bool throughPoints = false;
    if (!facing) {
        // The across-axis spans of the points near the facing edges.
        int32_t a0 = INT32_MAX, a1 = INT32_MIN, b0 = INT32_MAX, b1 = INT32_MIN;
        const int32_t near = kNearEdgePixels * kPixel;
        const int64_t beforeFrom = static_cast<int64_t>(e) - near, afterTo = static_cast<int64_t>(d) + near;
        for (int32_t k = 0; k < contourCount; ++k) {
            const bool inBefore = (before.contours & (1 << k)) != 0, inAfter = (after.contours & (1 << k)) != 0;
            if (!inBefore && !inAfter)
                continue;
            // The contour's box answers when none or all of its points lie
            // near the edge; only a contour across the line is read.
            const TRect& box = contourBoxes[k];
            const int64_t first = axis == kHangulAxisX ? box.left : box.top;
            const int64_t last = axis == kHangulAxisX ? box.right : box.bottom;
            const int32_t side0 = axis == kHangulAxisX ? box.top : box.left;
            const int32_t side1 = axis == kHangulAxisX ? box.bottom : box.right;
            // A contour wholly away from the edge adds nothing, and one wholly within three pixels
            // of it adds its full side range. Both answers equal what reading its points would
            // give.
            if (inBefore ? last < beforeFrom : first > afterTo)
                continue;
            if (inBefore ? first >= beforeFrom : last <= afterTo) {
                int32_t& low = inBefore ? a0 : b0;
                int32_t& high = inBefore ? a1 : b1;
                low = std::min(low, side0);
                high = std::max(high, side1);
                continue;
            }
            const TOutlinePoint* const from = source.points + source.starts[k];
            const TOutlinePoint* const end = source.points + source.ends[k];
            TNearSpans spans{a0, a1, b0, b1};
            if (axis == kHangulAxisX)
                spans.Add<kHangulAxisX>(from, end, inBefore, inAfter, beforeFrom, afterTo);
            else
                spans.Add<kHangulAxisY>(from, end, inBefore, inAfter, beforeFrom, afterTo);
            a0 = spans.a0;
            a1 = spans.a1;
            b0 = spans.b0;
            b1 = spans.b1;
        }
        // Both spans must be filled and must overlap across the axis; then closing the space would
        // bring the two shapes together.
        facing = throughPoints = a0 <= a1 && b0 <= b1 && a0 <= b1 && b0 <= a1;
    }
    // A space not wider than the gap is opened to gap + 1: with a gap of 1, one pixel becomes 2
    // and three stay 3.
    int32_t size = h > gap[axis] ? h : gap[axis] + 1;
    int32_t room = 0;
    const bool smallCurves = axis == kHangulAxisY && ((after.vFeatures & kHangulSmallCurveLow) != 0) !=
                                                         ((before.vFeatures & kHangulSmallCurveHigh) != 0);
    // Shapes that do not face each other, or a small curve on just one side of a vertical space,
    // may slide together completely.
    if (!facing || smallCurves) {
        room = size;
    } else if (static_cast<int64_t>(d) - e <= t1[axis]) {
        size = room = h;
    } else {
        // Facing shapes keep the gap, and one pixel more if near points showed the facing. A size
        // of 5 with a gap of 1 may lose 3 in that case and 4 beside a single tick.
        room = size - gap[axis] - (throughPoints ? 1 : 0);
    }
    space.SizeRef(axis) = size;
    space.RoomRef(axis) = std::max(room, 0);
    // Across the split a space takes nothing, so it has no influence on the largest child in
    // ParentSize.
    space.SizeRef(Other(axis)) = 0;
    space.RoomRef(Other(axis)) = 0;
}

// Derives a group's features from its components so that a space beside the group can treat it
// like a leaf. Even size and multiple of 4 are removed at the end, as they bind only the leaf
// itself.
void THangulHinter::ParentFeatures(int32_t index)
{
    THangulGroup& g = groups[index];
    for (int32_t axis = 0; axis < 2; ++axis) {
        bool first = true;
        uint8_t f = 0;
        for (int32_t k = g.child; k >= 0; k = groups[k].next) {
            if (groups[k].IsSpace())
                continue;
            const uint8_t c = groups[k].Features(axis);
            if (first) {
                f = c;
                first = false;
            } else if (axis == g.splitAxis) {
                // Along the split, the low end comes from the first component and the high end
                // from the last. By the order of the name tables, 0x15 keeps the closed curve and
                // the low side's bits and 0x29 the closed curve and the high side's, so inner ends
                // drop out while a closed curve anywhere stays.
                f = static_cast<uint8_t>((f & 0x15) | (c & 0x29));
            } else {
                // Across the split all components share both sides, so a tick holds only if every
                // component has it. The two closed-curve bits are joined from all components.
                const uint8_t ticks = static_cast<uint8_t>(f & c & (kHangulTickLow | kHangulTickHigh));
                f = static_cast<uint8_t>((f & ~(kHangulTickLow | kHangulTickHigh)) | ticks | ((f | c) & 0x03));
            }
        }
        g.FeaturesRef(axis) = static_cast<uint8_t>(f & ~(kHangulEvenSize | kHangulMultipleOf4));
    }
}

// Along the split, sizes and rooms add up. Across it the group is as wide as its components' joint
// pixel extent or its largest child, whichever is more, and can shrink only to the largest minimum
// among the children. Widths of 6 with room 1 and 8 with room 4 over an extent of 8 give size 8
// and room 8 - 5 = 3.
void THangulHinter::ParentSize(int32_t index)
{
    THangulGroup& g = groups[index];
    const int32_t along = g.splitAxis, across = Other(g.splitAxis);
    int32_t size = 0, room = 0;
    int32_t lo = INT32_MAX, hi = INT32_MIN, largest = 0, largestMinimum = 0;
    for (int32_t k = g.child; k >= 0; k = groups[k].next) {
        const THangulGroup& c = groups[k];
        size += c.Size(along);
        room += c.Room(along);
        largest = std::max(largest, c.Size(across));
        largestMinimum = std::max(largestMinimum, c.Size(across) - c.Room(across));
        if (!c.IsSpace()) {
            lo = std::min(lo, Px(c.Lo(across)));
            hi = std::max(hi, Px(c.Hi(across)));
        }
    }
    g.SizeRef(along) = size;
    g.RoomRef(along) = room;
    const int32_t acrossSize = std::max(lo <= hi ? hi - lo : 0, largest);
    g.SizeRef(across) = acrossSize;
    g.RoomRef(across) = std::max(acrossSize - largestMinimum, 0);
}

// Works from the leaves up in a strict order: components first, then the features made from them,
// then the spaces, which need their neighbours' features, and the sums last.
void THangulHinter::Measure(int32_t index)
{
    THangulGroup& g = groups[index];
    if (g.child < 0) {
        LeafFeatures(index);
        for (int32_t axis = 0; axis < 2; ++axis)
            LeafSize(index, axis);
        return;
    }
    for (int32_t k = g.child; k >= 0; k = groups[k].next) {
        if (!groups[k].IsSpace())
            Measure(k);
    }
    ParentFeatures(index);
    for (int32_t k = g.child; k >= 0; k = groups[k].next) {
        if (groups[k].IsSpace())
            SpaceSize(k, g.splitAxis);
    }
    ParentSize(index);
}

namespace {

// The capacity of a group without children, a leaf or a space: its own
// size and room, its neighbours' features and the pass decide it. Kept out
// of the recursion, which reaches such groups most often.
int32_t EndCapacity(const THangulGroup* groups, const int32_t* gap, const THangulGroup& g, int32_t axis, int32_t pass)
{
    const int32_t size = g.Size(axis), room = g.Room(axis);
    int32_t cap = 0;
    if (g.IsSpace()) {
        // A space can give way only along the axis on which its parent is divided.
        if (g.parent < 0 || groups[g.parent].splitAxis != axis)
            return 0;
        // The tight limit leaves gap + 1 pixels and the loose one leaves the gap. A space of size
        // 4 with room 3 and a gap of 1 may lose 2 or 3.
        const int32_t tight = std::min(room, size - gap[axis] - 1);
        const int32_t loose = std::min(room, size - gap[axis]);
        const bool ticks = (groups[g.previous].Features(axis) & kHangulTickHigh) != 0 ||
                           (groups[g.next].Features(axis) & kHangulTickLow) != 0;
        // Pass 0 keeps the extra pixel, passes 1 and 2 drop it beside a tick and pass 3 drops it
        // everywhere. Passes 4 to 6 allow the full room, which can close spaces between shapes
        // that do not face each other, and from pass 8 on the space may vanish in any case.
        if (pass == 0)
            cap = tight;
        else if (pass <= 2)
            cap = ticks ? loose : tight;
        else if (pass == 3 || pass == 7)
            cap = loose;
        else if (pass <= 6)
            cap = room;
        else
            cap = size;
    } else {
        // Leaves give way later than spaces: up to pass 4 only those with no size across the axis,
        // at pass 5 those above four pixels, then all within their room, and from pass 9 without
        // regard to it.
        if (pass <= 4)
            cap = pass >= 1 && g.Size(axis == kHangulAxisX ? kHangulAxisY : kHangulAxisX) == 0 ? room : 0;
        else if (pass == 5)
            cap = size > 4 ? room : 0;
        else if (pass <= 8)
            cap = room;
        else
            cap = size;
    }
    // The limits above can come out negative for a space already smaller than the gap, so the
    // result is held between 0 and the current size.
    return std::clamp(cap, 0, std::max(size, 0));
}

// Groups that EndCapacity can answer for directly. Testing this before recursing gives the same
// result as the recursion would.
bool IsEnd(const THangulGroup& g)
{
    return g.IsSpace() || g.child < 0;
}

} // namespace

// Tells how many pixels a group could give up on an axis in this pass, without changing anything.
// Along the split the children's capacities add up; across it the least flexible component
// decides.
int32_t THangulHinter::Capacity(int32_t index, int32_t axis, int32_t pass) const
{
    const THangulGroup& g = groups[index];
    if (IsEnd(g))
        return EndCapacity(groups, gap, g, axis, pass);
    const int32_t size = g.Size(axis);
    int32_t cap = 0;
    if (g.splitAxis == axis) {
        for (int32_t k = g.child; k >= 0; k = groups[k].next)
            cap += IsEnd(groups[k]) ? EndCapacity(groups, gap, groups[k], axis, pass) : Capacity(k, axis, pass);
    } else {
        cap = INT32_MAX;
        for (int32_t k = g.child; k >= 0; k = groups[k].next) {
            if (groups[k].IsSpace())
                continue;
            const int32_t c =
                groups[k].child < 0 ? EndCapacity(groups, gap, groups[k], axis, pass) : Capacity(k, axis, pass);
            // A component smaller than the group has slack before it must shrink at all. In a
            // group of size 8, one of size 8 that can give 2 and one of size 5 that can give
            // nothing allow 2 and 3, so the group can give 2.
            cap = std::min(cap, c + size - groups[k].Size(axis));
        }
        if (cap == INT32_MAX)
            cap = 0;
    }
    return std::clamp(cap, 0, std::max(size, 0));
}

// Takes up to excess pixels from a group and returns how many it got, lowering size and room
// together. The caller subtracts the result, so an incomplete answer is normal and a later pass
// continues from there.
int32_t THangulHinter::Shrink(int32_t index, int32_t axis, int32_t excess, int32_t pass)
{
    if (excess <= 0)
        return 0;
    THangulGroup& g = groups[index];
    int32_t given = 0;
    if (IsEnd(g)) {
        given = std::min(EndCapacity(groups, gap, g, axis, pass), excess);
    } else if (g.splitAxis == axis) {
        // Children give one pixel each in turn, which spreads the loss evenly, with earlier
        // children going first when few pixels are needed. Capacities are worked out anew from the
        // reduced sizes each time, and a round that yields nothing ends the loop.
        for (bool got = true; got && given < excess;) {
            got = false;
            for (int32_t k = g.child; k >= 0 && given < excess; k = groups[k].next) {
                THangulGroup& c = groups[k];
                int32_t r = 0;
                if (IsEnd(c)) {
                    // Shrink(k, axis, 1, pass) of a group without children.
                    r = std::min(EndCapacity(groups, gap, c, axis, pass), 1);
                    c.SizeRef(axis) -= r;
                    c.RoomRef(axis) = std::max(c.Room(axis) - r, 0);
                } else {
                    r = Shrink(k, axis, 1, pass);
                }
                given += r;
                got = got || r > 0;
            }
        }
    } else {
        given = std::min(Capacity(index, axis, pass), excess);
        // Across the split only components larger than the new size have to shrink; the smaller
        // ones already fit.
        const int32_t target = g.Size(axis) - given;
        for (int32_t k = g.child; k >= 0; k = groups[k].next) {
            if (!groups[k].IsSpace() && groups[k].Size(axis) > target)
                Shrink(k, axis, groups[k].Size(axis) - target, pass);
        }
    }
    g.SizeRef(axis) -= given;
    g.RoomRef(axis) = std::max(g.Room(axis) - given, 0);
    return given;
}

// Raises the pass number until the excess is gone, so later and harsher passes touch only what the
// earlier ones could not supply. Some excess may remain when the passes run out.
void THangulHinter::ShrinkLoop(int32_t index, int32_t axis, int32_t excess, int32_t passes)
{
    for (int32_t pass = 0; pass < passes && excess > 0; ++pass)
        excess -= Shrink(index, axis, excess, pass);
}

// Brings a group to the pixel extent of its own unfitted outline. Too large a group shrinks within
// the given passes; one that is too small grows only in its spaces, so strokes are never widened
// here.
void THangulHinter::FitToExtent(int32_t index, int32_t axis, int32_t passes)
{
    THangulGroup& g = groups[index];
    const int32_t excess = g.Size(axis) - (Px(g.Hi(axis)) - Px(g.Lo(axis)));
    if (excess >= 0) {
        ShrinkLoop(index, axis, excess, passes);
        return;
    }
    int32_t missing = -excess;
    bool spaces = false;
    for (int32_t k = g.child; k >= 0; k = groups[k].next)
        spaces = spaces || groups[k].IsSpace();
    // Missing pixels are dealt out one per space in turn: three pixels over two spaces give 2 and
    // 1. Without the check for spaces this loop would never end for a group that has none.
    while (spaces && missing > 0) {
        for (int32_t k = g.child; k >= 0 && missing > 0; k = groups[k].next) {
            if (!groups[k].IsSpace())
                continue;
            ++groups[k].SizeRef(axis);
            ++g.SizeRef(axis);
            --missing;
        }
    }
}

// Makes stacked components that share a centre agree in parity, so that the difference to the
// widest one halves into whole pixels. It also records that widest one in runReference, by which
// Place centres the run.
void THangulHinter::Parity(int32_t index)
{
    THangulGroup& g = groups[index];
    if (g.splitAxis == kHangulAxisY) {
        // Aligned runs: consecutive components whose horizontal centres
        // agree within 1/16 pixel.
        int32_t members[kHangulMaxGroups];
        int32_t count = 0;
        // Twice the centre, which avoids the division; hence the tolerance is doubled as well
        // where two centres are compared.
        auto centre2 = [](const THangulGroup& c) { return static_cast<int64_t>(c.x0) + c.x1; };
        auto finish = [&]() {
            if (count >= 2) {
                int32_t widest = members[0];
                uint8_t bits = 0;
                for (int32_t i = 0; i < count; ++i) {
                    if (groups[members[i]].hSize > groups[widest].hSize)
                        widest = members[i];
                    bits |= groups[members[i]].hFeatures & (kHangulEvenSize | kHangulMultipleOf4);
                }
                for (int32_t i = 0; i < count; ++i) {
                    THangulGroup& m = groups[members[i]];
                    m.runReference = widest;
                    // With no even-size wish in the run, the widest member sets the parity: beside
                    // a width of 7, a width of 4 becomes 5 and leaves one pixel on each side.
                    if (bits == 0) {
                        if (((m.hSize ^ groups[widest].hSize) & 1) != 0)
                            ++m.hSize;
                    } else if ((bits & kHangulMultipleOf4) == 0 && (m.hSize & 1) != 0) {
                        // An odd member grows only while it stays within the parent; at full width
                        // it gives up a pixel instead, provided it has room. With a multiple of 4
                        // in the run the sizes stay as they are.
                        if (m.hSize < g.hSize) {
                            ++m.hSize;
                        } else if (m.hRoom > 0) {
                            --m.hSize;
                            --m.hRoom;
                        }
                    }
                }
            }
            count = 0;
        };
        for (int32_t k = g.child; k >= 0; k = groups[k].next) {
            if (groups[k].IsSpace())
                continue;
            // Each component is compared with the one before it, not with the first of the run.
            if (count > 0 && std::abs(centre2(groups[k]) - centre2(groups[members[count - 1]])) > 2 * kRunTolerance)
                finish();
            members[count++] = k;
        }
        // The last run is still open when the children end.
        finish();
    }
    for (int32_t k = g.child; k >= 0; k = groups[k].next) {
        if (!groups[k].IsSpace())
            Parity(k);
    }
}

// Opens a space of at most one pixel before a final tick, if the space that follows further out is
// wider than one pixel.
void THangulHinter::Ticks(int32_t index)
{
    THangulGroup& g = groups[index];
    if (g.child < 0)
        return;
    const int32_t axis = g.splitAxis;
    int32_t last = g.child;
    while (groups[last].next >= 0)
        last = groups[last].next;
    THangulGroup& leaf = groups[last];
    if (leaf.child < 0 && !leaf.IsSpace() && (leaf.Features(axis) & kHangulTickHigh) != 0 && leaf.previous >= 0 &&
        groups[leaf.previous].Size(axis) <= 1) {
        int32_t following = -1;
        // The tick is last in its own group, so its neighbour belongs to an ancestor: the walk
        // goes up to the first level that is divided along the same axis and has something after
        // it.
        for (int32_t q = index; q >= 0 && groups[q].parent >= 0; q = groups[q].parent) {
            if (groups[groups[q].parent].splitAxis == axis && groups[q].next >= 0) {
                following = groups[q].next;
                break;
            }
        }
        if (following >= 0 && groups[following].Size(axis) > 1) {
            ++groups[leaf.previous].SizeRef(axis);
            ++leaf.HiRef(axis);
            leaf.farBoundMoved[axis] = true;
            ++g.SizeRef(axis);
            // The enclosing groups grow by what their child grew.
            int32_t growth = 1;
            // A parent divided along the axis grows by the same amount, while one divided across
            // it grows only if this child now exceeds it. A child going from 8 to 9 inside a width
            // of 10 changes nothing, and the walk stops there.
            for (int32_t q = index; growth > 0 && groups[q].parent >= 0; q = groups[q].parent) {
                THangulGroup& up = groups[groups[q].parent];
                const int32_t before = up.Size(axis);
                if (up.splitAxis == axis)
                    up.SizeRef(axis) += growth;
                else
                    up.SizeRef(axis) = std::max(before, groups[q].Size(axis));
                growth = up.Size(axis) - before;
            }
        }
    }
    for (int32_t k = g.child; k >= 0; k = groups[k].next) {
        if (!groups[k].IsSpace())
            Ticks(k);
    }
}

// Assigns pixel starts from the root down, one axis at a time. Vertically a group hangs from its
// top edge and horizontally from its right edge; move records how far that edge went from its
// rounded place, so children placed across a split follow their parent.
void THangulHinter::Place(int32_t index, int32_t axis)
{
    THangulGroup& g = groups[index];
    if (index == 0) {
        g.start[axis] = axis == kHangulAxisY ? Px(g.y0) : Px(g.x1) - g.hSize;
        // A root that grew leftwards past the box (a syllable past its
        // cell into the glyph before it) moves back inside while it fits.
        if (axis == kHangulAxisX) {
            // The left limit is applied last, so a root wider than the box starts at its left edge
            // and runs over on the right.
            g.start[axis] = std::max(std::min(g.start[axis], boxRight - g.hSize), boxLeft);
            g.move[axis] = g.start[axis] + g.hSize - Px(g.x1);
        } else {
            g.move[axis] = 0;
        }
    }
    if (g.child < 0)
        return;
    const int32_t spanStart = g.start[axis], spanEnd = g.start[axis] + g.Size(axis);
    int32_t cursor = spanStart;
    for (int32_t k = g.child; k >= 0; k = groups[k].next) {
        THangulGroup& c = groups[k];
        const int32_t size = c.Size(axis);
        // Along the split the children follow one another without gaps of their own, since spaces
        // are children too and carry their sizes.
        if (g.splitAxis == axis) {
            c.start[axis] = cursor;
            cursor += size;
        } else if (c.IsSpace()) {
            c.start[axis] = spanStart;
        } else {
            int32_t start = 0;
            if (axis == kHangulAxisY) {
                start = Px(c.y0) + g.move[axis];
            } else if (c.runReference >= 0) {
                const THangulGroup& w = groups[c.runReference];
                // The widest member's position is worked out again for each member, because that
                // group may come later in the chain and have no start yet. All members of the run
                // thus use the same reference.
                int32_t widest = Px(w.x0) + g.move[axis];
                widest = std::max(std::min(widest, spanEnd - w.hSize), spanStart);
                start = widest + (w.hSize - size) / 2;
            } else {
                start = Px(c.x1) + g.move[axis] - size;
            }
            // The child is pushed back inside its parent's span, and the start wins if it does not
            // fit.
            if (start + size > spanEnd)
                start = spanEnd - size;
            if (start < spanStart)
                start = spanStart;
            c.start[axis] = start;
        }
        c.move[axis] = axis == kHangulAxisY ? c.start[axis] - Px(c.Lo(axis)) : c.start[axis] + size - Px(c.Hi(axis));
        if (!c.IsSpace())
            Place(k, axis);
    }
}

namespace {

// One axis of a leaf's point mapping: its unfitted extent [lo, hi] onto
// the fitted pixels from start, span long (26.6).
struct TAxisMap {
    // The constructor depends on this order of declaration, as scale is initialised from lo, hi
    // and span.
    int64_t lo, hi, span, scale, start;

    // An extent of no width has nothing to scale and takes a factor of 1, which also avoids
    // dividing by zero.
    TAxisMap(const THangulGroup& g, int32_t axis)
        : lo(g.Lo(axis)), hi(g.Hi(axis)), span(static_cast<int64_t>(g.Size(axis)) * kPixel),
          scale(hi > lo ? (span << 16) / (hi - lo) : kFixedOne), start(static_cast<int64_t>(g.start[axis]) * kPixel)
    {
    }

    // Both sides are moved outwards by 1/64 pixel, so lo lands on start - 1 and hi on start + span
    // + 1. With an extent of 0 to 100 mapped to two pixels from 0, the points 25 and 75 both have
    // a distance of 25, which scales to 32, and they land on 31 and 97, mirrored about 64.
    int32_t Map(int64_t v) const
    {
        // Points past the middle keep their distance from the far edge, the
        // others from the near one: chosen by mask, as the sides alternate
        // too often for a branch.
        const int64_t far = -static_cast<int64_t>(2 * v > lo + hi);
        const int64_t distance = ((hi - v) & far) | ((v - lo) & ~far);
        const int64_t moved = (distance * scale + 32768) >> 16;
        const int64_t mapped = ((start + span - moved + 1) & far) | ((start + moved - 1) & ~far);
        return static_cast<int32_t>(std::clamp<int64_t>(mapped, INT32_MIN, INT32_MAX));
    }
};

// TAxisMap for a leaf whose points lie inside its extent and whose target
// stays far inside 32 bits (Fits): every distance from lo is then at most
// hi - lo, so its product with scale stays under span << 16 < 2^30 and the
// mapped values need no clamp. Each side's rounding and base fold into one
// constant added to (v - lo) * scale before the shift: the far side's
// farBase - floor((a + 32768) / 65536), with a the distance from hi times
// scale, equals floor((65535 - a - 32768) / 65536) + farBase.
struct TAxisMap32 {
    int32_t lo, half;
    uint32_t scale;
    int64_t nearSum, farSum;

    // The same example gives a scale of 83886, a nearSum of -32768 and a farSum of 98311. Point 25
    // yields 2064382 >> 16 = 31 and point 75 yields 6389761 >> 16 = 97, just as in TAxisMap. The
    // halved sum rounds down, yet v > half still agrees with 2 * v > lo + hi for whole numbers: a
    // sum of 5 gives 2, and 3 is the first point beyond.
    explicit TAxisMap32(const TAxisMap& m)
        : lo(static_cast<int32_t>(m.lo)), half(static_cast<int32_t>((m.lo + m.hi) >> 1)),
          scale(static_cast<uint32_t>(m.scale)), nearSum((m.start - 1) * 65536 + 32768),
          farSum((m.start + m.span + 1) * 65536 + 32767 - (m.hi - m.lo) * m.scale)
    {
    }

    // The extent and the target within these bounds keep every step above
    // inside 32 bits.
    static bool Fits(const TAxisMap& m)
    {
        constexpr int64_t kLimit = int64_t{1} << 29;
        // The target may be at most 16383 units long, just under 256 pixels. MapPoints falls back
        // to the 64-bit mapping for longer ones.
        constexpr int64_t kSpanLimit = (int64_t{1} << 14) - 1;
        return m.lo > -kLimit && m.hi < kLimit && m.hi >= m.lo && m.span >= 0 && m.span <= kSpanLimit && m.scale >= 0 &&
               m.scale <= (kSpanLimit << 16) && m.start > -kLimit && m.start < kLimit;
    }

    // Past the middle (2 * v > lo + hi, so v > half) a point keeps its
    // distance from the far edge.
    int32_t Map(int32_t v) const
    {
        const int64_t sum = v > half ? farSum : nearSum;
        // The difference is taken as unsigned, so v must not lie below lo; MapPoints makes sure of
        // that through the contour boxes.
        return static_cast<int32_t>((static_cast<int64_t>(static_cast<uint32_t>(v - lo)) * scale + sum) >> 16);
    }
};

// Both axes of TAxisMap32 on one point at once: the products of the two
// distances from lo are unsigned 32 by 32 bits, and the low 32 bits of
// the shifted 64-bit sums are the mapped coordinates.
void MapContour(const TAxisMap32& x, const TAxisMap32& y, TOutlinePoint* p, TOutlinePoint* end)
{
#if defined(__SSE2__)
    // The vector path loads and stores x and y as one 8-byte unit, which works only with y
    // directly after x.
    static_assert(offsetof(TOutlinePoint, y) == offsetof(TOutlinePoint, x) + 4, "x and y are one 64-bit pair");
    const __m128i lo = _mm_setr_epi32(x.lo, y.lo, 0, 0);
    const __m128i half = _mm_setr_epi32(x.half, y.half, 0, 0);
    // The scales sit in the even lanes because the 32-bit multiplication reads only those.
    const __m128i scale = _mm_setr_epi32(static_cast<int32_t>(x.scale), 0, static_cast<int32_t>(y.scale), 0);
    const __m128i nearSum = _mm_set_epi64x(y.nearSum, x.nearSum);
    const __m128i farDelta = _mm_set_epi64x(y.farSum - y.nearSum, x.farSum - x.nearSum);
    const __m128i zero = _mm_setzero_si128();
    for (; p != end; ++p) {
        void* const at = &p->x;
        const __m128i v = _mm_loadl_epi64(static_cast<const __m128i*>(at));
        // Interleaving with zero widens both distances to 64-bit lanes, which is correct since
        // neither is negative.
        const __m128i distance = _mm_unpacklo_epi32(_mm_sub_epi32(v, lo), zero);
        const __m128i far = _mm_cmpgt_epi32(v, half);
        // The comparison mask is doubled to cover 64 bits and adds the difference between the two
        // sums, turning nearSum into farSum for points past the middle.
        const __m128i sum = _mm_add_epi64(nearSum, _mm_and_si128(_mm_unpacklo_epi32(far, far), farDelta));
        // SSE2 has no arithmetic right shift for 64-bit lanes. The logical one serves here because
        // it differs only in the top bits, and just the low 32 bits of each lane are kept.
        const __m128i mapped = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(distance, scale), sum), 16);
        // Brings the two results side by side and writes only those 8 bytes, so the rest of the
        // point stays untouched.
        _mm_storel_epi64(static_cast<__m128i*>(at), _mm_shuffle_epi32(mapped, _MM_SHUFFLE(3, 1, 2, 0)));
    }
#else
    for (; p != end; ++p) {
        p->x = x.Map(p->x);
        p->y = y.Map(p->y);
    }
#endif
}

} // namespace

// Moves the points of one leaf in place. A contour belongs to a single leaf and must be mapped
// only once, as a second pass would scale coordinates that are already fitted.
void THangulHinter::MapPoints(const THangulGroup& g)
{
    const TAxisMap x(g, kHangulAxisX), y(g, kHangulAxisY);
    // Points move only once the tree is fitted, so the contour boxes still
    // hold them: one check per leaf proves the short arithmetic exact.
    bool inside = TAxisMap32::Fits(x) && TAxisMap32::Fits(y);
    for (int32_t k = 0; k < contourCount && inside; ++k) {
        const TRect& b = contourBoxes[k];
        inside =
            (g.contours & (1 << k)) == 0 || (b.left >= x.lo && b.right <= x.hi && b.top >= y.lo && b.bottom <= y.hi);
    }
    if (inside) {
        const TAxisMap32 x32(x), y32(y);
        for (int32_t k = 0; k < contourCount; ++k) {
            if ((g.contours & (1 << k)) == 0)
                continue;
            MapContour(x32, y32, source.points + source.starts[k], source.points + source.ends[k]);
        }
        return;
    }
    // The general path, for large targets or for points outside the leaf's extent; it works in 64
    // bits and clamps the result.
    for (int32_t k = 0; k < contourCount; ++k) {
        if ((g.contours & (1 << k)) == 0)
            continue;
        TOutlinePoint* const end = source.points + source.ends[k];
        for (TOutlinePoint* p = source.points + source.starts[k]; p != end; ++p) {
            p->x = x.Map(p->x);
            p->y = y.Map(p->y);
        }
    }
}

// Runs after Ticks and before Place, so it shows final sizes but still the unfitted bounds, in
// 26.6 units.
void THangulHinter::DumpGroups() const
{
    for (int32_t i = 0; i < groupCount; ++i) {
        const THangulGroup& g = groups[i];
        if (g.IsSpace()) {
            const TDebugItem items[] = {DebugText("  group "), DebugInteger(i), DebugText(" (space)\n")};
            DebugPrint(items, 3);
            continue;
        }
        {
            const TDebugItem items[] = {DebugText("  group "), DebugInteger(i),      DebugText(" height="),
                                        DebugInteger(g.vSize), DebugText(" width="), DebugInteger(g.hSize)};
            DebugPrint(items, 6);
        }
        const TDebugItem extents[] = {DebugText("    bounds: "),
                                      DebugInteger(g.x0),
                                      DebugText(" "),
                                      DebugInteger(g.y0),
                                      DebugText(" "),
                                      DebugInteger(g.x1),
                                      DebugText(" "),
                                      DebugInteger(g.y1),
                                      DebugText(" next="),
                                      DebugInteger(g.next),
                                      DebugText(" content="),
                                      DebugInteger(g.contours, 16)};
        // The count passed is the general limit kDebugItems, which therefore must not exceed the
        // twelve items listed here.
        DebugPrint(extents, kDebugItems);
        DumpFeatures("    h features:", g.hFeatures, kHorizontalNames);
        DumpFeatures("    v features:", g.vFeatures, kVerticalNames);
    }
}
