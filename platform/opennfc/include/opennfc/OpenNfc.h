// The NFC stack's user-mode client: the W functions the NFC service calls.
//
// The stack keeps its state in memory from CMemoryAlloc, locks with the
// porting layer's critical sections and reaches the controller only through
// CUserIoctl on "/dev/nfc" (see DriverProtocol.h).
//
// Threads: synchronous calls (names ending in Sync and the plain getters) run
// on the calling thread, from any thread, and never need the event-loop
// thread. Asynchronous calls return at once and call their callback exactly
// once, on whichever thread runs WBasicExecuteEventLoop or WBasicPumpEvent,
// one callback at a time; WBasicPumpEvent may be called from inside a
// callback. Nothing calls back once WBasicTerminate has returned.
#pragma once

#include <cstdint>

using W_ERROR = uint32_t;
// A live object's handle is never 0; a closed one answers W_ERROR_BAD_HANDLE
// and its value is not handed out again soon.
using WHandle = uint32_t;

inline constexpr WHandle W_NULL_HANDLE = 0;

inline constexpr W_ERROR W_SUCCESS = 0;
inline constexpr W_ERROR W_ERROR_VERSION_NOT_SUPPORTED = 1;
inline constexpr W_ERROR W_ERROR_ITEM_NOT_FOUND = 2;
inline constexpr W_ERROR W_ERROR_BUFFER_TOO_SHORT = 3;
inline constexpr W_ERROR W_ERROR_PERSISTENT_DATA = 4;
inline constexpr W_ERROR W_ERROR_NO_EVENT = 5;
inline constexpr W_ERROR W_ERROR_WAIT_CANCELLED = 6;
inline constexpr W_ERROR W_ERROR_UICC_COMMUNICATION = 7;
inline constexpr W_ERROR W_ERROR_BAD_HANDLE = 8;
inline constexpr W_ERROR W_ERROR_EXCLUSIVE_REJECTED = 9;
inline constexpr W_ERROR W_ERROR_SHARE_REJECTED = 10;
inline constexpr W_ERROR W_ERROR_BAD_PARAMETER = 11;
inline constexpr W_ERROR W_ERROR_RF_PROTOCOL_NOT_SUPPORTED = 12;
inline constexpr W_ERROR W_ERROR_CONNECTION_COMPATIBILITY = 13;
inline constexpr W_ERROR W_ERROR_BUFFER_TOO_LARGE = 14;
inline constexpr W_ERROR W_ERROR_INDEX_OUT_OF_RANGE = 15;
inline constexpr W_ERROR W_ERROR_OUT_OF_RESOURCE = 16;
inline constexpr W_ERROR W_ERROR_BAD_TAG_FORMAT = 17;
inline constexpr W_ERROR W_ERROR_BAD_NDEF_FORMAT = 18;
inline constexpr W_ERROR W_ERROR_NDEF_UNKNOWN = 19;
inline constexpr W_ERROR W_ERROR_LOCKED_TAG = 20;
inline constexpr W_ERROR W_ERROR_TAG_FULL = 21;
inline constexpr W_ERROR W_ERROR_CANCEL = 22;
inline constexpr W_ERROR W_ERROR_TIMEOUT = 23;
inline constexpr W_ERROR W_ERROR_TAG_DATA_INTEGRITY = 24;
inline constexpr W_ERROR W_ERROR_WRONG_RTD = 26;
inline constexpr W_ERROR W_ERROR_TAG_WRITE = 27;
inline constexpr W_ERROR W_ERROR_BAD_NFCC_MODE = 28;
inline constexpr W_ERROR W_ERROR_TOO_MANY_HANDLERS = 29;
inline constexpr W_ERROR W_ERROR_BAD_STATE = 30;
inline constexpr W_ERROR W_ERROR_BAD_FIRMWARE_FORMAT = 31;
inline constexpr W_ERROR W_ERROR_BAD_FIRMWARE_SIGNATURE = 32;
inline constexpr W_ERROR W_ERROR_DURING_HARDWARE_BOOT = 33;
inline constexpr W_ERROR W_ERROR_DURING_FIRMWARE_BOOT = 34;
inline constexpr W_ERROR W_ERROR_FEATURE_NOT_SUPPORTED = 35;
inline constexpr W_ERROR W_ERROR_FUNCTION_NOT_SUPPORTED = 37;
inline constexpr W_ERROR W_ERROR_TAG_NOT_LOCKABLE = 38;
inline constexpr W_ERROR W_ERROR_ITEM_LOCKED = 39;
inline constexpr W_ERROR W_ERROR_SYNC_OBJECT = 40;
inline constexpr W_ERROR W_ERROR_RETRY = 41;
inline constexpr W_ERROR W_ERROR_DRIVER = 42;
inline constexpr W_ERROR W_ERROR_MISSING_INFO = 43;
inline constexpr W_ERROR W_ERROR_P2P_CLIENT_REJECTED = 44;
inline constexpr W_ERROR W_ERROR_NFCC_COMMUNICATION = 45;
inline constexpr W_ERROR W_ERROR_RF_COMMUNICATION = 46;
inline constexpr W_ERROR W_ERROR_BAD_FIRMWARE_VERSION = 47;
inline constexpr W_ERROR W_ERROR_SECURITY = 50;

