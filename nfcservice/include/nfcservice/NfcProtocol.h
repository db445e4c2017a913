// The NFC request protocol's vocabulary (bridge type 10): the JVM's
// synchronous requests, its asynchronous messages and the service's
// notifications. The service, its tests and the tools that play the JVM
// name every message through these.
#pragma once

#include <cstdint>

inline constexpr int32_t kNfcBridgeType = 10;
inline constexpr uint64_t kNfcBridgeVersion = 0;

enum class NfcRequest : int16_t {
    RegisterForAllDetection = 256,
    RegisterForDetectionTypes = 257,
    DeregisterForDetection = 258,
    RegisterForNdefMessageDetection = 259,
    DeregisterForNdefMessageDetection = 260,
    ExchangeIso14443Data = 264,
    ReadNdefMessage = 265,
    ReadNdefRecord = 266,
    CreateNdefMessage = 267,
    AppendNdefRecord = 268,
    WriteNdefMessage = 269,
    CloseNdefMessage = 270,
    BuildNdefMessage = 271,
    GetNdefMessageBytes = 272,
    CreateVirtualNdefTag = 273,
    StartTagEmulation = 274,
    StopTagEmulation = 275,
    P2PConnect = 277,
    P2PWrite = 279,
    P2PRead = 280,
    P2PStopConnectAttempt = 281,
    P2PCloseConnection = 282,
    GetUiccActivationStatus = 283,
    ActivateUiccLink = 284,
    AddUiccEventListener = 285,
    RemoveUiccEventListener = 286,
    SetUiccBatteryOffAccess = 288,
    GetUiccBatteryOffAccess = 289,
    SetUiccMode = 290,
    GetUiccMode = 291,
    SetUiccTechnologyType = 292,
    GetUiccTechnologyType = 293,
    GetSeInfo = 294,
    SetSePolicy = 295,
    OpenSeConnection = 296,
    CloseSeConnection = 297,
    GetIso7816Atr = 298,
    OpenIso7816LogicalChannel = 299,
    CloseIso7816LogicalChannel = 300,
    ExchangeIso7816Apdu = 301,
    AddSeEventListener = 302,
    RemoveSeEventListener = 303,
    EraseNdefTag = 305,
    LockNdefTag = 306,
    IsNdefTagLocked = 307,
    GetNfcDriverInfo = 309,
    ExchangePlainData = 310,
    ReadNextNdefMessage = 311,
    StartIso14443ATargetEmulation = 312,
    StartIso14443BTargetEmulation = 313,
    SendIso14443Response = 316,
    StopIso14443TargetEmulation = 318,
    RegisterForFieldEvent = 319,
    DeregisterForFieldEvent = 320,
    P2PGetConfiguration = 322,
    SetEnabledNfcServices = 323,
    GetEnabledNfcServices = 324,
    RegisterForNfcServiceChanges = 325,
    DeregisterForNfcServiceChanges = 326,
    RegisterForDetectionError = 330,
    DeregisterForDetectionError = 331,
    RegisterForEmulationChange = 333,
    DeregisterForEmulationChange = 335,
    SetUiccPolicy = 336,
    GetUiccPolicy = 337,
    SeSetWipeApplicationInfo = 338,
    RefIohControl = 339,
    RegisterForUnknownCard = 340,
    DeregisterForUnknownCard = 341,
    SeGetWipeApplicationInfo = 343,
    SeWipe = 344,
};

inline constexpr int kNfcRequestCount = 71;

// Asynchronous messages of the JVM.
enum class NfcAsync : int16_t {
    CloseConnection = 261,
    Iso14443ResponseTimeout = 315,
};

// Asynchronous messages of the service.
enum class NfcNotification : int16_t {
    CloseConnectionResult = 262,
    NdefMessageDetected = 263,
    VirtualTagEventDetected = 276,
    P2PConnectionComplete = 278,
    UiccEventDetected = 287,
    SeEventDetected = 304,
    CardDetected = 308,
    ReceiveIso14443Command = 314,
    VirtualIso14443TargetEventDetected = 317,
    FieldEventDetected = 321,
    NfcServiceChange = 327,
    P2PWriteComplete = 328,
    P2PReadComplete = 329,
    DetectionErrorOccurred = 332,
    EmulationChangeOccurred = 334,
    UnknownCardDetected = 342,
};

constexpr int16_t nfcCode(NfcRequest request)
{
    return static_cast<int16_t>(request);
}
constexpr int16_t nfcCode(NfcAsync message)
{
    return static_cast<int16_t>(message);
}
constexpr int16_t nfcCode(NfcNotification notification)
{
    return static_cast<int16_t>(notification);
}

