// The link layer: one link record per service, the LLCP link with the
// peer, and the re-establishment after a loss. See P2PLinks.h for the
// locks.
//
// LLCP link: idle (no hListener, no hLink) -> establishing (hListener,
// wait4CB) -> established (hLink; sockets connect) -> released (wait4CB
// cleared, redTimer armed) -> establishing again after the redTimer while a
// link wants a connection. A failed establishment arms the redTimer too.
//
// Link record: listen and connect are what the service wants; connecting ->
// connected (the JVM is told) -> closing -> shutdown. After a shutdown a
// listening link connects again; a link with neither listen nor connect
// goes.
#include "P2PLinks.h"

#include "utilities/Fatal.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// A broken link state ends the process after the lists are dumped.
#define P2P_ASSERT(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            P2PDump();                                                                                                 \
            nfcAssertionFailure(__FILE__, static_cast<unsigned>(__LINE__), #condition);                                \
        }                                                                                                              \
    } while (0)

namespace {

// P2PLinkOpen stamps this into a new record and removeLink clears it before the free, so
// linkListed and validLink can tell a live record from a dead one.
constexpr uint32_t kLinkMagic = 0x4C494E4B;
constexpr int32_t kLinkTimerExtraMs = 100;

// The state of the one LLCP link and the list of service links. The mutex inside `list` guards
// every other member too.
struct P2PLinksHead {
    P2PListHead list;
    WHandle hListener;
    WHandle hLink;
    uint8_t initiator;
    uint8_t established;
    // Set just before WP2PEstablishLink and kept through the whole life of a link. A failed
    // establishment or P2PLinksReleasedCB clears it, and until then no second establishment can
    // start.
    uint8_t wait4CB;
    // Runs while this side is the initiator of an established link that carries no connection. On
    // expiry P2PLinksCheck closes that link.
    P2PTimer nctTimer;
    // The pause before the next establishment. P2PLinksEstablish does nothing while it runs.
    P2PTimer redTimer;
    // Sockets now connected. P2PLinkConnectedCB raises it; either P2PLinkShutdownCB or
    // P2PLinksRelease lowers it, so one connection must not pass through both decrements.
    int32_t connections;
    // Successful LLCP establishments since P2PLinksInit; reported by the dump and the snapshot,
    // with no effect on the link states.
    uint32_t connects;
    WP2PLinkProperties properties;
    // In milliseconds: the larger of the local and the peer's timeout while a link is up,
    // otherwise the local one. Both timers derive their delay from it when they are armed.
    int32_t linkTimeout;
    P2PLinkStatusListener listener;
};

// The initialisers are positional, so they must follow the member order. The mutex is recursive: a
// thread that holds it may call a function that takes LinksLock again.
P2PLinksHead p2pLinks = {
    {nullptr, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, 0, "p2pLinks.list"}, 0, 0, 0, 0, 0, {}, {}, 0, 0, {}, 0, nullptr};

// Holds the links mutex for a scope. Callbacks into other layers need it dropped earlier, which
// release() does.
struct LinksLock {
    LinksLock() { P2PListLock(&p2pLinks.list); }
    ~LinksLock()
    {
        if (held)
            P2PListUnlock(&p2pLinks.list);
    }
    void release()
    {
        // Tells the destructor that the mutex is already given back. A second release() would
        // unlock once too often.
        held = false;
        P2PListUnlock(&p2pLinks.list);
    }
    LinksLock(const LinksLock&) = delete;
    LinksLock& operator=(const LinksLock&) = delete;
    bool held = true;
};

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

P2PLink* linkOf(P2PListElement* element)
{
    // The cast holds only while `next` is the first member of P2PLink, because the list stores the
    // address of `next`.
    return reinterpret_cast<P2PLink*>(element);
}

void* pointer(P2PLink* link)
{
    return static_cast<void*>(link);
}

// Under the mutex: the link is in the list and carries the magic.
bool linkListed(P2PLink* link)
{
    // The order matters: the list is searched by address first, so the magic of a link that has
    // already been freed is not read.
    return link != nullptr && P2PListContains(&p2pLinks.list, &link->next) && link->magic == kLinkMagic;
}

void P2PLinksEstablish();
void P2PLinksStop();
void P2PLinksCheck(int32_t, int32_t, int32_t, int32_t);
void P2PLinksReestablish(int32_t, int32_t, int32_t, int32_t);

int32_t linkTimerTicks()
{
    return P2PLinkTimerTicks(p2pLinks.linkTimeout);
}

// Under the mutex.
void startRedTimer()
{
    // A running timer keeps its first deadline, so several losses in a row do not push the retry
    // further away.
    if (!p2pLinks.redTimer)
        p2pLinks.redTimer = P2PTimerStart(linkTimerTicks(), P2PLinksReestablish);
}

// Under the mutex.
void startNctTimer()
{
    // Callers need not check anything: the call has no effect unless the last connection is gone
    // on a link this side initiated. The peer's links are left for the peer to end.
    if (p2pLinks.initiator && p2pLinks.established && p2pLinks.connections == 0 && !p2pLinks.nctTimer)
        p2pLinks.nctTimer = P2PTimerStart(linkTimerTicks(), P2PLinksCheck);
}

// Under the mutex.
void killNctTimer()
{
    if (p2pLinks.nctTimer)
        P2PTimerKill(p2pLinks.nctTimer);
    p2pLinks.nctTimer = {};
}

// Under the mutex.
void closeListener()
{
    if (p2pLinks.hListener == W_NULL_HANDLE)
        return;
    // Cancelled while the handle is still open, then closed. wait4CB stays as it is, so closing
    // the listener does not by itself permit a new establishment.
    WBasicCancelOperation(p2pLinks.hListener);
    WBasicCloseHandle(p2pLinks.hListener);
    p2pLinks.hListener = W_NULL_HANDLE;
}

// Under the mutex: unlinks and frees the link, freeing its socket.
void removeLink(P2PLink* link)
{
    // The link is freed here, so callers must not touch it afterwards, and a loop over the list
    // must fetch the next element before the call.
    P2PSocketClose(link->serviceIndex, link->socket);
    P2PListRemove(&p2pLinks.list, &link->next);
    link->magic = 0;
    std::free(link);
}

void P2PLinkShutdownCB(void* parameter, W_ERROR result);
void P2PLinkConnectedCB(void* parameter, W_ERROR result);

// Under the mutex.
void startShutdown(P2PLink* link)
{
    // Callers set `closing` first, since P2PLinkShutdownCB ignores a link without it. The callback
    // gets the raw link pointer and checks it against the list.
    NFC_TRACE_CALL("WP2PShutdown(%X)", link->socket->hSocket);
    WP2PShutdown(link->socket->hSocket, P2PLinkShutdownCB, link);
}

// Under the mutex.
void P2PLinksConnect()
{
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr; element = element->next) {
        P2PLink* link = linkOf(element);
        // A link with `error` set was refused on this LLCP link and is not tried again on it.
        // P2PLinksRelease clears the flag, so the next LLCP link gives it a new chance.
        if (!link->connect || link->connecting || link->connected || link->closing || link->error)
            continue;
        // A mark left by an earlier loss must go, because P2PLinkConnectedCB asserts that a
        // successful connect has no shutdown mark.
        link->shutdown = 0;
        link->connecting = 1;
        NFC_TRACE_CALL("WP2PConnect(%X, %X)", link->socket->hSocket, p2pLinks.hLink);
        WP2PConnect(link->socket->hSocket, p2pLinks.hLink, P2PLinkConnectedCB, link);
    }
}

