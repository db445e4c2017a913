#include "opennfc_hal_runtime/Porting.h"

#include "platform/DeviceChannel.h"
#include "utilities/NfcLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

constexpr char kNfcDevicePath[] = "/dev/nfc";

std::atomic<FILE*> g_device{nullptr};

// The descriptors of the open streams. A call may still hold a stream that
// another thread is closing; it reads the descriptor here, never from the
// stream, which is freed by the close.
std::mutex g_openMutex;
std::map<FILE*, int> g_open;

int descriptorOf(FILE* stream)
{
    std::lock_guard<std::mutex> lock(g_openMutex);
    auto found = g_open.find(stream);
    return found == g_open.end() ? -1 : found->second;
}

} // namespace

void* CUserOpen()
{
    FILE* stream = openDeviceStream(kNfcDevicePath, "r+");
    if (stream == nullptr) {
        log_printf(kNfcLogError, "Could not open /dev/nfc: %u", static_cast<unsigned>(errno));
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        g_open[stream] = fileno(stream);
    }
    g_device.store(stream);
    return stream;
}

void CUserClose(void* handle)
{
    auto* stream = static_cast<FILE*>(handle);
    FILE* expected = stream;
    g_device.compare_exchange_strong(expected, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        g_open.erase(stream);
    }
    if (closeDeviceStream(stream) != 0)
        log_printf(kNfcLogError, "Could not close /dev/nfc: %u", static_cast<unsigned>(errno));
}

int CUserIoctl(void* handle, int request, void* buffer, uint32_t inputLength, uint32_t outputLength)
{
    int fd = handle == nullptr ? -1 : descriptorOf(static_cast<FILE*>(handle));
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return ioctl(fd, request, buffer, inputLength, buffer, &outputLength);
}

void* CUserDeviceHandle()
{
    return g_device.load();
}
