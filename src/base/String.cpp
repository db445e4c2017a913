/*
 * Implements UTF-16 string operations on top of Data, length and Replace, together with the
 * storage beneath them. TString holds a shared buffer and copies it when it is written while
 * shared; TStringRef views units it does not own and refuses changes; FixedCapacityReplace edits
 * an array of fixed capacity and cuts what does not fit. Appending converts code points into a
 * small stack batch and hands each batch to Replace, so storage rules and failures come from
 * there.
 */
#include "base/String.h"

#include "base/Status.h"
#include "base/Utf.h"

#include <cstring>
#include <limits>

namespace {

// Code points are appended in batches of this many units.
constexpr int32_t kAppendChunkUnits = 64;

} // namespace

// ---- shared operations ----------------------------------------------------

int32_t TStringBase::Length(const char16_t* text)
{
    int32_t units = -1;
    Utf16Length(text, &units);
    return units;
}

int32_t TStringBase::AppendUtf8(const char* bytes, int32_t byteCount)
{
    if (byteCount < 0 || (byteCount > 0 && bytes == nullptr))
        return kStatusInvalidArgument;
    const char* cursor = bytes;
    const char* end = bytes + byteCount;
    // One unit more than the batch size: a code point added at 63 units may be a surrogate pair,
    // which brings used to 65.
    char16_t chunk[kAppendChunkUnits + 1];
    int32_t used = 0;
    for (;;) {
        int32_t codePoint;
        bool done = Utf8DecodeNext(&cursor, end, &codePoint) == kStatusEnd;
        if (!done)
            used += EncodeUtf16(codePoint, chunk + used);
        // The end flushes a partly filled batch. Empty input makes no Replace call, so it succeeds
        // even on a TStringRef. If a later batch fails, the earlier ones stay appended.
        if (used >= kAppendChunkUnits || (done && used > 0)) {
            int32_t status = Replace(length, length, chunk, used, 2);
            if (status != kStatusSuccess)
                return status;
            used = 0;
        }
        if (done)
            return kStatusSuccess;
    }
}

int32_t TStringBase::AppendUtf32(const int32_t* codePoints, int32_t count)
{
    if (count < 0 || (count > 0 && codePoints == nullptr))
        return kStatusInvalidArgument;
    char16_t chunk[kAppendChunkUnits + 1];
    int32_t used = 0;
    int32_t result = kStatusSuccess;
    for (int32_t i = 0; i < count; ++i) {
        // U+10FFFF itself is refused, as are negative values.
        if (static_cast<uint32_t>(codePoints[i]) > kMaxCodePoint - 1) {
            // Code points before the refused one are still flushed below; a Replace failure there
            // is returned in place of this status.
            result = kStatusCodePointOutOfRange;
            break;
        }
        used += EncodeUtf16(codePoints[i], chunk + used);
        if (used >= kAppendChunkUnits) {
            int32_t status = Replace(length, length, chunk, used, 2);
            if (status != kStatusSuccess)
                return status;
            used = 0;
        }
    }
    if (used > 0) {
        int32_t status = Replace(length, length, chunk, used, 2);
        if (status != kStatusSuccess)
            return status;
    }
    return result;
}

int32_t TStringBase::Compare(const TStringBase& other, bool ignoreCase) const
{
    const char16_t* a = Data();
    const char16_t* b = other.Data();
    return CompareCodePoints(a, a + length, kTextKindUtf16, b, b + other.length, kTextKindUtf16, ignoreCase);
}

int32_t TStringBase::CompareText(const char16_t* text, bool ignoreCase) const
{
    const char16_t* a = Data();
    int32_t units = Length(text);
    return CompareCodePoints(a, a + length, kTextKindUtf16, text, text + units, kTextKindUtf16, ignoreCase);
}

int32_t TStringBase::CompareAscii(const char* text, bool ignoreCase) const
{
    const char16_t* a = Data();
    // A null text compares as an empty one. The bytes are passed on as UTF-8, of which ASCII is a
    // subset.
    size_t bytes = text != nullptr ? std::strlen(text) : 0;
    return CompareCodePoints(a, a + length, kTextKindUtf16, text, text + bytes, kTextKindUtf8, ignoreCase);
}

// Reads leading spaces, one optional sign and then digits up to the first character that is not a
// digit in this radix: " -7Fx" in radix 16 gives -127. Without digits the result is 0, so a caller
// cannot tell that from a real zero.
int32_t TStringBase::ParseInt(int32_t radix) const
{
    if (radix < 2)
        return 0;
    const char16_t* units = Data();
    int32_t i = 0;
    while (i < length && units[i] == u' ')
        ++i;
    bool negative = false;
    if (i < length && (units[i] == u'-' || units[i] == u'+')) {
        negative = units[i] == u'-';
        ++i;
    }
    // Unsigned arithmetic: an overflowing number wraps instead of being
    // undefined.
    uint32_t value = 0;
    for (; i < length; ++i) {
        char16_t c = units[i];
        int32_t digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'Z')
            digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'z')
            digit = c - u'a' + 10;
        else
            break;
        if (digit >= radix)
            break;
        value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
    }
    // Negating the unsigned value also reaches the lowest int32: 2147483648 becomes -2147483648.
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

char* TStringBase::ToUtf8() const
{
    const char16_t* units = Data();
    // The first pass has no destination and serves to count the bytes; the second fills a buffer
    // of that size plus the zero. The caller owns the result.
    int32_t bytes = Utf16ToUtf8(units, length, nullptr, 0, nullptr);
    if (bytes == std::numeric_limits<int32_t>::max())
        return nullptr; // no room left for the terminating zero
    auto* text = static_cast<char*>(MemAllocBuffer(bytes + 1));
    if (text == nullptr)
        return nullptr;
    int32_t written = Utf16ToUtf8(units, length, text, bytes, nullptr);
    text[written] = '\0';
    return text;
}

