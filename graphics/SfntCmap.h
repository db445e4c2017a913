// The character map of an sfnt face read through its font stream: the table
// directory (of a single font or of one face of a collection) locates
// 'cmap', and the Unicode subtable FreeType selected (format 4 or 12) is
// searched in place. Every offset and count is checked against the data;
// what lies outside maps to glyph 0.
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
    int32_t Format() const { return format; }

private:
    uint32_t LookupFormat4(TFontStream& stream, uint32_t codePoint) const;
    uint32_t LookupFormat12(TFontStream& stream, uint32_t codePoint) const;

    int32_t format = 0;
    int32_t subtable = 0; // position of the subtable
    int32_t count = 0;    // segments or groups
};
