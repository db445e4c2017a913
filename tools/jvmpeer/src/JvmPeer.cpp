/*
 * Accepts a service's connection on a listening socket, attaches the shared memory found through
 * the service's pid, and then exchanges datagrams with it. A datagram is a fixed-size header on
 * the socket; a payload too big for the header travels through one of two shared-memory rings,
 * ring 0 for reading and ring 1 for writing. accept must read the create datagram before join,
 * because join locates the segment and the semaphores from its fields. Incoming traffic passes
 * through readOne, and datagrams a wait did not ask for are kept in m_pending for a later call. No
 * lock guards m_pending, m_hungUp or m_lastSyncId, so calls on one bridge belong on one thread.
 */
#include "jvmpeer/JvmPeer.h"

#include "platform/JvmChannel.h"
#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

namespace jvmpeer {

namespace {

using Clock = std::chrono::steady_clock;

// How long a ring may make no progress before the peer gives up on it.
constexpr int kRingStallMs = 5000;

// Returns -1 for an unlimited deadline, which poll takes as waiting without end, and 0 once the
// deadline has passed. The count is cut to whole milliseconds, so 0.6 ms left gives 0.
int remainingMs(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A negative time-out becomes time_point::max(), the marker that remainingMs turns back into -1.
Clock::time_point deadlineAfter(int timeoutMs)
{
    return timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Assembles the value byte by byte, so neither alignment nor host byte order matters: 78 56 34 12
// gives 0x12345678. The casts come before the shifts because a top byte of 0x80 or more would not
// fit a signed int.
uint32_t load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Header bytes of a datagram; an inline payload is copied, zero padded.
void encodeHeader(const PeerDatagram& datagram, bool viaRing, uint8_t* header)
{
    // Clearing first supplies the zero padding after a short payload and keeps stale stack bytes
    // off the socket.
    std::memset(header, 0, kHeaderBytes);
    // The ring bit follows viaRing alone, whatever the caller put in flags, so it always agrees
    // with what is stored from byte 4 on: a length for a ring payload, the payload itself
    // otherwise.
    uint8_t flags = static_cast<uint8_t>(datagram.flags & ~PeerDatagram::kRing);
    if (viaRing)
        flags |= PeerDatagram::kRing;
    header[0] = flags;
    // The type is stored low byte first: 0x0102 becomes 02 01. readOne reverses this.
    header[1] = static_cast<uint8_t>(datagram.type & 0xff);
    header[2] = static_cast<uint8_t>((static_cast<uint16_t>(datagram.type) >> 8) & 0xff);
    header[3] = static_cast<uint8_t>(datagram.syncId);
    if (viaRing)
        store32(header + 4, static_cast<uint32_t>(datagram.payload.size()));
    else if (!datagram.payload.empty())
        std::memcpy(header + 4, datagram.payload.data(), datagram.payload.size());
}

// A short count is a failure, since the rest of a header sent on its own would be read as a
// separate message. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
// that would end the process.
bool writeMessage(int fd, const void* bytes, size_t n)
{
    for (;;) {
        ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(n))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Waits for the descriptor to become readable; 0 on time-out.
int waitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        int ready = poll(&entry, 1, timeoutMs);
        if (ready >= 0)
            return ready == 0 ? 0 : entry.revents;
        if (errno != EINTR)
            return POLLERR;
    }
}

} // namespace

// Reads the first eight bytes of the segment; join takes any text returned here as its reason to
// fail. Two zero words are what fresh shared memory holds, hence the separate message; a zero
// magic beside a nonzero version counts as a bad magic.
std::string checkFifoControlBlock(const uint8_t* segment)
{
    uint32_t magic = load32(segment);
    uint32_t version = load32(segment + 4);
    if (magic == 0 && version == 0)
        return "fifo not created yet";
    if (magic != kFifoMagic) {
        char text[64];
        std::snprintf(text, sizeof text, "bad fifo magic 0x%08x", magic);
        return text;
    }
    if (version != kFifoVersion) {
        char text[64];
        std::snprintf(text, sizeof text, "bad fifo version %u", version);
        return text;
    }
    return "";
}

JvmPeer::JvmPeer() : JvmPeer(Options{})
{
}

// A listen failure is not reported here; the negative descriptor stays in m_listen and makes
// accept return nullptr.
JvmPeer::JvmPeer(Options options) : m_options(options)
{
    m_listen = jvmChannelListen(kJvmChannelPath);
}

JvmPeer::~JvmPeer()
{
    if (m_listen >= 0)
        close(m_listen);
}

// Returns nullptr when no service connects in time or its first datagram is not a create. A failed
// join still yields a bridge, so the caller can look at the join error and talk over the socket.
std::unique_ptr<PeerBridge> JvmPeer::accept(int timeoutMs)
{
    if (m_listen < 0)
        return nullptr;
    auto deadline = deadlineAfter(timeoutMs);
    pid_t pid = 0;
    int fd = jvmChannelAccept(m_listen, timeoutMs, &pid);
    if (fd < 0)
        return nullptr;
    // The bridge owns the descriptor from here on, so the early return below closes it through the
    // destructor.
    std::unique_ptr<PeerBridge> bridge(new PeerBridge());
    bridge->m_channel = fd;
    bridge->m_pid = pid;

    // The timeout bounds the wait for a service to connect; one that has
    // connected gets time to send its create datagram, so a caller that waits
    // in short slices never drops a service in the middle of its handshake.
    constexpr int kHandshakeMs = 10000;
    // With 50 ms left of the caller's time-out the handshake gets 10000 ms, with 20000 ms left it
    // gets 20000, and an unlimited wait stays unlimited.
    int handshakeMs = remainingMs(deadline) < 0 ? -1 : std::max(remainingMs(deadline), kHandshakeMs);
    PeerDatagram create;
    if (!bridge->readOne(&create, handshakeMs) || !create.isSystem() || create.type != kSystemCreate)
        return nullptr;
    // The fields must be read in this order. A payload that is too short reads as zeros, and join
    // then turns down the segment size.
    PeerDecoder fields = create.decoder();
    bridge->m_bridgeType = fields.int32();
    bridge->m_bridgeVersion = static_cast<uint64_t>(fields.int64());
    bridge->m_shmemSize = fields.int32();
    bridge->m_segmentSize = fields.int32();
    bridge->m_segmentOffset = fields.int32();

    bool joined = bridge->join();
    if (!m_options.answerCreate)
        return bridge;
    // A failed join is answered with 0 whatever ackResult says, and m_accepted is set for a result
    // of 1 alone.
    int32_t result = joined ? m_options.ackResult : 0;
    bridge->m_accepted = result == 1;
    bridge->sendSystem(kSystemCreateAck, PeerEncoder().int32(result).bytes());
    return bridge;
}

PeerBridge::~PeerBridge()
{
    // Entries join did not get to open are still null and are skipped.
    for (void* semaphore : m_semaphores)
        if (semaphore != nullptr)
            namedSemaphoreClose(static_cast<sem_t*>(semaphore));
    if (m_area != nullptr)
        shmdt(m_area);
    if (m_channel >= 0)
        close(m_channel);
}

// Attaches the shared memory, checks the segment and opens both semaphores, leaving the reason in
// m_joinError on failure. Whatever was acquired before a failure stays in the members for the
// destructor to release.
bool PeerBridge::join()
{
    key_t key = sharedMemoryKey("BridgeManager", static_cast<int>(m_pid));
    int id = key == -1 ? -1 : sharedMemoryGet(key, 0, 0);
    if (id < 0) {
        m_joinError = "no shared memory for process " + std::to_string(m_pid);
        return false;
    }
    void* area = sharedMemoryAttach(id);
    if (area == reinterpret_cast<void*>(-1)) {
        m_joinError = "cannot attach shared memory";
        return false;
    }
    // The area goes once both sides detached, even if the service dies.
    sharedMemoryMarkForRemoval(id);
    // Stored before the checks below, so the destructor detaches the area even when one of them
    // fails.
    m_area = static_cast<uint8_t*>(area);
    shmid_ds status;
    // The bound is the size the kernel reports, not the m_shmemSize the service sent. The offset
    // is tested for a negative value before the unsigned casts, and the 64-bit sum cannot wrap:
    // offset 4096 plus size 8192 is 12288, too much for an area of 12000.
    if (shmctl(id, IPC_STAT, &status) != 0 || m_segmentOffset < 0 ||
        m_segmentSize < static_cast<int32_t>(kFifoControlBytes) ||
        static_cast<uint64_t>(m_segmentOffset) + static_cast<uint64_t>(m_segmentSize) > status.shm_segsz) {
        m_joinError = "segment outside the shared memory";
        return false;
    }
    m_segment = m_area + m_segmentOffset;
    m_joinError = checkFifoControlBlock(m_segment);
    if (!m_joinError.empty())
        return false;
    // The order fixes the ring numbers used throughout: readOne reads ring 0 (O2I) and send writes
    // ring 1 (I2O).
    static const char* const kSuffix[2] = {"O2I", "I2O"};
    for (int ring = 0; ring < 2; ++ring) {
        char name[64];
        // The type is in hex and the pid in decimal: type 0x1a and pid 42 give
        // /sys/sem/Fifo.1a.42.O2I for ring 0.
        std::snprintf(name, sizeof name, "/sys/sem/Fifo.%x.%d.%s", static_cast<unsigned>(m_bridgeType),
                      static_cast<int>(m_pid), kSuffix[ring]);
        sem_t* semaphore = namedSemaphoreOpen(name, 0, 0, 0);
        if (semaphore == SEM_FAILED) {
            m_joinError = std::string("cannot open semaphore ") + name;
            return false;
        }
        m_semaphores[ring] = semaphore;
    }
    return true;
}

// The ring headers lie 24 bytes apart behind the magic and version words, at offsets 8 and 32 of
// the segment.
PeerRingHeader* PeerBridge::ringHeader(int ring) const
{
    return m_segment == nullptr ? nullptr : reinterpret_cast<PeerRingHeader*>(m_segment + 8 + 24 * ring);
}

// The two rings share equally what the control block leaves. join has checked that the segment is
// at least as big as the control block, so the subtraction cannot wrap after a successful join.
uint32_t PeerBridge::ringSize() const
{
    return (static_cast<uint32_t>(m_segmentSize) - kFifoControlBytes) / 2;
}

// Moves up to n bytes between buffer and a ring and counts them in moved. With wholly false it
// makes a single attempt and returns true even if nothing moved; with wholly true it repeats until
// all n are through or the ring stalls. The buffer is not written when toRing is true.
bool PeerBridge::ringTransfer(int ring, uint8_t* buffer, uint32_t n, bool toRing, bool wholly, uint32_t* moved)
{
    *moved = 0;
    if (m_segment == nullptr || m_semaphores[ring] == nullptr)
        return n == 0;
    auto* semaphore = static_cast<sem_t*>(m_semaphores[ring]);
    uint8_t* data = m_segment + kFifoControlBytes + static_cast<uint32_t>(ring) * ringSize();
    auto stallDeadline = deadlineAfter(kRingStallMs);
    int idle = 0;
    while (*moved < n) {
        uint32_t step = 0;
        if (sem_trywait(semaphore) == 0) {
            // Work on the shared words in place while holding the semaphore.
            PeerRingHeader* header = ringHeader(ring);
            uint32_t size = header->maxSize;
            // The other process can write these words, so they are checked afresh on each pass
            // before they serve as offsets. An index below size also means size is not zero, which
            // the modulo below relies on.
            bool sane = size == ringSize() && header->headIdx < size && header->tailIdx < size && header->count <= size;
            if (sane && header->accessProtected == 0) {
                // Holds the low 32 bits of this process's own address; the copies below go through
                // data and do not read the field.
                header->pBuffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
                uint32_t want = n - *moved;
                if (toRing) {
                    step = std::min(want, size - header->count);
                    // A copy that passes the end of the ring is split in two. With size 100,
                    // tailIdx 90 and step 30, 10 bytes go to 90..99 and 20 to 0..19, and tailIdx
                    // becomes 20.
                    uint32_t first = std::min(step, size - header->tailIdx);
                    std::memcpy(data + header->tailIdx, buffer + *moved, first);
                    std::memcpy(data, buffer + *moved + first, step - first);
                    header->tailIdx = (header->tailIdx + step) % size;
                    header->count += step;
                } else {
                    step = std::min(want, header->count);
                    uint32_t first = std::min(step, size - header->headIdx);
                    std::memcpy(buffer + *moved, data + header->headIdx, first);
                    std::memcpy(buffer + *moved + first, data, step - first);
                    header->headIdx = (header->headIdx + step) % size;
                    header->count -= step;
                }
            }
            // Posted before the sanity result is acted on, so a bad header does not leave the
            // semaphore taken.
            sem_post(semaphore);
            if (!sane)
                return false;
        }
        *moved += step;
        if (!wholly)
            return true;
        if (step != 0) {
            idle = 0;
            // Progress restarts the stall clock, so a long transfer may take longer than
            // kRingStallMs in total.
            stallDeadline = deadlineAfter(kRingStallMs);
            continue;
        }
        if (Clock::now() > stallDeadline)
            return false;
        // The first 49 idle passes yield, passes 50 to 199 sleep 20 microseconds, and later ones
        // 200, trading quick response for less load as the wait grows.
        if (++idle < 50)
            sched_yield();
        else
            usleep(idle < 200 ? 20 : 200);
    }
    return true;
}

// The header carries the full payload length although part of the payload may still be waiting
// here. With 3000 bytes free, a 5000-byte ring payload puts in 3000, announces 5000 and streams
// 2000 as the reader makes room.
bool PeerBridge::send(const PeerDatagram& datagram)
{
    if (m_channel < 0)
        return false;
    bool viaRing = datagram.payload.size() > kInlineBytes;
    uint8_t header[kHeaderBytes];
    encodeHeader(datagram, viaRing, header);
    if (!viaRing)
        return writeMessage(m_channel, header, sizeof header);
    // Fill the ring as far as it goes, announce the datagram, then stream the
    // rest while the native reader drains.
    auto* data = const_cast<uint8_t*>(datagram.payload.data());
    uint32_t length = static_cast<uint32_t>(datagram.payload.size());
    uint32_t first = 0;
    if (!ringTransfer(1, data, length, true, false, &first))
        return false;
    if (!writeMessage(m_channel, header, sizeof header))
        return false;
    uint32_t rest = 0;
    return ringTransfer(1, data + first, length - first, true, true, &rest);
}

bool PeerBridge::sendAsync(int16_t type, const Bytes& payload)
{
    PeerDatagram datagram;
    datagram.type = type;
    datagram.payload = payload;
    return send(datagram);
}

// Returns the id to pass to waitReply, or 0 if sending failed.
int8_t PeerBridge::sendRequest(int16_t type, const Bytes& payload)
{
    // Ids run from 1 to 127 and then start again at 1. Zero is left out because it means failure
    // here and an unsynchronised datagram in reply.
    m_lastSyncId = static_cast<int8_t>(m_lastSyncId >= 127 ? 1 : m_lastSyncId + 1);
    PeerDatagram datagram;
    datagram.flags = PeerDatagram::kSync | PeerDatagram::kRequest;
    datagram.type = type;
    datagram.syncId = m_lastSyncId;
    datagram.payload = payload;
    return send(datagram) ? m_lastSyncId : 0;
}

// Looks through m_pending first, since an earlier wait may have set this reply aside. While it
// waits, requests still go to the handler and other datagrams are queued in order of arrival.
// Returns nullopt on time-out, hang-up or a failed ring read.
std::optional<PeerDatagram> PeerBridge::waitReply(int16_t type, int8_t syncId, int timeoutMs)
{
    auto matches = [&](const PeerDatagram& d) {
        return !d.isSystem() && d.isSync() && !d.isRequest() && d.type == type && d.syncId == syncId;
    };
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (matches(*it)) {
            PeerDatagram found = std::move(*it);
            m_pending.erase(it);
            return found;
        }
    }
    auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        PeerDatagram datagram;
        if (!readOne(&datagram, remainingMs(deadline)))
            return std::nullopt;
        if (matches(datagram))
            return datagram;
        if (!handledAsRequest(datagram))
            m_pending.push_back(std::move(datagram));
    }
}

