// The storage suites through the real velm: velm started at log level 3,
// and one owner's databases opened with and without a key.
#pragma once

#include "support/VelmFixture.h"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace storagevelm {

// The wrappers below put this owner in their requests; a test that encodes its own requests must
// pass it along with the handle.
inline constexpr int32_t kOwner = 3;

inline const Bytes kKey = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                           0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                           0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// Tests splice this into a quoted SQL printf format and search raw file bytes for it, so it must
// hold no quote or percent sign.
inline constexpr char kMarker[] = "VELM-PLAINTEXT-MARKER";

class StorageVelmTest : public VelmTest {
protected:
    void SetUp() override
    {
        VelmTest::SetUp();
        startVelm();
        // The level goes over the bridge, so velm must be started first; waiting for the log line
        // keeps the test body from running before the level applies. A later startVelm() in a test
        // does not repeat this step.
        ASSERT_TRUE(m_bridge->sendSetLogLevel(3));
        ASSERT_TRUE(m_velm->waitForLog("Log level set to 3"));
    }

    // The requests of VelmTest, for kOwner.
    std::pair<int32_t, int32_t> open(const std::string& path, const Bytes* key = nullptr, int create = 1,
                                     int32_t dataOffset = 0)
    {
        // Answers the result code first, then the handle. Since create defaults to 1, a test of an
        // existing file passes 0.
        return VelmTest::open(kOwner, path, key, create, dataOffset);
    }
    int32_t close(int32_t db) { return closeDb(kOwner, db); }
    // The qualifier is needed: this overload hides the base's three-argument one.
    int32_t stepOnce(int32_t db, const std::string& sql) { return VelmTest::stepOnce(kOwner, db, sql); }
    std::string queryText(int32_t db, const std::string& sql) { return VelmTest::queryText(kOwner, db, sql); }
    int32_t exec(int32_t db, const std::string& sql) { return VelmTest::exec(kOwner, db, sql); }

    bool waitForLogCount(const std::string& text, size_t count) const { return m_velm->waitForLogCount(text, count); }
};

} // namespace storagevelm
