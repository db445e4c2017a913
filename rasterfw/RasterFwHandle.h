// The handle object of the process and the framework's process-wide state.
#pragma once

#include "rasterfw/RasterFw.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kRfwMagic = 5481;

// Zeroed whole before its fields are set, so that padding (on 64-bit
// builds) is part of the checksum as zeros. The checksum covers every byte
// before it: their sum as bytes plus their sum as 16-bit little-endian
// values.
struct RFW_OBJ {
    uint32_t magic;
    RFW_OBJ* self;
    uint32_t creatorPid;
    uint32_t hardwareEnabled;
    uint32_t reserved0;
    uint32_t surfaceCount;
    void* surfaces;
    uint32_t reserved1;
    uint32_t checksum;
};

inline constexpr size_t kRfwChecksummedBytes = offsetof(RFW_OBJ, checksum);
static_assert(sizeof(void*) != 4 || sizeof(RFW_OBJ) == 36, "the 32-bit object is nine words");

uint32_t rfwChecksum(const RFW_OBJ* object);

// The handle's hardwareEnabled flag when the handle is the process's intact
// object; 0 for any other value, read without touching it.
uint32_t rfwHardwareEnabled(RfwHandle handle);
