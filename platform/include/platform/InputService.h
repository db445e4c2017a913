// The platform's input service "/services/input": the HALL sensor's
// service, a named service channel (ServiceChannel.h). The NFC service tells
// it whether an RF field is present so that the holster sensor is muted
// while a reader is near. Each message is 20 bytes, five little-endian u32:
// kHallMessageTag, the field state, then three zero words.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kInputServicePath = "/services/input";

inline constexpr size_t kHallMessageSize = 20;
inline constexpr uint32_t kHallMessageTag = 0x00010001;
inline constexpr uint32_t kHallFieldOff = 0;
inline constexpr uint32_t kHallFieldOn = 1;

// The message for a field state.
inline void buildHallMessage(uint32_t state, uint8_t (&message)[kHallMessageSize])
{
    const uint32_t words[5] = {kHallMessageTag, state, 0, 0, 0};
    for (size_t i = 0; i < kHallMessageSize; ++i)
        message[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}
