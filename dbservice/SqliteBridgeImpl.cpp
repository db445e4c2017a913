/*
 * Keeps the state that database requests share: a mutex for each owner, made on first use, and a
 * record of the connection each open blob reads. A request locks its owner through lockOwner,
 * works in the handle tables and unlocks. m_serviceMutex guards the owner map and is released
 * before an owner's mutex is waited for, so a busy owner does not hold up the others. A
 * connection's close first asks deferCloseWhileBlobsOpen, and the last forgetBlob hands back a
 * connection whose close was put off.
 */
#include "dbservice/SqliteBridgeImpl.h"

#include "ServiceAllocator.h"
#include "SqliteHandlers.h"
#include "dbservice/TextCrashPath.h"
#include "util/Log.h"

#include <cstdlib>
#include <vector>

void SqliteBridge::handleAsyncMessage(int /*type*/, DataListReader& /*reader*/)
{
}

void SqliteBridge::recordBlobConnection(sqlite3_blob* blob, sqlite3* connection)
{
    std::lock_guard<std::mutex> lock(m_blobMutex);
    m_blobConnections[blob] = connection;
}

// Returns a connection only when its close was put off and this was its last blob. With blobs A
// and B on one connection and a close already deferred, forgetting A returns null because B still
// reads it; forgetting B returns the connection, once.
sqlite3* SqliteBridge::forgetBlob(sqlite3_blob* blob)
{
    std::lock_guard<std::mutex> lock(m_blobMutex);
    auto it = m_blobConnections.find(blob);
    if (it == m_blobConnections.end())
        return nullptr;
    sqlite3* connection = it->second;
    m_blobConnections.erase(it);
    if (m_closesPutOff.count(connection) == 0)
        return nullptr;
    for (const auto& [other, reads] : m_blobConnections)
        if (reads == connection)
            return nullptr;
    m_closesPutOff.erase(connection);
    return connection;
}

bool SqliteBridge::deferCloseWhileBlobsOpen(sqlite3* connection)
{
    std::lock_guard<std::mutex> lock(m_blobMutex);
    for (const auto& [blob, reads] : m_blobConnections) {
        if (reads == connection) {
            m_closesPutOff.insert(connection);
            return true;
        }
    }
    return false;
}

SqliteBridgeImpl::SqliteBridgeImpl(int32_t epoch)
    : m_databases(std::make_unique<DatabaseTable>(tagOfEpoch(epoch))),
      m_statements(std::make_unique<StatementTable>(tagOfEpoch(epoch))),
      m_blobs(std::make_unique<BlobTable>(tagOfEpoch(epoch)))
{
    initializeMutex(&m_serviceMutex);
    // Before any request can open a collator.
    installServiceAllocator();
    installTextCrashPath();
}

SqliteBridgeImpl::~SqliteBridgeImpl()
{
    // The handlers use the tables and the owner map: no worker may run one
    // while they go away.
    stopWorkers();
    for (auto& [owner, mutex] : m_owners) {
        destroyMutex(mutex);
        std::free(mutex);
    }
    destroyMutex(&m_serviceMutex);
}

void SqliteBridgeImpl::onDisconnect()
{
    m_closed.store(1);
}

void SqliteBridgeImpl::onPeerHangUp()
{
    m_hungUp.store(true);
}

void SqliteBridgeImpl::releaseAllOwners()
{
    std::vector<int32_t> owners;
    {
        // The ids are copied so that the handler runs with this mutex free: lockOwner, hasOwner
        // and removeOwner each take it, and removeOwner changes the map.
        ScopedMutexLock lock(&m_serviceMutex);
        for (const auto& [owner, mutex] : m_owners)
            owners.push_back(owner);
    }
    sqliteReleaseOwnersHandler(*this, owners.data(), static_cast<int32_t>(owners.size()));
}

pthread_mutex_t* SqliteBridgeImpl::getOwnerMutex(int32_t owner)
{
    ScopedMutexLock lock(&m_serviceMutex);
    auto it = m_owners.find(owner);
    if (it != m_owners.end())
        return it->second;
    auto* mutex = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (mutex == nullptr)
        KAVRO_FATAL("getOwnerMutex", "Out of memory");
    initializeMutex(mutex);
    m_owners.emplace(owner, mutex);
    return mutex;
}

int SqliteBridgeImpl::lockOwner(int32_t owner)
{
    lockMutex(getOwnerMutex(owner));
    if (OwnerLockedHook hook = m_ownerLockedHook.load())
        hook(owner, m_ownerLockedContext.load());
    return 0;
}

void SqliteBridgeImpl::unlockOwner(int32_t owner)
{
    unlockMutex(getOwnerMutex(owner));
}

bool SqliteBridgeImpl::hasOwner(int32_t owner)
{
    ScopedMutexLock lock(&m_serviceMutex);
    return m_owners.find(owner) != m_owners.end();
}

// An unknown owner is ignored. No thread may hold or wait for the owner's mutex here, since it is
// destroyed and freed.
void SqliteBridgeImpl::removeOwner(int32_t owner)
{
    pthread_mutex_t* mutex = nullptr;
    {
        ScopedMutexLock lock(&m_serviceMutex);
        auto it = m_owners.find(owner);
        if (it == m_owners.end())
            return;
        mutex = it->second;
        m_owners.erase(it);
    }
    destroyMutex(mutex);
    std::free(mutex);
}

void SqliteBridgeImpl::setOwnerLockedHook(OwnerLockedHook hook, void* context)
{
    // The context goes in before the hook, because lockOwner loads them in the opposite order: a
    // thread that sees a newly set hook also sees its context.
    m_ownerLockedContext.store(context);
    m_ownerLockedHook.store(hook);
}
