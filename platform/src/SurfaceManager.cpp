/*
 * Simulates a surface manager in process memory: surfaces own one or three pixel buffers that are
 * rendered in turn. The C functions lock the one simulator, log the call, return a queued failure
 * if there is one, and only then check arguments and act. A render is started, drawn through the
 * returned record and ended, which yields the id of the finished buffer. Tests steer and inspect
 * the same state through the simulator's methods.
 */
#include "platform/SurfaceManager.h"

#include "platform/BitmapType.h"

#include <cstring>
#include <sys/mman.h>

namespace {

// Both ways of setting a side enforce this limit, so the narrowing to 16 bits in Surface::record
// loses nothing.
constexpr int32_t kMaxSide = 4096;
constexpr int32_t kSwapPreserved = 0;
constexpr int32_t kSwapDestroyed = 1;

// Graphics memory of the simulated manager: zeroed pages below 2 GiB where
// the machine allows it, so buffer addresses fit 32-bit words.
#ifdef MAP_32BIT
constexpr int kLowMemory = MAP_32BIT;
#else
// Without the flag the first mapping may lie anywhere, and the hints in mapBuffer do the work of
// finding a low address.
constexpr int kLowMemory = 0;
#endif

constexpr uintptr_t kLowLimit = uintptr_t{1} << 31;
// Where to ask for memory when the first answer lies too high.
constexpr uintptr_t kLowHint = 0x20000000;
// Steps of 16 MiB from 0x20000000 up to 2 GiB give at most 96 hints before mapBuffer gives up.
constexpr uintptr_t kHintStep = 16u << 20;

bool low(const void* pixels, size_t bytes)
{
    const auto address = reinterpret_cast<uintptr_t>(pixels);
    // Subtracting from the limit avoids the overflow that address + bytes could have. A buffer
    // that ends exactly at 2 GiB still counts as low.
    return address < kLowLimit && bytes <= kLowLimit - address;
}

void* mapAt(void* hint, size_t bytes)
{
    void* pixels = mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kLowMemory, -1, 0);
    return pixels == MAP_FAILED ? nullptr : pixels;
}

void* mapBuffer(size_t bytes)
{
    void* pixels = mapAt(nullptr, bytes);
    // A hint the kernel cannot honour gives a high address again: the next
    // hint lies further up.
    for (uintptr_t hint = kLowHint; pixels != nullptr && !low(pixels, bytes); hint += kHintStep) {
        munmap(pixels, bytes);
        // The high mapping was released first, so a failed attempt leaks nothing. Once the buffer
        // no longer fits between the hint and the limit, pixels becomes null, which ends the loop
        // and reports failure. For 64 MiB the last hint tried is 0x7c000000.
        pixels = hint < kLowLimit && bytes <= kLowLimit - hint ? mapAt(reinterpret_cast<void*>(hint), bytes) : nullptr;
    }
    return pixels;
}

int32_t bitsOf(int32_t type)
{
    return bitmap_type_property(static_cast<uint32_t>(type), kBitmapPropertyBitsPerPixel);
}

// Rows rounded up to 8 bytes, as the layer's own window buffers.
uint32_t rowBytes(int32_t width, int32_t bits)
{
    // For example, 101 pixels of 32 bits take 404 bytes; adding 7 gives 411, and clearing the low
    // three bits leaves a stride of 408.
    return (static_cast<uint32_t>(width) * static_cast<uint32_t>(bits) / 8 + 7) & ~7u;
}

} // namespace

