// The font engine's life cycle with its allocators, font registration, the
// font listener, font handles, canvases and the default engine core.
#include "FontEngineInternal.h"

#include "EngineCanvas.h"

#include "base/LibraryContext.h"
#include "base/Status.h"

#include <cmath>
#include <mutex>

namespace {

// Longest family name passed to the listener, in code units without the terminating zero.
constexpr int32_t kListenerFamilyUnits = 31;
constexpr uint32_t kStyleRecordMask = kFontStyleCjkMask;

// The engines alive, oldest first. Engines are one thread at a time each,
// but two threads may create or destroy different engines.
std::mutex g_engineListLock;
// Head of a list linked through older and newer. The links and this pointer change only under
// g_engineListLock.
TFontEngine* g_newestEngine = nullptr;

void RequestHook(void* context, TFontManager*, const TFontSpec& spec)
{
    // The context is the engine SetFontListener registered. The status of OnFamilyRequest is
    // dropped, as the hook has no way to return it.
    static_cast<TFontEngine*>(context)->OnFamilyRequest(spec.styleWord, spec.family);
}

// The optional name: only a non-empty one overrides the faces' families.
bool HasName(const char16_t* name)
{
    return name != nullptr && name[0] != 0;
}

} // namespace

// ---- life cycle

TFontEngine::TFontEngine() = default;

TFontEngine::~TFontEngine()
{
    // The hook holds a bare pointer to this engine, so it is taken out before anything is torn
    // down. The manager can be null when the core's set-up failed.
    if (fontManager != nullptr)
        fontManager->SetRequestHook(nullptr, nullptr);
    // The array's elements are pointers, so the strings have to be deleted one by one.
    for (int32_t i = 0; i < requestedFamilies.Count(); ++i)
        delete *static_cast<TString**>(requestedFamilies.At(i));
    // The font files read through the cache go with the core; the cache
    // outlives them.
    DestroyEngineCore();
    delete fileCache;
}

// Installs the engine's own allocator as the current one and leaves it installed on success; limit
// is used only when useLimit is not 0. A failure in the core's set-up puts the caller's allocator
// back.
TFontEngineApi* FontEngineCreate(int32_t* status, int32_t useLimit, int32_t limit)
{
    *status = kStatusSuccess;
    // Taken before the new allocator is installed, as it is what FontEngineDestroy or the failure
    // path below has to restore.
    TAllocator* previous = GetContextAllocator();
    TMallocAllocator* limited = nullptr;
    TPlainHeapAllocator* plain = nullptr;
    if (useLimit != 0) {
        limited = new (std::nothrow) TMallocAllocator(limit);
        if (limited == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        SetContextAllocator(limited);
    } else {
        plain = new TPlainHeapAllocator();
        if (plain == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        SetContextAllocator(plain);
    }
    // Built with the new allocator already current, so that it is in force for the constructor and
    // InitEngineCore alike.
    auto* engine = new TFontEngine();
    int32_t result = engine == nullptr ? kStatusOutOfMemory : engine->InitEngineCore();
    if (result != kStatusSuccess) {
        // The engine goes while its allocator is still current; only then is the previous one
        // restored and the new one retired. One of the two pointers passed to Retire is null here.
        delete engine;
        SetContextAllocator(previous);
        TMallocAllocator::Retire(limited);
        TMallocAllocator::Retire(plain);
        *status = result;
        return nullptr;
    }
    engine->limitedAllocator = limited;
    engine->plainAllocator = plain;
    engine->previousAllocator = previous;
    {
        // The engine joins the list only once fully set up, so a failed creation never has to be
        // unlinked.
        std::lock_guard<std::mutex> guard(g_engineListLock);
        engine->older = g_newestEngine;
        if (g_newestEngine != nullptr)
            g_newestEngine->newer = engine;
        g_newestEngine = engine;
    }
    return engine;
}

// Engines may be destroyed in any order. Say A was made over allocator P and B over A's:
// destroying A first hands P to B as its previous allocator and leaves B's current, and destroying
// B later restores P. Destroying B first restores A's allocator, and A then restores P.
void FontEngineDestroy(TFontEngineApi* api)
{
    if (api == nullptr)
        return;
    TFontEngine* engine = EngineOf(api);
    // Copied out because the engine's fields are gone after the delete, while the allocators are
    // needed until the end.
    TMallocAllocator* limited = engine->limitedAllocator;
    TPlainHeapAllocator* plain = engine->plainAllocator;
    TAllocator* previous = engine->previousAllocator;
    TFontEngine* newer = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_engineListLock);
        // Remembered for use after the lock is released: it tells whether this engine's allocator
        // was the last one installed.
        newer = engine->newer;
        if (engine->older != nullptr)
            engine->older->newer = engine->newer;
        if (engine->newer != nullptr)
            engine->newer->older = engine->older;
        else
            g_newestEngine = engine->older;
        // An engine made after this one installed its allocator over ours;
        // it gives back what was current before us instead.
        if (newer != nullptr)
            newer->previousAllocator = previous;
    }
    // Deleted outside the lock, and before its allocators are retired, since the engine's own
    // blocks have to be given back first.
    delete engine;
    if (newer == nullptr)
        SetContextAllocator(previous);
    // Blocks made by these allocators and still held elsewhere come back to
    // them; each goes when its last block does.
    TMallocAllocator::Retire(limited);
    TMallocAllocator::Retire(plain);
}

