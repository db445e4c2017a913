// The 'kern' table of an sfnt face read through its font stream. Of its
// subtables those FreeType uses are kept: format 0, horizontal, not of
// minimum values, at most 32. A subtable whose pairs ascend is searched
// by halving, any other in order. Counts and lengths that reach past the
// table are cut to what lies within it. The left glyphs of all pairs are
// gathered once, at loading, into a bit set (at most 8 KiB): glyphs are
// made far more often than pairs are looked up, and a paged font keeps
// a single page of the file.
#pragma once

#include "graphics/FontStream.h"

#include "base/Array.h"
#include "base/Memory.h"

#include <cstdint>

class TSfntKern : public TLibraryObject {
public:
    static constexpr int32_t kMaxSubtables = 32;

    // Reads the subtable headers of face `faceIndex` and their left
    // glyphs: kStatusNotFound without a 'kern' table, 1 out of memory.
    int32_t Load(TFontStream& stream, int32_t faceIndex);
    // True when some subtable is used.
    bool HasPairs() const { return used > 0; }
    // The pair's adjustment in font units: the sum over the subtables, an
    // overriding subtable replacing what came before.
    int32_t Value(TFontStream& stream, uint32_t left, uint32_t right) const;
    // True when the glyph is the left glyph of some pair.
    bool IsLeftGlyph(uint32_t glyph) const;

private:
    struct TSubtable {
        int64_t pairs = 0; // position of the first pair
        uint32_t count = 0;
        bool ordered = false;
        bool overriding = false;
    };
    // The index of the first pair whose key is at least `key` (ordered
    // subtables), with that pair's key.
    int32_t MarkLeftGlyph(uint32_t glyph);
    uint32_t LowerBound(TFontStream& stream, const TSubtable& subtable, uint32_t key, uint32_t* found) const;

    TSubtable subtables[kMaxSubtables];
    int32_t used = 0;
    TArray leftGlyphs{1}; // bit g % 8 of byte g / 8
};
