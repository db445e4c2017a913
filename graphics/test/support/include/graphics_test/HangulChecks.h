// What must hold after the Hangul hinter succeeded, shared by the hinter's
// own tests and the sweeps over converted fonts: along every split the
// children follow each other from the parent's start in whole pixels, and
// each component's extreme points lie 1/64 pixel outside its pixel span.
#pragma once

#include "graphics/HangulHinter.h"
#include "graphics/Outline.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace hangultest {

// The children of a group in order.
inline std::vector<int32_t> Children(const THangulHinter& h, int32_t index)
{
    std::vector<int32_t> children;
    for (int32_t k = h.Group(index).child; k >= 0; k = h.Group(k).next)
        children.push_back(k);
    return children;
}

// Answers the first broken rule of the hinter's last tree over the outline
// it moved, empty when all hold.
inline std::string CheckTree(const THangulHinter& h, const TOutline& o)
{
    for (int32_t i = 0; i < h.GroupCount(); ++i) {
        const THangulGroup& g = h.Group(i);
        if (g.child >= 0) {
            const int32_t axis = g.splitAxis;
            int32_t cursor = g.start[axis];
            for (int32_t k : Children(h, i)) {
                const THangulGroup& c = h.Group(k);
                if (c.start[axis] != cursor || c.Size(axis) < 0)
                    return "group " + std::to_string(k) + " does not follow its sibling";
                cursor += c.Size(axis);
            }
            continue;
        }
        if (g.contours == 0)
            continue;
        for (int32_t axis = 0; axis < 2; ++axis) {
            if (g.farBoundMoved[axis])
                continue;
            int32_t lo = INT32_MAX, hi = INT32_MIN;
            for (int32_t c = 0; c < o.ContourCount(); ++c) {
                if ((g.contours & (1 << c)) == 0)
                    continue;
                const TOutlinePoint* first = nullptr;
                const TOutlinePoint* end = nullptr;
                o.ContourPoints(c, &first, &end);
                for (const TOutlinePoint* p = first; p != end; ++p) {
                    lo = std::min(lo, axis == kHangulAxisX ? p->x : p->y);
                    hi = std::max(hi, axis == kHangulAxisX ? p->x : p->y);
                }
            }
            const int32_t start = g.start[axis] * 64;
            const int32_t end = start + g.Size(axis) * 64;
            const bool flat = g.Hi(axis) <= g.Lo(axis);
            if (lo != start - 1 || hi != (flat ? start - 1 : end + 1))
                return "group " + std::to_string(i) + " axis " + std::to_string(axis) + " spans " + std::to_string(lo) +
                       ".." + std::to_string(hi) + " for " + std::to_string(start) + ".." + std::to_string(end);
        }
    }
    return "";
}

} // namespace hangultest
