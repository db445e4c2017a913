// libFuzzer target of the database service's request switch: each input is a
// request of one of the types in kFuzzTypes (two selector bytes, then the
// payload), or a short sequence of them (FuzzRequests.h), served by one
// service bridge object that lives as long as the process (FuzzService.h).
//
// The service's fatal checks. A few inputs end the service on purpose, and
// that is its defined answer, not a fault: a count whose byte size cannot be
// represented ("DLR RA overflow: ..." and its array-of-arrays forms), a failed
// allocation while reading a request or sizing a reply ("Out of memory"), and
// a reply that cannot grow ("DataListWriter: overflow"). Counts up to 2^31 are
// legal, so a payload of a few bytes may declare gigabytes that the reader
// allocates and zero-fills. The harness keeps such inputs away from the
// switch: an input whose counts declare more than kMaxDeclaredBytes, or more
// than kMaxDeclaredElements byte arrays, is rejected (returns -1, so libFuzzer
// does not keep it) before it is served. Every defined fatal lies beyond those
// limits.
//
// As a backstop the assert hook recognises a defined fatal by the cause that
// was logged just before it on the same thread. It then saves the input as
// "defined-fatal-<hash>" next to libFuzzer's artifacts, says so on standard
// error and ends the process with status 0; scripts/fuzz-velm starts the
// fuzzer again for the rest of its time. Any other fatal check, every signal,
// sanitizer report and leak stays a crash as libFuzzer reports it.
//
// A crash may need the state that earlier inputs left. The inputs served
// since the last reset are therefore kept, joined by kInputSeparator, in
// "<artifact prefix>velm-fuzz-window-<pid>" (written as they come, so it
// survives a crash; removed at a normal exit). Run with
// VELM_FUZZ_RESET_EVERY=1, that file replays the crash from the start state,
// and libFuzzer's -minimize_crash=1 can shrink it. An input that takes more
// than kSlowInput leaves a copy of the window as "slow-window-<hash>".
//
// Environment: VELM_FUZZ_RESET_EVERY (default 16) is the number of inputs
// between resets of the service state (1 runs every input from the start
// state, which reproduces a crash exactly); VELM_FUZZ_LOG=1 echoes the service's device log;
// VELM_FUZZ_TRACE=1 prints every request and its reply.
#include "FuzzRequests.h"
#include "FuzzService.h"

#include "platform/DeviceLog.h"
#include "util/Log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr unsigned kDefaultResetEvery = 16;
constexpr std::chrono::seconds kSlowInput{5};

FuzzService* g_service = nullptr;
std::string g_artifactPrefix = "./";
const uint8_t* g_input = nullptr;
size_t g_inputSize = 0;

// The last level-0 line of this thread: a fatal check logs its cause there
// right before it enters the crash path.
thread_local char t_lastCause[256];

const char* const kDefinedFatalCauses[] = {
    "DLR RA overflow: ",   "DLR RAOAL overflow: ", "DLR RAOAV overflow: ",     "DLR RAS overflow: ",
    "DLR RASA overflow: ", "Out of memory",        "DataListWriter: overflow", "DataListReader: overflow",
};

bool isDefinedFatalCause(const char* cause)
{
    for (const char* defined : kDefinedFatalCauses) {
        size_t length = std::strlen(defined);
        bool prefix = defined[length - 1] == ' ';
        if (prefix ? std::strncmp(cause, defined, length) == 0 : std::strcmp(cause, defined) == 0)
            return true;
    }
    return false;
}

void recordCause(unsigned level, const char* text, void* /*context*/)
{
    if (level != 0)
        return;
    std::strncpy(t_lastCause, text, sizeof t_lastCause - 1);
    t_lastCause[sizeof t_lastCause - 1] = '\0';
}

uint64_t hashOf(const uint8_t* data, size_t size)
{
    uint64_t hash = 1469598103934665603ULL;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ULL;
    return hash;
}

void saveInput(const std::string& path)
{
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (g_inputSize > 0)
            std::fwrite(g_input, 1, g_inputSize, file);
        std::fclose(file);
    }
}

