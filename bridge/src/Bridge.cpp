/*
 * Runs the native end of a bridge to the JVM: set-up, sending, dispatch of incoming datagrams, and
 * the wait for replies. A reader thread puts datagrams in a queue under the queue mutex, and the
 * poll loop takes them off one at a time and hands them to the handlers outside that mutex.
 * Senders on any thread share the channel and the Fifo under a separate send mutex. Payloads of up
 * to 24 bytes ride in the header; longer ones are malloc'd copies owned by whoever holds the
 * header, so each path that drops a datagram must free them. Connecting needs a registered bridge,
 * and teardown joins the reader before it touches what the reader uses.
 */
#include "bridge/Bridge.h"

#include "bridge/BridgeConnection.h"
#include "bridge/BridgeManager.h"
#include "bridge/DataList.h"
#include "bridge/Fifo.h"
#include "platform/JvmChannel.h"
#include "platform/PlatformRoot.h"
#include "util/SpinWait.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Layout of the inline CREATE payload.
struct CreatePayload {
    int32_t bridgeType;
    // Bytes rather than a uint64_t: an aligned 8-byte member would start at offset 8, not 4, and
    // the struct would grow from 4 + 8 + 4 + 4 + 4 = 24 bytes to 32.
    uint8_t version[8];
    int32_t shmemSize;
    int32_t segmentSize;
    int32_t segmentOffset;
};
static_assert(sizeof(CreatePayload) == BridgeDatagram::kInlineCapacity, "CREATE fills the inline payload");

// Layout of the inline LOCAL_CALLBACK payload.
struct LocalCallbackPayload {
    // A callback posted without an argument fills functionA, one with an argument fills functionB;
    // dispatchDatagram tells them apart by which is non-null.
    Bridge::LocalCallback functionA;
    Bridge::LocalCallback functionB;
    void* argument;
};
// setInlineData cuts at 24 bytes, so a larger struct would lose its tail without an error. Three
// 8-byte pointers fill the space exactly.
static_assert(sizeof(LocalCallbackPayload) <= BridgeDatagram::kInlineCapacity, "a local callback travels inline");

constexpr int kWakeBytesPerEvent = 16;

// Maps timeouts that do not fit an int to -1, which poll takes as no limit: 5000 stays 5000,
// 0xFFFFFFFF becomes -1.
int pollTimeout(uint32_t timeoutMs)
{
    return timeoutMs > static_cast<uint32_t>(INT_MAX) ? -1 : static_cast<int>(timeoutMs);
}

} // namespace

Bridge::Bridge(int32_t type) : m_type(type)
{
    initializeMutex(&m_sendMutex);
    // Registration belongs in construction because the manager accepts no bridge once the first
    // connect has locked it.
    BridgeManager::getInstance()->registerBridge(this);
    m_registered = true;
}

Bridge::~Bridge()
{
    // Joins the reader thread first, so the queue and the waiters below can be walked without the
    // mutex.
    disconnect();
    for (BridgeDatagram& datagram : m_queue)
        freePayload(datagram);
    // An awaited reply is parked outside m_queue, so the loop above does not reach it.
    if (m_awaitedArrived)
        freePayload(m_awaitedReply);
    for (auto& entry : m_pendingRequests)
        for (SyncWaiter& waiter : entry.second)
            if (waiter.done)
                freePayload(waiter.reply);
    destroyMutex(&m_sendMutex);
}

void Bridge::handleAsyncMessage(int, DataListReader&)
{
}

// Leaves the writer empty; handleNonSystemDatagram still posts that as a reply, so the requester
// is not left waiting.
void Bridge::handleSyncRequest(int, DataListReader&, DataListWriter&)
{
}

// Clearing the pointer makes a second call on the same header harmless. Copies of a header share
// the pointer, so only one of them may be freed or handed on.
void Bridge::freePayload(BridgeDatagram& datagram)
{
    if (datagram.hasFifoPayload()) {
        std::free(datagram.getPayloadPointer());
        datagram.setPayloadPointer(nullptr);
    }
}

