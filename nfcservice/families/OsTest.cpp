// The OS test channel on "/services/nfc": the OS test thread runs the
// engineering screens' test codes, whose parameters lie in a shared-memory
// segment; the query thread answers reads of a few state variables; one
// test code starts the immunity test, an endless tag-reading loop that logs
// to "immunity.log" on the SD card.
//
// Input from the channel or the segment never ends the process: an unknown
// code or a parameter length that does not fit its code is answered with a
// one-byte result 0. Only a channel that fails or is hung up aborts.
#include "OsTest.h"
#include "FamilyInit.h"
#include "NfcFeatures.h"
#include "Startup.h"
#include "opennfc/Ndef.h"
#include "opennfc/OpenNfc.h"
#include "opennfc/SecureElement.h"
#include "opennfc_hal_runtime/Porting.h"
#include "platform/NfcTestService.h"
#include "platform/ServiceChannel.h"
#include "platform/SharedMemory.h"
#include "utilities/CriticalLock.h"
#include "utilities/Fatal.h"
#include "utilities/HexText.h"
#include "utilities/LogSD.h"
#include "utilities/NameTables.h"
#include "utilities/NfcLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

namespace {

constexpr const char* kImmunityLogName = "immunity.log";
// Waits of one millisecond for each immunity callback.
constexpr int kImmunityWaitSteps = 1000;
// 1000 steps of 1000 microseconds make each callback wait about one second, a little more with
// scheduling delays.
constexpr useconds_t kImmunityWaitStepUs = 1000;
constexpr useconds_t kDetectionRetryUs = 50 * 1000;
constexpr useconds_t kCyclePauseUs = 100;
constexpr uint8_t kImmunityPriority = 10;
// The elements are single bytes, so sizeof on this array is also the number of card types passed
// to the detection call.
constexpr uint8_t kImmunityCardTypes[] = {NFC_PROP_NFC_TAG_TYPE_1, NFC_PROP_NFC_TAG_TYPE_2, NFC_PROP_NFC_TAG_TYPE_3,
                                          NFC_PROP_NFC_TAG_TYPE_4_A, NFC_PROP_NFC_TAG_TYPE_4_B};
constexpr size_t kStatusCapacity = 32;
// "Started" and its terminator take exactly 8 bytes, so a smaller result buffer is refused before
// any emulation begins.
constexpr size_t kVirtualTagMinResult = 8;
constexpr size_t kPulsePeriodParameters = 4;

// The immunity thread writes files and formatted log lines; the device's
// 4096 bytes do not hold this machine's C library's formatting, so the
// stack is sized for it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t IMM_THREAD_STACK_SIZE = 2 * 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr size_t IMM_THREAD_STACK_SIZE = 2 * 1024 * 1024;
#else
constexpr size_t IMM_THREAD_STACK_SIZE = 256 * 1024;
#endif
#else
constexpr size_t IMM_THREAD_STACK_SIZE = 256 * 1024;
#endif

// The command segment, attached once by the OS test thread.
uint8_t* g_segment = nullptr;

// The immunity status text: replaced and copied under the global lock.
char g_immunityStatus[kStatusCapacity] = "Not Running";
// The emulation test's last event text (a literal), null before the first.
std::atomic<const char*> g_emulationEvent{nullptr};

// Only the query thread samples and answers them; the mutex keeps that true
// should another reader appear.
std::mutex g_statisticsMutex;
AllocationStatistics g_secondKindStatistics;
AllocationStatistics g_memoryStatistics;

// Handed from the event-loop thread to the immunity thread.
std::atomic<bool> g_immunityCallback{false};
// The callbacks store the handle and the error first and raise g_immunityCallback last with
// release order. A waiter that sees the flag with acquire order therefore also sees the values
// that belong to it.
std::atomic<WHandle> g_immunityConnection{W_NULL_HANDLE};
std::atomic<W_ERROR> g_immunityError{W_SUCCESS};
std::atomic<WHandle> g_immunityMessage{W_NULL_HANDLE};

// Null while the file could not be opened; logAndWrite then writes to the service log alone.
FILE* g_immunityLog = nullptr;

const char* errorName(W_ERROR error)
{
    return EnumToString(kErrorNames, static_cast<int32_t>(error));
}

// Text longer than 31 characters is cut, so the stored status stays terminated.
void setImmunityStatus(const char* text)
{
    criticalLock();
    std::snprintf(g_immunityStatus, sizeof g_immunityStatus, "%s", text);
    criticalUnlock();
}

// The status text copied into `data` (no terminator when it fills it);
// returns the text length plus one, at most the data size.
size_t copyImmunityStatus(uint8_t* data, size_t size)
{
    criticalLock();
    // Measured and copied under one lock, so a status change cannot mix two texts. "Not Running"
    // has 11 characters and gives 12 bytes when there is room.
    size_t length = std::strlen(g_immunityStatus);
    std::memcpy(data, g_immunityStatus, std::min(length + 1, size));
    criticalUnlock();
    return std::min(length + 1, size);
}

[[noreturn]] void channelFailure(const char* format, const char* detail)
{
    NFC_ERROR(format, detail);
    std::abort();
}

// Call it straight after the failed read, before another call can change errno. A result of 0 sets
// no errno and means the other side has closed.
const char* readFailure(ssize_t got)
{
    return got == 0 ? "end of channel" : std::strerror(errno);
}

// Waits without time-out for input on the channel; aborts when it fails or
// the other side has gone.
void waitForInput(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, -1);
    while (ready < 0 && errno == EINTR);
    // A hang-up with unread data still reports POLLIN, so that data is read first. A hang-up or
    // error without POLLIN ends the process.
    if (ready <= 0 || (entry.revents & POLLIN) == 0)
        channelFailure("Could not poll NFC service: %s", ready < 0 ? std::strerror(errno) : "no input event");
}

