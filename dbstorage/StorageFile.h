// An open file of the storage VFS (private to dbstorage).
//
// The record SQLite allocates for a file (szOsFile bytes) holds this header
// and, right after it, the wrapped unix VFS's own file. The header's methods
// forward to the wrapped file; a keyed file's reads, writes, truncations and
// sizes go through the encrypted block layer instead.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

struct KeyedFileState;

struct StorageFile {
    sqlite3_file header;      // pMethods: plain or keyed methods, null until open
    sqlite3_file* real;       // the wrapped file, inside this record
    char* realName;           // name object of the wrapped open; lives until close
    int descriptor;           // the wrapped file's descriptor for reads, or -1 if unknown
    KeyedFileState* keyed;    // null for a plain file
};

inline constexpr size_t kStorageFileHeaderSize = (sizeof(StorageFile) + 15) & ~size_t{15};

inline sqlite3_file* wrappedFileOf(StorageFile* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kStorageFileHeaderSize);
}

// Gives the open file a copy of a key; false when the copy cannot be made.
bool attachFileKey(StorageFile* file, int32_t dataOffset, const unsigned char* key, int32_t keyLength);

// Makes the file usable through SQLite: installs its methods.
void publishStorageFile(StorageFile* file);
