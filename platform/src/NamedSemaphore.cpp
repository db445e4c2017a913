/*
 * Maps device semaphore names to POSIX named semaphores whose names carry a hash of the platform
 * root, so that programs with different roots stay apart. Open, unlink and the bulk removal build
 * the same prefix, so they must run under the same root to meet the same semaphores. Failures are
 * reported as the sem_ functions do, through errno.
 */
#include "platform/NamedSemaphore.h"

#include "platform/PlatformRoot.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>

namespace {

constexpr const char* kDevicePrefix = "/sys/sem/";
// Where glibc keeps named semaphores, each as "sem.<name without slash>".
constexpr const char* kSemaphoreDirectory = "/dev/shm";

std::string rootPrefix()
{
    // FNV-1a over the root: short, stable and without slashes.
    uint64_t hash = 0xcbf29ce484222325ull;
    // Reading bytes as unsigned keeps values above 127 from being sign-extended into the hash.
    for (unsigned char c : platformRoot()) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // The text takes 6 + 16 + 1 = 23 characters and its terminator.
    char text[40];
    std::snprintf(text, sizeof text, "kavro-%016llx-", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

// The name must not be null. "/sys/sem/audio/mix" loses its prefix and becomes "/kavro-<16 hex
// digits>-audio_mix"; inner slashes are replaced because a POSIX semaphore name may have only the
// leading one.
std::string namedSemaphoreSystemName(const char* deviceName)
{
    std::string name = deviceName;
    size_t prefixLength = std::strlen(kDevicePrefix);
    if (name.compare(0, prefixLength, kDevicePrefix) == 0)
        name.erase(0, prefixLength);
    while (!name.empty() && name[0] == '/')
        name.erase(0, 1);
    for (char& c : name)
        if (c == '/')
            c = '_';
    std::string systemName = "/";
    systemName += rootPrefix();
    systemName += name;
    return systemName;
}

sem_t* namedSemaphoreOpen(const char* deviceName, int openFlags, mode_t mode, unsigned value)
{
    return sem_open(namedSemaphoreSystemName(deviceName).c_str(), openFlags, mode, value);
}

int namedSemaphoreClose(sem_t* semaphore)
{
    return sem_close(semaphore);
}

int namedSemaphoreUnlink(const char* deviceName)
{
    return sem_unlink(namedSemaphoreSystemName(deviceName).c_str());
}

int namedSemaphoreRemoveAllOfRoot()
{
    std::string fileStart = "sem." + rootPrefix();
    DIR* directory = opendir(kSemaphoreDirectory);
    if (directory == nullptr)
        return 0;
    int removed = 0;
    while (dirent* entry = readdir(directory)) {
        if (std::strncmp(entry->d_name, fileStart.c_str(), fileStart.size()) != 0)
            continue;
        std::string name = "/";
        // Skips "sem." to get from the file name back to the name that sem_unlink expects after
        // its slash.
        name += entry->d_name + 4;
        if (sem_unlink(name.c_str()) == 0)
            ++removed;
    }
    closedir(directory);
    return removed;
}
