/*
 * Checks the texts made from byte buffers and 16-bit strings at the sizes where they are cut, and
 * the placeholders for null and empty data. The functions differ in who owns the result: hexDump
 * fills the caller's buffer, hexString returns memory the test must free, and the other two return
 * a buffer of the calling thread that its next call overwrites.
 */
#include "utilities/HexText.h"

#include "platform/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::MatchesRegex;

TEST(HexDump, CutsAtTheBufferSize)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03};
    const uint8_t one[] = {0xAB};
    struct Case {
        size_t size;
        const uint8_t* data;
        size_t length;
        const char* text;
    };
    // A pair takes three bytes, counting the blank or '+' after it, and the terminator takes one,
    // so (size - 1) / 3 pairs fit. Size 10 holds three pairs, sizes 9 and 7 hold two, and size 3
    // holds none and leaves an empty text without '+'.
    const Case cases[] = {
        {10, bytes, 3, "01 02 03"}, {9, bytes, 3, "01 02+"}, {7, bytes, 3, "01 02+"},
        {6, bytes, 3, "01+"},       {4, bytes, 3, "01+"},    {3, bytes, 3, ""},
        {1, bytes, 3, ""},          {4, one, 1, "AB"},       {3, one, 1, ""},
        {7, nullptr, 3, "<NULL>"},  {6, nullptr, 3, ""},     {8, bytes, 0, "<EMPTY>"},
        {7, bytes, 0, ""},
    };
    for (const Case& c : cases) {
        // One byte more than hexDump is told about; the '#' in it must survive, or the dump wrote
        // past its size.
        std::vector<char> buffer(c.size + 1, '#');
        hexDump(buffer.data(), c.size, c.data, c.length);
        EXPECT_STREQ(buffer.data(), c.text) << "size " << c.size;
        EXPECT_LE(std::strlen(buffer.data()) + 1, c.size);
        EXPECT_EQ(buffer[c.size], '#') << "size " << c.size;
    }
}

TEST(HexDump, ZeroSizeBufferIsLeftAlone)
{
    const uint8_t bytes[] = {0x01};
    char buffer[1] = {'#'};
    // The three calls take the paths for real, null and empty data, none of which may write even a
    // terminator.
    hexDump(buffer, 0, bytes, 1);
    hexDump(buffer, 0, nullptr, 1);
    hexDump(buffer, 0, bytes, 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST(HexString, SizesTheWholeText)
{
    const uint8_t bytes[] = {0x0A, 0x1B, 0x2C, 0xFF};
    struct Case {
        const uint8_t* data;
        size_t length;
        const char* text;
    };
    const Case cases[] = {
        {bytes, 4, "0A 1B 2C FF"},
        {bytes, 1, "0A"},
        {bytes, 0, "<EMPTY>"},
        {nullptr, 4, "<NULL>"},
    };
    for (const Case& c : cases) {
        char* text = hexString(c.data, c.length);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        std::free(text);
    }
}

TEST(TraceHexPerThread, CutsAt128AndEachThreadHasItsOwnBuffer)
{
    std::vector<uint8_t> bytes(100, 0x5A);
    std::string expected;
    // 42 pairs take 126 bytes with their separators; the 42nd ends with '+'.
    for (int i = 0; i < 41; ++i)
        expected += "5A ";
    expected += "5A+";
    EXPECT_EQ(traceHexPerThread(bytes.data(), bytes.size()), expected);

    // Only a pointer is kept, so this thread must not call traceHexPerThread again before the text
    // is compared below.
    const char* mine = traceHexPerThread(bytes.data(), 2);
    std::string fromOther;
    const char* otherBuffer = nullptr;
    // The capture starts after this thread already has its buffer, so the two messages expected
    // below belong to the other thread alone.
    LogCapture capture(false);
    std::thread other([&] {
        const uint8_t b[] = {0x01};
        otherBuffer = traceHexPerThread(b, 1);
        // The text is copied inside the thread because its buffer is freed when the thread ends;
        // afterwards only the address is compared.
        fromOther = otherBuffer;
    });
    other.join();
    EXPECT_STREQ(mine, "5A 5A");
    EXPECT_EQ(fromOther, "01");
    EXPECT_NE(static_cast<const void*>(mine), static_cast<const void*>(otherBuffer));
    // The other thread's buffer was made for it and freed when it ended.
    std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_THAT(texts[0], MatchesRegex("Thread [0-9a-f]+: malloc'd TLS print buffer 0x.+"));
    EXPECT_THAT(texts[1], MatchesRegex("Thread [0-9a-f]+: TLS Destructor - freeing thread print buffer 0x.+"));
}

TEST(WideToAscii, KeepsLowBytesOf127UnitsAtMost)
{
    std::vector<uint16_t> text(201, 0);
    // Units run from 0x4161 to 0x417A, so the high byte 0x41 must be dropped to give 'a' to 'z'.
    // The 201st unit stays 0 and ends the string.
    for (size_t i = 0; i < 200; ++i)
        text[i] = static_cast<uint16_t>(0x4100 + 'a' + i % 26);
    std::string expected;
    for (size_t i = 0; i < 127; ++i)
        expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(wideToAscii(text.data()), expected);

    // 0x2143 has the low byte 0x43, which is 'C'.
    const uint16_t shortText[] = {'N', 'F', 0x2143, 0};
    EXPECT_STREQ(wideToAscii(shortText), "NFC");
    EXPECT_STREQ(wideToAscii(nullptr), "<NULL>");
    const uint16_t empty[] = {0};
    EXPECT_STREQ(wideToAscii(empty), "");
}

} // namespace