// Connection properties of detected cards.
inline constexpr uint8_t NFC_PROP_ISO_14443_3_A = 1;
inline constexpr uint8_t NFC_PROP_ISO_14443_4_A = 2;
inline constexpr uint8_t NFC_PROP_ISO_14443_3_B = 3;
inline constexpr uint8_t NFC_PROP_ISO_14443_4_B = 4;
inline constexpr uint8_t NFC_PROP_ISO_15693_3 = 5;
inline constexpr uint8_t NFC_PROP_ISO_15693_2 = 6;
inline constexpr uint8_t NFC_PROP_ISO_7816_4 = 7;
inline constexpr uint8_t NFC_PROP_BPRIME = 8;
inline constexpr uint8_t NFC_PROP_NFC_TAG_TYPE_1 = 16;
inline constexpr uint8_t NFC_PROP_NFC_TAG_TYPE_2 = 17;
inline constexpr uint8_t NFC_PROP_NFC_TAG_TYPE_3 = 18;
inline constexpr uint8_t NFC_PROP_NFC_TAG_TYPE_4_A = 19;
inline constexpr uint8_t NFC_PROP_NFC_TAG_TYPE_4_B = 20;
inline constexpr uint8_t NFC_PROP_NFC_TAG_TYPE_5 = 21;
inline constexpr uint8_t NFC_PROP_NFC_TAG_TYPE_6 = 22;
inline constexpr uint8_t NFC_PROP_TYPE1_CHIP = 32;
inline constexpr uint8_t NFC_PROP_JEWEL = 33;
inline constexpr uint8_t NFC_PROP_TOPAZ = 34;
inline constexpr uint8_t NFC_PROP_TOPAZ_512 = 35;
inline constexpr uint8_t NFC_PROP_FELICA = 36;
inline constexpr uint8_t NFC_PROP_PICOPASS_2K = 37;
inline constexpr uint8_t NFC_PROP_PICOPASS_32K = 38;
inline constexpr uint8_t NFC_PROP_ICLASS_2K = 39;
inline constexpr uint8_t NFC_PROP_ICLASS_16K = 40;
inline constexpr uint8_t NFC_PROP_MIFARE_UL = 41;
inline constexpr uint8_t NFC_PROP_MIFARE_UL_C = 42;
inline constexpr uint8_t NFC_PROP_MIFARE_MINI = 43;
inline constexpr uint8_t NFC_PROP_MIFARE_1K = 44;
inline constexpr uint8_t NFC_PROP_MIFARE_4K = 45;
inline constexpr uint8_t NFC_PROP_MIFARE_DESFIRE_D40 = 46;
inline constexpr uint8_t NFC_PROP_MIFARE_DESFIRE_EV1_2K = 47;
inline constexpr uint8_t NFC_PROP_MIFARE_DESFIRE_EV1_4K = 48;
inline constexpr uint8_t NFC_PROP_MIFARE_DESFIRE_EV1_8K = 49;
inline constexpr uint8_t NFC_PROP_MIFARE_PLUS_X_2K = 50;
inline constexpr uint8_t NFC_PROP_MIFARE_PLUS_X_4K = 51;
inline constexpr uint8_t NFC_PROP_MIFARE_PLUS_S_2K = 52;
inline constexpr uint8_t NFC_PROP_MIFARE_PLUS_S_4K = 53;
inline constexpr uint8_t NFC_PROP_TI_TAGIT = 54;
inline constexpr uint8_t NFC_PROP_ST_LRI_512 = 55;
inline constexpr uint8_t NFC_PROP_ST_LRI_2K = 56;
inline constexpr uint8_t NFC_PROP_NXP_ICODE = 57;
// The two my-d cards; the service's name table has no row for them.
inline constexpr uint8_t NFC_PROP_MY_D_MOVE = 58;
inline constexpr uint8_t NFC_PROP_MY_D_NFC = 59;
inline constexpr uint8_t NFC_PROP_SECURE_ELEMENT = 80;
inline constexpr uint8_t NFC_PROP_VIRTUAL_TAG = 81;
inline constexpr uint8_t NFC_PROP_P2P_TARGET = 96;
inline constexpr uint8_t NFC_ISO_7816_4_A = 97;
inline constexpr uint8_t NFC_PROP_ISO_7816_4_B = 98;

