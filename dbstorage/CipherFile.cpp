#include "CipherFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t kBlock = static_cast<int32_t>(kAesBlockSize);
constexpr unsigned char kFullBlockCount = 16;

// Zero blocks are appended at most this many bytes per write.
constexpr int32_t kExtendRun = 64 * 1024;

bool validCountByte(int value)
{
    return value >= 1 && value <= kBlock;
}

// Counter-mode pass over whole blocks starting at physical `position`.
bool cryptBlocks(CipherFile& file, int64_t position, const unsigned char* input, unsigned char* output, int32_t length)
{
    const CipherKey* key = file.key();
    int64_t relative = position - file.dataOffset();
    if (key == nullptr || relative < 0)
        return false;
    unsigned char counter[kAesBlockSize];
    setCounterBlockIndex(counter, static_cast<uint64_t>(relative / kBlock));
    return aesCtrCrypt(*key, counter, static_cast<size_t>(length / kBlock), input, output);
}

bool writeByte(PhysicalFile& file, unsigned char value, int64_t position)
{
    return file.writeAt(&value, 1, position);
}

// Whole-block bytes stored before the count byte, given the physical size;
// -1 when the data length is not 0 and not 16k + 1.
int64_t storedBlockBytes(int64_t physicalSize, int32_t dataOffset)
{
    int64_t data = physicalSize - dataOffset;
    if (data == 0)
        return 0;
    if (data < 0 || data % kBlock != 1)
        return -1;
    return data - 1;
}

} // namespace

