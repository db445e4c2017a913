// Font objects: resolution, the setters and what each keeps, metrics, and
// the fonts a language needs.
#include "graphics/CoreFont.h"

#include "graphics/FontEngineCore.h"
#include "graphics/FontManager.h"

#include "base/Status.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a font request together with the face found for it, and repeats the search only when that
// answer has gone stale. Setters that change a value go through Changed, which moves the stamp on
// and drops cached results; GetFamily, GetMetrics and GetResolvedSpec call Resolve, so the search
// waits until an answer is needed. Resolve also searches again when the manager's font list has a
// new generation. The language table turns a tag into script bits and a CJK variant, which
// SelectFontsForLanguage uses to merge the metrics of one face per script.
constexpr int32_t Tag(char a, char b)
{
    // The two letters fill the top 16 bits and leave the low 16 for Region, so the two can be
    // joined with |: 'z', 'h' gives 0x7A680000.
    return static_cast<int32_t>((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16));
}

constexpr int32_t Region(char a, char b)
{
    // Low half of a tag: 'C', 'N' gives 0x434E, which makes the joined zh-CN tag 0x7A68434E.
    return static_cast<int32_t>((static_cast<uint32_t>(a) << 8) | static_cast<uint32_t>(b));
}

struct TLanguageScripts {
    int32_t tag; // language, with a region where the region matters
    uint32_t scriptMask;
    uint32_t cjkVariant;
};

// The zh rows share one script bit and differ only in cjkVariant, so there the region decides the
// variant and nothing else. Variant 0 leaves the style word of the request as it is.
constexpr TLanguageScripts kLanguages[] = {
    {Tag('a', 'm'), 0x1000000, 0},
    {Tag('t', 'i'), 0x1000000, 0},
    {Tag('a', 'r'), 0x20, 0},
    {Tag('f', 'a'), 0x20, 0},
    {Tag('p', 's'), 0x20, 0},
    {Tag('u', 'r'), 0x20, 0},
    {Tag('b', 'e'), 0x4, 0},
    {Tag('b', 'g'), 0x4, 0},
    {Tag('r', 'u'), 0x4, 0},
    {Tag('s', 'r'), 0x4, 0},
    {Tag('u', 'k'), 0x4, 0},
    {Tag('b', 'n'), 0x200, 0},
    {Tag('b', 'o'), 0x100000, 0},
    {Tag('e', 'l'), 0x2, 0},
    {Tag('g', 'u'), 0x800, 0},
    {Tag('h', 'e'), 0x10, 0},
    {Tag('h', 'i'), 0x100, 0},
    {Tag('m', 'r'), 0x100, 0},
    {Tag('n', 'e'), 0x100, 0},
    {Tag('s', 'a'), 0x100, 0},
    {Tag('h', 'y'), 0x8, 0},
    {Tag('j', 'a'), 0x58000000, 4},
    {Tag('k', 'a'), 0x400000, 0},
    {Tag('k', 'm'), 0x2000000, 0},
    {Tag('k', 'n'), 0x8000, 0},
    {Tag('k', 'o'), 0x40800000, 8},
    {Tag('l', 'o'), 0x80000, 0},
    {Tag('m', 'l'), 0x10000, 0},
    {Tag('m', 'n'), 0x4000000, 0},
    {Tag('m', 'y'), 0x200000, 0},
    {Tag('o', 'r'), 0x1000, 0},
    {Tag('p', 'a'), 0x400, 0},
    {Tag('s', 'd'), 0x120, 0},
    {Tag('s', 'i'), 0x20000, 0},
    {Tag('t', 'a'), 0x2000, 0},
    {Tag('t', 'e'), 0x4000, 0},
    {Tag('t', 'h'), 0x40000, 0},
    {Tag('z', 'h'), 0x40000000, 0},
    {Tag('z', 'h') | Region('C', 'N'), 0x40000000, 2},
    {Tag('z', 'h') | Region('H', 'K'), 0x40000000, 1},
    {Tag('z', 'h') | Region('T', 'W'), 0x40000000, 1},
};

const TLanguageScripts* FindLanguage(int32_t tag)
{
    for (const TLanguageScripts& entry : kLanguages)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}

int32_t ClampSize(int64_t size)
{
    return static_cast<int32_t>(std::clamp<int64_t>(size, kMinFontSize, kMaxFontSize));
}

// Length zero is settled before memcmp, which must not be handed a null pointer even for zero
// bytes.
bool SameUnits(const TStringBase& a, const TStringBase& b)
{
    return a.Length() == b.Length() &&
           (a.Length() == 0 ||
            std::memcmp(a.Data(), b.Data(), sizeof(char16_t) * static_cast<size_t>(a.Length())) == 0);
}

