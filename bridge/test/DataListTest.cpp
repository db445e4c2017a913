/*
 * Fixes the byte format shared by DataListWriter and DataListReader, and what the reader does when
 * the bytes do not fit it. Writer tests compare the produced bytes, the predicted sizes and the
 * growth of the buffer. Reader tests take either a writer's output or bytes laid out by hand, pass
 * them through load(), and then read the elements in the order they were written, since the format
 * holds no type tags to check against. Strings and arrays come back as allocated memory that the
 * test frees. Log checks rely on the process-wide log level, so a test that raises it puts it
 * back.
 */
#include "bridge/DataList.h"

#include "platform/DeviceLog.h"
#include "platform/LogCapture.h"
#include "util/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Makes a copy, so the bytes can be compared or loaded into a reader independently of the writer.
Bytes written(const DataListWriter& writer)
{
    return Bytes(writer.getBuffer(), writer.getBuffer() + writer.getSize());
}

// A reader over a copy of the given bytes (the reader owns a malloc'd buffer).
void load(DataListReader& reader, const Bytes& bytes)
{
    // The extra byte keeps the request above zero for an empty payload, where malloc may return
    // null.
    auto* buffer = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    // An empty vector may have a null data pointer, which must not be given to memcpy even with a
    // length of 0.
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    // Ownership of the buffer passes to the reader here, so there is no free in this helper.
    reader.setReaderBuffer(buffer, bytes.size());
}

struct WriteCase {
    const char* name;
    // A std::function and not a plain pointer, because some cases capture the local arrays.
    std::function<void(DataListWriter&)> write;
    Bytes expected;
};

