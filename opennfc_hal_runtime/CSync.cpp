/*
 * Maps the stack's critical sections and semaphores onto pthread mutexes and POSIX semaphores. A
 * section or semaphore must be created before use and destroyed only when no thread holds it or
 * waits on it. Failures are logged, and only semaphore creation also reports them to the caller.
 */
#include "opennfc_hal_runtime/Porting.h"

#include "utilities/NfcLog.h"

#include <cerrno>
#include <cstring>

// Each section uses attributes of its own: a shared attribute object would
// be destroyed by one section's destruction while another is being created.
void CSyncCreateCriticalSection(CSyncCriticalSection* section)
{
    pthread_mutexattr_t attributes;
    int status = pthread_mutexattr_init(&attributes);
    if (status != 0) {
        log_printf(kNfcLogError, "Could not init mutex attributes: %u", static_cast<unsigned>(status));
        return;
    }
    // Recursive, so a thread that already holds the section can enter it again without deadlock.
    // It must then leave as many times as it entered.
    status = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (status != 0)
        log_printf(kNfcLogError, "Could not set mutex attributes: %u", static_cast<unsigned>(status));
    else
        pthread_mutex_init(&section->mutex, &attributes);
    // An initialised mutex no longer depends on the attributes, so they can go at once.
    status = pthread_mutexattr_destroy(&attributes);
    if (status != 0)
        log_printf(kNfcLogError, "Mutex attr could not be destroyed: %u", static_cast<unsigned>(status));
}

void CSyncEnterCriticalSection(CSyncCriticalSection* section)
{
    int status = pthread_mutex_lock(&section->mutex);
    if (status != 0)
        log_printf(kNfcLogError, "Mutex lock failed: %u", static_cast<unsigned>(status));
}

void CSyncLeaveCriticalSection(CSyncCriticalSection* section)
{
    int status = pthread_mutex_unlock(&section->mutex);
    if (status != 0)
        log_printf(kNfcLogError, "Mutex unlock failed: %u", static_cast<unsigned>(status));
}

void CSyncDestroyCriticalSection(CSyncCriticalSection* section)
{
    int status = pthread_mutex_destroy(&section->mutex);
    if (status != 0)
        log_printf(kNfcLogError, "Mutex could not be destroyed: %u", static_cast<unsigned>(status));
}

bool CSyncCreateSemaphore(CSyncSemaphore* semaphore)
{
    // Shared between the threads of this process only, and starting at zero, so the first wait
    // blocks until someone increments.
    if (sem_init(&semaphore->semaphore, 0, 0) != 0) {
        // Saved at once, because the logging call may change errno.
        int error = errno;
        log_printf(kNfcLogError, "sem_init() FAILed: %u <%s>", static_cast<unsigned>(error), std::strerror(error));
        return false;
    }
    return true;
}

void CSyncWaitSemaphore(CSyncSemaphore* semaphore)
{
    int result;
    do {
        // A signal can interrupt the wait. Without the retry, the caller would go on as if the
        // semaphore had been incremented.
        result = sem_wait(&semaphore->semaphore);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        int error = errno;
        log_printf(kNfcLogError, "sem_wait() FAILed: %u <%s>", static_cast<unsigned>(error), std::strerror(error));
    }
}

void CSyncIncrementSemaphore(CSyncSemaphore* semaphore)
{
    if (sem_post(&semaphore->semaphore) != 0) {
        int error = errno;
        log_printf(kNfcLogError, "sem_post() FAILed: %u <%s>", static_cast<unsigned>(error), std::strerror(error));
    }
}

void CSyncDestroySemaphore(CSyncSemaphore* semaphore)
{
    if (sem_destroy(&semaphore->semaphore) != 0) {
        int error = errno;
        log_printf(kNfcLogError, "sem_destroy() FAILed: %u <%s>", static_cast<unsigned>(error), std::strerror(error));
    }
}
