// The LLCP sockets: opened for a service, kept open while free so that a
// later service of the same type, SAP and URI reuses them, and closed only
// while no LLCP link exists.
#include "P2PLinks.h"

#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <cstdlib>
#include <cstring>

namespace {

// Marks a record that was fully set up: it is written just before the record enters the list,
// P2PSocketClose refuses a record without it, and freeSocket clears it.
constexpr uint32_t kSocketMagic = 0x51434B54;
constexpr uint32_t kLocalMiu = 256;
constexpr uint32_t kLocalRw = 2;
// Server sockets on these SAPs are well known: the peer learns of them at
// link establishment.
constexpr uint8_t kFirstWellKnownSap = 1;
constexpr uint8_t kLastWellKnownSap = 15;

// The mutex is recursive, so a thread that already holds the list may lock it again without
// blocking itself.
P2PListHead p2pSockets = {nullptr, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, 0, "p2pSockets.list"};

struct SocketsLock {
    SocketsLock() { P2PListLock(&p2pSockets); }
    ~SocketsLock() { P2PListUnlock(&p2pSockets); }
    SocketsLock(const SocketsLock&) = delete;
    SocketsLock& operator=(const SocketsLock&) = delete;
};

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// The cast relies on the list element being at the very start of P2PSocket. Moving the member
// `next` away from the front would break each walk over the list.
P2PSocket* socketOf(P2PListElement* element)
{
    return reinterpret_cast<P2PSocket*>(element);
}

size_t uriUnits(const uint16_t* uri)
{
    size_t length = 0;
    while (uri != nullptr && uri[length] != 0)
        ++length;
    return length;
}

// Two null URIs match, but null and an empty string do not: with a null and b pointing at a zero
// unit the result is a == b, which is false. Otherwise the lengths are compared first, so memcmp
// stays inside both strings.
bool sameUri(const uint16_t* a, const uint16_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    size_t length = uriUnits(a);
    return length == uriUnits(b) && std::memcmp(a, b, length * sizeof(uint16_t)) == 0;
}

bool wellKnownServer(const P2PSocket* socket)
{
    return socket->type == W_P2P_TYPE_SERVER && socket->sap >= kFirstWellKnownSap && socket->sap <= kLastWellKnownSap;
}

// Releases memory only. The caller must already have taken the record out of the list and closed
// its stack handle, or be dropping a record whose creation failed before it had either.
void freeSocket(P2PSocket* socket)
{
    socket->magic = 0;
    std::free(socket->uri);
    std::free(socket);
}

// Reads a parameter for the log alone; a failure is logged and does not stop the opening of the
// socket.
void logParameter(WHandle hSocket, uint32_t parameter, const char* name)
{
    uint32_t value = 0;
    W_ERROR error = WP2PGetSocketParameter(hSocket, parameter, &value);
    if (error == W_SUCCESS)
        NFC_LOG(kNfcLogInfo, "<< WP2PGetSocketParameter( %s ):%u", name, value);
    else
        NFC_LOG(kNfcLogError, "WP2PGetSocketParameter( %s ) FAILed: %s", name, errorName(error));
}

} // namespace

void P2PSocketsInit()
{
    // The condition is logged as written: its spacing is part of the text.
    // clang-format off
    NFC_ASSERT(! p2pSockets.init);
    // clang-format on
    P2PListHeadInit(&p2pSockets, "p2pSockets.list");
}

// Works in three steps: every socket is marked free, P2PSocketsClean closes and restarts as usual,
// and the last loop takes what is left. Something is left when a link still exists, because
// P2PSocketsClean then returns without touching the list.
void P2PSocketsDeinit()
{
    {
        SocketsLock lock;
        for (P2PListElement* element = p2pSockets.first; element != nullptr; element = element->next)
            socketOf(element)->serviceIndex = 0;
    }
    P2PSocketsClean();
    {
        // What a link still holds goes with the list.
        SocketsLock lock;
        while (P2PListElement* element = p2pSockets.first) {
            p2pSockets.first = element->next;
            if (socketOf(element)->hSocket != W_NULL_HANDLE)
                WBasicCloseHandle(socketOf(element)->hSocket);
            freeSocket(socketOf(element));
        }
    }
    P2PListHeadDeinit(&p2pSockets);
}