// Controller properties: text (1 to 32), integer (33 to 40), boolean (64 to 96).
inline constexpr uint8_t W_NFCC_PROP_LIBRARY_VERSION = 1;
inline constexpr uint8_t W_NFCC_PROP_LIBRARY_IMPL = 2;
inline constexpr uint8_t W_NFCC_PROP_LOADER_VERSION = 3;
inline constexpr uint8_t W_NFCC_PROP_FIRMWARE_VERSION = 4;
inline constexpr uint8_t W_NFCC_PROP_HARDWARE_VERSION = 5;
inline constexpr uint8_t W_NFCC_PROP_HARDWARE_SN = 6;
inline constexpr uint8_t W_NFCC_PROP_NFC_HAL_VERSION = 32;
inline constexpr uint8_t W_NFCC_PROP_SE_NUMBER = 33;
inline constexpr uint8_t W_NFCC_PROP_READER_ISO_14443_A_MAX_RATE = 34;
inline constexpr uint8_t W_NFCC_PROP_READER_ISO_14443_A_INPUT_SIZE = 35;
inline constexpr uint8_t W_NFCC_PROP_READER_ISO_14443_B_MAX_RATE = 36;
inline constexpr uint8_t W_NFCC_PROP_READER_ISO_14443_B_INPUT_SIZE = 37;
inline constexpr uint8_t W_NFCC_PROP_CARD_ISO_14443_A_MAX_RATE = 38;
inline constexpr uint8_t W_NFCC_PROP_CARD_ISO_14443_B_MAX_RATE = 39;
inline constexpr uint8_t W_NFCC_PROP_STANDBY_TIMEOUT = 40;
inline constexpr uint8_t W_NFCC_PROP_BATTERY_LOW_SUPPORTED = 64;
inline constexpr uint8_t W_NFCC_PROP_BATTERY_OFF_SUPPORTED = 65;
inline constexpr uint8_t W_NFCC_PROP_STANDBY_SUPPORTED = 66;
inline constexpr uint8_t W_NFCC_PROP_CARD_ISO_14443_A_CID = 80;
inline constexpr uint8_t W_NFCC_PROP_CARD_ISO_14443_A_NAD = 81;
inline constexpr uint8_t W_NFCC_PROP_CARD_ISO_14443_B_CID = 82;
inline constexpr uint8_t W_NFCC_PROP_CARD_ISO_14443_B_NAD = 83;
inline constexpr uint8_t W_NFCC_PROP_READER_ISO_14443_A_CID = 84;
inline constexpr uint8_t W_NFCC_PROP_READER_ISO_14443_A_NAD = 85;
inline constexpr uint8_t W_NFCC_PROP_READER_ISO_14443_B_CID = 86;
inline constexpr uint8_t W_NFCC_PROP_READER_ISO_14443_B_NAD = 87;
inline constexpr uint8_t W_NFCC_PROP_P2P = 96;

