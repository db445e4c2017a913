// velm: the database service process. Started by the platform with the bridge
// epoch; serves the JVM's database requests until the JVM closes the bridge.
#include "dbservice/SqliteBridgeImpl.h"
#include "dbstorage/KeyRegistry.h"
#include "dbstorage/StorageVfs.h"
#include "util/IOMultiplexer.h"
#include "util/Log.h"

#include <cstdlib>
#include <sqlite3.h>

namespace {

constexpr int kConnectTimeoutMs = 480000;

enum ExitStatus {
    kExitNormal = 0,
    kExitUsage = 1,
    kExitSqliteSetup = 2,
    kExitConnect = 3,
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
    while (!bridge->isClosed())
        multiplexer->processNextMessage();

    logPrint(3, "Shutting down sqlite service.");
    if (std::getenv("VELM_STACK_REPORT") != nullptr)
        logPrint(0, "Worker stack high water: %zu of %zu bytes", bridge->getWorkerStackHighWater(),
                 ThreadedBridge::kWorkerStackSize);
    bridge->disconnect();
    clearKeyHash();
    sqlite3_shutdown();
    return kExitNormal;
}
