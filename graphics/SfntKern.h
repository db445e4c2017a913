// The 'kern' table of an sfnt face read through its font stream. Of its
// subtables those FreeType uses are kept: format 0, horizontal, not of
// minimum values, at most 32. A subtable whose pairs ascend is searched
// by halving, any other in order. Counts and lengths that reach past the
// table are cut to what lies within it. The left glyphs of all pairs are
// gathered once, at loading, into a bit set (at most 8 KiB): glyphs are
// made far more often than pairs are looked up, and a paged font keeps
// a single page of the file. The adjustments of the pairs last looked up
// are kept in a small table beside them, so that the pairs of a line drawn
// again cost no reads: a pair search jumps across the table, and through a
// single page each jump is a read of the file.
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
    // *status receives a failed read.
    uint32_t LowerBound(TFontStream& stream, const TSubtable& subtable, uint32_t key, uint32_t* found,
                        int32_t* status) const;
    // The sum over the subtables; *complete false when a read failed.
    int32_t Search(TFontStream& stream, uint32_t key, bool* complete) const;

    // Pairs already looked up, by a hash of the pair; a key no pair has
    // (both glyphs 0xFFFF, above any glyph count) marks a free slot. Only
    // answers read without failure are kept: they depend on the table
    // alone, never on the size the face is prepared for.
    static constexpr uint32_t kNoPair = 0xFFFFFFFFu;
    static constexpr int32_t kRecentPairs = 256;
    struct TRecentPair {
        uint32_t key = kNoPair;
        int32_t value = 0;
    };
    mutable TRecentPair recent[kRecentPairs];

    TSubtable subtables[kMaxSubtables];
    int32_t used = 0;
    TArray leftGlyphs{1}; // bit g % 8 of byte g / 8
};
