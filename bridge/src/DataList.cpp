/*
 * Packs and unpacks the flat byte payloads of bridge datagrams: a reader that moves a cursor
 * forward, and a writer that appends to a growing buffer. Strings begin with a width byte and
 * arrays with a 32-bit count; null is width 0 or count -1. Values carry no type tags, so reads
 * must come in the order of the writes. A read beyond the payload yields zeros and a log line, not
 * an error result. What the reader returns is malloc'ed separately from its buffer, and the size
 * functions follow the write methods byte for byte.
 */
#include "bridge/DataList.h"

#include "platform/DeviceLog.h"
#include "util/Log.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Arrays and strings above 128 KiB are allowed, with a warning.
constexpr size_t kLargeAllocation = 0x20000;

// One byte stands in for zero because malloc(0) may return null. That would pass for exhausted
// memory here, and an empty array must stay distinct from a null one.
void* allocateOrDie(size_t n, const char* function)
{
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        KAVRO_FATAL(function, "Out of memory");
    return p;
}

// The past-the-end lines go straight to the device log, whatever the level.
void logPastEnd(const char* text)
{
    log_print(3, text);
#ifdef KAVRO_NFC_BUILD
    // The NFC service trusts no payload that runs short.
    kavroAssertFail(__FILE__, __LINE__, "memoryCopy");
#endif
}

// True if base + offset + n wraps around the address space. The second sum runs only when the
// first did not wrap, so end holds a real address by then.
bool addressOverflows(const uint8_t* base, size_t offset, size_t n)
{
    uintptr_t end;
    return __builtin_add_overflow(reinterpret_cast<uintptr_t>(base), offset, &end) ||
           __builtin_add_overflow(end, n, &end);
}

} // namespace

// Releases a record from readAttributedString with both of its arrays. Either array may be null,
// which free ignores.
void freeAttributedString(DataListAttributedString* record)
{
    if (record == nullptr)
        return;
    std::free(record->text);
    std::free(record->ranges);
    std::free(record);
}

DataListReader::~DataListReader()
{
    std::free(m_buffer);
}

// Takes ownership: the buffer must come from malloc, since it is freed here on replacement or in
// the destructor. Passing the current buffer again keeps it and only rewinds the cursor.
void DataListReader::setReaderBuffer(uint8_t* buffer, size_t length)
{
    if (buffer != m_buffer)
        std::free(m_buffer);
    m_buffer = buffer;
    m_length = buffer != nullptr ? length : 0;
    m_position = 0;
}

// The fixed-size reads and array bodies come through here, and destination is filled completely in
// every case that returns. With length 10 and position 8, a read of 4 copies 2 bytes, zeroes 2 and
// leaves the position at 12.
void DataListReader::memoryCopy(void* destination, size_t n)
{
    auto* out = static_cast<uint8_t*>(destination);
    // Nothing to read (an empty array): nothing to check or log.
    if (n == 0)
        return;
    if (addressOverflows(m_buffer, m_position, n))
        KAVRO_FATAL("memoryCopy", "DataListReader: overflow");
    // Must come before the subtraction below: after a short read the position can lie beyond the
    // length, and the unsigned difference would wrap to a huge value.
    if (m_position >= m_length) {
        logPastEnd("DataListReader: start of read is past end");
        std::memset(out, 0, n);
        return;
    }
    size_t available = m_length - m_position;
    if (n > available) {
        logPastEnd("DataListReader: end of read is past end");
        std::memcpy(out, m_buffer + m_position, available);
        std::memset(out + available, 0, n - available);
    } else {
        std::memcpy(out, m_buffer + m_position, n);
    }
    // Advances by the full request even after a short read, so that later reads also count as past
    // the end instead of picking up stray bytes.
    m_position += n;
}

uint8_t DataListReader::readByte()
{
    uint8_t value;
    memoryCopy(&value, sizeof value);
    return value;
}

// Past the end this gives 0, so a missing array count reads as an empty array, not as a null one.
int32_t DataListReader::readInt()
{
    int32_t value;
    memoryCopy(&value, sizeof value);
    return value;
}

int64_t DataListReader::readLong()
{
    int64_t value;
    memoryCopy(&value, sizeof value);
    return value;
}

