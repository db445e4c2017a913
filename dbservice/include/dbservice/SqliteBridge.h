// The database service's bridge to the JVM: routes every request of bridge
// type 11 to the request switch, keeps the three handle tables and one mutex
// per owner.
//
// An owner is the int32 with which the JVM labels a client of the service;
// every request that touches a handle names its owner first. The owner's
// mutex serialises that owner's requests across the bridge's workers while
// different owners run in parallel.
//
// Lock order: owner mutex, then a table's mutex. The service mutex (inside
// getOwnerMutex, hasOwner, removeOwner) is never held with another lock.
#pragma once

#include "bridge/ThreadedBridge.h"
#include "dbservice/HandleTable.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sqlite3.h>

class DataListReader;
class DataListWriter;

using DatabaseTable = HandleTable<sqlite3>;
using StatementTable = HandleTable<sqlite3_stmt>;
using BlobTable = HandleTable<sqlite3_blob>;

class SqliteBridge : public ThreadedBridge {
public:
    static constexpr int32_t kBridgeType = 11;
    static constexpr int32_t kWorkerCount = 4;
    static constexpr uint64_t kBridgeVersion = 1306245163123ULL;

    // A ThreadedBridge of type 11 whose four workers start here.
    SqliteBridge() : ThreadedBridge(kBridgeType, kWorkerCount) { }
    ~SqliteBridge() override = default;

    void onDisconnect() override = 0;
    // The service has no asynchronous messages.
    void handleAsyncMessage(int type, DataListReader& reader) override;
    // The request switch: reads the arguments of `type`, runs its handler and
    // writes the reply. A type the service does not know writes nothing.
    void handleSyncRequest(int type, DataListReader& reader, DataListWriter& writer) override;
    uint64_t getBridgeVersion() override { return kBridgeVersion; }

    virtual DatabaseTable* getDatabaseTable() = 0;
    virtual StatementTable* getStatementTable() = 0;
    virtual BlobTable* getBlobTable() = 0;
    // Always 0; handlers pass a non-zero result back as their result code.
    virtual int lockOwner(int32_t owner) = 0;
    virtual void unlockOwner(int32_t owner) = 0;
    // Whether any request of the owner has locked it since it was last removed.
    virtual bool hasOwner(int32_t owner) = 0;
    virtual pthread_mutex_t* getOwnerMutex(int32_t owner) = 0;
    virtual void removeOwner(int32_t owner) = 0;

    // Which connection each open blob reads. A connection must not be
    // closed under one of its blobs: an expired blob keeps no statement, so
    // SQLite would free the connection that the blob still points to. A
    // close that finds blobs is put off until the last of them is closed.
    void recordBlobConnection(sqlite3_blob* blob, sqlite3* connection);
    // Forgets the blob. Returns its connection when that connection's close
    // was put off and this was its last blob: the caller closes it after
    // the blob.
    sqlite3* forgetBlob(sqlite3_blob* blob);
    // True (and the close put off) when blobs of the connection are open.
    bool deferCloseWhileBlobsOpen(sqlite3* connection);

protected:
    SqliteBridge(const SqliteBridge&) = delete;
    SqliteBridge& operator=(const SqliteBridge&) = delete;

private:
    // Guards m_blobConnections only; held with no other lock.
    std::mutex m_blobMutex;
    std::map<sqlite3_blob*, sqlite3*> m_blobConnections;
    std::set<sqlite3*> m_closesPutOff;
};
