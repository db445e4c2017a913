// What the device's sources share: a stack's connection and the word
// helpers of the driver protocol. Everything here is guarded by the
// device's mutex.
#pragma once

#include "nfcdev/NfcDevice.h"
#include "opennfc/DriverProtocol.h"

#include <cstdint>
#include <vector>

namespace nfcdev {

struct NfcDevice::Connection {
    uint32_t number = 0;
    int fd = -1;
    bool monitorsExceptions = false;
    bool monitorsField = false;
    bool monitorsReaderErrors = false;
    bool monitorsSeTransactions = false;
    bool monitorsUiccTransactions = false;
    bool wakePending = false;
    bool closed = false;
    std::vector<uint32_t> parkedWaits;
    std::vector<std::vector<uint8_t>> events;
};

inline void putWord(std::vector<uint8_t>* out, uint32_t value)
{
    size_t at = out->size();
    out->resize(at + 4);
    putDriverU32(out->data() + at, value);
}

// The index-th u32 of a request's input; 0 past its end.
inline uint32_t inputWord(const std::vector<uint8_t>& input, size_t index)
{
    return input.size() >= 4 * (index + 1) ? getDriverU32(input.data() + 4 * index) : 0;
}

} // namespace nfcdev
