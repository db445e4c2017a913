/*
 * Takes the first word of a line as a command, carries it out on the device and returns the text
 * to show. Each command reads its own arguments from the same stream, and arguments that do not
 * fit get a usage line before the device is touched. One table of card kinds serves the place
 * command, the help text and the two lookup functions at the end, so all of them agree on the
 * names. The p2p, reader, ndef and vtag commands pass the rest of the stream to functions of their
 * own.
 */
#include "Console.h"

#include "nfcdev/HallPeer.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/RfCard.h"
#include "opennfc/OpenNfc.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace nfcdev {

namespace {

using Bytes = std::vector<uint8_t>;

// Pairs the word a user types with the function that builds such a card. The builder is a plain
// function pointer, so the lambdas in the table must not capture anything.
struct CardKind {
    const char* name;
    RfCard (*build)(const Bytes& uid);
};

// Searched in order for an exact, case-sensitive match. A new row reaches the place command, the
// help text and consoleCardKinds without further changes. Its name must hold no blanks, because
// the place command reads it as one word.
const CardKind kCardKinds[] = {
    {"iso14443-3a", [](const Bytes& uid) { return cards::iso14443A(uid); }},
    {"iso14443-3b", [](const Bytes& uid) { return cards::iso14443B(uid); }},
    {"iso14443-4a", [](const Bytes& uid) { return cards::iso14443_4A(uid); }},
    {"iso14443-4b", [](const Bytes& uid) { return cards::iso14443_4B(uid); }},
    {"p2p-target", [](const Bytes& uid) { return cards::peerToPeerTargetA(uid); }},
    {"mifare-1k", [](const Bytes& uid) { return cards::mifareClassic(NFC_PROP_MIFARE_1K, uid); }},
    {"mifare-4k", [](const Bytes& uid) { return cards::mifareClassic(NFC_PROP_MIFARE_4K, uid); }},
    {"mifare-mini", [](const Bytes& uid) { return cards::mifareClassic(NFC_PROP_MIFARE_MINI, uid); }},
    {"ultralight", [](const Bytes& uid) { return cards::ultralight(uid); }},
    {"blank-ultralight-c", [](const Bytes& uid) { return cards::blankUltralightC(uid); }},
    {"tag1", [](const Bytes& uid) { return cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_1, uid); }},
    {"tag2", [](const Bytes& uid) { return cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_2, uid); }},
    {"tag3", [](const Bytes& uid) { return cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_3, uid); }},
    {"tag4a", [](const Bytes& uid) { return cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_A, uid); }},
    {"tag4b", [](const Bytes& uid) { return cards::ndefTag(NFC_PROP_NFC_TAG_TYPE_4_B, uid); }},
    // ISO 14443-4 A only, with a Type 4 NDEF application the stack does not know of.
    {"type4-application",
     [](const Bytes& uid) {
         return cards::iso14443_4A(uid, cards::type4NdefApplication(cards::type4CapabilityContainer()));
     }},
};

// In bytes, so a UID typed at the console has at most 20 hex digits.
constexpr size_t kMaxIdentifier = 10;
// A transaction's AID buffer, as the device keeps it.
constexpr size_t kMaxAidBuffer = 2048;

// The bytes of an even run of hex digits of at most `maximum` bytes; false
// for anything else.
bool parseHex(const std::string& text, Bytes* bytes, size_t maximum = kMaxIdentifier)
{
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > maximum)
        return false;
    // Cleared only once the length fits, so a refused length leaves the caller's bytes alone,
    // while a bad digit leaves those decoded before it. Callers use the bytes only when the result
    // is true.
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        // Two digits make one byte, high digit first: for "a1" the value goes from 0 to 10 and
        // then to 10 * 16 + 1 = 161.
        unsigned value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            char c = text[j];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

std::string help()
{
    std::string text = "commands: place KIND UID, remove N, field on|off, collision, listeners, card N, hall, "
                       "ese, ese-transaction PROTOCOLS [AIDS], uicc-transaction AID, p2p ..., reader ..., "
                       "ndef KIND UID MESSAGE, vtag [read 4a|4b [MESSAGE]], help\n"
                       "kinds:";
    for (const CardKind& kind : kCardKinds)
        text += std::string(" ") + kind.name;
    return text + "\n";
}

std::string describe(const CardDispatch& dispatch)
{
    std::ostringstream out;
    out << (dispatch.present ? "present" : "gone");
    if (dispatch.held)
        out << ", held";
    if (dispatch.kept)
        out << ", kept";
    // Waiting is no flag of its own but follows from the others: a card in the field that is
    // neither held nor kept reads "present, waiting".
    if (!dispatch.held && !dispatch.kept && dispatch.present)
        out << ", waiting";
    out << "\n";
    for (const CardVisit& visit : dispatch.visits) {
        out << "  listener " << visit.listener << " priority " << static_cast<unsigned>(visit.priority);
        // Only an ended visit has an outcome to print; a listener whose visit is still open is
        // shown as the holder.
        if (visit.ended)
            out << (visit.passedOn ? " passed on" : " kept it") << (visit.applicationMatch ? ", matched" : "");
        else
            out << " holds it";
        out << "\n";
    }
    return out.str();
}

} // namespace

