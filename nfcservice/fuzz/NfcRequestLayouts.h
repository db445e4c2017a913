// The NFC request protocol's layouts as the tapwell fuzzer writes requests
// and checks replies: for each request, its arguments and its reply as
// strings of kinds, and the request that undoes what it registers.
//
// Kinds: 'i' i32, 'h' i16, 'b' byte, 'y' byte array, 's' 16-bit string,
// 'a' array of byte arrays.
#pragma once

#include "nfcservice/NfcProtocol.h"

#include <cstddef>
#include <optional>

struct NfcRequestLayout {
    NfcRequest id;
    const char* arguments;
    const char* reply;
    // The request that removes what a successful reply's handle names (the
    // second reply field), when there is one.
    std::optional<NfcRequest> undo;
};

extern const NfcRequestLayout kNfcRequestLayouts[];
extern const size_t kNfcRequestLayoutCount;
