#include "AesCtrX86.h"

#if defined(__x86_64__)

#include "Wipe.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

// Each function that uses the AES instructions carries its own target: the
// file is compiled with the flags of the rest of the build, and only code
// reached after the CPU check runs them.
#define AESX86_TARGET_AESNI __attribute__((target("aes,ssse3")))
#define AESX86_TARGET_VAES __attribute__((target("aes,vaes,avx2")))
#define AESX86_TARGET_VAES512 __attribute__((target("aes,vaes,avx512f,avx512bw")))

namespace aesx86 {

namespace {

// Blocks in flight per loop turn: enough independent AES chains to cover the
// latency of one round on the CPUs that have the instructions.
constexpr size_t kAesNiLanes = 8;    // 8 registers of one block
constexpr size_t kVaesRegisters = 8; // 8 registers of two blocks
constexpr size_t kVaesLanes = 2 * kVaesRegisters;
constexpr size_t kVaes512Registers = 8; // 8 registers of four blocks
constexpr size_t kVaes512Lanes = 4 * kVaes512Registers;

constexpr size_t kBlock = 16;

uint64_t loadBigEndian64(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// x with each 32-bit word XORed with every word below it: four consecutive
// schedule words from the four before them, less the last word's term.
AESX86_TARGET_AESNI inline __m128i prefixXor(__m128i x)
{
    x = _mm_xor_si128(x, _mm_slli_si128(x, 4));
    x = _mm_xor_si128(x, _mm_slli_si128(x, 4));
    return _mm_xor_si128(x, _mm_slli_si128(x, 4));
}

// The four schedule words after `older`, whose term is RotWord(SubWord())
// of the top word of `last` XOR the round constant.
template <int RoundConstant>
AESX86_TARGET_AESNI inline __m128i nextRotated(__m128i older, __m128i last)
{
    __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(last, RoundConstant), 0xff);
    return _mm_xor_si128(prefixXor(older), assist);
}

// As nextRotated with SubWord() alone (the middle of an AES-256 step).
AESX86_TARGET_AESNI inline __m128i nextSubstituted(__m128i older, __m128i last)
{
    __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(last, 0), 0xaa);
    return _mm_xor_si128(prefixXor(older), assist);
}

// One AES-192 step: the six words after (low: 4 words, high: 2 words in its
// low half; its upper half is never read).
template <int RoundConstant>
AESX86_TARGET_AESNI inline void next192(__m128i* low, __m128i* high)
{
    __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(*high, RoundConstant), 0x55);
    *low = _mm_xor_si128(prefixXor(*low), assist);
    *high = _mm_xor_si128(_mm_xor_si128(*high, _mm_slli_si128(*high, 4)), _mm_shuffle_epi32(*low, 0xff));
}

AESX86_TARGET_AESNI inline void storeWords(unsigned char* schedule, int word, __m128i words)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(schedule + 4 * word), words);
}

AESX86_TARGET_AESNI void expand128(const unsigned char* key, unsigned char* schedule)
{
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    storeWords(schedule, 0, k);
    k = nextRotated<0x01>(k, k);
    storeWords(schedule, 4, k);
    k = nextRotated<0x02>(k, k);
    storeWords(schedule, 8, k);
    k = nextRotated<0x04>(k, k);
    storeWords(schedule, 12, k);
    k = nextRotated<0x08>(k, k);
    storeWords(schedule, 16, k);
    k = nextRotated<0x10>(k, k);
    storeWords(schedule, 20, k);
    k = nextRotated<0x20>(k, k);
    storeWords(schedule, 24, k);
    k = nextRotated<0x40>(k, k);
    storeWords(schedule, 28, k);
    k = nextRotated<0x80>(k, k);
    storeWords(schedule, 32, k);
    k = nextRotated<0x1b>(k, k);
    storeWords(schedule, 36, k);
    k = nextRotated<0x36>(k, k);
    storeWords(schedule, 40, k);
}

