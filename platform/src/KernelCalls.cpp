/*
 * Serves a table of kernel calls with Linux system calls. Callers reach an entry through
 * kernelCalls(), which reads an atomic pointer that setKernelCalls() can switch to another table.
 * failWith() turns a Linux error into the platform errno and the -1 that the int calls return.
 * Device memory goes through linuxMapMemory(), which keeps a mutex-guarded record of live
 * mappings, and a release has to match that record exactly.
 */
#include "platform/KernelCalls.h"

#include "platform/GraphicsDevice.h"
#include "platform/GraphicsDeviceSimulator.h"
#include "platform/PlatformErrors.h"
#include "platform/PlatformRoot.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint32_t kTicksPerSecond = 1000;
constexpr uint64_t kProcessTicksPerSecond = 100;
constexpr uint32_t kPageAlignment = 4096;
constexpr uint32_t kSmallBlockAlignment = 32;

// Takes a Linux errno value, not a platform number. The calls that return pointers use it only to
// set the platform errno and then return null themselves.
int failWith(int linuxError)
{
    setPlatformErrno(platformErrorFromLinux(linuxError));
    return -1;
}

uint64_t linuxGetTicks()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds and the nanosecond rest are converted apart: 5 s and 250,000,000 ns give 5000
    // + 250 = 5250 ticks.
    return static_cast<uint64_t>(ts.tv_sec) * kTicksPerSecond +
           static_cast<uint64_t>(ts.tv_nsec) / (1000000000u / kTicksPerSecond);
}

uint32_t linuxGetTicksPerSecond()
{
    return kTicksPerSecond;
}

uint64_t linuxGetProcessTicks()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // A tick here is 10,000,000 ns of CPU time used by the whole process, so 2 s and 340,000,000
    // ns give 200 + 34 = 234. Time spent asleep does not count.
    return static_cast<uint64_t>(ts.tv_sec) * kProcessTicksPerSecond +
           static_cast<uint64_t>(ts.tv_nsec) / (1000000000u / kProcessTicksPerSecond);
}

uint32_t linuxGetAllocationAlignment(uint32_t size)
{
    // The page size itself already counts as large: 4095 gives 32, 4096 gives 4096.
    return size >= kPageAlignment ? kPageAlignment : kSmallBlockAlignment;
}

int32_t linuxGetProcessId()
{
    return static_cast<int32_t>(getpid());
}

int linuxSemInit(sem_t* semaphore, int shared, uint32_t value)
{
    return sem_init(semaphore, shared, value) == 0 ? 0 : failWith(errno);
}

int linuxSemDestroy(sem_t* semaphore)
{
    return sem_destroy(semaphore) == 0 ? 0 : failWith(errno);
}

int linuxSemWait(sem_t* semaphore)
{
    // A signal handler can make sem_wait fail with EINTR before the semaphore was taken. Returning
    // then would let the caller go on without it, so the wait starts again.
    while (sem_wait(semaphore) != 0) {
        if (errno != EINTR)
            return failWith(errno);
    }
    return 0;
}

int linuxSemPost(sem_t* semaphore)
{
    return sem_post(semaphore) == 0 ? 0 : failWith(errno);
}

int linuxMapProfileCounter(void* /*block*/, ProfileCounterRecord* /*record*/)
{
    // The return value alone reports this; the record and the platform errno stay as they were.
    return kProfileCounterNotSupported;
}

int linuxGetDisplayInfo(uint32_t display, DisplayInformation* information)
{
    if (information == nullptr || !displayInformation(display, information))
        return failWith(EINVAL);
    return 0;
}

int32_t linuxCall167(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return failWith(ENOSYS);
}

int linuxOpenDevice(const char* devicePath, int openFlags)
{
    if (devicePath == nullptr)
        return failWith(EINVAL);
    int fd = open(platformPath(devicePath).c_str(), openFlags | O_CLOEXEC);
    return fd >= 0 ? fd : failWith(errno);
}

// Every mapping the call made and has not released: address -> length.
std::mutex g_mappingMutex;
// Callers must hold g_mappingMutex, for the lookup as well as for any use of the iterator it
// gives.
std::map<uintptr_t, uint32_t>& liveMappings()
{
    static std::map<uintptr_t, uint32_t> mappings;
    return mappings;
}

// The device's memory must lie below 4 GiB; every address of a 32-bit
// process does.
#ifdef MAP_32BIT
constexpr int kMapLow4GiB = MAP_32BIT;
#else
constexpr int kMapLow4GiB = 0;
#endif