// Controller modes.
inline constexpr uint32_t W_NFCC_MODE_MAINTENANCE = 1;
inline constexpr uint32_t W_NFCC_MODE_ACTIVE = 6;
inline constexpr uint32_t W_NFCC_MODE_STANDBY = 8;

// Where an RF lock is kept: until the next controller reset, or across resets.
inline constexpr uint32_t W_STORAGE_VOLATILE = 1;
inline constexpr uint32_t W_STORAGE_PERSISTENT = 2;

// Exception event codes; the top bit marks an exception the controller raised itself.
inline constexpr uint32_t W_NFCC_EXCEPTION_RESET = 0;
inline constexpr uint32_t W_NFCC_EXCEPTION_PROTOCOL = 1;
inline constexpr uint32_t W_NFCC_EXCEPTION_SELF = 0x80000000u;

// Field event codes.
inline constexpr uint32_t W_FIELD_OFF = 0;
inline constexpr uint32_t W_FIELD_ON = 1;

// Completion of an asynchronous call: (callback parameter, result).
using WCompletionCallback = void (*)(void* parameter, W_ERROR result);
// Completion carrying a reply: (callback parameter, reply length, result).
using WDataCompletionCallback = void (*)(void* parameter, uint32_t length, W_ERROR result);
// A monitor's event: (callback parameter, event code).
using WEventCallback = void (*)(void* parameter, uint32_t event);

// Start and stop. The version is the 16-bit text "4.2".
W_ERROR WBasicInit(const char16_t* version);
void WBasicTerminate();
// Runs callbacks on the calling thread until WBasicStopEventLoop.
W_ERROR WBasicExecuteEventLoop();
void WBasicStopEventLoop();
// Runs the pending callbacks on the calling thread. With wait set, waits
// until a callback has run; without, answers W_ERROR_NO_EVENT when none is
// pending. W_ERROR_WAIT_CANCELLED once the event loop is told to stop.
W_ERROR WBasicPumpEvent(bool wait);
W_ERROR WBasicCloseHandle(WHandle handle);
// A pending operation calls back with W_ERROR_CANCEL; one that already
// ended is left as it is.
W_ERROR WBasicCancelOperation(WHandle operation);

W_ERROR WSecurityAuthenticate(const uint8_t* buffer, uint32_t length);

// Text properties go into `value` (16-bit units, zero-terminated);
// *valueLength gets the length without the terminator.
W_ERROR WNFCControllerGetProperty(uint8_t property, char16_t* value, uint32_t bufferLength, uint32_t* valueLength);
W_ERROR WNFCControllerGetIntegerProperty(uint8_t property, uint32_t* value);
W_ERROR WNFCControllerGetBooleanProperty(uint8_t property, bool* value);
// Reads a property of an image in memory without the controller; the
// version text is W_NFCC_PROP_FIRMWARE_VERSION.
W_ERROR WNFCControllerGetFirmwareProperty(const uint8_t* image, uint32_t imageLength, uint8_t property, char16_t* value,
                                          uint32_t bufferLength, uint32_t* valueLength);

