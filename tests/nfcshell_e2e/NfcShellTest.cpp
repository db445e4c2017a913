// tapwell-nfc end to end: the shell is run as a program on a fresh platform
// root; it hosts the simulated controller, its RF world and the platform's
// peers, starts the real tapwell, runs a script through it and prints what
// the NFC service answers and notifies.
#include "jvmpeer/ServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What one run left behind. A status of -1 with empty texts means that the shell did not start or
// did not end in time.
struct ShellRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The longest a shell may take to end once its input has ended.
constexpr int kShellEndMs = 300000;

// Returns null when the program cannot be started. The streams are piped and the log is read
// because finish() feeds standard input and collects both afterwards.
std::unique_ptr<jvmpeer::ServiceProcess> startShell(const std::vector<std::string>& arguments)
{
    return jvmpeer::ServiceProcess::start(TAPWELL_NFC_PATH, arguments, {}, jvmpeer::LogReading::kRead,
                                          jvmpeer::StandardStreams::kPiped);
}

// Sends the last input, closes it so that the shell sees the end of its script, and waits. It can
// be called on a shell that has already been given input, in which case the output covers the
// whole life of the process.
ShellRun finish(jvmpeer::ServiceProcess& process, const std::string& input)
{
    ShellRun run;
    process.writeInput(input);
    process.closeInput();
    std::optional<jvmpeer::ExitStatus> status = process.waitExit(kShellEndMs);
    // On a timeout the status stays -1 and the output is not collected, so the caller's status
    // check fails.
    if (!status)
        return run;
    // Follows the shell convention for signals: an exit with code 7 gives 7, a death by signal 9
    // gives 137.
    run.status = status->exited ? status->code : 128 + status->signal;
    run.out = process.output();
    for (const std::string& line : process.logLines())
        run.err += line + "\n";
    return run;
}

// Runs one script in a new shell, so no features, tags or listeners carry over from an earlier
// run.
ShellRun runShell(const std::string& input, std::vector<std::string> arguments = {})
{
    // Placed before the caller's arguments, so that a --tapwell passed by a test comes later on
    // the command line; the test with a missing program depends on the later one taking effect.
    arguments.insert(arguments.begin(), {"--tapwell", TAPWELL_PATH});
    std::unique_ptr<jvmpeer::ServiceProcess> process = startShell(arguments);
    if (!process)
        return ShellRun();
    return finish(*process, input);
}

// The output with each handle (eight hex digits) named H1, H2, ... in the
// order of first appearance: tapwell numbers its operations itself, and the
// script shows that the same handle comes back where it must.
std::string namedHandles(const std::string& text)
{
    constexpr size_t kHandleLength = 10; // "0x" and eight digits
    // Only upper-case digits count, so a handle printed in lower case would stay as it is and fail
    // the comparison.
    auto isDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    std::map<std::string, std::string> names;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // Short values such as the "0x08" of a features line are left alone, because eight digits
        // must follow the prefix. The length test comes before all_of, which would otherwise read
        // past the end of the text.
        bool handle = text.compare(i, 2, "0x") == 0 && i + kHandleLength <= text.size() &&
                      std::all_of(text.begin() + static_cast<long>(i) + 2,
                                  text.begin() + static_cast<long>(i + kHandleLength), isDigit);
        if (!handle) {
            out.push_back(text[i++]);
            continue;
        }
        // The name is built before the insertion, so the first handle gets size 0 + 1, "H1". For a
        // handle already in the map try_emplace keeps the old entry and the new name is dropped.
        auto entry = names.try_emplace(text.substr(i, kHandleLength), "H" + std::to_string(names.size() + 1)).first;
        out += entry->second;
        i += kHandleLength;
    }
    return out;
}

