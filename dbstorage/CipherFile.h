// The encrypted block file layer: how a database file that carries a key is
// stored, and the routines through which the storage VFS reads, writes,
// truncates and sizes it.
//
// Layout (D = data offset, the file's plain prefix; L = logical size):
//   0 .. D-1          prefix, never read or written here (its creator writes it)
//   D .. D+16k-1      k blocks; block i holds logical bytes 16i..16i+15,
//                     AES-CTR encrypted with the counter block of index i
//   D+16k             count byte m (1..16): valid bytes of block k-1, in the clear
// An empty logical file is exactly D bytes (no block, no count byte); else
// L = 16(k-1) + m and the physical size is D + 16k + 1.
//
// The routines work on positioned reads and writes of the physical file.
// Every write that reaches or passes the end of the file writes the count
// byte of the new end before the data, and a truncation writes the new count
// byte before it cuts: whatever write a crash interrupts, the physical size
// stays D or D + 16k + 1 with a count byte in place, so the size query keeps
// answering and the journal can put the pages back.
#pragma once

#include "dbstorage/AesCtr.h"

#include <cstddef>
#include <cstdint>

// Result codes of the layer; the VFS turns any non-zero code into SQLite's
// I/O error of the operation.
enum CipherResult : int {
    kCipherDone = 0,
    kCipherBadArgument = 1,   // no buffer, no key, length not a multiple of 16, cipher failure
    kCipherMalformed = 2,     // bad count byte, data length not 16k + 1, offset past the data
    kCipherReadError = 3,     // a read of the physical file failed
    kCipherSeekError = 4,     // the physical size could not be taken, or lies before D
    kCipherTruncateError = 5, // the file could not be cut
    kCipherWriteError = 6,    // fewer bytes written than asked
};

// The byte count of a logical offset or size that the format can express.
inline constexpr int64_t kMaxCipherLogicalSize = INT32_MAX;

// Positioned access to the physical bytes of the file.
class PhysicalFile {
public:
    virtual ~PhysicalFile() = default;
    // Reads up to `length` bytes at `offset`; answers the count, which is
    // short only where the file ends (its size is then offset + count), or -1.
    virtual int64_t readAt(unsigned char* buffer, int64_t length, int64_t offset) = 0;
    // Writes all `length` bytes at `offset`, growing the file as needed.
    virtual bool writeAt(const unsigned char* buffer, int64_t length, int64_t offset) = 0;
    virtual bool truncate(int64_t size) = 0;
    virtual bool size(int64_t* size) = 0;
    // The size when it is known without asking the file system (it cannot
    // have changed since it was learnt); false otherwise.
    virtual bool knownSize(int64_t*) { return false; }
    // Changes whenever what the file knows about its bytes was forgotten (so
    // another handle may have written them); a cache of the file's bytes is
    // good while it stays the same and the size stays known.
    virtual uint64_t knowledgeEpoch() const { return 0; }
};

// A PhysicalFile over an open descriptor (pread, pwrite, ftruncate, fstat).
// The descriptor's file position is never used or moved.
class DescriptorFile final : public PhysicalFile {
public:
    explicit DescriptorFile(int descriptor) : m_descriptor(descriptor) { }
    int64_t readAt(unsigned char* buffer, int64_t length, int64_t offset) override;
    bool writeAt(const unsigned char* buffer, int64_t length, int64_t offset) override;
    bool truncate(int64_t size) override;
    bool size(int64_t* size) override;

private:
    int m_descriptor;
};

// One keyed file: its physical bytes, data offset and key, and the scratch
// space its reads use. Used by one thread at a time.
class CipherFile {
public:
    CipherFile(PhysicalFile& file, int32_t dataOffset, const CipherKey* key)
        : m_file(file), m_dataOffset(dataOffset), m_key(key)
    {
    }
    ~CipherFile();
    CipherFile(const CipherFile&) = delete;
    CipherFile& operator=(const CipherFile&) = delete;

