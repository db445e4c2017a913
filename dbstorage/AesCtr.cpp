/*
 * Encrypts whole 16-byte blocks with AES in counter mode, through OpenSSL or through x86 routines
 * picked by CPU features; decryption is the same operation. aesCtrCrypt expands the key on every
 * call, while CipherKey expands it once and reuses the schedule. Both move the caller's counter
 * past the processed blocks on success, so consecutive calls continue one keystream. The path is a
 * process-wide setting, but a CipherKey keeps the one in force when it was made.
 */
#include "dbstorage/AesCtr.h"

#include "AesCtrX86.h"
#include "Wipe.h"
#include "dbstorage/AesCtrPath.h"

#include <openssl/evp.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

namespace {

// The largest run one EVP update takes (its length is an int).
constexpr size_t kMaxBlocksPerUpdate = (INT_MAX / kAesBlockSize);

// The counter-mode ciphers, fetched once for the process.
const EVP_CIPHER* ctrCipher(int keyLength)
{
    // Initialized on first use, once even with several threads, and kept until the process ends. A
    // failed fetch leaves null, which callers treat like an unsupported key length, on the x86
    // paths too.
    static EVP_CIPHER* const ciphers[3] = {
        EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-192-CTR", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr),
    };
    switch (keyLength) {
    case 16:
        return ciphers[0];
    case 24:
        return ciphers[1];
    case 32:
        return ciphers[2];
    default:
        return nullptr;
    }
}

// Runs `blocks` blocks through a context whose key is set, from `counter`.
bool runCtr(EVP_CIPHER_CTX* ctx, const unsigned char counter[kAesBlockSize], size_t blocks, const unsigned char* input,
            unsigned char* output)
{
    // The null cipher and key keep those already in the context; only the counter is replaced,
    // which restarts the keystream there.
    if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, counter, nullptr) != 1)
        return false;
    while (blocks > 0) {
        // With 134217727 blocks at most per update, 300000000 blocks take three updates, the last
        // of 31564546. The context carries the counter from one update to the next.
        size_t run = blocks < kMaxBlocksPerUpdate ? blocks : kMaxBlocksPerUpdate;
        int length = static_cast<int>(run * kAesBlockSize);
        int written = 0;
        if (EVP_EncryptUpdate(ctx, output, &written, input, length) != 1 || written != length)
            return false;
        input += length;
        output += length;
        blocks -= run;
    }
    return true;
}

std::atomic<AesCtrPath>& chosenPath()
{
    // A local static puts the CPU check at the first use, so it does not depend on the
    // initialization order of other files.
    static std::atomic<AesCtrPath> path{fastestAesCtrPath()};
    return path;
}

#if defined(__x86_64__)
bool isX86Path(AesCtrPath path)
{
    return path == AesCtrPath::AesNi || path == AesCtrPath::Vaes || path == AesCtrPath::Vaes512;
}

void runX86(AesCtrPath path, const aesx86::RoundKeys& keys, const unsigned char counter[kAesBlockSize], size_t blocks,
            const unsigned char* input, unsigned char* output)
{
    // The last branch takes whatever is left, so callers must have checked isX86Path first.
    if (path == AesCtrPath::Vaes512)
        aesx86::ctrVaes512(keys, counter, blocks, input, output);
    else if (path == AesCtrPath::Vaes)
        aesx86::ctrVaes(keys, counter, blocks, input, output);
    else
        aesx86::ctrAesNi(keys, counter, blocks, input, output);
}
#endif

} // namespace

bool aesCtrPathAvailable(AesCtrPath path)
{
    switch (path) {
    case AesCtrPath::OpenSsl:
        return true;
#if defined(__x86_64__)
    case AesCtrPath::AesNi:
        return aesx86::cpuHasAesNi();
    case AesCtrPath::Vaes:
        return aesx86::cpuHasVaes();
    case AesCtrPath::Vaes512:
        return aesx86::cpuHasVaes512();
#endif
    // Builds for other processors land here for the x86 paths, so those can never be selected
    // there.
    default:
        return false;
    }
}

AesCtrPath fastestAesCtrPath()
{
    // Widest registers first: the first path the CPU supports wins.
    if (aesCtrPathAvailable(AesCtrPath::Vaes512))
        return AesCtrPath::Vaes512;
    if (aesCtrPathAvailable(AesCtrPath::Vaes))
        return AesCtrPath::Vaes;
    if (aesCtrPathAvailable(AesCtrPath::AesNi))
        return AesCtrPath::AesNi;
    return AesCtrPath::OpenSsl;
}

AesCtrPath aesCtrPath()
{
    // Relaxed order is enough because the value stands alone and publishes no other data.
    return chosenPath().load(std::memory_order_relaxed);
}

bool setAesCtrPath(AesCtrPath path)
{
    if (!aesCtrPathAvailable(path))
        return false;
    // Affects later aesCtrCrypt calls and keys made from now on; existing CipherKey objects are
    // not switched.
    chosenPath().store(path, std::memory_order_relaxed);
    return true;
}

