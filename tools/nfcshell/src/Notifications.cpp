/*
 * Turns a notification datagram into one line of text plus the handles it carries.
 * decodeNotification looks up the name, and describeFields then reads the payload front to back
 * through a decoder, with a layout for each notification type. The decoder only moves forward, so
 * every case has to read its fields in payload order. Handles come back under the names card,
 * message and p2p, which the shell stores for $name arguments. The same name table serves the
 * lookup in both directions.
 */
#include "Notifications.h"

#include "NdefRecords.h"

#include "nfcservice/NfcProtocol.h"
#include "utilities/NameTables.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nfcshell {

namespace {

using N = NfcNotification;

// Ties a notification's id to the name printed for it and accepted as an argument.
struct NotificationName {
    NfcNotification id;
    const char* name;
};

// A notification without an entry is shown as unknown with its raw payload and can't be picked by
// parseNotification. A new one needs an entry here and a case in describeFields.
constexpr NotificationName kNames[] = {
    {N::CloseConnectionResult, "CloseConnectionResult"},
    {N::NdefMessageDetected, "NdefMessageDetected"},
    {N::VirtualTagEventDetected, "VirtualTagEventDetected"},
    {N::P2PConnectionComplete, "P2PConnectionComplete"},
    {N::UiccEventDetected, "UiccEventDetected"},
    {N::SeEventDetected, "SeEventDetected"},
    {N::CardDetected, "CardDetected"},
    {N::ReceiveIso14443Command, "ReceiveIso14443Command"},
    {N::VirtualIso14443TargetEventDetected, "VirtualIso14443TargetEventDetected"},
    {N::FieldEventDetected, "FieldEventDetected"},
    {N::NfcServiceChange, "NfcServiceChange"},
    {N::P2PWriteComplete, "P2PWriteComplete"},
    {N::P2PReadComplete, "P2PReadComplete"},
    {N::DetectionErrorOccurred, "DetectionErrorOccurred"},
    {N::EmulationChangeOccurred, "EmulationChangeOccurred"},
    {N::UnknownCardDetected, "UnknownCardDetected"},
};

// Tag-information values shown as numbers: one-byte ones, and the sizes
// (u32 little-endian).
bool numericInformation(uint8_t key, size_t length)
{
    // The length counts as well as the key: a size that doesn't come as four bytes is shown in
    // hex.
    return length == 1 || ((key == NDEF_FREE_SPACE || key == NDEF_CAPABLE_TAG_SIZE) && length == 4);
}

std::string littleNumber(const uint8_t* bytes, size_t length)
{
    uint32_t value = 0;
    // Starts at the last byte, the most significant one: 90 03 00 00 builds up 0x390 and prints
    // 912.
    for (size_t i = length; i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return std::to_string(value);
}

// The entries {key, u16 little-endian length, value} of a tag-information
// buffer; a truncated entry is shown as such.
std::string describeInformation(const Bytes& information)
{
    std::string text;
    size_t at = 0;
    while (at < information.size()) {
        // The key and the length take three bytes; with fewer left there is no entry to read.
        if (at + 3 > information.size()) {
            text += " (truncated entry)";
            break;
        }
        uint8_t key = information[at];
        // Low byte first: 04 00 is 4 and 00 01 is 256.
        size_t length = information[at + 1] | information[at + 2] << 8;
        at += 3;
        // Checked before the value is touched, since the length comes from the payload and could
        // reach past the buffer. Nothing after such an entry can be located, so the loop ends.
        if (at + length > information.size()) {
            text += " (truncated entry)";
            break;
        }
        const uint8_t* value = information.data() + at;
        text += std::string(" ") + EnumToString(kTagInfoNames, key) + "=" +
                (numericInformation(key, length) ? littleNumber(value, length) : hexText(Bytes(value, value + length)));
        at += length;
    }
    return text;
}

// Shared by CardDetected and UnknownCardDetected, so an unknown card also becomes $card. The tag
// name is a single byte between the two arrays, and all five fields are read before any text is
// built.
void describeCard(jvmpeer::PeerDecoder& in, DecodedNotification* out)
{
    int32_t listener = in.int32();
    int32_t connection = in.int32();
    // A null array is treated like an empty one, and both are shown as "none".
    Bytes kinds = in.byteArray().value_or(Bytes{});
    uint8_t tagName = in.byte();
    Bytes information = in.byteArray().value_or(Bytes{});
    out->text += " listener=" + handleText(listener) + " connection=" + handleText(connection) + " kinds=";
    if (kinds.empty())
        out->text += "none";
    for (size_t i = 0; i < kinds.size(); ++i)
        out->text += (i > 0 ? "," : "") + std::string(EnumToString(kTagConnectionNames, kinds[i]));
    out->text += std::string(" tag=") + EnumToString(kTagNames, tagName) +
                 " info:" + (information.empty() ? std::string(" none") : describeInformation(information));
    out->handles["card"] = connection;
}

std::string featureMaskText(int32_t mask)
{
    // At least two digits, so 8 shows as 0x08. The longest result, 0xFFFFFFFF, takes 11 bytes with
    // its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(mask));
    return text;
}

// Fields go into locals first wherever several are needed, because C++ doesn't fix the order in
// which the operands of + are evaluated. Two reads in one expression could swap their values, so
// an expression here contains at most one.
void describeFields(int16_t id, jvmpeer::PeerDecoder& in, DecodedNotification* out)
{
    std::string& text = out->text;
    switch (static_cast<NfcNotification>(id)) {
    case N::CloseConnectionResult:
        text += " result=" + std::to_string(in.int32());
        break;
    case N::NdefMessageDetected: {
        int32_t listener = in.int32();
        int32_t message = in.int32();
        int32_t records = in.int32();
        int32_t length = in.int32();
        text += " listener=" + handleText(listener) + " message=" + handleText(message) +
                " records=" + std::to_string(records) + " length=" + std::to_string(length);
        out->handles["message"] = message;
        break;
    }
    case N::VirtualTagEventDetected:
    case N::VirtualIso14443TargetEventDetected: {
        int32_t handle = in.int32();
        text += " handle=" + handleText(handle) + " event=" + std::to_string(in.int32());
        break;
    }
    case N::P2PConnectionComplete: {
        int32_t status = in.int32();
        int32_t listener = in.int32();
        int32_t connection = in.int32();
        // One byte, unlike the 32-bit fields before it; any value but zero means the server side.
        uint8_t server = in.byte();
        text += " status=" + std::to_string(status) + " listener=" + handleText(listener) +
                " connection=" + handleText(connection) + (server != 0 ? " server" : " client");
        out->handles["p2p"] = connection;
        break;
    }
    case N::UiccEventDetected: {
        int32_t listener = in.int32();
        text += " listener=" + handleText(listener) + " aid=" + hexText(in.byteArray().value_or(Bytes{}));
        break;
    }
    case N::SeEventDetected: {
        int32_t listener = in.int32();
        int32_t protocols = in.int32();
        int32_t count = in.int32();
        text += " listener=" + handleText(listener) + " protocols=" + featureMaskText(protocols) + " lengths=";
        // A negative count prints as "none" and skips the loop, while 0 leaves the list blank.
        if (count < 0)
            text += "none";
        // The count comes from the payload, so the overrun test stops the loop once the data runs
        // out, however large the count is.
        for (int32_t i = 0; i < count && !in.overrun(); ++i)
            text += (i > 0 ? "," : "") + std::to_string(in.int32());
        text += " aids=" + hexText(in.byteArray().value_or(Bytes{}));
        break;
    }
    case N::CardDetected:
    case N::UnknownCardDetected:
        describeCard(in, out);
        break;
    case N::ReceiveIso14443Command: {
        int32_t handle = in.int32();
        text += " handle=" + handleText(handle) + " command=" + hexText(in.byteArray().value_or(Bytes{}));
        break;
    }
    case N::FieldEventDetected: {
        int32_t listener = in.int32();
        int32_t event = in.int32();
        // A value that is neither on nor off is shown as its number.
        text += " listener=" + handleText(listener) + " event=" +
                (event == kFieldEventOn    ? std::string("on")
                 : event == kFieldEventOff ? std::string("off")
                                           : std::to_string(event));
        break;
    }
    case N::NfcServiceChange: {
        int32_t listener = in.int32();
        text += " listener=" + handleText(listener) + " features=" + featureMaskText(in.int32());
        break;
    }
    case N::P2PWriteComplete:
    case N::P2PReadComplete: {
        int32_t status = in.int32();
        int32_t handle = in.int32();
        text += " status=" + std::to_string(status) + " handle=" + handleText(handle);
        // Only a completed read carries data. A null array prints as "null" and an empty one as
        // "(none)", so the two can be told apart.
        if (id == nfcCode(N::P2PReadComplete)) {
            std::optional<Bytes> bytes = in.byteArray();
            text += " bytes=" + (bytes ? (bytes->empty() ? std::string("(none)") : hexText(*bytes)) : "null");
        }
        break;
    }
    case N::DetectionErrorOccurred:
        text += " listener=" + handleText(in.int32());
        break;
    case N::EmulationChangeOccurred: {
        // The labels stand in payload order, one 32-bit value each, so moving one would mislabel
        // the values. Only the first is a handle and is printed in hex.
        static constexpr const char* kFields[] = {"listener",     "element",        "old-volatile",
                                                  "new-volatile", "old-persistent", "new-persistent"};
        for (size_t i = 0; i < std::size(kFields); ++i) {
            int32_t value = in.int32();
            text += std::string(" ") + kFields[i] + "=" + (i == 0 ? handleText(value) : std::to_string(value));
        }
        break;
    }
    default:
        text += " payload=" + hexText(in.byteArray().value_or(Bytes{}));
        break;
    }
}

} // namespace

// Returns a pointer to a string literal, so the caller has nothing to free. decodeNotification
// recognises a missing entry by the text "unknown", so no entry may carry that name.
const char* notificationName(int16_t id)
{
    for (const NotificationName& entry : kNames)
        if (nfcCode(entry.id) == id)
            return entry.name;
    return "unknown";
}

// Takes the exact name, case included, or the id in plain decimal; a hex id or one with leading
// zeros doesn't match. *id is written only on success.
bool parseNotification(const std::string& text, int16_t* id)
{
    for (const NotificationName& entry : kNames) {
        if (text == entry.name || text == std::to_string(nfcCode(entry.id))) {
            *id = nfcCode(entry.id);
            return true;
        }
    }
    return false;
}

std::string handleText(int32_t handle)
{
    char text[16];
    // Eight digits with the sign bit as part of the number, so -1 shows as 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(handle));
    return text;
}

DecodedNotification decodeNotification(const jvmpeer::PeerDatagram& datagram)
{
    DecodedNotification out;
    out.text = "<- " + std::to_string(datagram.type) + " " + notificationName(datagram.type);
    jvmpeer::PeerDecoder in = datagram.decoder();
    // With no known layout the whole payload is shown in hex, and the decoder isn't used.
    if (std::string(notificationName(datagram.type)) == "unknown")
        out.text += " payload=" + hexText(datagram.payload);
    else
        describeFields(datagram.type, in, &out);
    // Checked after the fields are read, since only then is it known whether a read went past the
    // end. The line keeps what was decoded and gets this mark.
    if (in.overrun())
        out.text += " (short payload)";
    return out;
}

} // namespace nfcshell