// Loads a firmware or RF-parameter image; the controller must be in `mode`.
// `operation` (may be null) receives the pending operation's handle.
void WNFCControllerFirmwareUpdate(WCompletionCallback callback, void* parameter, const uint8_t* image,
                                  uint32_t imageLength, uint32_t mode, WHandle* operation = nullptr);
// Bytes of the image being loaded that the controller has taken so far.
uint32_t WNFCControllerFirmwareUpdateState();
void WNFCControllerReset(WCompletionCallback callback, void* parameter, uint32_t mode, WHandle* operation = nullptr);
// The controller's mode; 0 when it cannot be read.
uint32_t WNFCControllerGetMode();
// Sends a production-test command; its reply (at most resultBufferLength
// bytes) goes to `result`, its length to the callback.
void WNFCControllerProductionTest(const uint8_t* parameters, uint32_t parameterLength, uint8_t* result,
                                  uint32_t resultBufferLength, WDataCompletionCallback callback, void* parameter,
                                  WHandle* operation = nullptr);
W_ERROR WNFCControllerMonitorException(WEventCallback callback, void* parameter, WHandle* registration);
W_ERROR WNFCControllerMonitorFieldEvents(WEventCallback callback, void* parameter, WHandle* registration);
W_ERROR WNFCControllerSwitchStandbyMode(bool standbyOn);
W_ERROR WNFCControllerGetRFLock(uint32_t storage, bool* readerLocked, bool* cardLocked);
W_ERROR WNFCControllerSetRFLockSync(uint32_t storage, bool readerLocked, bool cardLocked);

W_ERROR WReaderSetPulsePeriodSync(uint32_t periodMs);
W_ERROR WReaderGetPulsePeriod(uint32_t* periodMs);

W_ERROR WUICCActivateSWPLineSync();

// Reader mode. Each card in the field goes to the reader listeners whose
// card types it has (a listener without types takes every card), one at a
// time, highest priority first. A listener's callback gets a new connection
// to the card (or an error and no connection); its turn ends with
// WReaderHandlerWorkPerformed, which closes the connection and, with
// `passOn`, hands the card to the next listener. A listener that keeps the
// connection keeps the card from the listeners after it.
using WReaderCardDetectionCallback = void (*)(void* parameter, WHandle connection, W_ERROR error);

// Reader error types.
inline constexpr uint32_t W_READER_ERROR_COLLISION = 1;

// Number of card types one listener may name.
inline constexpr uint32_t W_READER_MAX_CARD_TYPES = 32;

W_ERROR WReaderListenToCardDetection(WReaderCardDetectionCallback callback, void* parameter, uint8_t priority,
                                     const uint8_t* cardTypes, uint32_t cardTypeCount, WHandle* listener);
// `applicationMatch` is what WReaderPreviousApplicationMatch tells the
// listeners that see the card after this one.
W_ERROR WReaderHandlerWorkPerformed(WHandle connection, bool passOn, bool applicationMatch);
bool WReaderPreviousApplicationMatch(WHandle connection);
// Calls back once, with W_SUCCESS, when the card of the connection leaves
// the field (at once when it has already gone). Closing the connection or
// the registration ends it without a call.
W_ERROR WReaderListenToCardRemovalDetection(WHandle connection, WCompletionCallback callback, void* parameter,
                                            WHandle* registration);
// Reader errors of `errorType` reach the callback with the error type as
// its code. `cardDetectionRequested` is kept for the caller's own use.
W_ERROR WReaderErrorEventRegister(WEventCallback callback, void* parameter, uint32_t errorType,
                                  bool cardDetectionRequested, WHandle* registration);

// The connection properties (NFC_PROP_*) of a card connection, in the order
// the card gives them.
W_ERROR WBasicGetConnectionPropertyNumber(WHandle connection, uint32_t* count);
// W_ERROR_BUFFER_TOO_SHORT when the list does not fit.
W_ERROR WBasicGetConnectionProperties(WHandle connection, uint8_t* properties, uint32_t bufferLength);
// W_SUCCESS when the card has the property, else W_ERROR_ITEM_NOT_FOUND.
W_ERROR WBasicCheckConnectionProperty(WHandle connection, uint8_t property);

