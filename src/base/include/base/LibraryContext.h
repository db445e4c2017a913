// The process-wide context of the text and graphics libraries: the default
// allocator (a heap allocator limited to kContextMemoryLimit bytes), the
// replaceable allocator that MemAlloc uses, the fatal-error handler, the debug
// output hook, two names and the object registry in which long-lived
// services are found by a 32-bit id.
//
// The context lives in static storage, is built on first use and is never
// destroyed. It is safe to use from several threads: the allocator pointer
// and the hooks are atomic, the registry and the names are guarded by the
// context's lock, and the default allocator guards its own counters.
// Lock order: context lock before any allocator's lock.
#pragma once

#include "base/Allocator.h"
#include "base/FatalError.h"
#include "base/LruCache.h"
#include "base/Memory.h"
#include "base/SharedText.h"
#include "base/Status.h"
#include "base/String.h"

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr uint32_t kContextId = 0x1000000;      // the context itself
constexpr uint32_t kFontEngineId = 0x1000001;   // the font engine's shared object
constexpr uint32_t kGraphicsCoreId = 0x1000006; // an object of the graphics core
constexpr int32_t kContextMemoryLimit = 0x3af000;

using TContextHook = void (*)(const char* text);

// Registry entry: an id and an object the registry does not own.
class TRegistryEntry final : public TCacheEntry {
public:
    TRegistryEntry(uint32_t entryId, void* entryObject) : id(entryId), object(entryObject) { }
    int32_t Cost() const override { return 1; }
    int32_t IsLocked() const override { return 0; }
    // Matches when the id equals the first 32-bit word of the key.
    int32_t Matches(const void* key) const override;
    TLruNode** HashLink() override { return nullptr; }

    uint32_t Id() const { return id; }
    void* Object() const { return object; }
    void SetObject(void* newObject) { object = newObject; }

private:
    uint32_t id;
    void* object;
};

class TLibraryContext : public TMallocAllocator {
public:
    // Builds a context in any storage (the process-wide one uses static
    // storage): default allocator limit, itself as allocator, empty names,
    // no hooks, an empty registry.
    TLibraryContext();
    ~TLibraryContext() override;
    TLibraryContext(const TLibraryContext&) = delete;
    TLibraryContext& operator=(const TLibraryContext&) = delete;

    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept { }
    // The storage belongs to whoever supplied it; destroying a context frees
    // nothing but what the context holds.
    static void operator delete(void*) noexcept { }

    TAllocator* Allocator() const { return allocator.load(std::memory_order_acquire); }
    // Installs an allocator (null = the context itself); returns the previous.
    TAllocator* SetAllocator(TAllocator* newAllocator);

    // Registry. Get answers the context itself for kContextId.
    void* Get(uint32_t id);
    // 2 for kContextId; replaces the object of an existing entry; otherwise
    // adds an entry (1 when memory runs out).
    int32_t Set(uint32_t id, void* object);
    // Empties the registry and both names; the context stays usable.
    void Shutdown();
    // Runs the allocator's leak check with this whole object as root. Meant
    // for quiet moments: the scan reads the whole object as plain words.
    void CheckLeaks();
    // The context's own allocator check (from a root region) stays callable.
    using TMallocAllocator::CheckLeaks;

    TFatalHandler SetFatalHandler(TFatalHandler handler);
    TFatalHandler GetFatalHandler() const { return fatalHandler.load(std::memory_order_acquire); }
    TContextHook SetHook(TContextHook hook);
    TContextHook GetHook() const { return auxHook.load(std::memory_order_acquire); }

    // Replaces `name` with the 8-bit text widened to UTF-16 (null = empty).
    int32_t SetName(const char* text);
    // A copy of `name` (it shares the buffer).
    TString Name() const;
    // Replaces `name8` with the text and its terminating zero (null = empty).
    int32_t SetName8(const char* text);
    // The bytes of `name8`, or null when it is empty. Valid until the next
    // SetName8 or Shutdown.
    const char* Name8() const;

    int32_t RegistryCount() const;

private:
    std::atomic<TAllocator*> allocator;
    TString name;
    TSharedText name8;
    std::atomic<TFatalHandler> fatalHandler{nullptr};
    std::atomic<TContextHook> auxHook{nullptr};
    TLruCache registry;
    // Guards registry, name and name8. Recursive so a fatal handler called
    // from the leak check may still use the registry.
    mutable std::recursive_mutex contextLock;
};

// The process-wide context, built on first use (thread-safe).
TLibraryContext* LibraryContextInstance();
// kContextId: the context; any other id: the registered object or null.
void* LibraryContextGet(uint32_t id);
int32_t LibraryContextSet(uint32_t id, void* object);
void ShutdownLibraryContext();
void LibraryContextCheckLeaks();

// The allocator MemAlloc and friends use; Set returns the previous one.
TAllocator* SetContextAllocator(TAllocator* allocator);
TAllocator* GetContextAllocator();

TFatalHandler SetFatalHandler(TFatalHandler handler);
TFatalHandler GetFatalHandler();
TContextHook SetContextHook(TContextHook hook);
TContextHook GetContextHook();

int32_t SetContextName(const char* text);
int32_t SetContextName8(const char* text);
const char* GetContextName8();
