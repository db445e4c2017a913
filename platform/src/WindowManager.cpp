/*
 * Simulates a window manager that keeps, for each window, its size, properties, current binding
 * and a history of shown frames. The C functions take the simulator's lock, log the call and may
 * return a queued failure before they do any work. A window shows pixels either from a bitmap
 * bound directly or from a surface of the simulated surface manager, and each showing is copied
 * into the history. Tests create windows, plan failures and read the results through the
 * simulator's methods.
 */
#include "platform/WindowManager.h"

#include "platform/SurfaceManager.h"

#include <cstring>

namespace {

// Window handles are small numbers from here up, never addresses, so a
// handle of a destroyed window is recognised.
constexpr uintptr_t kFirstWindow = 0x57000;
// Numbers from here up are stored for the client as they come; lower ones can be read if
// integerProperty knows them, but not set.
constexpr int32_t kFirstClientProperty = 0x2000;

} // namespace

// Forwards the C functions below to the simulator's lock, failure queue and window table. Nothing
// here locks, so take mutex() first and hold it as long as a found window is in use.
struct WindowManagerAccess {
    static std::mutex& mutex(WindowManagerSimulator& wm) { return wm.m_mutex; }
    static bool enter(WindowManagerSimulator& wm, WMCall call, int32_t* error) { return wm.enter(call, error); }
    static WindowManagerSimulator::Window* find(WindowManagerSimulator& wm, void* window) { return wm.find(window); }
    static void record(WindowManagerSimulator& wm, WindowManagerSimulator::Window& window, const PlatformBitmap& buffer)
    {
        wm.record(window, buffer.bType, buffer.width, buffer.height, buffer.stride, buffer.pixels);
    }
};

WindowManagerSimulator& windowManagerSimulator()
{
    static WindowManagerSimulator simulator;
    return simulator;
}

void WindowManagerSimulator::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windows.clear();
    // Handles start again at 0x57001 after a reset, so one kept from before may match a new
    // window.
    m_next = 1;
    m_frames = 0;
    m_failures.clear();
    m_calls.clear();
}

void* WindowManagerSimulator::createWindow(int32_t width, int32_t height, uint32_t display)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uintptr_t handle = kFirstWindow + m_next++;
    Window& window = m_windows[handle];
    window.width = width;
    window.height = height;
    window.display = display;
    // The dirty rectangle starts at the window's full size. A later resizeWindow does not adjust
    // it; that takes setDirtyRect.
    window.dirty[2] = width;
    window.dirty[3] = height;
    return reinterpret_cast<void*>(handle);
}

void WindowManagerSimulator::resizeWindow(void* window, int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unknown handle is ignored, since the method has no way to report it.
    if (Window* w = find(window)) {
        w->width = width;
        w->height = height;
    }
}

void WindowManagerSimulator::destroyWindow(void* window)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The recorded frames and properties go with the window, so read frames() before destroying
    // it.
    m_windows.erase(reinterpret_cast<uintptr_t>(window));
}

void WindowManagerSimulator::setDirtyRect(void* window, int32_t x, int32_t y, int32_t w, int32_t h)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Window* found = find(window)) {
        found->dirty[0] = x;
        found->dirty[1] = y;
        found->dirty[2] = w;
        found->dirty[3] = h;
    }
}

void WindowManagerSimulator::failNext(WMCall call, int32_t error, unsigned times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each call has its own queue, and enter takes from the front, so errors come back in the
    // order they were planned.
    auto& list = m_failures[call];
    list.insert(list.end(), times, error);
}

std::vector<WindowFrame> WindowManagerSimulator::frames(void* window) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_windows.find(reinterpret_cast<uintptr_t>(window));
    // An unknown window gives an empty list, just like a window that has shown nothing.
    return found == m_windows.end() ? std::vector<WindowFrame>{} : found->second.frames;
}

uintptr_t WindowManagerSimulator::clientProperty(void* window, int32_t property) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_windows.find(reinterpret_cast<uintptr_t>(window));
    // Zero can mean an unknown window, an unset property or a stored zero.
    if (found == m_windows.end())
        return 0;
    auto value = found->second.properties.find(property);
    return value == found->second.properties.end() ? 0 : value->second;
}

uint32_t WindowManagerSimulator::boundSurface(void* window) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_windows.find(reinterpret_cast<uintptr_t>(window));
    return found == m_windows.end() ? 0 : found->second.surface;
}

