// The state the harness puts the service in before fuzzing and after every
// reset, so that a single input reaches open connections, prepared
// statements and an open blob without earlier inputs.
//
// The service runs with epoch 0, so its handle tag is 0 and every handle is
// its slot index: small ints in a payload name live objects. Owners
// kFirstOwner .. kFirstOwner + kOwnerCount - 1 each open, in owner order:
//   databases  2i: ":memory:",  2i + 1: kFilePrefix + "<owner>.db" (opened
//              with a key when fileIsKeyed), each with four rows in
//              t(a INTEGER PRIMARY KEY, b TEXT COLLATE kCollations[i], c BLOB,
//              d REAL) and an index on b, so inserts and sorts compare text
//              under a locale collation;
//   statements 3i: SELECT a, b, c, d FROM t ORDER BY b, a (on the file),
//              3i + 1: INSERT INTO t(b, c, d) VALUES(?1, :c, @d),
//              3i + 2: SELECT a FROM t WHERE ?1 IS NULL OR b >= ?1 ORDER BY b;
//   blob       i: column c of row 1 of the ":memory:" database, writable (a
//              connection with a blob and no statement);
// where i = owner - kFirstOwner.
#pragma once

#include <cstdint>

namespace fuzzstate {

inline constexpr int32_t kEpoch = 0;
inline constexpr int32_t kFirstOwner = 1;
inline constexpr int32_t kOwnerCount = 3;
inline constexpr const char* kMediaMount = "/media/mmc";
inline constexpr const char* kFilePrefix = "/media/mmc/fuzz-";
inline constexpr const char* kCollations[kOwnerCount] = {"standard", "french", "turkish"};

// The last owner's file goes through the encrypted block layer.
inline constexpr bool fileIsKeyed(int32_t owner)
{
    return owner == kFirstOwner + kOwnerCount - 1;
}

inline constexpr int32_t memoryDatabase(int32_t owner)
{
    return 2 * (owner - kFirstOwner);
}
inline constexpr int32_t fileDatabase(int32_t owner)
{
    return 2 * (owner - kFirstOwner) + 1;
}
inline constexpr int32_t selectStatement(int32_t owner)
{
    return 3 * (owner - kFirstOwner);
}
inline constexpr int32_t insertStatement(int32_t owner)
{
    return 3 * (owner - kFirstOwner) + 1;
}
inline constexpr int32_t columnStatement(int32_t owner)
{
    return 3 * (owner - kFirstOwner) + 2;
}
inline constexpr int32_t memoryBlob(int32_t owner)
{
    return owner - kFirstOwner;
}

} // namespace fuzzstate
