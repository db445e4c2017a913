// The engine's text entries: drawing with the font's effect colours, hit
// testing and measuring, the mapping of the client's layout options onto
// the text layout's request, and the text-drawing benchmark.
#include "FontEngineInternal.h"

#include "EngineCanvas.h"

#include "graphics/TextLayout.h"

#include "base/Status.h"
#include "util/Log.h"

#include <chrono>
#include <cmath>
#include <limits>

// Turns client calls with doubles, raw text and optional layout settings into requests to the text
// layout, and turns its results back. DrawText, MeasureText and HitTestText check their arguments,
// unwrap the font handle and build the layout through LayoutFromOptions. Measuring and hit testing
// pass a null canvas, so they run the layout without drawing. Effect colours are put on the canvas
// only for the length of one draw call.
const char16_t kBenchmarkSentence[] = u"Quick brown fox jumps over the lazy dog 1,234,567,890 TIMES.";

namespace {

constexpr int32_t kBenchmarkDraws = 100;
constexpr int32_t kBenchmarkFontSize = 16;
constexpr int32_t kBenchmarkOrigin = 100;
// The upper bound of the range check in LayoutFromOptions. A case kind added after it would be
// turned into no change until this constant moves too.
constexpr int32_t kLastCaseTransform = kTextCaseTitle;

// Half away from zero, saturated to the int32 range (NaN gives 0).
int32_t RoundHalfAway(double value)
{
    // NaN is the one value unequal to itself. It would slip through both range tests below and
    // reach a cast that is undefined for it.
    if (!(value == value))
        return 0;
    const double r = std::round(value);
    // The limits are tested before the cast, since converting a double outside the int32_t range
    // is undefined. 2.5 gives 3, -2.5 gives -3 and 1e12 the largest int32_t.
    if (r >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

TFixed RoundFixed(double value)
{
    // To 16.16 fixed point: 1.5 becomes 98304. Values from 32768 up saturate through
    // RoundHalfAway.
    return RoundHalfAway(value * 65536.0);
}

// The text the client passed: null is empty, a negative length runs to
// the terminating 0.
TStringRef ClientText(const char16_t* text, int32_t length)
{
    if (text == nullptr)
        return TStringRef();
    // Every negative length is brought to -1, the one value that stands for running to the
    // terminator.
    return TStringRef(text, length < 0 ? -1 : length);
}

int32_t OptionDirection(const TLayoutOptions* options)
{
    if (options == nullptr)
        return kTextDirectionDefault;
    // Values outside the known range become the unsupported kind, so that MeasureText and
    // HitTestText can refuse them with a single comparison.
    return options->direction < 0 || options->direction > kTextDirectionUnsupported ? kTextDirectionUnsupported
                                                                                    : options->direction;
}

// The layout request the options stand for; the style lives in `style`.
TTextLayout LayoutFromOptions(const TLayoutOptions* options, TTextStyle* style)
{
    // Without options the layout keeps its defaults and has no style attached from here. Otherwise
    // it points at the caller's style object, which must live as long as the layout is used.
    TTextLayout layout;
    if (options == nullptr)
        return layout;
    if (options->hasLetterSpacing != 0)
        layout.letterSpacing = RoundFixed(options->letterSpacing);
    layout.direction = OptionDirection(options);
    // A width of 0 or below, or NaN, leaves the default maximum width in place.
    if (options->width > 0)
        layout.maxWidth = RoundHalfAway(options->width);
    // An unknown kind falls back to none and is not an error; the case transform below is treated
    // the same way.
    style->wordSpacingKind =
        options->wordSpacingKind >= kWordSpacingNone && options->wordSpacingKind <= kWordSpacingFactor
            ? options->wordSpacingKind
            : kWordSpacingNone;
    style->wordSpacing = RoundFixed(options->wordSpacing);
    style->caseTransform = options->caseTransform >= 0 && options->caseTransform <= kLastCaseTransform
                               ? options->caseTransform
                               : kTextCaseNone;
    // The flag alone is not enough: a box with a side of 0 or less is ignored and the text is not
    // fitted.
    if (options->hasBox != 0 && options->boxWidth > 0 && options->boxHeight > 0) {
        style->fitToBox = 1;
        style->box = TRect{0, 0, RoundHalfAway(options->boxWidth), RoundHalfAway(options->boxHeight)};
    }
    style->keepOverhang = options->keepOverhang;
    layout.style = style;
    return layout;
}

TCoreFont* FontOf(TFontHandle* handle)
{
    // The cast assumes that the handle was made by this engine's CreateFont, as TEngineFontHandle
    // is the type it relies on.
    return handle == nullptr ? nullptr : &static_cast<TEngineFontHandle*>(handle)->font;
}

// The font's effect colours on the canvas for one call: with both colours
// asked for (0x300) both always, otherwise only those that are colours.
class TEffectColours {
public:
    // Both colours are saved before anything is set, so the destructor can restore them even when
    // the constructor returned early or changed only one.
    TEffectColours(TCanvas* canvas, const TCoreFont& font)
        : target(canvas), fill(canvas->Colour()), stroke(canvas->StrokeColour())
    {
        const TFontSpec& spec = font.Spec();
        const uint32_t bits = spec.effectWord & kFontEffectKindMask;
        if (bits == 0)
            return;
        const bool both = bits == kFontEffectColourAB;
        if (both || spec.effectColourA != kFontNoColour)
            canvas->SetColour(spec.effectColourA);
        if (both || spec.effectColourB != kFontNoColour)
            canvas->SetStrokeColour(spec.effectColourB);
    }
    ~TEffectColours()
    {
        // Runs on every way out of DrawText, so errors do not leave the effect colours on the
        // client's canvas.
        target->SetColour(fill);
        target->SetStrokeColour(stroke);
    }
    // A copy would restore the canvas a second time, possibly over colours set in between.
    TEffectColours(const TEffectColours&) = delete;
    TEffectColours& operator=(const TEffectColours&) = delete;

private:
    TCanvas* target;
    uint32_t fill;
    uint32_t stroke;
};

void FillRunMetrics(TTextRunMetrics* out, const TTextMetrics& metrics)
{
    out->characterCount = metrics.words[kLineDrawnCharacters];
    // This order is what clients read from values: 0 and 1 are the advance, 2 to 5 the ink box as
    // left, top, right, bottom, and 6 and 7 the pen. Index 8 holds the total advance.
    const int32_t words[8] = {kLineAdvanceX, kLineAdvanceY,  kLineInkLeft, kLineInkTop,
                              kLineInkRight, kLineInkBottom, kLinePenX,    kLinePenY};
    for (int32_t i = 0; i < 8; ++i)
        out->values[i] = metrics.words[words[i]];
    out->values[8] = metrics.advance;
}

} // namespace

int32_t TFontEngine::DrawText(TCanvasApi* canvasApi, TFontHandle* fontHandle, const char16_t* text, int32_t length,
                              double x, double y, double maxWidth, const TLayoutOptions* options,
                              TTextRunMetrics* metrics)
{
    // Reset before any check, so a failed call or empty text leaves default metrics and no old
    // numbers.
    if (metrics != nullptr)
        *metrics = TTextRunMetrics();
    if (canvasApi == nullptr)
        return kStatusUnsupportedKind;
    int32_t kind = 0;
    TCanvas* canvas = CanvasOfClient(canvasApi, &kind);
    if (canvas == nullptr)
        return kStatusUnsupportedKind;
    TCoreFont* font = FontOf(fontHandle);
    if (font == nullptr)
        return kStatusNoFont;
    const TStringRef run = ClientText(text, length);
    // Tested after the canvas and the font, so a missing one is reported even when there is
    // nothing to draw.
    if (run.Length() == 0)
        return kStatusSuccess;
    const TPoint origin{RoundHalfAway(x), RoundHalfAway(y)};
    // Has to stay a named local: its destructor restores the canvas when the method returns, after
    // the drawing.
    TEffectColours colours(canvas, *font);
    int32_t status = kStatusSuccess;
    // A plain call needs no style or metrics and goes straight to LayoutLine. The negated
    // comparison also sends a NaN width this way.
    if (options == nullptr && metrics == nullptr && !(maxWidth > 0)) {
        LayoutLine(this, &status, canvas, font, run, origin, TTextLayout(), nullptr, font->GetDecoration());
        return status;
    }
    TTextStyle style;
    TTextLayout layout = LayoutFromOptions(options, &style);
    // Comes after LayoutFromOptions, so the argument wins over the width in the options.
    if (maxWidth > 0)
        layout.maxWidth = RoundHalfAway(maxWidth);
    TTextMetrics lineMetrics;
    ::DrawText(this, &status, canvas, font, run, origin, &layout, &lineMetrics, font->GetDecoration());
    if (metrics != nullptr && status == kStatusSuccess)
        FillRunMetrics(metrics, lineMetrics);
    return status;
}

// Refuses an unsupported direction before it looks at the font. Empty text succeeds with a result
// of 0, as does any later failure leave the 0 stored at the start.
int32_t TFontEngine::MeasureText(int32_t limit, double* result, TFontHandle* fontHandle, const char16_t* text,
                                 int32_t length, const TLayoutOptions* options)
{
    if (result != nullptr)
        *result = 0;
    if (OptionDirection(options) == kTextDirectionUnsupported)
        return kStatusUnsupportedKind;
    TCoreFont* font = FontOf(fontHandle);
    if (font == nullptr)
        return kStatusNoFont;
    const TStringRef run = ClientText(text, length);
    if (run.Length() == 0)
        return kStatusSuccess;
    TTextStyle style;
    TTextLayout layout = LayoutFromOptions(options, &style);
    // The limit counts characters; none below 0.
    layout.maxCharacters = limit < 0 ? kTextUnlimited : limit;
    int32_t status = kStatusSuccess;
    TTextMetrics metrics;
    const int32_t advance =
        ::DrawText(this, &status, nullptr, font, run, TPoint{}, &layout, &metrics, font->GetDecoration());
    // The advance from the metrics is preferred, and the returned one serves when that is 0.
    if (status == kStatusSuccess && result != nullptr)
        *result = metrics.advance != 0 ? metrics.advance : advance;
    return status;
}

// Finds the displayed character under x, then turns it into a text position by the mode. x counts
// from the left edge of the run, and a fractional x is rounded first, so 14.5 is tested as 15.
int32_t TFontEngine::HitTestText(int32_t* index, int32_t mode, TFontHandle* fontHandle, double x, const char16_t* text,
                                 int32_t length, const TLayoutOptions* options)
{
    if (index != nullptr)
        *index = 0;
    const int32_t direction = OptionDirection(options);
    if (direction == kTextDirectionUnsupported)
        return kStatusUnsupportedKind;
    TCoreFont* font = FontOf(fontHandle);
    if (font == nullptr)
        return kStatusNoFont;
    const TStringRef run = ClientText(text, length);
    const int32_t count = run.Length();
    if (count == 0)
        return kStatusSuccess;
    const bool rightToLeft = direction == kTextDirectionRightToLeft;
    // Half up.
    const double hit = std::floor(x + 0.5);
    TTextStyle style;
    TTextLayout layout = LayoutFromOptions(options, &style);
    // Positions from the left edge: the run is measured character by
    // character from its start as it is displayed. The hit character is
    // the one under x, the first before the run and the last after it.
    layout.direction = kTextDirectionLeftToRight;
    // The left and right edges of the character being tested, both taken from the measured
    // prefixes.
    double before = 0;
    double after = 0;
    int32_t found = 0;
    // Each round lays out a prefix one character longer, so the cost grows with the square of the
    // hit position. Measuring whole prefixes keeps spacing between characters in the result, which
    // summing single characters would lose.
    for (; found < count; ++found) {
        int32_t status = kStatusSuccess;
        TTextMetrics metrics;
        const TStringRef prefix(run.Data(), found + 1);
        const int32_t advance =
            ::DrawText(this, &status, nullptr, font, prefix, TPoint{}, &layout, &metrics, font->GetDecoration());
        if (status != kStatusSuccess)
            return status;
        after = metrics.advance != 0 ? metrics.advance : advance;
        // The last character ends the loop whatever x is, so found stays below count. An x left of
        // the run stops at the first character.
        if (hit < after || found + 1 == count)
            break;
        before = after;
    }
    // Counted from the left edge at first. For right-to-left text it is mirrored after the switch:
    // with 5 characters a result of 2 becomes 3.
    int32_t result;
    switch (mode) {
    case kHitAfter:
        result = found + 1;
        break;
    // Gives the start of the hit character in text order. With 5 characters and found = 1 this is
    // 1 from left to right, and 5 - 2 = 3 from right to left. The next mode gives the position
    // after it, 2 or 4.
    case kHitAfterInDirection:
        result = rightToLeft ? found + 1 : found;
        break;
    case kHitBeforeInDirection:
        result = rightToLeft ? found : found + 1;
        break;
    default:
        // Takes the nearer edge. For a character from 10 to 20, x = 14 gives its left side, as 4
        // is less than 6, while 15 and 16 give the right side; a tie goes right.
        result = hit - before < after - hit ? found : found + 1;
        break;
    }
    *index = rightToLeft ? count - result : result;
    return kStatusSuccess;
}

// Times the draws alone: the font is made before the clock starts. The result goes to the log, and
// errors are logged rather than returned.
void BenchmarkTextDrawing(TFontEngineApi* engine, TCanvasApi* canvas)
{
    TFontDescription description;
    description.size = kBenchmarkFontSize;
    int32_t status = kStatusSuccess;
    TFontHandle* font = engine->CreateFont(&status, description);
    if (font == nullptr) {
        logPrint(0, "BenchmarkTextDrawing: could not create font - error %d", status);
        return;
    }
    // The steady clock does not jump when the system time is set, so the difference is a true
    // duration.
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kBenchmarkDraws; ++i) {
        status = engine->DrawText(canvas, font, kBenchmarkSentence, -1, kBenchmarkOrigin, kBenchmarkOrigin, 0, nullptr,
                                  nullptr);
        if (status != kStatusSuccess) {
            logPrint(0, "BenchmarkTextDrawing: error %d when drawing text", status);
            // Stops at the first error. The status then stays set and keeps the time of an
            // incomplete run out of the log.
            break;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (status == kStatusSuccess)
        logPrint(0, "BenchmarkTextDrawing: time = %g seconds", elapsed.count());
    // The handle belongs to the caller of CreateFont; this point is also reached when a draw
    // failed.
    delete font;
}
