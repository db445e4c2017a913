#include "bridge/BridgeConnection.h"

#include "bridge/Fifo.h"
#include "platform/JvmChannel.h"
#include "util/Log.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace {

using Transfer = size_t (*)(int fd, void* buffer, size_t n);

size_t readOnce(int fd, void* buffer, size_t n)
{
    return BridgeConnection::readNonBlocking(fd, buffer, n);
}

size_t writeOnce(int fd, void* buffer, size_t n)
{
    return BridgeConnection::writeNonBlocking(fd, buffer, n);
}

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// The shared loop of readFully and writeFully. With wholeMessage, the first
// read that returns anything ends it: on the JVM's channel each read yields
// one datagram, and a second read would take bytes of the next one. A
// descriptor that reports a hang-up and moves nothing will never move more:
// polling it again would return at once, forever.
size_t moveFully(Transfer transfer, int events, int fd, uint8_t* buffer, size_t n, int timeoutMs, bool wholeMessage)
{
    size_t moved = 0;
    for (int attempt = 0; attempt < BridgeConnection::kNonBlockingAttempts && moved < n; ++attempt) {
        moved += transfer(fd, buffer + moved, n - moved);
        if (moved == n || (wholeMessage && moved != 0))
            return moved;
        sched_yield();
    }
    if (timeoutMs == 0)
        return moved;
    while (moved < n) {
        int returned = BridgeConnection::pollFor(fd, events, timeoutMs);
        if (returned == 0)
            break;
        size_t step = transfer(fd, buffer + moved, n - moved);
        moved += step;
        if (wholeMessage && moved != 0)
            break;
        if (step == 0 && (returned & kHangUpEvents) != 0)
            break;
    }
    return moved;
}

// Repeats a ring transfer until n bytes moved. Each attempt that does not
// finish is followed by a pause that doubles (1 ms up to 64 ms) while no byte
// moves; progress starts the doubling again. A failed transfer, or the
// kMaxFifoAttempts-th pause in a row without progress (about 959 ms), is fatal
// while the peer is there; once `channel` has hung up, an attempt without
// progress returns false instead.
template <class Step>
bool moveWithBackOff(int channel, uint32_t n, const char* function, const char* message, Step step)
{
    uint32_t done = 0;
    int attempt = 0;
    while (done < n) {
        uint32_t moved = 0;
        if (step(done, &moved) != Fifo::kDone)
            KAVRO_FATAL(function, "%s", message);
        done += moved;
        if (done == n)
            break;
        if (moved == 0 && channel >= 0 && BridgeConnection::hasHungUp(channel))
            return false;
        if (moved != 0)
            attempt = 0;
        else if (attempt >= BridgeConnection::kMaxFifoAttempts)
            KAVRO_FATAL(function, "%s", message);
        usleep(BridgeConnection::backOffMicroseconds(attempt));
        if (moved == 0)
            ++attempt;
    }
    return true;
}

} // namespace

size_t BridgeConnection::readNonBlocking(int fd, void* buffer, size_t n)
{
    ssize_t got = read(fd, buffer, n);
    // A peer that closed its end with datagrams of ours unread resets the
    // channel. The reset is reported once, ahead of the datagrams the peer
    // sent before it closed: those are still to be read.
    if (got < 0 && errno == ECONNRESET)
        got = read(fd, buffer, n);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNRESET)
            return 0;
        KAVRO_FATAL("readNonBlocking", "read failed: %d", errno);
    }
    return static_cast<size_t>(got);
}

size_t BridgeConnection::writeNonBlocking(int fd, const void* buffer, size_t n)
{
    // On the JVM's channel a vanished peer is an error result, not a signal.
    ssize_t put = jvmChannelWrite(fd, buffer, n);
    if (put < 0) {
        // Nothing can be written to a peer that has gone; its hang-up shows
        // in the next poll.
        if (errno == EAGAIN || errno == EINTR || errno == EPIPE || errno == ECONNRESET)
            return 0;
        KAVRO_FATAL("writeNonBlocking", "write failed: %d", errno);
    }
    return static_cast<size_t>(put);
}

int BridgeConnection::pollFor(int fd, int events, int timeoutMs)
{
    if (fd < 0)
        KAVRO_FATAL("pollFor", "fd is not open");
    short wanted = static_cast<short>(events & (POLLIN | POLLOUT));
    if (wanted == 0)
        KAVRO_FATAL("pollFor", "polling on neither readability nor writability");
    pollfd entry{fd, wanted, 0};
    for (;;) {
        int ready = poll(&entry, 1, timeoutMs);
        if (ready > 0)
            return entry.revents;
        if (ready == 0)
            return 0;
        if (errno != EAGAIN && errno != EINTR)
            KAVRO_FATAL("pollFor", "poll() error: %d", errno);
    }
}