int openOsChannel()
{
    NFC_LOG(kNfcLogInfo, "Opening /services/nfc channel");
    int fd = serviceChannelOpen(kNfcTestServicePath);
    if (fd < 0)
        channelFailure("Opening vfs failed: %s, aborting...", std::strerror(errno));
    return fd;
}

void logAndWrite(const char* text, unsigned level = kNfcLogInfo)
{
    // The text is passed as an argument and not as the format, so a percent sign in it does no
    // harm.
    NFC_LOG(level, "%s", text);
    if (g_immunityLog != nullptr && LogSDEntry(g_immunityLog, text) != 0)
        NFC_LOG(kNfcLogError, "LogSDEntry() FAILED");
}

void ndefReadImmCardDetectedCB(void* /*parameter*/, WHandle connection, W_ERROR error)
{
    g_immunityConnection.store(connection);
    g_immunityError.store(error);
    g_immunityCallback.store(true, std::memory_order_release);
}

// Polls the flag and leaves it set; whoever starts the next operation must clear it first. The
// last load catches a callback that came during the final sleep.
bool waitForImmunityCallback()
{
    for (int step = 0; step < kImmunityWaitSteps; ++step) {
        if (g_immunityCallback.load(std::memory_order_acquire))
            return true;
        usleep(kImmunityWaitStepUs);
    }
    return g_immunityCallback.load(std::memory_order_acquire);
}

void ndefReadImmMessageCB(void* /*parameter*/, WHandle message, W_ERROR error)
{
    g_immunityMessage.store(message);
    g_immunityError.store(error);
    g_immunityCallback.store(true, std::memory_order_release);
}

// The tag's first message into the buffer; null on success, else the line
// that says why not. The message and the read operation are left for the
// cycle's clean-up.
const char* readImmunityMessage(WHandle connection, uint8_t* buffer, size_t capacity, size_t* length, WHandle* read,
                                WHandle* message)
{
    *length = 0;
    // The flag is still set from the card detection. If it were not cleared before the read
    // starts, the wait would return at once with the detection's state.
    g_immunityCallback.store(false);
    WNDEFReadMessage(connection, ndefReadImmMessageCB, nullptr, W_NDEF_TNF_ANY_TYPE, nullptr, read);
    if (!waitForImmunityCallback()) {
        // The operation is only cancelled here, and its handle stays with the caller to close.
        // Should the callback still arrive, it raises the flag again and the cycle's clean-up
        // collects the message.
        WBasicCancelOperation(*read);
        return "Read TIMEOUT";
    }
    *message = g_immunityMessage.exchange(W_NULL_HANDLE);
    g_immunityCallback.store(false);
    // The message handle has already gone to the caller, so one delivered with an error is closed
    // by the clean-up as well.
    if (g_immunityError.load() != W_SUCCESS)
        return "Read FAILED";
    uint32_t received = 0;
    if (WNDEFGetMessageContent(*message, buffer, static_cast<uint32_t>(capacity), &received) != W_SUCCESS)
        return "Bad message contents";
    *length = received;
    return nullptr;
}

