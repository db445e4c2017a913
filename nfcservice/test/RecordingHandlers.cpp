// The handlers of the dispatch tests: each records its call as text
// ("name(1, 7, [01 02]/2, u'ab'/2, null/-1)") and returns a record with
// values the tests know (recordValues).
#include "RecordingHandlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Guards g_calls. record and takeRecordedCalls both hold it while they touch the list, so a
// handler may run on one thread while another thread takes the calls.
std::mutex g_mutex;
// Grows by one text per handler call and is emptied only by takeRecordedCalls, so calls that one
// test leaves untaken turn up in the next take.
std::vector<std::string> g_calls;

// Shows the pointer and the length separately, so that null, empty and filled arrays stay
// distinct: a null pointer with length 0 gives "null/0", a non-null one gives "[]/0", and the
// bytes 01 02 give "[01 02]/2". The length is printed as received, even when it is negative.
std::string bytesText(const uint8_t* data, int32_t length)
{
    // Tested before the loop, because a null pointer may come with a positive length, which must
    // be reported and not followed.
    if (data == nullptr)
        return "null/" + std::to_string(length);
    std::string text = "[";
    // A negative length with a non-null pointer skips the loop and reads nothing; -1 gives
    // "[]/-1".
    for (int32_t i = 0; i < length; ++i) {
        // Room for the longest piece: a space, two hex digits and the terminating zero. A wider
        // format needs a larger buffer, or snprintf cuts the text short.
        char hex[4];
        // The separator belongs to the format of every byte but the first, so no space is left
        // before the closing bracket.
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", data[i]);
        text += hex;
    }
    return text + "]/" + std::to_string(length);
}

// The UTF-16 counterpart of bytesText, with the same split between null and empty. The length
// counts 16-bit units, not characters or bytes, so a surrogate pair adds two to it and shows as
// two question marks.
std::string wideText(const uint16_t* text, int32_t length)
{
    if (text == nullptr)
        return "null/" + std::to_string(length);
    std::string out = "u'";
    // Units below 0x80 are copied as they are and all others become '?', which keeps the text
    // plain ASCII with one character per unit: 0x61, 0x145 gives u'a?'/2. The loop goes by length
    // and does not stop at a zero unit, so a terminator counted by mistake would be in the text.
    for (int32_t i = 0; i < length; ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out + "'/" + std::to_string(length);
}

// Formats an array of byte arrays by giving each element to bytesText. An element may itself be
// null: the bytes 01 02 followed by a null of length 0 give "{[01 02]/2, null/0}/2".
std::string arraysText(uint8_t* const* arrays, const int32_t* lengths, int32_t count)
{
    // The brackets in "null[]" tell a missing outer array from a null byte array, which bytesText
    // writes as "null/". Returning here also means that lengths is not read when arrays is null.
    if (arrays == nullptr)
        return "null[]/" + std::to_string(count);
    std::string text = "{";
    // Reads arrays and lengths in step, so both need at least count entries.
    for (int32_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : ", ") + bytesText(arrays[i], lengths[i]);
    return text + "}/" + std::to_string(count);
}

// Appends one finished text. The handlers build it from their arguments before the call, so the
// list holds copies and no pointer to a caller's buffer, which may be reused or freed after the
// handler returns.
void record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(call);
}

// Makes a new heap block on each call, so two replies do not share bytes and each can be released
// by itself.
NfcByteArray copyBytes(std::initializer_list<uint8_t> bytes)
{
    // The extra byte keeps the request above zero, since malloc(0) may return null. An empty list
    // thus gives an array of length 0 with a real block behind it, distinct from an absent one.
    // The length leaves the extra byte out.
    NfcByteArray array{static_cast<uint8_t*>(std::malloc(bytes.size() + 1)), static_cast<int32_t>(bytes.size())};
    std::copy(bytes.begin(), bytes.end(), array.data);
    return array;
}

// Declared without a general body on purpose of the specializations below: a handler that returns
// a record type without one does not build. Callers must name the type, as in
// known<NfcValueResult>(), because a call cannot deduce it from the return type. Each call creates
// a new record.
template <class Record>
Record* known();

