/*
 * Gives the kd services access to the process id, display data, graphics device memory and the
 * profile counter through platform kernel calls. The device descriptor and the counter are both
 * set up on first use: a quick atomic check comes first, and a mutex guards the slow path so that
 * only one thread does the setup. Mapping and unmapping share the one descriptor, and both tick
 * readers share the one counter record. A failed setup is not remembered, so the next call tries
 * again.
 */
#include "kd/Kd.h"

#include "KdInternal.h"

#include "platform/GraphicsDevice.h"
#include "platform/KernelCalls.h"
#include "platform/PlatformErrors.h"
#include "util/Log.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// The descriptor of the graphics device: -1 until a mapping call opens it,
// then open for the life of the process. Opened under the mutex so that two
// threads mapping at once open it once.
std::mutex g_driverMutex;
std::atomic<int> g_driverFd{-1};

// The profile counter: g_counterMapped is set (release) only after the record
// is filled, and never cleared outside tests.
std::mutex g_counterMutex;
std::atomic<bool> g_counterMapped{false};
ProfileCounterRecord g_counterRecord{};
void* g_counterBlock = nullptr;

// One record for all displays and threads: each kdGetDisplayInfo call overwrites what earlier
// callers still point to.
KDDisplayInfoZol g_displayInfo{};

int driverDescriptor(const char* failureText)
{
    // The acquire load lets later calls skip the mutex. Descriptor 0 is valid, so only negative
    // values mean not open.
    int fd = g_driverFd.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    std::lock_guard<std::mutex> lock(g_driverMutex);
    // Another thread may have opened the device while this one waited for the mutex. Without this
    // second look both would open it and one descriptor would leak.
    fd = g_driverFd.load(std::memory_order_relaxed);
    if (fd < 0) {
        fd = kernelCalls().openDevice(kGraphicsDevicePath, O_RDWR);
        if (fd < 0) {
            logPrint(0, "%s", failureText);
            kdSetError(KD_ENOENT);
            return -1;
        }
        g_driverFd.store(fd, std::memory_order_release);
    }
    return fd;
}

// True once the counter is usable, enabling it when it is not yet.
bool counterUsable()
{
    if (g_counterMapped.load(std::memory_order_acquire))
        return true;
    switch (ProfileCounterEnable()) {
    case kProfileCounterEnabled:
    case kProfileCounterWasEnabled:
        // Both answers are given with the flag already set, so this is true unless a test has
        // reset the counter in between.
        return g_counterMapped.load(std::memory_order_acquire);
    case kProfileCounterOutOfMemory:
        logPrint(2, "ProfileCounterEnable failed, ENOMEM");
        return false;
    case kProfileCounterUnsupported:
        logPrint(2, "ProfileCounterEnable failed, ENOTSUP");
        return false;
    default:
        return false;
    }
}

} // namespace

extern "C" int32_t kdGetProcessId()
{
    return kernelCalls().getProcessId();
}

extern "C" KDDisplayInfoZol* kdGetDisplayInfo(uint32_t display)
{
    DisplayInformation information{};
    // A failed query is answered with zeros in all four fields instead of a null pointer or the
    // previous display's values.
    if (kernelCalls().getDisplayInfo(display, &information) == -1)
        information = {};
    g_displayInfo = {information.width, information.height, information.horizontalResolution,
                     information.verticalResolution};
    return &g_displayInfo;
}

extern "C" int32_t kdPlatformCallZol(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e)
{
    return kernelCalls().call167(a, b, c, d, e);
}

extern "C" void* kdProfileAttrCreateZol()
{
    logPrint(3, "kdProfileAttrCreateZol - not supported");
    kdSetError(KD_ENOTSUP);
    return nullptr;
}

extern "C" void* kdMmapZol(uint32_t numBytes)
{
    logPrint(3, "kdMmapZol numBytes %d", static_cast<int>(numBytes));
    int fd = driverDescriptor("kdMmapZol unable to open /dev/graphics/driver");
    if (fd < 0)
        return nullptr;
    // The device memory is mapped shared, for reading and writing, from offset 0. Null is the
    // failure answer, and the platform's error number is then turned into a kd code.
    void* address = kernelCalls().mapMemory(nullptr, numBytes, kMapProtectReadWrite, kMapShared, fd, 0);
    if (address == nullptr)
        kdMapError(platformErrno());
    return address;
}

extern "C" void kdMunmapZol(void* address, uint32_t numBytes)
{
    logPrint(3, "kdMunmapZol addr %p numBytes %d", address, static_cast<int>(numBytes));
    int fd = driverDescriptor("kdMunmapZol unable to open /dev/graphics/driver");
    if (fd < 0)
        return;
    // Releasing uses the same kernel call with kMapRelease, which is why it needs the descriptor
    // too and may open the device.
    if (kernelCalls().mapMemory(address, numBytes, kMapProtectReadWrite, kMapRelease, fd, 0) == nullptr)
        kdMapError(platformErrno());
}

extern "C" int32_t ProfileCounterEnable()
{
    std::lock_guard<std::mutex> lock(g_counterMutex);
    if (g_counterMapped.load(std::memory_order_relaxed))
        return kProfileCounterWasEnabled;
    // aligned_alloc wants a size that is a multiple of the alignment; using the block size for
    // both meets that.
    void* block = std::aligned_alloc(kProfileCounterBlockSize, kProfileCounterBlockSize);
    if (block == nullptr)
        return kProfileCounterOutOfMemory;
    // Filled locally so that a failed attempt leaves the shared record untouched.
    ProfileCounterRecord record{};
    int answer = kernelCalls().mapProfileCounter(block, &record);
    // A record without a counter cannot be read, whatever the answer.
    bool mapped =
        (answer == kProfileCounterMapped || answer == kProfileCounterAlreadyMapped) && record.counter != nullptr;
    if (mapped) {
        g_counterRecord = record;
        g_counterBlock = block;
        // Set last: the tick readers take no mutex and rely on this release store to see the
        // complete record.
        g_counterMapped.store(true, std::memory_order_release);
        return answer == kProfileCounterMapped ? kProfileCounterEnabled : kProfileCounterWasEnabled;
    }
    std::free(block);
    switch (answer) {
    case kProfileCounterNoMemory:
        return kProfileCounterOutOfMemory;
    case kProfileCounterNotSupported:
        return kProfileCounterUnsupported;
    default:
        // Also reached when the kernel reports a mapping but the record has no counter; the block
        // is freed and kProfileCounterFailed answered.
        logPrint(0, "MMCounterMap %d", answer);
        return kProfileCounterFailed;
    }
}

extern "C" uint32_t kdReadTicksZol()
{
    logPrint(3, "kdReadTicksZol");
    if (!counterUsable())
        return 1;
    return *g_counterRecord.counter;
}

extern "C" uint32_t kdReadTicksInfoZol()
{
    if (!counterUsable())
        return 1;
    return g_counterRecord.info;
}

void kdCloseDeviceForTesting()
{
    std::lock_guard<std::mutex> lock(g_driverMutex);
    // The word goes back to -1 before the close, so the next mapping call opens the device anew.
    // No thread may be mapping meanwhile, as it could still hold the old number.
    int fd = g_driverFd.exchange(-1);
    if (fd >= 0)
        close(fd);
}

void kdResetProfileCounterForTesting()
{
    std::lock_guard<std::mutex> lock(g_counterMutex);
    // Readers use the record without the mutex, so none may be running while it is cleared and its
    // block freed.
    g_counterMapped.store(false);
    g_counterRecord = {};
    std::free(g_counterBlock);
    g_counterBlock = nullptr;
}