// Packs the type into the low 16 bits and the sync id above it. The id is sign-extended before the
// shift: type 5 with id -2 gives 0xFFFE0005.
int32_t Bridge::waiterKey(int type, int8_t syncId)
{
    return static_cast<int32_t>(static_cast<uint16_t>(type)) |
           static_cast<int32_t>(static_cast<uint32_t>(syncId) << 16);
}

// Sets up the wake FIFO, the channel, the shared-memory Fifo and the CREATE handshake in that
// order, and starts the reader thread last. A failure after the wake FIFO is made goes through
// disconnect, which also gives up the bridge's registration.
bool Bridge::connect(uint32_t timeoutMs)
{
    if (m_channelID != -1)
        KAVRO_FATAL("connect", "bridge::connect started off with m_channelID: %d", m_channelID);

    char name[64];
    std::snprintf(name, sizeof name, kWakeFifoFormat, static_cast<unsigned>(m_type), static_cast<unsigned>(getpid()));
    std::string path = platformPath(name);
    ensurePlatformParent(name);
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        logPrint(0, "failed to create %s: %d", "pipe", errno);
        return false;
    }
    // The read end must be opened first: a non-blocking open for writing fails with ENXIO while a
    // FIFO has no reader.
    m_descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_descriptor < 0) {
        logPrint(0, "failed to open fifo for reading: %d", errno);
        unlink(path.c_str());
        disconnect();
        return false;
    }
    // Keeping a write end in this process also means the read end does not report end of file
    // between wake-ups.
    m_wakeWriteFd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_wakeWriteFd < 0) {
        logPrint(0, "failed to open fifo for writing: %d", errno);
        unlink(path.c_str());
        disconnect();
        return false;
    }
    // Both ends are open, so the name is no longer needed; the FIFO lives on until its descriptors
    // close.
    unlink(path.c_str());

    m_channelID = jvmChannelOpen(kJvmChannelPath);
    if (m_channelID < 0) {
        logPrint(0, "channel open failed: %d", errno);
        m_channelID = -1;
        disconnect();
        return false;
    }

    BridgeManager* manager = BridgeManager::getInstance();
    // Locking lays out the shared area, so it must come before createFifo asks for this bridge's
    // address and segment size.
    manager->lockBridgeManager();
    if (!createFifo(true)) {
        logPrint(0, "Failed to create fifo");
        disconnect();
        return false;
    }

    CreatePayload create{};
    create.bridgeType = m_type;
    uint64_t version = getBridgeVersion();
    std::memcpy(create.version, &version, sizeof version);
    // The area size, segment size and offset tell the JVM where this bridge's Fifo lies. The Fifo
    // is initialised before CREATE goes out because the joining side checks its magic and version.
    create.shmemSize = static_cast<int32_t>(manager->getShmemSize());
    create.segmentSize = static_cast<int32_t>(manager->getSegmentSize(this));
    create.segmentOffset = static_cast<int32_t>(manager->getOffset(this));
    BridgeDatagram request;
    request.setSystem(true);
    request.setDatagramType(kBridgeCreate);
    request.setInlineData(&create, sizeof create);
    int timeout = pollTimeout(timeoutMs);
    if (!BridgeConnection::writeDatagram(m_channelID, request, timeout)) {
        logPrint(0, "bridge connection failed to send bridge create message to jvm");
        disconnect();
        return false;
    }

    BridgeDatagram ack;
    // Read directly on this thread, which works only because the reader thread has not started;
    // afterwards that thread is the channel's one reader.
    if (!BridgeConnection::readDatagram(m_channelID, m_fifo, &ack, timeout)) {
        logPrint(0, "bridge connection timed out waiting for jvm to respond");
        disconnect();
        return false;
    }
    DataListReader ackReader;
    // Done before the checks so that ackReader owns the payload and frees it on each early return.
    prepDatagramReturnValues(ack, &ackReader);
    if (!ack.isSystem()) {
        logPrint(0, "bridge connection expected system datagram");
        disconnect();
        return false;
    }
    if (ack.getDatagramType() != kBridgeCreateAck) {
        logPrint(0, "bridge connection expected CREATE_ACK datagram");
        disconnect();
        return false;
    }
    // Only the value 1 accepts. An empty acknowledgement reads as 0 from the zero padding and
    // counts as a rejection.
    if (ackReader.readInt() != 1) {
        logPrint(0, "bridge connection request was rejected by jvm");
        disconnect();
        return false;
    }

    {
        // Cleared before the worker starts, since the new thread may report a hang-up at once and
        // a later reset would erase it.
        ScopedMutexLock lock(m_queueLock.mutex());
        m_peerHungUp = false;
    }
    m_hangUpDispatched = false;
    m_worker.setChannel(m_channelID, this);
    m_worker.start();
    return true;
}