std::string runConsoleCommand(NfcDevice& device, HallPeer* hall, const std::string& line)
{
    std::istringstream in(line);
    std::string command;
    // An empty or blank line yields no word and gets an empty answer, not an error.
    if (!(in >> command))
        return "";
    if (command == "help")
        return help();
    if (command == "place") {
        std::string kind, identifier;
        in >> kind >> identifier;
        Bytes uid;
        // A missing UID leaves the string empty, which parseHex refuses, so it ends in the usage
        // line too. The UID is judged before the kind, so a line with both wrong gets the usage
        // line.
        if (!parseHex(identifier, &uid))
            return "usage: place KIND UID (UID in hex, at most 10 bytes)\n";
        // The number in the answer is the one that the remove and card commands take.
        for (const CardKind& entry : kCardKinds)
            if (kind == entry.name)
                return "card " + std::to_string(device.placeCard(entry.build(uid))) + "\n";
        return "unknown card kind: " + kind + "\n";
    }
    if (command == "remove" || command == "card") {
        uint32_t card = 0;
        if (!(in >> card))
            return "usage: " + command + " N\n";
        if (command == "card")
            return describe(device.cardDispatch(card));
        device.removeCard(card);
        return "removed " + std::to_string(card) + "\n";
    }
    if (command == "field") {
        std::string state;
        in >> state;
        if (state != "on" && state != "off")
            return "usage: field on|off\n";
        device.fieldEvent(state == "on" ? W_FIELD_ON : W_FIELD_OFF);
        return "field " + state + "\n";
    }
    if (command == "collision") {
        device.collision();
        return "collision\n";
    }
    if (command == "listeners") {
        std::ostringstream out;
        for (const ReaderListenerInfo& listener : device.readerListeners()) {
            out << "connection " << listener.connection << " listener " << listener.id << " priority "
                << static_cast<unsigned>(listener.priority) << " types";
            if (listener.types.empty())
                out << " all";
            // A uint8_t would print as a character, so it is widened to show as a number.
            for (uint8_t type : listener.types)
                out << " " << static_cast<unsigned>(type);
            out << "\n";
        }
        return out.str();
    }
    if (command == "ese") {
        EmbeddedSe ese = device.ese();
        std::ostringstream out;
        // Hex mode sticks to the stream and is switched back before the counts; otherwise 10
        // connections would read as "a".
        out << std::hex << "eSE policies: volatile 0x" << ese.volatilePolicy << " persistent 0x" << ese.persistentPolicy
            << std::dec << ", connections " << device.eseConnections() << ", channels " << device.eseChannels()
            << ", lock bit " << (device.state().eseLockBit ? 1 : 0) << "\n";
        return out.str();
    }
    if (command == "ese-transaction") {
        // PROTOCOLS in hex (Open NFC bits), AIDS the length-prefixed entries in hex.
        std::string protocols, aids;
        in >> protocols >> aids;
        Bytes aidBytes;
        char* end = nullptr;
        unsigned long bits = std::strtoul(protocols.c_str(), &end, 16);
        // strtoul stops at the first character it cannot use, so end must have reached the
        // terminator: "3" passes and "3g" does not. An empty word leaves end at a terminator as
        // well and needs its own test. AIDS may be left out, which passes on an empty list.
        if (protocols.empty() || *end != 0 || (!aids.empty() && !parseHex(aids, &aidBytes, kMaxAidBuffer)))
            return "usage: ese-transaction PROTOCOLS [AIDS] (both in hex)\n";
        device.eseTransaction(static_cast<uint32_t>(bits), aidBytes);
        return "ese transaction\n";
    }
    if (command == "uicc-transaction") {
        std::string aid;
        in >> aid;
        Bytes aidBytes;
        // Unlike the AIDS of ese-transaction, the AID is required, since parseHex refuses an empty
        // string.
        if (!parseHex(aid, &aidBytes, kMaxAidBuffer))
            return "usage: uicc-transaction AID (in hex)\n";
        device.uiccTransaction(aidBytes);
        return "uicc transaction\n";
    }
    if (command == "hall") {
        // A null peer is allowed: this command then says so, and the others do not need it.
        if (hall == nullptr)
            return "no HALL service hosted\n";
        std::string text = "hall:";
        for (int64_t state : hall->states())
            text += " " + std::to_string(state);
        return text + "\n";
    }
    if (command == "p2p")
        return runP2PCommand(device, in);
    if (command == "reader")
        return runReaderCommand(device, in);
    // One function serves both words. The command is already off the stream, so it is passed
    // along.
    if (command == "ndef" || command == "vtag")
        return runNdefCommand(device, command, in);
    return "unknown command: " + command + "\n";
}

std::vector<std::string> consoleCardKinds()
{
    std::vector<std::string> kinds;
    for (const CardKind& kind : kCardKinds)
        kinds.push_back(kind.name);
    return kinds;
}

// Does the lookup of the place command for callers that have the UID as bytes. No parsing has
// bounded the length here, so it is checked first. An overlong UID and an unknown kind give the
// same empty result.
std::optional<RfCard> consoleCard(const std::string& kind, const std::vector<uint8_t>& uid)
{
    if (uid.size() > kMaxIdentifier)
        return std::nullopt;
    for (const CardKind& entry : kCardKinds)
        if (kind == entry.name)
            return entry.build(uid);
    return std::nullopt;
}

} // namespace nfcdev
