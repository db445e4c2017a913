/*
 * Encodes values into a byte list and decodes them again, with integers stored low byte first.
 * Strings start with a width byte and then a count of units; arrays start with a count, where a
 * negative one means null. The decoder must ask for values in the order they were written, as the
 * bytes hold no field names. Reading past the end does not throw: it sets m_overrun and yields
 * zeros or nullopt, so a caller can decode a whole record and check once.
 */
#include "jvmpeer/PeerDataList.h"

namespace jvmpeer {

// Writes the low width bytes: 0x1234 with width 2 becomes 34 12.
void PeerEncoder::little(uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

PeerEncoder& PeerEncoder::byte(uint8_t value)
{
    m_bytes.push_back(value);
    return *this;
}

PeerEncoder& PeerEncoder::int32(int32_t value)
{
    little(static_cast<uint32_t>(value), 4);
    return *this;
}

PeerEncoder& PeerEncoder::int64(int64_t value)
{
    little(static_cast<uint64_t>(value), 8);
    return *this;
}

// The width byte 1 says one byte per unit: "ab" becomes 01 02 00 00 00 61 62.
PeerEncoder& PeerEncoder::string(const std::string& text)
{
    byte(1);
    int32(static_cast<int32_t>(text.size()));
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
}

// A null string is a lone zero in place of the width byte, with no count after it.
PeerEncoder& PeerEncoder::nullString()
{
    return byte(0);
}

// The count is in 16-bit units, not bytes, so U+00E9 becomes 02 01 00 00 00 E9 00 and a surrogate
// pair counts as two.
PeerEncoder& PeerEncoder::string16(const std::u16string& text)
{
    byte(2);
    int32(static_cast<int32_t>(text.size()));
    for (char16_t unit : text)
        little(unit, 2);
    return *this;
}

PeerEncoder& PeerEncoder::byteArray(const Bytes& data)
{
    int32(static_cast<int32_t>(data.size()));
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    return *this;
}

// Unlike string, this writes no width byte, so it is read back with byteArray.
PeerEncoder& PeerEncoder::text(const std::string& text)
{
    return byteArray(Bytes(text.begin(), text.end()));
}

template <class T>
PeerEncoder& PeerEncoder::numbers(const std::vector<T>& data)
{
    int32(static_cast<int32_t>(data.size()));
    // Widening a negative value fills the upper bits with ones, but little keeps just sizeof(T)
    // bytes: an int32 of -2 becomes FE FF FF FF.
    for (T value : data)
        little(static_cast<uint64_t>(value), sizeof(T));
    return *this;
}

PeerEncoder& PeerEncoder::shortArray(const std::vector<uint16_t>& data)
{
    return numbers(data);
}

PeerEncoder& PeerEncoder::intArray(const std::vector<int32_t>& data)
{
    return numbers(data);
}

PeerEncoder& PeerEncoder::longArray(const std::vector<int64_t>& data)
{
    return numbers(data);
}

// Takes the place of the count, so a null array (-1) stays distinct from an empty one (0).
PeerEncoder& PeerEncoder::nullArray()
{
    return int32(-1);
}

PeerEncoder& PeerEncoder::arrayOfByteArrays(const std::vector<std::optional<Bytes>>& arrays)
{
    int32(static_cast<int32_t>(arrays.size()));
    for (const auto& array : arrays) {
        if (array)
            byteArray(*array);
        else
            nullArray();
    }
    return *this;
}

PeerEncoder& PeerEncoder::raw(const void* data, size_t n)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    return *this;
}

// A missing byte counts as zero and sets m_overrun: int32 on the two bytes 05 00 returns 5 with
// the flag set.
uint64_t PeerDecoder::little(int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        uint64_t b = 0;
        if (m_position < m_bytes.size())
            b = m_bytes[m_position];
        else
            m_overrun = true;
        ++m_position;
        value |= b << (8 * i);
    }
    return value;
}

uint8_t PeerDecoder::byte()
{
    return static_cast<uint8_t>(little(1));
}

