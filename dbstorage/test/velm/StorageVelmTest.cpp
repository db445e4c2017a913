// The storage layer through the real velm under the simulated JVM: media
// partitions, keyed databases on disk, and velm killed in the middle of
// keyed write transactions.
#include "StorageVelmFixture.h"

#include "dbstorage/KeyRegistry.h"
#include "dbstorage/StorageVfs.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    ASSERT_EQ(stepOnce(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), SQLITE_DONE);
    ASSERT_EQ(stepOnce(db, std::string("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300) "
                                       "INSERT INTO t(id, v) SELECT i, '") +
                               kMarker + "-' || i FROM c"),
              SQLITE_DONE);
    ASSERT_EQ(close(db), SQLITE_OK);

    std::string stored = fileText(path);
    EXPECT_GT(stored.size(), 4096u);
    EXPECT_EQ(stored.size() % 16, 1u);
    EXPECT_EQ(stored.find(kMarker), std::string::npos);
    EXPECT_EQ(stored.find("SQLite format 3"), std::string::npos);

    std::tie(rc, db) = open(path, &kKey, 0);
    ASSERT_EQ(rc, SQLITE_OK);
    EXPECT_EQ(stepOnce(db, std::string("SELECT 1 FROM (SELECT count(*) AS n, max(id) AS top, min(v) AS low FROM t) "
                                       "WHERE n = 300 AND top = 300 AND low = '") +
                               kMarker + "-1'"),
              SQLITE_ROW);

    // The journal of the open write transaction holds the original pages,
    // in the block format too.
    ASSERT_EQ(stepOnce(db, "BEGIN"), SQLITE_DONE);
    ASSERT_EQ(stepOnce(db, "UPDATE t SET v = 'changed'"), SQLITE_DONE);
    std::string journal = fileText(path + "-journal");
    EXPECT_GT(journal.size(), 4096u);
    EXPECT_EQ(journal.find(kMarker), std::string::npos);
    EXPECT_EQ(fileText(path).find(kMarker), std::string::npos);
    ASSERT_EQ(stepOnce(db, "COMMIT"), SQLITE_DONE);
    EXPECT_EQ(stepOnce(db, "SELECT 1 FROM (SELECT count(*) AS n, min(v) AS low, max(v) AS high FROM t) "
                           "WHERE n = 300 AND low = 'changed' AND high = 'changed'"),
              SQLITE_ROW);
    EXPECT_EQ(close(db), SQLITE_OK);
}

// A path is the whole string the JVM sent: one with a NUL inside (which
// would name the file before the NUL) or a newline opens and creates
// nothing, for the open, the keyed open and ATTACH alike.
TEST_F(StorageVelmTest, PathWithNulOrNewlineIsRefused)
{
    const std::string nul(1, '\0');
    struct Case {
        DbRequest request;
        std::string path;
    } cases[] = {
        {DbRequest::Open, "/media/mmc/a.db" + nul + "../../x"},
        {DbRequest::Open, "/media/mmc/a.db" + nul},
        {DbRequest::Open, "/media/mmc/b.db\n"},
        {DbRequest::Open, "/media/mmc/\n[0] <1> b.db"},
        {DbRequest::OpenWithKey, "/media/mmc/c.db" + nul + "x"},
        {DbRequest::OpenWithKey, "/media/mmc/c\n.db"},
        {DbRequest::Attach, "/media/mmc/d.db" + nul + "x"},
        {DbRequest::Attach, "/media/mmc/d.db\n"},
    };
    auto [rc, db] = open("/media/mmc/main.db");
    ASSERT_EQ(rc, SQLITE_OK);
    const std::string refusal = "sqlite_os_unix: bad partition";
    size_t refusals = 0;
    for (const Case& c : cases) {
        std::string shown;
        for (char ch : c.path)
            shown += ch == '\0' ? std::string("\\0") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
        SCOPED_TRACE(std::to_string(requestCode(c.request)) + " " + shown);
        if (c.request == DbRequest::Attach) {
            PeerDecoder reply =
                call(DbRequest::Attach,
                     PeerEncoder().int32(kOwner).int32(db).string(c.path).string("other").int32(0).nullArray());
            EXPECT_EQ(reply.int32(), SQLITE_IOERR);
        } else {
            auto [openRc, openDb] = open(c.path, c.request == DbRequest::OpenWithKey ? &kKey : nullptr);
            EXPECT_EQ(openRc, SQLITE_IOERR);
            EXPECT_EQ(openDb, 0);
        }
        EXPECT_TRUE(waitForLogCount(refusal, ++refusals));
    }
    std::vector<std::string> texts = m_velm->logTexts();
    EXPECT_EQ(static_cast<size_t>(std::count(texts.begin(), texts.end(), refusal)), std::size(cases));
    EXPECT_EQ(stepOnce(db, "SELECT 1 WHERE (SELECT count(*) FROM pragma_database_list) = 1"), SQLITE_ROW);
    EXPECT_EQ(close(db), SQLITE_OK);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(devicePath("/media/mmc")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"main.db"});
}