// Needs a locked manager. On failure m_fifo is left null, which postDatagramInternal tests before
// it sends a long payload.
bool Bridge::createFifo(bool creator)
{
    m_fifo = new (std::nothrow) Fifo();
    if (m_fifo == nullptr)
        KAVRO_FATAL("createFifo", "Out of memory");
    BridgeManager* manager = BridgeManager::getInstance();
    m_segment = manager->getBridgeMemoryAddress(this);
    // The final true makes this side unlink the named semaphores when the Fifo is deleted.
    m_fifo->configureFifo(creator, m_type, static_cast<int32_t>(getpid()), m_segment, manager->getSegmentSize(this),
                          true);
    if (!m_fifo->isFifoReady(nullptr)) {
        delete m_fifo;
        m_fifo = nullptr;
        return false;
    }
    return true;
}

void Bridge::destroyFifo()
{
    delete m_fifo;
    m_fifo = nullptr;
    m_segment = nullptr;
    // The flag keeps a second teardown, such as the destructor's after an earlier disconnect, from
    // unregistering twice.
    if (m_registered) {
        BridgeManager::getInstance()->unregisterBridge(this);
        m_registered = false;
    }
}

void Bridge::closeChannel()
{
    if (m_channelID >= 0)
        close(m_channelID);
    m_channelID = -1;
}

// Frees the reader from both places it can block: the signal ends a back-pressure wait in
// enqueueDatagram, the shutdown ends a wait on the channel. The descriptor stays open here, since
// the thread may still be using it; disconnect closes it after the join.
void Bridge::releaseReaderThread()
{
    lockMutex(m_queueLock.mutex());
    m_queueLock.signal();
    unlockMutex(m_queueLock.mutex());
    if (m_channelID >= 0)
        jvmChannelShutdown(m_channelID);
}

// Only records the hang-up and wakes the loop. The teardown is left to dispatchPeerHangUp because
// disconnect joins the reader thread, which cannot join itself.
void Bridge::notePeerHangUp()
{
    {
        ScopedMutexLock lock(m_queueLock.mutex());
        m_peerHungUp = true;
    }
    wakeMainLoop();
}

bool Bridge::dispatchPeerHangUp()
{
    if (m_hangUpDispatched || !isConnected())
        return false;
    // Set before the hook runs so that a nested dispatch from inside it cannot report the same
    // hang-up again; connect resets it.
    m_hangUpDispatched = true;
    // No reply can come from a peer that has gone.
    for (auto& entry : m_pendingRequests)
        for (SyncWaiter& waiter : entry.second)
            if (!waiter.done)
                waiter.aborted = true;
    onPeerHangUp();
    disconnect();
    return true;
}

// Can be called repeatedly: descriptors go back to -1 and the Fifo to null, and both are tested or
// harmless the next time.
void Bridge::disconnect()
{
    // The reader thread uses the channel and the Fifo: it ends first.
    m_worker.stop();
    {
        // Waits for a send in progress and makes later ones find the channel closed, so no sender
        // is left using a deleted Fifo.
        ScopedMutexLock lock(&m_sendMutex);
        closeChannel();
        destroyFifo();
    }
    if (m_descriptor >= 0)
        close(m_descriptor);
    m_descriptor = -1;
    if (m_wakeWriteFd >= 0)
        close(m_wakeWriteFd);
    m_wakeWriteFd = -1;
}

bool Bridge::postDatagram(int type, const DataListWriter* writer)
{
    return postDatagramInternal(type, writer, 0, false);
}

