// velm: the database service process. Started by the platform with the bridge
// epoch; serves the JVM's database requests until the JVM closes the bridge
// or hangs up (its end of the channel closes without CLOSE, as when the JVM
// dies). Either way every connection is closed before the process ends, so
// open transactions roll back and the next JVM finds no database locked.
#include "dbservice/SqliteBridgeImpl.h"
#include "dbstorage/KeyRegistry.h"
#include "dbstorage/StorageVfs.h"
#include "util/IOMultiplexer.h"
#include "util/Log.h"

#include <csignal>
#include <cstdlib>
#include <sqlite3.h>

namespace {

constexpr int kConnectTimeoutMs = 480000;

enum ExitStatus {
    kExitNormal = 0,
    kExitUsage = 1,
    kExitSqliteSetup = 2,
    kExitConnect = 3,
    kExitHangUp = 4,
};

} // namespace

void sqliteLogCallback(void* /*argument*/, int code, const char* message)
{
    logPrint(0, "Error Code: %d, Message: %s", code, message);
}

int initializeSqliteService()
{
    logPrint(3, "Configuring serialized sqlite service.");
    int rc = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    if (rc != SQLITE_OK) {
        logPrint(3, "Could not configure serialized sqlite service. rc: %d", rc);
        return rc;
    }
    logPrint(3, "Configuring sqlite3 log to marlog.");
    rc = sqlite3_config(SQLITE_CONFIG_LOG, sqliteLogCallback, nullptr);
    if (rc != SQLITE_OK) {
        logPrint(3, "Could not configure sqlite3 log to marlog. rc: %d", rc);
        return rc;
    }
    // Paths come from the JVM: a "file:" URI could name another VFS and open
    // a file outside the media partitions. Plain names only.
    rc = sqlite3_config(SQLITE_CONFIG_URI, 0);
    if (rc != SQLITE_OK) {
        logPrint(3, "Could not turn off URI file names. rc: %d", rc);
        return rc;
    }
    logPrint(3, "Initializing sqlite service.");
    rc = sqlite3_initialize();
    if (rc == SQLITE_OK)
        rc = registerStorageVfs();
    if (rc != SQLITE_OK) {
        logPrint(3, "Could not initialize sqlite3.");
        return rc;
    }
    logPrint(3, "Enabling shared-cache mode for sqlite service.");
    rc = sqlite3_enable_shared_cache(1);
    if (rc != SQLITE_OK) {
        logPrint(3, "Could not enable shared-cache mode.");
        sqlite3_shutdown();
        return rc;
    }
    logPrint(3, "Initializing key hash.");
    initializeKeyHash();
    return SQLITE_OK;
}

int main(int argc, char** argv)
{
    // The log's stand-in writes to standard error, often a pipe of the
    // process that started velm. When that process dies, a log line must not
    // end velm before it has closed its databases.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 2) {
        logPrint(0, "Could not start the sqlite service: missing epoch parameter");
        return kExitUsage;
    }
    int rc = initializeSqliteService();
    if (rc != SQLITE_OK) {
        logPrint(0, "Could not start the sqlite service: failed sqlite init, rc: %d", rc);
        return kExitSqliteSetup;
    }

    IOMultiplexer* multiplexer = IOMultiplexer::getInstance();
    // The epoch is taken as the platform gives it: text that is no number is 0.
    int epoch = std::atoi(argv[1]);
    // Never deleted: the process ends with it.
    auto* bridge = new SqliteBridgeImpl(epoch);
    if (!bridge->connect(kConnectTimeoutMs)) {
        logPrint(0, "VELM failed to connect to the bridge.");
        return kExitConnect;
    }
    multiplexer->registerMuxed(bridge);
    while (!bridge->isClosed() && !bridge->isHungUp())
        multiplexer->processNextMessage();

    bool hungUp = bridge->isHungUp();
    if (hungUp)
        logPrint(0, "The JVM hung up the bridge; shutting down sqlite service.");
    else
        logPrint(3, "Shutting down sqlite service.");
    if (std::getenv("VELM_STACK_REPORT") != nullptr)
        logPrint(0, "Worker stack high water: %zu of %zu bytes", bridge->getWorkerStackHighWater(),
                 ThreadedBridge::kWorkerStackSize);
    bridge->disconnect();
    // Requests already running finish (their replies can no longer be sent);
    // those still queued are dropped. Then nothing uses a handle any more.
    bridge->stopWorkers();
    bridge->releaseAllOwners();
    clearKeyHash();
    sqlite3_shutdown();
    return hungUp ? kExitHangUp : kExitNormal;
}
