// The font engine core: set-up and release in their orders, the glyph and
// font caches with their budgets and eviction, the glyph lookup with its
// retries after running out of memory, and the font-list forwarders.
#include "graphics/FontEngineCore.h"

#include "graphics/CbtfFont.h"
#include "graphics/CoreFont.h"
#include "graphics/GlowKernel.h"
#include "graphics/Sff4Font.h"
#include "graphics/SfntFont.h"
#include "graphics/ShaperChain.h"

#include "base/Status.h"

#include <algorithm>
#include <limits>

namespace {

// Turns a font object and a character or glyph code into a glyph that stays cached. GetGlyph
// resolves the face and tries the cache first; on a miss LookUpWithRetries runs LookUpOrRender,
// which finds the sized-font entry, renders through the face and inserts the result. Glyph keys
// point at sized-font entries, so glyphs are dropped before those entries. The generation counter
// tells fonts when their stored entry pointer may be stale, and a lockCount above 0 forbids
// clearing the caches as a whole. InitEngineCore must have succeeded before lookups.
constexpr int32_t kEvictAll = std::numeric_limits<int32_t>::max();
// What the locked retry frees at least, and per pixel of the size squared.
constexpr int32_t kLockedRetryMinimum = 512;
// Cached tests these bits to see whether a stored glyph came from a fallback face or is a missing
// box, which some modes do not accept.
constexpr int32_t kGlyphFlagsRendering = kGlyphFromFallback | kGlyphMissingBox;
// A negative code carries a face id in bits 16 to 30 and a glyph index in the low 16 bits.
// 0x80030041 means face 3, glyph 0x41; the mask drops the sign bit.
constexpr uint32_t kGlyphCodeFaceMask = 0x7FFF;
// One past the last Unicode code point, 0x10FFFF, so the limit itself is already refused.
constexpr int32_t kCodePointLimit = 0x110000;

// Where the key lies inside every glyph entry, counted from its cache
// entry part (all variants derive from TGlyphEntry alone).
int32_t GlyphKeyOffset()
{
    // Measured on a throwaway object, because the key sits behind base classes. The second cast
    // goes through TCacheEntry, since the cache sees its entries as that base and counts the
    // offset from there.
    TBoxGlyph probe(nullptr, TGlyphMetrics{}, nullptr, 0);
    return static_cast<int32_t>(reinterpret_cast<char*>(&probe.key) -
                                reinterpret_cast<char*>(static_cast<TCacheEntry*>(&probe)));
}

// The plain cache hashes and compares the key's bytes, so the hash is the
// XOR of the code, the offsets and the pointer's words.
static_assert(sizeof(TGlyphKey) == 2 * sizeof(int32_t) + sizeof(TSizedFontEntry*), "a glyph key has no padding");

int32_t PackOffsets(int32_t xOffset, int32_t yOffset)
{
    // Keeps the low 16 bits of both offsets: x = 1 and y = -1 pack to 0x0001FFFF. The unsigned
    // casts keep the shift defined for a negative x, and the mask stops the sign of y from
    // spilling into the x half.
    return static_cast<int32_t>((static_cast<uint32_t>(xOffset) << 16) | (static_cast<uint32_t>(yOffset) & 0xFFFFu));
}

bool IsBlank(int32_t c)
{
    // Besides the visible-width spaces the two ranges take in zero-width characters, line
    // separators and direction marks. Render skips the leftover effects for them.
    return c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x3000 || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F);
}

// Mode 0 allows no rendering flag, mode 1 the fallback flag, others both.
int32_t AllowedRenderingFlags(int32_t mode)
{
    return mode == kGlyphModeOwn ? 0 : mode == kGlyphModeFallback ? kGlyphFromFallback : kGlyphFlagsRendering;
}

// The request side of AllowedRenderingFlags. The two must change together: what a mode may render
// here has to be what Cached accepts for the same mode, or a freshly stored glyph would be refused
// on its next lookup.
uint32_t FallbackFlagsFor(int32_t mode)
{
    return mode == kGlyphModeOwn        ? 0
           : mode == kGlyphModeFallback ? kFallbackFaces
                                        : kFallbackFaces | kFallbackMissingBox;
}

