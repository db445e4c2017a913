// The peer-to-peer peer of the RF world: our side's LLCP configuration,
// sockets, the link establishment and the transfers, and the control side
// that scripts the peer.
#include "nfcdev/NfcDevice.h"

#include "DeviceInternal.h"
#include "opennfc/OpenNfc.h"

#include <algorithm>
#include <chrono>

namespace nfcdev {

namespace {

// Where the search for a free SAP starts for servers and for clients; both searches run up to
// kLastSap.
constexpr uint32_t kFirstServerSap = 16;
constexpr uint32_t kFirstClientSap = 32;
constexpr uint32_t kLastSap = 63;
// Bounds for a socket's own MIU, both included: 128 and 1024 are accepted, 127 and 1025 are not.
constexpr uint32_t kMinMiu = 128;
constexpr uint32_t kMaxMiu = 1024;
constexpr uint32_t kMaxReceiveWindow = 15;
// Upper limit of the version reported as agreed; an older peer pulls it down to its own.
constexpr uint8_t kAgreedLlcpVersion = 0x11;

// Lays out a four-word header and then the payload words. The fourth header word is the payload's
// size in bytes: 4 for the single link word of a successful establishment, 0 for a release.
std::vector<uint8_t> eventRecord(uint32_t kind, uint32_t id, uint32_t code, const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> record;
    putWord(&record, kind);
    putWord(&record, id);
    putWord(&record, code);
    putWord(&record, static_cast<uint32_t>(4 * words.size()));
    for (uint32_t word : words)
        putWord(&record, word);
    return record;
}

// The URI follows three input words, so it starts at byte 12, low byte first; length counts UTF-16
// units, not bytes. A URI of two units fills bytes 12 to 15. The size test cuts the URI short when
// length promises more than the input holds.
std::u16string inputUri(const std::vector<uint8_t>& input, uint32_t length)
{
    std::u16string uri;
    for (uint32_t i = 0; i < length && 12 + 2 * i + 1 < input.size(); ++i)
        uri.push_back(static_cast<char16_t>(input[12 + 2 * i] | input[13 + 2 * i] << 8));
    return uri;
}

} // namespace

// Under m_mutex: the pending establishment gets its link (or its failure).
static void tryEstablish(NfcDevice::P2PWorld& world, const std::function<void(std::vector<uint8_t>)>& send)
{
    // Establishing needs a request, the peer in range and a non-zero config[4], which may come in
    // any order. So each step that supplies one of them calls this function, and it does nothing
    // until the last is there. The established test keeps a live link from being announced twice.
    if (world.establishment == 0 || world.established || !world.inRange || world.config[4] == 0)
        return;
    uint32_t id = world.establishment;
    // A scripted error ends the request: clearing the id lets the stack start another
    // establishment without cancelling first.
    if (world.info.establishError != 0) {
        world.establishment = 0;
        send(eventRecord(kEventP2PLinkEstablished, id, world.info.establishError, {}));
        return;
    }
    // The establishment id is kept while the link is up. It blocks a second request and is the id
    // that the later release event carries.
    world.established = true;
    world.link = world.nextLink++;
    world.state.linked = true;
    ++world.state.linksEstablished;
    send(eventRecord(kEventP2PLinkEstablished, id, W_SUCCESS, {world.link}));
}

// Answers the requests that finish at once; connect, read, write and shutdown go through
// startP2POperation. A true return means the request was a peer-to-peer one, with its outcome in
// result; false leaves it to the caller. The caller must hold m_mutex, since no lock is taken here
// and the helpers rely on it.
bool NfcDevice::answerP2P(const std::shared_ptr<Connection>& connection, int32_t request,
                          const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* result)
{
    P2PWorld& world = *m_p2p;
    // Link events go to the connection that asked for the link, which need not be the one making
    // this request; without an owner the record is dropped.
    auto send = [this](std::vector<uint8_t> record) {
        if (m_p2p->owner != nullptr)
            deliver(m_p2p->owner, std::move(record));
    };
    *result = W_SUCCESS;
    switch (request) {
    case kDriverP2PGetConfiguration:
        for (uint32_t word : world.config)
            putWord(output, word);
        return true;
    case kDriverP2PSetConfiguration:
        // All five words are replaced together. If config[4] was the last condition missing, the
        // waiting establishment completes right here.
        for (size_t i = 0; i < 5; ++i)
            world.config[i] = inputWord(input, i);
        tryEstablish(world, send);
        return true;
    case kDriverP2PCreateSocket: {
        uint8_t type = static_cast<uint8_t>(inputWord(input, 0));
        uint32_t sap = inputWord(input, 1);
        std::u16string uri = inputUri(input, inputWord(input, 2));
        if ((type != W_P2P_TYPE_CLIENT && type != W_P2P_TYPE_SERVER) || sap > kLastSap) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        // Two servers can't share a URI or an explicitly requested SAP, whichever connection owns
        // them. Empty URIs and SAP 0 don't count as equal, so several servers may leave either one
        // open.
        if (type == W_P2P_TYPE_SERVER) {
            for (const auto& entry : world.sockets) {
                const P2PWorld::Socket& other = entry.second;
                if (other.type == W_P2P_TYPE_SERVER &&
                    ((!uri.empty() && other.uri == uri) || (sap != 0 && other.sap == sap))) {
                    *result = W_ERROR_EXCLUSIVE_REJECTED;
                    return true;
                }
            }
        }
        uint8_t targetSap = 0;
        if (type == W_P2P_TYPE_CLIENT) {
            // A client's SAP names the peer's service; its own is dynamic.
            targetSap = static_cast<uint8_t>(sap);
            // Zero sends the client into the automatic choice below, while targetSap keeps the
            // peer's SAP for the connect.
            sap = 0;
        }
        if (sap == 0) {
            // The lowest free SAP of the side's dynamic range.
            sap = type == W_P2P_TYPE_SERVER ? kFirstServerSap : kFirstClientSap;
            // Sockets of both types and of all connections count as taken. With sockets on 16 and
            // 17, the next server gets 18. Clients have 32 to 63, so at most 32 can be open at
            // once.
            while (sap <= kLastSap && std::any_of(world.sockets.begin(), world.sockets.end(),
                                                  [&](const auto& entry) { return entry.second.sap == sap; }))
                ++sap;
            if (sap > kLastSap) {
                *result = W_ERROR_OUT_OF_RESOURCE;
                return true;
            }
        }
        P2PWorld::Socket socket;
        socket.id = world.nextSocket++;
        socket.connection = connection;
        socket.type = type;
        socket.uri = uri;
        socket.sap = static_cast<uint8_t>(sap);
        socket.targetSap = targetSap;
        world.sockets[socket.id] = socket;
        putWord(output, socket.id);
        return true;
    }
    case kDriverP2PCloseSocket: {
        auto found = world.sockets.find(inputWord(input, 0));
        // A socket belongs to the connection that created it; another connection's id is answered
        // like an unknown one.
        if (found == world.sockets.end() || found->second.connection != connection) {
            *result = W_ERROR_BAD_HANDLE;
            return true;
        }
        P2PWorld::Socket& socket = found->second;
        if (socket.peerConnection != 0) {
            // Connection numbers start at 1 and entries are only appended, so number N sits at
            // index N - 1. Removing an entry would break this lookup everywhere.
            P2PPeerConnection& peer = world.state.connections[socket.peerConnection - 1];
            peer.open = false;
            peer.endedBy = "us";
        }
        // Every operation still waiting must be completed before the erase, because its id is
        // stored only in the socket.
        if (socket.pendingConnect != 0)
            complete(connection, kDriverP2PConnect, socket.pendingConnect, W_ERROR_BAD_STATE, {});
        if (socket.pendingRead != 0)
            complete(connection, kDriverP2PRead, socket.pendingRead, W_ERROR_BAD_STATE, {});
        for (auto& write : socket.pendingWrites)
            complete(connection, kDriverP2PWrite, write.first, W_ERROR_BAD_STATE, {});
        world.sockets.erase(found);
        m_changed.notify_all();
        return true;
    }
    case kDriverP2PGetSocketParameter:
    case kDriverP2PSetSocketParameter: {
        auto found = world.sockets.find(inputWord(input, 0));
        if (found == world.sockets.end() || found->second.connection != connection) {
            *result = W_ERROR_BAD_HANDLE;
            return true;
        }
        P2PWorld::Socket& socket = found->second;
        uint32_t parameter = inputWord(input, 1);
        uint32_t value = inputWord(input, 2);
        if (request == kDriverP2PSetSocketParameter) {
            // A value out of range leaves the old setting in place. The MIU set here limits what
            // p2pPeerSend may deliver to this socket; a receive window of 0 is accepted.
            if (parameter == W_P2P_LOCAL_MIU && value >= kMinMiu && value <= kMaxMiu)
                socket.miu = value;
            else if (parameter == W_P2P_LOCAL_RW && value <= kMaxReceiveWindow)
                socket.rw = value;
            else
                *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        switch (parameter) {
        case W_P2P_LOCAL_MIU:
            putWord(output, socket.miu);
            break;
        case W_P2P_LOCAL_RW:
            putWord(output, socket.rw);
            break;
        case W_P2P_LOCAL_SAP:
            putWord(output, socket.sap);
            break;
        case W_P2P_REMOTE_MIU:
        case W_P2P_REMOTE_RW:
        case W_P2P_IS_SERVER:
            // The remote values exist only while the socket is connected. They come from the
            // peer's info, so they are the same for all its connections.
            if (socket.peerConnection == 0)
                *result = W_ERROR_BAD_STATE;
            else if (parameter == W_P2P_REMOTE_MIU)
                putWord(output, world.info.miu);
            else if (parameter == W_P2P_REMOTE_RW)
                putWord(output, world.info.receiveWindow);
            else
                putWord(output, socket.type == W_P2P_TYPE_SERVER ? 1 : 0);
            break;
        default:
            *result = W_ERROR_BAD_PARAMETER;
            break;
        }
        return true;
    }
    case kDriverP2PEstablishLink:
        // One establishment at a time for the whole device, whether it is still waiting or already
        // has its link.
        if (world.establishment != 0) {
            *result = W_ERROR_BAD_STATE;
            return true;
        }
        // The owner has to be set before tryEstablish, which may send the event at once if the
        // peer is already in range.
        world.owner = connection;
        world.establishment = inputWord(input, 0);
        world.established = false;
        ++world.state.establishmentsStarted;
        tryEstablish(world, send);
        m_changed.notify_all();
        return true;
    case kDriverP2PCancelEstablishment:
        // Only the owner can cancel, and only before the link is up; after that
        // kDriverP2PCloseLink ends it. A cancel that comes too late or names another id changes
        // nothing and still succeeds.
        if (world.establishment == inputWord(input, 0) && world.establishment != 0 && !world.established &&
            world.owner == connection) {
            send(eventRecord(kEventP2PLinkReleased, world.establishment, W_ERROR_CANCEL, {}));
            world.establishment = 0;
        }
        return true;
    case kDriverP2PCloseLink:
        if (world.established && world.link == inputWord(input, 0) && world.owner == connection)
            releaseP2PLink(W_SUCCESS);
        else
            *result = W_ERROR_BAD_HANDLE;
        return true;
    case kDriverP2PGetLinkProperties:
        if (!world.established || world.link != inputWord(input, 0)) {
            *result = W_ERROR_BAD_HANDLE;
            return true;
        }
        putWord(output, world.info.llcpVersion);
        // The lower of the two versions: a peer with 0x10 gives 0x10, one with 0x12 gives 0x11.
        putWord(output, std::min<uint32_t>(world.info.llcpVersion, kAgreedLlcpVersion));
        putWord(output, world.info.wellKnownServices);
        putWord(output, world.info.miu);
        putWord(output, world.info.lto);
        putWord(output, world.info.baudRate);
        putWord(output, world.info.weInitiate ? 1 : 0);
        return true;
    default:
        return false;
    }
}

// Under m_mutex: the link goes; everything pending on it fails.
void NfcDevice::releaseP2PLink(uint32_t result)
{
    P2PWorld& world = *m_p2p;
    if (!world.established)
        return;
    for (auto& entry : world.sockets) {
        P2PWorld::Socket& socket = entry.second;
        if (socket.pendingConnect != 0)
            complete(socket.connection, kDriverP2PConnect, socket.pendingConnect, W_ERROR_BAD_STATE, {});
        if (socket.pendingRead != 0)
            complete(socket.connection, kDriverP2PRead, socket.pendingRead, W_ERROR_BAD_STATE, {});
        for (auto& write : socket.pendingWrites)
            complete(socket.connection, kDriverP2PWrite, write.first, W_ERROR_BAD_STATE, {});
        if (socket.peerConnection != 0) {
            P2PPeerConnection& peer = world.state.connections[socket.peerConnection - 1];
            peer.open = false;
            peer.endedBy = "link";
        }
        // Ids are cleared once completed so that no later close or shutdown completes them again.
        // The queued writes must go along with peerConnection, which releasing held writes uses as
        // an index.
        socket.pendingConnect = socket.pendingRead = socket.peerConnection = 0;
        socket.pendingWrites.clear();
        socket.inbox.clear();
    }
    // Sent before the reset below, because the event needs the establishment id.
    if (world.owner != nullptr)
        deliver(world.owner, eventRecord(kEventP2PLinkReleased, world.establishment, result, {}));
    world.establishment = 0;
    world.established = false;
    world.link = 0;
    world.state.linked = false;
    m_changed.notify_all();
}

// Runs the operations that may have to wait. Each either completes here or leaves its id in the
// socket, to be completed later by the peer's side, a shutdown, a close or the loss of the link.
// Input word 1 is the socket; what follows depends on the request. As with answerP2P, m_mutex must
// already be held.
void NfcDevice::startP2POperation(const std::shared_ptr<Connection>& connection, int32_t request, uint32_t id,
                                  const std::vector<uint8_t>& input)
{
    P2PWorld& world = *m_p2p;
    auto found = world.sockets.find(inputWord(input, 1));
    if (found == world.sockets.end() || found->second.connection != connection) {
        complete(connection, request, id, W_ERROR_BAD_HANDLE, {});
        return;
    }
    P2PWorld::Socket& socket = found->second;
    if (request == kDriverP2PConnect) {
        // The link number must be the current one, so a connect aimed at an earlier link fails. A
        // socket holds one waiting connect or one connection, not both.
        if (!world.established || world.link != inputWord(input, 2) || socket.pendingConnect != 0 ||
            socket.peerConnection != 0) {
            complete(connection, request, id, W_ERROR_BAD_STATE, {});
            return;
        }
        // A server's connect means listening: it stays pending until p2pPeerConnect picks this
        // socket.
        if (socket.type == W_P2P_TYPE_SERVER) {
            socket.pendingConnect = id;
            m_changed.notify_all();
            return;
        }
        auto service = std::find_if(world.services.begin(), world.services.end(), [&](const P2PPeerService& s) {
            // A socket with a URI is matched by URI alone and its target SAP is ignored. Without
            // one the SAP decides, and the zero test keeps a service offered only by URI from
            // matching a client that named nothing.
            return socket.uri.empty() ? s.sap == socket.targetSap && s.sap != 0 : s.uri == socket.uri;
        });
        // An unknown service and a refusing one look the same to the client.
        if (service == world.services.end() || !service->accept) {
            complete(connection, request, id, W_ERROR_P2P_CLIENT_REJECTED, {});
            return;
        }
        P2PPeerConnection peer;
        peer.number = static_cast<uint32_t>(world.state.connections.size()) + 1;
        peer.uri = socket.uri;
        peer.sap = socket.uri.empty() ? socket.targetSap : service->sap;
        world.state.connections.push_back(peer);
        socket.peerConnection = peer.number;
        complete(connection, request, id, W_SUCCESS, {});
        m_changed.notify_all();
        return;
    }
    if (request == kDriverP2PShutdown) {
        // Shutting down a listening server cancels its connect, but the shutdown itself reports
        // W_ERROR_BAD_STATE because there was no connection to end.
        if (socket.pendingConnect != 0) {
            complete(connection, kDriverP2PConnect, socket.pendingConnect, W_ERROR_CANCEL, {});
            socket.pendingConnect = 0;
            complete(connection, request, id, W_ERROR_BAD_STATE, {});
        } else if (socket.peerConnection != 0) {
            P2PPeerConnection& peer = world.state.connections[socket.peerConnection - 1];
            peer.open = false;
            peer.endedBy = "us";
            if (socket.pendingRead != 0)
                complete(connection, kDriverP2PRead, socket.pendingRead, W_ERROR_CANCEL, {});
            for (auto& write : socket.pendingWrites)
                complete(connection, kDriverP2PWrite, write.first, W_ERROR_CANCEL, {});
            // The socket itself stays open and may connect again, so nothing of the old connection
            // may remain in it.
            socket.pendingRead = socket.peerConnection = 0;
            socket.pendingWrites.clear();
            socket.inbox.clear();
            complete(connection, request, id, W_SUCCESS, {});
        } else {
            complete(connection, request, id, W_ERROR_BAD_STATE, {});
        }
        m_changed.notify_all();
        return;
    }
    // Reads and writes both need a connection; the write path below indexes the connection list
    // with it.
    if (socket.peerConnection == 0) {
        complete(connection, request, id, W_ERROR_BAD_STATE, {});
        return;
    }
    if (request == kDriverP2PRead) {
        uint32_t capacity = inputWord(input, 2);
        // A unit is taken out whole and never split over two reads. One larger than the capacity
        // is already removed when the read fails, so the next read gets the unit after it.
        if (!socket.inbox.empty()) {
            std::vector<uint8_t> unit = std::move(socket.inbox.front());
            socket.inbox.erase(socket.inbox.begin());
            if (unit.size() > capacity)
                complete(connection, request, id, W_ERROR_BUFFER_TOO_SHORT, {});
            else
                complete(connection, request, id, W_SUCCESS, std::move(unit));
        } else if (socket.pendingRead != 0) {
            complete(connection, request, id, W_ERROR_BAD_STATE, {});
        } else {
            // At most one read waits, and only while the inbox is empty. The capacity is kept with
            // it, since the unit is checked only when it arrives.
            socket.pendingRead = id;
            socket.readCapacity = capacity;
        }
        m_changed.notify_all();
        return;
    }
    // What is left after the two words is the unit to write. The min keeps the start within an
    // input shorter than 8 bytes, which then gives an empty unit.
    std::vector<uint8_t> unit(input.begin() + std::min<size_t>(8, input.size()), input.end());
    if (unit.size() > world.info.miu) {
        complete(connection, request, id, W_ERROR_BUFFER_TOO_LARGE, {});
    } else if (world.holdAcknowledgements) {
        // A held write counts as not yet received: the peer sees the unit, and the stack its
        // completion, when the hold is lifted.
        socket.pendingWrites.emplace_back(id, std::move(unit));
    } else {
        world.state.connections[socket.peerConnection - 1].received.push_back(std::move(unit));
        complete(connection, request, id, W_SUCCESS, {});
    }
    m_changed.notify_all();
}

// Under m_mutex: a stack that went takes its sockets and its link with it.
void NfcDevice::dropP2PState(const std::shared_ptr<Connection>& connection)
{
    P2PWorld& world = *m_p2p;
    std::erase_if(world.sockets, [&](const auto& entry) { return entry.second.connection == connection; });
    if (world.owner == connection) {
        world.owner = nullptr;
        world.establishment = 0;
        world.established = false;
        world.link = 0;
        world.state.linked = false;
    }
}

// Completes an establishment that was waiting for a peer. If a link is already up, the new info is
// stored but no second event is sent.
void NfcDevice::p2pPeerEnter(const P2PPeerInfo& info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_p2p->inRange = true;
    m_p2p->info = info;
    m_p2p->state.inRange = true;
    tryEstablish(*m_p2p, [this](std::vector<uint8_t> record) {
        if (m_p2p->owner != nullptr)
            deliver(m_p2p->owner, std::move(record));
    });
    m_changed.notify_all();
}

void NfcDevice::p2pPeerLeave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_p2p->inRange = false;
    m_p2p->state.inRange = false;
    // Ends a live link with a timeout. An establishment without a link keeps waiting and is served
    // by the next p2pPeerEnter.
    releaseP2PLink(W_ERROR_TIMEOUT);
    m_changed.notify_all();
}

void NfcDevice::p2pPeerOffer(const P2PPeerService& service)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A service is identified by URI and SAP together. The same URI under another SAP is a second
    // entry, and a client connecting by URI gets the one offered first.
    std::erase_if(m_p2p->services,
                  [&](const P2PPeerService& s) { return s.uri == service.uri && s.sap == service.sap; });
    m_p2p->services.push_back(service);
}

