// The controller images built into the NFC service, read-only: the
// loader-and-firmware image and the RF-parameter image. The service hands
// them whole to the stack; it never reads inside them.
#pragma once

#include <cstdint>

extern const uint8_t kBuiltInFirmwareImage[];
extern const uint32_t kBuiltInFirmwareImageLength;
extern const uint8_t kBuiltInRfParameterImage[];
extern const uint32_t kBuiltInRfParameterImageLength;
