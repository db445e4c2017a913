// The font objects' measuring entries: DrawText and DrawTextFromSource
// without a canvas, at the origin, with the font's decoration word.
#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"
#include "graphics/TextLayout.h"
#include "graphics/TextSource.h"

#include "base/Status.h"

int32_t TCoreFont::Measure(int32_t* status, const TStringBase& text, const TTextLayout* layout, TTextMetrics* metrics)
{
    if (engine == nullptr) {
        *status = kStatusNoEngine;
        return 0;
    }
    return DrawText(engine, status, nullptr, this, text, TPoint{0, 0}, layout, metrics, decoration);
}

int32_t TCoreFont::Measure(int32_t* status, const char16_t* units, int32_t length, const TTextLayout* layout,
                           TTextMetrics* metrics)
{
    if (engine == nullptr) {
        *status = kStatusNoEngine;
        return 0;
    }
    // A negative length would make the view read up to a terminating 0
    // the caller never promised.
    if (length < 0 || (units == nullptr && length > 0)) {
        *status = kStatusInvalidArgument;
        return 0;
    }
    return Measure(status, TStringRef(units, length), layout, metrics);
}

int32_t TCoreFont::MeasureFromSource(int32_t* status, TCharacterSource* source, const TTextLayout* layout,
                                     TTextMetrics* metrics)
{
    if (engine == nullptr) {
        *status = kStatusNoEngine;
        return 0;
    }
    return DrawTextFromSource(engine, status, nullptr, this, source, TPoint{0, 0}, layout, metrics, decoration);
}