// The text of `from` into `to`; a family longer than a font request holds is cut.
void CopyText(TStringBase* to, const TStringBase& from)
{
    to->Replace(0, to->Length(), from.Data(), from.Length(), static_cast<int32_t>(sizeof(char16_t)));
}

} // namespace

void LanguageScripts(int32_t languageTag, uint32_t* scriptMask, uint32_t* cjkVariant)
{
    // The exact tag wins; failing that, the region is cleared and the language tried alone. ja
    // with region JP has no row and so gets the ja row, while zh-TW keeps its own. An unlisted
    // language answers 0 for both results.
    const TLanguageScripts* entry = FindLanguage(languageTag);
    if (entry == nullptr && (static_cast<uint32_t>(languageTag) & kLanguageRegionMask) != 0)
        entry = FindLanguage(static_cast<int32_t>(static_cast<uint32_t>(languageTag) & ~kLanguageRegionMask));
    *scriptMask = entry != nullptr ? entry->scriptMask : 0;
    *cjkVariant = entry != nullptr ? entry->cjkVariant : 0;
}

TCoreFont::TCoreFont(TFontEngineCore* fontEngine) : engine(fontEngine)
{
    stamp = engine != nullptr ? engine->NewRequestId() : 0;
}

// The resolved face and the sized font are not copied: the copy takes its own request id and finds
// its face through its own Resolve.
TCoreFont::TCoreFont(const TCoreFont& other)
    : TLibraryObject(), engine(other.engine), spec(other.spec), decoration(other.decoration), language(other.language)
{
    stamp = engine != nullptr ? engine->NewRequestId() : 0;
}