std::string hexHashOf(const uint8_t* data, size_t size)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hashOf(data, size)));
    return hex;
}

void onFatalCheck(void* /*argument*/)
{
    if (!isDefinedFatalCause(t_lastCause))
        return; // the crash path goes on: abort, reported by libFuzzer
    std::string path = g_artifactPrefix + "defined-fatal-" + hexHashOf(g_input, g_inputSize);
    saveInput(path);
    std::fprintf(stderr,
                 "velm_fuzz: defined fatal check \"%s\": the service ended this input on purpose "
                 "(not a fault); input saved as %s\n",
                 t_lastCause, path.c_str());
    _exit(0);
}

bool environmentFlag(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The inputs since the last reset, joined as a window file.
class InputWindow {
public:
    void open(const std::string& path)
    {
        m_path = path;
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }

    void clear()
    {
        if (m_fd >= 0 && ftruncate(m_fd, 0) == 0)
            m_empty = lseek(m_fd, 0, SEEK_SET) == 0;
    }

    void append(const uint8_t* data, size_t size)
    {
        if (m_fd < 0)
            return;
        if (!m_empty)
            writeAll(kInputSeparator, sizeof kInputSeparator);
        writeAll(data, size);
        m_empty = false;
    }

    // Keeps a copy of the window as it is now.
    void copyTo(const std::string& path) const
    {
        std::error_code ignored;
        std::filesystem::copy_file(m_path, path, std::filesystem::copy_options::overwrite_existing, ignored);
    }

    void remove()
    {
        if (m_fd >= 0) {
            close(m_fd);
            unlink(m_path.c_str());
            m_fd = -1;
        }
    }

private:
    void writeAll(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            ssize_t n = write(m_fd, data, size);
            if (n <= 0)
                return;
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    std::string m_path;
    int m_fd = -1;
    bool m_empty = true;
};

InputWindow g_window;

void atNormalExit()
{
    g_window.remove();
    if (g_service != nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(g_service->platformRootDirectory(), ignored);
    }
}

} // namespace

// SQLite is the system's library, built without AddressSanitizer, so its own
// reads of freed memory are not checked. Filling freed blocks turns the ones
// that matter (a connection or statement used after it was freed) into
// faults on a wild pointer; the quarantine keeps the fill in place.
extern "C" const char* __asan_default_options()
{
    return "max_free_fill_size=65536:free_fill_byte=85";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0)
            g_artifactPrefix = (*argv)[i] + 17;
    setDeviceLogEcho(environmentFlag("VELM_FUZZ_LOG"));
    setDeviceLogHook(recordCause, nullptr);
    g_kavroAssertHook = onFatalCheck;

    unsigned resetEvery = kDefaultResetEvery;
    if (const char* value = std::getenv("VELM_FUZZ_RESET_EVERY"))
        resetEvery = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    // Never deleted: the service lives as long as the process, as in velm.
    g_service = new FuzzService(resetEvery, environmentFlag("VELM_FUZZ_TRACE"));
    g_window.open(g_artifactPrefix + "velm-fuzz-window-" + std::to_string(getpid()));
    std::atexit(atNormalExit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<FuzzInput> inputs = splitInputs(std::span<const uint8_t>(data, size));
    if (inputs.empty())
        return -1;
    for (const FuzzInput& input : inputs)
        for (const FuzzRequest& request : input)
            if (!declaredCost(request.type, request.payload).withinLimits())
                return -1;
    g_input = data;
    g_inputSize = size;
    if (g_service->resetIfDue())
        g_window.clear();
    g_window.append(data, size);
    auto start = std::chrono::steady_clock::now();
    for (const FuzzInput& input : inputs)
        g_service->serve(input);
    // A slow input may owe its time to the state before it: keep the window.
    if (std::chrono::steady_clock::now() - start > kSlowInput)
        g_window.copyTo(g_artifactPrefix + "slow-window-" + hexHashOf(data, size));
    g_input = nullptr;
    g_inputSize = 0;
    return 0;
}