// Sync id 0 means a plain message without a reply. Payloads of up to 24 bytes go inline; a 25-byte
// one goes through the ring, with only its length in the header. Returns false when nothing could
// be sent or the transfer broke off.
bool Bridge::postDatagramInternal(int type, const DataListWriter* writer, int8_t syncId, bool isReply)
{
    BridgeDatagram header;
    header.setDatagramType(static_cast<int16_t>(type));
    if (syncId != 0) {
        header.setSync(true);
        header.setSyncId(syncId);
        header.setRequest(!isReply);
    }
    const uint8_t* data = writer != nullptr ? writer->getBuffer() : nullptr;
    size_t size = writer != nullptr ? writer->getSize() : 0;
    if (size > kMaxPayloadLength)
        KAVRO_FATAL("postDatagramInternal", "data length overflow");
    bool viaFifo = size > BridgeDatagram::kInlineCapacity;
    if (viaFifo) {
        header.setFifoPayload(true);
        header.setPayloadLength(static_cast<uint32_t>(size));
        // Above 1 MiB only a reply still goes out, with a warning, since the peer is waiting for
        // it; a message or request of 1048577 bytes is refused.
        if (size > kMaxDatagramPayload) {
            if (isReply && syncId != 0) {
                logPrint(0, "Warning: Bridge Datagram size: %d exceeds recommended maximum: %d", static_cast<int>(size),
                         static_cast<int>(kMaxDatagramPayload));
#ifdef KAVRO_NFC_BUILD
                kavroAssertFail(__FILE__, __LINE__, "postDatagramInternal");
#endif
            } else {
                logPrint(0, "Error: Bridge Datagram size: %d exceeds maximum: %d", static_cast<int>(size),
                         static_cast<int>(kMaxDatagramPayload));
#ifdef KAVRO_NFC_BUILD
                kavroAssertFail(__FILE__, __LINE__, "postDatagramInternal");
#endif
                return false;
            }
        }
    } else {
        header.setInlineData(data, size);
    }

    // Held from the first ring byte to the last, so that payloads lie in the ring in the same
    // order as their headers on the channel, even when several threads send.
    ScopedMutexLock lock(&m_sendMutex);
    // A bridge that is not (or no longer) connected sends nothing.
    if (m_channelID < 0 || (viaFifo && m_fifo == nullptr)) {
        logPrint(0, "failed to send datagram of type: %d", type);
        return false;
    }
    uint32_t length = static_cast<uint32_t>(size);
    // Puts in as much as the ring takes now, then sends the header, then the rest. The header has
    // to go before the blocking part: it tells the peer to start draining, and a payload larger
    // than the ring could not finish otherwise.
    uint32_t sent = viaFifo ? BridgeConnection::writeFifoNonBlocking(m_fifo, data, 0, length) : 0;
    if (!BridgeConnection::writeDatagram(m_channelID, header, -1)) {
        logPrint(0, "failed to send datagram of type: %d", type);
        return false;
    }
    if (viaFifo && sent < length &&
        !BridgeConnection::writeFifoBlocking(m_channelID, m_fifo, data, sent, length - sent)) {
        logPrint(0, "failed to send datagram of type: %d", type);
        return false;
    }
    return true;
}

void Bridge::replySyncDatagram(SyncReplyContext* context, const DataListWriter* writer)
{
#ifdef KAVRO_NFC_BUILD
    if (context->replied)
        KAVRO_FATAL("replySyncDatagram", "second reply to request of type: %d", context->type);
#endif
    // Tells handleNonSystemDatagram that the handler has answered, so it does not post the
    // automatic reply as well.
    context->replied = true;
    postDatagramInternal(context->type, writer, context->syncId, true);
}

// Gives the innermost sync request being handled, or null when there is none. The context lives on
// the stack of handleNonSystemDatagram, so the pointer must not be kept after the handler returns.
SyncReplyContext* Bridge::getCurrentReplyContext()
{
    return m_replyContexts.empty() ? nullptr : m_replyContexts.back();
}

void Bridge::wakeMainLoop()
{
    static const char kWakeByte = 'x';
    if (m_wakeWriteFd < 0)
        return;
    // A full FIFO already holds wake bytes enough.
    if (write(m_wakeWriteFd, &kWakeByte, 1) < 0 && errno != EAGAIN && errno != EINTR)
        KAVRO_FATAL("wakeMainLoop", "write failed: %d", errno);
}

