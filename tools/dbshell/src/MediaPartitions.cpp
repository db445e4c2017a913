/*
 * Mounts the media partitions that are not mounted yet and puts a reason to an open that failed
 * with SQLITE_IOERR. Both functions walk the same table, so a partition added there is mounted at
 * the start and recognised in refused paths.
 */
#include "MediaPartitions.h"

#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <sqlite3.h>

namespace dbshell {

namespace {

struct Partition {
    // What a path on the partition starts with; letter case counts.
    const char* prefix;
    const char* mountPoint;
};

constexpr Partition kPartitions[] = {
    {"/media/mmc/", "/media/mmc"},
    {"/media/usd/", "/media/usd"},
};

} // namespace

bool mountMediaPartitions(std::FILE* log)
{
    for (const Partition& partition : kPartitions) {
        if (ismount(partition.mountPoint, nullptr) == 1)
            continue;
        if (!mountMedia(partition.prefix)) {
            std::fprintf(log, "velm-sql: cannot mount %s under %s\n", partition.prefix, platformRoot().c_str());
            return false;
        }
        std::fprintf(log, "velm-sql: mounted %s under %s\n", partition.prefix, platformRoot().c_str());
    }
    // The directory lies on /media/mmc, so it can be made only after the mounts.
    if (!ensurePlatformDir(kTemporaryDirectory)) {
        std::fprintf(log, "velm-sql: cannot create the temporary directory %s under %s\n", kTemporaryDirectory,
                     platformRoot().c_str());
        return false;
    }
    return true;
}

std::string partitionRefusal(const std::string& path, int32_t rc)
{
    if (rc != SQLITE_IOERR)
        return "";
    for (const Partition& partition : kPartitions) {
        // The prefix ends in a slash: /media/usdx/a.db does not match /media/usd/ and falls
        // through to "bad partition".
        if (path.rfind(partition.prefix, 0) == 0)
            return ismount(partition.mountPoint, nullptr) == 1 ? "bad partition" : "partition not mounted";
    }
    return "bad partition";
}

} // namespace dbshell
