/*
 * Implements a byte ring over storage it does not own, with a private header that is copied from
 * and to a shared one. Data is taken at headIdx and added at tailIdx, and both wrap at maxSize.
 * Equal indices mean either empty or full, and only count tells which. Transfers clamp to what
 * fits and return the number of bytes moved.
 */
#include "bridge/RingBuffer.h"

#include <cstring>

namespace {

uint32_t lowAddressBits(const uint8_t* data)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

} // namespace

void RingBuffer::reset(uint8_t* data, uint32_t size)
{
    m_data = data;
    m_header = RingBufferHeader{lowAddressBits(data), 0, 0, size, 0, 0};
}

// pBuffer is replaced with this process's own address, since the segment may be mapped elsewhere
// in the other one. Copies go through m_data, not through that field.
void RingBuffer::checkOut(const RingBufferHeader* shared, uint8_t* data)
{
    std::memcpy(&m_header, shared, sizeof m_header);
    m_data = data;
    m_header.pBuffer = lowAddressBits(data);
}

void RingBuffer::checkIn(RingBufferHeader* shared) const
{
    std::memcpy(shared, &m_header, sizeof m_header);
}

// With size 8, head 6 and tail 2, count must be (2 + 8 - 6) % 8 = 4. The range tests come first,
// as they also rule out a modulo by zero.
bool RingBuffer::isConsistent(uint32_t expectedSize) const
{
    const RingBufferHeader& h = m_header;
    if (h.maxSize != expectedSize || h.maxSize == 0 || h.headIdx >= h.maxSize || h.tailIdx >= h.maxSize)
        return false;
    if (h.headIdx != h.tailIdx)
        return (h.tailIdx + h.maxSize - h.headIdx) % h.maxSize == h.count;
    return h.count == 0 || h.count == h.maxSize;
}

// The run that can be read without wrapping: size 8, head 6 and count 4 give 2. The other 2 follow
// from index 0 after advanceHead(2).
uint32_t RingBuffer::contiguousReadable() const
{
    uint32_t toEnd = m_header.maxSize - m_header.headIdx;
    return m_header.count < toEnd ? m_header.count : toEnd;
}

uint32_t RingBuffer::contiguousWritable() const
{
    uint32_t toEnd = m_header.maxSize - m_header.tailIdx;
    uint32_t space = freeSpace();
    return space < toEnd ? space : toEnd;
}

uint32_t RingBuffer::write(const uint8_t* data, uint32_t n)
{
    if (m_header.accessProtected != 0)
        return 0;
    if (n > freeSpace())
        n = freeSpace();
    uint32_t tail = m_header.tailIdx;
    // Strictly less, so that a write ending exactly at the end takes the other branch and stores
    // index 0; an index equal to maxSize would fail isConsistent. With size 8, tail 6 and n 4, 2
    // bytes go to the end, 2 to the start, and the tail becomes 2.
    if (tail + n < m_header.maxSize) {
        std::memcpy(m_data + tail, data, n);
        m_header.tailIdx = tail + n;
    } else {
        uint32_t first = m_header.maxSize - tail;
        std::memcpy(m_data + tail, data, first);
        std::memcpy(m_data, data + first, n - first);
        m_header.tailIdx = n - first;
    }
    m_header.count += n;
    return n;
}

uint32_t RingBuffer::read(uint8_t* buffer, uint32_t n)
{
    if (m_header.accessProtected != 0)
        return 0;
    if (n > m_header.count)
        n = m_header.count;
    uint32_t head = m_header.headIdx;
    if (head + n < m_header.maxSize) {
        std::memcpy(buffer, m_data + head, n);
        m_header.headIdx = head + n;
    } else {
        uint32_t first = m_header.maxSize - head;
        std::memcpy(buffer, m_data + head, first);
        std::memcpy(buffer + first, m_data, n - first);
        m_header.headIdx = n - first;
    }
    m_header.count -= n;
    return n;
}

uint32_t RingBuffer::peek(uint8_t* buffer, uint32_t offset, uint32_t n) const
{
    // The offset test also keeps the subtraction below from wrapping.
    if (m_header.accessProtected != 0 || offset >= m_header.count)
        return 0;
    if (n > m_header.count - offset)
        n = m_header.count - offset;
    uint32_t start = (m_header.headIdx + offset) % m_header.maxSize;
    if (start + n <= m_header.maxSize) {
        std::memcpy(buffer, m_data + start, n);
    } else {
        uint32_t first = m_header.maxSize - start;
        std::memcpy(buffer, m_data + start, first);
        std::memcpy(buffer + first, m_data, n - first);
    }
    return n;
}

// Drops up to n bytes without copying them, for data already used in place.
void RingBuffer::advanceHead(uint32_t n)
{
    if (n > m_header.count)
        n = m_header.count;
    m_header.headIdx = (m_header.headIdx + n) % m_header.maxSize;
    m_header.count -= n;
}

// Counts bytes already placed at the tail as written, limited to the free space.
void RingBuffer::advanceTail(uint32_t n)
{
    if (n > freeSpace())
        n = freeSpace();
    m_header.tailIdx = (m_header.tailIdx + n) % m_header.maxSize;
    m_header.count += n;
}