void P2PLinksEstablishedCB(void*, WHandle hLink, W_ERROR result);
void P2PLinksReleasedCB(void*, W_ERROR result);

// Under the mutex.
void P2PLinksEstablish()
{
    // With a link up there is nothing to establish, so the waiting sockets connect over it at
    // once. This lets callers use one function whether or not a link exists.
    if (p2pLinks.hLink != W_NULL_HANDLE) {
        if (p2pLinks.established)
            P2PLinksConnect();
        return;
    }
    // After this side closes hLink, `established` and wait4CB remain set until P2PLinksReleasedCB.
    // They keep a new establishment from overlapping the old link's end.
    if (p2pLinks.established || p2pLinks.hListener != W_NULL_HANDLE || p2pLinks.wait4CB || p2pLinks.redTimer)
        return;
    P2PLink* first = nullptr;
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr; element = element->next) {
        P2PLink* link = linkOf(element);
        // One link still waiting for a callback from the previous LLCP link holds back all the
        // others. When its connect fails, P2PLinkConnectedCB calls this function again.
        if (link->connecting) {
            NFC_LOG(kNfcLogInfo, "P2PLinksEstablish: connecting link %p -> wait for ConnectedCB", pointer(link));
            return;
        }
        if (link->closing) {
            NFC_LOG(kNfcLogInfo, "P2PLinksEstablish: closing link %p -> wait for ShutdownCB", pointer(link));
            return;
        }
        // One candidate is enough to justify the LLCP link, which then serves every waiting link.
        // A lost connection its service has not closed yet still has `connected` set and does not
        // count.
        if (first == nullptr && link->connect && !link->connected)
            first = link;
    }
    if (first == nullptr)
        return;
    NFC_LOG(kNfcLogInfo, "P2PLinksEstablish: establish for link %p", pointer(first));
    // Set before the call so that it already holds when P2PLinksEstablishedCB asserts it.
    p2pLinks.wait4CB = 1;
    NFC_TRACE_CALL("WP2PEstablishLink()");
    p2pLinks.hListener = WP2PEstablishLink(P2PLinksEstablishedCB, nullptr, P2PLinksReleasedCB, nullptr);
    if (p2pLinks.hListener == W_NULL_HANDLE) {
        // No callback will come: try again after the delay.
        NFC_ERROR("WP2PEstablishLink returns W_NULL_HANDLE");
        p2pLinks.wait4CB = 0;
        startRedTimer();
    }
}

