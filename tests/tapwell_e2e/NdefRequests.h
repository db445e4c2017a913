// The NDEF requests of tapwell as the suites make them (259 to 275, 305 to
// 307, 311), their replies, and NDEF bytes in the NFC Forum format.
#pragma once

#include "TapwellRequests.h"

#include <optional>
#include <string>
#include <vector>

namespace tapwell_test {

using jvmpeer::Bytes;
using jvmpeer::PeerEncoder;

// One short record: header flags | TNF, then the fields.
inline Bytes ndefRecord(uint8_t flags, uint8_t tnf, const std::string& type, const Bytes& payload, const Bytes& id = {})
{
    // Builds the record in wire order: header, type length, payload length, optional id length,
    // then the type, id and payload bytes. For example uriMessage(1, "a.b") has a payload of four
    // bytes and yields D1 01 04 55 01 61 2E 62.
    Bytes out;
    // A payload of 255 bytes still has a one-byte length; from 256 on the length takes four bytes
    // and the short-record bit must stay clear, or a parser would take the wrong bytes for the
    // type.
    bool shortRecord = payload.size() < 256;
    // 0x10 marks a short record and 0x08 says that an id length follows. Both are derived here, so
    // callers pass only the begin and end flags.
    out.push_back(static_cast<uint8_t>(flags | tnf | (shortRecord ? 0x10 : 0) | (id.empty() ? 0 : 0x08)));
    // The type length has one byte, as has the id length below, so neither field may exceed 255
    // bytes.
    out.push_back(static_cast<uint8_t>(type.size()));
    if (shortRecord) {
        out.push_back(static_cast<uint8_t>(payload.size()));
    } else {
        // The long form is big-endian: 300 bytes are written as 00 00 01 2C.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(payload.size() >> shift));
    }
    // Without an id the length byte is left out altogether, not written as zero, to agree with the
    // clear 0x08 bit.
    if (!id.empty())
        out.push_back(static_cast<uint8_t>(id.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A message of a single record carries both the begin and the end flag. A longer message has kMb
// on its first record and kMe on its last.
constexpr uint8_t kMb = 0x80;
constexpr uint8_t kMe = 0x40;
constexpr uint8_t kTnfWellKnown = 1;
constexpr uint8_t kTnfMedia = 2;
// Used as a filter in requests, not in a record: the TNF field has three bits, and 8 passed to
// ndefRecord would set the id-length bit.
constexpr uint8_t kTnfAny = 8;

// A message of one well-known URI record ("U", prefix code then the rest).
inline Bytes uriMessage(uint8_t prefix, const std::string& rest)
{
    Bytes payload = {prefix};
    payload.insert(payload.end(), rest.begin(), rest.end());
    return ndefRecord(kMb | kMe, kTnfWellKnown, "U", payload);
}

inline Bytes textMessage(const std::string& text)
{
    // The status byte 0x02 means UTF-8 text with a language code of two bytes, which follows as
    // "en". Another language code of a different length needs another status byte.
    Bytes payload = {0x02, 'e', 'n'};
    payload.insert(payload.end(), text.begin(), text.end());
    return ndefRecord(kMb | kMe, kTnfWellKnown, "T", payload);
}

inline PeerEncoder& typeArgument(PeerEncoder& encoder, const std::optional<std::u16string>& type)
{
    // No type is sent as a null string, which the encoding keeps apart from an empty one. The
    // encoder comes back by reference so that calls can be chained.
    return type ? encoder.string16(*type) : encoder.nullString();
}

inline PeerEncoder& bytesArgument(PeerEncoder& encoder, const std::optional<Bytes>& bytes)
{
    // As with typeArgument, nullopt becomes a null array, while an empty Bytes is sent as an array
    // without elements.
    return bytes ? encoder.byteArray(*bytes) : encoder.nullArray();
}

// Replies 265 and 311.
struct MessageReply {
    // Tells a missing reply from one that carries a status; the status alone stays at -1 when
    // nothing came.
    bool arrived = false;
    int32_t status = -1;
    int32_t message = 0;
    int32_t records = 0;
    int32_t length = 0;
};

inline MessageReply messageReply(std::optional<jvmpeer::PeerDatagram> reply)
{
    MessageReply out;
    // Without a reply the defaults go back unchanged, so a test that checks only the status still
    // fails against a success code.
    if (!reply)
        return out;
    jvmpeer::PeerDecoder decoder = reply->decoder();
    out.arrived = true;
    // Each read moves the decoder on, so these four lines must keep the order of the reply's
    // fields.
    out.status = decoder.int32();
    out.message = decoder.int32();
    out.records = decoder.int32();
    out.length = decoder.int32();
    return out;
}

// Reply 266.
struct RecordReply {
    // There is no separate arrival flag here: -1 is what record() leaves when no reply came.
    int32_t status = -1;
    int32_t tnf = 0;
    std::optional<Bytes> type;
    std::optional<Bytes> identifier;
    std::optional<Bytes> payload;
};

class NdefClient {
public:
    // Keeps a reference only, so the harness must outlive the client and be started before the
    // first request.
    explicit NdefClient(nfcdev::TapwellHarness& harness) : m_harness(harness) { }

    Reply registerListener(int32_t tnf, const std::optional<std::u16string>& type = std::nullopt)
    {
        PeerEncoder encoder;
        // The TNF travels as a 32-bit integer here but as a single byte in read() and append();
        // the widths are part of each request's layout.
        encoder.int32(tnf);
        typeArgument(encoder, type);
        return callValue(m_harness, NfcRequest::RegisterForNdefMessageDetection, encoder.bytes());
    }
    int32_t deregister(int32_t listener)
    {
        return call(m_harness, NfcRequest::DeregisterForNdefMessageDetection, i32(listener)).status;
    }
    MessageReply read(int32_t connection, uint8_t tnf = kTnfAny,
                      const std::optional<std::u16string>& type = std::nullopt)
    {
        PeerEncoder encoder;
        // With the default arguments the request names kTnfAny and a null type, so it sets no
        // filter of its own.
        encoder.int32(connection).byte(tnf);
        typeArgument(encoder, type);
        return messageReply(m_harness.bridge().request(nfcCode(NfcRequest::ReadNdefMessage), encoder.bytes()));
    }
    // Takes the handle of a message already read, not that of the connection.
    MessageReply readNext(int32_t message)
    {
        return messageReply(m_harness.bridge().request(nfcCode(NfcRequest::ReadNextNdefMessage), i32(message)));
    }
    RecordReply record(int32_t message, int32_t index)
    {
        RecordReply out;
        std::optional<jvmpeer::PeerDatagram> reply = m_harness.bridge().request(
            nfcCode(NfcRequest::ReadNdefRecord), PeerEncoder().int32(message).int32(index).bytes());
        if (!reply)
            return out;
        jvmpeer::PeerDecoder decoder = reply->decoder();
        // The three arrays follow the two integers in the order type, identifier, payload.
        // Swapping two of these reads would still compile, as the fields share a type.
        out.status = decoder.int32();
        out.tnf = decoder.int32();
        out.type = decoder.byteArray();
        out.identifier = decoder.byteArray();
        out.payload = decoder.byteArray();
        return out;
    }
    // Status and the message's bytes (272).
    std::pair<int32_t, std::optional<Bytes>> bytes(int32_t message)
    {
        std::optional<jvmpeer::PeerDatagram> reply =
            m_harness.bridge().request(nfcCode(NfcRequest::GetNdefMessageBytes), i32(message));
        if (!reply)
            return {-1, std::nullopt};
        jvmpeer::PeerDecoder decoder = reply->decoder();
        // The status is taken out first because it comes before the array in the reply.
        int32_t status = decoder.int32();
        return {status, decoder.byteArray()};
    }
    Reply create() { return callValue(m_harness, NfcRequest::CreateNdefMessage); }
    // Status, handle, record count (271).
    std::vector<int32_t> build(const std::optional<Bytes>& bytes)
    {
        PeerEncoder encoder;
        bytesArgument(encoder, bytes);
        std::optional<jvmpeer::PeerDatagram> reply =
            m_harness.bridge().request(nfcCode(NfcRequest::BuildNdefMessage), encoder.bytes());
        // No reply gives an empty vector, so a caller must check the size before it indexes the
        // status, handle or count.
        if (!reply)
            return {};
        jvmpeer::PeerDecoder decoder = reply->decoder();
        int32_t status = decoder.int32();
        int32_t handle = decoder.int32();
        return {status, handle, decoder.int32()};
    }
    int32_t append(int32_t message, uint8_t tnf, const std::optional<std::u16string>& type,
                   const std::optional<Bytes>& identifier, const std::optional<Bytes>& payload)
    {
        PeerEncoder encoder;
        // The identifier and the payload are encoded alike, so their order below is all that tells
        // them apart.
        encoder.int32(message).byte(tnf);
        typeArgument(encoder, type);
        bytesArgument(encoder, identifier);
        bytesArgument(encoder, payload);
        return call(m_harness, NfcRequest::AppendNdefRecord, encoder.bytes()).status;
    }
    // Both flags are sent as bytes and default to 0, which leaves a plain write.
    int32_t write(int32_t target, int32_t message, uint8_t lock = 0, uint8_t erase = 0)
    {
        return call(m_harness, NfcRequest::WriteNdefMessage,
                    PeerEncoder().int32(target).int32(message).byte(lock).byte(erase).bytes())
            .status;
    }
    int32_t close(int32_t message) { return call(m_harness, NfcRequest::CloseNdefMessage, i32(message)).status; }
    int32_t erase(int32_t connection) { return call(m_harness, NfcRequest::EraseNdefTag, i32(connection)).status; }
    int32_t lock(int32_t connection) { return call(m_harness, NfcRequest::LockNdefTag, i32(connection)).status; }
    // Status and the locked flag (307).
    std::pair<int32_t, uint8_t> isLocked(int32_t connection)
    {
        std::optional<jvmpeer::PeerDatagram> reply =
            m_harness.bridge().request(nfcCode(NfcRequest::IsNdefTagLocked), i32(connection));
        // The flag is 0 here too, so it means something only after the status has been checked.
        if (!reply)
            return {-1, 0};
        jvmpeer::PeerDecoder decoder = reply->decoder();
        int32_t status = decoder.int32();
        return {status, decoder.byte()};
    }
    Reply createVirtualTag(int32_t tagType, const std::optional<Bytes>& identifier, int32_t maximum)
    {
        PeerEncoder encoder;
        // The maximum goes after the identifier, although both integers would fit together in
        // front.
        encoder.int32(tagType);
        bytesArgument(encoder, identifier);
        encoder.int32(maximum);
        return callValue(m_harness, NfcRequest::CreateVirtualNdefTag, encoder.bytes());
    }
    int32_t startEmulation(int32_t tag, uint8_t flag = 0)
    {
        return call(m_harness, NfcRequest::StartTagEmulation, PeerEncoder().int32(tag).byte(flag).bytes()).status;
    }
    int32_t stopEmulation(int32_t tag) { return call(m_harness, NfcRequest::StopTagEmulation, i32(tag)).status; }

private:
    nfcdev::TapwellHarness& m_harness;
};

// A notification 263: listener, message, record count, message length.
struct NdefDetected {
    int32_t listener = 0;
    int32_t message = 0;
    int32_t records = 0;
    int32_t length = 0;
};

inline std::optional<NdefDetected> nextNdefDetected(nfcdev::TapwellHarness& harness, int timeoutMs = 10000)
{
    // Waits up to ten seconds by default. A timeout gives nullopt, so a test can also use a short
    // timeout to show that no message was reported.
    std::optional<jvmpeer::PeerDatagram> datagram = receiveOf(harness, NfcNotification::NdefMessageDetected, timeoutMs);
    if (!datagram)
        return std::nullopt;
    jvmpeer::PeerDecoder decoder = datagram->decoder();
    NdefDetected out;
    out.listener = decoder.int32();
    out.message = decoder.int32();
    out.records = decoder.int32();
    out.length = decoder.int32();
    return out;
}

} // namespace tapwell_test
