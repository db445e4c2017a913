// The platform's surface manager, simulated.
//
// A surface is a ring of 1 or 3 buffers in graphics memory below 2 GiB
// that the window manager can show (WindowManager.h). It is made from six
// attribute pairs: 0 width, 1 height, 2 bitmap type, 3 the manager's
// surface kind (the EGL layer sends 4, which is kept and read back), 4 the
// buffer count, 5 the swap flag (0: the next render starts from the last
// ended frame, 1: its contents are undefined). A client starts a render
// (the next buffer, as a buffer record), draws, and ends it with the
// rectangle it changed; the manager answers the buffer's id.
//
// Every call answers 0 on success or a kSurfMan* error code; a failed call
// changes nothing. The control API (SurfaceManagerSimulator) injects
// failures and counts live surfaces and buffers. All of it is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/PlatformBitmap.h"

inline constexpr int32_t kSurfManAttrWidth = 0;
inline constexpr int32_t kSurfManAttrHeight = 1;
inline constexpr int32_t kSurfManAttrType = 2;
inline constexpr int32_t kSurfManAttrKind = 3;
inline constexpr int32_t kSurfManAttrBuffers = 4;
inline constexpr int32_t kSurfManAttrSwap = 5;
inline constexpr int32_t kSurfManAttrCount = 6;

inline constexpr int32_t kSurfManErrorBadHandle = 1;
inline constexpr int32_t kSurfManErrorBadParameter = 2;
inline constexpr int32_t kSurfManErrorNoMemory = 3;
inline constexpr int32_t kSurfManErrorNotRendering = 4;
// A resize while a render is started.
inline constexpr int32_t kSurfManErrorBusy = 5;
// SurfManTranslateAndCopyBack's answer when there was nothing to copy.
inline constexpr int32_t kSurfManNothingToCopy = 11;

extern "C" {

// pairs holds `count` (attribute, value) pairs; all six must be given.
int32_t SurfManCreateSurface(const int32_t* pairs, int32_t count, uint32_t* handle);
int32_t SurfManDeleteSurface(uint32_t handle);
// Changes the width and height (attributes 0 and 1, 1 to 4096) and the swap
// flag (attribute 5); other attributes are refused. A new size gives every
// buffer of the ring new cleared pixels and forgets the last ended frame; it
// is refused while a render is started.
int32_t SurfManSetConfig(uint32_t handle, const int32_t* pairs, int32_t count);
// Fills the value of each pair's attribute.
int32_t SurfManGetConfig(uint32_t handle, int32_t* pairs, int32_t count);
// The next buffer as a buffer record; with the swap flag 0 it holds the last
// ended frame. A render already started answers the same buffer.
int32_t SurfManStartRender(uint32_t handle, PlatformBitmap* buffer);
// rect: x, y, w, h of the changed area.
int32_t SurfManEndRender(uint32_t handle, const int32_t* rect, uint32_t* bufferId);
// Copies the read rectangle of the last ended buffer to the write rectangle
// of the started one; null rectangles mean the whole surface. 0, or 11
// when no buffer was ended yet.
int32_t SurfManTranslateAndCopyBack(uint32_t handle, const int32_t* readRect, const int32_t* writeRect);

} // extern "C"

enum class SurfManCall { CreateSurface, DeleteSurface, SetConfig, GetConfig, StartRender, EndRender, CopyBack };

class SurfaceManagerSimulator {
public:
    void reset();
    void failNext(SurfManCall call, int32_t error, unsigned times = 1);
    size_t surfaces() const;
    size_t buffers() const;
    std::vector<SurfManCall> calls() const;
    // The attributes a live surface was made with (6 values by attribute).
    std::vector<int32_t> attributes(uint32_t handle) const;
    // Pixels, size and stride of a buffer id of a surface; false when unknown.
    bool buffer(uint32_t handle, uint32_t bufferId, PlatformBitmap* record) const;
    // The id of the last ended buffer, 0 for none.
    uint32_t lastEnded(uint32_t handle) const;

private:
    struct Surface;
    bool enter(SurfManCall call, int32_t* error);
    Surface* find(uint32_t handle);
    const Surface* find(uint32_t handle) const;
    friend int32_t SurfManCreateSurface(const int32_t*, int32_t, uint32_t*);
    friend int32_t SurfManDeleteSurface(uint32_t);
    friend int32_t SurfManSetConfig(uint32_t, const int32_t*, int32_t);
    friend int32_t SurfManGetConfig(uint32_t, int32_t*, int32_t);
    friend int32_t SurfManStartRender(uint32_t, PlatformBitmap*);
    friend int32_t SurfManEndRender(uint32_t, const int32_t*, uint32_t*);
    friend int32_t SurfManTranslateAndCopyBack(uint32_t, const int32_t*, const int32_t*);

    mutable std::mutex m_mutex;
    std::map<uint32_t, std::unique_ptr<Surface>> m_surfaces;
    uint32_t m_next = 0x534D0001;
    std::map<SurfManCall, std::vector<int32_t>> m_failures;
    std::vector<SurfManCall> m_calls;
};

SurfaceManagerSimulator& surfaceManagerSimulator();
