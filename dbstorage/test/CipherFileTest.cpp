/*
 * Runs reads, writes and truncations through a cipher layer on real scratch files and compares the
 * logical content with the raw bytes on disk. The layout is a plain prefix, then 16-byte cipher
 * blocks, then one count byte giving the valid bytes of the last block; without data the prefix
 * stands alone. KeyedFile joins descriptor, key and cipher, so a test can go through the cipher or
 * around it. Model predicts the outcome of random operations, and InterruptedFile stops a change
 * midway.
 */
#include "CipherFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// 131 is odd, so values repeat only after 256 positions and the 16 blocks in such a run differ;
// data landing in a neighbouring block shows as a mismatch. Seed 1 begins 8, 139, 14.
Bytes pattern(size_t length, unsigned seed)
{
    Bytes out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>((i * 131 + seed * 7 + 1) & 0xff);
    return out;
}

// A scratch file that starts as a plain prefix of `dataOffset` bytes.
class KeyedFile {
public:
    explicit KeyedFile(int32_t dataOffset, const unsigned char* key = kKey, int keyLength = 16) : m_key(key, keyLength)
    {
        // mkstemp replaces the X characters in place, so the path must be a writable array and is
        // copied to m_path afterwards.
        char path[] = "/tmp/kavro-cipherfile-XXXXXX";
        m_descriptor = mkstemp(path);
        m_path = path;
        m_prefix = pattern(static_cast<size_t>(dataOffset), 99);
        if (!m_prefix.empty()) {
            EXPECT_EQ(pwrite(m_descriptor, m_prefix.data(), m_prefix.size(), 0), static_cast<ssize_t>(m_prefix.size()));
        }
        m_physical = std::make_unique<DescriptorFile>(m_descriptor);
        // The cipher is given the physical file by reference and the key by address, so both must
        // outlive it. Members are destroyed in reverse order of declaration, which puts m_cipher
        // first.
        m_cipher = std::make_unique<CipherFile>(*m_physical, dataOffset, &m_key);
    }
    ~KeyedFile()
    {
        close(m_descriptor);
        unlink(m_path.c_str());
    }

    CipherFile& cipher() { return *m_cipher; }
    int32_t dataOffset() const { return m_cipher->dataOffset(); }
    int descriptor() const { return m_descriptor; }

    Bytes physical() const
    {
        off_t size = lseek(m_descriptor, 0, SEEK_END);
        Bytes out(static_cast<size_t>(size));
        if (size > 0) {
            EXPECT_EQ(pread(m_descriptor, out.data(), out.size(), 0), size);
        }
        return out;
    }
    int64_t physicalSize() const { return static_cast<int64_t>(physical().size()); }
    // Answers the count byte only while data is stored. Without data the last byte belongs to the
    // prefix, and a file of no bytes gives -1.
    int countByte() const
    {
        Bytes bytes = physical();
        return bytes.empty() ? -1 : bytes.back();
    }
    bool prefixIntact() const
    {
        Bytes bytes = physical();
        return bytes.size() >= m_prefix.size() && std::equal(m_prefix.begin(), m_prefix.end(), bytes.begin());
    }

    int write(const Bytes& data, int64_t offset)
    {
        Bytes copy = data;
        return cipherFileWrite(*m_cipher, copy.data(), static_cast<int32_t>(copy.size()), offset);
    }
    // Folds the result code into the size so that one comparison covers both: code 2 becomes -100
    // - 2 = -102, which no logical size can equal.
    int64_t size()
    {
        int64_t logical = -1;
        int rc = cipherFileSize(*m_cipher, physicalSize(), &logical);
        return rc == kCipherDone ? logical : -100 - rc;
    }
    Bytes read(int64_t offset, int32_t amount, int* rc = nullptr)
    {
        Bytes out(static_cast<size_t>(amount));
        int32_t got = 0;
        int result = cipherFileRead(*m_cipher, out.data(), amount, offset, &got);
        if (rc != nullptr)
            *rc = result;
        out.resize(static_cast<size_t>(got));
        return out;
    }

private:
    CipherKey m_key;
    std::string m_path;
    int m_descriptor = -1;
    Bytes m_prefix;
    std::unique_ptr<DescriptorFile> m_physical;
    std::unique_ptr<CipherFile> m_cipher;
};

