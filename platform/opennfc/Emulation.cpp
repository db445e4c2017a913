// Host card emulation: an emulation is an object of the basic calls whose
// device id is its own handle, so the device's events for it find it
// directly. Its event and command callbacks run on the event loop like a
// monitor's; once the handle is closed, none is started any more.
#include "Stack.h"

#include "opennfc/DriverProtocol.h"

#include <cstring>

using namespace opennfc;

namespace {

// The cursor is taken by reference and moved past the copied bytes, so successive calls lay fields
// end to end. Nothing here checks for room; the caller's buffer must hold the whole record.
void putBytes(uint8_t*& at, const uint8_t* bytes, uint32_t length)
{
    std::memcpy(at, bytes, length);
    at += length;
}

void putWordAt(uint8_t*& at, uint32_t value)
{
    putDriverU32(at, value);
    at += 4;
}

// The stack checks what it can before the device hears of the emulation.
W_ERROR checkInfo(const WEmulConnectionInfo& info)
{
    // Only the half of info that cardType selects is checked.
    if (info.cardType == NFC_PROP_ISO_14443_4_A) {
        uint8_t uid = info.a.uidLength;
        if (uid != 1 && uid != 4 && uid != 7 && uid != 10)
            return W_ERROR_BAD_PARAMETER;
        if (info.a.applicationDataLength > W_EMUL_MAX_APPLICATION_DATA)
            return W_ERROR_BUFFER_TOO_LARGE;
        return W_SUCCESS;
    }
    if (info.cardType == NFC_PROP_ISO_14443_4_B) {
        // The PUPI is either absent or exactly 4 bytes long; lengths such as 1 or 3 are refused.
        if (info.b.pupiLength != 0 && info.b.pupiLength != 4)
            return W_ERROR_BAD_PARAMETER;
        if (info.b.higherLayerResponseLength > W_EMUL_MAX_HIGHER_LAYER_RESPONSE)
            return W_ERROR_BUFFER_TOO_LARGE;
        return W_SUCCESS;
    }
    // Other card types stop here, which lets openRequest treat whatever is not type A as type B.
    return W_ERROR_BAD_PARAMETER;
}

// The open request: id, card type, the kind's record (DriverProtocol.h).
uint32_t openRequest(WHandle id, const WEmulConnectionInfo& info, uint8_t* in)
{
    uint8_t* at = in;
    putWordAt(at, id);
    putWordAt(at, info.cardType);
    if (info.cardType == NFC_PROP_ISO_14443_4_A) {
        putWordAt(at, info.a.atqa);
        putWordAt(at, info.a.sak);
        putWordAt(at, info.a.atsT0);
        putBytes(at, info.a.reserved, sizeof info.a.reserved);
        putWordAt(at, info.a.uidLength);
        // Arrays are sent at full size after a word giving the length in use, so a 4-byte UID
        // takes as much space as a 10-byte one and later fields keep their offsets.
        putBytes(at, info.a.uid, sizeof info.a.uid);
        putWordAt(at, info.a.applicationDataLength);
        putBytes(at, info.a.applicationData, sizeof info.a.applicationData);
    } else {
        putWordAt(at, info.b.afi);
        putWordAt(at, info.b.atqbProtocolInfo);
        putBytes(at, info.b.reserved, sizeof info.b.reserved);
        putWordAt(at, info.b.pupiLength);
        putBytes(at, info.b.pupi, sizeof info.b.pupi);
        putWordAt(at, info.b.higherLayerResponseLength);
        putBytes(at, info.b.higherLayerResponse, sizeof info.b.higherLayerResponse);
    }
    // The distance the cursor has moved is the request's length, which differs between the two
    // card types.
    return static_cast<uint32_t>(at - in);
}

} // namespace

