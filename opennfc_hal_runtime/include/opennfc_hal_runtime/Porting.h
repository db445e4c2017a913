// The operating-system layer the NFC stack calls: memory, critical sections,
// semaphores, trace output, assertions and the channel to the stack's driver
// half behind "/dev/nfc". The stack calls these from the main thread
// (synchronous calls) and from its event-loop thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

// Live bytes the stack may hold at once, counted on the requested sizes.
inline constexpr uint32_t MAX_UMP_HEAP_USAGE = 614400;

// A block of `size` bytes aligned for any type, or null (over the cap, or
// when the heap has none).
void* CMemoryAlloc(uint32_t size);
void CMemoryFree(void* block);
// Live and peak bytes; either pointer may be null. Safe on any thread.
void CMemoryGetStatistics(uint32_t* current, uint32_t* peak);
// Peak := current.
void CMemoryResetStatistics();
// Number of allocations and their running average size; either may be null.
void CMemoryGetAllocationStatistics(uint32_t* count, uint32_t* average);
// Test support: count and average start again from 0, peak := current.
void CMemoryRestartStatistics();

void CMemoryCopy(void* destination, const void* source, uint32_t length);
void CMemoryMove(void* destination, const void* source, uint32_t length);
void CMemoryFill(void* destination, uint8_t value, uint32_t length);
int32_t CMemoryCompare(const void* a, const void* b, uint32_t length);

// A recursive mutex. None of the failures of these functions stops the
// process; each is logged.
struct CSyncCriticalSection {
    pthread_mutex_t mutex;
};
void CSyncCreateCriticalSection(CSyncCriticalSection* section);
void CSyncEnterCriticalSection(CSyncCriticalSection* section);
void CSyncLeaveCriticalSection(CSyncCriticalSection* section);
void CSyncDestroyCriticalSection(CSyncCriticalSection* section);

// An unnamed process-local semaphore starting at 0.
struct CSyncSemaphore {
    sem_t semaphore;
};
// False (after "sem_init() FAILed: ...") when the semaphore cannot be made.
bool CSyncCreateSemaphore(CSyncSemaphore* semaphore);
void CSyncWaitSemaphore(CSyncSemaphore* semaphore);
void CSyncIncrementSemaphore(CSyncSemaphore* semaphore);
void CSyncDestroySemaphore(CSyncSemaphore* semaphore);

// Opens "/dev/nfc" and keeps it as the process's device handle; null after
// "Could not open /dev/nfc: %u".
void* CUserOpen();
void CUserClose(void* handle);
// One buffer carries the request's input (inputLength bytes) and receives
// its output (at most outputLength bytes). Returns the platform ioctl's
// result. Several threads may call it at once.
int CUserIoctl(void* handle, int request, void* buffer, uint32_t inputLength, uint32_t outputLength);
// The kept device handle (null when closed), for the service's own device
// requests.
void* CUserDeviceHandle();

// The stack's trace levels 1 and 2 go out at log level 3, 3 at level 2, any
// other at level 0, as "LOG <tag>: <text>".
void CDebugPrintTrace(const char* tag, uint32_t traceLevel, const char* format, va_list args);
void CDebugPrintTraceBuffer(const char* tag, uint32_t traceLevel, const uint8_t* buffer, uint32_t length);
// A false flag logs "NFC HAL Assertion Failure: %s, %u" and aborts.
void CDebugAssert(const char* file, uint32_t line, bool flag);
