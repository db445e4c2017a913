// The platform kernel calls behind the kd system services.
//
// The kd services reach the kernel only through this table, so that tests can
// replace it (KernelCallDouble.h). The Linux table plays the calls on this
// machine. A call that fails answers -1 (or null) and leaves the platform
// error number in platformErrno() (PlatformErrors.h); a call that cannot
// fail never touches it.
//
// The calls and what the Linux table does:
// - 0x3 ticks and 0x21 ticks per second: CLOCK_MONOTONIC counted at 1000 Hz.
// - 0x18 process ticks: the process CPU clock in 100 Hz ticks.
// - 0x16 allocation alignment for a block size: 4096 for a page or more,
//   otherwise 32.
// - 6 process id.
// - 0x31, 0x32, 0x2E, 0x2F: unnamed semaphores (init, destroy, wait, post)
//   as POSIX semaphores; a wait resumes after a signal.
// - 0x7D profile-counter mapping: answers kProfileCounterNotSupported.
// - 0x165 display information: the display service's record
//   (DisplayService.h); -1 for a display without one.
// - 0x167: answers -1 (function not supported).
// - the runtime's open of a device path: open of the path under the platform
//   root.
// - 0x77 memory mapping (see mapMemory below).
// - 0x45 device control: a request on a descriptor of the graphics node goes
//   to the graphics device simulator (GraphicsDeviceSimulator.h); any other
//   descriptor is refused (-1, invalid argument).
#pragma once

#include "platform/DisplayService.h"

#include <cstddef>
#include <cstdint>
#include <semaphore.h>

// The calls' numbers: the double's call log and failure injection name them.
enum class KernelCall : uint32_t {
    GetTicks = 0x3,
    GetProcessId = 0x6,
    GetAllocationAlignment = 0x16,
    GetProcessTicks = 0x18,
    GetTicksPerSecond = 0x21,
    SemWait = 0x2E,
    SemPost = 0x2F,
    SemInit = 0x31,
    SemDestroy = 0x32,
    MapMemory = 0x77,
    MapProfileCounter = 0x7D,
    DeviceControl = 0x45,
    GetDisplayInfo = 0x165,
    Call167 = 0x167,
    // The runtime's open: not a numbered kernel call.
    OpenDevice = 0x10000,
};

// Mapping call arguments.
inline constexpr int kMapProtectReadWrite = 3;
inline constexpr int kMapShared = 2;
inline constexpr int kMapRelease = 0x1002;

// Answers of the profile-counter mapping.
inline constexpr int kProfileCounterMapped = 0;
inline constexpr int kProfileCounterAlreadyMapped = 16;
inline constexpr int kProfileCounterNoMemory = 55;
inline constexpr int kProfileCounterNotSupported = 66;

// What the profile-counter mapping fills: where the live counter is, and a
// second value of the counter service.
struct ProfileCounterRecord {
    const volatile uint32_t* counter;
    uint32_t info;
};

// Size and alignment of the block the caller hands to the counter mapping.
inline constexpr uint32_t kProfileCounterBlockSize = 4096;

struct KernelCallTable {
    uint64_t (*getTicks)();
    uint32_t (*getTicksPerSecond)();
    uint64_t (*getProcessTicks)();
    uint32_t (*getAllocationAlignment)(uint32_t size);
    int32_t (*getProcessId)();
    int (*semInit)(sem_t* semaphore, int shared, uint32_t value);
    int (*semDestroy)(sem_t* semaphore);
    int (*semWait)(sem_t* semaphore);
    int (*semPost)(sem_t* semaphore);
    // Answers one of the kProfileCounter values or another failure number.
    int (*mapProfileCounter)(void* block, ProfileCounterRecord* record);
    // 0 with the record filled, or -1.
    int (*getDisplayInfo)(uint32_t display, DisplayInformation* information);
    int32_t (*call167)(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
    // A descriptor, or -1.
    int (*openDevice)(const char* devicePath, int openFlags);
    // With flags kMapShared: maps length bytes (address is a hint, offset must
    // be 0 for the graphics node) and answers the address, null on failure.
    // A descriptor of the graphics node gets fresh zeroed shared memory below
    // 2 GiB for each mapping, so buffers never alias each other and their
    // addresses fit 32-bit words; any other descriptor maps its file.
    // With flags kMapRelease: releases the live mapping at address of exactly
    // length bytes and answers address; a release that matches no live
    // mapping is refused (null, invalid argument).
    void* (*mapMemory)(void* address, uint32_t length, int protection, int flags, int fd, uint32_t offset);
    // Sends one control request: inputSize bytes at input, the answer written
    // to output, whose room *outputSize gives (and which the call sets to the
    // bytes written). 0 on success, else a non-zero answer (-1 with
    // platformErrno() set when the request was refused).
    int (*deviceControl)(int fd, uint32_t command, const void* input, uint32_t inputSize, void* output,
                         uint32_t* outputSize);
};

// The table in force (the Linux table unless a test replaced it).
const KernelCallTable& kernelCalls();

// The Linux table.
const KernelCallTable& linuxKernelCalls();

// Mappings the Linux table made and has not released.
size_t liveMappingCount();

// Puts a table in force; nullptr restores the Linux table. The table must
// outlive its use.
void setKernelCalls(const KernelCallTable* table);
