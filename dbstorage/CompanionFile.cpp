/*
 * Gives journal, WAL and super-journal files keys of their own and keeps the table of keys that
 * databases are open under. companionDatabaseName turns a companion's name into its database's
 * name, under which openKeyedDatabaseKey finds the key. That key goes to makeCompanionPrefix for a
 * new file or to companionKeyOf for an existing one; both run the same derivation and check, so a
 * stored prefix leads back to the same companion key. One mutex guards the table, and each
 * successful addOpenDatabase needs one releaseOpenDatabase.
 */
#include "CompanionFile.h"

#include "Wipe.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/random.h>
#include <vector>

namespace {

constexpr size_t kSaltOffset = 8;
constexpr size_t kSaltSize = 16;
constexpr size_t kCheckOffset = 24;
constexpr size_t kCheckSize = 8;
// Two AES blocks, enough for the longest AES key; shorter keys use only the front of them.
constexpr size_t kMaxKeyBytes = 32;

// Its first byte keeps it apart from every counter block of a data block.
constexpr unsigned char kCheckBlock[kAesBlockSize] = {0xc0, 'k', 'e', 'y', ' ', 'c', 'h', 'e', 'c', 'k'};

// The companion key of a salt: two keystream blocks under the database key.
std::unique_ptr<CipherKey> deriveCompanionKey(const CipherKey& databaseKey, const unsigned char* salt)
{
    int length = databaseKey.length();
    if (!isAesKeyLength(length))
        return nullptr;
    unsigned char counter[kAesBlockSize];
    std::memcpy(counter, salt, kAesBlockSize);
    unsigned char zeros[kMaxKeyBytes] = {};
    unsigned char derived[kMaxKeyBytes];
    // Encrypting zeros in counter mode yields the bare keystream. Both blocks are made whatever
    // the key length: a 16-byte key takes the first block, a 24-byte key the first and half of the
    // second.
    bool ok = databaseKey.crypt(counter, kMaxKeyBytes / kAesBlockSize, zeros, derived);
    std::unique_ptr<CipherKey> key;
    if (ok)
        key = std::make_unique<CipherKey>(derived, length);
    // Runs after a failed crypt too, so no derived bytes are left on the stack.
    wipeBytes(derived, sizeof derived);
    if (key != nullptr && !key->valid())
        key.reset();
    return key;
}

// The plaintext is zero, so the output is AES of kCheckBlock itself, cut to its first 8 bytes.
bool computeCheck(const CipherKey& companionKey, unsigned char check[kCheckSize])
{
    unsigned char counter[kAesBlockSize];
    std::memcpy(counter, kCheckBlock, sizeof counter);
    unsigned char zeros[kAesBlockSize] = {};
    unsigned char block[kAesBlockSize];
    if (!companionKey.crypt(counter, 1, zeros, block))
        return false;
    std::memcpy(check, block, kCheckSize);
    return true;
}

// The text must be longer than the suffix: "-wal" alone does not match, so stripping a suffix
// never leaves an empty name.
bool endsWith(const std::string& text, const char* suffix)
{
    size_t length = std::strlen(suffix);
    return text.size() > length && text.compare(text.size() - length, length, suffix) == 0;
}

// --- Open keyed databases ------------------------------------------------------

struct OpenKey {
    // Tells a plain database, whose bytes stay empty, from a keyed one.
    bool keyed = false;
    std::vector<unsigned char> bytes;
    int opens = 0;
};

std::mutex g_openMutex;
std::map<std::string, OpenKey> g_openKeys;

// Must run before the entry is erased, since a vector frees its memory without clearing it.
void wipeOpenKey(OpenKey& key)
{
    wipeBytes(key.bytes.data(), key.bytes.size());
}

} // namespace

