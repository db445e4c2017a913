/*
 * Brings the NFC stack up, keeps its controller's firmware current and takes the stack down again
 * on request or after a crash. InitStack registers the two API clients, then StartStack installs
 * the signal handlers, initializes the library and starts a thread that runs its event loop.
 * Controller operations are asynchronous: the calling thread starts one and waits on a semaphore
 * or an atomic state until a callback reports the end. The event loop therefore has to be running
 * before a reset, a parameter check or an update is tried. Both shutdown paths meet in stopStack,
 * which joins the thread or detaches it.
 */
#include "Startup.h"

#include "FamilyInit.h"
#include "nfc_bridge/Client.h"
#include "nfc_images/NfcImages.h"
#include "platform/Logworthy.h"
#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

// Zero means not registered, the same value clientRegister gives on failure. The request
// forwarders use the constant kJvmClientId instead of this variable, so the two have to agree.
uint32_t g_jvmClientId = 0;
uint32_t g_internalClientId = 0;

namespace {

// Painted over the whole event loop stack before the thread starts; bytes that still hold it later
// count as never used.
constexpr uint8_t kEventLoopStackFill = 0xA5;
// In microseconds: 500000 is half a second, used both between progress messages and before a
// failed load is tried again.
constexpr useconds_t kPollIntervalUs = 500000;
constexpr useconds_t kCrashStopWaitUs = 100000;
// A capacity in 16-bit units, not bytes: a buffer of 128 units takes 256 bytes.
constexpr uint32_t kPropertyUnits = 128;
constexpr uint32_t kRfReplyCapacity = 6;
constexpr uint8_t kRfReadCommand = 2;
constexpr size_t kRfExpectedBytes = 7;
constexpr int kPulseLogworthyLevel = 4;

// A static area instead of one chosen by the thread library, so its size is known and its contents
// can be examined. The alignment suits pthread_attr_setstack, which may refuse a badly aligned
// area.
alignas(4096) uint8_t g_eventLoopStack[kEventLoopStackSize];
pthread_t g_eventLoopThread;
// True while there is a thread that still has to be joined or detached. stopStack clears it with
// an exchange, so only one caller can do either.
std::atomic<bool> g_eventLoopStarted{false};
WHandle g_exceptionMonitor = W_NULL_HANDLE;
// Written by the read callback on the event-loop thread, read by the main
// thread after the semaphore.
std::atomic<uint32_t> g_lastRfReplyLength{0};

// For calls that report through errno. It does not return, so code after a failed check never
// runs.
[[noreturn]] void failPosix(const char* file, unsigned line, const char* text)
{
    // The reason is fetched before any logging, because the log calls may themselves change errno.
    const char* reason = std::strerror(errno);
    log_printf(kNfcLogTrace, "File: %s, Line: %u", file, line);
    log_printf(kNfcLogError, "%s FAILed: <%s>", text, reason);
    std::abort();
}

// The do-while form makes the macro a single statement, so it can stand under an if without
// braces. Because it expands in place, the logged file and line are those of the checked call.
#define SEM_CHECK(call, text)                                                                                          \
    do {                                                                                                               \
        if ((call) != 0)                                                                                               \
            failPosix(__FILE__, static_cast<unsigned>(__LINE__), text);                                                \
    } while (0)

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// 16-bit property text as 8-bit text for the log.
const char* narrow(const char16_t* text)
{
    return wideToAscii(reinterpret_cast<const uint16_t*>(text));
}

// Ends the wait in resetController. A failed reset aborts the process instead of posting, so the
// waiting thread can take its wake-up as proof of success.
void resetCompleteCB(void* parameter, W_ERROR result)
{
    NFC_LOG(kNfcLogInfo, "NFCC Reset complete");
    if (result != W_SUCCESS) {
        NFC_ERROR("NFCC Reset FAILed %s - aborting", errorName(result));
        std::abort();
    }
    SEM_CHECK(sem_post(static_cast<sem_t*>(parameter)), "sem_post( semWait )");
}

// Posts on failure too, otherwise checkRFParameters would wait forever. The error is only logged
// here; the waiting side judges the read by its length.
void rfReadCB(void* parameter, uint32_t length, W_ERROR result)
{
    if (result != W_SUCCESS)
        NFC_LOG(kNfcLogInfo, "NFC Action FAILed: %s", errorName(result));
    // The length must be stored before the post, since the waiting thread reads it as soon as it
    // wakes.
    g_lastRfReplyLength.store(length);
    SEM_CHECK(sem_post(static_cast<sem_t*>(parameter)), "sem_post( (sem_t*)param )");
}

// One parameter to read and the bytes it should hold. Expected bytes that a row leaves out are
// zero, so {0xD9} compared over two bytes means D9 00.
struct RfRow {
    uint8_t pipe;
    const char* name;
    uint8_t parameter;
    uint8_t expected[kRfExpectedBytes];
};

// Names padded to 27 characters, as printed.
const RfRow kRfRows[] = {
    {17, "P_HCI_PIPE_MREAD_NFC_T1    ", 0x12, {0x02, 0xFE}},
    {17, "P_HCI_PIPE_MREAD_NFC_T1    ", 0x1B, {0x08, 0x90}},
    {17, "P_HCI_PIPE_MREAD_NFC_T1    ", 0x1C, {0x02, 0x02}},
    {19, "P_HCI_PIPE_MREAD_ISO_15_3  ", 0x12, {0x02, 0x80}},
    {19, "P_HCI_PIPE_MREAD_ISO_15_3  ", 0x1B, {0x18, 0x90}},
    {19, "P_HCI_PIPE_MREAD_ISO_15_3  ", 0x1C, {0x02, 0x02}},
    {21, "P_HCI_PIPE_MREAD_NFC_T3    ", 0x12, {0x02, 0x80}},
    {21, "P_HCI_PIPE_MREAD_NFC_T3    ", 0x1B, {0x18, 0x90}},
    {21, "P_HCI_PIPE_MREAD_NFC_T3    ", 0x1C, {0x02, 0x42}},
    {22, "P_HCI_PIPE_MREAD_ISO_14_B_3", 0x12, {0x02, 0x80}},
    {22, "P_HCI_PIPE_MREAD_ISO_14_B_3", 0x1B, {0x18, 0x90}},
    {22, "P_HCI_PIPE_MREAD_ISO_14_B_3", 0x1C, {0x02, 0x42}},
    {16, "P_HCI_PIPE_MREAD_ISO_14_B_4", 0x12, {0x02, 0x80}},
    {16, "P_HCI_PIPE_MREAD_ISO_14_B_4", 0x1B, {0x18, 0x90}},
    {16, "P_HCI_PIPE_MREAD_ISO_14_B_4", 0x1C, {0x02, 0x42}},
    {24, "P_HCI_PIPE_MREAD_ISO_14_A_3", 0x12, {0x02, 0xFE}},
    {24, "P_HCI_PIPE_MREAD_ISO_14_A_3", 0x1B, {0x18, 0x90}},
    {24, "P_HCI_PIPE_MREAD_ISO_14_A_3", 0x1C, {0x02, 0x02}},
    {18, "P_HCI_PIPE_MREAD_ISO_14_A_4", 0x12, {0x02, 0xFE}},
    {18, "P_HCI_PIPE_MREAD_ISO_14_A_4", 0x1B, {0x18, 0x90}},
    {18, "P_HCI_PIPE_MREAD_ISO_14_A_4", 0x1C, {0x02, 0x02}},
    {8, "P_HCI_PIPE_MCARD_ISO_14_B_4", 0x18, {0xD9}},
    {8, "P_HCI_PIPE_MCARD_ISO_14_B_4", 0x19, {0x00, 0x10}},
    {10, "P_HCI_PIPE_MCARD_ISO_14_A_4", 0x18, {0xD9}},
    {10, "P_HCI_PIPE_MCARD_ISO_14_A_4", 0x19, {0x00, 0x10}},
    {2, "P_HCI_PIPE_MANAGEMENT      ", 0x24, {0x03, 0x82}},
    {2, "P_HCI_PIPE_MANAGEMENT      ", 0x25, {}},
    {2, "P_HCI_PIPE_MANAGEMENT      ", 0x0A, {0x69, 0x0F}},
};

// Selects the getter and the print format for a property; a row with the wrong kind would query it
// through the wrong call.
enum class PropertyKind { kString, kInteger, kBoolean };

struct PropertyRow {
    uint8_t id;
    const char* name;
    PropertyKind kind;
};

// #id turns the argument into text before it is expanded, so the log shows the constant's name
// while the first field gets its number.
#define NFC_PROPERTY(id, kind)                                                                                         \
    {                                                                                                                  \
        id, #id, PropertyKind::kind                                                                                    \
    }
const PropertyRow kPropertyRows[] = {
    NFC_PROPERTY(W_NFCC_PROP_LIBRARY_VERSION, kString),
    NFC_PROPERTY(W_NFCC_PROP_LIBRARY_IMPL, kString),
    NFC_PROPERTY(W_NFCC_PROP_LOADER_VERSION, kString),
    NFC_PROPERTY(W_NFCC_PROP_FIRMWARE_VERSION, kString),
    NFC_PROPERTY(W_NFCC_PROP_HARDWARE_VERSION, kString),
    NFC_PROPERTY(W_NFCC_PROP_HARDWARE_SN, kString),
    NFC_PROPERTY(W_NFCC_PROP_NFC_HAL_VERSION, kString),
    NFC_PROPERTY(W_NFCC_PROP_SE_NUMBER, kInteger),
    NFC_PROPERTY(W_NFCC_PROP_READER_ISO_14443_A_MAX_RATE, kInteger),
    NFC_PROPERTY(W_NFCC_PROP_READER_ISO_14443_A_INPUT_SIZE, kInteger),
    NFC_PROPERTY(W_NFCC_PROP_READER_ISO_14443_B_MAX_RATE, kInteger),
    NFC_PROPERTY(W_NFCC_PROP_READER_ISO_14443_B_INPUT_SIZE, kInteger),
    NFC_PROPERTY(W_NFCC_PROP_CARD_ISO_14443_A_MAX_RATE, kInteger),
    NFC_PROPERTY(W_NFCC_PROP_CARD_ISO_14443_B_MAX_RATE, kInteger),
    NFC_PROPERTY(W_NFCC_PROP_STANDBY_TIMEOUT, kInteger),
    NFC_PROPERTY(W_NFCC_PROP_BATTERY_LOW_SUPPORTED, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_BATTERY_OFF_SUPPORTED, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_STANDBY_SUPPORTED, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_CARD_ISO_14443_A_CID, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_CARD_ISO_14443_A_NAD, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_CARD_ISO_14443_B_CID, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_CARD_ISO_14443_B_NAD, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_READER_ISO_14443_A_CID, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_READER_ISO_14443_A_NAD, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_READER_ISO_14443_B_CID, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_READER_ISO_14443_B_NAD, kBoolean),
    NFC_PROPERTY(W_NFCC_PROP_P2P, kBoolean),
};
#undef NFC_PROPERTY

// Loads one image; the last state (1 done, 0 failed).
uint32_t loadImage(const uint8_t* image, uint32_t length, const char* what, const char* success, bool resetBetweenTries)
{
    // The callback writes to this local through its address. The polling loop below keeps the
    // function from returning while an update is still under way.
    std::atomic<uint32_t> state{kFirmwareStateFailed};
    for (uint32_t attempt = 0; attempt < kImageTries; ++attempt) {
        // Set before the update starts, not after: a callback that finished quickly would
        // otherwise have its result overwritten, and the poll would never end.
        state.store(kFirmwareStateLoading);
        NFC_LOG(kNfcLogInfo, "%s", what);
        WNFCControllerFirmwareUpdate(FirmwareUpdateCB, &state, image, length, W_NFCC_MODE_MAINTENANCE);
        // Only the callback moves the state away from loading. There is no time limit, so an
        // update that never reports back holds the caller here.
        while (state.load() == kFirmwareStateLoading) {
            NFC_LOG(kNfcLogInfo, "Updated %u of %u bytes", WNFCControllerFirmwareUpdateState(), length);
            usleep(kPollIntervalUs);
        }
        if (state.load() == kFirmwareStateDone) {
            NFC_LOG(kNfcLogInfo, "%s", success);
            break;
        }
        NFC_LOG(kNfcLogError, "Update failed - sleeping 1/2 s. before retrying");
        usleep(kPollIntervalUs);
        // This also runs after the last failed try, so with resets enabled the controller has been
        // reset to maintenance mode once more when failure is returned.
        if (resetBetweenTries) {
            NFC_LOG(kNfcLogInfo, "Reset NFC Controller to Maintenance-Mode");
            resetController(W_NFCC_MODE_MAINTENANCE);
        }
    }
    return state.load();
}

} // namespace