// Protocol flags of ISO 14443-3 connection information.
inline constexpr uint8_t W_14_3_FLAG_ISO_14443_4 = 0x04;
inline constexpr uint8_t W_14_3_FLAG_P2P_TARGET = 0x40;

struct W14Part3ConnectionInfo {
    bool typeB = false;
    uint8_t protocolFlags = 0;
    // Type A: the UID (4, 7 or 10 bytes); type B: the 4-byte PUPI.
    uint8_t uid[10] = {};
    uint8_t uidLength = 0;
};
// W_ERROR_CONNECTION_COMPATIBILITY for a card without ISO 14443-3.
W_ERROR W14Part3GetConnectionInfo(WHandle connection, W14Part3ConnectionInfo* info);

struct WType1ChipConnectionInfo {
    uint8_t uid[7] = {};
    uint8_t headerRom0 = 0;
    uint8_t headerRom1 = 0;
    // The memory is blockSize x blockNumber bytes.
    uint32_t blockSize = 0;
    uint32_t blockNumber = 0;
};
W_ERROR WType1ChipGetConnectionInfo(WHandle connection, WType1ChipConnectionInfo* info);

struct WMifareConnectionInfo {
    uint8_t uid[7] = {};
    uint8_t uidLength = 0;
    // The memory is sectorSize x sectorNumber bytes.
    uint32_t sectorSize = 0;
    uint32_t sectorNumber = 0;
};
W_ERROR WMifareGetConnectionInfo(WHandle connection, WMifareConnectionInfo* info);
// Reads `length` bytes (at most 256) of the card's memory from byte `offset`
// into `buffer`, which must stay valid until the callback.
void WMifareRead(WHandle connection, WCompletionCallback callback, void* parameter, uint8_t* buffer, uint32_t offset,
                 uint32_t length, WHandle* operation = nullptr);
// Treats a blank Ultralight as an Ultralight C: afterwards the connection
// has NFC_PROP_MIFARE_UL_C and the larger memory. W_ERROR_CONNECTION_COMPATIBILITY
// for a card that is no Ultralight C.
W_ERROR WMifareULForceULC(WHandle connection);

// Sends a command APDU over ISO 14443-4; the response APDU (status word
// included, at most responseBufferLength bytes) goes to `response`, which
// must stay valid until the callback, and its length to the callback.
void W7816ExchangeAPDU(WHandle connection, WDataCompletionCallback callback, void* parameter, const uint8_t* command,
                       uint32_t commandLength, uint8_t* response, uint32_t responseBufferLength,
                       WHandle* operation = nullptr);

struct WNDEFTagInfo {
    uint8_t tagType = 0; // NFC_PROP_NFC_TAG_TYPE_*
    bool locked = false;
    bool lockable = false;
    uint32_t freeSpace = 0;
    // Empty for a tag that gives none (some type 4 tags).
    uint8_t serialNumber[10] = {};
    uint8_t serialNumberLength = 0;
};
// W_ERROR_CONNECTION_COMPATIBILITY for a card that is not NDEF formatted.
W_ERROR WNDEFGetTagInfo(WHandle connection, WNDEFTagInfo* info);

// Peer-to-peer over LLCP. One LLCP link at a time: WP2PEstablishLink waits
// for a peer; sockets connect over the link and carry information units.
struct WP2PConfiguration {
    uint16_t lto = 0; // link timeout, ms
    uint16_t miu = 0; // maximum information unit
    uint8_t im = 0;   // initiator mode allowed
    uint8_t am = 0;   // target (answering) mode allowed
    uint8_t ap = 0;   // peer-to-peer allowed at all: 0 keeps every link away
};
W_ERROR WP2PGetConfiguration(WP2PConfiguration* configuration);
W_ERROR WP2PSetConfiguration(const WP2PConfiguration* configuration);

