// The platform's removable-media mounts.
//
// The phone mounts its memory cards at "/media/mmc" and "/media/usd". Here a
// media partition is mounted while its directory exists under the platform
// root, and its identity is that directory's device and inode: replacing the
// directory (remountMedia) gives the same contents a new identity, as a real
// remount does.
//
// The database storage layer asks `ismount` before and after it opens a file
// on a partition; tests and command-line tools mount, unmount and remount
// with the helpers below, and may hook every `ismount` call to change the
// mounts at exactly that moment.
#pragma once

#include <cstddef>
#include <string>

// Size of the identity `ismount` reports; callers only compare it for equality.
inline constexpr size_t kMountIdentitySize = 8;

// 1 when the partition of the device path `mountPoint` (for example
// "/media/mmc") is mounted, with its identity written to `identity` when that
// is not null. Otherwise 0 with errno ENOENT (not mounted) or ENOTDIR (the
// name is not a directory), or -1 with errno from the failed look-up.
extern "C" int ismount(const char* mountPoint, void* identity);

// Mounts the partition: restores the contents it had when it was unmounted,
// or creates it empty. True when it is mounted afterwards.
bool mountMedia(const std::string& mountPoint);

// Unmounts the partition; its contents are kept aside for the next
// mountMedia. True when it is not mounted afterwards.
bool unmountMedia(const std::string& mountPoint);

// Mounts the partition again: same contents, new identity. The partition must
// be mounted. Open descriptors keep referring to the old mount.
bool remountMedia(const std::string& mountPoint);

// Called at the start of every `ismount` call with its mount point (tests
// use it to unmount or remount in the middle of an operation). The hook runs
// on the calling thread; nullptr removes it.
using MountCheckHook = void (*)(const char* mountPoint, void* context);
void setMountCheckHook(MountCheckHook hook, void* context);
