// The cluster placement: where a mark goes against the cluster it belongs
// to.
#include "graphics/ShaperChain.h"

namespace {

// Finds the origin at which a mark is drawn, either as a plain offset from the pen or by aligning
// the mark's box to the box of its cluster. The anchor bits of the record choose between the two.
// Both ways end by joining the placed box into the caller's cluster box, so the order of calls
// matters: a second mark above the same letter is stacked on the first.
constexpr double kAbsoluteUnitsPerPixel = 64;
constexpr double kRelativeUnitsPerSize = 2048;

enum class TEdge { kStart, kCentre, kEnd };

} // namespace

TDoublePoint PlaceClusterMark(const TClusterPlacementContext& context, const TGlyphPlacement& record,
                              const TDoublePoint& pen, const TDoubleRect& markBox, TDoubleRect* clusterBox)
{
    TDoublePoint origin;
    if (record.anchor & kAnchorAbsolute) {
        // Absolute offsets count 64ths of a pixel, so an xOffset of 96 moves the origin 1.5 pixels
        // from the pen.
        origin.x = pen.x + record.xOffset / kAbsoluteUnitsPerPixel;
        origin.y = pen.y + record.yOffset / kAbsoluteUnitsPerPixel;
    } else {
        // An empty cluster box has no edges to align with, so the box of the run stands in for it.
        const TDoubleRect base = clusterBox->IsEmpty() ? context.runBox : *clusterBox;
        // The gap is about a tenth of the size: at 25 pixels it is 30 / 10 = 3.
        const double gap = (context.pixelSize + 5) / 10;
        // Relative offsets scale with the font: at 32 pixels an offset of 64 is 64 * 32 / 2048 = 1
        // pixel.
        const double unit = context.pixelSize / kRelativeUnitsPerSize;
        const double width = markBox.right - markBox.left;
        const double height = markBox.bottom - markBox.top;
        // The starting values mean centred above with a gap. A kind without a case below keeps
        // them, and the two above-gap side kinds change only the horizontal edge.
        TEdge horizontal = TEdge::kCentre;
        double top = base.top - gap - height;
        double yOffset = record.yOffset * unit;
        const uint32_t kind = record.anchor & kAnchorKindMask;
        switch (kind) {
        case kAnchorAboveGapLeft:
            horizontal = TEdge::kStart;
            break;
        case kAnchorAboveGapRight:
            horizontal = TEdge::kEnd;
            break;
        case kAnchorAboveLeft:
        case kAnchorAboveCentre:
        case kAnchorAboveRight:
            horizontal = kind == kAnchorAboveLeft    ? TEdge::kStart
                         : kind == kAnchorAboveRight ? TEdge::kEnd
                                                     : TEdge::kCentre;
            top = base.top - height;
            break;
        case kAnchorBelowGapLeft:
        case kAnchorBelowGapCentre:
        case kAnchorBelowGapRight:
            horizontal = kind == kAnchorBelowGapLeft    ? TEdge::kStart
                         : kind == kAnchorBelowGapRight ? TEdge::kEnd
                                                        : TEdge::kCentre;
            top = base.bottom + gap;
            break;
        case kAnchorBelowLeft:
        case kAnchorBelowCentre:
        case kAnchorBelowRight:
            horizontal = kind == kAnchorBelowLeft    ? TEdge::kStart
                         : kind == kAnchorBelowRight ? TEdge::kEnd
                                                     : TEdge::kCentre;
            top = base.bottom;
            break;
        case kAnchorCentred:
            // With a base from 10 to 30 and a height of 4 this gives 18, so the mark covers 18 to
            // 22.
            top = (base.top + base.bottom - height) / 2;
            break;
        case kAnchorReferenceSpare:
            // Adding markBox.top here cancels its subtraction below, so the origin, not the top of
            // the box, is set against the reference line.
            top = context.referenceLine + record.spare2 * unit + markBox.top;
            break;
        case kAnchorReferenceY:
            // The y offset is the mark's height over the reference line here,
            // not a second move on top of it.
            top = context.referenceLine + yOffset - height;
            yOffset = 0;
            break;
        default:
            break;
        }
        double left = (base.left + base.right - width) / 2;
        if (horizontal == TEdge::kStart)
            left = base.left;
        else if (horizontal == TEdge::kEnd)
            left = base.right - width;
        // `left` and `top` say where the edges of the box go, while markBox is relative to the
        // origin. For a markBox.left of -2 and an edge at 16 the origin is therefore 18.
        origin.x = left - markBox.left + record.xOffset * unit;
        origin.y = top - markBox.top + yOffset;
    }
    TDoubleRect placed = markBox;
    placed.left += origin.x;
    placed.right += origin.x;
    placed.top += origin.y;
    placed.bottom += origin.y;
    // Absolute marks are joined too, so a later anchored mark keeps clear of them.
    UnionRects(clusterBox, placed);
    return origin;
}
