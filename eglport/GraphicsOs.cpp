/*
 * Offers graphics code a C interface to memory, mutexes, threads, thread-local values, timers and
 * logging, carried out by kd, pthreads, the C library and the log. Blocks come from kd and go back
 * through graphics_os_free, and the mutex, thread and shared-memory functions build on the same
 * pair. Two pieces of state last between calls: the table of sync-block mutexes, filled on first
 * use, and the linked list of named memory. Operations with no implementation either return a
 * fixed answer or log their name.
 */
#include "eglport/GraphicsOs.h"

#include "GraphicsOsInternal.h"

#include "kd/Kd.h"
#include "util/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace {

// The sync blocks: each slot gets its mutex on first use.
GraphicsOsMutex* g_syncBlocks[kGraphicsSyncBlocks] = {};

// The named shared-memory list, in order of opening.
GraphicsSharedMemoryNode* g_sharedMemory = nullptr;

// Variadic arguments cannot be passed on as they are, so the printing functions each open a
// va_list and hand it to this one.
int logLevel0(const char* format, va_list arguments)
{
    return logPrintV(0, format, arguments);
}

int logUnsupported(const char* name)
{
    // The lambda exists only to turn the name into a va_list for logLevel0. Its result is the
    // log's return value.
    return [](const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        int result = logLevel0(format, arguments);
        va_end(arguments);
        return result;
    }("Unsupported function: %s", name);
}

// kd allocates up to 4 GiB - 1 bytes at once.
template <typename Size>
bool fitsKd(Size size)
{
    // The comparison is compiled only where Size is wider than 32 bits; elsewhere it would hold
    // for every value.
    if constexpr (sizeof(Size) > sizeof(uint32_t))
        return size <= UINT32_MAX;
    else
        return true;
}

// Whole seconds of the wall clock, so the value can jump when the system time is set.
int64_t nowSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

extern "C" {

void* graphics_os_malloc(size_t size)
{
    // Without the check the cast would drop the high bits: a request for 0x100000010 bytes would
    // yield a block of 16.
    return fitsKd(size) ? kdMalloc(static_cast<uint32_t>(size)) : nullptr;
}

void* graphics_os_alloc(size_t size)
{
    return graphics_os_malloc(size);
}

void* graphics_os_calloc(size_t count, size_t size)
{
    size_t bytes;
    // A wrapped product would give a block far too small. With a 32-bit size_t, 0x10000 times
    // 0x10000 wraps to 0.
    if (__builtin_mul_overflow(count, size, &bytes))
        return nullptr;
    void* block = graphics_os_malloc(bytes);
    if (block != nullptr)
        std::memset(block, 0, bytes);
    return block;
}

void* graphics_os_calloc2(size_t count, size_t size)
{
    return graphics_os_calloc(count, size);
}

void* graphics_os_realloc(void* block, size_t size)
{
    // An oversized request returns null before kd is called, so the old block is untouched and
    // still belongs to the caller.
    return fitsKd(size) ? kdRealloc(block, static_cast<uint32_t>(size)) : nullptr;
}

void graphics_os_free(void* block)
{
    kdFree(block);
}

// From here to graphics_os_strtol the calls go straight to the C library without checks, so its
// preconditions on null pointers, overlap and buffer size fall on the caller.
void* graphics_os_memset(void* destination, int value, size_t size)
{
    return std::memset(destination, value, size);
}
void* graphics_os_memcpy(void* destination, const void* source, size_t size)
{
    return std::memcpy(destination, source, size);
}
int graphics_os_memcmp(const void* first, const void* second, size_t size)
{
    return std::memcmp(first, second, size);
}
char* graphics_os_strcpy(char* destination, const char* source)
{
    return std::strcpy(destination, source);
}
char* graphics_os_strncpy(char* destination, const char* source, size_t size)
{
    return std::strncpy(destination, source, size);
}
char* graphics_os_strcat(char* destination, const char* source)
{
    return std::strcat(destination, source);
}
char* graphics_os_strncat(char* destination, const char* source, size_t size)
{
    return std::strncat(destination, source, size);
}
int graphics_os_strcmp(const char* first, const char* second)
{
    return std::strcmp(first, second);
}
int graphics_os_strncmp(const char* first, const char* second, size_t size)
{
    return std::strncmp(first, second, size);
}
size_t graphics_os_strlen(const char* text)
{
    return std::strlen(text);
}
int graphics_os_atoi(const char* text)
{
    return std::atoi(text);
}
long graphics_os_strtol(const char* text, char** end, int base)
{
    return std::strtol(text, end, base);
}

// The size is ignored and the address comes back unchanged; no cache operation takes place.
void* graphics_os_cache_noop(void* address, size_t)
{
    return address;
}

int graphics_os_error_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = logLevel0(format, arguments);
    va_end(arguments);
    return result;
}

