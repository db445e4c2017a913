/*
 * Checks how a local file name, as seen under the test's platform root, is mapped to its media
 * partition and to the path inside it. A table of names goes through getMediaPartitionOfLocalPath,
 * which returns the mount point and fills in the relative part.
 */
#include "StorageFixture.h"

#include "MediaPath.h"

namespace {

using MediaPathTest = StorageFixture;

// The files SQLite's unix VFS opens are named by their place under the
// platform root; each belongs to the partition its directory starts.
TEST_F(MediaPathTest, LocalPathsBelongToThePartitionTheyStartWith)
{
    const std::string root = platformRoot();
    struct Case {
        std::string local;
        const char* mountPoint;
        const char* relative;
    } cases[] = {
        {root + "/media/mmc/a.db", "/media/mmc", "a.db"},
        {root + "/media/usd/d/a.db-journal", "/media/usd", "d/a.db-journal"},
        {root + "/media/mmc//d/../a.db", "/media/mmc", "d/../a.db"},
        {root + "/media/mmc", "/media/mmc", ""},
        {root + "/media/mmc/", "/media/mmc", ""},
        {root + "/media/mmcx/a.db", nullptr, ""},
        {root + "/media/a.db", nullptr, ""},
        {"/media/mmc/a.db", nullptr, ""},
        {"/dev/urandom", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        std::string relative;
        const char* mountPoint = getMediaPartitionOfLocalPath(c.local, &relative);
        // A null mount point marks a name outside both partitions, whose relative part is not
        // compared. The mount point must match whole path components, so /media/mmcx is not
        // /media/mmc.
        if (c.mountPoint == nullptr) {
            EXPECT_EQ(mountPoint, nullptr);
            continue;
        }
        ASSERT_NE(mountPoint, nullptr);
        EXPECT_STREQ(mountPoint, c.mountPoint);
        EXPECT_EQ(relative, c.relative);
    }
}

} // namespace
