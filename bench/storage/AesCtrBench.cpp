// AES-CTR benchmark: the block layer's aesCtrCrypt on 4096-byte pages (the
// key schedule of the open file, a fresh counter block per page) against raw
// OpenSSL EVP doing the same (a keyed context, the IV set per page).
//
// Prints the throughputs (also of each implementation the CPU runs, with the
// file's key schedule) and
//   ratio aes_ctr_vs_openssl: X          our time / EVP's time, same pages
//   ratio aes_ctr_percall_vs_openssl: X  with the key schedule made per call
#include "dbstorage/AesCtr.h"
#include "dbstorage/AesCtrPath.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 4096 bytes are 256 AES blocks of 16 bytes, so each page moves the counter on by 256.
constexpr size_t kPage = 4096;
constexpr size_t kPages = 2048; // 8 MiB per pass
// One measurement covers 12 passes of 8 MiB, 96 MiB in all, which keeps the cost of reading the
// clock small beside the work.
constexpr int kPasses = 12;
constexpr int kRounds = 5;

// All sides use these 32 bytes, which select AES-256 and let the outputs be compared byte for
// byte.
const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// Times kPasses calls as one measurement and returns the shortest of kRounds. The result is thus
// seconds per 96 MiB, not per pass. The lambda is taken by value, but it holds references, so the
// copy still writes to the caller's buffers.
template <typename Pass>
double bestSeconds(Pass pass)
{
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kPasses; ++i)
            pass();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main()
{
    std::vector<unsigned char> input(kPage * kPages);
    // The values repeat after 256 bytes, so all pages hold the same plaintext: byte 0 is 7, byte 8
    // is 255 and byte 9 wraps to 30. The counters still make the pages encrypt differently.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<unsigned char>(i * 31 + 7);
    std::vector<unsigned char> ours(input.size());
    std::vector<unsigned char> reference(input.size());
    // Includes kPasses to match what bestSeconds measures; dividing by its result gives MiB/s.
    const double megabytes = static_cast<double>(input.size()) * kPasses / (1024.0 * 1024.0);

    // Made outside the pass, so that the key schedule is not part of the time. perCallPass hands
    // over the raw key instead and pays for the schedule on each page.
    CipherKey key(kKey, 32);
    auto oursPass = [&] {
        unsigned char counter[16];
        for (size_t page = 0; page < kPages; ++page) {
            // The index counts blocks, not bytes or pages: page 3 starts at block 768.
            setCounterBlockIndex(counter, page * (kPage / kAesBlockSize));
            aesCtrCrypt(key, counter, kPage / kAesBlockSize, &input[page * kPage], &ours[page * kPage]);
        }
    };
    auto perCallPass = [&] {
        unsigned char counter[16];
        for (size_t page = 0; page < kPages; ++page) {
            setCounterBlockIndex(counter, page * (kPage / kAesBlockSize));
            aesCtrCrypt(kKey, 32, counter, kPage / kAesBlockSize, &input[page * kPage], &ours[page * kPage]);
        }
    };
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The key is set once here without an IV. The call inside the pass gives neither cipher nor
    // key, so the context keeps its schedule and just the counter starts anew.
    EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr);
    auto referencePass = [&] {
        unsigned char iv[16];
        for (size_t page = 0; page < kPages; ++page) {
            std::memset(iv, 0, 8);
            uint64_t index = page * (kPage / kAesBlockSize);
            // Writes the block index big-endian into the last 8 bytes, after 8 zero bytes. For
            // page 3 the index 768 is 0x300, so iv[14] is 3 and iv[15] is 0. The layout has to
            // agree with setCounterBlockIndex, or the comparison below fails.
            for (int b = 15; b >= 8; --b, index >>= 8)
                iv[b] = static_cast<unsigned char>(index);
            int n = 0;
            EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
            EVP_EncryptUpdate(ctx, &reference[page * kPage], &n, &input[page * kPage], static_cast<int>(kPage));
        }
    };

    // Run once untimed, so that the outputs can be compared before anything is measured; the
    // buffers are also touched by then.
    oursPass();
    referencePass();
    if (ours != reference) {
        std::fprintf(stderr, "outputs differ\n");
        return 1;
    }
    // Interleave the measurements so drift hits both alike.
    double oursSeconds = 1e9, referenceSeconds = 1e9, perCallSeconds = 1e9;
    // Three turns of five rounds each, so the figure kept for a side is its best of 15
    // measurements.
    for (int i = 0; i < 3; ++i) {
        oursSeconds = std::min(oursSeconds, bestSeconds(oursPass));
        referenceSeconds = std::min(referenceSeconds, bestSeconds(referencePass));
        perCallSeconds = std::min(perCallSeconds, bestSeconds(perCallPass));
    }

    // Each implementation with a key made on it; the default one is above.
    struct PathFigure {
        const char* name;
        AesCtrPath path;
        // Stays 0 for a path that cannot be selected, which the printing below takes as not
        // available.
        double seconds;
    } paths[] = {
        {"VAES-512", AesCtrPath::Vaes512, 0},
        {"VAES", AesCtrPath::Vaes, 0},
        {"AES-NI", AesCtrPath::AesNi, 0},
        {"OpenSSL", AesCtrPath::OpenSsl, 0},
    };
    // Remembered because the loop changes the selected path for later calls too; it is put back
    // after the loop.
    const AesCtrPath defaultPath = aesCtrPath();
    for (PathFigure& figure : paths) {
        if (!setAesCtrPath(figure.path))
            continue;
        // Must come after setAesCtrPath, so that the key belongs to the path being measured.
        CipherKey pathKey(kKey, 32);
        auto pathPass = [&] {
            unsigned char counter[16];
            for (size_t page = 0; page < kPages; ++page) {
                setCounterBlockIndex(counter, page * (kPage / kAesBlockSize));
                aesCtrCrypt(pathKey, counter, kPage / kAesBlockSize, &input[page * kPage], &ours[page * kPage]);
            }
        };
        pathPass();
        // Each path is checked against the OpenSSL output before it is timed, and a difference
        // ends the program.
        if (ours != reference) {
            std::fprintf(stderr, "outputs of %s differ\n", figure.name);
            return 1;
        }
        figure.seconds = bestSeconds(pathPass);
    }
    setAesCtrPath(defaultPath);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);

    std::printf("AES-256-CTR on %zu-byte pages, %.0f MiB per measurement\n", kPage, megabytes);
    std::printf("aesCtrCrypt (file key schedule): %8.1f MiB/s\n", megabytes / oursSeconds);
    std::printf("aesCtrCrypt (schedule per call): %8.1f MiB/s\n", megabytes / perCallSeconds);
    std::printf("OpenSSL EVP (keyed context):     %8.1f MiB/s\n", megabytes / referenceSeconds);
    for (const PathFigure& figure : paths) {
        if (figure.seconds > 0)
            std::printf("aesCtrCrypt on %-8s (file key): %8.1f MiB/s\n", figure.name, megabytes / figure.seconds);
        else
            std::printf("aesCtrCrypt on %-8s (file key): not on this CPU\n", figure.name);
    }
    // Both times cover the same 96 MiB, so the seconds divide directly: 0.050 s against 0.040 s
    // prints 1.250.
    std::printf("ratio aes_ctr_percall_vs_openssl: %.3f\n", perCallSeconds / referenceSeconds);
    std::printf("ratio aes_ctr_vs_openssl: %.3f\n", oursSeconds / referenceSeconds);
    return 0;
}