// Swaps a directory and a symbolic link of one partition directory with
// renameat2(RENAME_EXCHANGE), as fast as it can, until stopped; the directory
// is back under its own name afterwards.
class NameSwapper {
public:
    NameSwapper(std::string directory, std::string link)
        : m_directory(std::move(directory)), m_link(std::move(link)), m_thread([this] { run(); })
    {
    }
    ~NameSwapper() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        struct stat st;
        if (lstat(m_directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            renameat2(AT_FDCWD, m_directory.c_str(), AT_FDCWD, m_link.c_str(), RENAME_EXCHANGE);
    }
    long swaps() const { return m_swaps; }
    int failures() const { return m_failures; }

private:
    void run()
    {
        while (!m_stop) {
            if (renameat2(AT_FDCWD, m_directory.c_str(), AT_FDCWD, m_link.c_str(), RENAME_EXCHANGE) == 0)
                ++m_swaps;
            else
                ++m_failures;
        }
    }

    std::string m_directory;
    std::string m_link;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_swaps{0};
    std::atomic<int> m_failures{0};
    std::thread m_thread;
};

// Every inotify event of one directory, as "name:mask" texts.
class DirectoryWatch {
public:
    explicit DirectoryWatch(const std::string& directory) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, directory.c_str(), IN_ALL_EVENTS);
    }
    ~DirectoryWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_fd >= 0 && m_watch >= 0; }

    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return out;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                char mask[16];
                std::snprintf(mask, sizeof mask, "%#x", event->mask);
                out.push_back(std::string(event->len > 0 ? event->name : ".") + ":" + mask);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    int m_watch = -1;
};

