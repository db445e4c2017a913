/*
 * Writes time-stamped text lines to a file under /media/usd/ through a C stdio stream. LogSDInit
 * opens the stream and hands it to the caller, who passes it to LogSDEntry for each line and to
 * LogSDClose at the end, after which it must not be used again. No state is kept between calls:
 * the stream is the only link, and each stamp is built in a buffer on the stack of the function
 * that prints it.
 */
#include "utilities/LogSD.h"

#include "platform/PlatformRoot.h"
#include "platform/RuntimeClock.h"
#include "utilities/Fatal.h"
#include "utilities/NfcLog.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr char kSdCardPath[] = "/media/usd/";
// The device path, terminator included.
constexpr size_t kSdPathSize = 128;
// asctime_r needs at least 26 bytes.
constexpr size_t kStampSize = 64;
constexpr char kTimeUnknown[] = "<time unknown>";

// asctime_r is not told how large `stamp` is, so `size` limits only the fallback text.
const char* timeStamp(char* stamp, size_t size)
{
    time_t now = platformTime(nullptr);
    struct tm local;
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr || asctime_r(&local, stamp) == nullptr) {
        log_printf(kNfcLogError, "Could not get current time: %s", std::strerror(errno));
        std::snprintf(stamp, size, "%s", kTimeUnknown);
        return stamp;
    }
    // asctime_r ends its text with a newline, which would split the log line between the time and
    // what follows it.
    size_t length = std::strlen(stamp);
    if (length > 0 && stamp[length - 1] == '\n')
        stamp[length - 1] = '\0';
    return stamp;
}

bool flushed(FILE* handle)
{
    if (std::fflush(handle) != 0) {
        log_printf(kNfcLogError, "Could not flush output stream: %s", std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

FILE* LogSDInit(const char* name, const char* mode)
{
    char devicePath[kSdPathSize];
    // The prefix takes 11 of the 127 usable characters, so a name longer than 116 is cut, not
    // refused.
    std::snprintf(devicePath, sizeof devicePath, "%s%s", kSdCardPath, name != nullptr ? name : "");
    std::string path = platformPath(devicePath);
    FILE* handle = std::fopen(path.c_str(), mode);
    if (handle == nullptr) {
        log_printf(kNfcLogError, "Could not open file %s for logging: %s", devicePath, std::strerror(errno));
        return nullptr;
    }
    // Only the exact mode "w" gets a header; "a" adds to a file that may already have one.
    if (std::strcmp(mode, "w") == 0) {
        char stamp[kStampSize];
        std::fprintf(handle, "NFC UMD Logging: %s\n", timeStamp(stamp, sizeof stamp));
        flushed(handle);
    }
    return handle;
}

int LogSDEntry(FILE* handle, const char* text)
{
    NFC_ASSERT(0 != handle);
    char stamp[kStampSize];
    if (std::fprintf(handle, "%s: %s\n", timeStamp(stamp, sizeof stamp), text != nullptr ? text : "") < 0) {
        log_printf(kNfcLogError, "Could not write file handle 0x%p: %s", static_cast<void*>(handle),
                   std::strerror(errno));
        return -1;
    }
    flushed(handle);
    return 0;
}

void LogSDClose(FILE* handle)
{
    NFC_ASSERT(0 != handle);
    char stamp[kStampSize];
    std::fprintf(handle, "%s: closing log\n", timeStamp(stamp, sizeof stamp));
    // The handle's address is named after it is gone.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(handle));
    if (std::fclose(handle) != 0)
        log_printf(kNfcLogError, "Could not close file handle 0x%s: %s", address, std::strerror(errno));
}