// The caller owns the font. The status is written only on failure, and a size out of range is
// clamped by SetSpec, not refused.
TCoreFont* TCoreFont::CreateFromFamily(int32_t* status, TFontEngineCore* engine, const TStringBase& family,
                                       uint32_t styleWord, int32_t size)
{
    auto* font = new TCoreFont(engine);
    if (font == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    TFontSpec spec;
    CopyText(&spec.family, family);
    spec.styleWord = styleWord;
    spec.size = size;
    font->SetSpec(spec);
    return font;
}

// The sized font goes on every change, the face only when dropResolved is set. Without an engine
// to give ids, the stamp still moves by one so that a change shows.
void TCoreFont::Changed(bool dropResolved)
{
    stamp = engine != nullptr ? engine->NewRequestId() : stamp + 1;
    if (dropResolved) {
        resolved = nullptr;
        resolvedFlags = 0;
    }
    sizedFont = nullptr;
}

// For size, scale and effects: a pinned face survives them, any other is searched for again
// because these values are part of the request. Style, script and family changes call
// Changed(true) and drop even a pinned face.
void TCoreFont::ChangedKeepingPinned()
{
    Changed((resolvedFlags & kResolvedPinned) == 0);
}

TFontFace* TCoreFont::Resolve()
{
    if (engine == nullptr || engine->fontManager == nullptr)
        return nullptr;
    TFontManager* manager = engine->fontManager;
    // A new generation overrides a face that was kept, pinned or not, and the search clears its
    // flags.
    if (resolved == nullptr || fontListGeneration != manager->Generation()) {
        resolved = manager->FindFace(spec, 0, true);
        resolvedFlags = 0;
        // After the search: fonts a request hook added during it are in.
        fontListGeneration = manager->Generation();
        sizedFont = nullptr;
    }
    // A face that cannot be prepared now answers the status to the glyph
    // lookup, which prepares it again.
    if (resolved != nullptr)
        resolved->PrepareFor(engine, spec, stamp);
    return resolved;
}

int32_t TCoreFont::SetSpec(const TFontSpec& newSpec)
{
    spec = newSpec;
    spec.size = ClampSize(spec.size);
    Changed(true);
    return spec.size;
}

int32_t TCoreFont::GetResolvedSpec(TFontSpec* out)
{
    if (Resolve() == nullptr) {
        *out = TFontSpec();
        return kStatusNoFont;
    }
    // The request as this font makes it, with the face's own key.
    *out = spec;
    // The cast limits the assignment to the TFontKey part; what TFontSpec adds to it keeps the
    // requested values.
    static_cast<TFontKey&>(*out) = resolved->key;
    return kStatusSuccess;
}

void TCoreFont::SetStyleWord(uint32_t value)
{
    if (spec.styleWord == value)
        return;
    spec.styleWord = value;
    Changed(true);
}

void TCoreFont::SetScriptMask(uint32_t value)
{
    if (spec.scriptMask == value)
        return;
    spec.scriptMask = value;
    Changed(true);
}

void TCoreFont::SetSize(int32_t value)
{
    // Clamped before the comparison, so asking again for the same size beyond the limit counts as
    // no change and keeps the cached face.
    const int32_t size = ClampSize(value);
    if (spec.size == size)
        return;
    spec.size = size;
    ChangedKeepingPinned();
}

void TCoreFont::SetSizeFromEngine(TFixed size)
{
    // Rounds 16.16 to the nearest whole size: 12.5 is 0xC8000, plus 0x8000 is 0xD0000, giving 13.
    // The sum is 64-bit so that a size near the top of the range cannot overflow.
    SetSize(ClampSize((int64_t{size} + 0x8000) >> 16));
}

void TCoreFont::SetScale(TFixed value)
{
    if (spec.scale == value)
        return;
    spec.scale = value;
    ChangedKeepingPinned();
}

void TCoreFont::SetEffectBits(uint32_t value, uint32_t mask)
{
    // Bits outside the mask keep their state: word 5 with value 2 and mask 3 becomes 4 | 2, which
    // is 6.
    const uint32_t word = (spec.effectWord & ~mask) | (value & mask);
    if (spec.effectWord == word)
        return;
    spec.effectWord = word;
    ChangedKeepingPinned();
}

void TCoreFont::SetFamily(const TStringBase& family)
{
    if (SameUnits(spec.family, family))
        return;
    CopyText(&spec.family, family);
    Changed(true);
}

void TCoreFont::GetFamily(TString* out)
{
    const TStringBase& family = Resolve() != nullptr ? static_cast<const TStringBase&>(resolved->key.family)
                                                     : static_cast<const TStringBase&>(spec.family);
    CopyText(out, family);
}

void TCoreFont::GetMetrics(TFontMetrics* out)
{
    if (Resolve() == nullptr || resolved->LinkedMetrics(engine, out) != kStatusSuccess) {
        // Without a usable face the size is split three to one. Taking the ascent as the remainder
        // keeps the sum equal to the height: size 10 gives descent 2 and ascent 8.
        const int32_t size = spec.size;
        *out = TFontMetrics();
        out->height = size;
        out->ascent = size - size / 4;
        out->descent = size / 4;
    }
}

void TCoreFont::SelectFontsForLanguage(TFontMetrics* out, uint32_t baseMask, int32_t languageTag)
{
    *out = TFontMetrics();
    // Besides finding a face, this proves that engine and manager exist, which the loop below
    // relies on.
    if (Resolve() == nullptr)
        return;
    TFontSpec copy = spec;
    uint32_t mask = 0;
    uint32_t variant = 0;
    LanguageScripts(languageTag, &mask, &variant);
    // Bit 0 is searched for every language, together with what the caller asks for.
    mask |= 1u | baseMask;
    if (variant != 0)
        copy.styleWord = (copy.styleWord & ~kFontStyleCjkMask) | (variant << kFontStyleCjkShift);
    for (int32_t bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) == 0)
            continue;
        // One script per search, so each can land on a different face. A script with no usable
        // face is skipped and adds nothing to the merged metrics.
        copy.scriptMask = 1u << bit;
        TFontFace* face = engine->fontManager->FindFace(copy, 0, true);
        if (face == nullptr || face->PrepareFor(engine, copy, engine->NewRequestId()) != kStatusSuccess)
            continue;
        MergeFontMetrics(out, face->metrics);
    }
}

void TCoreFont::GetGlyphMetrics(int32_t* status, int32_t character, TGlyphMetrics* out, int32_t mode)
{
    *out = TGlyphMetrics();
    if (engine == nullptr) {
        *status = kStatusNoEngine;
        return;
    }
    int32_t found = kStatusSuccess;
    TGlyphEntry* glyph = engine->GetGlyph(this, &found, character, mode, 0, 0, true);
    *status = found;
    if (glyph != nullptr && found == kStatusSuccess)
        *out = glyph->metrics;
}

bool TCoreFont::IsDefaultLanguageRightToLeft() const
{
    const int32_t tag = static_cast<int32_t>(static_cast<uint32_t>(language) & ~kLanguageRegionMask);
    return tag == Tag('a', 'r') || tag == Tag('h', 'e') || tag == Tag('f', 'a') || tag == Tag('u', 'r');
}