// Call with the queue mutex held. Returns false only for a datagram it dropped; a reply that
// waitForReply is blocked on is parked in m_awaitedReply and counts as accepted.
bool Bridge::enqueueDatagram(const BridgeDatagram& datagram, bool fromReaderThread)
{
    // The payload holds raw function pointers that dispatch will call, so only callbacks posted
    // inside this process are queued.
    if (fromReaderThread && datagram.isSystem() && datagram.getDatagramType() == kBridgeLocalCallback) {
        BridgeDatagram dropped = datagram;
        freePayload(dropped);
        return false;
    }
    if (m_awaitingReply && !m_awaitedArrived && !datagram.isSystem() && datagram.isSync() && !datagram.isRequest() &&
        static_cast<uint16_t>(datagram.getDatagramType()) == m_awaitedType && datagram.getSyncId() == m_awaitedSyncId) {
        m_awaitedReply = datagram;
        m_awaitedArrived = true;
        return true;
    }
    m_queue.push_back(datagram);
    setQueueSize(m_queueSize + 1);
    // Only the reader thread waits: the dispatching thread would wait on itself.
    if (fromReaderThread && m_queueSize > kBackPressureLimit) {
        wakeMainLoop();
        // A reader told to stop must not begin a wait, because the signal from releaseReaderThread
        // may already have been given.
        if (!m_worker.isStopping())
            m_queueLock.wait();
    }
    return true;
}

// Returns true when it dispatched a datagram or the pending hang-up, false when there was nothing
// to do.
bool Bridge::processNextDatagram()
{
    BridgeDatagram datagram;
    bool taken = false;
    bool hangUpDue = false;
    {
        ScopedMutexLock lock(m_queueLock.mutex());
        if (!m_queue.empty()) {
            datagram = m_queue.front();
            m_queue.pop_front();
            // Tested before the count drops, because the reader waits only while the size is above
            // the limit. It resumes once this scope releases the mutex.
            if (m_queueSize > kBackPressureLimit)
                m_queueLock.signal();
            setQueueSize(m_queueSize - 1);
            taken = true;
        } else {
            // The hang-up comes after every datagram that arrived before it.
            hangUpDue = m_peerHungUp;
        }
    }
    if (!taken)
        return hangUpDue && dispatchPeerHangUp();
    // Runs without the queue mutex, since handlers may post local datagrams or send requests,
    // which take it themselves.
    dispatchDatagram(datagram);
    return true;
}

// A result of 0 means either an empty queue or a datagram of type 0; the two cannot be told apart
// here.
int Bridge::peekNextDatagramType()
{
    ScopedMutexLock lock(m_queueLock.mutex());
    return m_queue.empty() ? 0 : m_queue.front().getDatagramType();
}

size_t Bridge::getIncomingQueueSize()
{
    ScopedMutexLock lock(m_queueLock.mutex());
    return m_queueSize;
}

void Bridge::dispatchDatagram(BridgeDatagram& datagram)
{
    if (!datagram.isSystem()) {
        handleNonSystemDatagram(datagram);
        return;
    }
    switch (datagram.getDatagramType()) {
    case kBridgeClose:
        freePayload(datagram);
        // The hook runs while the bridge is still connected; the teardown follows it.
        onDisconnect();
        disconnect();
        break;
    case kBridgeSetLogLevel: {
        DataListReader reader;
        prepDatagramReturnValues(datagram, &reader);
        setLogLevel(static_cast<uint32_t>(reader.readInt()));
        break;
    }
    case kBridgeLocalCallback:
        if (!datagram.hasFifoPayload()) {
            LocalCallbackPayload callback;
            std::memcpy(&callback, datagram.getInlineData(), sizeof callback);
            if (callback.functionB != nullptr)
                callback.functionB(callback.argument);
            else if (callback.functionA != nullptr)
                callback.functionA(callback.argument);
        }
        freePayload(datagram);
        break;
    default:
        freePayload(datagram);
        break;
    }
}

