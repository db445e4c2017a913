// A database path from the JVM can only name a file: text that SQLite could
// read as a URI (a VFS choice, a mode, another file) opens nothing outside
// the media mounts.
#include "support/VelmFixture.h"

#include <sqlite3.h>

#include <filesystem>

namespace {

constexpr int32_t kOwner = 7;

using VelmProtocol = VelmStarted;

TEST_F(VelmProtocol, UriTextInAPathNamesNoFileOutsideTheMediaMounts)
{
    const std::string outside = m_root->path() + "/outside.db";
    const std::string uris[] = {
        "file:" + outside + "?vfs=unix-excl",
        "file:" + outside,
        "file:/media/mmc/../../outside.db?vfs=unix-excl",
    };
    for (const std::string& uri : uris) {
        SCOPED_TRACE(uri);
        PeerDecoder opened = call(DbRequest::Open, PeerEncoder().int32(kOwner).string(uri).byte(1).byte(0));
        // Not a media path: the storage layer refuses it.
        EXPECT_EQ(opened.int32(), SQLITE_IOERR);
        EXPECT_EQ(opened.int32(), 0);
        int32_t db = openDb(kOwner, "/media/mmc/main.db");
        EXPECT_NE(
            call(DbRequest::Attach, PeerEncoder().int32(kOwner).int32(db).string(uri).string("x").int32(0).nullArray())
                .int32(),
            0);
        EXPECT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)).int32(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
}

} // namespace