// Service status codes, the first field of every reply.
inline constexpr int32_t kNfcStatusSuccess = 0;
inline constexpr int32_t kNfcStatusNoSuchClient = 1;
inline constexpr int32_t kNfcStatusOutOfMemory = 9;
inline constexpr int32_t kNfcStatusInvalidParameter = 10;
inline constexpr int32_t kNfcStatusBadHandle = 11;
inline constexpr int32_t kNfcStatusNotSupported = 12;
// Not every wanted NFC feature could come into force.
inline constexpr int32_t kNfcStatusFeaturesNotInForce = 15;
inline constexpr int32_t kNfcStatusInvalidArgument = 17;
inline constexpr int32_t kNfcStatusUnexpectedResult = 22;
inline constexpr int32_t kNfcStatusNoLongerSupported = 25;
inline constexpr int32_t kNfcStatusLimitReached = 32;
inline constexpr int32_t kNfcStatusFeatureNotAllowed = 33;
inline constexpr int32_t kNfcStatusFeatureNotWanted = 34;
// Statuses of the secure-element families.
inline constexpr int32_t kNfcStatusFailed = 8;
inline constexpr int32_t kNfcStatusUnexpectedUiccStatus = 14;
inline constexpr int32_t kNfcStatusApplicationNotFound = 16;
inline constexpr int32_t kNfcStatusBufferTooShort = 19;
inline constexpr int32_t kNfcStatusPersistentData = 20;
inline constexpr int32_t kNfcStatusInUse = 23;

// Statuses of the peer-to-peer requests and notifications (277 to 282,
// 322, 328, 329).
inline constexpr int32_t kNfcStatusInternalError = 8;
inline constexpr int32_t kNfcStatusReadCancelled = 13;
inline constexpr int32_t kNfcStatusBufferSize = 19;
inline constexpr int32_t kNfcStatusWriteCancelled = 20;

// Statuses of the ISO 14443 requests (264, 310, 312 to 318).
inline constexpr int32_t kNfcStatusTimeout = 6;
inline constexpr int32_t kNfcStatusEmulationOpen = 18;
// Events of notification 317: a reader selected the emulation, it left.
inline constexpr int32_t kNfcEmulationEventSelected = 1;
inline constexpr int32_t kNfcEmulationEventDeactivated = 2;

// Connection types of request 277.
inline constexpr uint32_t kP2PConnServer = 1;
inline constexpr uint32_t kP2PConnClient = 2;
inline constexpr uint32_t kP2PConnServerPassive = 5;
// Parameters of request 322.
inline constexpr int32_t kP2PParameterRemoteRw = 1;
inline constexpr int32_t kP2PParameterRemoteMiu = 2;
inline constexpr int32_t kP2PParameterLocalMiu = 3;
inline constexpr int32_t kP2PParameterLocalSap = 4;

// NFC features: the bits of the masks of requests 323 and 324 and of
// notification 327.
inline constexpr uint32_t kNfcFeatureSeVolatileEmulation = 0x01;
inline constexpr uint32_t kNfcFeatureUiccVolatileEmulation = 0x02;
inline constexpr uint32_t kNfcFeatureHostCardEmulation = 0x04; // NFC_CAP_QS_CARD_EMU
inline constexpr uint32_t kNfcFeatureReaderWriter = 0x08;      // NFC_CAP_QS_READER_WRITER
inline constexpr uint32_t kNfcFeatureP2PClient = 0x10;
inline constexpr uint32_t kNfcFeatureP2PServer = 0x20;
inline constexpr uint32_t kNfcFeatureSePersistentEmulation = 0x40;
inline constexpr uint32_t kNfcFeatureUiccPersistentEmulation = 0x80;
inline constexpr uint32_t kNfcFeaturesAll = 0xFF;

// Smart-card elements of requests 333 and notification 334.
inline constexpr int32_t kNfcElementEse = 1;
inline constexpr int32_t kNfcElementUicc = 2;

// Card-detected notifications (308, 342): the connection kinds the JVM may
// open (TAG_CONNECTION_*), the tag names (TAG_NAME_*) and the keys of the
// tag information entries {key, u16 little-endian length, value}.
inline constexpr uint8_t kTagConnectionIso14443_3 = 1;
inline constexpr uint8_t kTagConnectionIso14443_4 = 2;
inline constexpr uint8_t kTagConnectionNdef = 3;

enum NfcTagName : uint8_t {
    TAG_NAME_UNKNOWN = 1,
    TAG_NAME_JEWEL = 2,
    TAG_NAME_TOPAZ = 3,
    TAG_NAME_TOPAZ_512 = 4,
    TAG_NAME_MIFARE_UL = 5,
    TAG_NAME_MIFARE_UL_C = 6,
    TAG_NAME_DESFIRE_D40 = 7,
    TAG_NAME_DESFIRE_EV1_2K = 8,
    TAG_NAME_DESFIRE_EV1_4K = 9,
    TAG_NAME_DESFIRE_EV1_8K = 10,
    TAG_NAME_MY_D_MOV = 11,
    TAG_NAME_PROP_MY_D_NFC = 12,
    TAG_NAME_MIFARE_1K = 13,
    TAG_NAME_MIFARE_4K = 14,
    TAG_NAME_MIFARE_MINI = 15,
};

enum TagInfoKey : uint8_t {
    ISO_14443_3_TYPE = 1,
    ISO_14443_4_TYPE = 2,
    NDEF_TYPE = 3,
    NDEF_LOCKED = 4,
    NDEF_LOCKABLE = 5,
    NDEF_FREE_SPACE = 6,
    TAG_SERIAL_NUMBER = 7,
    NDEF_CAPABLE_TYPE = 8,
    NDEF_CAPABLE_TAG_SIZE = 9,
};

// Field events of notification 321.
inline constexpr int32_t kFieldEventOn = 1;
inline constexpr int32_t kFieldEventOff = 2;
