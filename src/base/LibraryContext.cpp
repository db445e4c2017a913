/*
 * Keeps one process-wide context, built on first use, and routes the library's memory, object
 * registry, names and hooks through it. The context is itself a heap allocator and starts out as
 * its own current allocator, so memory requests work before any other allocator is installed.
 * MemAlloc and MemFree go to whichever allocator is current, and class-level new and delete go
 * through them. The registry and names are guarded by one recursive lock, while the allocator,
 * fatal handler and hook are swapped atomically. The free functions at the end forward to the
 * context.
 */
#include "base/LibraryContext.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// The context lives here for the life of the process: never destroyed, so
// nothing that frees memory late at exit can find it gone.
alignas(TLibraryContext) unsigned char contextStorage[sizeof(TLibraryContext)];

} // namespace

TLibraryContext* LibraryContextInstance()
{
    // The function-local static makes construction happen once even when threads race to the first
    // call. Only the pointer is static, so no destructor is queued for exit.
    static TLibraryContext* const instance = new (contextStorage) TLibraryContext();
    return instance;
}

// ---- allocation ---------------------------------------------------------

void* MemAlloc(int32_t size)
{
    return LibraryContextInstance()->Allocator()->Alloc(size);
}

void MemFree(void* p)
{
    if (p == nullptr)
        return;
    // The block goes to the allocator current now, which may differ from the one that made it.
    // TMallocAllocator copes with this by reading the maker's id from the block header.
    LibraryContextInstance()->Allocator()->Free(p);
}

void* MemAllocBuffer(int32_t size)
{
    return MemAlloc(size);
}

void MemFreeBuffer(void* p)
{
    MemFree(p);
}

// Being noexcept, this may return null, and the new expression then skips the constructor and
// yields null. That is why callers test the result of new instead of catching an exception.
void* TLibraryObject::operator new(std::size_t size) noexcept
{
    if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return nullptr;
    return MemAlloc(static_cast<int32_t>(size));
}

void TLibraryObject::operator delete(void* p) noexcept
{
    MemFree(p);
}

TAllocator* SetContextAllocator(TAllocator* allocator)
{
    return LibraryContextInstance()->SetAllocator(allocator);
}

TAllocator* GetContextAllocator()
{
    return LibraryContextInstance()->Allocator();
}

// ---- registry entry -----------------------------------------------------

int32_t TRegistryEntry::Matches(const void* key) const
{
    uint32_t wanted;
    std::memcpy(&wanted, key, sizeof wanted);
    return wanted == id ? 1 : 0;
}

// ---- context ------------------------------------------------------------

TLibraryContext::TLibraryContext()
    : TMallocAllocator(kContextMemoryLimit), allocator(this), registry(std::numeric_limits<int32_t>::max(), 0, true)
{
}

TLibraryContext::~TLibraryContext()
{
    SharedTextRelease(name8);
}

// Null reinstates the context as allocator. The previous allocator is handed back, neither freed
// nor retired, so its lifetime stays with the caller.
TAllocator* TLibraryContext::SetAllocator(TAllocator* newAllocator)
{
    if (newAllocator == nullptr)
        newAllocator = this;
    return allocator.exchange(newAllocator, std::memory_order_acq_rel);
}

// The context's own id is answered without the lock or the registry. A null result means either an
// unknown id or an entry holding null.
void* TLibraryContext::Get(uint32_t id)
{
    if (id == kContextId)
        return this;
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    auto* entry = static_cast<TRegistryEntry*>(registry.Find(&id));
    return entry != nullptr ? entry->Object() : nullptr;
}

