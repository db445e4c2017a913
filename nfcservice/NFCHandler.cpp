/*
 * Passes each decoded NFC request to its handler and then releases the buffers that came with it.
 * Control takes the same path throughout: the arguments go in unchanged behind the fixed client id
 * kJvmClientId (the driver query alone takes none), the handler runs to its return, the request's
 * buffers are freed, and the status or record goes back as it came. No state is kept here, so any
 * rule about the order of requests rests with the handlers. Result records are neither inspected
 * nor freed here; a null one travels on, and the dispatcher answers it as out of memory.
 */
#include "NFCHandler.h"

#include <cstdlib>

namespace NFCHandler {

// Takes over `types`: once this returns the caller must not touch the pointer again, whatever
// status the record holds. The buffer has to come from malloc or its kin because it ends in
// std::free, which accepts null.
NfcValueResult* registerForDetectionTypes(uint8_t* types, int32_t count)
{
    // The result waits in a local because the free must fall after the handler has read the bytes
    // and before the return.
    auto* result = registerForDetectionTypesHandlerImpl(kJvmClientId, types, count);
    std::free(types);
    return result;
}

// Numbers own no memory, so the handler's status can be returned directly. The client id is the
// same one used at registration.
int32_t deregisterForDetection(int32_t handle)
{
    return deregisterForDetectionHandlerImpl(kJvmClientId, handle);
}

// `type` is 16-bit text, but it is released like a byte array: std::free needs only the start of
// the block, not its element type or length.
NfcValueResult* registerForNDEFMessageDetection(int32_t tnf, uint16_t* type, int32_t typeLength)
{
    auto* result = registerForNDEFMessageDetectionHandlerImpl(kJvmClientId, tnf, type, typeLength);
    std::free(type);
    return result;
}

// Only the request bytes are freed here. The response bytes belong to the returned record and must
// live until the dispatcher has written the reply. `maximum` arrives at the handler as its maximum
// response length and is not checked on the way.
NfcBytesResult* exchangeISO14443Data(int32_t connection, uint8_t* data, int32_t length, int32_t maximum)
{
    auto* result = exchangeISO14443DataHandlerImpl(kJvmClientId, connection, data, length, maximum);
    std::free(data);
    return result;
}

// Here `tnf` is a single byte, while the detection request above carries it as 32 bits; each
// forwarder keeps the width its handler declares.
NfcNdefMessageResult* readNDEFMessage(int32_t handle, uint8_t tnf, uint16_t* type, int32_t typeLength)
{
    auto* result = readNDEFMessageHandlerImpl(kJvmClientId, handle, tnf, type, typeLength);
    std::free(type);
    return result;
}

NfcNdefRecordResult* readNDEFRecord(int32_t message, int32_t index)
{
    return readNDEFRecordHandlerImpl(kJvmClientId, message, index);
}

NfcValueResult* createNDEFMessage()
{
    return createNDEFMessageHandlerImpl(kJvmClientId);
}

// Takes over three separate buffers. They are released whether the handler reports success or
// failure, so a caller that wants to try again has to supply new copies.
int32_t appendNDEFRecord(int32_t message, uint8_t tnf, uint16_t* type, int32_t typeLength, uint8_t* identifier,
                         int32_t identifierLength, uint8_t* payload, int32_t payloadLength)
{
    // The status is a plain number, yet it is still kept in a local, since all three frees have to
    // run before the return.
    int32_t result = appendNDEFRecordHandlerImpl(kJvmClientId, message, tnf, type, typeLength, identifier,
                                                 identifierLength, payload, payloadLength);
    std::free(type);
    std::free(identifier);
    std::free(payload);
    return result;
}

// `lock` and `erase` travel as raw bytes and are not reduced to 0 or 1, so a value such as 2
// reaches the handler as 2.
int32_t writeNDEFMessage(int32_t handle, int32_t message, uint8_t lock, uint8_t erase)
{
    return writeNDEFMessageHandlerImpl(kJvmClientId, handle, message, lock, erase);
}

int32_t closeNDEFMessage(int32_t message)
{
    return closeNDEFMessageHandlerImpl(kJvmClientId, message);
}

// The record carries two numbers besides its status and no arrays, so nothing in it can point into
// `data` after the free.
NfcTwoValueResult* buildNDEFMessage(uint8_t* data, int32_t length)
{
    auto* result = buildNDEFMessageHandlerImpl(kJvmClientId, data, length);
    std::free(data);
    return result;
}

NfcBytesResult* getNDEFMessageBytes(int32_t message)
{
    return getNDEFMessageBytesHandlerImpl(kJvmClientId, message);
}

NfcValueResult* createVirtualNDEFTag(int32_t type, uint8_t* identifier, int32_t identifierLength, int32_t maximum)
{
    auto* result = createVirtualNDEFTagHandlerImpl(kJvmClientId, type, identifier, identifierLength, maximum);
    std::free(identifier);
    return result;
}

int32_t startTagEmulation(int32_t tag, uint8_t start)
{
    return startTagEmulationHandlerImpl(kJvmClientId, tag, start);
}

int32_t stopTagEmulation(int32_t tag)
{
    return stopTagEmulationHandlerImpl(kJvmClientId, tag);
}

// `name` is released even when the connection could not be made, because the free does not depend
// on the record's status.
NfcValueResult* p2PConnect(int32_t type, uint16_t* name, int32_t nameLength, int32_t sap)
{
    auto* result = p2PConnectHandlerImpl(kJvmClientId, type, name, nameLength, sap);
    std::free(name);
    return result;
}

NfcValueResult* p2PWrite(int32_t connection, uint8_t* data, int32_t length)
{
    auto* result = p2PWriteHandlerImpl(kJvmClientId, connection, data, length);
    std::free(data);
    return result;
}

// Unlike the write, this brings no buffer with it: `count` is just a number, and the reply is a
// status and one value.
NfcValueResult* p2PRead(int32_t connection, int32_t count)
{
    return p2PReadHandlerImpl(kJvmClientId, connection, count);
}

int32_t p2PStopConnectAttempt(int32_t listener)
{
    return p2PStopConnectAttemptHandlerImpl(kJvmClientId, listener);
}

int32_t p2PCloseConnection(int32_t connection)
{
    return p2PCloseConnectionHandlerImpl(kJvmClientId, connection);
}

NfcValueResult* getUICCActivationStatus()
{
    return getUICCActivationStatusHandlerImpl(kJvmClientId);
}

int32_t activateUICCLink()
{
    return activateUICCLinkHandlerImpl(kJvmClientId);
}

NfcValueResult* addUICCEventListener()
{
    return addUICCEventListenerHandlerImpl(kJvmClientId);
}

int32_t removeUICCEventListener(int32_t listener)
{
    return removeUICCEventListenerHandlerImpl(kJvmClientId, listener);
}

int32_t setUICCBatteryOffAccess(int32_t access)
{
    return setUICCBatteryOffAccessHandlerImpl(kJvmClientId, access);
}

NfcValueResult* getUICCBatteryOffAccess()
{
    return getUICCBatteryOffAccessHandlerImpl(kJvmClientId);
}

int32_t setUICCMode(int32_t mode)
{
    return setUICCModeHandlerImpl(kJvmClientId, mode);
}

NfcValueResult* getUICCMode()
{
    return getUICCModeHandlerImpl(kJvmClientId);
}

int32_t setUICCTechnologyType(int32_t protocols)
{
    return setUICCTechnologyTypeHandlerImpl(kJvmClientId, protocols);
}

NfcValueResult* getUICCTechnologyType()
{
    return getUICCTechnologyTypeHandlerImpl(kJvmClientId);
}

// The record holds a description array of its own. It passes through untouched, and the dispatcher
// frees it after writing the reply.
NfcSeInfoResult* getSEInfo(int32_t slot)
{
    return getSEInfoHandlerImpl(kJvmClientId, slot);
}

int32_t setSEPolicy(int32_t slot, int32_t storage, int32_t protocols)
{
    return setSEPolicyHandlerImpl(kJvmClientId, slot, storage, protocols);
}

NfcValueResult* openSEConnection(int32_t slot, uint8_t force)
{
    return openSEConnectionHandlerImpl(kJvmClientId, slot, force);
}

int32_t closeSEConnection(int32_t connection)
{
    return closeSEConnectionHandlerImpl(kJvmClientId, connection);
}

NfcBytesResult* getISO7816ATR(int32_t connection)
{
    return getISO7816ATRHandlerImpl(kJvmClientId, connection);
}

// `aid` is needed only while the handler runs; the value handed back is a number, so the buffer
// can go at once.
NfcValueResult* openISO7816LogicalChannel(int32_t connection, uint8_t* aid, int32_t aidLength)
{
    auto* result = openISO7816LogicalChannelHandlerImpl(kJvmClientId, connection, aid, aidLength);
    std::free(aid);
    return result;
}

int32_t closeISO7816LogicalChannel(int32_t channel)
{
    return closeISO7816LogicalChannelHandlerImpl(kJvmClientId, channel);
}

// This handler takes its input through a non-const pointer, so it may change `apdu` in place. That
// does no harm to the caller's data, because the buffer was given up with the call and is freed
// straight after.
NfcBytesResult* exchangeISO7816APDU(int32_t handle, uint8_t* apdu, int32_t length, int32_t maximum)
{
    auto* result = exchangeISO7816APDUHandlerImpl(kJvmClientId, handle, apdu, length, maximum);
    std::free(apdu);
    return result;
}

NfcValueResult* addSEEventListener(int32_t slot)
{
    return addSEEventListenerHandlerImpl(kJvmClientId, slot);
}

int32_t removeSEEventListener(int32_t listener)
{
    return removeSEEventListenerHandlerImpl(kJvmClientId, listener);
}

int32_t eraseNDEFTag(int32_t connection)
{
    return eraseNDEFTagHandlerImpl(kJvmClientId, connection);
}

int32_t lockNDEFTag(int32_t connection)
{
    return lockNDEFTagHandlerImpl(kJvmClientId, connection);
}

NfcLockedResult* isNDEFTagLocked(int32_t connection)
{
    return isNDEFTagLockedHandlerImpl(kJvmClientId, connection);
}

// The one forwarder that passes no client id: the handler's answer is the same for everyone.
NfcDriverInfoResult* getNFCDriverInfo()
{
    return getNFCDriverInfoHandlerImpl();
}

NfcBytesResult* exchangePlainData(int32_t connection, uint8_t* data, int32_t length, int32_t maximum)
{
    auto* result = exchangePlainDataHandlerImpl(kJvmClientId, connection, data, length, maximum);
    std::free(data);
    return result;
}

NfcNdefMessageResult* readNextNDEFMessage(int32_t message)
{
    return readNextNDEFMessageHandlerImpl(kJvmClientId, message);
}

NfcValueResult* startISO14443ATargetEmulation(uint8_t* identifier, int32_t identifierLength, uint8_t* applicationData,
                                              int32_t applicationDataLength)
{
    auto* result = startISO14443ATargetEmulationHandlerImpl(kJvmClientId, identifier, identifierLength, applicationData,
                                                            applicationDataLength);
    std::free(identifier);
    std::free(applicationData);
    return result;
}

// The two flag bytes sit between the buffers in the argument list and are passed by value, so only
// the identifier and the higher layer response have to be freed.
NfcValueResult* startISO14443BTargetEmulation(uint8_t* identifier, int32_t identifierLength, uint8_t flag1,
                                              uint8_t flag2, uint8_t* higherLayerResponse,
                                              int32_t higherLayerResponseLength)
{
    auto* result = startISO14443BTargetEmulationHandlerImpl(kJvmClientId, identifier, identifierLength, flag1, flag2,
                                                            higherLayerResponse, higherLayerResponseLength);
    std::free(identifier);
    std::free(higherLayerResponse);
    return result;
}

// Returns a bare status but still owns `response`, so it cannot forward in a single statement as
// the other status-only calls without buffers do.
int32_t sendISO14443Response(int32_t handle, uint8_t* response, int32_t length)
{
    int32_t result = sendISO14443ResponseHandlerImpl(kJvmClientId, handle, response, length);
    std::free(response);
    return result;
}

int32_t stopISO14443TargetEmulation(int32_t handle)
{
    return stopISO14443TargetEmulationHandlerImpl(kJvmClientId, handle);
}

NfcValueResult* registerForFieldEvent()
{
    return registerForFieldEventHandlerImpl(kJvmClientId);
}

int32_t deregisterForFieldEvent(int32_t handle)
{
    return deregisterForFieldEventHandlerImpl(kJvmClientId, handle);
}

NfcValueResult* p2PGetConfiguration(int32_t connection, int32_t parameter)
{
    return p2PGetConfigurationHandlerImpl(kJvmClientId, connection, parameter);
}

int32_t setEnabledNFCServices(int32_t mask)
{
    return setEnabledNFCServicesHandlerImpl(kJvmClientId, mask);
}

NfcValueResult* getEnabledNFCServices()
{
    return getEnabledNFCServicesHandlerImpl(kJvmClientId);
}

NfcValueResult* registerForNFCServiceChanges()
{
    return registerForNFCServiceChangesHandlerImpl(kJvmClientId);
}

int32_t deregisterForNFCServiceChanges(int32_t handle)
{
    return deregisterForNFCServiceChangesHandlerImpl(kJvmClientId, handle);
}

NfcValueResult* registerForDetectionError()
{
    return registerForDetectionErrorHandlerImpl(kJvmClientId);
}

int32_t deregisterForDetectionError(int32_t handle)
{
    return deregisterForDetectionErrorHandlerImpl(kJvmClientId, handle);
}

NfcValueResult* registerForEmulationChange(int32_t element)
{
    return registerForEmulationChangeHandlerImpl(kJvmClientId, element);
}

int32_t deregisterForEmulationChange(int32_t handle)
{
    return deregisterForEmulationChangeHandlerImpl(kJvmClientId, handle);
}

int32_t setUICCPolicy(int32_t storage, int32_t protocols)
{
    return setUICCPolicyHandlerImpl(kJvmClientId, storage, protocols);
}

NfcValueResult* getUICCPolicy(int32_t storage)
{
    return getUICCPolicyHandlerImpl(kJvmClientId, storage);
}

// Takes over a two-level structure: `count` inner arrays, the array of pointers to them, and the
// array of their lengths. With a count of 2 the frees run arrays[0], arrays[1], arrays, lengths.
int32_t sESetWipeApplicationInfo(uint8_t** arrays, int32_t* lengths, int32_t count)
{
    int32_t result = sESetWipeApplicationInfoHandlerImpl(kJvmClientId, arrays, lengths, count);
    // A null outer array is allowed whatever `count` says; without this test the loop would read
    // through the null pointer.
    if (arrays != nullptr) {
        // The inner arrays go first because their addresses are stored in the outer one. A count
        // of zero or less skips the loop, and a null element is harmless to std::free.
        for (int32_t i = 0; i < count; ++i)
            std::free(arrays[i]);
    }
    // Both outer blocks are freed outside the test, so `lengths` is released even when `arrays` is
    // null.
    std::free(arrays);
    std::free(lengths);
    return result;
}

int32_t refIohControl(uint8_t on)
{
    return refIohControlHandlerImpl(kJvmClientId, on);
}

NfcValueResult* registerForUnknownCard()
{
    return registerForUnknownCardHandlerImpl(kJvmClientId);
}

int32_t deregisterForUnknownCard(int32_t handle)
{
    return deregisterForUnknownCardHandlerImpl(kJvmClientId, handle);
}

// The reply is the mirror of the set request, but its nested arrays belong to the record, so the
// dispatcher frees them and not this function.
NfcByteArraysResult* sEGetWipeApplicationInfo()
{
    return sEGetWipeApplicationInfoHandlerImpl(kJvmClientId);
}

int32_t sEWipe()
{
    return sEWipeHandlerImpl(kJvmClientId);
}

int32_t closeConnection(int32_t connection, uint8_t applicationMatched)
{
    return closeConnectionHandlerImpl(kJvmClientId, connection, applicationMatched);
}

} // namespace NFCHandler