TFontEngineCore* FontEngineCoreOf(TFontEngineApi* api)
{
    return api == nullptr ? nullptr : EngineOf(api);
}

TMallocAllocator* FontEngineAllocator(TFontEngineApi* api)
{
    if (api == nullptr)
        return nullptr;
    // FontEngineCreate sets exactly one of the two.
    TFontEngine* engine = EngineOf(api);
    return engine->limitedAllocator != nullptr ? engine->limitedAllocator : engine->plainAllocator;
}

// ---- fonts

int32_t TFontEngine::AddFontSourceCore(const TFontSource& source, TFontFile** handle, const char16_t* name, bool hidden,
                                       uint32_t styleValue, uint32_t styleMask, int32_t hintingWord)
{
    // Lives only until this call returns, so the pointer given to AddFont is good for the call
    // alone. A null pointer there leaves the faces their own family names.
    const TStringRef family(HasName(name) ? name : u"");
    return AddFont(source, handle, HasName(name) ? &family : nullptr, hidden, styleValue, styleMask, hintingWord);
}

namespace {

struct TRegistrationValues {
    bool hidden = false;
    uint32_t styleValue = 0;
    uint32_t styleMask = 0;
    int32_t hintingWord = 0;
};

// Turns the client's optional record into registration arguments. A null record gives the
// defaults: not hidden, no style bits forced and a hinting word of 0.
TRegistrationValues FromStyleRecord(const TFontStyleRecord* style)
{
    TRegistrationValues values;
    if (style == nullptr)
        return values;
    values.hidden = style->hidden != 0;
    // Variant 0 means no choice: the mask stays 0. Any other value is shifted into the CJK field,
    // and the mask covers that whole field.
    if (style->cjkVariant != 0) {
        values.styleValue = static_cast<uint32_t>(style->cjkVariant) << kFontStyleCjkShift;
        values.styleMask = kStyleRecordMask;
    }
    values.hintingWord = style->hintingWord;
    return values;
}

// Registers data the source descriptor hands over; data the manager did not
// take is freed here.
int32_t RegisterData(TFontEngine* engine, TFontData* data, TFontFile** handle, const char16_t* name,
                     const TFontStyleRecord* style)
{
    TFontSource source;
    source.kind = kFontSourceData;
    source.data = data;
    const TRegistrationValues values = FromStyleRecord(style);
    TFontFile* added = nullptr;
    const int32_t status = engine->AddFontSourceCore(source, &added, name, values.hidden, values.styleValue,
                                                     values.styleMask, values.hintingWord);
    if (added == nullptr)
        delete data;
    // Written on failure too, so the caller then reads null.
    if (handle != nullptr)
        *handle = added;
    return status;
}

} // namespace

