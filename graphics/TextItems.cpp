// The text layout's item iterator: classification, right-to-left walking
// with bracket mirroring, shaped runs and glyph lookup with its fallbacks.
#include "TextItems.h"

#include "graphics/Canvas.h"
#include "graphics/CoreFont.h"
#include "graphics/FontEngineCore.h"
#include "graphics/GlyphEntry.h"

#include "base/Status.h"
#include "text/Unicode.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kSoftHyphen = 0x00AD;
constexpr int32_t kTab = 0x0009;
constexpr int32_t kSpace = 0x0020;
// SimpleItem drops units below this one unless controls are shown; the tab, 0x09, is exempt
// because it has its own branch there.
constexpr int32_t kFirstControlShown = 0x0020;
// Simple characters: the unified ideographs, and the code units up to this
// one when no case transform applies.
constexpr int32_t kSimpleIdeographFirst = 0x3400;
constexpr int32_t kSimpleIdeographLast = 0x9FAF;
constexpr int32_t kSimpleLatinLast = 0x00AA;
// The mirrored range of right-to-left walks.
constexpr int32_t kMirrorFirst = 0x28;
constexpr int32_t kMirrorLast = 0x7D;
constexpr int32_t kMirrorEntries = kMirrorLast - kMirrorFirst + 1;
// 0x7D - 0x28 + 1 is 125 - 40 + 1, or 86.
static_assert(kMirrorEntries == 86, "one entry per character of the mirrored range");

// The range test is a quick exit; inside the range just the four bracket pairs swap, and a digit,
// say, comes back as it went in. SimpleItem applies this to backward walks, and not to a password
// mask.
int32_t Mirrored(int32_t c)
{
    if (c < kMirrorFirst || c > kMirrorLast)
        return c;
    switch (c) {
    case '(':
        return ')';
    case ')':
        return '(';
    case '<':
        return '>';
    case '>':
        return '<';
    case '[':
        return ']';
    case ']':
        return '[';
    case '{':
        return '}';
    case '}':
        return '{';
    default:
        return c;
    }
}

