// The platform's window manager, simulated.
//
// Windows are opaque handles with a size (property 0x1000: width, height),
// a display id and a dirty rectangle (property 0x1008: x, y, w, h). A
// client may store pointer-sized words in further properties (the EGL
// layer keeps its surface record in 0x2002). A window shows either a buffer
// of the client's (WMIntSetWindowBuffer) or a surface of the surface manager
// (WMIntSetWindowSurface, SurfaceManager.h). Every show or post records a
// numbered frame: a copy of the pixels with their type, size and stride.
//
// Every call answers 0 on success or a kWM* error code; a failed call
// changes nothing. The control API (WindowManagerSimulator) creates,
// resizes and destroys windows, injects failures, and reads back frames,
// bindings and the log of calls. All of it is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformBitmap.h"

inline constexpr int32_t kWMPropertySize = 0x1000;
inline constexpr int32_t kWMPropertyDirtyRect = 0x1008;
inline constexpr int32_t kWMPropertySurfaceRecord = 0x2002;

// Modes of WMIntSetWindowBuffer.
inline constexpr int32_t kWMBufferUnbind = 0;
inline constexpr int32_t kWMBufferShow = 1;
inline constexpr int32_t kWMBufferPost = 2;

inline constexpr int32_t kWMErrorBadWindow = 1;
inline constexpr int32_t kWMErrorBadProperty = 2;
inline constexpr int32_t kWMErrorBadParameter = 3;

inline constexpr uint32_t kWMPostSurfaceBuffer = 0;
inline constexpr uint32_t kWMPostBitmap = 1;

// One window's part of a multiple post.
struct WMWindowPost {
    uint32_t kind;
    uint32_t bufferId;     // kWMPostSurfaceBuffer
    PlatformBitmap bitmap; // kWMPostBitmap
};

extern "C" {

// Integer properties: 0x1000 writes two ints, 0x1008 four.
int32_t WMGetWindowPropertyiv(void* window, int32_t property, int32_t* values);
int32_t WMGetWindowDisplay(void* window, uint32_t* display);
// Pointer-sized client properties (0x2000 and up).
int32_t WMIntSetWindowProperty(void* window, int32_t property, uintptr_t value);
// 0x1000 and 0x1008 as WMGetWindowPropertyiv; a client property writes one
// pointer-sized word (0 when never set).
int32_t WMIntGetWindowProperty(void* window, int32_t property, void* value);
// Binds a surface-manager surface (0 unbinds).
int32_t WMIntSetWindowSurface(void* window, uint32_t surfManHandle);
// Shows (kWMBufferShow) or posts (kWMBufferPost) the buffer, or unbinds
// (kWMBufferUnbind, buffer null). Show and post record a frame.
int32_t WMIntSetWindowBuffer(void* window, const PlatformBitmap* buffer, int32_t mode);
// Posts buffer bufferId of the window's surface-manager surface; records a
// frame. The last argument is reserved (-1).
int32_t WMIntSetWindowSurfaceBuffer(void* window, uint32_t bufferId, int32_t reserved);
// Posts one buffer to each of `count` windows at once: a buffer id of the
// window's surface-manager surface (kWMPostSurfaceBuffer) or a buffer of the
// client's (kWMPostBitmap). Nothing is posted unless every entry is good.
int32_t WMIntPostWindowSurfaces(void* const* windows, const WMWindowPost* posts, int32_t count);

} // extern "C"

enum class WMCall {
    GetWindowPropertyiv,
    GetWindowDisplay,
    SetWindowProperty,
    GetWindowProperty,
    SetWindowSurface,
    SetWindowBuffer,
    SetWindowSurfaceBuffer,
    PostWindowSurfaces,
};

struct WindowFrame {
    unsigned number; // 1 up, across all windows
    uint32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    std::vector<unsigned char> pixels; // height * stride bytes
};

class WindowManagerSimulator {
public:
    void reset();
    void* createWindow(int32_t width, int32_t height, uint32_t display);
    void resizeWindow(void* window, int32_t width, int32_t height);
    void destroyWindow(void* window);
    void setDirtyRect(void* window, int32_t x, int32_t y, int32_t w, int32_t h);
    // The next `times` calls of `call` answer `error` and change nothing.
    void failNext(WMCall call, int32_t error, unsigned times = 1);

    std::vector<WindowFrame> frames(void* window) const;
    uintptr_t clientProperty(void* window, int32_t property) const;
    uint32_t boundSurface(void* window) const;
    bool bufferBound(void* window) const;
    // Windows with a bound buffer or surface.
    size_t bindings() const;
    std::vector<WMCall> calls() const;

    // One window's state, as the platform calls see it.
    struct Window {
        int32_t width = 0;
        int32_t height = 0;
        uint32_t display = 0;
        int32_t dirty[4] = {};
        std::map<int32_t, uintptr_t> properties;
        uint32_t surface = 0;
        bool buffer = false;
        std::vector<WindowFrame> frames;
    };

private:
    friend struct WindowManagerAccess;

    // Logs the call; true with *error when it must fail.
    bool enter(WMCall call, int32_t* error);
    Window* find(void* window);
    void record(Window& window, uint32_t type, uint32_t width, uint32_t height, uint32_t stride, const void* pixels);

    mutable std::mutex m_mutex;
    std::map<uintptr_t, Window> m_windows;
    uintptr_t m_next = 1;
    unsigned m_frames = 0;
    std::map<WMCall, std::vector<int32_t>> m_failures;
    std::vector<WMCall> m_calls;
};

WindowManagerSimulator& windowManagerSimulator();
