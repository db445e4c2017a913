/*
 * Packs a caller's font description into the compact fields that fonts are compared by, and
 * unpacks it again. Weight, slant, generic family and flags share one style word, the size becomes
 * a clamped integer and the matrix becomes 16.16 fixed point. Effect layers sit in a reference
 * counted list that copies of a spec share, so a setter swaps in a new list and does not edit the
 * shared one. SetDescription resets the whole spec, layers included, so layers have to be set
 * after it. Separately, a scoring function rates how well one font key answers another.
 */
#include "graphics/FontSpec.h"

#include "base/Status.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kDefaultSize = 16;
constexpr int32_t kMaxSize = 511;
constexpr double kMatrixMin = -512;
constexpr double kMatrixMax = 511;
constexpr uint32_t kDefaultWeightByte = 64; // what a weight byte of 0 counts as
constexpr uint32_t kMaxWeightByte = 254;
constexpr uint32_t kHintingByteMask = 0xFF;
constexpr uint32_t kStyleFlagsMask = 0xF;

// Both values set the same style bit, so a description given with the second reads back with the
// first.
constexpr int32_t kStyleSlantedA = 2;
constexpr int32_t kStyleSlantedB = 3;
constexpr int32_t kVariantStyle = 2;

struct GenericFamily {
    const char16_t* name;
    uint32_t bits;
};
// First match wins; compared unit for unit (case matters).
constexpr GenericFamily kGenericFamilies[] = {
    {u"serif", kFontStyleSerif},     {u"sans-serif", kFontStyleSansSerif}, {u"cursive", kFontStyleCursive},
    {u"fantasy", kFontStyleFantasy}, {u"monospace", kFontStyleFixedPitch},
};

// The lengths are compared first, so memcmp stays inside both strings and a mere prefix does not
// match.
bool SameUnits(const TStringBase& text, const char16_t* name)
{
    const int32_t length = TStringBase::Length(name);
    return text.Length() == length && std::memcmp(text.Data(), name, sizeof(char16_t) * length) == 0;
}

bool InMatrixRange(double v)
{
    return v >= kMatrixMin && v <= kMatrixMax; // false for NaN
}

// Rounds to the nearest 1/65536, halves upwards: 1.5 gives 98304. Callers check InMatrixRange
// first, which rejects NaN and bounds the product before the cast.
TFixed ToFixed(double v)
{
    return static_cast<TFixed>(std::floor(v * 65536.0 + 0.5));
}

// NaN, zero and negative sizes fall back to the default, and both tests come before the cast
// because converting NaN or a huge double to an integer is undefined. Other sizes round half up,
// so 12.5 gives 13.
int32_t SizeFromDouble(double size)
{
    if (std::isnan(size) || size <= 0)
        return kDefaultSize;
    if (size > kMaxSize)
        return kMaxSize;
    return static_cast<int32_t>(size + 0.5);
}

// Outline width in eighths of a pixel, 1..8.
uint32_t OutlineEighths(const TFontDescription& d, int32_t size)
{
    // A width not marked absolute is divided by the font size: 8 at size 32 becomes 0.25.
    double width = d.outlineWidth;
    if (d.outlineWidthAbsolute == 0)
        width /= size;
    if (!(width > 0)) // negative or NaN
        width = 0;
    // Rounds to the nearest eighth, so 0.25 gives 2.5 and is cut to 2. A zero width still yields
    // 1, the thinnest outline.
    const double eighths = width * 8 + 0.5;
    if (eighths >= 8)
        return 8;
    return eighths < 1 ? 1 : static_cast<uint32_t>(eighths);
}

uint32_t PresentColour(uint32_t rgba, uint8_t present)
{
    return present != 0 ? FontColourFromRgba(rgba) : kFontNoColour;
}

// SameContents compares these doubles with !=, and a NaN would make a list differ from its own
// equal copy.
bool AllFinite(const TEffectLayer& l)
{
    return std::isfinite(l.x) && std::isfinite(l.y) && std::isfinite(l.width) && std::isfinite(l.blur);
}

// Lets a key without a weight compare as byte 64, which FontWeightFromByte reads as 400.
uint32_t WeightOrDefault(uint32_t style)
{
    const uint32_t w = style & kFontStyleWeightMask;
    return w == 0 ? kDefaultWeightByte : w;
}

} // namespace

