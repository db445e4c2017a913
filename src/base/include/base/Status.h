// Status codes of the text and graphics libraries. Every operation returns one
// of these as an int32 (0 = success) or writes it through a status
// out-parameter that the caller has set to 0. Codes from 0x52450000 up belong
// to the 2D graphics and font library.
#pragma once

#include <cstdint>

enum : int32_t {
    kStatusSuccess = 0,
    kStatusOutOfMemory = 1,
    kStatusInvalidArgument = 2, // also "failure" in general
    kStatusNotFound = 3,        // no data, or no collation data for a locale
    kStatusUnsupported = 4,
    kStatusTruncated = 5, // text cut to fit a fixed-capacity string
    kStatusNoTarget = 6,  // no target or null block
    kStatusShortRead = 7,
    kStatusEnd = 8, // end of text or of an iteration
    kStatusBadElementSize = 12,
    kStatusOutOfRange = 13,     // index or range outside an array
    kStatusSeekOutOfRange = 20, // seek position outside a character stream
    kStatusMalformedUtf8 = 27,
    kStatusParallelLines = 28,
    kStatusReadOnly = 29,
    kStatusBadCollationData = 31, // nested contraction in collation data
    kStatusCodePointOutOfRange = 32,
    kStatusUnassignedCodePoint = 33,
    kStatusBidiMixed = 34,
    kStatusBidiBadEnds = 35,
    kStatusCachesLocked = 37,
    kStatusFontMatrixOutOfRange = 38,
};
