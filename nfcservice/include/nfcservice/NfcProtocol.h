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

// Service status codes that the dispatcher and the families not yet
// served answer.
inline constexpr int32_t kNfcStatusSuccess = 0;
inline constexpr int32_t kNfcStatusOutOfMemory = 9;
inline constexpr int32_t kNfcStatusNotSupported = 12;
inline constexpr int32_t kNfcStatusNoLongerSupported = 25;
