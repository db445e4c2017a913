// The common part of font faces: preparing for a request with synthetic
// styles, the script probe, glyphs from the ring, made-up blanks, the
// per-character fallback search and the missing-glyph box.
#include "graphics/FontFace.h"

#include "graphics/FontManager.h"
#include "graphics/GlyphEntry.h"

#include "base/Status.h"
#include "text/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int32_t kFallbackCacheBudget = 32;
constexpr uint32_t kDefaultWeightByte = 64; // what a weight byte of 0 counts as
constexpr uint32_t kEffectTopByteMask = 0xFF000000u;
constexpr uint32_t kEffectCjkMask = 0xF00000u;
constexpr uint32_t kLineGapOverrideFrom = 0x1000000u;
// Scale factors this close to 1 are 1, shears this small are none.
constexpr TFixed kUnitScaleLow = 0xFEFF;
constexpr TFixed kUnitScaleHigh = 0x10100;
constexpr TFixed kShearNoise = 0x28;
constexpr int32_t kOrientationProbe = 1024;
// The private-use characters the last fallback face is not asked for.
constexpr int32_t kNoLastFallbackFirst = 0xE63E;
constexpr int32_t kNoLastFallbackLast = 0xE6C7;
constexpr uint32_t kUnknownScriptMask = 0x80000000u;
// A substitute's scale keeps the size within what pixel sizes can be.
constexpr double kMaxScaledSize = 0x7FFF;

struct TScriptProbe {
    int32_t character;
    int32_t bit;
};

// The bits run from 0 to 30 without repeats. Bit 31 stays free because that bit alone marks an
// unknown script in FallbackScripts. The order of the rows has no effect.
constexpr TScriptProbe kScriptProbes[] = {
    {0x0041, 0},  {0x0391, 1},  {0x0410, 2},  {0x0531, 3},  {0x05D0, 4},  {0x0627, 5},  {0x0710, 6},  {0x0780, 7},
    {0x0905, 8},  {0x0985, 9},  {0x0A05, 10}, {0x0A85, 11}, {0x0B05, 12}, {0x0B85, 13}, {0x0C05, 14}, {0x0C85, 15},
    {0x0D05, 16}, {0x0D85, 17}, {0x0E01, 18}, {0x0E81, 19}, {0x0F40, 20}, {0x1000, 21}, {0x10D0, 22}, {0x1200, 24},
    {0x1780, 25}, {0x1820, 26}, {0x3042, 27}, {0x30A2, 28}, {0x3105, 29}, {0x4E00, 30}, {0xAC00, 23},
};

// One remembered fallback face: the face chosen for a style word and a
// set of script bits.
class TFallbackEntry final : public TCacheEntry {
public:
    struct Key {
        uint32_t styleWord;
        uint32_t scripts;
    };
    // The entry borrows the face: deleting an entry leaves the face alive.
    TFallbackEntry(Key k, TFontFace* f) : key(k), face(f) { }
    int32_t Cost() const override { return 1; }
    int32_t IsLocked() const override { return 0; }
    int32_t Matches(const void* k) const override
    {
        const auto* other = static_cast<const Key*>(k);
        return other->styleWord == key.styleWord && other->scripts == key.scripts;
    }
    TLruNode** HashLink() override { return nullptr; }

    Key key;
    TFontFace* face;
};

// Reading 0 as 64 makes a style word without a weight equal to one that names 64, so PrepareFor
// asks for no synthetic weight between them.
uint32_t WeightByte(uint32_t styleWord)
{
    const uint32_t w = styleWord & kFontStyleWeightMask;
    return w == 0 ? kDefaultWeightByte : w;
}

// Converts a scale to 16.16, capping it first so that the result fits 32 bits. 1.003 gives 65733,
// which lies inside the window and becomes exactly 1; 1.25 gives 81920 and stays. The floor of one
// unit keeps a tiny scale from becoming 0.
TFixed CleanScale(double v)
{
    const double fixed = std::round(std::min(v, static_cast<double>(INT32_MAX) / kFixedOne) * kFixedOne);
    const auto m = static_cast<TFixed>(fixed);
    return m >= kUnitScaleLow && m <= kUnitScaleHigh ? kFixedOne : std::max<TFixed>(m, 1);
}

