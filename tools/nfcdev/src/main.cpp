// nfcdev: hosts the simulated NFC controller on "/dev/nfc" under the
// platform root until interrupted, for running the NFC service by hand.
//
//   nfcdev [--lock-bit] [--standby-reads N]
//     --lock-bit          sets the eSE lock bit first
//     --standby-reads N   a standby switch shows in the mode at the N-th
//                         mode read after it (REF_IOH's standby poll)
#include "nfcdev/NfcDevice.h"
#include "platform/PlatformRoot.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kMaxStandbyReads = 100000;

} // namespace

int main(int argc, char** argv)
{
    bool lockBit = false;
    long standbyReads = 0;
    for (int i = 1; i < argc; ++i) {
        bool ok = true;
        if (std::strcmp(argv[i], "--lock-bit") == 0) {
            lockBit = true;
        } else if (std::strcmp(argv[i], "--standby-reads") == 0 && i + 1 < argc) {
            const char* text = argv[++i];
            char* end = nullptr;
            standbyReads = std::strtol(text, &end, 10);
            ok = end != text && *end == 0 && standbyReads >= 0 && standbyReads <= kMaxStandbyReads;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: nfcdev [--lock-bit] [--standby-reads N]\n");
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    nfcdev::NfcDevice device;
    if (!device.listening()) {
        std::fprintf(stderr, "nfcdev: cannot listen on %s\n", platformPath("/dev/nfc").c_str());
        return 1;
    }
    if (lockBit)
        device.setEseLockBit(true);
    device.setStandbySwitchReads(static_cast<uint32_t>(standbyReads));
    std::printf("nfcdev: listening on %s\n", platformPath("/dev/nfc").c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    std::printf("nfcdev: %zu requests served\n", device.log().size());
    return 0;
}
