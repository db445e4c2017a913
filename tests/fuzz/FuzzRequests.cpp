/*
 * Cuts fuzz bytes into typed requests, adds up the memory a request declares, and builds seeds in
 * the same byte format. splitInputs separates inputs and requests and resolves each selector to a
 * type; declaredCost then walks a payload by the argument table in layouts(), with PayloadWalk
 * keeping pace with the service's reader. seedInputs encodes requests against handles of the
 * prepared start state, and SeedInput::encode joins them with the selectors and separators that
 * splitInputs takes apart. The table and the seeds must keep the service's argument order, or the
 * walk reads lengths from the wrong bytes.
 */
#include "FuzzRequests.h"

#include "FuzzStartState.h"
#include "jvmpeer/PeerDataList.h"

#include <algorithm>
#include <cstring>
#include <optional>

using jvmpeer::Bytes;
using jvmpeer::PeerEncoder;

namespace {

// A double as the 64-bit pattern the protocol carries it in.
int64_t bitsOf(double value)
{
    // Copies the representation instead of converting the value: 1.0 becomes 0x3ff0000000000000,
    // the number the batch-insert seed passes directly as a long.
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

namespace {

// One argument as the wire carries it.
enum class Arg : uint8_t {
    // The four fixed-size kinds, Byte to Raw8, only move the walk forward. The kinds after them
    // carry a size or count from the payload, and that is what the cost is made of.
    Byte,
    Int,
    Long,
    Raw8,       // 8 raw bytes (a double)
    Size,       // an int from which the handler allocates that many bytes
    String,     // width byte, int length, the units
    ByteArray,  // int count, count bytes
    IntArray,   // int count, count ints
    LongArray,  // int count, count longs
    ByteArrays, // int count, count byte arrays
};

// One request type with its arguments in wire order. An empty list means the request has no
// payload to walk, as for LibVersion and AllStatus.
struct Layout {
    int type;
    std::vector<Arg> arguments;
};

using enum Arg;

// The argument order of every request the service knows.
const std::vector<Layout>& layouts()
{
    // Built once, on the first call, and shared by later ones. A new request type needs a row
    // here, or its declared cost stays that of an unknown type. Of the plain ints only BlobRead's
    // third argument is a Size; the others, the length in BindZeroBlob included, are not charged.
    static const std::vector<Layout> table = {
        {requestCode(DbRequest::Open), {Int, String, Byte, Byte}},
        {requestCode(DbRequest::OpenWithKey), {Int, String, Byte, Byte, Int, ByteArray}},
        {requestCode(DbRequest::Close), {Int, Int}},
        {requestCode(DbRequest::Prepare), {Int, Int, ByteArray}},
        {requestCode(DbRequest::Step), {Int, Int}},
        {requestCode(DbRequest::Finalize), {Int, Int}},
        {requestCode(DbRequest::Reset), {Int, Int}},
        {requestCode(DbRequest::ErrMsg), {Int, Int}},
        {requestCode(DbRequest::ColumnCount), {Int, Int}},
        {requestCode(DbRequest::LibVersion), {}},
        {requestCode(DbRequest::LastInsertRowId), {Int, Int}},
        {requestCode(DbRequest::Changes), {Int, Int}},
        {requestCode(DbRequest::BindNull), {Int, Int, Int}},
        {requestCode(DbRequest::BindInt), {Int, Int, Int, Int}},
        {requestCode(DbRequest::BindInt64), {Int, Int, Int, Long}},
        {requestCode(DbRequest::BindDouble), {Int, Int, Int, Raw8}},
        {requestCode(DbRequest::BindZeroBlob), {Int, Int, Int, Int}},
        {requestCode(DbRequest::BindBlob), {Int, Int, Int, ByteArray}},
        {requestCode(DbRequest::BindText), {Int, Int, Int, ByteArray}},
        {requestCode(DbRequest::ColumnName), {Int, Int, Int}},
        {requestCode(DbRequest::BindParameterIndex), {Int, Int, String}},
        {requestCode(DbRequest::BindParameterCount), {Int, Int}},
        {requestCode(DbRequest::BindParameterName), {Int, Int, Int}},
        {requestCode(DbRequest::Status), {Int, Int}},
        {requestCode(DbRequest::ClearAndReset), {Int, Int}},
        {requestCode(DbRequest::StepRows), {Int, Int, Int, Byte}},
        {requestCode(DbRequest::AllStatus), {}},
        {requestCode(DbRequest::BlobOpen), {Int, Int, String, String, String, Long, Int}},
        {requestCode(DbRequest::BlobClose), {Int, Int}},
        {requestCode(DbRequest::BlobBytes), {Int, Int}},
        {requestCode(DbRequest::BlobRead), {Int, Int, Size, Int}},
        {requestCode(DbRequest::BlobWrite), {Int, Int, ByteArray, Int}},
        {requestCode(DbRequest::Exec), {Int, Int, ByteArray}},
        {requestCode(DbRequest::Attach), {Int, Int, String, String, Int, ByteArray}},
        {requestCode(DbRequest::DbStatus), {Int, Int}},
        {requestCode(DbRequest::StepColumnInt), {Int, Int, Int, Int}},
        {requestCode(DbRequest::StepColumnInt64), {Int, Int, Int, Long}},
        {requestCode(DbRequest::BatchInsert), {Int, Int, IntArray, LongArray, ByteArrays, LongArray}},
        {requestCode(DbRequest::ReleaseOwners), {IntArray}},
    };
    return table;
}

const Layout* layoutOf(int type)
{
    // A linear search is enough for a table this short. An unlisted type gives null, which the
    // caller has to test.
    for (const Layout& layout : layouts())
        if (layout.type == type)
            return &layout;
    return nullptr;
}

// A cursor over the payload that consumes bytes the way the service's reader
// does: a read that starts past the end consumes nothing, a read that runs
// over the end consumes its full length, and missing bytes are zeros.
class PayloadWalk {
public:
    // Holds a view, not a copy, so the payload must outlive the walk.
    explicit PayloadWalk(std::span<const uint8_t> payload) : m_payload(payload) { }

    void read(void* out, size_t n)
    {
        // Zeroing first gives missing bytes their value: with two bytes left, a 4-byte read
        // returns those two followed by two zeros.
        std::memset(out, 0, n);
        if (n == 0 || m_position >= m_payload.size())
            return;
        // The copy is cut to what is left, yet the position moves by the full n. It then lies
        // beyond the end, and each later read or skip returns at the test above without moving it.
        size_t available = std::min(n, m_payload.size() - m_position);
        std::memcpy(out, m_payload.data() + m_position, available);
        m_position += n;
    }

    void skip(uint64_t n)
    {
        // Same rule as read(): a skip starting at the end does nothing, and one starting before it
        // may carry the position past the end. Stopping at the end instead would look the same to
        // later reads, which yield zeros either way.
        if (n == 0 || m_position >= m_payload.size())
            return;
        m_position += static_cast<size_t>(n);
    }

    // A 16-bit string stops at the last whole unit in the payload.
    void skipUnits(uint64_t units)
    {
        if (m_position >= m_payload.size())
            return;
        // Unlike skip(), this never passes the end. With 5 bytes left and 10 units declared, 2
        // units fit, the position moves by 4, and the last byte is still there for the next
        // argument to read.
        uint64_t available = (m_payload.size() - m_position) / 2;
        m_position += static_cast<size_t>(2 * std::min(units, available));
    }

    uint8_t byte()
    {
        uint8_t value;
        read(&value, 1);
        return value;
    }

    int32_t int32()
    {
        uint8_t b[4];
        read(b, 4);
        // Little-endian: the bytes 0A 00 00 00 give 10. The shifts are done unsigned so that a
        // high byte of 0x80 or more does not overflow a signed int; the cast then makes it
        // negative.
        return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }

private:
    std::span<const uint8_t> m_payload;
    size_t m_position = 0;
};

// Adds one argument's declared cost; false once a limit is passed.
bool addArgument(Arg argument, PayloadWalk& walk, DeclaredCost& cost)
{
    // Takes the 8 bytes of a Long or Raw8, whose value does not matter to the cost.
    uint8_t scratch[8];
    switch (argument) {
    // Fixed-size arguments return true without asking for the limits, as they leave the cost
    // unchanged.
    case Byte:
        walk.byte();
        return true;
    case Int:
        walk.int32();
        return true;
    case Long:
    case Raw8:
        walk.read(scratch, 8);
        return true;
    case Size: {
        // The payload holds only the number, not the data, so four bytes can declare up to 2 GB.
        // Zero and negative sizes add nothing.
        int32_t size = walk.int32();
        if (size > 0)
            cost.bytes += static_cast<uint64_t>(size);
        return cost.withinLimits();
    }
    case String: {
        uint8_t width = walk.byte();
        // Width 0 is a null string, and no length follows it. Reading one here would shift all
        // later arguments by four bytes.
        if (width == 0)
            return true;
        int32_t length = walk.int32();
        if (length < 0)
            return true;
        // Charged from the declared length, even if the payload holds fewer bytes. One is added on
        // top, so a length of 8 costs 9, and the same for either width. The sum is made in 64
        // bits, as the largest length plus one would overflow an int.
        cost.bytes += static_cast<uint64_t>(length) + 1;
        // Width 1 skips bytes and width 2 skips whole units. With any other width the length is
        // charged but nothing is skipped, so the next argument starts right behind it.
        if (width == 1)
            walk.skip(static_cast<uint64_t>(length));
        else if (width == 2)
            walk.skipUnits(static_cast<uint64_t>(length));
        return cost.withinLimits();
    }
    case ByteArray:
    case IntArray:
    case LongArray: {
        uint64_t elementSize = argument == ByteArray ? 1 : argument == IntArray ? 4 : 8;
        int32_t count = walk.int32();
        // A negative count stands for a null array: it costs nothing and no elements follow.
        if (count < 0)
            return true;
        // Computed in 64 bits: the largest count times 8 stays below 2^34. A LongArray of 3 adds
        // 24 bytes and 3 elements.
        uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
        cost.bytes += bytes;
        // Plain byte arrays count in bytes only; ints and longs also add to the element total.
        if (argument != ByteArray)
            cost.elements += static_cast<uint64_t>(count);
        walk.skip(bytes);
        return cost.withinLimits();
    }
    case ByteArrays: {
        int32_t count = walk.int32();
        if (count < 0)
            return true;
        // The lengths and the pointers, then each element.
        cost.bytes += static_cast<uint64_t>(count) * (4 + sizeof(void*));
        cost.elements += static_cast<uint64_t>(count);
        // Has to come before the loop. Past the payload's end each element reads as an empty array
        // and adds no cost, so without this test a count near 2^31 would run the loop to its end.
        if (!cost.withinLimits())
            return false;
        // Each element is charged as a ByteArray of its own. Two elements of 1 and 2 bytes add 3
        // bytes to the 24 charged above where pointers have 8 bytes; a null element adds nothing
        // more.
        for (int32_t i = 0; i < count; ++i)
            if (!addArgument(ByteArray, walk, cost))
                return false;
        return true;
    }
    }
    return true;
}

} // namespace

int fuzzTypeOfSelector(const uint8_t* selector)
{
    // Low byte first, so 05 01 is 261. The modulo maps each of the 65536 values to an entry of the
    // table, so a mutated selector still names a type. The caller must make sure that two bytes
    // are there.
    unsigned value = unsigned(selector[0]) | unsigned(selector[1]) << 8;
    return kFuzzTypes[value % kFuzzTypeCount];
}

std::vector<uint8_t> selectorOfType(int type)
{
    // Inverse of fuzzTypeOfSelector: it yields the smallest selector value for the type. The type
    // has to be in kFuzzTypes, since the search otherwise gives the index one past the last entry.
    const int* found = std::find(std::begin(kFuzzTypes), std::end(kFuzzTypes), type);
    auto index = static_cast<unsigned>(found - std::begin(kFuzzTypes));
    return {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)};
}

namespace {

// The pieces of `bytes` between separators.
template <size_t N>
std::vector<std::span<const uint8_t>> split(std::span<const uint8_t> bytes, const uint8_t (&separator)[N])
{
    // The pieces are views into the given bytes, which must stay alive while they are used. There
    // is one piece more than there are separators: empty input gives a single empty piece, and a
    // separator at the very end leaves an empty piece behind it.
    std::vector<std::span<const uint8_t>> pieces;
    const uint8_t* start = bytes.data();
    const uint8_t* end = start + bytes.size();
    while (true) {
        // Finds the leftmost match and goes on behind it, so matches never overlap. Without a
        // match the search returns the end, which makes the rest the last piece.
        const uint8_t* stop = std::search(start, end, std::begin(separator), std::end(separator));
        pieces.emplace_back(start, static_cast<size_t>(stop - start));
        if (stop == end)
            return pieces;
        start = stop + N;
    }
}

} // namespace

std::vector<FuzzInput> splitInputs(std::span<const uint8_t> bytes)
{
    std::vector<FuzzInput> inputs;
    for (std::span<const uint8_t> joined : split(bytes, kInputSeparator)) {
        std::vector<std::span<const uint8_t>> pieces = split(joined, kRequestSeparator);
        // One bad part rejects the whole byte string, not just the input it belongs to. An empty
        // result therefore means that nothing should be run.
        if (pieces.size() > kMaxRequestsPerInput)
            return {};
        FuzzInput& input = inputs.emplace_back();
        for (std::span<const uint8_t> piece : pieces) {
            // Guards fuzzTypeOfSelector, which reads its bytes unchecked. It also turns away the
            // empty pieces left by adjacent, leading or trailing separators, and so an empty byte
            // string too.
            if (piece.size() < kSelectorSize)
                return {};
            // The rest of the piece is the payload; it may be empty, as for a request without
            // arguments.
            input.push_back({fuzzTypeOfSelector(piece.data()), piece.subspan(kSelectorSize)});
        }
    }
    return inputs;
}

std::vector<uint8_t> SeedInput::encode() const
{
    std::vector<uint8_t> bytes;
    for (const auto& [type, payload] : requests) {
        // Puts separators between requests only. Testing the bytes works because each request adds
        // at least its selector, so they are empty just before the first one. For splitInputs to
        // return the same requests, no payload may contain a separator sequence.
        if (!bytes.empty())
            bytes.insert(bytes.end(), std::begin(kRequestSeparator), std::end(kRequestSeparator));
        std::vector<uint8_t> selector = selectorOfType(type);
        bytes.insert(bytes.end(), selector.begin(), selector.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return bytes;
}

bool requestHasOwner(int type)
{
    return requestNamesOwner(type);
}

DeclaredCost declaredCost(int type, std::span<const uint8_t> payload)
{
    DeclaredCost cost;
    // An unlisted type returns the cost as it was constructed, with no argument read.
    const Layout* layout = layoutOf(type);
    if (layout == nullptr)
        return cost;
    PayloadWalk walk(payload);
    // Stops at the first argument that passes a limit. The sum is then incomplete but already
    // over, which is what a caller testing withinLimits() needs; below the limits it covers all
    // arguments.
    for (Arg argument : layout->arguments)
        if (!addArgument(argument, walk, cost))
            break;
    return cost;
}

std::vector<SeedInput> seedInputs()
{
    using namespace fuzzstate;
    // The handles come from the start state for this one owner, so the seeds reach live objects
    // only when run against that state. A change to how it numbers its handles has to go through
    // these helpers.
    const int32_t o = kFirstOwner;
    const int32_t memory = memoryDatabase(o);
    const int32_t file = fileDatabase(o);
    const int32_t rows = selectStatement(o);
    const int32_t insert = insertStatement(o);
    const int32_t column = columnStatement(o);
    const int32_t blob = memoryBlob(o);
    // Plain bytes of a string without a length, for elements of arrayOfByteArrays; the encoder's
    // own text() is used where the string is an argument by itself.
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };

    // One request for each entry: a name, the type and its encoded arguments, in the order of the
    // table in layouts(). Beside ordinary calls there are null keys, a 16-bit path, a path outside
    // the media directory and types the service does not know. In batch-insert the type codes 3,
    // 4, 2 go with two byte arrays and one long; in batch-insert-null the codes 5, 1, 5 go with
    // one long, two null arrays and a null list.
    std::vector<std::pair<std::string, std::pair<int, PeerEncoder>>> seeds = {
        {"open-memory", {requestCode(DbRequest::Open), PeerEncoder().int32(o).string(":memory:").byte(1).byte(0)}},
        {"open-file",
         {requestCode(DbRequest::Open), PeerEncoder().int32(o).string("/media/mmc/seed.db").byte(1).byte(0)}},
        {"open-readonly",
         {requestCode(DbRequest::Open),
          PeerEncoder().int32(o).string(std::string(kFilePrefix) + "1.db").byte(0).byte(1)}},
        {"open-wide-path",
         {requestCode(DbRequest::Open),
          PeerEncoder()
              .int32(o)
              .string16({'/', 'm', 'e', 'd', 'i', 'a', '/', 'm', 'm', 'c', '/', 'w', 0x00e9})
              .byte(1)
              .byte(0)}},
        {"open-outside", {requestCode(DbRequest::Open), PeerEncoder().int32(o).string("/etc/passwd").byte(0).byte(1)}},
        {"open-with-key",
         {requestCode(DbRequest::OpenWithKey),
          PeerEncoder()
              .int32(o)
              .string("/media/mmc/keyed.db")
              .byte(1)
              .byte(0)
              .int32(0)
              .byteArray(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}},
        {"open-with-null-key",
         {requestCode(DbRequest::OpenWithKey),
          PeerEncoder().int32(o).string(":memory:").byte(1).byte(0).int32(0).nullArray()}},
        {"close-memory", {requestCode(DbRequest::Close), PeerEncoder().int32(o).int32(memory)}},
        {"prepare-select",
         {requestCode(DbRequest::Prepare),
          PeerEncoder().int32(o).int32(file).text("SELECT a, b, c, d FROM t WHERE a > ?1")}},
        {"prepare-collate",
         {requestCode(DbRequest::Prepare),
          PeerEncoder().int32(o).int32(file).text("SELECT b FROM t ORDER BY b COLLATE french")}},
        {"prepare-comment", {requestCode(DbRequest::Prepare), PeerEncoder().int32(o).int32(memory).text("-- nothing")}},
        {"prepare-pragma",
         {requestCode(DbRequest::Prepare), PeerEncoder().int32(o).int32(memory).text("PRAGMA user_version")}},
        {"step", {requestCode(DbRequest::Step), PeerEncoder().int32(o).int32(rows)}},
        {"finalize", {requestCode(DbRequest::Finalize), PeerEncoder().int32(o).int32(column)}},
        {"reset", {requestCode(DbRequest::Reset), PeerEncoder().int32(o).int32(rows)}},
        {"errmsg", {requestCode(DbRequest::ErrMsg), PeerEncoder().int32(o).int32(file)}},
        {"column-count", {requestCode(DbRequest::ColumnCount), PeerEncoder().int32(o).int32(rows)}},
        {"libversion", {requestCode(DbRequest::LibVersion), PeerEncoder()}},
        {"last-rowid", {requestCode(DbRequest::LastInsertRowId), PeerEncoder().int32(o).int32(file)}},
        {"changes", {requestCode(DbRequest::Changes), PeerEncoder().int32(o).int32(file)}},
        {"bind-null", {requestCode(DbRequest::BindNull), PeerEncoder().int32(o).int32(insert).int32(1)}},
        {"bind-int", {requestCode(DbRequest::BindInt), PeerEncoder().int32(o).int32(insert).int32(1).int32(42)}},
        {"bind-int64",
         {requestCode(DbRequest::BindInt64), PeerEncoder().int32(o).int32(insert).int32(1).int64(int64_t(1) << 40)}},
        {"bind-double",
         {requestCode(DbRequest::BindDouble), PeerEncoder().int32(o).int32(insert).int32(3).int64(bitsOf(2.5))}},
        {"bind-zeroblob",
         {requestCode(DbRequest::BindZeroBlob), PeerEncoder().int32(o).int32(insert).int32(2).int32(64)}},
        {"bind-blob",
         {requestCode(DbRequest::BindBlob),
          PeerEncoder().int32(o).int32(insert).int32(2).byteArray(Bytes{0, 1, 2, 0xff})}},
        {"bind-text",
         {requestCode(DbRequest::BindText), PeerEncoder().int32(o).int32(insert).int32(1).text("h\xc3\xa9llo")}},
        {"column-name", {requestCode(DbRequest::ColumnName), PeerEncoder().int32(o).int32(rows).int32(1)}},
        {"parameter-index",
         {requestCode(DbRequest::BindParameterIndex), PeerEncoder().int32(o).int32(insert).string(":c")}},
        {"parameter-count", {requestCode(DbRequest::BindParameterCount), PeerEncoder().int32(o).int32(insert)}},
        {"parameter-name", {requestCode(DbRequest::BindParameterName), PeerEncoder().int32(o).int32(insert).int32(3)}},
        {"status", {requestCode(DbRequest::Status), PeerEncoder().int32(0).int32(0)}},
        {"clear-and-reset", {requestCode(DbRequest::ClearAndReset), PeerEncoder().int32(o).int32(insert)}},
        {"step-rows", {requestCode(DbRequest::StepRows), PeerEncoder().int32(o).int32(rows).int32(10).byte(1)}},
        {"step-rows-two", {requestCode(DbRequest::StepRows), PeerEncoder().int32(o).int32(rows).int32(2).byte(0)}},
        {"all-status", {requestCode(DbRequest::AllStatus), PeerEncoder()}},
        {"blob-open",
         {requestCode(DbRequest::BlobOpen),
          PeerEncoder().int32(o).int32(file).string("main").string("t").string("c").int64(2).int32(0)}},
        {"blob-close", {requestCode(DbRequest::BlobClose), PeerEncoder().int32(o).int32(blob)}},
        {"blob-bytes", {requestCode(DbRequest::BlobBytes), PeerEncoder().int32(o).int32(blob)}},
        {"blob-read", {requestCode(DbRequest::BlobRead), PeerEncoder().int32(o).int32(blob).int32(2).int32(0)}},
        {"blob-write",
         {requestCode(DbRequest::BlobWrite), PeerEncoder().int32(o).int32(blob).byteArray(Bytes{9, 8}).int32(0)}},
        {"exec-insert",
         {requestCode(DbRequest::Exec), PeerEncoder().int32(o).int32(file).text("INSERT INTO t(b) VALUES('x')")}},
        {"exec-create",
         {requestCode(DbRequest::Exec),
          PeerEncoder().int32(o).int32(memory).text("CREATE TABLE u(x TEXT COLLATE standard)")}},
        {"exec-pragma",
         {requestCode(DbRequest::Exec), PeerEncoder().int32(o).int32(file).text("PRAGMA journal_mode=WAL")}},
        {"attach",
         {requestCode(DbRequest::Attach),
          PeerEncoder()
              .int32(o)
              .int32(memory)
              .string(std::string(kFilePrefix) + "2.db")
              .string("other")
              .int32(0)
              .nullArray()}},
        {"attach-keyed",
         {requestCode(DbRequest::Attach), PeerEncoder()
                                              .int32(o)
                                              .int32(file)
                                              .string("/media/mmc/k'q.db")
                                              .string("k")
                                              .int32(0)
                                              .byteArray(Bytes{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7})}},
        {"db-status", {requestCode(DbRequest::DbStatus), PeerEncoder().int32(o).int32(file)}},
        {"step-column-int",
         {requestCode(DbRequest::StepColumnInt), PeerEncoder().int32(o).int32(column).int32(10).int32(-1)}},
        {"step-column-int64",
         {requestCode(DbRequest::StepColumnInt64), PeerEncoder().int32(o).int32(column).int32(10).int64(-1)}},
        {"batch-insert",
         {requestCode(DbRequest::BatchInsert),
          PeerEncoder()
              .int32(o)
              .int32(insert)
              .intArray(std::vector<int32_t>{3, 4, 2})
              .longArray(std::vector<int64_t>{})
              .arrayOfByteArrays(std::vector<std::optional<Bytes>>{text("t"), Bytes{1, 2}})
              .longArray(std::vector<int64_t>{0x3ff0000000000000})}},
        {"batch-insert-null",
         {requestCode(DbRequest::BatchInsert),
          PeerEncoder()
              .int32(o)
              .int32(insert)
              .intArray(std::vector<int32_t>{5, 1, 5})
              .longArray(std::vector<int64_t>{7})
              .arrayOfByteArrays(std::vector<std::optional<Bytes>>{std::nullopt, std::nullopt})
              .nullArray()}},
        {"release-owners",
         {requestCode(DbRequest::ReleaseOwners), PeerEncoder().intArray(std::vector<int32_t>{kFirstOwner + 1, 99})}},
        {"unknown-300", {300, PeerEncoder().int32(o)}},
        {"unknown-255", {255, PeerEncoder()}},
    };
    // Each entry becomes an input holding a single request, so encode() writes no separator for
    // it.
    std::vector<SeedInput> inputs;
    for (auto& [name, request] : seeds)
        inputs.push_back({name, {{request.first, request.second.bytes()}}});

    // Sequences: states one request cannot reach.
    auto sequence = [&](const std::string& name, const std::vector<std::pair<int, PeerEncoder>>& requests) {
        // Captures the list by reference and appends to it, so the sequences follow the single
        // requests. The order of the requests is the point of each one and must be kept.
        SeedInput input{name, {}};
        for (const auto& [type, wire] : requests)
            input.requests.emplace_back(type, wire.bytes());
        inputs.push_back(input);
    };
    // Binds parameters 1 and 2 of the insert and leaves the third alone, runs it, then reads up to
    // 100 rows through the select statement.
    sequence(
        "bind-and-step",
        {{requestCode(DbRequest::BindText), PeerEncoder().int32(o).int32(insert).int32(1).text("b\xc3\xa9ta")},
         {requestCode(DbRequest::BindBlob), PeerEncoder().int32(o).int32(insert).int32(2).byteArray(Bytes{1, 2, 3})},
         {requestCode(DbRequest::Step), PeerEncoder().int32(o).int32(insert)},
         {requestCode(DbRequest::StepRows), PeerEncoder().int32(o).int32(rows).int32(100).byte(1)}});
    // Changes a row by SQL while a blob handle is open, then reads and writes through the handle.
    // SQLite expires a blob handle when its row is updated, so these calls can meet that state as
    // well as a changed length.
    sequence("blob-after-update",
             {{requestCode(DbRequest::Exec),
               PeerEncoder().int32(o).int32(memory).text("UPDATE t SET c = x'ff' WHERE a = 1")},
              {requestCode(DbRequest::BlobRead), PeerEncoder().int32(o).int32(blob).int32(4).int32(0)},
              {requestCode(DbRequest::BlobWrite), PeerEncoder().int32(o).int32(blob).byteArray(Bytes{1}).int32(0)}});
    // Closes the database first and only then uses and closes the blob handle, the reverse of the
    // usual order.
    sequence("close-under-blob", {{requestCode(DbRequest::Close), PeerEncoder().int32(o).int32(memory)},
                                  {requestCode(DbRequest::BlobBytes), PeerEncoder().int32(o).int32(blob)},
                                  {requestCode(DbRequest::BlobClose), PeerEncoder().int32(o).int32(blob)}});
    // Leaves a transaction with a pending DELETE open when the database is closed. The release
    // then names the owner in use, whereas the single release-owners seed names others.
    sequence("transaction-then-close",
             {{requestCode(DbRequest::Exec), PeerEncoder().int32(o).int32(file).text("BEGIN")},
              {requestCode(DbRequest::Exec), PeerEncoder().int32(o).int32(file).text("DELETE FROM t")},
              {requestCode(DbRequest::Close), PeerEncoder().int32(o).int32(file)},
              {requestCode(DbRequest::ReleaseOwners), PeerEncoder().intArray(std::vector<int32_t>{o})}});
    // Steps the same statement twice, first with a bound parameter and a limit of 10, then with
    // the binding cleared and a limit of 1. The reset between them lets the second run start from
    // the first row.
    sequence("column-after-bind",
             {{requestCode(DbRequest::BindText), PeerEncoder().int32(o).int32(column).int32(1).text("o")},
              {requestCode(DbRequest::StepColumnInt), PeerEncoder().int32(o).int32(column).int32(10).int32(-7)},
              {requestCode(DbRequest::ClearAndReset), PeerEncoder().int32(o).int32(column)},
              {requestCode(DbRequest::StepColumnInt64), PeerEncoder().int32(o).int32(column).int32(1).int64(-7)}});
    return inputs;
}
