/*
 * Imitates mounting and unmounting of media with directories under the platform root: a mount
 * point counts as mounted while its directory exists. Unmounting renames the directory to a hidden
 * sibling and mounting renames it back, so contents and inode survive. Remounting moves the
 * contents into a fresh directory, which changes the identity that ismount() reports.
 */
#include "platform/MediaMount.h"

#include "platform/PlatformRoot.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_hookMutex;
MountCheckHook g_hook = nullptr;
void* g_hookContext = nullptr;

std::string mountDirectory(const std::string& mountPoint)
{
    std::string dir = platformPath(mountPoint);
    // Trailing slashes must go, because stashDirectory() takes the text after the last slash as
    // the name.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Where an unmounted partition's contents wait for the next mount: a hidden
// sibling of the mount directory, so the mount directory itself is absent.
std::string stashDirectory(const std::string& dir)
{
    // For "/r/media/card" this gives "/r/media/.unmounted-card". Staying in the same parent keeps
    // the move a plain rename.
    size_t slash = dir.find_last_of('/');
    return dir.substr(0, slash + 1) + ".unmounted-" + dir.substr(slash + 1);
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves every entry of `from` into `to` (same file system).
bool moveEntries(const std::string& from, const std::string& to)
{
    DIR* dir = opendir(from.c_str());
    if (dir == nullptr)
        return false;
    // The names are collected before anything moves, so that the renames do not change the
    // directory while readdir walks it.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        if (rename((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int ismount(const char* mountPoint, void* identity)
{
    MountCheckHook hook;
    void* context;
    {
        // The hook is copied under the lock and called after it is released, so it may call
        // setMountCheckHook() itself without a deadlock.
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
        context = g_hookContext;
    }
    // Runs before the state is looked at, so a hook that mounts or unmounts affects this very
    // answer. It also sees a null mount point.
    if (hook != nullptr)
        hook(mountPoint, context);
    if (mountPoint == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    // A missing directory is the normal unmounted state and gives 0; other stat failures give -1
    // with errno kept.
    if (stat(mountDirectory(mountPoint).c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return 0;
    }
    // Needs room for 8 bytes, written only when the answer is 1. The inode's upper half is folded
    // into the lower: 0x100000005 becomes 5 ^ 1 = 4. memcpy allows a buffer of any alignment.
    if (identity != nullptr) {
        uint32_t device = static_cast<uint32_t>(st.st_dev);
        uint32_t inode = static_cast<uint32_t>(st.st_ino ^ (static_cast<uint64_t>(st.st_ino) >> 32));
        unsigned char* out = static_cast<unsigned char*>(identity);
        std::memcpy(out, &device, sizeof device);
        std::memcpy(out + sizeof device, &inode, sizeof inode);
    }
    return 1;
}

bool mountMedia(const std::string& mountPoint)
{
    std::string dir = mountDirectory(mountPoint);
    if (isDirectory(dir))
        return true;
    if (!ensurePlatformParent(mountPoint))
        return false;
    std::string stash = stashDirectory(dir);
    if (isDirectory(stash))
        return rename(stash.c_str(), dir.c_str()) == 0;
    // If someone else created the directory since the check above, mkdir fails but the medium is
    // mounted all the same.
    return mkdir(dir.c_str(), 0700) == 0 || isDirectory(dir);
}

bool unmountMedia(const std::string& mountPoint)
{
    std::string dir = mountDirectory(mountPoint);
    if (!isDirectory(dir))
        return true;
    std::string stash = stashDirectory(dir);
    // rmdir removes only an empty stash. One that still holds entries makes the unmount fail, so
    // its contents are not lost.
    if (isDirectory(stash) && rmdir(stash.c_str()) != 0)
        return false;
    return rename(dir.c_str(), stash.c_str()) == 0;
}

bool remountMedia(const std::string& mountPoint)
{
    std::string dir = mountDirectory(mountPoint);
    if (!isDirectory(dir))
        return false;
    // The old directory stays alive until the new one exists, so the new one
    // cannot get the old inode back.
    std::string old = dir + ".remounting";
    if (rename(dir.c_str(), old.c_str()) != 0)
        return false;
    if (mkdir(dir.c_str(), 0700) != 0)
        return false;
    if (!moveEntries(old, dir))
        return false;
    // Succeeds only when the old directory is empty, that is, when every entry has moved.
    return rmdir(old.c_str()) == 0;
}

void setMountCheckHook(MountCheckHook hook, void* context)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = hook;
    g_hookContext = context;
}