std::optional<PeerDatagram> PeerBridge::request(int16_t type, const Bytes& payload, int timeoutMs)
{
    int8_t syncId = sendRequest(type, payload);
    if (syncId == 0)
        return std::nullopt;
    return waitReply(type, syncId, timeoutMs);
}

// Echoes the type and sync id and leaves out kRequest, which is what waitReply matches on.
bool PeerBridge::reply(const PeerDatagram& request, const Bytes& payload)
{
    PeerDatagram datagram;
    datagram.flags = request.syncId != 0 ? PeerDatagram::kSync : 0;
    datagram.type = request.type;
    datagram.syncId = request.syncId;
    datagram.payload = payload;
    return send(datagram);
}

// Cuts the payload to kInlineBytes, so a system datagram never needs a ring. accept depends on
// this to send its answer after a join that failed.
bool PeerBridge::sendSystem(int16_t type, const Bytes& inlinePayload)
{
    PeerDatagram datagram;
    datagram.flags = PeerDatagram::kSystem;
    datagram.type = type;
    datagram.payload = inlinePayload;
    if (datagram.payload.size() > kInlineBytes)
        datagram.payload.resize(kInlineBytes);
    return send(datagram);
}

bool PeerBridge::sendClose()
{
    return sendSystem(kSystemClose);
}

