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

} // namespace

// Drops the buffer but leaves the stored layout alone. Read starts with this, so the same object
// can be read into again after a run that failed halfway.
void TSourceText::Reset()
{
    MemFree(units);
    units = nullptr;
    count = 0;
    capacity = 0;
}

// On failure the old buffer, count and contents stay as they were, because the old block is freed
// only after the copy.
int32_t TSourceText::Append(char16_t unit)
{
    if (count == capacity) {
        if (capacity >= kSourceMaxBuffer)
            return kStatusOutOfMemory;
        const int32_t grown = capacity == 0 ? kSourceFirstBuffer : capacity * 2;
        // A capacity below 0x20000000 doubles to less than 0x40000000 units, so the byte count
        // stays below 0x80000000 and the product fits an int32_t.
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

int32_t TSourceText::Read(TCharacterSource* source, const TTextLayout* layout)
{
    Reset();
    const int32_t first = layout != nullptr ? std::max(0, layout->firstCharacter) : 0;
    const bool bounded = layout != nullptr && layout->lastCharacter != kTextUnlimited;
    // For firstCharacter 10 and lastCharacter 15 the limit is 5, and the loop may read
    // kSourceLookAhead units more. A last before first gives 0; -1 means no limit. The 64-bit sums
    // keep a large lastCharacter from overflowing.
    const int64_t limit = bounded ? std::max<int64_t>(0, int64_t{layout->lastCharacter} - first) : -1;
    const int64_t wanted = bounded ? limit + kSourceLookAhead : -1;
    hasLayout = layout != nullptr;
    if (hasLayout) {
        // The buffer starts at the first character.
        used = *layout;
        used.firstCharacter = 0;
        // The 0 stands until the count is known, so a failed Seek leaves an empty range. With a
        // limit of 5 and a source that ends after 3 units, it becomes 3.
        used.lastCharacter = bounded ? 0 : kTextUnlimited;
    }
    if (!source->Seek(first))
        return kStatusSuccess;
    int32_t skipped = 0;
    while (wanted < 0 || count < wanted) {
        const int32_t c = source->NextCharacter();
        if (c == kSourceNonText) {
            // The tally is not reset by text in between, so the skipped items need not be adjacent
            // to end the read. It also stops a source that yields nothing but non-text.
            if (++skipped > kSourceSkippedItems)
                break;
            continue;
        }
        if (c < 0 || c > 0xFFFF)
            break;
        const int32_t status = Append(static_cast<char16_t>(c));
        if (status != kStatusSuccess)
            return status;
    }
    // The look-ahead lies past the range and is context only.
    if (bounded)
        used.lastCharacter = static_cast<int32_t>(std::min<int64_t>(limit, count));
    return kStatusSuccess;
}

int32_t DrawTextFromSource(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font,
                           TCharacterSource* source, TPoint origin, const TTextLayout* layout, TTextMetrics* metrics,
                           uint32_t decoration)
{
    *status = kStatusSuccess;
    if (source == nullptr) {
        *status = kStatusInvalidArgument;
        return 0;
    }
    TSourceText text;
    int32_t read = text.Read(source, layout);
    if (read == kStatusOutOfMemory && engine != nullptr) {
        // Glyphs and sized fonts are what can give memory back.
        text.Reset();
        engine->PurgeCaches();
        // Read resets and seeks again, so the second try starts over instead of resuming. It is
        // made only once.
        read = text.Read(source, layout);
    }
    if (read != kStatusSuccess) {
        *status = read;
        if (metrics != nullptr)
            *metrics = TTextMetrics();
        return 0;
    }
    return DrawText(engine, status, canvas, font, text.Units(), origin, text.Layout(), metrics, decoration);
}