// Under the mutex.
void P2PLinksStop()
{
    // Ends the LLCP link or the pending establishment once nobody uses it. A single link that is
    // connecting, connected or closing keeps everything as it is.
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr; element = element->next) {
        P2PLink* link = linkOf(element);
        if (link->connecting || link->connected || link->closing) {
            NFC_LOG(kNfcLogInfo, "P2PLinksStop: connected link %p", pointer(link));
            return;
        }
    }
    // Closing the handle is the whole step here: `established` and wait4CB are left for
    // P2PLinksReleasedCB to reset.
    if (p2pLinks.hLink != W_NULL_HANDLE) {
        WBasicCloseHandle(p2pLinks.hLink);
        p2pLinks.hLink = W_NULL_HANDLE;
        return;
    }
    if (!p2pLinks.established)
        P2PSocketsClean();
    if (p2pLinks.hListener == W_NULL_HANDLE)
        return;
    // Without a link, the listener stays open as long as some service still waits for a
    // connection.
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr; element = element->next) {
        if (linkOf(element)->connect) {
            NFC_LOG(kNfcLogInfo, "P2PLinksStop: connecting link %p", pointer(linkOf(element)));
            return;
        }
    }
    closeListener();
}

// Under the mutex: every link learns that the LLCP link has gone.
void P2PLinksRelease()
{
    // The first pass marks the links and corrects the count; the second removes those nobody
    // wants. Links with a connect or shutdown outstanding survive both, as their callbacks still
    // have to finish them.
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr; element = element->next) {
        P2PLink* link = linkOf(element);
        if (link->connecting) {
            // The mark tells P2PLinkConnectedCB that the coming failure is due to the lost LLCP
            // link, so it does not set `error` and the service can connect again.
            link->shutdown = 1;
            link->error = 0;
            NFC_LOG(kNfcLogInfo, "P2PLinksRelease: connecting link %p -> wait for ConnectedCB", pointer(link));
        } else if (link->closing) {
            NFC_LOG(kNfcLogInfo, "P2PLinksRelease: closing link %p -> wait for ShutdownCB", pointer(link));
        } else if (!link->connected || link->shutdown) {
            link->error = 0;
            NFC_LOG(kNfcLogInfo, "P2PLinksRelease: inactive link %p", pointer(link));
        } else {
            // `connected` stays set until the service calls P2PLinkClose. That call sees
            // `shutdown` and starts no WP2PShutdown, so the connection is not subtracted a second
            // time.
            link->shutdown = 1;
            --p2pLinks.connections;
            NFC_LOG(kNfcLogInfo, "P2PLinksRelease: connected link %p -> shutdown", pointer(link));
        }
    }
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr;) {
        P2PLink* link = linkOf(element);
        // Taken before removeLink can free the element.
        element = element->next;
        // A connected link whose service has stopped listening still has `connect` set, so it
        // stays until P2PLinkClose.
        if (link->listen || link->connect || link->connecting || link->closing)
            continue;
        NFC_LOG(kNfcLogInfo, "P2PLinksRelease: remove link %p", pointer(link));
        removeLink(link);
    }
}

void notifyStatus(uint32_t state)
{
    // The pointer is copied under the mutex and called after it is dropped. Callers release their
    // own LinksLock first, otherwise the recursive mutex would still be held during the call.
    P2PLinkStatusListener listener;
    {
        LinksLock lock;
        listener = p2pLinks.listener;
    }
    if (listener != nullptr)
        listener(state);
}