int32_t TFontEngine::AddFontFile(TFontFile** handle, const char16_t* path, const char16_t* name,
                                 const TFontStyleRecord* style)
{
    // Cleared first so that the early returns below leave the caller a null handle.
    if (handle != nullptr)
        *handle = nullptr;
    if (path == nullptr)
        return kStatusNoPath;
    char* utf8 = TStringRef(path).ToUtf8();
    if (utf8 == nullptr)
        return kStatusOutOfMemory;
    // Made with the first font file and then shared by the later ones. It stays when opening a
    // file fails, and the destructor deletes it after the core.
    if (fileCache == nullptr)
        fileCache = new TFontFileCache();
    int32_t status = fileCache == nullptr ? kStatusOutOfMemory : kStatusSuccess;
    TPagedFontFile* file = nullptr;
    if (status == kStatusSuccess)
        file = TPagedFontFile::Create(&status, utf8, TPagedFontFile::kEngineFileBudget, false, fileCache);
    // The path is only needed to open the file, and is freed here whether that worked or not.
    MemFreeBuffer(utf8);
    // A null file without an error status is reported as out of memory, so the caller never gets
    // success without a font.
    if (file == nullptr)
        return status != kStatusSuccess ? status : kStatusOutOfMemory;
    return RegisterData(this, file, handle, name, style);
}

int32_t TFontEngine::AddFontSource(TFontFile** handle, const TFontCallbacks* source, const char16_t* name,
                                   const TFontStyleRecord* style)
{
    if (handle != nullptr)
        *handle = nullptr;
    if (source == nullptr)
        return kStatusInvalidArgument;
    int32_t status = kStatusSuccess;
    // The callbacks are wrapped as font data, and from here on the font is registered the same way
    // as one from a file.
    TCallbackFontData* data = TCallbackFontData::Create(&status, *source);
    if (data == nullptr)
        return status != kStatusSuccess ? status : kStatusOutOfMemory;
    return RegisterData(this, data, handle, name, style);
}

int32_t TFontEngine::RemoveFont(TFontFile* handle)
{
    if (handle == nullptr)
        return kStatusNotFound;
    // The handle is compared by address with the registered fonts before anything in it is read,
    // so an unknown pointer is turned away without being followed.
    bool registered = false;
    for (int32_t i = 0; i < FontCount() && !registered; ++i)
        registered = Font(i) == handle;
    if (!registered)
        return kStatusNotFound;
    // Forgets the requests for this font's families, so that the listener is asked again when one
    // is next needed. This has to come before the core removes the font, as the names are read
    // from its faces.
    for (int32_t f = 0; f < handle->FaceCount(); ++f) {
        const TStringBase& family = handle->Face(f)->key.family;
        // Runs backwards because Remove shifts the later entries down, which would make a forward
        // loop skip one.
        for (int32_t i = requestedFamilies.Count() - 1; i >= 0; --i) {
            // The pointer is fetched before its slot is removed; afterwards nothing else leads to
            // the string.
            TString* requested = *static_cast<TString**>(requestedFamilies.At(i));
            if (requested->Compare(family, true) == 0) {
                requestedFamilies.Remove(i, 1);
                delete requested;
            }
        }
    }
    return TFontEngineCore::RemoveFont(handle);
}