const int32_t kDataOffsets[] = {0, 5, 100};

TEST(CipherFile, WriteAndTruncateGiveTheExactPhysicalSizesAndCountBytes)
{
    for (int32_t d : kDataOffsets) {
        SCOPED_TRACE(d);
        KeyedFile file(d);
        EXPECT_EQ(file.size(), 0);

        // 1024 bytes fill 64 blocks exactly, so the count byte is 16, not 0, and the file has d +
        // 1024 + 1 bytes.
        ASSERT_EQ(file.write(pattern(1024, 1), 0), kCipherDone);
        EXPECT_EQ(file.physicalSize(), d + 1025);
        EXPECT_EQ(file.countByte(), 16);
        EXPECT_EQ(file.size(), 1024);
        EXPECT_EQ(file.read(0, 1024), pattern(1024, 1));

        // 1000 bytes need 63 blocks, which is 1008 bytes plus the count byte. The first 62 blocks
        // hold 992, leaving 8 valid bytes in the last.
        ASSERT_EQ(truncateCipherFile(file.cipher(), 1000), kCipherDone);
        EXPECT_EQ(file.physicalSize(), d + 1009);
        EXPECT_EQ(file.countByte(), 8);
        EXPECT_EQ(file.size(), 1000);
        Bytes kept = pattern(1024, 1);
        kept.resize(1000);
        EXPECT_EQ(file.read(0, 1024), kept);

        // With no data there is no last block to count, so the count byte goes too.
        ASSERT_EQ(truncateCipherFile(file.cipher(), 0), kCipherDone);
        EXPECT_EQ(file.physicalSize(), d);
        EXPECT_EQ(file.size(), 0);
        EXPECT_TRUE(file.prefixIntact());
    }
}

TEST(CipherFile, ReadOfAnEmptyFileAnswersNoBytes)
{
    for (int32_t d : kDataOffsets) {
        KeyedFile file(d);
        int rc = -1;
        // An empty file has no count byte to consult, so the read must succeed with zero bytes
        // instead of failing as malformed.
        EXPECT_EQ(file.read(0, 100, &rc).size(), 0u);
        EXPECT_EQ(rc, kCipherDone);
    }
}

TEST(CipherFile, WritePastTheEndAppendsZeros)
{
    struct Case {
        const char* what;
        int64_t before; // logical size written first
        int64_t offset;
        int32_t amount;
        int64_t size; // logical size after
    } cases[] = {
        {"1024 at 4096 of a 3072-byte file", 3072, 4096, 1024, 5120},
        {"10 at 4097 of a 3072-byte file", 3072, 4097, 10, 4107},
        {"10 at 3073, one byte past a 3072-byte file", 3072, 3073, 10, 3083},
        {"4096 at 4096 of an empty file", 0, 4096, 4096, 8192},
        {"7 at 21 of an empty file", 0, 21, 7, 28},
    };
    for (const Case& c : cases) {
        for (int32_t d : kDataOffsets) {
            SCOPED_TRACE(std::string(c.what) + " D=" + std::to_string(d));
            KeyedFile file(d);
            Bytes first = pattern(static_cast<size_t>(c.before), 2);
            if (!first.empty()) {
                ASSERT_EQ(file.write(first, 0), kCipherDone);
            }
            Bytes data = pattern(static_cast<size_t>(c.amount), 3);
            ASSERT_EQ(file.write(data, c.offset), kCipherDone);
            EXPECT_EQ(file.size(), c.size);
            EXPECT_EQ((file.physicalSize() - d) % 16, 1);
            // The gap between the old end and the offset must read as zeros. For 10 bytes at 3073
            // that is the single byte 3072, in the same new block as the data.
            Bytes expected = first;
            expected.resize(static_cast<size_t>(c.offset), 0);
            expected.insert(expected.end(), data.begin(), data.end());
            // Asking for 50 bytes more than stored shows that neither the last block's padding nor
            // the count byte reaches the caller.
            EXPECT_EQ(file.read(0, static_cast<int32_t>(c.size + 50)), expected);
            EXPECT_TRUE(file.prefixIntact());
        }
    }
}

