// The platform's NFC engineering service "/services/nfc": a named service
// channel (ServiceChannel.h) that the engineering screens serve. The NFC
// service opens it twice: first the test channel, on which it writes the
// announcement of its command segment once and then answers one result per
// command byte it reads, then the query channel, on which each 4-byte
// variable id is answered with {id, length, 18 data bytes} cut to length + 2.
//
// The command segment is System V shared memory keyed by
// sharedMemoryKey(kNfcTestServicePath, kNfcTestSegmentId): byte 0 the test
// code, byte 1 the parameter length, the parameters from byte 5.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kNfcTestServicePath = "/services/nfc";
inline constexpr int kNfcTestSegmentId = 0x1337;
inline constexpr size_t kNfcTestSegmentSize = 0x100000;

// The announcement: four little-endian u32 {first area's address (its low 32
// bits), its size, the second area's address, its size}.
inline constexpr size_t kNfcTestAnnouncementSize = 16;
inline constexpr uint32_t kNfcTestFirstAreaSize = 0x60000;
inline constexpr uint32_t kNfcTestSecondAreaSize = 0x40000;

inline constexpr size_t kNfcTestCodeOffset = 0;
inline constexpr size_t kNfcTestParameterLengthOffset = 1;
inline constexpr size_t kNfcTestParametersOffset = 5;

// The most result bytes one command is answered with.
inline constexpr size_t kNfcTestResultSize = 25;

enum class NfcTestCode : uint8_t {
    ContinuousRfTest = 0,
    ImmunityTest = 1,
    VirtualTag = 2,
    PulsePeriod = 4,
};

// The query channel's variables.
enum class NfcTestVariable : uint32_t {
    ImmunityStatus = 0,
    EmulationEvent = 1,
    SecondAllocationStatistics = 2,
    MemoryStatistics = 3,
    PulsePeriod = 5,
};

inline constexpr size_t kNfcQueryIdSize = 4;
inline constexpr size_t kNfcQueryDataSize = 18;
inline constexpr size_t kNfcQueryAnswerSize = kNfcQueryDataSize + 2;
