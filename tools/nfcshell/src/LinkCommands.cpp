// The shell's commands of peer to peer (the world's peer and the JVM's
// connections), the embedded secure element and the engineering screens.
#include "NfcShell.h"
#include "Notifications.h"

#include "nfcdev/EngineeringPeer.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/WorldConsole.h"

#include <cstdlib>

namespace nfcshell {

namespace {

using jvmpeer::PeerEncoder;

// The eSE's slot, and the longest APDU response asked for (a short APDU's
// 256 bytes and the status word).
constexpr int32_t kEseSlot = 0;
constexpr int32_t kMaxApduResponse = 258;
// LLCP service access points are six bits wide, hence 63.
constexpr long kMaxSap = 63;
constexpr long kMaxReadCount = 65536;

// Turns each byte into one UTF-16 unit without decoding UTF-8, which is right for ASCII names.
std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Empty text does not count as digits, so it is never taken for a number.
bool allDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Text in double quotes where every byte is printable, else nothing.
std::string asText(const Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        // A zero byte ends the text and what follows is not examined: 41 42 00 FF gives "AB",
        // while 41 07 gives nothing at all. The leading space in the result lets callers append it
        // straight after the hex.
        if (byte == 0)
            break;
        if (byte < 0x20 || byte > 0x7E)
            return "";
        text.push_back(static_cast<char>(byte));
    }
    return text.empty() ? "" : " \"" + text + "\"";
}

} // namespace

// Works on the raw line and not on split words, so the console gets its arguments exactly as
// typed. The first five characters, a four-letter word and a space, are dropped; a line of four or
// fewer leaves the rest empty.
void NfcShell::peerCommand(const std::string& line)
{
    // The world console's "p2p" line: the peer's state, or a command for it.
    std::string rest = line.size() > 4 ? line.substr(5) : std::string();
    std::string answer = nfcdev::runConsoleCommand(m_harness.device(), &m_harness.hall(), "p2p " + rest);
    // The console answers with text only, so failures are recognised by wording. A change to those
    // messages has to be matched here, or an error would be printed as a normal answer.
    if (answer.rfind("usage:", 0) == 0 || answer.rfind("unknown", 0) == 0 ||
        answer.find(" not open") != std::string::npos || answer.rfind("no server", 0) == 0) {
        // Cuts trailing newlines; if nothing else is there, npos + 1 wraps to 0 and the message is
        // empty.
        error(answer.substr(0, answer.find_last_not_of('\n') + 1));
        return;
    }
    print(answer);
}

// Each branch checks its word count and arguments before a request is sent. A known word with the
// wrong number of arguments matches no branch and falls through to the usage text.
void NfcShell::p2pCommand(const Words& words)
{
    const std::string what = words.size() >= 2 ? words[1] : "";
    if ((what == "server" || what == "client") && (words.size() == 3 || words.size() == 4)) {
        uint32_t type = what == "server" ? kP2PConnServer : kP2PConnClient;
        PeerEncoder arguments;
        arguments.int32(static_cast<int32_t>(type));
        long sap = 0;
        // Digits alone mean a SAP only for a client with no fourth word. "client 16" sends a null
        // name and SAP 16, "client 16 20" sends the name "16" and SAP 20, and "client abc" sends
        // the name with SAP 0.
        bool bySap = what == "client" && words.size() == 3 && allDigits(words[2]);
        if (bySap)
            arguments.nullString();
        else
            arguments.string16(widen(words[2]));
        // The choice produces a temporary string that the reference keeps alive, so end still
        // points into valid text when it is tested below.
        const std::string& sapText = bySap ? words[2] : words.size() == 4 ? words[3] : "0";
        char* end = nullptr;
        sap = std::strtol(sapText.c_str(), &end, 10);
        // Rejects trailing characters as well as values out of range; a number too large for long
        // is clamped by strtol and fails the upper limit.
        if (*end != '\0' || sap < 0 || sap > kMaxSap) {
            error("bad SAP " + sapText + " (0 to " + std::to_string(kMaxSap) + ")");
            return;
        }
        arguments.int32(static_cast<int32_t>(sap));
        handleReply(NfcRequest::P2PConnect, arguments.bytes(), "listener");
        return;
    }
    if (what == "send" && words.size() == 4) {
        std::optional<int32_t> connection = handleArgument(words[2]);
        Bytes bytes;
        if (!connection)
            return;
        if (!parseHexText(words[3], &bytes)) {
            error("bad hex bytes: " + words[3]);
            return;
        }
        handleReply(NfcRequest::P2PWrite, PeerEncoder().int32(*connection).byteArray(bytes).bytes(), "write");
        return;
    }
    if (what == "receive" && words.size() == 4) {
        std::optional<int32_t> connection = handleArgument(words[2]);
        char* end = nullptr;
        long count = std::strtol(words[3].c_str(), &end, 10);
        if (!connection)
            return;
        if (*end != '\0' || count < 1 || count > kMaxReadCount) {
            error("bad count " + words[3] + " (1 to " + std::to_string(kMaxReadCount) + ")");
            return;
        }
        handleReply(NfcRequest::P2PRead, PeerEncoder().int32(*connection).int32(static_cast<int32_t>(count)).bytes(),
                    "read");
        return;
    }
    if ((what == "stop" || what == "close") && words.size() == 3) {
        std::optional<int32_t> handle = handleArgument(words[2]);
        if (!handle)
            return;
        // Both requests take one handle and answer with one status, so they share this path and
        // differ only in the request and the word printed.
        NfcRequest id = what == "stop" ? NfcRequest::P2PStopConnectAttempt : NfcRequest::P2PCloseConnection;
        if (succeeded(id, request(id, PeerEncoder().int32(*handle).bytes()).int32()))
            print((what == "stop" ? "stopped " : "closed ") + handleText(*handle) + "\n");
        return;
    }
    error("usage: p2p server NAME [SAP] | client NAME|SAP | send CONN HEX | receive CONN COUNT | stop LISTENER | "
          "close CONN");
}

