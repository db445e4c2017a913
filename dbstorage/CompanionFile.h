// Companion files of a keyed database, and the keys of the keyed databases
// open in this process.
//
// SQLite derives a rollback journal ("-journal"), a WAL ("-wal") and, for a
// transaction over several databases, a super-journal ("-mj...") from a
// database's name. They hold the database's pages, so a keyed database's
// companions are stored in the block format too -- but never under the
// database's own key: two files under one key with the same block counters
// would share a keystream, and a journal's zero padding would then give away
// the database's plaintext. Each companion starts instead with a plain prefix
// that carries a random salt; its key is derived from the database's key and
// that salt, and a check value in the prefix proves a key before anything of
// the file is read or written.
//
// Prefix (kCompanionDataOffset bytes, in the clear):
//   0..7    kCompanionMagic
//   8..23   salt, random; drawn when the file is created and, for a journal,
//           again when it is cut to zero length
//   24..31  check: the first 8 bytes of AES(companion key, kCheckBlock)
// The companion key is the keystream of two blocks under the database key
// with the salt as counter block, cut to the database key's length. The
// salt's first byte has its top bit set and the next bit clear, so neither
// block is ever a counter block of the database file itself (whose first
// eight bytes are zero) and the second block's carry cannot reach it.
//
// The WAL index ("-shm") holds no row data and stays plain.
#pragma once

#include "dbstorage/AesCtr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr int32_t kCompanionDataOffset = 32;
inline constexpr size_t kCompanionMagicSize = 8;
inline constexpr unsigned char kCompanionMagic[kCompanionMagicSize] = {0x89, 'V', 'E', 'L', 'M', 'C', 'F', 0x01};

// Fills `bytes` from the kernel's random source; false when it cannot.
bool drawRandomBytes(unsigned char* bytes, size_t length);

// Whether the first bytes of a file are a companion prefix's magic.
bool hasCompanionMagic(const unsigned char* bytes, size_t length);

// Draws a salt and writes a new prefix for the database key into `prefix`;
// the companion key it stands for, or null when no salt could be drawn.
std::unique_ptr<CipherKey> makeCompanionPrefix(const CipherKey& databaseKey,
                                               unsigned char prefix[kCompanionDataOffset]);

// The companion key of an existing prefix, or null when its check value
// shows that the file was not written under this database key.
std::unique_ptr<CipherKey> companionKeyOf(const CipherKey& databaseKey,
                                          const unsigned char prefix[kCompanionDataOffset]);

// The name of the database that a companion file of SQLite's open `flags`
// (journal, WAL or super-journal) belongs to; empty when the name does not
// end as SQLite names that kind of companion.
std::string companionDatabaseName(const char* name, int flags);

// The databases open in this process, by exact name, with their keys. Every
// open of a database adds it (a name open without a key cannot be opened
// under one, nor the other way round, nor under another key: false) and its
// close releases it; a companion file takes its database's key from here.
bool addOpenDatabase(const std::string& name, const CipherKey* key);
void releaseOpenDatabase(const std::string& name);
// A copy of the key the database is open under, or null (not open, or plain).
std::unique_ptr<CipherKey> openKeyedDatabaseKey(const std::string& name);
