// Test support: a platform root of its own with both media partitions
// mounted, the storage VFS registered and the key registry set up.
#pragma once

#include "dbstorage/KeyRegistry.h"
#include "dbstorage/StorageVfs.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/LogCapture.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"
#include "util/Log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using FileBytes = std::vector<unsigned char>;

// Base of the storage tests. Paths given to its helpers are device paths; open and openWithKey go
// through the storage VFS, while readFile and fileExists look at the real file under the platform
// root and so show the stored bytes.
class StorageFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        m_platformRoot = std::make_unique<jvmpeer::TempRoot>();
        m_root = m_platformRoot->path();
        // SQLite looks here for its temporary directory, so a value from the caller's environment
        // would change where the tests spill.
        unsetenv("TMPDIR");
        ASSERT_TRUE(mountMedia("/media/mmc"));
        ASSERT_TRUE(mountMedia("/media/usd"));
        ASSERT_EQ(registerStorageVfs(), SQLITE_OK);
        initializeKeyHash();
        m_log = std::make_unique<LogCapture>(false);
        setLogLevel(3);
    }

    void TearDown() override
    {
        // A hook's context may be a local of the test body, which is gone by now, so the hook is
        // removed before the rest is taken down.
        setMountCheckHook(nullptr, nullptr);
        setLogLevel(0);
        m_log.reset();
        clearKeyHash();
        m_platformRoot.reset();
    }

    // sqlite3_open_v2 through the default VFS, as the service opens.
    static int open(const std::string& path, sqlite3** db, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        *db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), db, flags, kStorageVfsName);
        if (rc != SQLITE_OK) {
            // SQLite usually hands back a connection even when the open fails, and it must be
            // closed. Callers get null instead and may pass that to sqlite3_close, which ignores
            // it.
            sqlite3_close(*db);
            *db = nullptr;
        }
        return rc;
    }

    // Registers the key, opens, and unregisters, as the keyed open request does.
    static int openWithKey(const std::string& path, int32_t dataOffset, const FileBytes& key, sqlite3** db,
                           int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        // The key is registered just for this one open and removed whether or not it succeeds, so
        // a later plain open of the same path does not pick it up.
        keyHashAdd(path.c_str(), dataOffset, key.data(), static_cast<int32_t>(key.size()));
        int rc = open(path, db, flags);
        keyHashRemove(path.c_str());
        return rc;
    }

    // Runs one or more statements separated by semicolons and drops their rows. The caller gets
    // only the result code.
    static int exec(sqlite3* db, const std::string& sql)
    {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }

    // Returns the first column of the first row. NULL gives an empty string, and a failure gives a
    // text that no expected value matches, so callers can compare without a separate error check.
    static std::string queryText(sqlite3* db, const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return "prepare failed: " + std::string(sqlite3_errmsg(db));
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else if (rc != SQLITE_ROW)
            out = "step failed: " + std::to_string(rc);
        sqlite3_finalize(stmt);
        return out;
    }

    // A missing file gives an empty vector, the same as an empty one.
    static FileBytes readFile(const std::string& devicePath)
    {
        std::ifstream in(platformPath(devicePath), std::ios::binary);
        return FileBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Uses lstat, so a link counts as present even when its target is missing.
    static bool fileExists(const std::string& devicePath)
    {
        struct stat st;
        return lstat(platformPath(devicePath).c_str(), &st) == 0;
    }

    static bool contains(const FileBytes& haystack, const std::string& needle)
    {
        return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
    }

    bool logged(const std::string& line) const { return m_log->contains(line); }
    void clearLog() { m_log->clear(); }

    std::unique_ptr<jvmpeer::TempRoot> m_platformRoot;
    std::string m_root;
    std::unique_ptr<LogCapture> m_log;
};