// A null from the tally means that the shown status stays as it is.
void countFailure(ImmunityTally& tally)
{
    if (const char* status = tally.failure())
        setImmunityStatus(status);
}

// Does nothing for a null handle, so the clean-up can call it for steps that were never reached.
// The handle is forgotten even when closing fails: the failure is logged and not retried.
void closeImmunityHandle(WHandle* handle)
{
    if (*handle == W_NULL_HANDLE)
        return;
    if (WBasicCloseHandleSafeSync(*handle) != W_SUCCESS)
        logAndWrite("Handle release FAILED", kNfcLogError);
    *handle = W_NULL_HANDLE;
}

// One attempt to detect a card, connect, check the tag, read its message and compare it. Every
// outcome, good or bad, falls through to the same clean-up, so a new step should record its handle
// in one of the locals and must not return early.
void immunityCycle(ImmunityTally& tally)
{
    logAndWrite("Starting cycle");
    g_immunityCallback.store(false);
    WHandle detection = W_NULL_HANDLE;
    WHandle connection = W_NULL_HANDLE;
    // Remembers the connection after closeImmunityHandle has set `connection` to null, so that the
    // late check below does not close the same handle twice.
    WHandle connectionSeen = W_NULL_HANDLE;
    WHandle read = W_NULL_HANDLE;
    WHandle message = W_NULL_HANDLE;
    W_ERROR error = WReaderListenToCardDetection(ndefReadImmCardDetectedCB, nullptr, kImmunityPriority,
                                                 kImmunityCardTypes, sizeof kImmunityCardTypes, &detection);
    if (error != W_SUCCESS) {
        // The clean-up must not close a handle from a registration that failed.
        detection = W_NULL_HANDLE;
        logAndWrite("Tag detection FAILED", kNfcLogError);
        // Without this pause a lasting failure would repeat almost at once, since cycles are only
        // 100 microseconds apart.
        usleep(kDetectionRetryUs);
        countFailure(tally);
    } else {
        logAndWrite("Tag detection OK");
        if (!waitForImmunityCallback()) {
            logAndWrite("Tag detection TIMEOUT", kNfcLogError);
            countFailure(tally);
        } else if (g_immunityError.load() != W_SUCCESS) {
            logAndWrite("Connection FAILED", kNfcLogError);
            countFailure(tally);
        } else {
            connection = g_immunityConnection.load();
            connectionSeen = connection;
            logAndWrite("Connection OK");
            WNDEFTagInfo info;
            if (WNDEFGetTagInfo(connection, &info) != W_SUCCESS) {
                logAndWrite("Invalid tag", kNfcLogError);
                countFailure(tally);
            } else {
                logAndWrite("Tag OK");
                uint8_t content[ImmunityTally::kMessageCapacity];
                size_t length = 0;
                if (const char* failed =
                        readImmunityMessage(connection, content, sizeof content, &length, &read, &message)) {
                    logAndWrite(failed, kNfcLogError);
                    countFailure(tally);
                } else {
                    logAndWrite("Message contents OK");
                    bool mismatch = false;
                    const char* status = tally.goodRead(content, length, &mismatch);
                    logAndWrite(mismatch ? "Read MISMATCH" : "Read OK", mismatch ? kNfcLogError : kNfcLogInfo);
                    if (status != nullptr)
                        setImmunityStatus(status);
                }
            }
        }
    }
    logAndWrite("Cleaning up");
    // Handles are closed in the reverse of the order they were obtained: message, read,
    // connection, detection.
    closeImmunityHandle(&message);
    closeImmunityHandle(&read);
    closeImmunityHandle(&connection);
    closeImmunityHandle(&detection);
    // A card that came after the wait gave up still holds a connection,
    // which would keep the card from every other listener.
    if (g_immunityCallback.exchange(false)) {
        // The flag is also still set after an ordinary detection whose tag check failed. The
        // stored connection then equals connectionSeen and is already closed. After a detection
        // time-out connectionSeen is null, so a late connection is closed here.
        WHandle late = g_immunityConnection.exchange(W_NULL_HANDLE);
        if (late != W_NULL_HANDLE && late != connectionSeen)
            closeImmunityHandle(&late);
        WHandle lateMessage = g_immunityMessage.exchange(W_NULL_HANDLE);
        closeImmunityHandle(&lateMessage);
    }
}

