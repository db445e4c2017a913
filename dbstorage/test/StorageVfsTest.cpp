/*
 * Exercises the storage VFS through real SQLite connections and then looks at the raw files behind
 * them. One group of tests covers where files may be opened or deleted and what happens when a
 * partition is unmounted or remounted during an open. The other covers keyed databases: marker
 * text is written through SQL and searched for in the stored database, journal, WAL and temporary
 * files, then read back through SQL. Both the search and the read-back are needed, since a file
 * that holds no marker could also be one that lost its rows.
 */
#include "StorageFixture.h"

#include "CompanionFile.h"
#include "dbstorage/AesCtr.h"

#include <dirent.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two key lengths, so that both AES-128 and AES-256 are run. The 32-byte key also serves as the
// wrong key for a database made with this one.
const FileBytes kKey16 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const FileBytes kKey32(32, 0x5c);
// Text put in the rows so that stored bytes can be searched for it. Finding it in a raw file means
// that the file holds plaintext.
const char kMarker[] = "PLAINTEXT-MARKER-7f3a";

using StorageVfsTest = StorageFixture;

// Writes rows carrying the marker text and closes.
void fillDatabase(sqlite3* db, int rows = 200)
{
    // A failed assertion here returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(StorageFixture::exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK);
    ASSERT_EQ(StorageFixture::exec(db, "BEGIN"), SQLITE_OK);
    // The text counts from 0 but the ids from 1, so the row with id 200 ends in "-199".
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
    // The target does not exist yet. A create that followed this link would make /data/x.db, which
    // is looked for at the end.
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
    // A refusal depends on the path taken as well as on where it ends: /media/mmc/../usd/c.db
    // would end on a mounted partition and is still refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        clearLog();
        sqlite3* db = nullptr;
        EXPECT_EQ(open(c.path, &db), c.rc);
        // The path is logged as it was given, for refused names too.
        EXPECT_TRUE(logged(std::string("sqlite_os_unix: zpath ") + c.path));
        if (c.rc == SQLITE_OK) {
            EXPECT_EQ(exec(db, "CREATE TABLE t(x)"), SQLITE_OK);
            EXPECT_FALSE(logged("sqlite_os_unix: bad partition"));
        } else {
            EXPECT_TRUE(logged("sqlite_os_unix: bad partition"));
        }
        sqlite3_close(db);
    }
    // A refused open must not have created its file either, neither off the partition nor on the
    // other one.
    EXPECT_FALSE(fileExists("/data/a.db"));
    EXPECT_FALSE(fileExists("/data/x.db"));
    EXPECT_FALSE(fileExists("/media/usd/c.db"));
    EXPECT_FALSE(fileExists("/media/mmc/d.db"));
    // Opened as /media/mmc/in/a.db, so a link that stays on the partition is followed.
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
    // A relative link resolves from the directory that holds it: two levels up from media/mmc is
    // the platform root, so this also leads to /data.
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
    // Calls the VFS method directly, because SQL would not ask for the deletion of names like
    // these.
    sqlite3_vfs* vfs = sqlite3_vfs_find(kStorageVfsName);
    ASSERT_NE(vfs, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The last argument asks for the directory to be synced after the delete.
        EXPECT_EQ(vfs->xDelete(vfs, c.path, 1), c.rc);
    }
    // The result codes alone would not show that the file off the partition survived, so both
    // files are looked up afterwards.
    EXPECT_TRUE(fileExists("/data/x.db-journal"));
    EXPECT_FALSE(fileExists("/media/mmc/inner/y.db-journal"));
}

