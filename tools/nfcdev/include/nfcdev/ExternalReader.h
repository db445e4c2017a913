// The external reader of the simulated RF world, held to the phone: it
// selects what the phone emulates, sends it commands, collects the answers
// and leaves. Tests and the nfcdev program drive it. The device (NfcDevice.h)
// keeps the one reader's state; an ExternalReader is a handle on it, and the
// reader stays where it is when the handle goes.
//
//   ExternalReader reader(device);
//   ASSERT_TRUE(reader.select(ReaderTarget::kIso14443A));   // selection event
//   std::optional<std::vector<uint8_t>> answer = reader.exchange({0x00, 0xA4, 0x04, 0x00});
//   reader.leave();                                          // deactivation event
#pragma once

#include "nfcdev/NfcDevice.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace nfcdev {

// What the reader can select.
enum class ReaderTarget {
    kIso14443A, // the host emulation of ISO 14443-4 A
    kIso14443B, // the host emulation of ISO 14443-4 B
};

class ExternalReader {
public:
    explicit ExternalReader(NfcDevice& device) : m_device(device) { }

    // Selects the target, which hears W_EMUL_EVENT_SELECTION; false when
    // the phone emulates none of that kind.
    bool select(ReaderTarget target);
    // Sends a command to the target (a command still unanswered is given
    // up); false when no target is selected.
    bool send(std::vector<uint8_t> command);
    // As send, with the controller announcing `announced` bytes for the
    // command (one that miscounts).
    bool sendAnnouncing(std::vector<uint8_t> command, uint32_t announced);
    // The next answer the target gave, waiting at most `timeoutMs`.
    std::optional<std::vector<uint8_t>> answer(uint32_t timeoutMs = 10000);
    // send, then answer.
    std::optional<std::vector<uint8_t>> exchange(std::vector<uint8_t> command, uint32_t timeoutMs = 10000);
    // The target hears an emulation event of this code, as the controller
    // would report it.
    void event(uint32_t code);
    // Leaves the field: the target hears W_EMUL_EVENT_DEACTIVATE.
    void leave();

private:
    NfcDevice& m_device;
};

} // namespace nfcdev