int graphics_os_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = logLevel0(format, arguments);
    va_end(arguments);
    return result;
}

int graphics_os_log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = logLevel0(format, arguments);
    va_end(arguments);
    return result;
}

void graphics_os_log_string(const char* text)
{
    // The text is passed as an argument rather than as the format, so percent signs in it are
    // printed literally. Null prints as an empty line of text.
    logPrint(0, "%s", text != nullptr ? text : "");
}

// Tells callers how many bytes to set aside for graphics_os_mutex_init.
size_t graphics_os_mutex_size()
{
    return sizeof(pthread_mutex_t);
}

// Builds a recursive mutex in the caller's storage, which must be suitably aligned and hold
// graphics_os_mutex_size bytes. Failures come back as pthread error codes, apart from the separate
// code for null. graphics_os_mutex_free also frees the memory, so it suits only storage from
// graphics_os_malloc.
int32_t graphics_os_mutex_init(void* storage)
{
    if (storage == nullptr)
        return kGraphicsOsInvalidMutex;
    pthread_mutexattr_t attributes;
    int result = pthread_mutexattr_init(&attributes);
    if (result != 0)
        return result;
    result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (result == 0)
        result = pthread_mutex_init(static_cast<pthread_mutex_t*>(storage), &attributes);
    // An initialised mutex no longer depends on its attributes, so they can be destroyed whether
    // or not the init worked.
    pthread_mutexattr_destroy(&attributes);
    return result;
}

// Allocates a recursive mutex and returns null on failure, with the failed step logged. Each exit
// undoes what was set up before it.
GraphicsOsMutex* graphics_os_mutex_create()
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        logPrint(0, "Failed to initialize mutex attribute!");
        return nullptr;
    }
    if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) != 0) {
        logPrint(0, "Failed to set attribute type for mutex!");
        pthread_mutexattr_destroy(&attributes);
        return nullptr;
    }
    auto* mutex = static_cast<pthread_mutex_t*>(graphics_os_malloc(sizeof(pthread_mutex_t)));
    if (mutex == nullptr) {
        logPrint(0, "Failed to allocate memory for mutex structure!");
        pthread_mutexattr_destroy(&attributes);
        return nullptr;
    }
    if (pthread_mutex_init(mutex, &attributes) != 0) {
        logPrint(0, "Failed to create mutex!");
        graphics_os_free(mutex);
        // Falls through with null so that the attributes are destroyed on this path as well.
        mutex = nullptr;
    }
    pthread_mutexattr_destroy(&attributes);
    return mutex;
}

// The name is ignored: two calls with the same name give two separate mutexes.
GraphicsOsMutex* graphics_os_mutex_create_named(const char*)
{
    return graphics_os_mutex_create();
}

int32_t graphics_os_mutex_free(GraphicsOsMutex* mutex)
{
    if (mutex == nullptr)
        return 0;
    int result = pthread_mutex_destroy(static_cast<pthread_mutex_t*>(mutex));
    // The memory is released only once the destroy has succeeded. If it is refused, for instance
    // because the mutex is held, the storage stays valid for its holder.
    if (result == 0)
        graphics_os_free(mutex);
    return result;
}

int32_t graphics_os_mutex_free2(GraphicsOsMutex* mutex)
{
    return graphics_os_mutex_free(mutex);
}

int32_t graphics_os_mutex_lock(GraphicsOsMutex* mutex)
{
    return mutex == nullptr ? kGraphicsOsInvalidMutex : pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex));
}

