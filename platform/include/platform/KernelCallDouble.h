// Test double of the kernel-call table (KernelCalls.h).
//
// While it lives it is the table in force. Every call is logged in order; a
// call the test has not scripted goes to the Linux table, so semaphores,
// device opens and mappings work as on this machine. Only one double may live
// at a time. The control API is thread-safe.
//
//   KernelCallDouble calls;
//   calls.setTickRate(100);
//   calls.setTicks(250);
//   calls.failNext(KernelCall::SemPost, kPlatformErrorInvalid);
#pragma once

#include "platform/KernelCalls.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class KernelCallDouble {
public:
    KernelCallDouble();
    ~KernelCallDouble();
    KernelCallDouble(const KernelCallDouble&) = delete;
    KernelCallDouble& operator=(const KernelCallDouble&) = delete;

    // Answers of the clock calls from now on.
    void setTicks(uint64_t ticks);
    void setTickRate(uint32_t ticksPerSecond);
    void setProcessTicks(uint64_t ticks);

    // The next `times` calls of `call` fail with the platform error: -1 (null
    // for the mapping call) with platformErrno() set; the profile-counter
    // mapping answers the error number itself; the clock, alignment and
    // process-id calls answer 0.
    void failNext(KernelCall call, int platformError, unsigned times = 1);

    // Every later profile-counter mapping answers `answer`. On
    // kProfileCounterMapped and kProfileCounterAlreadyMapped the record points
    // at the double's counter (setProfileCounter).
    void scriptProfileCounter(int answer);
    void setProfileCounter(uint32_t value, uint32_t info);

    // How many times the device path was opened through the table.
    unsigned opens(const char* devicePath) const;

    // Every call received, in order.
    std::vector<KernelCall> calls() const;
    unsigned count(KernelCall call) const;

private:
    friend struct KernelCallDoubleAccess;

    // Records the call; true with *error set when it must fail.
    bool enter(KernelCall call, int* error);

    mutable std::mutex m_mutex;
    std::vector<KernelCall> m_calls;
    std::map<KernelCall, std::vector<int>> m_failures;
    std::map<std::string, unsigned> m_opens;
    std::optional<uint64_t> m_ticks;
    std::optional<uint32_t> m_tickRate;
    std::optional<uint64_t> m_processTicks;
    std::optional<int> m_profileAnswer;
    volatile uint32_t m_profileCounter = 0;
    uint32_t m_profileInfo = 0;
    KernelCallTable m_table;
};