// Moves alpha from the low byte to the top and inverts it, so opaque colours have a top byte of 0:
// 0x11223380 becomes 0x7F112233. FontColourToRgba undoes this exactly.
uint32_t FontColourFromRgba(uint32_t rgba)
{
    return (255u - (rgba & 0xFFu)) << 24 | rgba >> 8;
}

uint32_t FontColourToRgba(uint32_t colour)
{
    return (colour & 0xFFFFFFu) << 8 | (255u - (colour >> 24));
}

// Maps weight to a byte piecewise, with 300, 400, 700 and 800 landing on 32, 64, 128 and 192.
// Integer division rounds down, so 100 gives 3200 / 300 = 10, and weights from 1 to 9 give 0, the
// same byte as no weight. The segments must stay in step with FontWeightFromByte.
uint32_t FontWeightToByte(int32_t weight)
{
    if (weight == 0)
        return 0;
    if (weight <= 300)
        return static_cast<uint32_t>((weight < 0 ? 0 : weight) * 32 / 300);
    if (weight <= 400)
        return static_cast<uint32_t>((32 * weight - 9600) / 100 + 32);
    if (weight <= 700)
        return static_cast<uint32_t>((64 * weight - 25600) / 300 + 64);
    if (weight <= 800)
        return static_cast<uint32_t>((64 * weight - 44800) / 100 + 128);
    // Above 800 the inverse of the reading back below, 64 bytes per 100 of
    // weight from 192, held at 254 (so 900 and above give 254).
    const int64_t b = 192 + (static_cast<int64_t>(weight) - 800) * 64 / 100;
    return b > kMaxWeightByte ? kMaxWeightByte : static_cast<uint32_t>(b);
}

// Reads the byte back over the same segments, again rounding down, so a weight between the corner
// points may return slightly lower: 100 is stored as 10 and comes back as 3000 >> 5 = 93.
int32_t FontWeightFromByte(uint32_t a)
{
    const int32_t w = static_cast<int32_t>(a & kFontStyleWeightMask);
    if (w == 0)
        return 0;
    if (w <= 32)
        return w * 300 >> 5;
    if (w <= 64)
        return ((w - 32) * 100 >> 5) + 300;
    if (w <= 128)
        return ((w - 64) * 300 >> 6) + 400;
    if (w <= 192)
        return 700 + ((w - 128) * 100 >> 6);
    // Byte 255 counts as 256 so that it reaches exactly 900; 254 gives 800 + (6200 >> 6) = 896.
    const int32_t top = w == 255 ? 256 : w;
    return 800 + ((top - 192) * 100 >> 6);
}

// Layers are compared by index, so the same layers in another order count as different.
bool TEffectLayerList::SameContents(const TEffectLayerList& other) const
{
    if (Count() != other.Count() || advanceGrowth != other.advanceGrowth)
        return false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TEffectLayer& a = At(i);
        const TEffectLayer& b = other.At(i);
        if (a.x != b.x || a.y != b.y || a.width != b.width || a.blur != b.blur || a.strokeColour != b.strokeColour ||
            a.strokeKind != b.strokeKind || a.fillColour != b.fillColour || a.fillKind != b.fillKind)
            return false;
    }
    return true;
}

TFontSpec::TFontSpec(const TFontSpec& other) : TFontKey(other)
{
    spare = other.spare;
    size = other.size;
    scale = other.scale;
    syntheticSlant = other.syntheticSlant;
    effectWord = other.effectWord;
    effectColourB = other.effectColourB;
    effectColourA = other.effectColourA;
    renderMode = other.renderMode;
    hinting = other.hinting;
    matrix = other.matrix;
    // The list is shared, not cloned. A relaxed increment is enough because the other spec already
    // holds a reference that keeps the list alive.
    effectLayers = other.effectLayers;
    if (effectLayers != nullptr)
        effectLayers->references.fetch_add(1, std::memory_order_relaxed);
}

TFontSpec& TFontSpec::operator=(const TFontSpec& other)
{
    if (this == &other)
        return *this;
    // The copy takes its own reference before the old list is released.
    TFontSpec copy(other);
    ReleaseLayers();
    TFontKey::operator=(copy);
    spare = copy.spare;
    size = copy.size;
    scale = copy.scale;
    syntheticSlant = copy.syntheticSlant;
    effectWord = copy.effectWord;
    effectColourB = copy.effectColourB;
    effectColourA = copy.effectColourA;
    renderMode = copy.renderMode;
    hinting = copy.hinting;
    matrix = copy.matrix;
    effectLayers = copy.effectLayers;
    // The reference held by the copy now belongs to this spec. Without clearing the pointer, the
    // copy's destructor would release it a second time.
    copy.effectLayers = nullptr;
    return *this;
}

