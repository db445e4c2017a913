#include "StorageFixture.h"

#include "dbstorage/AesCtr.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const FileBytes kKey16 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const FileBytes kKey32(32, 0x5c);
const char kMarker[] = "PLAINTEXT-MARKER-7f3a";

using StorageVfsTest = StorageFixture;

// Writes rows carrying the marker text and closes.
void fillDatabase(sqlite3* db, int rows = 200)
{
    ASSERT_EQ(StorageFixture::exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK);
    ASSERT_EQ(StorageFixture::exec(db, "BEGIN"), SQLITE_OK);
    for (int i = 0; i < rows; ++i) {
        std::string sql = "INSERT INTO t(v) VALUES('" + std::string(kMarker) + "-" + std::to_string(i) + "')";
        ASSERT_EQ(StorageFixture::exec(db, sql), SQLITE_OK);
    }
    ASSERT_EQ(StorageFixture::exec(db, "COMMIT"), SQLITE_OK);
}

TEST_F(StorageVfsTest, NamedFilesOpenOnlyOnMediaPartitions)
{
    ASSERT_TRUE(ensurePlatformDir("/media/mmc/db"));
    ASSERT_TRUE(ensurePlatformDir("/data"));
    ASSERT_TRUE(ensurePlatformDir("/media/mmcx"));
    ASSERT_TRUE(ensurePlatformDir("/media/mmc/inner"));
    // Links that lead off the partition, and one that stays on it.
    ASSERT_EQ(symlink(platformPath("/data").c_str(), platformPath("/media/mmc/out").c_str()), 0);
    ASSERT_EQ(symlink(platformPath("/data/x.db").c_str(), platformPath("/media/mmc/outfile.db").c_str()), 0);
    ASSERT_EQ(symlink(platformPath("/media/mmc/inner").c_str(), platformPath("/media/mmc/in").c_str()), 0);
    struct Case {
        const char* path;
        int rc;
    } cases[] = {
        {"/media/mmc/db/a.db", SQLITE_OK},
        {"/media/usd/a.db", SQLITE_OK},
        {"/media/mmc/in/a.db", SQLITE_OK},
        {"/media/mmc/db/../b.db", SQLITE_OK},
        {"/data/a.db", SQLITE_IOERR},
        {"/media/mmcx/a.db", SQLITE_IOERR},
        {"/media/mmc", SQLITE_IOERR},
        {"/Media/mmc/a.db", SQLITE_IOERR},
        {"media/mmc/a.db", SQLITE_IOERR},
        {"/media/mmc/../usd/c.db", SQLITE_IOERR},
        // Above the partition's directory, even to come back to it.
        {"/media/mmc/../mmc/d.db", SQLITE_IOERR},
        {"/media/mmc/db/../../../data/a.db", SQLITE_IOERR},
        {"/media/mmc/out/a.db", SQLITE_IOERR},
        {"/media/mmc/outfile.db", SQLITE_IOERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        clearLog();
        sqlite3* db = nullptr;
        EXPECT_EQ(open(c.path, &db), c.rc);
        EXPECT_TRUE(logged(std::string("sqlite_os_unix: zpath ") + c.path));
        if (c.rc == SQLITE_OK) {
            EXPECT_EQ(exec(db, "CREATE TABLE t(x)"), SQLITE_OK);
            EXPECT_FALSE(logged("sqlite_os_unix: bad partition"));
        } else {
            EXPECT_TRUE(logged("sqlite_os_unix: bad partition"));
        }
        sqlite3_close(db);
    }
    EXPECT_FALSE(fileExists("/data/a.db"));
    EXPECT_FALSE(fileExists("/data/x.db"));
    EXPECT_FALSE(fileExists("/media/usd/c.db"));
    EXPECT_FALSE(fileExists("/media/mmc/d.db"));
    EXPECT_TRUE(fileExists("/media/mmc/inner/a.db"));
    EXPECT_TRUE(fileExists("/media/mmc/b.db"));
}

// SQLite's deletes of journals and the like remove nothing off the
// partition, whatever links the path meets.
TEST_F(StorageVfsTest, DeleteRemovesNothingOffThePartition)
{
    ASSERT_TRUE(ensurePlatformDir("/data"));
    ASSERT_TRUE(ensurePlatformDir("/media/mmc/inner"));
    ASSERT_EQ(symlink(platformPath("/data").c_str(), platformPath("/media/mmc/out").c_str()), 0);
    ASSERT_EQ(symlink("../../data", platformPath("/media/mmc/up").c_str()), 0);
    ASSERT_EQ(symlink(platformPath("/media/mmc/inner").c_str(), platformPath("/media/mmc/in").c_str()), 0);
    std::ofstream(platformPath("/data/x.db-journal")) << "off the partition";
    std::ofstream(platformPath("/media/mmc/inner/y.db-journal")) << "on it";
    struct Case {
        const char* path;
        int rc;
    } cases[] = {
        {"/media/mmc/out/x.db-journal", SQLITE_IOERR_DELETE},
        {"/media/mmc/up/x.db-journal", SQLITE_IOERR_DELETE},
        {"/media/mmc/../../data/x.db-journal", SQLITE_IOERR_DELETE},
        {"/media/mmc/in/y.db-journal", SQLITE_OK},
    };
    sqlite3_vfs* vfs = sqlite3_vfs_find(kStorageVfsName);
    ASSERT_NE(vfs, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(vfs->xDelete(vfs, c.path, 1), c.rc);
    }
    EXPECT_TRUE(fileExists("/data/x.db-journal"));
    EXPECT_FALSE(fileExists("/media/mmc/inner/y.db-journal"));
}

TEST_F(StorageVfsTest, UnmountedPartitionAnswersIoError)
{
    ASSERT_TRUE(unmountMedia("/media/usd"));
    sqlite3* db = nullptr;
    EXPECT_EQ(open("/media/usd/a.db", &db), SQLITE_IOERR);
    EXPECT_TRUE(logged("sqlite_os_unix: partition not mounted"));
    EXPECT_EQ(open("/media/mmc/a.db", &db), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, OpenLogsTheNameAndDescriptor)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(open("/media/mmc/a.db", &db), SQLITE_OK);
    bool found = false;
    for (const std::string& line : m_log->texts())
        found = found || line.rfind("sqlite_os_unix: unixOpen (/media/mmc/a.db ", 0) == 0;
    EXPECT_TRUE(found);
    EXPECT_FALSE(logged("sqlite_os_unix: unixOpen (/media/mmc/a.db -1)"));
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, KeyedDatabaseReadsBackAndStoresNoPlaintext)
{
    struct Case {
        const char* path;
        int32_t dataOffset;
        FileBytes key;
    } cases[] = {
        {"/media/mmc/k0.db", 0, kKey16},
        {"/media/mmc/k512.db", 512, kKey16},
        {"/media/usd/k7.db", 7, kKey32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileBytes prefix(static_cast<size_t>(c.dataOffset), 'P');
        if (c.dataOffset > 0) {
            std::ofstream out(platformPath(c.path), std::ios::binary);
            out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(openWithKey(c.path, c.dataOffset, c.key, &db), SQLITE_OK);
        EXPECT_FALSE(keyHashContains(c.path));
        ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
        sqlite3_close(db);

        FileBytes stored = readFile(c.path);
        EXPECT_FALSE(contains(stored, kMarker));
        EXPECT_FALSE(contains(stored, "SQLite format 3"));
        EXPECT_EQ((stored.size() - static_cast<size_t>(c.dataOffset)) % 16, 1u);
        EXPECT_EQ(stored.back(), 16);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), stored.begin()));
        EXPECT_FALSE(fileExists(std::string(c.path) + "-journal"));

        ASSERT_EQ(openWithKey(c.path, c.dataOffset, c.key, &db), SQLITE_OK);
        EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "200");
        EXPECT_EQ(queryText(db, "SELECT v FROM t WHERE id = 200"), std::string(kMarker) + "-199");
        EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
        sqlite3_close(db);

        // Without the key the same bytes are no database.
        ASSERT_EQ(open(c.path, &db), SQLITE_OK);
        EXPECT_EQ(exec(db, "SELECT count(*) FROM t"), SQLITE_NOTADB);
        sqlite3_close(db);
    }
}

