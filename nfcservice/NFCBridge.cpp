/*
 * Translates between serialized messages and the NFC handlers, in both directions. For a
 * synchronous request, handleSyncRequest reads the arguments in wire order, calls one handler and
 * hands its record to the writeReply overload for that type, which serializes and then frees it.
 * handleAsyncMessage sends its outcome as a notification instead of a reply. The jvm methods
 * serialize events into a writer of their own and pass it through postNotification to
 * postDatagram, whose bool result they return. The order of the write calls fixes each layout, and
 * the size reserved beforehand is computed from the same fields.
 */
#include "nfcservice/NFCBridge.h"

#include "NFCHandler.h"
#include "bridge/DataList.h"

#include <atomic>
#include <cstdlib>

namespace {

// Atomic so that one thread can publish the bridge while others look it up. It is null until
// setNfcBridgeInstance runs, so users of nfcBridgeInstance have to expect null.
std::atomic<NFCBridge*> g_bridge{nullptr};

// The size helper is told separately whether there is data, so a null array is measured as null
// whatever its length field says.
size_t sizeOf(const NfcByteArray& array)
{
    return serializedSizeOfByteArray(array.length, array.data != nullptr);
}

size_t sizeOfBytes(const uint8_t* data, int32_t length)
{
    return serializedSizeOfByteArray(length, data != nullptr);
}

void writeArray(DataListWriter& writer, const NfcByteArray& array)
{
    writer.writeByteArray(array.length, array.data);
}

// For requests whose handler returns a plain status: there is no record to free, and the reply is
// those four bytes alone.
void writeStatus(DataListWriter& writer, int32_t status)
{
    writer.reserve(4);
    writer.writeInt(status);
}

// A handler that could not have its record answers out of memory in the
// record's layout.
template <class Record>
Record orOutOfMemory(const Record* record)
{
    // The copy is shallow: pointers in it still lead to the buffers of the original record, so the
    // overloads below write first and free last. For a null record, the value-initialized Record
    // supplies the remaining fields, and the client still gets a reply of the usual shape.
    if (record != nullptr)
        return *record;
    Record empty{};
    empty.status = kNfcStatusOutOfMemory;
    return empty;
}

// The handler's return type picks the overload, and with it the reply's layout, so changing a
// handler to another record type also changes what its client receives. This record has no buffers
// to release, so plain free is enough, and free accepts null.
void writeReply(DataListWriter& writer, NfcValueResult* record)
{
    NfcValueResult r = orOutOfMemory(record);
    writer.reserve(8);
    writer.writeInt(r.status);
    writer.writeInt(r.value);
    std::free(record);
}

void writeReply(DataListWriter& writer, NfcTwoValueResult* record)
{
    NfcTwoValueResult r = orOutOfMemory(record);
    writer.reserve(12);
    writer.writeInt(r.status);
    writer.writeInt(r.first);
    writer.writeInt(r.second);
    std::free(record);
}

void writeReply(DataListWriter& writer, NfcBytesResult* record)
{
    NfcBytesResult r = orOutOfMemory(record);
    writer.reserve(4 + sizeOf(r.bytes));
    writer.writeInt(r.status);
    writeArray(writer, r.bytes);
    // The bytes are read from the record's own buffer, so this has to come after writeArray; plain
    // free would leak that buffer.
    nfcFreeResult(record);
}

void writeReply(DataListWriter& writer, NfcNdefMessageResult* record)
{
    NfcNdefMessageResult r = orOutOfMemory(record);
    writer.reserve(16);
    writer.writeInt(r.status);
    writer.writeInt(r.message);
    writer.writeInt(r.recordCount);
    writer.writeInt(r.messageLength);
    std::free(record);
}

void writeReply(DataListWriter& writer, NfcNdefRecordResult* record)
{
    NfcNdefRecordResult r = orOutOfMemory(record);
    // The 8 covers status and value. Each of the three arrays adds its own serialized size, null
    // ones included, because all three are written whatever the status is. A failed request thus
    // has the same field order as a successful one.
    writer.reserve(8 + sizeOf(r.first) + sizeOf(r.second) + sizeOf(r.third));
    writer.writeInt(r.status);
    writer.writeInt(r.value);
    writeArray(writer, r.first);
    writeArray(writer, r.second);
    writeArray(writer, r.third);
    nfcFreeResult(record);
}

void writeReply(DataListWriter& writer, NfcLockedResult* record)
{
    NfcLockedResult r = orOutOfMemory(record);
    writer.reserve(5);
    writer.writeInt(r.status);
    writer.writeBytes(&r.locked, 1);
    std::free(record);
}

void writeReply(DataListWriter& writer, NfcSeInfoResult* record)
{
    NfcSeInfoResult r = orOutOfMemory(record);
    // The sum follows the write order: 4 for the status, the description's own size, 4 for the
    // protocols, 1 for the present byte and 12 for the last three ints, so the fixed part is 21
    // bytes. A field added below needs its share here too.
    writer.reserve(4 + serializedSizeOfString16(r.description, r.descriptionLength) + 4 + 1 + 12);
    writer.writeInt(r.status);
    writer.writeString16(r.description, r.descriptionLength);
    writer.writeInt(r.protocols);
    writer.writeBytes(&r.present, 1);
    writer.writeInt(r.capabilities);
    writer.writeInt(r.volatilePolicy);
    writer.writeInt(r.persistentPolicy);
    nfcFreeResult(record);
}

void writeReply(DataListWriter& writer, NfcDriverInfoResult* record)
{
    NfcDriverInfoResult r = orOutOfMemory(record);
    writer.reserve(8);
    writer.writeInt(r.status);
    // The version numbers go out as two raw bytes each, taken from memory by address, so their
    // byte order is the machine's own. With the status that makes 4 + 2 + 2 = 8 bytes.
    writer.writeBytes(&r.major, 2);
    writer.writeBytes(&r.minor, 2);
    std::free(record);
}

// No record (the handler keeps none) answers that the request is no longer
// supported, with a null list, as its twin request 338 answers.
void writeReply(DataListWriter& writer, NfcByteArraysResult* record)
{
    if (record == nullptr) {
        writer.reserve(8);
        writer.writeInt(kNfcStatusNoLongerSupported);
        writer.writeInt(-1);
        return;
    }
    // A list counts as present only with an array and a count that is not negative. An array with
    // count 0 is thus sent as an empty list, count 0, while a null array is sent as -1 and no
    // entries follow.
    bool present = record->arrays != nullptr && record->count >= 0;
    size_t size = 8;
    if (present) {
        for (int32_t i = 0; i < record->count; ++i)
            size += sizeOf(record->arrays[i]);
    }
    writer.reserve(size);
    writer.writeInt(record->status);
    writer.writeInt(present ? record->count : -1);
    if (present) {
        for (int32_t i = 0; i < record->count; ++i)
            writeArray(writer, record->arrays[i]);
    }
    nfcFreeResult(record);
}

struct Bytes {
    uint8_t* data;
    int32_t length;
};

Bytes readBytes(DataListReader& reader)
{
    Bytes bytes{};
    bytes.data = reader.readByteArray(&bytes.length);
    return bytes;
}

struct Text {
    uint16_t* text;
    int32_t length;
};

// The text counterpart of readBytes, in 16-bit units. The length is the one the reader reports,
// and it travels with the pointer because nothing here relies on a terminator.
Text readText(DataListReader& reader)
{
    Text text{};
    text.text = reader.readString(&text.length);
    return text;
}

} // namespace

