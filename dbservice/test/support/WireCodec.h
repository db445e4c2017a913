// A test's own encoder of requests and decoder of replies, written from the
// wire layout alone (little-endian, untagged), so that a fault in the
// service's DataList code is not mirrored by the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class Wire {
public:
    Wire& i8(uint8_t value);
    Wire& i32(int32_t value);
    Wire& i64(int64_t value);
    Wire& f64(double value);
    // Width-1 string; nullopt is the null string (width byte 0).
    Wire& str(const std::optional<std::string>& text);
    // Width-2 string of the given 16-bit units.
    Wire& str16(const std::vector<uint16_t>& units);
    // Byte array; nullopt is the null array (count -1).
    Wire& bytes(const std::optional<Bytes>& data);
    Wire& text(const std::string& data) { return bytes(Bytes(data.begin(), data.end())); }
    Wire& ints(const std::optional<std::vector<int32_t>>& values);
    Wire& longs(const std::optional<std::vector<int64_t>>& values);
    Wire& arrays(const std::optional<std::vector<std::optional<Bytes>>>& values);

    const Bytes& data() const { return m_data; }

private:
    void raw(const void* p, size_t n);
    Bytes m_data;
};

// Reads a reply; every read past the end fails the reading test.
class ReplyReader {
public:
    explicit ReplyReader(Bytes data) : m_data(std::move(data)) {}
    int32_t i32();
    int64_t i64();
    std::optional<std::string> str();
    std::optional<Bytes> bytes();
    std::optional<std::vector<int32_t>> ints();
    std::optional<std::vector<int64_t>> longs();
    // count then byte arrays (each nullable).
    std::optional<std::vector<std::optional<Bytes>>> arrays();
    std::optional<std::vector<std::string>> strings();
    bool atEnd() const { return m_position == m_data.size(); }
    size_t remaining() const { return m_data.size() - m_position; }

private:
    void raw(void* p, size_t n);
    Bytes m_data;
    size_t m_position = 0;
};

inline Bytes asBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}
