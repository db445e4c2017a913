// The operating-system layer the GPU kit runs on.
//
// The kit allocates, locks, keeps thread state, sleeps, logs and shares named
// memory only through these functions: memory through the kd allocation
// hooks, mutexes, thread storage and threads through POSIX threads, every
// message through the log at level 0. Mutexes are recursive. The sync-block
// table, the timing records and the named shared-memory list have no lock:
// the kit serialises their use.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The kit's timing record: a window of time during which begin and end
// accumulate, in seconds.
inline constexpr uint32_t kGraphicsTimerSlots = 100;
struct GraphicsOsTimer {
    uint32_t id;
    int64_t windowStart;
    int64_t windowEnd;
    int64_t start;
    uint32_t nesting;
    int32_t active;
    int64_t accumulated[kGraphicsTimerSlots];
};

// A named shared memory block: nodes of one process-wide list.
struct GraphicsSharedMemoryNode {
    char* name;
    void* data;
    GraphicsSharedMemoryNode* next;
};

// The number of sync blocks.
inline constexpr int32_t kGraphicsSyncBlocks = 3;

// The answer of a lock of a null mutex.
inline constexpr int32_t kGraphicsOsInvalidMutex = 34;

using GraphicsOsMutex = void;
using GraphicsOsThread = void;