TEST_F(StorageVfsTest, UnmountedPartitionAnswersIoError)
{
    ASSERT_TRUE(unmountMedia("/media/usd"));
    sqlite3* db = nullptr;
    EXPECT_EQ(open("/media/usd/a.db", &db), SQLITE_IOERR);
    EXPECT_TRUE(logged("sqlite_os_unix: partition not mounted"));
    // The mount check is made per partition, so the one still mounted keeps working.
    EXPECT_EQ(open("/media/mmc/a.db", &db), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, OpenLogsTheNameAndDescriptor)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(open("/media/mmc/a.db", &db), SQLITE_OK);
    bool found = false;
    // The descriptor number cannot be known beforehand, so the line is matched up to the space
    // before it, and -1 is ruled out separately below.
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
        // For an offset of 0 the prefix is empty and no file is written, so SQLite creates the
        // file itself. Otherwise the file exists with nothing but its prefix and must open as an
        // empty database.
        FileBytes prefix(static_cast<size_t>(c.dataOffset), 'P');
        if (c.dataOffset > 0) {
            std::ofstream out(platformPath(c.path), std::ios::binary);
            out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(openWithKey(c.path, c.dataOffset, c.key, &db), SQLITE_OK);
        // No key may stay registered once the open is done.
        EXPECT_FALSE(keyHashContains(c.path));
        ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
        sqlite3_close(db);

        FileBytes stored = readFile(c.path);
        EXPECT_FALSE(contains(stored, kMarker));
        EXPECT_FALSE(contains(stored, "SQLite format 3"));
        // After the prefix come 16-byte blocks and then one count byte, hence the remainder of 1.
        // With offset 7 and n pages of 4096 bytes the file has 7 + 4096n + 1 bytes.
        EXPECT_EQ((stored.size() - static_cast<size_t>(c.dataOffset)) % 16, 1u);
        // The count byte tells how many bytes of the last block are in use. Database pages fill
        // their blocks, so it is 16.
        EXPECT_EQ(stored.back(), 16);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), stored.begin()));
        // In the default journal mode the journal is deleted at commit, and the close must leave
        // none behind.
        EXPECT_FALSE(fileExists(std::string(c.path) + "-journal"));

        ASSERT_EQ(openWithKey(c.path, c.dataOffset, c.key, &db), SQLITE_OK);
        EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "200");
        EXPECT_EQ(queryText(db, "SELECT v FROM t WHERE id = 200"), std::string(kMarker) + "-199");
        EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
        sqlite3_close(db);

        // Without the key the same bytes are no database.
        EXPECT_EQ(open(c.path, &db), SQLITE_NOTADB);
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
    // Prefix, one page for the schema, one for the ten rows, and the count byte: 3 + 8192 + 1 =
    // 8196 bytes.
    ASSERT_EQ(stored.size(), 3u + 2 * 4096 + 1);
    // Page 1 decrypted with an independent call starts with SQLite's header.
    unsigned char counter[16];
    // Blocks are counted from the data offset and not from the start of the file, so page 1 begins
    // at block 0 whatever the prefix length.
    setCounterBlockIndex(counter, 0);
    FileBytes page(stored.begin() + 3, stored.begin() + 3 + 4096);
    // CTR mode decrypts with the same operation that encrypts. 256 blocks of 16 bytes make up the
    // 4096-byte page.
    ASSERT_TRUE(aesCtrCrypt(kKey16.data(), 16, counter, 256, page.data(), page.data()));
    // Compares 16 bytes, so the zero byte that ends the header string is checked too.
    EXPECT_EQ(std::memcmp(page.data(), "SQLite format 3", 16), 0);
}

// The logical bytes of a companion file: its blocks decrypted under the key
// its prefix stands for (checked against the database key).
FileBytes companionPlaintext(const FileBytes& stored, const FileBytes& databaseKey)
{
    // Too short to hold a whole prefix. The empty result holds no marker, so a test that expects
    // to find it fails.
    if (stored.size() < static_cast<size_t>(kCompanionDataOffset))
        return {};
    CipherKey key(databaseKey.data(), static_cast<int>(databaseKey.size()));
    // The companion's key comes from the database key together with the prefix at the start of the
    // file, so both are needed to read the blocks. Null means that no key could be had, and the
    // result is empty again.
    std::unique_ptr<CipherKey> companion = companionKeyOf(key, stored.data());
    if (companion == nullptr)
        return {};
    // Skips the prefix and, in a file longer than 32 bytes, leaves out the count byte at the end.
    FileBytes blocks(stored.begin() + kCompanionDataOffset, stored.end() - (stored.size() > 32 ? 1 : 0));
    // Cuts to whole blocks, 40 bytes to 32 for example, because crypt is given a number of blocks.
    blocks.resize(blocks.size() / 16 * 16);
    unsigned char counter[16];
    // The companion has its own count, starting at block 0 just behind its prefix.
    setCounterBlockIndex(counter, 0);
    EXPECT_TRUE(companion->crypt(counter, blocks.size() / 16, blocks.data(), blocks.data()));
    return blocks;
}

