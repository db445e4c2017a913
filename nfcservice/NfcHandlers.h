// The request handlers of the NFC service and the records they return.
//
// Every handler takes the client id first, then the request's arguments in
// request order (a byte array or string as pointer and length; the pointer
// stays the caller's). A handler whose reply is only a status returns it; one
// with values returns a heap record (malloc) whose first field is the status.
// The dispatcher writes the record as the reply and then frees every array
// of it and the record itself. A null record is answered as out of memory
// (status 9 with zero values and null arrays).
//
// Each family's handlers live in a file of their own; a family not yet
// served answers 12 in its reply layout (zeros, null arrays).
#pragma once

#include <cstdint>
#include <cstdlib>

struct NfcByteArray {
    uint8_t* data; // null: a null array, written as -1
    int32_t length;
};

// Status and one i32 (a handle, a mask, a mode...).
struct NfcValueResult {
    int32_t status;
    int32_t value;
};

struct NfcTwoValueResult {
    int32_t status;
    int32_t first;
    int32_t second;
};

struct NfcBytesResult {
    int32_t status;
    NfcByteArray bytes;
};

// Replies 265 and 311.
struct NfcNdefMessageResult {
    int32_t status;
    int32_t message;
    int32_t recordCount;
    int32_t messageLength;
};

// Reply 266.
struct NfcNdefRecordResult {
    int32_t status;
    int32_t value;
    NfcByteArray first;
    NfcByteArray second;
    NfcByteArray third;
};

// Reply 307.
struct NfcLockedResult {
    int32_t status;
    uint8_t locked;
};

// Reply 294; the description is 16-bit units (null, or a negative length:
// a null string).
struct NfcSeInfoResult {
    int32_t status;
    uint16_t* description;
    int32_t descriptionLength;
    int32_t protocols;
    uint8_t present;
    int32_t capabilities;
    int32_t volatilePolicy;
    int32_t persistentPolicy;
};

// Reply 309.
struct NfcDriverInfoResult {
    int32_t status;
    int16_t major;
    int16_t minor;
};

// Reply 343: `count` arrays (null `arrays`: a null list).
struct NfcByteArraysResult {
    int32_t status;
    int32_t count;
    NfcByteArray* arrays;
};

// A zeroed record of the type with the status and every array null; null
// when no memory could be had.
template <class Record>
Record* nfcNewResult(int32_t status)
{
    auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (record != nullptr)
        record->status = status;
    return record;
}

// Detection and card connections.
NfcValueResult* registerForDetectionTypesHandlerImpl(uint32_t client, const uint8_t* types, int32_t count);
int32_t deregisterForDetectionHandlerImpl(uint32_t client, int32_t handle);
int32_t closeConnectionHandlerImpl(uint32_t client, int32_t connection, uint8_t applicationMatched);
NfcValueResult* registerForFieldEventHandlerImpl(uint32_t client);
int32_t deregisterForFieldEventHandlerImpl(uint32_t client, int32_t handle);
NfcValueResult* registerForDetectionErrorHandlerImpl(uint32_t client);
int32_t deregisterForDetectionErrorHandlerImpl(uint32_t client, int32_t handle);
NfcValueResult* registerForUnknownCardHandlerImpl(uint32_t client);
int32_t deregisterForUnknownCardHandlerImpl(uint32_t client, int32_t handle);

// ISO 14443 exchanges, target emulation and plain exchanges.
NfcBytesResult* exchangeISO14443DataHandlerImpl(uint32_t client, int32_t connection, const uint8_t* data,
                                                int32_t length, int32_t maximumResponseLength);
NfcBytesResult* exchangePlainDataHandlerImpl(uint32_t client, int32_t connection, const uint8_t* data, int32_t length,
                                             int32_t maximumResponseLength);
NfcValueResult* startISO14443ATargetEmulationHandlerImpl(uint32_t client, const uint8_t* identifier,
                                                         int32_t identifierLength, const uint8_t* applicationData,
                                                         int32_t applicationDataLength);
NfcValueResult* startISO14443BTargetEmulationHandlerImpl(uint32_t client, const uint8_t* identifier,
                                                         int32_t identifierLength, uint8_t flag1, uint8_t flag2,
                                                         const uint8_t* higherLayerResponse,
                                                         int32_t higherLayerResponseLength);
int32_t sendISO14443ResponseHandlerImpl(uint32_t client, int32_t handle, const uint8_t* response, int32_t length);
int32_t stopISO14443TargetEmulationHandlerImpl(uint32_t client, int32_t handle);

// NDEF.
NfcValueResult* registerForNDEFMessageDetectionHandlerImpl(uint32_t client, int32_t tnf, const uint16_t* type,
                                                           int32_t typeLength);
NfcNdefMessageResult* readNDEFMessageHandlerImpl(uint32_t client, int32_t handle, uint8_t tnf, const uint16_t* type,
                                                 int32_t typeLength);
NfcNdefRecordResult* readNDEFRecordHandlerImpl(uint32_t client, int32_t message, int32_t index);
NfcValueResult* createNDEFMessageHandlerImpl(uint32_t client);
int32_t appendNDEFRecordHandlerImpl(uint32_t client, int32_t message, uint8_t tnf, const uint16_t* type,
                                    int32_t typeLength, const uint8_t* identifier, int32_t identifierLength,
                                    const uint8_t* payload, int32_t payloadLength);