inline constexpr uint8_t W_P2P_TYPE_CLIENT = 1;
inline constexpr uint8_t W_P2P_TYPE_SERVER = 2;

// Socket parameters.
inline constexpr uint32_t W_P2P_LOCAL_MIU = 0;
inline constexpr uint32_t W_P2P_LOCAL_RW = 1;
inline constexpr uint32_t W_P2P_LOCAL_SAP = 4;
inline constexpr uint32_t W_P2P_REMOTE_MIU = 5;
inline constexpr uint32_t W_P2P_REMOTE_RW = 6;
inline constexpr uint32_t W_P2P_IS_SERVER = 8;

// A socket of the type on a service name (null: none) and SAP (0: the
// controller picks one). Closed with WBasicCloseHandle.
W_ERROR WP2PCreateSocket(uint8_t type, const char16_t* serviceUri, uint8_t sap, WHandle* socket);
W_ERROR WP2PGetSocketParameter(WHandle socket, uint32_t parameter, uint32_t* value);
W_ERROR WP2PSetSocketParameter(WHandle socket, uint32_t parameter, uint32_t value);

struct WP2PLinkProperties {
    uint8_t llcpVersion = 0;
    uint8_t agreedVersion = 0;
    uint16_t remoteWks = 0;
    uint16_t remoteMiu = 0;
    uint16_t remoteLto = 0;
    uint32_t baudRate = 0;
    // This side initiated the link.
    bool initiator = false;
};

// (parameter, link, error): the link handle on success (closed with
// WBasicCloseHandle, which releases the link).
using WP2PLinkEstablishedCallback = void (*)(void* parameter, WHandle link, W_ERROR error);
// Waits for a peer. `established` is called once: with a link, or with the
// error when establishment failed. After a success, `released` is called
// once when the link goes (W_SUCCESS when its handle was closed); cancelling
// the returned operation before establishment calls `released` with
// W_ERROR_CANCEL instead, and does nothing after. W_NULL_HANDLE when no
// operation could be made (neither callback then comes).
WHandle WP2PEstablishLink(WP2PLinkEstablishedCallback established, void* establishedParameter,
                          WCompletionCallback released, void* releasedParameter);
W_ERROR WP2PGetLinkProperties(WHandle link, WP2PLinkProperties* properties);
// A client socket connects to the peer's service (W_ERROR_P2P_CLIENT_REJECTED
// when the peer refuses or has none); a server socket completes when the
// peer connects to it. Shutting a connecting socket down cancels the connect.
void WP2PConnect(WHandle socket, WHandle link, WCompletionCallback callback, void* parameter);
// Ends the socket's connection (W_ERROR_BAD_STATE when it has none).
void WP2PShutdown(WHandle socket, WCompletionCallback callback, void* parameter);
// One information unit, at most `length` bytes, into `buffer` (valid until
// the callback). W_ERROR_BUFFER_TOO_SHORT for a longer unit; when the link
// or the connection goes, W_ERROR_BAD_STATE. `*operation` is written before
// the operation can complete.
void WP2PRead(WHandle socket, WDataCompletionCallback callback, void* parameter, uint8_t* buffer, uint32_t length,
              WHandle* operation);
// Sends one unit (the bytes are copied at once). W_ERROR_BUFFER_TOO_LARGE
// above the peer's MIU; W_ERROR_BAD_STATE when the link or the connection
// goes first. `*operation` is written before the operation can complete.
void WP2PWrite(WHandle socket, WCompletionCallback callback, void* parameter, const uint8_t* buffer, uint32_t length,
               WHandle* operation);

