// One line of text: items placed with kerning, spacing, tabs, baseline
// alignment and width limits, then drawn and decorated, or only measured.
#include "graphics/TextLayout.h"

#include "TextItems.h"

#include "graphics/Canvas.h"
#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"
#include "graphics/GlyphEntry.h"
#include "graphics/Outline.h"

#include "base/Status.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int32_t kTabStop = 24;
// pi / 180 in 16.16.
constexpr TFixed kDegreesToRadians = 1144;

// Draws a glyph entry through the canvas's DrawObject.
class TGlyphDrawable final : public TDrawable {
public:
    explicit TGlyphDrawable(TGlyphEntry* glyphEntry) : entry(glyphEntry) { }
    int32_t Draw(TCanvas* canvas, TPoint point) override { return entry->Draw(canvas, point); }

private:
    TGlyphEntry* entry;
};

int32_t FloorMod(int32_t x, int32_t m)
{
    const int32_t r = x % m;
    return r < 0 ? r + m : r;
}

// A glyph code as the faces' Kerning takes it: glyph indexes negated.
int32_t KerningCode(int32_t code)
{
    return code < 0 ? -static_cast<int32_t>(static_cast<uint32_t>(code) & 0xFFFFu) : code;
}

// The 16.16 pair adjustment of `right` after `left`, two glyphs of one face.
// A glyph with its own adjustment list answers it towards the code point
// the right glyph was made for, at the request it was made for: a glyph
// from the cache leaves its face prepared for whatever font used it last,
// so the face is prepared again (at once when nothing changed). The
// missing-glyph box and glyph codes have no code point to adjust by.
// What the pair adjustment needs of the glyph before: its face, its code
// in the layout, the code its entry was made for and its glyph flags.
struct TPreviousGlyph {
    TFontFace* face = nullptr;
    int32_t code = 0;
    int32_t keyCode = 0;
    uint32_t glyphFlags = 0;
};

TFixed PairAdjustment(TFontEngineCore* engine, TCoreFont* font, const TPreviousGlyph& left, const TLayoutGlyph& right)
{
    const TGlyphEntry& r = *right.entry;
    if ((left.glyphFlags & kGlyphOwnAdjustments) == 0)
        return r.face->Kerning(KerningCode(left.code), KerningCode(right.code));
    if (((left.glyphFlags | r.glyphFlags) & kGlyphMissingBox) != 0 || left.keyCode < 0 || r.key.code < 0)
        return 0;
    // A fallback glyph was made for the fallback request of the font's face.
    const TFontSpec* spec = &font->Spec();
    int32_t requestId = font->stamp;
    if ((left.glyphFlags & kGlyphFromFallback) != 0) {
        if (font->resolved == nullptr || font->resolved->fallbackRequestId == 0)
            return 0;
        spec = &font->resolved->fallbackRequest;
        requestId = font->resolved->fallbackRequestId;
    }
    int32_t status = left.face->PrepareFor(engine, *spec, requestId);
    if (status != kStatusSuccess)
        return 0;
    const TFixed adjustment = left.face->Adjustment(&status, left.keyCode, r.key.code);
    return status == kStatusSuccess ? adjustment : 0;
}

int32_t BaselineShift(int32_t kind, const TFontMetrics& m)
{
    const int32_t h = m.height;
    const int32_t a = m.ascent;
    const int32_t d = m.descent;
    switch (kind) {
    case kBaselineBottom:
    case kBaselineBottomAlso:
        return -d;
    case kBaselineTop:
    case kBaselineTopAlso:
        return a;
    case kBaselineHalfAscent:
        return a / 2;
    case kBaselineMiddle:
        return a - (d + a) / 2;
    case kBaselineThirdAscent:
        return a / 3;
    case kBaselineLineTop:
        return a + m.lineGap;
    case kBaselineLineMiddle:
        return a + m.lineGap - (m.lineGap + h) / 2;
    case kBaselineLineBottom:
        return -d - m.extentBelow;
    default:
        return 0;
    }
}