void P2PLinksEstablishedCB(void*, WHandle hLink, W_ERROR result)
{
    NFC_LOG(result == W_SUCCESS ? kNfcLogInfo : kNfcLogError, "P2PLinksEstablishedCB: %s", errorName(result));
    LinksLock lock;
    // The listener has served its purpose whatever the result, so it is closed before the two
    // cases part.
    closeListener();
    P2P_ASSERT(p2pLinks.wait4CB);
    uint32_t state;
    if (result != W_SUCCESS) {
        p2pLinks.hLink = W_NULL_HANDLE;
        // No link came up, so there is no release to wait for: wait4CB is cleared here and the
        // redTimer brings the next attempt.
        p2pLinks.initiator = p2pLinks.established = p2pLinks.wait4CB = 0;
        p2pLinks.linkTimeout = P2PLocalLinkTimeout();
        startRedTimer();
        state = kP2PLinkDown;
    } else {
        // The condition is logged as written: its spacing is part of the text.
        // clang-format off
        P2P_ASSERT(! p2pLinks.hLink);
        // clang-format on
        p2pLinks.hLink = hLink;
        WP2PLinkProperties& properties = p2pLinks.properties;
        // Cleared so that a failed read does not leave the former peer's values. The failure is
        // logged and the link is used all the same.
        properties = WP2PLinkProperties{};
        W_ERROR read = WP2PGetLinkProperties(hLink, &properties);
        if (read != W_SUCCESS)
            NFC_LOG(kNfcLogError, "WP2PGetLinkProperties FAILed: %s", errorName(read));
        NFC_LOG(kNfcLogTrace,
                "<< WP2PGetLinkProperties:LLCP v%X [%X]; rWKS %X; rMIU %d; rLTO %d; Baud %d, Initiator %X",
                properties.llcpVersion, properties.agreedVersion, properties.remoteWks, properties.remoteMiu,
                properties.remoteLto, static_cast<int>(properties.baudRate), properties.initiator ? 1u : 0u);
        p2pLinks.initiator = properties.initiator ? 1 : 0;
        p2pLinks.established = 1;
        ++p2pLinks.connects;
        // Must precede startNctTimer, which computes its delay from this. With 1000 ms locally and
        // 1500 ms from the peer the link uses 1500, and the timers wait about 2 * 1500 + 100 =
        // 3100 ms.
        p2pLinks.linkTimeout = std::max<int32_t>(P2PLocalLinkTimeout(), properties.remoteLto);
        P2PLinksConnect();
        // The connects just started are not counted yet, so an initiator's timer starts even now.
        // The first successful connect kills it; if none succeeds, the idle link is closed.
        startNctTimer();
        state = kP2PLinkUp;
    }
    lock.release();
    notifyStatus(state);
}

void P2PLinksReleasedCB(void*, W_ERROR result)
{
    NFC_LOG(result == W_ERROR_TIMEOUT ? kNfcLogInfo : kNfcLogError, "P2PLinksReleasedCB: %s", errorName(result));
    LinksLock lock;
    // The release may arrive while the listener is still open, so both handles are checked and
    // closed independently.
    if (p2pLinks.hListener != W_NULL_HANDLE) {
        NFC_LOG(kNfcLogInfo, "P2PLinksReleasedCB: hListener");
        closeListener();
    }
    if (p2pLinks.hLink != W_NULL_HANDLE) {
        WBasicCloseHandle(p2pLinks.hLink);
        p2pLinks.hLink = W_NULL_HANDLE;
    }
    p2pLinks.initiator = p2pLinks.established = 0;
    P2P_ASSERT(p2pLinks.wait4CB);
    p2pLinks.wait4CB = 0;
    p2pLinks.linkTimeout = P2PLocalLinkTimeout();
    // Takes lost connections off the count before the test below. Links that are still closing
    // remain counted until P2PLinkShutdownCB.
    P2PLinksRelease();
    if (p2pLinks.connections == 0)
        killNctTimer();
    P2PSocketsClean();
    // Armed even if no service waits; P2PLinksReestablish then finds no candidate and starts
    // nothing.
    startRedTimer();
    lock.release();
    notifyStatus(kP2PLinkDown);
    P2PListsDump();
}

