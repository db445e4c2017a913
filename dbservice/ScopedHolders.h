// Holders for the buffers a request handler reads from a request (strings,
// arrays, keys) and for the texts it copies into a reply. Every such buffer
// comes from malloc (the DataList reader's convention) and is freed when the
// handler ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <utility>

// Owns one malloc'd buffer and frees it at scope end. Moving it moves the
// ownership; release gives it up.
template <typename T>
class ScopedArray {
public:
    ScopedArray() = default;
    explicit ScopedArray(T* data) : m_data(data) { }
    ~ScopedArray() { std::free(m_data); }
    ScopedArray(ScopedArray&& other) noexcept : m_data(other.release()) { }
    ScopedArray& operator=(ScopedArray&& other) noexcept
    {
        if (this != &other) {
            std::free(m_data);
            m_data = other.release();
        }
        return *this;
    }
    ScopedArray(const ScopedArray&) = delete;
    ScopedArray& operator=(const ScopedArray&) = delete;

    T* get() const { return m_data; }
    T& operator[](size_t i) const { return m_data[i]; }
    explicit operator bool() const { return m_data != nullptr; }
    T* release()
    {
        T* data = m_data;
        m_data = nullptr;
        return data;
    }

private:
    T* m_data = nullptr;
};

// Zeroes a key buffer at scope end. Declared after the ScopedArray that owns
// the same buffer, so the bytes are wiped before that holder frees them.
class ScopedWipe {
public:
    ScopedWipe(void* data, int32_t length) : m_data(data), m_length(length) { }
    ~ScopedWipe()
    {
        if (m_data != nullptr && m_length > 0)
            explicit_bzero(m_data, static_cast<size_t>(m_length));
    }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    void* m_data;
    int32_t m_length;
};

// A malloc'd copy of a text SQLite returned, for a reply. Null in, null out;
// *failed is set when the copy could not be made.
inline ScopedArray<char> copyText(const char* text, bool* failed)
{
    *failed = false;
    if (text == nullptr)
        return ScopedArray<char>();
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        *failed = true;
        return ScopedArray<char>();
    }
    std::memcpy(copy, text, length + 1);
    return ScopedArray<char>(copy);
}

// Owns an array of byte arrays as the DataList reader returns it: the
// pointer array, the lengths array and every element.
class ScopedArrayOfArrays {
public:
    ScopedArrayOfArrays() = default;
    ScopedArrayOfArrays(uint8_t** arrays, int32_t* lengths, int32_t count)
        : m_arrays(arrays), m_lengths(lengths), m_count(arrays != nullptr && count > 0 ? count : 0)
    {
    }
    ~ScopedArrayOfArrays()
    {
        for (int32_t i = 0; i < m_count; ++i)
            std::free(m_arrays[i]);
        std::free(m_arrays);
        std::free(m_lengths);
    }
    ScopedArrayOfArrays(const ScopedArrayOfArrays&) = delete;
    ScopedArrayOfArrays& operator=(const ScopedArrayOfArrays&) = delete;

    uint8_t* const* arrays() const { return m_arrays; }
    const int32_t* lengths() const { return m_lengths; }
    // Elements held; 0 for a null list.
    int32_t count() const { return m_count; }

private:
    uint8_t** m_arrays = nullptr;
    int32_t* m_lengths = nullptr;
    int32_t m_count = 0;
};