template <>
NfcValueResult* known()
{
    auto* r = nfcNewResult<NfcValueResult>(0);
    r->value = kRecordedValue;
    return r;
}
template <>
NfcTwoValueResult* known()
{
    auto* r = nfcNewResult<NfcTwoValueResult>(0);
    r->first = kRecordedValue;
    // One more than the first value, 18 against 17, so a reply with the two fields swapped or
    // copied twice does not match.
    r->second = kRecordedValue + 1;
    return r;
}
template <>
NfcBytesResult* known()
{
    auto* r = nfcNewResult<NfcBytesResult>(0);
    // Two different bytes, so the length and the byte order both show in the reply.
    r->bytes = copyBytes({0xB1, 0xB2});
    return r;
}
template <>
NfcNdefMessageResult* known()
{
    auto* r = nfcNewResult<NfcNdefMessageResult>(0);
    // The three numbers differ (17, 2 and 40), so a field that is encoded or read in the wrong
    // place shows.
    r->message = kRecordedValue;
    r->recordCount = 2;
    r->messageLength = 40;
    return r;
}
template <>
NfcNdefRecordResult* known()
{
    // The three arrays of this record cover the three cases a reply encoder must keep apart:
    // filled, length -1, and empty.
    auto* r = nfcNewResult<NfcNdefRecordResult>(0);
    r->value = kRecordedValue;
    r->first = copyBytes({0xC1});
    // Only the length is set, and no block is allocated for this array. The -1 marks it as
    // different from the zero length of the third.
    r->second.length = -1;
    // Length 0 with a non-null pointer, thanks to the spare byte in copyBytes.
    r->third = copyBytes({});
    return r;
}
template <>
NfcLockedResult* known()
{
    auto* r = nfcNewResult<NfcLockedResult>(0);
    // Nonzero, so that the answer differs from a field left at zero.
    r->locked = 1;
    return r;
}
template <>
NfcSeInfoResult* known()
{
    auto* r = nfcNewResult<NfcSeInfoResult>(0);
    // Three units for two characters and a terminator, six bytes in all. The size is given in
    // bytes, so the factor sizeof(uint16_t) must stay when the text changes.
    r->description = static_cast<uint16_t*>(std::malloc(3 * sizeof(uint16_t)));
    r->description[0] = 'S';
    // 0x100 | 0x45 is 0x145, a unit that needs both of its bytes. Code that narrows the text to 8
    // bits would turn it into a plain 'E', and the test could see the loss.
    r->description[1] = 0x100 | 'E';
    r->description[2] = 0;
    // Counts the characters without the terminator, so it is one less than the units allocated.
    r->descriptionLength = 2;
    // The protocols, capabilities and two policies run from 0x51 to 0x54, so each has its own
    // value and a mix-up among them is visible.
    r->protocols = 0x51;
    r->present = 1;
    r->capabilities = 0x52;
    r->volatilePolicy = 0x53;
    r->persistentPolicy = 0x54;
    return r;
}

} // namespace

// Empties the list as it reads it, so each recorded call appears in exactly one take. With nothing
// recorded the result is an empty vector.
std::vector<std::string> takeRecordedCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> calls;
    // The swap leaves the empty local vector in g_calls and copies no strings, which keeps the
    // time under the lock short.
    calls.swap(g_calls);
    return calls;
}

// Shows the pattern of the handlers below: write the name and arguments in parameter order, then
// answer with a fixed value that does not depend on them. A pointer and its length make one item,
// so types 01 02 from client 1 give "registerForDetectionTypes(1, [01 02]/2)".
NfcValueResult* registerForDetectionTypesHandlerImpl(uint32_t client, const uint8_t* types, int32_t count)
{
    record("registerForDetectionTypes(" + std::to_string(client) + ", " + bytesText(types, count) + ")");
    return known<NfcValueResult>();
}

// The client is unsigned and the handle signed, and to_string keeps that: all bits set prints as
// 4294967295 for the client but as -1 for the handle.
int32_t deregisterForDetectionHandlerImpl(uint32_t client, int32_t handle)
{
    record("deregisterForDetection(" + std::to_string(client) + ", " + std::to_string(handle) + ")");
    // Answered for any handle, known or not, since nothing here tracks registrations. Being
    // nonzero, it also differs from the status 0 in the records.
    return kRecordedStatus;
}