// ---- TString ----------------------------------------------------------------

TString::TString(const TString& other) : TStringBase(other), buffer(other.buffer)
{
    SharedBufferRetain(buffer);
}

TString::TString(TString&& other) noexcept : TStringBase(other), buffer(other.buffer)
{
    // The base part was copied, so the source is emptied by hand; otherwise both objects would
    // release the same reference.
    other.buffer = nullptr;
    other.length = 0;
}

TString& TString::operator=(const TString& other)
{
    if (this != &other) {
        // Takes a reference and copies no units; that waits until Replace or MutableData finds the
        // buffer shared.
        SharedBufferRetain(other.buffer);
        SharedBufferRelease(&buffer);
        buffer = other.buffer;
        length = other.length;
    }
    return *this;
}

TString& TString::operator=(TString&& other) noexcept
{
    if (this != &other) {
        SharedBufferRelease(&buffer);
        buffer = other.buffer;
        length = other.length;
        other.buffer = nullptr;
        other.length = 0;
    }
    return *this;
}

TString::~TString()
{
    SharedBufferRelease(&buffer);
}

const char16_t* TString::Data() const
{
    return buffer != nullptr ? static_cast<const char16_t*>(buffer->data) : nullptr;
}

int32_t TString::Replace(int32_t start, int32_t end, const void* src, int32_t count, int32_t srcElemSize)
{
    return SharedTextReplace(&length, &buffer, start, end, src, count, 2, srcElemSize);
}

// Null means either a failure or an empty string. *status is written just on failure, so a caller
// that needs to tell them apart sets it to success beforehand.
char16_t* TString::MutableData(int32_t* status)
{
    int32_t result = SharedBufferUnshare(length, &buffer, 2);
    if (result != kStatusSuccess) {
        if (status != nullptr)
            *status = result;
        return nullptr;
    }
    return buffer != nullptr ? static_cast<char16_t*>(buffer->data) : nullptr;
}

bool SharedTextEquals(const TString& a, const TString& b)
{
    return SharedBytesEqual(a.length, a.buffer, b.length, b.buffer, 2);
}

// ---- TStringRef -------------------------------------------------------------

TStringRef::TStringRef(const char16_t* viewed) : TStringRef(viewed, -1)
{
}

TStringRef::TStringRef(const char16_t* viewed, int32_t units) : text(viewed)
{
    Utf16Length(viewed, &units);
    length = viewed != nullptr ? units : 0;
}

int32_t TStringRef::Replace(int32_t, int32_t, const void*, int32_t, int32_t)
{
    return kStatusReadOnly;
}

char16_t* TStringRef::MutableData(int32_t* status)
{
    if (status != nullptr)
        *status = kStatusReadOnly;
    return nullptr;
}

// Narrows the view without touching the units: "  ab " becomes text + 2 with length 2. Once
// trailing spaces are dropped, text[length] is a space and not a terminating zero, so readers must
// go by length.
void TStringRef::StripSpaces(bool leading, bool trailing)
{
    if (leading) {
        while (length > 0 && text[0] == u' ') {
            ++text;
            --length;
        }
    }
    if (trailing) {
        while (length > 0 && text[length - 1] == u' ')
            --length;
    }
}

// ---- inline strings -----------------------------------------------------------

int32_t FixedCapacityReplace(char16_t* units, int32_t* length, int32_t capacity, int32_t start, int32_t end,
                             const void* src, int32_t count, int32_t srcElemSize)
{
    if (int32_t status = CheckReplaceArguments(2, src, count, srcElemSize))
        return status;
    const int32_t oldLength = *length;
    int32_t s;
    int32_t e;
    ClampRange(start, end, oldLength, &s, &e);
    // Units outside the range stay, and the insertion is what gets cut. With capacity 8, length 6
    // and [2, 4) replaced by 7 units, 4 are kept and 4 inserted.
    const int32_t kept = oldLength - (e - s);
    int32_t result = kStatusSuccess;
    int32_t inserted = count;
    if (static_cast<int64_t>(kept) + count > capacity) {
        inserted = capacity - kept;
        result = kStatusTruncated;
    }
    // The source is converted first: it may lie inside these units, which
    // the tail move below overwrites. At most `capacity` units survive.
    if (capacity > kMaxInlineCapacity)
        return kStatusInvalidArgument;
    char16_t staged[kMaxInlineCapacity];
    ConvertCopy(staged, 2, src, srcElemSize, inserted);
    const int32_t newLength = kept + inserted;
    std::memmove(units + s + inserted, units + e, static_cast<size_t>(oldLength - e) * 2);
    // Units past the new end are zeroed: shrinking from 6 to 4 clears units 4 and 5.
    if (newLength < oldLength)
        std::memset(units + newLength, 0, static_cast<size_t>(oldLength - newLength) * 2);
    std::memcpy(units + s, staged, static_cast<size_t>(inserted) * 2);
    *length = newLength;
    return result;
}

// ---- hashing --------------------------------------------------------------

uint32_t ElfHash(const uint8_t* bytes, uint32_t length)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i) {
        h = (h << 4) + bytes[i];
        // The top four bits are folded into bits 4 to 7 and then cleared, so the next shift pushes
        // nothing out and the result stays below 2^28. The bytes 0x61 and 0x62 give 0x672, with
        // nothing to fold.
        uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}
