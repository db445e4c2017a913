// Grid fitting of "sff4" glyphs.
#include "graphics/GridFit.h"

#include "graphics/HangulHinter.h"
#include "graphics/Sff4Font.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Outline coordinates are 26.6 fixed point, 64 units to a pixel, while scales and sizes are 16.16.
// Y grows downward here, so the top edge of a box has the smaller value.
constexpr int32_t kPixel = 64;
constexpr int32_t kInnerInsetUnits = 6;
// Design units, like the inset above. ComputeSff4Zones scales both by the glyph size before the
// rules compare them with coordinates.
constexpr int32_t kSnapUnits = 35;
// 16.16 limits on the horizontal scale. Horizontal leaves the glyph's width alone outside them
// unless kFitForceScale is set.
constexpr TFixed kScaleLow = 43690;  // 2/3
constexpr TFixed kScaleHigh = 87381; // 4/3
// Tighter limits, 3/4 and 5/4, for a width taken from the height without a quantum bit.
constexpr TFixed kHeightScaleLow = 49152;
constexpr TFixed kHeightScaleHigh = 81920;
constexpr int64_t kCoordinateClamp = 1 << 30;

// Zone values of absurd sizes saturate instead of wrapping.
int32_t Saturate32(int64_t v)
{
    // Both bounds are multiples of 64, so a value that Round26 has put on the pixel grid is still
    // on it after saturating.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX - 63));
}

int32_t Round26(int64_t v)
{
    // Halves go toward positive infinity for both signs: 95 gives 64, 96 gives 128, -32 gives 0
    // and -33 gives -64.
    return Saturate32((v + 32) & ~static_cast<int64_t>(63));
}

int32_t To26(int64_t v16)
{
    // Converts 16.16 to 26.6 by dropping ten bits with rounding: 98304, which is 1.5, becomes 96.
    return static_cast<int32_t>(std::clamp<int64_t>((v16 + 512) >> 10, INT32_MIN, INT32_MAX));
}

int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, -kCoordinateClamp, kCoordinateClamp));
}