// The size is the block bytes minus 16 plus the count, and the count must lie in 1 to 16. With
// 1024 block bytes, a count of 1 gives 1024 - 16 + 1 = 1009.
TEST(CipherFile, MalformedCountBytesFailTheSizeQuery)
{
    struct Case {
        const char* what;
        unsigned char last;
        int64_t size; // -100 - code for a failure
    } cases[] = {
        {"count 0", 0, -102},      {"count 17", 17, -102}, {"count 255", 255, -102},
        {"count 1", 1, 1024 - 15}, {"count 16", 16, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyedFile file(5);
        ASSERT_EQ(file.write(pattern(1024, 1), 0), kCipherDone);
        ASSERT_EQ(pwrite(file.descriptor(), &c.last, 1, 5 + 1024), 1);
        EXPECT_EQ(file.size(), c.size);
    }
    // Shorter than the prefix, or a data length of 16k: malformed.
    KeyedFile shortFile(100);
    ASSERT_EQ(ftruncate(shortFile.descriptor(), 50), 0);
    EXPECT_EQ(shortFile.size(), -102);
    KeyedFile noCount(0);
    ASSERT_EQ(noCount.write(pattern(32, 1), 0), kCipherDone);
    // Cutting 33 bytes to 32 removes just the count byte, which is an error here because
    // tolerateTornEnd was not called.
    ASSERT_EQ(ftruncate(noCount.descriptor(), 32), 0);
    EXPECT_EQ(noCount.size(), -102);
    // One data byte with a count byte below 16 would be a negative size.
    KeyedFile tiny(0);
    unsigned char three = 3;
    // The lone byte is taken as the count with no block before it: 0 - 16 + 3 = -13.
    ASSERT_EQ(pwrite(tiny.descriptor(), &three, 1, 0), 1);
    EXPECT_EQ(tiny.size(), -102);
}

// Ciphertext follows from key, block index and plaintext, with nothing drawn per file: block 0
// comes out equal in two separate files.
TEST(CipherFile, SameBlockIndexAndKeyGiveTheSameCiphertext)
{
    Bytes block = pattern(16, 7);
    KeyedFile a(0);
    KeyedFile b(0);
    ASSERT_EQ(a.write(block, 0), kCipherDone);
    ASSERT_EQ(a.write(block, 32), kCipherDone); // same plaintext, block index 2
    ASSERT_EQ(b.write(block, 0), kCipherDone);
    Bytes pa = a.physical();
    Bytes pb = b.physical();
    Bytes atZero(pa.begin(), pa.begin() + 16);
    Bytes atTwo(pa.begin() + 32, pa.begin() + 48);
    EXPECT_EQ(atZero, Bytes(pb.begin(), pb.begin() + 16));
    EXPECT_NE(atZero, atTwo);
    EXPECT_NE(atZero, block);

    // The block index counts from the data offset, not from the file start.
    KeyedFile shifted(7);
    ASSERT_EQ(shifted.write(block, 0), kCipherDone);
    Bytes ps = shifted.physical();
    EXPECT_EQ(Bytes(ps.begin() + 7, ps.begin() + 23), atZero);

    const unsigned char otherKey[16] = {1};
    KeyedFile other(0, otherKey, 16);
    ASSERT_EQ(other.write(block, 0), kCipherDone);
    Bytes po = other.physical();
    EXPECT_NE(Bytes(po.begin(), po.begin() + 16), atZero);
}

// AES takes keys of 16, 24 or 32 bytes, so 20 bytes cannot be used. The error comes from the
// write, not from construction, and must come before the file is changed.
TEST(CipherFile, KeysWithoutAesRoundsAnswerBadArgument)
{
    const unsigned char key[20] = {9};
    KeyedFile file(0, key, 20);
    EXPECT_EQ(file.write(pattern(16, 1), 0), kCipherBadArgument);
    EXPECT_EQ(file.physicalSize(), 0);
    int rc = -1;
    file.read(0, 16, &rc);
    EXPECT_EQ(rc, kCipherDone); // nothing stored, nothing to decrypt
}

TEST(CipherFile, BlockRoutinesCheckTheirArguments)
{
    KeyedFile file(0);
    unsigned char buffer[32] = {};
    int32_t valid = 0;
    // Each of these four calls has one bad argument: 20, which is no multiple of the block size,
    // or a null buffer.
    EXPECT_EQ(readCipherBlocks(file.cipher(), 0, 20, buffer, &valid, nullptr), kCipherBadArgument);
    EXPECT_EQ(readCipherBlocks(file.cipher(), 0, 16, nullptr, &valid, nullptr), kCipherBadArgument);
    EXPECT_EQ(writeCipherBlocks(file.cipher(), 0, 16, 20, buffer), kCipherBadArgument);
    EXPECT_EQ(writeCipherBlocks(file.cipher(), 0, 16, 16, nullptr), kCipherBadArgument);
    EXPECT_TRUE(isAtEndOfFile(file.cipher().file(), 0));
    int32_t got = 0;
    EXPECT_EQ(cipherFileRead(file.cipher(), buffer, 4, -1, &got), kCipherMalformed);
    EXPECT_EQ(cipherFileWrite(file.cipher(), buffer, 4, int64_t{1} << 31), kCipherMalformed);
    // A read at an unaligned offset past the valid bytes.
    ASSERT_EQ(file.write(pattern(20, 1), 0), kCipherDone);
    // 20 bytes leave 4 valid in the second block, at 16 to 19. Offset 22 is in that block but
    // behind them, which is an error, whereas an aligned read at the end answers zero bytes.
    EXPECT_EQ(cipherFileRead(file.cipher(), buffer, 4, 22, &got), kCipherMalformed);
}

// Model of the logical file: the bytes of every stored block, of which the
// first `size` count. Bytes of the last block beyond the size stay as they
// were, as in the file.
struct Model {
    Bytes blocks;
    int64_t size = 0;

    // Just the bytes past the stored blocks start as zeros. After cutting 100 bytes to 50, the
    // four kept blocks still hold old bytes 50 to 63, so a write at 60 brings 50 to 59 back with
    // their old values.
    void write(int64_t offset, const Bytes& data)
    {
        int64_t stored = static_cast<int64_t>(blocks.size());
        if (offset > stored)
            blocks.resize(static_cast<size_t>(offset), 0);
        if (offset + static_cast<int64_t>(data.size()) > static_cast<int64_t>(blocks.size()))
            blocks.resize(offset + data.size(), 0);
        std::copy(data.begin(), data.end(), blocks.begin() + offset);
        size = std::max<int64_t>(size, offset + static_cast<int64_t>(data.size()));
        blocks.resize(static_cast<size_t>((size + 15) / 16 * 16), 0);
    }
    // `to` must not exceed the current size. The resize then only drops blocks and leaves the tail
    // of the last kept one as it was.
    void truncate(int64_t to)
    {
        size = to;
        blocks.resize(static_cast<size_t>((to + 15) / 16 * 16));
    }
    Bytes logical() const { return Bytes(blocks.begin(), blocks.begin() + size); }
};

TEST(CipherFile, RandomWritesTruncationsAndReadsFollowTheModel)
{
    for (int32_t d : {0, 13}) {
        SCOPED_TRACE(d);
        KeyedFile file(d);
        Model model;
        std::mt19937 random(1234 + static_cast<unsigned>(d));
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            int kind = static_cast<int>(random() % 10);
            // Seven values of ten choose a write, and an empty file is written regardless, so a
            // truncation starts from at least one byte.
            if (kind < 7 || model.size == 0) {
                int64_t offset = static_cast<int64_t>(random() % static_cast<unsigned>(model.size + 80));
                Bytes data = pattern(1 + random() % 300, static_cast<unsigned>(step));
                ASSERT_EQ(file.write(data, offset), kCipherDone);
                model.write(offset, data);
            } else {
                int64_t to = static_cast<int64_t>(random() % static_cast<unsigned>(model.size + 1));
                ASSERT_EQ(truncateCipherFile(file.cipher(), to), kCipherDone);
                model.truncate(to);
            }
            ASSERT_EQ(file.size(), model.size);
            int64_t physical = file.physicalSize();
            ASSERT_TRUE(physical == d || (physical - d) % 16 == 1) << physical;
            ASSERT_EQ(file.read(0, static_cast<int32_t>(model.size + 40)), model.logical());
            // A random aligned slice.
            int64_t from = static_cast<int64_t>(random() % static_cast<unsigned>(model.size + 1)) / 16 * 16;
            int32_t amount = static_cast<int32_t>(1 + random() % 100);
            Bytes all = model.logical();
            // Both ends are clamped to the size: with 40 bytes stored, 50 bytes from offset 32
            // come down to 8.
            Bytes slice(all.begin() + std::min<int64_t>(from, model.size),
                        all.begin() + std::min<int64_t>(from + amount, model.size));
            ASSERT_EQ(file.read(from, amount), slice);
        }
        EXPECT_TRUE(file.prefixIntact());
    }
}