int32_t StoreCharacter(int32_t* slot, int32_t codePoint)
{
    // The old value is returned so that a caller can put it back later. Anything outside 0 to
    // 0x10FFFF is stored as kNoCharacter, which makes -1 a way to switch the character off.
    const int32_t previous = *slot;
    *slot = codePoint < 0 || codePoint >= kCodePointLimit ? kNoCharacter : codePoint;
    return previous;
}

bool IsVolatileGlyph(TCacheEntry* entry, void*)
{
    // A glyph without a face is not volatile and survives the flush.
    const TFontFace* face = static_cast<TGlyphEntry*>(entry)->face;
    return face != nullptr && (face->flags & kFaceFlagVolatile) != 0;
}

int32_t Saturate(int64_t v)
{
    // Negative values become 0 and 3,000,000,000 becomes 2,147,483,647, so sums made in 64 bits
    // can go back to int32_t interfaces.
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

int32_t TSizedFontCacheEntry::Matches(const void* key) const
{
    // The cache hands over an untyped key. It has to be a TFontSpec, which is what SizedFontFor
    // passes to Find.
    return spec.Equals(*static_cast<const TFontSpec*>(key)) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Set-up and release

TFontEngineCore::TFontEngineCore() : TFaceEngine(nullptr)
{
}

TFontEngineCore::~TFontEngineCore()
{
    DestroyEngineCore();
}

// On failure the reason goes to *status and the result is null. On success *status is left as it
// was, so callers should test the pointer or set the status beforehand.
TFontEngineCore* TFontEngineCore::CreateEngineCore(int32_t* status, int32_t /*flags*/)
{
    auto* core = new TFontEngineCore();
    if (core == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    const int32_t result = core->InitEngineCore();
    if (result != kStatusSuccess) {
        // The destructor releases whatever InitEngineCore had finished before it failed, so no
        // separate clean-up is needed here.
        delete core;
        *status = result;
        return nullptr;
    }
    return core;
}

// Members are stored as soon as they are made, so an early return leaves them for
// DestroyEngineCore. The font drivers are the exception: they stay local until AddFontDrivers and
// need deleting by hand before that.
int32_t TFontEngineCore::InitEngineCore()
{
    defaultFont = new TCoreFont(this);
    if (defaultFont == nullptr)
        return kStatusOutOfMemory;
    void* parameters = MemAlloc(sizeof(TTextParameters));
    if (parameters == nullptr)
        return kStatusOutOfMemory;
    // Built in place in MemAlloc memory and later given to MemFree without a destructor call, so
    // TTextParameters must not gain members that need destruction.
    textParameters = new (parameters) TTextParameters;
    fontManager = new TFontManager();
    if (fontManager == nullptr)
        return kStatusOutOfMemory;
    // The cache reads the key as raw bytes at one fixed offset, so the entries put into it must
    // keep the key where GlyphKeyOffset found it.
    int32_t status = plainGlyphs.SetBucketCount(kPlainGlyphBuckets, GlyphKeyOffset(), sizeof(TGlyphKey));
    if (status != kStatusSuccess)
        return status;
    // The 1-bit and anti-aliased rasterizers (with the unit pen and the
    // stroker library) of the canvas engine.
    status = Init();
    if (status != kStatusSuccess)
        return status;
    shaperChain = TShaperChain::New(&status, kScriptSetEvery);
    // A null result counts as failure even when the callee left the status at success; it is then
    // reported as out of memory. The transformer and the sfnt driver below follow the same rule.
    if (shaperChain == nullptr)
        return status != kStatusSuccess ? status : kStatusOutOfMemory;
    transformer = CreateGlyphTransformer(&status);
    if (transformer == nullptr)
        return status != kStatusSuccess ? status : kStatusOutOfMemory;
    measuringCanvas = new TCollisionCanvas(this);
    if (measuringCanvas == nullptr)
        return kStatusOutOfMemory;
    auto* sff4 = new TSff4FontDriver();
    if (sff4 == nullptr)
        return kStatusOutOfMemory;
    TSfntFontDriver* sfnt = TSfntFontDriver::Create(&status);
    if (sfnt == nullptr) {
        // Nothing else holds the first driver yet, so it would leak on this return.
        delete sff4;
        return status != kStatusSuccess ? status : kStatusOutOfMemory;
    }
    // Borrowed from the driver, not owned. It must be reset wherever the driver goes away, and it
    // is not deleted on its own.
    sfntLibrary = sfnt->Library();
    auto* cbtf = new TCbtfFontDriver();
    if (cbtf == nullptr) {
        delete sff4;
        delete sfnt;
        sfntLibrary = nullptr;
        return kStatusOutOfMemory;
    }
    // After this call the method no longer deletes the drivers, whether it succeeded or failed. On
    // failure sfntLibrary is cleared so that it cannot outlast the driver it came from.
    status = AddFontDrivers(fontManager, sff4, sfnt, cbtf);
    if (status != kStatusSuccess) {
        sfntLibrary = nullptr;
        return status;
    }
    // The two pen paths are the canvas engine's own; the pen is reset.
    SetPen(TFixedTransform());
    return kStatusSuccess;
}

// Runs from the destructor, also for an engine whose set-up stopped halfway, so members may still
// be null here. The caches go before the font manager because cached glyphs refer to its faces.
void TFontEngineCore::DestroyEngineCore()
{
    EmptyCaches();
    plainGlyphs.SetBucketCount(0, 0, 0);
    delete fontManager;
    fontManager = nullptr;
    sfntLibrary = nullptr;
    delete measuringCanvas;
    measuringCanvas = nullptr;
    delete shaperChain;
    shaperChain = nullptr;
    delete transformer;
    transformer = nullptr;
    delete glowKernel;
    glowKernel = nullptr;
    MemFree(textParameters);
    textParameters = nullptr;
    delete defaultFont;
    defaultFont = nullptr;
}

// ---------------------------------------------------------------------------
// Caches

void TFontEngineCore::EmptyCaches()
{
    // Glyphs first: they give back their uses of the sized-font entries.
    positionedGlyphs.Clear();
    plainGlyphs.Clear();
    fontCache.Clear();
}

// Raising the generation is what makes fonts drop their stored sizedFont pointers: the lookups
// compare the numbers before they use the pointer. Without it a font would read a deleted entry.
int32_t TFontEngineCore::ClearCaches()
{
    if (lockCount > 0)
        return kStatusCachesLocked;
    EmptyCaches();
    ++generation;
    return kStatusSuccess;
}

int32_t TFontEngineCore::PurgeCaches()
{
    const int32_t status = ClearCaches();
    // The fonts are purged only once the caches are empty. While the caches are locked neither
    // happens and the caller gets kStatusCachesLocked.
    if (status == kStatusSuccess)
        fontManager->PurgeFonts();
    return status;
}

// Asks for the largest possible amount, so the cache gives up whatever it is able to. The
// generation rises only if entries went; otherwise the pointers stored in fonts are still good and
// need no new search.
int32_t TFontEngineCore::EvictFontCache()
{
    const int32_t before = fontCache.Count();
    const int32_t freed = fontCache.Evict(kEvictAll);
    if (fontCache.Count() != before)
        ++generation;
    return freed;
}

// Kind 0 trims the plain glyphs and any other value the positioned ones. The amount limits the
// glyphs alone, as the font cache is evicted without a limit. The sum is made in 64 bits because
// two int32_t results can exceed the range.
int32_t TFontEngineCore::TrimCaches(int32_t kind, int32_t amount)
{
    TLruCache& glyphs = kind == 0 ? plainGlyphs : positionedGlyphs;
    const int64_t freed = int64_t{glyphs.Evict(amount)} + EvictFontCache();
    return Saturate(freed);
}

// A fifteenth goes to the sized fonts and the rest is halved, with the odd unit going to the
// positioned glyphs. A total of 101 gives fonts 6, plain 47 and positioned 48, and a joint budget
// of 95. Negative totals count as 0.
void TFontEngineCore::SetCacheBudget(int32_t total)
{
    total = std::max(total, 0);
    const int32_t fonts = total / 15;
    const int32_t plain = (total - fonts) / 2;
    const int32_t positioned = total - fonts - plain;
    fontCache.SetBudget(fonts);
    plainGlyphs.SetBudget(plain);
    positionedGlyphs.SetBudget(positioned);
    jointBudget = plain + positioned;
}

// Drops only the glyphs whose face carries the volatile flag, in both glyph caches, and then
// offers the sized fonts for eviction. Other glyphs stay. Refused while the caches are locked.
int32_t TFontEngineCore::FlushVolatileGlyphs()
{
    if (lockCount > 0)
        return kStatusCachesLocked;
    plainGlyphs.RemoveIf(IsVolatileGlyph, nullptr);
    positionedGlyphs.RemoveIf(IsVolatileGlyph, nullptr);
    EvictFontCache();
    return kStatusSuccess;
}

// Makes sure that a font's stored entry is still in the cache and looks it up again if not.
// Returns the current generation, or 0 for a font without an engine. An entry with an older
// generation is left alone, since the next lookup replaces it anyway.
int32_t TFontEngineCore::CheckFontEntry(int32_t* status, TCoreFont* font)
{
    if (font == nullptr || font->engine == nullptr) {
        *status = kStatusNoEngine;
        return 0;
    }
    if (font->sizedFont != nullptr && font->sizedFontGeneration >= generation) {
        bool held = false;
        if (font->sizedFontGeneration == generation && fontCache.Head() != nullptr) {
            TLruNode* node = fontCache.Head();
            // The list is a ring, so the walk ends when it comes back to the head. Only the
            // pointer values are compared; font->sizedFont is not followed, as it may point at an
            // entry already deleted.
            do {
                held = node->entry == font->sizedFont;
                node = node->next;
            } while (!held && node != fontCache.Head());
        }
        if (!held) {
            // Cleared before the search, so that a failure leaves null and not the stale pointer.
            font->sizedFont = nullptr;
            int32_t found = kStatusSuccess;
            if (SizedFontFor(&found, font) == nullptr)
                *status = found;
        }
    }
    return generation;
}

// ---------------------------------------------------------------------------
// Settings

int32_t TFontEngineCore::SetReplacementCharacter(int32_t codePoint)
{
    return StoreCharacter(&replacementCharacter, codePoint);
}

int32_t TFontEngineCore::SetEllipsisCharacter(int32_t codePoint)
{
    return StoreCharacter(&ellipsisCharacter, codePoint);
}

int32_t TFontEngineCore::SetPasswordCharacter(int32_t codePoint)
{
    return StoreCharacter(&passwordCharacter, codePoint);
}

void TFontEngineCore::SetCacheOption(int32_t value)
{
    // An unchanged value returns early, so that setting the same option again does not cost the
    // volatile glyphs.
    if (value == cacheOption)
        return;
    FlushVolatileGlyphs();
    cacheOption = value;
}

void TFontEngineCore::SetTextParameters(int32_t a, int32_t b, int32_t c, int32_t d)
{
    // The glyphs go first, before the new values are stored. Unlike SetCacheOption there is no
    // comparison, so setting equal values flushes too.
    FlushVolatileGlyphs();
    if (textParameters != nullptr)
        *textParameters = TTextParameters{{a, b, c, d}};
}

TGlowKernel* TFontEngineCore::GetAuxiliaryRenderer(int32_t* status, int32_t radius, int32_t opacity, int32_t spare)
{
    // The leading :: picks the free function; without it the name would find this method.
    return ::GetAuxiliaryRenderer(status, this, radius, opacity, spare);
}

// ---------------------------------------------------------------------------
// Glyph lookup

TSizedFontCacheEntry* TFontEngineCore::SizedFontFor(int32_t* status, TCoreFont* font)
{
    // Fonts with equal specs share one entry, because the search goes by the spec and not by the
    // font object.
    auto* entry = static_cast<TSizedFontCacheEntry*>(fontCache.Find(&font->Spec()));
    if (entry == nullptr) {
        entry = new TSizedFontCacheEntry(nextSequence);
        if (entry == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        entry->spec = font->Spec();
        // Taken to detect evictions: with 10 entries a plain insert leaves 11, while one that
        // pushes out three leaves 8.
        const int32_t before = fontCache.Count();
        if (fontCache.Insert(entry) != kStatusSuccess) {
            // A failed insert leaves the entry with this method, which therefore has to delete it.
            // The sequence number is not used up either.
            delete entry;
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        ++nextSequence;
        // Entries evicted to make room may be held by other fonts.
        if (fontCache.Count() != before + 1)
            ++generation;
    }
    // Stored after the generation may have risen above, so that this font counts as current while
    // other fonts have to search again.
    font->sizedFont = entry;
    font->sizedFontGeneration = generation;
    return entry;
}

// The two glyph caches have budgets of their own and also share jointBudget. On failure the entry
// still belongs to the caller.
int32_t TFontEngineCore::InsertGlyph(TLruCache* cache, TGlyphEntry* entry)
{
    const int32_t cost = entry->Cost();
    const int32_t status = cache->Insert(entry);
    if (status != kStatusSuccess)
        return status;
    // With a joint budget of 1000 and costs of 700 and 400 the excess is 100. If the new glyph
    // costs 50 in the cache of 700, the others there cost 650, so 100 is evicted from that cache.
    // With nothing but the new glyph in it, nothing goes.
    const int64_t excess = plainGlyphs.TotalCost() + positionedGlyphs.TotalCost() - jointBudget;
    // The new entry stays: only what the others cost may go.
    const int64_t others = cache->TotalCost() - cost;
    if (excess > 0 && others > 0)
        cache->Evict(Saturate(std::min(excess, others)));
    return kStatusSuccess;
}

// Produces a glyph that is not yet in a cache and belongs to the caller. For codes of 0 and above
// font->resolved must be set, which GetGlyph ensures.
TGlyphEntry* TFontEngineCore::Render(int32_t* status, TCoreFont* font, int32_t code, int32_t mode, int32_t xOffset,
                                     int32_t yOffset)
{
    TFontFace* face = font->resolved;
    if (code < 0) {
        // A glyph code names its face itself, so the font's resolved face is not used for it. The
        // id may no longer be known, which ends as not found.
        face = fontManager->FaceById(static_cast<int32_t>((static_cast<uint32_t>(code) >> 16) & kGlyphCodeFaceMask));
        if (face == nullptr) {
            *status = kStatusNotFound;
            return nullptr;
        }
    }
    *status = face->PrepareFor(this, font->Spec(), font->stamp);
    if (*status != kStatusSuccess)
        return nullptr;
    // Counts the attempts that got past the preparation, including those that fail to give a
    // glyph.
    ++renderCount;
    uint32_t applied = 0;
    // Held while the faces render: a font request hook that registers fonts
    // during the fallback search must not clear entries in use.
    ++lockCount;
    // Faces take a glyph index as its negative.
    TGlyphEntry* glyph =
        code < 0 ? face->GetGlyph(status, this, -static_cast<int32_t>(static_cast<uint32_t>(code) & 0xFFFFu), xOffset,
                                  yOffset, &applied)
                 : face->FindGlyphWithFallback(status, this, code, xOffset, yOffset, &applied, FallbackFlagsFor(mode));
    --lockCount;
    // A null glyph must not leave with a success status, because Cached uses that pair to report a
    // plain miss.
    if (glyph == nullptr) {
        if (*status == kStatusSuccess)
            *status = kStatusNotFound;
        return nullptr;
    }
    // The effects asked for, less those the face has applied while rendering, cut to the ones that
    // can be added afterwards. If 3 was asked for and 1 applied, 2 remains, provided the mask
    // holds it.
    const uint32_t missing = face->request.effectWord & ~applied & kEffectAppliedMask;
    // The blank test applies to characters only. A negative code holds a glyph index, which says
    // nothing about blankness.
    if (missing != 0 && !(code >= 0 && IsBlank(code))) {
        uint32_t added = 0;
        *status = TransformGlyph(transformer, this, face->verticalSize, glyph, missing, &added);
        if (*status != kStatusSuccess) {
            // The glyph has not reached a cache yet, so no one else would free it.
            delete glyph;
            return nullptr;
        }
    }
    return glyph;
}

// Cached and LookUpOrRender must choose the same cache, or a stored glyph would not be found
// again. Any nonzero offset sends a glyph to the positioned cache.
TLruCache* TFontEngineCore::CacheFor(const TCoreFont* font, int32_t offsets)
{
    return offsets == 0 && font->Spec().renderMode != kRenderModePositioned ? &plainGlyphs : &positionedGlyphs;
}

// Has three results: a glyph, null with the status untouched for a miss, and null with
// kStatusNotFound for a glyph that is stored but not allowed in this mode. Callers tell the last
// two apart by the status, so it must be success on entry. font->sizedFont must be current.
TGlyphEntry* TFontEngineCore::Cached(int32_t* status, TCoreFont* font, int32_t code, int32_t mode, int32_t xOffset,
                                     int32_t yOffset)
{
    const int32_t offsets = PackOffsets(xOffset, yOffset);
    // The key holds the address of the sized-font part, not the spec, so finding a glyph needs the
    // sized font to be settled first.
    const TGlyphKey key(code, &font->sizedFont->sized, offsets);
    auto* glyph = static_cast<TGlyphEntry*>(CacheFor(font, offsets)->Find(&key));
    // A missing box stored by a call that allowed it is refused in mode 0, without rendering the
    // same code again.
    if (glyph != nullptr && (glyph->glyphFlags & kGlyphFlagsRendering & ~AllowedRenderingFlags(mode)) != 0) {
        *status = kStatusNotFound;
        return nullptr;
    }
    return glyph;
}

TGlyphEntry* TFontEngineCore::LookUpOrRender(int32_t* status, TCoreFont* font, int32_t code, int32_t mode,
                                             int32_t xOffset, int32_t yOffset)
{
    TSizedFontCacheEntry* sized = font->sizedFont;
    // Either the font has no entry yet or entries have been dropped since it was stored. The
    // pointer must not be used in the second case.
    if (sized == nullptr || font->sizedFontGeneration != generation) {
        sized = SizedFontFor(status, font);
        if (sized == nullptr)
            return nullptr;
    }
    TGlyphEntry* glyph = Cached(status, font, code, mode, xOffset, yOffset);
    if (glyph != nullptr || *status != kStatusSuccess)
        return glyph;
    const int32_t offsets = PackOffsets(xOffset, yOffset);
    TLruCache* cache = CacheFor(font, offsets);
    glyph = Render(status, font, code, mode, xOffset, yOffset);
    if (glyph == nullptr)
        return nullptr;
    // The cache hashes the key's bytes, so the key has to be complete before the insert.
    glyph->key = TGlyphKey(code, &sized->sized, offsets);
    // Counted before the insert, because the glyph gives its use back when it is deleted, as on
    // the failure path below.
    ++sized->sized.users;
    if (InsertGlyph(cache, glyph) != kStatusSuccess) {
        delete glyph;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    return glyph;
}

// Needs *status to be success on entry, because the quick path reads it after Cached to tell a
// miss from a refusal.
TGlyphEntry* TFontEngineCore::GetGlyph(TCoreFont* font, int32_t* status, int32_t code, int32_t mode, int32_t xOffset,
                                       int32_t yOffset, bool resolve)
{
    if (font == nullptr || font->engine == nullptr) {
        *status = kStatusNoEngine;
        return nullptr;
    }
    // A face of a font list that changed since is never used.
    if (resolve || (font->resolved != nullptr && font->fontListGeneration != fontManager->Generation()))
        font->Resolve();
    // Resolving can end without a face. Stopping here lets the later steps use font->resolved
    // without testing it.
    if (font->resolved == nullptr) {
        *status = kStatusNoFont;
        return nullptr;
    }
    // The quick path for a hit. It is open only while the stored entry is current; otherwise
    // LookUpOrRender searches for the entry first.
    if (font->sizedFont != nullptr && font->sizedFontGeneration == generation) {
        TGlyphEntry* glyph = Cached(status, font, code, mode, xOffset, yOffset);
        if (glyph != nullptr || *status != kStatusSuccess)
            return glyph;
    }
    return LookUpWithRetries(status, font, code, mode, xOffset, yOffset);
}

// Kept out of GetGlyph so that a hit does not pay for the set-up of the
// retry loop.
[[gnu::noinline]] TGlyphEntry* TFontEngineCore::LookUpWithRetries(int32_t* status, TCoreFont* font, int32_t code,
                                                                  int32_t mode, int32_t xOffset, int32_t yOffset)
{
    // Allows one full purge per call. If memory runs out again after it, the lookup gives up and
    // does not loop.
    bool purged = false;
    for (;;) {
        // A fresh status for each round; a leftover out-of-memory value would make LookUpOrRender
        // take a cache miss for a failure.
        int32_t found = kStatusSuccess;
        TGlyphEntry* glyph = LookUpOrRender(&found, font, code, mode, xOffset, yOffset);
        // Other failures return at once, since freeing memory would not change them.
        if (found != kStatusOutOfMemory) {
            *status = found;
            return glyph;
        }
        if (lockCount == 0) {
            if (purged) {
                *status = kStatusOutOfMemory;
                return nullptr;
            }
            purged = true;
            // Cannot be refused here, as lockCount is 0. It also raises the generation, so the
            // next round looks up the sized font again.
            ClearCaches();
            fontManager->PurgeFonts();
            continue;
        }
        // Locked: free at least what a glyph of this size takes, while
        // anything frees.
        const int64_t side = (int64_t{font->resolved->verticalSize} + 0xFFFF) >> 16;
        // The size is 16.16 fixed point rounded up to whole pixels: 20.5 gives 21 and asks for 2 *
        // 21 * 21 = 882, while 12 would give 288 and is lifted to 512.
        const int32_t wanted = Saturate(std::max<int64_t>(kLockedRetryMinimum, 2 * side * side));
        const bool positioned = PackOffsets(xOffset, yOffset) != 0 || font->Spec().renderMode == kRenderModePositioned;
        const int64_t freed = int64_t{(positioned ? positionedGlyphs : plainGlyphs).Evict(wanted)} + EvictFontCache();
        // With nothing freed another round would meet the same shortage, so this is what ends the
        // loop under a lock.
        if (freed == 0) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Font list

int32_t TFontEngineCore::AddFont(const TFontSource& source, TFontFile** file, const TStringBase* familyOverride,
                                 bool hidden, uint32_t styleValue, uint32_t styleMask, int32_t hintingWord)
{
    // A new font leaves existing faces in place, so adding is allowed under a lock; the cached
    // entries then stay. The generation rises in both cases, even if the manager goes on to refuse
    // the font.
    if (lockCount == 0)
        EmptyCaches();
    ++generation;
    return fontManager->AddFont(source, file, familyOverride, hidden, styleValue, styleMask, hintingWord);
}

int32_t TFontEngineCore::RemoveFont(TFontFile* file)
{
    // Cached glyphs point at the file's faces.
    if (lockCount > 0)
        return kStatusCachesLocked;
    // Must come before the manager drops the file. Unlike AddFont this cannot go on under a lock,
    // because entries in use would be left with faces that are gone.
    EmptyCaches();
    ++generation;
    return fontManager->RemoveFont(file);
}

// The caches are touched only when the manager accepted the change, so a refused call costs no
// glyphs.
int32_t TFontEngineCore::SetFallback(const TStringBase& family, uint32_t scriptMask)
{
    const int32_t status = fontManager->SetFallback(family, scriptMask);
    if (status == kStatusSuccess)
        FontListsChanged();
    return status;
}

int32_t TFontEngineCore::SetAliases(const char16_t* text)
{
    const int32_t status = fontManager->SetAliases(text);
    if (status == kStatusSuccess)
        FontListsChanged();
    return status;
}

// A changed fallback or alias can lead the same request to another face. Under a lock the entries
// have to stay, and only the generation moves on.
void TFontEngineCore::FontListsChanged()
{
    if (lockCount == 0)
        EmptyCaches();
    ++generation;
}

TFontFace* TFontEngineCore::FindFace(const TFontSpec& spec, int32_t character, bool explicitRequest)
{
    return fontManager->FindFace(spec, character, explicitRequest);
}
