// Thin wrappers over POSIX threads that turn every failed call into a fatal
// error, so no caller checks a lock result.
//
// Every mutex is recursive: the thread that holds one may lock it again and
// must unlock it as often.
#pragma once

#include "util/Log.h"

#include <cerrno>
#include <pthread.h>

inline void initializeMutex(pthread_mutex_t* mutex)
{
    *mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0) {
        errno = rc;
        KAVRO_FATAL("initializeMutex", "pthread_mutex_init returned an error: %d", rc);
    }
}

inline void lockMutex(pthread_mutex_t* mutex)
{
    int rc = pthread_mutex_lock(mutex);
    if (rc != 0) {
        errno = rc;
        KAVRO_FATAL("lockMutex", "pthread_mutex_lock returned an error: %d", rc);
    }
}

inline void unlockMutex(pthread_mutex_t* mutex)
{
    int rc = pthread_mutex_unlock(mutex);
    if (rc != 0) {
        errno = rc;
        KAVRO_FATAL("unlockMutex", "pthread_mutex_unlock returned an error: %d", rc);
    }
}

inline void destroyMutex(pthread_mutex_t* mutex)
{
    int rc = pthread_mutex_destroy(mutex);
    if (rc != 0) {
        errno = rc;
        KAVRO_FATAL("destroyMutex", "pthread_mutex_destroy returned an error: %d", rc);
    }
}

// Holds a mutex for the lifetime of the object.
class ScopedMutexLock {
public:
    explicit ScopedMutexLock(pthread_mutex_t* mutex) : m_mutex(mutex) { lockMutex(m_mutex); }
    ~ScopedMutexLock() { unlockMutex(m_mutex); }
    ScopedMutexLock(const ScopedMutexLock&) = delete;
    ScopedMutexLock& operator=(const ScopedMutexLock&) = delete;

private:
    pthread_mutex_t* m_mutex;
};

// A monitor: lock the mutex, test the predicate, wait, unlock; signal from
// another thread with the mutex held. Waiters re-test their predicate after
// every wake-up.
class ConditionVariable {
public:
    ConditionVariable();
    ~ConditionVariable();
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    pthread_mutex_t* mutex() { return &m_mutex; }
    // Caller holds the mutex; it is released while blocked and held again on return.
    void wait();
    // Wakes one waiter.
    void signal();

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
};

void rememberMainThread();
pthread_t getMainThread();
bool isMainThread();
