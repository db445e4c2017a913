/*
 * Plays an NFC controller behind a device channel, for stacks that connect to it as they would to
 * the driver. Each connection has a thread that reads requests and passes them to handle(), which
 * answers at once or starts an operation whose outcome follows as a completion event. Events go to
 * a parked wait request or into the connection's queue. A worker thread runs delayed completions
 * and the steps of a firmware load. One mutex guards the shared state, and m_changed wakes whoever
 * waits for a change in it. Further methods let a test or console set faults, delays, holds and
 * pauses, and look at the request log.
 */
#include "nfcdev/NfcDevice.h"

#include "DeviceInternal.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "platform/DeviceChannel.h"
#include "platform/PlatformRoot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

namespace nfcdev {

namespace {

// Events a connection keeps while nobody waits for them.
constexpr size_t kMaxQueuedEvents = 256;

// These names are appended to the state directory's path, so they keep their leading slash.
constexpr char kFirmwareFile[] = "/firmware.img";
constexpr char kRfParameterFile[] = "/rfparams.img";
constexpr char kLockBitFile[] = "/ese_lock";

// Task due times use the steady clock, so setting the system time neither delays nor hurries them.
uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes go to a second file that is then renamed over the first, so a stop halfway through
// writing leaves the old file in place. The inner scope closes the stream, and so flushes it,
// before the rename.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::rename(temporary.c_str(), path.c_str());
}

struct TextProperty {
    uint32_t id;
    const char* text;
};
// Fixed answers. The firmware version is not among them because it changes with the loaded image;
// propertyAnswer takes it from m_state.
const TextProperty kTextProperties[] = {
    {W_NFCC_PROP_LOADER_VERSION, "Loader v2.1 (3.4)"},
    {W_NFCC_PROP_HARDWARE_VERSION, "Hardware 3.4 rev B"},
    {W_NFCC_PROP_HARDWARE_SN, "KV34-0001-7F3A"},
    {W_NFCC_PROP_NFC_HAL_VERSION, "NFC HAL 1.0"},
};

// The kind goes out in front of the value and tells the stack whether to read it as a number or as
// a boolean.
struct NumberProperty {
    uint32_t id;
    uint32_t kind;
    uint32_t value;
};
const NumberProperty kNumberProperties[] = {
    {W_NFCC_PROP_SE_NUMBER, kPropertyKindInteger, 1},
    {W_NFCC_PROP_READER_ISO_14443_A_MAX_RATE, kPropertyKindInteger, 848},
    {W_NFCC_PROP_READER_ISO_14443_A_INPUT_SIZE, kPropertyKindInteger, 256},
    {W_NFCC_PROP_READER_ISO_14443_B_MAX_RATE, kPropertyKindInteger, 848},
    {W_NFCC_PROP_READER_ISO_14443_B_INPUT_SIZE, kPropertyKindInteger, 256},
    {W_NFCC_PROP_CARD_ISO_14443_A_MAX_RATE, kPropertyKindInteger, 424},
    {W_NFCC_PROP_CARD_ISO_14443_B_MAX_RATE, kPropertyKindInteger, 424},
    {W_NFCC_PROP_STANDBY_TIMEOUT, kPropertyKindInteger, 1000},
    {W_NFCC_PROP_BATTERY_LOW_SUPPORTED, kPropertyKindBoolean, 1},
    {W_NFCC_PROP_BATTERY_OFF_SUPPORTED, kPropertyKindBoolean, 1},
    {W_NFCC_PROP_STANDBY_SUPPORTED, kPropertyKindBoolean, 1},
    {W_NFCC_PROP_CARD_ISO_14443_A_CID, kPropertyKindBoolean, 1},
    {W_NFCC_PROP_CARD_ISO_14443_A_NAD, kPropertyKindBoolean, 0},
    {W_NFCC_PROP_CARD_ISO_14443_B_CID, kPropertyKindBoolean, 1},
    {W_NFCC_PROP_CARD_ISO_14443_B_NAD, kPropertyKindBoolean, 0},
    {W_NFCC_PROP_READER_ISO_14443_A_CID, kPropertyKindBoolean, 1},
    {W_NFCC_PROP_READER_ISO_14443_A_NAD, kPropertyKindBoolean, 1},
    {W_NFCC_PROP_READER_ISO_14443_B_CID, kPropertyKindBoolean, 1},
    {W_NFCC_PROP_READER_ISO_14443_B_NAD, kPropertyKindBoolean, 0},
    {W_NFCC_PROP_P2P, kPropertyKindBoolean, 1},
};

// A failed checksum is reported as a bad signature. The return behind the switch covers a value
// outside the enumeration and treats it as a bad format.
W_ERROR imageError(NfcImageCheck check)
{
    switch (check) {
    case NfcImageCheck::kOk:
        return W_SUCCESS;
    case NfcImageCheck::kBadFormat:
        return W_ERROR_BAD_FIRMWARE_FORMAT;
    case NfcImageCheck::kBadChecksum:
        return W_ERROR_BAD_FIRMWARE_SIGNATURE;
    case NfcImageCheck::kBadVersion:
        return W_ERROR_BAD_FIRMWARE_VERSION;
    }
    return W_ERROR_BAD_FIRMWARE_FORMAT;
}

// These requests answer 0 straight away to say they were taken on, and their outcome comes later
// as a completion event. A request added here also needs a branch in startAsync, whose last branch
// takes whatever is left as a production test.
bool isAsync(int32_t request)
{
    return request == kDriverReset || request == kDriverFirmwareUpdate || request == kDriverProductionTest ||
           request == kDriverMifareRead || request == kDriverExchangeApdu || request == kDriverP2PConnect ||
           request == kDriverP2PShutdown || request == kDriverP2PRead || request == kDriverP2PWrite;
}

} // namespace