// Writes four words past the 52 of the schedule.
AESX86_TARGET_AESNI void expand192(const unsigned char* key, unsigned char* schedule)
{
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
    storeWords(schedule, 0, low);
    storeWords(schedule, 4, high);
    next192<0x01>(&low, &high);
    storeWords(schedule, 6, low);
    storeWords(schedule, 10, high);
    next192<0x02>(&low, &high);
    storeWords(schedule, 12, low);
    storeWords(schedule, 16, high);
    next192<0x04>(&low, &high);
    storeWords(schedule, 18, low);
    storeWords(schedule, 22, high);
    next192<0x08>(&low, &high);
    storeWords(schedule, 24, low);
    storeWords(schedule, 28, high);
    next192<0x10>(&low, &high);
    storeWords(schedule, 30, low);
    storeWords(schedule, 34, high);
    next192<0x20>(&low, &high);
    storeWords(schedule, 36, low);
    storeWords(schedule, 40, high);
    next192<0x40>(&low, &high);
    storeWords(schedule, 42, low);
    storeWords(schedule, 46, high);
    next192<0x80>(&low, &high);
    storeWords(schedule, 48, low);
    storeWords(schedule, 52, high);
}

AESX86_TARGET_AESNI void expand256(const unsigned char* key, unsigned char* schedule)
{
    __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    storeWords(schedule, 0, even);
    storeWords(schedule, 4, odd);
    even = nextRotated<0x01>(even, odd);
    storeWords(schedule, 8, even);
    odd = nextSubstituted(odd, even);
    storeWords(schedule, 12, odd);
    even = nextRotated<0x02>(even, odd);
    storeWords(schedule, 16, even);
    odd = nextSubstituted(odd, even);
    storeWords(schedule, 20, odd);
    even = nextRotated<0x04>(even, odd);
    storeWords(schedule, 24, even);
    odd = nextSubstituted(odd, even);
    storeWords(schedule, 28, odd);
    even = nextRotated<0x08>(even, odd);
    storeWords(schedule, 32, even);
    odd = nextSubstituted(odd, even);
    storeWords(schedule, 36, odd);
    even = nextRotated<0x10>(even, odd);
    storeWords(schedule, 40, even);
    odd = nextSubstituted(odd, even);
    storeWords(schedule, 44, odd);
    even = nextRotated<0x20>(even, odd);
    storeWords(schedule, 48, even);
    odd = nextSubstituted(odd, even);
    storeWords(schedule, 52, odd);
    even = nextRotated<0x40>(even, odd);
    storeWords(schedule, 56, even);
}