NFCBridge* nfcBridgeInstance()
{
    return g_bridge.load();
}

// Stores the pointer only: the former bridge is neither deleted nor told, and passing null makes
// later lookups return null.
void setNfcBridgeInstance(NFCBridge* bridge)
{
    g_bridge.store(bridge);
}

// The reader is consumed in sequence, so each case must take the arguments in the order the client
// wrote them. Cases with several arguments read them into locals first, because C++ does not fix
// the order in which function arguments are evaluated; reads nested in one call could swap fields.
// A type without a case reads nothing and leaves the writer as it was.
void NFCBridge::handleSyncRequest(int type, DataListReader& r, DataListWriter& w)
{
    using namespace NFCHandler;
    switch (static_cast<NfcRequest>(type)) {
    // This request carries no arguments. A null array with length -1 is passed to the same handler
    // that serves the request with an explicit list.
    case NfcRequest::RegisterForAllDetection:
        writeReply(w, registerForDetectionTypes(nullptr, -1));
        break;
    case NfcRequest::RegisterForDetectionTypes: {
        Bytes types = readBytes(r);
        writeReply(w, registerForDetectionTypes(types.data, types.length));
        break;
    }
    // Both deregistrations run the same code, so the handler has to recognise the handle whichever
    // registration returned it.
    case NfcRequest::DeregisterForDetection:
    case NfcRequest::DeregisterForNdefMessageDetection:
        writeStatus(w, deregisterForDetection(r.readInt()));
        break;
    case NfcRequest::RegisterForNdefMessageDetection: {
        // Here tnf is a full int on the wire, while ReadNdefMessage and AppendNdefRecord send it
        // as one byte. Reading the wrong width would shift the fields that follow.
        int32_t tnf = r.readInt();
        Text recordType = readText(r);
        writeReply(w, registerForNDEFMessageDetection(tnf, recordType.text, recordType.length));
        break;
    }
    case NfcRequest::ExchangeIso14443Data: {
        int32_t connection = r.readInt();
        Bytes data = readBytes(r);
        int32_t maximum = r.readInt();
        writeReply(w, exchangeISO14443Data(connection, data.data, data.length, maximum));
        break;
    }
    case NfcRequest::ReadNdefMessage: {
        int32_t handle = r.readInt();
        uint8_t tnf = r.readByte();
        Text recordType = readText(r);
        writeReply(w, readNDEFMessage(handle, tnf, recordType.text, recordType.length));
        break;
    }
    case NfcRequest::ReadNdefRecord: {
        int32_t message = r.readInt();
        int32_t index = r.readInt();
        writeReply(w, readNDEFRecord(message, index));
        break;
    }
    case NfcRequest::CreateNdefMessage:
        writeReply(w, createNDEFMessage());
        break;
    // Three variable-length fields follow one another, and each starts where the previous one
    // ended. All the reads have to stay, in this order, even if the handler should no longer need
    // one of the values.
    case NfcRequest::AppendNdefRecord: {
        int32_t message = r.readInt();
        uint8_t tnf = r.readByte();
        Text recordType = readText(r);
        Bytes identifier = readBytes(r);
        Bytes payload = readBytes(r);
        writeStatus(w, appendNDEFRecord(message, tnf, recordType.text, recordType.length, identifier.data,
                                        identifier.length, payload.data, payload.length));
        break;
    }
    case NfcRequest::WriteNdefMessage: {
        int32_t handle = r.readInt();
        int32_t message = r.readInt();
        uint8_t lock = r.readByte();
        uint8_t erase = r.readByte();
        writeStatus(w, writeNDEFMessage(handle, message, lock, erase));
        break;
    }
    case NfcRequest::CloseNdefMessage:
        writeStatus(w, closeNDEFMessage(r.readInt()));
        break;
    case NfcRequest::BuildNdefMessage: {
        Bytes message = readBytes(r);
        writeReply(w, buildNDEFMessage(message.data, message.length));
        break;
    }
    case NfcRequest::GetNdefMessageBytes:
        writeReply(w, getNDEFMessageBytes(r.readInt()));
        break;
    case NfcRequest::CreateVirtualNdefTag: {
        int32_t tagType = r.readInt();
        Bytes identifier = readBytes(r);
        int32_t maximum = r.readInt();
        writeReply(w, createVirtualNDEFTag(tagType, identifier.data, identifier.length, maximum));
        break;
    }
    case NfcRequest::StartTagEmulation: {
        int32_t tag = r.readInt();
        uint8_t start = r.readByte();
        writeStatus(w, startTagEmulation(tag, start));
        break;
    }
    case NfcRequest::StopTagEmulation:
        writeStatus(w, stopTagEmulation(r.readInt()));
        break;
    case NfcRequest::P2PConnect: {
        int32_t connectionType = r.readInt();
        Text name = readText(r);
        int32_t sap = r.readInt();
        writeReply(w, p2PConnect(connectionType, name.text, name.length, sap));
        break;
    }
    case NfcRequest::P2PWrite: {
        int32_t connection = r.readInt();
        Bytes data = readBytes(r);
        writeReply(w, p2PWrite(connection, data.data, data.length));
        break;
    }
    case NfcRequest::P2PRead: {
        int32_t connection = r.readInt();
        int32_t count = r.readInt();
        writeReply(w, p2PRead(connection, count));
        break;
    }
    case NfcRequest::P2PStopConnectAttempt:
        writeStatus(w, p2PStopConnectAttempt(r.readInt()));
        break;
    case NfcRequest::P2PCloseConnection:
        writeStatus(w, p2PCloseConnection(r.readInt()));
        break;
    case NfcRequest::GetUiccActivationStatus:
        writeReply(w, getUICCActivationStatus());
        break;
    case NfcRequest::ActivateUiccLink:
        writeStatus(w, activateUICCLink());
        break;
    case NfcRequest::AddUiccEventListener:
        writeReply(w, addUICCEventListener());
        break;
    case NfcRequest::RemoveUiccEventListener:
        writeStatus(w, removeUICCEventListener(r.readInt()));
        break;
    case NfcRequest::SetUiccBatteryOffAccess:
        writeStatus(w, setUICCBatteryOffAccess(r.readInt()));
        break;
    case NfcRequest::GetUiccBatteryOffAccess:
        writeReply(w, getUICCBatteryOffAccess());
        break;
    case NfcRequest::SetUiccMode:
        writeStatus(w, setUICCMode(r.readInt()));
        break;
    case NfcRequest::GetUiccMode:
        writeReply(w, getUICCMode());
        break;
    case NfcRequest::SetUiccTechnologyType:
        writeStatus(w, setUICCTechnologyType(r.readInt()));
        break;
    case NfcRequest::GetUiccTechnologyType:
        writeReply(w, getUICCTechnologyType());
        break;
    case NfcRequest::GetSeInfo:
        writeReply(w, getSEInfo(r.readInt()));
        break;
    // Three ints in a row: the compiler cannot catch two of them swapped, so their order here has
    // to follow the client's. SetUiccPolicy carries the same pair of storage and protocols without
    // a slot.
    case NfcRequest::SetSePolicy: {
        int32_t slot = r.readInt();
        int32_t storage = r.readInt();
        int32_t protocols = r.readInt();
        writeStatus(w, setSEPolicy(slot, storage, protocols));
        break;
    }
    case NfcRequest::OpenSeConnection: {
        int32_t slot = r.readInt();
        uint8_t force = r.readByte();
        writeReply(w, openSEConnection(slot, force));
        break;
    }
    case NfcRequest::CloseSeConnection:
        writeStatus(w, closeSEConnection(r.readInt()));
        break;
    case NfcRequest::GetIso7816Atr:
        writeReply(w, getISO7816ATR(r.readInt()));
        break;
    case NfcRequest::OpenIso7816LogicalChannel: {
        int32_t connection = r.readInt();
        Bytes aid = readBytes(r);
        writeReply(w, openISO7816LogicalChannel(connection, aid.data, aid.length));
        break;
    }
    case NfcRequest::CloseIso7816LogicalChannel:
        writeStatus(w, closeISO7816LogicalChannel(r.readInt()));
        break;
    // Handle, array, maximum: the same wire layout as ExchangeIso14443Data and ExchangePlainData,
    // though each goes to its own handler.
    case NfcRequest::ExchangeIso7816Apdu: {
        int32_t handle = r.readInt();
        Bytes apdu = readBytes(r);
        int32_t maximum = r.readInt();
        writeReply(w, exchangeISO7816APDU(handle, apdu.data, apdu.length, maximum));
        break;
    }
    case NfcRequest::AddSeEventListener:
        writeReply(w, addSEEventListener(r.readInt()));
        break;
    case NfcRequest::RemoveSeEventListener:
        writeStatus(w, removeSEEventListener(r.readInt()));
        break;
    case NfcRequest::EraseNdefTag:
        writeStatus(w, eraseNDEFTag(r.readInt()));
        break;
    case NfcRequest::LockNdefTag:
        writeStatus(w, lockNDEFTag(r.readInt()));
        break;
    case NfcRequest::IsNdefTagLocked:
        writeReply(w, isNDEFTagLocked(r.readInt()));
        break;
    case NfcRequest::GetNfcDriverInfo:
        writeReply(w, getNFCDriverInfo());
        break;
    case NfcRequest::ExchangePlainData: {
        int32_t connection = r.readInt();
        Bytes data = readBytes(r);
        int32_t maximum = r.readInt();
        writeReply(w, exchangePlainData(connection, data.data, data.length, maximum));
        break;
    }
    case NfcRequest::ReadNextNdefMessage:
        writeReply(w, readNextNDEFMessage(r.readInt()));
        break;
    case NfcRequest::StartIso14443ATargetEmulation: {
        Bytes identifier = readBytes(r);
        Bytes application = readBytes(r);
        writeReply(
            w, startISO14443ATargetEmulation(identifier.data, identifier.length, application.data, application.length));
        break;
    }
    // The two flag bytes stand between the arrays, both on the wire and in the handler's
    // parameters, unlike the type A request, whose two arrays are adjacent.
    case NfcRequest::StartIso14443BTargetEmulation: {
        Bytes identifier = readBytes(r);
        uint8_t flag1 = r.readByte();
        uint8_t flag2 = r.readByte();
        Bytes response = readBytes(r);
        writeReply(w, startISO14443BTargetEmulation(identifier.data, identifier.length, flag1, flag2, response.data,
                                                    response.length));
        break;
    }
    case NfcRequest::SendIso14443Response: {
        int32_t handle = r.readInt();
        Bytes response = readBytes(r);
        writeStatus(w, sendISO14443Response(handle, response.data, response.length));
        break;
    }
    case NfcRequest::StopIso14443TargetEmulation:
        writeStatus(w, stopISO14443TargetEmulation(r.readInt()));
        break;
    case NfcRequest::RegisterForFieldEvent:
        writeReply(w, registerForFieldEvent());
        break;
    case NfcRequest::DeregisterForFieldEvent:
        writeStatus(w, deregisterForFieldEvent(r.readInt()));
        break;
    case NfcRequest::P2PGetConfiguration: {
        int32_t connection = r.readInt();
        int32_t parameter = r.readInt();
        writeReply(w, p2PGetConfiguration(connection, parameter));
        break;
    }
    case NfcRequest::SetEnabledNfcServices:
        writeStatus(w, setEnabledNFCServices(r.readInt()));
        break;
    case NfcRequest::GetEnabledNfcServices:
        writeReply(w, getEnabledNFCServices());
        break;
    case NfcRequest::RegisterForNfcServiceChanges:
        writeReply(w, registerForNFCServiceChanges());
        break;
    case NfcRequest::DeregisterForNfcServiceChanges:
        writeStatus(w, deregisterForNFCServiceChanges(r.readInt()));
        break;
    case NfcRequest::RegisterForDetectionError:
        writeReply(w, registerForDetectionError());
        break;
    case NfcRequest::DeregisterForDetectionError:
        writeStatus(w, deregisterForDetectionError(r.readInt()));
        break;
    case NfcRequest::RegisterForEmulationChange:
        writeReply(w, registerForEmulationChange(r.readInt()));
        break;
    case NfcRequest::DeregisterForEmulationChange:
        writeStatus(w, deregisterForEmulationChange(r.readInt()));
        break;
    case NfcRequest::SetUiccPolicy: {
        int32_t storage = r.readInt();
        int32_t protocols = r.readInt();
        writeStatus(w, setUICCPolicy(storage, protocols));
        break;
    }
    case NfcRequest::GetUiccPolicy:
        writeReply(w, getUICCPolicy(r.readInt()));
        break;
    case NfcRequest::SeSetWipeApplicationInfo: {
        // The reader fills count and lengths through pointers; they start at 0 and null so that
        // they hold defined values if it leaves them alone. The results are parallel: arrays[i]
        // goes with lengths[i], for i below count.
        int32_t count = 0;
        int32_t* lengths = nullptr;
        uint8_t** arrays = r.readArrayOfArrays(&count, &lengths);
        writeStatus(w, sESetWipeApplicationInfo(arrays, lengths, count));
        break;
    }
    case NfcRequest::RefIohControl:
        writeStatus(w, refIohControl(r.readByte()));
        break;
    case NfcRequest::RegisterForUnknownCard:
        writeReply(w, registerForUnknownCard());
        break;
    case NfcRequest::DeregisterForUnknownCard:
        writeStatus(w, deregisterForUnknownCard(r.readInt()));
        break;
    case NfcRequest::SeGetWipeApplicationInfo:
        writeReply(w, sEGetWipeApplicationInfo());
        break;
    case NfcRequest::SeWipe:
        writeStatus(w, sEWipe());
        break;
    }
}

