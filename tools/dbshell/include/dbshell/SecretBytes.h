// Key material on its way to the database service. The bytes are zeroed
// when the holder goes or is cleared, and the buffer never grows by
// reallocation (which would leave a copy behind): its capacity is fixed
// when it is made. Nothing that holds a key prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dbshell {

class SecretBytes {
public:
    explicit SecretBytes(size_t capacity = 0) { m_bytes.reserve(capacity); }
    ~SecretBytes() { clear(); }
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) { }
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_bytes = std::move(other.m_bytes);
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    // False (and nothing appended) when the bytes do not fit the capacity.
    bool append(const void* data, size_t n)
    {
        if (n > m_bytes.capacity() - m_bytes.size())
            return false;
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + n);
        return true;
    }
    bool push(uint8_t byte) { return append(&byte, 1); }

    void clear()
    {
        if (!m_bytes.empty())
            explicit_bzero(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }

    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    size_t capacity() const { return m_bytes.capacity(); }
    // For code that hands the bytes to a transport and clears them after.
    std::vector<uint8_t>& storage() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace dbshell
