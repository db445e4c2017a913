// Point lookup benchmark, one run: a prepared "SELECT v FROM p WHERE id = ?"
// on a table of 100000 rows keyed by an INTEGER PRIMARY KEY, looked up by
// pseudo-random keys. Through the real velm under the simulated JVM in this
// process, each lookup is three requests (bind, a step that brings the row
// back, reset); in process it is the same three calls on SQLite over the same
// file.
//
// Prints the absolute figures and "ratio point_query_vs_inprocess: X" (the
// medians of alternating blocks of lookups). Then velm is left without a
// request for ten seconds, and the CPU time it used meanwhile (from /proc)
// is printed as a share of one core: an idle service must stay idle.
#include "VelmUnderBench.h"

#include "dbshell/VelmClient.h"
#include "platform/PlatformRoot.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace dbshell;

constexpr int kRows = 100000;
constexpr int kLookupsPerBlock = 1000;
constexpr int kBlocks = 11;
constexpr int32_t kOwner = 1;
constexpr const char* kDatabase = "/media/mmc/points.db";
constexpr const char* kQuery = "SELECT v FROM p WHERE id = ?";
constexpr std::chrono::seconds kIdleTime{10};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The keys of one block: a fixed walk over 1..kRows that touches pages all
// over the table.
int64_t keyOf(int block, int lookup)
{
    uint64_t n = static_cast<uint64_t>(block) * kLookupsPerBlock + static_cast<uint64_t>(lookup);
    return static_cast<int64_t>(n * 7919 % kRows) + 1;
}

bool fillDatabase(VelmClient& client, int32_t db)
{
    char insert[256];
    std::snprintf(insert, sizeof insert,
                  "INSERT INTO p WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d)"
                  " SELECT i, printf('value %%08d', i) FROM n",
                  kRows);
    return client.exec(db, "CREATE TABLE p(id INTEGER PRIMARY KEY, v TEXT)") == kSqliteDone &&
           client.exec(db, insert) == kSqliteDone;
}

// Microseconds per lookup through velm; false in *ok when a row is missing.
double lookUpThroughVelm(VelmClient& client, int32_t stmt, int block, size_t* bytes, bool* ok)
{
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kLookupsPerBlock; ++i) {
        bool bound = client.bindInt64(stmt, 1, keyOf(block, i)) == kSqliteOk;
        RowBatch row = client.stepRows(stmt, 1, false);
        bool reset = client.reset(stmt) == kSqliteOk;
        if (!bound || !reset || row.rows != 1 || row.cells.size() != 1)
            *ok = false;
        else
            *bytes += row.cells[0].bytes.size();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kLookupsPerBlock;
}

double lookUpInProcess(sqlite3_stmt* statement, int block, size_t* bytes, bool* ok)
{
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kLookupsPerBlock; ++i) {
        bool bound = sqlite3_bind_int64(statement, 1, keyOf(block, i)) == SQLITE_OK;
        if (!bound || sqlite3_step(statement) != SQLITE_ROW)
            *ok = false;
        else
            *bytes += static_cast<size_t>(sqlite3_column_bytes(statement, 0));
        if (sqlite3_reset(statement) != SQLITE_OK)
            *ok = false;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kLookupsPerBlock;
}

// utime + stime of every thread of a process, in seconds; negative when
// /proc cannot tell.
double cpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return -1;
    // The command name may hold spaces: the fields count from its ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = -1;
    long long stime = -1;
    // Fields 3.. of proc(5) follow the name; utime and stime are 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stoll(field);
        else if (number == 15)
            stime = std::stoll(field);
    }
    if (utime < 0 || stime < 0)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int run()
{
    VelmUnderBench session;
    if (!session.start("point query bench"))
        return 1;
    VelmClient client(*session.bridge, kOwner);
    HandleResult db = client.open(kDatabase, true, false);
    if (db.rc != kSqliteOk || !fillDatabase(client, db.handle)) {
        std::fprintf(stderr, "point query bench: cannot fill %s\n", kDatabase);
        return 1;
    }
    HandleResult prepared = client.prepare(db.handle, kQuery);
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (prepared.rc != kSqliteOk ||
        sqlite3_open_v2(platformPath(kDatabase).c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(connection, kQuery, -1, &statement, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "point query bench: cannot prepare the lookup\n");
        return 1;
    }

    // The first block warms the page caches of both and is not counted.
    std::vector<double> velmTimes;
    std::vector<double> localTimes;
    bool ok = true;
    for (int block = 0; block <= kBlocks; ++block) {
        size_t velmBytes = 0;
        size_t localBytes = 0;
        double velmTime = lookUpThroughVelm(client, prepared.handle, block, &velmBytes, &ok);
        double localTime = lookUpInProcess(statement, block, &localBytes, &ok);
        if (!ok || velmBytes != localBytes) {
            std::fprintf(stderr, "point query bench: the two lookups disagree\n");
            return 1;
        }
        if (block == 0)
            continue;
        velmTimes.push_back(velmTime);
        localTimes.push_back(localTime);
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);

    // Idle: no request at all, the database and the statement still open.
    double cpuBefore = cpuSeconds(session.velm->pid());
    Clock::time_point idleStart = Clock::now();
    std::this_thread::sleep_for(kIdleTime);
    double cpuAfter = cpuSeconds(session.velm->pid());
    double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();

    client.finalize(prepared.handle);
    client.close(db.handle);
    session.bridge->sendClose();
    session.velm->waitExit();

    double velmTime = median(velmTimes);
    double localTime = median(localTimes);
    std::printf("point lookups: SELECT by INTEGER PRIMARY KEY in %d rows, bind + step + reset, %d per block\n", kRows,
                kLookupsPerBlock);
    std::printf("through velm:  %8.2f us per lookup (3 requests)\n", velmTime);
    std::printf("in process:    %8.2f us per lookup\n", localTime);
    std::printf("ratio point_query_vs_inprocess: %.2f\n", velmTime / localTime);
    if (cpuBefore < 0 || cpuAfter < 0) {
        std::fprintf(stderr, "point query bench: cannot read velm's CPU time from /proc\n");
        return 1;
    }
    std::printf("velm idle for %.1f s: %.2f%% of one core (%.3f s of CPU)\n", idleSeconds,
                100.0 * (cpuAfter - cpuBefore) / idleSeconds, cpuAfter - cpuBefore);
    return 0;
}

} // namespace

int main()
{
    return run();
}
