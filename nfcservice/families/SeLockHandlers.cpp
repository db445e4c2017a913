// The embedded secure element's lock and wipe: the platform's lock bit
// (two requests on "/dev/nfc"), the wipe at start-up when the bit is set,
// on request 344 and on the platform's wipe signal, and the two requests
// about wipe applications that are no longer supported (338, 343).
//
// The wipe runs on the main thread only: it closes the JVM's logical
// channels and shares its eSE connection, which main-thread requests use.
// The signal thread therefore only queues it to the main thread through
// the bridge (or, before the bridge exists, until it does).
//
// The lock bit is cleared only after a wipe that answered 0, so a wipe that
// failed is tried again at the next start-up, request or signal.
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "SecureElement.h"

#include "FamilyInit.h"
#include "nfc_bridge/Client.h"
#include "nfcservice/NFCBridge.h"
#include "nfcservice/NfcProtocol.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/SecureElement.h"
#include "opennfc_hal_runtime/Porting.h"
#include "utilities/HexText.h"
#include "utilities/NfcLog.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

constexpr uint8_t kSelectIsd[] = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
constexpr uint8_t kInitializeUpdate[] = {0x80, 0x50, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kSelectLockApplet[] = {0x00, 0xA4, 0x04, 0x00, 0x09, 0xFF, 0x5A,
                                         0x4F, 0x4C, 0x00, 0x4C, 0x4F, 0x43, 0x4B};
constexpr uint8_t kWipeComplete[] = {0x80, 0xC6, 0x00, 0x00, 0x00};
constexpr uint8_t kGetWipeApduCountIns[] = {0x80, 0xC2};
constexpr uint8_t kGetWipeApduIns[] = {0x80, 0xC3};

constexpr uint16_t kSwSuccess = 0x9000;
// Not treated as an error: at the ISD selection it ends the wipe with success, and as the answer
// to a wipe APDU it counts as accepted.
constexpr uint16_t kSwIsdLocked = 0x6283;
constexpr uint16_t kSwReferenceNotFound = 0x6A88;
// The response buffers of this size hold the status word too, so one fetched wipe APDU can have at
// most 126 bytes. sendExpectingSuccess passes this size without being told the real one, so its
// callers must supply a buffer of at least 128 bytes.
constexpr size_t kResponseBuffer = 128;
// Bytes 12 and 13 of the INITIALIZE UPDATE response are the wipe counter.
constexpr size_t kCounterOffset = 12;
constexpr uint32_t kMinInitializeUpdateResponse = 14;
// The wipe APDU count is one byte.
constexpr int kMaxWipeApdus = 256;
constexpr int kLockTries = 10;
constexpr useconds_t kLockTryPauseUs = 10000;

// Held across both the look-up of the bridge and the change of g_wipeRequested, so a signal's
// request and the bridge's announcement cannot interleave halfway.
std::mutex g_signalMutex;
bool g_wipeRequested = false;

// Reads the last two bytes, high byte first: 0x6A then 0x88 gives 0x6A88. The length must be at
// least 2, or the index wraps; sendApdu turns away shorter responses before a caller gets here.
uint16_t statusWord(const uint8_t* response, uint32_t length)
{
    return static_cast<uint16_t>(response[length - 2] << 8 | response[length - 1]);
}

// Returns 1 for a set bit and 0 otherwise. A failed read also gives 0, so at start-up it leads to
// no wipe.
int seCheckLockBit()
{
    NFC_LOG(kNfcLogInfo, "seCheckLockBit: checking lock bit");
    uint8_t bit = 0;
    int result = CUserIoctl(CUserDeviceHandle(), kPlatformReadEseLockBit, &bit, 0, sizeof bit);
    if (result != 0) {
        NFC_LOG(kNfcLogError, "Could not read lock bit");
        return 0;
    }
    NFC_LOG(kNfcLogInfo, bit != 0 ? "Lock bit set" : "Lock bit not set");
    return bit != 0 ? 1 : 0;
}

// Returns 1 on success and 0 on failure, the reverse of the ioctl's convention. seWipe does not
// look at the result: a failure here is only logged and the wipe still counts as successful.
int seClearLockBit()
{
    NFC_LOG(kNfcLogInfo, "seClearLockBit: clearing lock bit");
    if (CUserIoctl(CUserDeviceHandle(), kPlatformClearEseLockBit, nullptr, 0, 0) != 0) {
        NFC_LOG(kNfcLogError, "Could not clear lock bit");
        return 0;
    }
    return 1;
}

// Returns 1 when the exchange worked and at least a status word came back, whatever its value;
// judging the status is left to the caller. *received counts the status word as well as the data.
int sendApdu(WHandle connection, const uint8_t* apdu, uint32_t length, uint8_t* response, uint32_t size,
             uint32_t* received)
{
    if (connection == W_NULL_HANDLE || apdu == nullptr || length == 0 || response == nullptr || size == 0 ||
        received == nullptr) {
        NFC_LOG(kNfcLogError, "sendApdu received NULL parameter");
        return 0;
    }
    NFC_LOG(kNfcLogInfo, "Sending APDU: %s", traceHexPerThread(apdu, length));
    *received = 0;
    W_ERROR error = W7816ExchangeAPDUSync(connection, apdu, length, response, size, received);
    if (error != W_SUCCESS) {
        NFC_LOG(kNfcLogError, "Could not write APDU to ISD");
        return 0;
    }
    NFC_LOG(kNfcLogInfo, "APDU resp: %s", traceHexPerThread(response, *received));
    if (*received < 2) {
        NFC_LOG(kNfcLogError, "Unexpected response to APDU");
        return 0;
    }
    return 1;
}

// One APDU that must answer 90 00; false (logged) otherwise.
bool sendExpectingSuccess(WHandle connection, const uint8_t* apdu, uint32_t length, uint8_t* response,
                          uint32_t* received)
{
    if (!sendApdu(connection, apdu, length, response, kResponseBuffer, received))
        return false;
    if (statusWord(response, *received) != kSwSuccess) {
        NFC_LOG(kNfcLogError, "Unexpected response to APDU");
        return false;
    }
    return true;
}

// The array of these comes zeroed from calloc in seWipe, so null bytes mean that nothing was
// fetched. An entry owns its malloc'ed copy, which seWipe frees on success and failure alike.
struct WipeApdu {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

// Fetches the `count` wipe APDUs from the lock applet, then sends each one
// fetched; an entry that could not be fetched stays empty and is skipped.
// False when an exchange of a fetch failed; *failed when any APDU was not
// fetched or not accepted.
bool fetchAndSendWipeApdus(WHandle connection, uint32_t count, WipeApdu* apdus, bool* failed)
{
    uint8_t response[kResponseBuffer];
    uint32_t received = 0;
    // All fetches come before the first send, so a failed exchange or allocation in this loop
    // leaves with none of the wipe APDUs sent. Copies made up to then stay in the array for seWipe
    // to free.
    for (uint32_t i = 0; i < count; ++i) {
        NFC_LOG(kNfcLogInfo, "Getting APDU Wipe APDU #%d", static_cast<int>(i));
        // The index travels as the third byte. count comes from a single byte, so i stays at or
        // below 254 and the cast loses nothing.
        const uint8_t getApdu[] = {kGetWipeApduIns[0], kGetWipeApduIns[1], static_cast<uint8_t>(i), 0x00, 0x00};
        if (!sendApdu(connection, getApdu, sizeof getApdu, response, sizeof response, &received))
            return false;
        // The last two bytes are the status word, so 20 bytes received make an 18-byte wipe APDU.
        // An answer with a status word alone holds no APDU and marks the run as failed, though the
        // loop goes on.
        if (statusWord(response, received) == kSwSuccess && received > 2) {
            apdus[i].length = received - 2;
            apdus[i].bytes = static_cast<uint8_t*>(std::malloc(apdus[i].length));
            if (apdus[i].bytes == nullptr)
                return false;
            std::memcpy(apdus[i].bytes, response, apdus[i].length);
        } else {
            *failed = true;
        }
    }

    // A refused or failed send does not stop the rest: the remaining APDUs are still sent, and
    // *failed makes wipeOver end before Wipe Complete.
    for (uint32_t i = 0; i < count; ++i) {
        if (apdus[i].bytes == nullptr) {
            NFC_LOG(kNfcLogInfo, "Skipping Wipe APDU #%d", static_cast<int>(i));
            continue;
        }
        NFC_LOG(kNfcLogInfo, "Sending Wipe APDU #%d", static_cast<int>(i));
        if (!sendApdu(connection, apdus[i].bytes, apdus[i].length, response, sizeof response, &received)) {
            *failed = true;
            continue;
        }
        uint16_t sw = statusWord(response, received);
        if (sw == kSwSuccess || sw == kSwReferenceNotFound || sw == kSwIsdLocked) {
            NFC_LOG(kNfcLogInfo, "APDU Wipe APDU #%d Sent Successfully", static_cast<int>(i));
        } else {
            NFC_LOG(kNfcLogError, "APDU Wipe APDU #%d Failed with error: %d", static_cast<int>(i), sw);
            *failed = true;
        }
    }
    return true;
}

// Steps from the ISD selection to Wipe Complete on an open connection.
int32_t wipeOver(WHandle connection, WipeApdu* apdus)
{
    uint8_t response[kResponseBuffer];
    uint32_t received = 0;

    NFC_LOG(kNfcLogInfo, "Sending APDU SelectISD");
    if (!sendApdu(connection, kSelectIsd, sizeof kSelectIsd, response, sizeof response, &received))
        return kNfcStatusFailed;
    uint16_t sw = statusWord(response, received);
    // A locked ISD ends the wipe here with success and no wipe APDU sent; seWipe then clears the
    // lock bit as after a full run.
    if (sw == kSwIsdLocked) {
        NFC_LOG(kNfcLogInfo, "ISD is locked");
        return kNfcStatusSuccess;
    }
    if (sw != kSwSuccess) {
        NFC_LOG(kNfcLogError, "Unexpected response to APDU");
        return kNfcStatusFailed;
    }

    NFC_LOG(kNfcLogInfo, "Sending APDU Initialize Update");
    if (!sendExpectingSuccess(connection, kInitializeUpdate, sizeof kInitializeUpdate, response, &received) ||
        received < kMinInitializeUpdateResponse)
        return kNfcStatusFailed;
    // The counter is copied out now because the next exchange overwrites response.
    uint8_t p1 = response[kCounterOffset];
    uint8_t p2 = response[kCounterOffset + 1];
    if (p1 == 0 && p2 == 0) {
        NFC_LOG(kNfcLogError, "APDU wipe count returned 0");
        return kNfcStatusFailed;
    }
    NFC_LOG(kNfcLogInfo, "APDU Initialize Update Sent Successfully. WipeCount byte[0-1]: (0x%x 0x%x)", p1, p2);

    NFC_LOG(kNfcLogInfo, "Sending APDU Select Zol Lock Applet");
    if (!sendExpectingSuccess(connection, kSelectLockApplet, sizeof kSelectLockApplet, response, &received))
        return kNfcStatusFailed;
    NFC_LOG(kNfcLogInfo, "APDU Select Zol Lock Applet Sent Successfully");

    NFC_LOG(kNfcLogInfo, "Sending APDU Get Wipe APDU Count");
    // Counter bytes 0x01 and 0x2C, for example, give the command 80 C2 01 2C 00.
    const uint8_t getCount[] = {kGetWipeApduCountIns[0], kGetWipeApduCountIns[1], p1, p2, 0x00};
    // The count comes before the status word.
    if (!sendExpectingSuccess(connection, getCount, sizeof getCount, response, &received) || received < 3)
        return kNfcStatusFailed;
    // One byte, so at most 255 and within the 256 entries of apdus. Zero is accepted: both loops
    // are skipped and the steps go on to Wipe Complete.
    uint32_t count = response[0];

    bool failed = false;
    if (!fetchAndSendWipeApdus(connection, count, apdus, &failed))
        return kNfcStatusFailed;
    if (failed) {
        NFC_LOG(kNfcLogError, "Failed to wipe an APDU");
        return kNfcStatusFailed;
    }

    NFC_LOG(kNfcLogInfo, "Sending Second APDU Select Zol Lock Applet");
    if (!sendExpectingSuccess(connection, kSelectLockApplet, sizeof kSelectLockApplet, response, &received))
        return kNfcStatusFailed;
    NFC_LOG(kNfcLogInfo, "APDU Second Select Zol Lock Applet Sent Successfully");
    NFC_LOG(kNfcLogInfo, "Sending APDU Wipe Complete");
    if (!sendExpectingSuccess(connection, kWipeComplete, sizeof kWipeComplete, response, &received))
        return kNfcStatusFailed;
    NFC_LOG(kNfcLogInfo, "APDU Wipe Complete Sent Successfully");
    return kNfcStatusSuccess;
}

// Runs wipeOver with card emulation locked and the connection lock held. There is no early return:
// result stays failed unless wipeOver says otherwise, and each path reaches the end, so that the
// memory is freed, the connection lock released and the RF lock written back whatever went wrong.
int32_t seWipe()
{
    NFC_LOG(kNfcLogInfo, "Wiping eSE");
    bool readerLocked = false;
    bool cardLocked = false;
    NFC_LOG(kNfcLogInfo, "Getting volatile RF lock settings");
    if (WNFCControllerGetRFLock(W_STORAGE_VOLATILE, &readerLocked, &cardLocked) != W_SUCCESS)
        NFC_LOG(kNfcLogError, "Could not read the volatile RF lock");
    NFC_LOG(kNfcLogInfo, "Setting volatile RF to lock Card Emulation");
    // Only the card side is forced to locked; the reader side is written back as it was read. Both
    // values are kept for the restore at the end.
    WNFCControllerSetRFLockSync(W_STORAGE_VOLATILE, readerLocked, true);

    NFC_LOG(kNfcLogInfo, "Disabling volatile and persistent eSE emulation");
    SetOpsOfTypeEnabled(OP_SE_LOGICAL_CHAN, false);

    int32_t result = kNfcStatusFailed;
    bool locked = false;
    for (int attempt = 0; attempt < kLockTries && !locked; ++attempt) {
        locked = seConnectionTryLock();
        if (!locked) {
            NFC_LOG(kNfcLogInfo, "SE connection already in use.... waiting for state to stabilize...");
            usleep(kLockTryPauseUs);
        }
    }
    WHandle connection = W_NULL_HANDLE;
    bool opened = false;
    auto* apdus = static_cast<WipeApdu*>(std::calloc(kMaxWipeApdus, sizeof(WipeApdu)));
    if (!locked) {
        // Going on would interleave the wipe's APDUs with the JVM's on one
        // connection.
        NFC_LOG(kNfcLogError, "Could not take the SE connection lock");
    } else if (apdus != nullptr) {
        // With the lock held, a connection already open for a client is borrowed; opened stays
        // false, so it is not closed below.
        connection = seConnectionHandleGet();
        if (connection != W_NULL_HANDLE) {
            NFC_LOG(kNfcLogInfo, "SE channel already opened by client - reusing");
            result = wipeOver(connection, apdus);
        } else {
            NFC_LOG(kNfcLogInfo, "SE channel not opened by anyone else, opening manuallly");
            if (WSEOpenConnectionSync(0, true, &connection) != W_SUCCESS) {
                NFC_LOG(kNfcLogError, "Could not open SE connection");
            } else {
                opened = true;
                result = wipeOver(connection, apdus);
            }
        }
    }

    if (apdus != nullptr) {
        for (int i = 0; i < kMaxWipeApdus; ++i)
            std::free(apdus[i].bytes);
        std::free(apdus);
    }
    if (locked)
        seConnectionUnlock();
    if (opened)
        WBasicCloseHandle(connection);
    NFC_LOG(kNfcLogInfo, "Restore RF lock settings");
    WNFCControllerSetRFLockSync(W_STORAGE_VOLATILE, readerLocked, cardLocked);
    if (result == kNfcStatusSuccess)
        seClearLockBit();
    return result;
}

// Runs when the main thread takes the posted callback; no client waits for an answer, so a failure
// can only be logged.
void queuedWipe(void*)
{
    if (seWipe() != kNfcStatusSuccess)
        NFC_LOG(kNfcLogError, "Could not wipe eSE");
}

} // namespace

int32_t sEWipeHandlerImpl(uint32_t clientId)
{
    if (clientFind(clientId) == nullptr) {
        NFC_STATUS_ERROR(kNfcStatusNoSuchClient, "Client %u does not exist", clientId);
        return kNfcStatusNoSuchClient;
    }
    return seWipe();
}

int32_t sESetWipeApplicationInfoHandlerImpl(uint32_t, uint8_t* const*, const int32_t*, int32_t)
{
    NFC_LOG(kNfcLogError, "sESetWipeApplicationInfoHandlerImpl has been deprecated and is no longer supported.");
    return kNfcStatusNoLongerSupported;
}

NfcByteArraysResult* sEGetWipeApplicationInfoHandlerImpl(uint32_t)
{
    NFC_LOG(kNfcLogError, "sEGetWipeApplicationInfoHandlerImpl has been deprecated and is no longer supported.");
    return nullptr;
}

// Wipes on the calling thread rather than through the bridge, so it returns only when the wipe has
// ended; a failure is logged and not reported to the caller.
void checkSecureElementLock()
{
    NFC_LOG(kNfcLogInfo, "Checking for lock bit and lock APDUs");
    if (seCheckLockBit() != 0) {
        NFC_LOG(kNfcLogInfo, "Lock bit set, wipe SE");
        if (seWipe() != kNfcStatusSuccess)
            NFC_LOG(kNfcLogError, "Could not wipe eSE");
    }
}

void wipeSecureElementOnSignal()
{
    std::lock_guard<std::mutex> lock(g_signalMutex);
    NFCBridge* bridge = nfcBridgeInstance();
    if (bridge == nullptr) {
        NFC_LOG(kNfcLogInfo, "Wipe requested before the bridge exists: queued");
        g_wipeRequested = true;
        return;
    }
    NFC_LOG(kNfcLogInfo, "Wipe requested: queued to the main thread");
    bridge->postLocalCallbackWithArg(queuedWipe, nullptr);
}

// To be called once the bridge can take callbacks; a null bridge leaves the request pending. The
// flag is cleared before posting, so a second call does not queue the same wipe twice.
void secureElementWipeBridgeReady(NFCBridge* bridge)
{
    std::lock_guard<std::mutex> lock(g_signalMutex);
    if (g_wipeRequested && bridge != nullptr) {
        g_wipeRequested = false;
        bridge->postLocalCallbackWithArg(queuedWipe, nullptr);
    }
}