// Looks for a reusable socket first and creates one only when none fits. A null result with *error
// still W_SUCCESS means that serviceIndex was 0; the other failures set *error.
P2PSocket* P2PSocketOpen(int32_t serviceIndex, uint8_t type, const uint16_t* uri, uint8_t sap, W_ERROR* error)
{
    *error = W_SUCCESS;
    if (serviceIndex == 0) {
        NFC_ERROR("serviceIndex is NULL");
        return nullptr;
    }
    {
        SocketsLock lock;
        for (P2PListElement* element = p2pSockets.first; element != nullptr; element = element->next) {
            P2PSocket* socket = socketOf(element);
            // A socket fits when it is free (serviceIndex 0) or already belongs to this service,
            // and type, SAP and URI are all equal. A second open by the same service therefore
            // gets the same socket back.
            if ((socket->serviceIndex != 0 && socket->serviceIndex != serviceIndex) || socket->type != type ||
                socket->sap != sap || !sameUri(socket->uri, uri))
                continue;
            NFC_LOG(kNfcLogInfo, "P2PSocketOpen: matching socket %p", static_cast<void*>(socket));
            // Claimed while the list is still locked, so another thread searching for the same
            // socket sees it as taken.
            socket->serviceIndex = serviceIndex;
            return socket;
        }
    }
    auto* socket = static_cast<P2PSocket*>(std::calloc(1, sizeof(P2PSocket)));
    size_t units = uriUnits(uri);
    // One unit more than the length, for the terminator: a URI of 15 units needs 16 * 2 = 32
    // bytes. A null URI stays null and is not an allocation failure.
    uint16_t* copy = uri != nullptr ? static_cast<uint16_t*>(std::malloc((units + 1) * sizeof(uint16_t))) : nullptr;
    if (socket == nullptr || (uri != nullptr && copy == nullptr)) {
        NFC_ERROR("DriverMalloc FAILed");
        std::free(socket);
        std::free(copy);
        *error = W_ERROR_OUT_OF_RESOURCE;
        return nullptr;
    }
    if (copy != nullptr)
        std::memcpy(copy, uri, (units + 1) * sizeof(uint16_t));
    socket->uri = copy;
    socket->type = type;
    socket->sap = sap;
    NFC_TRACE_CALL("WP2PCreateSocket(%u, %s, %u)", type, uri != nullptr ? wideToAscii(uri) : "-", sap);
    // The record is not in the list yet, so when creation fails it can simply be freed; no other
    // thread has seen it.
    W_ERROR created = WP2PCreateSocket(type, reinterpret_cast<const char16_t*>(uri), sap, &socket->hSocket);
    NFC_TRACE_CALL_RESULT("WP2PCreateSocket", created);
    if (created != W_SUCCESS) {
        *error = created;
        NFC_ERROR("WP2PCreateSocket FAILed: %s", errorName(created));
        freeSocket(socket);
        return nullptr;
    }
    logParameter(socket->hSocket, W_P2P_LOCAL_SAP, "LOCAL_SAP");
    logParameter(socket->hSocket, W_P2P_LOCAL_MIU, "LOCAL_MIU");
    logParameter(socket->hSocket, W_P2P_LOCAL_RW, "LOCAL_RW");
    // A refused parameter is logged and the socket is used all the same, with whatever value the
    // stack has for it.
    W_ERROR set = WP2PSetSocketParameter(socket->hSocket, W_P2P_LOCAL_MIU, kLocalMiu);
    if (set != W_SUCCESS)
        NFC_ERROR("WP2PSetSocketParameter( LOCAL_MIU, 256 ) FAILed: %s", errorName(set));
    set = WP2PSetSocketParameter(socket->hSocket, W_P2P_LOCAL_RW, kLocalRw);
    if (set != W_SUCCESS)
        NFC_ERROR("WP2PSetSocketParameter( LOCAL_RW, 2 ) FAILed: %s", errorName(set));
    socket->magic = kSocketMagic;
    socket->serviceIndex = serviceIndex;
    P2PListAdd(&p2pSockets, &socket->next);
    // The peer learns of a new well-known service only with a new link.
    if (wellKnownServer(socket) && P2PLinksEstablishing())
        P2PLinksRestartEstablishment();
    return socket;
}

