// Which media partition a database path names, and whether the path stays
// on it.
//
// Named database files may only lie on the removable-media partitions
// "/media/mmc" and "/media/usd". The partition is chosen by the path's first
// eleven characters ("/media/mmc/" or "/media/usd/", letter case counts);
// the path must then also resolve -- ".." components and symbolic links
// followed, under the platform root -- to a place inside that partition.
#pragma once

#include <string>

// "/media/mmc" or "/media/usd" for a device path under that partition, else null.
const char* getMediaMountPoint(const char* path);

// Whether the device path, resolved under the platform root, stays inside the
// partition `mountPoint`. A path whose directories do not exist counts as
// inside: nothing there can lead elsewhere, and opening it fails anyway. A
// dangling symbolic link does not.
bool staysOnPartition(const std::string& devicePath, const char* mountPoint);
