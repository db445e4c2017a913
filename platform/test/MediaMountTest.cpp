/*
 * Checks simulated media mounts, where a partition counts as mounted while its directory exists
 * under the platform root. Mounting, unmounting and remounting act on that directory, and ismount
 * reports the state along with an identity that tells one mount from the next. A hook can step in
 * at each check, which lets a test change the mount at an exact moment.
 */
#include "platform/MediaMount.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/PlatformRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class MediaMountTest : public ::testing::Test {
protected:
    // The hook's context points at a local of the test that set it, so it must not outlive that
    // test.
    void TearDown() override { setMountCheckHook(nullptr, nullptr); }

    // Returns the raw identity bytes as a string, with an explicit length because they may contain
    // zeros.
    static std::string identity(const char* mountPoint)
    {
        unsigned char bytes[kMountIdentitySize];
        EXPECT_EQ(ismount(mountPoint, bytes), 1);
        return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
    }

    jvmpeer::TempRoot m_root;
};

TEST_F(MediaMountTest, MountedWhileTheDirectoryExists)
{
    errno = 0;
    EXPECT_EQ(ismount("/media/mmc", nullptr), 0);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(mountMedia("/media/mmc"));
    EXPECT_EQ(ismount("/media/mmc", nullptr), 1);
    EXPECT_EQ(ismount("/media/usd", nullptr), 0);
    ASSERT_TRUE(unmountMedia("/media/mmc"));
    EXPECT_EQ(ismount("/media/mmc", nullptr), 0);

    // A plain file where the partition's directory belongs is no mount.
    ASSERT_TRUE(ensurePlatformParent("/media/usd"));
    std::ofstream(platformPath("/media/usd")) << "x";
    errno = 0;
    EXPECT_EQ(ismount("/media/usd", nullptr), 0);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(MediaMountTest, UnmountKeepsTheContentsForTheNextMount)
{
    ASSERT_TRUE(mountMedia("/media/mmc"));
    std::ofstream(platformPath("/media/mmc/a.db")) << "data";
    ASSERT_TRUE(unmountMedia("/media/mmc"));
    struct stat st;
    // The file is out of reach at its path while unmounted, though its contents are kept.
    EXPECT_NE(stat(platformPath("/media/mmc/a.db").c_str(), &st), 0);
    ASSERT_TRUE(mountMedia("/media/mmc"));
    std::string text;
    std::ifstream(platformPath("/media/mmc/a.db")) >> text;
    EXPECT_EQ(text, "data");
}

TEST_F(MediaMountTest, RemountKeepsTheContentsUnderANewIdentity)
{
    ASSERT_TRUE(mountMedia("/media/mmc"));
    ASSERT_TRUE(mountMedia("/media/usd"));
    std::string first = identity("/media/mmc");
    // Asking twice gives the same identity, so the change seen after the remount comes from the
    // remount.
    EXPECT_EQ(identity("/media/mmc"), first);
    EXPECT_NE(identity("/media/usd"), first);
    std::ofstream(platformPath("/media/mmc/a.db")) << "data";
    ASSERT_TRUE(remountMedia("/media/mmc"));
    EXPECT_NE(identity("/media/mmc"), first);
    std::string text;
    std::ifstream(platformPath("/media/mmc/a.db")) >> text;
    EXPECT_EQ(text, "data");
    ASSERT_TRUE(unmountMedia("/media/mmc"));
    EXPECT_FALSE(remountMedia("/media/mmc"));
}

TEST_F(MediaMountTest, TheHookRunsAtEveryCheck)
{
    ASSERT_TRUE(mountMedia("/media/mmc"));
    struct Seen {
        int calls = 0;
        std::string last;
    } seen;
    setMountCheckHook(
        [](const char* mountPoint, void* context) {
            auto* s = static_cast<Seen*>(context);
            ++s->calls;
            s->last = mountPoint;
            // The hook runs before the answer is formed: unmounting during the second check
            // already makes that same check answer 0.
            if (s->calls == 2)
                unmountMedia(mountPoint);
        },
        &seen);
    EXPECT_EQ(ismount("/media/mmc", nullptr), 1);
    EXPECT_EQ(ismount("/media/mmc", nullptr), 0);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.last, "/media/mmc");
}

} // namespace
