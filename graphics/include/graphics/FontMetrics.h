// The twelve-word metrics record of a font or face at one request (pixels),
// and the one rule by which the metrics of several faces combine (a face
// with linked faces, the fonts a language needs).
#pragma once

#include <cstdint>

struct TFontMetrics {
    int32_t height = 0;             // 0 pixel size
    int32_t ascent = 0;             // 1
    int32_t maxAscent = 0;          // 2
    int32_t descent = 0;            // 3, positive below the baseline
    int32_t maxDescent = 0;         // 4
    int32_t underlinePosition = 0;  // 5
    int32_t underlineThickness = 0; // 6
    int32_t lineGap = 0;            // 7, the extent above the ascent
    int32_t extentBelow = 0;        // 8, the extent below the descent
    int32_t spaceAdvance = 0;       // 9
    int32_t maxAdvance = 0;         // 10
    int32_t averageAdvance = 0;     // 11
};

// Merges `other` into `merged`: every word takes the larger value, except
// the line gap and the extent below, which become what reaches highest
// above (max ascent + line gap) and lowest below (max descent + extent
// below) over the two records, less the merged ascent and descent.
void MergeFontMetrics(TFontMetrics* merged, const TFontMetrics& other);
