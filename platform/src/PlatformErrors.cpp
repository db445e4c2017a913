/*
 * Translates Linux error numbers to the platform's own and keeps the last platform error for each
 * thread. The kernel calls translate first and then store the result, so platformErrno() never
 * needs to translate.
 */
#include "platform/PlatformErrors.h"

#include <cerrno>

namespace {

struct ErrorPair {
    int linuxError;
    int platformError;
};

// Every error that the facilities behind the platform calls can give and that
// the platform numbers too (threads, mutexes, thread keys, semaphores,
// clocks, open and mmap).
constexpr ErrorPair kErrorTable[] = {
    {ERANGE, 2},
    {EILSEQ, 4},
    {EACCES, 11},
    {EADDRINUSE, 12},
    {EADDRNOTAVAIL, 13},
    {EAFNOSUPPORT, 14},
    {EAGAIN, 15},
    {EALREADY, kPlatformErrorAlready},
    {EBADF, kPlatformErrorBadDescriptor},
    {EBUSY, kPlatformErrorBusy},
    {ECONNREFUSED, 22},
    {ECONNRESET, 23},
    {EDEADLK, kPlatformErrorDeadlock},
    {EDESTADDRREQ, 25},
    {EEXIST, 27},
    {EFBIG, 29},
    {EHOSTUNREACH, 30},
    {EINVAL, kPlatformErrorInvalid},
    {EIO, 35},
    {EISCONN, 36},
    {EISDIR, 37},
    {EMFILE, 39},
    {ENAMETOOLONG, 43},
    {ENOMEM, kPlatformErrorNoMemory},
    {ENOSPC, 61},
    {ENOSYS, kPlatformErrorFunctionNotSupported},
    {ENOTSUP, 70},
    {EPERM, kPlatformErrorNotPermitted},
    {ETIME, 80},
    {ETIMEDOUT, kPlatformErrorTimeout},
};

// One per thread, like errno, so a failure on one thread cannot overwrite the error another is
// about to read.
thread_local int t_platformErrno = 0;

} // namespace

// EACCES, 13 on Linux, becomes 11. An error without a table entry becomes
// kPlatformErrorUnmappedBase plus its Linux number, so it can still be told apart.
int platformErrorFromLinux(int linuxError)
{
    if (linuxError == 0)
        return 0;
    for (const ErrorPair& pair : kErrorTable)
        if (pair.linuxError == linuxError)
            return pair.platformError;
    return kPlatformErrorUnmappedBase + linuxError;
}

int platformErrno()
{
    return t_platformErrno;
}

// Expects a platform number, already translated.
void setPlatformErrno(int platformError)
{
    t_platformErrno = platformError;
}
