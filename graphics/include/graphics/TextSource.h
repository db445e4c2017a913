// Text read from a character source instead of a string: the source hands
// out UTF-16 code units one at a time (and may hold items that are not
// text, such as embedded objects), DrawTextFromSource collects them into a
// buffer and draws or measures them with DrawText. The font objects'
// MeasureFromSource and the path conversion of text read their text this
// way; the drawing context's DrawSourceInRect reads it through TSourceText
// and draws it its own way.
#pragma once

#include "graphics/Geometry.h"
#include "graphics/TextLayout.h"

#include "base/String.h"

#include <cstdint>

class TCanvas;
class TCoreFont;
class TFontEngineCore;
struct TTextMetrics;

// What NextCharacter answers besides a code unit.
constexpr int32_t kSourceEnd = -1;
constexpr int32_t kSourceNonText = -2;
// Non-text items skipped in one read; the next one ends the text.
constexpr int32_t kSourceSkippedItems = 8;
// Code units read past the layout's last character, as context for the
// shapers.
constexpr int32_t kSourceLookAhead = 8;
// The first buffer, in code units; it doubles when full.
constexpr int32_t kSourceFirstBuffer = 64;

class TCharacterSource {
public:
    virtual ~TCharacterSource() = default;
    // The item at the position, moving past it: a code unit (0..0xFFFF),
    // kSourceNonText, or kSourceEnd (the position stays).
    virtual int32_t NextCharacter() = 0;
    virtual int32_t Position() const = 0;
    // False (and the position unchanged) when it lies outside the source.
    virtual bool Seek(int32_t position) = 0;
};

// The text of a character source for a layout, read as DrawTextFromSource
// reads it, and the layout to draw it with. Every reader of a source goes
// through it, so that they all see the same text for the same source.
class TSourceText {
public:
    TSourceText() = default;
    TSourceText(const TSourceText&) = delete;
    TSourceText& operator=(const TSourceText&) = delete;
    ~TSourceText() { Reset(); }

    // Replaces the text by the source's from the layout's first character
    // (the start without a layout) up to its last one or the end, plus
    // kSourceLookAhead code units of context. Non-text items are passed
    // over, kSourceSkippedItems of them at most; a further one ends the
    // text. A first character outside the source reads no text. 1 when
    // memory runs out, the text then being whatever was read. The source
    // must not be null.
    int32_t Read(TCharacterSource* source, const TTextLayout* layout);
    // Drops the text and gives its buffer back.
    void Reset();

    TStringRef Units() const { return TStringRef(units, count); }
    // The layout of Read with its range counted from the first code unit
    // read and ending before the look-ahead; null when Read had none.
    const TTextLayout* Layout() const { return hasLayout ? &used : nullptr; }

private:
    int32_t Append(char16_t unit);

    char16_t* units = nullptr; // owned, MemAlloc
    int32_t count = 0;
    int32_t capacity = 0;
    TTextLayout used;
    bool hasLayout = false;
};

// Reads the source from the layout's first character up to its last one
// (or the end), plus kSourceLookAhead code units of context, and draws the
// text as DrawText draws it; the layout's range and the line metrics count
// from the first character read. *status 1 when memory runs out even after
// the caches were purged, 2 for a null source.
int32_t DrawTextFromSource(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font,
                           TCharacterSource* source, TPoint origin, const TTextLayout* layout, TTextMetrics* metrics,
                           uint32_t decoration);
