/*
 * Gives processes System V shared memory under keys derived from a path and an id. A user asks for
 * the key, gets the segment id, attaches and later detaches. The table of attached addresses,
 * guarded by its mutex, lets a detach find the segment and remove it once nobody uses it.
 */
#include "platform/SharedMemory.h"

#include "platform/PlatformRoot.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kSegmentMode = 0600;

std::mutex g_attachMutex;
// Which segment each attach address belongs to, for the removal at detach.
std::map<const void*, int> g_attached;

std::string keyFile(const char* path)
{
    std::string devicePath = path;
    // A bare name such as BridgeManager becomes /sys/ipc/BridgeManager; an absolute path is kept.
    if (devicePath.empty() || devicePath[0] != '/')
        devicePath = "/sys/ipc/" + devicePath;
    return devicePath;
}

} // namespace

key_t sharedMemoryKey(const char* path, int id)
{
    std::string devicePath = keyFile(path);
    if (!ensurePlatformParent(devicePath))
        return -1;
    std::string file = platformPath(devicePath);
    // An existing path is keyed by its identity whatever it is (a service's
    // socket cannot be opened), so both sides of a service get one key.
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        int fd = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        int rc = fstat(fd, &st);
        close(fd);
        if (rc != 0)
            return -1;
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 0x100000001b3ull;
        }
    };
    mix(static_cast<uint64_t>(st.st_dev));
    mix(static_cast<uint64_t>(st.st_ino));
    // All 32 bits of the id enter the hash, so ids that share a low byte still differ.
    mix(static_cast<uint32_t>(id));
    // Positive and never IPC_PRIVATE.
    key_t key = static_cast<key_t>((hash ^ (hash >> 32)) & 0x7fffffff);
    // The mask clears the sign bit, so a key cannot be mistaken for the -1 of a failure. A masked
    // result of zero becomes 1.
    return key == IPC_PRIVATE ? 1 : key;
}

int sharedMemoryGet(key_t key, size_t size, int platformFlags)
{
    int flags = kSegmentMode;
    if ((platformFlags & kSharedMemoryCreateBit) != 0)
        flags |= IPC_CREAT;
    return shmget(key, size, flags);
}

void* sharedMemoryAttach(int id)
{
    void* address = shmat(id, nullptr, 0);
    if (address != reinterpret_cast<void*>(-1)) {
        std::lock_guard<std::mutex> lock(g_attachMutex);
        g_attached[address] = id;
    }
    return address;
}

int sharedMemoryDetach(const void* address)
{
    // Stays -1 for an address that was not attached through sharedMemoryAttach; such memory is
    // detached but its segment is not removed.
    int id = -1;
    {
        std::lock_guard<std::mutex> lock(g_attachMutex);
        auto it = g_attached.find(address);
        if (it != g_attached.end()) {
            id = it->second;
            g_attached.erase(it);
        }
    }
    if (shmdt(address) != 0)
        return -1;
    shmid_ds status;
    // The count is read after shmdt, so zero means this was the last attachment in any process.
    if (id >= 0 && shmctl(id, IPC_STAT, &status) == 0 && status.shm_nattch == 0)
        shmctl(id, IPC_RMID, nullptr);
    return 0;
}

int sharedMemoryMarkForRemoval(int id)
{
    return shmctl(id, IPC_RMID, nullptr);
}