// An entry of a turn: noise round 0 is 0, noise round 1 is exactly 1, so
// that quarter turns made from sines and cosines are exact. The window
// round 1 is as narrow as the one round 0: the cosine of a turn of a few
// degrees is no noise, and taking it for 1 would draw the glyphs larger.
TFixed CleanTurn(double v)
{
    // The computed cosine of 90 degrees is about 6e-17 and becomes 0. At 3 degrees it is 65446,
    // below the window that starts at 65496, so it is kept.
    const auto m = static_cast<TFixed>(std::round(std::clamp(v, -32767.0, 32767.0) * kFixedOne));
    const TFixed magnitude = m < 0 ? -m : m;
    if (magnitude <= kShearNoise)
        return 0;
    if (magnitude >= kFixedOne - kShearNoise && magnitude <= kFixedOne + kShearNoise)
        return m < 0 ? -kFixedOne : kFixedOne;
    return m;
}

// A request matrix split into the scales the sizes carry and the turn the
// glyphs are drawn through: matrix = turn x (sx, sy). The turn's first
// column is a unit vector and its determinant is +-1, so a rotation by any
// angle keeps the size, a stretch along x widens, a shear changes neither;
// reading the scale off the diagonal would shrink glyphs by the cosine.
struct TMatrixSplit {
    TFixed sx = kFixedOne;
    TFixed sy = kFixedOne;
    TFixedTransform turn;
    // When set, turn still has its default value, so the orientation must be read from the request
    // matrix.
    bool degenerate = false;
};

// The length of the first column (a, b) is sx. The area |det| divided by sx gives sy, the height
// of the second column at right angles to the first. For a = 0, b = 2, c = -2, d = 0 this gives sx
// = 2, det = 4, sy = 2 and the turn (0, 1, -1, 0).
TMatrixSplit SplitMatrix(const TFixedTransform& m)
{
    // Below this a column has no direction: a matrix that flattens the
    // glyphs draws them upright, sized by its diagonal, 0 counting as 1.
    constexpr double kDegenerate = 1.0 / 4096;
    TMatrixSplit split;
    const double a = m.a / 65536.0;
    const double b = m.b / 65536.0;
    const double c = m.c / 65536.0;
    const double d = m.d / 65536.0;
    const double sx = std::hypot(a, b);
    const double det = a * d - b * c;
    // The order matters: an sx of 0 settles the condition before it can become a divisor.
    if (!(sx > kDegenerate) || !(std::fabs(det) / sx > kDegenerate)) {
        split.sx = a == 0 ? kFixedOne : CleanScale(std::fabs(a));
        split.sy = d == 0 ? kFixedOne : CleanScale(std::fabs(d));
        split.degenerate = true;
        return split;
    }
    // sy is positive even for a mirrored matrix, so the reflection stays in the turn.
    const double sy = std::fabs(det) / sx;
    split.sx = CleanScale(sx);
    split.sy = CleanScale(sy);
    split.turn.Set(CleanTurn(a / sx), CleanTurn(b / sx), CleanTurn(c / sy), CleanTurn(d / sy), 0, 0);
    split.turn.UpdateIdentity();
    return split;
}

// Follows a horizontal step, which the matrix sends to (a, b). With b = 0 the sign of a picks left
// or right; with a = 0 the sign of b picks up or down, positive being down. Both zero or both
// nonzero counts as rotated.
int32_t OrientationOf(const TFixedTransform& m)
{
    const int64_t dx = int64_t{m.a} * kOrientationProbe;
    const int64_t dy = int64_t{m.b} * kOrientationProbe;
    if (dx == 0)
        return dy < 0 ? kOrientationUp : dy > 0 ? kOrientationDown : kOrientationRotated;
    if (dy != 0)
        return kOrientationRotated;
    return dx > 0 ? kOrientationLeftToRight : kOrientationRightToLeft;
}

bool IsBlank(int32_t c)
{
    return c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x3000 || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F);
}

// The vertical size is divided by this for the blanks measured by it; 0
// means an advance of 0.
int32_t BlankDivisor(int32_t c)
{
    // 0x202F lies just past this range and gets the default. With a vertical size of 12, 0x2003
    // advances 12, 0x2004 4, 0x2006 2 and the unlisted 0x2002 6.
    if (c >= 0x200B && c <= 0x202E)
        return 0;
    switch (c) {
    case 0x2001:
    case 0x2003:
        return 1;
    case 0x2004:
        return 3;
    case 0x2005:
        return 4;
    case 0x2006:
    case 0x2008:
    case 0x2009:
    case 0x200A:
        return 6;
    default:
        return 2;
    }
}

