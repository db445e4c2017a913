// The service bridge object that velm creates with its epoch: the three
// handle tables (tagged with the epoch's low byte), the owner map with one
// mutex per owner, and the two flags that end velm's main loop: closed (the
// JVM sent CLOSE) and hung up (the JVM's end of the channel closed without it).
#pragma once

#include "dbservice/SqliteBridge.h"

#include <atomic>
#include <map>
#include <memory>

class SqliteBridgeImpl : public SqliteBridge {
public:
    explicit SqliteBridgeImpl(int32_t epoch);
    ~SqliteBridgeImpl() override;
    SqliteBridgeImpl(const SqliteBridgeImpl&) = delete;
    SqliteBridgeImpl& operator=(const SqliteBridgeImpl&) = delete;

    // The handle tag of a service started with this epoch: its low byte, signed.
    static int8_t tagOfEpoch(int32_t epoch) { return static_cast<int8_t>(epoch & 0xFF); }

    void onDisconnect() override;
    void onPeerHangUp() override;
    bool isClosed() const { return m_closed.load() != 0; }
    bool isHungUp() const { return m_hungUp.load(); }

    // Closes every handle of every owner as the JVM's release of its owners
    // does: blobs, then statements, then connections, so that open
    // transactions roll back and SQLite lets go of its files. Only once the
    // workers are stopped: no request may hold a handle meanwhile.
    void releaseAllOwners();

    DatabaseTable* getDatabaseTable() override { return m_databases.get(); }
    StatementTable* getStatementTable() override { return m_statements.get(); }
    BlobTable* getBlobTable() override { return m_blobs.get(); }
    int lockOwner(int32_t owner) override;
    void unlockOwner(int32_t owner) override;
    bool hasOwner(int32_t owner) override;
    pthread_mutex_t* getOwnerMutex(int32_t owner) override;
    void removeOwner(int32_t owner) override;

    // Test seam: called with the owner's mutex held, right after lockOwner
    // took it, so a test can watch which requests run at the same time.
    using OwnerLockedHook = void (*)(int32_t owner, void* context);
    void setOwnerLockedHook(OwnerLockedHook hook, void* context);

private:
    std::unique_ptr<DatabaseTable> m_databases;
    std::unique_ptr<StatementTable> m_statements;
    std::unique_ptr<BlobTable> m_blobs;
    // Guards m_owners only.
    pthread_mutex_t m_serviceMutex;
    // owner -> its mutex, created on first use and owned by the map.
    std::map<int32_t, pthread_mutex_t*> m_owners;
    std::atomic<uint8_t> m_closed{0};
    std::atomic<bool> m_hungUp{false};
    std::atomic<OwnerLockedHook> m_ownerLockedHook{nullptr};
    std::atomic<void*> m_ownerLockedContext{nullptr};
};