void P2PLinkConnectedCB(void* parameter, W_ERROR result)
{
    // Success, a cancel and a refusal by the peer are ordinary outcomes and affect the log level
    // alone. The last two still take the failure path below.
    bool quiet = result == W_SUCCESS || result == W_ERROR_CANCEL || result == W_ERROR_P2P_CLIENT_REJECTED;
    NFC_LOG(quiet ? kNfcLogInfo : kNfcLogError, "P2PLinkConnectedCB: %s", errorName(result));
    auto* link = static_cast<P2PLink*>(parameter);
    LinksLock lock;
    // The link may have been removed while the connect was outstanding, so the pointer is checked
    // before anything is read through it.
    if (!linkListed(link)) {
        NFC_LOG(kNfcLogError, "P2PLinkConnectedCB: old/invalid link %p", pointer(link));
        return;
    }
    P2P_ASSERT(link->connecting);
    link->connecting = 0;
    if (result != W_SUCCESS) {
        // Without the mark the LLCP link is still there and this service itself failed, so `error`
        // stops further attempts on the same link.
        if (!link->shutdown) {
            link->shutdown = 1;
            link->error = 1;
        }
        // P2PLinkStop had started a shutdown during the connect. Clearing `closing` makes a later
        // P2PLinkShutdownCB return before it lowers `connections`, which this link never raised.
        if (link->closing) {
            link->closing = 0;
            NFC_LOG(kNfcLogInfo, "P2PLinkConnectedCB: no more wait for ShutdownCB()");
        }
        // A link its service no longer wants has nothing left to wait for.
        if (!link->listen && !link->connect) {
            NFC_LOG(kNfcLogInfo, "P2PLinkConnectedCB: remove link %p", pointer(link));
            removeLink(link);
        }
        // If no other link is busy, P2PLinksStop closes hLink. P2PLinksEstablish then returns
        // because `established` is still set, and the retry comes through P2PLinksReleasedCB and
        // the redTimer. If others are busy, the link stays and waiting sockets connect over it.
        P2PLinksStop();
        P2PLinksEstablish();
        return;
    }
    // The condition is logged as written: its spacing is part of the text.
    // clang-format off
    P2P_ASSERT(! link->shutdown);
    // clang-format on
    ++p2pLinks.connections;
    NFC_LOG(kNfcLogInfo, "%s:Connections++ %d", __func__, p2pLinks.connections);
    // The link now carries a connection, so the idle timer must not close it.
    killNctTimer();
    uint32_t isServer = 0;
    W_ERROR read = WP2PGetSocketParameter(link->socket->hSocket, W_P2P_IS_SERVER, &isServer);
    if (read != W_SUCCESS)
        NFC_LOG(kNfcLogError, "WP2PGetSocketParameter( W_P2P_IS_SERVER ): %s", errorName(read));
    if (!link->connect)
        NFC_LOG(kNfcLogInfo, "P2PLinkConnectedCB: connect already stopped");
    // The service stopped meanwhile, or its role cannot be read. The connection is already
    // counted, so it is undone by a shutdown, whose callback lowers the count, and P2PConnected is
    // not called.
    if (!link->connect || read != W_SUCCESS) {
        link->closing = 1;
        startShutdown(link);
        return;
    }
    link->connected = 1;
    // Copied under the mutex, because the link may be removed as soon as the lock is released.
    int32_t serviceIndex = link->serviceIndex;
    WHandle hSocket = link->socket->hSocket;
    lock.release();
    P2PConnected(serviceIndex, link, hSocket, isServer != 0 ? 1 : 0);
}

void P2PLinkShutdownCB(void* parameter, W_ERROR result)
{
    NFC_LOG(result == W_SUCCESS || result == W_ERROR_BAD_STATE ? kNfcLogInfo : kNfcLogError, "P2PLinkShutdownCB: %s",
            errorName(result));
    auto* link = static_cast<P2PLink*>(parameter);
    sem_t* semWait = nullptr;
    {
        LinksLock lock;
        if (!linkListed(link)) {
            NFC_LOG(kNfcLogError, "P2PLinkShutdownCB: old/invalid link %p", pointer(link));
            return;
        }
        // A shutdown whose connect failed first ends here, as P2PLinkConnectedCB has already
        // cleared `closing`. Neither the count nor the link may change again.
        if (!link->closing) {
            NFC_LOG(kNfcLogInfo, "P2PLinkShutdownCB: ! closing");
            P2P_ASSERT(result != W_SUCCESS);
            return;
        }
        link->closing = 0;
        link->shutdown = 1;
        // Taken out of the link before removeLink can free it; the semaphore itself belongs to the
        // thread waiting in P2PLinkClose.
        semWait = link->semWait;
        link->semWait = nullptr;
        P2P_ASSERT(p2pLinks.connections);
        --p2pLinks.connections;
        NFC_LOG(kNfcLogInfo, "%s:Connections-- %d", __func__, p2pLinks.connections);
        // Has an effect only if this was the last connection; it then gives the services one timer
        // period to connect before the idle link is closed.
        startNctTimer();
        if (link->connect) {
            NFC_LOG(kNfcLogInfo, "P2PLinkShutdownCB: connect");
            P2P_ASSERT(result != W_SUCCESS);
        }
        // No service listens on this link any more, so it goes, and the LLCP link with it if it
        // was the last user.
        if (!link->listen) {
            NFC_LOG(kNfcLogInfo, "P2PLinkShutdownCB: remove link %p", pointer(link));
            removeLink(link);
            P2PLinksStop();
        } else {
            NFC_LOG(kNfcLogInfo, "P2PLinkShutdownCB: dis-connect & re-connect");
            // P2PLinkClose cleared `connect`; a listening service wants the next connection, so it
            // is set again. With the LLCP link still up the socket connects at once.
            link->connect = 1;
            link->shutdown = 0;
            // clang-format off
            P2P_ASSERT(!link->connecting);
            // clang-format on
            P2PLinksEstablish();
        }
    }
    // Posted after the mutex is dropped. Once woken, the waiter destroys and frees the semaphore,
    // so it must not be used after a successful post.
    if (semWait != nullptr && sem_post(semWait) != 0)
        NFC_LOG(kNfcLogError, "sem_post( semWait ) FAILed: <%s>", std::strerror(errno));
}

