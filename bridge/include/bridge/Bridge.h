// One native service's connection to the JVM.
//
// connect runs the create handshake on "/services/jvm", creates the bridge's
// shared-memory Fifo and starts the reader thread (BridgeWorker), which
// queues incoming datagrams and wakes the poll loop through the bridge's
// private wake-up FIFO. The thread that runs the IOMultiplexer loop
// dispatches them: system datagrams here, everything else to
// handleNonSystemDatagram, whose default runs the service's handlers and
// answers synchronous requests. Any thread may send.
//
// The reader thread and the dispatching thread, having just had a datagram,
// spin a little while for the next before they sleep (util/SpinWait.h); a
// datagram queued while the dispatching thread watches the queue needs no
// wake byte. Order, threads and back-pressure are the same either way.
//
// A peer that closes its end without CLOSE has hung up. The reader thread
// notices it; the dispatching thread, once every datagram that arrived before
// the hang-up has been dispatched, ends the native requests still waiting for
// the peer, runs onPeerHangUp and disconnects. From then on sends fail. A
// CLOSE dispatched first disconnects the bridge, and no hang-up follows it.
//
// Locks: the send mutex serialises writers of the channel and the write ring
// (one header and its payload at a time); the queue lock guards the incoming
// queue and the awaited-reply slot. They are never held together, and the
// queue lock is released before a datagram is dispatched.
//
// Services subclass Bridge and override the virtual hooks.
#pragma once

#include "bridge/BridgeDatagram.h"
#include "bridge/BridgeWorker.h"
#include "util/IOMultiplexer.h"
#include "util/KavroThreading.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

class DataListReader;
class DataListWriter;
class Fifo;

// The request a handler is answering.
struct SyncReplyContext {
    uint16_t type;
    int8_t syncId;
    bool replied;
};

// One native request waiting for the JVM's reply.
struct SyncWaiter {
    SyncWaiter() = default;
    SyncWaiter(const SyncWaiter&) = default;
    SyncWaiter& operator=(const SyncWaiter&) = default;
    virtual ~SyncWaiter() = default;

    BridgeDatagram reply;
    bool done = false;
    int32_t tag = 0;
    bool aborted = false;
};

class Bridge : public MuxedObject {
public:
    static constexpr uint32_t kSegmentSize = 0x80000;
    static constexpr uint32_t kDefaultConnectTimeoutMs = 120000;
    // Above this many queued datagrams the reader thread waits for the
    // dispatching thread.
    static constexpr size_t kBackPressureLimit = 1024;
    static constexpr const char* kWakeFifoFormat = "/sys/fifo/bridge_%x_%x";

    using LocalCallback = void (*)(void* argument);

    explicit Bridge(int32_t type);
    ~Bridge() override;

    int prepareForPoll(bool* idleAllowed, bool* timersAllowed, bool* busy) override;
    void handleEvents(int returnedEvents) override;

    // Service hooks, run on the dispatching thread.
    virtual void onDisconnect() { }
    // The peer hung up; runs once, while the bridge is still connected.
    virtual void onPeerHangUp() { }
    virtual void handleAsyncMessage(int type, DataListReader& reader);
    virtual void handleSyncRequest(int type, DataListReader& reader, DataListWriter& writer);
    virtual uint64_t getBridgeVersion() { return 0; }
    virtual void handleNonSystemDatagram(BridgeDatagram& datagram);

    int32_t getType() const { return m_type; }
    uint32_t getRequestedSegmentSize() const { return kSegmentSize; }
    bool isConnected() const { return m_channelID >= 0; }

    bool connect(uint32_t timeoutMs = kDefaultConnectTimeoutMs);
    // Safe on a partly connected or disconnected bridge.
    void disconnect();

    // An asynchronous message (no sync id); writer may be null (no payload).
    bool postDatagram(int type, const DataListWriter* writer);
    bool postDatagramInternal(int type, const DataListWriter* writer, int8_t syncId, bool isReply);
    // Answers the request of the context now; no automatic reply follows.
    void replySyncDatagram(SyncReplyContext* context, const DataListWriter* writer);
    // The request being handled on this thread, or null.
    SyncReplyContext* getCurrentReplyContext();

