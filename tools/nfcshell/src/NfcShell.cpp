/*
 * Runs shell command lines: feedLine trims and splits a line, run picks the command, and
 * notifications that came in meanwhile are printed before feedLine returns. Commands reach tapwell
 * through the harness's bridge. Mistakes in a command and failure statuses go through error, which
 * counts them and lets the shell carry on, while a lost connection is thrown as TapwellLost. Each
 * notification passes through show, which prints it, remembers its handles for $name arguments and
 * queues it, so that a later wait can be met by something already on screen.
 */
#include "NfcShell.h"

#include "Notifications.h"

#include "nfcdev/WorldConsole.h"
#include "shellkit/ShellKit.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

namespace nfcshell {

namespace {

// The longest a request waits for its reply before tapwell counts as lost.
constexpr int kReplyTimeoutMs = 20000;
// How long "wait" waits by default, and at most.
constexpr int kDefaultWaitMs = 10000;
// Ten minutes.
constexpr long kMaxWaitMs = 600000;
// Notifications kept for "wait" once printed; older ones are dropped.
constexpr size_t kMaxUnwaited = 256;
// A POSIX exit status passes on only eight bits.
constexpr int kMaxExitCode = 255;

// The error for an unknown command sends the user here, so a command added to run needs an entry
// in this text too.
constexpr const char* kHelp =
    "features                         the NFC features in force (324)\n"
    "enable FEATURE...                switch on exactly these features (323): reader, p2p,\n"
    "                                 p2p-client, p2p-server, card-emulation, se, se-persistent,\n"
    "                                 uicc, uicc-persistent, all, none, or a mask (0x38)\n"
    "listen cards [KIND...]           a card listener (256, 257); KIND iso14443-3, iso14443-4, ndef\n"
    "listen ndef TNF [TYPE]           an NDEF message listener (259); TNF a name or number, any = 8\n"
    "listen field|unknown|errors|features\n"
    "                                 field (319), unknown-card (340), detection-error (330) and\n"
    "                                 feature-change (325) listeners\n"
    "unlisten cards|ndef|field|unknown|errors|features HANDLE\n"
    "kinds                            the tag kinds the RF world makes\n"
    "tags                             the tags this shell put in the field, and where they stand\n"
    "present KIND UID [uri URI | text TEXT | hex MESSAGE]\n"
    "                                 put a tag in the field ($tag), with that NDEF content\n"
    "remove [N]                       take tag N (default $tag) out of the field\n"
    "field on|off                     an RF field event\n"
    "close CONNECTION [matched]       close a card connection (261, answered by 262)\n"
    "read CONNECTION [TNF [TYPE]]     read the tag's NDEF message (265) and its records (266)\n"
    "records MESSAGE                  the records of a message (266), as 263 announced it\n"
    "write CONNECTION uri URI | text TEXT | hex MESSAGE\n"
    "                                 write one record (267, 268) or a whole message (271) (269)\n"
    "erase|lock|locked CONNECTION     erase (305), lock (306) or ask whether locked (307)\n"
    "vtag create 4|5 [uri URI | text TEXT | hex MESSAGE]\n"
    "vtag start|stop TAG              a virtual tag (273, 269) and its emulation (274, 275)\n"
    "peer enter [peer] | leave | offer URI|SAP [refuse] | connect URI | send N HEX | shutdown N\n"
    "                                 the RF world's peer-to-peer peer; \"peer\" alone shows it\n"
    "p2p server NAME [SAP] | client NAME|SAP\n"
    "                                 a server or client connection (277; 278 when connected)\n"
    "p2p send CONN HEX | receive CONN COUNT | stop LISTENER | close CONN\n"
    "                                 279 (328), 280 (329), 281, 282\n"
    "se info | se apdu HEX...         the eSE (294); APDUs through one connection (296, 301, 297)\n"
    "ostest CODE [HEX]                an engineering-screen test code with its parameters\n"
    "query VARIABLE                   an engineering-screen state query\n"
    "request ID [HEX]                 a raw request: the arguments' bytes, the reply in hex\n"
    "wait [NOTIFICATION] [MS]         wait for a notification (name or id; default any, 10000 ms)\n"
    "world LINE                       a command of the RF world's console (world help lists them)\n"
    "print TEXT                       print TEXT\n"
    "help                             this text\n"
    "quit | exit [CODE]               leave (exit: with status CODE)\n"
    "Handles: $card, $message, $p2p, $listener, $handle, $tag, $vtag name the latest of each.\n";

// The text after the first word of a line.
std::string afterFirstWord(const std::string& line)
{
    // Finds the first word, its end, and the next word in turn. A search that finds nothing
    // restarts from line.size(), which makes the following ones find nothing either, so a single
    // word gives an empty string. Spacing inside the rest is kept: "print a  b" gives "a  b" with
    // both spaces.
    size_t i = line.find_first_not_of(" \t");
    i = line.find_first_of(" \t", i == std::string::npos ? line.size() : i);
    i = line.find_first_not_of(" \t", i == std::string::npos ? line.size() : i);
    return i == std::string::npos ? std::string() : line.substr(i);
}

// Leaves *value alone on failure, so callers can preset a default. Base 0 lets the text choose its
// notation: "0x10" is 16 and "010" is octal 8.
bool parseNumber(const std::string& text, long minimum, long maximum, long* value)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so a leftover value would
    // make a good number look bad.
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    // The test for empty text is needed because strtoll stops at once on "" and leaves end at the
    // terminator, just as after a complete number.
    if (text.empty() || *end != '\0' || errno != 0 || parsed < minimum || parsed > maximum)
        return false;
    *value = static_cast<long>(parsed);
    return true;
}

} // namespace

