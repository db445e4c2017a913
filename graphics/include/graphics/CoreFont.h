// TCoreFont, the font engine core's font object: a font specification bound
// to one engine with a cached resolution to a face, redone whenever the
// spec or the engine's font list changes, and the sized-font entry of the
// core's font cache it renders for. Text layout measures and draws with it;
// the client's font handle wraps one. SelectFontsForLanguage combines the
// metrics of every font a language needs.
//
// The resolved face belongs to the engine's font manager; the font keeps
// the manager's generation seen at resolution and never uses the face once
// the generation moved. The sized-font entry belongs to the font cache and
// is used only while the cache's generation is the one seen at lookup.
#pragma once

#include "graphics/FontFace.h"
#include "graphics/FontMetrics.h"
#include "graphics/FontSpec.h"
#include "graphics/GlyphEntry.h"

#include "base/Memory.h"
#include "base/String.h"

#include <cstdint>

class TCharacterSource;
class TFontEngineCore;
class TSizedFontCacheEntry;
struct TTextLayout;
struct TTextMetrics;

constexpr int32_t kMinFontSize = 1;
constexpr int32_t kMaxFontSize = 511;
// Language tags: two lower-case letters in bits 31-16, an optional region
// (two upper-case letters) in bits 15-0.
constexpr int32_t kLanguageEnglish = 0x656E0000;
constexpr uint32_t kLanguageRegionMask = 0xFFFFu;
// Resolved-font flags.
constexpr uint32_t kResolvedPinned = 1u;

class TCoreFont : public TLibraryObject {
public:
    // Default spec, a stamp from the engine's counter; never fails.
    explicit TCoreFont(TFontEngineCore* fontEngine);
    TCoreFont(const TCoreFont& other);
    TCoreFont& operator=(const TCoreFont&) = delete;
    ~TCoreFont() = default;

    // A font with a default spec of that family, style word and size.
    static TCoreFont* CreateFromFamily(int32_t* status, TFontEngineCore* engine, const TStringBase& family,
                                       uint32_t styleWord, int32_t size);

    // The face matching the font request, prepared for it, or null.
    TFontFace* Resolve();

    // Copies the font request; answers the size after clamping.
    int32_t SetSpec(const TFontSpec& newSpec);
    void GetSpec(TFontSpec* out) const { *out = spec; }
    const TFontSpec& Spec() const { return spec; }
    // The resolved face's own spec (0), or a default spec and kStatusNoFont.
    int32_t GetResolvedSpec(TFontSpec* out);

    // Each setter does nothing when the value is unchanged.
    void SetStyleWord(uint32_t value);
    void SetScriptMask(uint32_t value);
    void SetSize(int32_t value);
    // The engine's 16.16 text size, rounded.
    void SetSizeFromEngine(TFixed size);
    void SetScale(TFixed value);
    // The bits of mask take the value's bits.
    void SetEffectBits(uint32_t value, uint32_t mask);
    void SetFamily(const TStringBase& family);
    // The resolved face's family, or the request's own.
    void GetFamily(TString* out);

    void GetMetrics(TFontMetrics* out);
    // The metrics of every font the language needs with the base scripts,
    // merged; zero without a resolved font.
    void SelectFontsForLanguage(TFontMetrics* out, uint32_t baseMask, int32_t languageTag);
    // The glyph's origin, advance and size, zeroed on failure.
    void GetGlyphMetrics(int32_t* status, int32_t character, TGlyphMetrics* out, int32_t mode);

    // The advance of the text laid out with this font and its decoration
    // word at the origin, without drawing (DrawText with no canvas; the
    // layout and metrics may be null). kStatusNoEngine without an engine;
    // status 2 for a negative length or null units with a positive one.
    int32_t Measure(int32_t* status, const TStringBase& text, const TTextLayout* layout, TTextMetrics* metrics);
    int32_t Measure(int32_t* status, const char16_t* units, int32_t length, const TTextLayout* layout,
                    TTextMetrics* metrics);
    // The same for text read from a source (DrawTextFromSource).
    int32_t MeasureFromSource(int32_t* status, TCharacterSource* source, const TTextLayout* layout,
                              TTextMetrics* metrics);

    bool Equals(const TCoreFont& other) const { return decoration == other.decoration && spec.Equals(other.spec); }
    void SetDecoration(uint32_t word) { decoration = word; }
    uint32_t GetDecoration() const { return decoration; }
    void SetLanguage(int32_t tag) { language = tag; }
    int32_t Language() const { return language; }
    bool IsDefaultLanguageRightToLeft() const;

    TFontEngineCore* engine;
    // Renewed by every change; the faces are prepared under it.
    int32_t stamp = 0;
    TFontFace* resolved = nullptr;
    uint32_t resolvedFlags = 0;
    int32_t fontListGeneration = 0;
    TSizedFontCacheEntry* sizedFont = nullptr;
    int32_t sizedFontGeneration = 0;

private:
    void Changed(bool dropResolved);
    void ChangedKeepingPinned();

    TFontSpec spec;
    uint32_t decoration = 0;
    int32_t language = kLanguageEnglish;
};

// The script mask and CJK variant (style bits 10-13, 0 none) of a language
// tag; a tag with a region that is not listed is looked up without it, an
// unknown language gives mask 0.
void LanguageScripts(int32_t languageTag, uint32_t* scriptMask, uint32_t* cjkVariant);