TEST(DataListWriter, WritesEveryElementByteForByte)
{
    const int32_t ints[] = {1, -2};
    const int64_t longs[] = {0x0102030405060708LL};
    const uint8_t bytes[] = {0xAA, 0xBB};
    // Numbers are stored low byte first. A string is a width byte, an int32 count and the
    // characters; a null string is the single byte 0, while an empty one is width 1 with count 0.
    // An array is an int32 count and its elements. A null array is written as count -1 whatever
    // count was passed, as the case with 5 shows.
    const std::vector<WriteCase> cases = {
        {"int", [](DataListWriter& w) { w.writeInt(0x01020304); }, {4, 3, 2, 1}},
        {"negative int", [](DataListWriter& w) { w.writeInt(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"long", [](DataListWriter& w) { w.writeLong(0x0102030405060708LL); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"null string", [](DataListWriter& w) { w.writeString(nullptr); }, {0}},
        {"abc", [](DataListWriter& w) { w.writeString("abc"); }, {1, 3, 0, 0, 0, 'a', 'b', 'c'}},
        {"empty string", [](DataListWriter& w) { w.writeString(""); }, {1, 0, 0, 0, 0}},
        {"byte array", [&](DataListWriter& w) { w.writeByteArray(2, bytes); }, {2, 0, 0, 0, 0xAA, 0xBB}},
        {"null byte array", [](DataListWriter& w) { w.writeByteArray(5, nullptr); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"empty int array", [&](DataListWriter& w) { w.writeIntArray(0, ints); }, {0, 0, 0, 0}},
        {"int array",
         [&](DataListWriter& w) { w.writeIntArray(2, ints); },
         {2, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"long array", [&](DataListWriter& w) { w.writeLongArray(1, longs); }, {1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const WriteCase& c : cases) {
        DataListWriter writer;
        c.write(writer);
        EXPECT_EQ(written(writer), c.expected) << c.name;
    }
}

TEST(DataListWriter, SizeHelpersMatchWhatIsWritten)
{
    const int32_t ints[] = {1, 2, 3};
    const int64_t longs[] = {1, 2};
    struct Case {
        // The predicted sizes follow the format: "hello" is 1 + 4 + 5 = 10 bytes and two longs are
        // 4 + 16 = 20. The flag of the array helpers says whether there is an array at all;
        // without one only the 4 bytes of the count remain, whatever the count.
        size_t predicted;
        std::function<void(DataListWriter&)> write;
    } cases[] = {
        {serializedSizeOfString(nullptr), [](DataListWriter& w) { w.writeString(nullptr); }},
        {serializedSizeOfString("hello"), [](DataListWriter& w) { w.writeString("hello"); }},
        {serializedSizeOfByteArray(3, true),
         [](DataListWriter& w) { w.writeByteArray(3, reinterpret_cast<const uint8_t*>("abc")); }},
        {serializedSizeOfByteArray(3, false), [](DataListWriter& w) { w.writeByteArray(3, nullptr); }},
        {serializedSizeOfIntArray(3, true), [&](DataListWriter& w) { w.writeIntArray(3, ints); }},
        {serializedSizeOfLongArray(2, true), [&](DataListWriter& w) { w.writeLongArray(2, longs); }},
        {serializedSizeOfLongArray(0, false), [](DataListWriter& w) { w.writeLongArray(0, nullptr); }},
    };
    for (const Case& c : cases) {
        DataListWriter writer;
        c.write(writer);
        EXPECT_EQ(writer.getSize(), c.predicted);
    }
    // Null has the length -1, which keeps it apart from an empty string.
    EXPECT_EQ(serializedStringLength(nullptr), -1);
    EXPECT_EQ(serializedStringLength("four"), 4);
}

TEST(DataListWriter, GrowsFromTheInlineBufferByDoubling)
{
    DataListWriter writer;
    // The inline buffer is not counted as capacity until something is written.
    EXPECT_EQ(writer.getCapacity(), 0u);
    std::vector<size_t> capacities;
    for (int i = 0; i < 25; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        writer.writeBytes(&b, 1);
        // Notes a capacity only when it changes, so the vector ends up holding the growth steps.
        if (capacities.empty() || capacities.back() != writer.getCapacity())
            capacities.push_back(writer.getCapacity());
        if (i < 24) {
            EXPECT_TRUE(writer.usesInlineBuffer()) << i;
        }
    }
    // The first 24 bytes fit inline; the 25th moves the data to an allocated buffer of twice the
    // size.
    EXPECT_EQ(capacities, (std::vector<size_t>{24, 48}));
    EXPECT_FALSE(writer.usesInlineBuffer());
    Bytes expected;
    for (int i = 0; i < 25; ++i)
        expected.push_back(static_cast<uint8_t>(i));
    // The bytes written before the move have to be carried over to the new buffer.
    EXPECT_EQ(written(writer), expected);

    for (int i = 0; i < 100; ++i)
        writer.writeInt(i);
    EXPECT_EQ(writer.getCapacity(), 768u); // 425 bytes: 48 -> 96 -> 192 -> 384 -> 768
}

TEST(DataListWriter, ReserveTakesTheExactSize)
{
    DataListWriter writer;
    // Unlike growth by writing, which would go 24, 48, 96 and so on, a reservation takes just the
    // size asked for.
    writer.reserve(1000);
    EXPECT_EQ(writer.getCapacity(), 1000u);
    DataListWriter small;
    // Anything up to 24 bytes is met by the inline buffer, whose full size is then the capacity.
    small.reserve(10);
    EXPECT_EQ(small.getCapacity(), 24u);
    EXPECT_TRUE(small.usesInlineBuffer());
    writer.writeInt(7);
    writer.reserve(10); // already room: no change
    EXPECT_EQ(writer.getCapacity(), 1000u);
}

TEST(DataListReader, RoundTripsEveryElementType)
{
    const uint8_t bytes[] = {1, 2, 3};
    const int32_t ints[] = {-7, 0, 7};
    const int64_t longs[] = {INT64_MIN, INT64_MAX};
    DataListWriter writer;
    writer.writeInt(INT32_MIN);
    writer.writeLong(-5);
    writer.writeString("hello");
    writer.writeString(nullptr);
    writer.writeByteArray(3, bytes);
    writer.writeIntArray(3, ints);
    writer.writeLongArray(2, longs);
    // Zero elements with a pointer and zero elements without one are different on the wire, count
    // 0 against count -1, and the reader below has to tell them apart.
    writer.writeIntArray(0, ints);
    writer.writeIntArray(0, nullptr);
    // A marker at the very end: it reads back correctly only if each element before it used up
    // exactly its own bytes.
    uint8_t trailing = 0x5A;
    writer.writeBytes(&trailing, 1);

    DataListReader reader;
    load(reader, written(writer));
    EXPECT_EQ(reader.readInt(), INT32_MIN);
    EXPECT_EQ(reader.readLong(), -5);
    int32_t length = 0;
    // The text is an allocated copy with a terminating zero that the length does not include; the
    // caller frees it.
    char* text = reader.readString(&length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(text, "hello");
    std::free(text);
    // Null has to be told by the pointer or by the -1, because an empty string has length 0.
    EXPECT_EQ(reader.readString(&length), nullptr);
    EXPECT_EQ(length, -1);

    int32_t count = 0;
    uint8_t* b = reader.readByteArray(&count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(Bytes(b, b + 3), Bytes(bytes, bytes + 3));
    std::free(b);
    int32_t* i = reader.readIntArray(&count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(i[0], -7);
    EXPECT_EQ(i[2], 7);
    std::free(i);
    int64_t* l = reader.readLongArray(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(l[0], INT64_MIN);
    EXPECT_EQ(l[1], INT64_MAX);
    std::free(l);
    int32_t* empty = reader.readIntArray(&count);
    // An empty array is still an allocation, so it has to be freed like any other.
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(count, 0);
    std::free(empty);
    EXPECT_EQ(reader.readIntArray(&count), nullptr);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(reader.readByte(), 0x5A);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(DataListReader, ReadsArraysOfArraysAndAttributedStrings)
{
    // Laid out by hand, piece by piece. A range is two int32 values and 8 raw bytes. The text
    // after the ranges has a count of 16-bit units but no width byte, unlike a plain string.
    const Bytes wire = {
        3,    0,    0,    0,              // three byte arrays
        2,    0,    0,    0,    'h', 'i', // "hi"
        0xFF, 0xFF, 0xFF, 0xFF,           // null
        0,    0,    0,    0,              // empty
        1,                                // attributed string present
        1,    0,    0,    0,              // one range
        5,    0,    0,    0,    6,   0,   0, 0, 1,    2, 3,    4,
        5,    6,    7,    8,    2,   0,   0, 0, 0x41, 0, 0x42, 0x01, // text "A", U+0142
        0,                                                           // absent attributed string
    };
    DataListReader reader;
    load(reader, wire);
    int32_t count = 0;
    int32_t* lengths = nullptr;
    uint8_t** arrays = reader.readArrayOfArrays(&count, &lengths);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(lengths[0], 2);
    EXPECT_EQ(Bytes(arrays[0], arrays[0] + 2), (Bytes{'h', 'i'}));
    // As with single arrays, null has length -1 and a null pointer, while the empty one has length
    // 0 and a real pointer.
    EXPECT_EQ(lengths[1], -1);
    EXPECT_EQ(arrays[1], nullptr);
    EXPECT_EQ(lengths[2], 0);
    EXPECT_NE(arrays[2], nullptr);
    // Each inner array, the outer array and the lengths are separate allocations. free() accepts
    // the null entry in the middle.
    for (int k = 0; k < count; ++k)
        std::free(arrays[k]);
    std::free(arrays);
    std::free(lengths);

    DataListAttributedString* attributed = reader.readAttributedString();
    ASSERT_NE(attributed, nullptr);
    ASSERT_EQ(attributed->rangeCount, 1);
    EXPECT_EQ(attributed->ranges[0].first, 5);
    EXPECT_EQ(attributed->ranges[0].second, 6);
    EXPECT_EQ(attributed->ranges[0].value[7], 8);
    ASSERT_EQ(attributed->textLength, 2);
    EXPECT_EQ(attributed->text[0], 0x41);
    // Both bytes of a unit are kept here: 0x42 and 0x01 give 0x142. readString() would keep just
    // the 0x42.
    EXPECT_EQ(attributed->text[1], 0x142);
    freeAttributedString(attributed);
    EXPECT_EQ(reader.readAttributedString(), nullptr);
}

TEST(DataListReader, WideStringKeepsTheLowByteOfEachUnit)
{
    DataListReader reader;
    // Width 2 and a count of 2 units, 0x0041 and 0x0142. The second becomes 0x42, so characters
    // above 0xFF do not survive, and the length counts units and not bytes.
    load(reader, {2, 2, 0, 0, 0, 0x41, 0x00, 0x42, 0x01});
    int32_t length = 0;
    char* text = reader.readString(&length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(Bytes(text, text + 3), (Bytes{0x41, 0x42, 0}));
    std::free(text);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(DataListReader, ShortPayloadsReadAsZerosWithLevelThreeLines)
{
    LogCapture capture(false);
    DataListReader reader;
    // Two bytes where an int needs four: what is there fills the low end, giving 0x1234, and the
    // missing bytes count as zero. That read uses up the rest, so the following ones begin past
    // the end and get the other message.
    load(reader, {0x34, 0x12});
    EXPECT_EQ(reader.readInt(), 0x1234);
    EXPECT_EQ(reader.readInt(), 0);
    EXPECT_EQ(reader.readLong(), 0);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                   {3, "DataListReader: end of read is past end"},
                                   {3, "DataListReader: start of read is past end"},
                                   {3, "DataListReader: start of read is past end"},
                               }));

    // A string whose width reads as 0 past the end is null; a string that
    // runs short keeps what arrived and zeros for the rest.
    int32_t length = 0;
    EXPECT_EQ(reader.readString(&length), nullptr);
    DataListReader shortString;
    // The count promises four characters and two arrive. The length still says 4, so a caller
    // cannot see the loss from it; only the log tells.
    load(shortString, {1, 4, 0, 0, 0, 'a', 'b'});
    char* text = shortString.readString(&length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(text, text + 5), (Bytes{'a', 'b', 0, 0, 0}));
    std::free(text);

    DataListReader shortWide;
    // Three units are promised, but three bytes hold one whole unit and a half. The 'y' is left
    // out instead of being paired with a made-up high byte.
    load(shortWide, {2, 3, 0, 0, 0, 'x', 0, 'y'});
    capture.clear();
    text = shortWide.readString(&length);
    EXPECT_EQ(Bytes(text, text + 4), (Bytes{'x', 0, 0, 0}));
    std::free(text);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"DataListReader: end of read is past end"});
    EXPECT_EQ(shortWide.remaining(), 1u); // the half unit stays unread
}

TEST(DataListReader, UnknownStringWidthGivesZeroBytes)
{
    LogCapture capture(false);
    setLogLevel(3);
    DataListReader reader;
    // The width 7 is unknown, so the reader cannot tell how many bytes two characters take. It
    // returns two zero bytes for the count of 2 and stays where it is, which means that the
    // following reads start inside the string's data.
    load(reader, {7, 2, 0, 0, 0, 'a', 'b', 9, 0, 0, 0});
    int32_t length = 0;
    char* text = reader.readString(&length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(Bytes(text, text + 3), (Bytes{0, 0, 0}));
    std::free(text);
    EXPECT_TRUE(capture.contains("DataListReader: string width is not 1 or 2"));
    // The string's bytes were not consumed.
    EXPECT_EQ(reader.readByte(), 'a');
    setLogLevel(0);
}

TEST(DataListReader, NegativeCountsAreNull)
{
    DataListReader reader;
    // The first four bytes are -2 and the next four are 0x80000080, that is INT32_MIN + 0x80.
    // Every negative count means null, but it is passed on as read, so callers must test for below
    // zero and not for -1 alone.
    load(reader, {0xFE, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0x80});
    int32_t count = 0;
    EXPECT_EQ(reader.readByteArray(&count), nullptr);
    EXPECT_EQ(count, -2);
    EXPECT_EQ(reader.readLongArray(&count), nullptr);
    EXPECT_EQ(count, INT32_MIN + 0x80);
}

TEST(DataListReader, LargeArraysWarnAtLevelZero)
{
    LogCapture capture(false);
    DataListWriter writer;
    // 0x20001 is 131073, one byte more than 128 KiB.
    std::vector<uint8_t> big(0x20001, 1);
    writer.writeByteArray(static_cast<int32_t>(big.size()), big.data());
    // The writer needs 4 + 131073 bytes and reports the doubled capacity: 24 * 4096 = 98304 is too
    // small, 24 * 8192 = 196608 is enough.
    EXPECT_TRUE(capture.contains("DLW EA large alloc: 196608"));
    DataListReader reader;
    load(reader, written(writer));
    int32_t count = 0;
    uint8_t* data = reader.readByteArray(&count);
    EXPECT_EQ(count, 0x20001);
    std::free(data);
    // The reader knows the count beforehand and allocates just that, so its figure is the array's
    // own size.
    EXPECT_TRUE(capture.contains("DLR RA large alloc: 131073"));
}

using DataListDeathTest = ::testing::Test;

TEST(DataListDeathTest, UnrepresentableArraySizeIsFatal)
{
    // A death test matches what the dying process writes to standard error:
    // the echo is on whatever KAVRO_LOG_QUIET says.
    setDeviceLogEcho(true);
    // The bytes are the count 2147483647, which at 8 bytes each needs 17179869176 bytes. Unlike a
    // short payload, this is not read as zeros but ends the process. The (.|\n)* in the pattern
    // spans the lines between the overflow message and the crash line, whose line number is left
    // open.
    EXPECT_DEATH(
        {
            DataListReader reader;
            load(reader, {0xFF, 0xFF, 0xFF, 0x7F});
            int32_t count = 0;
            reader.readLongArray(&count);
        },
        "DLR RA overflow: 8 \\* 2147483647(.|\n)*KAVRO Crashed @ .*DataList.cpp, [0-9]+, readArray");
}

} // namespace
