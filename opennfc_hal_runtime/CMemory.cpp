/*
 * Provides the stack's heap and its raw memory operations. Each block carries its requested size
 * in a hidden header, which lets the free function correct the running total without being told
 * the size. The totals, peak and average share one mutex, and the header bytes are not counted in
 * them. Blocks must be released through CMemoryFree, since the caller's pointer is not the one
 * malloc returned.
 */
#include "opennfc_hal_runtime/Porting.h"

#include "utilities/NfcLog.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The header in front of each block keeps the block aligned for any type.
constexpr size_t kHeaderSize = alignof(std::max_align_t);
static_assert(kHeaderSize >= sizeof(uint32_t));

// The stack allocates under its own lock, but the OS query thread reads the
// statistics from outside it.
std::mutex g_statsMutex;
uint32_t g_current = 0;
uint32_t g_peak = 0;
uint32_t g_count = 0;
uint32_t g_average = 0;

} // namespace

void* CMemoryAlloc(uint32_t size)
{
    // Keeps size plus header within 32 bits, before any total is touched.
    if (size > UINT32_MAX - kHeaderSize) {
        log_printf(kNfcLogError, "Wrap-around on memory size calculation.  Malloc size (%u) too large!", size);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_statsMutex);
    // Added in 64 bits, so a large request cannot wrap round and slip under the limit. A refusal
    // here and a failed malloc both end at the common message below, with the statistics
    // unchanged.
    if (static_cast<uint64_t>(g_current) + size > MAX_UMP_HEAP_USAGE) {
        log_printf(kNfcLogError, "MAX_UMP_HEAP_USAGE(%u) has been reached.", MAX_UMP_HEAP_USAGE);
    } else if (auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeaderSize))) {
        g_current += size;
        if (g_current > g_peak)
            g_peak = g_current;
        std::memcpy(raw, &size, sizeof size);
        // Running mean, rounded down. With two blocks averaging 10 and a new one of 40, it is (40
        // + 2 * 10) / 3 = 20. The count must be raised only afterwards.
        g_average = static_cast<uint32_t>((size + static_cast<uint64_t>(g_count) * g_average) / (g_count + 1ull));
        ++g_count;
        return raw + kHeaderSize;
    }
    log_printf(kNfcLogError, "Could not allocate memory. Current Sum: %u Peak Sum: %u", g_current, g_peak);
    return nullptr;
}

void CMemoryFree(void* block)
{
    if (block == nullptr) {
        log_printf(kNfcLogError, "NULL buffer being freed!");
        return;
    }
    unsigned char* raw = static_cast<unsigned char*>(block) - kHeaderSize;
    uint32_t size;
    // Read before the block is freed, because the header goes with it.
    std::memcpy(&size, raw, sizeof size);
    std::free(raw);
    std::lock_guard<std::mutex> lock(g_statsMutex);
    g_current -= size;
}

void CMemoryGetStatistics(uint32_t* current, uint32_t* peak)
{
    std::lock_guard<std::mutex> lock(g_statsMutex);
    if (current != nullptr)
        *current = g_current;
    if (peak != nullptr)
        *peak = g_peak;
}

void CMemoryResetStatistics()
{
    std::lock_guard<std::mutex> lock(g_statsMutex);
    // Blocks still in use count towards the new peak, so it restarts at the current total and not
    // at zero.
    g_peak = g_current;
}

void CMemoryGetAllocationStatistics(uint32_t* count, uint32_t* average)
{
    std::lock_guard<std::mutex> lock(g_statsMutex);
    if (count != nullptr)
        *count = g_count;
    if (average != nullptr)
        *average = g_average;
}

void CMemoryRestartStatistics()
{
    std::lock_guard<std::mutex> lock(g_statsMutex);
    g_peak = g_current;
    g_count = 0;
    g_average = 0;
}

void CMemoryCopy(void* destination, const void* source, uint32_t length)
{
    if (length == 0)
        return;
    if (destination == nullptr || source == nullptr) {
        log_printf(kNfcLogError, "CMemoryCopy( %p, %p ) with NULL pointer", destination, source);
        return;
    }
    std::memcpy(destination, source, length);
}

void CMemoryMove(void* destination, const void* source, uint32_t length)
{
    if (length == 0)
        return;
    if (destination == nullptr || source == nullptr) {
        log_printf(kNfcLogError, "CMemoryMove( %p, %p ) with NULL pointer", destination, source);
        return;
    }
    std::memmove(destination, source, length);
}

void CMemoryFill(void* destination, uint8_t value, uint32_t length)
{
    if (length == 0)
        return;
    if (destination == nullptr) {
        log_printf(kNfcLogError, "CMemoryFill( %p ) with NULL pointer", destination);
        return;
    }
    std::memset(destination, value, length);
}

int32_t CMemoryCompare(const void* a, const void* b, uint32_t length)
{
    return std::memcmp(a, b, length);
}
