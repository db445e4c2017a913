// The database service's request types: the type word of every synchronous
// request the JVM sends on bridge type 11. The numbers are the wire protocol
// and never change; a type outside kFirstDbRequest..kLastDbRequest gets an
// empty reply.
#pragma once

#include <cstdint>

enum class DbRequest : int32_t {
    Open = 256,
    OpenWithKey = 257,
    Close = 258,
    Prepare = 259,
    Step = 260,
    Finalize = 261,
    Reset = 262,
    ErrMsg = 263,
    ColumnCount = 264,
    LibVersion = 265,
    LastInsertRowId = 266,
    Changes = 267,
    BindNull = 268,
    BindInt = 269,
    BindInt64 = 270,
    BindDouble = 271,
    BindZeroBlob = 272,
    BindBlob = 273,
    BindText = 274,
    ColumnName = 275,
    BindParameterIndex = 276,
    BindParameterCount = 277,
    BindParameterName = 278,
    Status = 279,
    ClearAndReset = 280,
    StepRows = 281,
    AllStatus = 282,
    BlobOpen = 283,
    BlobClose = 284,
    BlobBytes = 285,
    BlobRead = 286,
    BlobWrite = 287,
    Exec = 288,
    Attach = 289,
    DbStatus = 290,
    StepColumnInt = 291,
    StepColumnInt64 = 292,
    BatchInsert = 293,
    ReleaseOwners = 294,
};

inline constexpr int32_t kFirstDbRequest = static_cast<int32_t>(DbRequest::Open);
inline constexpr int32_t kLastDbRequest = static_cast<int32_t>(DbRequest::ReleaseOwners);
inline constexpr int kDbRequestCount = kLastDbRequest - kFirstDbRequest + 1;

constexpr int32_t requestCode(DbRequest type)
{
    return static_cast<int32_t>(type);
}

constexpr bool isDbRequest(int32_t type)
{
    return type >= kFirstDbRequest && type <= kLastDbRequest;
}

// Whether the request's first argument is the owner whose lock it takes.
// The library version and both status requests touch no handle; release
// owners names its owners in an array.
constexpr bool requestNamesOwner(int32_t type)
{
    return isDbRequest(type) && type != requestCode(DbRequest::LibVersion) && type != requestCode(DbRequest::Status) &&
           type != requestCode(DbRequest::AllStatus) && type != requestCode(DbRequest::ReleaseOwners);
}