// The peer connects to one of our servers. With a URI the sap is ignored; with an empty one the
// socket's own SAP must match. Returns the new connection's number, or 0 if no matching socket is
// listening.
uint32_t NfcDevice::p2pPeerConnect(const std::u16string& uri, uint8_t sap)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    P2PWorld& world = *m_p2p;
    for (auto& entry : world.sockets) {
        P2PWorld::Socket& socket = entry.second;
        if (socket.pendingConnect == 0 || (uri.empty() ? socket.sap != sap : socket.uri != uri))
            continue;
        P2PPeerConnection peer;
        peer.number = static_cast<uint32_t>(world.state.connections.size()) + 1;
        peer.uri = socket.uri;
        peer.sap = socket.sap;
        peer.ourSideServer = true;
        world.state.connections.push_back(peer);
        socket.peerConnection = peer.number;
        complete(socket.connection, kDriverP2PConnect, socket.pendingConnect, W_SUCCESS, {});
        // The socket stops listening here; to accept another peer, the stack must end this
        // connection and issue a new connect.
        socket.pendingConnect = 0;
        m_changed.notify_all();
        return peer.number;
    }
    return 0;
}

// Hands the unit to the waiting read or queues it, so an inbox with units and a waiting read never
// exist together. Returns true even if the read fails because its capacity is too small; that unit
// is not queued again.
bool NfcDevice::p2pPeerSend(uint32_t connection, const std::vector<uint8_t>& unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_p2p->sockets) {
        P2PWorld::Socket& socket = entry.second;
        // Sockets without a connection hold 0, so 0 must be ruled out or it would match one of
        // them. A unit above the socket's MIU is not delivered and the result is false.
        if (socket.peerConnection != connection || connection == 0 || unit.size() > socket.miu)
            continue;
        if (socket.pendingRead != 0) {
            uint32_t id = socket.pendingRead;
            socket.pendingRead = 0;
            if (unit.size() > socket.readCapacity)
                complete(socket.connection, kDriverP2PRead, id, W_ERROR_BUFFER_TOO_SHORT, {});
            else
                complete(socket.connection, kDriverP2PRead, id, W_SUCCESS, unit);
        } else {
            socket.inbox.push_back(unit);
        }
        m_changed.notify_all();
        return true;
    }
    return false;
}

