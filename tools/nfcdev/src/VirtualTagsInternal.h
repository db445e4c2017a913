// The virtual tags the stacks create on the device (NdefWorld.cpp) and the
// external reader that visits them (VirtualTagReader.cpp). Guarded by the
// device's mutex.
#pragma once

#include "DeviceInternal.h"
#include "nfcdev/RfCard.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nfcdev {

struct NfcDevice::VirtualTag {
    uint32_t id = 0;
    std::shared_ptr<Connection> owner;
    uint8_t tagType = 0;
    std::vector<uint8_t> identifier;
    // Its NDEF contents; `capacity` is the maximum message length it was
    // created with. A virtual tag is always formatted and never lockable.
    NdefTagInfo contents;
    bool emulated = false;
    // The stack's event id of the running emulation.
    uint32_t eventId = 0;
    bool readOnly = false;
};

// A write of `message` (null: none) with the action bits to NDEF contents;
// W_SUCCESS or the tag's error, and the contents change only on success.
// `formatted` is false for a card not yet NDEF formatted.
uint32_t applyNdefWrite(NdefTagInfo* contents, bool formatted, uint32_t actions, const std::vector<uint8_t>* message);

} // namespace nfcdev
