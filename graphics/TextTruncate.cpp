// Truncated and aligned lines: the text is cut at one side until it fits
// the maximum width together with the engine's ellipsis character, which
// then stands at that side, and the line is placed within the width.
//
// Sides are taken in the order the line layout walks the text: forwards
// for left-to-right text, backwards (display order of right-to-left text)
// for direction 1. Every width comes from LayoutLine itself, so what is
// measured is what is drawn.
#include "graphics/TextLayout.h"

#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"

#include "base/Status.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kDirectionRightToLeft = 1;
constexpr int32_t kDirectionDisplayRightToLeft = 2;
constexpr int32_t kDirectionDefault = 3;
constexpr int32_t kAlignEnd = 0x80;
constexpr int32_t kAlignCentre = 0x40;
constexpr char16_t kSpace = 0x0020;

// What one measuring run of the line found.
struct TMeasured {
    double width = 0; // the larger of the advance and the ink's right edge
    double advance = 0;
    int32_t drawn = 0;
    int32_t consumed = 0;
    bool anyInk = false;
    int32_t inkLeft = 0;
    int32_t inkRight = 0;
};

class TTruncator {
public:
    TTruncator(TFontEngineCore* core, TCoreFont* textFont, const TStringBase& source, const TTextLayout& base)
        : engine(core), font(textFont), text(source), layout(base)
    {
    }

    // The range [first, last) measured from the origin (0, 0) without a
    // canvas, the ellipsis at `ellipsisPosition` (0, 4 or 5).
    int32_t Measure(int32_t first, int32_t last, int32_t ellipsisPosition, int32_t width, TMeasured* out)
    {
        TTextLayout probe = layout;
        probe.firstCharacter = first;
        probe.lastCharacter = last;
        probe.alignment = ellipsisPosition;
        probe.maxWidth = width;
        probe.maxCharacters = kTextUnlimited;
        TTextMetrics metrics;
        int32_t status = kStatusSuccess;
        LayoutLine(engine, &status, nullptr, font, text, TPoint{}, probe, &metrics, 0);
        if (status != kStatusSuccess)
            return status;
        out->drawn = metrics.words[kLineDrawnCharacters];
        out->consumed = metrics.words[kLineConsumedCharacters];
        out->anyInk = metrics.words[kLineInkRight] > metrics.words[kLineInkLeft];
        out->inkLeft = metrics.words[kLineInkLeft];
        out->inkRight = metrics.words[kLineInkRight];
        out->advance = metrics.advance;
        out->width = std::max(metrics.advance, out->anyInk ? double(out->inkRight) : 0.0);
        return kStatusSuccess;
    }

    // The advance the layout gives the ellipsis when it inserts it: the
    // character's glyph, the replacement character's or the empty box, so
    // that a font without the character measures what is drawn.
    int32_t EllipsisAdvance(double* advance)
    {
        TTextLayout probe = layout;
        probe.firstCharacter = 0;
        probe.lastCharacter = 0;
        probe.alignment = kEllipsisAtEnd;
        probe.maxWidth = kTextUnlimited;
        probe.maxCharacters = kTextUnlimited;
        TTextMetrics metrics;
        int32_t status = kStatusSuccess;
        LayoutLine(engine, &status, nullptr, font, text, TPoint{}, probe, &metrics, 0);
        *advance = metrics.advance;
        return status;
    }

    bool IsSpace(int32_t i) const { return text.Data()[i] == kSpace; }

private:
    TFontEngineCore* engine;
    TCoreFont* font;
    const TStringBase& text;
    const TTextLayout& layout;
};

} // namespace

