// The generated joining bit tables (graphics/data/JoiningTables.cpp, made by
// tools/joininggen). A range without tables has no bits.
#pragma once

#include <cstdint>

struct TJoiningRange {
    int32_t first;
    int32_t last;
    const uint8_t* joins;     // bit 2 of the joining properties, or null
    const uint8_t* bothSides; // bit 4, or null
};

constexpr int32_t kJoiningRangeCount = 5;
extern const TJoiningRange kJoiningRanges[kJoiningRangeCount];