extern "C" {

void* graphics_os_malloc(size_t size);
void* graphics_os_alloc(size_t size);
// Null when count x size overflows or the allocation fails.
void* graphics_os_calloc(size_t count, size_t size);
void* graphics_os_calloc2(size_t count, size_t size);
void* graphics_os_realloc(void* block, size_t size);
void graphics_os_free(void* block);

void* graphics_os_memset(void* destination, int value, size_t size);
void* graphics_os_memcpy(void* destination, const void* source, size_t size);
int graphics_os_memcmp(const void* first, const void* second, size_t size);
char* graphics_os_strcpy(char* destination, const char* source);
char* graphics_os_strncpy(char* destination, const char* source, size_t size);
char* graphics_os_strcat(char* destination, const char* source);
char* graphics_os_strncat(char* destination, const char* source, size_t size);
int graphics_os_strcmp(const char* first, const char* second);
int graphics_os_strncmp(const char* first, const char* second, size_t size);
size_t graphics_os_strlen(const char* text);
int graphics_os_atoi(const char* text);
long graphics_os_strtol(const char* text, char** end, int base);
void* graphics_os_cache_noop(void* address, size_t size);

int graphics_os_error_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int graphics_os_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int graphics_os_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void graphics_os_log_string(const char* text);

GraphicsOsMutex* graphics_os_mutex_create();
GraphicsOsMutex* graphics_os_mutex_create_named(const char* name);
// Initialises a recursive mutex in storage of graphics_os_mutex_size() bytes.
int32_t graphics_os_mutex_init(void* storage);
size_t graphics_os_mutex_size();
int32_t graphics_os_mutex_free(GraphicsOsMutex* mutex);
int32_t graphics_os_mutex_free2(GraphicsOsMutex* mutex);
int32_t graphics_os_mutex_lock(GraphicsOsMutex* mutex);
int32_t graphics_os_mutex_unlock(GraphicsOsMutex* mutex);
int32_t graphics_os_mutex_unlock2(GraphicsOsMutex* mutex);
// Waits at most `milliseconds` from now; 0 when locked, else the platform's
// answer (ETIMEDOUT after the time); 34 for a null mutex.
int32_t graphics_os_mutex_timedlock(GraphicsOsMutex* mutex, uint32_t milliseconds);

int32_t graphics_os_tls_alloc();
int32_t graphics_os_tls_free(int32_t key);
void* graphics_os_tls_read(int32_t key);
int32_t graphics_os_tls_write(int32_t key, void* value);

void graphics_os_sleep(uint32_t milliseconds);
uintptr_t graphics_os_thread_self();
uintptr_t graphics_os_thread_self2();
uintptr_t graphics_os_thread_self3();
GraphicsOsThread* graphics_os_thread_create(void* (*entry)(void*), void* argument);
// Ends the calling thread (the handle names it); null does nothing.
void graphics_os_thread_exit(GraphicsOsThread* handle);
// Joins a thread of graphics_os_thread_create and frees its handle block.
int32_t graphics_os_thread_join(GraphicsOsThread* handle, void** result);

int64_t graphics_os_time();
GraphicsOsTimer* graphics_os_timer_create(uint32_t id, int64_t startOffset, int64_t duration);
void graphics_os_timer_begin(GraphicsOsTimer* timer);
void graphics_os_timer_end(GraphicsOsTimer* timer, uint32_t slot);

const char* graphics_os_app_name();
char* graphics_os_fgets(char* buffer, int size, FILE* stream);
int graphics_os_fscanf(FILE* stream, const char* format, ...);
void graphics_os_assert_hook(int condition);

int32_t graphics_os_syncblock_start(int32_t index);
int32_t graphics_os_syncblock_end(int32_t index);
int32_t graphics_os_syncblock_teardown();

// Entries the platform does not offer.
int32_t graphics_os_unsupported_event_create();
int32_t graphics_os_unsupported_event_signal();
int32_t graphics_os_unsupported_event_wait();
int32_t graphics_os_noop_interrupt_enable();
int32_t graphics_os_noop_interrupt_disable();
int32_t graphics_os_noop_power_up();
int32_t graphics_os_noop_power_down();
int32_t graphics_os_noop_is_supported();

GraphicsSharedMemoryNode* graphicsNamedSharedMemoryOpen(size_t size, const char* name, int zero);
void* graphicsNamedSharedMemoryPointer(void* unused, GraphicsSharedMemoryNode* node);
void graphicsNamedSharedMemoryRelease(GraphicsSharedMemoryNode* node);

// The kit's trace hooks.
int32_t graphics_os_trace_begin(uintptr_t tag);
int32_t graphics_os_trace_end(uintptr_t tag);
int32_t graphics_os_trace_counter(uintptr_t tag);
uintptr_t graphics_os_trace_enter(uintptr_t tag);
uintptr_t graphics_os_trace_leave(uintptr_t tag);

// Functions the platform does not offer: each logs "Unsupported function: "
// and its name.
int glBindFramebufferOES(unsigned target, unsigned framebuffer);
int glBindRenderbufferOES(unsigned target, unsigned renderbuffer);
int glBlendEquationOES(unsigned mode);
int glBlendEquationSeparateOES(unsigned modeRgb, unsigned modeAlpha);
int glBlendFuncSeparateOES(unsigned srcRgb, unsigned dstRgb, unsigned srcAlpha, unsigned dstAlpha);
int glCheckFramebufferStatusOES(unsigned target);
int glDeleteFramebuffersOES(int n, const unsigned* framebuffers);
int glDeleteRenderbuffersOES(int n, const unsigned* renderbuffers);
int glFramebufferRenderbufferOES(unsigned target, unsigned attachment, unsigned renderbufferTarget,
                                 unsigned renderbuffer);
int glFramebufferTexture2DOES(unsigned target, unsigned attachment, unsigned textarget, unsigned texture, int level);
int glGenFramebuffersOES(int n, unsigned* framebuffers);
int glGenRenderbuffersOES(int n, unsigned* renderbuffers);
int glGenerateMipmapOES(unsigned target);
int glGetFramebufferAttachmentParameterivOES(unsigned target, unsigned attachment, unsigned pname, int* params);
int glGetRenderbufferParameterivOES(unsigned target, unsigned pname, int* params);
int glGetTexGenfvOES(unsigned coord, unsigned pname, float* params);
int glGetTexGenivOES(unsigned coord, unsigned pname, int* params);
int glGetTexGenxvOES(unsigned coord, unsigned pname, int* params);
int glIsFramebufferOES(unsigned framebuffer);
int glIsRenderbufferOES(unsigned renderbuffer);
int glPointSizePointerOES(unsigned type, int stride, const void* pointer);
int glRenderbufferStorageOES(unsigned target, unsigned internalformat, int width, int height);
int glTexGenfOES(unsigned coord, unsigned pname, float param);
int glTexGenfvOES(unsigned coord, unsigned pname, const float* params);
int glTexGeniOES(unsigned coord, unsigned pname, int param);
int glTexGenivOES(unsigned coord, unsigned pname, const int* params);
int glTexGenxOES(unsigned coord, unsigned pname, int param);
int glTexGenxvOES(unsigned coord, unsigned pname, const int* params);
int MM_Time_GetTime();
int efs_efclose(void* file);
void* efs_efopen(const char* path, const char* mode);

} // extern "C"