int32_t PeerDecoder::int32()
{
    return static_cast<int32_t>(static_cast<uint32_t>(little(4)));
}

int64_t PeerDecoder::int64()
{
    return static_cast<int64_t>(little(8));
}

// Reads a count and checks it against the bytes left before anything is allocated or looped over.
// The product is taken in 64 bits: a count of 1000 with elements of 4 needs 4000 bytes. Null and
// too large both give nullopt, but only the latter sets m_overrun.
std::optional<size_t> PeerDecoder::count(size_t elementSize)
{
    int32_t n = int32();
    if (n < 0)
        return std::nullopt;
    if (static_cast<uint64_t>(n) * elementSize > remaining()) {
        m_overrun = true;
        return std::nullopt;
    }
    return static_cast<size_t>(n);
}

// Any width other than 1 or 2 ends in nullopt, including the 0 of a null string. From two-byte
// units just the low byte is kept, so 0x0141 comes back as 0x41; string16 keeps the whole unit.
std::optional<std::string> PeerDecoder::string()
{
    uint8_t width = byte();
    if (width != 1 && width != 2)
        return std::nullopt;
    auto n = count(width);
    if (!n)
        return std::nullopt;
    std::string text;
    for (size_t i = 0; i < *n; ++i)
        text.push_back(static_cast<char>(little(width) & 0xff));
    return text;
}

std::optional<std::u16string> PeerDecoder::string16()
{
    uint8_t width = byte();
    if (width != 1 && width != 2)
        return std::nullopt;
    auto n = count(width);
    if (!n)
        return std::nullopt;
    std::u16string text;
    for (size_t i = 0; i < *n; ++i)
        text.push_back(static_cast<char16_t>(little(width)));
    return text;
}

std::optional<Bytes> PeerDecoder::byteArray()
{
    auto n = count(1);
    if (!n)
        return std::nullopt;
    // count has made sure that n bytes are left, so both iterators stay inside the list.
    Bytes data(m_bytes.begin() + static_cast<ptrdiff_t>(m_position),
               m_bytes.begin() + static_cast<ptrdiff_t>(m_position + *n));
    m_position += *n;
    return data;
}

template <class T>
std::optional<std::vector<T>> PeerDecoder::numbers()
{
    auto n = count(sizeof(T));
    if (!n)
        return std::nullopt;
    std::vector<T> data;
    for (size_t i = 0; i < *n; ++i)
        data.push_back(static_cast<T>(little(sizeof(T))));
    return data;
}

std::optional<std::vector<uint16_t>> PeerDecoder::shortArray()
{
    return numbers<uint16_t>();
}

std::optional<std::vector<int32_t>> PeerDecoder::intArray()
{
    return numbers<int32_t>();
}

std::optional<std::vector<int64_t>> PeerDecoder::longArray()
{
    return numbers<int64_t>();
}

std::optional<std::vector<std::optional<Bytes>>> PeerDecoder::arrayOfByteArrays()
{
    // An entry takes at least its four-byte count, which bounds the number of entries.
    auto n = count(4);
    if (!n)
        return std::nullopt;
    std::vector<std::optional<Bytes>> arrays;
    for (size_t i = 0; i < *n; ++i)
        arrays.push_back(byteArray());
    return arrays;
}

std::optional<std::vector<std::string>> PeerDecoder::strings()
{
    // Each string takes at least its width byte.
    auto n = count(1);
    if (!n)
        return std::nullopt;
    std::vector<std::string> texts;
    // A null string in the list becomes an empty one, so positions are kept.
    for (size_t i = 0; i < *n; ++i)
        texts.push_back(string().value_or(""));
    return texts;
}

// Comparing with what is left before adding keeps the position inside the list; a skip too far
// stops at the end and sets m_overrun.
void PeerDecoder::skip(size_t n)
{
    if (n > remaining()) {
        m_overrun = true;
        m_position = m_bytes.size();
        return;
    }
    m_position += n;
}

} // namespace jvmpeer
