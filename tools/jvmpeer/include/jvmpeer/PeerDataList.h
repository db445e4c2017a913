// The simulated JVM's own DataList encoder and decoder.
//
// Written from the byte layout alone, apart from the native DataList code, so
// that a fault in one is not mirrored by the other: every value is laid out
// byte by byte, little-endian.
//   byte: 1 byte; int: 4; long: 8;
//   string: width byte 0 (null) | 1 (8-bit) | 2 (16-bit), int length in
//     characters, then the characters (no terminator);
//   array: int count (negative = null), then the elements;
//   array of byte arrays: int count, then each byte array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jvmpeer {

using Bytes = std::vector<uint8_t>;

class PeerEncoder {
public:
    PeerEncoder& byte(uint8_t value);
    PeerEncoder& int32(int32_t value);
    PeerEncoder& int64(int64_t value);
    PeerEncoder& string(const std::string& text);
    PeerEncoder& nullString();
    PeerEncoder& string16(const std::u16string& text);
    PeerEncoder& byteArray(const Bytes& data);
    // The bytes of the text as a byte array (SQL and bound text travel so).
    PeerEncoder& text(const std::string& text);
    PeerEncoder& shortArray(const std::vector<uint16_t>& data);
    PeerEncoder& intArray(const std::vector<int32_t>& data);
    PeerEncoder& longArray(const std::vector<int64_t>& data);
    // An array of any element kind given as null (count -1).
    PeerEncoder& nullArray();
    PeerEncoder& arrayOfByteArrays(const std::vector<std::optional<Bytes>>& arrays);
    PeerEncoder& raw(const void* data, size_t n);

    const Bytes& bytes() const { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

private:
    void little(uint64_t value, int width);
    template <class T>
    PeerEncoder& numbers(const std::vector<T>& data);

    Bytes m_bytes;
};

// Reads values in order. Reading past the end yields zeros and sets overrun().
class PeerDecoder {
public:
    PeerDecoder() = default;
    explicit PeerDecoder(Bytes bytes) : m_bytes(std::move(bytes)) { }

    uint8_t byte();
    int32_t int32();
    int64_t int64();
    // Widths 1 and 2 (of a 16-bit unit only the low byte is kept); null for width 0.
    std::optional<std::string> string();
    std::optional<std::u16string> string16();
    std::optional<Bytes> byteArray();
    std::optional<std::vector<uint16_t>> shortArray();
    std::optional<std::vector<int32_t>> intArray();
    std::optional<std::vector<int64_t>> longArray();
    std::optional<std::vector<std::optional<Bytes>>> arrayOfByteArrays();
    // An int count, then that many strings (a null one read as ""); null
    // for a negative count.
    std::optional<std::vector<std::string>> strings();
    // Passes over n bytes the reader has no use for; past the end sets overrun().
    void skip(size_t n);

    size_t position() const { return m_position; }
    bool atEnd() const { return remaining() == 0; }
    size_t remaining() const { return m_position < m_bytes.size() ? m_bytes.size() - m_position : 0; }
    bool overrun() const { return m_overrun; }

private:
    uint64_t little(int width);
    template <class T>
    std::optional<std::vector<T>> numbers();
    // A count that is negative (null) or larger than what is left (overrun).
    std::optional<size_t> count(size_t elementSize);

    Bytes m_bytes;
    size_t m_position = 0;
    bool m_overrun = false;
};

} // namespace jvmpeer