// The stored state is loaded before a thread exists, which is why loadPersistent needs no lock.
// Without a listening channel there is no accept thread, but the worker still runs.
NfcDevice::NfcDevice(const std::string& devicePath)
    : m_devicePath(devicePath), m_p2p(std::make_unique<P2PWorld>()), m_emulation(std::make_unique<EmulationWorld>())
{
    loadPersistent();
    m_listener = std::make_unique<::DeviceListener>(devicePath);
    m_worker = std::thread([this] { workerLoop(); });
    if (m_listener->listening())
        m_acceptThread = std::thread([this] { acceptLoop(); });
}

// Stops in a fixed order: set m_stopping, break off the open connections, then join the accept
// thread, the worker and the connection threads. The accept thread goes before the connection
// threads because it adds to their list. The descriptors are closed last, when no thread can still
// use one.
NfcDevice::~NfcDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Shutting the socket down makes a blocked read in serve() return, so its thread can
        // finish. The descriptor itself stays open until the threads are joined.
        for (auto& connection : m_connections)
            if (!connection->closed)
                shutdown(connection->fd, SHUT_RDWR);
        m_changed.notify_all();
    }
    if (m_acceptThread.joinable()) {
        // A connection of our own wakes the accepting thread.
        FILE* wake = openDeviceStream(m_devicePath.c_str(), "r+");
        if (wake != nullptr)
            closeDeviceStream(wake);
        m_acceptThread.join();
    }
    m_worker.join();
    for (auto& thread : m_connectionThreads)
        thread.join();
    for (auto& connection : m_connections)
        close(connection->fd);
}

bool NfcDevice::listening() const
{
    return m_listener->listening();
}

// accept() blocks without the mutex, so m_stopping is tested after it, under the lock. The
// destructor's own connection arrives here and is closed again without being served. A failed
// accept is tried again.
void NfcDevice::acceptLoop()
{
    for (;;) {
        int fd = m_listener->accept();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            if (fd >= 0)
                close(fd);
            return;
        }
        if (fd < 0)
            continue;
        auto connection = std::make_shared<Connection>();
        connection->number = m_nextConnection++;
        connection->fd = fd;
        // The entry stays in the list after the stack has gone; serve() marks it closed and the
        // destructor closes its descriptor.
        m_connections.push_back(connection);
        m_connectionThreads.emplace_back([this, connection] { serve(connection); });
    }
}

// One thread per connection runs this until a read fails, normally because the stack has gone. The
// whole clean-up happens under one hold of the mutex, so other threads see the connection either
// in full or gone.
void NfcDevice::serve(std::shared_ptr<Connection> connection)
{
    DeviceRequest request;
    while (readDeviceRequest(connection->fd, &request))
        handle(connection, request.id, request.request, request.input, request.outputCapacity);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set before the state is dropped: deliver() ignores closed connections, so late completions
    // end there.
    connection->closed = true;
    connection->parkedWaits.clear();
    connection->events.clear();
    dropReaderState(connection);
    dropP2PState(connection);
    dropSecureElementState(connection);
    dropEmulationState(connection);
    dropNdefState(connection);
    // A load whose stack has gone is given up without a completion. A loadStep already scheduled
    // finds m_loading empty and returns.
    if (m_loading != nullptr && m_loading->connection == connection)
        m_loading.reset();
    m_changed.notify_all();
}

// Under m_mutex. Uses up one of the faults set by failNext: with a count of 2 the next two
// requests of that kind fail and the third runs normally.
bool NfcDevice::takeFault(int32_t request, Fault* fault)
{
    auto found = m_faults.find(request);
    if (found == m_faults.end() || found->second.count == 0)
        return false;
    *fault = found->second;
    if (--found->second.count == 0)
        m_faults.erase(found);
    return true;
}

