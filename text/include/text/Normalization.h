// Decomposition, canonical composition and the four normalization forms of
// Unicode 5.2 over arrays of 32-bit code points. The collator decomposes
// through UnicodeDecompose; string preparation normalizes with form NFKC.
#pragma once

#include <cstdint>

// Longest full decomposition of one code point, in code points.
constexpr int32_t kMaxDecompositionLength = 18;

// Results of UnicodeDecompose.
enum : int32_t {
    kDecompositionNone = 0,
    kDecompositionCanonical = 1,
    kDecompositionCompatibility = 2,
};

// Flags of UnicodeDecomposeFull.
enum : int32_t {
    kDecomposeDropMarks = 0x01,   // drop trailing U+0300..U+036F marks
    kDecomposeBaseLetters = 0x02, // letters with a stroke to their base letter
    kDecomposeFoldCase = 0x04,
    kDecomposeCanonical = 0x08,
    kDecomposeFoldWidth = 0x10,
    kDecomposeCompatibility = 0x20,
};

// Normalization forms.
enum : int32_t {
    kNormalizeNFD = 0,
    kNormalizeNFC = 1,
    kNormalizeNFKD = 2,
    kNormalizeNFKC = 3,
};

// One level of decomposition of *cp. *count is the full length (1 with the
// code point itself when there is none); at most max code points are written.
// A compatibility decomposition counts only with allowCompatibility.
int32_t UnicodeDecompose(const int32_t* cp, int32_t* codes, int32_t max, int32_t* count, bool allowCompatibility);

// Full decomposition of *cp, then the foldings the flags ask for. Returns 1
// when the result differs from the input. *count is the result length (at
// most kMaxDecompositionLength); at most max code points are written.
int32_t UnicodeDecomposeFull(const int32_t* cp, int32_t flags, int32_t* codes, int32_t max, int32_t* count);

// Composes codes[0] with what follows: Hangul L V (T) algorithmically, or a
// canonical pair. Returns 1 with the composite and the code points used.
int32_t UnicodeCompose(int32_t* composite, const int32_t* codes, int32_t count, int32_t* consumed);

// Normalizes count code points into dst (at most dstMax written); *length
// receives the full length. Status 0, 1 (out of memory) or 2 (bad form or
// arguments).
int32_t UnicodeNormalize(int32_t form, const int32_t* src, int32_t count, int32_t* dst, int32_t dstMax,
                         int32_t* length);
