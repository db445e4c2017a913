/*
 * Checks the translation from Linux error numbers to the platform's, and that the platform keeps
 * its own error number for each thread. Linux errors without a counterpart are moved up by a fixed
 * base, so they can still be told apart.
 */
#include "platform/PlatformErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

struct Translation {
    int linuxError;
    int platformError;
};

TEST(PlatformErrorsTest, LinuxErrorsBecomeThePlatformsNumbers)
{
    // Aliases are listed on purpose: on Linux EAGAIN equals EWOULDBLOCK and ENOTSUP equals
    // EOPNOTSUPP, so each pair must share one answer.
    const Translation kCases[] = {
        {0, 0},
        {ERANGE, 2},
        {EILSEQ, 4},
        {EACCES, 11},
        {EADDRINUSE, 12},
        {EADDRNOTAVAIL, 13},
        {EAFNOSUPPORT, 14},
        {EAGAIN, 15},
        {EWOULDBLOCK, 15},
        {EALREADY, 16},
        {EBADF, 17},
        {EBUSY, 18},
        {ECONNREFUSED, 22},
        {ECONNRESET, 23},
        {EDEADLK, 24},
        {EDESTADDRREQ, 25},
        {EEXIST, 27},
        {EFBIG, 29},
        {EHOSTUNREACH, 30},
        {EINVAL, 34},
        {EIO, 35},
        {EISCONN, 36},
        {EISDIR, 37},
        {EMFILE, 39},
        {ENAMETOOLONG, 43},
        {ENOMEM, 55},
        {ENOSPC, 61},
        {ENOSYS, 62},
        {ENOTSUP, 70},
        {EOPNOTSUPP, 70},
        {EPERM, 71},
        {ETIME, 80},
        {ETIMEDOUT, 81},
        // Without a platform counterpart: outside the platform's numbers.
        {ESRCH, kPlatformErrorUnmappedBase + ESRCH},
        {EINTR, kPlatformErrorUnmappedBase + EINTR},
        {EOVERFLOW, kPlatformErrorUnmappedBase + EOVERFLOW},
    };
    for (const Translation& c : kCases)
        EXPECT_EQ(platformErrorFromLinux(c.linuxError), c.platformError) << "errno " << c.linuxError;
}

TEST(PlatformErrorsTest, TheErrorNumberIsPerThread)
{
    setPlatformErrno(kPlatformErrorBusy);
    // Starts at -1 so that the 0 expected below must have been read by the other thread.
    int seenByOther = -1;
    std::thread([&] { seenByOther = platformErrno(); }).join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(platformErrno(), kPlatformErrorBusy);
    // This thread goes on to run other tests, so its number is put back to zero.
    setPlatformErrno(0);
}

} // namespace