// Works in two parts: under the mutex the request is logged and its result found, then the answer
// is written without the mutex. For an asynchronous request the completion event may therefore be
// queued or sent before this answer is.
void NfcDevice::handle(const std::shared_ptr<Connection>& connection, uint32_t id, int32_t request,
                       const std::vector<uint8_t>& input, uint32_t capacity)
{
    std::vector<uint8_t> output;
    int32_t result = 0;
    int32_t error = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Logged before it is worked on, so requests that are faulted, refused or parked are seen
        // by waitForRequests and countOf too.
        m_log.push_back(LoggedRequest{connection->number, request, input, 0});
        // The index stays good because the lock is held until the result is filled in, so clearLog
        // can't come between.
        size_t logIndex = m_log.size() - 1;
        m_changed.notify_all();
        Fault fault;
        bool faulted = takeFault(request, &fault);
        // A negative fault fails the call itself, as does a fault on a synchronous request. On an
        // asynchronous request a fault of 0 or more lets the call succeed and becomes the
        // completion's result instead: failNext(kDriverReset, 1, 5, 0) answers 0 here and sends a
        // completion with 5.
        if (faulted && (fault.result < 0 || !isAsync(request))) {
            result = fault.result;
            error = fault.error;
        } else if (request == kDriverWaitEvent) {
            bool block = inputWord(input, 0) != 0;
            // Queued events go before a pending wake, so a wake does not make the stack miss an
            // event that is already there.
            if (!connection->events.empty()) {
                output = std::move(connection->events.front());
                connection->events.erase(connection->events.begin());
                result = W_SUCCESS;
            } else if (connection->wakePending || !block) {
                // The wake came when nobody was waiting. It is used up here, and it ends one wait.
                connection->wakePending = false;
                result = W_ERROR_NO_EVENT;
            } else {
                // No answer is written now. The id is kept so that deliver() or a later wake can
                // answer this request, while the connection's thread goes on reading others.
                connection->parkedWaits.push_back(id);
                return;
            }
        } else if (request == kDriverWake) {
            // Without a parked wait the wake is remembered for the next one, which closes the gap
            // between a stack deciding to wait and its request arriving. Several wakes in that gap
            // count as one.
            if (connection->parkedWaits.empty())
                connection->wakePending = true;
            for (uint32_t waiting : connection->parkedWaits)
                writeDeviceAnswer(connection->fd, waiting, W_ERROR_NO_EVENT, 0, nullptr, 0);
            connection->parkedWaits.clear();
        } else if (isAsync(request)) {
            startAsync(connection, request, input, fault.result, faulted);
        } else {
            result = answerSync(connection, request, input, &output, &error);
        }
        m_log[logIndex].result = result;
    }
    // Output beyond what the stack offered is cut off without an error.
    if (output.size() > capacity)
        output.resize(capacity);
    writeDeviceAnswer(connection->fd, id, result, error, output.data(), static_cast<uint32_t>(output.size()));
}

