/*
 * Decodes, encodes, converts and compares UTF-8, UTF-16 and UTF-32 text. The two decoders take one
 * code point at a time and advance the caller's cursor; both converters and the comparison are
 * loops around them. A converter given a null destination only counts what it would write, and
 * with a real one it stops before a code point that does not fit whole. The one piece of mutable
 * shared state is the atomic lower-case mapping.
 */
#include "base/Utf.h"

#include "base/Status.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

int32_t Utf8Bytes(int32_t codePoint)
{
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    return 4;
}

int32_t AsciiToLower(int32_t codePoint)
{
    return codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint;
}

// Never null, because SetCompareLowerCaseMapping swaps null for AsciiToLower; the comparison calls
// it unchecked.
std::atomic<TLowerCaseMapping> lowerCaseMapping{AsciiToLower};

// Reads one side of a comparison code point by code point; -1 once it has run
// out.
class CodePointReader {
public:
    CodePointReader(const void* first, const void* last, int32_t textKind)
        : cursor(static_cast<const char*>(first)), end(static_cast<const char*>(last)), kind(textKind)
    {
    }

    int32_t Next()
    {
        int32_t codePoint = -1;
        int32_t status = kStatusEnd;
        if (kind == kTextKindUtf8) {
            status = Utf8DecodeNext(&cursor, end, &codePoint);
        } else if (kind == kTextKindUtf16) {
            auto* units = reinterpret_cast<const char16_t*>(cursor);
            status = Utf16DecodeNext(&units, reinterpret_cast<const char16_t*>(end), &codePoint);
            cursor = reinterpret_cast<const char*>(units);
        } else if (end - cursor >= 4) {
            // Copied rather than dereferenced, since the text need not be aligned for int32_t. One
            // to three bytes left at the end do not make a unit and count as the end.
            std::memcpy(&codePoint, cursor, 4);
            cursor += 4;
            status = kStatusSuccess;
        }
        if (status == kStatusEnd) {
            done = true;
            return -1;
        }
        return codePoint;
    }

    bool Done() const { return done; }

private:
    const char* cursor;
    const char* end;
    int32_t kind;
    // Kept apart from the returned value because a UTF-32 unit may itself be -1.
    bool done = false;
};