// A physical file that stops changing after a number of writes and
// truncations, as a process killed at that moment would leave it. The write
// that meets the limit may land only in part.
class InterruptedFile final : public PhysicalFile {
public:
    InterruptedFile(int descriptor, int allowed, bool tearLast)
        : m_inner(descriptor), m_allowed(allowed), m_tearLast(tearLast)
    {
    }
    int64_t readAt(unsigned char* buffer, int64_t length, int64_t offset) override
    {
        return m_inner.readAt(buffer, length, offset);
    }
    bool writeAt(const unsigned char* buffer, int64_t length, int64_t offset) override
    {
        if (m_done >= m_allowed) {
            // Only the first refused write can land in part, and it still reports failure: of 4097
            // bytes, 2048 arrive. Later ones leave the file alone, since m_done has moved past the
            // limit.
            if (m_done == m_allowed && m_tearLast && length > 1)
                m_inner.writeAt(buffer, length / 2, offset);
            ++m_done;
            return false;
        }
        ++m_done;
        return m_inner.writeAt(buffer, length, offset);
    }
    bool truncate(int64_t size) override
    {
        // A truncation happens whole or not at all. Refused ones are counted too, so changes() can
        // exceed the allowance.
        if (m_done++ >= m_allowed)
            return false;
        return m_inner.truncate(size);
    }
    bool size(int64_t* size) override { return m_inner.size(size); }
    int changes() const { return m_done; }

private:
    DescriptorFile m_inner;
    int m_allowed;
    bool m_tearLast;
    int m_done = 0;
};