// Reads two-byte units, low byte first. The regular build keeps just the low byte of each, so
// 0x0141 becomes 0x41; the NFC build keeps all 16 bits. The whole destination is zeroed first,
// which covers units that the payload lacks.
void DataListReader::promoteString(DataListChar* destination, int32_t length)
{
    size_t units = static_cast<size_t>(length);
    std::memset(destination, 0, units * sizeof(DataListChar));
    // An empty string reads nothing, also when it ends the payload.
    if (units == 0)
        return;
    if (m_position >= m_length) {
        logPastEnd("DataListReader: start of read is past end");
        return;
    }
    if (addressOverflows(m_buffer, m_position, 2 * units))
        KAVRO_FATAL("readString", "DataListReader: overflow");
    // Whole units only: with 5 bytes left and 4 units wanted, 2 are read. The cursor then stops at
    // the odd byte, unlike in memoryCopy, which moves by the full request.
    size_t available = (m_length - m_position) / 2;
    if (available < units) {
        logPastEnd("DataListReader: end of read is past end");
        units = available;
    }
    for (size_t i = 0; i < units; ++i) {
        const uint8_t* unit = m_buffer + m_position;
#ifdef KAVRO_NFC_BUILD
        destination[i] = static_cast<uint16_t>(unit[0] | (unit[1] << 8));
#else
        destination[i] = static_cast<char>(unit[0]);
#endif
        m_position += 2;
    }
}

// Layout: width byte, 32-bit count of units, then the units without a terminator. Null comes back
// for width 0 (length -1) or a negative count (length as read). Otherwise the caller owns a
// terminated copy, possibly empty.
DataListChar* DataListReader::readString(int32_t* length)
{
    uint8_t width = readByte();
    if (width == 0) {
        *length = -1;
        return nullptr;
    }
    int32_t count = readInt();
    *length = count;
    if (count < 0)
        return nullptr;

    size_t units = static_cast<size_t>(count);
    size_t bytes = (units + 1) * sizeof(DataListChar);
    if (units + 1 > kLargeAllocation)
        logPrint(0, "DLR RS large alloc: %d", static_cast<int>(units + 1));
    auto* text = static_cast<DataListChar*>(allocateOrDie(bytes, "readString"));

    if (width == 1) {
#ifdef KAVRO_NFC_BUILD
        // Widen byte by byte.
        for (size_t i = 0; i < units; ++i)
            text[i] = readByte();
#else
        memoryCopy(text, units);
#endif
    } else if (width == 2) {
        promoteString(text, count);
    } else {
        // The unit size is unknown, so no character data is consumed. The caller gets count zero
        // characters, and the cursor stays just behind the count.
        std::memset(text, 0, units * sizeof(DataListChar));
        logPrint(3, "DataListReader: string width is not 1 or 2");
#ifdef KAVRO_NFC_BUILD
        kavroAssertFail(__FILE__, __LINE__, "readString");
#endif
    }
    text[units] = 0;
    return text;
}

// The byte size of count elements, checked the way the device did it (its
// pointers were 4 bytes, so pointer arrays are checked at 4 bytes an entry).
static size_t checkedElementBytes(int32_t count, size_t elementSize, const char* overflowFormat,
                                  const char* largeFormat)
{
    // The product is formed in 64 bits so that it can be compared with the 32-bit limit before
    // narrowing: 0x40000000 entries of 4 bytes make exactly 2^32 and are refused. The count must
    // not be negative, or the cast would make it enormous.
    uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    if (bytes > std::numeric_limits<uint32_t>::max())
        KAVRO_FATAL("readArray", overflowFormat, static_cast<int>(elementSize), count);
    // The slack of elementSize - 1 delays the warning slightly: 32768 entries of 4 bytes (131072)
    // pass silently, 32769 (131076) are logged.
    if (bytes > kLargeAllocation + elementSize - 1)
        logPrint(0, largeFormat, static_cast<int>(bytes));
    return static_cast<size_t>(bytes);
}

void* DataListReader::allocateElements(int32_t count, size_t elementSize, const char* overflowFormat,
                                       const char* largeFormat)
{
    return allocateOrDie(checkedElementBytes(count, elementSize, overflowFormat, largeFormat), "readArray");
}

