// The engine behind TFontEngineApi, shared by the engine's files.
#pragma once

#include "graphics/CoreFont.h"
#include "graphics/FontEngine.h"
#include "graphics/FontEngineCore.h"

#include "base/Allocator.h"
#include "base/Array.h"

// Joins the engine core to the interfaces that clients and the font manager see. Clients hold
// TFontEngineApi and TFontHandle pointers; EngineOf casts the first back to TFontEngine, and a
// handle carries the TCoreFont that the core's lookups work on. Engines are chained to one another
// through their older and newer pointers and keep the allocators they were set up with.
class TFontRequestSink {
public:
    // 0 when nobody is asked; otherwise what the listener answered.
    virtual int32_t OnFamilyRequest(uint32_t styleValue, const TStringBase& family) = 0;

protected:
    // Protected and not virtual, so a listener cannot be deleted through this interface; its owner
    // has to delete it by its own type.
    ~TFontRequestSink() = default;
};

// A heap allocator without limit, itself allocated through the library
// allocator current when it is made.
class TPlainHeapAllocator final : public TMallocAllocator, public TLibraryObject {
public:
    // The limit passed on is the largest int32_t value, 2,147,483,647.
    TPlainHeapAllocator() : TMallocAllocator(0x7FFFFFFF) { }
    using TLibraryObject::operator delete;
    using TLibraryObject::operator new;
};

// The handle's font object is bound to the engine that made it.
class TEngineFontHandle final : public TFontHandle, public TLibraryObject {
public:
    // Only the engine pointer is taken, so the engine has to outlive the handle's use in drawing
    // and measuring.
    explicit TEngineFontHandle(TFontEngineCore* engine) : font(engine) { }
    using TLibraryObject::operator delete;
    using TLibraryObject::operator new;

    int32_t SetDescription(const TFontDescription& description) override;
    int32_t GetDescription(TFontDescription* description) override;
    int32_t GetResolvedDescription(TFontDescription* description) override;
    int32_t SetSize(double size) override;
    bool Equals(const TFontHandle* other) override;
    int32_t GetMetrics(double out[12]) override;

    // Part of the handle itself: a pointer to it, as the text entries take, is good only until the
    // handle is deleted.
    TCoreFont font;
};

// Has several base classes, so a pointer to one of them can differ in address from the engine
// itself. Convert with static_cast or EngineOf, not by reinterpreting the pointer.
class TFontEngine final : public TFontEngineCore, public TFontEngineApi, public TFontAdder, public TFontRequestSink {
public:
    TFontEngine();
    ~TFontEngine() override;
    using TFontEngineCore::operator new;
    using TFontEngineCore::operator delete;

    int32_t AddFontSourceCore(const TFontSource& source, TFontFile** handle, const char16_t* name, bool hidden,
                              uint32_t styleValue, uint32_t styleMask, int32_t hintingWord);

    int32_t AddFontFile(TFontFile** handle, const char16_t* path, const char16_t* name,
                        const TFontStyleRecord* style) override;
    int32_t AddFontSource(TFontFile** handle, const TFontCallbacks* source, const char16_t* name,
                          const TFontStyleRecord* style) override;
    int32_t RemoveFont(TFontFile* handle) override;
    // The caller owns the handle and deletes it, as BenchmarkTextDrawing does. Null means failure,
    // with the reason in *status.
    TFontHandle* CreateFont(int32_t* status, const TFontDescription& description) override;
    int32_t PurgeCaches() override;
    int32_t SetFontListener(TFontListener* listener) override;
    int32_t SetFamilyAliases(const char16_t* text) override;
    int32_t SetFallbackFamily(const char16_t* family, uint32_t scriptMask) override;
    TCanvasApi* CreateCanvas(int32_t* status, int32_t kind, void* target) override;
    TCanvasApi* CreateCanvasEx(int32_t* status, int32_t kind, void* target, void* extra1, void* extra2) override;
    // A maxWidth above 0 replaces the width in the options; otherwise the options' width holds.
    // Options and metrics may both be null.
    int32_t DrawText(TCanvasApi* canvas, TFontHandle* font, const char16_t* text, int32_t length, double x, double y,
                     double maxWidth, const TLayoutOptions* options, TTextRunMetrics* metrics) override;
    int32_t HitTestText(int32_t* index, int32_t mode, TFontHandle* font, double x, const char16_t* text, int32_t length,
                        const TLayoutOptions* options) override;
    // A negative limit means no limit on the characters, while 0 is taken as a real limit of none.
    int32_t MeasureText(int32_t limit, double* result, TFontHandle* font, const char16_t* text, int32_t length,
                        const TLayoutOptions* options) override;
    int32_t SetGenericFallback(int32_t value) override;
    int32_t SetTextParameters(int32_t a, int32_t b, int32_t c, int32_t d) override;
    int32_t SetTextParameter(int32_t value) override;

    int32_t OnFamilyRequest(uint32_t styleValue, const TStringBase& family) override;

    int32_t RequestedFamilyCount() const { return requestedFamilies.Count(); }

    // Set by FontEngineCreate; FontEngineDestroy takes them out.
    TMallocAllocator* limitedAllocator = nullptr;
    TPlainHeapAllocator* plainAllocator = nullptr;
    TAllocator* previousAllocator = nullptr;
    // The engines alive, oldest first.
    TFontEngine* older = nullptr;
    // Together with older this forms a doubly linked list, so taking an engine out means mending
    // the pointers of both neighbours.
    TFontEngine* newer = nullptr;

private:
    int32_t RequestedIndex(const TStringBase& family) const;

    int32_t forceGenericFallback = 1;
    uint8_t spare = 0;
    TFontListener* listener = nullptr;
    // The array knows only the element size, so it cannot free the strings. Each one has to be
    // deleted before its slot is dropped.
    TArray requestedFamilies{sizeof(TString*)}; // owned TString*
    TFontFileCache* fileCache = nullptr;
};

inline TFontEngine* EngineOf(TFontEngineApi* api)
{
    // The cast shifts the pointer from the interface part to the whole object, and null stays
    // null. It is valid only for an interface that belongs to a TFontEngine, as nothing is checked
    // at run time.
    return static_cast<TFontEngine*>(api);
}
