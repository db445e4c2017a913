// NFCHandler: one forwarder per request. Each calls its handler with the
// JVM's client (id 1) and the decoded arguments, frees every buffer the
// reader allocated for the request (strings, byte arrays, and for an array
// of arrays each element and both outer arrays), and returns the handler's
// result unchanged. Runs on the main thread.
#pragma once

#include "NfcHandlers.h"

#include <cstdint>

// The two API clients, the first and second the registry hands out: the
// JVM's and the service's own (its field listener drives the HALL sensor).
inline constexpr uint32_t kJvmClientId = 1;
// None of the forwarders below passes this id; they all act for the JVM's client, apart from the
// driver query, which names no client.
inline constexpr uint32_t kInternalClientId = 2;

namespace NFCHandler {

// A pointer parameter here means a transfer of ownership: the buffer must be heap memory that
// std::free accepts, and it is gone when the call returns. This holds for every pointer taken by
// the functions below.
NfcValueResult* registerForDetectionTypes(uint8_t* types, int32_t count);
int32_t deregisterForDetection(int32_t handle);
NfcValueResult* registerForNDEFMessageDetection(int32_t tnf, uint16_t* type, int32_t typeLength);
// The returned record has its own response array, separate from `data`, so it stays valid after
// the request buffer is freed.
NfcBytesResult* exchangeISO14443Data(int32_t connection, uint8_t* data, int32_t length, int32_t maximum);
NfcNdefMessageResult* readNDEFMessage(int32_t handle, uint8_t tnf, uint16_t* type, int32_t typeLength);
NfcNdefRecordResult* readNDEFRecord(int32_t message, int32_t index);
NfcValueResult* createNDEFMessage();
// All three buffers are consumed, also when the returned status is a failure.
int32_t appendNDEFRecord(int32_t message, uint8_t tnf, uint16_t* type, int32_t typeLength, uint8_t* identifier,
                         int32_t identifierLength, uint8_t* payload, int32_t payloadLength);
// The two flags are bytes as decoded from the request and are handed on without being turned into
// bool.
int32_t writeNDEFMessage(int32_t handle, int32_t message, uint8_t lock, uint8_t erase);
int32_t closeNDEFMessage(int32_t message);
NfcTwoValueResult* buildNDEFMessage(uint8_t* data, int32_t length);
NfcBytesResult* getNDEFMessageBytes(int32_t message);
NfcValueResult* createVirtualNDEFTag(int32_t type, uint8_t* identifier, int32_t identifierLength, int32_t maximum);
int32_t startTagEmulation(int32_t tag, uint8_t start);
int32_t stopTagEmulation(int32_t tag);
NfcValueResult* p2PConnect(int32_t type, uint16_t* name, int32_t nameLength, int32_t sap);
NfcValueResult* p2PWrite(int32_t connection, uint8_t* data, int32_t length);
NfcValueResult* p2PRead(int32_t connection, int32_t count);
int32_t p2PStopConnectAttempt(int32_t listener);
int32_t p2PCloseConnection(int32_t connection);
NfcValueResult* getUICCActivationStatus();
int32_t activateUICCLink();
NfcValueResult* addUICCEventListener();
int32_t removeUICCEventListener(int32_t listener);
int32_t setUICCBatteryOffAccess(int32_t access);
NfcValueResult* getUICCBatteryOffAccess();
int32_t setUICCMode(int32_t mode);
NfcValueResult* getUICCMode();
int32_t setUICCTechnologyType(int32_t protocols);
NfcValueResult* getUICCTechnologyType();
// A returned record belongs to the caller, which has to free its arrays first and then the record,
// and must be ready for null.
NfcSeInfoResult* getSEInfo(int32_t slot);
int32_t setSEPolicy(int32_t slot, int32_t storage, int32_t protocols);
NfcValueResult* openSEConnection(int32_t slot, uint8_t force);
int32_t closeSEConnection(int32_t connection);
NfcBytesResult* getISO7816ATR(int32_t connection);
NfcValueResult* openISO7816LogicalChannel(int32_t connection, uint8_t* aid, int32_t aidLength);
int32_t closeISO7816LogicalChannel(int32_t channel);
// `apdu` may be modified by the handler before it is freed, so no other code may share that
// buffer.
NfcBytesResult* exchangeISO7816APDU(int32_t handle, uint8_t* apdu, int32_t length, int32_t maximum);
NfcValueResult* addSEEventListener(int32_t slot);
int32_t removeSEEventListener(int32_t listener);
int32_t eraseNDEFTag(int32_t connection);
int32_t lockNDEFTag(int32_t connection);
NfcLockedResult* isNDEFTagLocked(int32_t connection);
// Takes no arguments, and its handler reports a fixed version, so the reply does not depend on the
// client or on earlier requests.
NfcDriverInfoResult* getNFCDriverInfo();
NfcBytesResult* exchangePlainData(int32_t connection, uint8_t* data, int32_t length, int32_t maximum);
NfcNdefMessageResult* readNextNDEFMessage(int32_t message);
NfcValueResult* startISO14443ATargetEmulation(uint8_t* identifier, int32_t identifierLength, uint8_t* applicationData,
                                              int32_t applicationDataLength);
// Two of the six arguments before the last length are buffers that get freed; the flags between
// them are plain values.
NfcValueResult* startISO14443BTargetEmulation(uint8_t* identifier, int32_t identifierLength, uint8_t flag1,
                                              uint8_t flag2, uint8_t* higherLayerResponse,
                                              int32_t higherLayerResponseLength);
int32_t sendISO14443Response(int32_t handle, uint8_t* response, int32_t length);
int32_t stopISO14443TargetEmulation(int32_t handle);
NfcValueResult* registerForFieldEvent();
int32_t deregisterForFieldEvent(int32_t handle);
NfcValueResult* p2PGetConfiguration(int32_t connection, int32_t parameter);
int32_t setEnabledNFCServices(int32_t mask);
NfcValueResult* getEnabledNFCServices();
NfcValueResult* registerForNFCServiceChanges();
int32_t deregisterForNFCServiceChanges(int32_t handle);
NfcValueResult* registerForDetectionError();
int32_t deregisterForDetectionError(int32_t handle);
NfcValueResult* registerForEmulationChange(int32_t element);
int32_t deregisterForEmulationChange(int32_t handle);
// The counterpart of setSEPolicy without a slot: storage and protocols are the only choices the
// caller makes.
int32_t setUICCPolicy(int32_t storage, int32_t protocols);
NfcValueResult* getUICCPolicy(int32_t storage);
// `arrays` and `lengths` should each describe `count` entries, since the first `count` pointers of
// a non-null `arrays` are freed one by one. A null `arrays` is accepted whatever the count.
int32_t sESetWipeApplicationInfo(uint8_t** arrays, int32_t* lengths, int32_t count);
int32_t refIohControl(uint8_t on);
NfcValueResult* registerForUnknownCard();
int32_t deregisterForUnknownCard(int32_t handle);
// The returned record has arrays nested inside an array, so the matching nfcFreeResult overload is
// needed to release it whole.
NfcByteArraysResult* sEGetWipeApplicationInfo();
int32_t sEWipe();
int32_t closeConnection(int32_t connection, uint8_t applicationMatched);

} // namespace NFCHandler
