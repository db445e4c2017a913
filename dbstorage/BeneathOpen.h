// Opening and removing a file by a path relative to a directory descriptor,
// with no component of the path leading out of that directory: not "..", not
// a symbolic link, and not a directory renamed or swapped for a link while
// the path is being resolved.
//
// The storage layer opens and removes every file on a media partition this
// way (see MediaPath.h), so that a check of the path made before the open
// cannot be undone between the check and the open.
#pragma once

#include <string>
#include <sys/types.h>

// The directory everything is opened beneath: its descriptor (an O_PATH or
// read descriptor of the directory, owned by the caller) and the absolute
// name by which symbolic links name it. An absolute link whose target is that
// name, or its canonical form, followed by "/rest" leads to "rest" beneath
// the directory; any other absolute link leads out.
struct BeneathRoot {
    int descriptor = -1;
    std::string name;
};

// open(2) of `path` (relative; empty names the directory itself) beneath the
// root: symbolic links are followed while they stay beneath it (the last
// component only when the flags lack O_NOFOLLOW), ".." never climbs above it,
// and the kernel's magic links are never followed. A path that would leave
// the root fails with errno EXDEV; other failures are the open's.
int openBeneath(const BeneathRoot& root, const std::string& path, int flags, mode_t mode);

// What openBeneath falls back to where openat2 cannot decide: a walk of one
// component at a time, each opened with O_NOFOLLOW from the directory before
// it, every symbolic link read and resolved here. Kernels without openat2
// take it for every path; the others for a path with an absolute link.
int openBeneathByWalk(const BeneathRoot& root, const std::string& path, int flags, mode_t mode);

// unlink(2) of `path` beneath the root: its directory is opened beneath the
// root and the last component is removed from that directory (a symbolic
// link there is removed, not followed). errno EXDEV as for openBeneath.
int unlinkBeneath(const BeneathRoot& root, const std::string& path);