// Owns its mapped buffers. The two indices count from zero with -1 for none, while the ids given
// to callers are one higher, which leaves 0 free to mean no buffer.
struct SurfaceManagerSimulator::Surface {
    int32_t attributes[kSurfManAttrCount] = {};
    uint32_t stride = 0;
    std::vector<void*> buffers;
    int rendering = -1; // buffer index of the started render
    int ended = -1;     // buffer index of the last ended render
    ~Surface()
    {
        // The length comes from the current stride and height, so these must always describe the
        // mapped buffers. SurfManSetConfig takes care of this when it swaps rings.
        for (void* pixels : buffers)
            munmap(pixels, bytes());
    }
    size_t bytes() const { return static_cast<size_t>(stride) * static_cast<size_t>(attributes[kSurfManAttrHeight]); }
    PlatformBitmap record(int index) const
    {
        // The record borrows the pixel address. It goes stale when the surface is resized or
        // deleted, or the simulator is reset.
        return {static_cast<uint32_t>(attributes[kSurfManAttrType]),
                static_cast<uint16_t>(attributes[kSurfManAttrWidth]),
                static_cast<uint16_t>(attributes[kSurfManAttrHeight]), buffers[static_cast<size_t>(index)], stride};
    }
};

SurfaceManagerSimulator& surfaceManagerSimulator()
{
    static SurfaceManagerSimulator simulator;
    return simulator;
}

void SurfaceManagerSimulator::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Destroying the surfaces unmaps their pixels. The handle counter is left alone, so a handle
    // from before the reset does not come to name a new surface.
    m_surfaces.clear();
    m_failures.clear();
    m_calls.clear();
}

void SurfaceManagerSimulator::failNext(SurfManCall call, int32_t error, unsigned times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& list = m_failures[call];
    // Failures queue up per call in the order given: two of one error and then one of another are
    // returned by the next three calls of that kind.
    list.insert(list.end(), times, error);
}

size_t SurfaceManagerSimulator::surfaces() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_surfaces.size();
}

size_t SurfaceManagerSimulator::buffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& entry : m_surfaces)
        count += entry.second->buffers.size();
    return count;
}

std::vector<SurfManCall> SurfaceManagerSimulator::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<int32_t> SurfaceManagerSimulator::attributes(uint32_t handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Surface* surface = find(handle);
    if (surface == nullptr)
        return {};
    return std::vector<int32_t>(surface->attributes, surface->attributes + kSurfManAttrCount);
}

bool SurfaceManagerSimulator::buffer(uint32_t handle, uint32_t bufferId, PlatformBitmap* record) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Surface* surface = find(handle);
    // Ids run from 1 to the number of buffers, so 0 is refused before the subtraction below could
    // make it -1.
    if (surface == nullptr || bufferId == 0 || bufferId > surface->buffers.size() || record == nullptr)
        return false;
    *record = surface->record(static_cast<int>(bufferId) - 1);
    return true;
}

uint32_t SurfaceManagerSimulator::lastEnded(uint32_t handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Surface* surface = find(handle);
    return surface == nullptr || surface->ended < 0 ? 0 : static_cast<uint32_t>(surface->ended) + 1;
}

bool SurfaceManagerSimulator::enter(SurfManCall call, int32_t* error)
{
    // The caller must hold m_mutex, since neither the log nor the queue is locked here. The call
    // is logged first, so calls() also shows those that were made to fail.
    m_calls.push_back(call);
    auto found = m_failures.find(call);
    if (found == m_failures.end() || found->second.empty())
        return false;
    *error = found->second.front();
    found->second.erase(found->second.begin());
    return true;
}

SurfaceManagerSimulator::Surface* SurfaceManagerSimulator::find(uint32_t handle)
{
    auto found = m_surfaces.find(handle);
    return found == m_surfaces.end() ? nullptr : found->second.get();
}

const SurfaceManagerSimulator::Surface* SurfaceManagerSimulator::find(uint32_t handle) const
{
    auto found = m_surfaces.find(handle);
    return found == m_surfaces.end() ? nullptr : found->second.get();
}

