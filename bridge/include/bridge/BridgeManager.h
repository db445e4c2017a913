// The per-process shared-memory area of the bridges.
//
// Every bridge of a process registers its segment size when it is
// constructed; the first connect locks the manager and attaches one System V
// area keyed by ftok("BridgeManager", process id), divided into one segment
// per bridge type in registration order (offsets rounded up to 4096, the area
// to 1 MiB). After the lock no bridge can register. The manager takes no lock
// of its own: registrations happen during start-up on one thread.
#pragma once

#include <cstdint>
#include <map>

class Bridge;

class BridgeManager {
public:
    static constexpr uint32_t kMinSegmentSize = 0x4000;
    static constexpr uint32_t kSegmentAlignment = 4096;
    static constexpr uint32_t kAreaAlignment = 0x100000;
    // The platform's shmget flag word: create when absent.
    static constexpr int kShmemFlags = 0x41000;
    static constexpr const char* kKeyPath = "BridgeManager";

    // The process's manager, created on first use.
    static BridgeManager* getInstance();

    BridgeManager() = default;
    ~BridgeManager();
    BridgeManager(const BridgeManager&) = delete;
    BridgeManager& operator=(const BridgeManager&) = delete;

    // Records the bridge's type and segment size; returns the number of bridges.
    int registerBridge(Bridge* bridge);
    int registerSegment(int32_t bridgeType, Bridge* bridge, uint32_t segmentSize);
    void lockBridgeManager();
    void attachSharedMemory(uint32_t size);
    void unregisterBridge(Bridge* bridge);
    void unregisterSegment(int32_t bridgeType);

    bool isLocked() const { return m_locked; }
    uint32_t getShmemSize() const;
    uint8_t* getBridgeMemoryAddress(int32_t bridgeType) const;
    uint32_t getSegmentSize(int32_t bridgeType) const;
    uint32_t getOffset(int32_t bridgeType) const;
    uint8_t* getBridgeMemoryAddress(const Bridge* bridge) const;
    uint32_t getSegmentSize(const Bridge* bridge) const;
    uint32_t getOffset(const Bridge* bridge) const;

    static uint32_t roundUp(uint32_t value, uint32_t alignment)
    {
        return (value + alignment - 1) / alignment * alignment;
    }

private:
    struct Entry {
        Bridge* bridge;
        uint32_t segmentSize;
        uint32_t offset;
    };

    std::map<int32_t, Entry> m_bridges;
    bool m_locked = false;
    uint32_t m_total = 0;
    int m_count = 0;
    uint32_t m_shmemSize = 0;
    uint8_t* m_address = nullptr;
};