// Floor division for the pixel shares of a negative extra.
int32_t FloorDiv(int32_t a, int32_t b)
{
    // b must be positive. Plain division would truncate -1 / 2 to 0; this gives -1, so an odd
    // share of a negative extra falls on the first side.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Contours [i] = points [starts[i], ends[i]) of one point array; flags per
// contour (bit 0 leaves it out of the measurement).
struct TFitView {
    // Borrowed from the outline and shared by every view of it: a rule that writes through At
    // changes the outline itself.
    TOutlinePoint* points = nullptr;
    // Count entries each; they point into store, or into heap for more
    // contours than store holds (a view is made for every glyph fitted,
    // and glyphs rarely have that many).
    int32_t* starts = nullptr;
    int32_t* ends = nullptr;
    // Only Measure looks at these. A marked contour does not shape the box, but Vertical and
    // Horizontal still move its points with the rest.
    int32_t* flags = nullptr;
    int32_t count = 0;

    TFitView() = default;
    // The three pointers may aim into this object's own store, so a member-wise copy would keep
    // pointing at the source's array.
    TFitView(const TFitView&) = delete;
    TFitView& operator=(const TFitView&) = delete;

    // Room for n contours, their entries unset.
    void Allocate(int32_t n)
    {
        // ViewOf passes a negative count when the wanted range starts past the last contour; that
        // becomes an empty view.
        n = std::max(n, 0);
        if (n <= kStoreContours) {
            starts = store;
            ends = store + kStoreContours;
            flags = store + 2 * kStoreContours;
        } else {
            // One block holds three runs of n entries: starts, then ends, then flags.
            heap.assign(3 * static_cast<size_t>(n), 0);
            starts = heap.data();
            ends = starts + n;
            flags = ends + n;
        }
        count = n;
    }

    static constexpr int32_t kStoreContours = 32;
    int32_t store[3 * kStoreContours];
    std::vector<int32_t> heap;

    int32_t Count() const { return count; }
    int32_t Points(int32_t c) const { return ends[c] - starts[c]; }
    TOutlinePoint& At(int32_t c, int32_t i) { return points[starts[c] + i]; }
    int32_t TotalPoints() const
    {
        int32_t n = 0;
        for (int32_t c = 0; c < Count(); ++c)
            n += Points(c);
        return n;
    }
};

// Contours [first, end) of the outline; false when its structure is broken.
bool ViewOf(TOutline* outline, int32_t first, int32_t end, const int32_t* flags, int32_t flagCount, TFitView* view)
{
    if (outline->Validate() != 0)
        return false;
    const int32_t count = outline->ContourCount();
    // Clamping lets callers pass INT32_MAX for "to the end" and lets part ranges overrun the
    // outline. With 4 contours, a range of 5 to 7 becomes 5 to 4 and gives an empty view.
    first = std::max(first, 0);
    end = std::min(end, count);
    view->points = outline->Points();
    view->Allocate(end - first);
    for (int32_t c = first; c < end; ++c) {
        const TOutlinePoint* a = nullptr;
        const TOutlinePoint* b = nullptr;
        outline->ContourPoints(c, &a, &b);
        // Indices count from the outline's first point, not from the view's first contour, so
        // views of different parts can use the same points pointer.
        view->starts[c - first] = static_cast<int32_t>(a - outline->Points());
        view->ends[c - first] = static_cast<int32_t>(b - outline->Points());
        // The flag list is indexed by the contour's number in the outline, hence c and not c -
        // first. A contour beyond the list counts as unmarked.
        view->flags[c - first] = flags != nullptr && c < flagCount ? flags[c] : 0;
    }
    return true;
}

struct TMeasure {
    bool any = false;
    TRect box; // maxima inclusive
    // These tell whether the matching inner values below mean anything; VerticalSpan and
    // InnerBands test them first.
    bool innerX = false, innerY = false;
    int32_t innerLeft = 0, innerRight = 0, innerTop = 0, innerBottom = 0;
};

// Running extremes of the measured points; the inner ones count only the
// coordinates inside the inner box's span.
struct TExtremes {
    // Each pair starts crossed, so the first point sets both ends and a pair still crossed at the
    // end means nothing was counted.
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    int32_t innerLeft = INT32_MAX, innerRight = INT32_MIN, innerTop = INT32_MAX, innerBottom = INT32_MIN;

    template <bool Inner>
    void Include(const TOutlinePoint& p, const TRect& inner)
    {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
        if (!Inner)
            return;
        // The axes are tested separately: a point within the inner box's x span counts for
        // innerLeft and innerRight even if its y lies outside the box.
        if (p.x >= inner.left && p.x <= inner.right) {
            innerLeft = std::min(innerLeft, p.x);
            innerRight = std::max(innerRight, p.x);
        }
        if (p.y >= inner.top && p.y <= inner.bottom) {
            innerTop = std::min(innerTop, p.y);
            innerBottom = std::max(innerBottom, p.y);
        }
    }
};

// Each measured contour's extents and whether it holds an off-curve point,
// for the Hangul hinter: entries for the first kHangulMaxContours contours
// (it refuses more), set for the contours measured whole.
struct TContourBoxes {
    TRect boxes[kHangulMaxContours];
    bool curved[kHangulMaxContours] = {};
};

// Inner: whether the inner extremes are wanted; only the vertical and
// horizontal rules read them. contourBoxes: null, or filled as well.
template <bool Inner>
TMeasure Measure(TFitView& v, bool ignoreDegenerate, const TRect& inner, TContourBoxes* contourBoxes = nullptr)
{
    TExtremes e;
    // The hinter needs the extents of whole contours, so this path is closed when end points may
    // be skipped or when the arrays are too short.
    if (contourBoxes != nullptr && !ignoreDegenerate && v.Count() <= kHangulMaxContours) {
        // Per contour, then joined: the same extremes as the loop below.
        for (int32_t c = 0; c < v.Count(); ++c) {
            const int32_t n = v.Points(c);
            // A skipped contour keeps its entry as it was and takes no part in the joined
            // extremes.
            if ((v.flags[c] & kSff4ContourMarked) != 0 || n <= 0)
                continue;
            const TOutlinePoint* p = &v.At(c, 0);
            TExtremes one;
            int32_t kinds = 0;
            for (int32_t i = 0; i < n; ++i) {
                one.Include<Inner>(p[i], inner);
                kinds |= p[i].kind;
            }
            contourBoxes->boxes[c] = TRect{one.left, one.top, one.right, one.bottom};
            contourBoxes->curved[c] = kinds != kOutlineOnCurve;
            e.left = std::min(e.left, one.left);
            e.top = std::min(e.top, one.top);
            e.right = std::max(e.right, one.right);
            e.bottom = std::max(e.bottom, one.bottom);
            e.innerLeft = std::min(e.innerLeft, one.innerLeft);
            e.innerRight = std::max(e.innerRight, one.innerRight);
            e.innerTop = std::min(e.innerTop, one.innerTop);
            e.innerBottom = std::max(e.innerBottom, one.innerBottom);
        }
    } else {
        // Clearing the pointer is what makes the second loop run; if the first branch did the
        // work, the loop is skipped and no point is counted twice.
        contourBoxes = nullptr;
    }
    for (int32_t c = 0; c < v.Count() && contourBoxes == nullptr; ++c) {
        if ((v.flags[c] & kSff4ContourMarked) != 0)
            continue;
        int32_t first = 0, last = v.Points(c) - 1;
        const int32_t n = v.Points(c);
        // Drops a horizontal stub at either end of an open contour from the measurement. For
        // (0,0), (10,0), (10,50), (30,50) both end points are skipped, so the box runs from x 10
        // to x 10. The points stay in the outline and still move with the glyph.
        if (ignoreDegenerate && n >= 3) {
            const TOutlinePoint& p0 = v.At(c, 0);
            const TOutlinePoint& pn = v.At(c, n - 1);
            const bool open = p0.x != pn.x || p0.y != pn.y;
            if (open) {
                if (p0.y == v.At(c, 1).y && v.At(c, 2).y != v.At(c, 1).y && v.At(c, 1).kind == kOutlineOnCurve)
                    first = 1;
                // Requires three points left after a trim at the start, so last - 2 stays in range
                // and at least two points are always measured.
                if (last - first + 1 >= 3 && v.At(c, last).y == v.At(c, last - 1).y &&
                    v.At(c, last - 2).y != v.At(c, last - 1).y && v.At(c, last - 1).kind == kOutlineOnCurve)
                    --last;
            }
        }
        const TOutlinePoint* p = &v.At(c, 0);
        for (int32_t i = first; i <= last; ++i)
            e.Include<Inner>(p[i], inner);
    }
    TMeasure m;
    // Extremes pass each other only when no point was measured.
    m.any = e.left <= e.right;
    if (m.any)
        m.box = TRect{e.left, e.top, e.right, e.bottom};
    // Stays false when Inner is false, since the inner extremes are then never updated.
    m.innerX = e.innerLeft <= e.innerRight;
    if (m.innerX) {
        m.innerLeft = e.innerLeft;
        m.innerRight = e.innerRight;
    }
    m.innerY = e.innerTop <= e.innerBottom;
    if (m.innerY) {
        m.innerTop = e.innerTop;
        m.innerBottom = e.innerBottom;
    }
    return m;
}

bool Outside(const TRect& b)
{
    // The range is half open: the negative limit itself is accepted, the positive one is not.
    // FitView leaves a glyph beyond it unmoved, as the rules subtract box edges in 32 bits.
    auto out = [](int32_t v) { return v < -kFitCoordinateLimit || v >= kFitCoordinateLimit; };
    return out(b.left) || out(b.top) || out(b.right) || out(b.bottom);
}

// The quantum bits 0x2, 0x4, 0x8.
constexpr uint32_t kQuantumBits = kFitQuantum2 | kFitQuantum3 | kFitQuantum4;

// The state of one fitting run. FitView fills it by position, so the order of the first nine
// members must match that initializer.
struct TFitter {
    TFitView& view;
    const TSff4Zones& z;
    int32_t code;
    // A working copy of the render class. Rules add bits for later steps: VerticalSpan sets
    // kFitKeepHeight for Vertical, and WidthLimits sets kFitForceScale for Horizontal.
    uint32_t a;
    TRect cell;
    // Starts as the measured extents. Vertical and Horizontal replace the edges with the fitted
    // ones, which later rules and FitView's caller then read.
    TMeasure m;
    TRect d; // reference box
    // Vertical shift from the unrounded design box to the reference box; it stays 0 unless FitView
    // applies the pen box.
    int32_t g = 0;
    bool debug = false;
    // The contours as measured, when no rule moves a point before the
    // Hangul hinter reads them; null otherwise.
    const TContourBoxes* measured = nullptr;

    void Vertical();
    void VerticalSpan(int32_t* top0, int32_t* bottom0, int64_t* o, int64_t* gp, bool* onlyBottomSnapped);
    void Horizontal();
    int32_t WidthLimits(int32_t v, int32_t q, int32_t cellPixels);
    void InnerBands(int32_t* x0, int32_t* v, int32_t* srcLeft, int32_t* srcRight);
    void MatchingContours();
    void Special();
    void BandEnds();
    void TradeMark();
    void SquareOrnament();
    void Hangul();
};

// The source span [top0, bottom0] and its target [o, gp] by the margin
// bands, the design-box snap or the class's zone.
void TFitter::VerticalSpan(int32_t* top0, int32_t* bottom0, int64_t* o, int64_t* gp, bool* onlyBottomSnapped)
{
    // Only the first matching mode applies, in the order inner box, snap box, top zone, x-height
    // zone. Whatever a mode does not assign keeps Vertical's defaults, the measured edges shifted
    // by g.
    const bool inner = (a & kFitInnerBox) != 0;
    const int32_t top = m.box.top, bottom = m.box.bottom;
    if (inner) {
        // The margin mirrored inward. With box.top -640 and innerBox.top -600 this is -560. A top
        // in -640..-601 goes to the reference edge; one in -600..-561 counts as lying one step
        // inside it, and -560 itself maps two steps inside.
        const int32_t bandEnd = 2 * z.innerBox.top - z.box.top;
        if (top >= z.box.top && top < z.innerBox.top) {
            // With a second edge just inside the margin, that inner edge becomes the source top,
            // one step in. Vertical's map then puts the outer edge one step further out, back on
            // the reference edge, so the two stay apart.
            if (m.innerY && m.innerTop >= z.innerBox.top && m.innerTop < bandEnd) {
                *o = d.top + z.innerStepY;
                *top0 = m.innerTop;
            } else {
                *o = d.top;
            }
        } else if (top >= z.innerBox.top && top < bandEnd) {
            *o = d.top + 2 * z.innerStepY;
            *top0 = bandEnd;
        }
        const int32_t bandStart = 2 * z.innerBox.bottom - z.box.bottom;
        if (bottom <= z.box.bottom && bottom > z.innerBox.bottom) {
            if (m.innerY && m.innerBottom <= z.innerBox.bottom && m.innerBottom > bandStart) {
                *gp = d.bottom - z.innerStepY;
                *bottom0 = m.innerBottom;
            } else {
                *gp = d.bottom;
            }
        } else if (bottom <= z.innerBox.bottom && bottom > bandStart) {
            *gp = d.bottom - 2 * z.innerStepY;
            *bottom0 = bandStart;
        }
    } else if ((a & kFitSnapBox) != 0) {
        const bool topSnap = std::abs(static_cast<int64_t>(top) - z.box.top) <= z.snapY;
        const bool bottomSnap = std::abs(static_cast<int64_t>(bottom) - z.box.bottom) <= z.snapY;
        // When one edge snaps, the other follows at the source height instead of being placed by
        // its own position.
        const int64_t height = static_cast<int64_t>(bottom) - top;
        if (topSnap)
            *o = d.top;
        if (bottomSnap)
            *gp = d.bottom;
        if (topSnap && !bottomSnap) {
            *gp = *o + height;
            a |= kFitKeepHeight;
        } else if (bottomSnap && !topSnap) {
            *o = *gp - height;
            *onlyBottomSnapped = true;
        } else if (!topSnap && !bottomSnap) {
            // With neither edge near the box the glyph only shifts by g, and its rounded height
            // must not depend on where it stands.
            a |= kFitKeepHeight;
        }
    } else if ((a & kFitTopZone) != 0) {
        *bottom0 = z.baselineY;
        *gp = z.baselineY;
    } else if ((a & kFitXHeightZone) != 0) {
        *bottom0 = z.baselineY;
        *gp = z.baselineY;
        *top0 = z.xHeightY;
        *o = (a & kFitXHeightPixel) != 0 ? z.xHeightPixelY : z.xHeightY;
    }
}

void TFitter::Vertical()
{
    const bool inner = (a & kFitInnerBox) != 0;
    // References into the measured box, so the assignments at the end publish the fitted edges.
    int32_t& top = m.box.top;
    int32_t& bottom = m.box.bottom;
    int32_t top0 = top, bottom0 = bottom;
    int64_t o = static_cast<int64_t>(top) + g, gp = static_cast<int64_t>(bottom) + g;
    bool onlyBottomSnapped = false;
    VerticalSpan(&top0, &bottom0, &o, &gp, &onlyBottomSnapped);
    int32_t t = Round26(o);
    // The height is rounded by itself. For o = 30 and gp = 100 the edges round to 0 and 128, two
    // pixels, but the height of 70 rounds to one; kFitKeepHeight picks the second answer and puts
    // v at 64.
    const int32_t u = Round26(gp - o);
    int32_t v = 0;
    if ((a & kFitKeepHeight) != 0) {
        v = t + u;
    } else {
        v = Round26(gp);
        // The bottom sits on the reference edge here, so the rounded height is taken upward from
        // it.
        if (onlyBottomSnapped)
            t = v - u;
    }
    int32_t n = (v - t) / kPixel;
    if ((a & kFitEvenCentre) != 0) {
        if (n > 0) {
            // An odd count grows by one, so that 32 * n is a whole number of pixels and both edges
            // stay on the grid around a whole-pixel centre.
            n += n & 1;
            const int32_t centre = Round26((o + gp) / 2);
            t = centre - 32 * n;
            v = centre + 32 * n;
        } else if (n == 0 && bottom > top) {
            // A glyph that has some height but rounded to none gets one pixel on each side.
            t -= kPixel;
            v += kPixel;
            n = 2;
        }
    }
    if ((a & kFitHeightFour) != 0) {
        // Nearest multiple of four, halves going up: 5 gives 4 and 6 gives 8; 1 would give 0 and
        // is raised to 4.
        int32_t four = (n + 2) / 4 * 4;
        if (four == 0)
            four = 4;
        const int32_t extra = four - n;
        // An odd pixel is added below but removed above: growing from 1 to 4 puts one above and
        // two below, while shrinking from 5 to 4 takes the top one.
        const int32_t above = FloorDiv(extra, 2);
        t -= above * kPixel;
        v += (extra - above) * kPixel;
        n = four;
    }
    if ((a & kFitMinHeight2) != 0 && n < 2) {
        // The bottom edge stays where it is; the glyph grows upward.
        t = v - 2 * kPixel;
        n = 2;
    }
    // Rounding both edges can lose a pixel of height: o = 40 and gp = 140 give edges 64 and 128,
    // one pixel, while the height of 100 rounds to two. The top moves up to make good; an even,
    // centred height takes a pixel on both sides so it stays even.
    if (n < u / kPixel && (a & kFitHeightFour) == 0) {
        t -= kPixel;
        if ((a & kFitEvenCentre) != 0)
            v += kPixel;
    }
    if ((a & kFitClearCellTop) != 0) {
        // The glyph is to sit above the cell's top edge. With that edge at -640, v at -576 and a
        // pen height of 1, space is -64 and need is 128, so both edges rise by 192 and v ends at
        // -768, two pixels clear.
        const int32_t space = Round26(cell.top) - v;
        const int32_t need = (z.PenHeight() + 1) * kPixel;
        if (space < need) {
            t -= need - space;
            v -= need - space;
        }
    }
    const int64_t span = static_cast<int64_t>(bottom0) - top0;
    // A source without height cannot give a scale; it keeps 1.0 and is simply placed at the
    // target's centre.
    const int64_t k = span > 0 ? ((static_cast<int64_t>(v) - t) << 16) / span : kFixedOne;
    const int64_t mid2 = static_cast<int64_t>(top0) + bottom0; // twice the source middle
    const int64_t centre = (static_cast<int64_t>(t) + v) / 2;
    auto map = [&](int32_t y) -> int32_t {
        // Works on doubled distances from the middle, so an odd source span loses no half unit;
        // hence the shift by 17 and 65536 as its half. For a source of 10..110 and a target of
        // 0..128, k is 83886 and 10, 60 and 110 map to 0, 64 and 128.
        if (y >= top0 && y <= bottom0)
            return Clamp32(centre + (((2 * y - mid2) * k + 65536) >> 17));
        // Points beyond the inner source span all land on one line, a step outside the target.
        if (inner)
            return y < top0 ? t - z.innerStepY : v + z.innerStepY;
        // In the other modes points outside the span keep their source position, such as a
        // descender below the baseline in the zone modes.
        return y;
    };
    for (int32_t c = 0; c < view.Count(); ++c) {
        for (int32_t i = 0; i < view.Points(c); ++i) {
            TOutlinePoint& p = view.At(c, i);
            p.y = map(p.y);
        }
    }
    // FitView runs Vertical first, so a width taken from the height in Horizontal uses these
    // fitted edges.
    top = map(top);
    bottom = map(bottom);
}

// The minimum and maximum widths of the class, then the wide "W".
int32_t TFitter::WidthLimits(int32_t v, int32_t q, int32_t cellPixels)
{
    const int32_t penWidth = z.PenWidth();
    // Only the first of these limits present in the class is applied. A width changed here sets
    // kFitForceScale, because it may need a scale that Horizontal would otherwise reject.
    if ((a & kFitMinWidth2) != 0) {
        if (v < 2 * kPixel) {
            v = 2 * kPixel;
            a |= kFitForceScale;
        }
    } else if ((a & kFitMinWidth3) != 0) {
        if (v < 3 * kPixel) {
            v = 3 * kPixel;
            a |= kFitForceScale;
        }
    } else if ((a & kFitMaxHalfCell) != 0) {
        // cellWidth and penWidth are whole pixels: a cell of 16 and a pen of 1 allow 6 pixels. In
        // a cell too small to leave any room the limit is ignored.
        const int32_t most = (z.cellWidth / 2 - penWidth - 1) * kPixel;
        if (most > 0 && v > most) {
            v = most;
            a |= kFitForceScale;
        }
    } else if ((a & kFitMinPenWidths) != 0) {
        // The least width in units of pen width plus one pixel, chosen by the quantum. A quantum
        // of 192 with a pen of 2 asks for 3 * 3 = 9 pixels; the "less" bit lowers that to 6.
        int32_t k = q == 128 ? 2 : q == 64 ? 1 : 3;
        if ((a & kFitMinPenWidthsLess) != 0)
            --k;
        const int32_t least = k * (penWidth + 1) * kPixel;
        if (v < least) {
            v = least;
            a |= kFitForceScale;
        }
        // Horizontal centres the glyph next; an odd remainder could not be split evenly, so the
        // width takes one more pixel.
        if (k == 1 && (a & kFitCentreInCell) != 0 && ((cellPixels - v / kPixel) & 1) != 0) {
            v += kPixel;
            a |= kFitForceScale;
        }
    }
    if (code == 'W' && v == 4 * kPixel && view.TotalPoints() == 5 && penWidth > 1 && view.Count() > 0) {
        // The first two points of the glyph's one five-point contour.
        int32_t c = 0;
        while (c < view.Count() && view.Points(c) < 2)
            ++c;
        if (c < view.Count() && view.At(c, 0).x == view.At(c, 1).x) {
            v = 6 * kPixel;
            a |= kFitForceScale;
        }
    }
    return v;
}

// Inner-box mode: glyph edges in the margin bands map to the reference box
// or one or two steps inside it.
void TFitter::InnerBands(int32_t* x0, int32_t* v, int32_t* srcLeft, int32_t* srcRight)
{
    const int32_t left = m.box.left, right = m.box.right;
    // The same mirrored band as in VerticalSpan, here on the x axis.
    const int32_t bandEnd = 2 * z.innerBox.left - z.box.left;
    bool moved = false;
    if (left >= z.box.left && left < z.innerBox.left) {
        if (m.innerX && m.innerLeft >= z.innerBox.left && m.innerLeft < bandEnd) {
            *x0 = d.left + z.innerStepX;
            *srcLeft = m.innerLeft;
        } else {
            *x0 = d.left;
        }
        moved = true;
    } else if (left >= z.innerBox.left && left < bandEnd) {
        *x0 = d.left + 2 * z.innerStepX;
        *srcLeft = bandEnd;
        moved = true;
    }
    int32_t rightEdge = Round26(right);
    const int32_t bandStart = 2 * z.innerBox.right - z.box.right;
    if (right <= z.box.right && right > z.innerBox.right) {
        if (m.innerX && m.innerRight <= z.innerBox.right && m.innerRight > bandStart) {
            rightEdge = d.right - z.innerStepX;
            *srcRight = m.innerRight;
        } else {
            rightEdge = d.right;
        }
        moved = true;
    } else if (right <= z.innerBox.right && right > bandStart) {
        rightEdge = d.right - 2 * z.innerStepX;
        *srcRight = bandStart;
        moved = true;
    }
    // Once either edge falls in a band, the width follows from the two edges and replaces the one
    // from the quantum and WidthLimits. Otherwise the caller's width stands.
    if (moved)
        *v = rightEdge - *x0;
}

void TFitter::Horizontal()
{
    // The width is rounded to a multiple of q, with half as the rounding term; without a quantum
    // bit q is one pixel.
    int32_t q = 64, half = 32;
    if ((a & kFitQuantum2) != 0) {
        q = 128;
        half = 64;
    } else if ((a & kFitQuantum3) != 0) {
        q = 192;
        half = 96;
    } else if ((a & kFitQuantum4) != 0) {
        q = 256;
        half = 128;
    }
    TFixed low = kScaleLow, high = kScaleHigh;
    int32_t& left = m.box.left;
    int32_t& right = m.box.right;
    int32_t srcLeft = left, srcRight = right;
    const int32_t w = right - left;
    int32_t n = 0;
    // The glyph is to be about as wide as it is tall, so the height, already fitted if Vertical
    // ran, is what gets divided into quanta.
    if ((a & kFitWidthFromHeight) != 0 && w > 0) {
        const int32_t height = m.box.bottom - m.box.top;
        n = (height + half) / q;
        // Never narrower than the rounded height: with q = 128 a height of 300 gives two quanta, 4
        // pixels, but rounds to 5 pixels, so a third quantum is added.
        if (n * q / kPixel < Round26(height) / kPixel)
            ++n;
        if ((a & kQuantumBits) == 0) {
            low = kHeightScaleLow;
            high = kHeightScaleHigh;
        }
    } else {
        n = (w + half) / q;
    }
    // A narrow glyph with a quantum bit keeps at least one quantum instead of vanishing.
    if (n == 0 && w > 0 && (a & kQuantumBits) != 0 && (a & kFitCentreInCell) == 0)
        n = 1;
    int32_t v = n * q;
    const int32_t cellPixels = Round26(static_cast<int64_t>(cell.right) - cell.left) / kPixel;
    v = WidthLimits(v, q, cellPixels);
    int32_t x0 = 0;
    if ((a & kFitCentreInCell) != 0) {
        // The pixels left over beside the glyph; negative when it is wider than the cell.
        int32_t e = cellPixels - v / kPixel;
        if ((e & 1) != 0) {
            // Without a quantum the width is free to change: in a 10 pixel cell a 5 pixel glyph
            // becomes 6 wide, with 2 on either side. With a quantum the width is kept.
            if ((a & kQuantumBits) == 0) {
                v += kPixel;
                --e;
                a |= kFitForceScale;
            } else if ((a & kFitParityDirection) != 0) {
                e = e > 0 ? e - 1 : e + 1;
            }
        }
        // The division truncates toward zero, so an odd remainder puts its extra pixel on the
        // right: 5 gives 2 on the left and 3 on the right.
        x0 = (Round26(cell.left) / kPixel + e / 2) * kPixel;
    } else {
        x0 = Round26(left);
        // A left edge this close to the origin would round to 0; it moves to the first pixel so
        // that the gap in front of the glyph survives. An edge at exactly 0 stays there.
        if (left >= 1 && left <= 31)
            x0 = kPixel;
    }
    const bool inner = (a & kFitInnerBox) != 0;
    if (inner)
        InnerBands(&x0, &v, &srcLeft, &srcRight);
    // Unlike the vertical snap, both sides must be near the design box. The snap then overrides
    // the position and width found above.
    if ((a & kFitSnapBox) != 0 && std::abs(static_cast<int64_t>(left) - z.box.left) <= z.snapX &&
        std::abs(static_cast<int64_t>(right) - z.box.right) <= z.snapX) {
        x0 = d.left;
        v = d.right - d.left;
        a |= kFitForceScale;
    }
    const int64_t span = static_cast<int64_t>(srcRight) - srcLeft;
    // A zero span or width falls back to 1.0, which also keeps a plain vertical line from dividing
    // by zero.
    const int64_t k = span != 0 && v != 0 ? (static_cast<int64_t>(v) << 16) / span : kFixedOne;
    // Leaves before any point or box edge is touched. A width of 100 becomes 128, scale 1.28, and
    // is fitted; a width of 40 would become 64, scale 1.6, and stays as drawn.
    if ((a & kFitForceScale) == 0 && (k < low || k > high))
        return;
    const int64_t centre = (2 * static_cast<int64_t>(x0) + v) / 2;
    const int64_t mid2 = static_cast<int64_t>(srcLeft) + srcRight;
    for (int32_t c = 0; c < view.Count(); ++c) {
        for (int32_t i = 0; i < view.Points(c); ++i) {
            TOutlinePoint& p = view.At(c, i);
            // Outside inner-box mode every point is scaled, even one beyond the measured edges,
            // which differs from Vertical.
            if (!inner || (p.x >= srcLeft && p.x <= srcRight))
                p.x = Clamp32(centre + (((2 * static_cast<int64_t>(p.x) - mid2) * k + 65536) >> 17));
            else
                p.x = p.x < srcLeft ? x0 - z.innerStepX : x0 + v + z.innerStepX;
        }
    }
    left = x0;
    right = x0 + v;
}

bool Corresponds(TFitView& v, int32_t c, int32_t e)
{
    // Two contours match if they have the same number of points, in the same order, and differ
    // only by a horizontal shift. Heights are compared directly, with 2 units of tolerance for
    // rounding; empty contours never match.
    if (v.Points(c) != v.Points(e) || v.Points(c) == 0)
        return false;
    const TOutlinePoint& c0 = v.At(c, 0);
    const TOutlinePoint& e0 = v.At(e, 0);
    for (int32_t i = 0; i < v.Points(c); ++i) {
        const TOutlinePoint& p = v.At(c, i);
        const TOutlinePoint& q = v.At(e, i);
        const int64_t dx = (static_cast<int64_t>(p.x) - c0.x) - (static_cast<int64_t>(q.x) - e0.x);
        if (std::abs(dx) > 2 || std::abs(static_cast<int64_t>(p.y) - q.y) > 2)
            return false;
    }
    return true;
}

void MoveContour(TFitView& v, int32_t c, int32_t dx)
{
    for (int32_t i = 0; i < v.Points(c); ++i)
        v.At(c, i).x = Clamp32(static_cast<int64_t>(v.At(c, i).x) + dx);
}

void TFitter::MatchingContours()
{
    for (int32_t c = 0; c + 1 < view.Count(); ++c) {
        if (!Corresponds(view, c, c + 1))
            continue;
        // Positive when the second contour lies to the right. The distance between the first
        // points stands for that of the contours, as they have the same shape.
        const int32_t gap = Round26(view.At(c + 1, 0).x) - Round26(view.At(c, 0).x);
        const int32_t s = (z.PenWidth() + 1) * kPixel;
        if (gap > 0) {
            // Whichever contour is on the right moves, by whole pixels, until the two are a pen
            // width and a pixel apart. With a pen of 1, s is 128: a gap of 64 moves the second by
            // 64, a gap of -64 moves the first by 64.
            if (gap < s)
                MoveContour(view, c + 1, s - gap);
        } else if (s + gap > 0) {
            MoveContour(view, c, s + gap);
        }
        // Only the first matching pair of neighbours is treated.
        return;
    }
}

// The box of contours [first, end), maxima inclusive; false when empty.
bool ContoursBox(TFitView& v, int32_t first, int32_t end, TRect* box)
{
    // With no points the caller's box is left as it was, which is why SquareOrnament presets it to
    // zeros.
    bool any = false;
    for (int32_t c = first; c < end; ++c) {
        for (int32_t i = 0; i < v.Points(c); ++i) {
            const TOutlinePoint& p = v.At(c, i);
            if (!any)
                *box = TRect{p.x, p.y, p.x, p.y};
            box->left = std::min(box->left, p.x);
            box->top = std::min(box->top, p.y);
            box->right = std::max(box->right, p.x);
            box->bottom = std::max(box->bottom, p.y);
            any = true;
        }
    }
    return any;
}

// Declared early because SquareOrnament runs a complete fit on each of its parts.
void FitView(TFitView& view, const TSff4Zones& zones, int32_t code, uint32_t renderClass, const TRect& cell, TRect* box,
             bool debug);

// U+20AA, U+05D4, U+05E7: contour ends inside the glyph's band keep a pen
// height and a pixel from its top and bottom.
void TFitter::BandEnds()
{
    const int32_t n = view.Count();
    if (n != 2 || view.Points(0) < 2 || view.Points(1) < 2)
        return;
    const int32_t bandTop = m.box.top, bandBottom = m.box.bottom;
    const int32_t dist = (z.PenHeight() + 1) * kPixel;
    for (int32_t c = 0; c < 2; ++c) {
        const int32_t last = view.Points(c) - 1;
        // Each contour offers two ends, each paired with its neighbouring point; the direction
        // from neighbour to end tells which way the stroke points.
        const int32_t ends[2][2] = {{0, 1}, {last, last - 1}};
        for (const auto& end : ends) {
            TOutlinePoint& p = view.At(c, end[0]);
            TOutlinePoint& q = view.At(c, end[1]);
            // Only an end strictly inside the band and closing a vertical segment qualifies. Ends
            // on the band's edge belong to its top or bottom stroke and stay.
            if (p.y <= bandTop || p.y >= bandBottom || p.x != q.x)
                continue;
            // The end points upward, so the distance to the band's top counts. With a pen height
            // of 1, dist is 128: in a band starting at -640 an end at -600 moves down to -512.
            if (p.y < q.y) {
                if (p.y - bandTop < dist)
                    p.y = bandTop + dist;
                // If the end has passed its neighbour, the neighbour follows, so the segment
                // shrinks to nothing instead of turning over.
                if (p.y > q.y)
                    q.y = p.y;
            } else {
                if (bandBottom - p.y < dist)
                    p.y = bandBottom - dist;
                if (p.y < q.y)
                    q.y = p.y;
            }
        }
    }
}

// U+2122: its two groups of contours take even pixel widths.
void TFitter::TradeMark()
{
    const int32_t n = view.Count();
    // Half-open contour ranges, one row per group; other contour counts leave the glyph alone.
    int32_t groups[2][2] = {};
    if (n == 3) {
        groups[0][0] = 0, groups[0][1] = 2, groups[1][0] = 2, groups[1][1] = 3;
    } else if (n == 8) {
        groups[0][0] = 0, groups[0][1] = 3, groups[1][0] = 3, groups[1][1] = 8;
    } else {
        return;
    }
    for (const auto& group : groups) {
        TRect b;
        if (!ContoursBox(view, group[0], group[1], &b) || b.right <= b.left)
            continue;
        const int64_t w = static_cast<int64_t>(b.right) - b.left;
        // Nearest multiple of two pixels, but at least two: a width of 200 becomes 256 and one of
        // 180 becomes 128.
        const int64_t target = std::max<int64_t>(2 * kPixel, (w + kPixel) / (2 * kPixel) * (2 * kPixel));
        const int32_t newLeft = Round26(b.left);
        for (int32_t c = group[0]; c < group[1]; ++c) {
            for (int32_t i = 0; i < view.Points(c); ++i) {
                TOutlinePoint& p = view.At(c, i);
                // Scales from the group's own left edge, so no distance is negative and adding w /
                // 2 rounds properly. The right edge lands exactly on newLeft + target.
                p.x = Clamp32(newLeft + ((static_cast<int64_t>(p.x) - b.left) * target + w / 2) / w);
            }
        }
    }
}

// U+F8EB: four parts fitted alone, then equal gaps between the columns and
// between the rows.
void TFitter::SquareOrnament()
{
    const int32_t n = view.Count();
    if (n != 4)
        return;
    struct TPart {
        int32_t contour;
        TRect box; // whole pixels in 26.6, maxima rounded up
    } parts[4];
    for (int32_t c = 0; c < 4; ++c) {
        // A view of a single contour over the same points, so the nested fit writes straight into
        // the outline. With one contour it could not get past the count test above, so the nesting
        // ends there.
        TFitView one;
        one.points = view.points;
        one.Allocate(1);
        one.starts[0] = view.starts[c];
        one.ends[0] = view.ends[c];
        one.flags[0] = 0;
        FitView(one, z, code, kFitWholePixels | kFitKeepHeight, cell, nullptr, debug);
        TRect b{0, 0, 0, 0};
        ContoursBox(view, c, c + 1, &b);
        // Edges are rounded outward to whole pixels. The gaps and shifts computed from them are
        // then whole pixels too and leave each fitted part on the grid.
        b.left &= ~63;
        b.top &= ~63;
        b.right = (b.right + 63) & ~63;
        b.bottom = (b.bottom + 63) & ~63;
        parts[c] = TPart{c, b};
    }
    // Ties of the left edge put the lower part first, so p0, p1 are the
    // left column's lower and upper parts and p2, p3 the right's.
    std::stable_sort(parts, parts + 4, [](const TPart& x, const TPart& y) {
        return x.box.left != y.box.left ? x.box.left < y.box.left : x.box.top > y.box.top;
    });
    // The stored box moves with the points, since each later gap is computed from the boxes.
    auto moveX = [&](TPart& p, int32_t dx) {
        MoveContour(view, p.contour, dx);
        p.box.left += dx;
        p.box.right += dx;
    };
    auto moveY = [&](TPart& p, int32_t dy) {
        for (int32_t i = 0; i < view.Points(p.contour); ++i)
            view.At(p.contour, i).y = Clamp32(static_cast<int64_t>(view.At(p.contour, i).y) + dy);
        p.box.top += dy;
        p.box.bottom += dy;
    };
    // The upper two parts set the column gap. If it is no wider than the pen, it grows to a pen
    // width and a pixel: with a pen of 1, a gap of 64 becomes 128.
    int32_t gapX = parts[3].box.left - parts[1].box.right;
    if (gapX <= z.PenWidth() * kPixel) {
        moveX(parts[3], (z.PenWidth() + 1) * kPixel - gapX);
        gapX = (z.PenWidth() + 1) * kPixel;
    }
    // The lower right part takes the same gap from the lower left one.
    moveX(parts[2], parts[0].box.right + gapX - parts[2].box.left);
    // The left column sets the row gap. If it is too small the upper part moves up, so dy is
    // negative; the right column's upper part is then placed by the same gap.
    int32_t gapY = parts[0].box.top - parts[1].box.bottom;
    if (gapY <= z.PenHeight() * kPixel) {
        moveY(parts[1], gapY - (z.PenHeight() + 1) * kPixel);
        gapY = (z.PenHeight() + 1) * kPixel;
    }
    moveY(parts[3], parts[2].box.top - gapY - parts[3].box.bottom);
}

void TFitter::Special()
{
    if (code == 0x20AA || code == 0x05D4 || code == 0x05E7)
        BandEnds();
    else if (code == 0x2122)
        TradeMark();
    else if (code == 0xF8EB)
        SquareOrnament();
}

void TFitter::Hangul()
{
    THangulMetrics metrics = Sff4HangulMetrics(z);
    metrics.debug = debug;
    THangulContours contours;
    // The hinter gets pointers to the view's own arrays, not copies, so the view has to outlive
    // the call.
    contours.points = view.points;
    contours.starts = view.starts;
    contours.ends = view.ends;
    contours.count = view.Count();
    contours.flags = view.flags;
    if (measured != nullptr) {
        contours.boxes = measured->boxes;
        contours.curved = measured->curved;
    }
    // The hinter's tables are large and every Hint writes what it reads of
    // them before reading it: one per thread serves every glyph.
    thread_local THangulHinter hinter;
    // A glyph the hinter refuses is drawn as it is.
    (void)hinter.Hint(contours, metrics, code);
}

// Zones and cells of sizes beyond any screen (a broken or hostile font's
// design box) are not used: every sum of the fitter then stays far inside
// 32 bits.
constexpr int32_t kZoneLimit = 1 << 24;
// The pen box is in whole pixels, unlike the zones, and is multiplied by 64 before use; hence its
// lower limit.
constexpr int32_t kPenLimit = 1 << 12;

bool Usable(const TRect& r, int32_t limit)
{
    auto in = [limit](int32_t v) { return v > -limit && v < limit; };
    return in(r.left) && in(r.top) && in(r.right) && in(r.bottom);
}

bool Usable(const TSff4Zones& z, const TRect& cell)
{
    // Single values are packed in fours into rectangles only to pass through the same four-value
    // test.
    const TRect lines{z.baselineY, z.xHeightY, z.xHeightPixelY, z.snapX};
    const TRect steps{z.innerStepX, z.innerStepY, z.snapY, z.cellWidth};
    return Usable(z.box, kZoneLimit) && Usable(z.roundedBox, kZoneLimit) && Usable(z.innerBox, kZoneLimit) &&
           Usable(lines, kZoneLimit) && Usable(steps, kZoneLimit) && Usable(cell, kZoneLimit) &&
           Usable(z.penBox, kPenLimit);
}

// Measures the view, adjusts the class and the reference box, then runs the rules in a fixed
// order: height, width, matching contours, Hangul, special characters. Each works on the points
// the previous one left behind, so the order matters.
void FitView(TFitView& view, const TSff4Zones& zones, int32_t code, uint32_t renderClass, const TRect& cell, TRect* box,
             bool debug)
{
    TFitter f{view, zones, code, renderClass, cell, {}, zones.roundedBox, 0, debug};
    const bool ignoreDegenerate = (renderClass & kFitIgnoreDegenerate) != 0;
    // A Hangul class without the rules that move points before the hinter
    // gives it the contours' extents from this one pass over the points.
    TContourBoxes contourBoxes;
    const bool share = (renderClass & kFitHangul) != 0 && !ignoreDegenerate &&
                       (renderClass & (kFitVerticalMask | kFitHorizontalMask | kFitMatchingContours)) == 0 &&
                       view.Count() <= kHangulMaxContours;
    // The sharing path always uses the variant without inner extremes, as its condition excludes
    // the vertical and horizontal rules.
    f.m = (renderClass & (kFitVerticalMask | kFitHorizontalMask)) != 0
              ? Measure<true>(view, ignoreDegenerate, zones.innerBox)
              : Measure<false>(view, ignoreDegenerate, zones.innerBox, share ? &contourBoxes : nullptr);
    if (share)
        f.measured = &contourBoxes;
    // Set before the early return, so a caller gets the measured extents even for class 0.
    // FitSff4GlyphParts relies on this.
    if (box != nullptr)
        *box = f.m.box;
    if (!f.m.any || renderClass == 0 || Outside(f.m.box) || !Usable(zones, cell))
        return;
    uint32_t& a = f.a;
    if ((a & kFitTopZone) != 0) {
        // A top within 31 units, just under half a pixel, of the x-height line is treated as
        // x-height. With the line at -320, a top of -340 gives 11 and switches; -352 gives -1 and
        // does not.
        const int64_t off = static_cast<int64_t>(f.m.box.top) - zones.xHeightY + 31;
        if (off >= 0 && off <= 62)
            a = (a & ~kFitTopZone) | kFitXHeightZone;
    }
    if ((a & (kFitPenBoxShift | kFitInnerBox | kFitSnapBox)) != 0) {
        // Each edge moves against the pen's reach on that side: a pen box from -1 to 1 pulls the
        // left and right edges in by one pixel each, leaving room for the stroke.
        f.d.left -= zones.penBox.left * kPixel;
        f.d.right -= zones.penBox.right * kPixel;
        f.d.top -= zones.penBox.top * kPixel;
        f.d.bottom -= zones.penBox.bottom * kPixel;
        // Measured from the unrounded box, so it holds both the pen's shift and the rounding of
        // the box.
        f.g = f.d.top - zones.box.top;
    }
    if ((a & kFitVerticalMask) != 0)
        f.Vertical();
    if ((a & kFitHorizontalMask) != 0)
        f.Horizontal();
    if ((a & kFitMatchingContours) != 0)
        f.MatchingContours();
    if ((a & kFitHangul) != 0)
        f.Hangul();
    if ((a & kFitSpecial) != 0)
        f.Special();
    if (box != nullptr)
        *box = f.m.box;
}

} // namespace

