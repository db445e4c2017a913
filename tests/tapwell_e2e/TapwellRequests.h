// Requests to a running tapwell through the simulated JVM, as the suites
// of this directory make them, and the notifications that came with them.
//
// A notification the service sends while it serves a request leaves before
// that request's reply, on the same channel; so once a reply is in, every
// such notification has arrived, and notifications() finds them all without
// waiting.
#pragma once

#include "jvmpeer/JvmPeer.h"
#include "nfcdev/TapwellHarness.h"
#include "nfcservice/NfcProtocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tapwell_test {

struct Reply {
    bool arrived = false;
    int32_t status = -1;
    int32_t value = 0;
};

inline std::string serviceLog(nfcdev::TapwellHarness& harness)
{
    std::string log;
    for (const std::string& line : harness.service().logLines())
        log += line + "\n";
    return log;
}

// A request whose reply is a status, or a status and one i32.
inline Reply call(nfcdev::TapwellHarness& harness, NfcRequest request, const jvmpeer::Bytes& arguments = {},
                  bool withValue = false)
{
    Reply out;
    std::optional<jvmpeer::PeerDatagram> reply = harness.bridge().request(nfcCode(request), arguments);
    if (!reply)
        return out;
    jvmpeer::PeerDecoder decoder = reply->decoder();
    out.arrived = true;
    out.status = decoder.int32();
    if (withValue)
        out.value = decoder.int32();
    return out;
}

inline Reply callValue(nfcdev::TapwellHarness& harness, NfcRequest request, const jvmpeer::Bytes& arguments = {})
{
    return call(harness, request, arguments, true);
}

inline jvmpeer::Bytes i32(int32_t value)
{
    return jvmpeer::PeerEncoder().int32(value).bytes();
}

inline jvmpeer::Bytes u8(uint8_t value)
{
    return jvmpeer::PeerEncoder().byte(value).bytes();
}

struct Notification {
    int16_t type;
    std::vector<int32_t> values;
    bool operator==(const Notification&) const = default;
};

// The notifications received so far, each as its i32 values (count of them
// given per type by the caller).
inline std::vector<Notification> notifications(nfcdev::TapwellHarness& harness, size_t valuesEach)
{
    std::vector<Notification> out;
    while (std::optional<jvmpeer::PeerDatagram> datagram = harness.bridge().receive(0)) {
        jvmpeer::PeerDecoder decoder = datagram->decoder();
        Notification notification{datagram->type, {}};
        for (size_t i = 0; i < valuesEach; ++i)
            notification.values.push_back(decoder.int32());
        out.push_back(notification);
    }
    return out;
}

inline int32_t setEnabledServices(nfcdev::TapwellHarness& harness, int32_t mask)
{
    return call(harness, NfcRequest::SetEnabledNfcServices, i32(mask)).status;
}

// The next datagram of the type within the time; those of other types that
// arrive first go to `others` (when given).
inline std::optional<jvmpeer::PeerDatagram> receiveOf(nfcdev::TapwellHarness& harness, NfcNotification type,
                                                      int timeoutMs = 10000,
                                                      std::vector<jvmpeer::PeerDatagram>* others = nullptr)
{
    while (std::optional<jvmpeer::PeerDatagram> datagram = harness.bridge().receive(timeoutMs)) {
        if (datagram->type == nfcCode(type))
            return datagram;
        if (others != nullptr)
            others->push_back(*datagram);
    }
    return std::nullopt;
}

// A card-detected notification (308 or 342).
struct CardReport {
    int16_t type = 0;
    int32_t listener = 0;
    int32_t connection = 0;
    std::vector<uint8_t> kinds;
    uint8_t tagName = 0;
    std::vector<uint8_t> information;
};

inline CardReport decodeCardReport(const jvmpeer::PeerDatagram& datagram)
{
    jvmpeer::PeerDecoder decoder = datagram.decoder();
    CardReport report;
    report.type = datagram.type;
    report.listener = decoder.int32();
    report.connection = decoder.int32();
    report.kinds = decoder.byteArray().value_or(jvmpeer::Bytes{});
    report.tagName = decoder.byte();
    report.information = decoder.byteArray().value_or(jvmpeer::Bytes{});
    return report;
}

// One tag-information entry as it travels: key, u16 little-endian length, value.
inline std::vector<uint8_t> tagEntry(uint8_t key, const std::vector<uint8_t>& value)
{
    std::vector<uint8_t> entry = {key, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
    entry.insert(entry.end(), value.begin(), value.end());
    return entry;
}

inline std::vector<uint8_t> littleWord(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

} // namespace tapwell_test