// The byte order that turns a 128-bit little-endian number into the
// big-endian counter block and back.
AESX86_TARGET_AESNI inline __m128i byteReversal128()
{
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Keystream for `blocks` blocks from the counter (high, low), in which the
// low 64 bits do not wrap before the last block that is written. Blocks past
// the end of a short run are computed in a scratch buffer and dropped.
template <int Rounds>
AESX86_TARGET_AESNI void ctrAesNiRun(const RoundKeys& keys, uint64_t high, uint64_t low, size_t blocks,
                                     const unsigned char* input, unsigned char* output)
{
    const __m128i reversal = byteReversal128();
    __m128i counter = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    const __m128i step = _mm_set_epi64x(0, static_cast<long long>(kAesNiLanes));

    auto crypt = [&](const unsigned char* in, unsigned char* out) AESX86_TARGET_AESNI {
        __m128i state[kAesNiLanes];
        const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(keys.keys[0]));
#pragma GCC unroll 8
        for (size_t lane = 0; lane < kAesNiLanes; ++lane) {
            __m128i block = _mm_add_epi64(counter, _mm_set_epi64x(0, static_cast<long long>(lane)));
            state[lane] = _mm_xor_si128(_mm_shuffle_epi8(block, reversal), first);
        }
        counter = _mm_add_epi64(counter, step);
#pragma GCC unroll 16
        for (int round = 1; round < Rounds; ++round) {
            const __m128i key = _mm_load_si128(reinterpret_cast<const __m128i*>(keys.keys[round]));
#pragma GCC unroll 8
            for (size_t lane = 0; lane < kAesNiLanes; ++lane)
                state[lane] = _mm_aesenc_si128(state[lane], key);
        }
        const __m128i last = _mm_load_si128(reinterpret_cast<const __m128i*>(keys.keys[Rounds]));
#pragma GCC unroll 8
        for (size_t lane = 0; lane < kAesNiLanes; ++lane) {
            __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + lane * kBlock));
            __m128i stream = _mm_aesenclast_si128(state[lane], last);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + lane * kBlock), _mm_xor_si128(data, stream));
        }
    };

    while (blocks >= kAesNiLanes) {
        crypt(input, output);
        input += kAesNiLanes * kBlock;
        output += kAesNiLanes * kBlock;
        blocks -= kAesNiLanes;
    }
    if (blocks > 0) {
        // The padding of the scratch buffer comes back as bare keystream.
        alignas(16) unsigned char scratch[kAesNiLanes * kBlock] = {};
        std::memcpy(scratch, input, blocks * kBlock);
        crypt(scratch, scratch);
        std::memcpy(output, scratch, blocks * kBlock);
        wipeBytes(scratch, sizeof scratch);
    }
}

AESX86_TARGET_VAES inline __m256i byteReversal256()
{
    return _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                           12, 13, 14, 15);
}

// As ctrAesNiRun, two blocks per register.
template <int Rounds>
AESX86_TARGET_VAES void ctrVaesRun(const RoundKeys& keys, uint64_t high, uint64_t low, size_t blocks,
                                   const unsigned char* input, unsigned char* output)
{
    const __m256i reversal = byteReversal256();
    // Lane 0 of the register holds the even block, lane 1 the odd one.
    __m256i counter = _mm256_add_epi64(
        _mm256_broadcastsi128_si256(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low))),
        _mm256_set_epi64x(0, 1, 0, 0));
    const __m256i step =
        _mm256_set_epi64x(0, static_cast<long long>(kVaesLanes), 0, static_cast<long long>(kVaesLanes));

    auto crypt = [&](const unsigned char* in, unsigned char* out) AESX86_TARGET_VAES {
        __m256i state[kVaesRegisters];
        const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(keys.keys[0]));
#pragma GCC unroll 8
        for (size_t r = 0; r < kVaesRegisters; ++r) {
            const long long offset = static_cast<long long>(2 * r);
            __m256i block = _mm256_add_epi64(counter, _mm256_set_epi64x(0, offset, 0, offset));
            state[r] = _mm256_xor_si256(_mm256_shuffle_epi8(block, reversal), first);
        }
        counter = _mm256_add_epi64(counter, step);
#pragma GCC unroll 16
        for (int round = 1; round < Rounds; ++round) {
            const __m256i key = _mm256_load_si256(reinterpret_cast<const __m256i*>(keys.keys[round]));
#pragma GCC unroll 8
            for (size_t r = 0; r < kVaesRegisters; ++r)
                state[r] = _mm256_aesenc_epi128(state[r], key);
        }
        const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(keys.keys[Rounds]));
#pragma GCC unroll 8
        for (size_t r = 0; r < kVaesRegisters; ++r) {
            __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * r * kBlock));
            __m256i stream = _mm256_aesenclast_epi128(state[r], last);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * r * kBlock), _mm256_xor_si256(data, stream));
        }
    };

    while (blocks >= kVaesLanes) {
        crypt(input, output);
        input += kVaesLanes * kBlock;
        output += kVaesLanes * kBlock;
        blocks -= kVaesLanes;
    }
    if (blocks > 0) {
        alignas(32) unsigned char scratch[kVaesLanes * kBlock] = {};
        std::memcpy(scratch, input, blocks * kBlock);
        crypt(scratch, scratch);
        std::memcpy(output, scratch, blocks * kBlock);
        wipeBytes(scratch, sizeof scratch);
    }
}

