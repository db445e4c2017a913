// Keyed databases through the real velm: the key registered around the open
// (and the attach) makes the storage layer encrypt the file.
#include "support/VelmFixture.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>

namespace {

constexpr int32_t kOwner = 7;

using VelmProtocol = VelmStarted;

TEST_F(VelmProtocol, KeyedOpenEncryptsTheFile)
{
    const Bytes key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    const std::string path = "/media/mmc/secret.db";
    PeerDecoder opened =
        call(DbRequest::OpenWithKey, PeerEncoder().int32(kOwner).string(path).byte(1).byte(0).int32(0).byteArray(key));
    ASSERT_EQ(opened.int32(), 0);
    int32_t db = opened.int32();
    ASSERT_EQ(exec(kOwner, db, "CREATE TABLE s(v)"), SQLITE_DONE);
    ASSERT_EQ(exec(kOwner, db, "INSERT INTO s VALUES('the plain words')"), SQLITE_DONE);
    ASSERT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)).int32(), 0);

    std::ifstream file(devicePath(path), std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(contents.size(), 1000u);
    EXPECT_EQ(contents.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(contents.find("the plain words"), std::string::npos);

    // With the key the data reads back; without it the file is no database.
    opened =
        call(DbRequest::OpenWithKey, PeerEncoder().int32(kOwner).string(path).byte(0).byte(0).int32(0).byteArray(key));
    ASSERT_EQ(opened.int32(), 0);
    db = opened.int32();
    EXPECT_EQ(cells(kOwner, db, "SELECT v FROM s"), (std::vector<std::optional<Bytes>>{asBytes("the plain words")}));
    // Alone on the file: a shared cache would read through the keyed connection.
    ASSERT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)).int32(), 0);
    EXPECT_EQ(call(DbRequest::Open, PeerEncoder().int32(kOwner).string(path).byte(0).byte(0)).int32(), SQLITE_NOTADB);

    // ATTACH with the key reads it too.
    const int32_t other = openDb(kOwner, "/media/mmc/main.db");
    expectReply(raw(DbRequest::Attach,
                    PeerEncoder().int32(kOwner).int32(other).string(path).string("sec").int32(0).byteArray(key)),
                PeerEncoder().int32(0).bytes());
    EXPECT_EQ(cells(kOwner, other, "SELECT v FROM sec.s"),
              (std::vector<std::optional<Bytes>>{asBytes("the plain words")}));
}

// Another owner without the key gets nothing out of a keyed database that is
// open at the same time: the keyed connection shares no cache.
TEST_F(VelmProtocol, OpenWithoutTheKeyReadsNothingWhileTheKeyedConnectionIsOpen)
{
    const Bytes key(32, 0x5c);
    const std::string path = "/media/mmc/held.db";
    PeerDecoder opened =
        call(DbRequest::OpenWithKey, PeerEncoder().int32(kOwner).string(path).byte(1).byte(0).int32(0).byteArray(key));
    ASSERT_EQ(opened.int32(), 0);
    int32_t keyed = opened.int32();
    ASSERT_EQ(exec(kOwner, keyed, "CREATE TABLE s(v)"), SQLITE_DONE);
    ASSERT_EQ(exec(kOwner, keyed, "INSERT INTO s VALUES('held words')"), SQLITE_DONE);

    const int32_t intruder = kOwner + 1;
    EXPECT_EQ(call(DbRequest::Open, PeerEncoder().int32(intruder).string(path).byte(0).byte(0)).int32(), SQLITE_NOTADB);
    const Bytes otherKey(32, 0x5d);
    EXPECT_EQ(call(DbRequest::OpenWithKey,
                   PeerEncoder().int32(intruder).string(path).byte(0).byte(0).int32(0).byteArray(otherKey))
                  .int32(),
              SQLITE_NOTADB);
    // The keyed connection still reads its own data.
    EXPECT_EQ(cells(kOwner, keyed, "SELECT v FROM s"), (std::vector<std::optional<Bytes>>{asBytes("held words")}));
    ASSERT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(keyed)).int32(), 0);
}

TEST_F(VelmProtocol, EmptyOrNullKeyLeavesTheFilePlain)
{
    for (const std::optional<Bytes>& key : {std::optional<Bytes>(Bytes{}), std::optional<Bytes>()}) {
        const std::string path = key ? "/media/mmc/empty-key.db" : "/media/mmc/null-key.db";
        SCOPED_TRACE(path);
        PeerEncoder request = PeerEncoder().int32(kOwner).string(path).byte(1).byte(0).int32(0);
        key ? request.byteArray(*key) : request.nullArray();
        PeerDecoder opened = call(DbRequest::OpenWithKey, request);
        ASSERT_EQ(opened.int32(), 0);
        int32_t db = opened.int32();
        ASSERT_EQ(exec(kOwner, db, "CREATE TABLE p(v)"), SQLITE_DONE);
        ASSERT_EQ(call(DbRequest::Close, PeerEncoder().int32(kOwner).int32(db)).int32(), 0);
        std::ifstream file(devicePath(path), std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(contents.rfind("SQLite format 3", 0), 0u);
    }
}

} // namespace
