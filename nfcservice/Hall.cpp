#include "Hall.h"

#include "platform/InputService.h"
#include "platform/ServiceChannel.h"
#include "utilities/NfcLog.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// What the HALL service has been told. The lock is a leaf: nothing else is
// taken while it is held.
struct HallState {
    std::mutex lock;
    int fd = -1;
    bool sent = false;
    uint32_t lastState = 0;
};
HallState g_hall;

} // namespace

void notifyHall(uint32_t state)
{
    std::lock_guard<std::mutex> guard(g_hall.lock);
    if (g_hall.fd < 0) {
        g_hall.fd = serviceChannelOpen(kInputServicePath);
        if (g_hall.fd < 0) {
            NFC_ERROR("Could not open HALL service: %s", std::strerror(errno));
            return;
        }
    }
    if (g_hall.sent && g_hall.lastState == state) {
        NFC_LOG(kNfcLogInfo, "No change in field state -> DOING NOTHING");
        return;
    }
    NFC_LOG(kNfcLogInfo, state != kHallFieldOff ? "Notifying OS field ON" : "Notifying OS field OFF");
    uint8_t message[kHallMessageSize];
    buildHallMessage(state, message);
    ssize_t put = serviceChannelWrite(g_hall.fd, message, sizeof message);
    if (put != static_cast<ssize_t>(sizeof message)) {
        NFC_ERROR("Could not write full msg to HALL driver: %s", put < 0 ? std::strerror(errno) : "short write");
        // The channel is given up and opened afresh next time, and the state
        // is sent again then: the service may not have it.
        close(g_hall.fd);
        g_hall.fd = -1;
        g_hall.sent = false;
        return;
    }
    g_hall.sent = true;
    g_hall.lastState = state;
}

void muteHolster()
{
    NFC_LOG(kNfcLogInfo, "Muting holster for %ums", static_cast<unsigned>(kHolsterMuteMs));
    notifyHall(kHallFieldOn);
}

void fieldCheckTimeout()
{
    NFC_LOG(kNfcLogInfo, "Field check timeout => notifying OS of field OFF");
    notifyHall(kHallFieldOff);
}
