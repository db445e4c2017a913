// What the fuzz harness knows of the database requests, written from the wire
// layout alone (not from the service's reader): which request type a fuzz
// input selects, the argument layout of every request, and how many bytes a
// payload's counts declare before the service allocates them.
//
// An input is one request, or several separated by kRequestSeparator (so
// that one input can carry a sequence, from the start state, that needs
// several requests to reach a state). A request is two selector bytes
// (little-endian, taken modulo the number of fuzzed types) and then its
// payload. A window file (VelmRequestFuzzer.cpp) joins inputs with
// kInputSeparator.
#pragma once

#include "dbservice/RequestTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Every request type in order from kFirstDbRequest to kLastDbRequest, then
// types the service does not know. The committed corpus selects types by
// their place here: the order never changes.
inline constexpr int kUnknownFuzzTypes[] = {255, 295, 300, -1};
inline constexpr size_t kFuzzTypeCount = kDbRequestCount + std::size(kUnknownFuzzTypes);
inline constexpr std::array<int, kFuzzTypeCount> kFuzzTypes = [] {
    std::array<int, kFuzzTypeCount> types{};
    size_t i = 0;
    for (int type = kFirstDbRequest; type <= kLastDbRequest; ++type)
        types[i++] = type;
    for (int type : kUnknownFuzzTypes)
        types[i++] = type;
    return types;
}();
inline constexpr size_t kSelectorSize = 2;

int fuzzTypeOfSelector(const uint8_t* selector);
// The selector bytes that pick `type` (which must be one of kFuzzTypes).
std::vector<uint8_t> selectorOfType(int type);

inline constexpr uint8_t kRequestSeparator[] = {0x00, 0xff, 'R', 'Q'};
inline constexpr uint8_t kInputSeparator[] = {0x00, 0xff, 'I', 'N'};
inline constexpr size_t kMaxRequestsPerInput = 16;

struct FuzzRequest {
    int type;
    std::span<const uint8_t> payload;
};
using FuzzInput = std::vector<FuzzRequest>;

// The inputs in `bytes` (one, unless they are a window file). Empty when a
// piece is shorter than a selector or an input holds more than
// kMaxRequestsPerInput requests.
std::vector<FuzzInput> splitInputs(std::span<const uint8_t> bytes);

// The first int of the payload names an owner for these types.
bool requestHasOwner(int type);

// Above this, a payload's counts make the reader allocate (and zero-fill)
// more than the harness lets one input cost. Above the bridge's
// 1048576-byte payload limit and the reader's 128 KiB large-allocation
// warning, so the large paths are still reached.
inline constexpr uint64_t kMaxDeclaredBytes = 2u << 20;
// Values the handlers walk one by one (ints, longs, byte arrays: an owner to
// release, a value to bind, an allocation per byte array).
inline constexpr uint64_t kMaxDeclaredElements = 4096;

struct DeclaredCost {
    uint64_t bytes = 0;
    uint64_t elements = 0;
    bool withinLimits() const { return bytes <= kMaxDeclaredBytes && elements <= kMaxDeclaredElements; }
};

// Walks the payload of `type` as the request's reader consumes it (bytes past
// the end read as zero) and adds up what its strings, arrays and the sizes
// handlers allocate from (the count of a blob read) declare. Stops counting
// once a limit is passed.
DeclaredCost declaredCost(int type, std::span<const uint8_t> payload);

// One seed input: its requests, each a type and a payload.
struct SeedInput {
    std::string name;
    std::vector<std::pair<int, std::vector<uint8_t>>> requests;
    // The input's bytes: selectors, payloads and separators.
    std::vector<uint8_t> encode() const;
};

// Valid requests of the main types and a few short sequences, aimed at the
// handles of the harness's start state (FuzzStartState.h).
std::vector<SeedInput> seedInputs();