void* linuxMap(void* address, uint32_t length, int protection, int fd, uint32_t offset)
{
    // Bits other than read and write, such as execute, are refused; the accepted ones go to mmap
    // unchanged.
    if (length == 0 || (protection & ~kMapProtectReadWrite) != 0) {
        failWith(EINVAL);
        return nullptr;
    }
    void* mapped;
    // The graphics device is backed by anonymous shared memory instead of a file, so an offset has
    // no meaning and mmap gets -1 as descriptor.
    if (isGraphicsDeviceDescriptor(fd)) {
        if (offset != 0) {
            failWith(EINVAL);
            return nullptr;
        }
        mapped = mmap(address, length, protection, MAP_SHARED | MAP_ANONYMOUS | kMapLow4GiB, -1, 0);
    } else {
        mapped = mmap(address, length, protection, MAP_SHARED, fd, static_cast<off_t>(offset));
    }
    if (mapped == MAP_FAILED) {
        failWith(errno);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mappingMutex);
    // Without MAP_FIXED the requested address is only a hint, so the record uses the address mmap
    // chose.
    liveMappings()[reinterpret_cast<uintptr_t>(mapped)] = length;
    return mapped;
}

void* linuxRelease(void* address, uint32_t length)
{
    // Held across munmap and erase. Once munmap returns, another thread's mmap may get the same
    // address, and its new record must not be the one erased here.
    std::lock_guard<std::mutex> lock(g_mappingMutex);
    auto found = liveMappings().find(reinterpret_cast<uintptr_t>(address));
    // Only a whole mapping can be released: after mapping 8192 bytes, a release of 4096 at the
    // same address fails with EINVAL.
    if (found == liveMappings().end() || found->second != length) {
        failWith(EINVAL);
        return nullptr;
    }
    if (munmap(address, length) != 0) {
        failWith(errno);
        return nullptr;
    }
    liveMappings().erase(found);
    return address;
}

} // namespace

// Counts what linuxMap() recorded and linuxRelease() has not yet erased; mappings made by another
// table's calls do not show up.
size_t liveMappingCount()
{
    std::lock_guard<std::mutex> lock(g_mappingMutex);
    return liveMappings().size();
}

namespace {

void* linuxMapMemory(void* address, uint32_t length, int protection, int flags, int fd, uint32_t offset)
{
    // The flags are compared as whole values, so a combination with any extra bit ends in EINVAL.
    if (flags == kMapShared)
        return linuxMap(address, length, protection, fd, offset);
    if (flags == kMapRelease)
        return linuxRelease(address, length);
    failWith(EINVAL);
    return nullptr;
}

int linuxDeviceControl(int fd, uint32_t command, const void* input, uint32_t inputSize, void* output,
                       uint32_t* outputSize)
{
    if (!isGraphicsDeviceDescriptor(fd))
        return failWith(EINVAL);
    return graphicsDeviceSimulator().control(command, input, inputSize, output, outputSize);
}

// The entries are positional and must follow the member order of KernelCallTable. The two tick
// readers share a signature, so swapping them would still compile.
const KernelCallTable kLinuxKernelCalls = {
    linuxGetTicks,     linuxGetTicksPerSecond, linuxGetProcessTicks, linuxGetAllocationAlignment,
    linuxGetProcessId, linuxSemInit,           linuxSemDestroy,      linuxSemWait,
    linuxSemPost,      linuxMapProfileCounter, linuxGetDisplayInfo,  linuxCall167,
    linuxOpenDevice,   linuxMapMemory,         linuxDeviceControl,
};

std::atomic<const KernelCallTable*> g_kernelCalls{&kLinuxKernelCalls};

} // namespace

const KernelCallTable& kernelCalls()
{
    // The acquire pairs with the release in setKernelCalls(): whoever sees a new table's address
    // also sees the contents written before it was set.
    return *g_kernelCalls.load(std::memory_order_acquire);
}

const KernelCallTable& linuxKernelCalls()
{
    return kLinuxKernelCalls;
}

// Null brings the Linux table back. Only the pointer is stored, so the table must outlive its use,
// including by callers that still hold a reference from kernelCalls().
void setKernelCalls(const KernelCallTable* table)
{
    g_kernelCalls.store(table != nullptr ? table : &kLinuxKernelCalls, std::memory_order_release);
}