void NFCBridge::handleAsyncMessage(int type, DataListReader& reader)
{
    // There is no reply writer on this path, so the result of closing travels as a notification of
    // its own. It holds the result alone, not the connection. Types other than the two tested here
    // are ignored, with nothing read.
    if (type == nfcCode(NfcAsync::CloseConnection)) {
        int32_t connection = reader.readInt();
        uint8_t flag = reader.readByte();
        int32_t result = NFCHandler::closeConnection(connection, flag);
        DataListWriter writer;
        writer.reserve(4);
        writer.writeInt(result);
        postDatagram(nfcCode(NfcNotification::CloseConnectionResult), &writer);
    } else if (type == nfcCode(NfcAsync::Iso14443ResponseTimeout)) {
        // The value is read and has no use.
        (void)reader.readInt();
    }
}

// The common way out for the jvm methods: it turns the id into its wire code and returns what
// postDatagram says, which the callers hand on unchanged.
bool NFCBridge::postNotification(NfcNotification id, const DataListWriter& writer)
{
    return postDatagram(nfcCode(id), &writer);
}

bool NFCBridge::jvmNDEFMessageDetected(int32_t listener, int32_t message, int32_t recordCount, int32_t messageLength)
{
    DataListWriter writer;
    writer.reserve(16);
    writer.writeInt(listener);
    writer.writeInt(message);
    writer.writeInt(recordCount);
    writer.writeInt(messageLength);
    return postNotification(NfcNotification::NdefMessageDetected, writer);
}