    PhysicalFile& file() { return m_file; }
    int32_t dataOffset() const { return m_dataOffset; }
    const CipherKey* key() const { return m_key; }
    void setKey(const CipherKey* key) { m_key = key; }

    // Buffers of at least `bytes` bytes owned by this object, or null: the
    // first for raw block reads, the second for the blocks of a partial read.
    unsigned char* scratch(size_t bytes) { return m_scratch.atLeast(bytes); }
    unsigned char* spanScratch(size_t bytes) { return m_spanScratch.atLeast(bytes); }

    // The plaintext of the last block this file's last write touched, with its
    // valid bytes, so that the next write, which SQLite mostly starts where
    // the last one ended, does not read it back: good while the file's
    // knowledge of its bytes holds (see PhysicalFile::knowledgeEpoch).
    bool cachedWrittenBlock(int64_t position, unsigned char block[kAesBlockSize], int32_t* valid);
    void rememberWrittenBlock(int64_t position, const unsigned char block[kAesBlockSize], int32_t valid);
    void forgetWrittenBlock() { m_written.position = -1; }

    // A file whose readers cope with a torn end (a journal or WAL, whose
    // records carry checksums; a temporary file, which no one reads after a
    // crash): an append goes out as one write with its count byte, and a
    // data length of 16k + r (r other than 1) -- what a write cut short
    // leaves -- reads as its 16k bytes of whole blocks.
    void tolerateTornEnd() { m_tornEndTolerated = true; }
    bool tornEndTolerated() const { return m_tornEndTolerated; }

private:
    struct Scratch {
        unsigned char* bytes = nullptr;
        size_t size = 0;
        unsigned char* atLeast(size_t wanted);
    };

    PhysicalFile& m_file;
    int32_t m_dataOffset;
    const CipherKey* m_key;
    Scratch m_scratch;
    Scratch m_spanScratch;
    bool m_tornEndTolerated = false;
    struct WrittenBlock {
        int64_t position = -1;
        int64_t size = -1;
        uint64_t epoch = 0;
        int32_t valid = 0;
        unsigned char bytes[kAesBlockSize];
    } m_written;
};

// Reads up to `length` bytes (a multiple of 16) of whole blocks at physical
// `position` and decrypts them into `buffer`. `valid` is the number of
// logical bytes among them (0 at the end of the file); `next` (optional) the
// position after the blocks, or after the count byte when it was read.
int readCipherBlocks(CipherFile& file, int64_t position, int32_t length, unsigned char* buffer, int32_t* valid,
                     int64_t* next);

// Whether `position` is the end of the physical file.
bool isAtEndOfFile(PhysicalFile& file, int64_t position);

// Encrypts `length` bytes (a multiple of 16) of whole blocks in place in
// `buffer` and writes them at physical `position`, keeping the count byte:
// when the blocks end at or past the end of the file, or one byte (the old
// count byte) follows them, `countByte` becomes the file's count byte. For a
// file that tolerates a torn end, `buffer` has room for one byte more.
int writeCipherBlocks(CipherFile& file, int64_t position, unsigned char countByte, int32_t length,
                      unsigned char* buffer);

// Cuts the logical file to `size` bytes. Bytes of the last kept block beyond
// the new count stay as they were.
int truncateCipherFile(CipherFile& file, int64_t size);

// Appends `length` logical zero bytes after the last block.
int extendCipherFile(CipherFile& file, int64_t length);

// Writes `amount` bytes at logical `offset`. The whole blocks the range
// touches are encrypted in the CipherFile's scratch space and written in one
// piece (after the count byte of a new end); `data` stays as it is.
int cipherFileWrite(CipherFile& file, const unsigned char* data, int32_t amount, int64_t offset);

// Reads up to `amount` bytes at logical `offset`; `read` is how many there
// were (short at the end of the file).
int cipherFileRead(CipherFile& file, unsigned char* buffer, int32_t amount, int64_t offset, int32_t* read);

// The logical size of a file of physical size `physicalSize`.
int cipherFileSize(CipherFile& file, int64_t physicalSize, int64_t* logicalSize);
