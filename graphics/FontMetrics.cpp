/*
 * Widens one set of font metrics so that it also covers another, taking the larger value of each
 * field, except that line gap and extent below are derived from combined totals.
 */
#include "graphics/FontMetrics.h"

#include <algorithm>

void MergeFontMetrics(TFontMetrics* merged, const TFontMetrics& other)
{
    // Wide: a face's words are outside input and their sums must not wrap.
    const int64_t above = std::max(int64_t{merged->ascent} + merged->lineGap, int64_t{other.ascent} + other.lineGap);
    // Both totals must be taken before the fields they use are overwritten below.
    const int64_t below =
        std::max(int64_t{merged->descent} + merged->extentBelow, int64_t{other.descent} + other.extentBelow);
    merged->height = std::max(merged->height, other.height);
    merged->ascent = std::max(merged->ascent, other.ascent);
    merged->maxAscent = std::max(merged->maxAscent, other.maxAscent);
    merged->descent = std::max(merged->descent, other.descent);
    merged->maxDescent = std::max(merged->maxDescent, other.maxDescent);
    merged->underlinePosition = std::max(merged->underlinePosition, other.underlinePosition);
    merged->underlineThickness = std::max(merged->underlineThickness, other.underlineThickness);
    merged->spaceAdvance = std::max(merged->spaceAdvance, other.spaceAdvance);
    merged->maxAdvance = std::max(merged->maxAdvance, other.maxAdvance);
    merged->averageAdvance = std::max(merged->averageAdvance, other.averageAdvance);
    // The gap is what remains of the larger total: ascent 10 with gap 2 and ascent 8 with gap 6
    // give 14 - 10 = 4.
    merged->lineGap = static_cast<int32_t>(std::clamp<int64_t>(above - merged->ascent, INT32_MIN, INT32_MAX));
    merged->extentBelow = static_cast<int32_t>(std::clamp<int64_t>(below - merged->descent, INT32_MIN, INT32_MAX));
}
