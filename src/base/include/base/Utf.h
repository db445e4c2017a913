// UTF-8, UTF-16 and UTF-32 decoding, conversion and code-point-wise
// comparison of the text and graphics libraries. UTF-16 text is char16_t; a
// negative UTF-16 length means "up to the terminating 0" (see Utf16Length).
#pragma once

#include <cstdint>

// Kinds of text for CompareCodePoints.
enum : int32_t {
    kTextKindUtf8 = 1,
    kTextKindUtf16 = 2,
    kTextKindUtf32 = 4, // any value other than 1 and 2 means 32-bit code points
};

constexpr int32_t kReplacementCodePoint = 0xFFFF; // what malformed UTF-8 decodes to
constexpr int32_t kMaxCodePoint = 0x10FFFF;

inline bool IsHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
inline int32_t CombineSurrogates(uint32_t high, uint32_t low)
{
    return static_cast<int32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

// Decodes one code point at *cursor and advances it.
// - At the end: *out = -1, status 8.
// - Malformed (lead byte 0x80..0xBF or 0xF8..0xFF, a missing or wrong
//   continuation byte, an overlong form, a value above U+10FFFF): *out =
//   0xFFFF, status 27, and every continuation byte that follows is skipped.
// - Bytes running out inside a sequence: *out = -1, status 8, and the cursor
//   stays on the incomplete sequence.
// Encoded surrogates U+D800..U+DFFF are accepted as they are.
int32_t Utf8DecodeNext(const char** cursor, const char* end, int32_t* out);

// Decodes one code point at *cursor: a high surrogate followed (before end) by
// a low one gives the pair's code point; any other unit, unpaired surrogates
// included, is returned as it is. At the end: *out = -1, status 8.
int32_t Utf16DecodeNext(const char16_t** cursor, const char16_t* end, int32_t* out);

// Converts UTF-16 to UTF-8 (unpaired surrogates take 3 bytes). With a null dst
// nothing is written and the result is the byte count the whole text needs;
// otherwise conversion stops before the first code point whose bytes do not
// fit in full. *consumed (optional) gets the source units converted. A
// negative dstBytes counts as 0; a result never passes INT32_MAX.
int32_t Utf16ToUtf8(const char16_t* src, int32_t units, char* dst, int32_t dstBytes, int32_t* consumed);

// Converts UTF-8 to UTF-16 (malformed sequences give U+FFFF, an incomplete
// final sequence ends the conversion). Stops before a code point that does not
// fit; *consumed (optional) gets the bytes up to the end of the last code
// point converted. A null dst measures. A negative byte count counts as 0.
int32_t Utf8ToUtf16(const char* src, int32_t bytes, char16_t* dst, int32_t dstUnits, int32_t* consumed);

// When *length < 0, counts the units before the terminating 0 (0 for a null
// text) and stores the count; otherwise leaves it.
void Utf16Length(const char16_t* text, int32_t* length);

// Compares two texts code point by code point; a side that has run out reads
// -1. Returns the first nonzero difference a - b (0 when both end together).
// With ignoreCase a difference is recomputed on the lower-case forms and the
// comparison goes on while those are equal.
int32_t CompareCodePoints(const void* a, const void* aEnd, int32_t aKind, const void* b, const void* bEnd,
                          int32_t bKind, bool ignoreCase);

// The lower-case mapping CompareCodePoints uses for ignoreCase. The default
// maps only A-Z; the Unicode character database installs the full mapping.
// Returns the previous mapping; null restores the default. The mapping is
// called with -1 for an exhausted side and must return it unchanged.
using TLowerCaseMapping = int32_t (*)(int32_t codePoint);
TLowerCaseMapping SetCompareLowerCaseMapping(TLowerCaseMapping mapping);

// Encodes one code point (0..0x10FFFF) as UTF-16 into units[0..1]; returns 1
// or 2.
int32_t EncodeUtf16(int32_t codePoint, char16_t* units);