// Gives the script bits a fallback face is searched and remembered by. CJK punctuation, enclosed
// forms and full-width forms count as Han whatever the script lookup would say. An unknown script
// becomes bit 0, the one probed with 0x0041.
uint32_t FallbackScripts(int32_t c)
{
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3200 && c <= 0x32FF) || (c >= 0xFF01 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFEE))
        return kScriptMaskHan;
    const uint32_t mask = static_cast<uint32_t>(UnicodeGetScriptMask(&c));
    return mask == kUnknownScriptMask ? 1u : mask;
}

} // namespace

TFontFace::TFontFace() : fallbackCache(kFallbackCacheBudget, 0, true)
{
}

int32_t TFontFace::GetName(int32_t nameId, TNameConsumer* consumer) const
{
    if (nameId != 1)
        return 0;
    const int32_t n = key.family.Length();
    consumer->Begin(n);
    consumer->Units(key.family.Data(), n);
    return n;
}

void TFontFace::ProbeScripts()
{
    for (const TScriptProbe& probe : kScriptProbes) {
        if (HasGlyph(probe.character))
            key.scriptMask |= 1u << probe.bit;
    }
}

void TFontFace::ForgetFallbackFace(const TFontFace* removed)
{
    if (lastFallbackFace == removed) {
        lastFallbackFace = nullptr;
        lastFallbackStyle = 0;
    }
}

