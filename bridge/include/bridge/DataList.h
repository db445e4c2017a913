// DataList: the untagged argument encoding of every request, reply and
// notification that crosses a bridge. Both sides know each message's layout;
// nothing in the bytes says what comes next. Values are little-endian.
//
// Element encodings:
//   byte 1 byte; int 4 bytes; long 8 bytes;
//   string: width byte (0 null, 1 8-bit, 2 16-bit), int length, the units;
//   array: int count (negative = null), then the elements;
//   array of byte arrays: int count, then count byte arrays;
//   attributed string: present byte, int range count, ranges of
//     {int, int, 8 bytes}, then the text as an array of 16-bit units.
//
// Reading past the end never faults: missing bytes read as zeros. Counts whose
// byte size cannot be represented, and failed allocations, are fatal.
//
// Every pointer a reader returns is the caller's, freed with free().
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef KAVRO_NFC_BUILD
// The NFC service's strings are 16-bit units.
using DataListChar = uint16_t;
#else
using DataListChar = char;
#endif

struct DataListRange {
    int32_t first;
    int32_t second;
    uint8_t value[8];
};

struct DataListAttributedString {
    int32_t textLength;
    uint16_t* text;
    int32_t rangeCount;
    DataListRange* ranges;
};

// Frees an attributed string record and everything it points to.
void freeAttributedString(DataListAttributedString* record);

// Walks one received payload, which it owns.
class DataListReader {
public:
    DataListReader() = default;
    // Takes ownership of a malloc'd buffer.
    DataListReader(uint8_t* buffer, size_t length) { setReaderBuffer(buffer, length); }
    virtual ~DataListReader();
    DataListReader(const DataListReader&) = delete;
    DataListReader& operator=(const DataListReader&) = delete;

    // Frees the previous buffer and takes ownership of the new one (malloc'd).
    void setReaderBuffer(uint8_t* buffer, size_t length);

    // Copies the next n bytes; bytes past the end read as zero.
    void memoryCopy(void* destination, size_t n);

    uint8_t readByte();
    int32_t readInt();
    int64_t readLong();

    // A new 0-terminated string, or null (length -1, or the negative length
    // read). The caller frees it.
    DataListChar* readString(int32_t* length);

    // Arrays of 1-, 2-, 4- and 8-byte elements: null for a negative count
    // (the count is the wire count); a count of 0 gives a non-null empty array.
    void* readArray(size_t elementSize, int32_t* count);
    uint8_t* readByteArray(int32_t* count) { return static_cast<uint8_t*>(readArray(1, count)); }
    uint16_t* readShortArray(int32_t* count) { return static_cast<uint16_t*>(readArray(2, count)); }
    int32_t* readIntArray(int32_t* count) { return static_cast<int32_t*>(readArray(4, count)); }
    int64_t* readLongArray(int32_t* count) { return static_cast<int64_t*>(readArray(8, count)); }

    // count byte arrays; *lengths receives their lengths (negative = null
    // element). Both arrays and every element are the caller's.
    uint8_t** readArrayOfArrays(int32_t* count, int32_t** lengths);

    DataListAttributedString* readAttributedString();
    DataListAttributedString** readAttributedStringArray(int32_t* count);

    // Bytes between the cursor and the end (0 when at or past the end).
    size_t remaining() const { return m_position < m_length ? m_length - m_position : 0; }

private:
    // Allocation of a reader result: the size checks every array read shares.
    void* allocateElements(int32_t count, size_t elementSize, const char* overflowFormat, const char* largeFormat);
    void promoteString(DataListChar* destination, int32_t length);

    uint8_t* m_buffer = nullptr;
    size_t m_length = 0;
    // May run past m_length: a short read advances it by the full amount.
    size_t m_position = 0;
};

// Builds one outgoing payload. Up to 24 bytes live in the object itself, so
// small messages cost no heap allocation.
class DataListWriter {
public:
    static constexpr size_t kInlineCapacity = 24;

    DataListWriter() = default;
    virtual ~DataListWriter();
    DataListWriter(const DataListWriter&) = delete;
    DataListWriter& operator=(const DataListWriter&) = delete;

    // Makes room for n more bytes: doubling from 24, or exactly when asked.
    void ensureAvailable(size_t n, bool exact);
    // Room for a reply of known size in one allocation.
    void reserve(size_t n) { ensureAvailable(n, true); }

    void writeBytes(const void* data, size_t n);
    void writeInt(int32_t value) { writeBytes(&value, sizeof value); }
    void writeLong(int64_t value) { writeBytes(&value, sizeof value); }
    // Null -> byte 0; else byte 1, int strlen, the bytes.
    void writeString(const char* text);
    // Null data -> int -1; else int count and count elements.
    void writeByteArray(int32_t count, const uint8_t* data);
    void writeIntArray(int32_t count, const int32_t* data);
    void writeLongArray(int32_t count, const int64_t* data);
#ifdef KAVRO_NFC_BUILD
    // 16-bit units: null or a negative length -> byte 0; else byte 2, int
    // length, the units.
    void writeString16(const uint16_t* text, int32_t length);
#endif

    const uint8_t* getBuffer() const
    {
        return m_buffer;
    }
    size_t getSize() const
    {
        return m_size;
    }
    size_t getCapacity() const
    {
        return m_capacity;
    }
    bool usesInlineBuffer() const
    {
        return m_buffer == m_inline;
    }

private:
    void writeArray(int32_t count, const void* data, size_t elementSize);

    uint8_t* m_buffer = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
    uint8_t m_inline[kInlineCapacity] = {};
};

// Sizes used to reserve a reply.
int32_t serializedStringLength(const char* text); // strlen, or -1 for null
size_t serializedSizeOfString(const char* text);  // 1 for null, else length + 5
size_t serializedSizeOfByteArray(int32_t count, bool present);
#ifdef KAVRO_NFC_BUILD
size_t serializedSizeOfString16(const uint16_t* text, int32_t length); // 1 for null, else 2 * length + 5
#endif
size_t serializedSizeOfIntArray(int32_t count, bool present);
size_t serializedSizeOfLongArray(int32_t count, bool present);
