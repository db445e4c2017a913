// The storage VFS under SQLite.
//
// It wraps SQLite's own unix VFS, which keeps locking, shared memory,
// journals, temporary names, randomness, time and file identity, and changes
// only how files are opened and how keyed files are stored:
//   - a named file must lie on a mounted media partition ("/media/mmc/...",
//     "/media/usd/..."), and the partition must not be remounted while the
//     file is opened; device paths are mapped under the platform root;
//   - every file on a partition (journals, WAL, -shm and temporary files too)
//     is opened and removed beneath the partition's directory, so that no
//     component of its path leads off the partition (see MediaPath.h);
//   - a temporary file can be created only where SQLite's temporary directory
//     lies on a mounted media partition;
//   - the first file opened under a name that the key registry holds takes
//     that key, and is read, written, truncated and sized through the
//     encrypted block layer, once the key is proved against the file; its
//     journal, WAL and super-journal are stored in the block format under
//     keys derived from it (CompanionFile.h), every temporary file under a
//     random key of its own; other files stay plain.
//
// The service registers it once at start-up, after sqlite3_initialize.
#pragma once

// The VFS names replaced, the first one the default.
inline constexpr const char* kStorageVfsName = "unix";

// Registers the storage VFS as SQLite's default in place of SQLite's "unix"
// (and over "unix-none" and "unix-dotfile"). Calling it again does no harm;
// it is needed again after sqlite3_shutdown and sqlite3_initialize, which put
// SQLite's own VFS back in front. Returns an SQLite result code
// (SQLITE_ERROR when SQLite's unix VFS does not let its open and unlink
// system calls be replaced).
int registerStorageVfs();
