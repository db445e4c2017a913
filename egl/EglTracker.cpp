/*
 * Turns record pointers into 32-bit handles and back through one global slot array. Adding takes
 * the first free slot of a region and stores the pointer with a newly composed handle; casting
 * finds the slot from the handle and yields the pointer only while that slot still holds exactly
 * this handle. Removal clears the pointer but keeps the handle, which carries the generation on to
 * the next item. The mutex covers just the array access, and logging happens after it is released.
 * With trackerEnabled at 0 nothing is stored and a cast returns the handle word itself as a
 * pointer.
 */
#include "EglTracker.h"

#include "util/Log.h"

#include <mutex>

int trackerEnabled = 1;

namespace {

// A null item marks the slot as free, whatever lastHandle says.
struct TrackerSlot {
    void* item;
    uint32_t lastHandle;
};

std::mutex g_trackerMutex;
TrackerSlot trackerDB[kTrackerSlots];

uint32_t pointerWord(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Returns a copy, so that the caller compares an item and a handle taken at the same moment
// without holding the lock.
TrackerSlot readSlot(uint32_t slot)
{
    std::lock_guard<std::mutex> lock(g_trackerMutex);
    return trackerDB[slot];
}

// Accepts slots from first up to but not including end. Handle 0x40001 is slot 1024, generation 1:
// it casts as a context, but as a surface it gives null because 1024 lies beyond the surface
// slots.
void* castFrom(uint32_t handle, uint32_t first, uint32_t end)
{
    if (!trackerEnabled)
        return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
    // Zero is the "no object" handle and gives null without a warning; no item can own it, since
    // generations start at 1.
    if (handle == 0)
        return nullptr;
    const uint32_t slot = trackerSlotOfHandle(handle);
    if (slot >= first && slot < end) {
        TrackerSlot entry = readSlot(slot);
        // Both tests are needed: after a removal the handle still matches but the item is null,
        // and after reuse the item is set but the handle differs.
        if (entry.lastHandle == handle && entry.item != nullptr)
            return entry.item;
    }
    logPrint(0, "eglwarn: eglCastTrackerItem : cannot cast 0x%08x. item not found in db", handle);
    return nullptr;
}

} // namespace

// Generations are reset too, so handles given out before the clear can be given out again.
void eglClearTrackerDB()
{
    std::lock_guard<std::mutex> lock(g_trackerMutex);
    for (TrackerSlot& slot : trackerDB)
        slot = {nullptr, 0};
}

// The region excludes maxRegion, which is held to 1279 at most. The result is 0 when tracking is
// off, the region is empty, the item is null or no slot is free.
uint32_t eglAddItemToDB(void* item, uint32_t minRegion, uint32_t maxRegion)
{
    if (!trackerEnabled)
        return 0;
    if (minRegion >= kTrackerSlots) {
        logPrint(0, "eglwarn: minRegion (%d) is outside of trackerDB bounds [0,%d]. defaulting to 0", minRegion,
                 kTrackerLastSlot);
        minRegion = 0;
    }
    if (maxRegion >= kTrackerSlots) {
        logPrint(0, "eglwarn: maxRegion (%d) is outside of trackerDB bounds [0,%d]. defaulting to %d", maxRegion,
                 kTrackerLastSlot, kTrackerLastSlot);
        maxRegion = kTrackerLastSlot;
    }
    if (minRegion >= maxRegion) {
        logPrint(0,
                 "eglwarn: minRegion (%d) is >= maxRegion (%d). eglAddItemToDB returning early, 0x%08x will not be "
                 "added to tracker",
                 minRegion, maxRegion, pointerWord(item));
        return 0;
    }
    if (item == nullptr) {
        logPrint(0, "eglAddItemToDB : cannot add null item");
        return 0;
    }
    uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(g_trackerMutex);
        for (uint32_t slot = minRegion; slot < maxRegion; ++slot) {
            TrackerSlot& entry = trackerDB[slot];
            if (entry.item != nullptr)
                continue;
            const uint32_t last = entry.lastHandle & 0xFF;
            // In slot 3, a last handle of 0x305 leads to 0x306, and 0x3FF wraps to 0x301. Skipping
            // 0 keeps the handle of slot 0 from ever being 0.
            const uint32_t generation = last == 255 ? 1 : last + 1;
            handle = generation | slot << 8;
            entry = {item, handle};
            break;
        }
    }
    if (handle == 0) {
        logPrint(0, "eglAddItemToDB : trackerDB overflow. returning NULL");
        return 0;
    }
    logPrint(3, "eglAddItemToDB : added 0x%08x. returning 0x%08x", pointerWord(item), handle);
    return handle;
}