struct TLineState {
    int32_t orientation = kOrientationLeftToRight;
    TFixedTransform transform;
    // The unit vector along the x axis of the face's glyph transform (the
    // font transform without its scales, noise cleaned): advances come
    // from faces sized by the scales and are distances along it already.
    TDoublePoint direction{1, 0};
    TDoublePoint origin;

    void SetTransform(const TFixedTransform& font, const TFixedTransform& glyphs)
    {
        transform = font;
        const double length = std::hypot(glyphs.a / 65536.0, glyphs.b / 65536.0);
        direction =
            length > 0 ? TDoublePoint{glyphs.a / 65536.0 / length, glyphs.b / 65536.0 / length} : TDoublePoint{1, 0};
    }

    // The pen after a distance along the writing direction.
    TDoublePoint At(double d) const
    {
        switch (orientation) {
        case kOrientationDown:
            return TDoublePoint{origin.x, origin.y + d};
        case kOrientationRightToLeft:
            return TDoublePoint{origin.x - d, origin.y};
        case kOrientationUp:
            return TDoublePoint{origin.x, origin.y - d};
        case kOrientationRotated:
            return TDoublePoint{origin.x + d * direction.x, origin.y + d * direction.y};
        default:
            return TDoublePoint{origin.x + d, origin.y};
        }
    }
    // The unit vector square to the line that points down the glyphs (from
    // their tops to the baseline and below).
    TDoublePoint Down() const
    {
        switch (orientation) {
        case kOrientationLeftToRight:
            return TDoublePoint{0, 1};
        case kOrientationDown:
            return TDoublePoint{-1, 0};
        case kOrientationRightToLeft:
            return TDoublePoint{0, -1};
        case kOrientationUp:
            return TDoublePoint{1, 0};
        default:
            return TDoublePoint{-direction.y, direction.x};
        }
    }
    // Moves the origin by the baseline shift in the writing direction.
    void ShiftBaseline(double shift)
    {
        const TDoublePoint down = Down();
        origin.x += shift * down.x;
        origin.y += shift * down.y;
    }
    bool Horizontal() const { return orientation == kOrientationLeftToRight || orientation == kOrientationRightToLeft; }
    // How far the box reaches along the line from the pen at its origin,
    // at its nearest: negative for ink behind the pen.
    double Behind(const TDoubleRect& box) const
    {
        if (box.IsEmpty())
            return 0;
        const double x = direction.x < 0 ? box.right : box.left;
        const double y = direction.y < 0 ? box.bottom : box.top;
        return x * direction.x + y * direction.y;
    }
};

TDoubleRect Moved(const TDoubleRect& r, TDoublePoint by)
{
    return TDoubleRect{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y};
}

void Extend(TDoubleRect* bounds, bool* any, const TDoubleRect& r)
{
    if (r.IsEmpty())
        return;
    if (!*any)
        *bounds = r;
    else
        UnionRects(bounds, r);
    *any = true;
}

int32_t DrawItem(TCanvas* canvas, const TTextItem& item, TDoublePoint pen)
{
    for (int32_t i = 0; i < item.glyphCount; ++i) {
        const TLayoutGlyph& g = item.glyphs[i];
        if (g.entry != nullptr) {
            TGlyphDrawable drawable(g.entry);
            const int32_t status = canvas->DrawObject(&drawable, pen.x + g.offset.x, pen.y + g.offset.y);
            if (status != kStatusSuccess)
                return status;
        } else if (item.emptyBox) {
            const int32_t x = RoundToInt(pen.x);
            const int32_t y = RoundToInt(pen.y);
            const TRect box{x + static_cast<int32_t>(item.box.left), y + static_cast<int32_t>(item.box.top),
                            x + static_cast<int32_t>(item.box.right), y + static_cast<int32_t>(item.box.bottom)};
            if (!box.IsEmpty()) {
                const int32_t status = canvas->Fill(box);
                if (status != kStatusSuccess)
                    return status;
            }
        }
    }
    return kStatusSuccess;
}