int32_t graphics_os_mutex_unlock(GraphicsOsMutex* mutex)
{
    return mutex == nullptr ? kGraphicsOsInvalidMutex : pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

int32_t graphics_os_mutex_unlock2(GraphicsOsMutex* mutex)
{
    return graphics_os_mutex_unlock(mutex);
}

int32_t graphics_os_mutex_timedlock(GraphicsOsMutex* mutex, uint32_t milliseconds)
{
    if (mutex == nullptr)
        return kGraphicsOsInvalidMutex;
    // The deadline is on the clock pthread_mutex_timedlock measures, from the
    // exact present: a deadline from whole seconds may already have passed.
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // Whole seconds and the remainder are added separately. For 1500 ms at 10.7 s this gives 11 s
    // and 1200000000 ns, which the carry turns into 12.2 s.
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // pthread_mutex_timedlock rejects a nanosecond part of a full second or more. Both parts added
    // are below one second, so a single carry is enough.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(static_cast<pthread_mutex_t*>(mutex), &deadline);
}

int32_t graphics_os_tls_alloc()
{
    pthread_key_t key;
    // Keys are handed out as signed numbers with -1 for failure, so a key above INT32_MAX counts
    // as a failure. No destructor is registered, so a value still stored when its thread ends is
    // not freed.
    if (pthread_key_create(&key, nullptr) != 0 || key > static_cast<pthread_key_t>(INT32_MAX))
        return -1;
    return static_cast<int32_t>(key);
}

int32_t graphics_os_tls_free(int32_t key)
{
    return pthread_key_delete(static_cast<pthread_key_t>(key));
}

void* graphics_os_tls_read(int32_t key)
{
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

int32_t graphics_os_tls_write(int32_t key, void* value)
{
    return pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

void graphics_os_sleep(uint32_t milliseconds)
{
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

uintptr_t graphics_os_thread_self()
{
    // The cast needs a platform where pthread_t is an integer type.
    return static_cast<uintptr_t>(pthread_self());
}
uintptr_t graphics_os_thread_self2()
{
    return graphics_os_thread_self();
}
uintptr_t graphics_os_thread_self3()
{
    return graphics_os_thread_self();
}

// The returned handle is a heap block holding the pthread_t. graphics_os_thread_join frees it, so
// a caller that never joins keeps the block allocated.
GraphicsOsThread* graphics_os_thread_create(void* (*entry)(void*), void* argument)
{
    auto* handle = static_cast<pthread_t*>(graphics_os_malloc(sizeof(pthread_t)));
    if (handle == nullptr) {
        logPrint(0, "Failed to allocate memory for new thread!");
        return nullptr;
    }
    if (pthread_create(handle, nullptr, entry, argument) != 0) {
        graphics_os_free(handle);
        return nullptr;
    }
    return handle;
}

void graphics_os_thread_exit(GraphicsOsThread* handle)
{
    if (handle == nullptr)
        return;
    // Ends the calling thread, whichever thread the handle stands for. The handle is not freed
    // here, so it can still be joined.
    pthread_exit(nullptr);
}

int32_t graphics_os_thread_join(GraphicsOsThread* handle, void** result)
{
    if (handle == nullptr)
        return EINVAL;
    int answer = pthread_join(*static_cast<pthread_t*>(handle), result);
    // The handle is freed whatever the join answered, so it must not be used again, even after an
    // error.
    graphics_os_free(handle);
    return answer;
}

int64_t graphics_os_time()
{
    return nowSeconds();
}

// Sets the period in which the timer may start, in seconds from now. Created at 1000 with offset 5
// and duration 10, it runs from 1005 to 1015. An id outside the slot range gives null.
GraphicsOsTimer* graphics_os_timer_create(uint32_t id, int64_t startOffset, int64_t duration)
{
    if (id >= kGraphicsTimerSlots)
        return nullptr;
    // The zeroed block gives the nesting count, the active flag and the accumulated times their
    // starting values.
    auto* timer = static_cast<GraphicsOsTimer*>(graphics_os_calloc(1, sizeof(GraphicsOsTimer)));
    if (timer == nullptr)
        return nullptr;
    timer->id = id;
    timer->windowStart = nowSeconds() + startOffset;
    timer->windowEnd = timer->windowStart + duration;
    return timer;
}

void graphics_os_timer_begin(GraphicsOsTimer* timer)
{
    if (timer == nullptr)
        return;
    const int64_t now = nowSeconds();
    if (timer->nesting == 0 && now >= timer->windowStart && now <= timer->windowEnd) {
        timer->start = now;
        timer->active = 1;
    }
    ++timer->nesting;
}

void graphics_os_timer_end(GraphicsOsTimer* timer, uint32_t slot)
{
    if (timer == nullptr || !timer->active || timer->nesting != 0)
        return;
    if (slot < kGraphicsTimerSlots)
        timer->accumulated[slot] += nowSeconds() - timer->start;
    timer->active = 0;
}

// The answer is fixed and does not depend on the running process.
const char* graphics_os_app_name()
{
    return "test_apps";
}

char* graphics_os_fgets(char* buffer, int size, FILE* stream)
{
    return std::fgets(buffer, size, stream);
}

int graphics_os_fscanf(FILE* stream, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = std::vfscanf(stream, format, arguments);
    va_end(arguments);
    return result;
}

// A zero condition is only logged; control returns to the caller and the program goes on.
void graphics_os_assert_hook(int condition)
{
    if (condition == 0)
        logPrint(0, "<QC DRIVER> graphics_os_assert_hook: os_assert_hook");
}

// Enters the numbered block, creating its mutex on first use. The mutex is recursive, so a thread
// may enter again but must call graphics_os_syncblock_end once for each start. A bad index or
// failed creation gives -1, otherwise the lock's own result is returned.
int32_t graphics_os_syncblock_start(int32_t index)
{
    if (index < 0 || index >= kGraphicsSyncBlocks) {
        graphics_os_error_print("a_index is out of bounds!");
        return -1;
    }
    if (g_syncBlocks[index] == nullptr) {
        g_syncBlocks[index] = graphics_os_mutex_create();
        if (g_syncBlocks[index] == nullptr)
            return -1;
    }
    return graphics_os_mutex_lock(g_syncBlocks[index]);
}

int32_t graphics_os_syncblock_end(int32_t index)
{
    if (index < 0 || index >= kGraphicsSyncBlocks) {
        graphics_os_error_print("a_index is out of bounds!");
        return -1;
    }
    // A block that was never started has no mutex, so ending it is an error rather than a silent
    // success.
    if (g_syncBlocks[index] == nullptr)
        return -1;
    return graphics_os_mutex_unlock(g_syncBlocks[index]);
}

int32_t graphics_os_syncblock_teardown()
{
    int32_t result = 0;
    for (int32_t i = 0; i < kGraphicsSyncBlocks; ++i) {
        GraphicsOsMutex* mutex = g_syncBlocks[i];
        if (mutex == nullptr)
            continue;
        // Emptying the slot first means a later start creates a new mutex instead of using the one
        // being freed.
        g_syncBlocks[i] = nullptr;
        // Taking the lock waits for a holder to leave the block; the mutex is
        // recursive, so a caller inside the block takes it at once, and the
        // free then fails (non-zero) rather than destroying a held mutex.
        // Every slot is taken before its unlock: unlocking a mutex the caller
        // does not hold is undefined.
        graphics_os_mutex_lock(mutex);
        graphics_os_mutex_unlock(mutex);
        // Results are combined bit by bit, so non-zero says that at least one free failed but is
        // not a particular error code.
        result |= graphics_os_mutex_free(mutex);
    }
    return result;
}

// The three event calls report failure every time, so a caller cannot mistake them for a working
// event.
int32_t graphics_os_unsupported_event_create()
{
    return -1;
}
int32_t graphics_os_unsupported_event_signal()
{
    return -1;
}
int32_t graphics_os_unsupported_event_wait()
{
    return -1;
}
// The interrupt and power calls do nothing and report success, so callers can carry on as if they
// had taken effect.
int32_t graphics_os_noop_interrupt_enable()
{
    return 0;
}
int32_t graphics_os_noop_interrupt_disable()
{
    return 0;
}
int32_t graphics_os_noop_power_up()
{
    return 0;
}
int32_t graphics_os_noop_power_down()
{
    return 0;
}
int32_t graphics_os_noop_is_supported()
{
    return 1;
}

// Finds the block with this name or adds a new one at the end of the list. For an existing name,
// size and zero are ignored: opening a 64-byte block again with 128 returns the same node, still
// 64 bytes and with its contents kept.
GraphicsSharedMemoryNode* graphicsNamedSharedMemoryOpen(size_t size, const char* name, int zero)
{
    if (name == nullptr)
        return nullptr;
    // Points at the link a new node will fill: the head while the list is empty, otherwise the
    // last node's next. That spares a special case for the first entry.
    GraphicsSharedMemoryNode** tail = &g_sharedMemory;
    for (GraphicsSharedMemoryNode* node = g_sharedMemory; node != nullptr; node = node->next) {
        if (std::strcmp(node->name, name) == 0)
            return node;
        tail = &node->next;
    }
    auto* node = static_cast<GraphicsSharedMemoryNode*>(graphics_os_malloc(sizeof(GraphicsSharedMemoryNode)));
    if (node == nullptr) {
        logPrint(0, "Failed to allocate memory for shared named memory node! ");
        return nullptr;
    }
    // The data and name are both allocated before the node is linked, so a failure only has to
    // free this call's own blocks and the list never shows a half-built node.
    node->data = graphics_os_malloc(size);
    if (node->data == nullptr) {
        logPrint(0, "Failed to allocate memory!");
        graphics_os_free(node);
        return nullptr;
    }
    if (zero != 0)
        std::memset(node->data, 0, size);
    const size_t nameBytes = std::strlen(name) + 1;
    // The name is copied, terminator included, so the caller's string need not outlive the call.
    node->name = static_cast<char*>(graphics_os_malloc(nameBytes));
    if (node->name == nullptr) {
        logPrint(0, "Failed to allocate memory for filename!");
        graphics_os_free(node->data);
        graphics_os_free(node);
        return nullptr;
    }
    std::memcpy(node->name, name, nameBytes);
    node->next = nullptr;
    *tail = node;
    return node;
}

// The first argument is ignored; a null node gives a null pointer.
void* graphicsNamedSharedMemoryPointer(void*, GraphicsSharedMemoryNode* node)
{
    return node != nullptr ? node->data : nullptr;
}

// Frees the data, name and node at once. Opens are not counted, so one release ends the block for
// everyone who opened the same name, and their pointers become invalid.
void graphicsNamedSharedMemoryRelease(GraphicsSharedMemoryNode* node)
{
    if (node == nullptr || node->data == nullptr)
        return;
    // Walking the links rather than the nodes lets the head and later entries be removed the same
    // way. The node is unlinked before it is freed because its next pointer is still needed.
    for (GraphicsSharedMemoryNode** link = &g_sharedMemory; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            break;
        }
    }
    graphics_os_free(node->data);
    graphics_os_free(node->name);
    graphics_os_free(node);
}

int32_t graphics_os_trace_begin(uintptr_t)
{
    return 0;
}
int32_t graphics_os_trace_end(uintptr_t)
{
    return 0;
}
int32_t graphics_os_trace_counter(uintptr_t)
{
    return 0;
}
// Enter and leave hand the tag back unchanged and record nothing.
uintptr_t graphics_os_trace_enter(uintptr_t tag)
{
    return tag;
}
uintptr_t graphics_os_trace_leave(uintptr_t tag)
{
    return tag;
}

// Defines a function that logs its own name, taken from the macro argument, and returns the log's
// result. That number says nothing about GL: the value from glCheckFramebufferStatusOES is not a
// framebuffer status.
#define GRAPHICS_OS_UNSUPPORTED(name, ...)                                                                             \
    int name(__VA_ARGS__)                                                                                              \
    {                                                                                                                  \
        return logUnsupported(#name);                                                                                  \
    }

// Arguments are ignored in all of these, so output arrays, such as the one passed to
// glGenFramebuffersOES, are left unwritten.
GRAPHICS_OS_UNSUPPORTED(glBindFramebufferOES, unsigned, unsigned)
GRAPHICS_OS_UNSUPPORTED(glBindRenderbufferOES, unsigned, unsigned)
GRAPHICS_OS_UNSUPPORTED(glBlendEquationOES, unsigned)
GRAPHICS_OS_UNSUPPORTED(glBlendEquationSeparateOES, unsigned, unsigned)
GRAPHICS_OS_UNSUPPORTED(glBlendFuncSeparateOES, unsigned, unsigned, unsigned, unsigned)
GRAPHICS_OS_UNSUPPORTED(glCheckFramebufferStatusOES, unsigned)
GRAPHICS_OS_UNSUPPORTED(glDeleteFramebuffersOES, int, const unsigned*)
GRAPHICS_OS_UNSUPPORTED(glDeleteRenderbuffersOES, int, const unsigned*)
GRAPHICS_OS_UNSUPPORTED(glFramebufferRenderbufferOES, unsigned, unsigned, unsigned, unsigned)
GRAPHICS_OS_UNSUPPORTED(glFramebufferTexture2DOES, unsigned, unsigned, unsigned, unsigned, int)
GRAPHICS_OS_UNSUPPORTED(glGenFramebuffersOES, int, unsigned*)
GRAPHICS_OS_UNSUPPORTED(glGenRenderbuffersOES, int, unsigned*)
GRAPHICS_OS_UNSUPPORTED(glGenerateMipmapOES, unsigned)
GRAPHICS_OS_UNSUPPORTED(glGetFramebufferAttachmentParameterivOES, unsigned, unsigned, unsigned, int*)
GRAPHICS_OS_UNSUPPORTED(glGetRenderbufferParameterivOES, unsigned, unsigned, int*)
GRAPHICS_OS_UNSUPPORTED(glGetTexGenfvOES, unsigned, unsigned, float*)
GRAPHICS_OS_UNSUPPORTED(glGetTexGenivOES, unsigned, unsigned, int*)
GRAPHICS_OS_UNSUPPORTED(glGetTexGenxvOES, unsigned, unsigned, int*)
GRAPHICS_OS_UNSUPPORTED(glIsFramebufferOES, unsigned)
GRAPHICS_OS_UNSUPPORTED(glIsRenderbufferOES, unsigned)
GRAPHICS_OS_UNSUPPORTED(glPointSizePointerOES, unsigned, int, const void*)
GRAPHICS_OS_UNSUPPORTED(glRenderbufferStorageOES, unsigned, unsigned, int, int)
GRAPHICS_OS_UNSUPPORTED(glTexGenfOES, unsigned, unsigned, float)
GRAPHICS_OS_UNSUPPORTED(glTexGenfvOES, unsigned, unsigned, const float*)
GRAPHICS_OS_UNSUPPORTED(glTexGeniOES, unsigned, unsigned, int)
GRAPHICS_OS_UNSUPPORTED(glTexGenivOES, unsigned, unsigned, const int*)
GRAPHICS_OS_UNSUPPORTED(glTexGenxOES, unsigned, unsigned, int)
GRAPHICS_OS_UNSUPPORTED(glTexGenxvOES, unsigned, unsigned, const int*)
GRAPHICS_OS_UNSUPPORTED(MM_Time_GetTime)

int efs_efclose(void*)
{
    // Written out by hand because the caller needs a definite failure value, -1 here and null from
    // efs_efopen, rather than the log's result.
    logUnsupported("efs_efclose");
    return -1;
}

void* efs_efopen(const char*, const char*)
{
    logUnsupported("efs_efopen");
    return nullptr;
}

} // extern "C"

// Exposes the list head so that tests can check the order and the removal of nodes.
GraphicsSharedMemoryNode* graphicsNamedSharedMemoryHeadForTesting()
{
    return g_sharedMemory;
}

void graphicsOsResetForTesting()
{
    graphics_os_syncblock_teardown();
    // Each release unlinks the current head, so the loop ends. It relies on listed nodes having
    // data, since a release with null data returns without unlinking; open links none without it.
    while (g_sharedMemory != nullptr)
        graphicsNamedSharedMemoryRelease(g_sharedMemory);
}
