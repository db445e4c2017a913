// The kd system services: the graphics libraries' base in the manner of
// OpenKODE.
//
// Replaceable allocation hooks, the last-error word, threads, recursive
// mutexes, semaphores, thread storage, clocks, the process id, logging, the
// fatal path, the profile counter and memory mapping of the graphics device.
// Each service forwards to the platform runtime or a platform kernel call;
// failures leave a kd error code in the process-wide last-error word and a
// level-0 log line, traces go out at level 3 (both through logPrint).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// kd error codes in the last-error word.
inline constexpr int32_t KD_EACCES = 1;
inline constexpr int32_t KD_EAGAIN = 5;
inline constexpr int32_t KD_EBUSY = 8;
inline constexpr int32_t KD_EDEADLK = 11;
inline constexpr int32_t KD_EINVAL = 17;
inline constexpr int32_t KD_EIO = 18;
inline constexpr int32_t KD_EMFILE = 22;
inline constexpr int32_t KD_ENOENT = 24;
inline constexpr int32_t KD_ENOMEM = 25;
inline constexpr int32_t KD_ENOSYS = 28;
inline constexpr int32_t KD_ENOTSUP = 31;
inline constexpr int32_t KD_ETIMEDOUT = 36;

// Answers of ProfileCounterEnable.
inline constexpr int32_t kProfileCounterEnabled = 0;
inline constexpr int32_t kProfileCounterWasEnabled = 16;
inline constexpr int32_t kProfileCounterOutOfMemory = 55;
inline constexpr int32_t kProfileCounterUnsupported = 66;
inline constexpr int32_t kProfileCounterFailed = 84;

// The process-wide verbosity of the graphics libraries: 0 at load, 7 while an
// API trace is on. The kd log functions print only while it is above 2; the
// raster framework and the trace wrappers read it too.
extern std::atomic<int32_t> graphicsVerbosity;

struct KDThreadAttr;
struct KDThreadMutex;
struct KDThreadMutexAttr;
struct KDThreadSem;
using KDThread = uintptr_t;
using KDThreadStorageKeyKHR = uint32_t;
using KDtime = int64_t;
using KDust = uint64_t;

// The eight fields of the platform's broken-down time, in its order.
struct KDTm {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;
    int32_t tm_year;
    int32_t tm_wday;
    int32_t tm_yday;
};

// A display's information as kdGetDisplayInfo answers it.
struct KDDisplayInfoZol {
    int32_t width;
    int32_t height;
    int32_t horizontalResolution;
    int32_t verticalResolution;
};

// Hook types. A block must go back through the family that made it: blocks of
// kdMalloc and kdRealloc through kdFree, aligned blocks through
// kdFreeAlignedZol. Hooks are replaced before the first allocation.
using KDMallocHookZol = void* (*)(size_t size);
using KDReallocHookZol = void* (*)(void* pointer, size_t size);
using KDFreeHookZol = void (*)(void* pointer);

extern "C" {

// Errors and logging.
int32_t kdGetError();
void kdSetError(int32_t error);
void kdLogMessage(const char* text);
int32_t kdLogMessagefKHR(const char* format, ...) __attribute__((format(printf, 1, 2)));
int32_t kdVsnprintfKHR(char* buffer, size_t size, const char* format, va_list arguments);
[[noreturn]] void kdFatal(const char* text);

// Allocation.
void* kdMalloc(uint32_t size);
void* kdRealloc(void* pointer, uint32_t size);
void kdFree(void* pointer);
void* kdMallocAlignedZol(uint32_t size);
void kdFreeAlignedZol(void* pointer);
void kdRegisterMallocZol(KDMallocHookZol hook);
void kdRegisterReallocZol(KDReallocHookZol hook);
void kdRegisterFreeZol(KDFreeHookZol hook);
void kdRegisterAlignedMallocZol(KDMallocHookZol hook);
void kdRegisterAlignedFreeZol(KDFreeHookZol hook);

// Threads.
KDThreadAttr* kdThreadAttrCreate();
int32_t kdThreadAttrFree(KDThreadAttr* attr);
int32_t kdThreadAttrSetDetachState(KDThreadAttr* attr, int32_t state);
int32_t kdThreadAttrSetStackSize(KDThreadAttr* attr, size_t size);
KDThread kdThreadCreate(const KDThreadAttr* attr, void* (*startRoutine)(void*), void* argument);
int32_t kdThreadJoin(KDThread thread, void** result);
KDThread kdThreadSelf();

// Recursive mutexes: 0 on success, 1 on failure.
KDThreadMutex* kdThreadMutexCreate(const KDThreadMutexAttr* attr);
int32_t kdThreadMutexFree(KDThreadMutex* mutex);
int32_t kdThreadMutexLock(KDThreadMutex* mutex);
int32_t kdThreadMutexUnlock(KDThreadMutex* mutex);

// Semaphores: 0 on success, 1 on failure.
KDThreadSem* kdThreadSemCreate(uint32_t value);
int32_t kdThreadSemFree(KDThreadSem* sem);
int32_t kdThreadSemWait(KDThreadSem* sem);
int32_t kdThreadSemPost(KDThreadSem* sem);

// Thread storage: a key is never 0, which is the failure answer.
KDThreadStorageKeyKHR kdMapThreadStorageKHR(const void* id);
int32_t kdSetThreadStorageKHR(KDThreadStorageKeyKHR key, void* value);
void* kdGetThreadStorageKHR(KDThreadStorageKeyKHR key);
void kdUnmapThreadStorageKHR(KDThreadStorageKeyKHR key);

// Time.
KDust kdGetTimeUST();
uint64_t kdGetTime();
uint32_t kdGetUptime();
uint64_t kdGetCPUtime();
KDtime kdTime(KDtime* timep);
KDTm* kdLocaltime_r(const KDtime* timep, KDTm* result);
KDTm* kdGmtime_r(const KDtime* timep, KDTm* result);

// Process and platform.
int32_t kdGetProcessId();
KDDisplayInfoZol* kdGetDisplayInfo(uint32_t display);
int32_t kdPlatformCallZol(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
void* kdProfileAttrCreateZol();

// Memory of "/dev/graphics/driver".
void* kdMmapZol(uint32_t numBytes);
void kdMunmapZol(void* address, uint32_t numBytes);

// Profile counter.
int32_t ProfileCounterEnable();
uint32_t kdReadTicksZol();
uint32_t kdReadTicksInfoZol();

} // extern "C"
