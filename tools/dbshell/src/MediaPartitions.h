// The media partitions as the shell sees them: it mounts both before it
// starts velm, gives velm SQLite's temporary directory on one of them, and
// names the reason when the database service refuses a path.
//
// The storage layer keeps every file SQLite opens, temporary files included,
// on a mounted media partition, and answers 10 (SQLITE_IOERR) to an open it
// refuses for its path. Which refusal it was follows from the path by the
// storage layer's own rule, so the shell tells them apart without reading
// velm's log: a path that does not start with a partition's prefix is a bad
// partition; on a partition that is not mounted it is "partition not
// mounted"; on a mounted one the path leaves the partition ("..", a link),
// again a bad partition. The mounts are looked at when the answer has come,
// so a partition mounted or unmounted in between is named as it is then.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace dbshell {

// SQLite's temporary directory for velm, a device path (velm's TMPDIR).
inline constexpr const char* kTemporaryDirectory = "/media/mmc/.velm-tmp";

// Mounts each partition that is not mounted (saying so on `log`) and creates
// the temporary directory. False, with the reason on `log`, when a mount or
// the directory cannot be made.
bool mountMediaPartitions(std::FILE* log);

// The storage layer's reason for refusing an open of `path` with rc, or
// empty when rc is not its refusal.
std::string partitionRefusal(const std::string& path, int32_t rc);

} // namespace dbshell
