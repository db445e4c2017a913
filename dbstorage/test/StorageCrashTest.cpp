/*
 * Kills a process that is writing to a keyed database, again and again, and checks that what it
 * committed survives. In each round the parent forks a child that commits batches and reports each
 * batch number through a pipe; the parent waits for the first report, kills the child after a
 * random delay and reopens the file. The rows are computed from their ids, so the parent can check
 * them without being told what was written. The same rounds run once with a rollback journal and
 * once with a WAL.
 */
#include "StorageFixture.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const FileBytes kKey = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
                        0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// Length of the plain prefix in front of the database. It is filled with 'H', and each round
// checks that the writers left it alone.
constexpr int32_t kDataOffset = 100;
constexpr int kRowsPerBatch = 60;
constexpr int kRounds = 14;

using StorageCrashTest = StorageFixture;

// The value every row of the table carries, derived from its id.
std::string rowValue(int id)
{
    std::string value = "row-" + std::to_string(id) + "-";
    // Pads to 200 characters with letters that depend on the id and the position. For id 1 the
    // head "row-1-" has 6 characters, so the padding starts with 'a' + (1 + 6) % 26, which is 'h'.
    while (value.size() < 200)
        value += static_cast<char>('a' + (id + static_cast<int>(value.size())) % 26);
    return value;
}

// Runs in the child: keyed write transactions until it is killed. Each batch
// inserts rows, rewrites rows of earlier batches' pages and churns a scratch
// table so the file both grows and shrinks; after each commit the batch
// number goes to `report`.
[[noreturn]] void writeForever(const std::string& path, const char* journalMode, int report)
{
    sqlite3* db = nullptr;
    // The child leaves through _exit, so the test framework state copied by fork is not run down a
    // second time. The differing codes show in the status the parent prints.
    if (StorageFixture::openWithKey(path, kDataOffset, kKey, &db) != SQLITE_OK)
        _exit(2);
    StorageFixture::exec(db, std::string("PRAGMA journal_mode=") + journalMode);
    // SIGKILL ends the process but not the kernel, so pages already written survive without a
    // sync, and the rounds go faster.
    StorageFixture::exec(db, "PRAGMA synchronous=OFF");
    // With a cache this small, changed pages are written out before the commit, so a kill can find
    // a half-done transaction on disk.
    StorageFixture::exec(db, "PRAGMA cache_size=20");
    // Continues after the last batch found in the file. An empty table gives -1 + 1 = 0.
    int batch = std::stoi(StorageFixture::queryText(db, "SELECT coalesce(max(batch), -1) + 1 FROM t"));
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(id, batch, v) VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (;; ++batch) {
        if (StorageFixture::exec(db, "BEGIN") != SQLITE_OK)
            _exit(3);
        for (int i = 0; i < kRowsPerBatch; ++i) {
            // Batches take adjoining id ranges, batch 2 for example 120 to 179, so the ids in the
            // table have no gaps.
            int id = batch * kRowsPerBatch + i;
            std::string value = rowValue(id);
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, batch);
            sqlite3_bind_text(insert, 3, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                _exit(4);
            sqlite3_reset(insert);
        }
        // Touches rows spread over the older pages: batch 100 updates ids 3, 100, 197 and so on.
        StorageFixture::exec(db, "UPDATE t SET touched = touched + 1 WHERE id % 97 = " + std::to_string(batch % 97));
        StorageFixture::exec(db, "DELETE FROM scratch");
        // The blob size runs from 500 bytes to 5900 at batch % 7 = 6 and then falls back to 500,
        // so the scratch table's pages come and go.
        StorageFixture::exec(db, "INSERT INTO scratch SELECT randomblob(" + std::to_string(500 + batch % 7 * 900) +
                                     ") FROM t WHERE batch = " + std::to_string(batch));
        if (StorageFixture::exec(db, "COMMIT") != SQLITE_OK)
            _exit(5);
        // Sent after COMMIT has returned, so a reported batch must be found after the kill. A
        // write this small to a pipe is not split.
        if (write(report, &batch, sizeof batch) != sizeof batch)
            _exit(6);
    }
}

// The last batch the child reported committed, or -1.
int lastReported(int report)
{
    int last = -1;
    int batch = 0;
    // Ends when read returns 0, which needs every write end closed: the child dead and the
    // parent's own copy already closed.
    while (read(report, &batch, sizeof batch) == sizeof batch)
        last = batch;
    return last;
}

