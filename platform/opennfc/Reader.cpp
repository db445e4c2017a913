// Reader mode: listeners, card connections and what a connection tells of
// its card. Every answer comes from the device; nothing of a card is cached
// here, so a property a call changes (WMifareULForceULC) shows at once.
#include "Stack.h"

#include "opennfc/DriverProtocol.h"

#include <cstring>

using namespace opennfc;

namespace {

// One size serves all the kinds of information. The longest fixed part decoded below is the five
// words of the NDEF record, 20 bytes, with the serial number after it.
constexpr uint32_t kInfoAnswerSize = 32 + kMaxCardUid;
constexpr uint32_t kPropertiesAnswerSize = 4 + kMaxCardProperties;
// An asynchronous card request's fixed words before its bytes.
constexpr uint32_t kApduRequestHeader = 12;
constexpr uint32_t kMaxApduCommand = 261;

// The device's record for one kind of card information.
W_ERROR cardInfo(WHandle connection, uint32_t kind, uint8_t* answer)
{
    // The device knows the card by its own number, so the connection handle is translated on each
    // call. The answer buffer must have kInfoAnswerSize bytes, as that full size is offered to the
    // driver.
    uint32_t card;
    if (!cardOf(connection, &card))
        return W_ERROR_BAD_HANDLE;
    uint8_t in[8];
    putDriverU32(in, card);
    putDriverU32(in + 4, kind);
    return driverCall(kDriverCardInfo, in, sizeof in, answer, kInfoAnswerSize);
}

// Cuts a length told by the device to what the caller's array holds: 12 with room for 10 gives 10.
// The copies after it rely on this bound. The capacity must stay below 256 for the cast to keep
// its value.
uint8_t uidLength(uint32_t length, uint32_t capacity)
{
    return static_cast<uint8_t>(length < capacity ? length : capacity);
}

// Fetches a count word followed by one byte for each property. The buffer needs
// kPropertiesAnswerSize bytes, and its content counts only when the result is W_SUCCESS.
W_ERROR readProperties(WHandle connection, uint8_t* answer)
{
    uint32_t card;
    if (!cardOf(connection, &card))
        return W_ERROR_BAD_HANDLE;
    uint8_t in[4];
    putDriverU32(in, card);
    W_ERROR result = driverCall(kDriverCardProperties, in, sizeof in, answer, kPropertiesAnswerSize);
    // The callers use the count to copy and to loop over the answer, so a count beyond the array
    // is turned into a driver error before they see it.
    if (result == W_SUCCESS && getDriverU32(answer) > kMaxCardProperties)
        return W_ERROR_DRIVER;
    return result;
}

} // namespace

W_ERROR WReaderListenToCardDetection(WReaderCardDetectionCallback callback, void* parameter, uint8_t priority,
                                     const uint8_t* cardTypes, uint32_t cardTypeCount, WHandle* listener)
{
    return registerReaderListener(callback, parameter, priority, cardTypes, cardTypeCount, listener);
}

W_ERROR WReaderHandlerWorkPerformed(WHandle connection, bool passOn, bool applicationMatch)
{
    return endCardConnection(connection, passOn, applicationMatch);
}

// False also stands for a bad handle and a failed request; the caller cannot tell these from a
// real "no match".
bool WReaderPreviousApplicationMatch(WHandle connection)
{
    uint32_t card;
    if (!cardOf(connection, &card))
        return false;
    uint8_t in[4];
    putDriverU32(in, card);
    uint8_t out[4] = {};
    return driverCall(kDriverPreviousMatch, in, sizeof in, out, sizeof out) == W_SUCCESS && getDriverU32(out) != 0;
}

W_ERROR WReaderListenToCardRemovalDetection(WHandle connection, WCompletionCallback callback, void* parameter,
                                            WHandle* registration)
{
    return registerRemoval(connection, callback, parameter, registration);
}

W_ERROR WReaderErrorEventRegister(WEventCallback callback, void* parameter, uint32_t errorType,
                                  bool /*cardDetectionRequested*/, WHandle* registration)
{
    return registerMonitor(ObjectKind::kErrorMonitor, callback, parameter, registration, errorType);
}

