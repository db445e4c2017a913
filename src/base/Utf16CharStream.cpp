#include "base/Utf16CharStream.h"

#include "base/Status.h"
#include "base/Utf.h"

TUtf16CharStream::TUtf16CharStream(const char16_t* text, int32_t units)
{
    Utf16Length(text, &units);
    if (text == nullptr)
        units = 0;
    start = text;
    cursor = text;
    end = text + units;
}

int32_t TUtf16CharStream::NextUnit(char16_t* out)
{
    if (cursor >= end)
        return kStatusEnd;
    *out = *cursor++;
    return kStatusSuccess;
}

int32_t TUtf16CharStream::PreviousUnit(char16_t* out)
{
    if (cursor <= start)
        return kStatusEnd;
    *out = *--cursor;
    return kStatusSuccess;
}

int32_t TUtf16CharStream::Position() const
{
    return static_cast<int32_t>(cursor - start);
}

int32_t TUtf16CharStream::Seek(int32_t offset)
{
    if (offset < 0 || offset > Length())
        return kStatusSeekOutOfRange;
    cursor = start + offset;
    return kStatusSuccess;
}

int32_t TUtf16CharStream::Length() const
{
    return static_cast<int32_t>(end - start);
}

namespace {

bool IsHigh(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

int32_t NextCodePoint(int32_t* status, TUtf16CharStream* stream)
{
    char16_t unit;
    if (stream->NextUnit(&unit) != kStatusSuccess) {
        *status = kStatusEnd;
        return kReplacementCodePoint;
    }
    if (!IsHigh(unit))
        return unit;
    char16_t low;
    if (stream->NextUnit(&low) != kStatusSuccess)
        return kReplacementCodePoint;
    if (!IsLow(low)) {
        stream->PreviousUnit(&low);
        return kReplacementCodePoint;
    }
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

int32_t PreviousCodePoint(int32_t* status, TUtf16CharStream* stream)
{
    char16_t unit;
    if (stream->PreviousUnit(&unit) != kStatusSuccess) {
        *status = kStatusEnd;
        return kReplacementCodePoint;
    }
    if (!IsLow(unit))
        return unit;
    char16_t high;
    if (stream->PreviousUnit(&high) != kStatusSuccess)
        return kReplacementCodePoint;
    if (!IsHigh(high)) {
        stream->NextUnit(&high);
        return kReplacementCodePoint;
    }
    return 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
}