// As ctrAesNiRun, four blocks per register. A short run (the last one, or a
// whole call of a few blocks) goes through the same code with masked loads
// and stores: the lanes past its end are computed and never stored.
// The 128-bit value in all four lanes. (The masked form: GCC's plain one
// starts from an undefined register and draws a warning.)
AESX86_TARGET_VAES512 inline __m512i broadcast128(__m128i value)
{
    return _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xffff), value);
}

template <int Rounds>
AESX86_TARGET_VAES512 void ctrVaes512Run(const RoundKeys& keys, uint64_t high, uint64_t low, size_t blocks,
                                         const unsigned char* input, unsigned char* output)
{
    const __m512i reversal = broadcast128(byteReversal128());
    // Lane j of the register holds block 4r + j.
    __m512i counter =
        _mm512_add_epi64(broadcast128(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low))),
                         _mm512_set_epi64(0, 3, 0, 2, 0, 1, 0, 0));
    const long long lanes = static_cast<long long>(kVaes512Lanes);
    const __m512i step = _mm512_set_epi64(0, lanes, 0, lanes, 0, lanes, 0, lanes);
    __m512i roundKeys[Rounds + 1];
#pragma GCC unroll 16
    for (int round = 0; round <= Rounds; ++round)
        roundKeys[round] = broadcast128(_mm_load_si128(reinterpret_cast<const __m128i*>(keys.keys[round])));

    // `count` blocks (at most kVaes512Lanes) from `in` to `out`.
    auto crypt = [&](const unsigned char* in, unsigned char* out, size_t count) AESX86_TARGET_VAES512 {
        __m512i state[kVaes512Registers];
#pragma GCC unroll 8
        for (size_t r = 0; r < kVaes512Registers; ++r) {
            const long long offset = static_cast<long long>(4 * r);
            __m512i block = _mm512_add_epi64(counter, _mm512_set_epi64(0, offset, 0, offset, 0, offset, 0, offset));
            state[r] = _mm512_xor_si512(_mm512_shuffle_epi8(block, reversal), roundKeys[0]);
        }
        counter = _mm512_add_epi64(counter, step);
#pragma GCC unroll 16
        for (int round = 1; round < Rounds; ++round) {
#pragma GCC unroll 8
            for (size_t r = 0; r < kVaes512Registers; ++r)
                state[r] = _mm512_aesenc_epi128(state[r], roundKeys[round]);
        }
        if (count == kVaes512Lanes) {
#pragma GCC unroll 8
            for (size_t r = 0; r < kVaes512Registers; ++r) {
                __m512i data = _mm512_loadu_si512(in + 4 * r * kBlock);
                __m512i stream = _mm512_aesenclast_epi128(state[r], roundKeys[Rounds]);
                _mm512_storeu_si512(out + 4 * r * kBlock, _mm512_xor_si512(data, stream));
            }
            return;
        }
        // Masked stores are slow on some CPUs: only a short run takes them.
#pragma GCC unroll 8
        for (size_t r = 0; r < kVaes512Registers; ++r) {
            // Two 64-bit elements per block of this register that lies in the run.
            size_t inRegister = count > 4 * r ? count - 4 * r : 0;
            if (inRegister > 4)
                inRegister = 4;
            const __mmask8 mask = static_cast<__mmask8>((1u << (2 * inRegister)) - 1);
            __m512i data = _mm512_maskz_loadu_epi64(mask, in + 4 * r * kBlock);
            __m512i stream = _mm512_aesenclast_epi128(state[r], roundKeys[Rounds]);
            _mm512_mask_storeu_epi64(out + 4 * r * kBlock, mask, _mm512_xor_si512(data, stream));
        }
    };

    while (blocks > 0) {
        size_t count = blocks < kVaes512Lanes ? blocks : kVaes512Lanes;
        crypt(input, output, count);
        input += count * kBlock;
        output += count * kBlock;
        blocks -= count;
    }
}

