/*
 * One recursive mutex for the whole process: a thread may nest the calls but must unlock as often
 * as it locks.
 */
#include "utilities/CriticalLock.h"

#include "utilities/NfcLog.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

pthread_mutex_t g_criticalMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

[[noreturn]] void lockFailed(int status)
{
    // The pthread calls return their error instead of setting errno, so the status is passed on.
    log_printf(kNfcLogError, "Mutex lock failed: %s", std::strerror(status));
    std::abort();
}

} // namespace

void criticalLock()
{
    int status = pthread_mutex_lock(&g_criticalMutex);
    if (status != 0)
        lockFailed(status);
}

void criticalUnlock()
{
    int status = pthread_mutex_unlock(&g_criticalMutex);
    if (status != 0)
        lockFailed(status);
}