// The peer's counterpart to kDriverP2PShutdown: waiting reads and writes fail with
// W_ERROR_BAD_STATE, where our own shutdown gives W_ERROR_CANCEL. Units not yet read are dropped.
void NfcDevice::p2pPeerShutdown(uint32_t connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_p2p->sockets) {
        P2PWorld::Socket& socket = entry.second;
        if (socket.peerConnection != connection || connection == 0)
            continue;
        P2PPeerConnection& peer = m_p2p->state.connections[connection - 1];
        peer.open = false;
        peer.endedBy = "peer";
        if (socket.pendingRead != 0)
            complete(socket.connection, kDriverP2PRead, socket.pendingRead, W_ERROR_BAD_STATE, {});
        for (auto& write : socket.pendingWrites)
            complete(socket.connection, kDriverP2PWrite, write.first, W_ERROR_BAD_STATE, {});
        socket.pendingRead = socket.peerConnection = 0;
        socket.pendingWrites.clear();
        socket.inbox.clear();
    }
    m_changed.notify_all();
}

// While held, writes pile up in their sockets. Lifting the hold delivers each socket's writes in
// the order they were issued and completes them; turning it on leaves earlier writes as they are.
void NfcDevice::p2pPeerHoldAcknowledgements(bool hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_p2p->holdAcknowledgements = hold;
    if (hold)
        return;
    for (auto& entry : m_p2p->sockets) {
        P2PWorld::Socket& socket = entry.second;
        for (auto& write : socket.pendingWrites) {
            // The index is valid because the code that clears a socket's peerConnection also
            // empties its pendingWrites.
            m_p2p->state.connections[socket.peerConnection - 1].received.push_back(std::move(write.second));
            complete(socket.connection, kDriverP2PWrite, write.first, W_SUCCESS, {});
        }
        socket.pendingWrites.clear();
    }
    m_changed.notify_all();
}