void* immTestLoop(void* /*unused*/)
{
    // The first opening empties the file; later ones use "a", so the lines of earlier cycles are
    // kept.
    g_immunityLog = LogSDInit(kImmunityLogName, "w");
    if (g_immunityLog == nullptr) {
        // Without the SD card there is no test; the service goes on.
        NFC_LOG(kNfcLogError, "LogSDInit() FAILED");
        return nullptr;
    }
    logAndWrite("Starting immunity test");
    // No feature stays allowed, so the service's other users cannot use the controller during the
    // test. The loop below has no exit and nothing in it restores the mask.
    SetAllowedNfcFeatures(0);
    setImmunityStatus(kImmunityPresentTag);
    ImmunityTally tally;
    for (;;) {
        immunityCycle(tally);
        // Closing after every cycle puts the cycle's lines in the file even if the process ends
        // later.
        if (g_immunityLog != nullptr)
            LogSDClose(g_immunityLog);
        // A cycle without the file writes only to the log; the next retries.
        g_immunityLog = LogSDInit(kImmunityLogName, "a");
        usleep(kCyclePauseUs);
    }
}

// Set only once the thread has been created. It is a plain variable, so starts must come from one
// thread, as osTestLoop's do.
bool g_immunityStarted = false;

// Replies with the single byte 0 both for a new start and for a test already running. Progress is
// told by the status text, which the query thread reads through copyImmunityStatus.
size_t startImmunityTest(uint8_t* result)
{
    result[0] = 0;
    // One immunity thread: a second start would share its file and state.
    if (g_immunityStarted) {
        NFC_LOG(kNfcLogError, "Immunity test already running");
        return 1;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        NFC_ERROR("pthread_attr_init( &immTestThreadAttr ) FAILed: <%s>", std::strerror(errno));
        std::abort();
    }
    // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, hence the larger of the
    // two.
    int rc = pthread_attr_setstacksize(&attributes, std::max<size_t>(IMM_THREAD_STACK_SIZE, PTHREAD_STACK_MIN));
    if (rc != 0) {
        NFC_ERROR("pthread_attr_setstacksize( &immTestThreadAttr, IMM_THREAD_STACK_SIZE ) FAILed: <%s>",
                  std::strerror(rc));
        std::abort();
    }
    // Nobody joins this thread, so it must be detached for its resources to be released if it
    // returns early.
    rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (rc != 0) {
        NFC_ERROR("pthread_attr_setdetachstate( &immTestThreadAttr ) FAILed: <%s>", std::strerror(rc));
        std::abort();
    }
    pthread_t thread;
    rc = pthread_create(&thread, &attributes, immTestLoop, nullptr);
    if (rc != 0) {
        NFC_ERROR("pthread_create( &immTestThread, &immTestThreadAttr, immTestLoop, NULL ) FAILed: <%s>",
                  std::strerror(rc));
        std::abort();
    }
    pthread_attr_destroy(&attributes);
    g_immunityStarted = true;
    return 1;
}

// Lives on the stack of continuousRfTest and is filled in by a callback. The function must not
// return while a callback is outstanding, which is why waitFor has no time-out.
struct TestWait {
    sem_t semaphore;
    W_ERROR result = W_SUCCESS;
};

void eScreenResetCB(void* parameter, W_ERROR result)
{
    auto* wait = static_cast<TestWait*>(parameter);
    if (result == W_SUCCESS)
        NFC_LOG(kNfcLogInfo, "NFC controller reset succeeded");
    else
        NFC_LOG(kNfcLogError, "NFC controller reset failed: %X", result);
    // The result is stored before the post. Once the semaphore is posted the waiting thread may go
    // on, so the callback touches nothing after it.
    wait->result = result;
    sem_post(&wait->semaphore);
}

