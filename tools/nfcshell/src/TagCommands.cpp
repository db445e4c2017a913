// The shell's commands of features, listeners, tags in the RF world, card
// connections and NDEF.
#include "NfcShell.h"
#include "Notifications.h"
#include "WorldTags.h"

#include "nfcdev/NfcDevice.h"
#include "nfcdev/WorldConsole.h"
#include "opennfc/OpenNfc.h"

#include <cstdlib>

namespace nfcshell {

namespace {

using jvmpeer::PeerEncoder;

// One entry serves both directions: enableCommand turns the typed name into the mask, and
// featureNames turns a mask back into names.
struct FeatureName {
    const char* name;
    uint32_t mask;
};

// The order here is the order in which featureNames prints. "p2p", "all" and "none" are not
// entries, as they stand for several bits or for no bit; enableCommand handles them itself.
constexpr FeatureName kFeatureNames[] = {
    {"se", kNfcFeatureSeVolatileEmulation},
    {"uicc", kNfcFeatureUiccVolatileEmulation},
    {"card-emulation", kNfcFeatureHostCardEmulation},
    {"reader", kNfcFeatureReaderWriter},
    {"p2p-client", kNfcFeatureP2PClient},
    {"p2p-server", kNfcFeatureP2PServer},
    {"se-persistent", kNfcFeatureSePersistentEmulation},
    {"uicc-persistent", kNfcFeatureUiccPersistentEmulation},
};

// Connection kinds of a card listener (request 257).
struct ListenKind {
    const char* name;
    uint8_t kind;
};

// listenCommand sends the kind bytes in the order the words were typed, and a word given twice is
// sent twice.
constexpr ListenKind kListenKinds[] = {
    {"iso14443-3", kTagConnectionIso14443_3},
    {"iso14443-4", kTagConnectionIso14443_4},
    {"ndef", kTagConnectionNdef},
};

// The listeners "listen" registers: the request, the one that removes the
// listener again, and the name its handle is kept under.
struct ListenerRequests {
    const char* what;
    // Sent as it stands for "field", "unknown", "errors" and "features". listenCommand picks the
    // request for "cards" and "ndef" in branches of its own, because those two can carry
    // arguments.
    NfcRequest registration;
    // unlistenCommand uses this for every entry, so "cards" has a single removal request whether
    // the listener was registered with connection kinds or without.
    NfcRequest deregistration;
};

constexpr ListenerRequests kListeners[] = {
    {"cards", NfcRequest::RegisterForAllDetection, NfcRequest::DeregisterForDetection},
    {"ndef", NfcRequest::RegisterForNdefMessageDetection, NfcRequest::DeregisterForNdefMessageDetection},
    {"field", NfcRequest::RegisterForFieldEvent, NfcRequest::DeregisterForFieldEvent},
    {"unknown", NfcRequest::RegisterForUnknownCard, NfcRequest::DeregisterForUnknownCard},
    {"errors", NfcRequest::RegisterForDetectionError, NfcRequest::DeregisterForDetectionError},
    {"features", NfcRequest::RegisterForNfcServiceChanges, NfcRequest::DeregisterForNfcServiceChanges},
};

// Matches the whole word, case included. The result points into the constant table, so it stays
// valid and nobody frees it; nullptr tells the caller to print its usage line.
const ListenerRequests* findListener(const std::string& what)
{
    for (const ListenerRequests& entry : kListeners)
        if (what == entry.what)
            return &entry;
    return nullptr;
}

// Bits without a table entry are left out, so a mask made up of such bits alone also reads "none".
// The caller prints the number beside the names, which keeps those bits visible.
std::string featureNames(uint32_t mask)
{
    std::string names;
    for (const FeatureName& feature : kFeatureNames)
        if ((mask & feature.mask) != 0)
            names += std::string(names.empty() ? "" : " ") + feature.name;
    return names.empty() ? "none" : names;
}

std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The virtual-tag types of request 273.
constexpr int32_t kVirtualTagType4A = 4;
constexpr int32_t kVirtualTagType4B = 5;
constexpr int32_t kVirtualTagMaximumLength = 1024;

// Flags of requests 261 and 269.
constexpr uint8_t kApplicationMatched = 1;

} // namespace

// Also called by enableCommand after a successful change, so it must stay usable without
// arguments.
void NfcShell::featuresCommand()
{
    jvmpeer::PeerDecoder reply = request(NfcRequest::GetEnabledNfcServices);
    // The decoder hands out fields in sequence: status first, then the mask. Swapping these two
    // reads would take the status for the mask.
    int32_t status = reply.int32();
    uint32_t mask = static_cast<uint32_t>(reply.int32());
    if (!succeeded(NfcRequest::GetEnabledNfcServices, status))
        return;
    char text[64];
    std::snprintf(text, sizeof text, "features 0x%02X", mask);
    print(std::string(text) + " (" + featureNames(mask) + ")\n");
}

// Builds the mask from zero, so a feature that is not named is absent from what is sent: "enable
// reader" sends the reader bit alone. Words are combined by OR, so their order and repeats do not
// matter. One unknown word ends the command before anything is sent.
void NfcShell::enableCommand(const Words& words)
{
    if (words.size() < 2) {
        error("usage: enable FEATURE... (help lists the names)");
        return;
    }
    uint32_t mask = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        bool known = false;
        for (const FeatureName& feature : kFeatureNames) {
            if (word == feature.name) {
                mask |= feature.mask;
                known = true;
            }
        }
        if (word == "p2p") {
            mask |= kNfcFeatureP2PClient | kNfcFeatureP2PServer;
        } else if (word == "all") {
            // "none" below adds no bits and has its own empty branch so that it is not tried as a
            // number. Alone it sends a mask of 0; next to other names it changes nothing.
            mask |= kNfcFeaturesAll;
        } else if (word == "none") {
        } else if (!known) {
            // Base 0 takes the prefix into account, so "16", "0x10" and "020" all give 16. The
            // comparison is made on the unsigned long, before the cast to 32 bits, so a large
            // number is refused and not cut down to a valid mask; on overflow strtoul returns its
            // maximum, which is refused as well.
            char* end = nullptr;
            unsigned long value = std::strtoul(word.c_str(), &end, 0);
            if (word.empty() || *end != '\0' || value > kNfcFeaturesAll) {
                error("unknown feature " + word + " (help lists the names)");
                return;
            }
            mask |= static_cast<uint32_t>(value);
        }
    }
    int32_t status =
        request(NfcRequest::SetEnabledNfcServices, PeerEncoder().int32(static_cast<int32_t>(mask)).bytes()).int32();
    // Asks the service again instead of printing the local mask, so the line shows what the
    // service reports as enabled.
    if (succeeded(NfcRequest::SetEnabledNfcServices, status))
        featuresCommand();
}