int32_t writeNDEFMessageHandlerImpl(uint32_t client, int32_t handle, int32_t message, uint8_t lock, uint8_t erase);
int32_t closeNDEFMessageHandlerImpl(uint32_t client, int32_t message);
NfcTwoValueResult* buildNDEFMessageHandlerImpl(uint32_t client, const uint8_t* data, int32_t length);
NfcBytesResult* getNDEFMessageBytesHandlerImpl(uint32_t client, int32_t message);
NfcValueResult* createVirtualNDEFTagHandlerImpl(uint32_t client, int32_t type, const uint8_t* identifier,
                                                int32_t identifierLength, int32_t maximumLength);
int32_t startTagEmulationHandlerImpl(uint32_t client, int32_t tag, uint8_t start);
int32_t stopTagEmulationHandlerImpl(uint32_t client, int32_t tag);
int32_t eraseNDEFTagHandlerImpl(uint32_t client, int32_t connection);
int32_t lockNDEFTagHandlerImpl(uint32_t client, int32_t connection);
NfcLockedResult* isNDEFTagLockedHandlerImpl(uint32_t client, int32_t connection);
NfcNdefMessageResult* readNextNDEFMessageHandlerImpl(uint32_t client, int32_t message);

// Peer to peer.
NfcValueResult* p2PConnectHandlerImpl(uint32_t client, int32_t type, const uint16_t* name, int32_t nameLength,
                                      int32_t sap);
NfcValueResult* p2PWriteHandlerImpl(uint32_t client, int32_t connection, const uint8_t* data, int32_t length);
NfcValueResult* p2PReadHandlerImpl(uint32_t client, int32_t connection, int32_t count);
int32_t p2PStopConnectAttemptHandlerImpl(uint32_t client, int32_t listener);
int32_t p2PCloseConnectionHandlerImpl(uint32_t client, int32_t connection);
NfcValueResult* p2PGetConfigurationHandlerImpl(uint32_t client, int32_t connection, int32_t parameter);

// UICC.
NfcValueResult* getUICCActivationStatusHandlerImpl(uint32_t client);
int32_t activateUICCLinkHandlerImpl(uint32_t client);
NfcValueResult* addUICCEventListenerHandlerImpl(uint32_t client);
int32_t removeUICCEventListenerHandlerImpl(uint32_t client, int32_t listener);
int32_t setUICCBatteryOffAccessHandlerImpl(uint32_t client, int32_t access);
NfcValueResult* getUICCBatteryOffAccessHandlerImpl(uint32_t client);
int32_t setUICCModeHandlerImpl(uint32_t client, int32_t mode);
NfcValueResult* getUICCModeHandlerImpl(uint32_t client);
int32_t setUICCTechnologyTypeHandlerImpl(uint32_t client, int32_t protocols);
NfcValueResult* getUICCTechnologyTypeHandlerImpl(uint32_t client);
int32_t setUICCPolicyHandlerImpl(uint32_t client, int32_t storage, int32_t protocols);
NfcValueResult* getUICCPolicyHandlerImpl(uint32_t client, int32_t storage);

// Secure elements.
NfcSeInfoResult* getSEInfoHandlerImpl(uint32_t client, int32_t slot);
int32_t setSEPolicyHandlerImpl(uint32_t client, int32_t slot, int32_t storage, int32_t protocols);
NfcValueResult* openSEConnectionHandlerImpl(uint32_t client, int32_t slot, uint8_t force);
int32_t closeSEConnectionHandlerImpl(uint32_t client, int32_t connection);
NfcBytesResult* getISO7816ATRHandlerImpl(uint32_t client, int32_t connection);
NfcValueResult* openISO7816LogicalChannelHandlerImpl(uint32_t client, int32_t connection, const uint8_t* aid,
                                                     int32_t aidLength);
int32_t closeISO7816LogicalChannelHandlerImpl(uint32_t client, int32_t channel);
NfcBytesResult* exchangeISO7816APDUHandlerImpl(uint32_t client, int32_t handle, uint8_t* apdu, int32_t length,
                                               int32_t maximumResponseLength);
NfcValueResult* addSEEventListenerHandlerImpl(uint32_t client, int32_t slot);
int32_t removeSEEventListenerHandlerImpl(uint32_t client, int32_t listener);

// NFC features, REF_IOH and emulation changes.
int32_t setEnabledNFCServicesHandlerImpl(uint32_t client, int32_t mask);
NfcValueResult* getEnabledNFCServicesHandlerImpl(uint32_t client);
NfcValueResult* registerForNFCServiceChangesHandlerImpl(uint32_t client);
int32_t deregisterForNFCServiceChangesHandlerImpl(uint32_t client, int32_t handle);
NfcValueResult* registerForEmulationChangeHandlerImpl(uint32_t client, int32_t element);
int32_t deregisterForEmulationChangeHandlerImpl(uint32_t client, int32_t handle);
int32_t refIohControlHandlerImpl(uint32_t client, uint8_t on);

// Secure-element lock and wipe.
int32_t sESetWipeApplicationInfoHandlerImpl(uint32_t client, uint8_t* const* arrays, const int32_t* lengths,
                                            int32_t count);
NfcByteArraysResult* sEGetWipeApplicationInfoHandlerImpl(uint32_t client);
int32_t sEWipeHandlerImpl(uint32_t client);

// Driver information: always status 0, version 1.0.
NfcDriverInfoResult* getNFCDriverInfoHandlerImpl();

// Frees a record's arrays and the record (null does nothing).
void nfcFreeResult(NfcBytesResult* record);
void nfcFreeResult(NfcNdefRecordResult* record);
void nfcFreeResult(NfcSeInfoResult* record);
void nfcFreeResult(NfcByteArraysResult* record);
