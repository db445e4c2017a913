/*
 * Maintains singly linked lists threaded through the elements themselves, each guarded by its
 * head's recursive mutex. Adding, removing and searching take that mutex on their own, so a caller
 * may also hold it around several of these calls. A head must be initialised before it is first
 * locked, and a failing lock or unlock ends the process.
 */
#include "P2PLists.h"

#include "utilities/Fatal.h"
#include "utilities/NfcLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void mutexFailed(const char* call, const char* name, int status)
{
    NFC_LOG(kNfcLogError, "%s( &%s.mutex ) FAILed: <%s>", call, name, std::strerror(status));
    std::abort();
}

void requireInit(const P2PListHead* head)
{
    NFC_ASSERT(head->init);
}

} // namespace

void P2PListHeadInit(P2PListHead* head, const char* name)
{
    pthread_mutexattr_t mutex_attr;
    int status = pthread_mutexattr_init(&mutex_attr);
    if (status == 0)
        status = pthread_mutexattr_settype(&mutex_attr, PTHREAD_MUTEX_RECURSIVE);
    if (status != 0) {
        NFC_LOG(kNfcLogError, "pthread_mutexattr_init( &mutex_attr ) FAILed: <%s>", std::strerror(status));
        std::abort();
    }
    status = pthread_mutex_init(&head->mutex, &mutex_attr);
    pthread_mutexattr_destroy(&mutex_attr);
    if (status != 0) {
        NFC_LOG(kNfcLogError, "pthread_mutex_init( &head->mutex, &mutex_attr ) FAILed: <%s>", std::strerror(status));
        std::abort();
    }
    head->first = nullptr;
    head->name = name;
    // Set last: locking refuses a head without it, so the mutex, first and name must be ready by
    // then.
    head->init.store(1);
}

void P2PListHeadDeinit(P2PListHead* head)
{
    head->init.store(0);
    int status = pthread_mutex_destroy(&head->mutex);
    if (status != 0)
        NFC_LOG(kNfcLogError, "pthread_mutex_destroy FAILed: <%s>", std::strerror(status));
    head->first = nullptr;
}

void P2PListLock(P2PListHead* head)
{
    requireInit(head);
    // A thread that already holds the mutex gets it again here, so only another thread's hold
    // leads to the logged wait. Each lock needs its own unlock.
    int status = pthread_mutex_trylock(&head->mutex);
    if (status == EBUSY) {
        NFC_LOG(kNfcLogInfo, "Wait for %s.mutex", head->name);
        status = pthread_mutex_lock(&head->mutex);
        if (status == 0)
            NFC_LOG(kNfcLogInfo, "Locked after Wait %s.mutex", head->name);
    }
    if (status != 0)
        mutexFailed("pthread_mutex_lock", head->name, status);
}

void P2PListUnlock(P2PListHead* head)
{
    int status = pthread_mutex_unlock(&head->mutex);
    if (status != 0)
        mutexFailed("pthread_mutex_unlock", head->name, status);
}

void P2PListAdd(P2PListHead* head, P2PListElement* element)
{
    P2PListLock(head);
    // Walks the links rather than the elements: with A and B listed, it ends on B's next, which
    // receives the new element; on an empty list it stays on head->first.
    P2PListElement** at = &head->first;
    for (; *at != nullptr; at = &(*at)->next)
        if (*at == element)
            NFC_UNEXPECTED_FAILURE("P2PListAdd: list == elem");
    element->next = nullptr;
    *at = element;
    P2PListUnlock(head);
}

int P2PListRemove(P2PListHead* head, P2PListElement* element)
{
    P2PListLock(head);
    for (P2PListElement** at = &head->first; *at != nullptr; at = &(*at)->next) {
        // To remove B from A, B, C, at is A's next, which then takes C. The first element needs no
        // special case, and the element is not freed.
        if (*at != element)
            continue;
        *at = element->next;
        element->next = nullptr;
        P2PListUnlock(head);
        return 1;
    }
    P2PListUnlock(head);
    NFC_LOG(kNfcLogError, "P2PListRemove: %p not found", static_cast<void*>(element));
    return 0;
}

int P2PListContains(P2PListHead* head, const P2PListElement* element)
{
    P2PListLock(head);
    int found = 0;
    for (P2PListElement* at = head->first; at != nullptr && found == 0; at = at->next)
        found = at == element ? 1 : 0;
    P2PListUnlock(head);
    return found;
}
