// nfcdev: hosts the simulated NFC controller on "/dev/nfc" and the
// engineering screens on "/services/nfc" (the NFC service ends without
// them) under the platform root until interrupted, for running the NFC
// service by hand.
// Command lines on standard input drive the RF world (Console.h; "help"
// lists them); once standard input ends it serves on until interrupted.
//
//   nfcdev [--lock-bit] [--standby-reads N] [--hall]
//     --lock-bit          sets the eSE lock bit first
//     --standby-reads N   a standby switch shows in the mode at the N-th
//                         mode read after it (REF_IOH's standby poll)
//     --hall              also hosts the HALL-sensor service "/services/input"
//
// Its eSE has the card manager and the lock applet with one wipe APDU
// (80 E4 00 00 02 4F 00), so a wipe of it works.
#include "Console.h"

#include "nfcdev/EngineeringPeer.h"
#include "nfcdev/HallPeer.h"
#include "nfcdev/NfcDevice.h"
#include "platform/InputService.h"
#include "platform/NfcTestService.h"
#include "platform/PlatformRoot.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Appends what a readable descriptor holds; false at the end of the input.
bool readInto(int fd, std::string* pending)
{
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    pending->append(buffer, static_cast<size_t>(got));
    return true;
}

constexpr long kMaxStandbyReads = 100000;

} // namespace

int main(int argc, char** argv)
{
    bool lockBit = false;
    long standbyReads = 0;
    bool hostHall = false;
    for (int i = 1; i < argc; ++i) {
        bool ok = true;
        if (std::strcmp(argv[i], "--lock-bit") == 0) {
            lockBit = true;
        } else if (std::strcmp(argv[i], "--standby-reads") == 0 && i + 1 < argc) {
            const char* text = argv[++i];
            char* end = nullptr;
            standbyReads = std::strtol(text, &end, 10);
            ok = end != text && *end == 0 && standbyReads >= 0 && standbyReads <= kMaxStandbyReads;
        } else if (std::strcmp(argv[i], "--hall") == 0) {
            hostHall = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: nfcdev [--lock-bit] [--standby-reads N] [--hall]\n");
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("nfcdev: signalfd");
        return 1;
    }

    nfcdev::NfcDevice device;
    if (!device.listening()) {
        std::fprintf(stderr, "nfcdev: cannot listen on %s\n", platformPath("/dev/nfc").c_str());
        return 1;
    }
    nfcdev::EngineeringPeer engineering;
    if (!engineering.listening()) {
        std::fprintf(stderr, "nfcdev: cannot listen on %s\n", platformPath(kNfcTestServicePath).c_str());
        return 1;
    }
    std::unique_ptr<nfcdev::HallPeer> hall;
    if (hostHall) {
        hall = std::make_unique<nfcdev::HallPeer>();
        if (!hall->listening()) {
            std::fprintf(stderr, "nfcdev: cannot listen on %s\n", platformPath(kInputServicePath).c_str());
            return 1;
        }
    }
    if (lockBit)
        device.setEseLockBit(true);
    nfcdev::EmbeddedSe ese;
    ese.applets.push_back(nfcdev::issuerSecurityDomain());
    ese.applets.push_back(nfcdev::lockApplet({{0x80, 0xE4, 0x00, 0x00, 0x02, 0x4F, 0x00}}));
    device.setEse(ese);
    device.setStandbySwitchReads(static_cast<uint32_t>(standbyReads));
    std::printf("nfcdev: listening on %s\n", platformPath("/dev/nfc").c_str());
    std::fflush(stdout);

    bool input = true;
    std::string pending;
    for (;;) {
        pollfd entries[2] = {{signalFd, POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0)
            continue;
        if (entries[0].revents != 0)
            break;
        if (entries[1].revents == 0)
            continue;
        if (!readInto(STDIN_FILENO, &pending))
            input = false;
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::fputs(nfcdev::runConsoleCommand(device, hall.get(), line).c_str(), stdout);
            std::fflush(stdout);
        }
    }
    close(signalFd);
    std::printf("nfcdev: %zu requests served\n", device.log().size());
    return 0;
}
