/*
 * Reads a database key from a file or an environment variable and checks its length. Both readers
 * take in the whole content, at most 4095 bytes, and hand it to decodeKey, which decides between
 * hex and raw form and is the one place that fills the caller's key. The content sits in a
 * SecretBytes as well, so its bytes are zeroed on return, after a failure as after a success.
 */
#include "KeySource.h"

#include "dbshell/SqlValue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbshell {

namespace {

// Far above any key, hex-written with white space included.
constexpr size_t kMaxKeySourceBytes = 4096;

bool isSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Hex digits with white space between them decode; anything else is taken
// as the raw key (a trailing line end is not part of a raw key unless the
// key has its full length with it).
bool decodeKey(const SecretBytes& source, SecretBytes* key, std::string* error)
{
    SecretBytes decoded(source.size());
    int high = -1;
    bool hex = true;
    size_t digits = 0;
    for (size_t i = 0; i < source.size() && hex; ++i) {
        uint8_t c = source.data()[i];
        if (isSpace(c))
            continue;
        int value = hexDigitValue(static_cast<char>(c));
        if (value < 0) {
            hex = false;
            break;
        }
        ++digits;
        if (high < 0) {
            high = value;
        } else {
            decoded.push(static_cast<uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    // An odd number of digits leaves high set, and the content then counts as raw. Two digits make
    // one byte (4 and f give 4 * 16 + 15 = 79), so 32 digits and a line end decode to a 16-byte
    // key.
    if (hex && digits > 0 && high < 0) {
        *key = std::move(decoded);
    } else {
        size_t length = source.size();
        // A 17-byte content ending in a newline is cut to 16; one of 16 bytes that ends in a
        // newline stays whole.
        if (!isKeyLength(length))
            while (length > 0 && (source.data()[length - 1] == '\n' || source.data()[length - 1] == '\r'))
                --length;
        SecretBytes raw(length);
        raw.append(source.data(), length);
        *key = std::move(raw);
    }
    if (!isKeyLength(key->size())) {
        *error = "a key must be 16, 24 or 32 bytes, this one has " + std::to_string(key->size());
        key->clear();
        return false;
    }
    return true;
}

} // namespace

bool isKeyLength(size_t length)
{
    return length == 16 || length == 24 || length == 32;
}

bool readKeyFile(const std::string& path, SecretBytes* key, std::string* error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read key file " + path + ": " + std::strerror(errno);
        return false;
    }
    SecretBytes content(kMaxKeySourceBytes);
    uint8_t* buffer = content.storage().data();
    // The capacity was reserved above, so this does not reallocate and buffer stays valid.
    content.storage().resize(kMaxKeySourceBytes);
    size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer + got, kMaxKeySourceBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = "cannot read key file " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
        // Stopping at a full buffer also keeps read from being asked for 0 bytes, whose result 0
        // would pass for the end of the file.
        if (got == kMaxKeySourceBytes) {
            *error = "key file " + path + " is too large for a key";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    // The holder zeroes only the bytes within its size, so the tail is wiped before the size
    // shrinks.
    explicit_bzero(buffer + got, kMaxKeySourceBytes - got);
    content.storage().resize(got);
    return decodeKey(content, key, error);
}

bool readKeyVariable(const std::string& name, SecretBytes* key, std::string* error)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || value[0] == '\0') {
        *error = "environment variable " + name + " holds no key";
        return false;
    }
    size_t length = std::strlen(value);
    if (length >= kMaxKeySourceBytes) {
        *error = "environment variable " + name + " is too large for a key";
        return false;
    }
    SecretBytes content(length);
    content.append(value, length);
    return decodeKey(content, key, error);
}

} // namespace dbshell
