/*
 * Reads and writes bit fields, highest bit first, across byte boundaries. Reader and writer both
 * keep a byte cursor and the count of bits left in that byte, 8 meaning untouched.
 */
#include "graphics/BitStream.h"

#include "base/Status.h"

uint32_t TBitReader::Read(int32_t n)
{
    uint32_t value = 0;
    // Whole bytes at a boundary, big-endian.
    while (bitsLeft == 8 && n >= 8) {
        if (cursor >= end) {
            status = kStatusShortRead;
            return value << n;
        }
        value = (value << 8) | *cursor++;
        n -= 8;
    }
    while (n > 0) {
        if (cursor >= end) {
            status = kStatusShortRead;
            return value << n;
        }
        // With 5 bits left in 10110100 and n = 3, the shift by 2 and the mask yield 101, leaving 2
        // bits.
        int32_t take = n < bitsLeft ? n : bitsLeft;
        uint32_t bits = (static_cast<uint32_t>(*cursor) >> (bitsLeft - take)) & ((1u << take) - 1);
        value = (value << take) | bits;
        bitsLeft -= take;
        n -= take;
        if (bitsLeft == 0) {
            ++cursor;
            bitsLeft = 8;
        }
    }
    return value;
}

void TBitReader::Skip(int32_t n)
{
    // Counts from the start of the current byte: 3 bits left and n = 10 give 15, so one byte on
    // with 1 bit left.
    int64_t position = static_cast<int64_t>(8 - bitsLeft) + n;
    int64_t available = static_cast<int64_t>(end - cursor) * 8;
    if (cursor >= end || position > available) {
        cursor = end;
        bitsLeft = 8;
        if (position > available) {
            status = kStatusShortRead;
        }
        return;
    }
    cursor += position / 8;
    bitsLeft = 8 - static_cast<int32_t>(position % 8);
}

// Bits are ORed in, so the buffer must be zeroed beforehand.
void TBitWriter::Write(uint32_t value, int32_t n)
{
    while (n > 0) {
        if (cursor >= end) {
            status = kStatusShortRead;
            return;
        }
        int32_t put = n < bitsLeft ? n : bitsLeft;
        uint32_t bits = (value >> (n - put)) & ((1u << put) - 1);
        *cursor |= static_cast<uint8_t>(bits << (bitsLeft - put));
        bitsLeft -= put;
        n -= put;
        if (bitsLeft == 0) {
            ++cursor;
            bitsLeft = 8;
        }
    }
}
