// The simulated JVM: the other end of every bridge.
//
// JvmPeer listens on "/services/jvm" under the current platform root and
// accepts the bridges of native processes. For each it reads CREATE, joins
// the bridge's shared-memory Fifo (checking magic and version), answers
// CREATE_ACK (accepting, or with a configurable refusal) and then speaks the
// bridge protocol through a PeerBridge: synchronous requests with its own
// sync ids, asynchronous messages, CLOSE and SET_LOG_LEVEL, and answers (or
// ignores) the native side's own requests. Payloads over 24 bytes travel
// through the Fifo's rings, streamed while the other side drains them.
//
// Its wire and ring code is its own, written from the byte layout, so a
// fault on the native side is not mirrored here. One thread at a time uses a
// PeerBridge.
//
//   TempRoot root;                       // fresh KAVRO_PLATFORM_ROOT
//   JvmPeer jvm;
//   auto service = ServiceProcess::start("/path/to/velm", {"7"});
//   auto bridge = jvm.accept();
//   auto reply = bridge->request(requestCode(DbRequest::Open), PeerEncoder().int32(1).string("a.db").bytes());
//   bridge->sendClose();
//   service->waitExit();
#pragma once

#include "jvmpeer/PeerDataList.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace jvmpeer {

inline constexpr int kDefaultTimeoutMs = 20000;

inline constexpr int16_t kSystemCreate = 0;
inline constexpr int16_t kSystemCreateAck = 1;
inline constexpr int16_t kSystemClose = 2;
inline constexpr int16_t kSystemSetLogLevel = 3;
inline constexpr int16_t kSystemLocalCallback = 4;

inline constexpr size_t kHeaderBytes = 28;
inline constexpr size_t kInlineBytes = 24;
inline constexpr uint32_t kFifoMagic = 0x5151f1f0;
inline constexpr uint32_t kFifoVersion = 20;
inline constexpr uint32_t kFifoControlBytes = 56;

struct PeerDatagram {
    static constexpr uint8_t kSystem = 0x80;
    static constexpr uint8_t kRing = 0x40;
    static constexpr uint8_t kSync = 0x20;
    static constexpr uint8_t kRequest = 0x10;

    uint8_t flags = 0;
    int16_t type = 0;
    int8_t syncId = 0;
    // A ring payload exactly; an inline payload as its 24 wire bytes.
    Bytes payload;

    bool isSystem() const { return (flags & kSystem) != 0; }
    bool viaRing() const { return (flags & kRing) != 0; }
    bool isSync() const { return (flags & kSync) != 0; }
    bool isRequest() const { return (flags & kRequest) != 0; }
    PeerDecoder decoder() const { return PeerDecoder(payload); }
};

// The six words of a ring header as they lie in shared memory.
struct PeerRingHeader {
    uint32_t pBuffer;
    uint32_t headIdx;
    uint32_t tailIdx;
    uint32_t maxSize;
    uint32_t count;
    uint32_t accessProtected;
};

// Why a control block cannot be joined ("" when it can).
std::string checkFifoControlBlock(const uint8_t* segment);

class PeerBridge {
public:
    // Called for each native request that arrives; a value is sent as the
    // reply, nullopt leaves the request unanswered.
    using RequestHandler = std::function<std::optional<Bytes>(const PeerDatagram& request)>;

    ~PeerBridge();
    PeerBridge(const PeerBridge&) = delete;
    PeerBridge& operator=(const PeerBridge&) = delete;

    pid_t pid() const { return m_pid; }
    int32_t bridgeType() const { return m_bridgeType; }
    uint64_t bridgeVersion() const { return m_bridgeVersion; }
    int32_t shmemSize() const { return m_shmemSize; }
    int32_t segmentSize() const { return m_segmentSize; }
    int32_t segmentOffset() const { return m_segmentOffset; }
    // The handshake ended with CREATE_ACK 1.
    bool accepted() const { return m_accepted; }
    // Why joining the Fifo failed ("" when it was joined).
    const std::string& joinError() const { return m_joinError; }
    int channel() const { return m_channel; }

    // Payloads over 24 bytes go through the JVM-to-native ring.
    bool send(const PeerDatagram& datagram);
    bool sendAsync(int16_t type, const Bytes& payload = {});
    // Sends a synchronous request; returns its sync id (0 on failure).
    int8_t sendRequest(int16_t type, const Bytes& payload = {});
    std::optional<PeerDatagram> waitReply(int16_t type, int8_t syncId, int timeoutMs = kDefaultTimeoutMs);
    // sendRequest and waitReply: other datagrams arriving meanwhile wait for receive().
    std::optional<PeerDatagram> request(int16_t type, const Bytes& payload = {}, int timeoutMs = kDefaultTimeoutMs);
    bool reply(const PeerDatagram& request, const Bytes& payload = {});
    bool sendClose();
    bool sendSetLogLevel(int32_t level);
    bool sendSystem(int16_t type, const Bytes& inlinePayload = {});
    // Bytes exactly as given, as one message on the channel.
    bool sendRaw(const void* bytes, size_t n);

    // The next datagram from the native side (nullopt on time-out or hang-up).
    std::optional<PeerDatagram> receive(int timeoutMs = kDefaultTimeoutMs);
    // True once the native side has closed its channel.
    bool waitForHangUp(int timeoutMs = kDefaultTimeoutMs);
    void setRequestHandler(RequestHandler handler) { m_requestHandler = std::move(handler); }

    // The bridge's segment and its ring headers (0 native to JVM, 1 JVM to native).
    uint8_t* segment() const { return m_segment; }
    PeerRingHeader* ringHeader(int ring) const;
    uint32_t ringSize() const;

private:
    friend class JvmPeer;
    PeerBridge() = default;

    bool join();
    bool readOne(PeerDatagram* datagram, int timeoutMs);
    // Moves bytes through a ring under its semaphore; false after a time-out.
    bool ringTransfer(int ring, uint8_t* buffer, uint32_t n, bool toRing, bool wholly, uint32_t* moved);
    bool handledAsRequest(const PeerDatagram& datagram);

    int m_channel = -1;
    pid_t m_pid = 0;
    int32_t m_bridgeType = 0;
    uint64_t m_bridgeVersion = 0;
    int32_t m_shmemSize = 0;
    int32_t m_segmentSize = 0;
    int32_t m_segmentOffset = 0;
    bool m_accepted = false;
    bool m_hungUp = false;
    std::string m_joinError;
    uint8_t* m_area = nullptr;
    uint8_t* m_segment = nullptr;
    void* m_semaphores[2] = {nullptr, nullptr};
    int8_t m_lastSyncId = 0;
    std::deque<PeerDatagram> m_pending;
    RequestHandler m_requestHandler;
};

class JvmPeer {
public:
    struct Options {
        // The CREATE_ACK result: 1 accepts, anything else refuses.
        int32_t ackResult = 1;
        // Read CREATE but never answer it.
        bool answerCreate = true;
    };

    JvmPeer();
    explicit JvmPeer(Options options);
    ~JvmPeer();
    JvmPeer(const JvmPeer&) = delete;
    JvmPeer& operator=(const JvmPeer&) = delete;

    bool isListening() const { return m_listen >= 0; }
    Options& options() { return m_options; }

    // The next native bridge, after its handshake (accepted or refused);
    // null when none opened the channel in time or it sent no CREATE.
    std::unique_ptr<PeerBridge> accept(int timeoutMs = kDefaultTimeoutMs);

private:
    Options m_options;
    int m_listen = -1;
};

} // namespace jvmpeer