// Under m_mutex. Returns the result for the stack; -1 goes with an errno value in error, as from a
// system call.
int32_t NfcDevice::answerSync(const std::shared_ptr<Connection>& connection, int32_t request,
                              const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* error)
{
    switch (request) {
    case kDriverOpen:
        // The input must be exactly these three characters; a terminating zero would already make
        // it another version.
        return std::string(input.begin(), input.end()) == "4.2" ? W_SUCCESS : W_ERROR_VERSION_NOT_SUPPORTED;
    case kDriverAuthenticate:
        m_state.authenticated = true;
        return W_SUCCESS;
    case kDriverGetProperty: {
        int32_t result = W_SUCCESS;
        *output = propertyAnswer(inputWord(input, 0), &result);
        return result;
    }
    case kDriverGetMode:
        // A standby switch is completed by the reads of the mode, not by time. With a count of 3
        // the first two reads still answer the old mode, and the third sets the new one and
        // answers it.
        if (m_standbyCountdown > 0 && --m_standbyCountdown == 0)
            m_state.mode = m_standbyTarget;
        putWord(output, m_state.mode);
        return W_SUCCESS;
    // Bytes loaded so far, or 0 when no load is under way.
    case kDriverFirmwareUpdateState:
        putWord(output, m_loading != nullptr ? m_loading->loaded : 0);
        return W_SUCCESS;
    case kDriverCancel: {
        uint32_t id = inputWord(input, 0);
        // Connection and id must both match, so a stack can't cancel another's load. The cancelled
        // load gets no completion, and the request succeeds even when there was nothing to cancel.
        if (m_loading != nullptr && m_loading->connection == connection && m_loading->id == id)
            m_loading.reset();
        // A completion still on its way to the stack is dropped there.
        return W_SUCCESS;
    }
    // Switches one kind of broadcast on or off for this connection alone; broadcast() reads these
    // flags.
    case kDriverMonitor: {
        bool on = inputWord(input, 1) != 0;
        if (inputWord(input, 0) == kEventException)
            connection->monitorsExceptions = on;
        else if (inputWord(input, 0) == kEventField)
            connection->monitorsField = on;
        else if (inputWord(input, 0) == kEventReaderError)
            connection->monitorsReaderErrors = on;
        else if (inputWord(input, 0) == kEventSeTransaction)
            connection->monitorsSeTransactions = on;
        else if (inputWord(input, 0) == kEventUiccTransaction)
            connection->monitorsUiccTransactions = on;
        else
            return W_ERROR_BAD_PARAMETER;
        return W_SUCCESS;
    }
    case kDriverSwitchStandby: {
        bool on = inputWord(input, 0) != 0;
        // During a switch the mode it is heading for counts as the current one. A controller in
        // any mode but active or standby refuses the request.
        uint32_t current = m_standbyCountdown > 0 ? m_standbyTarget : m_state.mode;
        if (current != W_NFCC_MODE_ACTIVE && current != W_NFCC_MODE_STANDBY)
            return W_ERROR_BAD_NFCC_MODE;
        uint32_t target = on ? W_NFCC_MODE_STANDBY : W_NFCC_MODE_ACTIVE;
        // With no reads asked for, the switch takes effect at once.
        if (m_standbyReads == 0) {
            m_state.mode = target;
            m_standbyCountdown = 0;
        } else if (m_standbyCountdown > 0 && target == m_standbyTarget) {
            // Asked again for the mode it is on its way to: the count goes on.
        } else if (target == m_state.mode) {
            // Asked for the mode it is in: a switch on its way is called off.
            m_standbyCountdown = 0;
        } else {
            m_standbyTarget = target;
            m_standbyCountdown = m_standbyReads;
        }
        return W_SUCCESS;
    }
    // The answer gives the reader lock first and the card lock second, the order in which
    // kDriverSetRfLock takes them behind the storage word.
    case kDriverGetRfLock: {
        uint32_t storage = inputWord(input, 0);
        if (storage == W_STORAGE_VOLATILE) {
            putWord(output, m_state.volatileReaderLock);
            putWord(output, m_state.volatileCardLock);
        } else if (storage == W_STORAGE_PERSISTENT) {
            putWord(output, m_state.persistentReaderLock);
            putWord(output, m_state.persistentCardLock);
        } else {
            return W_ERROR_BAD_PARAMETER;
        }
        return W_SUCCESS;
    }
    case kDriverSetRfLock: {
        uint32_t storage = inputWord(input, 0);
        bool reader = inputWord(input, 1) != 0;
        bool card = inputWord(input, 2) != 0;
        // The volatile pair is cleared by a controller reset in startAsync; the persistent pair
        // survives it.
        if (storage == W_STORAGE_VOLATILE) {
            m_state.volatileReaderLock = reader;
            m_state.volatileCardLock = card;
        } else if (storage == W_STORAGE_PERSISTENT) {
            m_state.persistentReaderLock = reader;
            m_state.persistentCardLock = card;
        } else {
            return W_ERROR_BAD_PARAMETER;
        }
        return W_SUCCESS;
    }
    case kDriverSetPulsePeriod:
        m_state.pulsePeriodMs = inputWord(input, 0);
        return W_SUCCESS;
    case kDriverGetPulsePeriod:
        putWord(output, m_state.pulsePeriodMs);
        return W_SUCCESS;
    // Allowed in active and standby mode. The line stays active until a reset clears it.
    case kDriverActivateSwpLine:
        if (m_state.mode != W_NFCC_MODE_ACTIVE && m_state.mode != W_NFCC_MODE_STANDBY)
            return W_ERROR_BAD_NFCC_MODE;
        m_state.swpLineActive = true;
        return W_SUCCESS;
    case kPlatformSimPowerInPowerOff:
    case kPlatformRefIohPin:
        // These platform requests carry a single byte, which is stored and echoed. Another size
        // fails the call with EINVAL.
        if (input.size() != 1) {
            *error = EINVAL;
            return -1;
        }
        (request == kPlatformRefIohPin ? m_state.refIohPin : m_state.simPowerInPowerOff) = input[0];
        output->push_back(input[0]);
        return 0;
    case kPlatformReadEseLockBit:
        output->push_back(m_state.eseLockBit ? 1 : 0);
        return 0;
    case kPlatformClearEseLockBit:
        m_state.eseLockBit = false;
        // Saved at once, so the cleared bit is still clear when a new device loads the same state
        // directory.
        savePersistent();
        return 0;
    default: {
        int32_t result = 0;
        // The request is offered to one world after another, and the first that knows it returns
        // true and settles the result. A request no world knows fails with ENOTTY, the usual
        // answer to an unknown ioctl.
        if (answerReader(connection, request, input, output, &result))
            return result;
        if (answerP2P(connection, request, input, output, &result))
            return result;
        if (answerSecureElement(connection, request, input, output, &result))
            return result;
        if (answerEmulation(connection, request, input, output, &result))
            return result;
        if (answerNdef(connection, request, input, output, &result))
            return result;
        *error = ENOTTY;
        return -1;
    }
    }
}