// Subtracts in 64 bits and clamps, so the sign survives for arbitrary UTF-32 values: 0x7FFFFFFF
// against -1 gives 0x7FFFFFFF instead of overflowing.
int32_t ClampedDifference(int32_t a, int32_t b)
{
    int64_t d = static_cast<int64_t>(a) - b;
    if (d > kInt32Max)
        return kInt32Max;
    if (d < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

int32_t NormalizedKind(int32_t kind)
{
    return kind == kTextKindUtf8 || kind == kTextKindUtf16 ? kind : kTextKindUtf32;
}

} // namespace

// Malformed input still advances the cursor and yields kReplacementCodePoint, so a loop that stops
// only at kStatusEnd always finishes. On kStatusEnd the cursor stays put; if it is still before
// end, an incomplete sequence remains.
int32_t Utf8DecodeNext(const char** cursor, const char* end, int32_t* out)
{
    auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    auto* e = reinterpret_cast<const unsigned char*>(end);
    if (p >= e) {
        *out = -1;
        return kStatusEnd;
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
        *out = lead;
        *cursor += 1;
        return kStatusSuccess;
    }
    int32_t follow;
    int32_t value;
    int32_t smallest;
    if (lead >= 0xC0 && lead <= 0xDF) {
        follow = 1, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        follow = 3, value = lead & 0x07, smallest = 0x10000;
    } else {
        follow = -1, value = 0, smallest = 0; // a stray continuation or 0xF8..0xFF
    }
    const unsigned char* next = p + 1;
    bool malformed = follow < 0;
    for (int32_t i = 1; !malformed && i <= follow; ++i) {
        if (p + i >= e) {
            // The text ends inside the sequence: leave it for a caller that
            // may bring more bytes.
            *out = -1;
            return kStatusEnd;
        }
        if (!IsContinuation(p[i])) {
            malformed = true;
            // The byte that broke the sequence is not swallowed: E2 41 gives one replacement, then
            // 'A' on the next call.
            next = p + i;
            break;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (!malformed) {
        next = p + 1 + follow;
        // Rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
        malformed = value < smallest || value > kMaxCodePoint;
    }
    if (malformed) {
        // Skips leftover continuation bytes so that one bad run gives one replacement, not one per
        // byte.
        while (next < e && IsContinuation(*next))
            ++next;
        *cursor = reinterpret_cast<const char*>(next);
        *out = kReplacementCodePoint;
        return kStatusMalformedUtf8;
    }
    *cursor = reinterpret_cast<const char*>(next);
    *out = value;
    return kStatusSuccess;
}

// An unpaired surrogate comes back as its own value with success, even at the end of the text, so
// each call before the end consumes one or two units.
int32_t Utf16DecodeNext(const char16_t** cursor, const char16_t* end, int32_t* out)
{
    const char16_t* p = *cursor;
    if (p >= end) {
        *out = -1;
        return kStatusEnd;
    }
    uint32_t unit = *p++;
    if (IsHighSurrogate(unit) && p < end && IsLowSurrogate(*p)) {
        *out = CombineSurrogates(unit, *p++);
    } else {
        *out = static_cast<int32_t>(unit);
    }
    *cursor = p;
    return kStatusSuccess;
}

// Returns the units written; the caller provides room for two when codePoint is above 0xFFFF.
// U+1F600 leaves v = 0xF600, giving D83D DE00.
int32_t EncodeUtf16(int32_t codePoint, char16_t* units)
{
    if (codePoint < 0x10000) {
        units[0] = static_cast<char16_t>(codePoint);
        return 1;
    }
    int32_t v = codePoint - 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (v >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    return 2;
}

int32_t Utf16ToUtf8(const char16_t* src, int32_t units, char* dst, int32_t dstBytes, int32_t* consumed)
{
    Utf16Length(src, &units);
    const char16_t* cursor = src;
    const char16_t* end = src != nullptr ? src + units : src;
    // When only counting, the limit is the largest int32_t, so the room check below also keeps
    // `written` from overflowing.
    const int32_t room = dst == nullptr ? kInt32Max : (dstBytes > 0 ? dstBytes : 0);
    int32_t written = 0;
    while (cursor < end) {
        const char16_t* here = cursor;
        int32_t codePoint;
        Utf16DecodeNext(&cursor, end, &codePoint);
        int32_t n = Utf8Bytes(codePoint);
        if (n > room - written) {
            // Steps back over the whole code point, so `consumed` never splits a surrogate pair
            // and the caller can resume there.
            cursor = here;
            break;
        }
        if (dst != nullptr) {
            auto* out = reinterpret_cast<unsigned char*>(dst + written);
            static const unsigned char kLeadMarks[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
            // Fills from the last byte backwards, six bits at a time; what remains belongs in the
            // lead byte. U+20AC gives AC, then 82, and the remaining 2 makes the lead E2.
            for (int32_t i = n - 1; i > 0; --i) {
                out[i] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
                codePoint >>= 6;
            }
            out[0] = static_cast<unsigned char>(kLeadMarks[n] | codePoint);
        }
        written += n;
    }
    if (consumed != nullptr)
        *consumed = static_cast<int32_t>(cursor - src);
    return written;
}

int32_t Utf8ToUtf16(const char* src, int32_t bytes, char16_t* dst, int32_t dstUnits, int32_t* consumed)
{
    // A negative length means empty here; unlike Utf16ToUtf8, there is no search for a terminating
    // zero.
    if (src == nullptr || bytes < 0)
        bytes = 0;
    const char* cursor = src;
    const char* end = src != nullptr ? src + bytes : src;
    // Trails the cursor, which has already passed a code point by the time the room check may
    // refuse it.
    const char* convertedTo = src;
    const int32_t room = dst == nullptr ? kInt32Max : (dstUnits > 0 ? dstUnits : 0);
    int32_t written = 0;
    for (;;) {
        int32_t codePoint;
        if (Utf8DecodeNext(&cursor, end, &codePoint) == kStatusEnd)
            break;
        int32_t n = codePoint > 0xFFFF ? 2 : 1;
        if (n > room - written)
            break;
        if (dst != nullptr)
            EncodeUtf16(codePoint, dst + written);
        written += n;
        convertedTo = cursor;
    }
    if (consumed != nullptr)
        *consumed = static_cast<int32_t>(convertedTo - src);
    return written;
}

void Utf16Length(const char16_t* text, int32_t* length)
{
    if (*length >= 0)
        return;
    int32_t units = 0;
    if (text != nullptr) {
        while (units < kInt32Max && text[units] != 0)
            ++units;
    }
    *length = units;
}

int32_t CompareCodePoints(const void* a, const void* aEnd, int32_t aKind, const void* b, const void* bEnd,
                          int32_t bKind, bool ignoreCase)
{
    aKind = NormalizedKind(aKind);
    bKind = NormalizedKind(bKind);
    if (aKind == bKind && a == b && aEnd == bEnd)
        return 0;
    // Loaded once, so a mapping installed meanwhile cannot change the rules halfway through a
    // comparison.
    TLowerCaseMapping lower = lowerCaseMapping.load(std::memory_order_acquire);
    CodePointReader left(a, aEnd, aKind);
    CodePointReader right(b, bEnd, bKind);
    for (;;) {
        int32_t ca = left.Next();
        int32_t cb = right.Next();
        if (left.Done() && right.Done())
            return 0;
        if (ca == cb)
            continue;
        // A side that has run out keeps giving -1, so a prefix sorts first: "ab" against "abc"
        // gives -1 - 99 = -100. With ignoreCase the mapping receives that -1 too and has to cope
        // with it.
        int32_t d = ignoreCase ? ClampedDifference(lower(ca), lower(cb)) : ClampedDifference(ca, cb);
        if (d != 0)
            return d;
    }
}

// Null restores the ASCII mapping. The previous mapping is returned so that a caller can put it
// back.
TLowerCaseMapping SetCompareLowerCaseMapping(TLowerCaseMapping mapping)
{
    if (mapping == nullptr)
        mapping = AsciiToLower;
    return lowerCaseMapping.exchange(mapping, std::memory_order_acq_rel);
}
