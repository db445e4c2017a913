// Which media partition a database path names, and whether the path stays
// on it.
//
// Named database files may only lie on the removable-media partitions
// "/media/mmc" and "/media/usd". The partition is chosen by the path's first
// eleven characters ("/media/mmc/" or "/media/usd/", letter case counts);
// the path must then also resolve -- ".." components and symbolic links
// followed, under the platform root -- to a place inside that partition.
//
// The check alone cannot keep a file on its partition: a directory of the
// path may be swapped for a link between the check and the open. So every
// file on a partition is also opened (and removed) relative to the
// partition's directory, with no component allowed to leave it (see
// BeneathOpen.h): symbolic links are followed while they stay on the
// partition, an absolute one when it names the partition's directory by its
// path under the platform root (or that path's canonical form), and ".."
// never climbs above the partition's directory, not even to come back.
#pragma once

#include <string>
#include <sys/types.h>

// "/media/mmc" or "/media/usd" for a device path under that partition, else null.
const char* getMediaMountPoint(const char* path);

// Whether the device path, resolved under the platform root, stays inside the
// partition `mountPoint`. A path whose directories do not exist counts as
// inside: nothing there can lead elsewhere, and opening it fails anyway. A
// dangling symbolic link does not.
bool staysOnPartition(const std::string& devicePath, const char* mountPoint);

// The partition a local path lies on (a device path mapped under the platform
// root, as the storage layer names files to SQLite's unix VFS), with
// *relative set to the rest of the path below the partition's directory.
// Null for a path on neither partition.
const char* getMediaPartitionOfLocalPath(const std::string& localPath, std::string* relative);

// open(2) and unlink(2) of a path relative to the directory of the partition
// `mountPoint`, resolved beneath that directory: errno EXDEV when the path
// would leave the partition.
int openOnPartition(const char* mountPoint, const std::string& relative, int flags, mode_t mode);
int unlinkOnPartition(const char* mountPoint, const std::string& relative);
