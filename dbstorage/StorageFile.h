// An open file of the storage VFS (private to dbstorage).
//
// The record SQLite allocates for a file (szOsFile bytes) holds this header
// and, right after it, the wrapped unix VFS's own file. The header's methods
// forward to the wrapped file; a keyed file's reads, writes, truncations and
// sizes go through the encrypted block layer instead.
#pragma once

#include "dbstorage/AesCtr.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct KeyedFileState;

struct StorageFile {
    sqlite3_file header;   // pMethods: plain or keyed methods, null until open
    sqlite3_file* real;    // the wrapped file, inside this record
    char* realName;        // name object of the wrapped open; lives until close
    int descriptor;        // the wrapped file's descriptor for reads, or -1 if unknown
    KeyedFileState* keyed; // null for a plain file
    char* openName;        // a database's name among the open databases (SQLite's allocator), or null
};

inline constexpr size_t kStorageFileHeaderSize = (sizeof(StorageFile) + 15) & ~size_t{15};

inline sqlite3_file* wrappedFileOf(StorageFile* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kStorageFileHeaderSize);
}

// Gives the open file a copy of a key; false when the copy cannot be made.
bool attachFileKey(StorageFile* file, int32_t dataOffset, const unsigned char* key, int32_t keyLength);

// Gives the open file a key of its own (a companion's or a temporary
// file's). With a renewal key (a journal's database key), cutting the file
// to zero length writes a new prefix and changes to the key it stands for.
// soleHandle: no other handle can reach the file (a temporary file). False
// when the key cannot be attached (a companion whose descriptor is unknown
// cannot share the count of its writes with its other handles).
bool attachOwnKey(StorageFile* file, int32_t dataOffset, std::unique_ptr<CipherKey> key,
                  std::unique_ptr<CipherKey> renewalKey, bool soleHandle);

// The key of a keyed file, or null for a plain one.
const CipherKey* fileKeyOf(const StorageFile* file);

// Records the database's name, released from the open databases when the
// file closes; false when the name cannot be copied.
bool setOpenDatabaseName(StorageFile* file, const char* name);

// Makes the file usable through SQLite: installs its methods.
void publishStorageFile(StorageFile* file);