void nfcContRFTestCB(void* parameter, uint32_t /*length*/, W_ERROR result)
{
    auto* wait = static_cast<TestWait*>(parameter);
    if (result == W_SUCCESS)
        NFC_LOG(kNfcLogInfo, "Test PASSED");
    else
        NFC_LOG(kNfcLogError, "Test FAILED: %X", result);
    wait->result = result;
    sem_post(&wait->semaphore);
}

// A signal can interrupt sem_wait; returning then would let the caller go on before its callback
// had run, so EINTR waits again.
void waitFor(TestWait& wait)
{
    while (sem_wait(&wait.semaphore) != 0) {
        if (errno != EINTR) {
            NFC_ERROR("sem_wait( &semWait ) FAILed: <%s>", std::strerror(errno));
            std::abort();
        }
    }
}

// Runs two asynchronous steps one after the other, a reset into maintenance mode and then the
// production test. Each waitFor takes the single post of its step, so the semaphore is back at 0
// and can be used again.
size_t continuousRfTest(const uint8_t* parameters, uint8_t length, uint8_t* result)
{
    TestWait wait;
    if (sem_init(&wait.semaphore, 0, 0) != 0) {
        NFC_ERROR("sem_init( &semWait, 0, 0 ) FAILed: <%s>", std::strerror(errno));
        std::abort();
    }
    NFC_LOG(kNfcLogInfo, "Resetting NFC controller into maintenance mode");
    WNFCControllerReset(eScreenResetCB, &wait, W_NFCC_MODE_MAINTENANCE);
    waitFor(wait);
    NFC_LOG(kNfcLogInfo, "Running continuous RF test");
    WNFCControllerProductionTest(parameters, length, nullptr, 0, nfcContRFTestCB, &wait);
    waitFor(wait);
    sem_destroy(&wait.semaphore);
    // The second callback has overwritten the reset's result, so the reply tells the outcome of
    // the production test: 1 for success, 0 for an error.
    result[0] = wait.result == W_SUCCESS ? 1 : 0;
    return 1;
}

// The virtual tag's NDEF message: one short URI record ("http://www." and
// a seven-character host).
constexpr uint8_t kVirtualTagMessage[] = {0xD1, 0x01, 0x08, 'U', 0x01, 't', 'a', 'p', 'w', 'e', 'l', 'l'};
constexpr uint32_t kVirtualTagMaximum = 128;
constexpr uint32_t kVirtualTagErase = W_NDEF_ACTION_BIT_ERASE;

// Only literals are stored, so the query thread can read the pointer without a lock and without
// regard to lifetime. An event that matches none of the cases is shown as "UNKNOWN".
void emuCB(void* /*parameter*/, uint32_t event)
{
    const char* text = "UNKNOWN";
    if (event == W_VIRTUAL_TAG_EVENT_SELECTION || event == W_VIRTUAL_TAG_EVENT_READER_READ_ONLY)
        text = "Tag Selected";
    else if (event == W_VIRTUAL_TAG_EVENT_READER_LEFT)
        text = "Reader Left";
    else if (event == W_VIRTUAL_TAG_EVENT_READER_WRITE)
        text = "Tag Written";
    g_emulationEvent.store(text);
}

// The emulation of a virtual tag holding the built-in message; 0 or the
// failed step's error, which it logs.
W_ERROR startVirtualTag(uint8_t cardType)
{
    WHandle tag = W_NULL_HANDLE;
    W_ERROR error = WVirtualTagCreate(cardType, nullptr, 0, kVirtualTagMaximum, &tag);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "WVirtualTagCreate() FAILed: %s", errorName(error));
        return error;
    }
    WHandle message = W_NULL_HANDLE;
    error = WNDEFBuildMessage(kVirtualTagMessage, sizeof kVirtualTagMessage, &message);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "WNDEFBuildMessage() FAILed: %s", errorName(error));
        return error;
    }
    error = WNDEFWriteMessageSync(tag, message, kVirtualTagErase);
    // The synchronous write has finished with the message, so it is closed before the error check
    // and both outcomes release it.
    WBasicCloseHandle(message);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "WNDEFWriteMessageSync() FAILed: %s", errorName(error));
        return error;
    }
    // Returns once the emulation has started or failed; later reader events arrive through emuCB.
    error = WVirtualTagStartSync(tag, emuCB, nullptr, false);
    if (error != W_SUCCESS)
        NFC_LOG(kNfcLogError, "WVirtualTagStartSync() FAILed: %s", errorName(error));
    return error;
}

