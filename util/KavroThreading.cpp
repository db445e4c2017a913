/*
 * Implements the condition variable and keeps the identity of the main thread. The pthread calls
 * return their error code instead of setting errno, so it is copied there before the fatal error
 * is raised.
 */
#include "util/KavroThreading.h"

namespace {
pthread_t g_mainThread;
}

ConditionVariable::ConditionVariable()
{
    initializeMutex(&m_mutex);
    m_condition = PTHREAD_COND_INITIALIZER;
    int rc = pthread_cond_init(&m_condition, nullptr);
    if (rc != 0) {
        errno = rc;
        KAVRO_FATAL("ConditionVariable", "pthread_cond_init returned an error: %d", rc);
    }
}

ConditionVariable::~ConditionVariable()
{
    int rc = pthread_cond_destroy(&m_condition);
    if (rc != 0) {
        errno = rc;
        KAVRO_FATAL("~ConditionVariable", "pthread_cond_destroy returned an error: %d", rc);
    }
    destroyMutex(&m_mutex);
}

void ConditionVariable::wait()
{
    // The wait gives up only one level of the recursive mutex. The caller must hold it exactly
    // once, or the signalling thread can never lock it.
    int rc = pthread_cond_wait(&m_condition, &m_mutex);
    if (rc != 0) {
        errno = rc;
        KAVRO_FATAL("wait", "pthread_cond_wait returned an error: %d", rc);
    }
}

void ConditionVariable::signal()
{
    int rc = pthread_cond_signal(&m_condition);
    if (rc != 0) {
        errno = rc;
        KAVRO_FATAL("signal", "pthread_cond_signal returned an error: %d", rc);
    }
}

void rememberMainThread()
{
    // Must run on the main thread before isMainThread or getMainThread is relied on; the variable
    // has no lock.
    g_mainThread = pthread_self();
}

pthread_t getMainThread()
{
    return g_mainThread;
}

bool isMainThread()
{
    return pthread_equal(g_mainThread, pthread_self()) != 0;
}
