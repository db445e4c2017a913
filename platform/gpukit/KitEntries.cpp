/*
 * Keeps a list of the calls made to the kit and finds GL entry points by row and slot. entry()
 * records the call before it submits, then returns a zero value. The list is shared between
 * threads and is touched only under g_callsMutex.
 */
#include "gpukit/KitEntries.h"

#include "KitDraw.h"
#include "KitState.h"
#include "KitVg.h"

#include "gpukit/KitCalls.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace gpukit {

namespace {

std::mutex g_callsMutex;
std::vector<KitCall> g_calls;

// Keeps a value's raw bytes instead of converting it. On a little-endian machine the float 1.0f is
// recorded as 0x3F800000 and the int -1 as 0xFFFFFFFF, without sign extension.
template <typename T>
uint64_t argumentBits(T value)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else {
        static_assert(sizeof(T) <= sizeof(uint64_t));
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof value);
        return bits;
    }
}

void record(KitApi api, const char* name, std::vector<uint64_t> arguments)
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({api, name, std::move(arguments)});
}

template <typename Result, typename... Arguments>
Result entry(KitApi api, const char* name, bool submits, Arguments... arguments)
{
    record(api, name, {argumentBits(arguments)...});
    if (submits)
        submit();
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

} // namespace

} // namespace gpukit

#include "KitEntries.inc"

std::vector<KitCall> gpukitCalls()
{
    // The list is copied under the lock, so the caller's copy does not change with later calls.
    std::lock_guard<std::mutex> lock(gpukit::g_callsMutex);
    return gpukit::g_calls;
}

void gpukitClearCalls()
{
    std::lock_guard<std::mutex> lock(gpukit::g_callsMutex);
    gpukit::g_calls.clear();
}

void* gpukitGlEntry(int row, int slot)
{
    if (slot < 0 || slot >= kGpuKitGlSlots)
        return nullptr;
    if (row == 1)
        return kGlRow1[slot];
    if (row == 2)
        return kGlRow2[slot];
    return nullptr;
}