// Takes three forms: "cards" with optional connection kinds, "ndef" with a TNF and an optional
// type, and the remaining names without arguments. Arguments are checked before any request, so a
// mistyped word registers nothing.
void NfcShell::listenCommand(const Words& words)
{
    const ListenerRequests* listener = words.size() >= 2 ? findListener(words[1]) : nullptr;
    if (listener == nullptr) {
        error("usage: listen cards [KIND...] | ndef TNF [TYPE] | field | unknown | errors | features");
        return;
    }
    std::string what = words[1];
    if (what == "cards") {
        // Without kinds the request for all detection is used, which has no arguments. With kinds
        // a different request carries them as a byte array: "listen cards ndef iso14443-4" sends
        // two bytes, the NDEF kind first.
        if (words.size() == 2) {
            handleReply(NfcRequest::RegisterForAllDetection, {}, "listener");
            return;
        }
        Bytes kinds;
        for (size_t i = 2; i < words.size(); ++i) {
            bool known = false;
            for (const ListenKind& kind : kListenKinds) {
                if (words[i] == kind.name) {
                    kinds.push_back(kind.kind);
                    known = true;
                }
            }
            if (!known) {
                error("unknown connection kind " + words[i] + " (iso14443-3, iso14443-4, ndef)");
                return;
            }
        }
        handleReply(NfcRequest::RegisterForDetectionTypes, PeerEncoder().byteArray(kinds).bytes(), "listener");
        return;
    }
    if (what == "ndef") {
        uint8_t tnf = 0;
        // The size tests come first so that words[2] exists when parseTnf reads it.
        if (words.size() < 3 || words.size() > 4 || !parseTnf(words[2], &tnf)) {
            error("usage: listen ndef TNF [TYPE] (TNF: empty, well-known, media, absolute-uri, external, "
                  "unknown, unchanged, any or 0 to 8)");
            return;
        }
        // The TNF travels as an int32 here but as a single byte in readCommand; the two requests
        // lay out their arguments differently. A missing TYPE is sent as a null string, which is
        // not the same as an empty one.
        PeerEncoder arguments;
        arguments.int32(tnf);
        if (words.size() == 4)
            arguments.string16(widen(words[3]));
        else
            arguments.nullString();
        handleReply(NfcRequest::RegisterForNdefMessageDetection, arguments.bytes(), "listener");
        return;
    }
    if (words.size() != 2) {
        error("usage: listen " + what);
        return;
    }
    handleReply(listener->registration, {}, "listener");
}

