// Texts for traces: hex dumps of byte buffers and 8-bit copies of 16-bit
// strings. Hex text is two upper-case digits per byte separated by one blank
// ("0A 1B 2C"); a text cut to its buffer ends with the last pair that fit and
// '+' ("01 02+").
#pragma once

#include <cstddef>
#include <cstdint>

// Hex text of `length` bytes into `buff` of `size` bytes, always terminated
// unless size is 0 (then nothing is written). Null data gives "<NULL>" (when
// size is above 6), no data "<EMPTY>" (above 7), else empty text. A null
// `buff` is an assertion failure.
void hexDump(char* buff, size_t size, const uint8_t* data, size_t length);

// The whole hex text in a buffer the caller frees with free(): length * 3 + 1
// bytes ("<EMPTY>" for length 0, "<NULL>" for null data); null after logging
// "Could not allocate trace buffer".
char* hexString(const uint8_t* data, size_t length);

// Hex text cut to 128 bytes in the calling thread's trace buffer (valid until
// the thread's next call); "<Out of memory>" when the buffer cannot be had.
const char* traceHexPerThread(const uint8_t* data, size_t length);

// The low byte of each unit of a zero-terminated 16-bit string, at most 127
// characters, in a buffer of the calling thread; "<NULL>" for null.
const char* wideToAscii(const uint16_t* text);
