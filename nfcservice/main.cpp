// tapwell: the NFC service process. Started by the platform with no argument
// or with "restart"; brings up the stack and the controller, connects
// NFCBridge to the JVM and serves it for ever. It ends only through the crash
// path (exit 1) or, on this machine, SIGTERM (exit 0).
#include "FamilyInit.h"
#include "Startup.h"
#include "nfcservice/NFCBridge.h"
#include "platform/PlatformSignals.h"
#include "util/IOMultiplexer.h"
#include "utilities/NfcLog.h"
#include "utilities/Stopwatch.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread leaves these signals
    // to the platform's signal thread.
    platformBlockServiceSignals();
    platformSetTerminateHandler(terminateOnRequest);
    std::signal(SIGPIPE, SIG_IGN);

    bool restart = false;
    for (int i = 0; i < argc; ++i) {
        NFC_LOG(kNfcLogInfo, "argv[%d]:<%s>", i, argv[i]);
        if (std::strcmp(argv[i], "restart") == 0)
            restart = true;
    }
    NFC_LOG(kNfcLogInfo, "Starting NFC Process");
    stopwatchStart();
    NFC_LOG(kNfcLogInfo, "Initializing Open NFC stack and Bridge interface");
    InitStack();

    if (restart) {
        updateFirmware(false);
    } else {
        stopwatchLog("updating firmware");
        updateFirmware(true);
        stopwatchLog("[done] updating firmware");
    }

    InitNfcFeatures();
    InitDetection();
    InitIso14443();
    P2PInit();
    InitSE();
    activateSim();
    InitUICC();
    ApplyNfcFeatures(0);
    registerInternalFieldListener();

    NFC_LOG(kNfcLogInfo, "Starting os test loop");
    osTestStart();
    NFC_LOG(kNfcLogInfo, "Checking for SE lock bit, init'ing lock APDUs from NVRAM...");
    checkSecureElementLock();

    NFC_LOG(kNfcLogInfo, "Creating new Bridge instance");
    // Never deleted: the process ends with it.
    auto* bridge = new NFCBridge();
    setNfcBridgeInstance(bridge);
    secureElementWipeBridgeReady(bridge);
    NFC_LOG(kNfcLogInfo, "Connecting to Java");
    stopwatchLog("bridgeInst->connect()");
    bool connected = bridge->connect();
    stopwatchLog("[done] bridgeInst->connect()");
    if (!connected) {
        NFC_ERROR("Could not connect");
        std::abort();
    }

    IOMultiplexer* multiplexer = IOMultiplexer::getInstance();
    multiplexer->registerMuxed(bridge);
    for (;;) {
        stopwatchLog("processing message");
        NFC_LOG(kNfcLogInfo, "Calling processNextMessage");
        multiplexer->processNextMessage();
        stopwatchLog("[done] processing message");
    }
}