    // A request of this process to the JVM; the reply's payload goes to
    // `reply`. Nested: the poll loop keeps running while it waits.
    bool sendRequest(int type, const DataListWriter* writer, DataListReader* reply, int32_t tag, bool nested);
    void abortPendingRequests(int32_t tag);

    // Queues a LOCAL_CALLBACK on this bridge; the function runs later on the
    // dispatching thread.
    void postLocalDatagram(const DataListWriter& writer);
    void postLocalCallback(LocalCallback function);
    void postLocalCallbackWithArg(LocalCallback function, void* argument);

    int peekNextDatagramType();
    size_t getIncomingQueueSize();
    void wakeMainLoop();

    // Caller holds the queue lock's mutex.
    // True when the datagram was queued or handed to a waiting reader.
    bool enqueueDatagram(const BridgeDatagram& datagram, bool fromReaderThread);
    bool processNextDatagram();
    void dispatchDatagram(BridgeDatagram& datagram);
    // Hands the datagram's payload to the reader (which then owns it).
    void prepDatagramReturnValues(BridgeDatagram& datagram, DataListReader* reader);

    int8_t allocateSyncId();
    ConditionVariable& getQueueLock() { return m_queueLock; }
    BridgeWorker& getWorker() { return m_worker; }
    Fifo* getFifo() const { return m_fifo; }

protected:
    bool createFifo(bool creator);
    void destroyFifo();
    void closeChannel();

    int32_t m_type;
    int m_channelID = -1;
    int m_wakeWriteFd = -1;

private:
    friend class BridgeWorker;

    bool waitForReply(int type, int8_t syncId, DataListReader* reply);
    bool waitForReplyNested(int type, int8_t syncId, int32_t tag, DataListReader* reply);
    bool takeQueuedReply(int8_t syncId, BridgeDatagram* reply);
    void deliverReply(BridgeDatagram& datagram, DataListReader* reply);
    void failConnect();
    // Wakes the reader thread out of back-pressure and out of its poll.
    void releaseReaderThread();
    // Reader thread: records the hang-up behind every datagram queued so far.
    void notePeerHangUp();
    // Dispatching thread, with the incoming queue empty: true when the
    // hang-up was due and has now been dispatched.
    bool dispatchPeerHangUp();
    // Dispatching thread: spins a little while for a datagram to be queued;
    // true when the queue holds one.
    bool watchQueueBriefly();
    void setQueueSize(size_t size);
    static int32_t waiterKey(int type, int8_t syncId);
    static void freePayload(BridgeDatagram& datagram);

    Fifo* m_fifo = nullptr;
    std::deque<BridgeDatagram> m_queue;
    size_t m_queueSize = 0;
    pthread_mutex_t m_sendMutex;
    ConditionVariable m_queueLock;
    std::map<int32_t, std::vector<SyncWaiter>> m_pendingRequests;
    std::set<int8_t> m_syncIdsInUse;
    std::vector<int8_t> m_handledSyncIds;
    std::vector<SyncReplyContext*> m_replyContexts;
    BridgeWorker m_worker;
    int8_t m_nextSyncId = -1;
    BridgeDatagram m_awaitedReply;
    uint16_t m_awaitedType = 0;
    int8_t m_awaitedSyncId = 0;
    bool m_awaitedArrived = false;
    bool m_awaitingReply = false;
    // Guarded by the queue lock.
    bool m_peerHungUp = false;
    // Set while the dispatching thread spins on the queue; guarded by the
    // queue lock. The reader thread writes no wake byte for a datagram it
    // queues meanwhile.
    bool m_dispatcherWatching = false;
    // m_queueSize as last stored under the queue lock, for the spinning
    // dispatcher to read without the lock (a hint: the queue itself is
    // tested under the lock).
    std::atomic<size_t> m_queueSizeHint{0};
    // Dispatching thread only: the last pass dispatched a datagram.
    bool m_dispatchedLastPass = false;
    // Dispatching thread only.
    bool m_hangUpDispatched = false;
    bool m_registered = false;
    uint8_t* m_segment = nullptr;
};