// The same bytes read as if they were under the database's own key and counters.
FileBytes underDatabaseKey(const FileBytes& stored, const FileBytes& databaseKey)
{
    // Needs a file at least as long as the companion prefix. The count byte is not dropped here by
    // itself; rounding down to whole blocks removes it, 4097 bytes becoming 4096.
    FileBytes blocks(stored.begin() + kCompanionDataOffset, stored.end());
    blocks.resize(blocks.size() / 16 * 16);
    unsigned char counter[16];
    // Uses the counters the database uses for its first blocks. If the marker showed up under
    // them, the companion would be sharing the database's key stream, and in CTR mode two texts
    // under one key stream give away their difference.
    setCounterBlockIndex(counter, 0);
    EXPECT_TRUE(aesCtrCrypt(databaseKey.data(), static_cast<int>(databaseKey.size()), counter, blocks.size() / 16,
                            blocks.data(), blocks.data()));
    return blocks;
}

TEST_F(StorageVfsTest, JournalOfAKeyedDatabaseIsStoredUnderAKeyOfItsOwn)
{
    struct Case {
        const char* mode;
        bool journalStays;
    } cases[] = {{"delete", false}, {"truncate", true}, {"persist", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = std::string("/media/mmc/j-") + c.mode + ".db";
        sqlite3* db = nullptr;
        ASSERT_EQ(openWithKey(path, 0, kKey16, &db), SQLITE_OK);
        EXPECT_EQ(queryText(db, std::string("PRAGMA journal_mode=") + c.mode), c.mode);
        ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
        FileBytes salts[2];
        // Two transactions in a row, so that the salts of two uses of the journal can be compared.
        for (FileBytes& salt : salts) {
            ASSERT_EQ(exec(db, "BEGIN"), SQLITE_OK);
            ASSERT_EQ(exec(db, "UPDATE t SET v = v || '+'"), SQLITE_OK);
            // The original pages are in the journal, but only as ciphertext
            // under the journal's own key.
            FileBytes journal = readFile(path + "-journal");
            ASSERT_GT(journal.size(), 4096u);
            EXPECT_TRUE(std::equal(std::begin(kCompanionMagic), std::end(kCompanionMagic), journal.begin()));
            EXPECT_FALSE(contains(journal, kMarker));
            EXPECT_FALSE(contains(underDatabaseKey(journal, kKey16), kMarker));
            EXPECT_TRUE(contains(companionPlaintext(journal, kKey16), kMarker));
            // Bytes 8 to 23 of the prefix are the salt. It is taken while the transaction is open,
            // since in delete mode the commit removes the file.
            salt.assign(journal.begin() + 8, journal.begin() + 24);
            ASSERT_EQ(exec(db, "COMMIT"), SQLITE_OK);
            EXPECT_EQ(fileExists(path + "-journal"), c.journalStays);
        }
        // Every new or emptied journal draws a new salt; a persistent one
        // keeps its file and its salt.
        EXPECT_EQ(salts[0] == salts[1], std::string(c.mode) == "persist");
        // Both updates must have reached all 200 rows, leaving two plus signs at the end of each.
        EXPECT_EQ(queryText(db, "SELECT count(*) FROM t WHERE v LIKE '%++'"), "200");
        sqlite3_close(db);
        // Opened afresh, so the integrity check reads the pages from the file and not from the old
        // connection's cache.
        ASSERT_EQ(openWithKey(path, 0, kKey16, &db), SQLITE_OK);
        EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
        sqlite3_close(db);
    }
}

TEST_F(StorageVfsTest, JournalWithATornEndIsMendedBeforeItIsWrittenAgain)
{
    const std::string path = "/media/mmc/torn.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(openWithKey(path, 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "PRAGMA journal_mode=persist"), "persist");
    // Enough rows for the journal of the update below to grow past the 16384 bytes at which it is
    // then cut.
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db, 2000));
    ASSERT_EQ(exec(db, "UPDATE t SET v = v || '+'"), SQLITE_OK);
    sqlite3_close(db);
    // What an append cut short at a page boundary leaves: no count byte.
    ASSERT_GT(readFile(path + "-journal").size(), 16384u);
    // Cuts the real file behind SQLite's back, once the connection is closed. 16384 is a multiple
    // of 16, so the length alone shows that the count byte is missing.
    ASSERT_EQ(truncate(platformPath(path + "-journal").c_str(), 16384), 0);

    // A small transaction's records end well before the torn end, which
    // takes its count byte back when the journal is opened for writing.
    ASSERT_EQ(openWithKey(path, 0, kKey16, &db), SQLITE_OK);
    // Persist mode is not stored in the database, so the new connection has to ask for it again or
    // the commit would delete the journal.
    EXPECT_EQ(queryText(db, "PRAGMA journal_mode=persist"), "persist");
    ASSERT_EQ(exec(db, "UPDATE t SET v = v || '+' WHERE id = 1"), SQLITE_OK);
    // The file keeps its cut length of 16384 and gains just the count byte.
    EXPECT_EQ(readFile(path + "-journal").size(), 16385u);
    // The larger transaction writes over the mended end and beyond it. Row 1 already had its
    // second plus sign, so with this update all 2000 rows have two.
    ASSERT_EQ(exec(db, "UPDATE t SET v = v || '+' WHERE id > 1"), SQLITE_OK);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t WHERE v LIKE '%++'"), "2000");
    EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, EmptyDatabaseIsProvedAgainstItsJournal)
{
    // A transaction rolled back on a new database leaves it empty, and its
    // persistent journal the only file a key can be proved against.
    const std::string path = "/media/mmc/empty.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(openWithKey(path, 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "PRAGMA journal_mode=persist"), "persist");
    ASSERT_EQ(exec(db, "BEGIN; CREATE TABLE t(x); ROLLBACK"), SQLITE_OK);
    sqlite3_close(db);
    // The rollback left no page in the database, so a wrong key would have nothing to fail on
    // there.
    ASSERT_EQ(readFile(path).size(), 0u);
    FileBytes journal = readFile(path + "-journal");
    ASSERT_GE(journal.size(), static_cast<size_t>(kCompanionDataOffset));

    // The wrong key and, next, no key at all are both refused because of the journal, although the
    // database file itself is empty.
    EXPECT_EQ(openWithKey(path, 0, kKey32, &db), SQLITE_NOTADB);
    sqlite3_close(db);
    EXPECT_EQ(open(path, &db), SQLITE_NOTADB);
    sqlite3_close(db);
    // The refused opens must not have changed the journal, or the right key could no longer be
    // proved against it.
    EXPECT_EQ(readFile(path + "-journal"), journal);
    ASSERT_EQ(openWithKey(path, 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(exec(db, "CREATE TABLE t(x)"), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, WalOfAKeyedDatabaseIsStoredUnderAKeyOfItsOwn)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(openWithKey("/media/mmc/w.db", 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "PRAGMA journal_mode=WAL"), "wal");
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
    // Read while the connection is open, because closing the last connection checkpoints the WAL
    // and deletes it.
    FileBytes wal = readFile("/media/mmc/w.db-wal");
    EXPECT_FALSE(contains(wal, kMarker));
    EXPECT_FALSE(contains(underDatabaseKey(wal, kKey16), kMarker));
    EXPECT_TRUE(contains(companionPlaintext(wal, kKey16), kMarker));
    // The shared-memory file holds an index of the WAL and no page contents, so the marker has no
    // place in it.
    EXPECT_FALSE(contains(readFile("/media/mmc/w.db-shm"), kMarker));

    // A second connection reads the WAL under the same derived key.
    sqlite3* reader = nullptr;
    ASSERT_EQ(openWithKey("/media/mmc/w.db", 0, kKey16, &reader), SQLITE_OK);
    EXPECT_EQ(queryText(reader, "SELECT count(*) FROM t"), "200");
    sqlite3_close(reader);

    EXPECT_EQ(exec(db, "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    // The checkpoint cuts the WAL to no logical bytes. The prefix stays on disk, and without data
    // there is no count byte after it.
    EXPECT_EQ(readFile("/media/mmc/w.db-wal").size(), static_cast<size_t>(kCompanionDataOffset));
    sqlite3_close(db);
    // The checkpoint moved the pages from the WAL into the database, so the database file is
    // searched now.
    EXPECT_FALSE(contains(readFile("/media/mmc/w.db"), kMarker));
    ASSERT_EQ(openWithKey("/media/mmc/w.db", 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "200");
    EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
    sqlite3_close(db);
}

// In WAL mode another connection's checkpoint grows and cuts the database
// file under a reader's shared lock; each connection must see the file's
// real end before it reads or writes near it.
TEST_F(StorageVfsTest, WalConnectionsSeeTheFileTheOthersCheckpointed)
{
    sqlite3* first = nullptr;
    sqlite3* second = nullptr;
    ASSERT_EQ(openWithKey("/media/mmc/c.db", 0, kKey16, &first), SQLITE_OK);
    EXPECT_EQ(queryText(first, "PRAGMA journal_mode=WAL"), "wal");
    ASSERT_NO_FATAL_FAILURE(fillDatabase(first, 50));
    ASSERT_EQ(openWithKey("/media/mmc/c.db", 0, kKey16, &second), SQLITE_OK);
    // Adds 400 rows with about 300 bytes of filler each, so that the file grows by many pages.
    const std::string grow = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                             "INSERT INTO t(v) SELECT '" +
                             std::string(kMarker) + "' || i || zeroblob(300) FROM n";
    struct Step {
        sqlite3* db;
        std::string sql;
        std::string count; // of the rows, as the other connection then reads it
    };
    // The counts follow from the steps: 50 + 400 = 450, cut to ids 1 to 20, then 20 + 400 = 420
    // with ids up to 420, of which the even half goes and 210 stay.
    const Step steps[] = {
        {first, "PRAGMA wal_checkpoint(TRUNCATE)", "50"},
        {second, grow, "450"},
        {second, "PRAGMA wal_checkpoint(TRUNCATE)", "450"}, // the file grows
        {first, "DELETE FROM t WHERE id > 20", "20"},
        {first, "VACUUM", "20"},
        {first, "PRAGMA wal_checkpoint(TRUNCATE)", "20"}, // the file is cut
        {second, grow, "420"},                            // appends past the new end
        {second, "PRAGMA wal_checkpoint(TRUNCATE)", "420"},
        {first, "DELETE FROM t WHERE id % 2 = 0", "210"},
        {second, "PRAGMA wal_checkpoint(TRUNCATE)", "210"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sql);
        ASSERT_EQ(exec(step.db, step.sql), SQLITE_OK) << sqlite3_errmsg(step.db);
        // The reader is the connection that did not make the change, so it cannot answer from what
        // it wrote itself.
        sqlite3* other = step.db == first ? second : first;
        EXPECT_EQ(queryText(other, "SELECT count(*) FROM t"), step.count);
        EXPECT_EQ(queryText(other, "PRAGMA integrity_check"), "ok");
    }
    sqlite3_close(second);
    sqlite3_close(first);
    EXPECT_FALSE(contains(readFile("/media/mmc/c.db"), kMarker));
    // With both connections closed, the last state must come from the files alone.
    ASSERT_EQ(openWithKey("/media/mmc/c.db", 0, kKey16, &first), SQLITE_OK);
    EXPECT_EQ(queryText(first, "SELECT count(*) FROM t"), "210");
    EXPECT_EQ(queryText(first, "PRAGMA integrity_check"), "ok");
    sqlite3_close(first);
}

// An SQL function that, on its first call, reads every temporary file this
// process has open (unlinked at once, so only reachable through /proc): the
// number of them seen, negative when one of them held the marker.
void probeTemporaryFiles(sqlite3_context* context, int, sqlite3_value**)
{
    int* calls = static_cast<int*>(sqlite3_user_data(context));
    // Looking once is enough. Later calls return 1, so the min() in the query still gives 0 or a
    // negative number if the first call did, and something above 0 otherwise.
    if (++*calls > 1) {
        sqlite3_result_int(context, 1);
        return;
    }
    int seen = 0;
    bool plaintext = false;
    DIR* fds = opendir("/proc/self/fd");
    // If the directory cannot be opened the loop does not run, and the 0 it reports makes the test
    // fail.
    while (dirent* entry = fds != nullptr ? readdir(fds) : nullptr) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        // readlink does not end the text with a zero byte, so one byte is kept free for it.
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        // SQLite starts the names of its temporary files with this. The search looks anywhere in
        // the target, because the link text also carries the directory and a note that the file is
        // deleted.
        if (std::strstr(target, "etilqs_") == nullptr)
            continue;
        ++seen;
        // Opening the link gives a new descriptor with a position of its own, so SQLite's reading
        // and writing are not disturbed.
        std::ifstream in(link, std::ios::binary);
        FileBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        plaintext = plaintext || StorageFixture::contains(bytes, kMarker);
    }
    if (fds != nullptr)
        closedir(fds);
    sqlite3_result_int(context, plaintext ? -seen : seen);
}

TEST_F(StorageVfsTest, TemporaryFilesHoldNoPlaintext)
{
    // SQLite creates temporary files in its temporary directory; a sort too
    // big for memory spills into them.
    ASSERT_EQ(mkdir(platformPath("/media/mmc/tmp").c_str(), 0700), 0);
    // SQLite requires this global to point to memory from its own allocator. It applies to the
    // whole process, so it is freed and reset below, after the connection is closed, or later
    // tests would inherit it.
    sqlite3_temp_directory = sqlite3_mprintf("%s", "/media/mmc/tmp");
    sqlite3* db = nullptr;
    ASSERT_EQ(openWithKey("/media/mmc/s.db", 0, kKey16, &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db, 2000));
    int calls = 0;
    ASSERT_EQ(sqlite3_create_function(db, "probe", 1, SQLITE_UTF8, &calls, probeTemporaryFiles, nullptr, nullptr),
              SQLITE_OK);
    // A small cache also lowers the amount the sorter keeps in memory, which makes it spill.
    ASSERT_EQ(exec(db, "PRAGMA cache_size = 10"), SQLITE_OK);
    // Called for each sorted row, while the sorter's files are still open.
    std::string probed =
        queryText(db, "SELECT min(probe(w)) FROM (SELECT v || hex(randomblob(300)) AS w FROM t ORDER BY w)");
    sqlite3_close(db);
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = nullptr;
    EXPECT_GT(std::stoi(probed), 0) << "no temporary file seen, or one held the rows in the clear";
}

TEST_F(StorageVfsTest, KeyIsTakenByTheOpenOfTheSameNameInAnyCase)
{
    // Registered in capitals and opened in small letters: the registry compares names without
    // regard to case, and the open takes the key out of it.
    keyHashAdd("/media/usd/A.DB", 0, kKey16.data(), 16);
    sqlite3* db = nullptr;
    ASSERT_EQ(open("/media/usd/a.db", &db), SQLITE_OK);
    EXPECT_FALSE(keyHashContains("/media/usd/A.DB"));
    keyHashRemove("/media/usd/A.DB"); // finds nothing
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
    sqlite3_close(db);
    // Shows that the key was really used for the file and not merely dropped from the registry.
    EXPECT_FALSE(contains(readFile("/media/usd/a.db"), kMarker));
}

TEST_F(StorageVfsTest, KeyOfLengthZeroLeavesTheFilePlain)
{
    sqlite3* db = nullptr;
    // A key of no bytes counts as no key, so the open goes through the registry and still gives an
    // ordinary database.
    ASSERT_EQ(openWithKey("/media/mmc/p.db", 0, FileBytes{}, &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db));
    sqlite3_close(db);
    EXPECT_TRUE(contains(readFile("/media/mmc/p.db"), kMarker));
}

TEST_F(StorageVfsTest, KeyWithoutAesRoundsFailsEveryCipherOperation)
{
    sqlite3* db = nullptr;
    // AES takes keys of 16, 24 or 32 bytes, so no key schedule can be made from 20.
    FileBytes key(20, 0x42);
    // The open succeeds because the file is new and empty, with nothing to decrypt yet. The first
    // write is what fails.
    ASSERT_EQ(openWithKey("/media/mmc/bad.db", 0, key, &db), SQLITE_OK);
    // Not even its journal can be given a key derived from it.
    EXPECT_EQ(exec(db, "CREATE TABLE t(x)"), SQLITE_IOERR);
    sqlite3_close(db);
    // No page may have been stored in the clear in place of the failed encryption.
    EXPECT_TRUE(readFile("/media/mmc/bad.db").empty());

    // An existing keyed database opened with such a key cannot be read.
    ASSERT_EQ(openWithKey("/media/mmc/good.db", 0, kKey16, &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db, 5));
    sqlite3_close(db);
    // This is an I/O error and not SQLITE_NOTADB, which a usable but wrong key gives: here the
    // decryption itself fails and yields no bytes to judge.
    EXPECT_EQ(openWithKey("/media/mmc/good.db", 0, key, &db), SQLITE_IOERR);
    // The failed open left the database as it was, and the right key still reads it.
    ASSERT_EQ(openWithKey("/media/mmc/good.db", 0, kKey16, &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "5");
    sqlite3_close(db);
}

// Runs an action at the n-th mount check.
struct MountAction {
    // Number of the check to act on, counting from 1.
    int at;
    bool (*action)(const std::string&);
    int calls = 0;

    static void hook(const char* mountPoint, void* context)
    {
        auto* self = static_cast<MountAction*>(context);
        // Acts on one check alone, so the checks of a retry after it pass undisturbed. Assigning a
        // new MountAction sets calls back to 0 and arms it again.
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
    // The partition is mounted again right after the file was created, so the open must notice the
    // change although the partition is mounted at both checks.
    EXPECT_EQ(open("/media/mmc/new.db", &db), SQLITE_CANTOPEN);
    EXPECT_TRUE(logged("Remounted!"));
    EXPECT_FALSE(fileExists("/media/mmc/new.db"));
    setMountCheckHook(nullptr, nullptr);

    // Made without the hook, so that the file already exists when the next opens are disturbed.
    ASSERT_EQ(open("/media/mmc/old.db", &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fillDatabase(db, 3));
    sqlite3_close(db);

    // A read-write open falls back to SQLite's read-only retry.
    remount = {kCheckAfterOpen, remountMedia};
    setMountCheckHook(MountAction::hook, &remount);
    clearLog();
    // The first try fails at check 3. By the time of the read-only retry the counter is past 3, so
    // no second remount happens and the open succeeds.
    ASSERT_EQ(open("/media/mmc/old.db", &db), SQLITE_OK);
    EXPECT_TRUE(logged("Remounted!"));
    // The caller sees SQLITE_OK, so this is what shows that the connection came from the retry.
    EXPECT_EQ(sqlite3_db_readonly(db, "main"), 1);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "3");
    sqlite3_close(db);

    // A read-only open gets no retry.
    remount = {kCheckAfterOpen, remountMedia};
    EXPECT_EQ(open("/media/mmc/old.db", &db, SQLITE_OPEN_READONLY), SQLITE_CANTOPEN);
    setMountCheckHook(nullptr, nullptr);
    // The rows are still there after both disturbed opens, since neither of them had created the
    // file.
    ASSERT_EQ(open("/media/mmc/old.db", &db), SQLITE_OK);
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "3");
    sqlite3_close(db);
}

TEST_F(StorageVfsTest, UnmountDuringTheOpenFailsIt)
{
    // Unlike a remount, this leaves no mounted partition on which a read-only retry could succeed.
    // The hook stays set until TearDown removes it.
    MountAction unmount{kCheckAfterOpen, unmountMedia};
    setMountCheckHook(MountAction::hook, &unmount);
    sqlite3* db = nullptr;
    EXPECT_EQ(open("/media/mmc/new.db", &db), SQLITE_CANTOPEN);
    EXPECT_TRUE(logged("ismount returns 0 with errno 2!"));
}

TEST_F(StorageVfsTest, TemporaryFilesNeedATemporaryDirectoryOnMedia)
{
    // Makes a database larger than its cache, has SQLite rebuild it and returns the result of
    // that. It uses EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value.
    auto spill = [](const char* path) {
        sqlite3* db = nullptr;
        EXPECT_EQ(open(path, &db), SQLITE_OK);
        // Without this, temporary data could be kept in memory and no file would be asked for.
        exec(db, "PRAGMA temp_store=FILE");
        exec(db, "PRAGMA cache_size=10");
        exec(db, "CREATE TABLE t(x)");
        exec(db, "BEGIN");
        // 500 rows of 1000 bytes are about 500 KB, far more than a cache of 10 pages holds.
        for (int i = 0; i < 500; ++i)
            exec(db, "INSERT INTO t VALUES(randomblob(1000))");
        exec(db, "COMMIT");
        // Rebuilding more than the cache holds spills to a temporary database.
        int rc = exec(db, "VACUUM");
        sqlite3_close(db);
        return rc;
    };
    clearLog();
    // SetUp removed TMPDIR, so SQLite falls back to directories that are not on a media partition.
    // The database itself opens and fills; the temporary file is what is refused.
    EXPECT_EQ(spill("/media/mmc/s1.db"), SQLITE_CANTOPEN);
    EXPECT_TRUE(logged("path does not specify media."));

    ASSERT_TRUE(ensurePlatformDir("/media/mmc/tmp"));
    // The variable holds a device path, which the VFS places under the platform root like the
    // database names.
    setenv("TMPDIR", "/media/mmc/tmp", 1);
    EXPECT_EQ(spill("/media/mmc/s2.db"), SQLITE_OK);
    // The environment outlives the test, so the variable is removed again.
    unsetenv("TMPDIR");
}

} // namespace