// Has to run before requests are served, because they name their client by a fixed id.
void createApiClients()
{
    NFC_TRACE_ENTER("()");
    fillTagNameMap();
    clientListInit();
    // The JVM's client comes first on purpose: the ids follow the order of registration, and the
    // forwarders count on it being 1. Swapping the two calls would make requests act for the
    // internal client.
    g_jvmClientId = clientRegister();
    if (g_jvmClientId == 0)
        NFC_UNEXPECTED_FAILURE("Could not create NFC API client for JVM");
    g_internalClientId = clientRegister();
    if (g_internalClientId == 0)
        NFC_UNEXPECTED_FAILURE("Could not create NFC API client for internal");
    NFC_TRACE_EXIT();
}

// The clients are registered before the event loop exists. Authentication and exception monitoring
// come after StartStack, and a failure of either is logged without stopping the start.
void InitStack()
{
    NFC_TRACE_ENTER("()");
    createApiClients();
    StartStack();
    W_ERROR error = WSecurityAuthenticate(nullptr, 0);
    if (error != W_SUCCESS)
        NFC_LOG(kNfcLogInfo, "OpenNFC security authenticate failure: %d", static_cast<int>(error));
    error = WNFCControllerMonitorException(ControllerExceptionEventCB, nullptr, &g_exceptionMonitor);
    if (error != W_SUCCESS)
        NFC_LOG(kNfcLogInfo, "Exception monitor registration fail!");
    NFC_TRACE_EXIT();
}

