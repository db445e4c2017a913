/*
 * Runs four timed phases against one open connection: inserts, updates, a full scan and point
 * lookups. prepareConnection has to run first, because SQLite fixes the page size once the
 * database has content. A single Sequence supplies the row values, the keys and the ids picked
 * later, so changing how many numbers one phase draws changes the ids every later phase touches.
 * Each statement is prepared before its phase's clock starts, so compiling it is not timed.
 */
#include "Workload.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A fixed pseudo-random sequence, so every configuration stores the same bytes.
struct Sequence {
    // Must start non-zero: shifts and XORs of zero stay zero forever.
    uint64_t state;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

bool exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql, error != nullptr ? error : "?");
    sqlite3_free(error);
    return false;
}

} // namespace

bool prepareConnection(sqlite3* db, const char* journalMode)
{
    std::string mode = std::string("PRAGMA journal_mode=") + journalMode;
    return exec(db, "PRAGMA page_size=4096") && exec(db, mode.c_str()) && exec(db, "PRAGMA synchronous=OFF");
}

bool runWorkload(sqlite3* db, const WorkloadShape& shape, const char* path, WorkloadTimes* times)
{
    if (!exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT)"))
        return false;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t(id, k, v) VALUES(?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
        return false;
    Sequence sequence{0x9e3779b97f4a7c15ULL};
    std::string value(static_cast<size_t>(shape.valueBytes), ' ');
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

    Clock::time_point start = Clock::now();
    for (int row = 0; row < shape.rows; ++row) {
        // With 10000 rows per transaction, BEGIN runs before rows 0, 10000 and so on, and COMMIT
        // after rows 9999, 19999 and so on.
        if (row % shape.rowsPerTransaction == 0 && !exec(db, "BEGIN"))
            return false;
        for (char& c : value)
            c = kLetters[sequence.next() % 36];
        sqlite3_bind_int(insert, 1, row + 1);
        // The shift clears the top bit, so the key fits a signed 64-bit integer and is never
        // negative.
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(sequence.next() >> 1));
        // SQLITE_STATIC makes SQLite read the buffer in place, so value must stay unchanged until
        // the step is done.
        sqlite3_bind_text(insert, 3, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            return false;
        // A stepped statement rejects new bindings until it is reset.
        sqlite3_reset(insert);
        if ((row + 1) % shape.rowsPerTransaction == 0 && !exec(db, "COMMIT"))
            return false;
    }
    // Commits a last, partly filled batch: 25000 rows in batches of 10000 leave 5000 open here.
    if (shape.rows % shape.rowsPerTransaction != 0 && !exec(db, "COMMIT"))
        return false;
    sqlite3_finalize(insert);
    times->insert = seconds(start);

    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE t SET k = k + 1 WHERE id = ?", -1, &update, nullptr) != SQLITE_OK)
        return false;
    start = Clock::now();
    for (int i = 0; i < shape.updates; ++i) {
        if (i % shape.updatesPerTransaction == 0 && !exec(db, "BEGIN"))
            return false;
        // The remainder is 0 to rows - 1, so adding 1 gives an id that exists; rows must not be 0.
        sqlite3_bind_int(update, 1, static_cast<int>(sequence.next() % static_cast<uint64_t>(shape.rows)) + 1);
        if (sqlite3_step(update) != SQLITE_DONE)
            return false;
        sqlite3_reset(update);
        if ((i + 1) % shape.updatesPerTransaction == 0 && !exec(db, "COMMIT"))
            return false;
    }
    if (shape.updates % shape.updatesPerTransaction != 0 && !exec(db, "COMMIT"))
        return false;
    sqlite3_finalize(update);
    times->update = seconds(start);

    sqlite3_stmt* scan = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT k, v FROM t", -1, &scan, nullptr) != SQLITE_OK)
        return false;
    start = Clock::now();
    uint64_t checksum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW)
        checksum +=
            static_cast<uint64_t>(sqlite3_column_int64(scan, 0)) + static_cast<uint64_t>(sqlite3_column_bytes(scan, 1));
    sqlite3_finalize(scan);
    times->scan = seconds(start);

    sqlite3_stmt* lookup = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &lookup, nullptr) != SQLITE_OK)
        return false;
    start = Clock::now();
    int found = 0;
    for (int i = 0; i < shape.lookups; ++i) {
        sqlite3_bind_int(lookup, 1, static_cast<int>(sequence.next() % static_cast<uint64_t>(shape.rows)) + 1);
        if (sqlite3_step(lookup) == SQLITE_ROW)
            found += sqlite3_column_bytes(lookup, 0) > 0 ? 1 : 0;
        sqlite3_reset(lookup);
    }
    sqlite3_finalize(lookup);
    times->lookup = seconds(start);
    // Every id looked up was inserted, so a miss or an empty value means failure.
    if (found != shape.lookups || checksum == 0)
        return false;

    struct stat st;
    // Counts the main database file alone, in units of 1000000 bytes.
    times->fileMegabytes = stat(path, &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
    return true;
}