// Moves the payload into the reader, which then frees it; without a reader a ring payload is freed
// here. The header's pointer is cleared, so a later freePayload on it does nothing.
void Bridge::prepDatagramReturnValues(BridgeDatagram& datagram, DataListReader* reader)
{
    if (datagram.hasFifoPayload()) {
        uint8_t* payload = datagram.getPayloadPointer();
        datagram.setPayloadPointer(nullptr);
        if (reader != nullptr)
            reader->setReaderBuffer(payload, datagram.getPayloadLength());
        else
            std::free(payload);
        return;
    }
    if (reader == nullptr)
        return;
    auto* copy = static_cast<uint8_t*>(std::malloc(BridgeDatagram::kInlineCapacity));
    if (copy == nullptr)
        KAVRO_FATAL("prepDatagramReturnValues", "Out of memory");
    // The true length of an inline payload is not transmitted, so the reader gets all 24 bytes:
    // after a 4-byte value is read, remaining() still says 20.
    std::memcpy(copy, datagram.getInlineData(), BridgeDatagram::kInlineCapacity);
    reader->setReaderBuffer(copy, BridgeDatagram::kInlineCapacity);
}

void Bridge::handleNonSystemDatagram(BridgeDatagram& datagram)
{
    int type = datagram.getDatagramType();
    int8_t syncId = datagram.getSyncId();
    if (datagram.isSync() && !datagram.isRequest()) {
        // A reply completes the first waiter with its type and sync id, and the waiter takes over
        // the payload. One that matches nobody, such as a late reply to an aborted request, is
        // freed.
        auto it = m_pendingRequests.find(waiterKey(type, syncId));
        if (it != m_pendingRequests.end() && !it->second.empty()) {
            SyncWaiter& waiter = it->second.front();
            if (!waiter.done && !waiter.aborted && waiter.reply.getDatagramType() == datagram.getDatagramType()) {
                waiter.reply = datagram;
                waiter.done = true;
                return;
            }
        }
        freePayload(datagram);
        return;
    }

    DataListReader reader;
    prepDatagramReturnValues(datagram, &reader);
    if (datagram.isSync()) {
        SyncReplyContext context{static_cast<uint16_t>(type), syncId, false};
        // Pushed for the length of the handler, so that replySyncDatagram can find the request and
        // sendRequest can reuse its sync id.
        m_replyContexts.push_back(&context);
        m_handledSyncIds.push_back(syncId);
        DataListWriter writer;
        handleSyncRequest(type, reader, writer);
        m_handledSyncIds.pop_back();
        m_replyContexts.pop_back();
        if (!context.replied)
            postDatagramInternal(type, &writer, syncId, true);
        return;
    }
    // The 0 hides the sync id of any outer request, so a request sent from this handler gets an id
    // of its own.
    m_handledSyncIds.push_back(0);
    handleAsyncMessage(type, reader);
    m_handledSyncIds.pop_back();
}

// Walks down from -1 to -128 and back to -1, skipping ids with a nested waiter. 0 is not given out
// because it marks a message without a reply.
int8_t Bridge::allocateSyncId()
{
    for (int tries = 0; tries < 128; ++tries) {
        m_nextSyncId = m_nextSyncId == -128 ? -1 : static_cast<int8_t>(m_nextSyncId - 1);
        if (m_syncIdsInUse.count(m_nextSyncId) == 0)
            break;
    }
    return m_nextSyncId;
}

bool Bridge::sendRequest(int type, const DataListWriter* writer, DataListReader* reply, int32_t tag, bool nested)
{
#ifdef KAVRO_NFC_BUILD
    if (!nested && tag != 0)
        KAVRO_FATAL("sendRequest", "blocking request of type: %d with tag: %d", type, tag);
#endif
    // Inside a sync handler the request carries the id of the request being handled, which ties it
    // to that exchange; elsewhere it gets a fresh one.
    int8_t syncId =
        !m_handledSyncIds.empty() && m_handledSyncIds.back() != 0 ? m_handledSyncIds.back() : allocateSyncId();
    if (!postDatagramInternal(type, writer, syncId, false))
        return false;
    return nested ? waitForReplyNested(type, syncId, tag, reply) : waitForReply(type, syncId, reply);
}