bool NFCBridge::jvmVirtualTagEventDetected(int32_t tag, int32_t event)
{
    DataListWriter writer;
    writer.reserve(8);
    writer.writeInt(tag);
    writer.writeInt(event);
    return postNotification(NfcNotification::VirtualTagEventDetected, writer);
}

bool NFCBridge::jvmP2PConnectionComplete(int32_t listener, int32_t connection, uint8_t isServer)
{
    DataListWriter writer;
    writer.reserve(13);
    // A constant zero precedes the listener, so the listener starts at offset 4 and the connection
    // at 8; with the final one-byte flag that makes 13.
    writer.writeInt(0);
    writer.writeInt(listener);
    writer.writeInt(connection);
    writer.writeBytes(&isServer, 1);
    return postNotification(NfcNotification::P2PConnectionComplete, writer);
}

bool NFCBridge::jvmUICCEventDetected(int32_t listener, const uint8_t* aid, int32_t aidLength)
{
    DataListWriter writer;
    writer.reserve(4 + sizeOfBytes(aid, aidLength));
    writer.writeInt(listener);
    writer.writeByteArray(aidLength, aid);
    return postNotification(NfcNotification::UiccEventDetected, writer);
}

bool NFCBridge::jvmSEEventDetected(int32_t listener, int32_t protocols, const int32_t* values, int32_t count,
                                   const uint8_t* aids, int32_t aidsLength)
{
    // Null values or a negative count make the list null, sent as count -1. The 12 bytes below
    // cover the listener, the protocols and the list's own count, which is there either way; with
    // 3 values the reserve is 12 + 4 * 3 = 24 plus the size of aids.
    bool listed = values != nullptr && count >= 0;
    DataListWriter writer;
    // The cast is evaluated only when count is known not to be negative, and it makes the
    // multiplication run in size_t, so a large count does not overflow int32_t.
    writer.reserve(12 + (listed ? 4 * static_cast<size_t>(count) : 0) + sizeOfBytes(aids, aidsLength));
    writer.writeInt(listener);
    writer.writeInt(protocols);
    writer.writeIntArray(listed ? count : -1, listed ? values : nullptr);
    writer.writeByteArray(aidsLength, aids);
    return postNotification(NfcNotification::SeEventDetected, writer);
}