// Text answers hold the kind, the length and then the characters without a terminating zero: the
// 11 characters of "NFC HAL 1.0" make 19 bytes. Number answers hold the kind and the value. An
// unknown property leaves the output empty and sets a bad parameter.
std::vector<uint8_t> NfcDevice::propertyAnswer(uint32_t property, int32_t* result)
{
    std::vector<uint8_t> out;
    auto text = [&](const std::string& value) {
        putWord(&out, kPropertyKindText);
        putWord(&out, static_cast<uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    };
    if (property == W_NFCC_PROP_FIRMWARE_VERSION) {
        // No firmware loaded is a state of its own, reported as an item not found and not as an
        // empty text.
        if (m_state.firmwareVersion.empty())
            *result = W_ERROR_ITEM_NOT_FOUND;
        else
            text(m_state.firmwareVersion);
        return out;
    }
    for (const TextProperty& row : kTextProperties)
        if (row.id == property) {
            text(row.text);
            return out;
        }
    for (const NumberProperty& row : kNumberProperties)
        if (row.id == property) {
            putWord(&out, row.kind);
            putWord(&out, row.value);
            return out;
        }
    *result = W_ERROR_BAD_PARAMETER;
    return out;
}

// A scripted reply goes first and is given in whatever mode the controller is in. Without one, the
// test needs maintenance mode, and commands other than a register read succeed with an empty
// reply.
std::vector<uint8_t> NfcDevice::productionTestReply(const std::vector<uint8_t>& command, uint32_t capacity,
                                                    uint32_t* result)
{
    std::vector<uint8_t> reply;
    *result = W_SUCCESS;
    if (!m_scriptedReplies.empty()) {
        reply = std::move(m_scriptedReplies.front());
        m_scriptedReplies.erase(m_scriptedReplies.begin());
    } else if (m_state.mode != W_NFCC_MODE_MAINTENANCE) {
        *result = W_ERROR_BAD_NFCC_MODE;
    } else if (command.size() == 3 && command[1] == 2) {
        // A register read {pipe, 2, parameter}: status, length, value; an
        // unknown register answers the lone status byte 1.
        reply.push_back(1);
        for (const NfcRegister& entry : m_state.registers)
            if (entry.pipe == command[0] && entry.parameter == command[2]) {
                std::vector<uint8_t> found;
                found.push_back(0);
                found.push_back(entry.length);
                // Two limits apply: the register's own length and the size of its value array.
                for (uint8_t i = 0; i < entry.length && i < kNfcImageRegisterValueMax; ++i)
                    found.push_back(entry.value[i]);
                reply = std::move(found);
                break;
            }
    }
    // The cut comes last, so it applies to scripted replies as well.
    if (reply.size() > capacity)
        reply.resize(capacity);
    return reply;
}

// Under m_mutex. The first input word is the id the stack gave the operation, and it comes back in
// the completion so that the stack can match the two. Refusals are also sent as completions, since
// handle() answers 0 whatever happens here.
void NfcDevice::startAsync(const std::shared_ptr<Connection>& connection, int32_t request,
                           const std::vector<uint8_t>& input, int32_t faultResult, bool faulted)
{
    uint32_t id = inputWord(input, 0);
    // A faulted operation completes with the given result and changes no state.
    if (faulted) {
        complete(connection, request, id, static_cast<uint32_t>(faultResult), {});
        return;
    }
    if (request == kDriverMifareRead || request == kDriverExchangeApdu) {
        startCardOperation(connection, request, id, input);
        return;
    }
    if (request == kDriverP2PConnect || request == kDriverP2PShutdown || request == kDriverP2PRead ||
        request == kDriverP2PWrite) {
        startP2POperation(connection, request, id, input);
        return;
    }
    if (request == kDriverReset) {
        uint32_t mode = inputWord(input, 1);
        W_ERROR result = W_SUCCESS;
        // Standby can't be reached by a reset. Active mode needs firmware; without it the reset
        // fails and the controller stays as it was.
        if (mode != W_NFCC_MODE_MAINTENANCE && mode != W_NFCC_MODE_ACTIVE)
            result = W_ERROR_BAD_PARAMETER;
        else if (mode == W_NFCC_MODE_ACTIVE && m_state.firmwareVersion.empty())
            result = W_ERROR_DURING_FIRMWARE_BOOT;
        if (result == W_SUCCESS) {
            // The controller restarts: a load in progress is lost, volatile settings go.
            if (m_loading != nullptr) {
                // The stack that owns the load is told that it failed, even when another stack
                // asked for the reset. This must come before m_loading is emptied, as it names the
                // receiver.
                complete(m_loading->connection, kDriverFirmwareUpdate, m_loading->id, W_ERROR_BAD_STATE, {});
                m_loading.reset();
            }
            m_state.mode = mode;
            // A standby switch on its way would otherwise overwrite the new mode some reads later.
            m_standbyCountdown = 0;
            m_state.volatileReaderLock = m_state.volatileCardLock = false;
            m_state.swpLineActive = false;
        }
        complete(connection, request, id, result, {});
    } else if (request == kDriverFirmwareUpdate) {
        uint32_t mode = inputWord(input, 1);
        // The image starts behind the id and mode words. The min keeps the range valid for an
        // input shorter than 8 bytes.
        std::vector<uint8_t> image(input.begin() + std::min<size_t>(8, input.size()), input.end());
        NfcImageView view;
        // Here the image only has to parse; checkNfcImage judges it in finishLoading, once it is
        // fully loaded. An image refused there therefore fails after the load has run its course.
        NfcImageCheck layout = parseNfcImage(image.data(), static_cast<uint32_t>(image.size()), &view);
        W_ERROR result = W_SUCCESS;
        // A running load is tested first, so a second update is refused as a bad state whatever
        // its mode or image. The mode the stack names must also be the mode the controller is in,
        // and that must be maintenance.
        if (m_loading != nullptr)
            result = W_ERROR_BAD_STATE;
        else if (mode != m_state.mode || m_state.mode != W_NFCC_MODE_MAINTENANCE)
            result = W_ERROR_BAD_NFCC_MODE;
        else if (layout != NfcImageCheck::kOk)
            result = imageError(layout);
        if (result != W_SUCCESS) {
            complete(connection, request, id, result, {});
            return;
        }
        m_loading = std::make_unique<Loading>();
        m_loading->connection = connection;
        m_loading->id = id;
        m_loading->image = std::move(image);
        // The load runs as a chain of worker tasks, each scheduling the next, so this request
        // returns before a block is in.
        schedule(0, [this] { loadStep(); });
    } else {
        uint32_t capacity = inputWord(input, 1);
        // A production test's command follows the id and the reply capacity.
        std::vector<uint8_t> command(input.begin() + std::min<size_t>(8, input.size()), input.end());
        uint32_t result;
        std::vector<uint8_t> reply = productionTestReply(command, capacity, &result);
        complete(connection, request, id, result, std::move(reply));
    }
}

// Under m_mutex.
void NfcDevice::loadStep()
{
    // The load may have been cancelled, reset or dropped with its connection since this step was
    // scheduled.
    if (m_loading == nullptr || m_stopping)
        return;
    uint32_t total = static_cast<uint32_t>(m_loading->image.size());
    // The pause point is tested between blocks, so a pause inside a block takes effect at the end
    // of that block: a pause at one and a half blocks stops after two. A pause at or beyond the
    // image's size does not stop the load.
    uint32_t limit = std::min(total, m_pauseAt);
    if (m_loading->loaded >= limit && m_loading->loaded < total)
        return; // paused: resumeLoading schedules the next step
    if (m_loading->loaded < total) {
        m_loading->loaded = std::min(total, m_loading->loaded + kFirmwareBlockSize);
        m_changed.notify_all();
        schedule(0, [this] { loadStep(); });
        return;
    }
    finishLoading();
}

// Under m_mutex: the whole image is in; the controller checks it before it keeps it.
void NfcDevice::finishLoading()
{
    // Taken out of m_loading first, so the controller counts as idle from here on and a new update
    // can be accepted, while the image and its owner stay at hand.
    std::unique_ptr<Loading> loading = std::move(m_loading);
    NfcImageView view;
    NfcImageCheck check = checkNfcImage(loading->image.data(), static_cast<uint32_t>(loading->image.size()), &view);
    W_ERROR result = imageError(check);
    // An image that fails the check leaves the old images, versions and registers in place.
    if (result == W_SUCCESS) {
        applyImage(loading->image);
        savePersistent();
    }
    complete(loading->connection, kDriverFirmwareUpdate, loading->id, result, {});
}

// Under m_mutex.
void NfcDevice::applyImage(const std::vector<uint8_t>& image)
{
    NfcImageView view;
    // Checked again here because loadPersistent passes in file contents that nobody has checked.
    // An image that fails is ignored, so a missing or damaged file does not stop the start.
    if (checkNfcImage(image.data(), static_cast<uint32_t>(image.size()), &view) != NfcImageCheck::kOk)
        return;
    std::string version(view.version, view.versionLength);
    // Firmware and RF parameters are kept apart, and loading one leaves the other's image and
    // version alone. Any kind other than firmware is stored as RF parameters.
    if (view.kind == kNfcImageFirmware) {
        m_firmwareImage = image;
        m_state.firmwareVersion = version;
    } else {
        m_rfImage = image;
        m_state.rfParameterVersion = version;
    }
    // An image with registers replaces the whole set; one without leaves the present registers
    // standing.
    if (view.registerCount > 0) {
        m_state.registers.clear();
        for (uint32_t i = 0; i < view.registerCount; ++i)
            m_state.registers.push_back(nfcImageRegister(view, i));
    }
}

// Under m_mutex: queues the completion event, after its delay or hold.
void NfcDevice::complete(const std::shared_ptr<Connection>& connection, int32_t request, uint32_t id, uint32_t result,
                         std::vector<uint8_t> reply)
{
    std::vector<uint8_t> record;
    putWord(&record, kEventCompletion);
    putWord(&record, id);
    putWord(&record, result);
    putWord(&record, static_cast<uint32_t>(reply.size()));
    record.insert(record.end(), reply.begin(), reply.end());
    // The copy of the connection pointer keeps the connection alive until the event is sent. If
    // the stack has gone by then, deliver() drops the record.
    auto send = [this, connection, record]() mutable { deliver(connection, std::move(record)); };
    if (m_holds.count(request) != 0) {
        // The delay is looked up when the completion is released, so one set while it was held
        // still counts and runs from the release.
        m_held.push_back([this, request, send]() mutable {
            uint32_t delay = m_delays.count(request) ? m_delays[request] : 0;
            schedule(delay, send);
        });
        return;
    }
    // Without a delay the event is delivered right here, on the caller's thread.
    auto delay = m_delays.find(request);
    if (delay != m_delays.end() && delay->second > 0)
        schedule(delay->second, send);
    else
        send();
}

// Under m_mutex.
void NfcDevice::deliver(const std::shared_ptr<Connection>& connection, std::vector<uint8_t> record)
{
    if (connection->closed)
        return;
    // A wait is parked only when the queue is empty, so giving the new event to the oldest wait
    // can't overtake a queued one. One event answers one wait.
    if (!connection->parkedWaits.empty()) {
        uint32_t waiting = connection->parkedWaits.front();
        connection->parkedWaits.erase(connection->parkedWaits.begin());
        writeDeviceAnswer(connection->fd, waiting, W_SUCCESS, 0, record.data(), static_cast<uint32_t>(record.size()));
        return;
    }
    // When the queue is full the oldest event makes room: the 257th event pushes out the first.
    if (connection->events.size() >= kMaxQueuedEvents)
        connection->events.erase(connection->events.begin());
    connection->events.push_back(std::move(record));
}

// Takes m_mutex itself, so it must not be called by code that already holds it. A kind not named
// in the chain below counts as a reader error.
void NfcDevice::broadcast(uint32_t kind, uint32_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& connection : m_connections) {
        bool monitors = kind == kEventException         ? connection->monitorsExceptions
                        : kind == kEventField           ? connection->monitorsField
                        : kind == kEventSeTransaction   ? connection->monitorsSeTransactions
                        : kind == kEventUiccTransaction ? connection->monitorsUiccTransactions
                                                        : connection->monitorsReaderErrors;
        if (!monitors)
            continue;
        std::vector<uint8_t> record;
        putWord(&record, kind);
        // The id word is 0 because the event belongs to no request of the stack.
        putWord(&record, 0);
        putWord(&record, code);
        putWord(&record, 0);
        deliver(connection, std::move(record));
    }
}