void StartStack()
{
    NFC_TRACE_ENTER("()");
    // The handlers are installed before the library is initialized, so a crash or abort during the
    // rest of the start already goes through crashSignalHandler.
    const PlatformSigAction crashAction{crashSignalHandler, 5, 0};
    const PlatformSigAction wipeAction{crashSignalHandler, 0, 0};
    platformSigaction(kPlatformSignalAbort, &crashAction);
    platformSigaction(kPlatformSignalFault, &crashAction);
    platformSigaction(kPlatformSignalWipe, &wipeAction);

    // Lives on this function's stack and is lent to the new thread, so the function may not leave
    // before the thread has posted to it.
    sem_t semInit;
    SEM_CHECK(sem_init(&semInit, 0, 0), "sem_init( &semInit, 0, 0 )");
    W_ERROR error = WBasicInit(u"4.2");
    if (error != W_SUCCESS) {
        NFC_ERROR("WBasicInit() FAILed: %s", errorName(error));
        std::abort();
    }
    NFC_LOG(kNfcLogInfo, "Stack Initialized");

    // The stack is measured by how much of this fill is left.
    std::memset(g_eventLoopStack, kEventLoopStackFill, sizeof g_eventLoopStack);
    // The pthread calls return their error number instead of setting errno, which is why the
    // checks here format rc and do not use failPosix.
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc != 0) {
        NFC_ERROR("Thread Attribute Init FAILed: %u <%s>", static_cast<unsigned>(rc), std::strerror(rc));
        std::abort();
    }
    rc = pthread_attr_setstack(&attributes, g_eventLoopStack, sizeof g_eventLoopStack);
    if (rc != 0) {
        NFC_ERROR("Thread Set Stack FAILed: %u <%s>", static_cast<unsigned>(rc), std::strerror(rc));
        std::abort();
    }
    rc = pthread_create(&g_eventLoopThread, &attributes, eventLoopThread, &semInit);
    // The attributes are needed only while the thread is created. Destroying them before rc is
    // tested covers success and failure with one call.
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        NFC_ERROR("Thread Create FAILed: %u <%s>", static_cast<unsigned>(rc), std::strerror(rc));
        std::abort();
    }
    // Set only once a thread exists, so that stopStack never joins or detaches an unset thread id.
    g_eventLoopStarted.store(true);
    NFC_LOG(kNfcLogInfo, "Waiting for event loop thread to start");
    // The post shows that the thread is running and is about to enter the event loop. After it the
    // thread no longer uses the semaphore, so it can be destroyed.
    SEM_CHECK(sem_wait(&semInit), "sem_wait( &semInit )");
    SEM_CHECK(sem_destroy(&semInit), "sem_destroy( &semInit )");

    // These come last because the parameter check waits for callbacks that are delivered on the
    // event loop thread.
    dumpControllerProperties();
    checkRFParameters();
    NFC_TRACE_EXIT();
}

