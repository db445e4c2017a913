// Test build of the handler families: every handler records its decoded
// arguments and answers known values.
#pragma once

#include "NfcHandlers.h"
#include "nfcservice/NfcProtocol.h"

#include <string>
#include <vector>

// What a handler with a status-only reply answers; records carry status 0.
inline constexpr int32_t kRecordedStatus = 7;
// The first value of every record.
inline constexpr int32_t kRecordedValue = 0x11;

// The calls since the last take, in order.
std::vector<std::string> takeRecordedCalls();