TEST(CipherFile, EveryInterruptedChangeLeavesASizeTheQueryAnswers)
{
    struct Case {
        const char* what;
        int64_t before; // logical size first written (whole pages)
        int kind;       // 0 write, 1 truncate
        int64_t offset; // write offset or truncation size
        int32_t amount;
    } cases[] = {
        {"append a page", 8192, 0, 8192, 4096},           {"append to an empty file", 0, 0, 0, 4096},
        {"rewrite the last page", 8192, 0, 4096, 4096},   {"write across the end", 8192, 0, 6000, 4096},
        {"write far past the end", 4096, 0, 12288, 4096}, {"partial last block", 8192, 0, 8192, 10},
        {"truncate to a page", 12288, 1, 4096, 0},        {"truncate into a block", 12288, 1, 5000, 0},
        {"truncate to nothing", 12288, 1, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool tear : {false, true}) {
            // Raises the allowance by one, on a fresh file each time, until the change completes,
            // so it gets stopped before each of its physical writes and truncations in turn.
            for (int allowed = 0;; ++allowed) {
                SCOPED_TRACE(std::string(c.what) + (tear ? " torn" : "") + " after " + std::to_string(allowed));
                KeyedFile file(9);
                if (c.before > 0) {
                    ASSERT_EQ(file.write(pattern(static_cast<size_t>(c.before), 1), 0), kCipherDone);
                }
                int64_t sizeBefore = file.size();
                InterruptedFile interrupted(file.descriptor(), allowed, tear);
                CipherKey key(kKey, 16);
                CipherFile cipher(interrupted, 9, &key);
                int rc;
                if (c.kind == 0) {
                    Bytes data = pattern(static_cast<size_t>(c.amount), 5);
                    rc = cipherFileWrite(cipher, data.data(), c.amount, c.offset);
                } else {
                    rc = truncateCipherFile(cipher, c.offset);
                }
                int64_t physical = file.physicalSize();
                // A half-done change must still leave the prefix alone or whole blocks plus a
                // count byte; another remainder would make the size query fail as malformed.
                EXPECT_TRUE(physical == 9 || (physical - 9) % 16 == 1) << physical;
                int64_t after = file.size();
                EXPECT_GE(after, 0) << "size query failed";
                // Bytes that were stored before and that the change did not
                // cover stay readable.
                if (after >= 0 && c.kind == 0) {
                    // Encryption works on whole blocks, so bytes of the block holding the offset
                    // count as covered and the comparison ends at its start. Writing at 6000 into
                    // 8192 bytes compares at most 6000, which is 375 blocks.
                    int64_t keep = std::min({sizeBefore, c.offset - c.offset % 16, after});
                    Bytes expected = pattern(static_cast<size_t>(c.before), 1);
                    expected.resize(static_cast<size_t>(keep));
                    EXPECT_EQ(file.read(0, static_cast<int32_t>(keep)), expected);
                }
                // Refused changes are counted as well, so a count within the allowance means none
                // was refused.
                if (rc == kCipherDone && interrupted.changes() <= allowed)
                    break; // the change ran to its end within the allowance
                ASSERT_LT(allowed, 1000);
            }
        }
    }
}

} // namespace

