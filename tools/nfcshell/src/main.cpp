// tapwell-nfc: the NFC shell. It plays the JVM and the platform on the
// platform root: it hosts the simulated controller on "/dev/nfc" with its
// RF world, the HALL-sensor service and the engineering screens, mounts
// "/media/usd", starts tapwell, and runs commands through the NFC service
// for a person at a terminal or a script, printing each notification as it
// arrives.
//
//   tapwell-nfc [--tapwell PATH] [--restart] [-c TEXT]...
//
// Each -c TEXT is run in order; without any, commands are read from
// standard input (with a prompt on a terminal). tapwell is PATH, else
// $TAPWELL, else the tapwell next to this program or in its build tree;
// --restart starts it with "restart" (it then loads no controller images
// when the firmware is current). At the end tapwell is sent SIGTERM. The
// exit status is the code of an "exit CODE"; else 0 when everything ran, 1
// when a command failed, 2 for a usage error, 3 when tapwell could not be
// started, was lost or did not end cleanly.
#include "NfcShell.h"

#include "nfcdev/TapwellHarness.h"
#include "platform/InputService.h"
#include "platform/JvmChannel.h"
#include "platform/MediaMount.h"
#include "platform/NfcTestService.h"
#include "platform/PlatformRoot.h"
#include "shellkit/ShellKit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using nfcshell::NfcShell;
using nfcshell::TapwellLost;

enum ExitCode {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitService = 3,
};

constexpr int kStartTimeoutMs = 60000;
// How long a tapwell that was lost is given to end by itself, and one sent
// SIGTERM to end.
constexpr int kLostGraceMs = 5000;
constexpr int kTerminateMs = 20000;
// The last lines of tapwell's log shown when it was lost.
constexpr size_t kLogTail = 40;
constexpr const char* kSdCardMountPoint = "/media/usd";

struct Options {
    std::string tapwell;
    bool restart = false;
    std::vector<std::string> commands;
};

void usage(std::FILE* out)
{
    std::fprintf(out, "usage: tapwell-nfc [--tapwell PATH] [--restart] [-c TEXT]...\n"
                      "  -c TEXT         run the command TEXT; standard input is then not read\n"
                      "  --tapwell PATH  the tapwell program to start (default: $TAPWELL, else the one\n"
                      "                  built next to tapwell-nfc)\n"
                      "  --restart       start tapwell with \"restart\"\n"
                      "Commands: help lists them.\n");
}

bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--restart") {
            options->restart = true;
        } else if ((option == "-c" || option == "--tapwell") && i + 1 < argc) {
            std::string value = argv[++i];
            if (option == "-c")
                options->commands.push_back(value);
            else
                options->tapwell = value;
        } else {
            return false;
        }
    }
    return true;
}

void runCommands(NfcShell& shell, const std::vector<std::string>& commands)
{
    for (const std::string& command : commands) {
        size_t start = 0;
        while (start <= command.size() && !shell.quitRequested()) {
            size_t end = command.find('\n', start);
            if (end == std::string::npos)
                end = command.size();
            shell.feedLine(command.substr(start, end - start), 0);
            start = end + 1;
        }
        if (shell.quitRequested())
            break;
    }
}

// Reads standard input a line at a time; between lines the notifications
// that arrive are printed at once, also while a person has not typed yet.
void runInput(NfcShell& shell, int bridgeChannel)
{
    bool interactive = isatty(STDIN_FILENO) != 0;
    std::string pending;
    bool inputEnded = false;
    int number = 0;
    bool prompted = false;
    while (!shell.quitRequested()) {
        size_t end = pending.find('\n');
        if (end != std::string::npos || (inputEnded && !pending.empty())) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
            prompted = false;
            shell.feedLine(line, interactive ? 0 : ++number);
            continue;
        }
        if (inputEnded)
            break;
        if (interactive && !prompted) {
            std::fputs("tapwell-nfc> ", stdout);
            std::fflush(stdout);
            prompted = true;
        }
        pollfd entries[2] = {{STDIN_FILENO, POLLIN, 0}, {bridgeChannel, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0)
            continue;
        if (entries[1].revents != 0) {
            if (prompted)
                std::fputc('\n', stdout);
            prompted = false;
            shell.showArrived();
        }
        if (entries[0].revents != 0) {
            char buffer[4096];
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                inputEnded = true;
            else
                pending.append(buffer, static_cast<size_t>(got));
        }
    }
    if (interactive && !shell.quitRequested())
        std::fputc('\n', stdout);
}

