// Fixture of the storage suites through the real velm under the simulated
// JVM: velm started at log level 3, databases opened with and without a key
// by one owner, statements prepared, stepped once and finalized.
#pragma once

#include "VelmFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace storagevelm {

using jvmpeer::Bytes;
using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

inline constexpr int32_t kOwner = 3;
inline constexpr int kRow = 100;
inline constexpr int kDone = 101;

inline const Bytes kKey = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                           0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                           0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
inline constexpr char kMarker[] = "VELM-PLAINTEXT-MARKER";

inline Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

class StorageVelmTest : public VelmTest {
protected:
    void SetUp() override
    {
        VelmTest::SetUp();
        startVelm();
        ASSERT_TRUE(m_bridge->sendSetLogLevel(3));
        ASSERT_TRUE(m_velm->waitForLog("Log level set to 3"));
    }

    // rc and handle of an open (a key makes it OpenWithKey, with the data
    // offset of the file's plain prefix).
    std::pair<int32_t, int32_t> open(const std::string& path, const Bytes* key = nullptr, int create = 1,
                                     int32_t dataOffset = 0)
    {
        PeerEncoder request = PeerEncoder().int32(kOwner).string(path).byte(static_cast<uint8_t>(create)).byte(0);
        if (key != nullptr)
            request.int32(dataOffset).byteArray(*key);
        PeerDecoder reply = call(key != nullptr ? DbRequest::OpenWithKey : DbRequest::Open, request);
        int32_t rc = reply.int32();
        return {rc, reply.int32()};
    }

    int32_t close(int32_t db) { return call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)).int32(); }

    // Prepares, steps once and finalizes; the step's result (or the
    // prepare's when it fails).
    int32_t stepOnce(int32_t db, const std::string& sql)
    {
        PeerDecoder prepared = call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(db).byteArray(bytesOf(sql)));
        int32_t rc = prepared.int32();
        int32_t stmt = prepared.int32();
        if (rc != SQLITE_OK)
            return rc;
        int32_t stepped = call(DbRequest::Step, PeerEncoder().int32(kOwner).int32(stmt)).int32();
        call(DbRequest::Finalize, PeerEncoder().int32(kOwner).int32(stmt));
        return stepped;
    }

    // The first column of the first row, an integer or a text, as text;
    // "rc N" when the statement fails, "no row" when it has none.
    std::string queryText(int32_t db, const std::string& sql)
    {
        PeerDecoder prepared = call(DbRequest::Prepare, PeerEncoder().int32(kOwner).int32(db).byteArray(bytesOf(sql)));
        int32_t rc = prepared.int32();
        int32_t stmt = prepared.int32();
        if (rc != SQLITE_OK)
            return "rc " + std::to_string(rc);
        PeerDecoder rows = call(DbRequest::StepRows, PeerEncoder().int32(kOwner).int32(stmt).int32(1).byte(0));
        rc = rows.int32();
        int32_t count = rows.int32();
        rows.int32(); // no column names asked for
        std::optional<std::vector<int32_t>> types = rows.intArray();
        std::optional<std::vector<int64_t>> integers = rows.longArray();
        std::optional<std::vector<std::optional<Bytes>>> others = rows.arrayOfByteArrays();
        call(DbRequest::Finalize, PeerEncoder().int32(kOwner).int32(stmt));
        if (rc != kRow && rc != kDone)
            return "rc " + std::to_string(rc);
        if (count < 1 || !types || types->empty())
            return "no row";
        if (types->front() == SQLITE_INTEGER && integers && !integers->empty())
            return std::to_string(integers->front());
        if (types->front() == SQLITE_TEXT && others && !others->empty() && others->front())
            return std::string(others->front()->begin(), others->front()->end());
        return "cell of type " + std::to_string(types->front());
    }

    int32_t exec(int32_t db, const std::string& sql)
    {
        return call(DbRequest::Exec, PeerEncoder().int32(kOwner).int32(db).byteArray(bytesOf(sql))).int32();
    }

    // Waits until `count` log lines have the text.
    bool waitForLogCount(const std::string& text, size_t count) const
    {
        for (int waited = 0; waited < 20000; waited += 10) {
            std::vector<std::string> texts = m_velm->logTexts();
            if (static_cast<size_t>(std::count(texts.begin(), texts.end(), text)) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string fileText(const std::string& path) const
    {
        std::ifstream in(devicePath(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

} // namespace storagevelm
