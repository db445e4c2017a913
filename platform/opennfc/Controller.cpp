/*
 * Answers the controller calls, along with the pulse period and SWP line ones, mostly by packing
 * 32-bit words into a byte block for the driver. Short requests go through driverCall and hand its
 * result back, with readProperty and readWord decoding replies. Firmware update, reset and
 * production test run as operations: newOperation comes first, and errors found after it are
 * reported through completeOperation, because these functions return void. The two library
 * properties and the firmware image's version are answered here without a driverCall.
 */
#include "Stack.h"

#include "opennfc/DriverProtocol.h"
#include "opennfc/NfcImage.h"
#include "platform/DeviceChannel.h"

#include <cstring>

using namespace opennfc;

namespace {

constexpr char kLibraryVersion[] = "4.3.4";
constexpr char kLibraryImplementation[] = "kavro user-mode NFC stack";
// Property answers: kind, length or value, up to this much text.
constexpr uint32_t kPropertyTextMax = 255;
// 263 bytes: a word for the kind, a word for the length or value, then the text.
constexpr uint32_t kPropertyAnswerSize = 8 + kPropertyTextMax;
// An asynchronous request's fixed words before its bytes.
constexpr uint32_t kFirmwareRequestHeader = 8;
constexpr uint32_t kProductionTestRequestHeader = 8;

// Turns each byte of text into one UTF-16 unit and adds a terminating zero. Lengths count char16_t
// units, not bytes, and *valueLength leaves out the zero: "4.3.4" reports 5 and needs a
// bufferLength of at least 6.
W_ERROR widen(const char* text, uint32_t length, char16_t* value, uint32_t bufferLength, uint32_t* valueLength)
{
    if (value == nullptr || valueLength == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *valueLength = length;
    // *valueLength is already set at this point, so a caller with too short a buffer learns the
    // length and can retry with one unit more. The buffer itself stays untouched.
    if (bufferLength < length + 1)
        return W_ERROR_BUFFER_TOO_SHORT;
    // The cast keeps bytes from 0x80 up positive: 0xE9 becomes 0x00E9, where a signed char would
    // be sign-extended to 0xFFE9.
    for (uint32_t i = 0; i < length; ++i)
        value[i] = static_cast<unsigned char>(text[i]);
    value[length] = 0;
    return W_SUCCESS;
}

// Property answer: kind, then a value (integer and boolean) or a length and text.
W_ERROR readProperty(uint8_t property, uint32_t wantedKind, uint8_t* answer)
{
    uint8_t in[4];
    putDriverU32(in, property);
    // The answer pointer carries no size, so callers must pass a buffer of kPropertyAnswerSize
    // bytes.
    W_ERROR result = driverCall(kDriverGetProperty, in, sizeof in, answer, kPropertyAnswerSize);
    if (result != W_SUCCESS)
        return result;
    // A property of another kind is refused, so asking for a text property through the integer
    // getter fails instead of returning the text's length as its value.
    if (getDriverU32(answer) != wantedKind)
        return W_ERROR_BAD_PARAMETER;
    return W_SUCCESS;
}

// Sends a request whose reply is a single word. *value is written only on success, so a caller's
// default survives a failure.
W_ERROR readWord(int32_t request, const void* in, uint32_t inLength, uint32_t* value)
{
    uint8_t out[4] = {};
    W_ERROR result = driverCall(request, in, inLength, out, sizeof out);
    if (result == W_SUCCESS)
        *value = getDriverU32(out);
    return result;
}

} // namespace

W_ERROR WNFCControllerGetProperty(uint8_t property, char16_t* value, uint32_t bufferLength, uint32_t* valueLength)
{
    // Answered from the constants above; sizeof counts their terminating zero, hence the minus 1.
    if (property == W_NFCC_PROP_LIBRARY_VERSION)
        return widen(kLibraryVersion, sizeof kLibraryVersion - 1, value, bufferLength, valueLength);
    if (property == W_NFCC_PROP_LIBRARY_IMPL)
        return widen(kLibraryImplementation, sizeof kLibraryImplementation - 1, value, bufferLength, valueLength);
    if (value == nullptr || valueLength == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t answer[kPropertyAnswerSize];
    W_ERROR result = readProperty(property, kPropertyKindText, answer);
    if (result != W_SUCCESS)
        return result;
    uint32_t length = getDriverU32(answer + 4);
    // The length comes from the driver's reply, and widen reads that many bytes after the 8-byte
    // head. Anything above 255 would run past the end of answer.
    if (length > kPropertyTextMax)
        return W_ERROR_DRIVER;
    return widen(reinterpret_cast<const char*>(answer + 8), length, value, bufferLength, valueLength);
}

W_ERROR WNFCControllerGetIntegerProperty(uint8_t property, uint32_t* value)
{
    if (value == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t answer[kPropertyAnswerSize];
    W_ERROR result = readProperty(property, kPropertyKindInteger, answer);
    if (result == W_SUCCESS)
        *value = getDriverU32(answer + 4);
    return result;
}

W_ERROR WNFCControllerGetBooleanProperty(uint8_t property, bool* value)
{
    if (value == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t answer[kPropertyAnswerSize];
    W_ERROR result = readProperty(property, kPropertyKindBoolean, answer);
    if (result == W_SUCCESS)
        *value = getDriverU32(answer + 4) != 0;
    return result;
}

W_ERROR WNFCControllerGetFirmwareProperty(const uint8_t* image, uint32_t imageLength, uint8_t property, char16_t* value,
                                          uint32_t bufferLength, uint32_t* valueLength)
{
    NfcImageView view;
    // The image is parsed before the property is looked at, so a malformed image gives the format
    // error even when the property is not supported either.
    if (parseNfcImage(image, imageLength, &view) != NfcImageCheck::kOk)
        return W_ERROR_BAD_FIRMWARE_FORMAT;
    if (property != W_NFCC_PROP_FIRMWARE_VERSION)
        return W_ERROR_BAD_PARAMETER;
    return widen(view.version, view.versionLength, value, bufferLength, valueLength);
}

void WNFCControllerFirmwareUpdate(WCompletionCallback callback, void* parameter, const uint8_t* image,
                                  uint32_t imageLength, uint32_t mode, WHandle* operation)
{
    if (operation != nullptr)
        *operation = W_NULL_HANDLE;
    WHandle id = newOperation(callback, nullptr, parameter, nullptr, 0, operation);
    // Without an id there is nothing for completeOperation to complete, so the failure takes this
    // separate route with the same callback and parameter.
    if (id == W_NULL_HANDLE) {
        failWithoutOperation(callback, nullptr, parameter);
        return;
    }
    if (image == nullptr || imageLength == 0) {
        completeOperation(id, W_ERROR_BAD_PARAMETER, nullptr, 0);
        return;
    }
    // Subtracting the header from the limit, rather than adding it to imageLength, avoids
    // wrap-around: 0xFFFFFFFC + 8 would come out as 4 and pass.
    if (imageLength > kDeviceMaxPayload - kFirmwareRequestHeader) {
        completeOperation(id, W_ERROR_BUFFER_TOO_LARGE, nullptr, 0);
        return;
    }
    uint32_t length = kFirmwareRequestHeader + imageLength;
    auto* in = static_cast<uint8_t*>(stackAlloc(length));
    if (in == nullptr) {
        completeOperation(id, W_ERROR_OUT_OF_RESOURCE, nullptr, 0);
        return;
    }
    // The mode is the second word of the request. The first is not filled here; startOperation
    // receives the block together with the id.
    putDriverU32(in + 4, mode);
    std::memcpy(in + kFirmwareRequestHeader, image, imageLength);
    startOperation(id, kDriverFirmwareUpdate, in, length);
    // The block is freed as soon as startOperation returns, so that call must not keep the
    // pointer.
    stackFree(in);
}

uint32_t WNFCControllerFirmwareUpdateState()
{
    // 0 is returned both when the request fails and when the driver reports 0; callers cannot tell
    // the two apart.
    uint32_t loaded = 0;
    if (readWord(kDriverFirmwareUpdateState, nullptr, 0, &loaded) != W_SUCCESS)
        return 0;
    return loaded;
}

void WNFCControllerReset(WCompletionCallback callback, void* parameter, uint32_t mode, WHandle* operation)
{
    if (operation != nullptr)
        *operation = W_NULL_HANDLE;
    WHandle id = newOperation(callback, nullptr, parameter, nullptr, 0, operation);
    if (id == W_NULL_HANDLE) {
        failWithoutOperation(callback, nullptr, parameter);
        return;
    }
    uint8_t in[8];
    putDriverU32(in + 4, mode);
    startOperation(id, kDriverReset, in, sizeof in);
}

uint32_t WNFCControllerGetMode()
{
    // As with the update state, a failed request also reads as mode 0.
    uint32_t mode = 0;
    if (readWord(kDriverGetMode, nullptr, 0, &mode) != W_SUCCESS)
        return 0;
    return mode;
}

void WNFCControllerProductionTest(const uint8_t* parameters, uint32_t parameterLength, uint8_t* result,
                                  uint32_t resultBufferLength, WDataCompletionCallback callback, void* parameter,
                                  WHandle* operation)
{
    if (operation != nullptr)
        *operation = W_NULL_HANDLE;
    // A null result buffer counts as one of length 0, both for the operation and for the capacity
    // sent in the request.
    if (result == nullptr)
        resultBufferLength = 0;
    WHandle id = newOperation(nullptr, callback, parameter, result, resultBufferLength, operation);
    if (id == W_NULL_HANDLE) {
        failWithoutOperation(nullptr, callback, parameter);
        return;
    }
    // Null parameters are accepted when their length is 0; the request is then just its 8-byte
    // header.
    if ((parameters == nullptr && parameterLength > 0) ||
        parameterLength > kDeviceMaxPayload - kProductionTestRequestHeader) {
        completeOperation(id, W_ERROR_BAD_PARAMETER, nullptr, 0);
        return;
    }
    // The capacity sent is the smaller of the caller's buffer and the reply limit, so a larger
    // buffer does not ask for more than kMaxProductionTestReply.
    uint32_t capacity = resultBufferLength < kMaxProductionTestReply ? resultBufferLength : kMaxProductionTestReply;
    uint32_t length = kProductionTestRequestHeader + parameterLength;
    auto* in = static_cast<uint8_t*>(stackAlloc(length));
    if (in == nullptr) {
        completeOperation(id, W_ERROR_OUT_OF_RESOURCE, nullptr, 0);
        return;
    }
    putDriverU32(in + 4, capacity);
    if (parameterLength > 0)
        std::memcpy(in + kProductionTestRequestHeader, parameters, parameterLength);
    startOperation(id, kDriverProductionTest, in, length);
    stackFree(in);
}

W_ERROR WNFCControllerMonitorException(WEventCallback callback, void* parameter, WHandle* registration)
{
    return registerMonitor(ObjectKind::kExceptionMonitor, callback, parameter, registration);
}

W_ERROR WNFCControllerMonitorFieldEvents(WEventCallback callback, void* parameter, WHandle* registration)
{
    return registerMonitor(ObjectKind::kFieldMonitor, callback, parameter, registration);
}

W_ERROR WNFCControllerSwitchStandbyMode(bool standbyOn)
{
    uint8_t in[4];
    putDriverU32(in, standbyOn ? 1 : 0);
    return driverCall(kDriverSwitchStandby, in, sizeof in, nullptr, 0);
}

W_ERROR WNFCControllerGetRFLock(uint32_t storage, bool* readerLocked, bool* cardLocked)
{
    if (readerLocked == nullptr || cardLocked == nullptr)
        return W_ERROR_BAD_PARAMETER;
    uint8_t in[4];
    putDriverU32(in, storage);
    uint8_t out[8] = {};
    W_ERROR result = driverCall(kDriverGetRfLock, in, sizeof in, out, sizeof out);
    // Both flags are written together and only on success; after a failure the caller's variables
    // keep their old values.
    if (result == W_SUCCESS) {
        *readerLocked = getDriverU32(out) != 0;
        *cardLocked = getDriverU32(out + 4) != 0;
    }
    return result;
}

W_ERROR WNFCControllerSetRFLockSync(uint32_t storage, bool readerLocked, bool cardLocked)
{
    uint8_t in[12];
    // Three words: storage, reader flag, card flag. The flags keep the order in which
    // WNFCControllerGetRFLock reads them back.
    putDriverU32(in, storage);
    putDriverU32(in + 4, readerLocked ? 1 : 0);
    putDriverU32(in + 8, cardLocked ? 1 : 0);
    return driverCall(kDriverSetRfLock, in, sizeof in, nullptr, 0);
}

W_ERROR WReaderSetPulsePeriodSync(uint32_t periodMs)
{
    uint8_t in[4];
    putDriverU32(in, periodMs);
    return driverCall(kDriverSetPulsePeriod, in, sizeof in, nullptr, 0);
}

W_ERROR WReaderGetPulsePeriod(uint32_t* periodMs)
{
    if (periodMs == nullptr)
        return W_ERROR_BAD_PARAMETER;
    return readWord(kDriverGetPulsePeriod, nullptr, 0, periodMs);
}

W_ERROR WUICCActivateSWPLineSync()
{
    return driverCall(kDriverActivateSwpLine, nullptr, 0, nullptr, 0);
}
