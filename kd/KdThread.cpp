/*
 * Builds the kd threads, recursive mutexes, counting semaphores and thread storage on Linux
 * pthreads and semaphores. Each object is a block from the malloc hook wrapped around the native
 * type, made by its create call and given back by the matching free call. Pthread results are
 * Linux numbers and are translated twice, to a platform number and then to a kd code; semaphore
 * calls go through the kernel call table and leave their error in platformErrno. Callers must
 * judge success by the return value, since some calls store an error code before they start.
 */
#include "kd/Kd.h"

#include "KdInternal.h"

#include "platform/KernelCalls.h"
#include "platform/PlatformErrors.h"
#include "util/Log.h"

#include <cstring>
#include <pthread.h>
#include <semaphore.h>

// The objects are sized for this machine's pthread and semaphore types.
struct KDThreadAttr {
    pthread_attr_t attributes;
};

struct KDThreadMutex {
    pthread_mutex_t mutex;
    // Kept beside the mutex for its whole life; kdThreadMutexFree destroys both.
    pthread_mutexattr_t attributes;
};

struct KDThreadSem {
    sem_t semaphore;
};

static_assert(sizeof(KDThread) >= sizeof(pthread_t), "a kd thread id holds a pthread_t");

namespace {

constexpr int32_t kDetachJoinable = 0;
constexpr int32_t kDetachDetached = 1;

// Maps a Linux result of a pthread call; true when it was a failure.
bool failed(int linuxResult)
{
    // Success leaves the last-error word as it was, so an older code may still be in it.
    if (linuxResult == 0)
        return false;
    kdMapError(platformErrorFromLinux(linuxResult));
    return true;
}

// Logs and stores the code only; the caller picks its own failure answer, -1 for thread attributes
// and 1 for mutexes and semaphores.
void refuseNull(const char* text)
{
    logPrint(0, "%s", text);
    kdSetError(KD_EINVAL);
}

} // namespace

extern "C" KDThreadAttr* kdThreadAttrCreate()
{
    // This code remains in the last-error word when the call succeeds; only a null result signals
    // failure.
    kdSetError(KD_EACCES);
    logPrint(3, "kdThreadAttrCreate");
    auto* attr = static_cast<KDThreadAttr*>(kdHookMalloc(sizeof(KDThreadAttr)));
    if (attr == nullptr) {
        logPrint(0, "kdThreadAttrCreate out of memory!");
        kdSetError(KD_ENOMEM);
        return nullptr;
    }
    int rc = pthread_attr_init(&attr->attributes);
    if (rc != 0) {
        int error = platformErrorFromLinux(rc);
        logPrint(0, "kdThreadAttrCreate attr failed: %u", static_cast<unsigned>(error));
        kdMapError(error);
        // The attributes were never initialised, so only the block is released, without
        // pthread_attr_destroy.
        kdFree(attr);
        return nullptr;
    }
    return attr;
}

// Null is accepted and the answer is 0 in every case, so cleanup code needs no check of its own.
extern "C" int32_t kdThreadAttrFree(KDThreadAttr* attr)
{
    if (attr != nullptr) {
        pthread_attr_destroy(&attr->attributes);
        kdFree(attr);
    }
    return 0;
}

extern "C" int32_t kdThreadAttrSetDetachState(KDThreadAttr* attr, int32_t state)
{
    if (attr == nullptr) {
        refuseNull("kdThreadAttrSetDetachState - NULL attr");
        return -1;
    }
    if (state != kDetachJoinable && state != kDetachDetached) {
        logPrint(0, "kdThreadAttrSetDetachState bad state=%d", state);
        kdSetError(KD_EINVAL);
        return -1;
    }
    // The kd values are translated by name, so they need not equal the pthread constants.
    int detach = state == kDetachDetached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE;
    return failed(pthread_attr_setdetachstate(&attr->attributes, detach)) ? -1 : 0;
}

extern "C" int32_t kdThreadAttrSetStackSize(KDThreadAttr* attr, size_t size)
{
    kdSetError(KD_EACCES);
    if (attr == nullptr) {
        refuseNull("kdThreadAttrSetStackSize - NULL attr");
        return -1;
    }
    // The stack itself stays the system's choice.
    return failed(pthread_attr_setstacksize(&attr->attributes, size)) ? -1 : 0;
}