extern "C" int32_t SurfManCreateSurface(const int32_t* pairs, int32_t count, uint32_t* handle)
{
    SurfaceManagerSimulator& sm = surfaceManagerSimulator();
    std::lock_guard<std::mutex> lock(sm.m_mutex);
    int32_t error = 0;
    if (sm.enter(SurfManCall::CreateSurface, &error))
        return error;
    // The full count together with the seen check below means each attribute must be given exactly
    // once, in any order. The array holds attribute and value alternately.
    if (pairs == nullptr || handle == nullptr || count != kSurfManAttrCount)
        return kSurfManErrorBadParameter;
    auto surface = std::make_unique<SurfaceManagerSimulator::Surface>();
    bool seen[kSurfManAttrCount] = {};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t attribute = pairs[2 * i];
        if (attribute < 0 || attribute >= kSurfManAttrCount || seen[attribute])
            return kSurfManErrorBadParameter;
        seen[attribute] = true;
        surface->attributes[attribute] = pairs[2 * i + 1];
    }
    const int32_t* a = surface->attributes;
    // A type without a positive bit depth is refused below; the stride could not be computed from
    // it.
    const int32_t bits = bitsOf(a[kSurfManAttrType]);
    if (a[kSurfManAttrWidth] < 1 || a[kSurfManAttrWidth] > kMaxSide || a[kSurfManAttrHeight] < 1 ||
        a[kSurfManAttrHeight] > kMaxSide || bits <= 0 || (a[kSurfManAttrBuffers] != 1 && a[kSurfManAttrBuffers] != 3) ||
        (a[kSurfManAttrSwap] != kSwapPreserved && a[kSurfManAttrSwap] != kSwapDestroyed))
        return kSurfManErrorBadParameter;
    // Must be set before the first mapBuffer call, because bytes() multiplies it by the height.
    surface->stride = rowBytes(a[kSurfManAttrWidth], bits);
    for (int32_t i = 0; i < a[kSurfManAttrBuffers]; ++i) {
        void* pixels = mapBuffer(surface->bytes());
        // Leaving here destroys the unfinished surface, whose destructor unmaps the buffers
        // already obtained. No handle has been used up yet.
        if (pixels == nullptr)
            return kSurfManErrorNoMemory;
        surface->buffers.push_back(pixels);
    }
    *handle = sm.m_next++;
    // The table takes ownership, and the surface lives until it is deleted or the simulator is
    // reset.
    sm.m_surfaces[*handle] = std::move(surface);
    return 0;
}

extern "C" int32_t SurfManDeleteSurface(uint32_t handle)
{
    SurfaceManagerSimulator& sm = surfaceManagerSimulator();
    std::lock_guard<std::mutex> lock(sm.m_mutex);
    int32_t error = 0;
    if (sm.enter(SurfManCall::DeleteSurface, &error))
        return error;
    // Erasing runs the destructor, which unmaps the buffers even if a render is still started.
    if (sm.m_surfaces.erase(handle) == 0)
        return kSurfManErrorBadHandle;
    return 0;
}

