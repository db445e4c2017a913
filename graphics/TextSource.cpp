// Text from a character source: read into a buffer, then drawn or measured
// by DrawText.
#include "graphics/TextSource.h"

#include "graphics/FontEngineCore.h"
#include "graphics/TextLayout.h"

#include "base/Memory.h"
#include "base/Status.h"

#include <algorithm>
#include <cstring>

namespace {

// The buffer never grows past this many code units: its byte size must
// stay an int32_t.
constexpr int32_t kSourceMaxBuffer = 0x20000000;

// The code units read from a source, owned.
struct TSourceText {
    TSourceText() = default;
    TSourceText(const TSourceText&) = delete;
    TSourceText& operator=(const TSourceText&) = delete;
    ~TSourceText() { Reset(); }

    void Reset()
    {
        MemFree(units);
        units = nullptr;
        count = 0;
        capacity = 0;
    }

    char16_t* units = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    int32_t Append(char16_t unit)
    {
        if (count == capacity) {
            if (capacity >= kSourceMaxBuffer)
                return kStatusOutOfMemory;
            const int32_t grown = capacity == 0 ? kSourceFirstBuffer : capacity * 2;
            auto* bigger = static_cast<char16_t*>(MemAlloc(grown * static_cast<int32_t>(sizeof(char16_t))));
            if (bigger == nullptr)
                return kStatusOutOfMemory;
            if (count > 0)
                std::memcpy(bigger, units, static_cast<size_t>(count) * sizeof(char16_t));
            MemFree(units);
            units = bigger;
            capacity = grown;
        }
        units[count++] = unit;
        return kStatusSuccess;
    }
};

// Reads from `first` until `wanted` code units are in (unlimited below 0)
// or the source ends. Non-text items are passed over, kSourceSkippedItems
// of them at most; a further one, and anything that is not a code unit,
// ends the text.
int32_t ReadSource(TCharacterSource* source, int32_t first, int64_t wanted, TSourceText* text)
{
    if (!source->Seek(first))
        return kStatusSuccess;
    int32_t skipped = 0;
    while (wanted < 0 || text->count < wanted) {
        const int32_t c = source->NextCharacter();
        if (c == kSourceNonText) {
            if (++skipped > kSourceSkippedItems)
                break;
            continue;
        }
        if (c < 0 || c > 0xFFFF)
            break;
        const int32_t status = text->Append(static_cast<char16_t>(c));
        if (status != kStatusSuccess)
            return status;
    }
    return kStatusSuccess;
}

} // namespace

int32_t DrawTextFromSource(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font,
                           TCharacterSource* source, TPoint origin, const TTextLayout* layout, TTextMetrics* metrics,
                           uint32_t decoration)
{
    *status = kStatusSuccess;
    if (source == nullptr) {
        *status = kStatusInvalidArgument;
        return 0;
    }
    const int32_t first = layout != nullptr ? std::max(0, layout->firstCharacter) : 0;
    const bool bounded = layout != nullptr && layout->lastCharacter != kTextUnlimited;
    const int64_t limit = bounded ? std::max<int64_t>(0, int64_t{layout->lastCharacter} - first) : -1;
    const int64_t wanted = bounded ? limit + kSourceLookAhead : -1;

    TSourceText text;
    int32_t read = ReadSource(source, first, wanted, &text);
    if (read == kStatusOutOfMemory && engine != nullptr) {
        // Glyphs and sized fonts are what can give memory back.
        text.Reset();
        engine->PurgeCaches();
        read = ReadSource(source, first, wanted, &text);
    }
    if (read != kStatusSuccess) {
        *status = read;
        if (metrics != nullptr)
            *metrics = TTextMetrics();
        return 0;
    }
    const TStringRef units(text.units, text.count);
    if (layout == nullptr)
        return DrawText(engine, status, canvas, font, units, origin, nullptr, metrics, decoration);
    // The buffer starts at the first character; the look-ahead lies past
    // the range and is context only.
    TTextLayout used = *layout;
    used.firstCharacter = 0;
    used.lastCharacter = bounded ? static_cast<int32_t>(std::min<int64_t>(limit, text.count)) : kTextUnlimited;
    return DrawText(engine, status, canvas, font, units, origin, &used, metrics, decoration);
}