int32_t TLibraryContext::Set(uint32_t id, void* object)
{
    // This id is refused because Get answers it before looking in the registry, so a stored object
    // could never be reached.
    if (id == kContextId)
        return kStatusInvalidArgument;
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    if (auto* entry = static_cast<TRegistryEntry*>(registry.Find(&id))) {
        entry->SetObject(object);
        return kStatusSuccess;
    }
    auto* entry = new TRegistryEntry(id, object);
    if (entry == nullptr)
        return kStatusOutOfMemory;
    int32_t status = registry.Insert(entry);
    // Until Insert succeeds the entry still belongs to this method, so a failure has to delete it
    // here.
    if (status != kStatusSuccess)
        delete entry;
    return status;
}

// Empties the registry and both names but leaves the context object standing, with its allocator,
// fatal handler and hook unchanged.
void TLibraryContext::Shutdown()
{
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    registry.Clear();
    name.Replace(0, name.Length(), nullptr, 0, 2);
    SharedTextRelease(name8);
}

void TLibraryContext::CheckLeaks()
{
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    // The check is left to the current allocator; the one in TMallocAllocator does nothing.
    Allocator()->CheckLeaks(this, static_cast<int32_t>(sizeof *this));
}

TFatalHandler TLibraryContext::SetFatalHandler(TFatalHandler handler)
{
    // The exchange returns the replaced handler so a caller can restore it later. With null
    // installed, FatalError goes straight to abort.
    return fatalHandler.exchange(handler, std::memory_order_acq_rel);
}

TContextHook TLibraryContext::SetHook(TContextHook hook)
{
    return auxHook.exchange(hook, std::memory_order_acq_rel);
}

// The whole old name is replaced, and null text counts as zero bytes, which leaves the name empty.
// The terminating zero is not counted: "ab" passes 2 bytes here but 3 in SetName8.
int32_t TLibraryContext::SetName(const char* text)
{
    int32_t bytes = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    return name.Replace(0, name.Length(), text, bytes, 1);
}

TString TLibraryContext::Name() const
{
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    return name;
}

int32_t TLibraryContext::SetName8(const char* text)
{
    // The terminating zero is part of the stored text.
    int32_t bytes = text != nullptr ? static_cast<int32_t>(std::strlen(text)) + 1 : 0;
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    return SharedTextReplace(name8, 0, name8.length, text, bytes, 1);
}

// The lock covers only the fetching of the pointer, not its later use. Callers must not hold the
// result across SetName8 or Shutdown, which can release the buffer. Null means that no buffer is
// held.
const char* TLibraryContext::Name8() const
{
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    return name8.buffer != nullptr ? static_cast<const char*>(name8.buffer->data) : nullptr;
}

int32_t TLibraryContext::RegistryCount() const
{
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    // The context itself is not counted, since Set refuses its id.
    return registry.Count();
}

// ---- process-wide entry points ----------------------------------------------

void* LibraryContextGet(uint32_t id)
{
    // Like the other entry points here, this builds the context if it does not exist yet, so no
    // separate start-up call is needed.
    return LibraryContextInstance()->Get(id);
}

int32_t LibraryContextSet(uint32_t id, void* object)
{
    return LibraryContextInstance()->Set(id, object);
}

void ShutdownLibraryContext()
{
    LibraryContextInstance()->Shutdown();
}

void LibraryContextCheckLeaks()
{
    LibraryContextInstance()->CheckLeaks();
}

TFatalHandler SetFatalHandler(TFatalHandler handler)
{
    return LibraryContextInstance()->SetFatalHandler(handler);
}

TFatalHandler GetFatalHandler()
{
    return LibraryContextInstance()->GetFatalHandler();
}

TContextHook SetContextHook(TContextHook hook)
{
    return LibraryContextInstance()->SetHook(hook);
}

TContextHook GetContextHook()
{
    return LibraryContextInstance()->GetHook();
}

int32_t SetContextName(const char* text)
{
    return LibraryContextInstance()->SetName(text);
}

int32_t SetContextName8(const char* text)
{
    return LibraryContextInstance()->SetName8(text);
}

const char* GetContextName8()
{
    return LibraryContextInstance()->Name8();
}
