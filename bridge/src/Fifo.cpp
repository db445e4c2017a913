/*
 * Moves bytes in both directions between two endpoints through a shared memory segment that holds
 * a control block and two rings. The creator writes ring 0 and reads ring 1, and its peer does the
 * reverse. configureFifo must succeed before any transfer; it sets up or checks the control block
 * and opens one named semaphore per ring. A transfer takes that semaphore without waiting, works
 * on a private copy of the ring's header, and stores the header back before the release.
 */
#include "bridge/Fifo.h"

#include "platform/NamedSemaphore.h"
#include "util/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

// The platform creates the semaphores with mode 0; on Linux that locks the
// JVM out, so they are readable and writable by their owner only.
constexpr mode_t kSemaphoreMode = 0600;
// The fixed text, the longest hex type, the longest process id and the terminator need 36
// characters, which leaves 28 for the ring name.
constexpr size_t kSemaphoreNameSize = 64;

// Declared apart from its definition because GCC does not accept a trailing attribute on a
// definition. The attribute lets the compiler check the arguments, from the fourth on, against the
// format.
void fifoLog(uint32_t level, const char* operation, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A higher level is less urgent and is dropped before any formatting. Text beyond 399 characters
// is cut off.
void fifoLog(uint32_t level, const char* operation, const char* format, ...)
{
    if (level > getLogLevel())
        return;
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logPrint(level, "%s %s%s %s", "UM", "Fifo::", operation, text);
}

// For log output only: the upper half of a 64-bit address is lost, so 0x7f1234567890 prints as
// 0x34567890.
unsigned address32(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace

// Either way this end's handles are closed; only an endpoint configured with destroy also removes
// the names. The null tests cover a setup that failed before both semaphores were open. The
// segment itself is not released here.
Fifo::~Fifo()
{
    if (m_destroy) {
        deleteSemaphore(&m_write_semaphore);
        deleteSemaphore(&m_read_semaphore);
    } else {
        if (m_write_semaphore != nullptr)
            namedSemaphoreClose(m_write_semaphore);
        if (m_read_semaphore != nullptr)
            namedSemaphoreClose(m_read_semaphore);
    }
}

// Both ends must pass the same bridge type, process id and segment size: the first two form the
// semaphore names, and the size fixes where ring 1 begins. The outcome is not returned but kept
// for isFifoReady.
void Fifo::configureFifo(bool creator, int32_t bridgeType, int32_t processId, uint8_t* segment, uint32_t segmentSize,
                         bool destroy)
{
    m_id = creator ? 0 : 1;
    m_remote_id = creator ? 1 : 0;
    m_bridgeType = bridgeType;
    m_processId = processId;
    m_create = creator;
    m_destroy = destroy;
    m_memaddr = segment;
    m_size = segmentSize;
    m_error_code = kNotInitialized;
    m_error_code = initializeFifo();
}

bool Fifo::isFifoReady(int* errorCode) const
{
    if (errorCode != nullptr)
        *errorCode = m_error_code;
    return m_initialized;
}

// The rings lie back to back behind the control block: ring 0 starts at kControlBlockSize, ring 1
// one ringSize later.
uint8_t* Fifo::ringData(int ring) const
{
    return m_memaddr + kControlBlockSize + static_cast<uint32_t>(ring) * ringSize(m_size);
}

// The creator formats the segment, while the peer only checks it. A peer that comes before the
// creator gets kNotCreatedYet and has to be configured again later.
int Fifo::initializeFifo()
{
    if (m_memaddr == nullptr || m_size < kControlBlockSize)
        return kNoMemory;
    m_control_data = reinterpret_cast<FifoControlBlock*>(m_memaddr);
    if (m_id == 1) {
        // Both fields zero means that nobody has formatted the segment yet, which is told apart
        // from foreign contents, reported as kBadMagic.
        if (m_control_data->magic == 0 && m_control_data->version == 0)
            return kNotCreatedYet;
        if (m_control_data->magic != kMagic)
            return kBadMagic;
        if (m_control_data->version != kVersion)
            return kBadVersion;
    } else {
        std::memset(m_control_data, 0, kControlBlockSize);
        m_control_data->magic = kMagic;
        m_control_data->version = kVersion;
        for (int ring = 0; ring < 2; ++ring) {
            RingBuffer fresh;
            fresh.reset(ringData(ring), ringSize(m_size));
            fresh.checkIn(&m_control_data->rings[ring]);
        }
    }
    // The crossing of the two ends happens here: id 0 writes rings[0] and reads rings[1], id 1
    // writes rings[1] and reads rings[0].
    m_write_buffer = &m_control_data->rings[m_id];
    m_read_buffer = &m_control_data->rings[1 - m_id];
    if (!openSemaphore(&m_write_semaphore) || !openSemaphore(&m_read_semaphore))
        return kSemaphoreOpenFailed;
    // Set only once both semaphores are open, because transfer relies on this flag for its
    // pointers.
    m_initialized = true;
    return kDone;
}

// Finds the ring from the address of the member, not from the semaphore's value, so callers must
// pass &m_write_semaphore or &m_read_semaphore and not a copy. The creator's write name equals the
// peer's read name, which is how both ends share one lock per ring.
bool Fifo::semaphoreName(sem_t* const* semaphoreWord, char* name, size_t size) const
{
    if (semaphoreWord == nullptr) {
        fifoLog(0, "semaphoreName", "ERROR invalid semaphore");
        return false;
    }
    if (name == nullptr) {
        fifoLog(0, "semaphoreName", "ERROR null name");
        return false;
    }
    int ring;
    if (semaphoreWord == &m_write_semaphore) {
        ring = m_id;
    } else if (semaphoreWord == &m_read_semaphore) {
        ring = 1 - m_id;
    } else {
        fifoLog(0, "semaphoreName", "ERROR invalid semaphore %d", address32(semaphoreWord));
        return false;
    }
    std::snprintf(name, size, "/sys/sem/Fifo.%x.%d.%s", static_cast<unsigned>(m_bridgeType), m_processId,
                  kRingNames[ring]);
    return true;
}

bool Fifo::openSemaphore(sem_t** semaphoreWord)
{
    if (semaphoreWord == nullptr) {
        fifoLog(0, "openSemaphore", "ERROR semaphore %d", 0);
        return false;
    }
    char name[kSemaphoreNameSize];
    if (!semaphoreName(semaphoreWord, name, sizeof name))
        return false;
    // Without O_EXCL, whichever end comes first creates the semaphore and the other opens the same
    // one. The initial value 1 makes it a mutex; it has no effect if the semaphore already exists.
    sem_t* semaphore = namedSemaphoreOpen(name, O_CREAT, kSemaphoreMode, 1);
    if (semaphore == SEM_FAILED) {
        fifoLog(0, "openSemaphore", "ERROR sem_open %d", errno);
        return false;
    }
    *semaphoreWord = semaphore;
    return true;
}

// Closes the handle and removes the name. A semaphore that was never opened is skipped, and a
// failed close does not keep the name from being unlinked.
void Fifo::deleteSemaphore(sem_t** semaphoreWord)
{
    if (semaphoreWord == nullptr) {
        fifoLog(0, "deleteSemaphore", "ERROR semaphore %d", 0);
        return;
    }
    if (*semaphoreWord == nullptr)
        return;
    char name[kSemaphoreNameSize];
    bool named = semaphoreName(semaphoreWord, name, sizeof name);
    if (namedSemaphoreClose(*semaphoreWord) != 0)
        fifoLog(0, "deleteSemaphore", "ERROR sem_close %d %d", address32(*semaphoreWord), errno);
    if (named && namedSemaphoreUnlink(name) != 0)
        fifoLog(0, "deleteSemaphore", "ERROR sem_unlink %d %d", address32(*semaphoreWord), errno);
    *semaphoreWord = nullptr;
}

int Fifo::write(const uint8_t* data, uint32_t offset, uint32_t length, uint32_t* written)
{
    // The cast only serves the common signature: on the write path the buffer is just copied from.
    // The offset applies to the caller's buffer, not to the ring.
    return transfer(Direction::kWrite, const_cast<uint8_t*>(data) + offset, length, written);
}

int Fifo::read(uint8_t* buffer, uint32_t offset, uint32_t length, uint32_t* readCount)
{
    return transfer(Direction::kRead, buffer + offset, length, readCount);
}

int Fifo::peek(uint8_t* buffer, uint32_t offset, uint32_t length, uint32_t* readCount)
{
    return transfer(Direction::kPeek, buffer + offset, length, readCount);
}

// Never blocks and may move less than length. A busy semaphore, a full ring and an empty ring all
// give kDone with *moved at 0, so callers must look at the count and try again.
int Fifo::transfer(Direction direction, uint8_t* buffer, uint32_t length, uint32_t* moved)
{
    const char* operation = direction == Direction::kWrite ? "write" : direction == Direction::kRead ? "read" : "peek";
    *moved = 0;
    if (!m_initialized) {
        fifoLog(0, operation, "exit NOT INIT");
        return kNotInitialized;
    }
    bool writing = direction == Direction::kWrite;
    sem_t* semaphore = writing ? m_write_semaphore : m_read_semaphore;
    RingBufferHeader* shared = writing ? m_write_buffer : m_read_buffer;
    // Has to match the choice of semaphore and header above, or the bytes would go to one ring and
    // the bookkeeping to the other.
    int ring = writing ? m_id : 1 - m_id;
    if (semaphore == nullptr) {
        fifoLog(0, operation, "ERROR lock is null");
        return kSemaphoreAcquireFailed;
    }
    if (sem_trywait(semaphore) != 0) {
        if (errno == EAGAIN)
            return kDone;
        fifoLog(0, operation, "ERROR sem_trywait %d %d", ring, errno);
        fifoLog(3, operation, "exit ERR ACQ SEM");
        return kSemaphoreAcquireFailed;
    }

    int result = kDone;
    RingBuffer local;
    // The semaphore must be held from here until checkIn: reader and writer both change count in
    // the same header, and an interleaved update would be lost.
    local.checkOut(shared, ringData(ring));
    // The header lives in memory the other process can write, so its indices are checked before
    // they steer a copy. A bad header is left as it is and not written back.
    if (!local.isConsistent(ringSize(m_size))) {
        fifoLog(0, operation, "exit ERR INVALID RING BUF");
        result = kInvalidRingBuffer;
    } else {
        if (direction == Direction::kWrite)
            *moved = local.write(buffer, length);
        else if (direction == Direction::kRead)
            *moved = local.read(buffer, length);
        else
            *moved = local.peek(buffer, 0, length);
        local.checkIn(shared);
    }

    // Reached after a bad header too, so that the ring does not stay locked. If the release fails,
    // that error replaces the result, though *moved may already be above 0.
    if (sem_post(semaphore) != 0) {
        fifoLog(0, operation, "ERROR sem_post %d %d", ring, errno);
        fifoLog(3, operation, "exit ERR REL SEM");
        return kSemaphoreReleaseFailed;
    }
    return result;
}

void Fifo::log(uint32_t level) const
{
    fifoLog(level, "log", "m_id: %d", m_id);
    fifoLog(level, "log", "m_remote_id: %d", m_remote_id);
    fifoLog(level, "log", "m_initialized: %d", m_initialized ? 1 : 0);
    fifoLog(level, "log", "m_destroy: %d", m_destroy ? 1 : 0);
    fifoLog(level, "log", "m_error_code: %d", m_error_code);
    fifoLog(level, "log", "m_memaddr: 0x%08x", address32(m_memaddr));
    fifoLog(level, "log", "m_size: %d", static_cast<int>(m_size));
    fifoLog(level, "log", "m_control_data: 0x%08x", address32(m_control_data));
    // The rest needs the control block, which is not set until initializeFifo has accepted the
    // segment's size.
    if (m_control_data == nullptr)
        return;
    fifoLog(level, "log", "magic: 0x%08x", m_control_data->magic);
    fifoLog(level, "log", "version: %d", static_cast<int>(m_control_data->version));

    auto dumpRing = [&](const char* side, sem_t* semaphore, const RingBufferHeader* ring) {
        fifoLog(level, "log", "m_%s_semaphore: 0x%08x", side, address32(semaphore));
        fifoLog(level, "log", "m_%s_buffer: 0x%08x", side, address32(ring));
        if (ring == nullptr)
            return;
        fifoLog(level, "log", "m_%s_buffer->pBuffer: 0x%08x", side, ring->pBuffer);
        fifoLog(level, "log", "m_%s_buffer->headIdx: %d", side, static_cast<int>(ring->headIdx));
        fifoLog(level, "log", "m_%s_buffer->tailIdx: %d", side, static_cast<int>(ring->tailIdx));
        fifoLog(level, "log", "m_%s_buffer->maxSize: %d", side, static_cast<int>(ring->maxSize));
        fifoLog(level, "log", "m_%s_buffer->count: %d", side, static_cast<int>(ring->count));
        fifoLog(level, "log", "m_%s_buffer->accessProtected: %d", side, static_cast<int>(ring->accessProtected));
    };
    // Ring 0 is printed first on both ends, so the two logs can be compared side by side.
    if (m_id == 0) {
        dumpRing("write", m_write_semaphore, m_write_buffer);
        dumpRing("read", m_read_semaphore, m_read_buffer);
    } else {
        dumpRing("read", m_read_semaphore, m_read_buffer);
        dumpRing("write", m_write_semaphore, m_write_buffer);
    }

    const auto* bytes = reinterpret_cast<const uint8_t*>(m_control_data);
    fifoLog(level, "log", "data length 0x%08x (%d)", kControlBlockSize, static_cast<int>(kControlBlockSize));
    for (uint32_t row = 0; row < kControlBlockSize; row += 16) {
        char hex[16 * 3 + 1] = "";
        char text[17] = "";
        uint32_t n = kControlBlockSize - row < 16 ? kControlBlockSize - row : 16;
        for (uint32_t i = 0; i < n; ++i) {
            // Each call writes three characters and a terminator, and the next overwrites that
            // terminator; hence 16 * 3 + 1 bytes for a full row.
            std::snprintf(hex + 3 * i, 4, "%02x ", bytes[row + i]);
            uint8_t c = bytes[row + i];
            text[i] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
        }
        text[n] = '\0';
        fifoLog(level, "log", "data 0x%08x %-48s| %s", address32(bytes + row), hex, text);
    }
}
