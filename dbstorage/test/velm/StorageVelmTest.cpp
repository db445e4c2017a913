// The storage layer through the real velm under the simulated JVM: media
// partitions, keyed databases on disk, and velm killed in the middle of
// keyed write transactions.
#include "StorageVelmFixture.h"

#include "dbstorage/KeyRegistry.h"
#include "dbstorage/StorageVfs.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace storagevelm;

constexpr int kCrashRounds = 8;

TEST_F(StorageVelmTest, OpensOnlyOnMountedMediaPartitions)
{
    ASSERT_TRUE(ensurePlatformDir("/data"));
    ASSERT_TRUE(ensurePlatformDir("/media/mmcx"));
    auto [rc, db] = open("/media/mmc/a.db");
    EXPECT_EQ(rc, SQLITE_OK);
    EXPECT_EQ(close(db), SQLITE_OK);
    for (const char* path : {"/data/a.db", "/media/mmcx/a.db", "/media/mmc/../mmcx/b.db"}) {
        SCOPED_TRACE(path);
        auto [badRc, badDb] = open(path);
        EXPECT_EQ(badRc, SQLITE_IOERR);
        EXPECT_EQ(badDb, 0);
    }
    EXPECT_TRUE(m_velm->waitForLog("sqlite_os_unix: bad partition"));
    EXPECT_TRUE(m_velm->waitForLog("sqlite_os_unix: zpath /media/mmcx/a.db"));

    // "/media/usd" is not mounted in this root.
    auto [unmountedRc, unmountedDb] = open("/media/usd/a.db");
    EXPECT_EQ(unmountedRc, SQLITE_IOERR);
    EXPECT_EQ(unmountedDb, 0);
    EXPECT_TRUE(m_velm->waitForLog("sqlite_os_unix: partition not mounted"));
}

TEST_F(StorageVelmTest, KeyedDatabaseReadsBackAndShowsNoPlaintext)
{
    const std::string path = "/media/mmc/keyed.db";
    auto [rc, db] = open(path, &kKey);
    ASSERT_EQ(rc, SQLITE_OK);
    ASSERT_EQ(stepOnce(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), kDone);
    ASSERT_EQ(stepOnce(db, std::string("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300) "
                                       "INSERT INTO t(id, v) SELECT i, '") + kMarker + "-' || i FROM c"),
              kDone);
    ASSERT_EQ(close(db), SQLITE_OK);

    std::string stored = fileText(path);
    EXPECT_GT(stored.size(), 4096u);
    EXPECT_EQ(stored.size() % 16, 1u);
    EXPECT_EQ(stored.find(kMarker), std::string::npos);
    EXPECT_EQ(stored.find("SQLite format 3"), std::string::npos);

    std::tie(rc, db) = open(path, &kKey, 0);
    ASSERT_EQ(rc, SQLITE_OK);
    EXPECT_EQ(stepOnce(db, std::string("SELECT 1 FROM (SELECT count(*) AS n, max(id) AS top, min(v) AS low FROM t) "
                                       "WHERE n = 300 AND top = 300 AND low = '") + kMarker + "-1'"),
              kRow);

    // The journal of the open write transaction holds the original pages,
    // in the block format too.
    ASSERT_EQ(stepOnce(db, "BEGIN"), kDone);
    ASSERT_EQ(stepOnce(db, "UPDATE t SET v = 'changed'"), kDone);
    std::string journal = fileText(path + "-journal");
    EXPECT_GT(journal.size(), 4096u);
    EXPECT_EQ(journal.find(kMarker), std::string::npos);
    EXPECT_EQ(fileText(path).find(kMarker), std::string::npos);
    ASSERT_EQ(stepOnce(db, "COMMIT"), kDone);
    EXPECT_EQ(stepOnce(db, "SELECT 1 FROM (SELECT count(*) AS n, min(v) AS low, max(v) AS high FROM t) "
                           "WHERE n = 300 AND low = 'changed' AND high = 'changed'"),
              kRow);
    EXPECT_EQ(close(db), SQLITE_OK);
}

// The committed content of the crash database, checked in this process
// through the storage layer.
struct CrashCheck {
    std::string integrity;
    int batches = -1;
    int badRows = -1;
};