// The thread's whole life: it signals its start once, then stays in the event loop until
// WBasicStopEventLoop ends it.
void* eventLoopThread(void* startSemaphore)
{
    NFC_LOG(kNfcLogInfo, "Event loop thread starting");
    SEM_CHECK(sem_post(static_cast<sem_t*>(startSemaphore)), "sem_post( semInit )");
    WBasicExecuteEventLoop();
    NFC_LOG(kNfcLogError, "Event loop thread exiting");
    return nullptr;
}

// With `join` set this waits until the event loop thread has really ended before the library is
// terminated. The crash path cannot afford that wait, as it might never finish, and gives the loop
// a tenth of a second instead.
void stopStack(bool join)
{
    NFC_LOG(kNfcLogInfo, "Stopping event loop");
    WBasicStopEventLoop();
    if (join) {
        if (g_eventLoopStarted.exchange(false)) {
            int rc = pthread_join(g_eventLoopThread, nullptr);
            if (rc != 0)
                NFC_LOG(kNfcLogError, "Thread Join FAILed: %u <%s>", static_cast<unsigned>(rc), std::strerror(rc));
        }
    } else {
        usleep(kCrashStopWaitUs);
        // Not joined: the thread may be the one that crashed, held in its
        // signal handler. Detached, it is not left behind unaccounted.
        if (g_eventLoopStarted.exchange(false))
            pthread_detach(g_eventLoopThread);
    }
    WBasicTerminate();
}

