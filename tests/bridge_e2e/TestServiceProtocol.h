// Message types of the bridge test service, shared by the service and the
// end-to-end tests that drive it through the simulated JVM.
#pragma once

#include <cstdint>

namespace testservice {

inline constexpr int32_t kBridgeType = 7;
inline constexpr uint64_t kBridgeVersion = 0x0102030405060708ull;

// Synchronous requests from the JVM.
enum Request : int16_t {
    kEcho = 300,          // int n, n bytes -> int n, the same bytes
    kPostSized = 301,     // int n -> async kSizedMessage of n bytes; reply int posted
    kReplySized = 302,    // int n -> reply of n pattern bytes
    kStallForQueue = 303, // int target -> waits until target datagrams are queued; reply int queued
    kAskJvm = 304,        // int type, int nested, int tag -> native request; reply int ok, int answer
    kLogLevel = 305,      // -> int current log level
    kWriteNothing = 306,  // -> empty reply
    kReplyItself = 307,   // -> replies int 7 itself
    kPostCallback = 308,  // -> queues a local callback that posts kCallbackRan
    kCountSequence = 309, // -> int count, int in order (of kSequence messages)
};

// Asynchronous messages.
enum Message : int16_t {
    kSequence = 350,     // JVM -> native: int sequence number
    kAbortTag = 351,     // JVM -> native: int tag; aborts native requests of that tag
    kSizedMessage = 401, // native -> JVM: pattern bytes
    kCallbackRan = 402,  // native -> JVM: int 1
};

// The native request the service sends for kAskJvm carries int 42.
inline constexpr int32_t kAskPayload = 42;

// Byte i of a pattern payload.
inline uint8_t patternByte(uint32_t i)
{
    return static_cast<uint8_t>((i * 131u + (i >> 8)) & 0xff);
}

} // namespace testservice