extern "C" int32_t SurfManSetConfig(uint32_t handle, const int32_t* pairs, int32_t count)
{
    SurfaceManagerSimulator& sm = surfaceManagerSimulator();
    std::lock_guard<std::mutex> lock(sm.m_mutex);
    int32_t error = 0;
    if (sm.enter(SurfManCall::SetConfig, &error))
        return error;
    SurfaceManagerSimulator::Surface* surface = sm.find(handle);
    if (surface == nullptr)
        return kSurfManErrorBadHandle;
    if (pairs == nullptr || count < 1 || count > kSurfManAttrCount)
        return kSurfManErrorBadParameter;
    int32_t wanted[kSurfManAttrCount];
    // Changes are collected in a copy, so a bad pair late in the list leaves the surface as it
    // was.
    std::memcpy(wanted, surface->attributes, sizeof wanted);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t attribute = pairs[2 * i];
        const int32_t value = pairs[2 * i + 1];
        const bool side =
            (attribute == kSurfManAttrWidth || attribute == kSurfManAttrHeight) && value >= 1 && value <= kMaxSide;
        const bool swap = attribute == kSurfManAttrSwap && (value == kSwapPreserved || value == kSwapDestroyed);
        // Only the sides and the swap behaviour can change. Naming the type or the buffer count is
        // refused, even with its present value.
        if (!side && !swap)
            return kSurfManErrorBadParameter;
        wanted[attribute] = value;
    }
    // Setting the sides to their present values keeps the buffers and the last ended frame.
    const bool resized = wanted[kSurfManAttrWidth] != surface->attributes[kSurfManAttrWidth] ||
                         wanted[kSurfManAttrHeight] != surface->attributes[kSurfManAttrHeight];
    if (resized) {
        // A buffer handed out by a started render must stay valid until it ends.
        if (surface->rendering >= 0)
            return kSurfManErrorBusy;
        // Holds the new ring until it is complete. If a mapping fails, its destructor frees the
        // new buffers and the surface keeps the old ones.
        SurfaceManagerSimulator::Surface grown;
        std::memcpy(grown.attributes, wanted, sizeof wanted);
        grown.stride = rowBytes(wanted[kSurfManAttrWidth], bitsOf(wanted[kSurfManAttrType]));
        for (size_t i = 0; i < surface->buffers.size(); ++i) {
            void* pixels = mapBuffer(grown.bytes());
            if (pixels == nullptr)
                return kSurfManErrorNoMemory;
            grown.buffers.push_back(pixels);
        }
        // The resized ring holds no ended frame: nothing to preserve from.
        std::swap(surface->buffers, grown.buffers);
        std::swap(surface->stride, grown.stride);
        // After the swaps, grown owns the old buffers and the old stride. It needs the old height
        // as well, or its destructor would unmap the wrong length.
        std::memcpy(grown.attributes, surface->attributes, sizeof wanted);
        surface->ended = -1;
    }
    std::memcpy(surface->attributes, wanted, sizeof wanted);
    return 0;
}

extern "C" int32_t SurfManGetConfig(uint32_t handle, int32_t* pairs, int32_t count)
{
    SurfaceManagerSimulator& sm = surfaceManagerSimulator();
    std::lock_guard<std::mutex> lock(sm.m_mutex);
    int32_t error = 0;
    if (sm.enter(SurfManCall::GetConfig, &error))
        return error;
    SurfaceManagerSimulator::Surface* surface = sm.find(handle);
    if (surface == nullptr)
        return kSurfManErrorBadHandle;
    if (pairs == nullptr || count < 1)
        return kSurfManErrorBadParameter;
    // All requested attributes are checked before the first value is written, so a refused call
    // leaves the array untouched. The same attribute may be asked for twice.
    for (int32_t i = 0; i < count; ++i)
        if (pairs[2 * i] < 0 || pairs[2 * i] >= kSurfManAttrCount)
            return kSurfManErrorBadParameter;
    for (int32_t i = 0; i < count; ++i)
        pairs[2 * i + 1] = surface->attributes[pairs[2 * i]];
    return 0;
}

extern "C" int32_t SurfManStartRender(uint32_t handle, PlatformBitmap* buffer)
{
    SurfaceManagerSimulator& sm = surfaceManagerSimulator();
    std::lock_guard<std::mutex> lock(sm.m_mutex);
    int32_t error = 0;
    if (sm.enter(SurfManCall::StartRender, &error))
        return error;
    SurfaceManagerSimulator::Surface* surface = sm.find(handle);
    if (surface == nullptr)
        return kSurfManErrorBadHandle;
    if (buffer == nullptr)
        return kSurfManErrorBadParameter;
    // A second start before the end returns the same buffer again and copies nothing, so what has
    // been drawn so far survives.
    if (surface->rendering < 0) {
        const int count = static_cast<int>(surface->buffers.size());
        // With three buffers, ended goes -1, 0, 1, 2 and the next index 0, 1, 2, 0. With a single
        // buffer the result is always 0.
        surface->rendering = (surface->ended + 1) % count;
        // A preserved surface begins each new frame with the last ended one. The copy is skipped
        // for the first frame and for a single buffer, where source and target would be the same
        // memory.
        if (surface->attributes[kSurfManAttrSwap] == kSwapPreserved && surface->ended >= 0 &&
            surface->rendering != surface->ended)
            std::memcpy(surface->buffers[static_cast<size_t>(surface->rendering)],
                        surface->buffers[static_cast<size_t>(surface->ended)], surface->bytes());
    }
    *buffer = surface->record(surface->rendering);
    return 0;
}

