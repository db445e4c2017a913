// Connection-level reads and writes of a bridge: one descriptor (the JVM's
// channel or the wake-up FIFO) and, for payloads over 24 bytes, the bridge's
// shared-memory Fifo. Resource failures below the protocol (poll, read and
// write errors other than EAGAIN, allocation, rings that stop making
// progress) end the process; protocol failures are returned.
//
// A peer that hangs up is a protocol failure, not a resource failure: reads
// then see end of channel, writes move nothing, and a ring transfer that
// waits for a peer whose channel has hung up gives up instead of ending the
// process (the peer will never drain or fill the ring again).
#pragma once

#include "bridge/BridgeDatagram.h"

#include <cstddef>
#include <cstdint>

class Fifo;

class BridgeConnection {
public:
    // A ring transfer that makes no progress this many times in a row fails.
    static constexpr int kMaxFifoAttempts = 20;
    static constexpr int kNonBlockingAttempts = 10;
    // Allocations above this are logged.
    static constexpr size_t kLargeAllocation = 0x20000;

    // One read or write; EAGAIN counts as 0 bytes, and so do end of channel
    // and a write to a channel whose peer has gone.
    static size_t readNonBlocking(int fd, void* buffer, size_t n);
    static size_t writeNonBlocking(int fd, const void* buffer, size_t n);
    // The returned events, or 0 on time-out (-1: no limit).
    static int pollFor(int fd, int events, int timeoutMs);
    // True when the channel has hung up (either side shut it down or the
    // peer closed it) or is in error; never waits.
    static bool hasHungUp(int fd);
    // Moves up to n bytes: a few non-blocking attempts, then (timeout not 0)
    // poll waits of at most timeoutMs each until done, a wait times out, or
    // the descriptor hangs up with nothing more to move.
    static size_t readFully(int fd, void* buffer, size_t n, int timeoutMs);
    static size_t writeFully(int fd, const void* buffer, size_t n, int timeoutMs);

    // A whole 28-byte header (and its ring payload); a short one fails, and
    // so does a payload that cannot arrive because the channel hung up.
    static bool readDatagram(int fd, Fifo* fifo, BridgeDatagram* header, int timeoutMs);
    static bool readDatagramNonBlocking(int fd, Fifo* fifo, BridgeDatagram* header);
    static bool writeDatagram(int fd, const BridgeDatagram& header, int timeoutMs);
    static bool writeDatagramNonBlocking(int fd, const BridgeDatagram& header);

    // The ring transfers below wait for the peer on `channel` (-1: none);
    // they give up when it has hung up and the ring makes no progress.

    // With a ring payload: reads it and stores its address in the header.
    // False (the header keeps no payload) when the channel hung up first.
    static bool readFifoForDatagram(int channel, Fifo* fifo, BridgeDatagram* header);
    // A new malloc'd buffer with the next n bytes of the read ring; null when
    // the channel hung up first.
    static uint8_t* readFifo(int channel, Fifo* fifo, uint32_t n);
    // What the write ring takes now, and all of it with back-off (false when
    // the channel hung up first).
    static uint32_t writeFifoNonBlocking(Fifo* fifo, const uint8_t* data, uint32_t offset, uint32_t n);
    static bool writeFifoBlocking(int channel, Fifo* fifo, const uint8_t* data, uint32_t offset, uint32_t n);

    // The pause after the attempt-th transfer in a row without progress.
    static unsigned backOffMicroseconds(int attempt) { return 1000u << (attempt < 6 ? attempt : 6); }
};