// Under m_mutex.
void NfcDevice::schedule(uint64_t delayMs, std::function<void()> run)
{
    m_tasks.push_back(Task{nowMs() + delayMs, m_taskSequence++, std::move(run)});
    // std::greater turns the heap round so that the task due first is at the front. push_heap here
    // and pop_heap in workerLoop must use the same comparison.
    std::push_heap(m_tasks.begin(), m_tasks.end(), std::greater<Task>());
    // The worker may be asleep until a later task is due and has to look at the front again.
    m_changed.notify_all();
}

// Tasks run with m_mutex held, so they must not lock it again; they may call the methods marked as
// running under it, including schedule(). Tasks still waiting when the device stops are not run.
void NfcDevice::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_changed.wait(lock);
            continue;
        }
        uint64_t now = nowMs();
        if (m_tasks.front().due > now) {
            // A notification ends this sleep early, and the loop then works out the next due time
            // afresh.
            m_changed.wait_for(lock, std::chrono::milliseconds(m_tasks.front().due - now));
            continue;
        }
        std::pop_heap(m_tasks.begin(), m_tasks.end(), std::greater<Task>());
        // Moved out of the list before it runs, because the task may schedule another and so
        // change m_tasks.
        Task task = std::move(m_tasks.back());
        m_tasks.pop_back();
        task.run();
    }
}

