/*
 * Builds requests by appending to one growing buffer and takes replies apart by moving a single
 * cursor forward. The bytes do not name the type of a value, so calls must follow the field order
 * of the message exactly. Longer values are composed of the fixed-width ones, a width or count
 * first and then the elements. Every read ends in ReplyReader::raw, the one place that checks the
 * bounds and advances.
 */
#include "support/WireCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

void Wire::raw(const void* p, size_t n)
{
    // An empty vector may give a null data(), so the pointer is left alone when there is nothing
    // to append.
    if (n == 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(p);
    m_data.insert(m_data.end(), bytes, bytes + n);
}

Wire& Wire::i8(uint8_t value)
{
    m_data.push_back(value);
    return *this;
}

Wire& Wire::i32(int32_t value)
{
    // Shifting an unsigned copy makes the bytes independent of the host's order: 0x01020304 is
    // appended as 04 03 02 01, and -1 as four FF bytes.
    uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        m_data.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
}

Wire& Wire::i64(int64_t value)
{
    uint64_t u = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        m_data.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
}

Wire& Wire::f64(double value)
{
    // Sends the bit pattern, not a converted number: 1.0 goes out as 0x3FF0000000000000, low byte
    // first.
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return i64(bits);
}

Wire& Wire::str(const std::optional<std::string>& text)
{
    if (!text)
        return i8(0);
    // An empty string stays distinct from null: width 1 and length 0 take five bytes, null takes
    // one.
    i8(1);
    i32(static_cast<int32_t>(text->size()));
    raw(text->data(), text->size());
    return *this;
}

Wire& Wire::str16(const std::vector<uint16_t>& units)
{
    i8(2);
    // The length counts units, not bytes: two units give length 2 and then four bytes.
    i32(static_cast<int32_t>(units.size()));
    for (uint16_t unit : units) {
        i8(static_cast<uint8_t>(unit & 0xFF));
        i8(static_cast<uint8_t>(unit >> 8));
    }
    return *this;
}

Wire& Wire::bytes(const std::optional<Bytes>& data)
{
    if (!data)
        return i32(-1);
    i32(static_cast<int32_t>(data->size()));
    raw(data->data(), data->size());
    return *this;
}

Wire& Wire::ints(const std::optional<std::vector<int32_t>>& values)
{
    if (!values)
        return i32(-1);
    i32(static_cast<int32_t>(values->size()));
    for (int32_t v : *values)
        i32(v);
    return *this;
}

Wire& Wire::longs(const std::optional<std::vector<int64_t>>& values)
{
    if (!values)
        return i32(-1);
    i32(static_cast<int32_t>(values->size()));
    for (int64_t v : *values)
        i64(v);
    return *this;
}

Wire& Wire::arrays(const std::optional<std::vector<std::optional<Bytes>>>& values)
{
    if (!values)
        return i32(-1);
    i32(static_cast<int32_t>(values->size()));
    // Elements carry their own counts, so {null, {0xAB}} becomes 2, -1, 1 and the byte AB.
    for (const auto& v : *values)
        bytes(v);
    return *this;
}

void ReplyReader::raw(void* p, size_t n)
{
    // ADD_FAILURE only records the failure and returns; the throw keeps the caller from decoding
    // bytes that never arrived. The cursor has not moved by then.
    if (remaining() < n) {
        ADD_FAILURE() << "reply too short: wanted " << n << " bytes at " << m_position << " of " << m_data.size();
        throw std::runtime_error("short reply");
    }
    if (n > 0)
        std::memcpy(p, m_data.data() + m_position, n);
    m_position += n;
}

int32_t ReplyReader::i32()
{
    uint8_t b[4];
    raw(b, 4);
    // Each byte is widened to unsigned first, because a promoted int would overflow when a byte of
    // 0x80 or more is shifted by 24.
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

int64_t ReplyReader::i64()
{
    uint8_t b[8];
    raw(b, 8);
    uint64_t u = 0;
    // Goes from the last byte down, since the most significant one comes last on the wire.
    for (int i = 7; i >= 0; --i)
        u = u << 8 | b[i];
    return static_cast<int64_t>(u);
}

std::optional<std::string> ReplyReader::str()
{
    uint8_t width;
    raw(&width, 1);
    if (width == 0)
        return std::nullopt;
    EXPECT_EQ(width, 1) << "replies carry 8-bit strings";
    int32_t length = i32();
    std::string text(static_cast<size_t>(length), '\0');
    raw(text.data(), text.size());
    return text;
}

std::optional<Bytes> ReplyReader::bytes()
{
    int32_t count = i32();
    // Any negative count reads as null, although Wire itself writes only -1.
    if (count < 0)
        return std::nullopt;
    Bytes data(static_cast<size_t>(count));
    raw(data.data(), data.size());
    return data;
}

std::optional<std::vector<int32_t>> ReplyReader::ints()
{
    int32_t count = i32();
    if (count < 0)
        return std::nullopt;
    std::vector<int32_t> values;
    // Growing element by element makes an oversized count fail at the first missing element
    // instead of reserving memory for the whole claim.
    for (int32_t i = 0; i < count; ++i)
        values.push_back(i32());
    return values;
}

std::optional<std::vector<int64_t>> ReplyReader::longs()
{
    int32_t count = i32();
    if (count < 0)
        return std::nullopt;
    std::vector<int64_t> values;
    for (int32_t i = 0; i < count; ++i)
        values.push_back(i64());
    return values;
}

std::optional<std::vector<std::optional<Bytes>>> ReplyReader::arrays()
{
    int32_t count = i32();
    if (count < 0)
        return std::nullopt;
    std::vector<std::optional<Bytes>> values;
    for (int32_t i = 0; i < count; ++i)
        values.push_back(bytes());
    return values;
}

std::optional<std::vector<std::string>> ReplyReader::strings()
{
    int32_t count = i32();
    if (count < 0)
        return std::nullopt;
    std::vector<std::string> values;
    for (int32_t i = 0; i < count; ++i) {
        auto text = str();
        EXPECT_TRUE(text.has_value());
        // A null element fails the test but still takes a place as an empty string, so later
        // indexes stay aligned.
        values.push_back(text.value_or(""));
    }
    return values;
}