bool BridgeConnection::hasHungUp(int fd)
{
    pollfd entry{fd, 0, 0};
    for (;;) {
        int ready = poll(&entry, 1, 0);
        if (ready >= 0)
            return (entry.revents & kHangUpEvents) != 0;
        if (errno != EAGAIN && errno != EINTR)
            KAVRO_FATAL("hasHungUp", "poll() error: %d", errno);
    }
}

size_t BridgeConnection::readFully(int fd, void* buffer, size_t n, int timeoutMs)
{
    return moveFully(readOnce, POLLIN, fd, static_cast<uint8_t*>(buffer), n, timeoutMs, false);
}

size_t BridgeConnection::writeFully(int fd, const void* buffer, size_t n, int timeoutMs)
{
    return moveFully(writeOnce, POLLOUT, fd, static_cast<uint8_t*>(const_cast<void*>(buffer)), n, timeoutMs, false);
}

bool BridgeConnection::readDatagram(int fd, Fifo* fifo, BridgeDatagram* header, int timeoutMs)
{
    size_t got = moveFully(readOnce, POLLIN, fd, header->getBytes(), BridgeDatagram::kHeaderSize, timeoutMs, true);
    if (got != BridgeDatagram::kHeaderSize)
        return false;
    return readFifoForDatagram(fd, fifo, header);
}

bool BridgeConnection::readDatagramNonBlocking(int fd, Fifo* fifo, BridgeDatagram* header)
{
    if (readNonBlocking(fd, header->getBytes(), BridgeDatagram::kHeaderSize) != BridgeDatagram::kHeaderSize)
        return false;
    return readFifoForDatagram(fd, fifo, header);
}

bool BridgeConnection::writeDatagram(int fd, const BridgeDatagram& header, int timeoutMs)
{
    return writeFully(fd, header.getBytes(), BridgeDatagram::kHeaderSize, timeoutMs) == BridgeDatagram::kHeaderSize;
}

bool BridgeConnection::writeDatagramNonBlocking(int fd, const BridgeDatagram& header)
{
    return writeNonBlocking(fd, header.getBytes(), BridgeDatagram::kHeaderSize) == BridgeDatagram::kHeaderSize;
}

bool BridgeConnection::readFifoForDatagram(int channel, Fifo* fifo, BridgeDatagram* header)
{
    if (!header->hasFifoPayload())
        return true;
    uint8_t* payload = readFifo(channel, fifo, header->getPayloadLength());
    if (payload == nullptr) {
        // The header's pointer bytes came from the peer: no one may free them.
        header->setPayloadPointer(nullptr);
        return false;
    }
    header->setPayloadPointer(payload);
    return true;
}

uint8_t* BridgeConnection::readFifo(int channel, Fifo* fifo, uint32_t n)
{
    if (n > kLargeAllocation)
        logPrint(0, "BC RF large alloc: %d", static_cast<int>(n));
    auto* buffer = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
    if (buffer == nullptr)
        KAVRO_FATAL("readFifo", "Out of memory");
    auto step = [&](uint32_t done, uint32_t* moved) {
        return fifo == nullptr ? static_cast<int>(Fifo::kNotInitialized) : fifo->read(buffer, done, n - done, moved);
    };
    if (!moveWithBackOff(channel, n, "readFifo", "Failed to read from fifo.", step)) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

uint32_t BridgeConnection::writeFifoNonBlocking(Fifo* fifo, const uint8_t* data, uint32_t offset, uint32_t n)
{
    uint32_t written = 0;
    if (fifo == nullptr || fifo->write(data, offset, n, &written) != Fifo::kDone)
        KAVRO_FATAL("writeFifoNonBlocking", "failed to write to fifo.");
    return written;
}

bool BridgeConnection::writeFifoBlocking(int channel, Fifo* fifo, const uint8_t* data, uint32_t offset, uint32_t n)
{
    auto step = [&](uint32_t done, uint32_t* moved) {
        return fifo == nullptr ? static_cast<int>(Fifo::kNotInitialized)
                               : fifo->write(data, offset + done, n - done, moved);
    };
    return moveWithBackOff(channel, n, "writeFifoBlocking", "failed to write to fifo.", step);
}
