// Fixture of the end-to-end protocol suites: velm started with epoch 7 under
// the simulated JVM, requests encoded by the peer's own encoder.
#pragma once

#include "VelmFixture.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velmprotocol {

using jvmpeer::Bytes;
using jvmpeer::PeerDatagram;
using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

inline constexpr int32_t kOwner = 7;
// Epoch 7: handles are 0x07000000 | index.
constexpr int32_t handle(int32_t index)
{
    return 0x07000000 | index;
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline int64_t bitsOf(double value)
{
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class VelmProtocol : public VelmTest {
protected:
    void SetUp() override
    {
        VelmTest::SetUp();
        startVelm();
    }

    PeerDatagram raw(int16_t type, const PeerEncoder& request)
    {
        std::optional<PeerDatagram> reply = m_bridge->request(type, request.bytes());
        EXPECT_TRUE(reply.has_value()) << "no reply to " << type;
        return reply.value_or(PeerDatagram());
    }

    // A reply of up to 24 bytes travels inline, padded with zeros; a longer
    // one through the ring with its exact length.
    void expectReply(const PeerDatagram& reply, const Bytes& expected)
    {
        EXPECT_TRUE(reply.isSync());
        EXPECT_FALSE(reply.isRequest());
        if (expected.size() <= jvmpeer::kInlineBytes) {
            Bytes padded = expected;
            padded.resize(jvmpeer::kInlineBytes, 0);
            EXPECT_FALSE(reply.viaRing());
            EXPECT_EQ(reply.payload, padded);
        } else {
            EXPECT_TRUE(reply.viaRing());
            EXPECT_EQ(reply.payload, expected);
        }
    }

    int32_t openDb(int32_t owner, const std::string& devicePathName)
    {
        PeerDecoder reply = call(256, PeerEncoder().int32(owner).string(devicePathName).byte(1).byte(0));
        EXPECT_EQ(reply.int32(), 0) << devicePathName;
        return reply.int32();
    }

    int32_t exec(int32_t owner, int32_t db, const std::string& sql)
    {
        return call(288, PeerEncoder().int32(owner).int32(db).byteArray(text(sql))).int32();
    }

    int32_t prepare(int32_t owner, int32_t db, const std::string& sql)
    {
        PeerDecoder reply = call(259, PeerEncoder().int32(owner).int32(db).byteArray(text(sql)));
        EXPECT_EQ(reply.int32(), 0) << sql;
        return reply.int32();
    }

    // One text column of every row, through 281.
    std::vector<std::optional<Bytes>> cells(int32_t owner, int32_t db, const std::string& sql)
    {
        int32_t stmt = prepare(owner, db, sql);
        PeerDecoder rows = call(281, PeerEncoder().int32(owner).int32(stmt).int32(100).byte(0));
        rows.int32();
        rows.int32();
        rows.int32();
        rows.intArray();
        rows.longArray();
        auto values = rows.arrayOfByteArrays();
        call(261, PeerEncoder().int32(owner).int32(stmt));
        return values.value_or(std::vector<std::optional<Bytes>>{});
    }
};

} // namespace velmprotocol
