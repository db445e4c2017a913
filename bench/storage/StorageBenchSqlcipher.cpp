// The SQLCipher half of the storage benchmark, run as a child of
// storage_bench: SQLCipher's library exports the same symbols as SQLite's, so
// it lives in a process of its own. Prints one line of seconds for the path
// and mode it is given:
//   storage_bench_sqlcipher <path> keyed|plain <journal mode>
//   -> "times <insert> <update> <scan> <lookup> <megabytes>"
#include "Workload.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The same raw 256-bit key the keyed VFS run uses, as SQLCipher's raw-key
// literal: no key derivation.
const char kRawKeyPragma[] = "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\"";

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <path> keyed|plain <journal mode>\n", argv[0]);
        return 1;
    }
    bool keyed = std::strcmp(argv[2], "keyed") == 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return 2;
    if (keyed && !(exec(db, kRawKeyPragma) && exec(db, "PRAGMA cipher_use_hmac = OFF") &&
                   exec(db, "PRAGMA cipher_page_size = 4096"))) {
        std::fprintf(stderr, "sqlcipher setup: %s\n", sqlite3_errmsg(db));
        return 3;
    }
    if (!prepareConnection(db, argv[3]))
        return 4;
    WorkloadTimes times;
    if (!runWorkload(db, WorkloadShape{}, argv[1], &times)) {
        std::fprintf(stderr, "workload: %s\n", sqlite3_errmsg(db));
        return 5;
    }
    sqlite3_close(db);
    std::printf("times %.6f %.6f %.6f %.6f %.3f\n", times.insert, times.update, times.scan, times.lookup,
                times.fileMegabytes);
    std::printf("engine %s\n", sqlite3_libversion());
    return 0;
}