// Serves all three signals installed by StartStack. Abort and fault end the process; the wipe
// signal does its work and lets the interrupted code go on.
void crashSignalHandler(int signal, const PlatformSignalInfo* info)
{
    NFC_LOG(kNfcLogInfo, "Signal: %u", static_cast<unsigned>(signal));
    if (signal == kPlatformSignalAbort || signal == kPlatformSignalFault) {
        if (signal == kPlatformSignalAbort)
            NFC_LOG(kNfcLogError, "Aborting!");
        else
            NFC_LOG(kNfcLogError, "Segmentation fault @0x%lx", static_cast<unsigned long>(info->faultAddress));
        stopStack(false);
        // _exit skips exit handlers and static destructors, which could stumble over the state
        // that caused the crash. The code 1 sets this apart from the requested stop, which ends
        // with 0.
        _exit(1);
    }
    if (signal == kPlatformSignalWipe) {
        wipeSecureElementOnSignal();
        return;
    }
    NFC_LOG(kNfcLogError, "Unhandled signal: %u", static_cast<unsigned>(signal));
}

void terminateOnRequest()
{
    NFC_LOG(kNfcLogInfo, "Terminating on request");
    // Joining first means the thread's use of its stack is over before the high water mark is
    // measured below.
    stopStack(true);
    if (std::getenv("TAPWELL_STACK_REPORT") != nullptr)
        NFC_LOG(kNfcLogInfo, "Event loop stack high water: %zu of %zu bytes", eventLoopStackHighWater(),
                kEventLoopStackSize);
    _exit(0);
}

