// Caret movement: whole characters by the character break iterator, with
// characters that show nothing passed over on the way.
#include "graphics/Caret.h"

#include "base/Status.h"
#include "text/BreakIterator.h"
#include "text/Unicode.h"

#include <climits>
#include <cstdlib>

namespace {

constexpr int32_t kTab = 0x0009;
constexpr int32_t kLineFeed = 0x000A;
constexpr int32_t kLineSeparator = 0x2028;
constexpr int32_t kParagraphSeparator = 0x2029;
constexpr int32_t kLoneSurrogate = 0xFFFF;

bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Characters the caret passes over: those that are not printable, except
// the ones that end a line or a column, which stand as characters.
bool Skipped(int32_t c)
{
    if (c == kTab || c == kLineFeed || c == kLineSeparator || c == kParagraphSeparator)
        return false;
    return !UnicodeCharIsPrintable(c);
}

// One code point next to the stream's cursor in the direction; 0 with the
// character, kStatusEnd at the text's end, or the stream's failure. A
// surrogate half without its partner is one character of its own.
int32_t ReadCharacter(TUtf16CharStream* stream, bool forward, int32_t* c)
{
    char16_t unit = 0;
    int32_t status = forward ? stream->NextUnit(&unit) : stream->PreviousUnit(&unit);
    if (status != kStatusSuccess)
        return status;
    if (!(forward ? IsHigh(unit) : IsLow(unit))) {
        *c = unit;
        return kStatusSuccess;
    }
    char16_t partner = 0;
    status = forward ? stream->NextUnit(&partner) : stream->PreviousUnit(&partner);
    if (status == kStatusEnd) {
        *c = kLoneSurrogate;
        return kStatusSuccess;
    }
    if (status != kStatusSuccess)
        return status;
    if (!(forward ? IsLow(partner) : IsHigh(partner))) {
        status = forward ? stream->PreviousUnit(&partner) : stream->NextUnit(&partner);
        *c = kLoneSurrogate;
        return status;
    }
    const char16_t high = forward ? unit : partner;
    const char16_t low = forward ? partner : unit;
    *c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    return kStatusSuccess;
}

// Passes over the characters that show nothing from *position in the
// direction.
int32_t Skip(TUtf16CharStream* stream, bool forward, int32_t* position)
{
    int32_t status = stream->Seek(*position);
    if (status != kStatusSuccess)
        return status;
    for (;;) {
        int32_t c = 0;
        status = ReadCharacter(stream, forward, &c);
        if (status == kStatusEnd)
            return kStatusSuccess;
        if (status != kStatusSuccess)
            return status;
        if (!Skipped(c))
            return kStatusSuccess;
        *position = stream->Position();
    }
}

} // namespace

int32_t MoveCaret(TUtf16CharStream* stream, int32_t position, int32_t count, int32_t* newPosition, int32_t* steps)
{
    *newPosition = position;
    *steps = 0;
    if (count == 0)
        return kStatusSuccess;
    const int32_t length = stream->Length();
    if (position < 0 || position > length)
        return kStatusSeekOutOfRange;
    const bool forward = count > 0;
    // INT_MIN has no positive counterpart; no text is that long anyway.
    int32_t remaining = count == INT_MIN ? INT_MAX : std::abs(count);

    int32_t status = kStatusSuccess;
    TBreakIterator* characters = BreakIteratorOpen(&status, kBreakCharacter, stream->Text(), length);
    if (characters == nullptr)
        return status;
    int32_t at = position;
    int32_t done = 0;
    for (;;) {
        status = Skip(stream, forward, &at);
        if (status != kStatusSuccess)
            break;
        if (remaining == 0 || (forward ? at >= length : at <= 0))
            break;
        const int32_t next = forward ? characters->Following(at) : characters->Preceding(at);
        if (next == kBreakDone || next == at)
            break;
        at = next;
        done += forward ? 1 : -1;
        --remaining;
    }
    delete characters;
    if (status != kStatusSuccess)
        return status;
    *newPosition = at;
    *steps = done;
    return kStatusSuccess;
}
