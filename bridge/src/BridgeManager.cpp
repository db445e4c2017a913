/*
 * Divides one shared memory area among bridges, keyed by their type. Each registration reserves
 * the next aligned segment; locking then creates and attaches an area large enough for all of them
 * and closes registration. Addresses, sizes and offsets can be queried only after the lock, and a
 * call out of that order is fatal. The overloads that take a bridge just pass on its type.
 */
#include "bridge/BridgeManager.h"

#include "bridge/Bridge.h"
#include "platform/SharedMemory.h"
#include "util/Log.h"

#include <cerrno>
#include <new>
#include <unistd.h>

BridgeManager* BridgeManager::getInstance()
{
    // The static initializer runs once, even when several threads make the first call. Because
    // only a pointer is static, the destructor does not run at process exit.
    static BridgeManager* instance = [] {
        auto* manager = new (std::nothrow) BridgeManager();
        if (manager == nullptr)
            KAVRO_FATAL("getInstance", "Out of memory");
        return manager;
    }();
    return instance;
}

BridgeManager::~BridgeManager()
{
    if (m_address != nullptr)
        sharedMemoryDetach(m_address);
}

int BridgeManager::registerBridge(Bridge* bridge)
{
    return registerSegment(bridge->getType(), bridge, bridge->getRequestedSegmentSize());
}

// Returns the number of bridges registered after this call, not an index or an offset.
int BridgeManager::registerSegment(int32_t bridgeType, Bridge* bridge, uint32_t segmentSize)
{
    if (m_locked)
        KAVRO_FATAL("registerBridge", "BridgeManager::registerBridge bridgeManager already locked");
    if (segmentSize < kMinSegmentSize)
        KAVRO_FATAL("registerBridge", "BridgeManager::registerBridge m_segmentSize is too small");
    if (m_bridges.count(bridgeType) != 0)
        KAVRO_FATAL("registerBridge", "BridgeManager::registerBridge bridge type already registered");
    // The offset is the total before this segment is added. With an alignment of 16, for example,
    // and a total of 0, sizes 100 and 50 get offsets 0 and 112, and the total becomes 176.
    m_bridges[bridgeType] = Entry{bridge, segmentSize, m_total};
    m_total += roundUp(segmentSize, kSegmentAlignment);
    return ++m_count;
}

void BridgeManager::lockBridgeManager()
{
    if (m_bridges.empty())
        KAVRO_FATAL("lockBridgeManager", "BridgeManager::lockBridgeManager : no bridges registered");
    // Locking again keeps the area already attached; a second attach would replace m_address and
    // move every segment.
    if (m_locked)
        return;
    logPrint(3, "BridgeManager::registerBridge attaching to shmem of size %d", static_cast<int>(m_total));
    attachSharedMemory(roundUp(m_total, kAreaAlignment));
    // Set only once the attach has succeeded, since the getters take it as proof that the layout
    // is final.
    m_locked = true;
    logPrint(3, "BridgeManager::registerBridge attached to shmem");
}

void BridgeManager::attachSharedMemory(uint32_t size)
{
    key_t key = sharedMemoryKey(kKeyPath, static_cast<int>(getpid()));
    if (key == -1)
        KAVRO_FATAL("attachSharedMemory", "ftok error: %d", errno);
    int id = sharedMemoryGet(key, size, kShmemFlags);
    if (id == -1)
        KAVRO_FATAL("attachSharedMemory", "shmget error: %d", errno);
    void* address = sharedMemoryAttach(id);
    // A failed attach is reported as -1, not null, so a null test would miss it.
    if (address == reinterpret_cast<void*>(-1))
        KAVRO_FATAL("attachSharedMemory", "shmat error: %d", errno);
    m_shmemSize = size;
    m_address = static_cast<uint8_t*>(address);
}

void BridgeManager::unregisterBridge(Bridge* bridge)
{
    unregisterSegment(bridge->getType());
}

void BridgeManager::unregisterSegment(int32_t bridgeType)
{
    // An unknown type, or one already removed, leaves the count and the area alone.
    if (m_bridges.erase(bridgeType) == 0)
        return;
    --m_count;
    // All segments share one mapping, so it has to stay until the last bridge is gone.
    if (m_bridges.empty() && m_address != nullptr) {
        if (sharedMemoryDetach(m_address) != 0)
            logPrint(0, "shmdt error: %d", errno);
        // Keeps the destructor from detaching the same address twice.
        m_address = nullptr;
    }
}

uint32_t BridgeManager::getShmemSize() const
{
    if (!m_locked)
        KAVRO_FATAL("getShmemSize", "BridgeManager::getShmemSize : shmem not allocated");
    return m_shmemSize;
}

uint8_t* BridgeManager::getBridgeMemoryAddress(int32_t bridgeType) const
{
    // The address is tested too, because removing the last bridge detaches the area but leaves
    // m_locked set.
    if (!m_locked || m_address == nullptr)
        KAVRO_FATAL("getBridgeMemoryAddress",
                    "BridgeManager::getBridgeMemoryAddress : memory is not valid until BridgeManager is locked");
    auto it = m_bridges.find(bridgeType);
    if (it == m_bridges.end())
        KAVRO_FATAL("getBridgeMemoryAddress", "BridgeManager::getBridgeMemoryAddress bridge type not found");
    return m_address + it->second.offset;
}

uint32_t BridgeManager::getSegmentSize(int32_t bridgeType) const
{
    if (!m_locked)
        KAVRO_FATAL("getSegmentSize",
                    "BridgeManager::getSegmentSize : segmentSize is not valid until bridgemanager is locked");
    auto it = m_bridges.find(bridgeType);
    if (it == m_bridges.end())
        KAVRO_FATAL("getSegmentSize", "BridgeManager::getSegmentSize bridge type not found");
    // This is the size given at registration, without the alignment padding that follows the
    // segment.
    return it->second.segmentSize;
}

uint32_t BridgeManager::getOffset(int32_t bridgeType) const
{
    if (!m_locked)
        KAVRO_FATAL("getOffset", "BridgeManager::getOffset : offset is not valid until bridgemanager is locked");
    auto it = m_bridges.find(bridgeType);
    if (it == m_bridges.end())
        KAVRO_FATAL("getOffset", "BridgeManager::getOffset bridge type not found");
    return it->second.offset;
}

uint8_t* BridgeManager::getBridgeMemoryAddress(const Bridge* bridge) const
{
    return getBridgeMemoryAddress(bridge->getType());
}

uint32_t BridgeManager::getSegmentSize(const Bridge* bridge) const
{
    return getSegmentSize(bridge->getType());
}

uint32_t BridgeManager::getOffset(const Bridge* bridge) const
{
    return getOffset(bridge->getType());
}