// The store is the last thing done on either path. Once loadImage sees the new state it may
// return, and the atomic that `state` points to is gone.
void FirmwareUpdateCB(void* state, W_ERROR result)
{
    auto* firmwareState = static_cast<std::atomic<uint32_t>*>(state);
    if (result == W_SUCCESS) {
        NFC_LOG(kNfcLogInfo, "Firmware Update OK");
        firmwareState->store(kFirmwareStateDone);
        return;
    }
    NFC_LOG(kNfcLogError, "Firmware Update FAILed: %s", errorName(result));
    logworthy("FW_UPDATE_FAIL", kNfcLogworthyCategory, kFatalLogworthyLevel);
    firmwareState->store(kFirmwareStateFailed);
}

// Without `force`, a controller that already has the expected version only gets its pulse period
// set. Otherwise the loader and firmware image is loaded first and the RF parameters only if that
// succeeded; then the controller goes back to active mode, and success is followed by a fresh dump
// and check.
void updateFirmware(bool force)
{
    char16_t version[kPropertyUnits] = {};
    uint32_t versionLength = 0;
    if (!force) {
        W_ERROR error =
            WNFCControllerGetProperty(W_NFCC_PROP_FIRMWARE_VERSION, version, kPropertyUnits, &versionLength);
        // Drops the terminating zero from the count. A five-character version is an array of 6
        // units or 12 bytes, and 12 / 2 - 1 gives 5.
        constexpr uint32_t expectedLength = sizeof kExpectedFirmwareVersion / sizeof(char16_t) - 1;
        // The lengths are compared first, so a version that merely begins with the expected text
        // does not pass as a match.
        if (error == W_SUCCESS && versionLength == expectedLength &&
            std::memcmp(version, kExpectedFirmwareVersion, expectedLength * sizeof(char16_t)) == 0) {
            NFC_LOG(kNfcLogInfo, "NFC firmware version match");
            setReaderPulsePeriod(kReaderPulsePeriodMs);
            return;
        }
    }

    std::memset(version, 0, sizeof version);
    // Asks the image for its version, not the controller. An image that cannot even be read aborts
    // the process here, before the controller has been put into maintenance mode.
    W_ERROR error =
        WNFCControllerGetFirmwareProperty(kBuiltInFirmwareImage, kBuiltInFirmwareImageLength,
                                          W_NFCC_PROP_FIRMWARE_VERSION, version, kPropertyUnits, &versionLength);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "Could not get firmware version: %s", errorName(error));
        std::abort();
    }
    NFC_LOG(kNfcLogInfo, "Firmware Version: %s", narrow(version));
    NFC_LOG(kNfcLogInfo, "Reset NFC Controller to Maintenance-Mode");
    resetController(W_NFCC_MODE_MAINTENANCE);

    uint32_t state = loadImage(kBuiltInFirmwareImage, kBuiltInFirmwareImageLength, "Updating Loader+Firmware",
                               "Loader+Firmware update OK", true);
    if (state == kFirmwareStateDone) {
        // Clears the firmware's version text so that none of it can show up behind a shorter RF
        // parameter version.
        std::memset(version, 0, sizeof version);
        error =
            WNFCControllerGetFirmwareProperty(kBuiltInRfParameterImage, kBuiltInRfParameterImageLength,
                                              W_NFCC_PROP_FIRMWARE_VERSION, version, kPropertyUnits, &versionLength);
        // Not fatal, unlike the same failure for the firmware image: the version is only logged,
        // and the load is tried regardless.
        if (error != W_SUCCESS)
            NFC_LOG(kNfcLogError, "Could not get RF Parameter version: %s", errorName(error));
        else
            NFC_LOG(kNfcLogInfo, "RF Parameter Version: %s", narrow(version));
        state = loadImage(kBuiltInRfParameterImage, kBuiltInRfParameterImageLength, "Updating RF Parameters",
                          "RF Parameter update OK", false);
    }

    NFC_LOG(kNfcLogInfo, "Reset NFC Controller to Active-Mode");
    // Done before the outcome is judged, so the controller is taken out of maintenance mode even
    // if the update failed.
    resetController(W_NFCC_MODE_ACTIVE);
    if (state != kFirmwareStateDone)
        NFC_UNEXPECTED_FAILURE("Update failed");
    dumpControllerProperties();
    checkRFParameters();
    setReaderPulsePeriod(kReaderPulsePeriodMs);
}

