// velm-sql: the database shell. It plays the JVM on the platform root: it
// listens on the JVM's channel, starts velm, and runs SQL through the
// database service for a person at a terminal or a script.
//
//   velm-sql [--velm PATH] [-c TEXT]...
//
// Each -c TEXT is run in order (SQL or a meta-command); without any, the
// input is read from standard input (with a prompt on a terminal). velm is
// PATH, else $VELM, else the velm next to this program or in its build tree.
// "/media/mmc/" and "/media/usd/" are mounted on the root when they are not,
// and velm gets SQLite's temporary directory on "/media/mmc/" (through
// TMPDIR), where the storage layer lets sorts and indexes spill. The exit
// status is the code of a ".exit CODE"; else 0 when everything ran, 1 when a
// statement or command failed, 2 for a usage error, 3 when velm could not be
// started, was lost or did not end cleanly.
#include "MediaPartitions.h"
#include "Shell.h"

#include "dbshell/VelmClient.h"
#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/JvmChannel.h"
#include "platform/PlatformRoot.h"
#include "shellkit/ShellKit.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace dbshell;

enum ExitCode {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitService = 3,
};

// The owner every request of the shell names.
constexpr int32_t kShellOwner = 1;
// The bridge epoch velm is started with.
constexpr const char* kEpoch = "1";
constexpr int kStartTimeoutMs = 20000;
// How long a velm whose channel broke (or that never connected) is given to
// end by itself: its end closes the channel a moment before the process can
// be waited for.
constexpr int kLostGraceMs = 5000;

struct Options {
    std::string velm;
    std::vector<std::string> commands;
};

void usage(std::FILE* out)
{
    std::fprintf(out, "usage: velm-sql [--velm PATH] [-c TEXT]...\n"
                      "  -c TEXT      run TEXT (SQL or a meta-command); standard input is then not read\n"
                      "  --velm PATH  the velm program to start (default: $VELM, else the one built\n"
                      "               next to velm-sql)\n"
                      "Meta-commands: .help lists them.\n");
}

bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if ((option == "-c" || option == "--velm") && i + 1 < argc) {
            std::string value = argv[++i];
            if (option == "-c")
                options->commands.push_back(value);
            else
                options->velm = value;
        } else {
            return false;
        }
    }
    return true;
}

void runCommands(Shell& shell, const std::vector<std::string>& commands)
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
        // Each argument is whole: a statement without its ';' ends with it.
        shell.finishInput();
        if (shell.quitRequested())
            break;
    }
}

void runInput(Shell& shell)
{
    bool interactive = isatty(STDIN_FILENO) != 0;
    std::string line;
    for (int number = 1; !shell.quitRequested(); ++number) {
        if (interactive) {
            std::fputs(shell.inStatement() ? "     ...> " : "velm-sql> ", stdout);
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line))
            break;
        shell.feedLine(line, interactive ? 0 : number);
    }
    if (interactive && !shell.quitRequested())
        std::fputc('\n', stdout);
    shell.finishInput();
}

int runShell(const Options& options, const std::string& velmPath)
{
    jvmpeer::JvmPeer jvm;
    if (!jvm.isListening()) {
        std::fprintf(stderr, "velm-sql: cannot listen on %s\n", platformPath(kJvmChannelPath).c_str());
        return kExitService;
    }
    std::unique_ptr<jvmpeer::ServiceProcess> velm =
        jvmpeer::ServiceProcess::start(velmPath, {kEpoch}, {{"TMPDIR", kTemporaryDirectory}});
    if (!velm) {
        std::fprintf(stderr, "velm-sql: cannot start %s\n", velmPath.c_str());
        return kExitService;
    }
    std::unique_ptr<jvmpeer::PeerBridge> bridge = jvm.accept(kStartTimeoutMs);
    if (!bridge || !bridge->accepted()) {
        std::fprintf(stderr, "velm-sql: %s did not connect its bridge\n", velmPath.c_str());
        shellkit::reportEnd(*velm, kLostGraceMs, "velm-sql", "velm", SIZE_MAX);
        return kExitService;
    }

    VelmClient client(*bridge, kShellOwner);
    Shell shell(client, stdout, stderr);
    try {
        if (options.commands.empty())
            runInput(shell);
        else
            runCommands(shell, options.commands);
        shell.closeDatabase();
    } catch (const ServiceLost& lost) {
        std::fflush(stdout);
        std::fprintf(stderr, "velm-sql: %s\n", lost.what());
        shellkit::reportEnd(*velm, kLostGraceMs, "velm-sql", "velm", SIZE_MAX);
        return kExitService;
    }
    std::fflush(stdout);
    bridge->sendClose();
    std::optional<jvmpeer::ExitStatus> status = velm->waitExit(kStartTimeoutMs);
    if (!status || !status->exited || status->code != 0) {
        std::fprintf(stderr, "velm-sql: velm did not end cleanly after the close\n");
        shellkit::reportEnd(*velm, 0, "velm-sql", "velm", SIZE_MAX);
        return kExitService;
    }
    if (std::optional<int> code = shell.exitCode())
        return *code;
    return shell.errorCount() > 0 ? kExitFailed : kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // A write to a channel velm has closed must fail, not end the shell.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        bool help = argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help");
        usage(help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }
    std::string velmPath = shellkit::findServiceProgram(options.velm, "VELM", "velm", VELM_RELATIVE_PATH);
    if (velmPath.empty()) {
        std::fprintf(stderr, "velm-sql: cannot find velm (give --velm PATH or set VELM)\n");
        return kExitUsage;
    }
    if (!mountMediaPartitions(stderr))
        return kExitService;
    return runShell(options, velmPath);
}