// Called by the constructor alone, before the threads start.
void NfcDevice::loadPersistent()
{
    std::string dir = platformPath(kNfcDeviceStateDir);
    std::vector<uint8_t> lock = readFile(dir + kLockBitFile);
    // A missing or empty file means the lock bit is clear.
    m_state.eseLockBit = !lock.empty() && lock[0] != 0;
    // Firmware goes first, so when both images carry registers those of the RF parameters are the
    // ones that stay.
    applyImage(readFile(dir + kFirmwareFile));
    applyImage(readFile(dir + kRfParameterFile));
    // A controller with firmware boots into active mode, one without stays in its loader.
    m_state.mode = m_state.firmwareVersion.empty() ? W_NFCC_MODE_MAINTENANCE : W_NFCC_MODE_ACTIVE;
}

// Under m_mutex.
void NfcDevice::savePersistent()
{
    // If the directory can't be made, nothing is saved and the state lives on in memory.
    if (!ensurePlatformDir(kNfcDeviceStateDir))
        return;
    std::string dir = platformPath(kNfcDeviceStateDir);
    writeFile(dir + kLockBitFile, {static_cast<uint8_t>(m_state.eseLockBit ? 1 : 0)});
    // An empty image is not written, so a file from an earlier run is left alone.
    if (!m_firmwareImage.empty())
        writeFile(dir + kFirmwareFile, m_firmwareImage);
    if (!m_rfImage.empty())
        writeFile(dir + kRfParameterFile, m_rfImage);
}

