// tapwell benchmark, one run: the round trip of request 309 (driver
// information) through the real tapwell with the simulated controller,
// over the round trip of an empty synchronous request to a bare Bridge of
// the NFC build in a child process of this program. Both children log
// nothing (KAVRO_LOG_QUIET=1).
#include "EmptyReplyService.h"
#include "bridge/Bridge.h"
#include "nfcdev/TapwellHarness.h"
#include "nfcservice/NfcProtocol.h"
#include "util/IOMultiplexer.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 20000;
constexpr int kWarmUp = 500;
constexpr int16_t kEmptyRequest = 256;

// Microseconds per round trip; negative when a reply did not come.
double roundTrips(jvmpeer::PeerBridge& bridge, int16_t type)
{
    for (int i = 0; i < kWarmUp; ++i)
        if (!bridge.request(type))
            return -1;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i)
        if (!bridge.request(type))
            return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRoundTrips;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare-bridge") == 0)
        return serveEmptyReplies(kNfcBridgeType);
    const std::vector<std::pair<std::string, std::string>> quiet = {{"KAVRO_LOG_QUIET", "1"}};

    nfcdev::TapwellHarness harness;
    if (!harness.start(TAPWELL_PATH, {"restart"}, quiet)) {
        std::fprintf(stderr, "tapwell did not start\n");
        return 1;
    }
    double tapwell = roundTrips(harness.bridge(), nfcCode(NfcRequest::GetNfcDriverInfo));
    harness.terminate();

    auto bare = jvmpeer::ServiceProcess::start(argv[0], {"--bare-bridge"}, quiet);
    std::unique_ptr<jvmpeer::PeerBridge> bareBridge = bare ? harness.jvm().accept() : nullptr;
    if (!bareBridge || !bareBridge->accepted()) {
        std::fprintf(stderr, "the bare bridge did not connect\n");
        return 1;
    }
    double reference = roundTrips(*bareBridge, kEmptyRequest);
    bareBridge->sendClose();
    bare->waitExit();
    if (tapwell < 0 || reference < 0) {
        std::fprintf(stderr, "a round trip was not answered\n");
        return 1;
    }
    std::printf("tapwell request 309 round trip: %.2f us\n", tapwell);
    std::printf("bare NFC bridge empty request round trip: %.2f us\n", reference);
    std::printf("ratio tapwell_request: %.2f\n", tapwell / reference);
    return 0;
}