void P2PLinksCheck(int32_t, int32_t, int32_t, int32_t)
{
    LinksLock lock;
    // The timer has expired, so its handle is forgotten first; otherwise startNctTimer would take
    // it for a running one.
    p2pLinks.nctTimer = {};
    // Checked again, since a connect or a release may have got the mutex before this callback did.
    if (p2pLinks.connections == 0 && p2pLinks.hLink != W_NULL_HANDLE && p2pLinks.initiator && p2pLinks.established) {
        // Armed before the close so that the pause is already in force. If it expires before
        // P2PLinksReleasedCB, P2PLinksEstablish returns on `established`, and the release arms the
        // timer anew.
        startRedTimer();
        WBasicCloseHandle(p2pLinks.hLink);
        p2pLinks.hLink = W_NULL_HANDLE;
        return;
    }
    NFC_LOG(kNfcLogInfo, "P2PLinksCheck: hLink %X, Initiator %X, Established %d, Connections %d", p2pLinks.hLink,
            p2pLinks.initiator, p2pLinks.established, p2pLinks.connections);
}

void P2PLinksReestablish(int32_t, int32_t, int32_t, int32_t)
{
    LinksLock lock;
    // Must come before P2PLinksEstablish, which refuses to start while redTimer is set.
    p2pLinks.redTimer = {};
    P2PLinksEstablish();
}

[[noreturn]] void semFailed(const char* text)
{
    NFC_LOG(kNfcLogError, "%s FAILed: <%s>", text, std::strerror(errno));
    std::abort();
}

// Under the mutex: the link is this service's and listed; logs with `who`.
bool validLink(const char* who, int32_t serviceIndex, P2PLink* link)
{
    // Membership is tested by address before the fields are read, so a stale pointer from a
    // service is rejected without being followed.
    if (link == nullptr || !P2PListContains(&p2pLinks.list, &link->next)) {
        NFC_LOG(kNfcLogError, "%s: link %p not in list", who, pointer(link));
        return false;
    }
    // A listed link is still refused if it belongs to another service.
    if (link->magic != kLinkMagic || link->serviceIndex != serviceIndex) {
        NFC_LOG(kNfcLogError, "%s: illegal link %p, link->si %X, si %X", who, pointer(link),
                static_cast<unsigned>(link->serviceIndex), static_cast<unsigned>(serviceIndex));
        return false;
    }
    return true;
}

} // namespace

// Twice the link timeout plus the extra, in whole ticks; the division drops the remainder. A
// timeout of 1000 ms gives 2100 / kP2PTickMs.
int32_t P2PLinkTimerTicks(int32_t linkTimeoutMs)
{
    return (2 * linkTimeoutMs + kLinkTimerExtraMs) / kP2PTickMs;
}

// Must run before any function that takes LinksLock. It starts from an idle state, except that a
// status listener already registered is kept.
void P2PLinksInit()
{
    // The condition is logged as written: its spacing is part of the text.
    // clang-format off
    NFC_ASSERT(! p2pLinks.list.init);
    // clang-format on
    P2PListHeadInit(&p2pLinks.list, "p2pLinks.list");
    LinksLock lock;
    P2PLinkStatusListener listener = p2pLinks.listener;
    p2pLinks.hListener = p2pLinks.hLink = W_NULL_HANDLE;
    p2pLinks.initiator = p2pLinks.established = p2pLinks.wait4CB = 0;
    p2pLinks.nctTimer = p2pLinks.redTimer = {};
    p2pLinks.connections = 0;
    p2pLinks.connects = 0;
    p2pLinks.properties = {};
    p2pLinks.linkTimeout = P2PLocalLinkTimeout();
    p2pLinks.listener = listener;
}

void P2PLinksDeinit()
{
    P2PLinksDump();
    {
        LinksLock lock;
        closeListener();
        // Takes the head each time, because removeLink frees the element and a stored next pointer
        // is not needed.
        while (P2PListElement* element = p2pLinks.list.first) {
            P2PLink* link = linkOf(element);
            NFC_LOG(kNfcLogInfo, "P2PLinksDeinit: remove link %p", pointer(link));
            removeLink(link);
        }
        if (p2pLinks.hLink != W_NULL_HANDLE)
            WBasicCloseHandle(p2pLinks.hLink);
        p2pLinks.hLink = W_NULL_HANDLE;
        p2pLinks.established = 0;
        killNctTimer();
        if (p2pLinks.redTimer)
            P2PTimerKill(p2pLinks.redTimer);
        p2pLinks.redTimer = {};
    }
    P2PSocketsClean();
    // Last, because LinksLock needs the list's mutex up to this point.
    P2PListHeadDeinit(&p2pLinks.list);
}