uint32_t eglAddSurfaceToDB(EglTrackedRecord* surface)
{
    const uint32_t handle = eglAddItemToDB(surface, kTrackerSurfaceFirst, kTrackerSurfaceEnd);
    // The record receives the result even when adding failed, so its handle is then 0.
    if (surface != nullptr)
        surface->handle = handle;
    return handle;
}

uint32_t eglAddContextToDB(EglTrackedRecord* context)
{
    const uint32_t handle = eglAddItemToDB(context, kTrackerContextFirst, kTrackerContextEnd);
    if (context != nullptr)
        context->handle = handle;
    return handle;
}

void* eglCastTrackerItem(uint32_t handle)
{
    return castFrom(handle, 0, kTrackerSlots);
}

void* eglCastSurface(uint32_t handle)
{
    return castFrom(handle, kTrackerSurfaceFirst, kTrackerSurfaceEnd);
}

void* eglCastContext(uint32_t handle)
{
    return castFrom(handle, kTrackerContextFirst, kTrackerContextEnd);
}

void eglRemoveItemFromDB(uint32_t handle)
{
    if (!trackerEnabled)
        return;
    logPrint(3, "eglRemoveItemFromDB : removing 0x%08x", handle);
    const uint32_t slot = trackerSlotOfHandle(handle);
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(g_trackerMutex);
        TrackerSlot& entry = trackerDB[slot];
        // Comparing the full handle keeps a stale or repeated removal from evicting the item that
        // now occupies the slot.
        if (entry.lastHandle == handle && entry.item != nullptr) {
            entry.item = nullptr;
            removed = true;
        }
    }
    if (!removed)
        logPrint(0, "eglwarn: eglRemoveItemFromDB : item 0x%08x not in database. maybe you already removed it?",
                 handle);
}

uint32_t eglSurfaceHandleOf(const EglTrackedRecord* surface)
{
    if (!trackerEnabled || surface == nullptr)
        return pointerWord(surface);
    return surface->handle;
}

uint32_t eglContextHandleOf(const EglTrackedRecord* context)
{
    return eglSurfaceHandleOf(context);
}

uint32_t trackerSlotOfHandle(uint32_t handle)
{
    // Handles from the limit up are sent to slot 1279, which is never filled, so lookups stay
    // inside the table and find no item there.
    if (handle < kTrackerHandleLimit)
        return handle >> 8;
    logPrint(0, "eglwarn: generated index (%d) is out of trackerDB bounds [0,%d]. defaulting to %d", handle >> 8,
             kTrackerLastSlot, kTrackerLastSlot);
    return kTrackerLastSlot;
}

void eglDumpTrackerDB()
{
    logPrint(3, "the tracker db contents are as listed below:");
    unsigned skipped = 0;
    for (uint32_t slot = 0; slot < kTrackerSlots; ++slot) {
        if (slot == kTrackerSurfaceFirst)
            logPrint(3, "Following items are IDs to EGLSurfaces");
        if (slot == kTrackerSurfaceEnd)
            logPrint(3, "End of EGLSurfaces");
        if (slot == kTrackerContextFirst)
            logPrint(3, "Following items are IDs to EGLContexts");
        if (slot == kTrackerContextEnd)
            logPrint(3, "End of EGLContexts");
        // The lock is taken anew for each slot, so the dump is not a snapshot of one moment if
        // other threads add or remove items meanwhile.
        TrackerSlot entry = readSlot(slot);
        if (entry.item == nullptr) {
            ++skipped;
            continue;
        }
        logPrint(3, "index %d:", trackerSlotOfHandle(entry.lastHandle));
        logPrint(3, "    pointer: 0x%08x", pointerWord(entry.item));
        logPrint(3, "    id: 0x%08x", entry.lastHandle);
        logPrint(3, "    counter: %d", entry.lastHandle & 0xFF);
    }
    logPrint(3, "end of db contents. %d skipped empty elements", skipped);
}