// A copy of the font turned by the style's rotation, or null without one.
TCoreFont* RotatedFont(int32_t* status, TCoreFont* font, TFixed degrees)
{
    if (degrees == 0)
        return nullptr;
    TFixed sine = 0;
    TFixed cosine = 0;
    FixedSinCos(FixedMul(degrees, kDegreesToRadians), &sine, &cosine);
    TFixedTransform rotation;
    rotation.Set(cosine, sine, -sine, cosine, 0, 0);
    auto* rotated = new TCoreFont(*font);
    if (rotated == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    TFontSpec spec = font->Spec();
    spec.matrix.Concat(rotation);
    rotated->SetSpec(spec);
    return rotated;
}

// Walks a flattened path for text placed along it: the segment that holds
// a distance, its start point and unit direction. Distances are measured
// from the path's start (its end when reversed).
class TPathPlacer {
public:
    TPathPlacer(const TDoublePath& flat, bool reversedWalk, bool refuseSharpTurns)
        : walker(flat), reversed(reversedWalk), noSharpTurn(refuseSharpTurns)
    {
    }

    // Covers the start offset; turns on the way are not checked.
    int32_t Begin(double start)
    {
        if (!(reversed ? walker.Last() : walker.Start()))
            return kStatusPathTooShort;
        Load();
        covering = true;
        const int32_t status = Reach(start);
        covering = false;
        return status;
    }

    // Moves on to the segment that holds distance d.
    int32_t Reach(double d)
    {
        while (length <= 0 || d > segmentStart + length) {
            segmentStart += length;
            if (!(reversed ? walker.Previous() : walker.Next()))
                return kStatusPathTooShort;
            const TDoublePoint before = direction;
            Load();
            // A zero-length segment has no direction and is passed over.
            if (length <= 0)
                continue;
            if (noSharpTurn && !covering && before.x * direction.x + before.y * direction.y < 0)
                return kStatusSharpTurn;
            ++segment;
        }
        return kStatusSuccess;
    }

    TDoublePoint PointAt(double d) const
    {
        const double t = d - segmentStart;
        return TDoublePoint{from.x + direction.x * t, from.y + direction.y * t};
    }
    const TDoublePoint& Direction() const { return direction; }
    int32_t Segment() const { return segment; }

private:
    void Load()
    {
        from = reversed ? walker.NextPoint() : walker.Current();
        const TDoublePoint to = reversed ? walker.Current() : walker.NextPoint();
        length = walker.Length();
        if (length > 0)
            direction = TDoublePoint{(to.x - from.x) / length, (to.y - from.y) / length};
    }

    TSegmentWalker walker;
    bool reversed;
    bool noSharpTurn;
    bool covering = false;
    TDoublePoint from;
    TDoublePoint direction{1, 0};
    double length = 0;
    double segmentStart = 0;
    int32_t segment = 0;
};

// The item turned onto the path at its centre: the glyphs are looked up
// again in the font turned by the segment's direction, at the fractions of
// their turned positions. *at receives the item's origin.
int32_t TurnItem(TFontEngineCore* engine, TCoreFont* turnedFont, const TPathPlacer& placer, double centre,
                 TTextItem* item, TDoublePoint* at)
{
    const TDoublePoint u = placer.Direction();
    const TDoublePoint c = placer.PointAt(centre);
    *at = TDoublePoint{c.x - u.x * item->advance / 2, c.y - u.y * item->advance / 2};
    bool any = false;
    for (int32_t i = 0; i < item->glyphCount; ++i) {
        TLayoutGlyph& g = item->glyphs[i];
        const TDoublePoint turned{u.x * g.offset.x - u.y * g.offset.y, u.y * g.offset.x + u.x * g.offset.y};
        const TDoublePoint position{at->x + turned.x, at->y + turned.y};
        g.offset = TDoublePoint{std::floor(position.x) - at->x, std::floor(position.y) - at->y};
        if (g.entry == nullptr)
            continue;
        int32_t status = kStatusSuccess;
        const auto fx = static_cast<int32_t>((position.x - std::floor(position.x)) * 64);
        const auto fy = static_cast<int32_t>((position.y - std::floor(position.y)) * 64);
        TGlyphEntry* entry = engine->GetGlyph(turnedFont, &status, g.code, kGlyphModeFallback, fx, fy, false);
        if (entry == nullptr && status != kStatusNotFound && status != kStatusNoFont)
            return status;
        if (entry != nullptr)
            g.entry = entry;
        const TGlyphMetrics& m = g.entry->metrics;
        const TDoubleRect r{g.offset.x + m.left, g.offset.y + m.top, g.offset.x + m.left + m.width,
                            g.offset.y + m.top + m.height};
        Extend(&item->box, &any, r);
    }
    if (!any && !item->emptyBox)
        item->box = TDoubleRect();
    return kStatusSuccess;
}

// A copy of the font whose transform is followed by the turn to direction
// u (the identity for +x), or null with the status.
TCoreFont* TurnedFont(int32_t* status, TCoreFont* font, TDoublePoint u)
{
    auto* turned = new TCoreFont(*font);
    if (turned == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    TFixedTransform rotation;
    rotation.Set(DoubleToFixed(u.x), DoubleToFixed(u.y), DoubleToFixed(-u.y), DoubleToFixed(u.x), 0, 0);
    TFontSpec spec = font->Spec();
    spec.matrix.Concat(rotation);
    spec.matrix.UpdateIdentity();
    turned->SetSpec(spec);
    // Resolved once here: the glyph lookups along the segment do not
    // resolve, and an unresolved font would leave the glyphs upright.
    turned->Resolve();
    return turned;
}

// The scales of a turned or sheared font transform: its text direction is
// measured as the image of (1024, 0) from that of (0, 0), and the turn to
// that direction is taken out, leaving the scale along the line and the
// one square to it.
TFixedTransform ScalesOf(const TFixedTransform& matrix)
{
    constexpr int32_t kProbe = 1024;
    const TPoint from = TransformPoint(matrix, 0, 0);
    const TPoint to = TransformPoint(matrix, kProbe, 0);
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    if (length == 0)
        return matrix;
    const double cosine = dx / length;
    const double sine = dy / length;
    const double a = matrix.a / 65536.0;
    const double b = matrix.b / 65536.0;
    const double c = matrix.c / 65536.0;
    const double d = matrix.d / 65536.0;
    TFixedTransform scales;
    scales.Set(DoubleToFixed(a * cosine + b * sine), 0, 0, DoubleToFixed(d * cosine - c * sine), 0, 0);
    scales.UpdateIdentity();
    return scales;
}

} // namespace

// On a turned line the bands turn with it.
void DrawDecorations(TFontEngineCore* /*engine*/, TCanvas* canvas, TCoreFont* font, TDoublePoint down,
                     const TTextLayout& layout, uint32_t decoration, TDoublePoint from, TDoublePoint to,
                     TDoubleRect* bounds, int32_t position)
{
    if (decoration == 0 || (from.x == to.x && from.y == to.y))
        return;
    const TTextStyle* style = layout.style;
    TFontMetrics m;
    font->GetMetrics(&m);
    int32_t t = style != nullptr && style->decorationThickness != 0 ? RoundToInt(style->decorationThickness / 65536.0)
                                                                    : m.underlineThickness;
    t = std::max(1, t);
    const int32_t underline = style != nullptr && style->decorationPositionGiven != 0
                                  ? RoundToInt(style->decorationPosition / 65536.0)
                                  : position;
    const uint32_t colour = style != nullptr ? style->decorationColour : kDecorationNoColour;
    const bool recolour = canvas != nullptr && colour < kDecorationNoColour;
    uint32_t savedColour = 0;
    TFixed savedWidth = 0;
    TFixed savedHeight = 0;
    if (canvas != nullptr) {
        savedColour = canvas->Colour();
        canvas->GetPenSize(&savedWidth, &savedHeight);
        if (recolour)
            canvas->SetColour(colour);
        canvas->SetPenSize(t << 16, t << 16);
    }
    bool any = bounds != nullptr && !bounds->IsEmpty();
    for (int32_t line = 0; line < 3; ++line) {
        const uint32_t kind = (decoration >> (8 * line)) & 0xFF;
        if (kind == kDecorationNone || kind > kDecorationWavy)
            continue;
        double top = line == 0 ? underline : line == 1 ? -m.ascent / 2 : -m.ascent - m.underlinePosition;
        double bottom = top + t;
        if (kind == kDecorationWavy) {
            if (line == 0)
                bottom += 2 * t;
            else if (line == 1) {
                top -= t;
                bottom += t;
            } else {
                top -= 2 * t;
            }
        }
        // The band's centre: DrawLine centres the pen on the line it is
        // given, so the drawn band is the one the bounds receive.
        const double centre = (top + bottom) / 2;
        auto across = [&](TDoublePoint p, double offset) {
            return TDoublePoint{p.x + down.x * offset, p.y + down.y * offset};
        };
        if (canvas != nullptr) {
            const int32_t lineStyle = static_cast<int32_t>(kind) - 1;
            const TDoublePoint start = across(from, centre);
            const TDoublePoint end = across(to, centre);
            canvas->DrawLine(lineStyle, TPoint{RoundToInt(start.x), RoundToInt(start.y)},
                             TPoint{RoundToInt(end.x), RoundToInt(end.y)});
        }
        if (bounds != nullptr) {
            const TDoublePoint corners[4] = {across(from, top), across(to, top), across(from, bottom),
                                             across(to, bottom)};
            TDoubleRect band{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
            for (const TDoublePoint& c : corners) {
                band.left = std::min(band.left, c.x);
                band.top = std::min(band.top, c.y);
                band.right = std::max(band.right, c.x);
                band.bottom = std::max(band.bottom, c.y);
            }
            Extend(bounds, &any, band);
        }
    }
    if (canvas != nullptr) {
        if (recolour)
            canvas->SetColour(savedColour);
        canvas->SetPenSize(savedWidth, savedHeight);
    }
}

int32_t LayoutLine(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font, const TStringBase& text,
                   TPoint origin, const TTextLayout& layout, TTextMetrics* metrics, uint32_t decoration)
{
    *status = kStatusSuccess;
    if (metrics != nullptr) {
        const int32_t word0 = metrics->words[0];
        const int32_t word3 = metrics->words[3];
        *metrics = TTextMetrics();
        metrics->words[0] = word0;
        metrics->words[3] = word3;
    }
    if (font == nullptr || font->Resolve() == nullptr) {
        *status = kStatusNoFont;
        return 0;
    }
    const TTextStyle* style = layout.style;
    TCoreFont* rotated = RotatedFont(status, font, style != nullptr ? style->rotation : 0);
    if (*status != kStatusSuccess)
        return 0;
    TCoreFont* lineFont = rotated != nullptr ? rotated : font;
    TFontFace* face = lineFont->Resolve();
    if (face == nullptr) {
        delete rotated;
        *status = kStatusNoFont;
        return 0;
    }
    TFontMetrics fontMetrics;
    lineFont->GetMetrics(&fontMetrics);

    TLineState line;
    line.orientation = face->orientation;
    line.SetTransform(lineFont->Spec().matrix, face->glyphTransform);
    if (rotated != nullptr)
        line.orientation = kOrientationRotated;
    line.origin = TDoublePoint{double(origin.x), double(origin.y)};
    line.ShiftBaseline(BaselineShift(style != nullptr ? style->baseline : 0, fontMetrics));

    const int32_t length = text.Length();
    const int32_t first = std::clamp(layout.firstCharacter, 0, length);
    const int32_t last = std::clamp(layout.lastCharacter, first, length);
    int32_t maxCharacters = layout.maxCharacters;
    const bool backwards = layout.direction == 1 || (layout.direction == 3 && font->IsDefaultLanguageRightToLeft());
    if ((!backwards && last < length) || (backwards && first > 0))
        maxCharacters = std::min(maxCharacters, last - first);

    // Text along a path: the path flattened, the pen carried along it.
    const bool onPath = style != nullptr && style->path != nullptr && style->pathStart > 0;
    const double pathStart = onPath ? style->pathStart / 65536.0 : 0;
    TDoublePath* flat = nullptr;
    std::optional<TPathPlacer> placer;
    TCoreFont* turned = nullptr;
    int32_t turnedSegment = -1;
    if (onPath) {
        constexpr double kPathTolerance = 0.25;
        *status = FlattenPath(style->pathContours != nullptr ? *style->pathContours : *style->path, false,
                              kPathTolerance, nullptr, &flat);
        if (*status != kStatusSuccess) {
            delete rotated;
            return 0;
        }
        placer.emplace(*flat, style->reversed != 0, style->noSharpTurn != 0);
        line.orientation = kOrientationRotated;
    }

    TTextItems items(engine, canvas, lineFont, text, layout);
    items.SetFractionalOffsets(!line.Horizontal());
    *status = items.Begin();
    if (*status == kStatusSuccess && placer.has_value())
        *status = placer->Begin(pathStart);

    const double letterSpacing = layout.letterSpacing / 65536.0;
    const int32_t spacingKind = style != nullptr ? style->wordSpacingKind : kWordSpacingNone;
    const double spacingValue = style != nullptr ? style->wordSpacing / 65536.0 : 0;
    double wordAdvance = 0;
    if (spacingKind == kWordSpacingAdded)
        wordAdvance = letterSpacing + spacingValue;
    else if (spacingKind == kWordSpacingAddedSpace)
        wordAdvance = letterSpacing + spacingValue + fontMetrics.spaceAdvance;
    else if (spacingKind == kWordSpacingFactor)
        wordAdvance = (letterSpacing + spacingValue) * fontMetrics.spaceAdvance;
    const bool wordSpacing = spacingKind >= kWordSpacingAdded && spacingKind <= kWordSpacingFactor;
    const bool kerning = style == nullptr || style->kerning != 0;
    const bool keepOverhang = style != nullptr && style->keepOverhang != 0;
    const bool widthLimited = layout.maxWidth != kTextUnlimited && line.Horizontal() && !onPath;
    const bool advanceOnly = style != nullptr && style->advanceOnlyWidth != 0;
    // The ink serves the line metrics, the width limit and the decorations;
    // a plain draw does without it.
    const bool needInk = metrics != nullptr || widthLimited || decoration != 0;

    double pen = 0;       // distance along the line
    double drawnPen = 0;  // to the end of the last item drawn
    int32_t consumed = 0; // characters, an item that did not fit included
    int32_t drawnCount = 0;
    bool firstItem = true;
    // The glyph before the item, kept by value: a later lookup that runs
    // out of memory may evict its cache entry.
    TPreviousGlyph previous;
    TDoubleRect ink;
    bool anyInk = false;
    int32_t topExtent = 0;
    int32_t bottomExtent = 0;
    int32_t underline = 0;
    bool rightToLeft = false;
    TTextItem item;
    while (*status == kStatusSuccess) {
        const int32_t next = items.NextItem(&item, line.At(pen));
        if (next == kItemsEnd)
            break;
        if (next != kStatusSuccess) {
            *status = next;
            break;
        }
        double itemPen = pen;
        TLayoutGlyph* lead = item.glyphCount > 0 ? &item.glyphs[0] : nullptr;
        if (kerning && lead != nullptr && lead->plain && lead->entry != nullptr && previous.face != nullptr &&
            previous.face == lead->entry->face && (lead->entry->face->flags & kFaceFlagKerning) != 0)
            itemPen += PairAdjustment(engine, lineFont, previous, *lead) / 65536.0;
        double advance = item.advance;
        if (advance == 0 && item.glyphCount > 0 && !item.box.IsEmpty())
            advance = std::max(0.0, item.box.right);
        // Ink behind the pen is measured along the line: for turned text
        // the box's left edge lies across it.
        const double behind = -line.Behind(item.box);
        if (firstItem && item.glyphCount > 0 && !keepOverhang && behind > 0) {
            const TDoublePoint shift{behind * line.direction.x, behind * line.direction.y};
            for (int32_t i = 0; i < item.glyphCount; ++i) {
                item.glyphs[i].offset.x += shift.x;
                item.glyphs[i].offset.y += shift.y;
            }
            item.box = Moved(item.box, shift);
            advance += behind;
        }
        if (item.tab)
            advance = kTabStop - FloorMod(RoundToInt(itemPen), kTabStop);
        double step = std::round(advance * 65536) / 65536 + letterSpacing;
        if (item.space && wordSpacing)
            step = wordAdvance;
        const int32_t itemCount = consumed + (item.end - item.start);
        TDoublePoint at = line.At(itemPen);
        if (placer.has_value()) {
            const double centre = pathStart + itemPen + advance / 2;
            *status = placer->Reach(centre);
            if (*status == kStatusSuccess && placer->Segment() != turnedSegment) {
                delete turned;
                turned = TurnedFont(status, lineFont, placer->Direction());
                turnedSegment = placer->Segment();
            }
            if (*status == kStatusSuccess)
                *status = TurnItem(engine, turned, *placer, centre, &item, &at);
            if (*status != kStatusSuccess)
                break;
        }
        const TDoubleRect itemInk = Moved(item.box, at);
        bool fits = itemCount <= maxCharacters;
        if (fits && widthLimited) {
            if (itemPen + step > layout.maxWidth) {
                fits = false;
            } else if (!advanceOnly && !itemInk.IsEmpty()) {
                TDoubleRect grown = itemInk;
                if (anyInk)
                    UnionRects(&grown, ink);
                if (grown.right - line.origin.x > layout.maxWidth || grown.right - grown.left > layout.maxWidth)
                    fits = false;
            }
        }
        if (!fits) {
            consumed = itemCount;
            pen = itemPen + step;
            break;
        }
        if (canvas != nullptr) {
            *status = DrawItem(canvas, item, at);
            if (*status != kStatusSuccess)
                break;
        }
        if (needInk)
            Extend(&ink, &anyInk, itemInk);
        if (lead != nullptr && lead->entry != nullptr) {
            topExtent = std::max<int32_t>(topExtent, lead->entry->extentAbove);
            bottomExtent = std::max<int32_t>(bottomExtent, lead->entry->extentBelow);
            underline = std::max<int32_t>(underline, lead->entry->underlinePosition);
        }
        rightToLeft = rightToLeft || item.rightToLeft;
        for (int32_t i = item.glyphCount - 1; i >= 0; --i) {
            if (const TGlyphEntry* entry = item.glyphs[i].entry) {
                previous = TPreviousGlyph{entry->face, item.glyphs[i].code, entry->key.code, entry->glyphFlags};
                break;
            }
        }
        if (item.glyphCount > 0 && item.glyphs[item.glyphCount - 1].entry == nullptr)
            previous.face = nullptr;
        firstItem = firstItem && item.glyphCount == 0;
        pen = itemPen + step;
        drawnPen = pen;
        consumed = itemCount;
        drawnCount = consumed;
    }
    items.Release();

    if (*status == kStatusSuccess && decoration != 0) {
        TDoublePoint from = line.origin;
        TDoublePoint to = line.At(drawnPen);
        if (layout.flags[kTextFlagDecorateInk] != 0 && line.Horizontal() && anyInk) {
            from.x = ink.left;
            to.x = ink.right;
        }
        DrawDecorations(engine, canvas, lineFont, line.Down(), layout, decoration, from, to, anyInk ? &ink : nullptr,
                        underline);
    }
    if (metrics != nullptr) {
        const TDoublePoint drawnEnd = line.At(drawnPen);
        const TDoublePoint penEnd = line.At(pen);
        int32_t* w = metrics->words;
        w[kLineAdvanceX] = RoundToInt(drawnEnd.x - line.origin.x);
        w[kLineAdvanceY] = RoundToInt(drawnEnd.y - line.origin.y);
        if (anyInk) {
            w[kLineInkLeft] = static_cast<int32_t>(std::floor(ink.left));
            w[kLineInkTop] = static_cast<int32_t>(std::floor(ink.top));
            w[kLineInkRight] = static_cast<int32_t>(std::ceil(ink.right));
            w[kLineInkBottom] = static_cast<int32_t>(std::ceil(ink.bottom));
        }
        w[kLineDrawnCharacters] = drawnCount;
        w[kLinePenX] = RoundToInt(penEnd.x - line.origin.x);
        w[kLinePenY] = RoundToInt(penEnd.y - line.origin.y);
        w[kLineConsumedCharacters] = consumed;
        w[kLineEndX] = origin.x + w[kLineAdvanceX];
        w[kLineEndY] = origin.y + w[kLineAdvanceY];
        w[kLineFlags] = rightToLeft ? kLineFlagRightToLeft : 0;
        w[kLineTopExtent] = topExtent;
        w[kLineBottomExtent] = bottomExtent;
        metrics->advance = drawnPen;
    }
    delete turned;
    delete flat;
    delete rotated;
    if (*status != kStatusSuccess)
        return 0;
    return RoundToInt(drawnPen);
}

int32_t DrawText(TFontEngineCore* engine, int32_t* status, TCanvas* canvas, TCoreFont* font, const TStringBase& text,
                 TPoint origin, const TTextLayout* layout, TTextMetrics* metrics, uint32_t decoration)
{
    *status = kStatusSuccess;
    if (text.Length() == 0) {
        if (metrics != nullptr)
            *metrics = TTextMetrics();
        return 0;
    }
    TTextLayout used = layout != nullptr ? *layout : TTextLayout();
    TTextStyle scaledStyle;
    const TFixedTransform& matrix = font != nullptr ? font->Spec().matrix : TFixedTransform();
    // A scaled font measures its limits and spacing in scaled pixels; a
    // turned or sheared one in the scales left once its turn is taken out,
    // however little it is turned (below about 30 degrees a unit matrix's
    // off-diagonal terms round to 0, and the cosine would shrink them).
    const bool turned = matrix.b != 0 || matrix.c != 0;
    if (layout != nullptr && !matrix.identity) {
        const TFixedTransform scales = turned ? ScalesOf(matrix) : matrix;
        // Magnitudes: a font turned half round or mirrored still has room
        // for its line and spaces its letters apart.
        const TFixed sx = scales.a < 0 ? -scales.a : scales.a;
        const TFixed sy = scales.d < 0 ? -scales.d : scales.d;
        if (used.maxWidth != kTextUnlimited)
            used.maxWidth =
                static_cast<int32_t>(std::clamp<int64_t>((int64_t{used.maxWidth} * sx) >> 16, 0, kTextUnlimited - 1));
        used.letterSpacing = FixedMul(used.letterSpacing, sx);
        const TTextStyle* style = used.style;
        if (style != nullptr &&
            (style->fitToBox != 0 || style->decorationThickness != 0 || style->decorationPositionGiven != 0)) {
            scaledStyle = *style;
            if (style->wordSpacingKind == kWordSpacingAdded || style->wordSpacingKind == kWordSpacingAddedSpace)
                scaledStyle.wordSpacing = FixedMul(style->wordSpacing, sx);
            // The box stays in the text's own frame: the box fitting turns it
            // with the glyphs, and a turn left in here would be applied twice.
            const TPoint topLeft = TransformPoint(scales, style->box.left, style->box.top);
            const TPoint bottomRight = TransformPoint(scales, style->box.right, style->box.bottom);
            scaledStyle.box = TRect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
            scaledStyle.decorationThickness = FixedMul(style->decorationThickness, sy);
            scaledStyle.decorationPosition = FixedMul(style->decorationPosition, sy);
            used.style = &scaledStyle;
        }
    }
    if (used.style != nullptr && used.style->fitToBox != 0)
        return LayoutInBox(engine, status, canvas, font, text, origin, used, metrics, decoration);
    int32_t truncation = used.alignment & kTruncationMask;
    if (truncation > kEllipsisAtEnd)
        truncation = 0;
    int32_t align = used.alignment & kAlignMask;
    if (align == kAlignMask)
        align = 0;
    const int32_t combined = truncation | align;
    if (combined != 0 && combined != kEllipsisAtStart && combined != kEllipsisAtEnd)
        return LayoutTruncated(engine, status, canvas, font, text, origin, used, metrics, decoration);
    return LayoutLine(engine, status, canvas, font, text, origin, used, metrics, decoration);
}
