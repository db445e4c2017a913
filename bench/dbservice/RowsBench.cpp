// Row fetching benchmark, one run: 100000 rows of (INTEGER, 50-byte TEXT,
// REAL) fetched from the real velm under the simulated JVM with the
// step-rows request, against an in-process sqlite3_step loop that reads the
// same columns of the same file.
//
// Prints the absolute figures and "ratio rows_vs_inprocess: X": time through
// velm, the JVM side reading each reply where it lies as the in-process loop
// reads its columns, over the in-process time (medians of the runs). A second
// line, "ratio rows_shell_decode_vs_inprocess", decodes the replies into the
// database shell's cells instead (a copy of every cell). Either way the JVM
// side asks for the next batch before it reads the last one.
#include "VelmUnderBench.h"

#include "dbshell/VelmClient.h"
#include "platform/PlatformRoot.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace dbshell;

constexpr int kRows = 100000;
constexpr int kTextBytes = 50;
// 2000 rows make a reply of about 164 KB, which the bridge's 256 KiB ring
// carries in one piece; larger batches stream through the ring and measured
// slower.
constexpr int32_t kRowsPerRequest = 2000;
constexpr int kRuns = 7;
constexpr int32_t kOwner = 1;
constexpr const char* kDatabase = "/media/mmc/rows.db";
constexpr const char* kQuery = "SELECT i, t, x FROM r";

// What a reader does with the cells: touches every value.
struct Checksum {
    int64_t integers = 0;
    int64_t textBytes = 0;
    double reals = 0;
    int64_t rows = 0;

    void add(int64_t i, const unsigned char* text, int length, double x)
    {
        integers += i;
        textBytes += length + (length > 0 ? text[length - 1] : 0);
        reals += x;
        ++rows;
    }
    bool operator==(const Checksum& o) const
    {
        return integers == o.integers && textBytes == o.textBytes && reals == o.reals && rows == o.rows;
    }
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool fillDatabase(VelmClient& client, int32_t db)
{
    char insert[256];
    std::snprintf(insert, sizeof insert,
                  "INSERT INTO r WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d)"
                  " SELECT i * 7919 %% 1000003, printf('row %%0%dd', i), i * 0.25 FROM n",
                  kRows, kTextBytes - 4);
    return client.exec(db, "CREATE TABLE r(i INTEGER, t TEXT, x REAL)") == kSqliteDone &&
           client.exec(db, insert) == kSqliteDone;
}

// A step-rows reply read where it lies, the way the in-process loop reads
// columns: every value once, no copy of any cell. Lists in reply order:
// types, integers, other cells (text, blob, NULL as -1), floats.
class StepRowsView {
public:
    explicit StepRowsView(const jvmpeer::Bytes& payload) : m_bytes(payload) { }

    // Walks the reply, adding each row of (integer, text, real) to the sum.
    bool walk(Checksum* sum, int32_t* rc)
    {
        *rc = i32(m_position);
        int32_t rows = i32(m_position);
        if (i32(m_position) >= 0) // names are not asked for
            return false;
        int32_t typeCount = i32(m_position);
        size_t types = m_position;
        m_position += 4 * static_cast<size_t>(std::max(typeCount, 0));
        int32_t integerCount = i32(m_position);
        size_t integers = m_position;
        m_position += 8 * static_cast<size_t>(std::max(integerCount, 0));
        int32_t otherCount = i32(m_position);
        size_t others = m_position;
        for (int32_t k = 0; k < otherCount && m_ok; ++k)
            m_position += static_cast<size_t>(std::max(i32(m_position), 0));
        int32_t floatCount = i32(m_position);
        size_t floats = m_position;
        if (!m_ok || floatCount < 0 || m_position + 8 * static_cast<size_t>(floatCount) > m_bytes.size())
            return false;
        if (typeCount != 3 * rows || integerCount != rows || otherCount != rows || floatCount != rows)
            return typeCount < 0 && rows == 0;
        for (int32_t row = 0; row < rows; ++row) {
            if (i32(types) != SQLITE_INTEGER || i32(types) != SQLITE_TEXT || i32(types) != SQLITE_FLOAT)
                return false;
            int64_t integer = i64(integers);
            int32_t length = i32(others);
            if (length < 0 || others + static_cast<size_t>(length) > m_bytes.size())
                return false;
            const unsigned char* text = m_bytes.data() + others;
            others += static_cast<size_t>(length);
            int64_t bits = i64(floats);
            double real;
            std::memcpy(&real, &bits, sizeof real);
            sum->add(integer, text, length, real);
        }
        return m_ok;
    }

private:
    int32_t i32(size_t& at)
    {
        int32_t value = 0;
        if (at + 4 <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + at, 4);
        else
            m_ok = false;
        at += 4;
        return value;
    }
    int64_t i64(size_t& at)
    {
        int64_t value = 0;
        if (at + 8 <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + at, 8);
        else
            m_ok = false;
        at += 8;
        return value;
    }