void ComputeSff4Zones(const TSff4ZoneParameters& p, TSff4Zones* z)
{
    *z = TSff4Zones{};
    // Guards the divisions below against an em of zero or less.
    const int64_t e = std::max(p.emUnits, 1);
    const int64_t penHeight = static_cast<int64_t>(p.penBox.bottom - p.penBox.top) << 16;
    // A pen as tall as the size would collapse or flip the glyph: the zone
    // scale keeps at least one pixel.
    const int64_t extent = std::max<int64_t>(static_cast<int64_t>(p.size) - penHeight, kFixedOne);
    // 16.16 pixels per design unit. The pen's height comes off both axes; only x is multiplied by
    // xFactor as well.
    const int64_t sy = extent / e;
    const int64_t sx = ((extent * p.xFactor) >> 16) / e;
    const int64_t penBottom = static_cast<int64_t>(p.penBox.bottom) << 16;
    // Design y grows upward and image y downward. The baseline maps to minus the pen's bottom, so
    // the pen's lower edge meets row 0.
    auto imageY = [&](int64_t gridY) { return sy * (p.baseline - gridY) - penBottom; };
    auto imageX = [&](int64_t gridX) { return sx * gridX; };
    auto clampFixed = [](int64_t v) { return static_cast<TFixed>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // The matrix does to outline points what imageX and imageY do to the zone lines, so glyphs and
    // zones share one space.
    z->transform.Set(clampFixed(sx), 0, 0, clampFixed(-sy), 0, clampFixed(sy * p.baseline - penBottom));
    z->size = p.size;
    z->emUnits = p.emUnits;
    z->penBox = p.penBox;
    z->renderMode = p.renderMode;
    z->scaleX = clampFixed(sx);
    z->scaleY = clampFixed(sy);
    z->baselineY = To26(imageY(p.baseline));
    const int32_t m = Round26(To26(imageY(static_cast<int64_t>(p.baseline) + p.ascent))) / kPixel;
    z->xHeightY = To26(imageY(p.xHeight));
    int32_t xPixel = Round26(z->xHeightY) / kPixel;
    // With at least four rows above the baseline, the x-height row is kept a pen height and a
    // pixel below the ascent. For m = -10, a pen of 1 and a row of -9, it moves to -8.
    if (m <= -4) {
        if (xPixel - m < z->PenHeight() + 1)
            xPixel = m + z->PenHeight() + 1;
        // Applied last, so it wins: the x-height takes up at least half the ascent. For m = -10 a
        // row of -4 becomes -5.
        if (xPixel > m / 2)
            xPixel = m / 2;
    }
    z->xHeightPixelY = xPixel * kPixel;
    z->box =
        TRect{To26(imageX(p.boxLeft)), To26(imageY(p.boxTop)), To26(imageX(p.boxRight)), To26(imageY(p.boxBottom))};
    z->roundedBox.left = Round26(z->box.left);
    z->roundedBox.top = Round26(z->box.top);
    // The width is rounded, not the right edge, so the box's size does not depend on its position.
    // For 40..140 the left edge gives 64 and the width 128, hence 192, where rounding the right
    // edge itself would give 128.
    z->roundedBox.right = Saturate32(static_cast<int64_t>(z->roundedBox.left) +
                                     Round26(static_cast<int64_t>(z->box.right) - z->box.left));
    z->roundedBox.bottom =
        Saturate32(static_cast<int64_t>(z->roundedBox.top) + Round26(static_cast<int64_t>(z->box.bottom) - z->box.top));
    const int32_t insetX = To26(kInnerInsetUnits * sx);
    const int32_t insetY = To26(kInnerInsetUnits * sy);
    z->innerBox = TRect{Saturate32(static_cast<int64_t>(z->box.left) + insetX),
                        Saturate32(static_cast<int64_t>(z->box.top) + insetY),
                        Saturate32(static_cast<int64_t>(z->box.right) - insetX),
                        Saturate32(static_cast<int64_t>(z->box.bottom) - insetY)};
    // At small sizes the inset rounds to nothing; a step of at least one pixel keeps the inner
    // edges apart from the outer ones.
    z->innerStepX = std::max(kPixel, Round26(insetX));
    z->innerStepY = std::max(kPixel, Round26(insetY));
    // Uses the full size, without the pen's deduction or xFactor, and is the same for both axes.
    // At 16 pixels and an em of 1000 it is 36, a little over half a pixel.
    z->snapX = z->snapY = To26(static_cast<int64_t>(p.size) / e * kSnapUnits);
    // In whole pixels, not 26.6, as WidthLimits and FitSff4FaceOutline expect.
    int32_t cell = z->roundedBox.right / kPixel;
    if (z->roundedBox.left == 0)
        cell += z->PenWidth();
    // The width is made even, so halving it in WidthLimits loses nothing: 9 becomes 8 or 10,
    // depending on evenCellDown.
    if ((cell & 1) != 0)
        cell += p.evenCellDown ? -1 : 1;
    z->cellWidth = cell;
}

THangulMetrics Sff4HangulMetrics(const TSff4Zones& z)
{
    THangulMetrics metrics;
    // The gap is at least one pixel on each axis, even for a pen without extent.
    metrics.gap[kHangulAxisX] = std::max(1, z.PenWidth());
    metrics.gap[kHangulAxisY] = std::max(1, z.PenHeight());
    metrics.scale[kHangulAxisX] = z.scaleX;
    metrics.scale[kHangulAxisY] = z.scaleY;
    // A syllable's pixel box is its full-width cell: the em through the
    // zone scale, which has the pen taken off already. The design box
    // describes the Latin letters and would squeeze the syllables.
    metrics.boxLeft = 0;
    // Rounded to whole pixels: an em of 1000 at a scale of 983 gives 15.
    metrics.boxRight = static_cast<int32_t>(
        std::clamp<int64_t>((static_cast<int64_t>(z.emUnits) * z.scaleX + kFixedOne / 2) >> 16, 0, kZoneLimit));
    return metrics;
}

int32_t FitSff4Glyph(TOutline* outline, const TSff4Zones& zones, const TGlyphHint& hint, TRect* box)
{
    TFitView view;
    // A broken outline keeps its points, and the caller gets an empty box with the same return
    // value as for a fitted glyph.
    if (!ViewOf(outline, 0, INT32_MAX, hint.contourFlags, hint.contourFlagCount, &view)) {
        if (box != nullptr)
            *box = TRect{0, 0, 0, 0};
        return 0;
    }
    FitView(view, zones, hint.codePoint, hint.renderClass, hint.cell, box, hint.hangulDebug);
    return 0;
}

void FitSff4GlyphParts(TOutline* outline, const TSff4Zones& zones, int32_t codePoint, uint32_t glyphClass,
                       const TRect& cell, const TSff4Part* parts, int32_t partCount, bool hangulDebug)
{
    if (outline->PointCount() == 0 || (glyphClass == 0 && partCount == 0))
        return;
    TArray& flagList = outline->ContourFlags();
    const int32_t* flags = static_cast<const int32_t*>(flagList.Data());
    const int32_t flagCount = flagList.Count();
    TFitView whole;
    if (!ViewOf(outline, 0, INT32_MAX, flags, flagCount, &whole))
        return;
    TRect partCell;
    // The whole glyph comes first and its box becomes the cell for the parts, so centred parts sit
    // within the glyph's own width. With class 0 this call only measures.
    FitView(whole, zones, codePoint, glyphClass, cell, &partCell, hangulDebug);
    // In the percent and per mille signs the first three parts take a fixed class in place of
    // their own.
    const bool percent = codePoint == 0x25 || codePoint == 0x2030;
    for (int32_t i = 0; i < std::min(partCount, kFitMaxParts); ++i) {
        const uint32_t partClass = percent && i < 3 ? kFitPercentPartClass : parts[i].renderClass;
        // A skipped part leaves partCell as it is, so the next one still refers to the last part
        // fitted.
        if (partClass == 0)
            continue;
        TFitView view;
        if (!ViewOf(outline, parts[i].firstContour, parts[i].endContour, flags, flagCount, &view) || view.Count() == 0)
            continue;
        TRect partBox;
        FitView(view, zones, codePoint, partClass, partCell, &partBox, hangulDebug);
        // Only the vertical extent is handed on: the next part can clear the top of this one
        // through kFitClearCellTop, while left and right stay those of the whole glyph. The order
        // of the parts therefore matters.
        partCell.top = partBox.top;
        partCell.bottom = partBox.bottom;
    }
}

void PrepareSff4Zones(const TSff4FontFace& face, const TRect& penBox, TSff4Zones* zones)
{
    const TSff4Metrics& m = face.fontMetrics;
    TSff4ZoneParameters p;
    // The requested size becomes 16.16; a negative one counts as 0 and one too large for the
    // format saturates.
    p.size = static_cast<TFixed>(std::clamp<int64_t>(static_cast<int64_t>(face.request.size) << 16, 0, INT32_MAX));
    p.penBox = penBox;
    p.emUnits = m.emUnits;
    p.baseline = m.baseline;
    p.ascent = m.ascent;
    p.xHeight = m.xHeight;
    p.boxTop = m.boxTop;
    p.boxBottom = m.boxBottom;
    p.boxLeft = m.boxLeft;
    p.boxRight = m.boxRight;
    p.renderMode = face.request.renderMode;
    // A horizontal scale of zero or less is taken as 1.0.
    p.xFactor = face.request.scale > 0 ? face.request.scale : kFixedOne;
    p.evenCellDown = (face.faceFlags & kSff4FaceFlagEmSizing) != 0;
    ComputeSff4Zones(p, zones);
}

void FitSff4FaceOutline(const TSff4FontFace& face, const TSff4Zones& zones, int32_t codePoint, TOutline* outline)
{
    const uint32_t renderClass = RenderClass(face, codePoint, face.WidthClass(codePoint));
    if (renderClass == 0 || outline->PointCount() == 0)
        return;
    // The face's outlines grow upward; the fitter's grow downward.
    TOutlinePoint* points = outline->Points();
    for (int32_t i = 0; i < outline->PointCount(); ++i)
        points[i].y = -points[i].y;
    // The cell starts at the origin and is cellWidth pixels wide, converted to 26.6; vertically it
    // is the rounded design box.
    const TRect cell{0, zones.roundedBox.top, Saturate32(static_cast<int64_t>(zones.cellWidth) * kPixel),
                     zones.roundedBox.bottom};
    FitSff4GlyphParts(outline, zones, codePoint, renderClass, cell, nullptr, 0);
    // Turns the outline upright again. Fitting moves points but adds and removes none, so the same
    // pointer and count still serve.
    for (int32_t i = 0; i < outline->PointCount(); ++i)
        points[i].y = -points[i].y;
}