// Parameter 0 selects type 4 A and any other value type 4 B. The reply is text with its
// terminator, not a result byte.
size_t virtualTagTest(uint8_t parameter, uint8_t* result, size_t capacity)
{
    uint8_t cardType = NFC_PROP_NFC_TAG_TYPE_4_A;
    if (parameter == 0) {
        NFC_LOG(kNfcLogInfo, "Starting A emulation");
    } else {
        NFC_LOG(kNfcLogInfo, "Starting B emulation");
        cardType = NFC_PROP_NFC_TAG_TYPE_4_B;
    }
    W_ERROR error = startVirtualTag(cardType);
    int written;
    if (error != W_SUCCESS) {
        written = std::snprintf(reinterpret_cast<char*>(result), capacity, "Internal Error: %u", error);
    } else {
        written = std::snprintf(reinterpret_cast<char*>(result), capacity, "Started");
    }
    // snprintf returns the length the full text would have, so the count is limited to the buffer.
    // A two-digit error gives 16 + 2 characters and a terminator, 19 bytes, if the buffer holds
    // that many.
    return std::min(static_cast<size_t>(written) + 1, capacity);
}

size_t pulsePeriodTest(const uint8_t* parameters, uint8_t* result)
{
    // The period is sent low byte first: 0x10, 0x27, 0x00, 0x00 is 0x2710, or 10000. The casts
    // widen each byte before the shift, so the top byte does not run into a sign bit.
    uint32_t period = static_cast<uint32_t>(parameters[0]) | static_cast<uint32_t>(parameters[1]) << 8 |
                      static_cast<uint32_t>(parameters[2]) << 16 | static_cast<uint32_t>(parameters[3]) << 24;
    setReaderPulsePeriod(period);
    result[0] = 0;
    return 1;
}

size_t refuseTest(uint8_t* result)
{
    result[0] = 0;
    return 1;
}

} // namespace

// On entry *resultLen is the room in `result`, on return the bytes used. The room must be at least
// one byte, because even a refused code writes one.
void runOsTest(uint8_t code, const uint8_t* parameters, uint8_t length, uint8_t* result, size_t* resultLen)
{
    NFC_ASSERT(0 != resultLen);
    NFC_LOG(kNfcLogInfo, "NFC Test: code=%u, paramLen=%u, resultLen=%u", code, length,
            static_cast<unsigned>(*resultLen));
    // A byte that is no enumerator matches no case and drops out of the switch to the refusal at
    // the end.
    switch (static_cast<NfcTestCode>(code)) {
    case NfcTestCode::ContinuousRfTest:
        *resultLen = continuousRfTest(parameters, length, result);
        return;
    case NfcTestCode::ImmunityTest:
        *resultLen = startImmunityTest(result);
        return;
    case NfcTestCode::VirtualTag:
        if (length != 1 || *resultLen < kVirtualTagMinResult) {
            NFC_LOG(kNfcLogError, "Bad parameters for engineering screen code %u: length %u", code, length);
            *resultLen = refuseTest(result);
            return;
        }
        *resultLen = virtualTagTest(parameters[0], result, *resultLen);
        return;
    case NfcTestCode::PulsePeriod:
        if (length != kPulsePeriodParameters) {
            NFC_LOG(kNfcLogError, "Bad parameters for engineering screen code %u: length %u", code, length);
            *resultLen = refuseTest(result);
            return;
        }
        *resultLen = pulsePeriodTest(parameters, result);
        return;
    }
    NFC_LOG(kNfcLogError, "Unrecognized engineering screen code %u", code);
    *resultLen = refuseTest(result);
}