bool WindowManagerSimulator::bufferBound(void* window) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_windows.find(reinterpret_cast<uintptr_t>(window));
    return found != m_windows.end() && found->second.buffer;
}

size_t WindowManagerSimulator::bindings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& entry : m_windows)
        count += (entry.second.buffer || entry.second.surface != 0) ? 1 : 0;
    return count;
}

std::vector<WMCall> WindowManagerSimulator::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

bool WindowManagerSimulator::enter(WMCall call, int32_t* error)
{
    // Logged before the failure check, so planned failures appear in calls() too. The caller holds
    // the mutex.
    m_calls.push_back(call);
    auto found = m_failures.find(call);
    if (found == m_failures.end() || found->second.empty())
        return false;
    *error = found->second.front();
    found->second.erase(found->second.begin());
    return true;
}

WindowManagerSimulator::Window* WindowManagerSimulator::find(void* window)
{
    auto found = m_windows.find(reinterpret_cast<uintptr_t>(window));
    return found == m_windows.end() ? nullptr : &found->second;
}

void WindowManagerSimulator::record(Window& window, uint32_t type, uint32_t width, uint32_t height, uint32_t stride,
                                    const void* pixels)
{
    // The first member is one running number for all windows, so frames of different windows can
    // be put in order. After a reset the first frame gets 1.
    WindowFrame frame{++m_frames, type, width, height, stride, {}};
    if (pixels != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(pixels);
        // Copies the pixels, padding included, so later drawing in the same buffer does not change
        // the history. A stride of 408 and 10 rows make 4080 bytes.
        frame.pixels.assign(bytes, bytes + static_cast<size_t>(height) * stride);
    }
    window.frames.push_back(std::move(frame));
}

namespace {

using Access = WindowManagerAccess;

// Runs a call under the simulator's lock: logged, maybe failed, the window
// looked up.
template <typename Body>
int32_t windowCall(WMCall call, void* handle, Body body)
{
    WindowManagerSimulator& wm = windowManagerSimulator();
    std::lock_guard<std::mutex> lock(Access::mutex(wm));
    int32_t error = 0;
    // A planned failure comes before the window lookup, so it is returned even for a bad handle.
    if (Access::enter(wm, call, &error))
        return error;
    WindowManagerSimulator::Window* window = Access::find(wm, handle);
    if (window == nullptr)
        return kWMErrorBadWindow;
    // The body runs with the mutex held. It must not call simulator methods that lock it again,
    // because a std::mutex cannot be taken twice by one thread.
    return body(wm, *window);
}

int32_t integerProperty(const WindowManagerSimulator::Window& window, int32_t property, int32_t* values)
{
    if (values == nullptr)
        return kWMErrorBadParameter;
    // The caller's array needs room for two values here and for the whole dirty rectangle in the
    // next case.
    if (property == kWMPropertySize) {
        values[0] = window.width;
        values[1] = window.height;
        return 0;
    }
    if (property == kWMPropertyDirtyRect) {
        std::memcpy(values, window.dirty, sizeof window.dirty);
        return 0;
    }
    return kWMErrorBadProperty;
}

} // namespace

extern "C" int32_t WMGetWindowPropertyiv(void* window, int32_t property, int32_t* values)
{
    return windowCall(WMCall::GetWindowPropertyiv, window,
                      [&](WindowManagerSimulator&, auto& w) { return integerProperty(w, property, values); });
}

extern "C" int32_t WMGetWindowDisplay(void* window, uint32_t* display)
{
    return windowCall(WMCall::GetWindowDisplay, window, [&](WindowManagerSimulator&, auto& w) {
        if (display == nullptr)
            return kWMErrorBadParameter;
        *display = w.display;
        return 0;
    });
}

extern "C" int32_t WMIntSetWindowProperty(void* window, int32_t property, uintptr_t value)
{
    return windowCall(WMCall::SetWindowProperty, window, [&](WindowManagerSimulator&, auto& w) {
        if (property < kFirstClientProperty)
            return kWMErrorBadProperty;
        // Setting a property again replaces its value.
        w.properties[property] = value;
        return 0;
    });
}