W_ERROR WEmulOpenConnectionSync(WEventCallback eventCallback, void* eventParameter,
                                WEmulCommandCallback commandCallback, void* commandParameter,
                                const WEmulConnectionInfo* info, WHandle* handle)
{
    if (handle == nullptr)
        return W_ERROR_BAD_PARAMETER;
    *handle = W_NULL_HANDLE;
    if (info == nullptr || eventCallback == nullptr || commandCallback == nullptr)
        return W_ERROR_BAD_PARAMETER;
    W_ERROR checked = checkInfo(*info);
    if (checked != W_SUCCESS)
        return checked;
    Object prototype;
    prototype.kind = ObjectKind::kEmulation;
    prototype.eventCallback = eventCallback;
    prototype.parameter = eventParameter;
    prototype.commandCallback = commandCallback;
    prototype.commandParameter = commandParameter;
    // Linked before the device hears of it: a reader may select it at once.
    WHandle emulation = newObject(prototype);
    if (emulation == W_NULL_HANDLE)
        return W_ERROR_OUT_OF_RESOURCE;
    // Room for the id and card type words plus a type A record. Type B requests are built in the
    // same buffer, so their record must not outgrow kEmulationRecordA.
    uint8_t in[8 + kEmulationRecordA];
    uint32_t length = openRequest(emulation, *info, in);
    W_ERROR result = driverCall(kDriverEmulationOpen, in, length, nullptr, 0);
    // The object is already linked, so a refused open has to drop it again. *handle is still
    // W_NULL_HANDLE, and the caller has nothing to close.
    if (result != W_SUCCESS) {
        dropObject(emulation);
        return result;
    }
    *handle = emulation;
    return W_SUCCESS;
}

W_ERROR WEmulCloseSync(WHandle emulation)
{
    uint32_t unused;
    // Called only to check that the handle is a live emulation; the remote id is ignored because
    // the device knows the emulation by the handle itself.
    if (!remoteOf(emulation, ObjectKind::kEmulation, &unused))
        return W_ERROR_BAD_HANDLE;
    uint8_t in[4];
    putDriverU32(in, emulation);
    W_ERROR result = driverCall(kDriverEmulationClose, in, sizeof in, nullptr, 0);
    // The object is dropped only after the device has accepted the close. On failure it stays
    // linked, so the handle remains valid and closing can be tried again.
    if (result != W_SUCCESS)
        return result;
    dropObject(emulation);
    return W_SUCCESS;
}

W_ERROR WEmulSendAnswer(WHandle emulation, const uint8_t* answer, uint32_t length)
{
    uint32_t unused;
    if (!remoteOf(emulation, ObjectKind::kEmulation, &unused))
        return W_ERROR_BAD_HANDLE;
    // An empty answer is allowed, even with a null pointer. The length is bounded before 4 is
    // added to it for the allocation.
    if ((answer == nullptr && length > 0) || length > kMaxEmulationMessage)
        return W_ERROR_BAD_PARAMETER;
    auto* in = static_cast<uint8_t*>(stackAlloc(4 + length));
    if (in == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    // The request is the handle followed by the answer bytes, so a 2-byte answer makes a 6-byte
    // request.
    putDriverU32(in, emulation);
    if (length > 0)
        std::memcpy(in + 4, answer, length);
    W_ERROR result = driverCall(kDriverEmulationAnswer, in, 4 + length, nullptr, 0);
    stackFree(in);
    return result;
}

W_ERROR WEmulGetMessageData(WHandle emulation, uint8_t* buffer, uint32_t bufferLength, uint32_t* length)
{
    if (length == nullptr || (buffer == nullptr && bufferLength > 0))
        return W_ERROR_BAD_PARAMETER;
    *length = 0;
    uint32_t unused;
    if (!remoteOf(emulation, ObjectKind::kEmulation, &unused))
        return W_ERROR_BAD_HANDLE;
    // The reply is a size word and then the message, hence 4 + room: a 16-byte buffer needs a
    // 20-byte block. Buffers above kMaxEmulationMessage gain nothing.
    uint32_t room = bufferLength < kMaxEmulationMessage ? bufferLength : kMaxEmulationMessage;
    auto* answer = static_cast<uint8_t*>(stackAlloc(4 + room));
    if (answer == nullptr)
        return W_ERROR_OUT_OF_RESOURCE;
    uint8_t in[8];
    putDriverU32(in, emulation);
    putDriverU32(in + 4, room);
    W_ERROR result = driverCall(kDriverEmulationMessage, in, sizeof in, answer, 4 + room);
    uint32_t size = getDriverU32(answer);
    // A successful reply claiming more than room would make the copy overrun both blocks, so it
    // becomes a driver error and *length stays 0.
    if (result == W_SUCCESS && size > room)
        result = W_ERROR_DRIVER;
    // On success *length is the number of bytes copied. When the buffer is too short it is the
    // size the driver reported, with nothing copied, so the caller can come back with a larger
    // buffer. Other errors leave it 0.
    if (result == W_SUCCESS) {
        if (size > 0)
            std::memcpy(buffer, answer + 4, size);
        *length = size;
    } else if (result == W_ERROR_BUFFER_TOO_SHORT) {
        *length = size;
    }
    stackFree(answer);
    return result;
}