namespace {

// Takes a sample, then writes current, peak and average as three 32-bit words, low byte first.
// Sampling happens only when a query comes in, so the average depends on the queries and not on
// elapsed time.
size_t answerStatistics(AllocationStatistics& statistics, uint32_t current, uint32_t peak, uint8_t* data, size_t size)
{
    constexpr size_t kStatisticsLength = 12;
    if (size < kStatisticsLength) {
        NFC_LOG(kNfcLogError, "getAllocStats() - invalid buffer");
        return size;
    }
    std::memset(data, 0, size);
    // Held from the sample to the copying of the words, so the three values belong together.
    std::lock_guard<std::mutex> lock(g_statisticsMutex);
    statistics.sample(current, peak);
    const uint32_t words[3] = {statistics.current, statistics.peak, statistics.average()};
    // Byte i comes from word i / 4, shifted by 8 * (i % 4). Byte 5, for example, is bits 8 to 15
    // of the peak.
    for (size_t i = 0; i < kStatisticsLength; ++i)
        data[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return kStatisticsLength;
}

// Fills `data` and returns the number of bytes to send. The caller hands in a zeroed area, so the
// paths that write nothing but return `size` answer with zeros.
size_t answerVariable(uint32_t variable, uint8_t* data, size_t size)
{
    switch (static_cast<NfcTestVariable>(variable)) {
    case NfcTestVariable::ImmunityStatus:
        return copyImmunityStatus(data, size);
    case NfcTestVariable::EmulationEvent: {
        const char* text = g_emulationEvent.load();
        // Before the first event the answer has no data at all, which differs from an empty text
        // with its terminator.
        if (text == nullptr)
            return 0;
        size_t length = std::strlen(text);
        std::memcpy(data, text, std::min(length + 1, size));
        return std::min(length + 1, size);
    }
    case NfcTestVariable::SecondAllocationStatistics:
        // This kind is sampled with zeros for both current and peak.
        return answerStatistics(g_secondKindStatistics, 0, 0, data, size);
    case NfcTestVariable::MemoryStatistics: {
        uint32_t current = 0;
        uint32_t peak = 0;
        CMemoryGetStatistics(&current, &peak);
        return answerStatistics(g_memoryStatistics, current, peak, data, size);
    }
    case NfcTestVariable::PulsePeriod: {
        uint32_t period = 0;
        W_ERROR error = WReaderGetPulsePeriod(&period);
        if (error != W_SUCCESS) {
            NFC_LOG(kNfcLogError, "Could not get pulse period: %u", error);
            // An error reaches the peer as a period of 0; the cause is only in the log.
            period = 0;
        }
        for (size_t i = 0; i < 4; ++i)
            data[i] = static_cast<uint8_t>(period >> (8 * i));
        return 4;
    }
    }
    return size;
}

// Uses a channel of its own, so answers to queries do not mix with test results and a long test
// does not hold them up. Each request is a four-byte id, low byte first; each answer is the id's
// low byte, a length byte and then the data.
void* osQueryLoop(void* /*unused*/)
{
    int fd = openOsChannel();
    NFC_LOG(kNfcLogInfo, "Query channel %d opened", fd);
    for (;;) {
        waitForInput(fd);
        uint8_t id[kNfcQueryIdSize];
        ssize_t got = read(fd, id, sizeof id);
        if (got != static_cast<ssize_t>(sizeof id))
            channelFailure("Could not read state variable id on query channel: %s",
                           got < 0 ? std::strerror(errno) : (got == 0 ? "end of channel" : "short read"));
        uint32_t variable = static_cast<uint32_t>(id[0]) | static_cast<uint32_t>(id[1]) << 8 |
                            static_cast<uint32_t>(id[2]) << 16 | static_cast<uint32_t>(id[3]) << 24;
        NFC_LOG(kNfcLogInfo, "Got query for var: %u", variable);
        // A variable without a reader answers its data area as zeros.
        uint8_t answer[kNfcQueryAnswerSize] = {};
        answer[0] = static_cast<uint8_t>(variable);
        size_t length = answerVariable(variable, answer + 2, kNfcQueryDataSize);
        // The length travels in one byte, so the data area must not grow beyond 255 bytes.
        answer[1] = static_cast<uint8_t>(length);
        NFC_LOG(kNfcLogInfo, "Var %u=%s", variable, traceHexPerThread(answer + 2, length));
        // Only the used part is sent: 12 bytes of statistics make a write of 14.
        ssize_t put = serviceChannelWrite(fd, answer, length + 2);
        if (put != static_cast<ssize_t>(length + 2)) {
            NFC_ERROR("Could read write command response on query channel: %d", static_cast<int>(put));
            std::abort();
        }
    }
}

// The order of the set-up matters: the segment is attached first, then its address is announced on
// the channel, and only then do the query thread and the command loop start. Failures along the
// way end the process.
void* osTestLoop(void* /*unused*/)
{
    NFC_LOG(kNfcLogInfo, "OS Test loop starting");
    key_t key = sharedMemoryKey(kNfcTestServicePath, kNfcTestSegmentId);
    if (key == -1)
        channelFailure("ftok error %s", std::strerror(errno));
    NFC_LOG(kNfcLogInfo, "Obtained shared memory key for command data: 0x%x", static_cast<unsigned>(key));
    int id = sharedMemoryGet(key, kNfcTestSegmentSize, kSharedMemoryCreateBit);
    if (id < 0)
        channelFailure("shmget error %s", std::strerror(errno));
    NFC_LOG(kNfcLogInfo, "Obtained shared memory region for command data: 0x%x", static_cast<unsigned>(id));
    void* address = sharedMemoryAttach(id);
    // Attaching reports failure with the address -1, not with null.
    if (address == reinterpret_cast<void*>(-1))
        channelFailure("shmat error %s", std::strerror(errno));
    g_segment = static_cast<uint8_t*>(address);
    // The announcement carries 32-bit words: the low half of the address.
    auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    NFC_LOG(kNfcLogInfo, "Attached to shared memory region: 0x%x", base);

    int fd = openOsChannel();
    NFC_LOG(kNfcLogInfo, "OS channel %d opened", fd);
    NFC_LOG(kNfcLogInfo, "WRiting shared memory details to OS");
    // Two pairs of address and size; the second area begins right where the first ends.
    const uint32_t words[4] = {base, kNfcTestFirstAreaSize, base + kNfcTestFirstAreaSize, kNfcTestSecondAreaSize};
    uint8_t announcement[kNfcTestAnnouncementSize];
    for (size_t i = 0; i < kNfcTestAnnouncementSize; ++i)
        announcement[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    if (serviceChannelWrite(fd, announcement, sizeof announcement) != static_cast<ssize_t>(sizeof announcement))
        channelFailure("Could not write shared memory details: %s", std::strerror(errno));

    NFC_LOG(kNfcLogInfo, "Starting query processing loop thread");
    pthread_t queryThread;
    int rc = pthread_create(&queryThread, nullptr, osQueryLoop, nullptr);
    if (rc != 0) {
        NFC_ERROR("Could not create thread: %d", rc);
        std::abort();
    }
    pthread_detach(queryThread);

    for (;;) {
        waitForInput(fd);
        uint8_t command;
        // The byte only signals that a command is ready and its value is not used. Code, length
        // and parameters come from the segment.
        ssize_t got = read(fd, &command, 1);
        if (got != 1)
            channelFailure("Could read command details on NFC service: %s", readFailure(got));
        // The peer may change the segment at any time: the command is
        // copied before it is looked at.
        uint8_t code = g_segment[kNfcTestCodeOffset];
        uint8_t length = g_segment[kNfcTestParameterLengthOffset];
        // Sized for the largest value of the one-byte length, so the copy fits whatever the peer
        // has written there.
        uint8_t parameters[UINT8_MAX + 1];
        std::memcpy(parameters, g_segment + kNfcTestParametersOffset, length);
        uint8_t result[kNfcTestResultSize] = {};
        // Set afresh for each command, because runOsTest replaces the capacity with the length
        // used.
        size_t resultLength = kNfcTestResultSize;
        runOsTest(code, parameters, length, result, &resultLength);
        resultLength = std::min(resultLength, kNfcTestResultSize);
        NFC_LOG(kNfcLogInfo, "Test resp: %s", traceHexPerThread(result, resultLength));
        if (serviceChannelWrite(fd, result, resultLength) != static_cast<ssize_t>(resultLength)) {
            NFC_ERROR("Could read write command response on NFC service");
            std::abort();
        }
    }
}

} // namespace

// Returns as soon as the thread exists; the segment and the channel are set up on that thread.
// Each call starts another loop, so start-up should make it once.
void osTestStart()
{
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, osTestLoop, nullptr);
    if (rc != 0) {
        NFC_ERROR("Could not create thread: %d", rc);
        std::abort();
    }
    pthread_detach(thread);
}