TFontHandle* TFontEngine::CreateFont(int32_t* status, const TFontDescription& description)
{
    *status = kStatusSuccess;
    TFontSpec spec;
    spec.SetDescription(status, description);
    if (*status != kStatusSuccess)
        return nullptr;
    // Only the value 1 has an effect here. It is read when the handle is made, so handles that
    // already exist keep their style.
    if (forceGenericFallback == 1)
        spec.styleWord |= kFontStyleSansSerif;
    auto* handle = new TEngineFontHandle(this);
    if (handle == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    handle->font.SetSpec(spec);
    // Language 0 leaves the font object's own default.
    if (description.language != 0)
        handle->font.SetLanguage(description.language);
    return handle;
}

int32_t TFontEngine::PurgeCaches()
{
    // Clients get 1 for success and 0 for failure here, not a status code.
    return TFontEngineCore::PurgeCaches() == kStatusSuccess ? 1 : 0;
}

int32_t TFontEngine::SetFontListener(TFontListener* value)
{
    listener = value;
    // Without a listener the hook is removed altogether. The list of requested families is kept,
    // so a new listener is not asked about families an earlier one was asked for.
    fontManager->SetRequestHook(listener != nullptr ? RequestHook : nullptr, listener != nullptr ? this : nullptr);
    return kStatusSuccess;
}

int32_t TFontEngine::RequestedIndex(const TStringBase& family) const
{
    // Uses the same comparison as RemoveFont, so a family found here is also one that RemoveFont
    // can drop.
    for (int32_t i = 0; i < requestedFamilies.Count(); ++i)
        if ((*static_cast<TString* const*>(requestedFamilies.At(i)))->Compare(family, true) == 0)
            return i;
    return -1;
}

// Asks the listener for a family once, until RemoveFont drops the record of it. The listener gets
// a shortened name while the list keeps the full one: of a 40-unit family it sees the first 31
// units, and later requests are compared with all 40.
int32_t TFontEngine::OnFamilyRequest(uint32_t styleValue, const TStringBase& family)
{
    if (listener == nullptr || RequestedIndex(family) >= 0)
        return kStatusSuccess;
    // Zero-filled with one unit to spare, so the name is terminated even when it is cut.
    char16_t name[kListenerFamilyUnits + 1] = {};
    const int32_t units = family.Length() < kListenerFamilyUnits ? family.Length() : kListenerFamilyUnits;
    for (int32_t i = 0; i < units; ++i)
        name[i] = family.Data()[i];
    auto* kept = new TString();
    if (kept == nullptr)
        return kStatusOutOfMemory;
    int32_t status = kept->Replace(0, 0, family.Data(), family.Length(), sizeof(char16_t));
    if (status == kStatusSuccess)
        status = requestedFamilies.Append(&kept, 1);
    // The list did not take the string, so it is still ours to delete. The listener is not called,
    // and the next request for the family tries again.
    if (status != kStatusSuccess) {
        delete kept;
        return status;
    }
    // Called last, with the family already recorded: if the listener's work causes another request
    // for it, that request ends at the check above instead of coming back here.
    return listener->OnFontRequest(this, name, styleValue);
}

int32_t TFontEngine::SetFamilyAliases(const char16_t* text)
{
    return SetAliases(text != nullptr ? text : u"");
}

int32_t TFontEngine::SetFallbackFamily(const char16_t* family, uint32_t scriptMask)
{
    return SetFallback(TStringRef(family != nullptr ? family : u""), scriptMask);
}

TCanvasApi* TFontEngine::CreateCanvas(int32_t* status, int32_t kind, void* target)
{
    return CreateClientCanvas(status, this, kind, target);
}

TCanvasApi* TFontEngine::CreateCanvasEx(int32_t* status, int32_t kind, void* target, void* extra1, void* extra2)
{
    TCanvasApi* canvas = CreateClientCanvas(status, this, kind, target);
    // Only the OpenVG kind is offered the extra objects. TClientVgCanvas answers success and keeps
    // its own context and surface.
    if (canvas != nullptr && kind == kEngineCanvasVg) {
        canvas->SetContext(extra1);
        canvas->SetSurface(extra2);
    }
    return canvas;
}

// Returns the old value so that a caller can put it back later.
int32_t TFontEngine::SetGenericFallback(int32_t value)
{
    const int32_t previous = forceGenericFallback;
    forceGenericFallback = value;
    return previous;
}

int32_t TFontEngine::SetTextParameters(int32_t a, int32_t b, int32_t c, int32_t d)
{
    FlushVolatileGlyphs();
    TFontEngineCore::SetTextParameters(a, b, c, d);
    return kStatusSuccess;
}

int32_t TFontEngine::SetTextParameter(int32_t value)
{
    // The other three parameters are set to 0, not left as they were. Going through
    // SetTextParameters also gives this call its flush.
    return SetTextParameters(0, 0, 0, value);
}

// ---- font handles

int32_t TEngineFontHandle::SetDescription(const TFontDescription& description)
{
    int32_t status = kStatusSuccess;
    TFontSpec spec;
    spec.SetDescription(&status, description);
    if (status != kStatusSuccess)
        return status;
    // The sans-serif bit is carried over from the current font and not taken from the description,
    // so a fallback forced by CreateFont survives a change of description.
    spec.styleWord = (spec.styleWord & ~kFontStyleSansSerif) | (font.Spec().styleWord & kFontStyleSansSerif);
    font.SetSpec(spec);
    return kStatusSuccess;
}

int32_t TEngineFontHandle::GetDescription(TFontDescription* description)
{
    font.Spec().GetDescription(description);
    // The language is held by the font object and not by its spec, so it has to be filled in
    // separately.
    description->language = font.Language();
    return kStatusSuccess;
}

int32_t TEngineFontHandle::GetResolvedDescription(TFontDescription* description)
{
    TFontSpec resolved;
    // When the font cannot be resolved, the description it was created with is given instead, and
    // the call still succeeds.
    if (font.GetResolvedSpec(&resolved) == kStatusSuccess)
        resolved.GetDescription(description);
    else
        font.Spec().GetDescription(description);
    description->language = font.Language();
    return kStatusSuccess;
}

int32_t TEngineFontHandle::SetSize(double size)
{
    // fmax and fmin pass over a NaN and would turn it into the minimum size, so it is refused
    // here, as are infinities.
    if (!std::isfinite(size))
        return kStatusInvalidArgument;
    // Clamped before rounding, so the result stays within the limits. lround rounds halves away
    // from zero: 12.5 becomes 13.
    const double clamped = std::fmin(std::fmax(size, kMinFontSize), kMaxFontSize);
    font.SetSize(static_cast<int32_t>(std::lround(clamped)));
    return kStatusSuccess;
}

bool TEngineFontHandle::Equals(const TFontHandle* other)
{
    // The cast relies on other being a handle of this engine's class. Only the specs are compared,
    // so a different language set on the font object does not count.
    return other != nullptr && font.Spec().Equals(static_cast<const TEngineFontHandle*>(other)->font.Spec());
}

int32_t TEngineFontHandle::GetMetrics(double out[12])
{
    TFontMetrics metrics;
    font.GetMetrics(&metrics);
    // The position in this list is the index the client reads: the height is out[0] and the
    // average advance out[11]. Reordering it would change the interface.
    const int32_t words[12] = {metrics.height,
                               metrics.ascent,
                               metrics.maxAscent,
                               metrics.descent,
                               metrics.maxDescent,
                               metrics.underlinePosition,
                               metrics.underlineThickness,
                               metrics.lineGap,
                               metrics.extentBelow,
                               metrics.spaceAdvance,
                               metrics.maxAdvance,
                               metrics.averageAdvance};
    for (int32_t i = 0; i < 12; ++i)
        out[i] = words[i];
    return kStatusSuccess;
}

// ---- the default engine core

namespace {

// Lets the core hang in the library context, which stores library objects by id.
struct TDefaultCoreHolder : TLibraryObject {
    TFontEngineCore* core = nullptr;
};

} // namespace

// Creates the shared core on first use and finds it through the library context afterwards.
TFontEngineCore* GetDefaultEngineCore(int32_t* status)
{
    *status = kStatusSuccess;
    auto* holder = static_cast<TDefaultCoreHolder*>(LibraryContextGet(kFontEngineId));
    if (holder == nullptr) {
        holder = new TDefaultCoreHolder();
        if (holder == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        if ((*status = LibraryContextSet(kFontEngineId, holder)) != kStatusSuccess) {
            // The context did not take the holder, so nothing else would delete it.
            delete holder;
            return nullptr;
        }
    }
    // A holder whose core could not be made stays registered, and the next call tries again with
    // it.
    if (holder->core == nullptr)
        holder->core = TFontEngineCore::CreateEngineCore(status, 0);
    return holder->core;
}

void ReleaseDefaultEngineCore()
{
    auto* holder = static_cast<TDefaultCoreHolder*>(LibraryContextGet(kFontEngineId));
    if (holder != nullptr) {
        // The core goes before its holder, and the library context is shut down last because the
        // holder is looked up through it.
        delete holder->core;
        delete holder;
    }
    ShutdownLibraryContext();
}