// Keeps the lines that begin with one of the two prefixes, in order, so that other log lines do
// not disturb an exact comparison. rfind with position 0 matches only at the start of the line.
std::vector<std::string> errorLines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream stream(err);
    for (std::string line; std::getline(stream, line);)
        if (line.rfind("Error: ", 0) == 0 || line.rfind("tapwell-nfc: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Reads the parent's id and the command name from the process's stat line, which has the form "12
// (name) S 1 ...". The outputs are meaningful only when it returns true; *name may already be set
// when it returns false.
bool processParent(pid_t pid, pid_t* parent, std::string* name)
{
    // Other tests' processes come and go: one that ends between the
    // directory listing and this read reads as an error, not a throw.
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // The wanted fields are the first four of the line, so it does not matter if the rest is cut
    // off.
    char buffer[1024];
    ssize_t got = read(descriptor, buffer, sizeof buffer);
    close(descriptor);
    if (got <= 0)
        return false;
    std::string text(buffer, static_cast<size_t>(got));
    // These locals hide the functions open() and close() from here on; both calls have been made
    // by now.
    size_t open = text.find('(');
    // The last parenthesis is used because a command name may itself contain one, or spaces: in
    // "12 (a) b) S 1" the name is "a) b".
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    *name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    // The state letter is read only to get past it. The result is true when both fields could be
    // read.
    return static_cast<bool>(rest >> state >> *parent);
}

// The child named `name` of `parent`; -1 when there is none.
pid_t findChild(pid_t parent, const std::string& name)
{
    // Scans every process and returns the first match. The kernel cuts command names to 15
    // characters, so a longer `name` would never be found.
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t found = -1;
    while (dirent* entry = readdir(proc)) {
        // Entries that are not processes, such as "self", become 0 and are dropped by the pid > 0
        // test.
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        pid_t its = 0;
        std::string command;
        if (pid > 0 && processParent(pid, &its, &command) && its == parent && command == name) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Gives each test its own temporary directory, used here only to form a path at which no program
// exists.
class NfcShellTest : public ::testing::Test {
protected:
    jvmpeer::TempRoot m_root;
};

// One script and everything it must produce. `out` is compared whole, after namedHandles();
// `errors` must equal the result of errorLines() in number, order and text; `name` only labels a
// failure.
struct ScriptCase {
    const char* name;
    std::string script;
    std::string out;
    std::vector<std::string> errors;
    int status;
};

// Each case has a shell to itself, so its handles are numbered from H1 again. Names count handles
// of all kinds together: where two listeners and a card connection came first, the third listener
// is H4.
TEST_F(NfcShellTest, ScriptsShowRepliesAndDecodedNotifications)
{
    // Some numbers follow from others. "enable" replaces the feature set: p2p-server after reader
    // shows 0x20, not 0x28. The text record's 25 bytes are a 3-byte header, 1 type byte, 1 status
    // byte, 2 for "en" and 18 characters. The URI record's 20 are the same header and type byte, 1
    // byte for the abbreviated prefix and the 15 characters after it.
    const ScriptCase cases[] = {
        {"features and a card through an NDEF listener",
         "features\n"
         "enable reader\n"
         "listen cards ndef\n"
         "present tag2 04A1A2A3A4A5A6\n"
         "wait CardDetected\n"
         "tags\n"
         "close $card\n"
         "remove\n"
         "tags\n",
         "features 0x00 (none)\n"
         "features 0x08 (reader)\n"
         "listener H1\n"
         "tag 1 present\n"
         "<- 308 CardDetected listener=H1 connection=H2 kinds=TAG_CONNECTION_NDEF tag=TAG_NAME_MIFARE_UL info: "
         "NDEF_TYPE=2 NDEF_LOCKED=0 NDEF_LOCKABLE=1 NDEF_FREE_SPACE=128 TAG_SERIAL_NUMBER=04A1A2A3A4A5A6\n"
         "tag 1 tag2 present, held\n"
         "<- 262 CloseConnectionResult result=0\n"
         "tag 1 removed\n",
         {},
         0},
        {"a MIFARE card, the field and the unknown-card listener",
         "enable reader\n"
         "listen cards iso14443-3\n"
         "listen field\n"
         "present mifare-1k 04112233\n"
         "wait 308\n"
         "field on\n"
         "wait 321\n"
         "field off\n"
         "wait 321\n",
         "features 0x08 (reader)\n"
         "listener H1\n"
         "listener H2\n"
         "tag 1 present\n"
         "<- 308 CardDetected listener=H1 connection=H3 kinds=TAG_CONNECTION_ISO_14443_3 tag=TAG_NAME_MIFARE_1K "
         "info: TAG_SERIAL_NUMBER=04112233\n"
         "field on\n"
         "<- 321 FieldEventDetected listener=H2 event=on\n"
         "field off\n"
         "<- 321 FieldEventDetected listener=H2 event=off\n",
         {},
         0},
        {"collisions, unknown cards and feature changes",
         "enable reader\n"
         "listen errors\n"
         "world collision\n"
         "wait DetectionErrorOccurred\n"
         "listen unknown\n"
         "present iso14443-3b 01020304\n"
         "wait 342\n"
         "unlisten unknown $listener\n"
         "listen features\n"
         "enable p2p-server\n"
         "wait 327\n",
         "features 0x08 (reader)\n"
         "listener H1\n"
         "collision\n"
         "<- 332 DetectionErrorOccurred listener=H1\n"
         "listener H2\n"
         "tag 1 present\n"
         "<- 342 UnknownCardDetected listener=H2 connection=H3 kinds=TAG_CONNECTION_ISO_14443_3 tag=TAG_NAME_UNKNOWN "
         "info: ISO_14443_3_TYPE=2\n"
         "removed H2\n"
         "listener H4\n"
         "features 0x20 (p2p-server)\n"
         "<- 327 NfcServiceChange listener=H4 features=0x20\n",
         {},
         0},
        {"a peer-to-peer exchange with the world's peer",
         "enable p2p\n"
         "peer offer urn:nfc:sn:echo\n"
         "peer enter\n"
         "p2p client urn:nfc:sn:echo\n"
         "wait P2PConnectionComplete\n"
         "p2p send $p2p 48656C6C6F\n"
         "wait 328\n"
         "peer send 1 6F6B\n"
         "p2p receive $p2p 64\n"
         "wait 329\n"
         "peer\n"
         "p2p stop $listener\n"
         "p2p close $p2p\n",
         "features 0x30 (p2p-client p2p-server)\n"
         "offered urn:nfc:sn:echo\n"
         "peer in range, we initiate\n"
         "listener H1\n"
         "<- 278 P2PConnectionComplete status=0 listener=H1 connection=H2 client\n"
         "write H3\n"
         "<- 328 P2PWriteComplete status=0 handle=H3\n"
         "sent\n"
         "read H4\n"
         "<- 329 P2PReadComplete status=0 handle=H4 bytes=6F6B\n"
         "in range, linked, links 1, sockets 1 (0 listening), LTO 400, AP 1\n"
         "  connection 1 from our client urn:nfc:sn:echo open 48656C6C6F\n"
         "stopped H1\n"
         "closed H2\n",
         {},
         0},
        {"the eSE, the engineering screens and a raw request",
         "se info\n"
         "query 0\n"
         "ostest 4 B0010000\n"
         "query 5\n"
         "request 309\n",
         "eSE \"Embedded secure element\" protocols=0x3F present=1 capabilities=0x9 volatile=0x0 persistent=0x0\n"
         "var 0 length 12 data 4E6F742052756E6E696E6700 \"Not Running\"\n"
         "result 00\n"
         "var 5 length 4 data B0010000\n"
         "reply 000000000100000000000000000000000000000000000000\n",
         {},
         0},
        {"failed commands go on and end with status 1",
         "bogus\n"
         "enable sideways\n"
         "unlisten cards 0x01000099\n"
         "close $card\n"
         "wait 321 200\n"
         "present tag2 XYZ\n"
         "print still here\n",
         "still here\n",
         {"Error: line 1: unknown command bogus (help lists them)",
          "Error: line 2: unknown feature sideways (help lists the names)",
          "Error: line 3: request 258 answered status 11", "Error: line 4: no $card yet",
          "Error: line 5: no 321 FieldEventDetected within 200 ms",
          "Error: line 6: usage: present KIND UID [uri URI | text TEXT | hex MESSAGE] (UID in hex; kinds lists KIND)"},
         1},
        {"an NDEF message on a tag, read back, then a text record written and read back",
         "enable reader\n"
         "listen ndef any\n"
         "present tag2 04A1A2A3A4A5A6 uri https://www.example.com/nfc\n"
         "wait NdefMessageDetected\n"
         "records $message\n"
         "remove\n"
         "listen cards ndef\n"
         "present tag4a 08010203 text Hello\n"
         "wait CardDetected\n"
         "write $card text \"Written by tapwell\"\n"
         "read $card\n",
         "features 0x08 (reader)\n"
         "listener H1\n"
         "tag 1 present\n"
         "<- 263 NdefMessageDetected listener=H1 message=H2 records=1 length=20\n"
         "record 0: TNF well-known type \"U\" uri \"https://www.example.com/nfc\"\n"
         "tag 1 removed\n"
         "listener H3\n"
         "tag 2 present\n"
         "<- 308 CardDetected listener=H3 connection=H4 kinds=TAG_CONNECTION_NDEF tag=TAG_NAME_UNKNOWN info: "
         "NDEF_TYPE=4 NDEF_LOCKED=0 NDEF_LOCKABLE=1 NDEF_FREE_SPACE=1012 TAG_SERIAL_NUMBER=08010203\n"
         "written 25 bytes\n"
         "message H5 records=1 length=25\n"
         "record 0: TNF well-known type \"T\" text \"Written by tapwell\" lang en\n",
         {},
         0},
        {"exit ends the script with its code",
         "features\n"
         "exit 7\n"
         "features\n",
         "features 0x00 (none)\n",
         {},
         7},
    };
    // The checks are EXPECT, so a failing case does not keep the later ones from running, and the
    // trace names the case that failed.
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShellRun run = runShell(c.script);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(namedHandles(run.out), c.out);
        EXPECT_EQ(errorLines(run.err), c.errors) << run.err;
    }
}

// The "features" given on standard input must leave no line in the output. One -c may hold several
// lines, as the second shows, and 0x28 is reader (0x08) plus p2p-server (0x20). No handles are
// printed, so the output is compared as it is.
TEST_F(NfcShellTest, CommandArgumentsRunInOrderAndStandardInputIsThenNotRead)
{
    ShellRun run = runShell("features\n", {"-c", "enable reader p2p-server", "-c", "print one\nprint two"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "features 0x28 (reader p2p-server)\none\ntwo\n");
}

// Status 2 is for a bad command line and 3 for a tapwell that could not be started. In the second
// run the script's first command must not print anything.
TEST_F(NfcShellTest, UsageAndAMissingTapwellHaveTheirOwnStatuses)
{
    ShellRun usage = runShell("", {"--sideways"});
    EXPECT_EQ(usage.status, 2);
    ShellRun missing = runShell("features\n", {"--tapwell", m_root.path() + "/no-such-tapwell"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.out, "");
}

// Starts the shell directly and not through runShell(), because tapwell has to be killed while the
// shell is still waiting for input.
TEST_F(NfcShellTest, SaysHowTapwellEndedWhenItIsLost)
{
    std::unique_ptr<jvmpeer::ServiceProcess> process = startShell({"--tapwell", TAPWELL_PATH});
    ASSERT_TRUE(process);
    // tapwell has answered line 1 once the shell reports line 2.
    ASSERT_TRUE(process->writeInput("features\nbogus\n"));
    // Without this wait the kill could come before the first answer, and the output expected below
    // would be incomplete.
    ASSERT_TRUE(process->waitForLog("Error: line 2: unknown command bogus (help lists them)"));
    // Searched among the shell's own children, so that a tapwell started by another test running
    // at the same time is not killed.
    pid_t tapwell = findChild(process->pid(), "tapwell");
    ASSERT_GT(tapwell, 0);
    ASSERT_EQ(kill(tapwell, SIGKILL), 0);
    // The print command needs no answer from tapwell, so its absence from the output shows that
    // the shell stopped at the loss and did not go on as it does after a failed command.
    ShellRun run = finish(*process, "features\nprint not reached\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "features 0x00 (none)\n");
    std::vector<std::string> errors = errorLines(run.err);
    // Status 3 also stands for a tapwell that never started, so this line is what shows that the
    // shell noticed the signal. Other error lines may stand beside it.
    EXPECT_NE(std::find(errors.begin(), errors.end(), "tapwell-nfc: tapwell was killed by signal 9 (SIGKILL)"),
              errors.end())
        << run.err;
}

} // namespace
