#include "opennfc_hal_runtime/Porting.h"

#include "platform/DeviceChannel.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

constexpr char kNfcDevicePath[] = "/dev/nfc";

std::atomic<FILE*> g_device{nullptr};

} // namespace

void* CUserOpen()
{
    FILE* stream = openDeviceStream(kNfcDevicePath, "r+");
    if (stream == nullptr) {
        log_printf(kNfcLogError, "Could not open /dev/nfc: %u", static_cast<unsigned>(errno));
        return nullptr;
    }
    g_device.store(stream);
    return stream;
}

void CUserClose(void* handle)
{
    auto* stream = static_cast<FILE*>(handle);
    FILE* expected = stream;
    g_device.compare_exchange_strong(expected, nullptr);
    if (closeDeviceStream(stream) != 0)
        log_printf(kNfcLogError, "Could not close /dev/nfc: %u", static_cast<unsigned>(errno));
}

int CUserIoctl(void* handle, int request, void* buffer, uint32_t inputLength, uint32_t outputLength)
{
    if (handle == nullptr) {
        errno = EBADF;
        return -1;
    }
    return ioctl(fileno(static_cast<FILE*>(handle)), request, buffer, inputLength, buffer, &outputLength);
}

void* CUserDeviceHandle()
{
    return g_device.load();
}
