/*
 * Reports the field state to the input service over a channel it opens when needed, and uses a
 * timer to delay the off report. Events arrive through the public functions, each of which takes
 * g_hall.lock once and then calls the helpers ending in Locked, which expect it held and must not
 * take it again. Those helpers share the channel, the last state sent and the timer round. A timer
 * has to be installed before reports can be delayed; with none, a field-off event is reported at
 * once.
 */
#include "Hall.h"

#include "platform/InputService.h"
#include "platform/ServiceChannel.h"
#include "utilities/NfcLog.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// What the HALL service has been told, and the field-check timer. `round`
// numbers the timer's starts and stops: a timer that fires for an older
// round was overtaken and reports nothing.
struct HallState {
    std::mutex lock;
    int fd = -1;
    // lastState counts only while this is true, so its initial zero cannot suppress the first
    // message.
    bool sent = false;
    uint32_t lastState = 0;
    FieldCheckTimer timer = {nullptr, nullptr};
    uint32_t round = 0;
    bool timerPending = false;
};
HallState g_hall;

void notifyLocked(uint32_t state)
{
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

// (Re)starts the field-check timer; false when it could not be started.
bool startTimerLocked()
{
    // The round moves on before restart gets it, so an expiry of the earlier start no longer
    // matches: if round 4 was running, the new timer carries 5 and a late call with 4 returns
    // early in fieldCheckTimerExpired.
    ++g_hall.round;
    g_hall.timerPending = g_hall.timer.restart != nullptr && g_hall.timer.restart(g_hall.round);
    if (!g_hall.timerPending)
        NFC_ERROR("Could not start field check timer");
    return g_hall.timerPending;
}

void stopTimerLocked()
{
    ++g_hall.round;
    if (g_hall.timerPending && g_hall.timer.stop != nullptr)
        g_hall.timer.stop();
    g_hall.timerPending = false;
}

void timeoutLocked()
{
    NFC_LOG(kNfcLogInfo, "Field check timeout => notifying OS of field OFF");
    notifyLocked(kHallFieldOff);
}

} // namespace

void installFieldCheckTimer(FieldCheckTimer timer)
{
    std::lock_guard<std::mutex> guard(g_hall.lock);
    g_hall.timer = timer;
    g_hall.timerPending = false;
    ++g_hall.round;
}

void notifyHall(uint32_t state)
{
    std::lock_guard<std::mutex> guard(g_hall.lock);
    notifyLocked(state);
}

void muteHolster()
{
    NFC_LOG(kNfcLogInfo, "Muting holster for %ums", static_cast<unsigned>(kHolsterMuteMs));
    std::lock_guard<std::mutex> guard(g_hall.lock);
    // The field is reported on only once a timer runs, since otherwise nothing started here would
    // later report it off.
    if (startTimerLocked())
        notifyLocked(kHallFieldOn);
}

void hallFieldEvent(bool fieldOn)
{
    std::lock_guard<std::mutex> guard(g_hall.lock);
    stopTimerLocked();
    if (fieldOn)
        notifyLocked(kHallFieldOn);
    else if (!startTimerLocked())
        notifyLocked(kHallFieldOff);
}

void LinkStatusNotifyCB(uint32_t linkState)
{
    std::lock_guard<std::mutex> guard(g_hall.lock);
    if (linkState != 0) {
        if (!startTimerLocked())
            notifyLocked(kHallFieldOff);
        return;
    }
    stopTimerLocked();
    notifyLocked(kHallFieldOn);
}

void fieldCheckTimerExpired(uint32_t round)
{
    std::lock_guard<std::mutex> guard(g_hall.lock);
    if (!g_hall.timerPending || round != g_hall.round)
        return;
    // Cleared first, so that a second call for this round is ignored.
    g_hall.timerPending = false;
    timeoutLocked();
}

void fieldCheckTimeout()
{
    std::lock_guard<std::mutex> guard(g_hall.lock);
    timeoutLocked();
}