// Call with the queue mutex held. Takes a reply from anywhere in the queue and leaves the other
// datagrams in their order.
bool Bridge::takeQueuedReply(int8_t syncId, BridgeDatagram* reply)
{
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (!it->isSystem() && it->isSync() && !it->isRequest() && it->getSyncId() == syncId) {
            *reply = *it;
            m_queue.erase(it);
            if (m_queueSize > kBackPressureLimit)
                m_queueLock.signal();
            setQueueSize(m_queueSize - 1);
            return true;
        }
    }
    return false;
}

void Bridge::deliverReply(BridgeDatagram& datagram, DataListReader* reply)
{
    prepDatagramReturnValues(datagram, reply);
}

// Blocks this thread without dispatching: other datagrams stay queued until the poll loop runs
// again. Returns false when the peer hangs up or the wake FIFO is closed.
bool Bridge::waitForReply(int type, int8_t syncId, DataListReader* reply)
{
    BridgeDatagram datagram;
    {
        ScopedMutexLock lock(m_queueLock.mutex());
        // The reply may have come between the send and this lock. Checking the queue and setting
        // m_awaitingReply under one lock leaves no gap in which it could be missed.
        if (takeQueuedReply(syncId, &datagram)) {
            deliverReply(datagram, reply);
            return true;
        }
        // Every datagram that came before a hang-up is queued by now.
        if (m_peerHungUp)
            return false;
        m_awaitedType = static_cast<uint16_t>(type);
        m_awaitedSyncId = syncId;
        m_awaitedArrived = false;
        m_awaitingReply = true;
    }
    for (;;) {
        uint8_t wake;
        if (m_descriptor < 0) {
            ScopedMutexLock lock(m_queueLock.mutex());
            m_awaitingReply = false;
            return false;
        }
        // A wake byte says only that something happened, perhaps an unrelated datagram, so the
        // state is checked again after each one.
        if (BridgeConnection::readFully(m_descriptor, &wake, 1, -1) != 1)
            continue;
        ScopedMutexLock lock(m_queueLock.mutex());
        // Tested before the hang-up, so a reply that arrived just ahead of it is still delivered.
        if (m_awaitedArrived) {
            datagram = m_awaitedReply;
            m_awaitedReply = BridgeDatagram();
            m_awaitedType = 0;
            m_awaitedSyncId = 0;
            m_awaitedArrived = false;
            m_awaitingReply = false;
            break;
        }
        if (m_peerHungUp) {
            m_awaitingReply = false;
            return false;
        }
    }
    deliverReply(datagram, reply);
    return true;
}

// Waits by running the multiplexer, so handlers, including ones that send further nested requests,
// run inside this call. Must be called on the dispatching thread, since m_pendingRequests has no
// lock.
bool Bridge::waitForReplyNested(int type, int8_t syncId, int32_t tag, DataListReader* reply)
{
    BridgeDatagram datagram;
    bool queued;
    {
        ScopedMutexLock lock(m_queueLock.mutex());
        queued = takeQueuedReply(syncId, &datagram);
    }
    if (queued) {
        deliverReply(datagram, reply);
        return true;
    }
    IOMultiplexer* multiplexer = getMultiplexer();
    if (multiplexer == nullptr)
        KAVRO_FATAL("waitForReplyNested", "bridge of type %d is not registered with a multiplexer", m_type);

    int32_t key = waiterKey(type, syncId);
    SyncWaiter waiter;
    // Presets the type that handleNonSystemDatagram compares with the incoming reply.
    waiter.reply.setDatagramType(static_cast<int16_t>(type));
    waiter.tag = tag;
    m_pendingRequests[key].push_back(waiter);
    m_syncIdsInUse.insert(syncId);
    for (;;) {
        // Looked up afresh on each pass: a handler run by processNextMessage may add waiters to
        // this vector, which can move its elements.
        const SyncWaiter& first = m_pendingRequests[key].front();
        if (first.done || first.aborted)
            break;
        multiplexer->processNextMessage();
    }

    std::vector<SyncWaiter>& waiters = m_pendingRequests[key];
    SyncWaiter first = waiters.front();
    waiters.erase(waiters.begin());
    if (waiters.empty()) {
        m_pendingRequests.erase(key);
        m_syncIdsInUse.erase(syncId);
    }
    if (first.aborted) {
        if (first.done)
            freePayload(first.reply);
        return false;
    }
    deliverReply(first.reply, reply);
    return true;
}

