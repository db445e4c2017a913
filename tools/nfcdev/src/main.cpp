// nfcdev: hosts the simulated NFC controller on "/dev/nfc" under the
// platform root until interrupted, for running the NFC service by hand.
//
//   nfcdev [--lock-bit]     --lock-bit sets the eSE lock bit first
#include "nfcdev/NfcDevice.h"
#include "platform/PlatformRoot.h"

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    bool lockBit = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lock-bit") == 0) {
            lockBit = true;
        } else {
            std::fprintf(stderr, "usage: nfcdev [--lock-bit]\n");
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
    std::printf("nfcdev: listening on %s\n", platformPath("/dev/nfc").c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    std::printf("nfcdev: %zu requests served\n", device.log().size());
    return 0;
}