W_ERROR WBasicGetConnectionPropertyNumber(WHandle connection, uint32_t* count)
{
    if (count == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t answer[kPropertiesAnswerSize];
    W_ERROR result = readProperties(connection, answer);
    if (result == W_SUCCESS)
        *count = getDriverU32(answer);
    return result;
}

// Copies all the properties or none. A null buffer is accepted only with length 0, which succeeds
// just when the card has no properties.
W_ERROR WBasicGetConnectionProperties(WHandle connection, uint8_t* properties, uint32_t bufferLength)
{
    if (properties == nullptr && bufferLength > 0)
        return W_ERROR_BAD_PARAMETER;
    uint8_t answer[kPropertiesAnswerSize];
    W_ERROR result = readProperties(connection, answer);
    if (result != W_SUCCESS)
        return result;
    uint32_t count = getDriverU32(answer);
    // The needed size is not reported here; a caller gets it from
    // WBasicGetConnectionPropertyNumber. With 3 properties and a buffer of 2 nothing is copied.
    if (count > bufferLength)
        return W_ERROR_BUFFER_TOO_SHORT;
    // The pointer may be null when the count is 0, and memcpy must not be given a null pointer
    // even for no bytes.
    if (count > 0)
        std::memcpy(properties, answer + 4, count);
    return W_SUCCESS;
}

// W_SUCCESS means the property is there and W_ERROR_ITEM_NOT_FOUND that the list was read without
// it. Other errors mean the question could not be answered.
W_ERROR WBasicCheckConnectionProperty(WHandle connection, uint8_t property)
{
    uint8_t answer[kPropertiesAnswerSize];
    W_ERROR result = readProperties(connection, answer);
    if (result != W_SUCCESS)
        return result;
    uint32_t count = getDriverU32(answer);
    for (uint32_t i = 0; i < count; ++i)
        if (answer[4 + i] == property)
            return W_SUCCESS;
    return W_ERROR_ITEM_NOT_FOUND;
}

W_ERROR W14Part3GetConnectionInfo(WHandle connection, W14Part3ConnectionInfo* info)
{
    if (info == nullptr)
        return W_ERROR_BAD_PARAMETER;
    // Zeroed first, so any byte the driver leaves unwritten is decoded as 0 and not as leftover
    // stack content.
    uint8_t answer[kInfoAnswerSize] = {};
    W_ERROR result = cardInfo(connection, kCardInfoIso14443Part3, answer);
    if (result != W_SUCCESS)
        return result;
    *info = W14Part3ConnectionInfo{};
    // The structure is reset only after the request succeeded, so on an error the caller's old
    // content stays. UID bytes past the told length keep their reset value.
    info->typeB = getDriverU32(answer) == kCardTypeB;
    info->protocolFlags = static_cast<uint8_t>(getDriverU32(answer + 4));
    info->uidLength = uidLength(getDriverU32(answer + 8), sizeof info->uid);
    std::memcpy(info->uid, answer + 12, info->uidLength);
    return W_SUCCESS;
}

// Same steps as the other information calls, but the record has four words before the UID and no
// length word.
W_ERROR WType1ChipGetConnectionInfo(WHandle connection, WType1ChipConnectionInfo* info)
{
    if (info == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t answer[kInfoAnswerSize] = {};
    W_ERROR result = cardInfo(connection, kCardInfoType1, answer);
    if (result != W_SUCCESS)
        return result;
    *info = WType1ChipConnectionInfo{};
    info->headerRom0 = static_cast<uint8_t>(getDriverU32(answer));
    info->headerRom1 = static_cast<uint8_t>(getDriverU32(answer + 4));
    info->blockSize = getDriverU32(answer + 8);
    info->blockNumber = getDriverU32(answer + 12);
    // The UID has a fixed size here, so the size of the caller's array decides how much is copied.
    std::memcpy(info->uid, answer + 16, sizeof info->uid);
    return W_SUCCESS;
}

W_ERROR WMifareGetConnectionInfo(WHandle connection, WMifareConnectionInfo* info)
{
    if (info == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t answer[kInfoAnswerSize] = {};
    W_ERROR result = cardInfo(connection, kCardInfoMifare, answer);
    if (result != W_SUCCESS)
        return result;
    *info = WMifareConnectionInfo{};
    info->sectorSize = getDriverU32(answer);
    info->sectorNumber = getDriverU32(answer + 4);
    // The length is clamped before it is stored, so info->uidLength never exceeds the array, and
    // the copy can use it directly.
    info->uidLength = uidLength(getDriverU32(answer + 8), sizeof info->uid);
    std::memcpy(info->uid, answer + 12, info->uidLength);
    return W_SUCCESS;
}

W_ERROR WNDEFGetTagInfo(WHandle connection, WNDEFTagInfo* info)
{
    if (info == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t answer[kInfoAnswerSize] = {};
    W_ERROR result = cardInfo(connection, kCardInfoNdef, answer);
    if (result != W_SUCCESS)
        return result;
    *info = WNDEFTagInfo{};
    info->tagType = static_cast<uint8_t>(getDriverU32(answer));
    info->locked = getDriverU32(answer + 4) != 0;
    info->lockable = getDriverU32(answer + 8) != 0;
    info->freeSpace = getDriverU32(answer + 12);
    // The serial number's length is the fifth word and its bytes start at offset 20, unlike the
    // UID records above, where they start at 12.
    info->serialNumberLength = uidLength(getDriverU32(answer + 16), sizeof info->serialNumber);
    std::memcpy(info->serialNumber, answer + 20, info->serialNumberLength);
    return W_SUCCESS;
}

// Changes the card's state on the device only. The connection handle stays the same, and later
// information calls ask the device again.
W_ERROR WMifareULForceULC(WHandle connection)
{
    uint32_t card;
    if (!cardOf(connection, &card))
        return W_ERROR_BAD_HANDLE;
    uint8_t in[4];
    putDriverU32(in, card);
    return driverCall(kDriverForceUltralightC, in, sizeof in, nullptr, 0);
}

// Failures come through the callback, never as a return value. The operation is created first,
// then the card and the arguments are checked, so a bad connection wins over a bad length.
void WMifareRead(WHandle connection, WCompletionCallback callback, void* parameter, uint8_t* buffer, uint32_t offset,
                 uint32_t length, WHandle* operation)
{
    if (operation != nullptr)
        *operation = W_NULL_HANDLE;
    // The operation keeps the caller's buffer for the answer, so the buffer has to live until the
    // callback. A null buffer gets capacity 0 whatever length was passed.
    WHandle id = newOperation(callback, nullptr, parameter, buffer, buffer != nullptr ? length : 0, operation);
    if (id == W_NULL_HANDLE) {
        failWithoutOperation(callback, nullptr, parameter);
        return;
    }
    uint32_t card;
    if (!cardOf(connection, &card)) {
        completeOperation(id, W_ERROR_BAD_HANDLE, nullptr, 0);
        return;
    }
    // A read over kMaxCardRead is refused and not split; the caller divides longer reads itself.
    if (buffer == nullptr || length == 0 || length > kMaxCardRead) {
        completeOperation(id, W_ERROR_BAD_PARAMETER, nullptr, 0);
        return;
    }
    // Card, offset and length follow the first word, which is left unfilled here; the id goes to
    // startOperation separately.
    uint8_t in[16];
    putDriverU32(in + 4, card);
    putDriverU32(in + 8, offset);
    putDriverU32(in + 12, length);
    startOperation(id, kDriverMifareRead, in, sizeof in);
}

void W7816ExchangeAPDU(WHandle connection, WDataCompletionCallback callback, void* parameter, const uint8_t* command,
                       uint32_t commandLength, uint8_t* response, uint32_t responseBufferLength, WHandle* operation)
{
    if (operation != nullptr)
        *operation = W_NULL_HANDLE;
    // A null response buffer is no error in itself: the command is still sent, with a capacity of
    // 0.
    if (response == nullptr)
        responseBufferLength = 0;
    WHandle id = newOperation(nullptr, callback, parameter, response, responseBufferLength, operation);
    if (id == W_NULL_HANDLE) {
        failWithoutOperation(nullptr, callback, parameter);
        return;
    }
    uint32_t card;
    if (!cardOf(connection, &card)) {
        completeOperation(id, W_ERROR_BAD_HANDLE, nullptr, 0);
        return;
    }
    // This check must come before the copy, as the request array on the stack has room for just 12
    // + 261 = 273 bytes.
    if (command == nullptr || commandLength == 0 || commandLength > kMaxApduCommand) {
        completeOperation(id, W_ERROR_BAD_PARAMETER, nullptr, 0);
        return;
    }
    uint8_t in[kApduRequestHeader + kMaxApduCommand];
    putDriverU32(in + 4, card);
    // The device is told how much the caller can take, capped at kMaxApduResponse, so a huge
    // buffer length never goes out as it is.
    putDriverU32(in + 8, responseBufferLength < kMaxApduResponse ? responseBufferLength : kMaxApduResponse);
    // The command is copied into the request, so nothing here needs the caller's command buffer
    // after startOperation returns.
    std::memcpy(in + kApduRequestHeader, command, commandLength);
    startOperation(id, kDriverExchangeApdu, in, kApduRequestHeader + commandLength);
}

namespace {

// One exchange: the request carries the card, the capacity and the bytes;
// the answer its length and the response.
W_ERROR exchangeData(int32_t request, WHandle connection, const uint8_t* data, uint32_t length, uint8_t* response,
                     uint32_t responseBufferLength, uint32_t* responseLength)
{
    // Null pointers are allowed only with a length of 0. The response length has no such
    // exception, as it is how the caller learns the size.
    if (responseLength == nullptr || (data == nullptr && length > 0) ||
        (response == nullptr && responseBufferLength > 0))
        return W_ERROR_BAD_PARAMETER;
    *responseLength = 0;
    uint32_t card;
    if (!cardOf(connection, &card))
        return W_ERROR_BAD_HANDLE;
    // Bounding the length here also keeps the sum 8 + length below from wrapping. Longer data is
    // refused, while a larger response buffer is merely used in part.
    if (length > kMaxCardExchange)
        return W_ERROR_BAD_PARAMETER;
    uint32_t room = responseBufferLength < kMaxCardExchange ? responseBufferLength : kMaxCardExchange;
    auto* in = static_cast<uint8_t*>(stackAlloc(8 + length));
    auto* answer = static_cast<uint8_t*>(stackAlloc(4 + room));
    W_ERROR result = W_ERROR_OUT_OF_RESOURCE;
    // Both blocks are needed. If either allocation failed, the result set above stands, and the
    // block that was obtained is still freed below.
    if (in != nullptr && answer != nullptr) {
        putDriverU32(in, card);
        putDriverU32(in + 4, room);
        if (length > 0)
            std::memcpy(in + 8, data, length);
        result = driverCall(request, in, 8 + length, answer, 4 + room);
        uint32_t size = getDriverU32(answer);
        // The size comes from the device and decides the copy, so it is checked against the room
        // in the answer first. With room for 16, a size of 20 under W_SUCCESS becomes
        // W_ERROR_DRIVER and nothing is copied.
        if (result == W_SUCCESS && size > room)
            result = W_ERROR_DRIVER;
        if (result == W_SUCCESS && size > 0)
            std::memcpy(response, answer + 4, size);
        // When the buffer was too short the needed length is passed on without any bytes, so the
        // caller can tell how much room was missing. After all other errors the length stays 0.
        if (result == W_SUCCESS || result == W_ERROR_BUFFER_TOO_SHORT)
            *responseLength = size;
    }
    if (in != nullptr)
        stackFree(in);
    if (answer != nullptr)
        stackFree(answer);
    return result;
}

} // namespace

// Runs on the calling thread and returns when the driver call is done. It differs from the Part 3
// variant only in the request code.
W_ERROR W14Part4ExchangeDataSync(WHandle connection, const uint8_t* data, uint32_t length, uint8_t* response,
                                 uint32_t responseBufferLength, uint32_t* responseLength)
{
    return exchangeData(kDriverExchangeIso14443Part4, connection, data, length, response, responseBufferLength,
                        responseLength);
}

W_ERROR W14Part3ExchangeDataSync(WHandle connection, const uint8_t* data, uint32_t length, uint8_t* response,
                                 uint32_t responseBufferLength, uint32_t* responseLength)
{
    return exchangeData(kDriverExchangeIso14443Part3, connection, data, length, response, responseBufferLength,
                        responseLength);
}
