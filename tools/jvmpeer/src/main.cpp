// jvmpeer: plays the JVM for one native service process.
//
//   jvmpeer demo PROGRAM [ARGS...]
//       Starts PROGRAM (with the single argument "1", a bridge epoch, when no
//       ARGS are given), completes its handshake, raises its log level to 3,
//       sends CLOSE and reports how it ended.
//   jvmpeer run [OPTIONS] PROGRAM [ARGS...]
//       --ack N             answer CREATE with N (1 accepts)
//       --log-level N       send SET_LOG_LEVEL N after the handshake
//       --request TYPE[:HEX] send a synchronous request, print the reply
//       --async TYPE[:HEX]  send an asynchronous message
//       --no-close          do not send CLOSE; wait for the process to end
//       --timeout MS        per wait (default 20000)
//
// Without KAVRO_PLATFORM_ROOT in the environment it runs under a fresh
// temporary root. The exit status is the service's (or 125 when the peer
// itself failed).
#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"

#include "platform/JvmChannel.h"
#include "platform/PlatformRoot.h"

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace jvmpeer;

namespace {

// Starts one program as the service, plays the JVM side of its bridge and turns the way the
// service ended into an exit status. parse fills a Settings from the command line, and runPeer
// then listens, starts the program, accepts its bridge, sends the configured messages and hands
// over to report. Results go to standard output, while errors and the service's log lines go to
// standard error. The platform root has to be settled before runPeer begins, which is why main
// decides on it first.
constexpr int kPeerFailure = 125;

struct Message {
    int16_t type;
    Bytes payload;
    bool sync;
};

// Starts out with the defaults of a plain run. A negative logLevel means that no SET_LOG_LEVEL is
// sent, so level 0 can still be asked for. timeoutMs applies to each wait separately, not to the
// whole run.
struct Settings {
    int32_t ack = 1;
    int logLevel = -1;
    bool close = true;
    int timeoutMs = 20000;
    std::vector<Message> messages;
    std::string program;
    std::vector<std::string> arguments;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: jvmpeer demo PROGRAM [ARGS...]\n"
                 "       jvmpeer run [--ack N] [--log-level N] [--request TYPE[:HEX]]... [--async TYPE[:HEX]]...\n"
                 "                   [--no-close] [--timeout MS] PROGRAM [ARGS...]\n");
}

// Splits the text at the first colon; without one the payload stays empty. Base 0 lets the type be
// decimal, 0x hex or 0-prefixed octal: "0x10:0aff" gives type 16 with the payload bytes 0a and ff.
// An odd number of hex digits is refused.
bool parseMessage(const char* text, bool sync, Message* message)
{
    std::string value = text;
    size_t colon = value.find(':');
    message->type = static_cast<int16_t>(std::strtol(value.substr(0, colon).c_str(), nullptr, 0));
    message->sync = sync;
    message->payload.clear();
    if (colon == std::string::npos)
        return true;
    std::string hex = value.substr(colon + 1);
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2)
        message->payload.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

std::string hexOf(const Bytes& bytes)
{
    std::string text;
    // Two hex digits and the terminating zero need three of the four bytes.
    char pair[4];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

bool parse(int argc, char** argv, Settings* settings)
{
    // From here on argv[1] exists, and at least one argument follows it.
    if (argc < 3)
        return false;
    std::string command = argv[1];
    int i = 2;
    if (command == "demo") {
        settings->logLevel = 3;
    } else if (command == "run") {
        // Options end at the first argument without a leading "--", so whatever follows PROGRAM
        // reaches the service untouched, even if it looks like an option of the peer.
        for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
            std::string option = argv[i];
            // Guards each ++i below. An option that lacks its value matches no branch and ends in
            // the usage text, as does a message that parseMessage refuses.
            bool hasValue = i + 1 < argc;
            Message message;
            if (option == "--no-close") {
                settings->close = false;
            } else if (option == "--ack" && hasValue) {
                settings->ack = std::atoi(argv[++i]);
            } else if (option == "--log-level" && hasValue) {
                settings->logLevel = std::atoi(argv[++i]);
            } else if (option == "--timeout" && hasValue) {
                settings->timeoutMs = std::atoi(argv[++i]);
            } else if ((option == "--request" || option == "--async") && hasValue &&
                       parseMessage(argv[++i], option == "--request", &message)) {
                settings->messages.push_back(message);
            } else {
                return false;
            }
        }
    } else {
        return false;
    }
    // Options may have used up all the arguments: "run --no-close" passes the first count check
    // but names no program.
    if (i >= argc)
        return false;
    settings->program = argv[i++];
    for (; i < argc; ++i)
        settings->arguments.push_back(argv[i]);
    if (command == "demo" && settings->arguments.empty())
        settings->arguments.push_back("1");
    return true;
}

