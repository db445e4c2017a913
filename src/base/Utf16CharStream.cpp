/*
 * Walks UTF-16 text in both directions by unit or by code point, over a buffer that is not copied
 * and must outlive the stream. The unit methods move one cursor between start and end, and the
 * code point functions are built on them, so both kinds of reading can be mixed freely.
 */
#include "base/Utf16CharStream.h"

#include "base/Status.h"
#include "base/Utf.h"

TUtf16CharStream::TUtf16CharStream(const char16_t* text, int32_t units)
{
    Utf16Length(text, &units);
    // A positive length with null text would otherwise put end past a null start.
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
    // An offset equal to Length() is allowed; it is where reading backwards begins.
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

// Reads one code point in either direction: the surrogate half met first in
// that direction needs its partner next; without one the result is U+FFFF
// and the unit read in its place is put back.
int32_t ReadCodePoint(int32_t* status, TUtf16CharStream* stream, bool forward)
{
    auto step = [stream, forward](char16_t* unit) {
        return forward ? stream->NextUnit(unit) : stream->PreviousUnit(unit);
    };
    // Cannot fail after a successful step, since the unit just passed lies on the other side.
    auto unstep = [stream, forward](char16_t* unit) {
        return forward ? stream->PreviousUnit(unit) : stream->NextUnit(unit);
    };
    char16_t unit;
    // Status is written only here, so callers set it beforehand and test it to tell the end from a
    // broken pair.
    if (step(&unit) != kStatusSuccess) {
        *status = kStatusEnd;
        return kReplacementCodePoint;
    }
    // A half that comes in the wrong order, such as a low surrogate read forwards, is returned
    // unchanged.
    if (!(forward ? IsHighSurrogate(unit) : IsLowSurrogate(unit)))
        return unit;
    char16_t partner;
    if (step(&partner) != kStatusSuccess)
        return kReplacementCodePoint;
    if (!(forward ? IsLowSurrogate(partner) : IsHighSurrogate(partner))) {
        unstep(&partner);
        return kReplacementCodePoint;
    }
    return forward ? CombineSurrogates(unit, partner) : CombineSurrogates(partner, unit);
}

} // namespace

int32_t NextCodePoint(int32_t* status, TUtf16CharStream* stream)
{
    return ReadCodePoint(status, stream, true);
}

int32_t PreviousCodePoint(int32_t* status, TUtf16CharStream* stream)
{
    return ReadCodePoint(status, stream, false);
}
