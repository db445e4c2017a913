// Text read from a character source instead of a string: the source hands
// out UTF-16 code units one at a time (and may hold items that are not
// text, such as embedded objects), DrawTextFromSource collects them into a
// buffer and draws or measures them with DrawText. The font objects'
// MeasureFromSource and the path conversion of text read their text this
// way.
#pragma once

#include "graphics/Geometry.h"

#include <cstdint>

class TCanvas;
class TCoreFont;
class TFontEngineCore;
struct TTextLayout;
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

// Reads the source from the layout's first character up to its last one
// (or the end), plus kSourceLookAhead code units of context, and draws the
// text as DrawText draws it; the layout's range and the line metrics count
// from the first character read. *status 1 when memory runs out even after
// the caches were purged, 2 for a null source.
int32_t DrawTextFromSource(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font,
                           TCharacterSource* source, TPoint origin, const TTextLayout* layout, TTextMetrics* metrics,
                           uint32_t decoration);