int32_t LayoutTruncated(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font,
                        const TStringBase& text, TPoint origin, const TTextLayout& layout, TTextMetrics* metrics,
                        uint32_t decoration)
{
    *status = kStatusSuccess;
    int32_t kind = layout.alignment & kTruncationMask;
    if (kind > kEllipsisAtEnd)
        kind = kTruncateNone;
    int32_t align = layout.alignment & kAlignMask;
    if (align == kAlignMask)
        align = 0;
    const int32_t keptPosition = kind == kEllipsisAtStart || kind == kEllipsisAtEnd ? kind : 0;

    bool cutAtWalkStart = kind == kTruncateStartEllipsis || kind == kTruncateStart;
    if (layout.direction == kDirectionRightToLeft || layout.direction == kDirectionDisplayRightToLeft)
        cutAtWalkStart = !cutAtWalkStart;
    const int32_t ellipsis = kind == kTruncateStart ? kNoCharacter : engine->EllipsisCharacter();

    TTextLayout line = layout;
    if (line.direction == kDirectionDefault)
        line.direction = kDirectionDisplayRightToLeft;
    // Right-to-left text keeps the layout's backwards walk over its shaped
    // clusters, which is its display order.
    const bool backwards = line.direction == kDirectionRightToLeft;

    if (layout.maxWidth == kTextUnlimited || (ellipsis == kNoCharacter && !cutAtWalkStart && align == 0)) {
        // LayoutLine rather than DrawText: the width and spacing were
        // scaled for the font's transform already.
        line.alignment = keptPosition;
        return LayoutLine(engine, status, canvas, font, text, origin, line, metrics, decoration);
    }
    if (font == nullptr || font->Resolve() == nullptr) {
        *status = kStatusNoFont;
        return 0;
    }

    const int32_t length = text.Length();
    int32_t first = std::clamp(line.firstCharacter, 0, length);
    int32_t last = std::clamp(line.lastCharacter, first, length);
    if (line.maxCharacters >= 0 && line.maxCharacters < last - first) {
        if (backwards)
            first = last - line.maxCharacters;
        else
            last = first + line.maxCharacters;
    }
    line.maxCharacters = kTextUnlimited;

    TTruncator truncator(engine, font, text, line);
    double ellipsisAdvance = 0;
    if (ellipsis != kNoCharacter) {
        *status = truncator.EllipsisAdvance(&ellipsisAdvance);
        if (*status != kStatusSuccess)
            return 0;
    }

    // The cutting side in the text's logical order.
    const bool cutAtLogicalStart = cutAtWalkStart != backwards;
    auto skipSpaces = [&](int32_t* from, int32_t* to) {
        if (cutAtLogicalStart) {
            while (*from < *to && truncator.IsSpace(*from))
                ++*from;
        } else {
            while (*to > *from && truncator.IsSpace(*to - 1))
                --*to;
        }
    };
    int32_t keptFirst = first;
    int32_t keptLast = last;
    skipSpaces(&keptFirst, &keptLast);

    TMeasured measured;
    *status = truncator.Measure(keptFirst, keptLast, keptPosition, kTextUnlimited, &measured);
    if (*status != kStatusSuccess)
        return 0;
    int32_t position = keptPosition;
    if (measured.width > layout.maxWidth) {
        // Counts of characters from the walk's start.
        TMeasured probe;
        int32_t dropped = 0;
        if (cutAtWalkStart && keptPosition != 0) {
            // The cut's ellipsis takes the place of the one shown.
            *status = truncator.Measure(keptFirst, keptLast, 0, kTextUnlimited, &measured);
            if (*status != kStatusSuccess)
                return 0;
        }
        if (cutAtWalkStart) {
            // The fewest characters whose advance covers the excess and
            // the ellipsis: those within the limit, or one item more when
            // they fall short of it.
            const double needed = measured.width - layout.maxWidth + ellipsisAdvance;
            const auto limit = static_cast<int32_t>(std::min<double>(std::ceil(needed), kTextUnlimited - 1));
            *status = truncator.Measure(keptFirst, keptLast, 0, limit, &probe);
            dropped = probe.advance >= needed ? probe.drawn : probe.consumed;
        } else {
            const auto limit = static_cast<int32_t>(std::max(0.0, std::floor(layout.maxWidth - ellipsisAdvance)));
            *status = truncator.Measure(keptFirst, keptLast, 0, limit, &probe);
            dropped = (keptLast - keptFirst) - probe.drawn;
        }
        if (*status != kStatusSuccess)
            return 0;
        if (ellipsis != kNoCharacter)
            position = cutAtLogicalStart ? kEllipsisAtStart : kEllipsisAtEnd;
        // The estimate leaves out how the ellipsis's ink and the new first
        // item's overhang meet; until the line as drawn fits, one more
        // item goes, so that the line layout never cuts the ellipsis off.
        for (;;) {
            dropped = std::clamp(dropped, 0, keptLast - keptFirst);
            if (cutAtLogicalStart)
                keptFirst += dropped;
            else
                keptLast -= dropped;
            skipSpaces(&keptFirst, &keptLast);
            if (keptFirst == keptLast)
                break;
            *status = truncator.Measure(keptFirst, keptLast, position, kTextUnlimited, &measured);
            if (*status != kStatusSuccess)
                return 0;
            if (measured.width <= layout.maxWidth)
                break;
            if (cutAtWalkStart) {
                *status = truncator.Measure(keptFirst, keptLast, 0, 0, &probe);
                dropped = std::max(1, probe.consumed);
            } else {
                TMeasured whole;
                *status = truncator.Measure(keptFirst, keptLast, 0, kTextUnlimited, &whole);
                if (*status == kStatusSuccess) {
                    const auto limit = static_cast<int32_t>(std::max(0.0, std::ceil(whole.advance) - 1));
                    *status = truncator.Measure(keptFirst, keptLast, 0, limit, &probe);
                }
                dropped = std::max(1, (keptLast - keptFirst) - probe.drawn);
            }
            if (*status != kStatusSuccess)
                return 0;
        }
    } else {
        keptFirst = first;
        keptLast = last;
    }

    line.firstCharacter = keptFirst;
    line.lastCharacter = keptLast;
    line.alignment = position;
    TPoint at = origin;
    if (align != 0) {
        // The line as it will be drawn decides where it goes.
        *status = truncator.Measure(keptFirst, keptLast, position, kTextUnlimited, &measured);
        if (*status != kStatusSuccess)
            return 0;
        if (align == kAlignEnd) {
            at.x += static_cast<int32_t>(std::floor(layout.maxWidth - measured.width));
        } else if (align == kAlignCentre) {
            const int32_t inkWidth = measured.anyInk ? measured.inkRight - measured.inkLeft : 0;
            const int32_t inkLeft = measured.anyInk ? measured.inkLeft : 0;
            at.x += (layout.maxWidth - inkWidth) / 2 - inkLeft;
        }
    }
    return LayoutLine(engine, status, canvas, font, text, at, line, metrics, decoration);
}
