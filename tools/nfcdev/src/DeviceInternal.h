// What the device's sources share: a stack's connection and the word
// helpers of the driver protocol. Everything here is guarded by the
// device's mutex.
#pragma once

#include "nfcdev/NfcDevice.h"
#include "opennfc/DriverProtocol.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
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

namespace nfcdev {

// Our side's sockets and the one link, as the peer sees them.
struct NfcDevice::P2PWorld {
    struct Socket {
        uint32_t id = 0;
        std::shared_ptr<Connection> connection;
        uint8_t type = 0;
        std::u16string uri;
        uint8_t sap = 0; // the local SAP
        // A client socket's service at the peer when it names no URI.
        uint8_t targetSap = 0;
        uint32_t miu = 128;
        uint32_t rw = 1;
        uint32_t pendingConnect = 0;
        // Index + 1 into `connections` while connected.
        uint32_t peerConnection = 0;
        std::vector<std::vector<uint8_t>> inbox;
        uint32_t pendingRead = 0;
        uint32_t readCapacity = 0;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pendingWrites;
    };
    bool inRange = false;
    P2PPeerInfo info;
    std::shared_ptr<Connection> owner; // of the establishment
    uint32_t establishment = 0;
    bool established = false;
    uint32_t link = 0;
    uint32_t nextLink = 1;
    uint32_t nextSocket = 1;
    bool holdAcknowledgements = false;
    uint32_t config[5] = {100, 128, 1, 1, 1};
    std::map<uint32_t, Socket> sockets;
    std::vector<P2PPeerService> services;
    P2PPeerState state;
};

} // namespace nfcdev

namespace nfcdev {

// The open host card emulations and the external reader that talks to them.
struct NfcDevice::EmulationWorld {
    struct Slot {
        std::shared_ptr<Connection> connection;
        HostEmulation emulation;
    };
    std::vector<Slot> slots;
    // The reader's target (null connection: none is selected).
    std::shared_ptr<Connection> targetConnection;
    uint32_t targetId = 0;
    // The reader's command that waits for the target's answer.
    bool commandWaiting = false;
    std::vector<uint8_t> command;
    // Answers the reader collected and has not taken yet, in order.
    std::vector<std::vector<uint8_t>> answers;
};

} // namespace nfcdev
