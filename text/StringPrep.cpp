// String preparation over the generated RFC 3454 tables.
#include "text/StringPrep.h"

#include "data/StringPrepTables.h"
#include "text/Normalization.h"
#include "text/Unicode.h"

#include "base/Memory.h"
#include "base/Status.h"

namespace {

// Prepares a string in the RFC 3454 manner: each code point is dropped or case-folded, the result
// is normalized to NFKC, and the normalized text is then checked for prohibited and unassigned
// code points and for mixed direction. StringPrep drives the steps, and their order matters, since
// folding and normalization can produce code points the source did not hold. The table look-ups
// are binary searches and need sorted tables. The caller's buffer is written only once all checks
// have passed.
constexpr int32_t kLastAllowed = 0xEFFFD;
// Longest case-folding mapping of table B.2, in code points.
constexpr int32_t kMaxMappingLength = 4;

// Both ends of a range are inclusive, and the ranges must be ascending and must not overlap.
bool InRanges(const ucd::PrepRange* ranges, int32_t count, int32_t c)
{
    int32_t lo = 0;
    int32_t hi = count - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) >> 1;
        if (c < ranges[mid].first) {
            hi = mid - 1;
        } else if (c > ranges[mid].last) {
            lo = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

bool MapsToNothing(int32_t c)
{
    int32_t lo = 0;
    int32_t hi = ucd::kPrepMapToNothingCount - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) >> 1;
        if (ucd::kPrepMapToNothing[mid] == c)
            return true;
        if (ucd::kPrepMapToNothing[mid] < c)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return false;
}

// Appends the case-folding mapping of c (or c itself); returns the count.
int32_t MapCase(int32_t c, int32_t* out)
{
    int32_t lo = 0;
    int32_t hi = ucd::kPrepCaseFoldingCount - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) >> 1;
        const ucd::PrepMapping& m = ucd::kPrepCaseFolding[mid];
        if (static_cast<int32_t>(m.codePoint) == c) {
            // The low half of info is the mapping's length and the high half its offset in the
            // folding text, both in code points.
            int32_t n = static_cast<int32_t>(m.info & 0xFFFF);
            const uint32_t* text = ucd::kPrepCaseFoldingText + (m.info >> 16);
            // The cap matches the kMaxMappingLength slots per source code point that StringPrep
            // reserves; a longer mapping would otherwise run past that buffer.
            for (int32_t k = 0; k < n && k < kMaxMappingLength; k++)
                out[k] = static_cast<int32_t>(text[k]);
            return n < kMaxMappingLength ? n : kMaxMappingLength;
        }
        if (static_cast<int32_t>(m.codePoint) < c)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    out[0] = c;
    return 1;
}

bool IsRightToLeft(int32_t c)
{
    return (UnicodeCharBidiClassMask(c) & ((1 << kBidiR) | (1 << kBidiAL))) != 0;
}

int32_t CheckPrepared(int32_t flags, const int32_t* text, int32_t n)
{
    bool rtl = false;
    bool ltr = false;
    for (int32_t i = 0; i < n; i++) {
        int32_t c = text[i];
        // The first offending code point decides the status, ahead of the direction rules.
        // Negative values and those above kLastAllowed are refused without a table search.
        if (c < 0 || c > kLastAllowed || InRanges(ucd::kPrepProhibited, ucd::kPrepProhibitedCount, c)) {
            return kStatusCodePointOutOfRange;
        }
        if ((flags & kStringPrepRefuseUnassigned) && InRanges(ucd::kPrepUnassigned, ucd::kPrepUnassignedCount, c)) {
            return kStatusUnassignedCodePoint;
        }
        if (IsRightToLeft(c))
            rtl = true;
        if (UnicodeCharBidiClassMask(c) == (1 << kBidiL))
            ltr = true;
    }
    // Text with a right-to-left character must start and end with one and hold no left-to-right
    // one. U+05D0 followed by 'a' fails on its end; U+05D0 'a' U+05D0 passes that test and fails
    // as mixed. A set rtl also implies n > 0, so text[0] exists.
    if (rtl) {
        if (!IsRightToLeft(text[0]) || !IsRightToLeft(text[n - 1]))
            return kStatusBidiBadEnds;
        if (ltr)
            return kStatusBidiMixed;
    }
    return kStatusSuccess;
}

// A buffer of code points from MemAllocBuffer, freed on scope exit.
struct CodeBuffer {
    // The limit keeps the byte count n * 4 within int32_t. Null results from a size of zero as
    // well as from a refused one, so callers must tell these apart.
    explicit CodeBuffer(int64_t n)
        : codes(n > 0 && n < INT32_MAX / 4 ? static_cast<int32_t*>(MemAllocBuffer(static_cast<int32_t>(n * 4)))
                                           : nullptr)
    {
    }
    ~CodeBuffer() { MemFreeBuffer(codes); }
    // A copy would free the same buffer twice.
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;
    int32_t* codes;
};

} // namespace

int32_t StringPrep(int32_t flags, const int32_t* src, int32_t count, int32_t* dst, int32_t dstMax, int32_t* length)
{
    if (count < 0 || (count > 0 && !src) || (dstMax > 0 && !dst))
        return kStatusInvalidArgument;
    *length = 0;
    if (count == 0)
        return kStatusSuccess;
    // The product is taken in 64 bits, so a huge count reaches the size check of CodeBuffer
    // instead of overflowing.
    CodeBuffer mapped(static_cast<int64_t>(count) * kMaxMappingLength);
    if (!mapped.codes)
        return kStatusOutOfMemory;
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        if (MapsToNothing(src[i]))
            continue;
        n += MapCase(src[i], mapped.codes + n);
    }
    int32_t normalizedLength = 0;
    // The first call has no output buffer and only measures; the second one, below, writes into a
    // buffer of exactly that size.
    int32_t status = UnicodeNormalize(kNormalizeNFKC, mapped.codes, n, nullptr, 0, &normalizedLength);
    if (status != kStatusSuccess)
        return status;
    CodeBuffer normalized(normalizedLength);
    // Nothing may be left, for instance when every code point maps to nothing. The null buffer is
    // then no error, and the copy loop below doesn't touch it.
    if (normalizedLength > 0) {
        if (!normalized.codes)
            return kStatusOutOfMemory;
        status =
            UnicodeNormalize(kNormalizeNFKC, mapped.codes, n, normalized.codes, normalizedLength, &normalizedLength);
        if (status != kStatusSuccess)
            return status;
        status = CheckPrepared(flags, normalized.codes, normalizedLength);
        if (status != kStatusSuccess)
            return status;
    }
    // A short buffer is not an error: with dstMax 2 and a result of 5, two code points are copied
    // and *length is 5, so the caller has to compare the two.
    for (int32_t i = 0; i < normalizedLength && i < dstMax; i++)
        dst[i] = normalized.codes[i];
    *length = normalizedLength;
    return kStatusSuccess;
}