int32_t TFontFace::PrepareFor(TFaceEngine* engine, const TFontSpec& requested, int32_t requestId)
{
    // An id of 0 never takes this shortcut.
    if (preparedId == requestId && requestId != 0 && sourceRequest.Equals(requested))
        return kStatusSuccess;
    sourceRequest = requested;
    preparedId = requestId;

    TFontSpec spec = requested;
    // A face chosen through a family substitute is sized by its scales.
    double widthScale = 1.0;
    const bool sameFamily = spec.family.Length() == key.family.Length() && spec.family.Compare(key.family, true) == 0;
    if (!sameFamily && engine->fontManager != nullptr && spec.family.Length() > 0) {
        double heightScale = 1.0;
        engine->fontManager->AliasScale(spec.family, key.family, &heightScale, &widthScale);
        // Size 12 with a height scale of 0.9 is 10.8 and becomes 11. The width scale is held back
        // for horizontalSize.
        spec.size = static_cast<int32_t>(std::lround(std::clamp(spec.size * heightScale, 1.0, kMaxScaledSize)));
    }

    if (spec.styleWord != key.styleWord) {
        if ((spec.styleWord & kFontStyleSlanted) != 0 && (key.styleWord & kFontStyleSlanted) == 0)
            spec.syntheticSlant = 1;
        const uint32_t wanted = WeightByte(spec.styleWord);
        // A weight already in the effect word wins over the one from the style.
        if ((spec.effectWord & kFontEffectWeightMask) == 0 && wanted != WeightByte(key.styleWord))
            spec.effectWord = (spec.effectWord & ~kFontEffectWeightMask) | wanted;
        if ((spec.styleWord & kFontStyleFixedPitch) != 0 && (key.styleWord & kFontStyleFixedPitch) == 0)
            spec.effectWord |= kFontEffectFixedPitch;
        if ((spec.scriptMask & kScriptMaskHan) != 0 && (key.scriptMask & kScriptMaskHan) == 0)
            spec.effectWord |= kEffectRequestHan;
        spec.effectWord = (spec.effectWord & ~kEffectCjkMask) |
                          ((spec.styleWord & kFontStyleCjkMask) >> kFontStyleCjkShift) << kEffectCjkShift;
        if ((spec.styleWord & kFontStyleVariant) != 0 && (key.styleWord & kFontStyleVariant) == 0)
            spec.effectWord |= kFontEffectSmallCaps;
    }

    // The em is worked out from the requested size and replaces it. The rest goes into the top
    // byte as extra + 1, so that 0 can mean no override: in a scalable face, size 20 with an em of
    // 17 stores 4, which ApplyLineGap reads back as 3. An extra outside 0 to 254 is not stored.
    // Clearing the flag keeps a copy of this request from being reduced a second time.
    if ((spec.effectWord & kEffectEmSizing) != 0) {
        int32_t em = spec.size;
        int32_t extra = 0;
        SizeMetrics(spec.size, &em, &extra);
        if ((flags & kFaceFlagScalable) != 0)
            extra = spec.size - em;
        spec.size = em;
        spec.effectWord &= ~kEffectEmSizing;
        if (extra >= 0 && extra < 255)
            spec.effectWord = (spec.effectWord & ~kEffectTopByteMask) | static_cast<uint32_t>(extra + 1)
                                                                            << kEffectExtraShift;
    }

    if (spec.Equals(request) && widthScale == aliasWidthScale)
        return kStatusSuccess;
    request = spec;
    aliasWidthScale = widthScale;

    const TMatrixSplit split = SplitMatrix(spec.matrix);
    // The cleaned turn: a quarter turn made from a sine and a cosine writes
    // straight down or up.
    orientation = OrientationOf(split.degenerate ? spec.matrix : split.turn);
    // The sizes are in 16.16, computed in 64 bits and then limited to 32. Size 20 with sx = 1.5
    // and a width scale of 1 gives a horizontalSize of 30.0. The request's own scale acts on the
    // vertical size alone.
    const int64_t pixels = spec.size;
    const double horizontal = static_cast<double>(pixels * split.sx) * widthScale;
    horizontalSize = static_cast<TFixed>(std::clamp(horizontal, 0.0, static_cast<double>(INT32_MAX)));
    verticalSize = FixedMul(static_cast<TFixed>(std::min<int64_t>(pixels * split.sy, INT32_MAX)), spec.scale);
    // The glyph transform keeps the rotation and shear; the sizes carry
    // the scale.
    glyphTransform = split.turn;
    // Here the scales are multiplied back into the turn, so this transform carries the size change
    // that glyphTransform leaves out.
    outlineTransform.Set(FixedMul(split.turn.a, split.sx), FixedMul(split.turn.b, split.sx),
                         FixedMul(split.turn.c, split.sy), FixedMul(split.turn.d, split.sy), 0, 0);
    glyphTransform.UpdateIdentity();
    outlineTransform.UpdateIdentity();

    const int32_t status = Prepare(engine);
    if (status != kStatusSuccess)
        return status;
    // Relies on the metrics Prepare has just filled. An underline that reaches below the line
    // enlarges extentBelow by the shortfall: position 3, thickness 2, descent 4 and extentBelow 0
    // give e = 1.
    const int64_t e =
        int64_t{metrics.underlinePosition} + metrics.underlineThickness - metrics.descent - metrics.extentBelow;
    if (e > 0)
        metrics.extentBelow = static_cast<int32_t>(std::min<int64_t>(int64_t{metrics.extentBelow} + e, INT32_MAX));
    return kStatusSuccess;
}

// The natural values hold unless the effect word's top byte carries an override. In both override
// branches lineGap and extentBelow add up to top - 1: a top of 4 gives 3 and 0, or 2 and 1 when
// tightened. Requiring top >= 3 there leaves a gap of at least 1.
void TFontFace::ApplyLineGap(int32_t naturalGap, int32_t naturalExtra, bool tightened)
{
    const uint32_t word = request.effectWord;
    if (word < kLineGapOverrideFrom) {
        metrics.lineGap = naturalGap;
        metrics.extentBelow = naturalExtra;
        return;
    }
    const int32_t top = static_cast<int32_t>(word >> kEffectExtraShift);
    if (tightened && top >= 3 && metrics.descent < metrics.maxDescent) {
        metrics.lineGap = top - 2;
        metrics.extentBelow = 1;
    } else {
        metrics.lineGap = top - 1;
        metrics.extentBelow = 0;
    }
    // An override that changes nothing is erased from the request.
    if (metrics.lineGap == naturalGap && metrics.extentBelow == naturalExtra)
        request.effectWord &= ~kEffectTopByteMask;
}

