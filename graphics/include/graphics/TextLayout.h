// Text layout on one line: a UTF-16 text, a font object and a layout record
// become positioned glyphs drawn on a canvas, or only measured when there is
// no canvas. The text is cut into items (simple characters one at a time,
// runs of complex characters through the engine's shaper chain with the
// faces' own shapers first), glyphs come from the core's glyph cache with
// the replacement character and an empty box as fallbacks, and the line is
// placed with kerning, spacing, tabs, baseline alignment and width limits.
// The font engine's text entries call DrawText.
#pragma once

#include "graphics/Geometry.h"

#include "base/String.h"

#include <cstdint>

class TCanvas;
class TDoublePath;
class TCoreFont;
class TFontEngineCore;

constexpr int32_t kTextUnlimited = 0x7FFFFFFF;
// Text along a path: a turn of more than 90 degrees under the text with the
// no-sharp-turn byte set, and a path too short for the text.
constexpr int32_t kStatusSharpTurn = 0x52450019;
constexpr int32_t kStatusPathTooShort = 0x5245001A;

// Baseline alignment kinds of TTextStyle::baseline.
enum : int32_t {
    kBaselineNone = 0,
    kBaselineBottom = 1,
    kBaselineTop = 2,
    kBaselineHalfAscent = 3,
    kBaselineMiddle = 4,
    kBaselineThirdAscent = 5,
    kBaselineTopAlso = 6,
    kBaselineBottomAlso = 7,
    kBaselineLineTop = 8,
    kBaselineLineMiddle = 9,
    kBaselineLineBottom = 10,
};

// Word spacing kinds of TTextStyle::wordSpacingKind.
enum : int32_t {
    kWordSpacingNone = 0,
    kWordSpacingAdded = 1,      // letter spacing plus the value (16.16 pixels)
    kWordSpacingAddedSpace = 2, // ... plus the font's space advance
    kWordSpacingFactor = 3,     // letter spacing plus value (16.16) x space advance
};

// Case transforms of TTextStyle::caseTransform.
enum : int32_t {
    kTextCaseNone = 0,
    kTextCaseLower = 1,
    kTextCaseTitleLower = 2,
    kTextCaseUpper = 3,
    kTextCaseTitle = 4,
};

// Decoration styles, one byte each of the decoration word (byte 0
// underline, byte 1 strike-through, byte 2 overline).
enum : uint32_t {
    kDecorationNone = 0,
    kDecorationSolid = 1,
    kDecorationDashed = 2,
    kDecorationDotted = 3,
    kDecorationWavy = 4,
};

constexpr uint32_t kDecorationNoColour = 0xFF000000u;

// The extended layout record; every field zero by default except where the
// initialiser says otherwise.
struct TTextStyle {
    const TDoublePath* path = nullptr;         // the path the text runs along
    const TDoublePath* pathContours = nullptr; // second form of the same path
    TFixed pathStart = 0;                      // the path is used only above 0
    uint8_t reversed = 0;
    uint8_t noSharpTurn = 0;
    int32_t baseline = kBaselineNone;
    TFixed rotation = 0; // degrees
    TFixed wordSpacing = 0;
    int32_t wordSpacingKind = kWordSpacingNone;
    uint8_t kerning = 1;
    uint8_t keepOverhang = 0;
    int32_t caseTransform = kTextCaseNone;
    uint8_t fitToBox = 0;
    int32_t boxWord = 0;
    TRect box;
    uint32_t decorationColour = 0xFFFFFFFFu;
    TFixed decorationThickness = 0; // 0 takes the font's
    int32_t decorationPositionGiven = 0;
    TFixed decorationPosition = 0;
    uint8_t advanceOnlyWidth = 0;
};

// Alignment and truncation field.
constexpr int32_t kTruncationMask = 0x3F;
constexpr int32_t kAlignMask = 0xC0;
enum : int32_t {
    kTruncateNone = 0,
    kTruncateStartEllipsis = 1,
    kTruncateEndEllipsis = 2,
    kTruncateStart = 3,
    kEllipsisAtStart = 4,
    kEllipsisAtEnd = 5,
};

// Flag bytes of TTextLayout::flags.
enum : int32_t {
    kTextFlagShaping = 0,
    kTextFlagShowControls = 1,
    kTextFlagDecorateInk = 2,
    kTextFlagPassword = 3,
};

