// Storage benchmark: one workload (bulk inserts in transactions, random
// updates in transactions, a full scan, random point lookups; some 60 MB of
// database) on SQLite through the storage VFS without a key, through it with
// a key (AES-256-CTR blocks, the key size SQLCipher uses; AES-128 for
// context), and on SQLCipher (raw key, no HMAC, same page size) in a child
// process; once with a rollback journal and once in WAL mode. A keyed
// database's journal and WAL are stored encrypted too.
//
//   storage_bench [rounds]     (default 3; the fastest round of each counts;
//                               every other round runs the configurations
//                               in the reverse order)
//
// Prints the figures of each configuration and
//   ratio keyed_vs_plain: X           keyed VFS time / plain VFS time (journal)
//   ratio sqlcipher_vs_plain: X       SQLCipher time / plain VFS time (journal)
//   ratio keyed_vs_plain_wal: X       the same in WAL mode
//   ratio sqlcipher_vs_plain_wal: X
#include "Workload.h"

#include "dbstorage/KeyRegistry.h"
#include "dbstorage/StorageVfs.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

const unsigned char kKey[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

struct Best {
    const char* name;
    WorkloadTimes times;
    bool have = false;
    void take(const WorkloadTimes& t)
    {
        if (!have || t.total() < times.total())
            times = t;
        have = true;
    }
};

// keyLength 0: no key.
bool runStorageVfs(int keyLength, const char* journalMode, WorkloadTimes* times)
{
    bool keyed = keyLength > 0;
    const std::string path = keyed ? "/media/mmc/bench-keyed.db" : "/media/mmc/bench-plain.db";
    unlink(platformPath(path).c_str());
    if (keyed)
        keyHashAdd(path.c_str(), 0, kKey, keyLength);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kStorageVfsName);
    keyHashRemove(path.c_str());
    bool ok = rc == SQLITE_OK && prepareConnection(db, journalMode) &&
              runWorkload(db, WorkloadShape{}, platformPath(path).c_str(), times);
    if (!ok)
        std::fprintf(stderr, "%s run failed: %s\n", keyed ? "keyed" : "plain", sqlite3_errmsg(db));
    sqlite3_close(db);
    unlink(platformPath(path).c_str());
    return ok;
}

bool runSqlcipher(bool keyed, const char* journalMode, WorkloadTimes* times, std::string* engine)
{
    const std::string path =
        platformPath(keyed ? "/media/mmc/bench-sqlcipher.db" : "/media/mmc/bench-sqlcipher-plain.db");
    unlink(path.c_str());
    std::string command =
        std::string("'") + STORAGE_BENCH_SQLCIPHER + "' '" + path + "' " + (keyed ? "keyed " : "plain ") + journalMode;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return false;
    char line[256];
    bool ok = false;
    while (std::fgets(line, sizeof line, child) != nullptr) {
        if (std::sscanf(line, "times %lf %lf %lf %lf %lf", &times->insert, &times->update, &times->scan, &times->lookup,
                        &times->fileMegabytes) == 5)
            ok = true;
        char version[64];
        if (std::sscanf(line, "engine %63s", version) == 1)
            *engine = version;
    }
    ok = pclose(child) == 0 && ok;
    unlink(path.c_str());
    return ok;
}