// The harness is held by reference and has to outlive the shell. The two streams stay the caller's
// to close.
NfcShell::NfcShell(nfcdev::TapwellHarness& harness, std::FILE* out, std::FILE* err)
    : m_harness(harness), m_out(out), m_err(err)
{
}

void NfcShell::feedLine(const std::string& line, int lineNumber)
{
    // Kept for error, which puts the line number in its message.
    m_line = lineNumber;
    // On a line of nothing but blanks the search gives npos, and adding 1 wraps it to 0, so the
    // result is empty.
    std::string trimmed = line.substr(0, line.find_last_not_of(" \t\r") + 1);
    size_t first = trimmed.find_first_not_of(" \t");
    // Blank lines and comments return here without printing notifications.
    if (first == std::string::npos || trimmed[first] == '#')
        return;
    trimmed.erase(0, first);
    Words words = shellkit::splitWords(trimmed);
    if (!words.empty())
        run(words, trimmed);
    // Also reached when the command reported an error, so notifications appear after the output of
    // the command they follow.
    showArrived();
}

// Most commands take the split words. peer, world and print work from the raw line instead, which
// keeps the text as it was typed.
void NfcShell::run(const Words& words, const std::string& line)
{
    const std::string& command = words[0];
    if (command == "features")
        featuresCommand();
    else if (command == "enable")
        enableCommand(words);
    else if (command == "listen")
        listenCommand(words);
    else if (command == "unlisten")
        unlistenCommand(words);
    else if (command == "kinds")
        kindsCommand();
    else if (command == "tags")
        tagsCommand();
    else if (command == "present")
        presentCommand(words);
    else if (command == "remove")
        removeCommand(words);
    else if (command == "field")
        fieldCommand(words);
    else if (command == "close")
        closeCommand(words);
    else if (command == "read")
        readCommand(words);
    else if (command == "records")
        recordsCommand(words);
    else if (command == "write")
        writeCommand(words);
    else if (command == "erase" || command == "lock" || command == "locked")
        tagOperationCommand(words);
    else if (command == "vtag")
        virtualTagCommand(words);
    else if (command == "peer")
        peerCommand(line);
    else if (command == "p2p")
        p2pCommand(words);
    else if (command == "se")
        seCommand(words);
    else if (command == "ostest")
        osTestCommand(words);
    else if (command == "query")
        queryCommand(words);
    else if (command == "request")
        requestCommand(words);
    else if (command == "wait")
        waitCommand(words);
    else if (command == "world")
        print(nfcdev::runConsoleCommand(m_harness.device(), &m_harness.hall(), afterFirstWord(line)));
    else if (command == "print")
        print(afterFirstWord(line) + "\n");
    else if (command == "help")
        helpCommand();
    else if (command == "quit")
        m_quit = true;
    else if (command == "exit") {
        // Stays 0 when exit is given without a code.
        long code = 0;
        if (words.size() > 2 || (words.size() == 2 && !parseNumber(words[1], 0, kMaxExitCode, &code))) {
            error("usage: exit [CODE] (CODE from 0 to " + std::to_string(kMaxExitCode) + ")");
            return;
        }
        // Only exit sets the code; after quit it stays empty, so exitCode() tells the two apart.
        m_exitCode = static_cast<int>(code);
        m_quit = true;
    } else {
        error("unknown command " + command + " (help lists them)");
    }
}