// A directory under the partition swapped back and forth with a link to a
// directory off it, while velm creates databases there and writes to them
// (rollback journals, WAL and -shm files, journals deleted at commit): nothing
// off the partition is ever opened, created, changed or removed.
TEST_F(StorageVelmTest, RenameRaceNeverReachesOffThePartition)
{
    constexpr int kOpensPerLink = 1000;
    // Opens go on past kOpensPerLink until some met the link and some the
    // directory: how the swaps and the opens interleave is the scheduler's.
    constexpr int kMostOpensPerLink = 50 * kOpensPerLink;
    const std::string outside = devicePath("/outside");
    ASSERT_TRUE(ensurePlatformDir("/outside"));
    ASSERT_TRUE(ensurePlatformDir("/media/mmc/race"));
    const std::string directory = devicePath("/media/mmc/race");
    const std::string link = devicePath("/media/mmc/race-link");
    struct Case {
        const char* name;
        std::string target;
    } cases[] = {
        {"absolute", outside},
        {"relative", "../../outside"},
    };
    // A journal off the partition that a delete through the link would remove.
    for (const Case& c : cases) {
        for (int i = 0; i < kOpensPerLink; ++i)
            std::ofstream(outside + "/" + c.name + "-" + std::to_string(i) + ".db-journal");
    }
    DirectoryWatch watch(outside);
    ASSERT_TRUE(watch.watching());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(link.c_str());
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
        int opened = 0;
        int refused = 0;
        NameSwapper swapper(directory, link);
        for (int i = 0; i < kOpensPerLink || ((opened == 0 || refused == 0) && i < kMostOpensPerLink); ++i) {
            auto [rc, db] = open("/media/mmc/race/" + std::string(c.name) + "-" + std::to_string(i) + ".db");
            if (rc != SQLITE_OK) {
                ++refused;
                continue;
            }
            ++opened;
            if (i % 2 == 1)
                exec(db, "PRAGMA journal_mode=WAL");
            exec(db, "CREATE TABLE t(x)");
            exec(db, "INSERT INTO t VALUES(1)");
            EXPECT_EQ(close(db), SQLITE_OK);
        }
        swapper.stop();
        std::printf("%s link: %d opened, %d refused, %ld swaps\n", c.name, opened, refused, swapper.swaps());
        EXPECT_EQ(swapper.failures(), 0);
        // The race ran.
        EXPECT_GT(opened, 0);
        EXPECT_GT(refused, 0);
    }
    int lateRefusals = 0;
    for (const std::string& text : m_velm->logTexts())
        lateRefusals += text == "open fails with errno 18!" ? 1 : 0;
    std::printf("refused by the open after the path check: %d\n", lateRefusals);
    std::vector<std::string> touched = watch.events();
    int created = 0;
    for (const std::string& event : touched)
        created += (std::stoul(event.substr(event.find(':') + 1), nullptr, 16) & IN_CREATE) != 0 ? 1 : 0;
    EXPECT_TRUE(touched.empty()) << touched.size() << " events off the partition (" << created
                                 << " files created), the first " << touched.front();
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
        check.badRows =
            std::stoi(text("SELECT (SELECT count(*) FROM t) - 50 * (SELECT coalesce(max(batch), -1) + 1 FROM t)"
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
        ASSERT_EQ(stepOnce(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, batch INTEGER, v TEXT)"), SQLITE_DONE);
        ASSERT_EQ(stepOnce(db, "CREATE INDEX t_batch ON t(batch, v)"), SQLITE_DONE);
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
        // The kill falls at a random moment after the round's first commit,
        // so every round adds at least one batch however slow the machine.
        std::promise<void> firstCommit;
        std::shared_future<void> committedOnce = firstCommit.get_future().share();
        bool signalled = false;
        int delayMs = static_cast<int>(random() % 200);
        std::thread killer([this, delayMs, &killed, committedOnce] {
            committedOnce.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            killed = true;
            m_velm->kill(SIGKILL);
        });
        // Transactions back to back until the process is gone; a request
        // without a reply ends the round.
        for (int batch = committed + 1;; ++batch) {
            // db by copy: clang 14 cannot capture a structured binding.
            auto step = [&, db = db](const std::string& sql) -> bool {
                std::optional<jvmpeer::PeerDatagram> prepared =
                    m_bridge->request(requestCode(DbRequest::Prepare),
                                      PeerEncoder().int32(kOwner).int32(db).byteArray(asBytes(sql)).bytes(), 3000);
                if (!prepared)
                    return false;
                PeerDecoder reply = prepared->decoder();
                if (reply.int32() != SQLITE_OK)
                    return false;
                int32_t stmt = reply.int32();
                std::optional<jvmpeer::PeerDatagram> stepped = m_bridge->request(
                    requestCode(DbRequest::Step), PeerEncoder().int32(kOwner).int32(stmt).bytes(), 3000);
                if (!stepped || stepped->decoder().int32() != SQLITE_DONE)
                    return false;
                return m_bridge
                    ->request(requestCode(DbRequest::Finalize), PeerEncoder().int32(kOwner).int32(stmt).bytes(), 3000)
                    .has_value();
            };
            std::string b = std::to_string(batch);
            bool ok =
                step("BEGIN") &&
                step("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 49) "
                     "INSERT INTO t(id, batch, v) SELECT " +
                     b + " * 50 + i, " + b + ", printf('row-%08d-', " + b + " * 50 + i) || hex(zeroblob(60)) FROM c") &&
                step("UPDATE t SET v = v WHERE id % 7 = " + std::to_string(batch % 7)) && step("COMMIT");
            if (!ok)
                break;
            committed = batch;
            if (!signalled) {
                signalled = true;
                firstCommit.set_value();
            }
        }
        if (!signalled)
            firstCommit.set_value();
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
    EXPECT_GE(committed, kCrashRounds - 1); // a batch or more in every round
    clearKeyHash();

    // A fresh velm opens the database with its key and reads every row.
    startVelm();
    auto [rc, db] = open(path, &kKey, 0);
    ASSERT_EQ(rc, SQLITE_OK);
    EXPECT_EQ(stepOnce(db, "SELECT 1 WHERE (SELECT count(*) FROM t) = " + std::to_string((committed + 1) * 50)),
              SQLITE_ROW);
    EXPECT_EQ(close(db), SQLITE_OK);
}

} // namespace
