#include "dbstorage/AesCtr.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> hex(const std::string& text)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// NIST SP 800-38A, F.5.1, F.5.3 and F.5.5 (CTR-AES128/192/256.Encrypt):
// four blocks from the initial counter f0f1...feff, whose low bytes carry.
struct KnownAnswer {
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

TEST(AesCtr, NistKnownAnswersInOneCallAndBlockByBlock)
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
        EXPECT_EQ(counter, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff03"));

        // The advanced counter carries on where the last call stopped, with
        // the per-call schedule and with the cached one.
        CipherKey cached(key.data(), keyLength);
        std::vector<unsigned char> counterA = hex(kNistCounter);
        std::vector<unsigned char> counterB = hex(kNistCounter);
        std::vector<unsigned char> byBlockA(plain.size());
        std::vector<unsigned char> byBlockB(plain.size());
        for (size_t block = 0; block < 4; ++block) {
            ASSERT_TRUE(aesCtrCrypt(key.data(), keyLength, counterA.data(), 1, &plain[16 * block],
                                    &byBlockA[16 * block]));
            ASSERT_TRUE(cached.crypt(counterB.data(), 1, &plain[16 * block], &byBlockB[16 * block]));
        }
        EXPECT_EQ(byBlockA, expected);
        EXPECT_EQ(byBlockB, expected);

        // Decryption is the same operation, in place.
        std::vector<unsigned char> again = expected;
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
    const EVP_CIPHER* ecb = key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, ecb, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> out(16 * blocks);
    for (size_t b = 0; b < blocks; ++b) {
        int n = 0;
        EVP_EncryptUpdate(ctx, &out[16 * b], &n, counter.data(), 16);
        for (int i = 15; i >= 0; --i) {
            if (++counter[static_cast<size_t>(i)] != 0)
                break;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(AesCtr, CounterCarriesAcrossThe32And64BitBoundaries)
{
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
        std::vector<unsigned char> start = counter;
        std::vector<unsigned char> zeros(48, 0);
        std::vector<unsigned char> out(48);
        ASSERT_TRUE(cached.crypt(counter.data(), 3, zeros.data(), out.data()));
        EXPECT_EQ(out, ecbKeystream(key, start, 3));
        EXPECT_EQ(counter, hex(c.counterAfterThree));
    }
}

TEST(AesCtr, CounterBlockHoldsTheIndexBigEndianInItsSecondHalf)
{
    unsigned char counter[16];
    std::memset(counter, 0xaa, sizeof counter);
    setCounterBlockIndex(counter, 0x0102030405060708ULL);
    EXPECT_EQ(std::vector<unsigned char>(counter, counter + 16), hex("00000000000000000102030405060708"));
}

TEST(AesCtr, KeysOfOtherLengthsAreRefusedAndNeverRun)
{
    std::vector<unsigned char> key(40, 0x11);
    unsigned char counter[16] = {};
    unsigned char data[16] = {1, 2, 3};
    unsigned char before[16];
    std::memcpy(before, data, sizeof data);
    for (int length : {0, 1, 15, 17, 20, 23, 25, 31, 33, 40}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(isAesKeyLength(length));
        EXPECT_FALSE(aesCtrCrypt(key.data(), length, counter, 1, data, data));
        CipherKey cached(key.data(), length);
        EXPECT_FALSE(cached.crypt(counter, 1, data, data));
        EXPECT_EQ(std::memcmp(data, before, sizeof data), 0);
        EXPECT_EQ(std::memcmp(counter, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    }
    for (int length : {16, 24, 32})
        EXPECT_TRUE(isAesKeyLength(length));
    EXPECT_FALSE(aesCtrCrypt(nullptr, 16, counter, 1, data, data));
}

} // namespace