ControllerState NfcDevice::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// Replaces the controller's whole state and calls off a standby switch. Of this state just the
// lock bit reaches the files; the versions and registers come from the stored images at the next
// start.
void NfcDevice::setState(const ControllerState& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
    m_standbyCountdown = 0;
    savePersistent();
}

// Sets the mode as given, without the checks a reset or a standby request goes through, and calls
// off a switch under way.
void NfcDevice::setMode(uint32_t mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.mode = mode;
    m_standbyCountdown = 0;
}

void NfcDevice::setEseLockBit(bool set)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.eseLockBit = set;
    savePersistent();
}

// Sets how the next count requests of this kind fail, replacing an earlier setting for it. A count
// of 0 removes the setting. For what the result does to an asynchronous request, see handle().
void NfcDevice::failNext(int32_t request, uint32_t count, int32_t result, int32_t error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (count == 0)
        m_faults.erase(request);
    else
        m_faults[request] = Fault{count, result, error};
}

// Counts for completions made or released from now on; those already scheduled keep their time. A
// delay of 0 goes back to sending at once.
void NfcDevice::setCompletionDelay(int32_t request, uint32_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delays[request] = ms;
}

// From now on completions of this request are kept in m_held. The operations themselves still run,
// and the state they change is already changed while the stack waits.
void NfcDevice::holdCompletions(int32_t request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holds.insert(request);
}

void NfcDevice::releaseCompletions(int32_t request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holds.erase(request);
    std::vector<std::function<void()>> held = std::move(m_held);
    m_held.clear();
    for (auto& release : held)
        release();
}

// Replies are used up in the order they were added, one per production test.
void NfcDevice::scriptProductionTestReply(std::vector<uint8_t> reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scriptedReplies.push_back(std::move(reply));
}

// Counts for switches asked for after this; one already under way keeps the count it started with.
void NfcDevice::setStandbySwitchReads(uint32_t reads)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standbyReads = reads;
}

// May be set before a load starts. UINT32_MAX stands for no pause.
void NfcDevice::pauseLoadingAt(uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pauseAt = bytes;
}

void NfcDevice::resumeLoading()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pauseAt = UINT32_MAX;
    // A paused loadStep returned without scheduling a follower, so the chain has to be started
    // again here. With no load under way the step finds nothing to do.
    schedule(0, [this] { loadStep(); });
}

// True only while a load is under way, because finishLoading empties m_loading. A load held short
// of its end by pauseLoadingAt stays there to be seen; otherwise a wait for the full size can come
// too late.
bool NfcDevice::waitLoaded(uint32_t bytes, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_loading != nullptr && m_loading->loaded >= bytes; });
}

void NfcDevice::raiseException(uint32_t code)
{
    broadcast(kEventException, code);
}

void NfcDevice::fieldEvent(uint32_t code)
{
    broadcast(kEventField, code);
}

void NfcDevice::collision()
{
    broadcast(kEventReaderError, W_READER_ERROR_COLLISION);
}

std::vector<LoggedRequest> NfcDevice::log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

// In order of arrival, with repeats, and counted from the last clearLog.
std::vector<int32_t> NfcDevice::requestsSeen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int32_t> seen;
    for (const LoggedRequest& entry : m_log)
        seen.push_back(entry.request);
    return seen;
}

size_t NfcDevice::countOf(int32_t request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_log.begin(), m_log.end(), [&](const LoggedRequest& e) { return e.request == request; }));
}

// Also starts the counts of countOf and waitForRequests again from 0.
void NfcDevice::clearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

// Requests already in the log count, so the call returns at once if enough have come. handle()
// keeps the mutex from logging a request until its result is found, so on success its first
// effects are in place, though the answer may not be written yet.
bool NfcDevice::waitForRequests(int32_t request, size_t count, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(
                   m_log.begin(), m_log.end(), [&](const LoggedRequest& e) { return e.request == request; })) >= count;
    });
}

// A copy of the last firmware image that passed its check, or empty if there is none.
std::vector<uint8_t> NfcDevice::firmwareImage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmwareImage;
}

std::vector<uint8_t> NfcDevice::rfParameterImage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rfImage;
}

} // namespace nfcdev