void NfcShell::seCommand(const Words& words)
{
    if (words.size() == 2 && words[1] == "info") {
        jvmpeer::PeerDecoder reply = request(NfcRequest::GetSeInfo, PeerEncoder().int32(kEseSlot).bytes());
        // The fields are read in the order they are encoded in the reply, so these lines cannot be
        // rearranged. The status is judged only after all are read.
        int32_t status = reply.int32();
        std::optional<std::u16string> description = reply.string16();
        int32_t protocols = reply.int32();
        uint8_t present = reply.byte();
        int32_t capabilities = reply.int32();
        int32_t volatilePolicy = reply.int32();
        int32_t persistentPolicy = reply.int32();
        if (!succeeded(NfcRequest::GetSeInfo, status))
            return;
        std::string name;
        // The terminal output is kept to ASCII: other units become a question mark, and a null
        // description gives an empty name.
        for (char16_t unit : description.value_or(u""))
            name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        char text[160];
        // Four values of up to eight hex digits and one byte make at most 100 characters, well
        // within the buffer.
        std::snprintf(text, sizeof text, " protocols=0x%X present=%u capabilities=0x%X volatile=0x%X persistent=0x%X\n",
                      static_cast<unsigned>(protocols), present, static_cast<unsigned>(capabilities),
                      static_cast<unsigned>(volatilePolicy), static_cast<unsigned>(persistentPolicy));
        print("eSE \"" + name + "\"" + text);
        return;
    }
    if (words.size() >= 3 && words[1] == "apdu") {
        // All APDUs are parsed before the connection is opened, so a mistake in the last one means
        // that none is sent.
        std::vector<Bytes> apdus;
        for (size_t i = 2; i < words.size(); ++i) {
            Bytes apdu;
            if (!parseHexText(words[i], &apdu) || apdu.empty()) {
                error("bad APDU: " + words[i]);
                return;
            }
            apdus.push_back(apdu);
        }
        jvmpeer::PeerDecoder opened =
            request(NfcRequest::OpenSeConnection, PeerEncoder().int32(kEseSlot).byte(0).bytes());
        int32_t status = opened.int32();
        int32_t connection = opened.int32();
        if (!succeeded(NfcRequest::OpenSeConnection, status))
            return;
        for (const Bytes& apdu : apdus) {
            jvmpeer::PeerDecoder reply =
                request(NfcRequest::ExchangeIso7816Apdu,
                        PeerEncoder().int32(connection).byteArray(apdu).int32(kMaxApduResponse).bytes());
            int32_t exchanged = reply.int32();
            Bytes response = reply.byteArray().value_or(Bytes{});
            // Leaves the loop instead of returning, because the connection opened above still has
            // to be closed.
            if (!succeeded(NfcRequest::ExchangeIso7816Apdu, exchanged))
                break;
            print("response " + hexText(response) + "\n");
        }
        // Reached after a failed exchange too. The result is not used, as nothing is left to do
        // after closing.
        succeeded(NfcRequest::CloseSeConnection,
                  request(NfcRequest::CloseSeConnection, PeerEncoder().int32(connection).bytes()).int32());
        return;
    }
    error("usage: se info | se apdu HEX...");
}

void NfcShell::osTestCommand(const Words& words)
{
    char* end = nullptr;
    // Base 0 accepts decimal, 0x for hex and a leading 0 for octal, so 010 means 8.
    long code = words.size() >= 2 ? std::strtol(words[1].c_str(), &end, 0) : -1;
    Bytes parameters;
    // The word count must be tested first: with no code given, end is still null and must not be
    // dereferenced. The hex is parsed inside the condition and fills parameters.
    if (words.size() < 2 || words.size() > 3 || *end != '\0' || code < 0 || code > UINT8_MAX ||
        (words.size() == 3 && !parseHexText(words[2], &parameters)) || parameters.size() > UINT8_MAX) {
        error("usage: ostest CODE [HEX] (CODE 0 to 255; at most 255 parameter bytes)");
        return;
    }
    std::optional<Bytes> result = m_harness.engineering().runTest(static_cast<uint8_t>(code), parameters);
    if (!result) {
        error("no answer to test code " + std::to_string(code) + " on the engineering channel");
        return;
    }
    print("result " + hexText(*result) + asText(*result) + "\n");
}

void NfcShell::queryCommand(const Words& words)
{
    char* end = nullptr;
    long variable = words.size() == 2 ? std::strtol(words[1].c_str(), &end, 0) : -1;
    // As above, the count check guards the null end pointer.
    if (words.size() != 2 || *end != '\0' || variable < 0 || variable > UINT8_MAX) {
        error("usage: query VARIABLE (0 to 255)");
        return;
    }
    std::optional<Bytes> answer = m_harness.engineering().query(static_cast<uint32_t>(variable));
    // The answer starts with two bytes, the variable and a length, so anything shorter is treated
    // as no answer.
    if (!answer || answer->size() < 2) {
        error("no answer to query " + std::to_string(variable) + " on the engineering channel");
        return;
    }
    // For the bytes 05 02 41 42 the line shows var 5, length 2, the data in hex and then "AB". The
    // length printed is the one stated in the answer, not the size of the data that came with it.
    Bytes data(answer->begin() + 2, answer->end());
    print("var " + std::to_string((*answer)[0]) + " length " + std::to_string((*answer)[1]) + " data " +
          (data.empty() ? std::string("(none)") : hexText(data)) + asText(data) + "\n");
}

} // namespace nfcshell