int32_t TFontFace::LinkedMetrics(TFaceEngine* engine, TFontMetrics* merged)
{
    *merged = metrics;
    // The links must form a closed ring; a face on its own links to itself. This face has to be
    // prepared first, since its metrics start the merge and its request and id are passed on. If a
    // member fails, merged holds only the part done so far.
    for (TFontFace* face = nextLinked; face != this; face = face->nextLinked) {
        const int32_t status = face->PrepareFor(engine, sourceRequest, preparedId);
        if (status != kStatusSuccess)
            return status;
        MergeFontMetrics(merged, face->metrics);
    }
    return kStatusSuccess;
}

// Makes a glyph that has an advance and no picture. Status is written only on failure, so the
// caller must start it at success.
TGlyphEntry* TFontFace::BlankGlyph(int32_t* status, int32_t c)
{
    if (!IsBlank(c)) {
        *status = kStatusNotFound;
        return nullptr;
    }
    TAdvanceInfo info;
    AdvanceInfo(&info);
    TFixed advance;
    const bool fixedPitch = (request.styleWord & kFontStyleFixedPitch) != 0 ||
                            (request.effectWord & kFontEffectFixedPitch) != 0 ||
                            (key.styleWord & kFontStyleFixedPitch) != 0;
    // Fixed pitch, whether asked for or native to the face, gives blanks the advance of a space,
    // 0x3000 included.
    if (c == 0x20 || c == 0xA0 || fixedPitch) {
        advance = info.spaceAdvance;
    } else if (c == 0x3000) {
        advance = horizontalSize;
    } else {
        const int32_t divisor = BlankDivisor(c);
        advance = divisor == 0 ? 0 : verticalSize / divisor;
    }
    auto* glyph = new TBoxGlyph(this, TGlyphMetrics{0, 0, advance, 0, 0}, nullptr, 0);
    if (glyph == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    glyph->key.code = c;
    return glyph;
}

TGlyphEntry* TFontFace::GlyphFromFace(int32_t* status, TFaceEngine* engine, TFontFace* face, const TFontSpec& spec,
                                      int32_t specId, int32_t c, int32_t xOffset, int32_t yOffset,
                                      uint32_t* appliedFlags)
{
    *status = face->PrepareFor(engine, spec, specId);
    if (*status != kStatusSuccess)
        return nullptr;
    return face->GetGlyph(status, engine, c, xOffset, yOffset, appliedFlags);
}

TGlyphEntry* TFontFace::FindGlyphInRing(int32_t* status, TFaceEngine* engine, int32_t c, int32_t xOffset,
                                        int32_t yOffset, uint32_t* appliedFlags)
{
    if (!(c == 0x20 && (flags & kFaceFlagSff4) != 0)) {
        TFontFace* face = this;
        do {
            // This face is asked without a look at HasGlyph, the others only if they claim the
            // character. Not found moves on to the next face; other errors end the search, so
            // running out of memory does not pass for a missing character.
            if (face == this || face->HasGlyph(c)) {
                int32_t found = kStatusSuccess;
                TGlyphEntry* glyph =
                    GlyphFromFace(&found, engine, face, sourceRequest, preparedId, c, xOffset, yOffset, appliedFlags);
                if (glyph != nullptr || (found != kStatusSuccess && found != kStatusNotFound)) {
                    *status = found;
                    return glyph;
                }
            }
            face = face->nextLinked;
        } while (face != this);
    }
    // Blanks are made up last, so a real glyph from the ring wins.
    return BlankGlyph(status, c);
}

// Goes from the nearest source to the broadest: the ring, a face for the script, the face that
// last helped, a search by character, then the box. A step that fails with something other than
// kStatusNotFound ends the search, and fallbackFlags switches the face steps and the box on
// separately.
TGlyphEntry* TFontFace::FindGlyphWithFallback(int32_t* status, TFaceEngine* engine, int32_t c, int32_t xOffset,
                                              int32_t yOffset, uint32_t* appliedFlags, uint32_t fallbackFlags)
{
    int32_t found = kStatusSuccess;
    TGlyphEntry* glyph = FindGlyphInRing(&found, engine, c, xOffset, yOffset, appliedFlags);
    auto answer = [&](TGlyphEntry* g, uint16_t glyphFlag) {
        if (g != nullptr)
            g->glyphFlags = static_cast<uint16_t>(g->glyphFlags | glyphFlag);
        *status = found;
        return g;
    };
    if (glyph != nullptr || found != kStatusNotFound)
        return answer(glyph, 0);

    TFontManager* manager = engine->fontManager;
    if ((fallbackFlags & kFallbackFaces) != 0 && manager != nullptr) {
        if (fallbackRequestId == 0) {
            fallbackRequest = request;
            fallbackRequest.styleWord &= ~kFontStyleSff4;
            fallbackRequestId = engine->NewRequestId();
        }
        const uint32_t scripts = FallbackScripts(c);
        // Faces are remembered by script, not by character, so one lookup serves the other
        // characters with the same script bits.
        const TFallbackEntry::Key cacheKey{fallbackRequest.styleWord, scripts};
        TFontFace* chosen = nullptr;
        if (auto* cached = static_cast<TFallbackEntry*>(fallbackCache.Find(&cacheKey)); cached != nullptr) {
            chosen = cached->face;
        } else {
            TFontSpec wanted = fallbackRequest;
            wanted.scriptMask = scripts;
            chosen = manager->FindFace(wanted, 0, false);
            // This face is neither remembered nor asked again, because its ring has already been
            // searched.
            if (chosen != nullptr && chosen != this) {
                auto* entry = new TFallbackEntry(cacheKey, chosen);
                if (entry == nullptr || fallbackCache.Insert(entry) != kStatusSuccess) {
                    delete entry;
                    *status = kStatusOutOfMemory;
                    return nullptr;
                }
            }
        }
        if (chosen != nullptr && chosen != this) {
            found = chosen->PrepareFor(engine, fallbackRequest, fallbackRequestId);
            glyph = found == kStatusSuccess ? chosen->FindGlyphInRing(&found, engine, c, xOffset, yOffset, appliedFlags)
                                            : nullptr;
            if (glyph != nullptr || found != kStatusNotFound)
                return answer(glyph, kGlyphFromFallback);
        }

        // The shortcut applies only under the style word it was recorded with; the excluded
        // characters go on to the search below.
        if (lastFallbackFace != nullptr && lastFallbackStyle == request.styleWord &&
            (c < kNoLastFallbackFirst || c > kNoLastFallbackLast)) {
            glyph = GlyphFromFace(&found, engine, lastFallbackFace, fallbackRequest, fallbackRequestId, c, xOffset,
                                  yOffset, appliedFlags);
            if (glyph != nullptr || found != kStatusNotFound)
                return answer(glyph, kGlyphFromFallback);
        }

        // This search passes the character itself, where the script search passed 0.
        TFontFace* covering = manager->FindFace(fallbackRequest, c, false);
        if (covering != nullptr) {
            lastFallbackFace = covering;
            lastFallbackStyle = request.styleWord;
            glyph = GlyphFromFace(&found, engine, covering, fallbackRequest, fallbackRequestId, c, xOffset, yOffset,
                                  appliedFlags);
            if (glyph != nullptr || found != kStatusNotFound)
                return answer(glyph, kGlyphFromFallback);
        }
    }

    if ((fallbackFlags & kFallbackMissingBox) != 0) {
        // Size 20 gives h = 10, an advance of 10 and 10 * 15 / 16 = 9. At h = 1 that division
        // yields 0, hence the second limit of 1.
        const int32_t h = std::max(1, request.size / 2);
        auto* box = new TBoxGlyph(this, TGlyphMetrics{0, -h, h * kFixedOne, std::max(1, h * 15 / 16), h}, nullptr, 0);
        if (box == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        box->key.code = c;
        // found still holds the miss of the last search and must be reset before answer copies it
        // out.
        found = kStatusSuccess;
        return answer(box, kGlyphMissingBox);
    }
    *status = kStatusNotFound;
    return nullptr;
}

void TFontFile::Reset()
{
    for (int32_t i = 0; i < FaceCount(); ++i)
        Face(i)->ResetSize();
}

// Registers the drivers in the order given. After a failure the ones still waiting are deleted
// here, so the caller's pointers to those are dead on return. The first failing status is the
// result.
int32_t AddFontDrivers(TFontManager* manager, TFontDriver* sff4, TFontDriver* sfnt, TFontDriver* cbtf)
{
    TFontDriver* drivers[3] = {sff4, sfnt, cbtf};
    int32_t status = kStatusSuccess;
    for (TFontDriver* driver : drivers) {
        if (status != kStatusSuccess) {
            delete driver;
            continue;
        }
        status = manager->AddDriver(driver);
    }
    return status;
}