extern "C" int32_t SurfManEndRender(uint32_t handle, const int32_t* rect, uint32_t* bufferId)
{
    SurfaceManagerSimulator& sm = surfaceManagerSimulator();
    std::lock_guard<std::mutex> lock(sm.m_mutex);
    int32_t error = 0;
    if (sm.enter(SurfManCall::EndRender, &error))
        return error;
    SurfaceManagerSimulator::Surface* surface = sm.find(handle);
    if (surface == nullptr)
        return kSurfManErrorBadHandle;
    // The rectangle has to be given, but its values have no effect on the result.
    if (rect == nullptr || bufferId == nullptr)
        return kSurfManErrorBadParameter;
    if (surface->rendering < 0)
        return kSurfManErrorNotRendering;
    // From here the buffer is the source for preserving and copying back, until the next render
    // ends.
    surface->ended = surface->rendering;
    surface->rendering = -1;
    *bufferId = static_cast<uint32_t>(surface->ended) + 1;
    return 0;
}

extern "C" int32_t SurfManTranslateAndCopyBack(uint32_t handle, const int32_t* readRect, const int32_t* writeRect)
{
    SurfaceManagerSimulator& sm = surfaceManagerSimulator();
    std::lock_guard<std::mutex> lock(sm.m_mutex);
    int32_t error = 0;
    if (sm.enter(SurfManCall::CopyBack, &error))
        return error;
    SurfaceManagerSimulator::Surface* surface = sm.find(handle);
    if (surface == nullptr)
        return kSurfManErrorBadHandle;
    if (surface->rendering < 0)
        return kSurfManErrorNotRendering;
    // Before the first ended frame there is no source, and with a single buffer the source is the
    // target itself.
    if (surface->ended < 0 || surface->ended == surface->rendering)
        return kSurfManNothingToCopy;
    const int32_t width = surface->attributes[kSurfManAttrWidth];
    const int32_t height = surface->attributes[kSurfManAttrHeight];
    const int32_t whole[4] = {0, 0, width, height};
    const int32_t* from = readRect != nullptr ? readRect : whole;
    const int32_t* to = writeRect != nullptr ? writeRect : whole;
    // The copied size is the smaller of the two rectangles, without scaling. Reading {0, 0, 64,
    // 32} and writing {10, 5, 40, 50} copies 40 by 32 pixels to column 10, row 5.
    const int32_t w = from[2] < to[2] ? from[2] : to[2];
    const int32_t h = from[3] < to[3] ? from[3] : to[3];
    auto inside = [&](const int32_t* r) {
        return r[0] >= 0 && r[1] >= 0 && r[2] >= 0 && r[3] >= 0 && r[0] + w <= width && r[1] + h <= height;
    };
    if (!inside(from) || !inside(to))
        return kSurfManErrorBadParameter;
    const uint32_t pixelBytes =
        static_cast<uint32_t>(bitmap_type_property(static_cast<uint32_t>(surface->attributes[kSurfManAttrType]),
                                                   kBitmapPropertyBitsPerPixel)) /
        8;
    const auto* source = static_cast<const unsigned char*>(surface->buffers[static_cast<size_t>(surface->ended)]);
    auto* target = static_cast<unsigned char*>(surface->buffers[static_cast<size_t>(surface->rendering)]);
    // Goes row by row, because a rectangle narrower than the surface is not contiguous in memory.
    // The stride leads to the row, and the column times the pixel size to the byte within it.
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(
            target + static_cast<size_t>(to[1] + row) * surface->stride + static_cast<size_t>(to[0]) * pixelBytes,
            source + static_cast<size_t>(from[1] + row) * surface->stride + static_cast<size_t>(from[0]) * pixelBytes,
            static_cast<size_t>(w) * pixelBytes);
    return 0;
}