    const jvmpeer::Bytes& m_bytes;
    size_t m_position = 0;
    bool m_ok = true;
};

// Through velm, reading each reply in place: prepare, step-rows until done
// (the next request goes out before the last reply is read), finalize.
bool fetchThroughVelmInPlace(VelmClient& client, int32_t db, Checksum* sum)
{
    HandleResult prepared = client.prepare(db, kQuery);
    if (prepared.rc != kSqliteOk)
        return false;
    int32_t rc = kSqliteRow;
    int8_t pending = client.sendStepRows(prepared.handle, kRowsPerRequest, false);
    while (rc == kSqliteRow) {
        jvmpeer::PeerDatagram reply = client.receiveReply(DbRequest::StepRows, pending);
        int32_t leading = 0;
        if (reply.payload.size() >= 4)
            std::memcpy(&leading, reply.payload.data(), 4);
        if (leading == kSqliteRow)
            pending = client.sendStepRows(prepared.handle, kRowsPerRequest, false);
        StepRowsView view(reply.payload);
        if (!view.walk(sum, &rc) || rc != leading)
            return false;
    }
    client.finalize(prepared.handle);
    return rc == kSqliteDone;
}

// Through velm with the shell's decoding: prepare, step-rows until done, finalize.
bool fetchThroughVelm(VelmClient& client, int32_t db, Checksum* sum)
{
    HandleResult prepared = client.prepare(db, kQuery);
    if (prepared.rc != kSqliteOk)
        return false;
    int32_t rc = kSqliteRow;
    RowFetcher fetcher(client, prepared.handle, kRowsPerRequest, SIZE_MAX, kRowsPerRequest);
    while (rc == kSqliteRow) {
        RowBatch batch = fetcher.next();
        rc = batch.rc;
        for (size_t c = 0; c + 3 <= batch.cells.size(); c += 3) {
            const std::string& text = batch.cells[c + 1].bytes;
            sum->add(batch.cells[c].integer, reinterpret_cast<const unsigned char*>(text.data()),
                     static_cast<int>(text.size()), batch.cells[c + 2].real);
        }
    }
    client.finalize(prepared.handle);
    return rc == kSqliteDone;
}

// The reference: the same query stepped in this process.
bool fetchInProcess(sqlite3* connection, Checksum* sum)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, kQuery, -1, &statement, nullptr) != SQLITE_OK)
        return false;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        int64_t i = sqlite3_column_int64(statement, 0);
        const unsigned char* text = sqlite3_column_text(statement, 1);
        int length = sqlite3_column_bytes(statement, 1);
        double x = sqlite3_column_double(statement, 2);
        sum->add(i, text, length, x);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

int run()
{
    VelmUnderBench session;
    if (!session.start("rows bench"))
        return 1;
    VelmClient client(*session.bridge, kOwner);
    HandleResult db = client.open(kDatabase, true, false);
    if (db.rc != kSqliteOk || !fillDatabase(client, db.handle)) {
        std::fprintf(stderr, "rows bench: cannot fill %s\n", kDatabase);
        return 1;
    }
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(platformPath(kDatabase).c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "rows bench: cannot open the file in process\n");
        return 1;
    }

    std::vector<double> velmTimes;
    std::vector<double> inPlaceTimes;
    std::vector<double> localTimes;
    Checksum velmSum;
    Checksum localSum;
    // The first round warms the page caches of both and is not counted.
    for (int round = 0; round <= kRuns; ++round) {
        Checksum a;
        Checksum b;
        Checksum c;
        Clock::time_point start = Clock::now();
        bool velmOk = fetchThroughVelm(client, db.handle, &a);
        double velmTime = secondsSince(start);
        start = Clock::now();
        bool inPlaceOk = fetchThroughVelmInPlace(client, db.handle, &c);
        double inPlaceTime = secondsSince(start);
        start = Clock::now();
        bool localOk = fetchInProcess(connection, &b);
        double localTime = secondsSince(start);
        if (!velmOk || !inPlaceOk || !localOk || !(a == b) || !(c == b) || a.rows != kRows) {
            std::fprintf(stderr, "rows bench: the two readers disagree\n");
            return 1;
        }
        if (round == 0)
            continue;
        velmTimes.push_back(velmTime);
        inPlaceTimes.push_back(inPlaceTime);
        localTimes.push_back(localTime);
        velmSum = a;
        localSum = b;
    }
    sqlite3_close(connection);
    client.close(db.handle);
    session.bridge->sendClose();
    session.velm->waitExit();

    double velmTime = median(inPlaceTimes);
    double shellTime = median(velmTimes);
    double localTime = median(localTimes);
    std::printf("rows: %d rows of (integer, %d-byte text, real), %d rows per step-rows request\n", kRows, kTextBytes,
                kRowsPerRequest);
    std::printf("through velm:  %8.2f ms  (%.0f rows/s), replies read in place\n", velmTime * 1e3, kRows / velmTime);
    std::printf("through velm:  %8.2f ms  (%.0f rows/s), decoded into the shell's cells\n", shellTime * 1e3,
                kRows / shellTime);
    std::printf("in process:    %8.2f ms  (%.0f rows/s)\n", localTime * 1e3, kRows / localTime);
    // Replies read in place against columns read in place: the comparison of
    // the two ways to fetch rows. The shell's decoding copies every cell.
    std::printf("ratio rows_vs_inprocess: %.2f\n", velmTime / localTime);
    std::printf("ratio rows_shell_decode_vs_inprocess: %.2f\n", shellTime / localTime);
    return 0;
}

} // namespace

int main()
{
    return run();
}