bool isAesKeyLength(int keyLength)
{
    return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

void setCounterBlockIndex(unsigned char counter[kAesBlockSize], uint64_t index)
{
    // The index fills the low half in big-endian order and the high half becomes zero: index 258
    // sets byte 14 to 1 and byte 15 to 2.
    std::memset(counter, 0, 8);
    for (int i = 15; i >= 8; --i) {
        counter[i] = static_cast<unsigned char>(index & 0xff);
        index >>= 8;
    }
}

void advanceCounterBlock(unsigned char counter[kAesBlockSize], uint64_t blocks)
{
    // Adds byte by byte from the end, with the unadded part of the number and the overflow sharing
    // one carry. For a counter ending in 00 FF and 2 blocks, byte 15 becomes 01 and the carry 1
    // makes byte 14 01. The sum wraps at 2^128.
    uint64_t carry = blocks;
    for (int i = 15; i >= 0 && carry != 0; --i) {
        uint64_t sum = counter[i] + (carry & 0xff);
        counter[i] = static_cast<unsigned char>(sum & 0xff);
        carry = (carry >> 8) + (sum >> 8);
    }
}

bool aesCtrCrypt(const unsigned char* key, int keyLength, unsigned char counter[kAesBlockSize], size_t blocks,
                 const unsigned char* input, unsigned char* output)
{
    const EVP_CIPHER* cipher = ctrCipher(keyLength);
    if (key == nullptr || cipher == nullptr || counter == nullptr)
        return false;
    // Zero blocks succeed even with null buffers and leave the counter as it is, but the key and
    // counter are checked first.
    if (blocks == 0)
        return true;
    if (input == nullptr || output == nullptr)
        return false;
#if defined(__x86_64__)
    // Read once, so the whole call stays on one path even if the setting changes meanwhile.
    AesCtrPath path = aesCtrPath();
    if (isX86Path(path)) {
        aesx86::RoundKeys keys;
        aesx86::expandKey(key, keyLength, &keys);
        runX86(path, keys, counter, blocks, input, output);
        // The round keys include the key itself, so they are erased before the stack space is
        // reused.
        wipeBytes(&keys, sizeof keys);
        advanceCounterBlock(counter, blocks);
        return true;
    }
#endif
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    bool ok =
        EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr) == 1 && runCtr(ctx, counter, blocks, input, output);
    EVP_CIPHER_CTX_free(ctx); // clears the schedule
    // On failure the counter stays put, although part of the output may already be written.
    if (ok)
        advanceCounterBlock(counter, blocks);
    return ok;
}

// The schedule of the path chosen when the key was made: OpenSSL's context,
// or round keys of our own.
struct CipherKey::Schedule {
    // Tells which member below is in use; ctx stays null on an x86 path.
    AesCtrPath path = AesCtrPath::OpenSsl;
    EVP_CIPHER_CTX* ctx = nullptr;
#if defined(__x86_64__)
    aesx86::RoundKeys roundKeys;
#endif
};

CipherKey::CipherKey(const unsigned char* key, int keyLength)
{
    if (key == nullptr || keyLength <= 0)
        return;
    m_key = new (std::nothrow) unsigned char[static_cast<size_t>(keyLength)];
    if (m_key == nullptr)
        return;
    // A private copy, so the key does not depend on how long the caller's buffer lives.
    std::memcpy(m_key, key, static_cast<size_t>(keyLength));
    m_length = keyLength;
    // A key AES has no rounds for keeps no schedule: every use answers false.
    const EVP_CIPHER* cipher = ctrCipher(keyLength);
    if (cipher == nullptr)
        return;
    Schedule* schedule = new (std::nothrow) Schedule;
    if (schedule == nullptr)
        return;
    schedule->path = aesCtrPath();
#if defined(__x86_64__)
    if (isX86Path(schedule->path)) {
        aesx86::expandKey(m_key, keyLength, &schedule->roundKeys);
        m_schedule = schedule;
        return;
    }
#endif
    schedule->ctx = EVP_CIPHER_CTX_new();
    // The key is set without a counter, which crypt supplies on each call. Freeing a null context
    // does nothing, so one branch serves both failures.
    if (schedule->ctx == nullptr || EVP_EncryptInit_ex2(schedule->ctx, cipher, m_key, nullptr, nullptr) != 1) {
        EVP_CIPHER_CTX_free(schedule->ctx);
        delete schedule;
        return;
    }
    m_schedule = schedule;
}

CipherKey::~CipherKey()
{
    if (m_schedule != nullptr) {
        // The context goes first because the wipe below erases the pointer to it. It is null on an
        // x86 path, where the wipe is what clears the round keys.
        EVP_CIPHER_CTX_free(m_schedule->ctx); // clears its schedule
        wipeBytes(m_schedule, sizeof *m_schedule);
        delete m_schedule;
    }
    wipeBytes(m_key, static_cast<size_t>(m_length));
    delete[] m_key;
}

bool CipherKey::crypt(unsigned char counter[kAesBlockSize], size_t blocks, const unsigned char* input,
                      unsigned char* output) const
{
    if (m_schedule == nullptr || counter == nullptr)
        return false;
    if (blocks == 0)
        return true;
    if (input == nullptr || output == nullptr)
        return false;
#if defined(__x86_64__)
    // Follows the path stored with the key, not the current setting, since only that path's
    // schedule was filled in.
    if (isX86Path(m_schedule->path)) {
        runX86(m_schedule->path, m_schedule->roundKeys, counter, blocks, input, output);
        advanceCounterBlock(counter, blocks);
        return true;
    }
#endif
    // Each call sets the counter in the context anew, so nothing left by an earlier call affects
    // the result.
    if (!runCtr(m_schedule->ctx, counter, blocks, input, output))
        return false;
    advanceCounterBlock(counter, blocks);
    return true;
}