// Blocks until the reply comes or the time runs out. The reply's status isn't looked at here:
// callers read it from the decoder and pass it to succeeded.
jvmpeer::PeerDecoder NfcShell::request(NfcRequest id, const jvmpeer::Bytes& arguments)
{
    std::optional<jvmpeer::PeerDatagram> reply = m_harness.bridge().request(nfcCode(id), arguments, kReplyTimeoutMs);
    if (!reply) {
        // No reply can mean a closed bridge or a silent tapwell; this check, which doesn't wait,
        // picks the message.
        if (m_harness.bridge().waitForHangUp(0))
            throw TapwellLost("tapwell hung up the bridge");
        throw TapwellLost("tapwell did not answer request " + std::to_string(nfcCode(id)) + " within " +
                          std::to_string(kReplyTimeoutMs) + " ms");
    }
    return reply->decoder();
}

bool NfcShell::succeeded(NfcRequest id, int32_t status)
{
    if (status == kNfcStatusSuccess)
        return true;
    error("request " + std::to_string(nfcCode(id)) + " answered status " + std::to_string(status));
    return false;
}

std::optional<int32_t> NfcShell::handleReply(NfcRequest id, const jvmpeer::Bytes& arguments, const std::string& name)
{
    jvmpeer::PeerDecoder reply = request(id, arguments);
    // The decoder moves forward with each read, so status and handle have to be taken in this
    // order.
    int32_t status = reply.int32();
    int32_t handle = reply.int32();
    // On failure nothing is stored, so $name and $handle still refer to the last handle obtained.
    if (!succeeded(id, status))
        return std::nullopt;
    m_handles[name] = handle;
    m_handles["handle"] = handle;
    print(name + " " + handleText(handle) + "\n");
    return handle;
}

std::optional<int32_t> NfcShell::handleArgument(const std::string& word)
{
    // "$card" is looked up as "card", the key under which show or handleReply stored it.
    if (!word.empty() && word[0] == '$') {
        auto found = m_handles.find(word.substr(1));
        if (found != m_handles.end())
            return found->second;
        error("no " + word + " yet");
        return std::nullopt;
    }
    long value = 0;
    // The range covers signed and unsigned spellings of 32 bits, so -1 and 0xFFFFFFFF give the
    // same handle. Handles printed by handleText, which shows them unsigned, can therefore be
    // typed back.
    if (parseNumber(word, INT32_MIN, UINT32_MAX, &value))
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    error("bad handle: " + word);
    return std::nullopt;
}

// On success *message holds the encoded bytes for all three forms, but only uri and text add to
// *records. Pass in an empty vector, since records already there would be encoded too.
bool NfcShell::contentArgument(const Words& words, size_t first, std::vector<NdefRecord>* records, Bytes* message)
{
    if (words.size() != first + 2) {
        error("the content is uri URI, text TEXT or hex MESSAGE");
        return false;
    }
    const std::string& form = words[first];
    const std::string& value = words[first + 1];
    if (form == "uri") {
        records->push_back(uriRecord(value));
    } else if (form == "text") {
        records->push_back(textRecord(value));
    } else if (form == "hex") {
        // parseHexText accepts empty text as no bytes, so emptiness needs its own test.
        if (!parseHexText(value, message) || message->empty()) {
            error("bad hex message: " + value);
            return false;
        }
        return true;
    } else {
        error("the content is uri URI, text TEXT or hex MESSAGE, not " + form);
        return false;
    }
    *message = encodeMessage(*records);
    return true;
}

void NfcShell::show(const jvmpeer::PeerDatagram& datagram)
{
    // Handles are updated before the line is printed, and a newer notification replaces the older
    // handle of the same name.
    DecodedNotification decoded = decodeNotification(datagram);
    for (const auto& [name, handle] : decoded.handles)
        m_handles[name] = handle;
    if (datagram.type == nfcCode(NfcNotification::NdefMessageDetected)) {
        // decodeNotification read through a decoder of its own, so this one starts again at the
        // first field. The listener is skipped to reach the message handle and its record count.
        jvmpeer::PeerDecoder in = datagram.decoder();
        in.int32();
        int32_t message = in.int32();
        m_recordCounts[message] = in.int32();
    }
    print(decoded.text + "\n");
    // Goes to the back of the queue; waitCommand relies on that to take off the one it has just
    // shown. At 257 entries the oldest is dropped.
    m_unwaited.push_back(datagram);
    if (m_unwaited.size() > kMaxUnwaited)
        m_unwaited.pop_front();
}