TFontSpec::~TFontSpec()
{
    ReleaseLayers();
}

// Whoever drops the last reference deletes the list. The acquire and release ordering makes other
// threads' earlier use of the list finish before the delete. Clearing the pointer makes a second
// call harmless.
void TFontSpec::ReleaseLayers()
{
    if (effectLayers != nullptr && effectLayers->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete effectLayers;
    effectLayers = nullptr;
}

// Fills the spec even when a step fails and reports the first failure at the end. Status is
// written on success too, so an earlier error held there is overwritten.
void TFontSpec::SetDescription(int32_t* status, const TFontDescription& d)
{
    *this = TFontSpec();
    // The name may fill the whole array without a terminator, hence the bound ahead of the zero
    // test.
    int32_t units = 0;
    while (units < kFontFamilyUnits && d.family[units] != 0)
        ++units;
    int32_t result = family.Replace(0, family.Length(), d.family, units, sizeof(char16_t));

    uint32_t style = FontWeightToByte(d.weight);
    if (d.style == kStyleSlantedA || d.style == kStyleSlantedB)
        style |= kFontStyleSlanted;
    size = SizeFromDouble(d.size);

    // An exact identity leaves the matrix at its default. So does a matrix with an entry out of
    // range or NaN, which also sets an error unless storing the family has already failed.
    const bool identity = d.matrix[0] == 1 && d.matrix[1] == 0 && d.matrix[2] == 0 && d.matrix[3] == 1;
    if (!identity) {
        bool inRange = true;
        for (double v : d.matrix)
            inRange = inRange && InMatrixRange(v);
        if (inRange)
            matrix.Set(ToFixed(d.matrix[0]), ToFixed(d.matrix[1]), ToFixed(d.matrix[2]), ToFixed(d.matrix[3]), 0, 0);
        else if (result == kStatusSuccess)
            result = kStatusFontMatrixOutOfRange;
    }

    if (d.fixedPitch != 0)
        style |= kFontStyleFixedPitch;
    if (d.variant == kVariantStyle)
        style |= kFontStyleVariant;

    if (d.outline == 1) {
        // The width count sits in steps of 0x100 above the base, so 2 eighths add 0x200.
        effectWord |= kFontEffectOutlineBase + OutlineEighths(d, size) * 0x100u;
        effectColourA = PresentColour(d.outlineColourA, d.outlineColourAPresent);
        effectColourB = PresentColour(d.outlineColourB, d.outlineColourBPresent);
    }
    if (d.effectKind == 1) {
        effectColourA = PresentColour(d.effectColourA, d.effectColourAPresent);
        effectColourB = PresentColour(d.effectColourB, d.effectColourBPresent);
        effectWord |= d.effectColourAPresent != 0 ? kFontEffectColourAB : kFontEffectColourB;
    } else if (d.effectKind == 2) {
        effectWord |= kFontEffectKind2;
    } else if (d.effectKind == 3) {
        effectWord |= kFontEffectKind3;
    }

    // Matches the stored family, so this has to follow the Replace above.
    for (const GenericFamily& g : kGenericFamilies) {
        if (SameUnits(family, g.name)) {
            style |= g.bits;
            break;
        }
    }

    // The low byte is stored twice, so 3 becomes 0x0303; GetDescription reads only the lower copy.
    const uint32_t hintingByte = static_cast<uint32_t>(d.hinting) & kHintingByteMask;
    hinting = hintingByte | hintingByte << 8;
    // Masking to four bits keeps larger flag values from spilling into neighbouring style bits.
    style |= (static_cast<uint32_t>(d.styleFlags) & kStyleFlagsMask) << kFontStyleCjkShift;
    styleWord = style;
    *status = result;
}

// Builds the result in a local whose defaults stand for whatever the spec does not record, then
// writes it out in one go.
void TFontSpec::GetDescription(TFontDescription* out) const
{
    TFontDescription d;
    // One unit is kept back for the terminator, so a longer family name is cut.
    const int32_t units = family.Length() < kFontFamilyUnits - 1 ? family.Length() : kFontFamilyUnits - 1;
    std::memcpy(d.family, family.Data(), sizeof(char16_t) * units);
    d.family[units] = 0;

    d.weight = FontWeightFromByte(styleWord);
    if ((styleWord & kFontStyleSlanted) != 0)
        d.style = kStyleSlantedA;
    d.size = size;
    if (matrix.identity == 0) {
        d.matrix[0] = matrix.a / 65536.0;
        d.matrix[1] = matrix.b / 65536.0;
        d.matrix[2] = matrix.c / 65536.0;
        d.matrix[3] = matrix.d / 65536.0;
    }
    if ((styleWord & kFontStyleFixedPitch) != 0)
        d.fixedPitch = 1;
    if ((styleWord & kFontStyleVariant) != 0)
        d.variant = kVariantStyle;

    // The effect kinds are reported back too, so a description survives the
    // round trip through a TFontSpec.
    const uint32_t kind = effectWord & kFontEffectKindMask;
    if (kind >= kFontEffectOutlineFirst && kind <= kFontEffectOutlineLast) {
        d.outline = 1;
        // Undoes the 0x100 steps: a kind 0x300 above the first gives (3 + 1) * 0.125 = 0.5. The
        // width was already divided by the size if needed, so it is reported as absolute.
        d.outlineWidth = (((kind - kFontEffectOutlineFirst) >> 8) + 1) * 0.125;
        d.outlineWidthAbsolute = 1;
        d.outlineColourAPresent = effectColourA != kFontNoColour;
        d.outlineColourA = d.outlineColourAPresent != 0 ? FontColourToRgba(effectColourA) : 0;
        d.outlineColourBPresent = effectColourB != kFontNoColour;
        d.outlineColourB = d.outlineColourBPresent != 0 ? FontColourToRgba(effectColourB) : 0;
    } else if (kind == kFontEffectColourB || kind == kFontEffectColourAB) {
        d.effectKind = 1;
        // SetDescription does not store this parameter, so a fixed value is reported.
        d.effectParameter = 0.03125;
        if (effectColourA != kFontNoColour)
            d.effectColourA = FontColourToRgba(effectColourA);
        d.effectColourAPresent = kind == kFontEffectColourAB;
        d.effectColourBPresent = effectColourB != kFontNoColour;
        d.effectColourB = d.effectColourBPresent != 0 ? FontColourToRgba(effectColourB) : 0;
    } else if (kind == kFontEffectKind2) {
        d.effectKind = 2;
    } else if (kind == kFontEffectKind3) {
        d.effectKind = 3;
    }
    d.hinting = static_cast<int32_t>(hinting & kHintingByteMask);
    d.styleFlags = static_cast<int32_t>((styleWord & kFontStyleCjkMask) >> kFontStyleCjkShift);
    *out = d;
}

// Compares cheap fields first; the equal lengths checked here make the memcmp below valid. The
// spare field is copied between specs but takes no part in equality.
bool TFontSpec::Equals(const TFontSpec& o) const
{
    if (styleWord != o.styleWord || scriptMask != o.scriptMask || family.Length() != o.family.Length())
        return false;
    if (std::memcmp(family.Data(), o.family.Data(), sizeof(char16_t) * family.Length()) != 0)
        return false;
    if (size != o.size || scale != o.scale || syntheticSlant != o.syntheticSlant || effectWord != o.effectWord ||
        effectColourA != o.effectColourA || effectColourB != o.effectColourB || renderMode != o.renderMode ||
        hinting != o.hinting)
        return false;
    if (matrix.a != o.matrix.a || matrix.b != o.matrix.b || matrix.c != o.matrix.c || matrix.d != o.matrix.d ||
        matrix.e != o.matrix.e || matrix.f != o.matrix.f || matrix.identity != o.matrix.identity)
        return false;
    // A shared list, or none on either side, is equal without looking at layers. With separate
    // lists the contents decide, and a list never equals a missing one.
    if (effectLayers == o.effectLayers)
        return true;
    return effectLayers != nullptr && o.effectLayers != nullptr && effectLayers->SameContents(*o.effectLayers);
}

// Validates every layer and builds the new list before releasing the old one, so a returned error
// leaves the current layers as they were. A count of 0 removes the layers and ignores the growth
// value once it is found finite.
int32_t TFontSpec::SetEffectLayers(const TEffectLayer* layers, int32_t count, double advanceGrowth)
{
    if (count < 0 || (count > 0 && layers == nullptr) || !std::isfinite(advanceGrowth))
        return kStatusInvalidArgument;
    for (int32_t i = 0; i < count; ++i) {
        if (!AllFinite(layers[i]))
            return kStatusInvalidArgument;
    }
    if (count == 0) {
        ReleaseLayers();
        return kStatusSuccess;
    }
    auto* list = new TEffectLayerList();
    if (list == nullptr)
        return kStatusOutOfMemory;
    const int32_t status = list->items.Append(layers, count);
    if (status != kStatusSuccess) {
        delete list;
        return status;
    }
    list->advanceGrowth = advanceGrowth;
    ReleaseLayers();
    effectLayers = list;
    return kStatusSuccess;
}

// The width doubles as the advance growth; no fill fields are set.
int32_t TFontSpec::SetOutlineLayer(double width, int32_t strokeColour)
{
    TEffectLayer layer;
    layer.width = width;
    layer.strokeColour = strokeColour;
    layer.strokeKind = 2;
    return SetEffectLayers(&layer, 1, width);
}

int32_t TFontSpec::SetOutlinedFillLayer(double width, int32_t strokeColour, int32_t fillColour)
{
    TEffectLayer layer;
    layer.width = width;
    layer.strokeColour = strokeColour;
    layer.strokeKind = 1;
    layer.fillColour = fillColour;
    layer.fillKind = 1;
    return SetEffectLayers(&layer, 1, width);
}

int32_t TFontSpec::SetShadowLayers(double dx, double dy, double blur, int32_t shadowColour, int32_t fillColour)
{
    // Tested up front because the clamp below would turn NaN into 0 and hide it from the finite
    // check. Negative blur becomes 0, while infinite blur is still refused by SetEffectLayers.
    if (std::isnan(blur))
        return kStatusInvalidArgument;
    TEffectLayer layers[2];
    layers[0].x = dx;
    layers[0].y = dy;
    layers[0].blur = blur > 0 ? blur : 0;
    layers[0].fillColour = shadowColour;
    layers[0].fillKind = 1;
    layers[1].fillColour = fillColour;
    layers[1].fillKind = 1;
    return SetEffectLayers(layers, 2, 0);
}

// Higher is better. The parts use separate bit ranges, so they rank strictly: covering all
// requested scripts beats a family match, which beats the CJK bits, which beat everything in the
// style byte.
uint32_t FontKeyScore(const TFontKey& candidate, const TFontKey& request)
{
    uint32_t score = (request.scriptMask & ~candidate.scriptMask) == 0 ? 0x1001FF00u : 0x1FF00u;
    const uint32_t wantedCjk = request.styleWord & kFontStyleCjkMask;
    if (wantedCjk != 0 && (candidate.styleWord & wantedCjk) == wantedCjk)
        score |= 0x40000u;
    if (candidate.family.Length() == request.family.Length() && candidate.family.Compare(request.family, true) == 0)
        score |= 0xFF00000u;
    const uint32_t c = candidate.styleWord;
    const uint32_t r = request.styleWord;
    // Identical style words earn the full low byte. The partial points below add up to at most 128
    // + 64 + 32 + 16 + 15 = 255, so they cannot carry into the CJK or family bits.
    if (c == r)
        return score | 0xFFu;
    auto same = [c, r](uint32_t mask) { return (c & mask) == (r & mask); };
    if (same(kFontStyleFaceValueMask))
        score += 0x80;
    if (same(kFontStyleSff4))
        score += 0x40;
    const int32_t distance =
        std::abs(static_cast<int32_t>(WeightOrDefault(c)) - static_cast<int32_t>(WeightOrDefault(r)));
    // Up to 32 points for closeness: bytes 64 and 128 are 64 apart and give 192 / 8 = 24.
    score += static_cast<uint32_t>((256 - distance) / 8);
    if (same(kFontStyleSlanted))
        score += 0x10;
    if (same(kFontStyleFixedPitch))
        score += 3;
    // Counts only if the request names a generic family, whereas the single bits below also score
    // when both sides lack them.
    if ((r & kFontStyleGenericMask) != 0 && same(kFontStyleGenericMask))
        score += 3;
    for (uint32_t bit : {kFontStyleCursive, kFontStyleFantasy, kFontStyleVariant}) {
        if (same(bit))
            score += 3;
    }
    return score;
}