// Makes the asynchronous reset look synchronous. It must not be called from the thread that
// delivers the callback, which would then wait for itself.
void resetController(uint32_t mode)
{
    sem_t semWait;
    SEM_CHECK(sem_init(&semWait, 0, 0), "sem_init( &semWait, 0, 0 )");
    WNFCControllerReset(resetCompleteCB, &semWait, mode);
    SEM_CHECK(sem_wait(&semWait), "sem_wait( &semWait )");
    // Reached only after the callback's post, so the library no longer needs the pointer to this
    // local semaphore.
    SEM_CHECK(sem_destroy(&semWait), "sem_destroy( &semWait )");
}

// Reads each listed parameter and compares it with the expected bytes. Differences are logged and
// change nothing. The reads happen in maintenance mode, so a controller in another mode is reset
// twice, once before and once after.
void checkRFParameters()
{
    uint32_t mode = WNFCControllerGetMode();
    if (mode != W_NFCC_MODE_MAINTENANCE)
        resetController(W_NFCC_MODE_MAINTENANCE);
    NFC_LOG(kNfcLogInfo, "Controller's RF parameters");
    sem_t semRead;
    SEM_CHECK(sem_init(&semRead, 0, 0), "sem_init( &semRead, 0, 0 )");
    for (const RfRow& row : kRfRows) {
        // The first row, for example, becomes the bytes 11 02 12: pipe 17, the read command and
        // the parameter.
        const uint8_t command[3] = {row.pipe, kRfReadCommand, row.parameter};
        uint8_t reply[kRfReplyCapacity] = {};
        WNFCControllerProductionTest(command, sizeof command, reply, sizeof reply, rfReadCB, &semRead);
        SEM_CHECK(sem_wait(&semRead), "sem_wait( &semRead )");
        uint32_t length = g_lastRfReplyLength.load();
        // Keeps the comparison inside the buffer whatever length was reported: 9 becomes 6, which
        // leaves 4 bytes to compare.
        if (length > kRfReplyCapacity)
            length = kRfReplyCapacity;
        // Two leading bytes are not part of the value. Anything shorter is taken as a failed read,
        // and the subtraction below would wrap around on it.
        if (length < 2) {
            NFC_LOG(kNfcLogInfo, "%s [0x%02X] - FAILED to READ!", row.name, row.parameter);
            continue;
        }
        // A reply of 4 bytes leaves 2 to compare, so the first row matches when reply[2] and
        // reply[3] are 02 FE. The result is at most 4 and so stays within the 7 expected bytes of
        // a row.
        size_t compared = length - 2;
        char got[3 * kRfReplyCapacity + 8];
        hexDump(got, sizeof got, reply + 2, compared);
        if (std::memcmp(reply + 2, row.expected, compared) == 0) {
            NFC_LOG(kNfcLogInfo, "%s [0x%02X] = %s", row.name, row.parameter, got);
        } else {
            char original[3 * kRfExpectedBytes + 8];
            hexDump(original, sizeof original, row.expected, compared);
            NFC_LOG(kNfcLogError, "%s [0x%02X] = %s (orig: %s)", row.name, row.parameter, got, original);
        }
    }
    SEM_CHECK(sem_destroy(&semRead), "sem_destroy( &semRead )");
    // A controller that was in maintenance mode at the start is left there, so a caller in the
    // middle of maintenance work is not disturbed.
    if (mode != W_NFCC_MODE_MAINTENANCE)
        resetController(W_NFCC_MODE_ACTIVE);
}

