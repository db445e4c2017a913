/*
 * Runs AES-CTR on each implementation the CPU offers and compares the bytes and the advanced
 * counter with published vectors and with a keystream built from OpenSSL's AES-ECB. The chosen
 * path is process-wide state: the parameterised fixture sets it before a test body and puts the
 * fastest one back afterwards, and the one plain test that changes it restores it itself. A
 * CipherKey must therefore be made inside the test body, after the switch. The expected values
 * come from helpers that do their own counter arithmetic and never call the code under test, so a
 * carry error there cannot cancel itself out.
 */
#include "dbstorage/AesCtr.h"
#include "dbstorage/AesCtrPath.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns two digits at a time into one byte, so "f0f1" gives f0, f1. std::stoi throws when a pair
// does not start with a hex digit, which fails the test that passed it.
std::vector<unsigned char> hex(const std::string& text)
{
    std::vector<unsigned char> out;
    // Comparing i + 1 with the size keeps an empty string from underflowing and drops a lone last
    // digit.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The result also becomes part of the generated test names, which GoogleTest requires to be unique
// and made of letters, digits and underscores. A new path needs its own case here, because "?" is
// not a valid name.
const char* pathName(AesCtrPath path)
{
    switch (path) {
    case AesCtrPath::OpenSsl:
        return "OpenSsl";
    case AesCtrPath::AesNi:
        return "AesNi";
    case AesCtrPath::Vaes:
        return "Vaes";
    case AesCtrPath::Vaes512:
        return "Vaes512";
    }
    return "?";
}

// Every implementation this CPU runs, OpenSSL's first.
std::vector<AesCtrPath> availablePaths()
{
    // Paths the CPU lacks are left out rather than skipped later, so no test instance exists for
    // them. The OpenSSL path is always available, so the list is never empty.
    std::vector<AesCtrPath> paths;
    for (AesCtrPath path : {AesCtrPath::OpenSsl, AesCtrPath::AesNi, AesCtrPath::Vaes, AesCtrPath::Vaes512}) {
        if (aesCtrPathAvailable(path))
            paths.push_back(path);
    }
    return paths;
}

// A test run once on each implementation the CPU has: new keys and
// aesCtrCrypt take the path of the parameter.
class AesCtrOnPath : public ::testing::TestWithParam<AesCtrPath> {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no result is reported for a
    // path that was not really selected.
    void SetUp() override { ASSERT_TRUE(setAesCtrPath(GetParam())); }
    // The path outlives the test, and the test of the default expects to find the fastest one in
    // force whenever it runs.
    void TearDown() override { setAesCtrPath(fastestAesCtrPath()); }
};

INSTANTIATE_TEST_SUITE_P(Paths, AesCtrOnPath, ::testing::ValuesIn(availablePaths()),
                         [](const ::testing::TestParamInfo<AesCtrPath>& param) { return pathName(param.param); });

// NIST SP 800-38A, F.5.1, F.5.3 and F.5.5 (CTR-AES128/192/256.Encrypt):
// four blocks from the initial counter f0f1...feff, whose low bytes carry.
struct KnownAnswer {
    // The fields are hex text except the name, which labels failures. The number of key digits
    // alone decides the AES variant: 32, 48 or 64 digits give 16, 24 or 32 bytes.
    const char* name;
    const char* key;
    const char* ciphertext;
};

const char* const kNistCounter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char* const kNistPlaintext = "6bc1bee22e409f96e93d7e117393172a"
                                   "ae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52ef"
                                   "f69f2445df4f9b17ad2b417be66c3710";

const KnownAnswer kKnownAnswers[] = {
    {"AES-128", "2b7e151628aed2a6abf7158809cf4f3c",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"AES-192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"AES-256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

TEST_P(AesCtrOnPath, NistKnownAnswersInOneCallAndBlockByBlock)
{
    std::vector<unsigned char> plain = hex(kNistPlaintext);
    for (const KnownAnswer& c : kKnownAnswers) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> key = hex(c.key);
        std::vector<unsigned char> expected = hex(c.ciphertext);
        int keyLength = static_cast<int>(key.size());

        std::vector<unsigned char> counter = hex(kNistCounter);
        std::vector<unsigned char> out(plain.size());
        ASSERT_TRUE(aesCtrCrypt(key.data(), keyLength, counter.data(), 4, plain.data(), out.data()));
        EXPECT_EQ(out, expected);
        // The four blocks use counters ending in feff, ff00, ff01 and ff02, so the one handed back
        // ends in ff03. It must be the next unused value, or a following call would repeat
        // keystream.
        EXPECT_EQ(counter, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff03"));

        // The advanced counter carries on where the last call stopped, with
        // the per-call schedule and with the cached one.
        CipherKey cached(key.data(), keyLength);
        std::vector<unsigned char> counterA = hex(kNistCounter);
        std::vector<unsigned char> counterB = hex(kNistCounter);
        std::vector<unsigned char> byBlockA(plain.size());
        std::vector<unsigned char> byBlockB(plain.size());
        // Two separate counters keep the per-call and cached runs independent. Neither is reset
        // between blocks, so a call that failed to advance its counter would spoil the next block.
        for (size_t block = 0; block < 4; ++block) {
            ASSERT_TRUE(
                aesCtrCrypt(key.data(), keyLength, counterA.data(), 1, &plain[16 * block], &byBlockA[16 * block]));
            ASSERT_TRUE(cached.crypt(counterB.data(), 1, &plain[16 * block], &byBlockB[16 * block]));
        }
        EXPECT_EQ(byBlockA, expected);
        EXPECT_EQ(byBlockB, expected);

        // Decryption is the same operation, in place.
        std::vector<unsigned char> again = expected;
        // The earlier call left this counter four blocks on; decryption has to start from the
        // value that encryption started from.
        counter = hex(kNistCounter);
        ASSERT_TRUE(cached.crypt(counter.data(), 4, again.data(), again.data()));
        EXPECT_EQ(again, plain);
    }
}

// Keystream of `blocks` blocks from `counter`, computed with AES-ECB over
// counter blocks incremented here: the counter arithmetic checked from outside.
std::vector<unsigned char> ecbKeystream(const std::vector<unsigned char>& key, std::vector<unsigned char> counter,
                                        size_t blocks)
{
    // A size other than 16 or 24 selects AES-256, which reads 32 key bytes, so callers must pass
    // only the three valid lengths.
    const EVP_CIPHER* ecb = key.size() == 16   ? EVP_aes_128_ecb()
                            : key.size() == 24 ? EVP_aes_192_ecb()
                                               : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, ecb, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> out(16 * blocks);
    // Each update takes one whole block and returns one, so there is nothing left for a final
    // call. The counter was passed by value and the caller's copy stays as it was.
    for (size_t b = 0; b < blocks; ++b) {
        int n = 0;
        EVP_EncryptUpdate(ctx, &out[16 * b], &n, counter.data(), 16);
        // Adds one from the last byte upwards and stops at the first byte that does not wrap: 00ff
        // becomes 0100 in two steps. A block of all ff wraps to all zeros.
        for (int i = 15; i >= 0; --i) {
            if (++counter[static_cast<size_t>(i)] != 0)
                break;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST_P(AesCtrOnPath, CounterCarriesAcrossThe32And64BitBoundaries)
{
    // Each case runs three blocks. From index fffffffe the blocks use fffffffe, ffffffff and
    // 100000000, leaving 100000001. From the largest index the second block already carries into
    // byte 7, leaving 1 in the high half and 2 in the low half.
    struct Case {
        const char* what;
        uint64_t index;
        const char* counterAfterThree;
    } cases[] = {
        {"block 0", 0, "00000000000000000000000000000003"},
        {"low word wraps", 0xfffffffeULL, "00000000000000000000000100000001"},
        {"index wraps into byte 7", 0xffffffffffffffffULL, "00000000000000010000000000000002"},
    };
    std::vector<unsigned char> key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    CipherKey cached(key.data(), 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> counter(16);
        setCounterBlockIndex(counter.data(), c.index);
        // Saved before the call, because crypt advances the counter in place and the oracle needs
        // the starting value.
        std::vector<unsigned char> start = counter;
        // Encrypting zeros yields the bare keystream, which can be compared with the oracle
        // without an XOR.
        std::vector<unsigned char> zeros(48, 0);
        std::vector<unsigned char> out(48);
        ASSERT_TRUE(cached.crypt(counter.data(), 3, zeros.data(), out.data()));
        EXPECT_EQ(out, ecbKeystream(key, start, 3));
        EXPECT_EQ(counter, hex(c.counterAfterThree));
    }
}

// The counter block after `blocks` increments, counted one by one.
std::vector<unsigned char> counterAfter(std::vector<unsigned char> counter, size_t blocks)
{
    // Counts one step at a time instead of adding the number at once, so it shares no shortcut
    // with advanceCounterBlock. Zero blocks return the counter unchanged.
    for (size_t b = 0; b < blocks; ++b) {
        for (int i = 15; i >= 0; --i) {
            if (++counter[static_cast<size_t>(i)] != 0)
                break;
        }
    }
    return counter;
}

// With a cached key and with the key per call, against the ECB oracle: runs
// that end inside and at the edge of a group of blocks in flight, counters
// whose low half, and whose whole 128 bits, wrap inside the run, buffers at
// odd addresses, and in place.
TEST_P(AesCtrOnPath, MatchesTheOracleAcrossRunLengthsCountersAndBuffers)
{
    const char* const keys[] = {
        "2b7e151628aed2a6abf7158809cf4f3c",
        "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
        "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
    };
    // With all higher bytes ff, the distance to a wrap is 256 minus the last byte: fb gives 5
    // blocks, 06 gives 250. A run of exactly that length ends on the wrapped counter without using
    // it; a longer one also encrypts with it.
    struct Start {
        const char* what;
        const char* counter;
    } starts[] = {
        {"block 0", "00000000000000000000000000000000"},
        {"NIST counter", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"},
        {"low half wraps after one block", "0000000000000000ffffffffffffffff"},
        {"low half wraps after 5 blocks", "0000000000000000fffffffffffffffb"},
        {"low half wraps after 16 blocks", "0000000000000000fffffffffffffff0"},
        {"carry runs through the high half", "00000000ffffffffffffffffffffffec"},
        {"whole counter wraps after 3 blocks", "fffffffffffffffffffffffffffffffd"},
        {"whole counter wraps after 250 blocks", "ffffffffffffffffffffffffffffff06"},
    };
    // Lengths sit at and on both sides of 4, 8, 16, 32 and 64 blocks, where a grouped loop hands
    // over to its remainder. 257 is the one that passes the wrap after 250 blocks. The arena is
    // sized for 257, so a larger count needs a larger kMaxLength.
    const size_t blockCounts[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 257};
    struct Layout {
        const char* what;
        size_t inputOffset;     // bytes past a 32-byte boundary
        ptrdiff_t outputOffset; // the same; -1: in place
    } layouts[] = {
        {"aligned", 0, 0},
        {"odd addresses", 1, 7},
        {"in place at an odd address", 3, -1},
    };
    constexpr size_t kMaxLength = 16 * 257;
    // Rounds up to a multiple of 32 with room to spare: 4112 / 32 is 128, plus 2 is 130, times 32
    // is 4160. Input at offset 1 ends at 4113, so it never overlaps a separate output, and the
    // output offsets stay relative to an aligned address.
    constexpr size_t kOutputStart = 32 * (kMaxLength / 32 + 2);
    constexpr unsigned char kGuard = 0xa5;
    // The extra 32 bytes leave room for the output offset and the 64 for the guard. The largest
    // use ends at 4160 + 7 + 4112 + 64 = 8343 of 8368 bytes.
    alignas(32) static unsigned char arena[kOutputStart + kMaxLength + 32 + 64];

    for (const char* keyHex : keys) {
        std::vector<unsigned char> key = hex(keyHex);
        int keyLength = static_cast<int>(key.size());
        SCOPED_TRACE(keyLength);
        for (const Start& start : starts) {
            SCOPED_TRACE(start.what);
            const std::vector<unsigned char> first = hex(start.counter);
            for (size_t blocks : blockCounts) {
                SCOPED_TRACE(blocks);
                const size_t length = 16 * blocks;
                std::vector<unsigned char> plain(length);
                // As 7 is odd, 256 consecutive bytes all differ, so blocks swapped within a group
                // of up to 16 show up in the result.
                for (size_t i = 0; i < length; ++i)
                    plain[i] = static_cast<unsigned char>(i * 7 + blocks);
                std::vector<unsigned char> expected = ecbKeystream(key, first, blocks);
                for (size_t i = 0; i < length; ++i)
                    expected[i] ^= plain[i];
                const std::vector<unsigned char> expectedCounter = counterAfter(first, blocks);

                // One cached key serves all the layouts of this run length. It holds no stream
                // position, so each call depends only on the counter it is given.
                CipherKey cached(key.data(), keyLength);
                for (const Layout& layout : layouts) {
                    SCOPED_TRACE(layout.what);
                    for (bool perCall : {false, true}) {
                        SCOPED_TRACE(perCall ? "key per call" : "cached key");
                        unsigned char* input = arena + layout.inputOffset;
                        // In place, the output is the input pointer itself, and the guard then
                        // lies directly behind the input.
                        unsigned char* output =
                            layout.outputOffset < 0 ? input : arena + kOutputStart + layout.outputOffset;
                        std::memcpy(input, plain.data(), length);
                        // The guard is laid afresh before each call. Its 64 bytes are the width of
                        // one 512-bit register, enough to catch a full-width store of the last
                        // partial group.
                        std::memset(output + length, kGuard, 64);
                        std::vector<unsigned char> counter = first;
                        bool ok = perCall ? aesCtrCrypt(key.data(), keyLength, counter.data(), blocks, input, output)
                                          : cached.crypt(counter.data(), blocks, input, output);
                        ASSERT_TRUE(ok);
                        EXPECT_EQ(std::vector<unsigned char>(output, output + length), expected);
                        EXPECT_EQ(counter, expectedCounter);
                        // No byte past the run is written, even within the last register.
                        EXPECT_EQ(std::vector<unsigned char>(output + length, output + length + 64),
                                  std::vector<unsigned char>(64, kGuard));
                    }
                }
            }
        }
    }
}

TEST(AesCtr, PathsCanBeChosenAndTheDefaultIsTheFastest)
{
    AesCtrPath fastest = fastestAesCtrPath();
    // Holds only while no earlier test has left another path selected.
    EXPECT_EQ(aesCtrPath(), fastest);
    EXPECT_TRUE(aesCtrPathAvailable(fastest));
    EXPECT_TRUE(aesCtrPathAvailable(AesCtrPath::OpenSsl));
    // Follows the order of preference from the widest registers down, so only the best available
    // path is compared. With none of the three there is nothing to check here.
    if (aesCtrPathAvailable(AesCtrPath::Vaes512)) {
        EXPECT_EQ(fastest, AesCtrPath::Vaes512);
    } else if (aesCtrPathAvailable(AesCtrPath::Vaes)) {
        EXPECT_EQ(fastest, AesCtrPath::Vaes);
    } else if (aesCtrPathAvailable(AesCtrPath::AesNi)) {
        EXPECT_EQ(fastest, AesCtrPath::AesNi);
    }
    for (AesCtrPath path : {AesCtrPath::OpenSsl, AesCtrPath::AesNi, AesCtrPath::Vaes, AesCtrPath::Vaes512}) {
        SCOPED_TRACE(pathName(path));
        // The setter must succeed exactly when the path is available. The loop leaves the last
        // available path selected, hence the restore after it.
        EXPECT_EQ(setAesCtrPath(path), aesCtrPathAvailable(path));
        if (aesCtrPathAvailable(path)) {
            EXPECT_EQ(aesCtrPath(), path);
        }
    }
    EXPECT_TRUE(setAesCtrPath(fastest));
}

TEST(AesCtr, CounterBlockHoldsTheIndexBigEndianInItsSecondHalf)
{
    unsigned char counter[16];
    // Filled with a non-zero pattern so that the test fails if the function leaves bytes 0-7
    // unwritten instead of clearing them.
    std::memset(counter, 0xaa, sizeof counter);
    setCounterBlockIndex(counter, 0x0102030405060708ULL);
    EXPECT_EQ(std::vector<unsigned char>(counter, counter + 16), hex("00000000000000000102030405060708"));
}

TEST_P(AesCtrOnPath, KeysOfOtherLengthsAreRefusedAndNeverRun)
{
    // As long as the largest length tried, so even an implementation that wrongly read the key
    // would stay inside the buffer.
    std::vector<unsigned char> key(40, 0x11);
    unsigned char counter[16] = {};
    unsigned char data[16] = {1, 2, 3};
    unsigned char before[16];
    std::memcpy(before, data, sizeof data);
    // Includes the neighbours of each valid length, so rounding up or down to a valid size would
    // be noticed.
    for (int length : {0, 1, 15, 17, 20, 23, 25, 31, 33, 40}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(isAesKeyLength(length));
        EXPECT_FALSE(aesCtrCrypt(key.data(), length, counter, 1, data, data));
        CipherKey cached(key.data(), length);
        EXPECT_FALSE(cached.crypt(counter, 1, data, data));
        // Input and output are the same buffer, so unchanged data proves that nothing was
        // encrypted. The counter must stay put too, which is why the next length can reuse both
        // without a reset.
        EXPECT_EQ(std::memcmp(data, before, sizeof data), 0);
        EXPECT_EQ(std::memcmp(counter, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    }
    for (int length : {16, 24, 32})
        EXPECT_TRUE(isAesKeyLength(length));
    // The length is valid here, so the refusal must come from the missing key.
    EXPECT_FALSE(aesCtrCrypt(nullptr, 16, counter, 1, data, data));
}

} // namespace