CrashCheck checkCrashDatabase(const std::string& path)
{
    CrashCheck check;
    keyHashAdd(path.c_str(), 0, kKey.data(), static_cast<int32_t>(kKey.size()));
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, kStorageVfsName);
    keyHashRemove(path.c_str());
    auto text = [db](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out = "error";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return out;
    };
    if (rc == SQLITE_OK) {
        check.integrity = text("PRAGMA integrity_check");
        // Whole batches 0..n-1, each of 50 rows carrying its id.
        check.batches = std::stoi(text("SELECT coalesce(max(batch), -1) + 1 FROM t"));
        check.badRows = std::stoi(text("SELECT (SELECT count(*) FROM t) - 50 * (SELECT coalesce(max(batch), -1) + 1 FROM t)"
                                       " + (SELECT count(*) FROM t WHERE v != printf('row-%08d-', id) || hex(zeroblob(60)))"));
    }
    sqlite3_close(db);
    return check;
}

TEST_F(StorageVelmTest, KilledDuringKeyedWritesEveryCommittedRowIsThere)
{
    const std::string path = "/media/mmc/crash.db";
    ASSERT_EQ(registerStorageVfs(), SQLITE_OK);
    initializeKeyHash();
    {
        auto [rc, db] = open(path, &kKey);
        ASSERT_EQ(rc, SQLITE_OK);
        ASSERT_EQ(stepOnce(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, batch INTEGER, v TEXT)"), kDone);
        ASSERT_EQ(stepOnce(db, "CREATE INDEX t_batch ON t(batch, v)"), kDone);
        ASSERT_EQ(close(db), SQLITE_OK);
    }
    std::mt19937 random(2024);
    int committed = -1;
    int kills = 0;
    for (int round = 0; round < kCrashRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0)
            startVelm();
        auto [rc, db] = open(path, &kKey, 0);
        ASSERT_EQ(rc, SQLITE_OK);

        std::atomic<bool> killed{false};
        int delayMs = 40 + static_cast<int>(random() % 200);
        std::thread killer([this, delayMs, &killed] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            killed = true;
            m_velm->kill(SIGKILL);
        });
        // Transactions back to back until the process is gone; a request
        // without a reply ends the round.
        for (int batch = committed + 1;; ++batch) {
            auto step = [&](const std::string& sql) -> bool {
                std::optional<jvmpeer::PeerDatagram> prepared = m_bridge->request(
                    kPrepare, PeerEncoder().int32(kOwner).int32(db).byteArray(bytesOf(sql)).bytes(), 3000);
                if (!prepared)
                    return false;
                PeerDecoder reply = prepared->decoder();
                if (reply.int32() != SQLITE_OK)
                    return false;
                int32_t stmt = reply.int32();
                std::optional<jvmpeer::PeerDatagram> stepped =
                    m_bridge->request(kStep, PeerEncoder().int32(kOwner).int32(stmt).bytes(), 3000);
                if (!stepped || stepped->decoder().int32() != kDone)
                    return false;
                return m_bridge->request(kFinalize, PeerEncoder().int32(kOwner).int32(stmt).bytes(), 3000)
                    .has_value();
            };
            std::string b = std::to_string(batch);
            bool ok = step("BEGIN") &&
                      step("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 49) "
                           "INSERT INTO t(id, batch, v) SELECT " + b + " * 50 + i, " + b +
                           ", printf('row-%08d-', " + b + " * 50 + i) || hex(zeroblob(60)) FROM c") &&
                      step("UPDATE t SET v = v WHERE id % 7 = " + std::to_string(batch % 7)) && step("COMMIT");
            if (!ok)
                break;
            committed = batch;
        }
        killer.join();
        ASSERT_TRUE(killed);
        std::optional<jvmpeer::ExitStatus> status = m_velm->waitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_FALSE(status->exited);
        EXPECT_EQ(status->signal, SIGKILL);
        ++kills;
        m_bridge.reset();
        m_velm.reset();

        CrashCheck check = checkCrashDatabase(path);
        ASSERT_EQ(check.integrity, "ok");
        EXPECT_EQ(check.badRows, 0);
        EXPECT_GE(check.batches - 1, committed);
        EXPECT_LE(check.batches - 1, committed + 1); // a commit may land before its reply
        committed = check.batches - 1;
    }
    EXPECT_EQ(kills, kCrashRounds);
    EXPECT_GT(committed, 5);
    clearKeyHash();

    // A fresh velm opens the database with its key and reads every row.
    startVelm();
    auto [rc, db] = open(path, &kKey, 0);
    ASSERT_EQ(rc, SQLITE_OK);
    EXPECT_EQ(stepOnce(db, "SELECT 1 WHERE (SELECT count(*) FROM t) = " + std::to_string((committed + 1) * 50)), kRow);
    EXPECT_EQ(close(db), SQLITE_OK);
}

} // namespace