bool IsHighSurrogate(int32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(int32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// CharacterItem uses this to send an unpaired half straight to the replacement character, without
// a glyph lookup.
bool IsSurrogate(int32_t u)
{
    return u >= 0xD800 && u <= 0xDFFF;
}

// Code units that make a shaped item right to left.
bool MarksRightToLeft(int32_t u)
{
    return (u >= 0x0590 && u <= 0x077F) || (u >= 0x202A && u <= 0x202E) || (u >= 0xFB1D && u <= 0xFDFF) ||
           (u >= 0xFE70 && u <= 0xFEFC) || u == 0xFFFC;
}

// These two statuses mean that a fallback may still be tried. A failure with another status is
// passed up and ends the item.
bool IsMissing(int32_t status)
{
    return status == kStatusNotFound || status == kStatusNoFont;
}

} // namespace

TTextItems::TTextItems(TFontEngineCore* core, TCanvas* drawCanvas, TCoreFont* textFont, const TStringBase& source,
                       const TTextLayout& layout)
    : engine(core), canvas(drawCanvas), font(textFont), faceShaper(this), shaperSource(&faceShaper),
      runner(core->ShaperChain()), text(source.Data()), textLength(source.Length())
{
    const TTextStyle* style = layout.style;
    // Direction 1 walks backwards outright, while 3 leaves it to the font's language.
    // LayoutInBoxWith turns 3 into 0 before it calls the line layout, so the font is not asked for
    // a boxed line.
    backwards = layout.direction == 1 || (layout.direction == 3 && font->IsDefaultLanguageRightToLeft());
    password = layout.flags[kTextFlagPassword] != 0;
    // A password must stay out of the shapers: clusters carry glyphs of the real text, while
    // SimpleItem puts the mask in place of each character.
    shaping = layout.flags[kTextFlagShaping] != 0 && engine->ShaperChain() != nullptr && !password;
    showControls = layout.flags[kTextFlagShowControls] != 0;
    caseTransform = style != nullptr ? style->caseTransform : kTextCaseNone;
    // An unknown value has to become none here, since IsSimple compares with none to decide
    // whether low characters need shaping.
    if (caseTransform < kTextCaseLower || caseTransform > kTextCaseTitle)
        caseTransform = kTextCaseNone;
    mask = engine->PasswordCharacter() != kNoCharacter ? engine->PasswordCharacter() : kDefaultPassword;

    int32_t truncation = layout.alignment & kTruncationMask;
    const int32_t ellipsis = engine->EllipsisCharacter();
    // An ellipsis delivered when the walk ends: the text beyond the range
    // must not be walked first, or the line's count ends before it.
    bool ellipsisAtWalkEnd = false;
    // Either side can end up at either end of the walk. An ellipsis at the start comes first in a
    // forward walk (ellipsisStart) but last in a backward one (ellipsisEnd); one at the end is the
    // reverse.
    if (ellipsis != kNoCharacter && (truncation == kEllipsisAtStart || truncation == kEllipsisAtEnd)) {
        // The logical start is where a backwards walk ends.
        const bool atStart = (truncation == kEllipsisAtStart) != backwards;
        (atStart ? ellipsisStart : ellipsisEnd) = ellipsis;
        ellipsisAtWalkEnd = !atStart;
    }

    // The order of the clamps keeps 0 <= first <= last <= textLength. With a length of 10, a first
    // of 12 and a last of 5 both become 10, an empty range instead of a negative one.
    const int32_t first = std::clamp(layout.firstCharacter, 0, textLength);
    const int32_t last = std::clamp(layout.lastCharacter, first, textLength);
    iterStart = first;
    iterEnd = last;
    // A range inside the text is shaped with some of the text beyond its
    // far end, so that a cluster crossing it comes out whole; the line
    // stops at the range's count, and what lies beyond is iterated only
    // as context.
    constexpr int32_t kRangeExtension = 12;
    // In a text of 100 units, the range 20 to 30 is walked forwards from 20 to 42, or backwards
    // from 30 down to 8. The near end stays put, because the walk starts there.
    if ((first > 0 || last < textLength) && !ellipsisAtWalkEnd) {
        if (backwards)
            iterStart = std::max(0, first - kRangeExtension);
        else
            iterEnd = std::min(textLength, last + kRangeExtension);
    }
    // The position lies between units: a forward walk reads text[at] next, a backward one text[at
    // - 1].
    at = backwards ? iterEnd : iterStart;
}

int32_t TTextItems::Begin()
{
    engine->LockCaches();
    // Set before the canvas is tried, so that Release still unlocks the caches when BeginDraw
    // fails. The drawing flag is set after success alone, so a failed BeginDraw gets no EndDraw.
    begun = true;
    if (canvas != nullptr) {
        const int32_t status = canvas->BeginDraw();
        if (status != kStatusSuccess)
            return status;
        drawing = true;
    }
    return kStatusSuccess;
}

// Undoes Begin in reverse, the canvas before the cache lock. Both flags are cleared on the way, so
// a second call neither ends the drawing nor unlocks the caches again.
void TTextItems::Release()
{
    if (drawing)
        canvas->EndDraw();
    drawing = false;
    if (begun)
        engine->UnlockCaches();
    begun = false;
    runner.EndRun();
    faceShaper.ReleaseFaceShaper();
}

// Finds the face by looking up a glyph for the character. The lookup's status is dropped: any
// failure reads as no face, and sizedFont is then left unwritten.
TFontFace* TTextItems::FaceFor(int32_t codePoint, void** sizedFont)
{
    int32_t status = kStatusSuccess;
    TGlyphEntry* glyph = engine->GetGlyph(font, &status, codePoint, kGlyphModeAny, 0, 0, false);
    if (glyph == nullptr)
        return nullptr;
    *sizedFont = font->sizedFont;
    return glyph->face;
}

// Reads the next character in walking order without moving. The caller must first check that the
// walk has not ended, since a unit is read unconditionally. A surrogate pair is joined only when
// both halves lie within the iterated range; otherwise the single half is returned.
int32_t TTextItems::PeekCharacter(int32_t* units) const
{
    *units = 1;
    if (!backwards) {
        const int32_t u = text[at];
        if (IsHighSurrogate(u) && at + 1 < iterEnd && IsLowSurrogate(text[at + 1])) {
            *units = 2;
            // For D83D DE00 this is 0x10000 + 0xF400 + 0x200, or 0x1F600.
            return 0x10000 + ((u - 0xD800) << 10) + (text[at + 1] - 0xDC00);
        }
        return u;
    }
    const int32_t u = text[at - 1];
    if (IsLowSurrogate(u) && at - 2 >= iterStart && IsHighSurrogate(text[at - 2])) {
        *units = 2;
        return 0x10000 + ((text[at - 2] - 0xD800) << 10) + (u - 0xDC00);
    }
    return u;
}

// Picks between SimpleItem and ShapeRun. ShapeRun stops at the first simple character, so an
// ideograph splits a shaped run in two.
bool TTextItems::IsSimple(int32_t c) const
{
    if (!shaping)
        return true;
    if (c >= kSimpleIdeographFirst && c <= kSimpleIdeographLast)
        return true;
    // A case transform is carried out by the runner's BeginRun, so with one set even plain Latin
    // has to go through shaping.
    return c <= kSimpleLatinLast && caseTransform == kTextCaseNone;
}

int32_t TTextItems::NextItem(TTextItem* item, TDoublePoint pen)
{
    item->Reset();
    if (ellipsisStart != kNoCharacter) {
        const int32_t c = ellipsisStart;
        ellipsisStart = kNoCharacter;
        return CharacterItem(item, pen, c, at, at);
    }
    for (;;) {
        // Pending clusters come before the end test: ShapeRun has already moved the position past
        // its whole run, so at the end of the text the test would drop them.
        if (nextCluster < clusters.Count()) {
            // Clusters are stored in text order, so a backward walk takes three of them as 2, 1,
            // 0.
            const int32_t index = backwards ? clusters.Count() - 1 - nextCluster : nextCluster;
            ++nextCluster;
            return ClusterItem(item, pen, *static_cast<const TPendingCluster*>(clusters.At(index)));
        }
        if (backwards ? at <= iterStart : at >= iterEnd) {
            if (ellipsisEnd == kNoCharacter)
                return kItemsEnd;
            // Cleared before it is delivered, so that the next call returns kItemsEnd. Its empty
            // range, at to at, claims no source text.
            const int32_t c = ellipsisEnd;
            ellipsisEnd = kNoCharacter;
            return CharacterItem(item, pen, c, at, at);
        }
        int32_t units = 1;
        const int32_t c = PeekCharacter(&units);
        if (IsSimple(c))
            return SimpleItem(item, pen);
        // The character just peeked is not simple, so the run takes at least that one and the
        // position moves on. The loop therefore ends even if shaping yields no clusters.
        const int32_t status = ShapeRun();
        if (status != kStatusSuccess)
            return status;
    }
}

// Takes the longest stretch of characters that are not simple, shapes it in one go and leaves the
// clusters for NextItem to hand out. In both directions runStart ends up below runEnd, as BeginRun
// demands.
int32_t TTextItems::ShapeRun()
{
    int32_t runStart = at;
    int32_t runEnd = at;
    int32_t units = 1;
    if (!backwards) {
        while (at < iterEnd && !IsSimple(PeekCharacter(&units)))
            at += units;
        runEnd = at;
    } else {
        while (at > iterStart && !IsSimple(PeekCharacter(&units)))
            at -= units;
        runStart = at;
    }
    clusters.Remove(0, clusters.Count());
    nextCluster = 0;
    TShapeRun run;
    run.text = text;
    // The whole text goes along as context, since case mapping looks beyond the run for word
    // starts.
    run.textStart = 0;
    run.textEnd = textLength;
    run.runStart = runStart;
    run.runEnd = runEnd;
    run.caseTransform = caseTransform;
    run.pixelSize = font->Spec().size;
    run.source = &shaperSource;
    int32_t status = runner.BeginRun(run, font->sizedFont);
    if (status != kStatusSuccess)
        return status;
    // Must be read back from the runner: after a case transform it works on a converted copy whose
    // positions begin at 0.
    int32_t cursor = runner.Run().runStart;
    TPendingCluster cluster;
    for (;;) {
        const int32_t before = cursor;
        cluster.result = TClusterResult();
        if (runner.ShapeNextCluster(&cursor, &cluster.result) == 0)
            break;
        // Leads back from converted to source positions. If ß at 5 becomes SS and each S is a
        // cluster, the ranges are 5 to 6 and 6 to 6. A full part that leaves the cursor in place
        // also gets an empty range.
        cluster.start = runner.SourcePosition(before);
        cluster.end = runner.SourcePosition(cursor);
        status = clusters.Append(&cluster, 1);
        if (status != kStatusSuccess)
            break;
    }
    // Reached after a failed append too; frees the converted text and gives back the face's
    // shaper.
    runner.EndRun();
    return status;
}

// Has three outcomes: an entry, null with a success status for a missing glyph, or null with an
// error. Callers therefore test the status before the pointer.
TGlyphEntry* TTextItems::LookUp(int32_t* status, int32_t code, TDoublePoint at26)
{
    const auto x = static_cast<int32_t>(at26.x);
    const auto y = static_cast<int32_t>(at26.y);
    TGlyphEntry* glyph = engine->GetGlyph(font, status, code, kGlyphModeFallback, x, y, false);
    if (glyph != nullptr || !IsMissing(*status))
        return glyph;
    *status = kStatusSuccess;
    return nullptr;
}

void TTextItems::EmptyBox(TTextItem* item)
{
    // Size 20 gives an advance of 10 and a box 9 wide and 10 high, leaving a pixel between
    // neighbours. At size 1 the advance is held at 1 and the box keeps its full width, which would
    // otherwise be 0.
    const double advance = std::max(1.0, font->Spec().size / 2.0);
    const double side = std::ceil(advance);
    item->glyphCount = 1;
    item->glyphs[0] = TLayoutGlyph();
    item->emptyBox = true;
    item->advance = advance;
    item->box = TDoubleRect{0, -side, advance > 1 ? side - 1 : side, 0};
}

// The fractions of the position in 1/64 pixel, as the glyph cache takes
// them for glyphs drawn at their whole-pixel part.
static TDoublePoint Fractions(TDoublePoint p)
{
    // 10.3 gives 19, and -0.25 gives 48: flooring towards minus infinity keeps the result within 0
    // to 63 for negative positions too.
    return TDoublePoint{std::floor((p.x - std::floor(p.x)) * 64), std::floor((p.y - std::floor(p.y)) * 64)};
}

// Places the glyphs relative to the pen. A missing glyph stops the work with success and missing
// set, leaving the item half filled; the caller must then place other glyphs, empty the item or
// call EmptyBox before FinishBox reads the entries.
int32_t TTextItems::PlaceGlyphs(TTextItem* item, TDoublePoint pen, const uint32_t* codes,
                                const TGlyphPlacement* placement, int32_t count, bool* missing)
{
    *missing = false;
    item->glyphCount = count;
    // plainPen adds up the advances of unanchored glyphs, while advance keeps the furthest point
    // reached, so a negative advance does not shrink the item.
    double plainPen = 0;
    double advance = 0;
    TDoubleRect clusterBox;
    TClusterPlacementContext context;
    context.pixelSize = font->Spec().size;
    context.referenceLine = pen.y;
    context.runBox = TDoubleRect{pen.x, pen.y - font->Spec().size, pen.x + font->Spec().size / 2.0, pen.y};
    for (int32_t i = 0; i < count; ++i) {
        TLayoutGlyph& g = item->glyphs[i];
        g = TLayoutGlyph();
        g.code = static_cast<int32_t>(codes[i]);
        const TGlyphPlacement& record = placement[i];
        g.plain = record.anchor == kAnchorNone;
        int32_t status = kStatusSuccess;
        if (g.plain || (record.anchor & kAnchorAbsolute) != 0) {
            g.offset = g.plain ? TDoublePoint{plainPen, 0} : TDoublePoint{record.xOffset / 64.0, record.yOffset / 64.0};
        } else {
            // An anchored mark is placed by its box at the origin first.
            TGlyphEntry* mark = LookUp(&status, g.code, TDoublePoint{});
            if (status != kStatusSuccess)
                return status;
            if (mark == nullptr) {
                *missing = true;
                return kStatusSuccess;
            }
            const TGlyphMetrics& m = mark->metrics;
            const TDoubleRect markBox{double(m.left), double(m.top), double(m.left + m.width),
                                      double(m.top + m.height)};
            const TDoublePoint origin =
                PlaceClusterMark(context, record, TDoublePoint{pen.x + plainPen, pen.y}, markBox, &clusterBox);
            g.offset = TDoublePoint{origin.x - pen.x, origin.y - pen.y};
        }
        const TDoublePoint position{pen.x + g.offset.x, pen.y + g.offset.y};
        const bool offsets = fractional || !g.plain;
        // The mark fetched above served for its box alone; this lookup uses the fractions of the
        // final position.
        g.entry = LookUp(&status, g.code, offsets ? Fractions(position) : TDoublePoint{});
        if (status != kStatusSuccess)
            return status;
        if (g.entry == nullptr) {
            *missing = true;
            return kStatusSuccess;
        }
        if (offsets) {
            // The fraction now lives in the glyph image, so the offset must lead to a whole pixel.
            // With the pen at 10.25 and an offset of 1.5, the position 11.75 becomes 11 and the
            // offset 0.75.
            g.offset.x = std::floor(position.x) - pen.x;
            g.offset.y = std::floor(position.y) - pen.y;
        }
        const TGlyphMetrics& m = g.entry->metrics;
        const double glyphAdvance = m.advance / 65536.0;
        if (g.plain) {
            plainPen += glyphAdvance;
            advance = std::max(advance, plainPen);
            if (i == 0 || clusterBox.IsEmpty())
                clusterBox = TDoubleRect{pen.x + g.offset.x + m.left, pen.y + g.offset.y + m.top,
                                         pen.x + g.offset.x + m.left + m.width, pen.y + g.offset.y + m.top + m.height};
        } else if ((record.anchor & kAnchorAbsolute) != 0) {
            // An absolute glyph can widen the item but does not move the pen for later plain
            // glyphs; an anchored mark does neither.
            advance = std::max(advance, record.xOffset / 64.0 + glyphAdvance);
        }
    }
    item->advance = advance;
    return kStatusSuccess;
}

// Needs an entry for each counted glyph, which an empty box lacks, hence the early return. Glyphs
// without ink are skipped, and the first with ink replaces the box instead of being joined to its
// initial value.
void TTextItems::FinishBox(TTextItem* item)
{
    if (item->emptyBox)
        return;
    bool any = false;
    for (int32_t i = 0; i < item->glyphCount; ++i) {
        const TLayoutGlyph& g = item->glyphs[i];
        const TGlyphMetrics& m = g.entry->metrics;
        if (m.width <= 0 || m.height <= 0)
            continue;
        const TDoubleRect r{g.offset.x + m.left, g.offset.y + m.top, g.offset.x + m.left + m.width,
                            g.offset.y + m.top + m.height};
        if (!any)
            item->box = r;
        else
            UnionRects(&item->box, r);
        any = true;
    }
}

int32_t TTextItems::CharacterItem(TTextItem* item, TDoublePoint pen, int32_t c, int32_t start, int32_t end)
{
    item->start = start;
    item->end = end;
    // Judged on the character to be shown, so a masked space in a password does not count as one
    // unless the mask is a space.
    item->space = c == kSpace;
    const uint32_t code = static_cast<uint32_t>(c);
    const TGlyphPlacement plain;
    bool missing = IsSurrogate(c);
    if (!missing) {
        const int32_t status = PlaceGlyphs(item, pen, &code, &plain, 1, &missing);
        if (status != kStatusSuccess)
            return status;
    }
    // The second attempt rewrites missing, so the empty box follows when the replacement has no
    // glyph either.
    if (missing && engine->ReplacementCharacter() != kNoCharacter) {
        const auto replacement = static_cast<uint32_t>(engine->ReplacementCharacter());
        const int32_t status = PlaceGlyphs(item, pen, &replacement, &plain, 1, &missing);
        if (status != kStatusSuccess)
            return status;
    }
    if (missing)
        EmptyBox(item);
    FinishBox(item);
    return kStatusSuccess;
}

int32_t TTextItems::SimpleItem(TTextItem* item, TDoublePoint pen)
{
    int32_t units = 1;
    int32_t c = PeekCharacter(&units);
    // The range runs in text order in both directions: walking back from 7 over a pair gives 5 to
    // 7 and leaves the position at 5.
    const int32_t start = backwards ? at - units : at;
    at += backwards ? -units : units;
    item->start = start;
    item->end = start + units;
    // The item keeps its source range but has no glyphs, so the character is still accounted for.
    if (c == kSoftHyphen || (c < kFirstControlShown && c != kTab && !showControls))
        return kStatusSuccess;
    if (c == kTab) {
        // A tab advances by the tab rule alone; a font without a tab glyph
        // shows nothing rather than a box.
        item->tab = true;
        bool missing = false;
        const uint32_t code = kTab;
        const TGlyphPlacement plain;
        const int32_t status = PlaceGlyphs(item, pen, &code, &plain, 1, &missing);
        if (missing)
            *item = TTextItem{};
        // Set again because emptying the item for a missing glyph also wiped the flag and the
        // range.
        item->tab = true;
        item->start = start;
        item->end = start + units;
        FinishBox(item);
        return status;
    }
    if (password)
        c = mask;
    else if (backwards)
        c = Mirrored(c);
    return CharacterItem(item, pen, c, start, start + units);
}

// Turns a shaped cluster into an item. Direction and invisibility are judged from the source text,
// the glyphs from the shaper's result.
int32_t TTextItems::ClusterItem(TTextItem* item, TDoublePoint pen, const TPendingCluster& cluster)
{
    item->start = cluster.start;
    item->end = cluster.end;
    for (int32_t i = cluster.start; i < cluster.end; ++i) {
        if (MarksRightToLeft(text[i]))
            item->rightToLeft = true;
    }
    const TClusterResult& result = cluster.result;
    // A single character that shows nothing.
    int32_t units = cluster.end - cluster.start;
    // An empty range, as a full part of a larger cluster has, gives 0 units; it passes this test
    // by and its glyphs are still placed.
    if (units == 1 || (units == 2 && IsHighSurrogate(text[cluster.start]))) {
        const int32_t c = units == 1
                              ? text[cluster.start]
                              : 0x10000 + ((text[cluster.start] - 0xD800) << 10) + (text[cluster.start + 1] - 0xDC00);
        if (c == kSoftHyphen)
            return kStatusSuccess;
        // Tabs arrive here when a case transform sends low characters through shaping; the item
        // then has no glyphs.
        if (c == kTab) {
            item->tab = true;
            return kStatusSuccess;
        }
        if (!showControls && !UnicodeCharIsPrintable(c))
            return kStatusSuccess;
    }
    if (result.glyphCount <= 0)
        return kStatusSuccess;
    item->space = result.glyphs[0] == static_cast<uint32_t>(kSpace);
    bool missing = false;
    // Tries the shaped glyphs, then the shaper's alternatives, then the replacement character, and
    // last the empty box. Each step runs only if the one before reported a missing glyph, and an
    // error ends the sequence.
    int32_t status = PlaceGlyphs(item, pen, result.glyphs, result.placement, result.glyphCount, &missing);
    if (status == kStatusSuccess && missing && result.alternativeCount > 0)
        status =
            PlaceGlyphs(item, pen, result.alternative, result.alternativePlacement, result.alternativeCount, &missing);
    if (status == kStatusSuccess && missing && engine->ReplacementCharacter() != kNoCharacter) {
        const auto replacement = static_cast<uint32_t>(engine->ReplacementCharacter());
        const TGlyphPlacement plain;
        status = PlaceGlyphs(item, pen, &replacement, &plain, 1, &missing);
    }
    if (status != kStatusSuccess)
        return status;
    if (missing)
        EmptyBox(item);
    FinishBox(item);
    return kStatusSuccess;
}