namespace {

// A journal's append cut short by the end of the process leaves the file at
// a page boundary of the physical file, with no count byte.
TEST(CipherFileTornEnd, AppendsAreOneWriteAndATornEndReadsAsItsWholeBlocks)
{
    const int32_t dataOffset = 32;
    KeyedFile file(dataOffset);
    // Without this setting a missing count byte is malformed. With it, the size falls back to the
    // whole blocks present.
    file.cipher().tolerateTornEnd();
    Bytes first = pattern(1000, 1);
    Bytes second = pattern(4096, 2);
    ASSERT_EQ(file.write(first, 0), kCipherDone);
    // Offset 1000 lies inside block 62, which already has 8 valid bytes, so that block is written
    // again and block 63 replaces the old count byte.
    ASSERT_EQ(file.write(second, 1000), kCipherDone);
    EXPECT_EQ(file.size(), 5096);
    EXPECT_EQ(file.physicalSize(), dataOffset + 5104 + 1);
    EXPECT_EQ(file.countByte(), 5096 % 16);

    struct Case {
        int64_t physicalSize;
        int64_t logicalSize;
    } cases[] = {
        {4096, 4096 - dataOffset},     // torn at the first page boundary: 254 whole blocks
        {4096 + 7, 4096 - dataOffset}, // a partial block past the whole ones
        {dataOffset + 16, 16},         // one whole block, no count byte
    };
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.physicalSize);
        // The order of cases matters. The second grows the file from 4096 to 4103, so its 7 extra
        // bytes are zeros, too few for a block, and are ignored. Running the shortest case first
        // would turn the ciphertext needed by the others into zeros.
        ASSERT_EQ(ftruncate(file.descriptor(), c.physicalSize), 0);
        EXPECT_EQ(file.size(), c.logicalSize);
        int rc = 0;
        Bytes read = file.read(0, 5096, &rc);
        EXPECT_EQ(rc, kCipherDone);
        EXPECT_EQ(read, Bytes(whole.begin(), whole.begin() + c.logicalSize));
    }
}

} // namespace