bool platformReady(nfcdev::TapwellHarness& harness)
{
    struct Peer {
        bool listening;
        std::string path;
    };
    const Peer peers[] = {
        {harness.jvm().isListening(), kJvmChannelPath},
        {harness.device().listening(), "/dev/nfc"},
        {harness.hall().listening(), kInputServicePath},
        {harness.engineering().listening(), kNfcTestServicePath},
    };
    for (const Peer& peer : peers) {
        if (!peer.listening) {
            std::fprintf(stderr, "tapwell-nfc: cannot listen on %s\n", platformPath(peer.path).c_str());
            return false;
        }
    }
    // The harness mounts the SD card, where the immunity test writes its log.
    if (ismount(kSdCardMountPoint, nullptr) != 1) {
        std::fprintf(stderr, "tapwell-nfc: cannot mount %s under %s\n", kSdCardMountPoint, platformRoot().c_str());
        return false;
    }
    return true;
}

int runShell(const Options& options, const std::string& tapwellPath)
{
    nfcdev::TapwellHarness harness({}, nfcdev::HarnessRoot::kCurrent);
    if (!platformReady(harness))
        return kExitService;
    std::vector<std::string> arguments;
    if (options.restart)
        arguments.push_back("restart");
    if (!harness.start(tapwellPath, arguments, {}, kStartTimeoutMs)) {
        std::fprintf(stderr, "tapwell-nfc: %s did not connect its bridge\n", tapwellPath.c_str());
        if (harness.hasService())
            shellkit::reportEnd(harness.service(), kLostGraceMs, "tapwell-nfc", "tapwell", kLogTail);
        else
            std::fprintf(stderr, "tapwell-nfc: cannot start %s\n", tapwellPath.c_str());
        return kExitService;
    }

    NfcShell shell(harness, stdout, stderr);
    try {
        shell.showArrived();
        if (options.commands.empty())
            runInput(shell, harness.bridge().channel());
        else
            runCommands(shell, options.commands);
    } catch (const TapwellLost& lost) {
        std::fflush(stdout);
        std::fprintf(stderr, "tapwell-nfc: %s\n", lost.what());
        shellkit::reportEnd(harness.service(), kLostGraceMs, "tapwell-nfc", "tapwell", kLogTail);
        return kExitService;
    }
    std::fflush(stdout);
    jvmpeer::ExitStatus status = harness.terminate(kTerminateMs);
    if (!status.exited || status.code != 0) {
        std::fprintf(stderr, "tapwell-nfc: tapwell did not end cleanly after SIGTERM: it %s\n",
                     shellkit::describeEnd(status).c_str());
        shellkit::printServiceLog(harness.service(), "tapwell", kLogTail);
        return kExitService;
    }
    if (std::optional<int> code = shell.exitCode())
        return *code;
    return shell.errorCount() > 0 ? kExitFailed : kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // A write to a channel tapwell has closed must fail, not end the shell.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        bool help = argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help");
        usage(help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }
    std::string tapwellPath =
        shellkit::findServiceProgram(options.tapwell, "TAPWELL", "tapwell", TAPWELL_RELATIVE_PATH);
    if (tapwellPath.empty()) {
        std::fprintf(stderr, "tapwell-nfc: cannot find tapwell (give --tapwell PATH or set TAPWELL)\n");
        return kExitUsage;
    }
    return runShell(options, tapwellPath);
}
