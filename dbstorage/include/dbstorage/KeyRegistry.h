// The process-wide key registry ("key hash").
//
// A request that opens a keyed database registers the key under the file's
// name, opens the database and removes the name again; in between, the
// storage VFS takes the key out of the registry when SQLite opens exactly
// that name (letter case ignored), so only that one file takes this key; its
// journal and WAL get keys derived from it (CompanionFile.h).
//
// Every key copy lives in SQLite's allocator and is zeroed before it is
// freed. Keys are never logged.
#pragma once

#include <cstdint>

struct KeyEntry {
    int32_t dataOffset; // bytes of plain prefix before the first block
    unsigned char* key; // owned copy
    int32_t keyLength;  // bytes
    char* name;         // owned copy of the file name
};

// Creates the registry and its mutex, once; later calls do nothing.
void initializeKeyHash();

bool keyHashContains(const char* name);

// The entry of `name`, or null. The entry stays owned by the registry: it is
// valid only until the name is removed or taken, so callers that may race
// with a removal use keyHashTake.
const KeyEntry* keyHashFind(const char* name);

// Registers a copy of the key for `name` unless the name already has an
// entry (then the new copies are zeroed and freed and the first entry stays).
// A key of length 0 (or no key), or a failed allocation, registers nothing.
void keyHashAdd(const char* name, int32_t dataOffset, const unsigned char* key, int32_t keyLength);

// Removes and frees the entry of `name`, if any.
void keyHashRemove(const char* name);

// Removes the entry of `name` and hands it to the caller, who frees it with
// freeKeyEntry. Null when the name has no entry.
KeyEntry* keyHashTake(const char* name);

// Zeroes the key bytes, then frees key, name and entry. Null is ignored.
void freeKeyEntry(KeyEntry* entry);

// Frees every entry, the registry and its mutex. Takes no lock: shutdown
// only, when no request runs any more.
void clearKeyHash();