extern "C" int32_t WMIntGetWindowProperty(void* window, int32_t property, void* value)
{
    return windowCall(WMCall::GetWindowProperty, window, [&](WindowManagerSimulator&, auto& w) {
        if (value == nullptr)
            return kWMErrorBadParameter;
        // The width of the answer depends on the property: 32-bit integers below the client range,
        // one pointer-sized word within it.
        if (property < kFirstClientProperty)
            return integerProperty(w, property, static_cast<int32_t*>(value));
        auto found = w.properties.find(property);
        // An unset client property reads as zero and is not an error.
        const uintptr_t word = found == w.properties.end() ? 0 : found->second;
        std::memcpy(value, &word, sizeof word);
        return 0;
    });
}

extern "C" int32_t WMIntSetWindowSurface(void* window, uint32_t surfManHandle)
{
    return windowCall(WMCall::SetWindowSurface, window, [&](WindowManagerSimulator&, auto& w) {
        w.surface = surfManHandle;
        // A surface replaces a directly bound buffer. Handle 0 only removes the surface and leaves
        // the buffer flag alone.
        if (surfManHandle != 0)
            w.buffer = false;
        return 0;
    });
}

extern "C" int32_t WMIntSetWindowBuffer(void* window, const PlatformBitmap* buffer, int32_t mode)
{
    return windowCall(WMCall::SetWindowBuffer, window, [&](WindowManagerSimulator& wm, auto& w) {
        // Unbinding is decided before the buffer is looked at, so a null buffer is fine here. It
        // records no frame.
        if (mode == kWMBufferUnbind) {
            w.buffer = false;
            return 0;
        }
        if ((mode != kWMBufferShow && mode != kWMBufferPost) || buffer == nullptr || buffer->pixels == nullptr)
            return kWMErrorBadParameter;
        // Binding a buffer drops the surface, the counterpart of WMIntSetWindowSurface.
        w.buffer = true;
        w.surface = 0;
        Access::record(wm, w, *buffer);
        return 0;
    });
}

extern "C" int32_t WMIntSetWindowSurfaceBuffer(void* window, uint32_t bufferId, int32_t)
{
    return windowCall(WMCall::SetWindowSurfaceBuffer, window, [&](WindowManagerSimulator& wm, auto& w) {
        PlatformBitmap buffer{};
        // Takes the surface manager's lock while holding the window manager's. Keep that order:
        // taking them the other way round elsewhere could deadlock.
        if (w.surface == 0 || !surfaceManagerSimulator().buffer(w.surface, bufferId, &buffer))
            return kWMErrorBadParameter;
        Access::record(wm, w, buffer);
        return 0;
    });
}

extern "C" int32_t WMIntPostWindowSurfaces(void* const* windows, const WMWindowPost* posts, int32_t count)
{
    WindowManagerSimulator& wm = windowManagerSimulator();
    std::lock_guard<std::mutex> lock(Access::mutex(wm));
    int32_t error = 0;
    if (Access::enter(wm, WMCall::PostWindowSurfaces, &error))
        return error;
    if (windows == nullptr || posts == nullptr || count < 1)
        return kWMErrorBadParameter;
    // Posts are gathered first and recorded only when all have passed. If the third of three is
    // bad, the first two leave no frame either.
    std::vector<std::pair<WindowManagerSimulator::Window*, PlatformBitmap>> shown;
    for (int32_t i = 0; i < count; ++i) {
        WindowManagerSimulator::Window* window = Access::find(wm, windows[i]);
        if (window == nullptr)
            return kWMErrorBadWindow;
        PlatformBitmap buffer{};
        if (posts[i].kind == kWMPostBitmap) {
            buffer = posts[i].bitmap;
            // The null check matters because record would accept null and add a frame without
            // pixels.
            if (buffer.pixels == nullptr)
                return kWMErrorBadParameter;
        } else if (posts[i].kind != kWMPostSurfaceBuffer || window->surface == 0 ||
                   !surfaceManagerSimulator().buffer(window->surface, posts[i].bufferId, &buffer)) {
            return kWMErrorBadParameter;
        }
        // The window pointer stays valid because the mutex is held to the end, so no window can be
        // erased in between.
        shown.emplace_back(window, buffer);
    }
    // Frames are numbered in the order of the posts; a window listed twice gets two frames.
    for (auto& post : shown)
        Access::record(wm, *post.first, post.second);
    return 0;
}