// Known and unknown cards share one layout and differ just in the notification id, so a change
// here reaches both receivers. The 8 is listener and connection, the 1 is tagName between the two
// arrays; kinds and information may be null.
bool NFCBridge::sendCardDetected(NfcNotification id, int32_t listener, int32_t connection, const uint8_t* kinds,
                                 int32_t kindsLength, uint8_t tagName, const uint8_t* information,
                                 int32_t informationLength)
{
    DataListWriter writer;
    writer.reserve(8 + sizeOfBytes(kinds, kindsLength) + 1 + sizeOfBytes(information, informationLength));
    writer.writeInt(listener);
    writer.writeInt(connection);
    writer.writeByteArray(kindsLength, kinds);
    writer.writeBytes(&tagName, 1);
    writer.writeByteArray(informationLength, information);
    return postNotification(id, writer);
}

bool NFCBridge::jvmCardDetected(int32_t listener, int32_t connection, const uint8_t* kinds, int32_t kindsLength,
                                uint8_t tagName, const uint8_t* information, int32_t informationLength)
{
    return sendCardDetected(NfcNotification::CardDetected, listener, connection, kinds, kindsLength, tagName,
                            information, informationLength);
}

bool NFCBridge::jvmUnknownCardDetected(int32_t listener, int32_t connection, const uint8_t* kinds, int32_t kindsLength,
                                       uint8_t tagName, const uint8_t* information, int32_t informationLength)
{
    return sendCardDetected(NfcNotification::UnknownCardDetected, listener, connection, kinds, kindsLength, tagName,
                            information, informationLength);
}