// The listener's name is needed beside the handle because the name selects the removal request;
// the handle alone does not tell which one applies.
void NfcShell::unlistenCommand(const Words& words)
{
    const ListenerRequests* listener = words.size() == 3 ? findListener(words[1]) : nullptr;
    if (listener == nullptr) {
        error("usage: unlisten cards|ndef|field|unknown|errors|features HANDLE");
        return;
    }
    std::optional<int32_t> handle = handleArgument(words[2]);
    if (!handle)
        return;
    int32_t status = request(listener->deregistration, PeerEncoder().int32(*handle).bytes()).int32();
    if (succeeded(listener->deregistration, status))
        print("removed " + handleText(*handle) + "\n");
}

void NfcShell::kindsCommand()
{
    std::string text = "kinds:";
    for (const std::string& kind : nfcdev::consoleCardKinds())
        text += " " + kind;
    print(text + "\n");
}

// removeCommand leaves its entry in m_tags, so the list can hold tags that are gone. The simulated
// device is asked about each one, and those no longer present are skipped.
void NfcShell::tagsCommand()
{
    for (const auto& [number, kind] : m_tags) {
        nfcdev::CardDispatch dispatch = m_harness.device().cardDispatch(number);
        if (dispatch.present)
            print("tag " + std::to_string(number) + " " + kind + " present" + (dispatch.held ? ", held\n" : "\n"));
    }
}

// The card is completed before it enters the field: the UID, the kind and the content are all
// checked first, so a refused command places nothing and the service does not see a tag without
// its content.
void NfcShell::presentCommand(const Words& words)
{
    Bytes uid;
    if (words.size() < 3 || !parseHexText(words[2], &uid) || uid.empty()) {
        error("usage: present KIND UID [uri URI | text TEXT | hex MESSAGE] (UID in hex; kinds lists KIND)");
        return;
    }
    std::optional<nfcdev::RfCard> card = nfcdev::consoleCard(words[1], uid);
    if (!card) {
        error("unknown tag kind " + words[1] + " or UID longer than 10 bytes (kinds lists them)");
        return;
    }
    if (words.size() > 3) {
        std::vector<NdefRecord> records;
        Bytes message;
        std::string why;
        if (!contentArgument(words, 3, &records, &message))
            return;
        if (!putNdefContent(*card, message, &why)) {
            error(why);
            return;
        }
    }
    // The card is moved into the device and must not be used after this line. The number returned
    // is the tag's identity from here on, and the "tag" handle lets a bare "remove" find the
    // latest one.
    uint32_t number = m_harness.device().placeCard(std::move(*card));
    m_tags[number] = words[1];
    m_handles["tag"] = static_cast<int32_t>(number);
    print("tag " + std::to_string(number) + " present\n");
}

// Without an argument the tag placed last is meant, through "$tag". The handle is not cleared on
// removal, so a second bare "remove" names the same tag and ends at the check for presence.
void NfcShell::removeCommand(const Words& words)
{
    std::optional<int32_t> number = words.size() == 2   ? handleArgument(words[1])
                                    : words.size() == 1 ? handleArgument("$tag")
                                                        : std::nullopt;
    if (!number) {
        if (words.size() > 2)
            error("usage: remove [N]");
        return;
    }
    uint32_t tag = static_cast<uint32_t>(*number);
    if (!m_harness.device().cardDispatch(tag).present) {
        error("tag " + std::to_string(tag) + " is not in the field");
        return;
    }
    m_harness.device().removeCard(tag);
    print("tag " + std::to_string(tag) + " removed\n");
}

// Acts on the simulated controller directly, not through a request to the service, so there is no
// status to check.
void NfcShell::fieldCommand(const Words& words)
{
    if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) {
        error("usage: field on|off");
        return;
    }
    m_harness.device().fieldEvent(words[1] == "on" ? W_FIELD_ON : W_FIELD_OFF);
    print("field " + words[1] + "\n");
}

