// The nfcdev program's external-reader commands (the "reader" line of
// Console.h).
#include "Console.h"

#include "nfcdev/ExternalReader.h"
#include "nfcdev/NfcDevice.h"

#include <sstream>

namespace nfcdev {

namespace {

// The longest command a person types, in bytes.
constexpr size_t kMaxCommandBytes = 1024;
// How long the reader waits for an answer before it reports none.
constexpr uint32_t kAnswerWaitMs = 2000;

// Takes the HEX word of "send" two digits at a time, so "00A4" gives the bytes 00 and A4. Empty
// text, an odd digit count or more than 2048 digits fail before bytes is touched. A bad pair
// further on fails with the earlier bytes already stored, so use bytes only after true.
bool parseCommand(const std::string& text, std::vector<uint8_t>* bytes)
{
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kMaxCommandBytes)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        std::istringstream digits(text.substr(i, 2));
        // Reading both digits runs the stream to its end. With "1G" the read stops at G with value
        // 1 and eof unset, so the pair is refused instead of passing as 01.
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

// Prints one line for each emulation. Any card type other than ISO 14443-4 A takes the B branch
// and shows its PUPI.
std::string describe(const std::vector<HostEmulation>& emulations)
{
    if (emulations.empty())
        return "no host emulation\n";
    std::ostringstream out;
    for (const HostEmulation& emulation : emulations) {
        bool a = emulation.info.cardType == NFC_PROP_ISO_14443_4_A;
        out << "emulation " << emulation.id << " (connection " << emulation.connection << ") "
            << (a ? "ISO 14443-4 A, UID " : "ISO 14443-4 B, PUPI ");
        if (a)
            out << hex(std::vector<uint8_t>(emulation.info.a.uid, emulation.info.a.uid + emulation.info.a.uidLength));
        else
            out << hex(
                std::vector<uint8_t>(emulation.info.b.pupi, emulation.info.b.pupi + emulation.info.b.pupiLength));
        out << (emulation.selected ? ", selected" : "") << "\n";
    }
    return out.str();
}

} // namespace

// Handles one command line and returns the text to print. With no word after "reader" it lists the
// host emulations, and an unknown word gets the usage line.
std::string runReaderCommand(NfcDevice& device, std::istringstream& in)
{
    ExternalReader reader(device);
    std::string command;
    if (!(in >> command))
        return describe(device.hostEmulations());
    if (command == "select") {
        // A missing argument leaves kind empty, which the next test turns into the usage line.
        std::string kind;
        in >> kind;
        if (kind != "a" && kind != "b")
            return "usage: reader select a|b\n";
        if (!reader.select(kind == "a" ? ReaderTarget::kIso14443A : ReaderTarget::kIso14443B))
            return "no host emulation of " + kind + "\n";
        return "selected " + kind + "\n";
    }
    if (command == "send") {
        std::string text;
        in >> text;
        std::vector<uint8_t> bytes;
        if (!parseCommand(text, &bytes))
            return "usage: reader send HEX\n";
        if (!reader.send(bytes))
            return "no target selected\n";
        std::optional<std::vector<uint8_t>> answer = reader.answer(kAnswerWaitMs);
        // An empty answer still prints "answer", since the optional only tells whether one came
        // within the wait.
        return answer ? "answer " + hex(*answer) + "\n" : "no answer\n";
    }
    if (command == "leave") {
        reader.leave();
        return "left\n";
    }
    return "usage: reader [select a|b | send HEX | leave]\n";
}

} // namespace nfcdev
