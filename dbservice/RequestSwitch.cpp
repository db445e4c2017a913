// The request switch of the service bridge: for each request type, read the
// arguments in their wire order, run the handler, reserve the reply's exact
// size and write it. A type outside the request types writes nothing, so the
// JVM gets an empty reply.
#include "dbservice/RequestTypes.h"
#include "dbservice/SqliteBridge.h"
#include "dbservice/SqliteHandlers.h"

#include "bridge/DataList.h"
#include "util/Log.h"

#include <array>
#include <cstring>
#include <tuple>

namespace {

// Reading the request: every buffer read is held until the handler ends.
ScopedArray<char> readString(DataListReader& reader)
{
    int32_t length = 0;
    return ScopedArray<char>(reader.readString(&length));
}

// A path, read with the length it was sent with. Text that stops short of
// that length (a NUL inside, or a request that ends early) would reach
// SQLite cut, naming another file than the one sent: it is not whole, and
// its request is refused as the storage layer refuses a path off the media
// partitions.
struct PathArgument {
    ScopedArray<char> text;
    bool whole = true;
};

PathArgument readPath(DataListReader& reader)
{
    int32_t length = 0;
    PathArgument path{ScopedArray<char>(reader.readString(&length))};
    path.whole = !path.text || std::strlen(path.text.get()) == static_cast<size_t>(length);
    if (!path.whole)
        logPrint(3, "sqlite_os_unix: bad partition");
    return path;
}

ScopedArray<uint8_t> readBytes(DataListReader& reader, int32_t* count)
{
    return ScopedArray<uint8_t>(reader.readByteArray(count));
}

double readDouble(DataListReader& reader)
{
    double value;
    reader.memoryCopy(&value, sizeof value);
    return value;
}

// Writing the reply; each reserves exactly what it writes.
void replyCode(DataListWriter& writer, int32_t rc)
{
    writer.reserve(4);
    writer.writeInt(rc);
}

void replyCodeInt(DataListWriter& writer, const CodeAndInt& result)
{
    writer.reserve(8);
    writer.writeInt(result.rc);
    writer.writeInt(result.value);
}

void replyCodeLong(DataListWriter& writer, const CodeAndLong& result)
{
    writer.reserve(12);
    writer.writeInt(result.rc);
    writer.writeLong(result.value);
}

void replyCodeText(DataListWriter& writer, const CodeAndText& result)
{
    writer.reserve(4 + serializedSizeOfString(result.text.get()));
    writer.writeInt(result.rc);
    writer.writeString(result.text.get());
}

// A present list is written even when empty (count 0), a null one as -1.
template <typename T>
void writeList(DataListWriter& writer, bool present, size_t count, const T* data)
{
    if (!present) {
        writer.writeInt(-1);
        return;
    }
    writer.writeInt(static_cast<int32_t>(count));
    if (count > 0)
        writer.writeBytes(data, count * sizeof(T));
}

template <typename T>
size_t sizeOfList(bool present, size_t count)
{
    return 4 + (present ? count * sizeof(T) : 0);
}

template <typename T>
void replyCodeList(DataListWriter& writer, const CodeAndList<T>& result)
{
    bool present = result.values && result.count >= 0;
    size_t count = present ? static_cast<size_t>(result.count) : 0;
    writer.reserve(4 + sizeOfList<T>(present, count));
    writer.writeInt(result.rc);
    writeList(writer, present, count, result.values.get());
}

size_t sizeOfStepRows(const StepRowsResult& result)
{
    size_t size = 8 + 4;
    for (const ScopedArray<char>& name : result.names)
        size += serializedSizeOfString(name.get());
    size += sizeOfList<int32_t>(result.hasLists, result.types.size());
    size += sizeOfList<int64_t>(result.hasLists, result.integers.size());
    size += 4 + result.otherCells.size();
    size += sizeOfList<int64_t>(result.hasLists, result.floats.size());
    return size;
}

void replyStepRows(DataListWriter& writer, const StepRowsResult& result)
{
    writer.reserve(sizeOfStepRows(result));
    writer.writeInt(result.rc);
    writer.writeInt(result.rows);
    if (result.hasNames) {
        writer.writeInt(static_cast<int32_t>(result.names.size()));
        for (const ScopedArray<char>& name : result.names)
            writer.writeString(name.get());
    } else {
        writer.writeInt(-1);
    }
    writeList(writer, result.hasLists, result.types.size(), result.types.data());
    writeList(writer, result.hasLists, result.integers.size(), result.integers.data());
    // The other cells are already in their wire form: one copy.
    writer.writeInt(result.hasLists ? result.otherCount : -1);
    if (!result.otherCells.empty())
        writer.writeBytes(result.otherCells.data(), result.otherCells.size());
    writeList(writer, result.hasLists, result.floats.size(), result.floats.data());
}

using Serve = void (*)(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer);

// Scalar arguments, read in declaration order.
template <typename T>
T readArgument(DataListReader& reader);
template <>
int32_t readArgument<int32_t>(DataListReader& reader)
{
    return reader.readInt();
}
template <>
int64_t readArgument<int64_t>(DataListReader& reader)
{
    return reader.readLong();
}
template <>
uint8_t readArgument<uint8_t>(DataListReader& reader)
{
    return reader.readByte();
}
template <>
double readArgument<double>(DataListReader& reader)
{
    return readDouble(reader);
}

void reply(DataListWriter& writer, int32_t rc)
{
    replyCode(writer, rc);
}
void reply(DataListWriter& writer, const CodeAndInt& result)
{
    replyCodeInt(writer, result);
}
void reply(DataListWriter& writer, const CodeAndLong& result)
{
    replyCodeLong(writer, result);
}
void reply(DataListWriter& writer, const CodeAndText& result)
{
    replyCodeText(writer, result);
}
template <typename T>
void reply(DataListWriter& writer, const CodeAndList<T>& result)
{
    replyCodeList(writer, result);
}
void reply(DataListWriter& writer, const StepRowsResult& result)
{
    replyStepRows(writer, result);
}
void reply(DataListWriter& writer, const StatusCounters& result)
{
    writer.reserve(12);
    writer.writeInt(result.rc);
    writer.writeInt(result.current);
    writer.writeInt(result.highwater);
}

// Serves a handler whose arguments are all scalars: reads them in order
// (a braced list is evaluated left to right), calls, replies.
template <typename Handler>
struct ScalarRequest;

template <typename Result, typename... Args>
struct ScalarRequest<Result (*)(SqliteBridge&, Args...)> {
    template <Result (*Handler)(SqliteBridge&, Args...)>
    static void serve(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
    {
        std::tuple<Args...> arguments{readArgument<Args>(reader)...};
        reply(writer, std::apply([&](Args... a) { return Handler(bridge, a...); }, arguments));
    }
};

template <typename Result, typename... Args>
struct ScalarRequest<Result (*)(Args...)> {
    template <Result (*Handler)(Args...)>
    static void serve(SqliteBridge& /*bridge*/, DataListReader& reader, DataListWriter& writer)
    {
        std::tuple<Args...> arguments{readArgument<Args>(reader)...};
        reply(writer, std::apply(Handler, arguments));
    }
};

template <auto Handler>
constexpr Serve serve = &ScalarRequest<decltype(Handler)>::template serve<Handler>;

void serveOpen(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    PathArgument path = readPath(reader);
    uint8_t create = reader.readByte();
    uint8_t readOnly = reader.readByte();
    if (!path.whole) {
        replyCodeInt(writer, {SQLITE_IOERR, 0});
        return;
    }
    replyCodeInt(writer, sqliteOpenHandler(bridge, owner, path.text.get(), create, readOnly));
}

void serveOpenWithKey(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    PathArgument path = readPath(reader);
    uint8_t create = reader.readByte();
    uint8_t readOnly = reader.readByte();
    int32_t dataOffset = reader.readInt();
    int32_t keyLength = 0;
    ScopedArray<uint8_t> key = readBytes(reader, &keyLength);
    if (!path.whole) {
        ScopedWipe wipe(key.get(), keyLength);
        replyCodeInt(writer, {SQLITE_IOERR, 0});
        return;
    }
    replyCodeInt(writer, sqliteOpenWithKeyHandler(bridge, owner, path.text.get(), create, readOnly, dataOffset,
                                                  std::move(key), keyLength));
}

void servePrepare(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t db = reader.readInt();
    int32_t length = 0;
    ScopedArray<uint8_t> sql = readBytes(reader, &length);
    replyCodeInt(writer, sqlitePrepareHandler(bridge, owner, db, sql.get(), length));
}

template <int32_t (*Handler)(SqliteBridge&, int32_t, int32_t, int32_t, const uint8_t*, int32_t)>
void serveBindBytes(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t stmt = reader.readInt();
    int32_t index = reader.readInt();
    int32_t length = 0;
    ScopedArray<uint8_t> data = readBytes(reader, &length);
    replyCode(writer, Handler(bridge, owner, stmt, index, data.get(), length));
}

void serveBindParameterIndex(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t stmt = reader.readInt();
    ScopedArray<char> name = readString(reader);
    replyCodeInt(writer, sqliteBindParameterIndexHandler(bridge, owner, stmt, name.get()));
}

void serveBlobOpen(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t db = reader.readInt();
    ScopedArray<char> database = readString(reader);
    ScopedArray<char> table = readString(reader);
    ScopedArray<char> column = readString(reader);
    int64_t rowid = reader.readLong();
    int32_t flags = reader.readInt();
    replyCodeInt(writer, sqliteBlobOpenHandler(bridge, owner, db, database.get(), table.get(), column.get(), rowid,
                                               flags));
}

void serveBlobWrite(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t blob = reader.readInt();
    int32_t length = 0;
    ScopedArray<uint8_t> data = readBytes(reader, &length);
    int32_t offset = reader.readInt();
    replyCode(writer, sqliteBlobWriteHandler(bridge, owner, blob, data.get(), length, offset));
}

void serveExec(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t db = reader.readInt();
    int32_t length = 0;
    ScopedArray<uint8_t> sql = readBytes(reader, &length);
    replyCode(writer, sqliteExecHandler(bridge, owner, db, sql.get(), length));
}

void serveAttach(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t db = reader.readInt();
    PathArgument path = readPath(reader);
    ScopedArray<char> schema = readString(reader);
    int32_t dataOffset = reader.readInt();
    int32_t keyLength = 0;
    ScopedArray<uint8_t> key = readBytes(reader, &keyLength);
    if (!path.whole) {
        ScopedWipe wipe(key.get(), keyLength);
        replyCode(writer, SQLITE_IOERR);
        return;
    }
    replyCode(writer, sqliteAttachHandler(bridge, owner, db, path.text.get(), schema.get(), dataOffset,
                                          std::move(key), keyLength));
}

void serveBatchInsert(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t stmt = reader.readInt();
    BatchValues values;
    ScopedArray<int32_t> types(reader.readIntArray(&values.typeCount));
    ScopedArray<int64_t> integers(reader.readLongArray(&values.integerCount));
    int32_t arrayCount = 0;
    int32_t* lengths = nullptr;
    uint8_t** arrays = reader.readArrayOfArrays(&arrayCount, &lengths);
    ScopedArrayOfArrays byteArrays(arrays, lengths, arrayCount);
    ScopedArray<int64_t> doubles(reader.readLongArray(&values.doubleCount));
    values.types = types.get();
    values.integers = integers.get();
    values.arrays = byteArrays.arrays();
    values.arrayLengths = byteArrays.lengths();
    values.arrayCount = byteArrays.count();
    values.doubles = doubles.get();
    replyCodeLong(writer, sqliteBatchInsertHandler(bridge, owner, stmt, values));
}

void serveReleaseOwners(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t count = 0;
    ScopedArray<int32_t> owners(reader.readIntArray(&count));
    replyCode(writer, sqliteReleaseOwnersHandler(bridge, owners.get(), owners ? count : 0));
}

// Indexed by request type less kFirstDbRequest. Each handler is placed by
// its type's name, and the table is built at compile time: a type given two
// handlers, or left without one, stops the build.
using RequestTable = std::array<Serve, kDbRequestCount>;

constexpr size_t index(DbRequest type)
{
    return static_cast<size_t>(requestCode(type) - kFirstDbRequest);
}

// Reached in a constant evaluation, the throw is a compile error.
constexpr void place(RequestTable& table, DbRequest type, Serve entry)
{
    if (table[index(type)] != nullptr)
        throw "a request type with two handlers";
    table[index(type)] = entry;
}

constexpr RequestTable buildRequestTable()
{
    RequestTable table{};
    place(table, DbRequest::Open, serveOpen);
    place(table, DbRequest::OpenWithKey, serveOpenWithKey);
    place(table, DbRequest::Close, serve<sqliteCloseHandler>);
    place(table, DbRequest::Prepare, servePrepare);
    place(table, DbRequest::Step, serve<sqliteStepHandler>);
    place(table, DbRequest::Finalize, serve<sqliteFinalizeHandler>);
    place(table, DbRequest::Reset, serve<sqliteResetHandler>);
    place(table, DbRequest::ErrMsg, serve<sqliteErrMsgHandler>);
    place(table, DbRequest::ColumnCount, serve<sqliteColumnCountHandler>);
    place(table, DbRequest::LibVersion, serve<sqliteLibVersionHandler>);
    place(table, DbRequest::LastInsertRowId, serve<sqliteLastInsertRowIdHandler>);
    place(table, DbRequest::Changes, serve<sqliteChangesHandler>);
    place(table, DbRequest::BindNull, serve<sqliteBindNullHandler>);
    place(table, DbRequest::BindInt, serve<sqliteBindIntHandler>);
    place(table, DbRequest::BindInt64, serve<sqliteBindInt64Handler>);
    place(table, DbRequest::BindDouble, serve<sqliteBindDoubleHandler>);
    place(table, DbRequest::BindZeroBlob, serve<sqliteBindZeroBlobHandler>);
    place(table, DbRequest::BindBlob, serveBindBytes<sqliteBindBlobHandler>);
    place(table, DbRequest::BindText, serveBindBytes<sqliteBindTextHandler>);
    place(table, DbRequest::ColumnName, serve<sqliteColumnNameHandler>);
    place(table, DbRequest::BindParameterIndex, serveBindParameterIndex);
    place(table, DbRequest::BindParameterCount, serve<sqliteBindParameterCountHandler>);
    place(table, DbRequest::BindParameterName, serve<sqliteBindParameterNameHandler>);
    place(table, DbRequest::Status, serve<sqliteStatusHandler>);
    place(table, DbRequest::ClearAndReset, serve<sqliteClearAndResetHandler>);
    place(table, DbRequest::StepRows, serve<sqliteStepRowsHandler>);
    place(table, DbRequest::AllStatus, serve<sqliteAllStatusHandler>);
    place(table, DbRequest::BlobOpen, serveBlobOpen);
    place(table, DbRequest::BlobClose, serve<sqliteBlobCloseHandler>);
    place(table, DbRequest::BlobBytes, serve<sqliteBlobBytesHandler>);
    place(table, DbRequest::BlobRead, serve<sqliteBlobReadHandler>);
    place(table, DbRequest::BlobWrite, serveBlobWrite);
    place(table, DbRequest::Exec, serveExec);
    place(table, DbRequest::Attach, serveAttach);
    place(table, DbRequest::DbStatus, serve<sqliteDbStatusHandler>);
    place(table, DbRequest::StepColumnInt, serve<sqliteStepColumnIntHandler>);
    place(table, DbRequest::StepColumnInt64, serve<sqliteStepColumnInt64Handler>);
    place(table, DbRequest::BatchInsert, serveBatchInsert);
    place(table, DbRequest::ReleaseOwners, serveReleaseOwners);
    return table;
}

constexpr RequestTable kRequests = buildRequestTable();

constexpr bool everyTypeServed(const RequestTable& table)
{
    for (Serve entry : table)
        if (entry == nullptr)
            return false;
    return true;
}
static_assert(everyTypeServed(kRequests), "every request type from Open to ReleaseOwners has a handler");

} // namespace

void SqliteBridge::handleSyncRequest(int type, DataListReader& reader, DataListWriter& writer)
{
    if (!isDbRequest(type))
        return;
    kRequests[static_cast<size_t>(type - kFirstDbRequest)](*this, reader, writer);
}