int64_t DescriptorFile::readAt(unsigned char* buffer, int64_t length, int64_t offset)
{
    int64_t done = 0;
    while (done < length) {
        ssize_t got = pread(m_descriptor, buffer + done, static_cast<size_t>(length - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool DescriptorFile::writeAt(const unsigned char* buffer, int64_t length, int64_t offset)
{
    int64_t done = 0;
    while (done < length) {
        ssize_t put = pwrite(m_descriptor, buffer + done, static_cast<size_t>(length - done), offset + done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

bool DescriptorFile::truncate(int64_t size)
{
    int rc;
    do {
        rc = ftruncate(m_descriptor, size);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool DescriptorFile::size(int64_t* size)
{
    struct stat st;
    if (fstat(m_descriptor, &st) != 0)
        return false;
    *size = st.st_size;
    return true;
}

CipherFile::~CipherFile()
{
    std::free(m_scratch.bytes);
    std::free(m_spanScratch.bytes);
}

unsigned char* CipherFile::Scratch::atLeast(size_t wanted)
{
    if (wanted > size) {
        void* grown = std::realloc(bytes, wanted);
        if (grown == nullptr)
            return nullptr;
        bytes = static_cast<unsigned char*>(grown);
        size = wanted;
    }
    return bytes;
}

bool CipherFile::cachedWrittenBlock(int64_t position, unsigned char block[kAesBlockSize], int32_t* valid)
{
    int64_t size = 0;
    if (m_written.position < 0 || m_written.position != position || !m_file.knownSize(&size) ||
        size != m_written.size || m_file.knowledgeEpoch() != m_written.epoch)
        return false;
    std::memcpy(block, m_written.bytes, kAesBlockSize);
    *valid = m_written.valid;
    return true;
}

void CipherFile::rememberWrittenBlock(int64_t position, const unsigned char block[kAesBlockSize], int32_t valid)
{
    int64_t size = 0;
    if (!m_file.knownSize(&size)) {
        m_written.position = -1;
        return;
    }
    m_written = {position, size, m_file.knowledgeEpoch(), valid, {}};
    std::memcpy(m_written.bytes, block, kAesBlockSize);
}

int readCipherBlocks(CipherFile& file, int64_t position, int32_t length, unsigned char* buffer, int32_t* valid,
                     int64_t* next)
{
    if (buffer == nullptr || file.key() == nullptr)
        return kCipherBadArgument;
    *valid = 0;
    if (next != nullptr)
        *next = position;
    if (length < 0 || length % kBlock != 0)
        return kCipherBadArgument;
    if (length == 0)
        return kCipherDone;

    PhysicalFile& physical = file.file();
    int64_t size = 0;
    int64_t got;
    unsigned char* raw;
    if (physical.knownSize(&size) && position + length + 2 <= size) {
        // Two or more bytes follow the blocks: the next one is no count byte.
        raw = buffer;
        got = physical.readAt(raw, length, position);
        if (got < 0)
            return kCipherReadError;
        if (got != length)
            return kCipherMalformed; // the file is shorter than it was known to be
    } else {
        // Two bytes past the blocks tell, without a size query, whether the
        // byte after them is the count byte: it is exactly when the file ends
        // one byte after the whole blocks read.
        raw = file.scratch(static_cast<size_t>(length) + 2);
        if (raw == nullptr)
            return kCipherBadArgument;
        got = physical.readAt(raw, length + 2, position);
        if (got < 0)
            return kCipherReadError;
    }
    if (got < kBlock)
        return kCipherDone;
    int32_t whole = static_cast<int32_t>(std::min<int64_t>(got, length));
    whole -= whole % kBlock;
    int count = kBlock;
    bool countRead = false;
    if (got < length + 2 && got == whole + 1) {
        count = raw[whole];
        countRead = true;
    }
    if (!validCountByte(count))
        return kCipherMalformed;
    if (!cryptBlocks(file, position, raw, buffer, whole))
        return kCipherBadArgument;
    *valid = whole - (kBlock - count);
    if (next != nullptr)
        *next = position + whole + (countRead ? 1 : 0);
    return kCipherDone;
}

bool isAtEndOfFile(PhysicalFile& file, int64_t position)
{
    int64_t size = 0;
    return file.size(&size) && size == position;
}

namespace {

// Writes `length` bytes of blocks already encrypted in `buffer` at physical
// `position`, keeping the count byte as writeCipherBlocks says.
int storeCipherBlocks(CipherFile& file, int64_t position, unsigned char countByte, int32_t length,
                      unsigned char* buffer)
{
    PhysicalFile& physical = file.file();
    int64_t size = 0;
    if (!physical.size(&size))
        return kCipherSeekError;
    int64_t end = position + length;
    if (end + 1 >= size && file.tornEndTolerated()) {
        buffer[length] = countByte;
        return physical.writeAt(buffer, length + 1, position) ? kCipherDone : kCipherWriteError;
    }
    if (end >= size) {
        // The count byte of the new end goes first: a crash before the data
        // lands leaves a well-formed file whose new blocks the journal drops.
        if (!writeByte(physical, countByte, end))
            return kCipherWriteError;
        if (!physical.writeAt(buffer, length, position))
            return kCipherWriteError;
        return kCipherDone;
    }
    if (!physical.writeAt(buffer, length, position))
        return kCipherWriteError;
    if (end + 1 == size)
        (void)writeByte(physical, countByte, end); // the old count byte stays valid on failure
    return kCipherDone;
}

} // namespace

int writeCipherBlocks(CipherFile& file, int64_t position, unsigned char countByte, int32_t length,
                      unsigned char* buffer)
{
    if (buffer == nullptr || file.key() == nullptr || length < 0 || length % kBlock != 0)
        return kCipherBadArgument;
    if (length == 0)
        return kCipherDone;
    file.forgetWrittenBlock();
    if (!cryptBlocks(file, position, buffer, buffer, length))
        return kCipherBadArgument;
    return storeCipherBlocks(file, position, countByte, length, buffer);
}

int truncateCipherFile(CipherFile& file, int64_t size)
{
    file.forgetWrittenBlock();
    PhysicalFile& physical = file.file();
    int64_t dataOffset = file.dataOffset();
    if (size < 0 || dataOffset < 0 || size > kMaxCipherLogicalSize)
        return kCipherTruncateError;
    if (size == 0)
        return physical.truncate(dataOffset) ? kCipherDone : kCipherTruncateError;
    int64_t blocksEnd = dataOffset + (size + kBlock - 1) / kBlock * kBlock;
    unsigned char count = static_cast<unsigned char>(size % kBlock == 0 ? kBlock : size % kBlock);
    int64_t physicalSize = 0;
    if (!physical.size(&physicalSize))
        return kCipherSeekError;
    // The new count byte is in place before the cut, so the file is well
    // formed at every step.
    if (!writeByte(physical, count, blocksEnd))
        return kCipherWriteError;
    if (physicalSize > blocksEnd + 1 && !physical.truncate(blocksEnd + 1))
        return kCipherTruncateError;
    return kCipherDone;
}

int extendCipherFile(CipherFile& file, int64_t length)
{
    PhysicalFile& physical = file.file();
    int32_t dataOffset = file.dataOffset();
    int64_t size = 0;
    if (!physical.size(&size) || size < dataOffset)
        return kCipherSeekError;
    int64_t stored = storedBlockBytes(size, dataOffset);
    if (stored < 0)
        return kCipherMalformed;
    int64_t position = dataOffset + stored;
    if (length <= 0)
        return kCipherDone;

    // Every block but the last is full; the last holds what remains (1..16).
    int64_t fullBlocks = (length - 1) / kBlock;
    unsigned char lastCount = static_cast<unsigned char>(length - fullBlocks * kBlock);
    unsigned char* zeros = file.scratch(static_cast<size_t>(kExtendRun) + 2);
    if (zeros == nullptr)
        return kCipherBadArgument;
    while (fullBlocks > 0) {
        int32_t run = static_cast<int32_t>(std::min<int64_t>(fullBlocks * kBlock, kExtendRun));
        std::memset(zeros, 0, static_cast<size_t>(run));
        int rc = writeCipherBlocks(file, position, kFullBlockCount, run, zeros);
        if (rc != kCipherDone)
            return rc;
        position += run;
        fullBlocks -= run / kBlock;
    }
    std::memset(zeros, 0, kAesBlockSize);
    return writeCipherBlocks(file, position, lastCount, kBlock, zeros);
}

int cipherFileWrite(CipherFile& file, const unsigned char* data, int32_t amount, int64_t offset)
{
    if (data == nullptr || file.key() == nullptr || amount < 0 || file.dataOffset() < 0)
        return kCipherBadArgument;
    if (offset < 0 || offset + amount > kMaxCipherLogicalSize)
        return kCipherMalformed;
    PhysicalFile& physical = file.file();
    int64_t dataOffset = file.dataOffset();
    int64_t base = offset - offset % kBlock;
    int64_t size = 0;
    if (!physical.size(&size))
        return kCipherSeekError;

    // A write that starts beyond the stored blocks first appends zero blocks
    // up to its offset, so the gap reads as zeros.
    int64_t stored = size > dataOffset ? size - dataOffset - 1 : 0;
    if (size >= dataOffset && offset > stored) {
        if (size > dataOffset) {
            unsigned char last = 0;
            if (physical.readAt(&last, 1, size - 1) != 1 || !validCountByte(last))
                return kCipherMalformed;
        }
        int rc = extendCipherFile(file, offset - stored);
        if (rc != kCipherDone)
            return rc;
    }

    if (amount == 0)
        return kCipherDone;
    if (!physical.size(&size))
        return kCipherSeekError;
    stored = size > dataOffset ? size - dataOffset - 1 : 0;

    // The whole blocks the write touches are put together in one buffer and
    // written in one go: a partial first and last block in the clear (their
    // old bytes read back first) and encrypted in place, the blocks between
    // encrypted straight from `data`.
    int64_t end = offset + amount;
    int64_t spanEnd = (end + kBlock - 1) / kBlock * kBlock;
    int32_t span = static_cast<int32_t>(spanEnd - base);
    unsigned char* blocks = file.spanScratch(static_cast<size_t>(span) + 1);
    if (blocks == nullptr)
        return kCipherBadArgument;
    int64_t lastBlock = spanEnd - kBlock;
    bool partialFirst = base < offset;
    bool partialLast = end < spanEnd;
    int32_t firstValid = 0;
    if (partialFirst) {
        if (!file.cachedWrittenBlock(dataOffset + base, blocks, &firstValid)) {
            int rc = readCipherBlocks(file, dataOffset + base, kBlock, blocks, &firstValid, nullptr);
            if (rc != kCipherDone)
                return rc;
        }
        if (!validCountByte(firstValid))
            return kCipherMalformed;
    }
    if (partialLast && (lastBlock != base || !partialFirst))
        std::memset(blocks + (lastBlock - base), 0, kAesBlockSize);
    // The count byte a span that reaches the last stored block leaves: the
    // valid bytes of its last block, old or new, whichever reach further.
    int32_t lastValid = kBlock;
    if (lastBlock >= stored) {
        lastValid = static_cast<int32_t>(end - lastBlock);
    } else if (end < spanEnd) {
        lastValid = firstValid;
        unsigned char* last = blocks + (lastBlock - base);
        if ((lastBlock != base || base == offset) &&
            !file.cachedWrittenBlock(dataOffset + lastBlock, last, &lastValid)) {
            int rc = readCipherBlocks(file, dataOffset + lastBlock, kBlock, last, &lastValid, nullptr);
            if (rc != kCipherDone)
                return rc;
            if (!validCountByte(lastValid))
                return kCipherMalformed;
        }
        lastValid = std::max(lastValid, static_cast<int32_t>(end - lastBlock));
    }
    // Logical [wholeFrom, wholeTo): the blocks that `data` covers entirely.
    int64_t wholeFrom = partialFirst ? base + kBlock : base;
    int64_t wholeTo = partialLast ? lastBlock : spanEnd;
    if (partialFirst) {
        int64_t headEnd = std::min<int64_t>(end, base + kBlock);
        std::memcpy(blocks + (offset - base), data, static_cast<size_t>(headEnd - offset));
    }
    if (partialLast && lastBlock >= wholeFrom)
        std::memcpy(blocks + (lastBlock - base), data + (lastBlock - offset), static_cast<size_t>(end - lastBlock));
    unsigned char count = static_cast<unsigned char>(lastValid);
    unsigned char tail[kAesBlockSize];
    bool lastInScratch = partialLast || (partialFirst && lastBlock == base);
    std::memcpy(tail, lastInScratch ? blocks + (lastBlock - base) : data + (lastBlock - offset), sizeof tail);

    file.forgetWrittenBlock();
    bool crypted = true;
    if (partialFirst)
        crypted = cryptBlocks(file, dataOffset + base, blocks, blocks, kBlock);
    if (crypted && wholeTo > wholeFrom)
        crypted = cryptBlocks(file, dataOffset + wholeFrom, data + (wholeFrom - offset), blocks + (wholeFrom - base),
                              static_cast<int32_t>(wholeTo - wholeFrom));
    if (crypted && partialLast && lastBlock >= wholeFrom)
        crypted =
            cryptBlocks(file, dataOffset + lastBlock, blocks + (lastBlock - base), blocks + (lastBlock - base), kBlock);
    if (!crypted)
        return kCipherBadArgument;
    int rc = storeCipherBlocks(file, dataOffset + base, count, span, blocks);
    if (rc == kCipherDone)
        file.rememberWrittenBlock(dataOffset + lastBlock, tail, count);
    return rc;
}

int cipherFileRead(CipherFile& file, unsigned char* buffer, int32_t amount, int64_t offset, int32_t* read)
{
    if (read != nullptr)
        *read = 0;
    if (buffer == nullptr || read == nullptr || file.key() == nullptr || amount < 0 || file.dataOffset() < 0)
        return kCipherBadArgument;
    int64_t base = offset - offset % kBlock;
    if (offset < 0 || offset > kMaxCipherLogicalSize || file.dataOffset() + base > kMaxCipherLogicalSize)
        return kCipherMalformed;
    if (amount == 0)
        return kCipherDone;

    // The blocks that hold the range are contiguous: one read takes them all,
    // straight into the caller's buffer when the range is whole blocks.
    int64_t end = (offset + amount + kBlock - 1) / kBlock * kBlock;
    int32_t span = static_cast<int32_t>(end - base);
    bool direct = base == offset && span == amount;
    unsigned char* blocks = direct ? buffer : file.spanScratch(static_cast<size_t>(span));
    if (blocks == nullptr)
        return kCipherBadArgument;
    int32_t valid = 0;
    int rc = readCipherBlocks(file, file.dataOffset() + base, span, blocks, &valid, nullptr);
    if (rc != kCipherDone)
        return rc;
    // No block at all is the end of the file: SQLite reads its header fields
    // even from an empty file and takes a short read for zeros. An offset
    // inside the last block but past its valid bytes is malformed.
    if (valid == 0)
        return kCipherDone;
    int32_t within = static_cast<int32_t>(offset - base);
    if (within >= valid)
        return kCipherMalformed;
    int32_t copied = std::min(valid - within, amount);
    if (!direct)
        std::memcpy(buffer, blocks + within, static_cast<size_t>(copied));
    *read = copied;
    return kCipherDone;
}

int cipherFileSize(CipherFile& file, int64_t physicalSize, int64_t* logicalSize)
{
    int64_t dataOffset = file.dataOffset();
    if (logicalSize == nullptr || dataOffset < 0)
        return kCipherBadArgument;
    *logicalSize = 0;
    if (physicalSize < dataOffset)
        return kCipherMalformed;
    if (physicalSize == dataOffset)
        return kCipherDone;
    int64_t whole = (physicalSize - dataOffset) - (physicalSize - dataOffset) % kBlock;
    if (file.tornEndTolerated() && (physicalSize - dataOffset) % kBlock != 1) {
        *logicalSize = whole;
        return kCipherDone;
    }
    unsigned char count = 0;
    int64_t got = file.file().readAt(&count, 1, dataOffset + whole);
    if (got < 0)
        return kCipherReadError;
    if (got != 1 || !validCountByte(count))
        return kCipherMalformed;
    int64_t size = whole - (kBlock - count);
    if (size < 0 || size > kMaxCipherLogicalSize)
        return kCipherMalformed;
    *logicalSize = size;
    return kCipherDone;
}
