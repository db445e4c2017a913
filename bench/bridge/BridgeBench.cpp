// Bridge benchmark, one run:
//   - the round trip of an empty synchronous request through the bridge
//     (simulated JVM -> reader thread -> poll loop -> handler -> reply)
//     against a raw SOCK_SEQPACKET ping-pong of 28 bytes between two processes;
//   - one 1 MiB request payload through the shared-memory rings against a
//     memcpy of 1 MiB.
// The program plays both sides: run with "--service" it is the native
// service (a Bridge that answers every request with an empty reply).
#include "bridge/Bridge.h"
#include "bridge/DataList.h"
#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"
#include "util/IOMultiplexer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kBenchBridgeType = 12;
constexpr int16_t kEmptyRequest = 300;
constexpr int16_t kPayloadRequest = 301;
constexpr uint32_t kMiB = 1048576;
constexpr int kRoundTrips = 20000;
constexpr int kWarmUp = 500;
constexpr int kPayloadRuns = 40;
constexpr int kCopyRuns = 2000;

class EmptyReplyBridge : public Bridge {
public:
    EmptyReplyBridge() : Bridge(kBenchBridgeType) {}
    void onDisconnect() override { m_closed = true; }
    bool closed() const { return m_closed; }

private:
    bool m_closed = false;
};

int runService()
{
    EmptyReplyBridge bridge;
    if (!bridge.connect())
        return 3;
    IOMultiplexer* loop = IOMultiplexer::getInstance();
    loop->registerMuxed(&bridge);
    while (!bridge.closed())
        loop->processNextMessage();
    loop->deregisterMuxed(&bridge);
    return 0;
}

double microsecondsSince(Clock::time_point start, int count)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

// 28-byte messages bounced by a child process over a socket pair.
double rawPingPongMicroseconds()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        uint8_t message[28];
        while (read(fds[1], message, sizeof message) == static_cast<ssize_t>(sizeof message))
            if (write(fds[1], message, sizeof message) != static_cast<ssize_t>(sizeof message))
                break;
        _exit(0);
    }
    close(fds[1]);
    uint8_t message[28] = {0x30};
    auto bounce = [&] {
        return write(fds[0], message, sizeof message) == static_cast<ssize_t>(sizeof message) &&
               read(fds[0], message, sizeof message) == static_cast<ssize_t>(sizeof message);
    };
    for (int i = 0; i < kWarmUp; ++i)
        bounce();
    auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i)
        bounce();
    double result = microsecondsSince(start, kRoundTrips);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return result;
}

double memcpyMicroseconds()
{
    std::vector<uint8_t> from(kMiB, 0x5a), to(kMiB);
    auto start = Clock::now();
    for (int i = 0; i < kCopyRuns; ++i) {
        from[static_cast<size_t>(i) % kMiB] = static_cast<uint8_t>(i);
        std::memcpy(to.data(), from.data(), kMiB);
        asm volatile("" : : "r"(to.data()) : "memory");
    }
    return microsecondsSince(start, kCopyRuns);
}

int runBenchmark(const char* self)
{
    jvmpeer::TempRoot root;
    jvmpeer::JvmPeer jvm;
    auto service = jvmpeer::ServiceProcess::start(self, {"--service"});
    if (!service)
        return 1;
    auto bridge = jvm.accept();
    if (!bridge || !bridge->accepted()) {
        std::fprintf(stderr, "bridge did not connect\n");
        return 1;
    }

    for (int i = 0; i < kWarmUp; ++i)
        bridge->request(kEmptyRequest);
    auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        if (!bridge->request(kEmptyRequest)) {
            std::fprintf(stderr, "request %d got no reply\n", i);
            return 1;
        }
    }
    double roundTrip = microsecondsSince(start, kRoundTrips);

    jvmpeer::Bytes payload(kMiB);
    for (uint32_t i = 0; i < kMiB; ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    bridge->request(kPayloadRequest, payload);
    start = Clock::now();
    for (int i = 0; i < kPayloadRuns; ++i)
        bridge->request(kPayloadRequest, payload);
    double megabyte = microsecondsSince(start, kPayloadRuns);

    bridge->sendClose();
    service->waitExit();

    double raw = rawPingPongMicroseconds();
    double copy = memcpyMicroseconds();
    std::printf("bridge round trip of an empty request: %.2f us\n", roundTrip);
    std::printf("raw SOCK_SEQPACKET ping-pong of 28 bytes: %.2f us\n", raw);
    std::printf("ratio bridge_roundtrip: %.2f\n", roundTrip / raw);
    std::printf("bridge 1 MiB request payload: %.1f us (%.0f MiB/s)\n", megabyte, 1e6 / megabyte);
    std::printf("memcpy of 1 MiB: %.1f us (%.0f MiB/s)\n", copy, 1e6 / copy);
    std::printf("ratio bridge_1mib: %.2f\n", megabyte / copy);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--service") == 0)
        return runService();
    return runBenchmark("/proc/self/exe");
}