using Run = void (*)(const RoundKeys&, uint64_t, uint64_t, size_t, const unsigned char*, unsigned char*);

// Splits the blocks where the low 64 bits of the counter wrap, so that each
// run adds in 64 bits and the carry into the high half is made here.
void ctrInRuns(Run run, const RoundKeys& keys, const unsigned char counter[16], size_t blocks,
               const unsigned char* input, unsigned char* output)
{
    uint64_t high = loadBigEndian64(counter);
    uint64_t low = loadBigEndian64(counter + 8);
    while (blocks > 0) {
        size_t length = blocks;
        uint64_t untilWrap = 0 - low; // 0 stands for 2^64
        if (untilWrap != 0 && untilWrap < length)
            length = static_cast<size_t>(untilWrap);
        run(keys, high, low, length, input, output);
        input += length * kBlock;
        output += length * kBlock;
        blocks -= length;
        low += length;
        if (low == 0)
            ++high; // wraps at 2^128
    }
}

Run aesNiRun(int rounds)
{
    switch (rounds) {
    case 10:
        return ctrAesNiRun<10>;
    case 12:
        return ctrAesNiRun<12>;
    default:
        return ctrAesNiRun<14>;
    }
}

Run vaesRun(int rounds)
{
    switch (rounds) {
    case 10:
        return ctrVaesRun<10>;
    case 12:
        return ctrVaesRun<12>;
    default:
        return ctrVaesRun<14>;
    }
}

Run vaes512Run(int rounds)
{
    switch (rounds) {
    case 10:
        return ctrVaes512Run<10>;
    case 12:
        return ctrVaes512Run<12>;
    default:
        return ctrVaes512Run<14>;
    }
}

} // namespace

bool cpuHasAesNi()
{
    __builtin_cpu_init(); // this may run before the constructor that fills the feature table
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
}

bool cpuHasVaes()
{
    // The avx2 check includes the OS saving the 256-bit registers.
    if (!cpuHasAesNi() || !__builtin_cpu_supports("avx2"))
        return false;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ecx & bit_VAES) != 0;
}

bool cpuHasVaes512()
{
    // The avx512 checks include the OS saving the 512-bit registers.
    return cpuHasVaes() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

void expandKey(const unsigned char* key, int keyLength, RoundKeys* out)
{
    // The FIPS-197 schedule as consecutive 32-bit words, with room for the
    // words the AES-192 steps write past its end.
    alignas(16) unsigned char schedule[4 * 60 + 16];
    if (keyLength == 16)
        expand128(key, schedule);
    else if (keyLength == 24)
        expand192(key, schedule);
    else
        expand256(key, schedule);
    out->rounds = keyLength / 4 + 6;
    for (int round = 0; round <= out->rounds; ++round) {
        std::memcpy(out->keys[round], schedule + 16 * round, 16);
        std::memcpy(out->keys[round] + 16, schedule + 16 * round, 16);
    }
    wipeBytes(schedule, sizeof schedule);
}

void ctrAesNi(const RoundKeys& keys, const unsigned char counter[16], size_t blocks, const unsigned char* input,
              unsigned char* output)
{
    ctrInRuns(aesNiRun(keys.rounds), keys, counter, blocks, input, output);
}

void ctrVaes(const RoundKeys& keys, const unsigned char counter[16], size_t blocks, const unsigned char* input,
             unsigned char* output)
{
    ctrInRuns(vaesRun(keys.rounds), keys, counter, blocks, input, output);
}

void ctrVaes512(const RoundKeys& keys, const unsigned char counter[16], size_t blocks, const unsigned char* input,
                unsigned char* output)
{
    ctrInRuns(vaes512Run(keys.rounds), keys, counter, blocks, input, output);
}

} // namespace aesx86

#endif
