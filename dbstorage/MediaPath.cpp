#include "dbstorage/MediaPath.h"

#include "platform/PlatformRoot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr size_t kMediaPrefixLength = 11;

struct Partition {
    const char* prefix;
    const char* mountPoint;
};

constexpr Partition kPartitions[] = {
    {"/media/mmc/", "/media/mmc"},
    {"/media/usd/", "/media/usd"},
};

// The canonical form of an existing path, or empty with errno set.
std::string resolved(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string result(real);
    std::free(real);
    return result;
}

bool isWithin(const std::string& path, const std::string& directory)
{
    return path == directory ||
           (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
            path[directory.size()] == '/');
}

// Failures of a look-up that the open of the same path meets the same way.
bool missingComponent(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EACCES;
}

} // namespace

const char* getMediaMountPoint(const char* path)
{
    if (path == nullptr)
        return nullptr;
    for (const Partition& partition : kPartitions) {
        if (std::strncmp(path, partition.prefix, kMediaPrefixLength) == 0)
            return partition.mountPoint;
    }
    return nullptr;
}

bool staysOnPartition(const std::string& devicePath, const char* mountPoint)
{
    std::string partition = resolved(platformPath(mountPoint));
    if (partition.empty())
        return false;
    std::string mapped = platformPath(devicePath);

    std::string target = resolved(mapped);
    if (!target.empty())
        return isWithin(target, partition);
    if (!missingComponent(errno))
        return false;

    // The file itself does not exist (or its directory does not). A symbolic
    // link whose target is missing would be followed by a creating open.
    struct stat st;
    if (lstat(mapped.c_str(), &st) == 0)
        return false;
    size_t slash = mapped.find_last_of('/');
    std::string parent = slash == 0 ? std::string("/") : mapped.substr(0, slash);
    std::string leaf = mapped.substr(slash + 1);
    if (leaf == "." || leaf == "..")
        return false;
    std::string directory = resolved(parent);
    if (directory.empty())
        return missingComponent(errno);
    return isWithin(directory, partition);
}
