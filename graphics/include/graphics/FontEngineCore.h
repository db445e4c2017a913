// TFontEngineCore, the base of the font engine: it owns the font manager
// with the three format drivers, the glyph transformer, the measuring canvas,
// the text settings and the glyph and font caches, and finds the glyph of a
// character or glyph code for a font object (CoreFont.h). The rasterizers,
// the unit pen and the stroker library come from the canvas engine it
// derives from, so canvases draw with the core as with any engine.
//
// Caches: the font cache holds one sized-font entry per font specification
// in use; every glyph entry holds one use of its sized-font entry, which is
// locked against eviction while any glyph uses it. Glyphs live in the plain
// cache (no offsets, hashed) or the positioned one. Every removal from the
// font cache raises `generation`, so a font object that remembers an entry
// looks it up again instead of using a freed one. While the lock count is
// above 0 nothing clears the caches and no font is removed.
//
// One thread at a time.
#pragma once

#include "graphics/CollisionCanvas.h"
#include "graphics/FontFace.h"
#include "graphics/FontManager.h"
#include "graphics/FontSpec.h"
#include "graphics/GlyphEntry.h"
#include "graphics/GlyphTransformer.h"

#include "base/LruCache.h"
#include "base/Memory.h"

#include <cstdint>

class TCoreFont;
class TGlowKernel;
class TShaperChain;

constexpr int32_t kStatusNoFont = 0x52450004;
constexpr int32_t kStatusNoEngine = 0x5245000A;

// Default budgets: the font cache, each glyph cache, and what the two glyph
// caches may hold together.
constexpr int32_t kFontCacheBudget = 0x8000;
constexpr int32_t kGlyphCacheBudget = 0x38000;
constexpr int32_t kGlyphCachesJointBudget = 0x38000;
constexpr uint32_t kPlainGlyphBuckets = 3167;
// The cost of one sized-font entry in the font cache.
constexpr int32_t kSizedFontCost = 168;
// Glyphs of faces with this flag are dropped by FlushVolatileGlyphs.
constexpr uint32_t kFaceFlagVolatile = 0x8000u;
// A font whose spec has this render mode keeps every glyph in the
// positioned cache.
constexpr int32_t kRenderModePositioned = 4;

constexpr int32_t kDefaultEllipsis = 0x2026;
constexpr int32_t kDefaultPassword = 0x2A;
constexpr int32_t kNoCharacter = 0xFFFF;

// The sized-font entry of the font cache: the font request it stands for,
// its sequence number and the effect data of the fonts that carry some. The
// glyph keys point at `sized`, whose count of users keeps the entry locked.
class TSizedFontCacheEntry final : public TCacheEntry {
public:
    explicit TSizedFontCacheEntry(int32_t sequenceNumber) : sequence(sequenceNumber) { }
    int32_t Cost() const override { return kSizedFontCost; }
    int32_t IsLocked() const override { return sized.users > 0 ? 1 : 0; }
    // The key is a TFontSpec.
    int32_t Matches(const void* key) const override;
    TLruNode** HashLink() override { return nullptr; }

    TSizedFontEntry sized;
    TFontSpec spec;
    int32_t sequence;
    void* effectData = nullptr; // not owned
};

// The four words of SetTextParameters.
struct TTextParameters {
    int32_t words[4] = {0, 0, 0, 0};
};

// Glyph modes of GetGlyph: which glyphs a caller takes besides the face's
// own (the miss renders with the matching fallback).
enum : int32_t {
    kGlyphModeOwn = 0,      // neither fallback glyphs nor boxes
    kGlyphModeFallback = 1, // glyphs of fallback faces
    kGlyphModeAny = 2,      // and the missing-glyph box
};

// The core owns the font manager `fontManager` of its face engine.
class TFontEngineCore : public TFaceEngine {
public:
    // A core with everything built, or null with the status; a failure
    // leaves nothing allocated.
    static TFontEngineCore* CreateEngineCore(int32_t* status, int32_t flags);
    TFontEngineCore();
    ~TFontEngineCore() override;

    // Builds the parts in their order, stopping at the first failure; what
    // was built stays for DestroyEngineCore.
    int32_t InitEngineCore();
    // Releases the parts in their order; safe on a half-built core.
    void DestroyEngineCore();

    // ---- caches
    int32_t ClearCaches();
    // ClearCaches, then the font manager drops what nothing holds.
    int32_t PurgeCaches();
    // Evicts `amount` cost from the plain glyph cache (kind 0) or the
    // positioned one, then whatever the font cache can give.
    int32_t TrimCaches(int32_t kind, int32_t amount);
    void SetCacheBudget(int32_t total);
    int32_t FlushVolatileGlyphs();
    void LockCaches() { ++lockCount; }
    void UnlockCaches() { --lockCount; }
    int32_t LockCount() const { return lockCount; }
    int32_t CacheGeneration() const { return generation; }
    // The font's cache generation after making sure its sized-font entry is
    // one the font cache holds (a stale one is looked up again);
    // kStatusNoEngine for a font without engine.
    int32_t CheckFontEntry(int32_t* status, TCoreFont* font);

    TLruCache& FontCache() { return fontCache; }
    TLruCache& PlainGlyphCache() { return plainGlyphs; }
    TLruCache& PositionedGlyphCache() { return positionedGlyphs; }
    int32_t JointGlyphBudget() const { return jointBudget; }

