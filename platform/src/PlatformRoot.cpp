/*
 * Places the device's absolute paths below one root directory on the host and creates the
 * directories they need. The root is looked up again for each path, so a change of the environment
 * variable takes effect at once.
 */
#include "platform/PlatformRoot.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

std::string platformRoot()
{
    const char* root = std::getenv(kPlatformRootVariable);
    // An empty variable counts as unset. The fallback contains the user id, so that users do not
    // share a root.
    if (root != nullptr && root[0] != '\0') {
        std::string value(root);
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return value;
    }
    return "/tmp/kavro-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string platformPath(const std::string& devicePath)
{
    // Relative and empty paths are left alone.
    if (devicePath.empty() || devicePath[0] != '/')
        return devicePath;
    return platformRoot() + devicePath;
}

static bool makeDirs(const std::string& path)
{
    // Walk the components left to right; an existing directory is fine.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string prefix = path.substr(0, pos);
        // For "/a/b" this makes "/a", then "/a/b".
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes from a plain file, so the end result has to be checked.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensurePlatformParent(const std::string& devicePath)
{
    std::string full = platformPath(devicePath);
    size_t slash = full.find_last_of('/');
    // Without a slash, or with only the leading one, there is no parent to create.
    if (slash == std::string::npos || slash == 0)
        return true;
    return makeDirs(full.substr(0, slash));
}

bool ensurePlatformDir(const std::string& devicePath)
{
    std::string full = platformPath(devicePath);
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    return makeDirs(full);
}