bool NFCBridge::jvmReceiveISO14443Command(int32_t emulation, const uint8_t* command, int32_t length)
{
    DataListWriter writer;
    writer.reserve(4 + sizeOfBytes(command, length));
    writer.writeInt(emulation);
    // The argument orders differ: sizeOfBytes takes the data first, writeByteArray the length
    // first.
    writer.writeByteArray(length, command);
    return postNotification(NfcNotification::ReceiveIso14443Command, writer);
}

bool NFCBridge::jvmVirtualISO14443TargetEventDetected(int32_t emulation, int32_t event)
{
    DataListWriter writer;
    writer.reserve(8);
    writer.writeInt(emulation);
    writer.writeInt(event);
    return postNotification(NfcNotification::VirtualIso14443TargetEventDetected, writer);
}

bool NFCBridge::jvmFieldEventDetected(int32_t listener, int32_t event)
{
    DataListWriter writer;
    writer.reserve(8);
    writer.writeInt(listener);
    writer.writeInt(event);
    return postNotification(NfcNotification::FieldEventDetected, writer);
}

bool NFCBridge::jvmNFCServiceChange(int32_t listener, int32_t wantedFeatures)
{
    DataListWriter writer;
    writer.reserve(8);
    writer.writeInt(listener);
    writer.writeInt(wantedFeatures);
    return postNotification(NfcNotification::NfcServiceChange, writer);
}