struct TTextLayout {
    int32_t maxWidth = kTextUnlimited;
    int32_t maxCharacters = kTextUnlimited;
    int32_t direction = 3; // 1 right to left
    int32_t alignment = 0;
    TFixed letterSpacing = 0;
    int32_t firstCharacter = 0;
    int32_t lastCharacter = kTextUnlimited;
    const TTextStyle* style = nullptr;
    uint8_t flags[4] = {1, 0, 1, 0};
};

// Line metrics words.
enum : int32_t {
    kLineAdvanceX = 1,
    kLineAdvanceY = 2,
    kLineInkLeft = 4,
    kLineInkTop = 5,
    kLineInkRight = 6,
    kLineInkBottom = 7,
    kLineDrawnCharacters = 8,
    kLinePenX = 9,
    kLinePenY = 10,
    kLineConsumedCharacters = 11,
    kLineEndX = 12,
    kLineEndY = 13,
    kLineFlags = 14,
    kLineTopExtent = 15,
    kLineBottomExtent = 16,
};
constexpr int32_t kLineFlagRightToLeft = 1;

struct TTextMetrics {
    int32_t words[18] = {};
    double advance = 0;
};

// The advance in pixels of the text drawn (or measured, without canvas) at
// origin; *status 0, kStatusNoFont without a font, 1 out of memory, or the
// failure of the truncated or in-box layout.
int32_t DrawText(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font, const TStringBase& text,
                 TPoint origin, const TTextLayout* layout, TTextMetrics* metrics, uint32_t decoration);

// One line: the strategy DrawText uses for lines that are neither truncated
// nor fitted into a box.
int32_t LayoutLine(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font, const TStringBase& text,
                   TPoint origin, const TTextLayout& layout, TTextMetrics* metrics, uint32_t decoration);

// A line cut at one side to fit the maximum width, with the engine's
// ellipsis character standing where it was cut, and placed within the
// width by the alignment bits. DrawText's strategy for alignment values
// other than 0, 4 and 5.
int32_t LayoutTruncated(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font,
                        const TStringBase& text, TPoint origin, const TTextLayout& layout, TTextMetrics* metrics,
                        uint32_t decoration);

// The line layout that box fitting measures and draws with.
using TLineLayoutFunction = int32_t (*)(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font,
                                        const TStringBase& text, TPoint origin, const TTextLayout& layout,
                                        TTextMetrics* metrics, uint32_t decoration);

// A line whose font transform is stretched until the text's ink fills the
// style's box (relative to the origin; an empty side keeps the text's own
// extent on that axis). DrawText's strategy for styles with the fit-to-box
// byte. Runs the line layout at most seven times.
int32_t LayoutInBox(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font, const TStringBase& text,
                    TPoint origin, const TTextLayout& layout, TTextMetrics* metrics, uint32_t decoration);
// LayoutInBox over another line layout; tests count its runs with it.
int32_t LayoutInBoxWith(TLineLayoutFunction line, TFontEngineCore* engine, int32_t* status, TCanvas* canvas,
                        TCoreFont* font, const TStringBase& text, TPoint origin, const TTextLayout& layout,
                        TTextMetrics* metrics, uint32_t decoration);

// The glyph outlines of the text as a path in pixels, each glyph at its
// place on the line from origin, or null with the status: 1 out of memory,
// kStatusNoFont without a font, 4 when a glyph has no outline (bitmap-only
// fonts). An empty text gives an empty path. The font's effect bits are as
// before on every way out.
TDoublePath* TextToPath(TFontEngineCore* engine, int32_t* status, TCoreFont* font, const TStringBase& text,
                        TPoint origin, const TTextLayout* layout, TTextMetrics* metrics, uint32_t decoration);

// Draws the decorations of the word between two points and extends the
// bounds by their bands, square to the line: `down` points from the glyphs'
// tops to below their baseline. position is the underline offset the line
// found.
void DrawDecorations(TFontEngineCore* engine, TCanvas* canvas, TCoreFont* font, TDoublePoint down,
                     const TTextLayout& layout, uint32_t decoration, TDoublePoint from, TDoublePoint to,
                     TDoubleRect* bounds, int32_t position);
