// One ring of a bridge's shared-memory Fifo.
//
// The 24-byte header lives in shared memory; a side that holds the ring's
// semaphore checks the header out into a local RingBuffer, transfers, and
// checks it back in. `pBuffer` is informative only (each side writes the low
// 32 bits of its own address of the data area; nobody compares it): the
// transfers use the local data pointer.
#pragma once

#include <cstdint>

struct RingBufferHeader {
    uint32_t pBuffer;
    uint32_t headIdx; // next byte to read
    uint32_t tailIdx; // next byte to write
    uint32_t maxSize;
    uint32_t count;           // bytes held
    uint32_t accessProtected; // non-zero: no reads or writes
};
static_assert(sizeof(RingBufferHeader) == 24, "the ring header is six 32-bit words");

class RingBuffer {
public:
    RingBuffer() = default;

    // An empty ring over a data area.
    void reset(uint8_t* data, uint32_t size);
    // Copies the shared header in and points at this side's data area.
    void checkOut(const RingBufferHeader* shared, uint8_t* data);
    void checkIn(RingBufferHeader* shared) const;

    // maxSize as expected, both indexes inside, and count agreeing with them.
    bool isConsistent(uint32_t expectedSize) const;

    uint32_t bytesHeld() const { return m_header.count; }
    uint32_t freeSpace() const { return m_header.maxSize - m_header.count; }
    uint32_t contiguousReadable() const;
    uint32_t contiguousWritable() const;

    // Each moves min(n, what the ring allows) bytes and returns that many.
    uint32_t write(const uint8_t* data, uint32_t n);
    uint32_t read(uint8_t* buffer, uint32_t n);
    // Copies from offset bytes past the head without consuming anything.
    uint32_t peek(uint8_t* buffer, uint32_t offset, uint32_t n) const;
    void advanceHead(uint32_t n);
    void advanceTail(uint32_t n);

    const RingBufferHeader& header() const { return m_header; }
    RingBufferHeader& header() { return m_header; }

private:
    RingBufferHeader m_header{};
    uint8_t* m_data = nullptr;
};