// ISO 14443 data exchanges on a card connection: `length` bytes (none is a
// valid frame; null data only with length 0) go to the card, its response
// (at most `responseBufferLength` bytes, else W_ERROR_BUFFER_TOO_SHORT) to
// `response` and its length to *responseLength. A card that does not answer
// gives W_ERROR_TIMEOUT. ISO 14443-4 needs a card with ISO 14443-4, ISO
// 14443-3 one with ISO 14443-3 (else W_ERROR_CONNECTION_COMPATIBILITY).
W_ERROR W14Part4ExchangeDataSync(WHandle connection, const uint8_t* data, uint32_t length, uint8_t* response,
                                 uint32_t responseBufferLength, uint32_t* responseLength);
W_ERROR W14Part3ExchangeDataSync(WHandle connection, const uint8_t* data, uint32_t length, uint8_t* response,
                                 uint32_t responseBufferLength, uint32_t* responseLength);

// Host card emulation: the phone answers an external reader as an ISO
// 14443-4 A or B card.
inline constexpr uint32_t W_EMUL_MAX_UID = 10;
inline constexpr uint32_t W_EMUL_MAX_APPLICATION_DATA = 252;
inline constexpr uint32_t W_EMUL_MAX_HIGHER_LAYER_RESPONSE = 253;

struct WEmul14AInfo {
    uint16_t atqa = 0;
    uint8_t sak = 0;
    uint8_t atsT0 = 0;
    uint8_t reserved[4] = {};
    // 1 with no UID: the controller picks a random one.
    uint8_t uidLength = 0;
    uint8_t uid[W_EMUL_MAX_UID] = {};
    uint32_t applicationDataLength = 0;
    uint8_t applicationData[W_EMUL_MAX_APPLICATION_DATA] = {};
};

struct WEmul14BInfo {
    uint8_t afi = 0;
    uint32_t atqbProtocolInfo = 0;
    uint8_t reserved[3] = {};
    uint8_t pupiLength = 0;
    uint8_t pupi[W_EMUL_MAX_UID] = {};
    uint32_t higherLayerResponseLength = 0;
    uint8_t higherLayerResponse[W_EMUL_MAX_HIGHER_LAYER_RESPONSE] = {};
};

// `cardType` is NFC_PROP_ISO_14443_4_A or NFC_PROP_ISO_14443_4_B and says
// which of the two records counts.
struct WEmulConnectionInfo {
    uint8_t cardType = 0;
    WEmul14AInfo a;
    WEmul14BInfo b;
};

// Event codes of an emulation: a reader selected it, the reader left.
inline constexpr uint32_t W_EMUL_EVENT_SELECTION = 2;
inline constexpr uint32_t W_EMUL_EVENT_DEACTIVATE = 3;

// A reader's command waits (its length): WEmulGetMessageData reads it and
// WEmulSendAnswer answers it.
using WEmulCommandCallback = void (*)(void* parameter, uint32_t length);

// Opens an emulation; its events and commands reach the callbacks on the
// event-loop thread until WEmulCloseSync. W_ERROR_BAD_PARAMETER for an
// unknown card type or a UID length other than 1, 4, 7 or 10 (A) or 0 or 4
// (B); W_ERROR_BUFFER_TOO_LARGE for longer application data or higher-layer
// response; W_ERROR_EXCLUSIVE_REJECTED while one of the card type is open.
W_ERROR WEmulOpenConnectionSync(WEventCallback eventCallback, void* eventParameter,
                                WEmulCommandCallback commandCallback, void* commandParameter,
                                const WEmulConnectionInfo* info, WHandle* handle);
// Once it returns, no callback of the emulation starts any more.
W_ERROR WEmulCloseSync(WHandle emulation);
// Answers the waiting command (W_ERROR_BAD_STATE when none waits).
W_ERROR WEmulSendAnswer(WHandle emulation, const uint8_t* answer, uint32_t length);
// The waiting command into `buffer`; W_ERROR_BUFFER_TOO_SHORT (with its
// length) when it exceeds `bufferLength`.
W_ERROR WEmulGetMessageData(WHandle emulation, uint8_t* buffer, uint32_t bufferLength, uint32_t* length);