bool NFCBridge::jvmP2PWriteComplete(int32_t status, int32_t write)
{
    DataListWriter writer;
    writer.reserve(8);
    writer.writeInt(status);
    writer.writeInt(write);
    return postNotification(NfcNotification::P2PWriteComplete, writer);
}

// The read counterpart of jvmP2PWriteComplete, with the data appended. With null data the array is
// still written, as a null one, so a read without data keeps the layout.
bool NFCBridge::jvmP2PReadComplete(int32_t status, int32_t read, const uint8_t* data, int32_t length)
{
    DataListWriter writer;
    writer.reserve(8 + sizeOfBytes(data, length));
    writer.writeInt(status);
    writer.writeInt(read);
    writer.writeByteArray(length, data);
    return postNotification(NfcNotification::P2PReadComplete, writer);
}

bool NFCBridge::jvmDetectionErrorOccurred(int32_t listener)
{
    DataListWriter writer;
    writer.reserve(4);
    writer.writeInt(listener);
    return postNotification(NfcNotification::DetectionErrorOccurred, writer);
}

bool NFCBridge::jvmEmulationChangeOccurred(int32_t listener, int32_t element, int32_t oldVolatile, int32_t newVolatile,
                                           int32_t oldPersistent, int32_t newPersistent)
{
    DataListWriter writer;
    writer.reserve(24);
    // A braced list is walked from left to right, so its order is the wire order: old before new,
    // volatile before persistent. Six ints of four bytes make the 24 reserved, and a value added
    // to the list needs 4 more there.
    for (int32_t value : {listener, element, oldVolatile, newVolatile, oldPersistent, newPersistent})
        writer.writeInt(value);
    return postNotification(NfcNotification::EmulationChangeOccurred, writer);
}