// The close message is sent without a direct reply. Its outcome comes later as a
// CloseConnectionResult notification, so the command then waits for that id, passed as decimal
// text just as a user could type it.
void NfcShell::closeCommand(const Words& words)
{
    if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && words[2] != "matched")) {
        error("usage: close CONNECTION [matched]");
        return;
    }
    std::optional<int32_t> connection = handleArgument(words[1]);
    if (!connection)
        return;
    uint8_t matched = words.size() == 3 ? kApplicationMatched : 0;
    m_harness.bridge().sendAsync(nfcCode(NfcAsync::CloseConnection),
                                 PeerEncoder().int32(*connection).byte(matched).bytes());
    waitCommand({"wait", std::to_string(nfcCode(NfcNotification::CloseConnectionResult))});
}

void NfcShell::readCommand(const Words& words)
{
    // Stays in force when no TNF is given, so a plain "read CONNECTION" asks for any type.
    uint8_t tnf = kTnfAnyType;
    if (words.size() < 2 || words.size() > 4 || (words.size() >= 3 && !parseTnf(words[2], &tnf))) {
        error("usage: read CONNECTION [TNF [TYPE]]");
        return;
    }
    std::optional<int32_t> connection = handleArgument(words[1]);
    if (!connection)
        return;
    PeerEncoder arguments;
    arguments.int32(*connection).byte(tnf);
    if (words.size() == 4)
        arguments.string16(widen(words[3]));
    else
        arguments.nullString();
    jvmpeer::PeerDecoder reply = request(NfcRequest::ReadNdefMessage, arguments.bytes());
    int32_t status = reply.int32();
    int32_t message = reply.int32();
    int32_t records = reply.int32();
    int32_t length = reply.int32();
    if (!succeeded(NfcRequest::ReadNdefMessage, status))
        return;
    m_handles["message"] = message;
    print("message " + handleText(message) + " records=" + std::to_string(records) +
          " length=" + std::to_string(length) + "\n");
    printRecords(message, records);
    // The message is closed after its records are printed, since printRecords still fetches them
    // by this handle. The close is also sent when printRecords stopped early at a failed record.
    int32_t closed = request(NfcRequest::CloseNdefMessage, PeerEncoder().int32(message).bytes()).int32();
    succeeded(NfcRequest::CloseNdefMessage, closed);
}

void NfcShell::recordsCommand(const Words& words)
{
    if (words.size() != 2) {
        error("usage: records MESSAGE");
        return;
    }
    std::optional<int32_t> message = handleArgument(words[1]);
    if (!message)
        return;
    // The number of records is needed as the end of the loop in printRecords, so a message without
    // a stored count is refused here.
    auto known = m_recordCounts.find(*message);
    if (known == m_recordCounts.end()) {
        error("no record count known for message " + handleText(*message) + " (read shows a tag's records)");
        return;
    }
    printRecords(*message, known->second);
}

// Fetches one record per request, for the indexes 0 to count - 1, and stops at the first failure.
// A count of 0 prints nothing.
void NfcShell::printRecords(int32_t message, int32_t count)
{
    for (int32_t index = 0; index < count; ++index) {
        jvmpeer::PeerDecoder reply =
            request(NfcRequest::ReadNdefRecord, PeerEncoder().int32(message).int32(index).bytes());
        int32_t status = reply.int32();
        NdefRecord record;
        record.tnf = static_cast<uint8_t>(reply.int32());
        // A null array is taken as empty, so a record without a type, identifier or payload still
        // prints.
        Bytes type = reply.byteArray().value_or(Bytes{});
        record.type.assign(type.begin(), type.end());
        record.identifier = reply.byteArray().value_or(Bytes{});
        record.payload = reply.byteArray().value_or(Bytes{});
        if (!succeeded(NfcRequest::ReadNdefRecord, status))
            return;
        print("record " + std::to_string(index) + ": " + describeRecord(record) + "\n");
    }
}