bool PeerBridge::sendSetLogLevel(int32_t level)
{
    return sendSystem(kSystemSetLogLevel, PeerEncoder().int32(level).bytes());
}

// Skips encodeHeader, so the bytes and their length go out just as the caller gives them.
bool PeerBridge::sendRaw(const void* bytes, size_t n)
{
    return m_channel >= 0 && writeMessage(m_channel, bytes, n);
}

// Returns true once the handler has seen the request, even if it gave no answer and nothing was
// sent back.
bool PeerBridge::handledAsRequest(const PeerDatagram& datagram)
{
    if (!m_requestHandler || datagram.isSystem() || !datagram.isSync() || !datagram.isRequest())
        return false;
    std::optional<Bytes> answer = m_requestHandler(datagram);
    if (answer)
        reply(datagram, *answer);
    return true;
}

// Reads one datagram and, for a ring payload, pulls its bytes from ring 0 before returning, which
// keeps the ring in step with the headers. End of stream or a socket error sets m_hungUp for good;
// a time-out or ring failure does not.
bool PeerBridge::readOne(PeerDatagram* datagram, int timeoutMs)
{
    if (m_channel < 0 || m_hungUp)
        return false;
    auto deadline = deadlineAfter(timeoutMs);
    // The spare byte lets a message longer than a header show up as a different length, so it is
    // skipped rather than cut down to look valid.
    uint8_t header[kHeaderBytes + 1];
    for (;;) {
        int events = waitReadable(m_channel, remainingMs(deadline));
        if (events == 0)
            return false;
        ssize_t got = recv(m_channel, header, sizeof header, MSG_DONTWAIT);
        // A wake-up with nothing to read goes back to waiting on the same deadline.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0) {
            m_hungUp = true;
            return false;
        }
        // The native side only ever sends whole headers.
        if (got != static_cast<ssize_t>(kHeaderBytes))
            continue;
        break;
    }
    datagram->flags = header[0];
    // Bytes FE FF give 0xfffe, which is type -2.
    datagram->type = static_cast<int16_t>(header[1] | header[2] << 8);
    datagram->syncId = static_cast<int8_t>(header[3]);
    if (datagram->viaRing()) {
        uint32_t length = load32(header + 4);
        datagram->payload.assign(length, 0);
        uint32_t moved = 0;
        if (!ringTransfer(0, datagram->payload.data(), length, false, true, &moved))
            return false;
    } else {
        // An inline payload comes back with its zero padding, because the header does not say how
        // many of the bytes were meant.
        datagram->payload.assign(header + 4, header + kHeaderBytes);
    }
    return true;
}

// Hands out set-aside datagrams before reading the socket, so arrival order is kept.
std::optional<PeerDatagram> PeerBridge::receive(int timeoutMs)
{
    if (!m_pending.empty()) {
        PeerDatagram datagram = std::move(m_pending.front());
        m_pending.pop_front();
        return datagram;
    }
    auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        PeerDatagram datagram;
        if (!readOne(&datagram, remainingMs(deadline)))
            return std::nullopt;
        if (!handledAsRequest(datagram))
            return datagram;
    }
}

// Keeps reading until the peer closes, because the hang-up shows only after the datagrams in front
// of it. Those are queued and can still be fetched with receive afterwards.
bool PeerBridge::waitForHangUp(int timeoutMs)
{
    auto deadline = deadlineAfter(timeoutMs);
    while (!m_hungUp) {
        PeerDatagram datagram;
        if (readOne(&datagram, remainingMs(deadline))) {
            if (!handledAsRequest(datagram))
                m_pending.push_back(std::move(datagram));
            continue;
        }
        // readOne also fails when a ring stalls, so the loop gives up only when the time is really
        // used up.
        if (!m_hungUp && remainingMs(deadline) == 0)
            return false;
    }
    return true;
}

} // namespace jvmpeer