int32_t closeConnectionHandlerImpl(uint32_t client, int32_t connection, uint8_t applicationMatched)
{
    // The uint8_t flag is promoted to int for to_string, so 1 is written as the digit 1 and not as
    // a control character. Appending the flag to the string directly would add the raw character.
    record("closeConnection(" + std::to_string(client) + ", " + std::to_string(connection) + ", " +
           std::to_string(applicationMatched) + ")");
    return kRecordedStatus;
}

NfcValueResult* registerForFieldEventHandlerImpl(uint32_t client)
{
    record("registerForFieldEvent(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

int32_t deregisterForFieldEventHandlerImpl(uint32_t client, int32_t handle)
{
    record("deregisterForFieldEvent(" + std::to_string(client) + ", " + std::to_string(handle) + ")");
    return kRecordedStatus;
}

NfcValueResult* registerForDetectionErrorHandlerImpl(uint32_t client)
{
    record("registerForDetectionError(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

int32_t deregisterForDetectionErrorHandlerImpl(uint32_t client, int32_t handle)
{
    record("deregisterForDetectionError(" + std::to_string(client) + ", " + std::to_string(handle) + ")");
    return kRecordedStatus;
}

NfcValueResult* registerForUnknownCardHandlerImpl(uint32_t client)
{
    record("registerForUnknownCard(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

int32_t deregisterForUnknownCardHandlerImpl(uint32_t client, int32_t handle)
{
    record("deregisterForUnknownCard(" + std::to_string(client) + ", " + std::to_string(handle) + ")");
    return kRecordedStatus;
}

// The maximum response length is recorded but does not limit the reply: the two bytes B1 B2 come
// back even when it is 1 or 0.
NfcBytesResult* exchangeISO14443DataHandlerImpl(uint32_t client, int32_t connection, const uint8_t* data,
                                                int32_t length, int32_t maximumResponseLength)
{
    record("exchangeISO14443Data(" + std::to_string(client) + ", " + std::to_string(connection) + ", " +
           bytesText(data, length) + ", " + std::to_string(maximumResponseLength) + ")");
    return known<NfcBytesResult>();
}

// Takes the same arguments and gives the same reply as exchangeISO14443Data, so only the name in
// the text tells which of the two was called.
NfcBytesResult* exchangePlainDataHandlerImpl(uint32_t client, int32_t connection, const uint8_t* data, int32_t length,
                                             int32_t maximumResponseLength)
{
    record("exchangePlainData(" + std::to_string(client) + ", " + std::to_string(connection) + ", " +
           bytesText(data, length) + ", " + std::to_string(maximumResponseLength) + ")");
    return known<NfcBytesResult>();
}

// Two byte arrays follow each other here. Each carries its own length in the text, so an exchanged
// pair or a wrong length shows when the test gives them different contents.
NfcValueResult* startISO14443ATargetEmulationHandlerImpl(uint32_t client, const uint8_t* identifier,
                                                         int32_t identifierLength, const uint8_t* applicationData,
                                                         int32_t applicationDataLength)
{
    record("startISO14443ATargetEmulation(" + std::to_string(client) + ", " + bytesText(identifier, identifierLength) +
           ", " + bytesText(applicationData, applicationDataLength) + ")");
    return known<NfcValueResult>();
}

NfcValueResult* startISO14443BTargetEmulationHandlerImpl(uint32_t client, const uint8_t* identifier,
                                                         int32_t identifierLength, uint8_t flag1, uint8_t flag2,
                                                         const uint8_t* higherLayerResponse,
                                                         int32_t higherLayerResponseLength)
{
    // Single flags are written in decimal but array bytes in hex: a flag of 0x80 appears as 128,
    // while an identifier with that one byte appears as [80]/1. Expected texts must follow this.
    record("startISO14443BTargetEmulation(" + std::to_string(client) + ", " + bytesText(identifier, identifierLength) +
           ", " + std::to_string(flag1) + ", " + std::to_string(flag2) + ", " +
           bytesText(higherLayerResponse, higherLayerResponseLength) + ")");
    return known<NfcValueResult>();
}

int32_t sendISO14443ResponseHandlerImpl(uint32_t client, int32_t handle, const uint8_t* response, int32_t length)
{
    record("sendISO14443Response(" + std::to_string(client) + ", " + std::to_string(handle) + ", " +
           bytesText(response, length) + ")");
    return kRecordedStatus;
}

int32_t stopISO14443TargetEmulationHandlerImpl(uint32_t client, int32_t handle)
{
    record("stopISO14443TargetEmulation(" + std::to_string(client) + ", " + std::to_string(handle) + ")");
    return kRecordedStatus;
}

// Here tnf is a signed 32-bit number and may print as negative; in readNDEFMessage and
// appendNDEFRecord it is a uint8_t, which prints as 0 to 255.
NfcValueResult* registerForNDEFMessageDetectionHandlerImpl(uint32_t client, int32_t tnf, const uint16_t* type,
                                                           int32_t typeLength)
{
    record("registerForNDEFMessageDetection(" + std::to_string(client) + ", " + std::to_string(tnf) + ", " +
           wideText(type, typeLength) + ")");
    return known<NfcValueResult>();
}

NfcNdefMessageResult* readNDEFMessageHandlerImpl(uint32_t client, int32_t handle, uint8_t tnf, const uint16_t* type,
                                                 int32_t typeLength)
{
    // The type is UTF-16, so it goes through wideText, and its length is in units: u"ab" is
    // written as u'ab'/2, not as 4.
    record("readNDEFMessage(" + std::to_string(client) + ", " + std::to_string(handle) + ", " + std::to_string(tnf) +
           ", " + wideText(type, typeLength) + ")");
    return known<NfcNdefMessageResult>();
}

NfcNdefRecordResult* readNDEFRecordHandlerImpl(uint32_t client, int32_t message, int32_t index)
{
    record("readNDEFRecord(" + std::to_string(client) + ", " + std::to_string(message) + ", " + std::to_string(index) +
           ")");
    // The message and index do not select anything; each index gives the same record with its
    // filled, -1 and empty arrays.
    return known<NfcNdefRecordResult>();
}

NfcValueResult* createNDEFMessageHandlerImpl(uint32_t client)
{
    record("createNDEFMessage(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

// Has three optional arrays in a row, so null and empty must stay apart for each. Client 1,
// message 7, tnf 1, type u"ab", a null identifier of length -1 and payload 01 02 give
// "appendNDEFRecord(1, 7, 1, u'ab'/2, null/-1, [01 02]/2)".
int32_t appendNDEFRecordHandlerImpl(uint32_t client, int32_t message, uint8_t tnf, const uint16_t* type,
                                    int32_t typeLength, const uint8_t* identifier, int32_t identifierLength,
                                    const uint8_t* payload, int32_t payloadLength)
{
    record("appendNDEFRecord(" + std::to_string(client) + ", " + std::to_string(message) + ", " + std::to_string(tnf) +
           ", " + wideText(type, typeLength) + ", " + bytesText(identifier, identifierLength) + ", " +
           bytesText(payload, payloadLength) + ")");
    return kRecordedStatus;
}

int32_t writeNDEFMessageHandlerImpl(uint32_t client, int32_t handle, int32_t message, uint8_t lock, uint8_t erase)
{
    // The two trailing flags have the same type, so an exchange of lock and erase shows in the
    // text only if the test passes different values for them.
    record("writeNDEFMessage(" + std::to_string(client) + ", " + std::to_string(handle) + ", " +
           std::to_string(message) + ", " + std::to_string(lock) + ", " + std::to_string(erase) + ")");
    return kRecordedStatus;
}

int32_t closeNDEFMessageHandlerImpl(uint32_t client, int32_t message)
{
    record("closeNDEFMessage(" + std::to_string(client) + ", " + std::to_string(message) + ")");
    return kRecordedStatus;
}

// The only handler that answers with the two-value record, 17 and 18. The data is not parsed, so
// any bytes, or none, get this reply.
NfcTwoValueResult* buildNDEFMessageHandlerImpl(uint32_t client, const uint8_t* data, int32_t length)
{
    record("buildNDEFMessage(" + std::to_string(client) + ", " + bytesText(data, length) + ")");
    return known<NfcTwoValueResult>();
}

NfcBytesResult* getNDEFMessageBytesHandlerImpl(uint32_t client, int32_t message)
{
    record("getNDEFMessageBytes(" + std::to_string(client) + ", " + std::to_string(message) + ")");
    return known<NfcBytesResult>();
}

NfcValueResult* createVirtualNDEFTagHandlerImpl(uint32_t client, int32_t type, const uint8_t* identifier,
                                                int32_t identifierLength, int32_t maximumLength)
{
    record("createVirtualNDEFTag(" + std::to_string(client) + ", " + std::to_string(type) + ", " +
           bytesText(identifier, identifierLength) + ", " + std::to_string(maximumLength) + ")");
    return known<NfcValueResult>();
}

int32_t startTagEmulationHandlerImpl(uint32_t client, int32_t tag, uint8_t start)
{
    record("startTagEmulation(" + std::to_string(client) + ", " + std::to_string(tag) + ", " + std::to_string(start) +
           ")");
    return kRecordedStatus;
}

int32_t stopTagEmulationHandlerImpl(uint32_t client, int32_t tag)
{
    record("stopTagEmulation(" + std::to_string(client) + ", " + std::to_string(tag) + ")");
    return kRecordedStatus;
}

int32_t eraseNDEFTagHandlerImpl(uint32_t client, int32_t connection)
{
    record("eraseNDEFTag(" + std::to_string(client) + ", " + std::to_string(connection) + ")");
    return kRecordedStatus;
}

int32_t lockNDEFTagHandlerImpl(uint32_t client, int32_t connection)
{
    record("lockNDEFTag(" + std::to_string(client) + ", " + std::to_string(connection) + ")");
    return kRecordedStatus;
}

// Answers with a record and not a bare status, so the caller gets a status of 0 and the locked
// flag as separate values.
NfcLockedResult* isNDEFTagLockedHandlerImpl(uint32_t client, int32_t connection)
{
    record("isNDEFTagLocked(" + std::to_string(client) + ", " + std::to_string(connection) + ")");
    return known<NfcLockedResult>();
}

// Gives the same message values on each call, so a caller that reads on until the messages run out
// gets no end from this handler.
NfcNdefMessageResult* readNextNDEFMessageHandlerImpl(uint32_t client, int32_t message)
{
    record("readNextNDEFMessage(" + std::to_string(client) + ", " + std::to_string(message) + ")");
    return known<NfcNdefMessageResult>();
}

NfcValueResult* p2PConnectHandlerImpl(uint32_t client, int32_t type, const uint16_t* name, int32_t nameLength,
                                      int32_t sap)
{
    record("p2PConnect(" + std::to_string(client) + ", " + std::to_string(type) + ", " + wideText(name, nameLength) +
           ", " + std::to_string(sap) + ")");
    return known<NfcValueResult>();
}

// The value in the reply is 17 whatever the length of the data, so it must not be compared with
// the number of bytes written.
NfcValueResult* p2PWriteHandlerImpl(uint32_t client, int32_t connection, const uint8_t* data, int32_t length)
{
    record("p2PWrite(" + std::to_string(client) + ", " + std::to_string(connection) + ", " + bytesText(data, length) +
           ")");
    return known<NfcValueResult>();
}

// The count is only recorded. The reply is a single value with no bytes, unlike the replies of the
// exchange handlers.
NfcValueResult* p2PReadHandlerImpl(uint32_t client, int32_t connection, int32_t count)
{
    record("p2PRead(" + std::to_string(client) + ", " + std::to_string(connection) + ", " + std::to_string(count) +
           ")");
    return known<NfcValueResult>();
}

int32_t p2PStopConnectAttemptHandlerImpl(uint32_t client, int32_t listener)
{
    record("p2PStopConnectAttempt(" + std::to_string(client) + ", " + std::to_string(listener) + ")");
    return kRecordedStatus;
}

int32_t p2PCloseConnectionHandlerImpl(uint32_t client, int32_t connection)
{
    record("p2PCloseConnection(" + std::to_string(client) + ", " + std::to_string(connection) + ")");
    return kRecordedStatus;
}

NfcValueResult* p2PGetConfigurationHandlerImpl(uint32_t client, int32_t connection, int32_t parameter)
{
    record("p2PGetConfiguration(" + std::to_string(client) + ", " + std::to_string(connection) + ", " +
           std::to_string(parameter) + ")");
    return known<NfcValueResult>();
}

NfcValueResult* getUICCActivationStatusHandlerImpl(uint32_t client)
{
    record("getUICCActivationStatus(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

int32_t activateUICCLinkHandlerImpl(uint32_t client)
{
    record("activateUICCLink(" + std::to_string(client) + ")");
    return kRecordedStatus;
}

NfcValueResult* addUICCEventListenerHandlerImpl(uint32_t client)
{
    record("addUICCEventListener(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

int32_t removeUICCEventListenerHandlerImpl(uint32_t client, int32_t listener)
{
    record("removeUICCEventListener(" + std::to_string(client) + ", " + std::to_string(listener) + ")");
    return kRecordedStatus;
}

int32_t setUICCBatteryOffAccessHandlerImpl(uint32_t client, int32_t access)
{
    record("setUICCBatteryOffAccess(" + std::to_string(client) + ", " + std::to_string(access) + ")");
    return kRecordedStatus;
}

NfcValueResult* getUICCBatteryOffAccessHandlerImpl(uint32_t client)
{
    record("getUICCBatteryOffAccess(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

// The mode is not stored: getUICCMode answers 17 whatever was set here. The other set and get
// pairs below work the same way, so a test checks a set by its text and not by reading the value
// back.
int32_t setUICCModeHandlerImpl(uint32_t client, int32_t mode)
{
    record("setUICCMode(" + std::to_string(client) + ", " + std::to_string(mode) + ")");
    return kRecordedStatus;
}

NfcValueResult* getUICCModeHandlerImpl(uint32_t client)
{
    record("getUICCMode(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

int32_t setUICCTechnologyTypeHandlerImpl(uint32_t client, int32_t protocols)
{
    // Masks are signed numbers in decimal here, so protocols 0x51 appears as 81.
    record("setUICCTechnologyType(" + std::to_string(client) + ", " + std::to_string(protocols) + ")");
    return kRecordedStatus;
}

NfcValueResult* getUICCTechnologyTypeHandlerImpl(uint32_t client)
{
    record("getUICCTechnologyType(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

int32_t setUICCPolicyHandlerImpl(uint32_t client, int32_t storage, int32_t protocols)
{
    record("setUICCPolicy(" + std::to_string(client) + ", " + std::to_string(storage) + ", " +
           std::to_string(protocols) + ")");
    return kRecordedStatus;
}

NfcValueResult* getUICCPolicyHandlerImpl(uint32_t client, int32_t storage)
{
    record("getUICCPolicy(" + std::to_string(client) + ", " + std::to_string(storage) + ")");
    return known<NfcValueResult>();
}

NfcSeInfoResult* getSEInfoHandlerImpl(uint32_t client, int32_t slot)
{
    record("getSEInfo(" + std::to_string(client) + ", " + std::to_string(slot) + ")");
    return known<NfcSeInfoResult>();
}

// Puts the slot before the storage, where setUICCPolicy has the storage directly after the client;
// the order in the expected text differs accordingly.
int32_t setSEPolicyHandlerImpl(uint32_t client, int32_t slot, int32_t storage, int32_t protocols)
{
    record("setSEPolicy(" + std::to_string(client) + ", " + std::to_string(slot) + ", " + std::to_string(storage) +
           ", " + std::to_string(protocols) + ")");
    return kRecordedStatus;
}

NfcValueResult* openSEConnectionHandlerImpl(uint32_t client, int32_t slot, uint8_t force)
{
    // The flag is written as its number and not reduced to 0 or 1, so a 2 that arrives from the
    // caller stays visible as 2.
    record("openSEConnection(" + std::to_string(client) + ", " + std::to_string(slot) + ", " + std::to_string(force) +
           ")");
    return known<NfcValueResult>();
}

int32_t closeSEConnectionHandlerImpl(uint32_t client, int32_t connection)
{
    record("closeSEConnection(" + std::to_string(client) + ", " + std::to_string(connection) + ")");
    return kRecordedStatus;
}

NfcBytesResult* getISO7816ATRHandlerImpl(uint32_t client, int32_t connection)
{
    record("getISO7816ATR(" + std::to_string(client) + ", " + std::to_string(connection) + ")");
    return known<NfcBytesResult>();
}

NfcValueResult* openISO7816LogicalChannelHandlerImpl(uint32_t client, int32_t connection, const uint8_t* aid,
                                                     int32_t aidLength)
{
    record("openISO7816LogicalChannel(" + std::to_string(client) + ", " + std::to_string(connection) + ", " +
           bytesText(aid, aidLength) + ")");
    return known<NfcValueResult>();
}

int32_t closeISO7816LogicalChannelHandlerImpl(uint32_t client, int32_t channel)
{
    record("closeISO7816LogicalChannel(" + std::to_string(client) + ", " + std::to_string(channel) + ")");
    return kRecordedStatus;
}

// The apdu pointer is not const, but this handler only reads the bytes. The text holds them as
// they are at the time of the call, so later changes to the buffer do not reach the record.
NfcBytesResult* exchangeISO7816APDUHandlerImpl(uint32_t client, int32_t handle, uint8_t* apdu, int32_t length,
                                               int32_t maximumResponseLength)
{
    record("exchangeISO7816APDU(" + std::to_string(client) + ", " + std::to_string(handle) + ", " +
           bytesText(apdu, length) + ", " + std::to_string(maximumResponseLength) + ")");
    return known<NfcBytesResult>();
}

NfcValueResult* addSEEventListenerHandlerImpl(uint32_t client, int32_t slot)
{
    record("addSEEventListener(" + std::to_string(client) + ", " + std::to_string(slot) + ")");
    return known<NfcValueResult>();
}

int32_t removeSEEventListenerHandlerImpl(uint32_t client, int32_t listener)
{
    record("removeSEEventListener(" + std::to_string(client) + ", " + std::to_string(listener) + ")");
    return kRecordedStatus;
}

int32_t setEnabledNFCServicesHandlerImpl(uint32_t client, int32_t mask)
{
    record("setEnabledNFCServices(" + std::to_string(client) + ", " + std::to_string(mask) + ")");
    return kRecordedStatus;
}

NfcValueResult* getEnabledNFCServicesHandlerImpl(uint32_t client)
{
    record("getEnabledNFCServices(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

NfcValueResult* registerForNFCServiceChangesHandlerImpl(uint32_t client)
{
    record("registerForNFCServiceChanges(" + std::to_string(client) + ")");
    return known<NfcValueResult>();
}

int32_t deregisterForNFCServiceChangesHandlerImpl(uint32_t client, int32_t handle)
{
    record("deregisterForNFCServiceChanges(" + std::to_string(client) + ", " + std::to_string(handle) + ")");
    return kRecordedStatus;
}

NfcValueResult* registerForEmulationChangeHandlerImpl(uint32_t client, int32_t element)
{
    record("registerForEmulationChange(" + std::to_string(client) + ", " + std::to_string(element) + ")");
    return known<NfcValueResult>();
}

int32_t deregisterForEmulationChangeHandlerImpl(uint32_t client, int32_t handle)
{
    record("deregisterForEmulationChange(" + std::to_string(client) + ", " + std::to_string(handle) + ")");
    return kRecordedStatus;
}

int32_t refIohControlHandlerImpl(uint32_t client, uint8_t on)
{
    record("refIohControl(" + std::to_string(client) + ", " + std::to_string(on) + ")");
    return kRecordedStatus;
}

// The only handler with an array of arrays. The count covers both arrays and lengths, and
// arraysText keeps a null outer array apart from an empty one: "null[]/0" against "{}/0".
int32_t sESetWipeApplicationInfoHandlerImpl(uint32_t client, uint8_t* const* arrays, const int32_t* lengths,
                                            int32_t count)
{
    record("sESetWipeApplicationInfo(" + std::to_string(client) + ", " + arraysText(arrays, lengths, count) + ")");
    // A departure from the usual recorded status: the call is still recorded, but the answer is
    // this fixed status, so a test must not expect 7 here.
    return kNfcStatusNoLongerSupported;
}

// Records the call but answers with no record at all, the one null reply among the handlers. Code
// that takes the result must therefore test the pointer before it reads a status or an array from
// it.
NfcByteArraysResult* sEGetWipeApplicationInfoHandlerImpl(uint32_t client)
{
    record("sEGetWipeApplicationInfo(" + std::to_string(client) + ")");
    return nullptr;
}

// Back to the common pattern: unlike the two wipe information handlers above, it answers the
// recorded status 7.
int32_t sEWipeHandlerImpl(uint32_t client)
{
    record("sEWipe(" + std::to_string(client) + ")");
    return kRecordedStatus;
}
