// AES in counter mode with the x86 AES instructions: the key schedule made
// with AES-NI, and the keystream made with AES-NI on 128-bit registers or
// with VAES on 256- or 512-bit ones. AesCtr.cpp chooses among these and OpenSSL by
// what the CPU runs; only it and its tests call these.
//
// The functions are compiled for those instructions alone (the rest of the
// build keeps its flags): a caller checks cpuHasAesNi(), cpuHasVaes() or
// cpuHasVaes512() before it calls one.
#pragma once

#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>

namespace aesx86 {

inline constexpr int kMaxRounds = 14;

// Round keys of one AES key, each stored twice side by side so that both
// 128-bit lanes of a 256-bit register load it at once. Key material: whoever
// holds one zeroes it when done (wipeBytes).
struct RoundKeys {
    alignas(32) unsigned char keys[kMaxRounds + 1][32];
    int rounds; // 10, 12 or 14
};

// Whether the CPU (and, for VAES, the OS's saving of 256- or 512-bit
// registers) lets the AES-NI and the VAES keystreams run.
bool cpuHasAesNi();
bool cpuHasVaes();
bool cpuHasVaes512();

// The schedule of a 16-, 24- or 32-byte key (AES-128, -192, -256). The
// caller has checked the length.
void expandKey(const unsigned char* key, int keyLength, RoundKeys* out);

// XORs `blocks` blocks of keystream, from the counter block `counter`, into
// `input` and writes them to `output` (the same buffer is allowed). The
// counter block increments as one 128-bit big-endian number and wraps at
// 2^128; `counter` itself is not changed.
void ctrAesNi(const RoundKeys& keys, const unsigned char counter[16], size_t blocks, const unsigned char* input,
              unsigned char* output);
void ctrVaes(const RoundKeys& keys, const unsigned char counter[16], size_t blocks, const unsigned char* input,
             unsigned char* output);
void ctrVaes512(const RoundKeys& keys, const unsigned char counter[16], size_t blocks, const unsigned char* input,
                unsigned char* output);

} // namespace aesx86

#endif
