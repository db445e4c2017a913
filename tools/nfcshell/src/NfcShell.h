// The NFC shell's interpreter: takes command lines one at a time, sends the
// JVM's requests to tapwell and prints what they answer, drives the RF
// world (tags, the field, the peer-to-peer peer) and the engineering
// screens, and prints each notification decoded as it arrives. Handles a
// reply or notification hands out are kept by name ($card, $message, $p2p,
// $listener, $handle, $tag, $vtag) for the commands that follow.
#pragma once

#include "NdefRecords.h"

#include "jvmpeer/JvmPeer.h"
#include "nfcdev/TapwellHarness.h"
#include "nfcservice/NfcProtocol.h"

#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nfcshell {

// tapwell gave no answer (it ended, hung up the bridge or stopped serving).
class TapwellLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NfcShell {
public:
    NfcShell(nfcdev::TapwellHarness& harness, std::FILE* out, std::FILE* err);

    // One command line; lineNumber 0 when it has none (a -c argument).
    // Throws TapwellLost.
    void feedLine(const std::string& line, int lineNumber);
    // Prints the notifications that have arrived, without waiting. Throws
    // TapwellLost once tapwell has hung up the bridge.
    void showArrived();

    bool quitRequested() const { return m_quit; }
    std::optional<int> exitCode() const { return m_exitCode; }
    int errorCount() const { return m_errors; }

private:
    using Words = std::vector<std::string>;

    void run(const Words& words, const std::string& line);

    // Features and listeners (TagCommands.cpp).
    void featuresCommand();
    void enableCommand(const Words& words);
    void listenCommand(const Words& words);
    void unlistenCommand(const Words& words);
    // The RF world's tags and field.
    void kindsCommand();
    void tagsCommand();
    void presentCommand(const Words& words);
    void removeCommand(const Words& words);
    void fieldCommand(const Words& words);
    // Connections and NDEF.
    void closeCommand(const Words& words);
    void readCommand(const Words& words);
    void recordsCommand(const Words& words);
    void writeCommand(const Words& words);
    void tagOperationCommand(const Words& words);
    void virtualTagCommand(const Words& words);
    // Peer to peer, secure element, engineering screens (LinkCommands.cpp).
    void peerCommand(const std::string& line);
    void p2pCommand(const Words& words);
    void seCommand(const Words& words);
    void osTestCommand(const Words& words);
    void queryCommand(const Words& words);
    void requestCommand(const Words& words);
    void waitCommand(const Words& words);
    void helpCommand();

    // The reply's payload; throws TapwellLost when none came.
    jvmpeer::PeerDecoder request(NfcRequest id, const jvmpeer::Bytes& arguments = {});
    // A reply's status: true for success, else reported as a failure.
    bool succeeded(NfcRequest id, int32_t status);
    // A reply with a status and a handle: the handle, kept as `name` and as
    // $handle, printed as "NAME 0x...". None after a failure.
    std::optional<int32_t> handleReply(NfcRequest id, const jvmpeer::Bytes& arguments, const std::string& name);
    // A handle given as $name, or as a number (decimal or 0x hex).
    std::optional<int32_t> handleArgument(const std::string& word);
    // The record a "uri URI", "text TEXT" or "hex HEX" argument names, from
    // words[first] on; the hex form gives a whole message.
    bool contentArgument(const Words& words, size_t first, std::vector<NdefRecord>* records, Bytes* message);
    // 266 for each record of the message.
    void printRecords(int32_t message, int32_t count);
    void show(const jvmpeer::PeerDatagram& datagram);
    void print(const std::string& text);
    void error(const std::string& message);

    nfcdev::TapwellHarness& m_harness;
    std::FILE* m_out;
    std::FILE* m_err;
    std::map<std::string, int32_t> m_handles;
    // Record counts of the messages notifications announced.
    std::map<int32_t, int32_t> m_recordCounts;
    // Notifications printed and not yet waited for, oldest first.
    std::deque<jvmpeer::PeerDatagram> m_unwaited;
    // Tags the shell put in the field, by the world's number: their kind.
    std::map<uint32_t, std::string> m_tags;
    int m_line = 0;
    int m_errors = 0;
    bool m_quit = false;
    std::optional<int> m_exitCode;
};

} // namespace nfcshell