void NfcShell::writeCommand(const Words& words)
{
    std::vector<NdefRecord> records;
    Bytes message;
    if (words.size() != 4) {
        error("usage: write CONNECTION uri URI | text TEXT | hex MESSAGE");
        return;
    }
    std::optional<int32_t> connection = handleArgument(words[1]);
    if (!connection || !contentArgument(words, 2, &records, &message))
        return;
    int32_t handle = 0;
    // No records means the content is raw message bytes, which one request turns into a message.
    // Otherwise an empty message is created and the records are appended in order. Both ways leave
    // the service's message handle in handle for the write.
    if (records.empty()) {
        jvmpeer::PeerDecoder built = request(NfcRequest::BuildNdefMessage, PeerEncoder().byteArray(message).bytes());
        int32_t status = built.int32();
        handle = built.int32();
        if (!succeeded(NfcRequest::BuildNdefMessage, status))
            return;
    } else {
        jvmpeer::PeerDecoder created = request(NfcRequest::CreateNdefMessage);
        int32_t status = created.int32();
        handle = created.int32();
        if (!succeeded(NfcRequest::CreateNdefMessage, status))
            return;
        for (const NdefRecord& record : records) {
            PeerEncoder append;
            append.int32(handle).byte(record.tnf).string16(widen(record.type));
            append.byteArray(record.identifier).byteArray(record.payload);
            if (!succeeded(NfcRequest::AppendNdefRecord, request(NfcRequest::AppendNdefRecord, append.bytes()).int32()))
                break;
        }
    }
    int32_t written =
        request(NfcRequest::WriteNdefMessage, PeerEncoder().int32(*connection).int32(handle).byte(0).byte(0).bytes())
            .int32();
    if (succeeded(NfcRequest::WriteNdefMessage, written))
        print("written " + std::to_string(message.size()) + " bytes\n");
    // Sent whether or not the write succeeded, so that the message created above does not stay
    // open in the service.
    int32_t closed = request(NfcRequest::CloseNdefMessage, PeerEncoder().int32(handle).bytes()).int32();
    succeeded(NfcRequest::CloseNdefMessage, closed);
}

// The first word selects the operation, and anything other than "locked" or "erase" is sent as a
// lock request. The caller must therefore pass on just the three commands meant for this method.
void NfcShell::tagOperationCommand(const Words& words)
{
    const std::string& command = words[0];
    if (words.size() != 2) {
        error("usage: " + command + " CONNECTION");
        return;
    }
    std::optional<int32_t> connection = handleArgument(words[1]);
    if (!connection)
        return;
    Bytes arguments = PeerEncoder().int32(*connection).bytes();
    if (command == "locked") {
        jvmpeer::PeerDecoder reply = request(NfcRequest::IsNdefTagLocked, arguments);
        int32_t status = reply.int32();
        uint8_t locked = reply.byte();
        if (succeeded(NfcRequest::IsNdefTagLocked, status))
            print(locked != 0 ? "locked\n" : "not locked\n");
        return;
    }
    NfcRequest id = command == "erase" ? NfcRequest::EraseNdefTag : NfcRequest::LockNdefTag;
    if (succeeded(id, request(id, arguments).int32()))
        print(command == "erase" ? "erased\n" : "locked\n");
}

void NfcShell::virtualTagCommand(const Words& words)
{
    if (words.size() >= 3 && words[1] == "create") {
        long type = std::strtol(words[2].c_str(), nullptr, 10);
        if (type != kVirtualTagType4A && type != kVirtualTagType4B) {
            error("usage: vtag create 4|5 [uri URI | text TEXT | hex MESSAGE]");
            return;
        }
        std::vector<NdefRecord> records;
        Bytes message;
        // Content is parsed before the tag is created, so a mistake in it leaves no empty virtual
        // tag behind.
        if (words.size() > 3 && !contentArgument(words, 3, &records, &message))
            return;
        std::optional<int32_t> tag = handleReply(
            NfcRequest::CreateVirtualNdefTag,
            PeerEncoder().int32(static_cast<int32_t>(type)).byteArray({}).int32(kVirtualTagMaximumLength).bytes(),
            "vtag");
        // The new tag's handle takes the place of a connection in writeCommand. The content is
        // passed on as hex whichever form was typed, because message already holds the encoded
        // bytes.
        if (tag && !message.empty())
            writeCommand({"write", handleText(*tag), "hex", hexText(message)});
        return;
    }
    if (words.size() == 3 && (words[1] == "start" || words[1] == "stop")) {
        std::optional<int32_t> tag = handleArgument(words[2]);
        if (!tag)
            return;
        bool start = words[1] == "start";
        NfcRequest id = start ? NfcRequest::StartTagEmulation : NfcRequest::StopTagEmulation;
        PeerEncoder arguments;
        arguments.int32(*tag);
        // Starting carries one byte after the handle; stopping sends the handle alone.
        if (start)
            arguments.byte(1);
        if (succeeded(id, request(id, arguments.bytes()).int32()))
            print(std::string("emulation ") + (start ? "started\n" : "stopped\n"));
        return;
    }
    error("usage: vtag create 4|5 [uri URI | text TEXT | hex MESSAGE] | vtag start TAG | vtag stop TAG");
}

} // namespace nfcshell