void dumpControllerProperties()
{
    NFC_LOG(kNfcLogInfo, "Controller Properties:");
    NFC_LOG(kNfcLogInfo, "Open NFC Version: %s", "4.3.4");
    for (const PropertyRow& row : kPropertyRows) {
        switch (row.kind) {
        case PropertyKind::kString: {
            char16_t value[kPropertyUnits] = {};
            uint32_t length = 0;
            if (WNFCControllerGetProperty(row.id, value, kPropertyUnits, &length) == W_SUCCESS)
                NFC_LOG(kNfcLogInfo, "%s %s", row.name, narrow(value));
            else
                NFC_LOG(kNfcLogInfo, "%s %s", row.name, narrow(nullptr));
            break;
        }
        case PropertyKind::kInteger: {
            // Starts at zero because the getter's result is not examined; if the call leaves the
            // value alone, 0 is printed.
            uint32_t value = 0;
            WNFCControllerGetIntegerProperty(row.id, &value);
            NFC_LOG(kNfcLogInfo, "%s %8u", row.name, value);
            break;
        }
        case PropertyKind::kBoolean: {
            bool value = false;
            WNFCControllerGetBooleanProperty(row.id, &value);
            NFC_LOG(kNfcLogInfo, "%s %u", row.name, value ? 1u : 0u);
            break;
        }
        }
    }
}

// Sets the period and reads it back, since an accepted request alone does not show which value is
// in force. All three ways to fail are logged and reported under names of their own, and none of
// them stops the service.
void setReaderPulsePeriod(uint32_t periodMs)
{
    NFC_LOG(kNfcLogInfo, "Setting reader pulse period to %u", periodMs);
    W_ERROR error = WReaderSetPulsePeriodSync(periodMs);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "Could not set reader pulse period: %s", errorName(error));
        logworthy("SET_PULSE_FAIL", kNfcLogworthyCategory, kPulseLogworthyLevel);
        return;
    }
    uint32_t retrieved = 0;
    error = WReaderGetPulsePeriod(&retrieved);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "Set pulse period, but could not retrieve it from controller: %s", errorName(error));
        logworthy("GET_PULSE_FAIL", kNfcLogworthyCategory, kPulseLogworthyLevel);
    } else if (retrieved != periodMs) {
        NFC_LOG(kNfcLogError, "Retrieved pulse period does not match set pulse period Retrieved: %u, Set: %u",
                retrieved, periodMs);
        logworthy("PULSE_NOT_MATCH", kNfcLogworthyCategory, kPulseLogworthyLevel);
    }
}

void activateSim()
{
    W_ERROR error = WUICCActivateSWPLineSync();
    if (error == W_SUCCESS)
        NFC_LOG(kNfcLogInfo, "SIM activated");
    else
        NFC_LOG(kNfcLogError, "SIM activation FAILed: %u <%s>", static_cast<unsigned>(error), errorName(error));
}

// An event is a code combined with a flag that marks a reset the controller made by itself. The
// flag is split off first so that the code can be compared alone; a reset without it was asked for
// by the stack and is normal.
void ControllerExceptionEventCB(void*, uint32_t event)
{
    uint32_t code = event & ~W_NFCC_EXCEPTION_SELF;
    bool self = (event & W_NFCC_EXCEPTION_SELF) != 0;
    if (code == W_NFCC_EXCEPTION_RESET && !self)
        NFC_LOG(kNfcLogInfo, "Controller reset by stack");
    else if (code == W_NFCC_EXCEPTION_RESET)
        NFC_UNEXPECTED_FAILURE("NFC self reset");
    else if (code == W_NFCC_EXCEPTION_PROTOCOL)
        NFC_UNEXPECTED_FAILURE("NAL prot err");
    else
        NFC_LOG(kNfcLogError, "Controller exception:%u", code);
}

// Counts the fill bytes left at the low end and subtracts them: with 1000 untouched bytes the
// result is the full size less 1000. The scan stops at the first changed byte, so gaps of fill
// higher up count as used.
size_t eventLoopStackHighWater()
{
    // The stack grows down from the top of the area.
    size_t untouched = 0;
    while (untouched < sizeof g_eventLoopStack && g_eventLoopStack[untouched] == kEventLoopStackFill)
        ++untouched;
    return sizeof g_eventLoopStack - untouched;
}