// A negative count means a null array and is handed back as read. A zero count yields a non-null
// block that the caller still has to free.
void* DataListReader::readArray(size_t elementSize, int32_t* count)
{
    *count = readInt();
    if (*count < 0)
        return nullptr;
    void* data = allocateElements(*count, elementSize, "DLR RA overflow: %d * %d", "DLR RA large alloc: %d");
    memoryCopy(data, static_cast<size_t>(*count) * elementSize);
    return data;
}

// Returns one block of pointers and, through lengths, a parallel block of sizes; entry i of both
// describes the same inner array. For a negative count both results are null.
uint8_t** DataListReader::readArrayOfArrays(int32_t* count, int32_t** lengths)
{
    *lengths = nullptr;
    *count = readInt();
    if (*count < 0)
        return nullptr;
    auto* sizes =
        static_cast<int32_t*>(allocateElements(*count, 4, "DLR RAOAL overflow: %d * %d", "DLR RAOAL large alloc: %d"));
    // Called for its limit check and warning alone. The allocation below uses the host's pointer
    // size, which may be larger than 4.
    checkedElementBytes(*count, 4, "DLR RAOAV overflow: %d * %d", "DLR RAOAV large alloc: %d");
    auto* arrays = static_cast<uint8_t**>(allocateOrDie(static_cast<size_t>(*count) * sizeof(uint8_t*), "readArray"));
    for (int32_t i = 0; i < *count; ++i)
        arrays[i] = readByteArray(&sizes[i]);
    *lengths = sizes;
    return arrays;
}

// Layout: presence byte, range count, the ranges, then the text as a counted array of shorts. The
// ranges must be read first because they precede the text.
DataListAttributedString* DataListReader::readAttributedString()
{
    if (readByte() == 0)
        return nullptr;
    auto* record =
        static_cast<DataListAttributedString*>(allocateOrDie(sizeof(DataListAttributedString), "readAttributedString"));
    int32_t ranges = readInt();
    // Kept as read, even if zero or negative; ranges is then null, so test the pointer or the sign
    // before looping.
    record->rangeCount = ranges;
    record->ranges = nullptr;
    if (ranges > 0) {
        record->ranges = static_cast<DataListRange*>(
            allocateElements(ranges, sizeof(DataListRange), "DLR RAS overflow: %d * %d", "DLR RAS large alloc: %d"));
        for (int32_t i = 0; i < ranges; ++i) {
            record->ranges[i].first = readInt();
            record->ranges[i].second = readInt();
            memoryCopy(record->ranges[i].value, sizeof record->ranges[i].value);
        }
    }
    record->text = readShortArray(&record->textLength);
    return record;
}

// Single entries may be null, since each record has its own presence byte.
DataListAttributedString** DataListReader::readAttributedStringArray(int32_t* count)
{
    *count = readInt();
    if (*count < 0)
        return nullptr;
    checkedElementBytes(*count, 4, "DLR RASA overflow: %d * %d", "DLR RASA large alloc: %d");
    auto* records = static_cast<DataListAttributedString**>(
        allocateOrDie(static_cast<size_t>(*count) * sizeof(DataListAttributedString*), "readArray"));
    for (int32_t i = 0; i < *count; ++i)
        records[i] = readAttributedString();
    return records;
}

DataListWriter::~DataListWriter()
{
    if (m_buffer != m_inline)
        std::free(m_buffer);
}

// Makes room for n more bytes. Growth can move the buffer, so pointers into it do not survive a
// write.
void DataListWriter::ensureAvailable(size_t n, bool exact)
{
    size_t needed;
    if (__builtin_add_overflow(m_size, n, &needed))
        KAVRO_FATAL("ensureAvailable", "DataListWriter: overflow");
    if (m_capacity >= needed)
        return;

    size_t capacity = m_capacity == 0 ? kInlineCapacity : m_capacity;
    if (exact) {
        if (needed > capacity)
            capacity = needed;
    } else {
        // Doubling keeps the copying cost of many small appends low. From capacity C, a need of 3C
        // goes to 2C and then 4C.
        while (capacity < needed) {
            if (__builtin_mul_overflow(capacity, 2, &capacity))
                KAVRO_FATAL("ensureAvailable", "DataListWriter: overflow");
        }
    }

    uint8_t* buffer;
    if (capacity <= kInlineCapacity) {
        buffer = m_inline;
    } else {
        if (capacity > kLargeAllocation)
            logPrint(0, "DLW EA large alloc: %d", static_cast<int>(capacity));
        buffer = static_cast<uint8_t*>(allocateOrDie(capacity, "ensureAvailable"));
    }
    if (buffer != m_buffer) {
        // Reached when the storage changes. The old bytes are copied before the old block is
        // freed, and the inline array must never go to free.
        std::memset(buffer, 0, capacity);
        if (m_size > 0)
            std::memcpy(buffer, m_buffer, m_size);
        if (m_buffer != nullptr && m_buffer != m_inline)
            std::free(m_buffer);
    }
    m_buffer = buffer;
    m_capacity = capacity;
}

