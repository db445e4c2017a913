/*
 * Sends each kd allocation call through a replaceable function pointer, which starts out at the C
 * library's allocator. Plain and aligned blocks have separate hooks, so an allocating hook and its
 * freeing hook have to be replaced together. Requests of size 0 are answered with null before a
 * hook is reached, and a failed allocation shows only as a null result, without touching the
 * last-error word.
 */
#include "kd/Kd.h"

#include "KdInternal.h"

#include "platform/KernelCalls.h"
#include "util/Log.h"

#include <cstdlib>

namespace {

void* platformMalloc(size_t size)
{
    return std::malloc(size);
}

void* platformRealloc(void* pointer, size_t size)
{
    return std::realloc(pointer, size);
}

void platformFree(void* pointer)
{
    std::free(pointer);
}

void* defaultAlignedAlloc(size_t size)
{
    // The kernel call picks the alignment from the size. An answer of 24 is no power of two (24 &
    // 23 is 16) and falls back to the default alignment.
    size_t alignment = kernelCalls().getAllocationAlignment(static_cast<uint32_t>(size));
    // posix_memalign wants a power of two that is a multiple of a pointer.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        alignment = alignof(std::max_align_t);
    void* block = nullptr;
    // posix_memalign reports failure by its result, not through the pointer, so the result decides
    // whether block may be used.
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

// Hooks may be read by every thread that allocates; they are replaced before
// the first allocation.
std::atomic<KDMallocHookZol> g_mallocHook{platformMalloc};
std::atomic<KDReallocHookZol> g_reallocHook{platformRealloc};
std::atomic<KDFreeHookZol> g_freeHook{platformFree};
std::atomic<KDMallocHookZol> g_alignedAllocHook{defaultAlignedAlloc};
// Plain free is the right partner for the default here, since posix_memalign blocks go back
// through it.
std::atomic<KDFreeHookZol> g_alignedFreeHook{platformFree};

template <typename Hook>
void registerHook(std::atomic<Hook>& slot, Hook hook, const char* refusal)
{
    // A null hook would crash the next allocation or release, so it is refused and the current
    // hook stays in place.
    if (hook == nullptr) {
        logPrint(0, "%s", refusal);
        return;
    }
    slot.store(hook);
}

} // namespace

void* kdHookMalloc(size_t size)
{
    // Size 0 is not filtered here as it is in kdMalloc; the hook decides what it answers.
    return g_mallocHook.load()(size);
}

extern "C" void* kdMalloc(uint32_t size)
{
    if (size == 0)
        return nullptr;
    void* block = g_mallocHook.load()(size);
    logPrint(3, "kdMalloc() %p size=%d bytes", block, static_cast<int>(size));
    return block;
}

extern "C" void kdFree(void* pointer)
{
    if (pointer == nullptr)
        return;
    logPrint(3, "kdFree() %p", pointer);
    g_freeHook.load()(pointer);
}

extern "C" void* kdRealloc(void* pointer, uint32_t size)
{
    // Size 0 does not act as a release: the hook is not called and the caller still owns the old
    // block.
    if (size == 0)
        return nullptr;
    void* block = g_reallocHook.load()(pointer, size);
    logPrint(3, "realloc %p -> %p size=%d bytes", pointer, block, static_cast<int>(size));
    return block;
}

extern "C" void* kdMallocAlignedZol(uint32_t size)
{
    if (size == 0)
        return nullptr;
    return g_alignedAllocHook.load()(size);
}

extern "C" void kdFreeAlignedZol(void* pointer)
{
    if (pointer != nullptr)
        g_alignedFreeHook.load()(pointer);
}

extern "C" void kdRegisterMallocZol(KDMallocHookZol hook)
{
    registerHook(g_mallocHook, hook, "kdRegisterMallocZol NULL funtion pointer not allowed");
}

extern "C" void kdRegisterReallocZol(KDReallocHookZol hook)
{
    registerHook(g_reallocHook, hook, "kdRegisterReallocZol NULL funtion pointer not allowed");
}

extern "C" void kdRegisterFreeZol(KDFreeHookZol hook)
{
    registerHook(g_freeHook, hook, "kdRegisterFreeZol NULL funtion pointer not allowed");
}

extern "C" void kdRegisterAlignedMallocZol(KDMallocHookZol hook)
{
    registerHook(g_alignedAllocHook, hook, "kdRegisterAlignedMallocZol NULL funtion pointer not allowed");
}

extern "C" void kdRegisterAlignedFreeZol(KDFreeHookZol hook)
{
    registerHook(g_alignedFreeHook, hook, "kdRegisterAlignedFreeZol NULL funtion pointer not allowed");
}

void kdRestoreDefaultAllocatorsForTesting()
{
    // Blocks made by replaced hooks must be released before this, or they would reach the default
    // free functions.
    g_mallocHook.store(platformMalloc);
    g_reallocHook.store(platformRealloc);
    g_freeHook.store(platformFree);
    g_alignedAllocHook.store(defaultAlignedAlloc);
    g_alignedFreeHook.store(platformFree);
}