void crashRepeatedly(StorageCrashTest& test, const std::string& path, const char* journalMode, unsigned seed)
{
    {
        std::ofstream prefix(platformPath(path), std::ios::binary);
        prefix << std::string(kDataOffset, 'H');
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(test.openWithKey(path, kDataOffset, kKey, &db), SQLITE_OK);
    // Has to come before the first table, because an existing database does not switch to it
    // without a VACUUM.
    ASSERT_EQ(test.exec(db, "PRAGMA auto_vacuum=FULL"), SQLITE_OK);
    ASSERT_EQ(test.exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, batch INTEGER, v TEXT, touched INTEGER DEFAULT 0)"),
              SQLITE_OK);
    ASSERT_EQ(test.exec(db, "CREATE INDEX t_v ON t(v)"), SQLITE_OK);
    ASSERT_EQ(test.exec(db, "CREATE TABLE scratch(b BLOB)"), SQLITE_OK);
    // Closed before the first fork, since an SQLite connection must not be carried into a child
    // process.
    sqlite3_close(db);

    std::mt19937 random(seed);
    int committed = -1;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            writeForever(path, journalMode, pipeEnds[1]);
        }
        // With this copy left open, the reads below would wait forever once the child is gone.
        close(pipeEnds[1]);
        // The kill falls at a random moment after the round's first commit,
        // so every round adds at least one batch however slow the machine.
        int first = -1;
        ssize_t got = read(pipeEnds[0], &first, sizeof first);
        // The assertion that follows returns from the function, so a child still running is
        // stopped first.
        if (got != static_cast<ssize_t>(sizeof first))
            kill(child, SIGKILL);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof first)) << "the writer committed nothing";
        usleep(static_cast<useconds_t>(random() % 60000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;
        // If nothing followed the first report, lastReported gives -1 and the first one counts.
        int reported = std::max(first, lastReported(pipeEnds[0]));
        close(pipeEnds[0]);
        if (reported >= 0)
            committed = reported;

        // Reopening rolls back what the killed transaction left, and every
        // committed batch is there, whole.
        ASSERT_EQ(test.openWithKey(path, kDataOffset, kKey, &db), SQLITE_OK);
        ASSERT_EQ(test.queryText(db, "PRAGMA integrity_check"), "ok");
        int batches = std::stoi(test.queryText(db, "SELECT coalesce(max(batch), -1) + 1 FROM t"));
        EXPECT_GE(batches - 1, committed);
        EXPECT_LE(batches - 1, committed + 1); // the commit may have landed before its report
        // A batch is there with its 60 rows or not at all: 5 batches must give exactly 300 rows.
        EXPECT_EQ(test.queryText(db, "SELECT count(*) FROM t"), std::to_string(batches * kRowsPerBatch));
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, v FROM t ORDER BY id", -1, &stmt, nullptr), SQLITE_OK);
        int expectedId = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ASSERT_EQ(sqlite3_column_int(stmt, 0), expectedId);
            ASSERT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), rowValue(expectedId));
            ++expectedId;
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        // Takes the batch found in the file, which may be one past the last report, as the floor
        // for the next round.
        committed = batches - 1;

        FileBytes stored = test.readFile(path);
        ASSERT_GE(stored.size(), static_cast<size_t>(kDataOffset));
        EXPECT_EQ(std::string(stored.begin(), stored.begin() + kDataOffset), std::string(kDataOffset, 'H'));
        EXPECT_FALSE(test.contains(stored, "row-1-"));
    }
    // The count starts at -1 and grows by at least one in each of the 14 rounds, so it ends at 13
    // or more.
    EXPECT_GE(committed, kRounds - 1); // a batch or more in every round
}

TEST_F(StorageCrashTest, KilledKeyedWritersLeaveADatabaseThatOpensWhole)
{
    crashRepeatedly(*this, "/media/mmc/crash-rollback.db", "DELETE", 7);
}

TEST_F(StorageCrashTest, KilledKeyedWritersInWalModeLeaveADatabaseThatOpensWhole)
{
    crashRepeatedly(*this, "/media/mmc/crash-wal.db", "WAL", 11);
}

} // namespace