P2PLink* P2PLinkOpen(int32_t serviceIndex, P2PSocket* socket)
{
    // The socket must belong to the same service, since the link will connect, shut down and close
    // it on that service's behalf.
    if (socket == nullptr || socket->serviceIndex != serviceIndex) {
        NFC_ERROR("Bad relation pSocket %p, si %X, socket->si %X", static_cast<void*>(socket),
                  static_cast<unsigned>(serviceIndex),
                  socket != nullptr ? static_cast<unsigned>(socket->serviceIndex) : 0u);
        return nullptr;
    }
    LinksLock lock;
    P2PLink* link = nullptr;
    // A service has one link: opening again finds the existing record and must bring the same
    // socket.
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr; element = element->next) {
        if (linkOf(element)->serviceIndex != serviceIndex)
            continue;
        link = linkOf(element);
        NFC_LOG(kNfcLogInfo, "P2PLinkOpen: serviceIndex %X found in link %p", static_cast<unsigned>(serviceIndex),
                pointer(link));
        P2P_ASSERT(link->socket == socket);
        break;
    }
    if (link == nullptr) {
        // Zeroed memory is the idle state: no flag set and no waiter.
        link = static_cast<P2PLink*>(std::calloc(1, sizeof(P2PLink)));
        if (link == nullptr) {
            NFC_ERROR("DriverMalloc FAILed");
            return nullptr;
        }
        link->magic = kLinkMagic;
        link->serviceIndex = serviceIndex;
        link->socket = socket;
        P2PListAdd(&p2pLinks.list, &link->next);
    }
    // `listen` asks for a new connection after every shutdown, `connect` for one now. Both are set
    // again on a reused link too.
    link->listen = 1;
    link->connect = 1;
    P2PLinksEstablish();
    return link;
}

bool P2PLinkStop(int32_t serviceIndex, P2PLink* link)
{
    LinksLock lock;
    if (!validLink("P2PLinkStop", serviceIndex, link))
        return false;
    if (!link->listen) {
        NFC_LOG(kNfcLogError, "P2PLinkStop: link %p not in LISTEN state", pointer(link));
        return false;
    }
    // From here on the link is not reconnected. A connected link matches none of the branches
    // below and lives on until its service calls P2PLinkClose; in the other states it ends here or
    // in a callback.
    link->listen = 0;
    if (link->connecting && link->shutdown) {
        // The LLCP link went while it connected: the connect fails by
        // itself, and its callback removes the link.
        NFC_LOG(kNfcLogInfo, "P2PLinkStop: connecting on a released link -> wait for ConnectedCB");
        link->connect = 0;
    } else if (link->connecting) {
        NFC_LOG(kNfcLogInfo, "P2PLinkStop: connecting -> shutdown immediately");
        link->connect = 0;
        if (!link->closing) {
            link->closing = 1;
            startShutdown(link);
        }
    } else if (link->closing) {
        // clang-format off
        P2P_ASSERT(! link->shutdown);
        // clang-format on
        link->connect = 0;
        NFC_LOG(kNfcLogInfo, "P2PLinkStop: closing -> wait for ShutdownCB");
    } else if (!link->connected) {
        NFC_LOG(kNfcLogInfo, "P2PLinkStop: remove link %p", pointer(link));
        removeLink(link);
        P2PLinksStop();
    }
    return true;
}

// Ends the current connection, but a listening link lives on and connects again. With `wait`, the
// caller must not hold the links mutex: release() undoes just one level, and the shutdown callback
// could never get in to post.
bool P2PLinkClose(int32_t serviceIndex, P2PLink* link, bool wait)
{
    LinksLock lock;
    if (!validLink("P2PLinkClose", serviceIndex, link))
        return false;
    if (!link->connect) {
        NFC_LOG(kNfcLogError, "P2PLinkClose: link %p not in CONNECT state", pointer(link));
        return false;
    }
    // clang-format off
    P2P_ASSERT(! link->connecting);
    // clang-format on
    link->connect = 0;
    if (link->connected) {
        link->connected = 0;
        // A connection lost with the LLCP link needs no shutdown; it falls through to the
        // reconnect or removal below.
        if (!link->shutdown && !link->closing) {
            link->closing = 1;
            sem_t* semWait = nullptr;
            if (wait) {
                semWait = static_cast<sem_t*>(std::malloc(sizeof(sem_t)));
                if (semWait == nullptr || sem_init(semWait, 0, 0) != 0)
                    semFailed("sem_init( semWait, 0, 0 )");
                // Stored before the shutdown starts, so that the callback finds it. The local copy
                // is used for the wait, because the callback may free the link.
                link->semWait = semWait;
            }
            startShutdown(link);
            if (wait) {
                // The shutdown's callback takes the links mutex and posts.
                lock.release();
                // A signal can interrupt the wait, which then simply resumes; any other error ends
                // the process.
                while (sem_wait(semWait) != 0)
                    if (errno != EINTR)
                        semFailed("sem_wait( semWait )");
                if (sem_destroy(semWait) != 0)
                    semFailed("sem_destroy( semWait )");
                std::free(semWait);
            }
            return true;
        }
    }
    // Nothing is left to shut down, so no callback will continue the work. For a listening link
    // P2PLinksEstablish connects now, or a running redTimer picks it up later.
    if (link->listen) {
        NFC_LOG(kNfcLogInfo, "P2PLinkClose: immediate re-connect link %p", pointer(link));
        link->connect = 1;
        P2PLinksEstablish();
    } else {
        NFC_LOG(kNfcLogInfo, "P2PLinkClose: remove link %p", pointer(link));
        removeLink(link);
        P2PLinksStop();
    }
    return true;
}

