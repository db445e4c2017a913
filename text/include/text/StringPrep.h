// String preparation in the manner of RFC 3454 (the nameprep profile's
// tables): mapping, NFKC normalization, prohibited and unassigned code
// points, and the bidirectional check.
#pragma once

#include <cstdint>

// Flags of StringPrep.
enum : int32_t {
    kStringPrepRefuseUnassigned = 0x01,
};

// Prepares count code points into dst (at most dstMax written); *length
// receives the prepared length. Status 0; 32 for a prohibited code point or
// one above U+EFFFD; 33 for an unassigned one (with kStringPrepRefuseUnassigned);
// 34 when right-to-left text holds a left-to-right character; 35 when it does
// not begin and end with a right-to-left character; 1 when memory runs out;
// 2 for bad arguments.
int32_t StringPrep(int32_t flags, const int32_t* src, int32_t count, int32_t* dst, int32_t dstMax, int32_t* length);
