// The row-coded form of a bitmap: per row a code, written most significant
// bit first.
//
//   0     raw row: every pixel value in bits-per-pixel bits
//   1000  empty row: every pixel the background
//   1001  full row: every pixel all ones
//   101   the previous row again (never the first row)
//   110   run lengths starting with a background run
//   111   run lengths starting with a foreground run
//
// A run length is stored minus 1 in L bits (the significant bits of
// width - 1, at least 1); runs alternate between background and
// foreground; for more than 1 bit per pixel each foreground run is followed
// by its pixel values. The encoder (Compress) and the decoder below share
// this file so the two stay each other's inverse; the mask iterator
// (graphics/MaskIterator.h) holds a decoder.
#pragma once

#include <cstdint>

namespace row_code {

enum : uint32_t {
    kCodeRaw = 0,      // 1 bit
    kCodeEmpty = 0x8,  // 4 bits 1000
    kCodeFull = 0x9,   // 4 bits 1001
    kCodeRepeat = 0x5, // 3 bits 101
    kCodeRunsBackground = 0x6,
    kCodeRunsForeground = 0x7,
};

int32_t RunLengthBits(int32_t width);

// Appends bits to a buffer of fixed capacity; once a write does not fit the
// writer stays full and writes nothing more.
class TBitWriter {
public:
    TBitWriter(uint8_t* buffer, int64_t capacityBytes) : data(buffer), capacityBits(capacityBytes * 8) { }
    void Put(uint32_t value, int32_t bits);
    bool Full() const { return full; }
    int64_t BitCount() const { return position; }
    int64_t ByteCount() const { return (position + 7) >> 3; }

private:
    uint8_t* data;
    int64_t capacityBits;
    int64_t position = 0;
    bool full = false;
};

// Reads bits from a stream that ends after `bytes` bytes; a read past the
// end gives false and moves nothing.
class TBitReader {
public:
    TBitReader() = default;
    TBitReader(const uint8_t* stream, int64_t bytes) : data(stream), endBits(bytes * 8) { }
    bool Get(int32_t bits, uint32_t* value);
    int64_t Position() const { return position; }
    void Seek(int64_t bitPosition) { position = bitPosition; }

private:
    const uint8_t* data = nullptr;
    int64_t endBits = 0;
    int64_t position = 0;
};

// Decodes a row-coded stream pixel by pixel, row after row. A stream that
// ends early or is garbled (a run past the row end, a repeat of no row)
// ends the mask: every later pixel is the background. The decoder never
// reads outside the coded bytes.
class TRowDecoder {
public:
    TRowDecoder() = default;
    TRowDecoder(const uint8_t* stream, int64_t bytes, int32_t width, int32_t bits, uint32_t background);

    // Moves to the next row (the first call to row 0); the rest of the
    // current row is read and dropped.
    void BeginRow();
    // The next pixel of the row; call at most `width` times per row.
    uint32_t Next();
    bool Ended() const { return ended; }

private:
    bool ReadRowCode();
    void End();

    TBitReader reader;
    int32_t width = 0;
    int32_t bits = 1;
    int32_t runBits = 1;
    uint32_t background = 0;
    uint32_t foreground1 = 1; // the foreground of 1-bit masks
    uint32_t allOnes = 1;
    uint32_t code = kCodeEmpty;
    int32_t x = 0;       // pixels of the row handed out
    int32_t runLeft = 0; // pixels left in the current run
    bool runIsForeground = false;
    bool nextForeground = false; // the kind of the row's next run
    bool started = false;        // a row has begun
    bool ended = false;
    int64_t rowStart = -1; // code position of the last row that was not a repeat
    int64_t resumeAt = -1; // where the stream goes on after a repeated row
};

} // namespace row_code