bool drawRandomBytes(unsigned char* bytes, size_t length)
{
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // carries on from what has arrived.
    while (done < length) {
        ssize_t got = getrandom(bytes + done, length - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool hasCompanionMagic(const unsigned char* bytes, size_t length)
{
    return length >= kCompanionMagicSize && std::memcmp(bytes, kCompanionMagic, kCompanionMagicSize) == 0;
}

std::unique_ptr<CipherKey> makeCompanionPrefix(const CipherKey& databaseKey, unsigned char prefix[kCompanionDataOffset])
{
    std::memset(prefix, 0, kCompanionDataOffset);
    std::memcpy(prefix, kCompanionMagic, kCompanionMagicSize);
    unsigned char* salt = prefix + kSaltOffset;
    if (!drawRandomBytes(salt, kSaltSize))
        return nullptr;
    // Forces the top two bits to 10, for example 0xff to 0xbf and 0x12 to 0x92. This must come
    // before the derivation, because readers derive from the salt as stored.
    salt[0] = static_cast<unsigned char>(0x80 | (salt[0] & 0x3f));
    std::unique_ptr<CipherKey> key = deriveCompanionKey(databaseKey, salt);
    // On a null result the prefix is only partly filled and must not be used.
    if (key == nullptr || !computeCheck(*key, prefix + kCheckOffset))
        return nullptr;
    return key;
}

std::unique_ptr<CipherKey> companionKeyOf(const CipherKey& databaseKey,
                                          const unsigned char prefix[kCompanionDataOffset])
{
    if (!hasCompanionMagic(prefix, kCompanionDataOffset))
        return nullptr;
    std::unique_ptr<CipherKey> key = deriveCompanionKey(databaseKey, prefix + kSaltOffset);
    unsigned char check[kCheckSize];
    if (key == nullptr || !computeCheck(*key, check))
        return nullptr;
    // Compares in a time that does not depend on where the bytes differ.
    if (CRYPTO_memcmp(check, prefix + kCheckOffset, kCheckSize) != 0)
        return nullptr;
    return key;
}

std::string companionDatabaseName(const char* name, int flags)
{
    if (name == nullptr)
        return {};
    std::string text(name);
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0)
        return endsWith(text, "-journal") ? text.substr(0, text.size() - 8) : std::string();
    if ((flags & SQLITE_OPEN_WAL) != 0)
        return endsWith(text, "-wal") ? text.substr(0, text.size() - 4) : std::string();
    if ((flags & SQLITE_OPEN_SUPER_JOURNAL) != 0) {
        // The last "-mj" counts, so "/a/x-mj.db-mj12" gives "/a/x-mj.db".
        size_t at = text.rfind("-mj");
        return at != std::string::npos && at > 0 ? text.substr(0, at) : std::string();
    }
    return {};
}

bool addOpenDatabase(const std::string& name, const CipherKey* key)
{
    std::lock_guard<std::mutex> lock(g_openMutex);
    // Creates the entry when the name is new, which shows as zero opens. A refused open leaves the
    // count alone, so only a call that answered true may be paired with a release.
    OpenKey& entry = g_openKeys[name];
    if (entry.opens == 0) {
        entry.keyed = key != nullptr;
        if (key != nullptr)
            entry.bytes.assign(key->bytes(), key->bytes() + key->length());
    } else if (entry.keyed != (key != nullptr)) {
        return false;
    } else if (key != nullptr && (entry.bytes.size() != static_cast<size_t>(key->length()) ||
                                  CRYPTO_memcmp(entry.bytes.data(), key->bytes(), entry.bytes.size()) != 0)) {
        return false;
    }
    ++entry.opens;
    return true;
}

void releaseOpenDatabase(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_openMutex);
    auto found = g_openKeys.find(name);
    // An unknown name is ignored; otherwise the count drops here, and only the last release goes
    // on to wipe the key.
    if (found == g_openKeys.end() || --found->second.opens > 0)
        return;
    wipeOpenKey(found->second);
    g_openKeys.erase(found);
}

std::unique_ptr<CipherKey> openKeyedDatabaseKey(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_openMutex);
    auto found = g_openKeys.find(name);
    if (found == g_openKeys.end() || found->second.opens == 0 || !found->second.keyed)
        return nullptr;
    auto key = std::make_unique<CipherKey>(found->second.bytes.data(), static_cast<int>(found->second.bytes.size()));
    if (!key->valid())
        return nullptr;
    return key;
}
