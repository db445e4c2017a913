// The character map of an sfnt face read through its font stream: the table
// directory (of a single font or of one face of a collection) locates
// 'cmap', and the Unicode subtable FreeType selected (format 4 or 12) is
// searched in place. Every offset and count is checked against the data;
// what lies outside maps to glyph 0.
//
// Format 4 segments are searched as FreeType searches them, so that faces
// read through their stream map exactly as faces FreeType reads: a table
// whose segments overlap with ascending starts and ends answers from the
// first segment that holds the character; a table whose starts or ends
// fall back is searched in order up to the first segment starting past it.
#pragma once

#include "graphics/FontStream.h"

#include "base/Memory.h"

#include <cstdint>

class TSfntCmap : public TLibraryObject {
public:
    // Finds the subtable of this platform and encoding and format 4 or 12 in
    // the cmap of face `faceIndex`; false when there is none.
    bool Load(TFontStream& stream, int32_t faceIndex, int32_t platform, int32_t encoding);
    // The glyph of the code point, 0 when missing.
    uint32_t Lookup(TFontStream& stream, uint32_t codePoint) const;
    // The first code point after `after` (format 4: up to U+FFFF) with a
    // glyph below glyphCount, and its glyph; 0 when there is none.
    uint32_t Next(TFontStream& stream, uint32_t after, uint32_t glyphCount, uint32_t* glyph) const;
    int32_t Format() const { return format; }
    // Segment order of a format 4 table.
    bool Unsorted() const { return unsorted; }
    bool Overlapping() const { return overlapping; }

private:
    struct TSegment {
        uint32_t start = 0;
        uint32_t end = 0;
        uint32_t delta = 0;
        uint32_t range = 0;
        int64_t rangeAt = 0; // where the range offset lies
    };
    bool ReadSegment(TFontStream& stream, int32_t index, TSegment* segment) const;
    uint32_t SegmentGlyph(TFontStream& stream, const TSegment& segment, uint32_t codePoint) const;
    void ClassifySegments(TFontStream& stream);
    void ClassifyGroups(TFontStream& stream);
    uint32_t LookupFormat4(TFontStream& stream, uint32_t codePoint) const;
    uint32_t FirstHolding(TFontStream& stream, int32_t index, const TSegment& found, uint32_t codePoint) const;
    uint32_t LookupFormat4Linear(TFontStream& stream, uint32_t codePoint) const;
    uint32_t LookupFormat12(TFontStream& stream, uint32_t codePoint) const;

    int32_t format = 0;
    int32_t subtable = 0; // position of the subtable
    int32_t count = 0;    // segments or groups
    int64_t tableEnd = 0; // glyph arrays lie before it
    // The segment the last sorted format 4 lookup found: text tends to stay
    // within one, and its fields need no reading again.
    mutable TSegment lastSegment;
    mutable bool haveLastSegment = false;
    // Likewise the last format 12 group, {start, end, first glyph}, when
    // the groups ascend without overlapping.
    bool groupsAscend = false;
    mutable uint32_t lastGroup[3] = {};
    mutable bool haveLastGroup = false;
    bool unsorted = false;
    bool overlapping = false;
    // Characters found lately, by the code point's low bits: kerning asks
    // for the glyphs of every pair again. Only glyphs found (not 0, which
    // a failed read also gives) are kept; the table never changes.
    static constexpr int32_t kRecentCodes = 64;
    struct TRecentCode {
        uint32_t code = 0;
        uint32_t glyph = 0; // 0: a free slot
    };
    mutable TRecentCode recent[kRecentCodes];
};
