// The one encoder of requests and decoder of replies of the tests: the
// simulated JVM's own, written from the byte layout apart from the service's
// DataList code, so a fault in one is not mirrored by the other.
#pragma once

#include "jvmpeer/PeerDataList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

using jvmpeer::Bytes;
using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

inline Bytes asBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A double as the 64-bit pattern the protocol carries it in.
inline int64_t bitsOf(double value)
{
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A reply read by a test: a read past its end fails the test when the reply
// goes out of scope.
class Reply : public PeerDecoder {
public:
    explicit Reply(Bytes bytes) : PeerDecoder(std::move(bytes)) { }
    Reply(const Reply&) = default;
    Reply& operator=(const Reply&) = default;
    ~Reply() { EXPECT_FALSE(overrun()) << "a read went past the end of the reply"; }
};
