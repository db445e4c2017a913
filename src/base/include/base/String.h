// The UTF-16 string family of the text and graphics libraries. All members
// share one virtual interface (Data, Replace, MutableData) and the operations
// built on it (appending code points, comparison, number parsing, UTF-8
// export):
//   TString          owning, over a reference-counted SharedBuffer; copies
//                    share the buffer, writes unshare it
//   TStringRef       read-only view of text owned elsewhere
//   TInlineString24  up to 24 units inside the object, no allocation
//   TInlineString32  up to 32 units
// Lengths are in UTF-16 code units.
#pragma once

#include "base/Memory.h"
#include "base/SharedText.h"

#include <cstdint>

class TStringBase : public TLibraryObject {
public:
    virtual ~TStringBase() = default;
    // First code unit (read-only); null for an empty TString.
    virtual const char16_t* Data() const = 0;
    // Replaces units [start, end) (clamped to the text) by count elements of
    // srcElemSize bytes (1, 2 or 4) read from src. Status 0, or 1, 2, 5, 12,
    // 29 as each class says.
    virtual int32_t Replace(int32_t start, int32_t end, const void* src, int32_t count, int32_t srcElemSize) = 0;
    // Units that may be written in place, or null with *status set.
    virtual char16_t* MutableData(int32_t* status) = 0;

    int32_t Length() const { return length; }
    // Units before the terminating 0 (0 for null).
    static int32_t Length(const char16_t* text);

    // Appends decoded UTF-8 (malformed sequences as U+FFFF, code points above
    // U+FFFF as surrogate pairs). Stops at the first nonzero Replace status; 2
    // for a negative byteCount.
    int32_t AppendUtf8(const char* bytes, int32_t byteCount);
    // Appends code points; a value outside 0..0x10FFFE stops with status 32.
    int32_t AppendUtf32(const int32_t* codePoints, int32_t count);

    int32_t Compare(const TStringBase& other, bool ignoreCase) const;
    // Against a zero-terminated UTF-16 text.
    int32_t CompareText(const char16_t* text, bool ignoreCase) const;
    // Against a zero-terminated 8-bit text decoded as UTF-8.
    int32_t CompareAscii(const char* text, bool ignoreCase) const;

    // Optional spaces, one sign, then digits 0-9, A-Z, a-z below the radix.
    // Radix below 2 gives 0. Overflow wraps (modulo 2^32).
    int32_t ParseInt(int32_t radix) const;
    // A new zero-terminated UTF-8 copy from MemAllocBuffer (free with
    // MemFreeBuffer), or null when memory runs out.
    char* ToUtf8() const;

protected:
    TStringBase() = default;
    TStringBase(const TStringBase&) = default;
    TStringBase& operator=(const TStringBase&) = default;

    int32_t length = 0;
};

class TString : public TStringBase {
public:
    TString() = default;
    TString(const TString& other);
    TString(TString&& other) noexcept;
    TString& operator=(const TString& other);
    TString& operator=(TString&& other) noexcept;
    ~TString() override;

    const char16_t* Data() const override;
    // Status 1 when memory runs out, 2 for a negative count, a null src with a
    // count or a result too long; the string is then unchanged.
    int32_t Replace(int32_t start, int32_t end, const void* src, int32_t count, int32_t srcElemSize) override;
    // Copies a shared buffer first (status 1 when memory runs out). Null with
    // status 0 for an empty string.
    char16_t* MutableData(int32_t* status) override;

    // Equal when the two share a buffer or hold the same units.
    friend bool SharedTextEquals(const TString& a, const TString& b);

private:
    SharedBuffer* buffer = nullptr;
};

class TStringRef : public TStringBase {
public:
    TStringRef() = default;
    // Views the units before the terminating 0.
    explicit TStringRef(const char16_t* viewed);
    // Views `units` units (negative: up to the terminating 0).
    TStringRef(const char16_t* viewed, int32_t units);

    const char16_t* Data() const override { return text; }
    // Always status 29; the text is not touched.
    int32_t Replace(int32_t start, int32_t end, const void* src, int32_t count, int32_t srcElemSize) override;
    char16_t* MutableData(int32_t* status) override;

    // Narrows the view past U+0020 at the start and/or the end.
    void StripSpaces(bool leading, bool trailing);

private:
    const char16_t* text = nullptr;
};

constexpr int32_t kMaxInlineCapacity = 64;

// Fixed-capacity replace on inline units: text that does not fit is cut and
// the result is status 5 with the string full; units freed by shrinking are
// zeroed.
int32_t FixedCapacityReplace(char16_t* units, int32_t* length, int32_t capacity, int32_t start, int32_t end,
                             const void* src, int32_t count, int32_t srcElemSize);

template <int32_t Capacity>
class TInlineString : public TStringBase {
public:
    static_assert(Capacity > 0 && Capacity <= kMaxInlineCapacity);
    static constexpr int32_t kCapacity = Capacity;

    TInlineString() = default;
    TInlineString(const TInlineString&) = default;
    TInlineString& operator=(const TInlineString&) = default;

    const char16_t* Data() const override { return units; }
    int32_t Replace(int32_t start, int32_t end, const void* src, int32_t count, int32_t srcElemSize) override
    {
        return FixedCapacityReplace(units, &length, Capacity, start, end, src, count, srcElemSize);
    }
    char16_t* MutableData(int32_t*) override { return units; }

private:
    char16_t units[Capacity] = {};
};

class TInlineString24 final : public TInlineString<24> { };
class TInlineString32 final : public TInlineString<32> { };

// The ELF (PJW) hash of a byte string.
uint32_t ElfHash(const uint8_t* bytes, uint32_t length);
