// The platform's System V shared memory: ftok, shmget, shmat, shmdt.
//
// Segments are real System V segments. A key's path names a file under the
// platform root (a relative path such as "BridgeManager" is the file
// "<root>/sys/ipc/BridgeManager", created when absent), so processes under
// different roots get different keys. A path that exists is keyed by its
// identity (device and inode) whatever it is, a service's socket included. The whole id takes part in the key,
// not only its low byte, so two processes never share a key by accident.
//
// Segments are created readable and writable by their owner only (0600):
// the platform's flag word would lock the other side out on Linux.
#pragma once

#include <cstddef>
#include <sys/types.h>

// The platform's "create when absent" bit of the shmget flag word; the other
// bits of that word have no meaning here.
inline constexpr int kSharedMemoryCreateBit = 0x1000;

// ftok: the key for a path and an id, or -1 with errno set.
key_t sharedMemoryKey(const char* path, int id);

// shmget: the segment of the key, created (mode 0600) when absent and the
// flag word has kSharedMemoryCreateBit. Returns the id or -1 with errno.
int sharedMemoryGet(key_t key, size_t size, int platformFlags);

// shmat at an address of the system's choice; (void*)-1 with errno on failure.
void* sharedMemoryAttach(int id);

// shmdt. A segment that nobody has attached any more afterwards is removed,
// as the platform frees a segment with its last user.
int sharedMemoryDetach(const void* address);

// Removes the segment as soon as its last user detaches (the joining side
// calls it once it is attached, so a process that dies leaves nothing).
int sharedMemoryMarkForRemoval(int id);
