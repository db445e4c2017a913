// The handle tracker: EGL surface and context handles are slot << 8 |
// generation in a fixed table of 1280 slots, never record pointers.
//
// Slots 0 to 1022 hold surfaces and 1024 to 1278 contexts; 1023 and 1279 are
// never handed out. A slot keeps the last handle it gave out after its item
// leaves, so the next item there gets the next generation (1 to 255, never
// 0) and a stale handle no longer casts. Each slot's item and handle are read
// and written together under the tracker's short lock, so a cast racing an
// add or a removal on another thread sees the slot before or after, never
// half of it. Surface entries are added and removed under eglSurfaceLock,
// context entries under eglContextLock; casts take neither.
#pragma once

#include <cstdint>

inline constexpr uint32_t kTrackerSlots = 1280;
inline constexpr uint32_t kTrackerSurfaceFirst = 0;
inline constexpr uint32_t kTrackerSurfaceEnd = 1023;
inline constexpr uint32_t kTrackerContextFirst = 1024;
inline constexpr uint32_t kTrackerContextEnd = 1279;
inline constexpr uint32_t kTrackerLastSlot = kTrackerSlots - 1;
// Handles from here up have no slot of their own.
inline constexpr uint32_t kTrackerHandleLimit = 0x50000;

// A record the tracker can hold: surface and context records begin with
// their own handle.
struct EglTrackedRecord {
    uint32_t handle;
};

void eglClearTrackerDB();
uint32_t eglAddItemToDB(void* item, uint32_t minRegion, uint32_t maxRegion);
uint32_t eglAddSurfaceToDB(EglTrackedRecord* surface);
uint32_t eglAddContextToDB(EglTrackedRecord* context);
void* eglCastTrackerItem(uint32_t handle);
// Surface handles cast only from surface slots, context handles only from
// context slots.
void* eglCastSurface(uint32_t handle);
void* eglCastContext(uint32_t handle);
void eglRemoveItemFromDB(uint32_t handle);
uint32_t eglSurfaceHandleOf(const EglTrackedRecord* surface);
uint32_t eglContextHandleOf(const EglTrackedRecord* context);
uint32_t trackerSlotOfHandle(uint32_t handle);
void eglDumpTrackerDB();

// 1 at load: handles are tracker handles. Tests switch it off to check that
// the operations degenerate to record pointers.
extern int trackerEnabled;