void DataListWriter::writeBytes(const void* data, size_t n)
{
    ensureAvailable(n, false);
    // With n zero, data or the buffer may be null, and memcpy must not be given null even for no
    // bytes.
    if (n > 0)
        std::memcpy(m_buffer + m_size, data, n);
    m_size += n;
}

// Writes one-byte units and leaves the terminator out: "abc" takes 1 + 4 + 3 = 8 bytes, and null
// takes the width byte alone.
void DataListWriter::writeString(const char* text)
{
    uint8_t width = text == nullptr ? 0 : 1;
    writeBytes(&width, 1);
    if (text == nullptr)
        return;
    size_t length = std::strlen(text);
    writeInt(static_cast<int32_t>(length));
    writeBytes(text, length);
}

#ifdef KAVRO_NFC_BUILD
void DataListWriter::writeString16(const uint16_t* text, int32_t length)
{
    uint8_t width = text == nullptr || length < 0 ? 0 : 2;
    writeBytes(&width, 1);
    if (width == 0)
        return;
    writeInt(length);
    for (int32_t i = 0; i < length; ++i) {
        // Split by hand so that the low byte goes first on any host, as promoteString expects.
        uint8_t unit[2] = {static_cast<uint8_t>(text[i] & 0xFF), static_cast<uint8_t>(text[i] >> 8)};
        writeBytes(unit, 2);
    }
}

size_t serializedSizeOfString16(const uint16_t* text, int32_t length)
{
    return text == nullptr || length < 0 ? 1 : 5 + 2 * static_cast<size_t>(length);
}
#endif

// Null data is sent as count -1, whatever count says. An empty array needs a non-null pointer to
// arrive as empty.
void DataListWriter::writeArray(int32_t count, const void* data, size_t elementSize)
{
    if (data == nullptr) {
        writeInt(-1);
        return;
    }
    writeInt(count);
    if (count > 0)
        writeBytes(data, static_cast<size_t>(count) * elementSize);
}

void DataListWriter::writeByteArray(int32_t count, const uint8_t* data)
{
    writeArray(count, data, 1);
}

void DataListWriter::writeIntArray(int32_t count, const int32_t* data)
{
    writeArray(count, data, 4);
}

void DataListWriter::writeLongArray(int32_t count, const int64_t* data)
{
    writeArray(count, data, 8);
}

int32_t serializedStringLength(const char* text)
{
    return text == nullptr ? -1 : static_cast<int32_t>(std::strlen(text));
}

// Must agree with writeString: 5 covers the width byte and the 32-bit length.
size_t serializedSizeOfString(const char* text)
{
    return text == nullptr ? 1 : std::strlen(text) + 5;
}

// Here present stands for the non-null data pointer of writeArray. Three ints take 4 + 12 = 16
// bytes; an absent or empty array takes 4.
static size_t serializedSizeOfArray(int32_t count, bool present, size_t elementSize)
{
    if (!present)
        return 4;
    return 4 + (count > 0 ? static_cast<size_t>(count) * elementSize : 0);
}

size_t serializedSizeOfByteArray(int32_t count, bool present)
{
    return serializedSizeOfArray(count, present, 1);
}

size_t serializedSizeOfIntArray(int32_t count, bool present)
{
    return serializedSizeOfArray(count, present, 4);
}

size_t serializedSizeOfLongArray(int32_t count, bool present)
{
    return serializedSizeOfArray(count, present, 8);
}