    // ---- settings; each answers the previous value, and a value of
    // 0x110000 or more (or below 0) stores kNoCharacter.
    int32_t SetReplacementCharacter(int32_t codePoint);
    int32_t SetEllipsisCharacter(int32_t codePoint);
    int32_t SetPasswordCharacter(int32_t codePoint);
    int32_t ReplacementCharacter() const { return replacementCharacter; }
    int32_t EllipsisCharacter() const { return ellipsisCharacter; }
    int32_t PasswordCharacter() const { return passwordCharacter; }
    // A changed value flushes the volatile glyphs first.
    void SetCacheOption(int32_t value);
    int32_t CacheOption() const { return cacheOption; }
    void SetTextParameters(int32_t a, int32_t b, int32_t c, int32_t d);
    const TTextParameters* TextParameters() const { return textParameters; }

    // ---- glyphs
    // The glyph of a character (code >= 0) or glyph code (code < 0, bits
    // 16-30 the face id) for the font at the offsets (26.6), rendered once
    // per key. Status 3 when there is none in `mode`.
    TGlyphEntry* GetGlyph(TCoreFont* font, int32_t* status, int32_t code, int32_t mode, int32_t xOffset,
                          int32_t yOffset, bool resolve);
    // How often GetGlyph rendered (a miss).
    int64_t RenderCount() const { return renderCount; }

    // ---- font list; registration clears the caches first when they are
    // not locked, and under the lock keeps them and raises the generation.
    int32_t AddFont(const TFontSource& source, TFontFile** file, const TStringBase* familyOverride, bool hidden,
                    uint32_t styleValue, uint32_t styleMask, int32_t hintingWord);
    // kStatusCachesLocked, and nothing removed, while the caches are locked.
    int32_t RemoveFont(TFontFile* file);
    TFontFace* FindFace(const TFontSpec& spec, int32_t character, bool explicitRequest);
    int32_t FontCount() const { return fontManager->FileCount(); }
    TFontFile* Font(int32_t i) const { return fontManager->File(i); }
    uint32_t FamilyFlags(const TStringBase& family, const uint32_t* style) const
    {
        return fontManager->FamilyFlags(family, style);
    }
    // The font manager's fallback families and alias lists. A change drops
    // the cached sized fonts and glyphs (unless the caches are locked), as
    // they were made from the faces the old lists chose.
    int32_t SetFallback(const TStringBase& family, uint32_t scriptMask);
    int32_t SetAliases(const char16_t* text);

    // The engine's glow kernel for the radius and opacity (GlowKernel.h).
    TGlowKernel* GetAuxiliaryRenderer(int32_t* status, int32_t radius, int32_t opacity, int32_t spare);
    // The unit pen under the transform.
    void SetEnginePen(const TFixedTransform& transform) { SetPen(transform); }

    TCoreFont* DefaultFont() const { return defaultFont; }
    TCollisionCanvas* MeasuringCanvas() const { return measuringCanvas; }
    TGlyphTransformer* GlyphTransformer() const { return transformer; }
    FT_Library SfntLibrary() const { return sfntLibrary; }

    TShaperChain* ShaperChain() const { return shaperChain; }

    // Text scales (16.16) the text layout reads.
    TFixed textScaleX = kFixedOne;
    TFixed textScaleY = kFixedOne;

private:
    // Every shaper: the engine serves every script.
    TShaperChain* shaperChain = nullptr;

    // The sized-font entry for the font's spec, from the font cache or new.
    TSizedFontCacheEntry* SizedFontFor(int32_t* status, TCoreFont* font);
    TLruCache* CacheFor(const TCoreFont* font, int32_t offsets);
    // The cached glyph of the key under the font's sized-font entry, which
    // must be current; null with status 0 on a miss.
    TGlyphEntry* Cached(int32_t* status, TCoreFont* font, int32_t code, int32_t mode, int32_t xOffset, int32_t yOffset);
    TGlyphEntry* LookUpOrRender(int32_t* status, TCoreFont* font, int32_t code, int32_t mode, int32_t xOffset,
                                int32_t yOffset);
    // LookUpOrRender, tried again after clearing or trimming the caches
    // when memory runs out.
    TGlyphEntry* LookUpWithRetries(int32_t* status, TCoreFont* font, int32_t code, int32_t mode, int32_t xOffset,
                                   int32_t yOffset);
    TGlyphEntry* Render(int32_t* status, TCoreFont* font, int32_t code, int32_t mode, int32_t xOffset, int32_t yOffset);
    // Inserts into the cache, then keeps the two glyph caches within the
    // joint budget by evicting from the same cache.
    int32_t InsertGlyph(TLruCache* cache, TGlyphEntry* entry);
    // Evicts everything evictable from the font cache; raises the
    // generation when anything went.
    int32_t EvictFontCache();
    void EmptyCaches();
    // After the fallback families or alias lists changed.
    void FontListsChanged();

    TLruCache fontCache{kFontCacheBudget, 0, true};
    TLruCache plainGlyphs{kGlyphCacheBudget, 0, true};
    TLruCache positionedGlyphs{kGlyphCacheBudget, 0, true};
    int32_t jointBudget = kGlyphCachesJointBudget;
    int32_t generation = 0;
    int32_t lockCount = 0;
    int32_t nextSequence = 1;
    TGlyphTransformer* transformer = nullptr;
    TCollisionCanvas* measuringCanvas = nullptr;
    FT_Library sfntLibrary = nullptr;
    int32_t replacementCharacter = kNoCharacter;
    int32_t ellipsisCharacter = kDefaultEllipsis;
    int32_t passwordCharacter = kDefaultPassword;
    TCoreFont* defaultFont = nullptr;
    int32_t cacheOption = 0;
    TTextParameters* textParameters = nullptr;
    int64_t renderCount = 0;
};