// Gives the socket up without closing it: clearing serviceIndex makes it available to
// P2PSocketOpen, and P2PSocketsClean closes it later if nobody has claimed it. Returns false when
// the socket is not this service's.
bool P2PSocketClose(int32_t serviceIndex, P2PSocket* socket)
{
    SocketsLock lock;
    // Membership is tested by address before any field is read. The condition below stops at
    // !listed, so a stale or null pointer is not dereferenced.
    bool listed = socket != nullptr && P2PListContains(&p2pSockets, &socket->next);
    if (!listed || socket->magic != kSocketMagic || socket->serviceIndex != serviceIndex) {
        if (!listed && socket != nullptr) {
            NFC_LOG(kNfcLogError, "P2PSocketClose: socket %p not found", static_cast<void*>(socket));
            return false;
        }
        NFC_LOG(kNfcLogError, "P2PSocketClose: illegal socket %p, serviceIndex %X", static_cast<void*>(socket),
                static_cast<unsigned>(serviceIndex));
        return false;
    }
    NFC_LOG(kNfcLogInfo, "P2PSocketClose: free socket %p", static_cast<void*>(socket));
    socket->serviceIndex = 0;
    return true;
}

void P2PSocketsClean()
{
    if (P2PLinksHaveLink())
        return;
    bool restart = false;
    {
        SocketsLock lock;
        // `at` points to the link that leads to the current socket, be it the list head or a
        // `next` field. Removal overwrites that link with the successor, so the head needs no
        // special case, and `at` moves on only past a socket that is kept.
        for (P2PListElement** at = &p2pSockets.first; *at != nullptr;) {
            P2PSocket* socket = socketOf(*at);
            if (socket->serviceIndex != 0) {
                NFC_LOG(kNfcLogInfo, "P2PSocketsClean: keep socket %p", static_cast<void*>(socket));
                at = &(*at)->next;
                continue;
            }
            NFC_LOG(kNfcLogInfo, "P2PSocketsClean: remove socket %p", static_cast<void*>(socket));
            *at = socket->next.next;
            NFC_ASSERT(socket->hSocket);
            WBasicCloseHandle(socket->hSocket);
            // Must come before freeSocket, since it reads the socket's type and SAP. The restart
            // itself waits until the list is unlocked and is asked for once, however many sockets
            // went.
            restart = restart || wellKnownServer(socket);
            freeSocket(socket);
        }
    }
    if (restart && P2PLinksEstablishing())
        P2PLinksRestartEstablishment();
}

void P2PSocketsDump()
{
    SocketsLock lock;
    NFC_LOG(kNfcLogInfo, "p2pSockets:");
    for (P2PListElement* element = p2pSockets.first; element != nullptr; element = element->next) {
        P2PSocket* socket = socketOf(element);
        NFC_LOG(kNfcLogInfo, "  socket %p: si %X, hSocket %X, type %u, SAP %u, URI %s", static_cast<void*>(socket),
                static_cast<unsigned>(socket->serviceIndex), socket->hSocket, socket->type, socket->sap,
                socket->uri != nullptr ? wideToAscii(socket->uri) : "-");
    }
}

// Counts free sockets kept for reuse as well as those in use.
uint32_t P2PSocketsCount()
{
    SocketsLock lock;
    uint32_t count = 0;
    for (P2PListElement* element = p2pSockets.first; element != nullptr; element = element->next)
        ++count;
    return count;
}
