// The OS test channel's pieces that need no thread or channel: the immunity
// test's failure tally and the query channel's allocation statistics. The
// OS test family (OsTest.cpp) uses them; tests drive them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr const char* kImmunityNotRunning = "Not Running";
inline constexpr const char* kImmunityPresentTag = "Present Tag";
inline constexpr const char* kImmunityRunning = "Running";
inline constexpr const char* kImmunityFailing = ">= 5 FAILURES";

// The immunity test's reads: the first good read becomes the reference;
// failures count only after it, and more than kMaxFailures of them in a row
// make the status kImmunityFailing until the next read equal to the
// reference. Owned by the immunity thread.
class ImmunityTally {
public:
    static constexpr uint32_t kMaxFailures = 4;
    static constexpr size_t kMessageCapacity = 100;

    // The status text to set after the event, or null to leave it.
    const char* failure()
    {
        if (m_firstRead)
            return nullptr;
        ++m_failures;
        return m_failures > kMaxFailures ? kImmunityFailing : nullptr;
    }
    // A message read whole; `*mismatch` tells whether it differed from the
    // reference (a failure, counted as failure() does).
    const char* goodRead(const uint8_t* message, size_t length, bool* mismatch)
    {
        *mismatch = false;
        if (length > kMessageCapacity)
            length = kMessageCapacity;
        if (m_firstRead) {
            std::memcpy(m_reference, message, length);
            m_referenceLength = length;
            m_firstRead = false;
        } else if (length != m_referenceLength || std::memcmp(message, m_reference, length) != 0) {
            *mismatch = true;
            return failure();
        }
        m_failures = 0;
        return kImmunityRunning;
    }
    uint32_t failures() const { return m_failures; }
    bool firstRead() const { return m_firstRead; }

private:
    uint32_t m_failures = 0;
    bool m_firstRead = true;
    uint8_t m_reference[kMessageCapacity] = {};
    size_t m_referenceLength = 0;
};

// One kind of allocation statistics as the query channel answers them: the
// last current value, the peak, and the average of every current value
// sampled so far (a 64-bit sum, so it does not wrap).
struct AllocationStatistics {
    uint32_t current = 0;
    uint32_t peak = 0;
    uint64_t queries = 0;
    uint64_t sum = 0;

    void sample(uint32_t currentValue, uint32_t peakValue)
    {
        current = currentValue;
        peak = peakValue;
        ++queries;
        sum += currentValue;
    }
    uint32_t average() const { return queries == 0 ? 0 : static_cast<uint32_t>(sum / queries); }
};

// Runs one engineering test code with its parameters; `result` holds
// *resultLen bytes, and *resultLen becomes the length of the answer (a null
// resultLen is an assertion failure). Never ends the process on bad input.
void runOsTest(uint8_t code, const uint8_t* parameters, uint8_t length, uint8_t* result, size_t* resultLen);
