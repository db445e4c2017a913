// The simulated JVM's encoder and decoder against the byte layout, and
// against the native DataList code they must interoperate with.
#include "jvmpeer/PeerDataList.h"
#include "jvmpeer/JvmPeer.h"

#include "bridge/DataList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace jvmpeer;

namespace {

// Pins the peer's data list format from both sides: fixed byte sequences for the encoder, short
// input for the decoder, and then an exchange with the native DataListReader and DataListWriter in
// each direction. The byte table catches a mistake that encoder and decoder might share, which a
// round trip alone would miss. The last test covers the check of a fifo control block's magic and
// version.
TEST(PeerEncoder, BytesFollowTheLayout)
{
    struct Case {
        const char* what;
        Bytes encoded;
        Bytes expected;
    };
    const Case cases[] = {
        {"int", PeerEncoder().int32(-2).bytes(), {0xfe, 0xff, 0xff, 0xff}},
        {"long", PeerEncoder().int64(0x0102030405060708).bytes(), {8, 7, 6, 5, 4, 3, 2, 1}},
        {"string", PeerEncoder().string("abc").bytes(), {1, 3, 0, 0, 0, 'a', 'b', 'c'}},
        {"null string", PeerEncoder().nullString().bytes(), {0}},
        {"wide string", PeerEncoder().string16(u"A\u0142").bytes(), {2, 2, 0, 0, 0, 0x41, 0, 0x42, 0x01}},
        {"byte array", PeerEncoder().byteArray({9, 8}).bytes(), {2, 0, 0, 0, 9, 8}},
        {"null array", PeerEncoder().nullArray().bytes(), {0xff, 0xff, 0xff, 0xff}},
        {"int array", PeerEncoder().intArray({1}).bytes(), {1, 0, 0, 0, 1, 0, 0, 0}},
        {"arrays",
         PeerEncoder().arrayOfByteArrays({Bytes{5}, std::nullopt}).bytes(),
         {2, 0, 0, 0, 1, 0, 0, 0, 5, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoded, c.expected) << c.what;
}

TEST(PeerDecoder, ReadsPastTheEndAsZerosAndFlagsIt)
{
    // The two missing high bytes read as zero, so 01 02 becomes 0x0201 and the overrun is flagged.
    PeerDecoder decoder(Bytes{1, 2});
    EXPECT_EQ(decoder.int32(), 0x0201);
    EXPECT_TRUE(decoder.overrun());
    EXPECT_EQ(decoder.int32(), 0);
    // A length of 1000 with nothing behind it yields no array. Null arrays also come back empty,
    // so overrun() is what tells damaged input from a real null.
    PeerDecoder huge(PeerEncoder().int32(1000).bytes());
    EXPECT_FALSE(huge.byteArray());
    EXPECT_TRUE(huge.overrun());
}

TEST(PeerDecoder, SkipsWhatFitsAndFlagsWhatDoesNot)
{
    PeerDecoder decoder(PeerEncoder().int32(1).int32(2).int32(3).bytes());
    decoder.skip(4);
    EXPECT_EQ(decoder.int32(), 2);
    EXPECT_FALSE(decoder.overrun());
    // Four bytes are left, the encoded 3. A skip of five moves to the end instead of staying put,
    // so the next read gives 0 and not 3.
    decoder.skip(5);
    EXPECT_TRUE(decoder.overrun());
    EXPECT_TRUE(decoder.atEnd());
    EXPECT_EQ(decoder.int32(), 0);
}

TEST(PeerDataList, InteroperatesWithTheNativeReaderAndWriter)
{
    // The reads below must follow this order, since the bytes do not say which field comes next.
    // The long needs more than 32 bits, so losing its upper half would show.
    Bytes encoded = PeerEncoder()
                        .int32(-7)
                        .int64(1306245163123)
                        .string("velm")
                        .nullString()
                        .string16(u"hi")
                        .byteArray({1, 2, 3})
                        .nullArray()
                        .intArray({4, -5})
                        .longArray({6})
                        .byte(0x7f)
                        .bytes();
    auto* buffer = static_cast<uint8_t*>(std::malloc(encoded.size()));
    std::memcpy(buffer, encoded.data(), encoded.size());
    DataListReader reader(buffer, encoded.size());
    EXPECT_EQ(reader.readInt(), -7);
    EXPECT_EQ(reader.readLong(), 1306245163123);
    int32_t length = 0;
    // Strings and arrays from the reader are separate allocations that the caller releases with
    // std::free.
    char* text = reader.readString(&length);
    EXPECT_STREQ(text, "velm");
    std::free(text);
    EXPECT_EQ(reader.readString(&length), nullptr);
    // A length of -1 marks the null string, which an empty one would not have.
    EXPECT_EQ(length, -1);
    // The same call reads the wide string and returns it as narrow text.
    text = reader.readString(&length);
    EXPECT_STREQ(text, "hi");
    std::free(text);
    int32_t count = 0;
    uint8_t* bytes = reader.readByteArray(&count);
    EXPECT_EQ(Bytes(bytes, bytes + count), (Bytes{1, 2, 3}));
    std::free(bytes);
    EXPECT_EQ(reader.readByteArray(&count), nullptr);
    int32_t* ints = reader.readIntArray(&count);
    // Asserted, not expected, because ints[1] below would be out of bounds with fewer elements.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(ints[1], -5);
    std::free(ints);
    int64_t* longs = reader.readLongArray(&count);
    EXPECT_EQ(longs[0], 6);
    std::free(longs);
    EXPECT_EQ(reader.readByte(), 0x7f);
    // Nothing left over means that each read took exactly the bytes its field was encoded with.
    EXPECT_EQ(reader.remaining(), 0u);

    DataListWriter writer;
    writer.writeInt(12);
    writer.writeString("x.db");
    writer.writeString(nullptr);
    const int64_t values[] = {-1, 2};
    writer.writeLongArray(2, values);
    // A null pointer with count 0 is written as a null array, which decodes to nullopt and not to
    // an empty array.
    writer.writeByteArray(0, nullptr);
    PeerDecoder decoder(Bytes(writer.getBuffer(), writer.getBuffer() + writer.getSize()));
    EXPECT_EQ(decoder.int32(), 12);
    EXPECT_EQ(decoder.string(), std::optional<std::string>("x.db"));
    EXPECT_EQ(decoder.string(), std::nullopt);
    EXPECT_EQ(decoder.longArray(), (std::optional<std::vector<int64_t>>{{-1, 2}}));
    EXPECT_EQ(decoder.byteArray(), std::nullopt);
    EXPECT_FALSE(decoder.overrun());
    EXPECT_EQ(decoder.remaining(), 0u);
}

TEST(PeerFifoJoin, RefusesControlBlocksWithAWrongMagicOrVersion)
{
    struct Case {
        uint32_t magic, version;
        std::string error;
    };
    // An empty error means the block is accepted. A zero magic is reported as a fifo not yet
    // created, apart from a wrong one, and each of the last two cases alters just one field of the
    // valid pair.
    const Case cases[] = {
        {0x5151f1f0, 20, ""},
        {0, 0, "fifo not created yet"},
        {0x5151f1f1, 20, "bad fifo magic 0x5151f1f1"},
        {0x5151f1f0, 21, "bad fifo version 21"},
    };
    for (const Case& c : cases) {
        // Only the first eight bytes are filled, magic at offset 0 and version at 4; the rest
        // stays zero.
        uint8_t block[56] = {};
        std::memcpy(block, &c.magic, 4);
        std::memcpy(block + 4, &c.version, 4);
        EXPECT_EQ(checkFifoControlBlock(block), c.error);
    }
}

} // namespace
