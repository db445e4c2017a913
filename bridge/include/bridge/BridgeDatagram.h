// The 28-byte header of one datagram on the JVM's channel, and the system
// datagram types and size limits of the bridge protocol.
//
// Byte 0 flags, bytes 1-2 the signed 16-bit message type, byte 3 the signed
// sync id (valid with kFlagSync), bytes 4-27 either the inline payload (zero
// padded) or, with kFlagFifoPayload, the payload length in bytes 4-7 and
// zeros. All integers are little-endian.
//
// A received header whose payload came through the shared-memory Fifo holds,
// in memory only, the address of the local payload copy in bytes 8-15 (a
// whole pointer on this 64-bit machine); that buffer is malloc'd and belongs
// to whoever holds the header until prepDatagramReturnValues hands it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum BridgeSystemType : int16_t {
    kBridgeCreate = 0,
    kBridgeCreateAck = 1,
    kBridgeClose = 2,
    kBridgeSetLogLevel = 3,
    kBridgeLocalCallback = 4,
};

// A payload above this is refused (or, as a reply, sent with a warning).
inline constexpr size_t kMaxDatagramPayload = 1048576;
// A payload length must fit the header's signed view of it.
inline constexpr size_t kMaxPayloadLength = 0x7FFFFFFF;

class BridgeDatagram {
public:
    static constexpr size_t kHeaderSize = 28;
    static constexpr size_t kInlineCapacity = 24;

    static constexpr uint8_t kFlagSystem = 0x80;
    static constexpr uint8_t kFlagFifoPayload = 0x40;
    static constexpr uint8_t kFlagSync = 0x20;
    static constexpr uint8_t kFlagRequest = 0x10;

    BridgeDatagram() { std::memset(m_bytes, 0, sizeof m_bytes); }
    virtual ~BridgeDatagram() = default;
    BridgeDatagram(const BridgeDatagram& other) { std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes); }
    BridgeDatagram& operator=(const BridgeDatagram& other)
    {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        return *this;
    }

    bool isSystem() const { return (m_bytes[0] & kFlagSystem) != 0; }
    bool hasFifoPayload() const { return (m_bytes[0] & kFlagFifoPayload) != 0; }
    bool isSync() const { return (m_bytes[0] & kFlagSync) != 0; }
    bool isRequest() const { return (m_bytes[0] & kFlagRequest) != 0; }
    void setSystem(bool on) { setFlag(kFlagSystem, on); }
    void setFifoPayload(bool on) { setFlag(kFlagFifoPayload, on); }
    void setSync(bool on) { setFlag(kFlagSync, on); }
    void setRequest(bool on) { setFlag(kFlagRequest, on); }
    uint8_t getFlags() const { return m_bytes[0]; }

    int16_t getDatagramType() const
    {
        int16_t type;
        std::memcpy(&type, m_bytes + 1, sizeof type);
        return type;
    }
    void setDatagramType(int16_t type) { std::memcpy(m_bytes + 1, &type, sizeof type); }
    int8_t getSyncId() const { return static_cast<int8_t>(m_bytes[3]); }
    void setSyncId(int8_t id) { m_bytes[3] = static_cast<uint8_t>(id); }

    // Valid with kFlagFifoPayload only.
    uint32_t getPayloadLength() const
    {
        uint32_t length;
        std::memcpy(&length, m_bytes + 4, sizeof length);
        return length;
    }
    void setPayloadLength(uint32_t length)
    {
        std::memset(m_bytes + 4, 0, kInlineCapacity);
        std::memcpy(m_bytes + 4, &length, sizeof length);
    }
    uint8_t* getPayloadPointer() const
    {
        uint8_t* pointer;
        std::memcpy(&pointer, m_bytes + 8, sizeof pointer);
        return pointer;
    }
    void setPayloadPointer(uint8_t* pointer) { std::memcpy(m_bytes + 8, &pointer, sizeof pointer); }

    // Valid without kFlagFifoPayload only: always 24 bytes, zero padded.
    const uint8_t* getInlineData() const { return m_bytes + 4; }
    void setInlineData(const void* data, size_t length)
    {
        std::memset(m_bytes + 4, 0, kInlineCapacity);
        if (length > kInlineCapacity)
            length = kInlineCapacity;
        if (length != 0)
            std::memcpy(m_bytes + 4, data, length);
    }

    // The 28 bytes as they travel.
    uint8_t* getBytes() { return m_bytes; }
    const uint8_t* getBytes() const { return m_bytes; }

private:
    void setFlag(uint8_t flag, bool on)
    {
        m_bytes[0] = static_cast<uint8_t>(on ? (m_bytes[0] | flag) : (m_bytes[0] & ~flag));
    }

    uint8_t m_bytes[kHeaderSize];
};
