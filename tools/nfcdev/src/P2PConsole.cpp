// The nfcdev program's peer-to-peer commands (the "p2p" line of Console.h).
#include "Console.h"

#include "nfcdev/NfcDevice.h"

#include <sstream>

namespace nfcdev {

namespace {

// At most one unit of the peer's largest MIU.
constexpr size_t kMaxUnitBytes = 1024;

// Copies char by char without decoding UTF-8, so only ASCII text survives the trip to a URI and
// back through narrow.
std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// A unit from 0x80 up prints as one '?', so a surrogate pair shows as two; the result is for
// display and can't be turned back into the URI.
std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text)
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

// Turns pairs of hex digits into bytes: "0A1F" gives 0x0A, 0x1F. Empty text, an odd length or more
// than 2048 digits is refused before bytes is touched. After a bad pair, bytes still holds the
// pairs before it, so use it only when the result is true.
bool parseUnit(const std::string& text, std::vector<uint8_t>* bytes)
{
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kMaxUnitBytes)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        std::istringstream digits(text.substr(i, 2));
        // The eof test catches a bad second digit: "1G" reads as 1 but leaves the G in the stream.
        if (!(digits >> std::hex >> value) || !digits.eof())
            return false;
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

// Prints one summary line, then a line per connection with the units the peer received on it, in
// hex and in order of arrival. Ended connections stay in the list with the side that ended them.
std::string describe(const P2PPeerState& state)
{
    std::ostringstream out;
    out << (state.inRange ? "in range" : "away") << ", " << (state.linked ? "linked" : "no link") << ", links "
        << state.linksEstablished << ", sockets " << state.socketsOpen << " (" << state.socketsListening
        << " listening), LTO " << state.lto << ", AP " << state.ap << "\n";
    for (const P2PPeerConnection& connection : state.connections) {
        out << "  connection " << connection.number << " "
            << (connection.ourSideServer ? "to our server" : "from our client") << " "
            << (connection.uri.empty() ? "SAP " + std::to_string(connection.sap) : narrow(connection.uri))
            << (connection.open ? " open" : " ended by " + connection.endedBy);
        for (const std::vector<uint8_t>& unit : connection.received)
            out << " " << hex(unit);
        out << "\n";
    }
    return out.str();
}

} // namespace

// Arguments are split at blanks, and the reply carries its own newline. With no word left in the
// stream, the reply is the peer's state.
std::string runP2PCommand(NfcDevice& device, std::istringstream& in)
{
    std::string command;
    if (!(in >> command))
        return describe(device.p2pPeer());
    if (command == "enter") {
        std::string who;
        in >> who;
        P2PPeerInfo info;
        // Only the exact word "peer" lets the peer initiate; no word or another word means we do.
        info.weInitiate = who != "peer";
        device.p2pPeerEnter(info);
        return std::string("peer in range, ") + (info.weInitiate ? "we initiate" : "it initiates") + "\n";
    }
    if (command == "leave") {
        device.p2pPeerLeave();
        return "peer gone\n";
    }
    if (command == "offer") {
        std::string service, refuse;
        in >> service >> refuse;
        if (service.empty())
            return "usage: p2p offer URI|SAP [refuse]\n";
        P2PPeerService offered;
        // Digits alone name a SAP, cut to its six bits: 80 & 0x3F is 16. Other text is taken as a
        // URI.
        if (service.find_first_not_of("0123456789") == std::string::npos)
            offered.sap = static_cast<uint8_t>(std::stoul(service) & 0x3F);
        else
            offered.uri = widen(service);
        // Repeating an offer with or without "refuse" switches the service over, because
        // p2pPeerOffer replaces the entry with the same URI and SAP.
        offered.accept = refuse != "refuse";
        device.p2pPeerOffer(offered);
        return "offered " + service + (offered.accept ? "\n" : ", refusing\n");
    }
    if (command == "connect") {
        std::string service;
        in >> service;
        if (service.empty())
            return "usage: p2p connect URI\n";
        // The argument is matched as a URI even when it is all digits. Zero means that no server
        // socket with that URI has a connect waiting.
        uint32_t connection = device.p2pPeerConnect(widen(service));
        return connection != 0 ? "connection " + std::to_string(connection) + "\n"
                               : "no server listens on " + service + "\n";
    }
    if (command == "send" || command == "shutdown") {
        uint32_t connection = 0;
        if (!(in >> connection))
            return "usage: p2p " + command + (command == "send" ? " N HEX\n" : " N\n");
        if (command == "shutdown") {
            // A number that no socket holds is no error: p2pPeerShutdown then finds nothing to
            // end.
            device.p2pPeerShutdown(connection);
            return "shut down " + std::to_string(connection) + "\n";
        }
        std::string text;
        in >> text;
        std::vector<uint8_t> unit;
        if (!parseUnit(text, &unit))
            return "usage: p2p send N HEX\n";
        return device.p2pPeerSend(connection, unit) ? "sent\n"
                                                    : "connection " + std::to_string(connection) + " not open\n";
    }
    return "unknown p2p command: " + command + "\n";
}

} // namespace nfcdev
