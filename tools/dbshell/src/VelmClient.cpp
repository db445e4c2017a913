/*
 * Carries out SQLite calls in velm by sending typed requests over m_bridge and decoding the
 * replies. A typical method encodes m_owner, a handle and its arguments, passes them to call, and
 * reads the result code that leads the reply. Requests with a key go through callWithKey, which
 * builds the datagram itself so that it can wipe the payload. SQLite errors come back as codes,
 * while a missing or malformed reply throws ServiceLost. RowFetcher sits on top of the step-rows
 * methods and keeps one request ahead of its caller, so a reply may be outstanding between its
 * calls.
 */
#include "dbshell/VelmClient.h"

#include <algorithm>
#include <cstring>

namespace dbshell {

namespace {

using jvmpeer::Bytes;
using jvmpeer::PeerDatagram;
using jvmpeer::PeerDecoder;
using jvmpeer::PeerEncoder;

// Requests wait as long as velm works on them: a lost velm shows as the
// channel's hang-up, not as a time-out.
constexpr int kNoTimeout = -1;

// The sync id of the requests that carry a key. Requests are strictly one
// at a time, so it cannot meet another outstanding request's id.
constexpr int8_t kKeyedSyncId = 1;

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

int64_t bitsOf(double value)
{
    // Copies the bit pattern instead of converting the number: 1.0 becomes 0x3FF0000000000000, not
    // 1. doubleOf is the reverse.
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double doubleOf(int64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The index-th little-endian int of a reply (0 past its end).
int32_t leadingInt32(const Bytes& payload, size_t index)
{
    size_t at = index * 4;
    if (payload.size() < at + 4)
        return 0;
    // Index 1 reads bytes 4 to 7. The bytes are widened to uint32_t before the shift, because
    // shifting a high byte by 24 in a signed int could overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(payload[at]) | static_cast<uint32_t>(payload[at + 1]) << 8 |
                                static_cast<uint32_t>(payload[at + 2]) << 16 |
                                static_cast<uint32_t>(payload[at + 3]) << 24);
}

[[noreturn]] void malformed(DbRequest type)
{
    // A reply that cannot be decoded is reported like a lost service, so callers have one
    // exception to handle for both.
    throw ServiceLost("velm answered request " + std::to_string(requestCode(type)) + " with a malformed reply");
}

// The replies "int rc, int handle" of the opens and the prepare.
HandleResult handleResult(PeerDecoder reply)
{
    HandleResult result;
    result.rc = reply.int32();
    result.handle = reply.int32();
    return result;
}

CodeAndValues codeAndValues(PeerDecoder reply, DbRequest type)
{
    CodeAndValues result;
    result.rc = reply.int32();
    result.values = reply.intArray();
    // Overrun is tested after both reads, so a reply cut short in the code or in the array is
    // caught by the one check.
    if (reply.overrun())
        malformed(type);
    return result;
}

// Rebuilds the cells of a step-rows reply from its per-type lists.
void rebuildCells(const std::vector<int32_t>& types, const std::vector<int64_t>& integers,
                  const std::vector<std::optional<Bytes>>& others, const std::vector<int64_t>& floats,
                  std::vector<SqlValue>* cells)
{
    // Each list has its own cursor, and the types say which list the next cell comes from. Types
    // integer, null, text, integer with integers {7, 9} and others {none, "ab"} give 7, NULL,
    // "ab", 9. A NULL uses up an entry of `others`, so skipping it there would shift all later
    // texts and blobs.
    size_t nextInteger = 0;
    size_t nextFloat = 0;
    size_t nextOther = 0;
    cells->reserve(types.size());
    for (int32_t type : types) {
        switch (static_cast<SqlType>(type)) {
        case SqlType::kInteger:
            if (nextInteger >= integers.size())
                malformed(DbRequest::StepRows);
            cells->push_back(SqlValue::ofInteger(integers[nextInteger++]));
            break;
        case SqlType::kFloat:
            if (nextFloat >= floats.size())
                malformed(DbRequest::StepRows);
            cells->push_back(SqlValue::ofReal(doubleOf(floats[nextFloat++])));
            break;
        case SqlType::kText:
        case SqlType::kBlob: {
            if (nextOther >= others.size() || !others[nextOther])
                malformed(DbRequest::StepRows);
            std::string bytes = textOf(*others[nextOther++]);
            cells->push_back(type == static_cast<int32_t>(SqlType::kText) ? SqlValue::ofText(std::move(bytes))
                                                                          : SqlValue::ofBlob(std::move(bytes)));
            break;
        }
        case SqlType::kNull:
            if (nextOther >= others.size())
                malformed(DbRequest::StepRows);
            ++nextOther;
            cells->push_back(SqlValue::null());
            break;
        default:
            malformed(DbRequest::StepRows);
        }
    }
    // Entries left over mean that the types and the lists disagree, so cells already rebuilt may
    // be wrong and the whole reply is refused.
    if (nextInteger != integers.size() || nextFloat != floats.size() || nextOther != others.size())
        malformed(DbRequest::StepRows);
}

} // namespace

PeerDecoder VelmClient::call(DbRequest type, const PeerEncoder& request)
{
    // Sends the request and blocks until its reply arrives. With no time limit, an empty result
    // means the channel failed, not that the statement is slow.
    std::optional<PeerDatagram> reply = m_bridge.request(requestCode(type), request.bytes(), kNoTimeout);
    if (!reply)
        throw ServiceLost("velm did not answer request " + std::to_string(requestCode(type)));
    return reply->decoder();
}

PeerDecoder VelmClient::callWithKey(DbRequest type, const PeerEncoder& arguments, const SecretBytes& key)
{
    // arguments, then the key as a byte array: int count, the bytes.
    SecretBytes payload(arguments.size() + 4 + key.size());
    // The count goes out in little-endian order, written by hand since the key does not pass
    // through a PeerEncoder: a key of 32 bytes gives 20 00 00 00 in hexadecimal.
    auto count = static_cast<uint32_t>(key.size());
    uint8_t countBytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                             static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    payload.append(arguments.bytes().data(), arguments.size());
    payload.append(countBytes, sizeof countBytes);
    payload.append(key.data(), key.size());

    PeerDatagram datagram;
    datagram.flags = PeerDatagram::kSync | PeerDatagram::kRequest;
    datagram.type = static_cast<int16_t>(requestCode(type));
    datagram.syncId = kKeyedSyncId;
    // The buffer is moved, not copied, so the datagram now holds the key bytes and is the one to
    // wipe.
    datagram.payload = std::move(payload.storage());
    bool sent = m_bridge.send(datagram);
    // Wiped before `sent` is looked at, so the key is also cleared when the throw below leaves the
    // method. explicit_bzero is used because a plain memset of a buffer about to be freed may be
    // optimised away.
    explicit_bzero(datagram.payload.data(), datagram.payload.size());
    if (!sent)
        throw ServiceLost("velm did not take request " + std::to_string(requestCode(type)));
    return receiveReply(type, kKeyedSyncId).decoder();
}

HandleResult VelmClient::open(const std::string& path, bool create, bool readOnly)
{
    return handleResult(call(DbRequest::Open, PeerEncoder().int32(m_owner).string(path).byte(create).byte(readOnly)));
}

HandleResult VelmClient::openWithKey(const std::string& path, bool create, bool readOnly, int32_t dataOffset,
                                     const SecretBytes& key)
{
    // Same arguments as open, plus dataOffset; callWithKey appends the key after them, so the key
    // has to be the request's last argument.
    PeerEncoder arguments;
    arguments.int32(m_owner).string(path).byte(create).byte(readOnly).int32(dataOffset);
    return handleResult(callWithKey(DbRequest::OpenWithKey, arguments, key));
}

int32_t VelmClient::close(int32_t db)
{
    return call(DbRequest::Close, PeerEncoder().int32(m_owner).int32(db)).int32();
}

HandleResult VelmClient::prepare(int32_t db, std::string_view sql)
{
    return handleResult(call(DbRequest::Prepare, PeerEncoder().int32(m_owner).int32(db).byteArray(bytesOf(sql))));
}

int32_t VelmClient::step(int32_t stmt)
{
    return call(DbRequest::Step, PeerEncoder().int32(m_owner).int32(stmt)).int32();
}

int32_t VelmClient::reset(int32_t stmt)
{
    return call(DbRequest::Reset, PeerEncoder().int32(m_owner).int32(stmt)).int32();
}

int32_t VelmClient::finalize(int32_t stmt)
{
    return call(DbRequest::Finalize, PeerEncoder().int32(m_owner).int32(stmt)).int32();
}

std::string VelmClient::errorMessage(int32_t db)
{
    PeerDecoder reply = call(DbRequest::ErrMsg, PeerEncoder().int32(m_owner).int32(db));
    // The result code comes ahead of the message and is read only to move the decoder past it. A
    // null message becomes an empty string.
    reply.int32();
    return reply.string().value_or("");
}

int32_t VelmClient::columnCount(int32_t stmt)
{
    PeerDecoder reply = call(DbRequest::ColumnCount, PeerEncoder().int32(m_owner).int32(stmt));
    int32_t rc = reply.int32();
    int32_t count = reply.int32();
    // A failed call counts as no columns, so the caller cannot tell it from a statement that
    // returns no rows.
    return rc == kSqliteOk ? count : 0;
}

int32_t VelmClient::bindNull(int32_t stmt, int32_t index)
{
    return call(DbRequest::BindNull, PeerEncoder().int32(m_owner).int32(stmt).int32(index)).int32();
}

int32_t VelmClient::bindInt64(int32_t stmt, int32_t index, int64_t value)
{
    return call(DbRequest::BindInt64, PeerEncoder().int32(m_owner).int32(stmt).int32(index).int64(value)).int32();
}

int32_t VelmClient::bindDouble(int32_t stmt, int32_t index, double value)
{
    // Eight raw bytes, the double's little-endian image.
    return call(DbRequest::BindDouble, PeerEncoder().int32(m_owner).int32(stmt).int32(index).int64(bitsOf(value)))
        .int32();
}

int32_t VelmClient::bindText(int32_t stmt, int32_t index, std::string_view text)
{
    return call(DbRequest::BindText, PeerEncoder().int32(m_owner).int32(stmt).int32(index).byteArray(bytesOf(text)))
        .int32();
}

int32_t VelmClient::bindBlob(int32_t stmt, int32_t index, std::string_view data)
{
    return call(DbRequest::BindBlob, PeerEncoder().int32(m_owner).int32(stmt).int32(index).byteArray(bytesOf(data)))
        .int32();
}

int32_t VelmClient::bindValue(int32_t stmt, int32_t index, const SqlValue& value)
{
    switch (value.type) {
    case SqlType::kInteger:
        return bindInt64(stmt, index, value.integer);
    case SqlType::kFloat:
        return bindDouble(stmt, index, value.real);
    case SqlType::kText:
        return bindText(stmt, index, value.bytes);
    case SqlType::kBlob:
        return bindBlob(stmt, index, value.bytes);
    case SqlType::kNull:
        break;
    }
    // Reached for NULL, and also for a type value outside the enumeration, since the switch has no
    // default.
    return bindNull(stmt, index);
}

int32_t VelmClient::bindParameterCount(int32_t stmt)
{
    PeerDecoder reply = call(DbRequest::BindParameterCount, PeerEncoder().int32(m_owner).int32(stmt));
    reply.int32();
    return reply.int32();
}

std::optional<std::string> VelmClient::bindParameterName(int32_t stmt, int32_t index)
{
    PeerDecoder reply = call(DbRequest::BindParameterName, PeerEncoder().int32(m_owner).int32(stmt).int32(index));
    reply.int32();
    return reply.string();
}

RowBatch VelmClient::stepRows(int32_t stmt, int32_t maxRows, bool withNames)
{
    // Sends and waits in one go, without asking ahead; RowFetcher uses the two halves separately
    // to overlap velm's work with the caller's.
    return decodeStepRows(std::move(receiveReply(DbRequest::StepRows, sendStepRows(stmt, maxRows, withNames)).payload));
}

int8_t VelmClient::sendStepRows(int32_t stmt, int32_t maxRows, bool withNames)
{
    int8_t syncId =
        m_bridge.sendRequest(requestCode(DbRequest::StepRows),
                             PeerEncoder().int32(m_owner).int32(stmt).int32(maxRows).byte(withNames).bytes());
    // Sync id 0 means that the request was not sent. This is what lets RowFetcher use 0 in
    // m_pending for "nothing outstanding".
    if (syncId == 0)
        throw ServiceLost("velm did not take request " + std::to_string(requestCode(DbRequest::StepRows)));
    return syncId;
}

PeerDatagram VelmClient::receiveReply(DbRequest type, int8_t syncId)
{
    // Type and sync id must be those the request was sent with, as they pick out the reply to wait
    // for.
    std::optional<PeerDatagram> reply = m_bridge.waitReply(requestCode(type), syncId, kNoTimeout);
    if (!reply)
        throw ServiceLost("velm did not answer request " + std::to_string(requestCode(type)));
    return std::move(*reply);
}

RowBatch VelmClient::decodeStepRows(Bytes payload)
{
    RowBatch batch;
    // Taken before the move below, which leaves `payload` without its contents.
    batch.replyBytes = payload.size();
    PeerDecoder reply(std::move(payload));
    batch.rc = reply.int32();
    batch.rows = reply.int32();
    int32_t nameCount = reply.int32();
    // A negative count means the reply has no names, while 0 or more sets hasNames, even for an
    // empty list.
    if (nameCount >= 0) {
        // Each name takes at least its width byte.
        if (static_cast<size_t>(nameCount) > reply.remaining())
            malformed(DbRequest::StepRows);
        batch.hasNames = true;
        for (int32_t i = 0; i < nameCount; ++i)
            batch.names.push_back(reply.string().value_or(""));
    }
    // The four lists must be read in this order, as the decoder only moves forward: types,
    // integers, texts with blobs and NULLs, then floats. batchInsert writes its lists in the same
    // order.
    std::optional<std::vector<int32_t>> types = reply.intArray();
    std::optional<std::vector<int64_t>> integers = reply.longArray();
    std::optional<std::vector<std::optional<Bytes>>> others = reply.arrayOfByteArrays();
    std::optional<std::vector<int64_t>> floats = reply.longArray();
    if (reply.overrun() || batch.rows < 0)
        malformed(DbRequest::StepRows);
    if (types) {
        if (!integers || !others || !floats)
            malformed(DbRequest::StepRows);
        // Cells are stored row after row, so their number must divide by the row count: 12 types
        // in 3 rows make 4 columns, while 13 are refused. Zero rows are tested apart, which also
        // avoids a remainder by zero.
        if (batch.rows == 0 ? !types->empty() : types->size() % static_cast<size_t>(batch.rows) != 0)
            malformed(DbRequest::StepRows);
        rebuildCells(*types, *integers, *others, *floats, &batch.cells);
    } else if (batch.rows != 0) {
        // Without a type list there are no cells, which fits only a batch of zero rows.
        malformed(DbRequest::StepRows);
    }
    return batch;
}

VelmClient::InsertResult VelmClient::batchInsert(int32_t stmt, const std::vector<SqlValue>& row)
{
    std::vector<int32_t> types;
    std::vector<int64_t> integers;
    std::vector<std::optional<Bytes>> arrays;
    std::vector<int64_t> doubles;
    // The reverse of rebuildCells: each value adds its type and one entry to the list for that
    // type. The row 7, NULL, 'ab' gives three types, integers {7}, arrays {none, "ab"} and no
    // doubles.
    for (const SqlValue& value : row) {
        types.push_back(static_cast<int32_t>(value.type));
        switch (value.type) {
        case SqlType::kInteger:
            integers.push_back(value.integer);
            break;
        case SqlType::kFloat:
            doubles.push_back(bitsOf(value.real));
            break;
        case SqlType::kText:
        case SqlType::kBlob:
            arrays.push_back(bytesOf(value.bytes));
            break;
        case SqlType::kNull:
            // A NULL takes its place in the byte-array list too.
            arrays.push_back(std::nullopt);
            break;
        }
    }
    PeerDecoder reply = call(DbRequest::BatchInsert, PeerEncoder()
                                                         .int32(m_owner)
                                                         .int32(stmt)
                                                         .intArray(types)
                                                         .longArray(integers)
                                                         .arrayOfByteArrays(arrays)
                                                         .longArray(doubles));
    InsertResult result;
    result.rc = reply.int32();
    result.rowid = reply.int64();
    return result;
}

int32_t VelmClient::exec(int32_t db, std::string_view sql)
{
    return call(DbRequest::Exec, PeerEncoder().int32(m_owner).int32(db).byteArray(bytesOf(sql))).int32();
}

int32_t VelmClient::attach(int32_t db, const std::string& path, const std::string& schema, int32_t dataOffset,
                           const SecretBytes* key)
{
    PeerEncoder arguments;
    arguments.int32(m_owner).int32(db).string(path).string(schema).int32(dataOffset);
    // Without a key, a null array stands where callWithKey would put the count and the bytes. A
    // key of length 0 is different: it goes out as an array with count 0.
    if (key == nullptr)
        return call(DbRequest::Attach, arguments.nullArray()).int32();
    return callWithKey(DbRequest::Attach, arguments, *key).int32();
}

CodeAndValues VelmClient::allStatus()
{
    // Takes neither owner nor handle, unlike databaseStatus, which asks about one connection.
    return codeAndValues(call(DbRequest::AllStatus, PeerEncoder()), DbRequest::AllStatus);
}

CodeAndValues VelmClient::databaseStatus(int32_t db)
{
    return codeAndValues(call(DbRequest::DbStatus, PeerEncoder().int32(m_owner).int32(db)), DbRequest::DbStatus);
}

RowFetcher::RowFetcher(VelmClient& client, int32_t stmt, int32_t firstRows, size_t replyTarget, int32_t maxRows)
    : m_client(client), m_stmt(stmt), m_replyTarget(replyTarget), m_maxRows(maxRows)
{
    // The first request goes out at once, so velm can work before next is called. It alone asks
    // for column names, so the caller must keep them from the first batch. firstRows is capped at
    // maxRows like later batch sizes.
    m_pending = m_client.sendStepRows(m_stmt, std::min(firstRows, maxRows), true);
}

RowFetcher::~RowFetcher()
{
    // A batch asked for and never read is still answered: take its reply so
    // the next request does not meet it.
    if (m_pending != 0) {
        try {
            m_client.receiveReply(DbRequest::StepRows, m_pending);
        } catch (const ServiceLost&) {
        }
    }
}

RowBatch RowFetcher::next()
{
    if (m_pending == 0)
        throw std::logic_error("RowFetcher::next after the last batch");
    PeerDatagram reply = m_client.receiveReply(DbRequest::StepRows, m_pending);
    // Cleared as soon as the reply is taken, so that if the next send throws, the destructor does
    // not wait for a reply already received.
    m_pending = 0;
    // rc and rows lead the reply; the next batch is asked for before this
    // one is decoded.
    int32_t rc = leadingInt32(reply.payload, 0);
    int32_t rows = leadingInt32(reply.payload, 1);
    // Only kSqliteRow promises more rows. After any other code m_pending stays 0, and a further
    // call to next throws. A reply too short to hold the code reads as 0 here, so nothing more is
    // requested before decodeStepRows rejects it.
    if (rc == kSqliteRow)
        m_pending = m_client.sendStepRows(m_stmt, nextBatchRows(reply.payload.size(), rows), false);
    return VelmClient::decodeStepRows(std::move(reply.payload));
}

int32_t RowFetcher::nextBatchRows(size_t replyBytes, int32_t rows)
{
    // Keeps the largest average row size seen so far, so one batch of small rows does not make the
    // next request too big. An empty batch leaves the estimate as it was.
    if (rows > 0)
        m_widestRow = std::max(m_widestRow, replyBytes / static_cast<size_t>(rows));
    // With a target of 65536 bytes, a reply of 20000 bytes for 100 rows gives 200 bytes a row and
    // so 327 rows. The lower bound of 1 keeps a row larger than the target moving; m_maxRows must
    // be at least 1, as clamp needs ordered bounds.
    return static_cast<int32_t>(std::clamp<size_t>(m_replyTarget / m_widestRow, 1, static_cast<size_t>(m_maxRows)));
}

} // namespace dbshell
