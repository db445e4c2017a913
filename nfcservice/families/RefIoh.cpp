// Request 339: the controller's REF_IOH pin, the platform's request 0xFE on
// the porting layer's "/dev/nfc" descriptor. On sets the pin and brings the
// controller to active mode; off puts the controller in standby and reads
// its mode again every 6 ticks of the coarse timers (on the signal thread)
// until it reports standby, and only then clears the pin.
//
// The request (main thread) and the timer function (signal thread) share
// the pin state; one mutex serialises their steps. The timer function only
// tries it: a request in progress decides for itself, and clears
// refIohTimerActive so that a poll it overtook does nothing.
#include "NfcFeatures.h"
#include "NfcHandlers.h"
#include "P2PLists.h"
#include "nfc_bridge/Client.h"
#include "nfcservice/NfcProtocol.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/OpenNfc.h"
#include "opennfc_hal_runtime/Porting.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int32_t kStandbyPollTicks = 6;
constexpr int kActiveModeRetries = 20;
constexpr useconds_t kActiveModeRetryUs = 100000;

std::mutex g_refIohMutex;
// The pin as last set; on in the program image.
std::atomic<uint8_t> refIohPinOn{1};
// An off request is under way: the standby poll may clear the pin.
std::atomic<uint8_t> refIohTimerActive{0};
// The pending poll; guarded by g_refIohMutex.
P2PTimer g_refIohTimer;

// The one-byte request: its input byte is also its output buffer.
int setPin(uint8_t on)
{
    uint8_t buffer = on;
    return CUserIoctl(CUserDeviceHandle(), kPlatformRefIohPin, &buffer, sizeof buffer, sizeof buffer);
}

void RefIohTimerCB(int32_t, int32_t, int32_t, int32_t);

// Under g_refIohMutex.
void pollStandby()
{
    g_refIohTimer = P2PTimer{};
    if (refIohTimerActive.load() == 0 || refIohPinOn.load() == 0)
        return;
    uint32_t mode = WNFCControllerGetMode();
    if (mode == W_NFCC_MODE_STANDBY) {
        NFC_LOG(kNfcLogInfo, "turn off REF_IOH pin");
        int result = setPin(0);
        if (result != 0)
            NFC_LOG(kNfcLogError, "ioctl returns %u", static_cast<unsigned>(result));
        refIohPinOn.store(0);
        return;
    }
    WNFCControllerSwitchStandbyMode(true);
    g_refIohTimer = P2PTimerStart(kStandbyPollTicks, RefIohTimerCB);
    if (!g_refIohTimer)
        refIohTimerActive.store(0);
}

void RefIohTimerCB(int32_t, int32_t, int32_t, int32_t)
{
    std::unique_lock<std::mutex> lock(g_refIohMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    pollStandby();
}

// Under g_refIohMutex.
void enterActiveMode()
{
    uint32_t mode = WNFCControllerGetMode();
    if (mode == W_NFCC_MODE_ACTIVE) {
        NFC_LOG(kNfcLogInfo, "Already in Active Mode");
        return;
    }
    NFC_LOG(kNfcLogInfo, "Try to enter Active Mode");
    WNFCControllerSwitchStandbyMode(false);
    mode = WNFCControllerGetMode();
    for (int retry = 0; retry < kActiveModeRetries && mode != W_NFCC_MODE_ACTIVE; ++retry) {
        usleep(kActiveModeRetryUs);
        mode = WNFCControllerGetMode();
    }
    if (mode != W_NFCC_MODE_ACTIVE)
        NFC_LOG(kNfcLogError, "Controller not in Active Mode : Mode %d", static_cast<int>(mode));
}

} // namespace

int32_t refIohControlHandlerImpl(uint32_t clientId, uint8_t on)
{
    NFC_TRACE_ENTER("(%u, %u)", clientId, static_cast<unsigned>(on));
    if (clientFind(clientId) == nullptr)
        return kNfcStatusNoSuchClient;
    std::lock_guard<std::mutex> lock(g_refIohMutex);
    refIohTimerActive.store(0);
    // A poll of an earlier off goes: this request decides now.
    if (g_refIohTimer) {
        P2PTimerStop(g_refIohTimer, RefIohTimerCB);
        g_refIohTimer = P2PTimer{};
    }
    if (on == 0) {
        if (refIohPinOn.load() != 0) {
            refIohTimerActive.store(1);
            pollStandby();
        }
        NFC_TRACE_EXIT();
        return kNfcStatusSuccess;
    }
    NFC_LOG(kNfcLogInfo, "turn on REF_IOH pin");
    int result = setPin(on);
    if (result != 0) {
        NFC_STATUS_ERROR(kNfcStatusUnexpectedResult, "ioctl returns %u", static_cast<unsigned>(result));
        return kNfcStatusUnexpectedResult;
    }
    bool wasOn = refIohPinOn.exchange(1) != 0;
    enterActiveMode();
    if (!wasOn)
        WUICCActivateSWPLineSync();
    NFC_TRACE_EXIT();
    return kNfcStatusSuccess;
}

void refIohReset()
{
    std::lock_guard<std::mutex> lock(g_refIohMutex);
    refIohPinOn.store(1);
    refIohTimerActive.store(0);
    g_refIohTimer = P2PTimer{};
}
