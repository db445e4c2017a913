/*
 * Matches paths to one of two media partitions and opens or removes files beneath the partition's
 * directory. Device paths are matched by prefix, local paths against the mount point mapped by
 * platformPath. getMediaPartitionOfLocalPath splits a local path into the mount point and relative
 * rest that openOnPartition and unlinkOnPartition take. staysOnPartition only answers a question
 * and opens nothing.
 */
#include "MediaPath.h"

#include "BeneathOpen.h"
#include "platform/PlatformRoot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Length of every prefix in kPartitions, trailing slash included; a prefix of another length would
// not compare correctly.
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

// Compares text only, so both paths need the same form. The slash test keeps "/media/mmc2/a" out
// of "/media/mmc", though it begins with the same characters.
bool isWithin(const std::string& path, const std::string& directory)
{
    return path == directory || (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
                                 path[directory.size()] == '/');
}

// Failures of a look-up that the open of the same path meets the same way.
bool missingComponent(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EACCES;
}

// Runs `call` with the partition's directory as the root to stay beneath.
template <typename Call>
int beneathPartition(const char* mountPoint, Call call)
{
    BeneathRoot root;
    root.name = platformPath(mountPoint);
    root.descriptor = open(root.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root.descriptor < 0)
        return -1;
    int result = call(root);
    // close may overwrite errno, which callers read to learn why the call failed.
    int error = errno;
    close(root.descriptor);
    errno = error;
    return result;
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
    // errno still comes from resolving the target. Errors other than a missing or barred
    // component, such as a loop of links, refuse the path.
    if (!missingComponent(errno))
        return false;

    // The file itself does not exist (or its directory does not). A symbolic
    // link whose target is missing would be followed by a creating open.
    struct stat st;
    if (lstat(mapped.c_str(), &st) == 0)
        return false;
    size_t slash = mapped.find_last_of('/');
    // For a file directly under the root, the part before the slash would be empty.
    std::string parent = slash == 0 ? std::string("/") : mapped.substr(0, slash);
    std::string leaf = mapped.substr(slash + 1);
    // Only the parent is resolved below, so a last component of ".." would name a directory other
    // than the one checked.
    if (leaf == "." || leaf == "..")
        return false;
    std::string directory = resolved(parent);
    // With no directory "new", "/media/mmc/new/a.db" ends here with ENOENT and counts as inside.
    if (directory.empty())
        return missingComponent(errno);
    return isWithin(directory, partition);
}

const char* getMediaPartitionOfLocalPath(const std::string& localPath, std::string* relative)
{
    for (const Partition& partition : kPartitions) {
        std::string directory = platformPath(partition.mountPoint);
        if (!isWithin(localPath, directory))
            continue;
        size_t start = directory.size();
        // Skips repeated slashes so that the rest is relative: "//a.db" after the directory gives
        // "a.db", and the directory itself gives an empty string.
        while (start < localPath.size() && localPath[start] == '/')
            ++start;
        *relative = localPath.substr(start);
        return partition.mountPoint;
    }
    return nullptr;
}

int openOnPartition(const char* mountPoint, const std::string& relative, int flags, mode_t mode)
{
    return beneathPartition(mountPoint,
                            [&](const BeneathRoot& root) { return openBeneath(root, relative, flags, mode); });
}

int unlinkOnPartition(const char* mountPoint, const std::string& relative)
{
    return beneathPartition(mountPoint, [&](const BeneathRoot& root) { return unlinkBeneath(root, relative); });
}