void NfcShell::showArrived()
{
    // Everything already received is printed before the hang-up check, so the last notifications
    // of a tapwell that has ended aren't lost to the exception.
    while (std::optional<jvmpeer::PeerDatagram> datagram = m_harness.bridge().receive(0))
        show(*datagram);
    if (m_harness.bridge().waitForHangUp(0))
        throw TapwellLost("tapwell hung up the bridge");
}

void NfcShell::waitCommand(const Words& words)
{
    std::optional<int16_t> wanted;
    long timeoutMs = kDefaultWaitMs;
    for (size_t i = 1; i < words.size(); ++i) {
        int16_t id = 0;
        // A notification is tried first, so a lone number equal to a known id means that id and
        // not a time. Once one is set, a further number is the time.
        if (!wanted && parseNotification(words[i], &id)) {
            wanted = id;
        } else if (!parseNumber(words[i], 0, kMaxWaitMs, &timeoutMs)) {
            error("usage: wait [NOTIFICATION] [MS] (a notification's name or id; MS up to " +
                  std::to_string(kMaxWaitMs) + ")");
            return;
        }
    }
    auto matches = [&](const jvmpeer::PeerDatagram& datagram) { return !wanted || datagram.type == *wanted; };
    // Looks at what was printed earlier, oldest first, and returns without output on a match.
    // Erasing it means one notification satisfies one wait.
    for (auto it = m_unwaited.begin(); it != m_unwaited.end(); ++it) {
        if (matches(*it)) {
            m_unwaited.erase(it);
            return;
        }
    }
    // A fixed end time keeps unrelated notifications from extending the wait; the steady clock
    // isn't moved by changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped to 0 once the time is up, so notifications already there are still taken, and
        // the loop ends at the first empty receive. "wait 0" works the same way.
        std::optional<jvmpeer::PeerDatagram> datagram =
            m_harness.bridge().receive(static_cast<int>(std::max<long>(left.count(), 0)));
        if (!datagram)
            break;
        show(*datagram);
        if (matches(*datagram)) {
            // show has just queued this one at the back. It is taken off as used, while those that
            // didn't match stay for later waits.
            m_unwaited.pop_back();
            return;
        }
    }
    // An empty receive may also come from a closed bridge, which is thrown and not reported as a
    // timeout.
    if (m_harness.bridge().waitForHangUp(0))
        throw TapwellLost("tapwell hung up the bridge");
    std::string what = wanted ? std::to_string(*wanted) + " " + notificationName(*wanted) : "notification";
    error("no " + what + " within " + std::to_string(timeoutMs) + " ms");
}

// Sends any id with any bytes and prints the reply undecoded, so a failure status inside it isn't
// counted as an error. The id is limited to the 16-bit type the bridge takes.
void NfcShell::requestCommand(const Words& words)
{
    long id = 0;
    Bytes arguments;
    if (words.size() < 2 || words.size() > 3 || !parseNumber(words[1], 0, INT16_MAX, &id) ||
        (words.size() == 3 && !parseHexText(words[2], &arguments))) {
        error("usage: request ID [HEX]");
        return;
    }
    std::optional<jvmpeer::PeerDatagram> reply =
        m_harness.bridge().request(static_cast<int16_t>(id), arguments, kReplyTimeoutMs);
    if (!reply) {
        if (m_harness.bridge().waitForHangUp(0))
            throw TapwellLost("tapwell hung up the bridge");
        throw TapwellLost("tapwell did not answer request " + std::to_string(id));
    }
    // An inline payload arrives as its 24 wire bytes; the reply is shown whole.
    print("reply " + (reply->payload.empty() ? std::string("(empty)") : hexText(reply->payload)) + "\n");
}

void NfcShell::helpCommand()
{
    print(kHelp);
}

void NfcShell::print(const std::string& text)
{
    // Written with fputs, so a percent sign in the text isn't taken as a format. Flushing each
    // time lets whoever reads the output through a pipe see it at once.
    std::fputs(text.c_str(), m_out);
    std::fflush(m_out);
}

void NfcShell::error(const std::string& message)
{
    // The count is kept for errorCount(); the command that failed simply returns and the shell
    // goes on.
    ++m_errors;
    // Output printed so far is pushed out first, so the error follows it when both streams end up
    // in the same place.
    std::fflush(m_out);
    if (m_line > 0)
        std::fprintf(m_err, "Error: line %d: %s\n", m_line, message.c_str());
    else
        std::fprintf(m_err, "Error: %s\n", message.c_str());
    std::fflush(m_err);
}

} // namespace nfcshell