// Starts a thread and answers its id, or 0 on failure. Without attributes from the caller it makes
// a default set for this one call; the caller's own set is only read and stays the caller's to
// free.
extern "C" KDThread kdThreadCreate(const KDThreadAttr* attr, void* (*startRoutine)(void*), void* argument)
{
    KDThreadAttr* own = nullptr;
    const pthread_attr_t* attributes;
    if (attr == nullptr) {
        own = kdThreadAttrCreate();
        if (own == nullptr) {
            logPrint(0, "kdThreadCreate attr failed: %u", static_cast<unsigned>(kdGetError()));
            return 0;
        }
        attributes = &own->attributes;
    } else {
        size_t stackSize = 0;
        pthread_attr_getstacksize(&attr->attributes, &stackSize);
        logPrint(3, "kdThreadCreate - stack size=%d", static_cast<int>(stackSize));
        attributes = &attr->attributes;
    }
    pthread_t thread;
    int rc = pthread_create(&thread, attributes, startRoutine, argument);
    // Freed before the result is looked at, so both outcomes release it. A started thread no
    // longer depends on the attributes it was created with.
    if (own != nullptr)
        kdThreadAttrFree(own);
    if (rc != 0) {
        int error = platformErrorFromLinux(rc);
        logPrint(0, "kdThreadCreate create failed: %u", static_cast<unsigned>(error));
        kdMapError(error);
        return 0;
    }
    logPrint(3, "thread created id=%lu", static_cast<unsigned long>(thread));
    return static_cast<KDThread>(thread);
}

extern "C" int32_t kdThreadJoin(KDThread thread, void** result)
{
    // 0 is what kdThreadCreate answers on failure, so an unchecked result is caught here instead
    // of reaching pthread_join.
    if (thread == 0) {
        logPrint(0, "bad parameter");
        kdSetError(KD_EINVAL);
        return -1;
    }
    // A thread waiting for itself would never finish; this gives a definite KD_EDEADLK before
    // pthread_join is tried.
    if (pthread_equal(static_cast<pthread_t>(thread), pthread_self())) {
        logPrint(0, "current thread joining self?");
        kdSetError(KD_EDEADLK);
        return -1;
    }
    // The thread must be joinable and not yet joined: pthread leaves joining a detached or already
    // joined thread undefined.
    int rc = pthread_join(static_cast<pthread_t>(thread), result);
    if (rc == 0) {
        logPrint(3, "kdThreadJoin success: %u", 0u);
        return 0;
    }
    int error = platformErrorFromLinux(rc);
    logPrint(0, "kdThreadJoin failed: %u", static_cast<unsigned>(error));
    kdMapError(error);
    return -1;
}

extern "C" KDThread kdThreadSelf()
{
    return static_cast<KDThread>(pthread_self());
}

// The attribute argument is ignored: every kd mutex is recursive, so its holder may lock it again
// and must unlock it as many times.
extern "C" KDThreadMutex* kdThreadMutexCreate(const KDThreadMutexAttr* /*attr*/)
{
    auto* mutex = static_cast<KDThreadMutex*>(kdHookMalloc(sizeof(KDThreadMutex)));
    if (mutex == nullptr) {
        kdSetError(KD_ENOMEM);
        logPrint(0, "kdThreadMutexCreate failed");
        return nullptr;
    }
    std::memset(static_cast<void*>(mutex), 0, sizeof *mutex);
    int rc = pthread_mutexattr_init(&mutex->attributes);
    if (rc != 0) {
        logPrint(0, "kdThreadMutexCreate pthread_mutexattr_init failed");
        failed(rc);
        // Here the attributes failed to initialise, so they are not destroyed; the later failures
        // below must destroy them as well.
        kdFree(mutex);
        return nullptr;
    }
    rc = pthread_mutexattr_settype(&mutex->attributes, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) {
        rc = pthread_mutex_init(&mutex->mutex, &mutex->attributes);
        if (rc != 0)
            logPrint(0, "kdThreadMutexCreate pthread_mutex_init failed");
    } else {
        logPrint(0, "kdThreadMutexCreate pthread_mutexattr_settype failed");
    }
    // Shared exit for a failure of either step above: the error is stored, then the attributes and
    // the block are released.
    if (rc != 0) {
        failed(rc);
        pthread_mutexattr_destroy(&mutex->attributes);
        kdFree(mutex);
        return nullptr;
    }
    return mutex;
}

// A mutex that cannot be destroyed (one still locked) stays allocated: its
// holder still unlocks it.
extern "C" int32_t kdThreadMutexFree(KDThreadMutex* mutex)
{
    if (mutex == nullptr) {
        refuseNull("mutex==NULL");
        return 1;
    }
    // The mutex goes first, because a failure here must leave the attributes and the block intact.
    if (failed(pthread_mutex_destroy(&mutex->mutex)))
        return 1;
    pthread_mutexattr_destroy(&mutex->attributes);
    kdFree(mutex);
    return 0;
}

extern "C" int32_t kdThreadMutexLock(KDThreadMutex* mutex)
{
    if (mutex == nullptr) {
        refuseNull("mutex==NULL");
        return 1;
    }
    return failed(pthread_mutex_lock(&mutex->mutex)) ? 1 : 0;
}

