// The secure-element requests of the tapwell suites, the eSE they start
// with and what the device logs of it.
#pragma once

#include "TapwellRequests.h"
#include "nfcdev/SecureElements.h"
#include "opennfc/DriverProtocol.h"

#include <optional>
#include <vector>

namespace tapwell_test {

using Apdu = std::vector<uint8_t>;

// An applet of the tests' own, with a short and a long answer.
inline const Apdu kTestAppletAid{0xA0, 0x00, 0x00, 0x01, 0x51, 0x00};
// The 0x06 is the length of kTestAppletAid, whose bytes follow it. A change to the AID must be
// made here as well, length included.
inline const Apdu kSelectTestApplet{0x00, 0xA4, 0x04, 0x00, 0x06, 0xA0, 0x00, 0x00, 0x01, 0x51, 0x00};
inline const Apdu kGetData{0x80, 0xCA, 0x00, 0x00, 0x00};
// The last two bytes, 90 00, are the success status word, so the data proper is 01 02 03.
inline const Apdu kGetDataResponse{0x01, 0x02, 0x03, 0x90, 0x00};
inline const Apdu kReadLong{0x80, 0xB0, 0x00, 0x00, 0x00};
// More than 256, so the answer exceeds what a short APDU can return. The status word is not
// counted.
constexpr size_t kLongResponseLength = 300;

// The fifth byte of each command counts the data after it: two bytes in the first, three in the
// second.
inline const std::vector<Apdu> kWipeApdus{{0x80, 0xE4, 0x00, 0x00, 0x02, 0x4F, 0x00},
                                          {0x80, 0xE4, 0x00, 0x80, 0x03, 0x4F, 0x01, 0x07}};

inline Apdu longResponse()
{
    Apdu response(kLongResponseLength);
    // The cast wraps the pattern: bytes 0 to 255 run from 00 to FF, and the remaining 44 start
    // again at 00 and end at 2B. With the status word the answer has 302 bytes.
    for (size_t i = 0; i < response.size(); ++i)
        response[i] = static_cast<uint8_t>(i);
    response.push_back(0x90);
    response.push_back(0x00);
    return response;
}

// The eSE with the card manager, the lock applet over kWipeApdus and the
// tests' applet.
inline nfcdev::EmbeddedSe testEse()
{
    nfcdev::EmbeddedSe ese;
    ese.applets.push_back(nfcdev::issuerSecurityDomain());
    ese.applets.push_back(nfcdev::lockApplet(kWipeApdus));
    nfcdev::SeApplet applet;
    applet.aid = kTestAppletAid;
    // Each rule pairs a whole command with its whole answer, status word included.
    applet.rules.push_back({kGetData, kGetDataResponse, false});
    applet.rules.push_back({kReadLong, longResponse(), false});
    ese.applets.push_back(applet);
    return ese;
}

struct BytesReply {
    bool arrived = false;
    int32_t status = -1;
    std::optional<jvmpeer::Bytes> bytes;
};

inline BytesReply callBytes(nfcdev::TapwellHarness& harness, NfcRequest request, const jvmpeer::Bytes& arguments)
{
    BytesReply out;
    std::optional<jvmpeer::PeerDatagram> reply = harness.bridge().request(nfcCode(request), arguments);
    // With no reply, arrived stays false and the status -1, so a refused request can be told from
    // a silent one.
    if (!reply)
        return out;
    jvmpeer::PeerDecoder decoder = reply->decoder();
    out.arrived = true;
    out.status = decoder.int32();
    out.bytes = decoder.byteArray();
    return out;
}

inline int32_t setSePolicy(nfcdev::TapwellHarness& harness, int32_t storage, int32_t protocols)
{
    return call(harness, NfcRequest::SetSePolicy,
                jvmpeer::PeerEncoder().int32(0).int32(storage).int32(protocols).bytes())
        .status;
}

inline int32_t enableAllFeatures(nfcdev::TapwellHarness& harness)
{
    // 0xFF sets the low eight feature bits at once.
    return call(harness, NfcRequest::SetEnabledNfcServices, i32(0xFF)).status;
}

inline Reply openSeConnection(nfcdev::TapwellHarness& harness, uint8_t force = 0)
{
    return callValue(harness, NfcRequest::OpenSeConnection, jvmpeer::PeerEncoder().int32(0).byte(force).bytes());
}

// The default maximum of 258 fits 256 data bytes and the status word. The 302 bytes of
// longResponse() need a larger one.
inline BytesReply exchangeApdu(nfcdev::TapwellHarness& harness, int32_t handle, const Apdu& apdu, int32_t maximum = 258)
{
    return callBytes(harness, NfcRequest::ExchangeIso7816Apdu,
                     jvmpeer::PeerEncoder().int32(handle).byteArray(apdu).int32(maximum).bytes());
}

// Counts what reached the device, so `request` is a driver request code and not an NfcRequest of
// the JVM side.
inline size_t countRequests(nfcdev::TapwellHarness& harness, int32_t request)
{
    return harness.device().countOf(request);
}

// The inputs of every request `request` the device received, in order.
inline std::vector<jvmpeer::Bytes> requestInputs(nfcdev::TapwellHarness& harness, int32_t request)
{
    std::vector<jvmpeer::Bytes> out;
    for (const nfcdev::LoggedRequest& entry : harness.device().log())
        if (entry.request == request)
            out.push_back(entry.input);
    return out;
}

} // namespace tapwell_test
