// The table directory of an sfnt file, read through the face's font stream:
// a single font's directory or, for a collection, the directory of one of
// its faces. The own table readers ('cmap', 'kern', 'name') find their
// tables here and read their fields with the checked reads below.
#pragma once

#include "graphics/FontStream.h"

#include <cstdint>

// Where a table lies in the file.
struct TSfntTable {
    int64_t offset = 0;
    int64_t length = 0;
};

// The table with this tag in face `faceIndex`; false when the directory,
// the record or the table itself does not lie within the data.
bool SfntFindTable(TFontStream& stream, int32_t faceIndex, uint32_t tag, TSfntTable* table);

// Big-endian fields at a position. A position outside the data, or an
// earlier failure, leaves the status set and answers 0.
uint32_t SfntU16At(TFontStream& stream, int64_t at, int32_t* status);
uint32_t SfntU32At(TFontStream& stream, int64_t at, int32_t* status);

// A string of the 'name' table: the record's keys and where its bytes lie.
struct TSfntName {
    uint32_t platform = 0;
    uint32_t encoding = 0;
    uint32_t language = 0;
    int64_t offset = 0; // in the file
    uint32_t length = 0;
};

// The first record of face `faceIndex`'s 'name' table with this name id
// that `accept` takes, walking the records in table order. Records that
// lie past the table, whose string does not lie within the table, or whose
// string is empty are passed over. False when there is none.
bool SfntFindName(TFontStream& stream, int32_t faceIndex, uint32_t nameId, bool (*accept)(const TSfntName&),
                  TSfntName* name);
