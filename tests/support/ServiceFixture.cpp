/*
 * Runs database requests against a bridge object inside the test process. SetUp prepares SQLite, a
 * scratch directory and the bridge; the helpers encode a request, pass it through call and
 * serveRequest to the request switch, and decode the result code first. call remembers the owners
 * it sees, and TearDown releases them before it destroys the bridge and deletes the files.
 */
#include "support/ServiceFixture.h"

#include "bridge/DataList.h"
#include "platform/PlatformRoot.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

void configureSqliteLikeService()
{
    // SQLite takes sqlite3_config only before it is initialized, so the calls keep this order and
    // run once per process, however many tests ask.
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_SERIALIZED), SQLITE_OK);
        ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_URI, 0), SQLITE_OK);
        ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
        ASSERT_EQ(sqlite3_enable_shared_cache(1), SQLITE_OK);
    });
}

// The tag passes through uint8_t so that a negative one does not spread its sign bits. Tag 2 with
// index 1 gives 0x02000001.
int32_t handleOf(int8_t tag, int32_t index)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(tag)) << 24 | static_cast<uint32_t>(index));
}

void ServiceFixture::SetUp()
{
    configureSqliteLikeService();
    ASSERT_TRUE(ensurePlatformDir("/dbservice-tests"));
    std::string pattern = platformPath("/dbservice-tests/XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_directory = pattern;
    m_bridge = std::make_unique<SqliteBridgeImpl>(kEpoch);
}

void ServiceFixture::TearDown()
{
    if (m_bridge && !m_owners.empty()) {
        std::vector<int32_t> owners(m_owners.begin(), m_owners.end());
        call(DbRequest::ReleaseOwners, PeerEncoder().intArray(owners));
    }
    m_bridge.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

Bytes ServiceFixture::call(int type, const PeerEncoder& request)
{
    const Bytes& data = request.bytes();
    // The owner is noted before the request is served, so it is released in TearDown even when the
    // request fails.
    if (requestNamesOwner(type) && data.size() >= 4) {
        int32_t owner;
        std::memcpy(&owner, data.data(), 4);
        m_owners.insert(owner);
    }
    return serveRequest(*m_bridge, type, request);
}

Bytes serveRequest(SqliteBridge& bridge, int type, const PeerEncoder& request)
{
    const Bytes& data = request.bytes();
    // malloc(0) may return null, so an empty request still asks for one byte.
    auto* buffer = static_cast<uint8_t*>(std::malloc(std::max<size_t>(data.size(), 1)));
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    DataListReader reader(buffer, data.size());
    DataListWriter writer;
    bridge.handleSyncRequest(type, reader, writer);
    size_t size = writer.getSize();
    // An empty reply must have reserved nothing, a short one the inline capacity, a longer one its
    // own size.
    size_t expectedCapacity = size == 0 ? 0 : std::max(size, DataListWriter::kInlineCapacity);
    EXPECT_EQ(writer.getCapacity(), expectedCapacity) << "reply of type " << type << " not reserved exactly";
    return Bytes(writer.getBuffer(), writer.getBuffer() + size);
}

int32_t ServiceFixture::open(int32_t owner, const std::string& name)
{
    Reply reply = send(DbRequest::Open, PeerEncoder().int32(owner).string(path(name)).byte(1).byte(0));
    EXPECT_EQ(reply.int32(), 0) << "open " << name;
    return reply.int32();
}

int32_t ServiceFixture::prepare(int32_t owner, int32_t db, const std::string& sql)
{
    Reply reply = send(DbRequest::Prepare, PeerEncoder().int32(owner).int32(db).text(sql));
    EXPECT_EQ(reply.int32(), 0) << "prepare " << sql;
    return reply.int32();
}

int32_t ServiceFixture::exec(int32_t owner, int32_t db, const std::string& sql)
{
    return send(DbRequest::Exec, PeerEncoder().int32(owner).int32(db).text(sql)).int32();
}

int32_t ServiceFixture::step(int32_t owner, int32_t stmt)
{
    return send(DbRequest::Step, PeerEncoder().int32(owner).int32(stmt)).int32();
}

int32_t ServiceFixture::finalize(int32_t owner, int32_t stmt)
{
    return send(DbRequest::Finalize, PeerEncoder().int32(owner).int32(stmt)).int32();
}