// Only marks the waiters; each waitForReplyNested sees the mark when control returns to its loop
// and then returns false. Requests already answered keep their reply.
void Bridge::abortPendingRequests(int32_t tag)
{
    for (auto& entry : m_pendingRequests)
        for (SyncWaiter& waiter : entry.second)
            if (waiter.tag == tag && !waiter.done)
                waiter.aborted = true;
}

void Bridge::postLocalDatagram(const DataListWriter& writer)
{
    BridgeDatagram datagram;
    datagram.setSystem(true);
    datagram.setDatagramType(kBridgeLocalCallback);
    // Only the first 24 bytes of the writer travel; anything beyond is cut off.
    datagram.setInlineData(writer.getBuffer(), writer.getSize());
    bool wasEmpty;
    {
        ScopedMutexLock lock(m_queueLock.mutex());
        wasEmpty = m_queue.empty();
        enqueueDatagram(datagram, false);
    }
    // A queue that already held something needs no new wake byte, because the loop keeps taking
    // datagrams until a pass finds none.
    if (wasEmpty)
        wakeMainLoop();
}

void Bridge::postLocalCallback(LocalCallback function)
{
    if (function == nullptr)
        return;
    LocalCallbackPayload payload{function, nullptr, nullptr};
    DataListWriter writer;
    writer.writeBytes(&payload, sizeof payload);
    postLocalDatagram(writer);
}

void Bridge::postLocalCallbackWithArg(LocalCallback function, void* argument)
{
    if (function == nullptr)
        return;
    LocalCallbackPayload payload{nullptr, function, argument};
    DataListWriter writer;
    writer.writeBytes(&payload, sizeof payload);
    postLocalDatagram(writer);
}

// Call with the queue mutex held. The atomic copy lets watchQueueBriefly spin without the mutex;
// relaxed order is enough because it looks at the queue again under the lock.
void Bridge::setQueueSize(size_t size)
{
    m_queueSize = size;
    m_queueSizeHint.store(size, std::memory_order_relaxed);
}

bool Bridge::watchQueueBriefly()
{
    {
        ScopedMutexLock lock(m_queueLock.mutex());
        m_dispatcherWatching = true;
    }
    spinUntil([&] { return m_queueSizeHint.load(std::memory_order_relaxed) != 0; });
    ScopedMutexLock lock(m_queueLock.mutex());
    m_dispatcherWatching = false;
    // Checked under the lock that clears the flag, so a datagram queued during the watch is found
    // even if no wake byte was written for it.
    return !m_queue.empty();
}

// Takes at most one datagram per pass. Results are merged into the caller's flags: busy is only
// raised, the other two only lowered.
int Bridge::prepareForPoll(bool* idleAllowed, bool* timersAllowed, bool* busy)
{
    bool processed = processNextDatagram();
    // A datagram that follows close behind the last one is taken without a
    // wake byte and without a sleep in poll.
    if (!processed && m_dispatchedLastPass && isConnected() && watchQueueBriefly())
        processed = processNextDatagram();
    m_dispatchedLastPass = processed;
    *busy = *busy || processed;
    // A pending nested request means this pass runs inside waitForReplyNested, so idle work and
    // timers are held back until the reply is in.
    if (processed || !m_pendingRequests.empty()) {
        *idleAllowed = false;
        *timersAllowed = false;
    }
    return POLLIN;
}

void Bridge::handleEvents(int returnedEvents)
{
    if ((returnedEvents & POLLIN) == 0 || m_descriptor < 0)
        return;
    uint8_t wake[kWakeBytesPerEvent];
    // Clears up to 16 wake bytes but dispatches one datagram; prepareForPoll takes the rest on
    // later passes without needing a byte for each.
    BridgeConnection::readNonBlocking(m_descriptor, wake, sizeof wake);
    if (processNextDatagram())
        m_dispatchedLastPass = true;
}
