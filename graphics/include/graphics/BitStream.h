// MSB-first bit reader and writer of packed bitmap data. Both know the end of
// their bytes: a read past it yields 0 bits and leaves status 7 (short read)
// for the caller to check; a write past it is dropped with the same status.
#pragma once

#include <cstddef>
#include <cstdint>

class TBitReader {
public:
    TBitReader(const uint8_t* data, size_t bytes) : cursor(data), end(data + bytes) { }

    // The next n bits (0 to 32), high to low.
    uint32_t Read(int32_t n);
    void Skip(int32_t n);
    int32_t Status() const { return status; }
    // Bits not yet read.
    size_t Remaining() const { return cursor >= end ? 0 : static_cast<size_t>(end - cursor) * 8 - (8 - bitsLeft); }

private:
    const uint8_t* cursor;
    const uint8_t* end;
    int32_t bitsLeft = 8; // unread bits of *cursor, 8 at a byte boundary
    int32_t status = 0;
};

class TBitWriter {
public:
    TBitWriter(uint8_t* data, size_t bytes) : cursor(data), end(data + bytes) { }

    // ORs the low n bits (0 to 32) of value into the next bits, MSB first.
    void Write(uint32_t value, int32_t n);
    int32_t Status() const { return status; }

private:
    uint8_t* cursor;
    uint8_t* end;
    int32_t bitsLeft = 8;
    int32_t status = 0;
};
