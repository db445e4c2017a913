// AES in counter mode for the encrypted database files.
//
// The counter block of block index i is bytes 0-7 zero and bytes 8-15 i as a
// big-endian 64-bit number; consecutive blocks increment the whole block as a
// 128-bit big-endian number. Encryption and decryption are one operation.
// Keys are 16, 24 or 32 bytes (AES-128, -192, -256); a key of any other
// length is refused and never reaches the cipher.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kAesBlockSize = 16;

// Whether AES defines rounds for a key of this many bytes.
bool isAesKeyLength(int keyLength);

// Writes the counter block of block `index` into `counter` (16 bytes).
void setCounterBlockIndex(unsigned char counter[kAesBlockSize], uint64_t index);

// Adds `blocks` to the 128-bit big-endian counter block.
void advanceCounterBlock(unsigned char counter[kAesBlockSize], uint64_t blocks);

// Encrypts or decrypts `blocks` 16-byte blocks from `input` to `output` (the
// same buffer is allowed) and advances `counter` past them. Computes the key
// schedule for this call. False for a missing buffer or key, a key length
// other than 16, 24 or 32, or a cipher failure.
bool aesCtrCrypt(const unsigned char* key, int keyLength, unsigned char counter[kAesBlockSize], size_t blocks,
                 const unsigned char* input, unsigned char* output);

// A key of one open file with its key schedule computed once. Owns a copy of
// the key bytes and zeroes it (and the schedule) when destroyed. Used by one
// thread at a time, like the file it belongs to.
class CipherKey {
public:
    CipherKey(const unsigned char* key, int keyLength);
    ~CipherKey();
    CipherKey(const CipherKey&) = delete;
    CipherKey& operator=(const CipherKey&) = delete;

    // False when the copy of the key could not be made.
    bool valid() const { return m_key != nullptr; }
    int length() const { return m_length; }
    const unsigned char* bytes() const { return m_key; }

    // As aesCtrCrypt, with the schedule of this key.
    bool crypt(unsigned char counter[kAesBlockSize], size_t blocks, const unsigned char* input,
               unsigned char* output) const;

private:
    unsigned char* m_key = nullptr;
    int m_length = 0;
    struct Schedule;
    Schedule* m_schedule = nullptr;
};

// aesCtrCrypt with the schedule of an open file's key (the block layer's path).
inline bool aesCtrCrypt(const CipherKey& key, unsigned char counter[kAesBlockSize], size_t blocks,
                        const unsigned char* input, unsigned char* output)
{
    return key.crypt(counter, blocks, input, output);
}