TEST_F(StorageVfsTest, StoredBlocksAreAesCtrOfThePages)
{
    // The creator of a keyed file writes its plain prefix.
    std::ofstream(platformPath("/media/mmc/c.db"), std::ios::binary) << "abc";
    sqlite3* db = nullptr;
    ASSERT_EQ(openWithKey("/media/mmc/c.db", 3, kKey16, &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db, 10));
    sqlite3_close(db);
    FileBytes stored = readFile("/media/mmc/c.db");
    ASSERT_EQ(stored.size(), 3u + 2 * 4096 + 1);
    // Page 1 decrypted with an independent call starts with SQLite's header.
    unsigned char counter[16];
    setCounterBlockIndex(counter, 0);
    FileBytes page(stored.begin() + 3, stored.begin() + 3 + 4096);
    ASSERT_TRUE(aesCtrCrypt(kKey16.data(), 16, counter, 256, page.data(), page.data()));
    EXPECT_EQ(std::memcmp(page.data(), "SQLite format 3", 16), 0);
}

TEST_F(StorageVfsTest, JournalOfAKeyedDatabaseStaysPlain)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(openWithKey("/media/mmc/j.db", 0, kKey16, &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
    ASSERT_EQ(exec(db, "BEGIN"), SQLITE_OK);
    ASSERT_EQ(exec(db, "UPDATE t SET v = 'changed'"), SQLITE_OK);
    // The journal holds the original pages in the clear while the
    // transaction is open; the database file holds none.
    FileBytes journal = readFile("/media/mmc/j.db-journal");
    ASSERT_FALSE(journal.empty());
    EXPECT_TRUE(contains(journal, kMarker));
    EXPECT_FALSE(contains(readFile("/media/mmc/j.db"), kMarker));
    ASSERT_EQ(exec(db, "COMMIT"), SQLITE_OK);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t WHERE v = 'changed'"), "200");
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, WalOfAKeyedDatabaseWorksAndStaysPlain)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(openWithKey("/media/mmc/w.db", 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "PRAGMA journal_mode=WAL"), "wal");
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
    EXPECT_TRUE(contains(readFile("/media/mmc/w.db-wal"), kMarker));
    EXPECT_EQ(exec(db, "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(contains(readFile("/media/mmc/w.db"), kMarker));
    ASSERT_EQ(openWithKey("/media/mmc/w.db", 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "200");
    EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, KeyIsTakenByTheOpenOfTheSameNameInAnyCase)
{
    keyHashAdd("/media/usd/A.DB", 0, kKey16.data(), 16);
    sqlite3* db = nullptr;
    ASSERT_EQ(open("/media/usd/a.db", &db), SQLITE_OK);
    EXPECT_FALSE(keyHashContains("/media/usd/A.DB"));
    keyHashRemove("/media/usd/A.DB"); // finds nothing
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
    sqlite3_close(db);
    EXPECT_FALSE(contains(readFile("/media/usd/a.db"), kMarker));
}

TEST_F(StorageVfsTest, KeyOfLengthZeroLeavesTheFilePlain)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(openWithKey("/media/mmc/p.db", 0, FileBytes{}, &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
    sqlite3_close(db);
    EXPECT_TRUE(contains(readFile("/media/mmc/p.db"), kMarker));
}

TEST_F(StorageVfsTest, KeyWithoutAesRoundsFailsEveryCipherOperation)
{
    sqlite3* db = nullptr;
    FileBytes key(20, 0x42);
    ASSERT_EQ(openWithKey("/media/mmc/bad.db", 0, key, &db), SQLITE_OK);
    EXPECT_EQ(exec(db, "CREATE TABLE t(x)"), SQLITE_IOERR);
    EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_IOERR_WRITE);
    sqlite3_close(db);
    EXPECT_TRUE(readFile("/media/mmc/bad.db").empty());

    // An existing keyed database opened with such a key cannot be read.
    ASSERT_EQ(openWithKey("/media/mmc/good.db", 0, kKey16, &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db, 5));
    sqlite3_close(db);
    EXPECT_EQ(openWithKey("/media/mmc/good.db", 0, key, &db), SQLITE_IOERR);
    ASSERT_EQ(openWithKey("/media/mmc/good.db", 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "5");
    sqlite3_close(db);
}

// Runs an action at the n-th mount check.
struct MountAction {
    int at;
    bool (*action)(const std::string&);
    int calls = 0;

    static void hook(const char* mountPoint, void* context)
    {
        auto* self = static_cast<MountAction*>(context);
        if (++self->calls == self->at)
            self->action(mountPoint);
    }
};

// The checks of one open: partition mounted (1), identity before (2) and
// after (3) the open.
constexpr int kCheckAfterOpen = 3;

TEST_F(StorageVfsTest, RemountDuringTheOpenRemovesOnlyAFileThisOpenCreated)
{
    MountAction remount{kCheckAfterOpen, remountMedia};
    setMountCheckHook(MountAction::hook, &remount);
    sqlite3* db = nullptr;
    EXPECT_EQ(open("/media/mmc/new.db", &db), SQLITE_CANTOPEN);
    EXPECT_TRUE(logged("Remounted!"));
    EXPECT_FALSE(fileExists("/media/mmc/new.db"));
    setMountCheckHook(nullptr, nullptr);

    ASSERT_EQ(open("/media/mmc/old.db", &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db, 3));
    sqlite3_close(db);

    // A read-write open falls back to SQLite's read-only retry.
    remount = {kCheckAfterOpen, remountMedia};
    setMountCheckHook(MountAction::hook, &remount);
    clearLog();
    ASSERT_EQ(open("/media/mmc/old.db", &db), SQLITE_OK);
    EXPECT_TRUE(logged("Remounted!"));
    EXPECT_EQ(sqlite3_db_readonly(db, "main"), 1);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "3");
    sqlite3_close(db);

    // A read-only open gets no retry.
    remount = {kCheckAfterOpen, remountMedia};
    EXPECT_EQ(open("/media/mmc/old.db", &db, SQLITE_OPEN_READONLY), SQLITE_CANTOPEN);
    setMountCheckHook(nullptr, nullptr);
    ASSERT_EQ(open("/media/mmc/old.db", &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "3");
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, UnmountDuringTheOpenFailsIt)
{
    MountAction unmount{kCheckAfterOpen, unmountMedia};
    setMountCheckHook(MountAction::hook, &unmount);
    sqlite3* db = nullptr;
    EXPECT_EQ(open("/media/mmc/new.db", &db), SQLITE_CANTOPEN);
    EXPECT_TRUE(logged("ismount returns 0 with errno 2!"));
}

TEST_F(StorageVfsTest, TemporaryFilesNeedATemporaryDirectoryOnMedia)
{
    auto spill = [this](const char* path) {
        sqlite3* db = nullptr;
        EXPECT_EQ(open(path, &db), SQLITE_OK);
        exec(db, "PRAGMA temp_store=FILE");
        exec(db, "PRAGMA cache_size=10");
        exec(db, "CREATE TABLE t(x)");
        exec(db, "BEGIN");
        for (int i = 0; i < 500; ++i)
            exec(db, "INSERT INTO t VALUES(randomblob(1000))");
        exec(db, "COMMIT");
        // Rebuilding more than the cache holds spills to a temporary database.
        int rc = exec(db, "VACUUM");
        sqlite3_close(db);
        return rc;
    };
    clearLog();
    EXPECT_EQ(spill("/media/mmc/s1.db"), SQLITE_CANTOPEN);
    EXPECT_TRUE(logged("path does not specify media."));

    ASSERT_TRUE(ensurePlatformDir("/media/mmc/tmp"));
    setenv("TMPDIR", "/media/mmc/tmp", 1);
    EXPECT_EQ(spill("/media/mmc/s2.db"), SQLITE_OK);
    unsetenv("TMPDIR");
}

} // namespace
