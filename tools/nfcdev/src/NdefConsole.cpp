// The nfcdev program's NDEF commands (the "ndef" and "vtag" lines of
// Console.h): NDEF tags holding a message, and the external reader's visits
// to the emulated virtual tags.
#include "Console.h"

#include "nfcdev/NfcDevice.h"
#include "nfcdev/RfCard.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"

#include <cstdio>
#include <sstream>

namespace nfcdev {

namespace {

using Bytes = std::vector<uint8_t>;

// The most message bytes a line gives.
constexpr size_t kMaxLineMessage = 4096;

// Ties the word typed on the line to the property the device knows the tag type by.
struct TagKind {
    const char* name;
    uint8_t property;
};

const TagKind kTagKinds[] = {
    {"tag1", NFC_PROP_NFC_TAG_TYPE_1},    {"tag2", NFC_PROP_NFC_TAG_TYPE_2},    {"tag3", NFC_PROP_NFC_TAG_TYPE_3},
    {"tag4a", NFC_PROP_NFC_TAG_TYPE_4_A}, {"tag4b", NFC_PROP_NFC_TAG_TYPE_4_B},
};

// Turns pairs of hex digits into bytes: "04A1" gives 04 and A1. Empty text, an odd number of
// digits or more than maximum bytes is refused. After a failure inside the loop bytes holds the
// pairs read so far, so callers must not use it.
bool parseBytes(const std::string& text, Bytes* bytes, size_t maximum)
{
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > maximum)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        // sscanf alone would take a pair such as "+5", as it accepts signs and leading blanks. The
        // search finds the first character from i on that is no hex digit, and one inside this
        // pair refuses the text.
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1 ||
            text.find_first_not_of("0123456789abcdefABCDEF", i) < i + 2)
            return false;
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// An empty value prints as "-", so that it still shows as a word on the line.
std::string hex(const Bytes& bytes)
{
    std::string out;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        out += digits;
    }
    return out.empty() ? "-" : out;
}

} // namespace

// Whatever is not "ndef" is handled as "vtag", so the caller must send just these two commands
// here.
std::string runNdefCommand(NfcDevice& device, const std::string& command, std::istringstream& in)
{
    if (command == "ndef") {
        std::string kind, identifier, message;
        in >> kind >> identifier >> message;
        Bytes uid, bytes;
        // Words missing from the line stay empty and parseBytes refuses them, which covers a short
        // line. The hex is checked before the kind, so a line wrong in both gets the usage text.
        if (!parseBytes(identifier, &uid, kMaxCardUid) || !parseBytes(message, &bytes, kMaxLineMessage))
            return "usage: ndef tag1|tag2|tag3|tag4a|tag4b UID MESSAGE (both in hex)\n";
        for (const TagKind& entry : kTagKinds)
            if (kind == entry.name)
                return "card " +
                       std::to_string(device.placeCard(cards::ndefTagWithMessages(entry.property, uid, {bytes}))) +
                       "\n";
        return "unknown tag kind: " + kind + "\n";
    }
    std::string action;
    in >> action;
    if (action.empty())
        return "virtual tags " + std::to_string(device.virtualTags()) + ", emulated " +
               std::to_string(device.emulatedVirtualTags()) + "\n";
    std::string type, message;
    in >> type >> message;
    if (action != "read" || (type != "4a" && type != "4b"))
        return "usage: vtag [read 4a|4b [MESSAGE]]\n";
    // No value means a visit that reads without writing. A message typed on the line must parse,
    // or the visit does not take place.
    std::optional<Bytes> write;
    if (!message.empty()) {
        Bytes bytes;
        if (!parseBytes(message, &bytes, kMaxLineMessage))
            return "usage: vtag [read 4a|4b [MESSAGE]]\n";
        write = bytes;
    }
    VirtualTagVisit visit =
        device.readVirtualTag(type == "4a" ? NFC_PROP_NFC_TAG_TYPE_4_A : NFC_PROP_NFC_TAG_TYPE_4_B, write);
    if (!visit.selected)
        return "no virtual tag of type " + type + " is emulated\n";
    std::ostringstream out;
    out << "identifier " << hex(visit.identifier) << ", messages";
    for (const Bytes& bytes : visit.messages)
        out << " " << hex(bytes);
    if (visit.messages.empty())
        out << " none";
    // The write result is shown just when a message was given.
    if (write)
        out << ", write " << (visit.writeResult == W_SUCCESS ? "done" : "refused " + std::to_string(visit.writeResult));
    out << "\n";
    return out.str();
}

} // namespace nfcdev