// Maps the end of the service to an exit status: its own code when it exited, 128 plus the number
// when a signal ended it (SIGKILL, 9, gives 137), and kPeerFailure when it outlasted the timeout.
// In that last case it is killed and waited for again before returning.
int report(ServiceProcess& service, const Settings& settings)
{
    std::optional<ExitStatus> status = service.waitExit(settings.timeoutMs);
    if (!status) {
        std::printf("service still running after %d ms; killed\n", settings.timeoutMs);
        service.kill(SIGKILL);
        service.waitExit(-1);
        return kPeerFailure;
    }
    if (status->exited) {
        std::printf("service exited with status %d\n", status->code);
        return status->code;
    }
    std::printf("service ended by signal %d\n", status->signal);
    return 128 + status->signal;
}

int runPeer(const Settings& settings)
{
    JvmPeer::Options options;
    options.ackResult = settings.ack;
    JvmPeer jvm(options);
    // The channel must be listening before the service starts, or the service could try to connect
    // to nothing.
    if (!jvm.isListening()) {
        std::fprintf(stderr, "jvmpeer: cannot listen on %s\n", platformPath(kJvmChannelPath).c_str());
        return kPeerFailure;
    }
    std::unique_ptr<ServiceProcess> service = ServiceProcess::start(settings.program, settings.arguments);
    if (!service) {
        std::fprintf(stderr, "jvmpeer: cannot start %s\n", settings.program.c_str());
        return kPeerFailure;
    }
    std::unique_ptr<PeerBridge> bridge = jvm.accept(settings.timeoutMs);
    // A service that never connected may still have exited by itself, so its end is reported like
    // any other.
    if (!bridge) {
        std::printf("no bridge connected\n");
        return report(*service, settings);
    }
    // The joined refusal text is a temporary that lives until the whole printf call is done, so
    // its c_str() stays valid.
    std::printf("bridge type %d version %llu pid %d: %s\n", bridge->bridgeType(),
                static_cast<unsigned long long>(bridge->bridgeVersion()), static_cast<int>(bridge->pid()),
                bridge->accepted() ? "accepted" : ("refused " + bridge->joinError()).c_str());
    // A refused bridge gets no messages at all, not even CLOSE; only the service's end is awaited.
    if (bridge->accepted()) {
        if (settings.logLevel >= 0)
            bridge->sendSetLogLevel(settings.logLevel);
        // Messages go out in command-line order, whichever kind they are. A request holds up the
        // ones after it until its reply or the timeout, and a missing reply does not stop the
        // rest.
        for (const Message& message : settings.messages) {
            if (!message.sync) {
                bridge->sendAsync(message.type, message.payload);
                continue;
            }
            std::optional<PeerDatagram> reply = bridge->request(message.type, message.payload, settings.timeoutMs);
            if (reply)
                std::printf("reply %d sync %d: %s\n", reply->type, reply->syncId, hexOf(reply->payload).c_str());
            else
                std::printf("no reply to %d\n", message.type);
        }
        if (settings.close)
            bridge->sendClose();
    }
    // The bridge object lives until this function returns, so it still exists while the service is
    // given time to end.
    int code = report(*service, settings);
    for (const std::string& line : service->logLines())
        std::fprintf(stderr, "%s\n", line.c_str());
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    // Bad arguments end with status 2 before any channel or process is created.
    if (!parse(argc, argv, &settings)) {
        usage();
        return 2;
    }
    const char* root = std::getenv(kPlatformRootVariable);
    // An empty variable counts as unset.
    if (root != nullptr && root[0] != '\0')
        return runPeer(settings);
    // Must stay a named object in main: it has to live until runPeer has returned, because the
    // channel is under the root.
    TempRoot temporary;
    return runPeer(settings);
}