// Gives W_NULL_HANDLE for a stale link, another service's link or one without a socket.
WHandle P2PLinkSocket(int32_t serviceIndex, P2PLink* link)
{
    LinksLock lock;
    if (!validLink("P2PLinkSocket", serviceIndex, link) || link->socket == nullptr)
        return W_NULL_HANDLE;
    return link->socket->hSocket;
}

// Starts nothing itself. wait4CB remains set, so P2PLinksEstablish stays blocked until a callback
// clears it; without an open listener the call has no effect.
void P2PLinksRestartEstablishment()
{
    LinksLock lock;
    closeListener();
}

bool P2PLinksEstablishing()
{
    // The sockets outlive the links list at the end.
    if (!p2pLinks.list.init)
        return false;
    LinksLock lock;
    // True from a successful WP2PEstablishLink until the listener is closed, which
    // P2PLinksEstablishedCB does first.
    return p2pLinks.hListener != W_NULL_HANDLE;
}

bool P2PLinksHaveLink()
{
    if (!p2pLinks.list.init)
        return false;
    LinksLock lock;
    // Turns false as soon as this side closes the handle, even though `established` holds until
    // the release callback.
    return p2pLinks.hLink != W_NULL_HANDLE;
}

void P2PLinkStatusListenerAdd(P2PLinkStatusListener listener)
{
    LinksLock lock;
    // There is one slot: a new listener replaces the former one.
    p2pLinks.listener = listener;
}

bool P2PLinkStatusListenerRemove(P2PLinkStatusListener listener)
{
    LinksLock lock;
    // A caller can remove only the listener now registered, so one that was replaced cannot
    // unregister its successor.
    if (listener != p2pLinks.listener) {
        NFC_ERROR("Invalid handle");
        return false;
    }
    p2pLinks.listener = nullptr;
    return true;
}

void P2PLinksDump()
{
    LinksLock lock;
    NFC_LOG(kNfcLogInfo, "p2pLinks: hListener %X, hLink %X, Initiator %u, Established %u, Wait4CB %u, Connections %d",
            p2pLinks.hListener, p2pLinks.hLink, p2pLinks.initiator, p2pLinks.established, p2pLinks.wait4CB,
            p2pLinks.connections);
    NFC_LOG(kNfcLogInfo, "  nctTimer %u, redTimer %u, Connects %u, linkTimeout %d", p2pLinks.nctTimer.id,
            p2pLinks.redTimer.id, p2pLinks.connects, p2pLinks.linkTimeout);
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr; element = element->next) {
        P2PLink* link = linkOf(element);
        // The letters stand for listen, connect, connecting (Cg), connected (Cd), closing (Cl),
        // shutdown and error.
        NFC_LOG(kNfcLogInfo, "  link %p: si %X, socket %p, L%u C%u Cg%u Cd%u Cl%u S%u E%u", pointer(link),
                static_cast<unsigned>(link->serviceIndex), static_cast<void*>(link->socket), link->listen,
                link->connect, link->connecting, link->connected, link->closing, link->shutdown, link->error);
    }
}

P2PLinksState P2PLinksSnapshot()
{
    // One lock spans all the reads, so the flags, counts and timers belong to the same moment.
    LinksLock lock;
    P2PLinksState state;
    state.listener = p2pLinks.hListener != W_NULL_HANDLE;
    state.link = p2pLinks.hLink != W_NULL_HANDLE;
    state.initiator = p2pLinks.initiator != 0;
    state.established = p2pLinks.established != 0;
    state.wait4CB = p2pLinks.wait4CB != 0;
    state.nctTimer = static_cast<bool>(p2pLinks.nctTimer);
    state.redTimer = static_cast<bool>(p2pLinks.redTimer);
    state.connections = p2pLinks.connections;
    state.connects = p2pLinks.connects;
    state.linkTimeout = p2pLinks.linkTimeout;
    for (P2PListElement* element = p2pLinks.list.first; element != nullptr; element = element->next)
        ++state.links;
    state.sockets = P2PSocketsCount();
    return state;
}
