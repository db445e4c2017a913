// The request switch of the service bridge: for each request type, read the
// arguments in their wire order, run the handler, reserve the reply's exact
// size and write it. A type outside the request types writes nothing, so the
// JVM gets an empty reply.
#include "SqliteHandlers.h"
#include "dbservice/RequestTypes.h"
#include "dbservice/SqliteBridge.h"

#include "bridge/DataList.h"
#include "util/Log.h"

#include <array>
#include <cstring>
#include <tuple>

namespace {

// Reading the request: every buffer read is held until the handler ends.
ScopedArray<char> readString(DataListReader& reader)
{
    // The length is dropped, so callers see the text as a NUL-terminated string. Paths go through
    // readPath instead, which needs the length for its check.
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

// The caller reads its remaining arguments first, then looks at whole and answers SQLITE_IOERR
// without running the handler when it is false.
PathArgument readPath(DataListReader& reader)
{
    int32_t length = 0;
    PathArgument path{ScopedArray<char>(reader.readString(&length))};
    // A null path counts as whole and goes on to the handler. Five bytes holding "ab", a NUL and
    // "cd" give strlen 2 against a sent length of 5, so that path is refused.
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
    // An empty vector may have a null data pointer, so writeBytes is left out for a count of 0.
    if (count > 0)
        writer.writeBytes(data, count * sizeof(T));
}

// Has to match writeList byte for byte: three int64_t values take 4 + 3 * 8 = 28, an absent or
// empty list 4.
template <typename T>
size_t sizeOfList(bool present, size_t count)
{
    return 4 + (present ? count * sizeof(T) : 0);
}

template <typename T>
void replyCodeList(DataListWriter& writer, const CodeAndList<T>& result)
{
    // A list is present only with both a pointer and a count of 0 or more. sqliteBlobReadHandler
    // starts with count -1, so its refusals go out as rc and -1, 8 bytes; a read of 10 bytes takes
    // 4 + 4 + 10 = 18, even when rc is an error from SQLite.
    bool present = result.values && result.count >= 0;
    size_t count = present ? static_cast<size_t>(result.count) : 0;
    writer.reserve(4 + sizeOfList<T>(present, count));
    writer.writeInt(result.rc);
    writeList(writer, present, count, result.values.get());
}

// Must be changed together with replyStepRows. A result without names, lists or other cells takes
// 8 for rc and rows, 4 for the name count and 4 for each of the four lists, 28 in all. The names
// are summed without a look at hasNames, so they must be empty when it is false.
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

// The receiver has to read the fields in this same order: rc, rows, names, types, integers, other
// cells, floats. Names and lists have separate flags, so either can be absent (-1) while the other
// is present.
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
    // The number sent before these bytes is otherCount, not their size, so the receiver has to
    // find the end of the cells from the cells themselves. The bytes go out without a look at
    // hasLists, so otherCells must be empty when -1 was sent.
    if (!result.otherCells.empty())
        writer.writeBytes(result.otherCells.data(), result.otherCells.size());
    writeList(writer, result.hasLists, result.floats.size(), result.floats.data());
}

using Serve = void (*)(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer);

// Scalar arguments, read in declaration order.
template <typename T>
T readArgument(DataListReader& reader);
// The primary template has no body, so a handler with a scalar type not listed here stops the
// build until a specialisation is added.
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

// The reply overloads let ScalarRequest pick the wire form from the handler's result type. A new
// result type needs an overload here before its handler can go through serve.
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

// Matches handlers that take the bridge first; Args is what follows it. For sqliteBlobReadHandler
// that is four int32_t, so 16 bytes are read as owner, blob, count and offset.
template <typename Result, typename... Args>
struct ScalarRequest<Result (*)(SqliteBridge&, Args...)> {
    template <Result (*Handler)(SqliteBridge&, Args...)>
    static void serve(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
    {
        std::tuple<Args...> arguments{readArgument<Args>(reader)...};
        reply(writer, std::apply([&](Args... a) { return Handler(bridge, a...); }, arguments));
    }
};

// For handlers that need no bridge. One that does take it fits both patterns, and the more
// specialised one above wins. sqliteLibVersionHandler has no arguments, so Args is empty and
// nothing is read.
template <typename Result, typename... Args>
struct ScalarRequest<Result (*)(Args...)> {
    template <Result (*Handler)(Args...)>
    static void serve(SqliteBridge& /*bridge*/, DataListReader& reader, DataListWriter& writer)
    {
        std::tuple<Args...> arguments{readArgument<Args>(reader)...};
        reply(writer, std::apply(Handler, arguments));
    }
};

// The handler's own type picks the ScalarRequest pattern. For sqliteCloseHandler it deduces two
// int32_t, reads owner and db, and answers the int32_t result through replyCode.
template <auto Handler>
constexpr Serve serve = &ScalarRequest<decltype(Handler)>::template serve<Handler>;

void serveOpen(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    PathArgument path = readPath(reader);
    uint8_t create = reader.readByte();
    uint8_t readOnly = reader.readByte();
    // A refused path is answered before the handler runs, so the owner's lock is not taken and no
    // handle is created; the value sent is 0.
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
        // The handler wipes the key itself, but is not reached here. The guard is declared after
        // key, so it is destroyed first, while the key's buffer still exists.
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

// Blob and text binds share one wire order (owner, statement, index, bytes) and differ only in the
// handler. data is freed when this function returns, while the statement lives on, so the handler
// must not leave the statement pointing into it.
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

// The three names are adjacent strings of one type, so only the order of these reads tells them
// apart; a swapped pair would still compile.
void serveBlobOpen(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t db = reader.readInt();
    ScopedArray<char> database = readString(reader);
    ScopedArray<char> table = readString(reader);
    ScopedArray<char> column = readString(reader);
    int64_t rowid = reader.readLong();
    int32_t flags = reader.readInt();
    replyCodeInt(writer,
                 sqliteBlobOpenHandler(bridge, owner, db, database.get(), table.get(), column.get(), rowid, flags));
}

void serveBlobWrite(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t blob = reader.readInt();
    int32_t length = 0;
    ScopedArray<uint8_t> data = readBytes(reader, &length);
    // The offset follows the whole array on the wire; read any earlier, it would be taken from the
    // array's bytes.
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

// Reads the key as serveOpenWithKey does, but the schema name sits between path and data offset,
// and only the path is checked for being whole. The reply is a bare code, without the value an
// open sends.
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
    replyCode(writer, sqliteAttachHandler(bridge, owner, db, path.text.get(), schema.get(), dataOffset, std::move(key),
                                          keyLength));
}

void serveBatchInsert(SqliteBridge& bridge, DataListReader& reader, DataListWriter& writer)
{
    int32_t owner = reader.readInt();
    int32_t stmt = reader.readInt();
    // BatchValues is given bare pointers. The scoped objects declared below own the memory and
    // have to live until sqliteBatchInsertHandler has returned.
    BatchValues values;
    ScopedArray<int32_t> types(reader.readIntArray(&values.typeCount));
    ScopedArray<int64_t> integers(reader.readLongArray(&values.integerCount));
    int32_t arrayCount = 0;
    int32_t* lengths = nullptr;
    uint8_t** arrays = reader.readArrayOfArrays(&arrayCount, &lengths);
    ScopedArrayOfArrays byteArrays(arrays, lengths, arrayCount);
    // The doubles are read as 64-bit integers and handed on without conversion, so the handler
    // gets their bit patterns.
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
    // Without an array the count is forced to 0, so the handler is not given a null pointer with a
    // count to walk.
    replyCode(writer, sqliteReleaseOwnersHandler(bridge, owners.get(), owners ? count : 0));
}

// Indexed by request type less kFirstDbRequest. Each handler is placed by
// its type's name, and the table is built at compile time: a type given two
// handlers, or left without one, stops the build. Which slots are placed is
// kept beside the handlers: a sanitized build does not take a function's
// address compared with null as a constant expression.
struct RequestTable {
    std::array<Serve, kDbRequestCount> serve{};
    std::array<bool, kDbRequestCount> placed{};

    // Reached in a constant evaluation, the throw is a compile error.
    constexpr void place(DbRequest type, Serve entry)
    {
        // The first request type lands in slot 0. A code outside the range would index past the
        // array, which constant evaluation also rejects.
        auto index = static_cast<size_t>(requestCode(type) - kFirstDbRequest);
        if (placed[index])
            throw "a request type with two handlers";
        placed[index] = true;
        serve[index] = entry;
    }

    constexpr bool complete() const
    {
        for (bool slot : placed)
            if (!slot)
                return false;
        return true;
    }
};

// The order of the calls does not matter, since each slot comes from the type's code. A new
// request type needs its line here; once kDbRequestCount covers it, a forgotten one fails the
// static_assert below.
constexpr RequestTable buildRequestTable()
{
    RequestTable table;
    table.place(DbRequest::Open, serveOpen);
    table.place(DbRequest::OpenWithKey, serveOpenWithKey);
    table.place(DbRequest::Close, serve<sqliteCloseHandler>);
    table.place(DbRequest::Prepare, servePrepare);
    table.place(DbRequest::Step, serve<sqliteStepHandler>);
    table.place(DbRequest::Finalize, serve<sqliteFinalizeHandler>);
    table.place(DbRequest::Reset, serve<sqliteResetHandler>);
    table.place(DbRequest::ErrMsg, serve<sqliteErrMsgHandler>);
    table.place(DbRequest::ColumnCount, serve<sqliteColumnCountHandler>);
    table.place(DbRequest::LibVersion, serve<sqliteLibVersionHandler>);
    table.place(DbRequest::LastInsertRowId, serve<sqliteLastInsertRowIdHandler>);
    table.place(DbRequest::Changes, serve<sqliteChangesHandler>);
    table.place(DbRequest::BindNull, serve<sqliteBindNullHandler>);
    table.place(DbRequest::BindInt, serve<sqliteBindIntHandler>);
    table.place(DbRequest::BindInt64, serve<sqliteBindInt64Handler>);
    table.place(DbRequest::BindDouble, serve<sqliteBindDoubleHandler>);
    table.place(DbRequest::BindZeroBlob, serve<sqliteBindZeroBlobHandler>);
    table.place(DbRequest::BindBlob, serveBindBytes<sqliteBindBlobHandler>);
    table.place(DbRequest::BindText, serveBindBytes<sqliteBindTextHandler>);
    table.place(DbRequest::ColumnName, serve<sqliteColumnNameHandler>);
    table.place(DbRequest::BindParameterIndex, serveBindParameterIndex);
    table.place(DbRequest::BindParameterCount, serve<sqliteBindParameterCountHandler>);
    table.place(DbRequest::BindParameterName, serve<sqliteBindParameterNameHandler>);
    table.place(DbRequest::Status, serve<sqliteStatusHandler>);
    table.place(DbRequest::ClearAndReset, serve<sqliteClearAndResetHandler>);
    table.place(DbRequest::StepRows, serve<sqliteStepRowsHandler>);
    table.place(DbRequest::AllStatus, serve<sqliteAllStatusHandler>);
    table.place(DbRequest::BlobOpen, serveBlobOpen);
    table.place(DbRequest::BlobClose, serve<sqliteBlobCloseHandler>);
    table.place(DbRequest::BlobBytes, serve<sqliteBlobBytesHandler>);
    table.place(DbRequest::BlobRead, serve<sqliteBlobReadHandler>);
    table.place(DbRequest::BlobWrite, serveBlobWrite);
    table.place(DbRequest::Exec, serveExec);
    table.place(DbRequest::Attach, serveAttach);
    table.place(DbRequest::DbStatus, serve<sqliteDbStatusHandler>);
    table.place(DbRequest::StepColumnInt, serve<sqliteStepColumnIntHandler>);
    table.place(DbRequest::StepColumnInt64, serve<sqliteStepColumnInt64Handler>);
    table.place(DbRequest::BatchInsert, serveBatchInsert);
    table.place(DbRequest::ReleaseOwners, serveReleaseOwners);
    return table;
}

constexpr RequestTable kRequestTable = buildRequestTable();
static_assert(kRequestTable.complete(), "every request type from Open to ReleaseOwners has a handler");
// Only the handler pointers are needed at run time. The assert above has shown each slot filled,
// so handleSyncRequest calls an entry without a null check.
constexpr std::array<Serve, kDbRequestCount> kRequests = kRequestTable.serve;

} // namespace

void SqliteBridge::handleSyncRequest(int type, DataListReader& reader, DataListWriter& writer)
{
    // Must come before the lookup: operator[] need not check bounds, so a type outside the range
    // could call whatever lies beside the table.
    if (!isDbRequest(type))
        return;
    kRequests[static_cast<size_t>(type - kFirstDbRequest)](*this, reader, writer);
}
