// Bridge benchmark, one run:
//   - the round trip of an empty synchronous request through the bridge
//     (simulated JVM -> reader thread -> poll loop -> handler -> reply)
//     against a raw SOCK_SEQPACKET ping-pong of 28 bytes between two processes;
//   - one 1 MiB request payload through the shared-memory rings against a
//     memcpy of 1 MiB.
// The program plays both sides: run with "--service" it is the native
// service (a Bridge that answers every request with an empty reply).
#include "EmptyReplyService.h"
#include "bridge/Bridge.h"
#include "bridge/DataList.h"
#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"
#include "util/IOMultiplexer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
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
constexpr int kBlocks = 20;
constexpr int kPayloadRuns = 40;
constexpr int kCopyRuns = 2000;

double microsecondsSince(Clock::time_point start, int count)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

// 28-byte messages bounced by a child process over a socket pair.
class RawPingPong {
public:
    RawPingPong()
    {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_fds) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            close(m_fds[0]);
            uint8_t message[28];
            while (read(m_fds[1], message, sizeof message) == static_cast<ssize_t>(sizeof message))
                if (write(m_fds[1], message, sizeof message) != static_cast<ssize_t>(sizeof message))
                    break;
            _exit(0);
        }
        close(m_fds[1]);
    }
    ~RawPingPong()
    {
        close(m_fds[0]);
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
    }
    bool bounce()
    {
        uint8_t message[28] = {0x30};
        return write(m_fds[0], message, sizeof message) == static_cast<ssize_t>(sizeof message) &&
               read(m_fds[0], message, sizeof message) == static_cast<ssize_t>(sizeof message);
    }

private:
    int m_fds[2] = {-1, -1};
    pid_t m_child = -1;
};

// The same three hops as a bridge request without any bridge code: a
// socket read on a reader thread, a wake byte through a pipe to a second
// thread, and the answer on the socket. The floor that the reader-thread
// design sets on this machine.
class ThreeHopPingPong {
public:
    ThreeHopPingPong()
    {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_fds) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            close(m_fds[0]);
            serve(m_fds[1]);
            _exit(0);
        }
        close(m_fds[1]);
    }
    ~ThreeHopPingPong()
    {
        close(m_fds[0]);
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
    }
    bool bounce()
    {
        uint8_t message[28] = {0x30};
        if (write(m_fds[0], message, sizeof message) != static_cast<ssize_t>(sizeof message))
            return false;
        pollfd entry{m_fds[0], POLLIN, 0};
        poll(&entry, 1, -1);
        return recv(m_fds[0], message, sizeof message, 0) == static_cast<ssize_t>(sizeof message);
    }

private:
    static void serve(int fd)
    {
        int wake[2];
        if (pipe(wake) != 0)
            return;
        std::thread reader([&] {
            uint8_t message[28];
            for (;;) {
                pollfd entry{fd, POLLIN, 0};
                poll(&entry, 1, -1);
                if (read(fd, message, sizeof message) != static_cast<ssize_t>(sizeof message))
                    break;
                (void)!write(wake[1], "x", 1);
            }
            close(wake[1]);
        });
        uint8_t answer[28] = {0x20};
        for (;;) {
            pollfd entry{wake[0], POLLIN, 0};
            poll(&entry, 1, -1);
            char bytes[16];
            if (read(wake[0], bytes, sizeof bytes) <= 0)
                break;
            send(fd, answer, sizeof answer, MSG_NOSIGNAL);
        }
        reader.join();
        close(wake[0]);
    }

    int m_fds[2] = {-1, -1};
    pid_t m_child = -1;
};

// Microseconds per call of one block of `count` calls.
template <class Call>
double timeBlock(int count, Call call)
{
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        call();
    return microsecondsSince(start, count);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

    // Blocks of the two round trips alternate, so that both meet the same
    // machine; each figure is the median of its blocks.
    RawPingPong raw;
    ThreeHopPingPong threeHop;
    bool failed = false;
    auto bridgeCall = [&] { failed = !bridge->request(kEmptyRequest) || failed; };
    auto rawCall = [&] { raw.bounce(); };
    auto threeHopCall = [&] { threeHop.bounce(); };
    timeBlock(kWarmUp, bridgeCall);
    timeBlock(kWarmUp, rawCall);
    timeBlock(kWarmUp, threeHopCall);
    std::vector<double> bridgeBlocks, rawBlocks, threeHopBlocks;
    for (int block = 0; block < kBlocks; ++block) {
        bridgeBlocks.push_back(timeBlock(kRoundTrips / kBlocks, bridgeCall));
        rawBlocks.push_back(timeBlock(kRoundTrips / kBlocks, rawCall));
        threeHopBlocks.push_back(timeBlock(kRoundTrips / kBlocks, threeHopCall));
    }
    if (failed) {
        std::fprintf(stderr, "a request got no reply\n");
        return 1;
    }
    double roundTrip = median(bridgeBlocks);
    double rawRoundTrip = median(rawBlocks);
    double threeHopRoundTrip = median(threeHopBlocks);

    jvmpeer::Bytes payload(kMiB);
    for (uint32_t i = 0; i < kMiB; ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    bridge->request(kPayloadRequest, payload);
    auto start = Clock::now();
    for (int i = 0; i < kPayloadRuns; ++i)
        bridge->request(kPayloadRequest, payload);
    double megabyte = microsecondsSince(start, kPayloadRuns);

    bridge->sendClose();
    service->waitExit();

    double copy = memcpyMicroseconds();
    std::printf("bridge round trip of an empty request: %.2f us\n", roundTrip);
    std::printf("raw SOCK_SEQPACKET ping-pong of 28 bytes: %.2f us\n", rawRoundTrip);
    std::printf("same three hops without bridge code (socket, reader thread, pipe, main thread): %.2f us\n",
                threeHopRoundTrip);
    std::printf("ratio bridge_roundtrip: %.2f\n", roundTrip / rawRoundTrip);
    std::printf("bridge 1 MiB request payload: %.1f us (%.0f MiB/s)\n", megabyte, 1e6 / megabyte);
    std::printf("memcpy of 1 MiB: %.1f us (%.0f MiB/s)\n", copy, 1e6 / copy);
    std::printf("ratio bridge_1mib: %.2f\n", megabyte / copy);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--service") == 0)
        return serveEmptyReplies(kBenchBridgeType);
    return runBenchmark("/proc/self/exe");
}