// Under m_mutex.
static P2PPeerState snapshot(const NfcDevice::P2PWorld& world)
{
    // Works on a copy and fills in what world.state doesn't track: the five configuration words
    // and the socket counts. A client's connect completes at once, so a socket with a pending
    // connect is a listening server.
    P2PPeerState state = world.state;
    state.lto = world.config[0];
    state.miu = world.config[1];
    state.im = world.config[2];
    state.am = world.config[3];
    state.ap = world.config[4];
    state.socketsOpen = static_cast<uint32_t>(world.sockets.size());
    state.socketsListening =
        static_cast<uint32_t>(std::count_if(world.sockets.begin(), world.sockets.end(),
                                            [](const auto& entry) { return entry.second.pendingConnect != 0; }));
    return state;
}

P2PPeerState NfcDevice::p2pPeer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return snapshot(*m_p2p);
}

// Returns true as soon as done accepts a snapshot, or its last answer when the time is up. done
// runs with m_mutex held, so it must look only at the state it is given: calling p2pPeer or
// another locking method from it would deadlock. It is tested again when m_changed is notified, so
// code that changes the state has to notify.
bool NfcDevice::waitForP2PPeer(const std::function<bool(const P2PPeerState&)>& done, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(snapshot(*m_p2p)); });
}

} // namespace nfcdev