void print(const Best& best)
{
    const WorkloadTimes& t = best.times;
    std::printf("%-16s insert %6.3f s  update %6.3f s  scan %6.3f s  lookup %6.3f s  total %6.3f s  file %5.1f MB\n",
                best.name, t.insert, t.update, t.scan, t.lookup, t.total(), t.fileMegabytes);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char root[] = "/tmp/kavro-storage-bench-XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    setenv(kPlatformRootVariable, root, 1);
    if (!mountMedia("/media/mmc") || sqlite3_initialize() != SQLITE_OK || registerStorageVfs() != SQLITE_OK)
        return 1;
    initializeKeyHash();

    WorkloadShape shape;
    std::printf("workload: %d rows of %d bytes in transactions of %d, %d updates in transactions of %d, full scan, "
                "%d point lookups; page 4096, synchronous OFF; best of %d rounds\n",
                shape.rows, shape.valueBytes, shape.rowsPerTransaction, shape.updates, shape.updatesPerTransaction,
                shape.lookups, rounds);
    struct ModeResults {
        Best plain{"plain VFS"};
        Best keyed{"keyed VFS"};
        Best keyed128{"keyed, AES-128"};
        Best cipher{"SQLCipher"};
        Best cipherPlain{"SQLCipher no key"};
    };
    ModeResults results[std::size(kJournalModes)];
    std::string engine = "?";
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        for (size_t mode = 0; mode < std::size(kJournalModes) && ok; ++mode) {
            const char* journal = kJournalModes[mode];
            ModeResults& r = results[mode];
            // Every other round runs the configurations in the reverse order,
            // so that none always runs first (or after the same neighbour).
            auto run = [&](int which) {
                WorkloadTimes t;
                switch (which) {
                case 0:
                    ok = ok && runStorageVfs(0, journal, &t);
                    r.plain.take(t);
                    break;
                case 1:
                    ok = ok && runStorageVfs(32, journal, &t);
                    r.keyed.take(t);
                    break;
                case 2:
                    ok = ok && runStorageVfs(16, journal, &t);
                    r.keyed128.take(t);
                    break;
                case 3:
                    ok = ok && runSqlcipher(true, journal, &t, &engine);
                    r.cipher.take(t);
                    break;
                default:
                    ok = ok && runSqlcipher(false, journal, &t, &engine);
                    r.cipherPlain.take(t);
                    break;
                }
            };
            constexpr int kConfigurations = 5;
            for (int i = 0; i < kConfigurations; ++i)
                run(round % 2 == 0 ? i : kConfigurations - 1 - i);
        }
    }
    clearKeyHash();
    rmdir((std::string(root) + "/media/mmc").c_str());
    rmdir((std::string(root) + "/media").c_str());
    rmdir(root);
    if (!ok) {
        std::fprintf(stderr, "benchmark failed\n");
        return 1;
    }
    std::printf("SQLite %s (plain and keyed VFS), SQLCipher engine %s\n", sqlite3_libversion(), engine.c_str());
    for (size_t mode = 0; mode < std::size(kJournalModes); ++mode) {
        const ModeResults& r = results[mode];
        std::printf("journal mode %s:\n", kJournalModes[mode]);
        for (const Best* best : {&r.plain, &r.keyed, &r.keyed128, &r.cipher, &r.cipherPlain})
            print(*best);
    }
    // Journal mode DELETE keeps the ratios' historical names; WAL adds "_wal".
    for (size_t mode = 0; mode < std::size(kJournalModes); ++mode) {
        const ModeResults& r = results[mode];
        const char* suffix = mode == 0 ? "" : "_wal";
        const WorkloadTimes& plain = r.plain.times;
        const WorkloadTimes& keyed = r.keyed.times;
        std::printf("ratio keyed_vs_plain_insert%s: %.3f\n", suffix, keyed.insert / plain.insert);
        std::printf("ratio keyed_vs_plain_update%s: %.3f\n", suffix, keyed.update / plain.update);
        std::printf("ratio keyed_vs_plain_scan%s: %.3f\n", suffix, keyed.scan / plain.scan);
        std::printf("ratio keyed_vs_plain_lookup%s: %.3f\n", suffix, keyed.lookup / plain.lookup);
        std::printf("ratio keyed_aes128_vs_plain%s: %.3f\n", suffix, r.keyed128.times.total() / plain.total());
        std::printf("ratio sqlcipher_vs_sqlcipher_no_key%s: %.3f\n", suffix,
                    r.cipher.times.total() / r.cipherPlain.times.total());
        std::printf("ratio keyed_vs_plain%s: %.3f\n", suffix, keyed.total() / plain.total());
        std::printf("ratio sqlcipher_vs_plain%s: %.3f\n", suffix, r.cipher.times.total() / plain.total());
    }
    return 0;
}