extern "C" int32_t kdThreadMutexUnlock(KDThreadMutex* mutex)
{
    if (mutex == nullptr) {
        refuseNull("mutex==NULL");
        return 1;
    }
    // Unlocking a recursive mutex that the calling thread does not hold is reported by pthread and
    // answered with 1.
    return failed(pthread_mutex_unlock(&mutex->mutex)) ? 1 : 0;
}

extern "C" KDThreadSem* kdThreadSemCreate(uint32_t value)
{
    logPrint(3, "kdThreadSemCreate");
    auto* sem = static_cast<KDThreadSem*>(kdHookMalloc(sizeof(KDThreadSem)));
    if (sem == nullptr) {
        logPrint(0, "kdThreadSemCreate : out of memory (%d bytes)", static_cast<int>(sizeof(KDThreadSem)));
        kdMapError(kPlatformErrorNoMemory);
        return nullptr;
    }
    // The 0 keeps the semaphore private to the threads of this process; value is the number of
    // waits that pass before one blocks.
    if (kernelCalls().semInit(&sem->semaphore, 0, value) != 0) {
        kdMapError(platformErrno());
        kdFree(sem);
        return nullptr;
    }
    // Read for the trace only; other threads cannot know the semaphore yet, so this is still the
    // starting count.
    int current = 0;
    sem_getvalue(&sem->semaphore, &current);
    logPrint(3, "kdThreadSemCreate: sem=%p *sem=%d", static_cast<void*>(sem), current);
    return sem;
}

// A semaphore that cannot be destroyed stays allocated.
extern "C" int32_t kdThreadSemFree(KDThreadSem* sem)
{
    logPrint(3, "kdThreadSemFree: sem=%p", static_cast<void*>(sem));
    if (sem == nullptr) {
        refuseNull("sem==NULL");
        return 1;
    }
    if (kernelCalls().semDestroy(&sem->semaphore) != 0) {
        kdMapError(platformErrno());
        return 1;
    }
    // No thread may still be waiting on or about to use the semaphore, since its memory goes away
    // here.
    kdFree(sem);
    return 0;
}

extern "C" int32_t kdThreadSemWait(KDThreadSem* sem)
{
    if (sem == nullptr) {
        refuseNull("sem==NULL");
        return 1;
    }
    // There is no retry: on 1 the caller has not taken a count and must not go on as if it had.
    if (kernelCalls().semWait(&sem->semaphore) != 0) {
        kdMapError(platformErrno());
        return 1;
    }
    return 0;
}

extern "C" int32_t kdThreadSemPost(KDThreadSem* sem)
{
    if (sem == nullptr) {
        refuseNull("sem==NULL");
        return 1;
    }
    if (kernelCalls().semPost(&sem->semaphore) != 0) {
        kdMapError(platformErrno());
        return 1;
    }
    return 0;
}

// A kd key is the Linux key plus 1: Linux may hand out key 0, and 0 is the
// kd failure answer.
extern "C" KDThreadStorageKeyKHR kdMapThreadStorageKHR(const void* /*id*/)
{
    pthread_key_t linuxKey;
    KDThreadStorageKeyKHR key = 0;
    // Linux key 0 becomes kd key 1, and the other storage calls subtract the 1 again. No
    // destructor is registered, so values a thread leaves behind are not released when it ends.
    // The id is ignored: two calls with the same id give two keys.
    if (!failed(pthread_key_create(&linuxKey, nullptr)))
        key = static_cast<KDThreadStorageKeyKHR>(linuxKey) + 1;
    logPrint(3, "kdMapThreadStorageKHR key %x", key);
    return key;
}

extern "C" int32_t kdSetThreadStorageKHR(KDThreadStorageKeyKHR key, void* value)
{
    if (key == 0) {
        kdMapError(kPlatformErrorInvalid);
        return 1;
    }
    return failed(pthread_setspecific(static_cast<pthread_key_t>(key - 1), value)) ? 1 : 0;
}

extern "C" void* kdGetThreadStorageKHR(KDThreadStorageKeyKHR key)
{
    if (key == 0)
        return nullptr;
    // Null means key 0 or no value set in this thread, and the last-error word does not tell
    // which.
    return pthread_getspecific(static_cast<pthread_key_t>(key - 1));
}

extern "C" void kdUnmapThreadStorageKHR(KDThreadStorageKeyKHR key)
{
    if (key == 0) {
        kdMapError(kPlatformErrorInvalid);
        return;
    }
    // Deleting the key does not release the values threads stored under it; their owners must do
    // that.
    failed(pthread_key_delete(static_cast<pthread_key_t>(key - 1)));
}
